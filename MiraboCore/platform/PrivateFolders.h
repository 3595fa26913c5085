#pragma once

#include "platform/UniqueFd.h"

#include <string>

namespace mirabo {

// Makes the new folder `name` in the folder `parent` (a descriptor, or
// AT_FDCWD with a path) as mkdtemp makes one, and returns a descriptor of
// it: never one that was there already and never through a link put at the
// name, the user's own, and private (0700) whatever the umask. On failure
// the descriptor is invalid and errno says why.
UniqueFd makePrivateFolder(int parent, const std::string& name);

} // namespace mirabo
