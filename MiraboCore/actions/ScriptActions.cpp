#include "actions/ScriptActions.h"

#include "actions/ActionParams.h"
#include "model/ActionError.h"
#include "model/Paths.h"
#include "model/Text.h"
#include "platform/ChildProcess.h"

#include <sys/stat.h>

namespace mirabo::ActionExecutor {

Applied runScript(const Action& action, const std::string& path, std::chrono::milliseconds timeLimit)
{
    ChildProcessOptions options;
    options.program = "/bin/bash";
    // The path travels only in the environment: spliced into the script
    // text, a file named `$(...)` would run as a command.
    options.arguments = { "-c", actionParams::requiredString(action, "script", "RunScript") };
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

bool passesFileToApplication(const Action& action)
{
    return actionParams::boolean(action, "pass_file_to_application", true);
}

Applied openApplication(const Action& action, const std::string& path)
{
    const auto application
        = trimWhitespaceAndNewlines(actionParams::requiredString(action, "application_path", "OpenApplication"));
    if (application.empty())
        throw ActionError("Open Application requires 'application_path' param");
    struct stat info { };
    if (::stat(application.c_str(), &info) != 0)
        throw ActionError("Application not found at " + application);

    ChildProcessOptions options;
    options.output = ChildOutput::inherit;
    options.errorOutput = ChildOutput::inherit;
    const bool withFile = passesFileToApplication(action);
    if (paths::extension(application) == "desktop") {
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
