#pragma once

#include <string>

namespace mirabo::test {

// Gives this test program, before any test runs, a folder of its own that
// holds its home, its XDG folders (data, config, cache, state, runtime) and
// its temporary folder, and points HOME, XDG_*_HOME, XDG_RUNTIME_DIR and
// TMPDIR there. So nothing a test, or a program it starts, writes reaches the
// user's own folders, their desktop or the machine's /tmp. The folder is
// removed when the program has ended, however it ends: a process of its own
// waits for that. A test program started by a test shares its parent's
// folder, and leaves it to the parent.
void enterFolderOfTheRun();

// The run's folder on the memory file system (/dev/shm), removed with the
// others; empty where the machine has none.
std::string memoryFolderOfTheRun();

// Removes a folder and everything in it, read-only folders included, without
// following links; says on stderr what it could not remove.
void removeTree(const std::string& folder);

} // namespace mirabo::test
