#pragma once

#include <string>
#include <vector>

namespace mirabo {

// The regular files that some process now holds open for writing, by the
// paths the kernel gives their descriptors (links resolved), as far as this
// process may look: its own user's processes, or all of them for root. A
// snapshot for the rare moments when the watcher's own record of writers has
// a gap (lost events); it reads every descriptor of every visible process.
std::vector<std::string> filesOpenForWriting();

} // namespace mirabo
