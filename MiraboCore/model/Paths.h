#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirabo::paths {

// String path operations on raw bytes. Nothing here touches the file system
// except home-folder lookup for "~".

// "~" and "~/x" become the home folder ($HOME, else the password database);
// "~name/x" the home folder of that user. Anything else is returned as is.
std::string expandTilde(std::string_view path);

// Expands a leading tilde, collapses "//" and "/./", resolves ".." textually
// (never above the root of an absolute path) and drops a trailing "/".
std::string standardize(std::string_view path);

// "/a/b/" -> "b"; "/" -> "/"; "" -> "".
std::string lastComponent(std::string_view path);

// The same, as a view into `path`.
std::string_view lastComponentView(std::string_view path);

// "/a/b" -> "/a"; "/a" -> "/"; "a" -> ""; "/" -> "/".
std::string deletingLastComponent(std::string_view path);

// "/a" + "b" -> "/a/b", with no doubled or trailing separator.
std::string appendingComponent(std::string_view path, std::string_view component);

// "/a//./b/../c/" -> { "a", "b", "..", "c" }: the names between slashes, but
// for empty ones and ".". ".." is kept: what it means depends on links.
std::vector<std::string> components(std::string_view path);

// The text after the last "." of the last component, when that dot is
// neither the component's first nor last character; else "".
std::string extension(std::string_view path);

// The path without the extension above and its dot.
std::string deletingExtension(std::string_view path);

// The user's home folder.
std::string homeDirectory();

} // namespace mirabo::paths
