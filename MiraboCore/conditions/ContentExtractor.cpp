/*
 * Gets searchable text out of a file, choosing the way by its lowercased extension. Plain text is
 * read and decoded here, while documents and images go to the caller's readers through runReader,
 * which applies the family's size limit and turns each outcome into a result or a fixed message.
 * Files with other extensions are accepted only when they are UTF-8 without NUL bytes. Formats on
 * the spotlight fallback list yield no text from extract; for them a caller can ask
 * spotlightContains afterwards, which answers yes or no for one term.
 */
#include "conditions/ContentExtractor.h"

#include "conditions/TextMatch.h"
#include "conditions/readers/ReaderSupport.h"
#include "model/Paths.h"
#include "model/Text.h"
#include "platform/FileStatus.h"

#include <array>
#include <exception>
#include <variant>

namespace mirabo::ContentExtractor {
namespace {

// What the secondary contents search reads stands in for a full reader here.
constexpr const char* spotlightOnlyMessage = "Only \u2018contains\u2019 matching by Mirabo\u2019s contents search"
                                             " (catdoc for .xls and .ppt, the book\u2019s pages for .epub) is available for this format.";
constexpr const char* textOverLimit = "File exceeds the 100 MB text limit.";

// The fixed words of one reader family.
struct ReaderContract {
    // Reported on success unless the reader's result names a strategy of its own.
    ContentStrategy strategy;
    // The largest size still accepted: only a file above it is refused.
    uint64_t limit;
    const char* overLimit;
    // Also the answer when no reader is set or the reader throws.
    const char* cannotRead;
    const char* noText;
};

constexpr ReaderContract pdfContract { ContentStrategy::pdfText, textLimit, "PDF exceeds the 100 MB limit.",
    "Could not open PDF.", "PDF has no readable text." };
constexpr ReaderContract documentContract { ContentStrategy::officeDocument, textLimit,
    "Document exceeds the 100 MB limit.", "Could not read document.", "Document has no readable text." };
// RTF shares the limit and wording of the Word formats and differs only in the strategy it
// reports.
constexpr ReaderContract rtfContract { ContentStrategy::rtf, documentContract.limit, documentContract.overLimit,
    documentContract.cannotRead, documentContract.noText };
constexpr ReaderContract spreadsheetContract { ContentStrategy::xlsx, textLimit,
    "Spreadsheet exceeds the 100 MB limit.", "Could not read spreadsheet.", "Spreadsheet has no readable text." };
constexpr ReaderContract presentationContract { ContentStrategy::pptx, textLimit,
    "Presentation exceeds the 100 MB limit.", "Could not read presentation.", "Presentation has no readable text." };
constexpr ReaderContract openDocumentContract { ContentStrategy::openDocument, documentContract.limit,
    documentContract.overLimit, documentContract.cannotRead, documentContract.noText };
constexpr ReaderContract iWorkContract { ContentStrategy::iWork, textLimit, "iWork document exceeds the 100 MB limit.",
    "iWork preview not available.", "iWork preview has no readable text." };
constexpr ReaderContract imageContract { ContentStrategy::imageOCR, imageLimit, "Image exceeds the 25 MB OCR limit.",
    "Could not open image.", "No text found in image." };
constexpr const char* imageTooLargeForOCR = "Image is too large for OCR.";

// Together with success this keeps the rule that a result holds either a text or a message, never
// both.
ContentExtraction failure(const char* message)
{
    return { std::nullopt, ContentStrategy::none, std::string(message) };
}

ContentExtraction success(std::string text, ContentStrategy strategy)
{
    return { std::move(text), strategy, std::nullopt };
}

// The limit is tested before the reader, so an oversized file reports its size even where no
// reader is set. A size of 0 from a failed status lookup passes the test, and the reader then has
// to report the problem.
template <typename Reader>
ContentExtraction runReader(const ReaderContract& contract, uint64_t size, const Reader& reader)
{
    if (size > contract.limit)
        return failure(contract.overLimit);
    if (!reader)
        return failure(contract.cannotRead);
    ReaderResult result;
    try {
        result = reader();
    } catch (const std::exception&) {
        // Extraction answers for every file; a reader that gives up on a
        // damaged document must not end the whole rule run.
        return failure(contract.cannotRead);
    }
    switch (result.outcome) {
    case ReaderResult::Outcome::text:
        // The reader has the last word on the strategy, since one family can obtain text in more
        // than one way.
        return success(result.text, result.strategy.value_or(contract.strategy));
    case ReaderResult::Outcome::noText:
        return failure(contract.noText);
    case ReaderResult::Outcome::tooLargeForOCR:
        // Only the image family has wording for this outcome; from another family it counts as a
        // file that could not be read.
        if (contract.strategy == ContentStrategy::imageOCR)
            return failure(imageTooLargeForOCR);
        return failure(contract.cannotRead);
    case ReaderResult::Outcome::overLimit:
        return failure(contract.overLimit);
    case ReaderResult::Outcome::cannotRead:
        break;
    }
    return failure(contract.cannotRead);
}

// Binds a path-only reader, keeping "unset" visible to runReader.
std::function<ReaderResult()> bind(
    const std::function<ReaderResult(const std::string&)>& reader, const std::string& path)
{
    // A lambda around an unset reader would itself look set, and runReader's test for a missing
    // reader would not notice.
    if (!reader)
        return {};
    // Reader and path are captured by reference, so the result must be called while extract's
    // arguments are alive; runReader calls it before returning.
    return [&reader, &path] { return reader(path); };
}

std::function<ReaderResult()> bindWordProcessor(
    const DocumentReaders& readers, const std::string& path, WordProcessorType type)
{
    if (!readers.wordProcessor)
        return {};
    return [&readers, &path, type] { return readers.wordProcessor(path, type); };
}

// Writes one code point as one to four UTF-8 bytes: U+20AC takes the three-byte branch and gives
// E2 82 AC. The value is not checked, so callers must not pass surrogates or anything above
// U+10FFFF.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 only when the bytes say so: a byte-order mark, or NUL bytes all on
// one side of their pairs, as the high bytes of Latin letters are. Without
// that, an even number of bytes in a single-byte code page ("caf\xE9s\n")
// would decode as CJK characters.
std::optional<std::string> decodeUtf16(std::string_view data)
{
    // The even length matters later too: with it, reading a unit at any even offset inside the
    // data never runs past the end.
    if (data.size() % 2 != 0 || data.empty())
        return std::nullopt;
    bool bigEndian = true;
    size_t at = 0;
    const auto b0 = static_cast<uint8_t>(data[0]);
    const auto b1 = static_cast<uint8_t>(data[1]);
    // A byte-order mark settles the byte order and is skipped, so it does not become part of the
    // text.
    if (b0 == 0xFF && b1 == 0xFE) {
        bigEndian = false;
        at = 2;
    } else if (b0 == 0xFE && b1 == 0xFF) {
        at = 2;
    } else {
        size_t evenNuls = 0;
        size_t oddNuls = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] == '\0')
                ++(i % 2 == 0 ? evenNuls : oddNuls);
        }
        // True when NULs are on neither side or on both; neither case tells the byte order. For
        // the bytes 41 00 only the odd count rises, so the data is taken as little-endian and
        // decodes to "A".
        if ((evenNuls == 0) == (oddNuls == 0))
            return std::nullopt;
        bigEndian = evenNuls > 0;
    }
    const auto unit = [&](size_t i) -> uint32_t {
        const auto hi = static_cast<uint8_t>(data[bigEndian ? i : i + 1]);
        const auto lo = static_cast<uint8_t>(data[bigEndian ? i + 1 : i]);
        return (uint32_t(hi) << 8) | lo;
    };
    std::string out;
    out.reserve(data.size());
    while (at < data.size()) {
        const uint32_t first = unit(at);
        at += 2;
        // A low surrogate may only follow a high one. Broken pairs reject the whole text, so the
        // caller moves on to the single-byte decoding instead of getting half a result.
        if (first >= 0xDC00 && first <= 0xDFFF)
            return std::nullopt;
        if (first >= 0xD800 && first <= 0xDBFF) {
            if (at >= data.size())
                return std::nullopt;
            const uint32_t second = unit(at);
            if (second < 0xDC00 || second > 0xDFFF)
                return std::nullopt;
            at += 2;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is
            // U+1F600.
            appendUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        } else {
            appendUtf8(out, first);
        }
    }
    return out;
}

// Windows-1252, the single-byte code page that Windows programs write and
// that ISO Latin-1 text is a part of: 0x80 to 0x9F hold the euro sign, curly
// quotes and dashes there, and keep their Latin-1 control codes where it
// assigns nothing.
std::string decodeWindows1252(std::string_view data)
{
    static constexpr std::array<uint16_t, 32> high { 0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178 };
    std::string out;
    out.reserve(data.size());
    for (const char c : data) {
        const auto byte = static_cast<uint8_t>(c);
        // Outside 0x80 to 0x9F the byte is its own code point: 0xE9 becomes U+00E9, written as C3
        // A9. No byte is refused, so this decoding cannot fail.
        appendUtf8(out, byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : byte);
    }
    return out;
}

// The bytes of a file within the text limit, or the failure to report:
// over the limit, or `unreadable`.
std::variant<std::string, ContentExtraction> readText(const std::string& path, uint64_t size, const char* unreadable)
{
    // Spares reading a file already known to be too large.
    if (size > textLimit)
        return failure(textOverLimit);
    // The size checked before dispatch is that of a symbolic link itself,
    // and a file may grow after it was checked, so the read is bounded too.
    auto read = readers::readFileBounded(path, textLimit);
    if (std::holds_alternative<readers::OverLimit>(read))
        return failure(textOverLimit);
    if (std::holds_alternative<readers::Unreadable>(read))
        return failure(unreadable);
    return std::move(std::get<std::string>(read));
}

// Files without a known extension are searched only when they are plainly
// text: valid UTF-8 without a single NUL byte.
ContentExtraction extractFallback(const std::string& path, uint64_t size)
{
    constexpr const char* unsupported = "Unsupported file type.";
    // A file that cannot be read gets the same message as one that is not text.
    auto read = readText(path, size, unsupported);
    if (auto* refusal = std::get_if<ContentExtraction>(&read))
        return std::move(*refusal);
    auto& data = std::get<std::string>(read);
    // NUL needs its own test because it is a valid UTF-8 character. An empty file passes both
    // tests and succeeds with empty text.
    if (data.find('\0') != std::string::npos || !isValidUtf8(data))
        return failure(unsupported);
    return success(std::move(data), ContentStrategy::plainText);
}

// Keeps a quote or backslash in the text from ending the quoted string in the query early: a"b
// becomes a\"b.
std::string escapedForQuery(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

} // namespace

// Does not follow a final link, so for a symbolic link this is the size of the link itself. A
// failed lookup gives 0, which passes every limit and leaves the error to the read that follows.
uint64_t fileSize(const std::string& path)
{
    const auto status = fileStatus(path, FollowLinks::no);
    return status ? status->size : 0;
}

ContentExtraction extractPlainText(const std::string& path, uint64_t size)
{
    auto read = readText(path, size, "Could not decode text.");
    if (auto* refusal = std::get_if<ContentExtraction>(&read))
        return std::move(*refusal);
    auto& data = std::get<std::string>(read);
    // The order goes from strict to lenient. Windows-1252 accepts any bytes, so tried earlier it
    // would turn UTF-8 and UTF-16 files into garbled text.
    if (isValidUtf8(data))
        return success(std::move(data), ContentStrategy::plainText);
    if (auto utf16 = decodeUtf16(data))
        return success(std::move(*utf16), ContentStrategy::plainText);
    return success(decodeWindows1252(data), ContentStrategy::plainText);
}

// The first matching test decides, and the extension alone picks the reader; the content is not
// examined to correct a misleading name.
ContentExtraction extract(const std::string& path, const DocumentReaders& readers)
{
    const auto ext = textMatch::lowercased(paths::extension(path));
    const uint64_t size = fileSize(path);

    if (isIn(plainTextExtensions, ext))
        return extractPlainText(path, size);
    if (ext == "pdf")
        return runReader(pdfContract, size, bind(readers.pdf, path));
    if (ext == "rtf")
        return runReader(rtfContract, size, bindWordProcessor(readers, path, WordProcessorType::rtf));
    if (ext == "rtfd")
        return runReader(rtfContract, size, bindWordProcessor(readers, path, WordProcessorType::rtfd));
    if (ext == "doc")
        return runReader(documentContract, size, bindWordProcessor(readers, path, WordProcessorType::doc));
    if (ext == "docx" || ext == "dotx")
        return runReader(documentContract, size, bindWordProcessor(readers, path, WordProcessorType::officeOpenXML));
    if (ext == "xlsx" || ext == "xltx")
        return runReader(spreadsheetContract, size, bind(readers.spreadsheet, path));
    if (ext == "pptx" || ext == "potx")
        return runReader(presentationContract, size, bind(readers.presentation, path));
    if (ext == "odt" || ext == "ods" || ext == "odp")
        return runReader(openDocumentContract, size, bind(readers.openDocument, path));
    if (ext == "pages" || ext == "numbers" || ext == "key")
        return runReader(iWorkContract, size, bind(readers.iWork, path));
    if (isIn(imageExtensions, ext))
        return runReader(imageContract, size, bind(readers.image, path));
    // Must come before the fallback, which would call these formats unsupported. The message is
    // kept by evaluateContents when its later search finds nothing.
    if (isIn(spotlightFallbackExtensions, ext))
        return failure(spotlightOnlyMessage);
    return extractFallback(path, size);
}

// For the file a.epub and the term tea this gives (kMDItemTextContent == "*tea*"cd) &&
// (kMDItemFSName == "a.epub"cd). In Spotlight's syntax c and d ignore case and diacritics.
std::string spotlightContainsQuery(const std::string& name, const std::string& term)
{
    return "(kMDItemTextContent == \"*" + escapedForQuery(term) + "*\"cd) && (kMDItemFSName == \""
        + escapedForQuery(name) + "\"cd)";
}

bool spotlightContains(const std::string& path, const std::string& term, const ContentsSearch& search)
{
    // The search covers the parent folder and the query narrows it to the file's name.
    const auto output = search.run(paths::deletingLastComponent(path),
        spotlightContainsQuery(paths::lastComponent(path), term), spotlightTimeLimit);
    // No output or broken UTF-8 counts as no match, so false does not prove that the term is
    // absent.
    if (!output || !isValidUtf8(*output))
        return false;
    // The name clause ignores case, so the output may list Report.xls when report.xls was asked
    // about. Only a line whose standardized path equals this one counts.
    const auto wanted = paths::standardize(path);
    size_t start = 0;
    // Handles a last line with or without a newline. For "/a/x.xls\n", 9 bytes long, the second
    // pass starts at 9, finds an empty line, skips it and moves start to 10, which ends the loop.
    while (start <= output->size()) {
        auto end = output->find('\n', start);
        if (end == std::string::npos)
            end = output->size();
        if (end > start && paths::standardize(std::string_view(*output).substr(start, end - start)) == wanted)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace mirabo::ContentExtractor
