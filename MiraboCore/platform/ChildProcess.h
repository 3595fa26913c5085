#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirabo {

// What the child's standard input is.
enum class ChildInput { inherit, nullDevice, closed };

// Where one of the child's output streams goes.
enum class ChildOutput { inherit, discard, capture };

// One step of stopping a child that ran out of time: the signal goes to the
// child's whole process group, then the group gets `grace` to end.
struct StopStep {
    int signal = SIGTERM;
    std::chrono::milliseconds grace { 0 };
};

struct ChildProcessOptions {
    // An absolute path, or a bare name looked up on PATH.
    std::string program;
    // Passed as argv[1...]; argv[0] is `program`. Never parsed by a shell.
    std::vector<std::string> arguments;
    // Set on top of this process's own environment, replacing variables of
    // the same name.
    std::vector<std::pair<std::string, std::string>> environment;
    ChildInput input = ChildInput::nullDevice;
    ChildOutput output = ChildOutput::capture;
    ChildOutput errorOutput = ChildOutput::capture;
    // Bytes kept per captured stream; the rest is read and dropped so that
    // a chatty child never blocks on a full pipe.
    std::size_t outputLimit = std::size_t { 1 } << 20;
    // Absent: wait as long as the child runs.
    std::optional<std::chrono::milliseconds> timeLimit;
    // Sent in order once the time limit has passed. A SIGKILL is always
    // added at the end when the sequence has none, so the child is reaped.
    std::vector<StopStep> stopSequence { { SIGTERM, std::chrono::milliseconds(100) },
        { SIGKILL, std::chrono::milliseconds(1000) } };
    std::optional<std::string> workingDirectory;
};

struct ChildResult {
    bool timedOut = false;
    // The exit code of a child that exited.
    std::optional<int> exitStatus;
    // The signal that ended a child that did not exit.
    std::optional<int> signal;
    std::string standardOutput;
    std::string standardError;
    bool outputTruncated = false;

    // The exit code, or the number of the signal that ended the child: the
    // one status that messages report.
    int terminationStatus() const { return exitStatus ? *exitStatus : signal.value_or(0); }
    bool succeeded() const { return !timedOut && exitStatus == 0; }
};

// Runs programs in their own process group with an argument vector. A
// program that cannot be started throws std::system_error carrying errno.
namespace ChildProcess {

// Runs the program to its end or its time limit. On a time-out the whole
// group is signalled through the stop sequence; the child is always reaped
// before this returns.
ChildResult run(const ChildProcessOptions& options);

// Starts the program in a session of its own and returns at once, without
// making it our child: it is handed to init, so no zombie stays behind and
// closing the application does not end it. Output options other than
// `inherit` and `discard`, and the time limit, do not apply.
void launchDetached(const ChildProcessOptions& options);

} // namespace ChildProcess

} // namespace mirabo
