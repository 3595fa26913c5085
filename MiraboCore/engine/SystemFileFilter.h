#pragma once

#include <string>
#include <string_view>

namespace mirabo {

// Names that are never user files: system metadata, cloud placeholders, the
// application's own expansion folders, office lock files and the partial
// files of browsers and download tools. Decided by name alone, without
// touching the file system; pure and callable from any thread.
namespace SystemFileFilter {

// The test on one file name (not a path).
bool isExcluded(std::string_view name);

// The test on a path inside a watched root: true when any component below the
// root is excluded, so that nothing inside an excluded folder (an expansion
// folder, a ".Trashes") reaches the rules. The root's own components do not
// count. A path that is not inside the root has all its components tested.
bool hasExcludedComponent(std::string_view root, std::string_view path);

} // namespace SystemFileFilter

} // namespace mirabo
