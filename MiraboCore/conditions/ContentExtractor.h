#pragma once

#include "conditions/ContentExtraction.h"
#include "conditions/ContentsSearch.h"
#include "conditions/DocumentReaders.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirabo::ContentExtractor {

// Turns a file into searchable text, choosing the reader by the file's
// lowercased extension. Never throws: every problem becomes a result with
// strategy none and one of the fixed messages.

inline constexpr std::array<std::string_view, 22> plainTextExtensions {
    "txt",
    "md",
    "csv",
    "tsv",
    "json",
    "xml",
    "yaml",
    "yml",
    "html",
    "css",
    "js",
    "ts",
    "swift",
    "rs",
    "py",
    "rb",
    "go",
    "java",
    "c",
    "cpp",
    "h",
    "log",
};
// Photoshop documents are not among them: no decoder here reads them.
inline constexpr std::array<std::string_view, 11> imageExtensions {
    "png",
    "jpg",
    "jpeg",
    "heic",
    "tiff",
    "tif",
    "webp",
    "gif",
    "bmp",
    "jp2",
    "j2k",
};
// Formats whose "contains" test may be answered by the contents index.
inline constexpr std::array<std::string_view, 6> spotlightFallbackExtensions {
    "xls",
    "ppt",
    "pages",
    "numbers",
    "key",
    "epub",
};

// A file passes a limit when its size is at most the limit.
inline constexpr uint64_t textLimit = 100 * 1'048'576ULL;
inline constexpr uint64_t imageLimit = 25 * 1'048'576ULL;
inline constexpr std::chrono::seconds spotlightTimeLimit { 15 };

template <size_t N> bool isIn(const std::array<std::string_view, N>& set, std::string_view lowercasedExtension)
{
    for (const auto entry : set) {
        if (entry == lowercasedExtension)
            return true;
    }
    return false;
}

ContentExtraction extract(const std::string& path, const DocumentReaders& readers = standardDocumentReaders());

// The size the file system reports for the item itself (a final symbolic
// link is not followed); 0 when it cannot be read.
uint64_t fileSize(const std::string& path);

// UTF-8, else UTF-16 (big-endian unless a byte-order mark says otherwise),
// else ISO Latin-1.
ContentExtraction extractPlainText(const std::string& path, uint64_t size);

// Whether the contents index finds `term` in the file at `path`.
bool spotlightContains(const std::string& path, const std::string& term, const ContentsSearch& search);

// The index query for a file named `name` whose contents hold `term`, both
// compared without regard to case and diacritics.
std::string spotlightContainsQuery(const std::string& name, const std::string& term);

} // namespace mirabo::ContentExtractor
