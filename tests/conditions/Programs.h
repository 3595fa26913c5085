#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace mirabo::test {

// Fixture programs (python3, curl) run by argument vector, never through a
// shell, so temporary paths need no quoting.

struct ProgramResult {
    int exitCode = -1; // -1 when it could not be started or did not exit normally
    std::string output; // standard output; standard error is discarded
};

ProgramResult runProgram(const std::vector<std::string>& argv);

// A long-running fixture program, signalled and reaped when the object goes.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& argv);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return m_pid > 0; }
    // One line of the program's standard output, without its line feed;
    // blocks until the program writes it or closes its output.
    std::string readLine();

private:
    pid_t m_pid = -1;
    int m_output = -1;
};

// Whether the file system of `folder` takes "user." extended attributes.
bool supportsUserXattrs(const std::string& folder);

} // namespace mirabo::test
