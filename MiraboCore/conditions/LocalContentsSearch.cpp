/*
 * Answers a contents query by walking a folder and reading the files that carry the queried name,
 * with no index behind it. run() fixes a deadline, has parseQuery take the term and name out of
 * the query text, folds both, and hands each regular file whose folded name matches to a Searcher.
 * The Searcher picks a converter or the e-book reader by extension and looks for the term in the
 * folded text. The result has three shapes: paths one per line, an empty string for no match or an
 * unusable query, and none once the deadline has passed.
 */
#include "conditions/LocalContentsSearch.h"

#include "conditions/ContentExtractor.h"
#include "conditions/TextMatch.h"
#include "conditions/readers/XmlText.h"
#include "conditions/readers/ZipMembers.h"
#include "model/Paths.h"
#include "platform/ChildProcess.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <system_error>

namespace mirabo {
namespace {

using Clock = std::chrono::steady_clock;

// Both fields hold unescaped text, and term has already lost the two stars that surround it in the
// query.
struct Query {
    std::string term;
    std::string name;
};

// Reads a quoted text whose backslashes and quotes are escaped, from just
// after its opening quote to its closing quote.
std::optional<std::string> readEscaped(std::string_view query, size_t& at)
{
    std::string out;
    while (at < query.size()) {
        const char c = query[at++];
        if (c == '"')
            return out;
        if (c == '\\') {
            if (at >= query.size())
                return std::nullopt;
            // The character after a backslash is taken literally, whatever it is, so an escaped
            // quote does not end the text. For example a\"b" yields a"b and leaves `at` just past
            // the last quote.
            out += query[at++];
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

bool expect(std::string_view query, size_t& at, std::string_view text)
{
    if (query.substr(at, text.size()) != text)
        return false;
    // The position moves only on a match, so the calls in parseQuery can be chained, each starting
    // where the last one ended.
    at += text.size();
    return true;
}

// The one query form the extractor builds; anything else finds nothing.
std::optional<Query> parseQuery(std::string_view query)
{
    size_t at = 0;
    if (!expect(query, at, "(kMDItemTextContent == \""))
        return std::nullopt;
    auto term = readEscaped(query, at);
    // The size test is needed because a lone "*" would pass both the front and the back test and
    // make size() - 2 below wrap around. "*fee*" becomes "fee".
    if (!term || term->size() < 2 || term->front() != '*' || term->back() != '*')
        return std::nullopt;
    if (!expect(query, at, "cd) && (kMDItemFSName == \""))
        return std::nullopt;
    auto name = readEscaped(query, at);
    // Text left over after the closing parenthesis makes the whole query invalid, so a longer
    // expression is refused and not half understood.
    if (!name || !expect(query, at, "cd)") || at != query.size())
        return std::nullopt;
    return Query { term->substr(1, term->size() - 2), std::move(*name) };
}

// Case and diacritics folded away: decomposed, marks dropped, case folded.
std::string folded(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    // Decomposing comes first because it splits an accented letter into its base and a separate
    // mark, which the loop can then drop: "É" becomes "E" plus U+0301, then "E", then "e".
    const auto decomposed = nfd->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.append(c);
        i += U16_LENGTH(c);
    }
    bare.foldCase();
    std::string out;
    bare.toUTF8String(out);
    return out;
}

enum class Verdict { found, notFound, outOfTime };

// Holds the programs by reference, so it must not outlive the LocalContentsSearch that made it.
// The term must arrive already folded, since judged() folds only the text it searches.
class Searcher {
public:
    Searcher(const LocalContentsSearch::Programs& programs, Clock::time_point deadline, std::string term)
        : m_programs(programs)
        , m_deadline(deadline)
        , m_term(std::move(term))
    {
    }

    Verdict examine(const std::string& path) const
    {
        const auto ext = textMatch::lowercased(paths::extension(path));
        if (ext == "xls")
            return converted(m_programs.xls2csv, { "-d", "utf-8", "-q", "0", "--", path });
        // The "--" ends the options, so a path that begins with a dash is still taken as a file.
        if (ext == "ppt")
            return converted(m_programs.catppt, { "-d", "utf-8", "--", path });
        if (ext == "epub")
            return bookText(path);
        return Verdict::notFound;
    }

private:
    Verdict judged(std::string_view text) const
    {
        return folded(text).find(m_term) != std::string::npos ? Verdict::found : Verdict::notFound;
    }

    Verdict converted(const std::string& program, std::vector<std::string> arguments) const
    {
        // Worked out afresh for each converter, so a later file gets only the time that earlier
        // ones left. The cast drops fractions, so less than one millisecond counts as none.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        if (remaining.count() <= 0)
            return Verdict::outOfTime;
        ChildProcessOptions options;
        options.program = program;
        options.arguments = std::move(arguments);
        options.errorOutput = ChildOutput::discard;
        options.outputLimit = static_cast<size_t>(ContentExtractor::textLimit);
        options.timeLimit = remaining;
        ChildResult result;
        try {
            result = ChildProcess::run(options);
        } catch (const std::exception&) {
            // An exception from the run counts as no match for this one file, and the walk goes
            // on.
            return Verdict::notFound;
        }
        // Tested before succeeded(), so that a stopped converter ends the whole search and is not
        // passed off as a file without the term.
        if (result.timedOut)
            return Verdict::outOfTime;
        if (!result.succeeded())
            return Verdict::notFound;
        return judged(result.standardOutput);
    }

    Verdict bookText(const std::string& path) const
    {
        auto read = readers::zipText(
            path,
            [](const std::string& name) {
                const auto ext = textMatch::lowercased(paths::extension(name));
                return ext == "xhtml" || ext == "html" || ext == "htm";
            },
            ContentExtractor::textLimit);
        const auto* bytes = std::get_if<std::string>(&read);
        if (!bytes)
            return Verdict::notFound;
        return judged(readers::strippedXmlText(*bytes));
    }

    const LocalContentsSearch::Programs& m_programs;
    Clock::time_point m_deadline;
    std::string m_term;
};

} // namespace

LocalContentsSearch::LocalContentsSearch(Programs programs, std::optional<std::chrono::milliseconds> limitOverride)
    : m_programs(std::move(programs))
    , m_limitOverride(limitOverride)
{
}

std::optional<std::string> LocalContentsSearch::run(
    const std::string& folder, const std::string& query, std::chrono::seconds limit) const
{
    // The deadline is set before parsing and walking, so all later work is charged to the same
    // limit.
    const auto deadline = Clock::now() + (m_limitOverride ? *m_limitOverride : limit);
    const auto parsed = parseQuery(query);
    if (!parsed)
        return std::string();
    const auto wantedName = folded(parsed->name);
    // The term goes through the same folding as the file text; a different folding on either side
    // would make the plain byte search miss matches.
    const Searcher searcher(m_programs, deadline, folded(parsed->term));

    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    if (error)
        return std::string();
    std::string output;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error)
            break;
        if (Clock::now() >= deadline)
            return std::nullopt;
        const auto& entry = *walk;
        // Links are not followed: the index describes the files themselves.
        std::error_code statusError;
        // is_regular_file looks through a link to its target, so the separate is_symlink test is
        // what keeps links out.
        if (!entry.is_regular_file(statusError) || entry.is_symlink(statusError))
            continue;
        const std::string path = entry.path().native();
        // The cheap name test runs before the size lookup and before any converter is started.
        if (folded(paths::lastComponent(path)) != wantedName)
            continue;
        std::error_code sizeError;
        // Files over the text limit are passed over, and so are those whose size cannot be read.
        if (entry.file_size(sizeError) > ContentExtractor::textLimit || sizeError)
            continue;
        switch (searcher.examine(path)) {
        case Verdict::found:
            output += path + "\n";
            break;
        case Verdict::outOfTime:
            // Paths already collected are dropped here, so a caller does not mistake a partial
            // list for a complete one.
            return std::nullopt;
        case Verdict::notFound:
            break;
        }
    }
    return output;
}

} // namespace mirabo
