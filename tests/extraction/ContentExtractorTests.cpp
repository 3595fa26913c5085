/*
 * Runs ContentExtractor::extract on small files in a temporary folder and compares the whole
 * ContentExtraction it returns: text, strategy and message. Tests about dispatch, outcomes and
 * size pass in the fake readers of RecordingReaders, so they check which reader is asked and how
 * its result is passed on, without parsing a real document. Tests about plain text call extract
 * with the path alone, so the bytes on disk decide the result. Expected values are built by text
 * for a success and noText for a refusal, which keeps messages exact to the character.
 */
#include "conditions/ContentExtractor.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// 100 * 1024 * 1024 bytes. Both limits are inclusive: a file of exactly this size is read and one
// byte more is refused.
constexpr uint64_t textLimit = 104'857'600;
constexpr uint64_t imageLimit = 26'214'400;

// Readers that record which of them the dispatch chose and give a fixed
// outcome.
struct RecordingReaders {
    // Grows with every call and is never cleared, so a test that expects an exact list needs a
    // fresh recorder for each case.
    std::vector<std::string> calls;
    // Looked up when a reader runs, not when it is made, so a test may change it between two
    // extractions.
    ReaderResult result = ReaderResult::success("reader text");

    // The returned functions hold a pointer to this recorder, which must therefore outlive them
    // and must not be moved while they are in use.
    DocumentReaders readers()
    {
        const auto reader = [this](const char* name) {
            // The name is captured by value because the outer lambda's parameter is gone by the
            // time the reader runs; the pointer stays valid since it is to a string literal.
            return [this, name](const std::string&) {
                calls.push_back(name);
                return result;
            };
        };
        DocumentReaders r;
        r.pdf = reader("pdf");
        r.spreadsheet = reader("spreadsheet");
        r.presentation = reader("presentation");
        r.openDocument = reader("openDocument");
        r.iWork = reader("iWork");
        r.image = reader("image");
        r.wordProcessor = [this](const std::string&, WordProcessorType type) {
            // Indexed by the enum's integer value, so the order here has to follow that of
            // WordProcessorType. A new enumerator needs a name here too, or the index runs past
            // the array.
            constexpr const char* names[] = { "word:rtf", "word:rtfd", "word:doc", "word:ooxml" };
            calls.push_back(names[static_cast<int>(type)]);
            return result;
        };
        return r;
    }
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void makeSparseFile(const std::string& path, uint64_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Extending a file this way fills it with zero bytes without writing them, so 100 MB cases
    // stay quick. Those bytes are valid UTF-8, which is why such a file can still be extracted as
    // text.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// A refusal has no text at all and the strategy none; that is different from an empty text, which
// counts as a success.
ContentExtraction noText(const char* message)
{
    return { std::nullopt, ContentStrategy::none, std::string(message) };
}

// A success never carries a message, so a stray one makes the comparison fail.
ContentExtraction text(std::string value, ContentStrategy strategy)
{
    return { std::move(value), strategy, std::nullopt };
}

// Each file holds "file text" while the fakes answer "reader text", so the text alone shows
// whether the file or a reader was the source.
TEST(ContentExtractor, DispatchByLowercasedExtension)
{
    TempDir dir;
    struct Case {
        std::string name;
        const char* reader; // nullptr: no document reader is asked
        ContentExtraction expected;
    };
    // The quotation marks are typographic, written as escapes, and have to match the extractor's
    // message exactly.
    const auto spotlightOnly = noText("Only \u2018contains\u2019 matching by Mirabo\u2019s contents search (catdoc for .xls and .ppt, the book\u2019s pages for .epub) is available for this format.");
    // A null reader covers two different results: .xls, .ppt and .epub are refused with a fixed
    // message, while .psd, .svg, source files and names without an extension are read as text. The
    // upper-case names, such as a.DOTX, must end up where their lower-case forms do.
    const Case cases[] = {
        { "a.pdf", "pdf", text("reader text", ContentStrategy::pdfText) },
        { "a.rtf", "word:rtf", text("reader text", ContentStrategy::rtf) },
        { "a.rtfd", "word:rtfd", text("reader text", ContentStrategy::rtf) },
        { "a.doc", "word:doc", text("reader text", ContentStrategy::officeDocument) },
        { "a.docx", "word:ooxml", text("reader text", ContentStrategy::officeDocument) },
        { "a.DOTX", "word:ooxml", text("reader text", ContentStrategy::officeDocument) },
        { "a.xlsx", "spreadsheet", text("reader text", ContentStrategy::xlsx) },
        { "a.xltx", "spreadsheet", text("reader text", ContentStrategy::xlsx) },
        { "a.pptx", "presentation", text("reader text", ContentStrategy::pptx) },
        { "a.potx", "presentation", text("reader text", ContentStrategy::pptx) },
        { "a.odt", "openDocument", text("reader text", ContentStrategy::openDocument) },
        { "a.ods", "openDocument", text("reader text", ContentStrategy::openDocument) },
        { "a.odp", "openDocument", text("reader text", ContentStrategy::openDocument) },
        { "a.pages", "iWork", text("reader text", ContentStrategy::iWork) },
        { "a.numbers", "iWork", text("reader text", ContentStrategy::iWork) },
        { "a.key", "iWork", text("reader text", ContentStrategy::iWork) },
        { "a.png", "image", text("reader text", ContentStrategy::imageOCR) },
        { "a.JPEG", "image", text("reader text", ContentStrategy::imageOCR) },
        // No decoder reads Photoshop documents: they are files like any other.
        { "a.psd", nullptr, text("file text", ContentStrategy::plainText) },
        { "a.j2k", "image", text("reader text", ContentStrategy::imageOCR) },
        { "a.xls", nullptr, spotlightOnly },
        { "a.ppt", nullptr, spotlightOnly },
        { "a.epub", nullptr, spotlightOnly },
        { "a.TXT", nullptr, text("file text", ContentStrategy::plainText) },
        { "a.swift", nullptr, text("file text", ContentStrategy::plainText) },
        { "a.svg", nullptr, text("file text", ContentStrategy::plainText) },
        { "Makefile", nullptr, text("file text", ContentStrategy::plainText) },
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        writeFile(path, "file text");
        RecordingReaders recording;
        EXPECT_EQ(ContentExtractor::extract(path, recording.readers()), c.expected) << c.name;
        // Comparing the whole list also catches a second reader being tried or the same one being
        // asked twice.
        if (c.reader)
            EXPECT_EQ(recording.calls, std::vector<std::string> { c.reader }) << c.name;
        else
            EXPECT_TRUE(recording.calls.empty()) << c.name;
    }
}

// The reader reports only a kind of failure; the wording comes from the format. The same
// cannotRead gives "Could not open PDF." for a.pdf but "iWork preview not available." for a.key.
TEST(ContentExtractor, ReaderOutcomesBecomeTheirFormatsMessages)
{
    TempDir dir;
    struct Case {
        std::string name;
        const char* cannotRead;
        const char* noText;
    };
    const Case cases[] = {
        { "a.pdf", "Could not open PDF.", "PDF has no readable text." },
        { "a.rtf", "Could not read document.", "Document has no readable text." },
        { "a.docx", "Could not read document.", "Document has no readable text." },
        { "a.xlsx", "Could not read spreadsheet.", "Spreadsheet has no readable text." },
        { "a.pptx", "Could not read presentation.", "Presentation has no readable text." },
        { "a.odt", "Could not read document.", "Document has no readable text." },
        { "a.key", "iWork preview not available.", "iWork preview has no readable text." },
        { "a.png", "Could not open image.", "No text found in image." },
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        writeFile(path, "x");
        RecordingReaders recording;
        // The recorder can be reused within a case because this test looks at messages only, not
        // at the recorded calls.
        recording.result = ReaderResult::failure(ReaderResult::Outcome::cannotRead);
        EXPECT_EQ(ContentExtractor::extract(path, recording.readers()), noText(c.cannotRead)) << c.name;
        recording.result = ReaderResult::failure(ReaderResult::Outcome::noText);
        EXPECT_EQ(ContentExtractor::extract(path, recording.readers()), noText(c.noText)) << c.name;
        // A format whose reader is not there cannot be opened.
        EXPECT_EQ(ContentExtractor::extract(path, DocumentReaders {}), noText(c.cannotRead)) << c.name;
    }

    RecordingReaders recording;
    writeFile(dir / "huge.png", "x");
    // huge.png holds a single byte, so this refusal comes from the reader's outcome and not from
    // the check of the file size, which has its own message.
    recording.result = ReaderResult::failure(ReaderResult::Outcome::tooLargeForOCR);
    EXPECT_EQ(ContentExtractor::extract(dir / "huge.png", recording.readers()), noText("Image is too large for OCR."));
    // A reader may name the strategy itself, and that replaces the format's usual one: a.pdf
    // reports pdfOCR here instead of pdfText. The file is left over from the loop above.
    recording.result = ReaderResult::success("scanned", ContentStrategy::pdfOCR);
    EXPECT_EQ(ContentExtractor::extract(dir / "a.pdf", recording.readers()), text("scanned", ContentStrategy::pdfOCR));
}

TEST(ContentExtractor, SizeLimitsAtTheirExactBoundaries)
{
    TempDir dir;
    struct Case {
        std::string name;
        uint64_t size;
        std::optional<const char*> refusal; // none: the file is read
    };
    // "over" has no extension and goes through the fallback, which has to keep the same limit and
    // message as a known text file.
    const Case cases[] = {
        { "at.log", textLimit, std::nullopt },
        { "over.log", textLimit + 1, "File exceeds the 100 MB text limit." },
        { "over", textLimit + 1, "File exceeds the 100 MB text limit." },
        { "at.pdf", textLimit, std::nullopt },
        { "over.pdf", textLimit + 1, "PDF exceeds the 100 MB limit." },
        { "over.rtf", textLimit + 1, "Document exceeds the 100 MB limit." },
        { "over.doc", textLimit + 1, "Document exceeds the 100 MB limit." },
        { "over.docx", textLimit + 1, "Document exceeds the 100 MB limit." },
        { "over.xlsx", textLimit + 1, "Spreadsheet exceeds the 100 MB limit." },
        { "over.pptx", textLimit + 1, "Presentation exceeds the 100 MB limit." },
        { "over.ods", textLimit + 1, "Document exceeds the 100 MB limit." },
        { "over.numbers", textLimit + 1, "iWork document exceeds the 100 MB limit." },
        { "at.png", imageLimit, std::nullopt },
        { "over.png", imageLimit + 1, "Image exceeds the 25 MB OCR limit." },
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        // Removed again at the end of each round, so the large files never exist side by side.
        makeSparseFile(path, c.size);
        RecordingReaders recording;
        const auto result = ContentExtractor::extract(path, recording.readers());
        if (c.refusal) {
            EXPECT_EQ(result, noText(*c.refusal)) << c.name;
            // Nothing of an oversized file is read.
            EXPECT_TRUE(recording.calls.empty()) << c.name;
        } else {
            // When this fails, the refusal message is printed, since it tells which check turned
            // the file away.
            EXPECT_TRUE(result.text) << c.name << ": " << result.message.value_or("");
        }
        ::unlink(path.c_str());
    }
}

TEST(ContentExtractor, PlainTextReadsTheWholeFileAtTheLimit)
{
    TempDir dir;
    const auto path = dir / "big.log";
    makeSparseFile(path, textLimit);
    const auto result = ContentExtractor::extract(path);
    ASSERT_TRUE(result.text);
    // The exact size catches a read that stops early and also a wrong decoding: taken as UTF-16,
    // the zero bytes would pair up into 52'428'800 characters.
    EXPECT_EQ(result.text->size(), textLimit);
    EXPECT_EQ(result.strategy, ContentStrategy::plainText);
}

TEST(ContentExtractor, LinksAndSpecialFilesDoNotEscapeTheLimit)
{
    TempDir dir;
    // The size checked first is the link's own, a few bytes; the read itself
    // still refuses the oversized target instead of loading it.
    makeSparseFile(dir / "big.bin", textLimit + 1);
    // Two links to one target, because known text extensions and the fallback must both hold the
    // limit.
    ASSERT_EQ(::symlink((dir / "big.bin").c_str(), (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "big.bin").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(ContentExtractor::extract(dir / "link.txt"), noText("File exceeds the 100 MB text limit."));
    EXPECT_EQ(ContentExtractor::extract(dir / "link"), noText("File exceeds the 100 MB text limit."));

    // A named pipe would block a read until a writer came.
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    // Again one name for each path. The messages differ: a text extension promises text that could
    // not be decoded, while the fallback knows no type for the file.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(ContentExtractor::extract(dir / "pipe.txt"), noText("Could not decode text."));
    EXPECT_EQ(ContentExtractor::extract(dir / "pipe"), noText("Unsupported file type."));
}

TEST(ContentExtractor, PlainTextDecodings)
{
    TempDir dir;
    struct Case {
        std::string name;
        // Values with a NUL inside are built with an explicit length, since a plain literal would
        // end at the first NUL.
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        { "utf8.txt", "caf\xC3\xA9\n", "caf\u00E9\n" },
        { "empty.txt", "", "" },
        { "bom.txt", "\xEF\xBB\xBFhi", "\uFEFFhi" },
        { "le.txt", std::string("\xFF\xFEh\0i\0", 6), "hi" },
        { "be.txt", std::string("\xFE\xFF\0h\0i", 6), "hi" },
        { "nobom.txt", std::string("\0h\0\xE9", 4), "h\u00E9" },
        { "le-nobom.txt", std::string("h\0\xE9\0", 4), "h\u00E9" },
        // Odd length: no UTF-16, so the single-byte code page.
        { "latin1.txt", "caf\xE9!", "caf\u00E9!" },
        // Even length without a byte-order mark or NUL bytes is no UTF-16
        // either: a Windows export, not CJK characters.
        { "even.txt", "caf\xE9s\n", "caf\u00E9s\n" },
        { "cp1252.csv",
            "\x93"
            "Fee\x94;\x80 5\n",
            "\u201C"
            "Fee\u201D;\u20AC 5\n" },
        { "undefined.txt", "\x81\x8D", "\u0081\u008D" },
        // An unpaired surrogate is no UTF-16 either.
        { "surrogate.txt", std::string("\xD8\x00\x00\x41", 4), std::string("\xC3\x98\0\0A", 5) },
        { "nul.md", std::string("a\0b", 3), std::string("a\0b", 3) },
    };
    for (const auto& c : cases) {
        writeFile(dir / c.name, c.bytes);
        EXPECT_EQ(ContentExtractor::extract(dir / c.name), text(c.text, ContentStrategy::plainText)) << c.name;
    }
    // A folder and a missing file get the same message as undecodable bytes, so callers cannot
    // tell them apart by it.
    ASSERT_EQ(::mkdir((dir / "folder.txt").c_str(), 0700), 0);
    EXPECT_EQ(ContentExtractor::extract(dir / "folder.txt"), noText("Could not decode text."));
    EXPECT_EQ(ContentExtractor::extract(dir / "missing.txt"), noText("Could not decode text."));
}

// Stricter than the known text extensions: one NUL or one invalid byte is enough to refuse.
// "caf\xE9" is text when named .txt but unsupported as .dat.
TEST(ContentExtractor, FallbackTakesOnlyPlainUtf8)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        ContentExtraction expected;
    };
    const Case cases[] = {
        { "README", "caf\xC3\xA9", text("caf\u00E9", ContentStrategy::plainText) },
        { "empty.dat", "", text("", ContentStrategy::plainText) },
        { "zero.dat", std::string("text\0", 5), noText("Unsupported file type.") },
        { "latin1.dat", "caf\xE9", noText("Unsupported file type.") },
    };
    for (const auto& c : cases) {
        writeFile(dir / c.name, c.bytes);
        EXPECT_EQ(ContentExtractor::extract(dir / c.name), c.expected) << c.name;
    }
    EXPECT_EQ(ContentExtractor::extract(dir / "missing.dat"), noText("Unsupported file type."));
    // A missing file counts as 0 bytes and so passes a size check; it is the read after it that
    // has to fail.
    EXPECT_EQ(ContentExtractor::fileSize(dir / "missing.dat"), 0u);
}

TEST(ContentExtractor, StrategyNamesAndLabels)
{
    struct Case {
        ContentStrategy strategy;
        const char* raw;
        const char* label;
    };
    // Raw values repeat the enumerators' names, while labels are meant for display and may differ,
    // as officeDocument and "Word document" do.
    const Case cases[] = {
        { ContentStrategy::plainText, "plainText", "Plain text" },
        { ContentStrategy::pdfText, "pdfText", "PDF text" },
        { ContentStrategy::pdfOCR, "pdfOCR", "PDF OCR" },
        { ContentStrategy::rtf, "rtf", "RTF" },
        { ContentStrategy::officeDocument, "officeDocument", "Word document" },
        { ContentStrategy::xlsx, "xlsx", "Spreadsheet" },
        { ContentStrategy::pptx, "pptx", "Presentation" },
        { ContentStrategy::openDocument, "openDocument", "OpenDocument" },
        { ContentStrategy::iWork, "iWork", "iWork document" },
        { ContentStrategy::spotlight, "spotlight", "Contents search" },
        { ContentStrategy::imageOCR, "imageOCR", "Image OCR" },
        { ContentStrategy::none, "none", "No readable content" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.strategy), c.raw);
        EXPECT_EQ(fromRawValue<ContentStrategy>(c.raw), c.strategy);
        EXPECT_EQ(label(c.strategy), c.label);
    }
    // Lookup is case-sensitive, and an unknown name gives no value rather than none, which is a
    // strategy of its own.
    EXPECT_EQ(fromRawValue<ContentStrategy>("PlainText"), std::nullopt);
}

} // namespace

namespace {

// An exception must not leave extract. It counts as cannotRead, and its own text, "damaged xref",
// does not reach the message.
TEST(ContentExtractor, AReaderThatThrowsCannotRead)
{
    TempDir dir;
    writeFile(dir / "a.pdf", "%PDF");
    DocumentReaders readers;
    // The return type is spelled out because a lambda that only throws would otherwise return void
    // and not fit the reader's signature.
    readers.pdf = [](const std::string&) -> ReaderResult { throw std::runtime_error("damaged xref"); };
    EXPECT_EQ(ContentExtractor::extract(dir / "a.pdf", readers),
        (ContentExtraction { std::nullopt, ContentStrategy::none, std::string("Could not open PDF.") }));
}

} // namespace
