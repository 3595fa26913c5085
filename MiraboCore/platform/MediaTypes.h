#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// File types by name, from the shared-mime-info glob table (globs2). This is
// the one reader of that table: everything that asks "is this audio, an
// image, a video" by file name goes through it.
class MediaTypeDatabase {
public:
    static constexpr std::string_view systemGlobsPath = "/usr/share/mime/globs2";

    // An unreadable or missing table gives an empty database, in which no
    // name has a type.
    static MediaTypeDatabase load(const std::string& globsPath);
    static MediaTypeDatabase parse(std::string_view globsText);

    // The system table, read on first use and never changed afterwards.
    static const MediaTypeDatabase& system();

    // The MIME type the table gives a file name ("song.WAV" -> "audio/x-wav"),
    // or none. A literal name beats a wildcard pattern, then the higher
    // weight wins, then the longer pattern (so "a.tar.gz" is a gzipped tar,
    // not just gzip).
    std::optional<std::string> mimeTypeForFileName(std::string_view fileName) const;

    bool empty() const { return m_globs.empty(); }

private:
    struct Glob {
        int weight = 50;
        std::string mimeType;
        std::string pattern;
        bool caseSensitive = false;
        bool literal = false;
    };

    std::vector<Glob> m_globs;
};

// "audio/x-wav" -> "audio"; a text without "/" is returned whole.
std::string_view topLevelMediaType(std::string_view mimeType);

} // namespace mirabo
