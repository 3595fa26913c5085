/*
 * Turns the text of a glob table into a list of rules and finds the MIME type of a file name by
 * the best rule that matches it. Loading reads a file and hands its text to the parser, which
 * skips lines it can't use instead of failing. Patterns without the case-sensitive flag are
 * lowercased during parsing and compared with a lowercased name, so both sides must keep folding
 * case the same way.
 */
#include "platform/MediaTypes.h"

#include "model/Text.h"

#include <charconv>
#include <fnmatch.h>
#include <fstream>
#include <sstream>
#include <tuple>

namespace mirabo {
namespace {

bool hasWildcard(std::string_view pattern)
{
    return pattern.find_first_of("*?[") != std::string_view::npos;
}

// The flags field is a comma-separated list; only "cs" means anything to us.
bool hasCaseSensitiveFlag(std::string_view flags)
{
    // Compares whole items, so "x,cs" sets the flag and "css" does not.
    while (!flags.empty()) {
        const auto comma = flags.find(',');
        if (flags.substr(0, comma) == "cs")
            return true;
        if (comma == std::string_view::npos)
            break;
        flags.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

MediaTypeDatabase MediaTypeDatabase::load(const std::string& globsPath)
{
    std::ifstream in(globsPath, std::ios::binary);
    // An unreadable file gives an empty table, with which every lookup returns none.
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

MediaTypeDatabase MediaTypeDatabase::parse(std::string_view globsText)
{
    MediaTypeDatabase database;
    while (!globsText.empty()) {
        const auto end = globsText.find('\n');
        std::string_view line = globsText.substr(0, end);
        globsText.remove_prefix(end == std::string_view::npos ? globsText.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;

        // weight:type:pattern[:flags[:more fields a later format may add]]
        const auto first = line.find(':');
        // A missing first colon carries npos over, so the one check below covers both colons.
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        Glob glob;
        const auto weightText = line.substr(0, first);
        const auto [end_, error]
            = std::from_chars(weightText.data(), weightText.data() + weightText.size(), glob.weight);
        // The number must fill the whole field: "50x" stops at the "x" and the line is skipped, as
        // is an empty weight.
        if (error != std::errc {} || end_ != weightText.data() + weightText.size())
            continue;
        glob.mimeType = std::string(line.substr(first + 1, second - first - 1));
        std::string_view rest = line.substr(second + 1);
        const auto third = rest.find(':');
        const auto pattern = rest.substr(0, third);
        if (third != std::string_view::npos) {
            auto flags = rest.substr(third + 1);
            glob.caseSensitive = hasCaseSensitiveFlag(flags.substr(0, flags.find(':')));
        }
        // __NOGLOBS__ only cancels globs of a lower-priority table; with one
        // table there is nothing for it to cancel.
        if (pattern.empty() || glob.mimeType.empty() || pattern == "__NOGLOBS__")
            continue;
        glob.pattern = glob.caseSensitive ? std::string(pattern) : asciiLowercased(pattern);
        glob.literal = !hasWildcard(pattern);
        database.m_globs.push_back(std::move(glob));
    }
    return database;
}

const MediaTypeDatabase& MediaTypeDatabase::system()
{
    // Read once, on the first call; later changes to the file go unseen by this process.
    static const MediaTypeDatabase database = load(std::string(systemGlobsPath));
    return database;
}

std::optional<std::string> MediaTypeDatabase::mimeTypeForFileName(std::string_view fileName) const
{
    if (fileName.empty())
        return std::nullopt;
    const std::string name(fileName);
    const std::string lowered = asciiLowercased(fileName);
    const Glob* best = nullptr;
    // Tuples compare from the left: a literal beats any wildcard whatever the weights, then the
    // higher weight wins, then the longer pattern. At equal weight "*.tar.gz" (8) beats "*.gz"
    // (4).
    const auto rank = [](const Glob& glob) { return std::tuple(glob.literal, glob.weight, glob.pattern.size()); };
    for (const auto& glob : m_globs) {
        const std::string& candidate = glob.caseSensitive ? name : lowered;
        const bool matches
            = glob.literal ? candidate == glob.pattern : ::fnmatch(glob.pattern.c_str(), candidate.c_str(), 0) == 0;
        // Strictly greater: on a tie the earlier line of the table wins.
        if (matches && (!best || rank(glob) > rank(*best)))
            best = &glob;
    }
    if (!best)
        return std::nullopt;
    return best->mimeType;
}

std::string_view topLevelMediaType(std::string_view mimeType)
{
    // Without a slash the whole text comes back. The result points into the caller's characters
    // and must not outlive them.
    return mimeType.substr(0, mimeType.find('/'));
}

} // namespace mirabo
