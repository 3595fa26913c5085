#include "actions/ScriptActions.h"

#include "actions/ActionParams.h"
#include "model/ActionError.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "model/Text.h"
#include "platform/ChildProcess.h"
#include "platform/OwnedFolders.h"

#include <filesystem>

#include <sys/stat.h>

namespace mirabo::ActionExecutor {

Applied runScript(const Action& action, const std::string& path, std::chrono::milliseconds timeLimit)
{
    ChildProcessOptions options;
    options.program = "/bin/bash";
    // The path travels only in the environment: spliced into the script
    // text, a file named `$(...)` would run as a command.
    options.arguments = { "-c", stringParam(action, ActionParam::script, "RunScript") };
    options.environment = { { "MIRABO_FILE", path } };
    options.input = ChildInput::inherit;
    options.output = ChildOutput::inherit;
    options.errorOutput = ChildOutput::inherit;
    options.timeLimit = timeLimit;
    // A script may trap SIGTERM and SIGINT; its background jobs must not
    // outlive it either, so the group ends with SIGKILL.
    options.stopSequence = { { SIGTERM, std::chrono::milliseconds(100) }, { SIGINT, std::chrono::milliseconds(100) },
        { SIGKILL, std::chrono::milliseconds(1000) } };

    const auto result = ChildProcess::run(options);
    if (result.timedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count();
        throw ActionError("script timed out after " + std::to_string(seconds) + "s");
    }
    if (result.terminationStatus() != 0)
        throw ActionError("script exited with status " + std::to_string(result.terminationStatus()));
    return Applied { path, Undo::none(), std::nullopt };
}

namespace {

constexpr OwnedFolders::Use runningEntry { "Will not open the application entry", "change what it runs" };

// An entry runs its Exec line as the user: one that another user could
// change, or put in the place of the user's, would be their command. It is
// checked as shortcuts are, the folders on the way and where links lead
// included; root's entries, such as those the system installs, pass.
void refuseUntrustedEntry(const std::string& application)
{
    std::string absolute = application;
    if (absolute.front() != '/') {
        std::error_code error;
        absolute = paths::appendingComponent(std::filesystem::current_path(error).string(), application);
        if (error)
            throw ActionError(
                "Couldn't find the folder the application entry " + application + " is in: " + error.message());
    }
    try {
        OwnedFolders::openFile(absolute, runningEntry);
    } catch (const UntrustedFolderError& error) {
        throw ActionError(error.what());
    }
}

} // namespace

bool passesFileToApplication(const Action& action)
{
    return boolParam(action, ActionParam::passFileToApplication, true);
}

Applied openApplication(const Action& action, const std::string& path)
{
    const auto application
        = trimWhitespaceAndNewlines(stringParam(action, ActionParam::applicationPath, "OpenApplication"));
    if (application.empty())
        throw ActionError("Open Application requires 'application_path' param");
    struct stat info { };
    if (::stat(application.c_str(), &info) != 0)
        throw ActionError("Application not found at " + application);
    const bool entry = paths::extension(application) == "desktop";
    if (entry)
        refuseUntrustedEntry(application);

    ChildProcessOptions options;
    options.output = ChildOutput::inherit;
    options.errorOutput = ChildOutput::inherit;
    const bool withFile = passesFileToApplication(action);
    if (entry) {
        options.program = "gio";
        // "--" keeps a path that begins with "-" from reading as an option.
        options.arguments = { "launch", "--", application };
    } else {
        // A bare name would be looked up on PATH and could start a
        // different program than the one the user chose.
        options.program = application.find('/') == std::string::npos ? "./" + application : application;
    }
    if (withFile)
        options.arguments.push_back(path);
    ChildProcess::launchDetached(options);
    return Applied { path, Undo::none(), std::nullopt };
}

} // namespace mirabo::ActionExecutor
