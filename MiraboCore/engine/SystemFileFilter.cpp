#include "engine/SystemFileFilter.h"

#include "platform/TemporaryItems.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

namespace mirabo::SystemFileFilter {
namespace {

constexpr std::array<std::string_view, 17> systemMetadataNames {
    ".ds_store",
    ".localized",
    ".volumeicon.icns",
    ".spotlight-v100",
    ".fseventsd",
    ".trashes",
    ".temporaryitems",
    ".documentrevisions-v100",
    ".apdisk",
    ".appledouble",
    ".appledb",
    ".appledesktop",
    "network trash folder",
    "temporary items",
    "thumbs.db",
    "desktop.ini",
    "icon\r",
};

// Partial files that Chromium-based browsers write beside a download.
constexpr std::array<std::string_view, 6> browserPartialPrefixes {
    ".com.google.Chrome.",
    ".com.microsoft.edgemac.",
    ".com.brave.Browser.",
    ".com.vivaldi.Vivaldi.",
    ".com.operasoftware.Opera.",
    ".org.chromium.Chromium.",
};

constexpr std::array<std::string_view, 5> partialDownloadSuffixes {
    ".crdownload",
    ".download",
    ".part",
    ".opdownload",
    ".aria2",
};

// Full Unicode lower-casing, so that a name spelled with, say, the Kelvin sign
// still matches. Bytes that are not UTF-8 become U+FFFD, which can never turn
// into the ASCII the tables hold, so such names match only by their ASCII.
std::string lowercased(std::string_view name)
{
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    text.toLower(icu::Locale::getRoot());
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace

bool isExcluded(std::string_view name)
{
    const auto lower = lowercased(name);
    for (const auto system : systemMetadataNames) {
        if (lower == system)
            return true;
    }
    // Placeholders of cloud files that are not downloaded.
    if (name.starts_with(".") && lower.ends_with(".icloud"))
        return true;
    // Our own partial copies, archives being written and expansion folders.
    if (TemporaryItems::isTemporaryName(name))
        return true;
    // AppleDouble companions and office lock files.
    if (name.starts_with("._") || name.starts_with("~$"))
        return true;
    for (const auto prefix : browserPartialPrefixes) {
        if (name.starts_with(prefix))
            return true;
    }
    for (const auto suffix : partialDownloadSuffixes) {
        if (lower.ends_with(suffix))
            return true;
    }
    return false;
}

bool hasExcludedComponent(std::string_view root, std::string_view path)
{
    std::string_view below = path;
    while (root.size() > 1 && root.ends_with('/'))
        root.remove_suffix(1);
    if (root == "/" && path.starts_with('/')) {
        below = path.substr(1);
    } else if (path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/')) {
        below = path.substr(root.size());
    }
    while (!below.empty()) {
        const auto slash = below.find('/');
        const auto component = below.substr(0, slash);
        if (!component.empty() && isExcluded(component))
            return true;
        if (slash == std::string_view::npos)
            break;
        below.remove_prefix(slash + 1);
    }
    return false;
}

} // namespace mirabo::SystemFileFilter
