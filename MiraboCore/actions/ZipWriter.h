#pragma once

#include <string>

namespace mirabo::zip {

// The start of every failure message of writeZipArchive.
inline constexpr const char* kCreateFailurePrefix = "Could not create ZIP archive. The source was kept. ";

// Writes a deflated archive of `sourcePath` at `zipPath`. A folder becomes
// the top-level entry (a folder named Photos yields entries under
// "Photos/"); a file becomes the only entry. Symbolic links, also links to
// folders, are stored as links and never followed. Pipes, sockets and
// devices are refused, and an item that cannot be read fails the whole
// write instead of being left out.
//
// The archive is written to a fresh file of our own beside `zipPath` and
// renamed into place without replacing: an item that exists at `zipPath`,
// or appears there meanwhile, is never replaced or removed. On failure
// only that file of ours is removed and the source is untouched.
//
// Throws ActionError with kCreateFailurePrefix followed by the reason.
void writeZipArchive(const std::string& sourcePath, const std::string& zipPath);

} // namespace mirabo::zip
