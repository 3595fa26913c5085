#pragma once

#include <functional>
#include <optional>
#include <string>

namespace mirabo::test {

// Runs `body` on a thread of its own in a private mount namespace: what it
// mounts there is seen by that thread and the threads it starts, and by no
// other thread of the test program, which keeps the machine's mounts. The
// kernel keeps the mount namespace per thread, and drops the mounts with
// the last thread in it. A failure the body throws is thrown on here.
// Returns why no private namespace could be had (not root, or a sandbox
// that forbids it), for the test to skip with; nothing when the body ran.
std::optional<std::string> inPrivateMounts(const std::function<void()>& body);

// For the body. Each throws std::runtime_error with the system's reason.
namespace mounts {

// A fresh memory file system at the existing folder, with options such as
// "size=4m,nr_inodes=64".
void tmpfs(const std::string& folder, const std::string& options);
void remountReadOnly(const std::string& folder);
// Makes empty files in `folder` until the file system has no inode left.
void useUpInodes(const std::string& folder);
// Writes one file in `folder` until the file system has no byte left.
void useUpSpace(const std::string& folder);

} // namespace mounts

} // namespace mirabo::test
