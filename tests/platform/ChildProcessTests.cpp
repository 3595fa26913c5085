/*
 * Starts real programs through ChildProcess and checks what the caller gets back: captured output,
 * exit status or signal, time limits and start errors. Most tests take options from shell(),
 * adjust them and hand them to run(), which waits for the result. launchDetached() returns early,
 * so its test has the child leave its findings in a file. Process state is read from /proc, which
 * ties these tests to Linux.
 */
#include "platform/ChildProcess.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

using namespace mirabo;
using namespace std::chrono_literals;

namespace {

// Arguments appended after the script become $0, $1 and so on inside it. Tests use this to pass
// paths without quoting them into the script.
ChildProcessOptions shell(const std::string& script)
{
    ChildProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = { "-c", script };
    return options;
}

struct ProcStat {
    char state = 0;
    long parent = 0;
    long group = 0;
};

// Returns nullopt when the process is gone: the file does not open, the text stays empty and no
// ')' is found.
std::optional<ProcStat> procStat(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or ')', so the fields
    // are counted from the last one.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    ProcStat stat;
    std::istringstream fields(text.substr(close + 1));
    fields >> stat.state >> stat.parent >> stat.group;
    return stat;
}

// Processes of the group that still run, and zombies that we would have to reap.
std::vector<long> leftovers(long group)
{
    std::vector<long> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Only names made of digits alone are processes; this also keeps std::stol from throwing
        // on the others.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto stat = procStat(std::stol(name));
        // A process may end between the listing and the read, which shows as no stat and is not an
        // error.
        if (!stat || stat->group != group)
            continue;
        // An orphan that already ended belongs to init, which reaps it.
        if (stat->state == 'Z' && stat->parent != getpid())
            continue;
        found.push_back(std::stol(name));
    }
    return found;
}

} // namespace

TEST(ChildProcess, PassesArgumentsVerbatimAndCapturesOutput)
{
    ChildProcessOptions options;
    options.program = "printf";
    // No shell is involved, so $(touch pwned) must arrive as plain text. printf repeats its format
    // for each further argument, so three arguments give three lines, the empty one as <>.
    options.arguments = { "<%s>\\n", "a \"b\" $(touch pwned) c", "", "--x" };
    const auto result = ChildProcess::run(options);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, "<a \"b\" $(touch pwned) c>\n<>\n<--x>\n");
}

TEST(ChildProcess, EnvironmentAdditionsReplaceInheritedVariables)
{
    // The count of HOME lines has to be 1: adding the new value beside the inherited one would
    // give 2.
    auto options = shell("env | grep -c '^HOME='; printf '%s|%s' \"$HOME\" \"$MIRABO_EXTRA\"");
    options.environment = { { "HOME", "/elsewhere" }, { "MIRABO_EXTRA", "x y" } };
    EXPECT_EQ(ChildProcess::run(options).standardOutput, "1\n/elsewhere|x y");
}

TEST(ChildProcess, ReportsExitStatusSignalAndStandardError)
{
    // A child ends either with an exit status or by a signal, so one of the two optionals is empty
    // in each row.
    struct Case {
        std::string script;
        std::optional<int> exitStatus;
        std::optional<int> signal;
        std::string standardError;
    };
    const std::vector<Case> cases {
        { "exit 0", 0, std::nullopt, "" },
        { "echo oops >&2; exit 7", 7, std::nullopt, "oops\n" },
        { "kill -TERM $$", std::nullopt, SIGTERM, "" },
    };
    for (const auto& c : cases) {
        const auto result = ChildProcess::run(shell(c.script));
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.script;
        EXPECT_EQ(result.signal, c.signal) << c.script;
        EXPECT_EQ(result.standardError, c.standardError) << c.script;
        // Ending by a signal, as in the last row, must not be taken for a time-out.
        EXPECT_FALSE(result.timedOut);
    }
}

TEST(ChildProcess, CapsCapturedOutputButLetsTheChildFinish)
{
    // 300000 bytes are more than a pipe holds by default. If the parent stopped reading at its
    // limit, head would block and "done" would never be written.
    auto options = shell("head -c 300000 /dev/zero; echo done >&2");
    options.outputLimit = 1000;
    const auto result = ChildProcess::run(options);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput.size(), 1000u);
    EXPECT_TRUE(result.outputTruncated);
    EXPECT_EQ(result.standardError, "done\n");
}

TEST(ChildProcess, StandardInputModes)
{
    // The shell prints the status of cat, so a failed read shows in the output even though the
    // script itself goes on.
    auto options = shell("cat; echo rc=$?");
    options.input = ChildInput::nullDevice;
    EXPECT_EQ(ChildProcess::run(options).standardOutput, "rc=0\n");
    options.input = ChildInput::closed;
    // With the null device cat meets the end of input at once and returns 0; with no descriptor at
    // all it fails.
    EXPECT_NE(ChildProcess::run(options).standardOutput, "rc=0\n");
}

TEST(ChildProcess, DescriptorsOfTheParentDoNotReachTheChild)
{
    test::TempDir dir;
    const int opened = ::open((dir / "f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(opened, 0);
    // The copy has no close-on-exec, on purpose. It sits far above the lowest
    // free number, which the listing takes for the folder it reads: started
    // with few descriptors open, the child would list that one under the
    // number the parent's file had.
    const int leaked = ::fcntl(opened, F_DUPFD, 100);
    // Saved at once, because the close() that follows may overwrite errno.
    const int dupError = errno;
    ::close(opened);
    ASSERT_GE(leaked, 100) << std::strerror(dupError);
    const auto result = ChildProcess::run(shell("ls /proc/self/fd"));
    ::close(leaked);
    EXPECT_TRUE(result.succeeded());
    // The line breaks on both sides make the number match as a whole line, so 100 is not found
    // inside 1000.
    EXPECT_EQ(("\n" + result.standardOutput).find("\n" + std::to_string(leaked) + "\n"), std::string::npos)
        << result.standardOutput;
}

TEST(ChildProcess, ABackgroundJobHoldingThePipesDoesNotHoldTheCaller)
{
    // The sleep inherits the output pipes, so a caller waiting for their end would be held for 30
    // s. Its process id is printed first so that the test can kill it.
    const auto result = ChildProcess::run(shell("sleep 30 & echo $!; echo done"));
    EXPECT_TRUE(result.succeeded());
    const auto newline = result.standardOutput.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(result.standardOutput.substr(newline + 1), "done\n");
    ::kill(std::stoi(result.standardOutput.substr(0, newline)), SIGKILL);
}

TEST(ChildProcess, TimeLimitStopsTheWholeGroupAndReapsTheChild)
{
    test::TempDir dir;
    // Both the shell and its background job ignore SIGTERM and SIGINT, so
    // only the final SIGKILL of the sequence ends them.
    auto options = shell("trap '' TERM INT; sleep 30 & echo $$ > \"$0\"; wait");
    // This becomes $0, the file into which the shell writes its own process id.
    options.arguments.push_back(dir / "pid");
    options.timeLimit = 300ms;
    // After the limit of 300 ms each signal is given 50 ms to take effect before the next follows.
    options.stopSequence = { { SIGTERM, 50ms }, { SIGINT, 50ms } };
    const auto result = ChildProcess::run(options);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.signal, SIGKILL);
    // The shell leads its process group, so its process id is also the number of the group to look
    // for.
    const long leader = std::stol(test::readFile(dir / "pid"));
    EXPECT_EQ(leftovers(leader), std::vector<long> {});
    errno = 0;
    // Waiting for it again fails with ECHILD, which shows that run() has already collected the
    // child.
    EXPECT_EQ(::waitpid(static_cast<pid_t>(leader), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, AGroupThatEndsOnTheFirstSignalGetsNoMore)
{
    // The shell answers SIGTERM by exiting with 5. Had a SIGKILL reached it first, the result
    // would hold a signal and no exit status.
    auto options = shell("trap 'exit 5' TERM; sleep 30 & wait");
    options.timeLimit = 200ms;
    const auto result = ChildProcess::run(options);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 5);
}

TEST(ChildProcess, AProgramThatCannotStartThrowsItsErrno)
{
    test::TempDir dir;
    test::writeFile(dir / "plain", "not executable");
    // A path that does not exist, a file without execute permission, and a bare name that the
    // search does not find.
    for (const auto& program :
        { std::string("/nonexistent/program"), dir / "plain", std::string("no-such-program-x") }) {
        ChildProcessOptions options;
        options.program = program;
        try {
            ChildProcess::run(options);
            // Reached only if run() returned, as a failed start has to throw.
            ADD_FAILURE() << program;
        } catch (const std::system_error& error) {
            EXPECT_TRUE(
                error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::permission_denied)
                << program << ": " << error.what();
        }
        // The detached launch must also report a failed start to its caller, although it does not
        // wait for the program.
        EXPECT_THROW(ChildProcess::launchDetached(options), std::system_error) << program;
    }
}

TEST(ChildProcess, DetachedLaunchRunsInItsOwnSessionAndIsNotOurChild)
{
    test::TempDir dir;
    // The text is written under a temporary name and then renamed, so the file that the test waits
    // for appears complete.
    auto options = shell("{ printf '%s\\n' \"$1\"; cat /proc/$$/stat; } > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"");
    options.arguments.push_back(dir / "out");
    options.arguments.push_back("arg with space");
    ChildProcess::launchDetached(options);
    // The launch returns before the program has run; give it a bounded while.
    for (int i = 0; i < 2000 && !std::filesystem::exists(dir / "out"); ++i)
        ::usleep(5000);
    // If the wait above ran out, after 2000 steps of 5 ms or about 10 s, the checks below fail for
    // want of output.
    std::istringstream out(test::readFile(dir / "out"));
    std::string argument;
    std::getline(out, argument);
    EXPECT_EQ(argument, "arg with space");
    std::string stat;
    std::getline(out, stat);
    long pid = 0;
    std::istringstream(stat) >> pid;
    const auto close = stat.rfind(')');
    ASSERT_NE(close, std::string::npos);
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, group = 0, session = 0;
    // Behind the name come state, parent, group and session, in this order.
    fields >> state >> parent >> group >> session;
    // The session number equals the process id only for the process that leads the session.
    EXPECT_EQ(session, pid);
    EXPECT_NE(parent, getpid());
    errno = 0;
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
