/*
 * Starts real shells and programs and checks what they were given, through files they write next
 * to the matched file. A script is waited for, so its results are read as soon as runScript
 * returns; an opened application runs on its own, so those tests poll for the output of a small
 * recorder script. Some matched files have quotes and a command substitution in their names: if a
 * path were ever read as shell text, a file called pwned would appear.
 */
#include "actions/ScriptActions.h"

#include "actions/ActionTestSupport.h"
#include "model/ActionError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

using namespace mirabo;
using namespace std::chrono_literals;

namespace {

// The state letter and parent of a process, or nothing once it is gone.
std::optional<std::pair<char, long>> processState(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or a closing one, so
    // parsing starts after the last. In "12 (a) b) S 1" that leaves the state S and the parent 1.
    const auto close = text.rfind(')');
    // For a process that is gone the file cannot be opened, so the text is empty and no
    // parenthesis is found.
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    long parent = 0;
    fields >> state >> parent;
    return std::make_pair(state, parent);
}

// Gives up after 2000 checks 5 ms apart, about 10 seconds, so a program that never starts fails
// the test instead of hanging it.
bool waitForFile(const std::string& path)
{
    // Launches are detached: the program writes when it gets to it.
    for (int i = 0; i < 2000; ++i) {
        if (std::filesystem::exists(path))
            return true;
        ::usleep(5000);
    }
    return false;
}

// An executable that records the arguments it was started with, one a line.
std::string writeRecorder(const test::TempDir& dir)
{
    const auto recorder = dir / "recorder";
    // The first line is the number of arguments, which tells no argument from an empty one. The
    // output is written to args.tmp and then renamed, so a test that waits for args never reads it
    // half written.
    test::writeFile(recorder,
        "#!/bin/sh\nout=\"$(dirname \"$0\")/args\"\nprintf '%s\\n' \"$#\" \"$@\" > \"$out.tmp\"\nmv \"$out.tmp\" "
        "\"$out\"\n");
    // Without the execute bit the system would refuse to start the script.
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    return recorder;
}

} // namespace

TEST(RunScript, ThePathReachesTheScriptOnlyThroughTheEnvironment)
{
    test::TempDir dir;
    // Pasted into the script's text, this name would close the quotes and run the touch command.
    // Passed through the environment, it is plain data.
    const auto file = dir / "a \"b\" $(touch pwned) c.txt";
    test::writeFile(file, "x");
    // An inherited MIRABO_FILE must not win over the matched path.
    ::setenv("MIRABO_FILE", "inherited", 1);
    const auto applied = ActionExecutor::runScript(
        test::makeAction(ActionKind::runScript,
            { { "script", "cd \"$(dirname \"$MIRABO_FILE\")\"; printf '%s' \"$MIRABO_FILE\" > seen" } }),
        file);
    ::unsetenv("MIRABO_FILE");
    EXPECT_EQ(test::readFile(dir / "seen"), file);
    // The script changes into the file's folder, so a stray touch could act there or, before that
    // step, in the working directory of the test. Both places are checked.
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_EQ(applied, (Applied { file, Undo::none(), std::nullopt }));
}

TEST(RunScript, OutcomesAndMessages)
{
    struct Case {
        JSONValue::Object params;
        std::string failure; // empty: applied
    };
    // An empty script succeeds, while a missing one or one that is not a string fails. After the
    // mv case the reported path is still the original: what the script does to the file is not
    // followed. A shell killed by signal 9 is reported with the same wording as an exit status of
    // 9.
    const std::vector<Case> cases {
        { { { "script", "" } }, "" },
        { { { "script", "mv \"$MIRABO_FILE\" \"$MIRABO_FILE.moved\"" } }, "" },
        { { { "script", "exit 3" } }, "script exited with status 3" },
        { { { "script", "kill -KILL $$" } }, "script exited with status 9" },
        { {}, "RunScript requires 'script' param" },
        { { { "script", 1 } }, "RunScript requires 'script' param" },
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto file = dir / "f.txt";
        test::writeFile(file, "x");
        const auto a = test::makeAction(ActionKind::runScript, c.params);
        if (c.failure.empty())
            EXPECT_EQ(ActionExecutor::runScript(a, file).newPath, file) << JSONValue(c.params).jsonString();
        else
            EXPECT_EQ(test::actionFailure([&] { ActionExecutor::runScript(a, file); }), c.failure);
    }
}

TEST(RunScript, ATimedOutScriptAndItsBackgroundJobAreStoppedAndReaped)
{
    test::TempDir dir;
    const auto file = dir / "f.txt";
    test::writeFile(file, "x");
    // The shell ignores TERM and INT, and the sleep it starts inherits that, so neither signal can
    // end them. The ids of the shell and of its job are written before the wait, which keeps the
    // shell alive past the limit of one second.
    const auto script = "trap '' TERM INT; sleep 60 & echo \"$$ $!\" > \"$MIRABO_FILE.pids\"; wait";
    EXPECT_EQ(test::actionFailure([&] {
        ActionExecutor::runScript(test::makeAction(ActionKind::runScript, { { "script", script } }), file, 1s);
    }),
        "script timed out after 1s");
    long shell = 0;
    long job = 0;
    std::istringstream(test::readFile(file + ".pids")) >> shell >> job;
    ASSERT_GT(shell, 0);
    ASSERT_GT(job, 0);
    // The shell was our child and is reaped; the job no longer runs (an
    // orphan that ended is init's to reap, not ours).
    EXPECT_EQ(processState(shell), std::nullopt);
    errno = 0;
    // With WNOHANG, 0 would mean a child that is still running. An error of ECHILD means there is
    // no such child left to collect.
    EXPECT_EQ(::waitpid(static_cast<pid_t>(shell), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    if (const auto state = processState(job)) {
        EXPECT_EQ(state->first, 'Z');
        EXPECT_NE(state->second, getpid());
    }
}

TEST(OpenApplication, PassesFileToApplicationReadsOnlyABoolean)
{
    // The boolean false is the one value that turns the file off. The string "false" and the
    // number 0 leave the default in force.
    const std::vector<std::pair<JSONValue::Object, bool>> cases {
        { {}, true },
        { { { "pass_file_to_application", false } }, false },
        { { { "pass_file_to_application", true } }, true },
        { { { "pass_file_to_application", "false" } }, true },
        { { { "pass_file_to_application", 0 } }, true },
    };
    for (const auto& [params, expected] : cases)
        EXPECT_EQ(
            ActionExecutor::passesFileToApplication(test::makeAction(ActionKind::openApplication, params)), expected)
            << JSONValue(params).jsonString();
    // Parameters that are not an object at all also give the default.
    Action notAnObject;
    notAnObject.params = JSONValue("x");
    EXPECT_TRUE(ActionExecutor::passesFileToApplication(notAnObject));
}

TEST(OpenApplication, AnExecutableReceivesTheArgumentVector)
{
    struct Case {
        JSONValue::Object extra;
        bool withFile;
    };
    const std::vector<Case> cases {
        { {}, true },
        { { { "pass_file_to_application", false } }, false },
        { { { "pass_file_to_application", "false" } }, true },
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto recorder = writeRecorder(dir);
        const auto file = dir / "a \"b\" $(touch pwned) c.txt";
        auto params = c.extra;
        // The spaces and the newline around the path have to be trimmed, or no such program would
        // be found.
        params["application_path"] = "  " + recorder + "\n";
        const auto applied
            = ActionExecutor::openApplication(test::makeAction(ActionKind::openApplication, params), file);
        EXPECT_EQ(applied, (Applied { file, Undo::none(), std::nullopt }));
        ASSERT_TRUE(waitForFile(dir / "args"));
        // A count of 1 shows that the name arrived as a single argument, despite its spaces and
        // quotes.
        EXPECT_EQ(test::readFile(dir / "args"), c.withFile ? "1\n" + file + "\n" : "0\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    }
}

TEST(OpenApplication, ADesktopEntryIsLaunchedThroughGio)
{
    if (std::system("command -v gio >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gio is not installed";
    test::TempDir dir;
    const auto recorder = writeRecorder(dir);
    const auto entry = dir / "recorder.desktop";
    // In a desktop entry, %f is replaced by the path of one file.
    test::writeFile(entry, "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder + " %f\n");
    // The space and the leading dash test that the path arrives whole, as one argument.
    const auto file = dir / "-a b.txt";
    ActionExecutor::openApplication(
        test::makeAction(ActionKind::openApplication, { { "application_path", entry } }), file);
    ASSERT_TRUE(waitForFile(dir / "args"));
    EXPECT_EQ(test::readFile(dir / "args"), "1\n" + file + "\n");
}

TEST(OpenApplication, Failures)
{
    test::TempDir dir;
    test::writeFile(dir / "plain", "not a program");
    // A missing path and one that is only white space fail with slightly different wording,
    // "OpenApplication" against "Open Application". The message for an application that is not
    // found shows the path after trimming.
    const std::vector<std::pair<JSONValue::Object, std::string>> cases {
        { {}, "OpenApplication requires 'application_path' param" },
        { { { "application_path", true } }, "OpenApplication requires 'application_path' param" },
        { { { "application_path", " \n\t" } }, "Open Application requires 'application_path' param" },
        { { { "application_path", " " + dir / "Missing.desktop" + " " } },
            "Application not found at " + dir / "Missing.desktop" },
    };
    for (const auto& [params, message] : cases)
        EXPECT_EQ(test::actionFailure([&] {
            ActionExecutor::openApplication(test::makeAction(ActionKind::openApplication, params), dir / "f");
        }),
            message);
    // Something that exists but cannot be started is a failure, not a launch.
    EXPECT_THROW(
        ActionExecutor::openApplication(
            test::makeAction(ActionKind::openApplication, { { "application_path", dir / "plain" } }), dir / "f"),
        std::system_error);
}
