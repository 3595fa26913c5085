/*
 * Path handling here is string work on views of the caller's bytes, copied into an owned string
 * only for the result. Three helpers carry the rest: trimming trailing slashes, finding the last
 * component and finding the extension, so the public functions agree on what counts as a name.
 * Standardizing first tests whether the text is already in final form, and only otherwise expands
 * the tilde and rebuilds the path from its parts. No state is shared between calls.
 */
#include "model/Paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace mirabo::paths {
namespace {

std::string_view withoutTrailingSlashes(std::string_view path)
{
    // The size test keeps one slash, so "/" and "///" both end as "/" and the root never turns
    // into an empty, relative path.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::string stripTrailingSlashes(std::string_view path)
{
    return std::string(withoutTrailingSlashes(path));
}

std::string_view extensionOf(std::string_view path)
{
    const auto name = lastComponentView(path);
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, so ".profile" has no extension, nor has "file.";
    // "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

std::string homeOf(const char* user)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* result = nullptr;
    if (user)
        getpwnam_r(user, &entry, buffer.data(), buffer.size(), &result);
    else
        getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    // pw_dir points into the local buffer, so it must be copied before returning. An unknown user
    // or a failed lookup leaves result null and gives "".
    return result && result->pw_dir ? std::string(result->pw_dir) : std::string();
}

} // namespace

std::string homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return stripTrailingSlashes(home);
    return stripTrailingSlashes(homeOf(nullptr));
}

std::string expandTilde(std::string_view path)
{
    if (path.empty() || path.front() != '~')
        return std::string(path);
    const auto slash = path.find('/');
    // For "~bob/x" the slash is at 4, so three characters from index 1 give "bob"; for "~/x" the
    // name is empty and means the current user.
    const auto user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    std::string home = user.empty() ? homeDirectory() : stripTrailingSlashes(homeOf(std::string(user).c_str()));
    // With no home found, the text stays unchanged, and standardize then treats "~name" as an
    // ordinary relative component.
    if (home.empty())
        return std::string(path);
    if (slash == std::string_view::npos)
        return home;
    return appendingComponent(home, path.substr(slash + 1));
}

namespace {

// Most paths handed round are standard already: no tilde to expand, no empty,
// "." or ".." component, no trailing slash. Those are their own standard form.
bool isStandard(std::string_view path)
{
    if (path.empty() || path.front() == '~')
        return false;
    // The root needs its own test: the loop would see an empty part after its slash and reject it.
    if (path == "/")
        return true;
    size_t start = path.front() == '/' ? 1 : 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

} // namespace

std::string standardize(std::string_view input)
{
    if (isStandard(input))
        return std::string(input);
    const std::string path = expandTilde(input);
    if (path.empty())
        return path;
    const bool absolute = path.front() == '/';
    // The parts are views into path, which must therefore outlive them.
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." cancels the name before it but not an earlier kept "..": "a/../../b" becomes
            // "../b", while "/../a" becomes "/a".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.push_back('/');
        out.append(parts[i]);
    }
    // A relative path that cancels out, such as "a/..", becomes "." rather than an empty string.
    if (out.empty() && !absolute)
        return ".";
    return out;
}

std::string_view lastComponentView(std::string_view path)
{
    if (path.empty())
        return {};
    const auto trimmed = withoutTrailingSlashes(path);
    if (trimmed == "/")
        return trimmed;
    const auto slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string lastComponent(std::string_view path)
{
    return std::string(lastComponentView(path));
}

std::string deletingLastComponent(std::string_view path)
{
    const std::string trimmed = stripTrailingSlashes(path);
    if (trimmed == "/")
        return "/";
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return stripTrailingSlashes(std::string_view(trimmed).substr(0, slash));
}

std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    // Without a further slash, end is the size and start passes it, which ends the loop.
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".")
            pieces.emplace_back(piece);
        start = end + 1;
    }
    return pieces;
}

std::string appendingComponent(std::string_view path, std::string_view component)
{
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    const auto base = withoutTrailingSlashes(path);
    if (component.empty())
        return std::string(base);
    if (base.empty())
        return stripTrailingSlashes(component);
    std::string joined;
    joined.reserve(base.size() + 1 + component.size());
    joined.append(base);
    if (base != "/")
        joined.push_back('/');
    joined.append(withoutTrailingSlashes(component));
    return joined;
}

std::string extension(std::string_view path)
{
    return std::string(extensionOf(path));
}

std::string deletingExtension(std::string_view path)
{
    // Trimming first puts the extension at the very end, so lengths can be subtracted: "/a/b.txt/"
    // trims to 8 characters, and 8 - 3 - 1 leaves "/a/b".
    const auto trimmed = withoutTrailingSlashes(path);
    const auto ext = extensionOf(trimmed);
    if (ext.empty())
        return std::string(trimmed);
    return std::string(trimmed.substr(0, trimmed.size() - ext.size() - 1));
}

} // namespace mirabo::paths
