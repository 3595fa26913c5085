#include "ReaderFixtures.h"

#include "conditions/ConditionEvaluator.h"
#include "conditions/ContentExtractor.h"
#include "conditions/readers/PdfReader.h"
#include "conditions/readers/Readers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <sys/resource.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

bool containsText(const ContentExtraction& result, const std::string& value)
{
    return result.text && result.text->find(value) != std::string::npos;
}

// Large digits as a scanner would give them: drawn by poppler from a text
// PDF, then kept only as pixels.
GrayImage scannedDigits(int pageHeight = 150)
{
    return renderFirstPage(textPdf({ "4729" }, 72, 300, pageHeight), 144);
}

TEST(PdfReader, TextLayerGivesPdfText)
{
    TempDir dir;
    writeFile(dir / "invoice.pdf", textPdf({ "Invoice INV-2041", "Total due 118.00" }));
    const auto result = ContentExtractor::extract(dir / "invoice.pdf");
    EXPECT_EQ(result.strategy, ContentStrategy::pdfText);
    EXPECT_TRUE(containsText(result, "Invoice INV-2041")) << result.text.value_or("");
    EXPECT_TRUE(containsText(result, "Total due 118.00")) << result.text.value_or("");

    EXPECT_TRUE(contains(dir / "invoice.pdf", "INV-2041"));
}

TEST(PdfReader, OnlyTheFirstHundredPagesAreRead)
{
    TempDir dir;
    std::vector<std::string> pages;
    for (int page = 1; page <= 150; ++page)
        pages.push_back("marker-" + std::to_string(page) + "-end");
    writeFile(dir / "long.pdf", textPdf(pages));
    const auto result = ContentExtractor::extract(dir / "long.pdf");
    EXPECT_EQ(result.strategy, ContentStrategy::pdfText);
    EXPECT_TRUE(containsText(result, "marker-1-end"));
    EXPECT_TRUE(containsText(result, "marker-100-end"));
    EXPECT_FALSE(containsText(result, "marker-101-end"));
    EXPECT_FALSE(containsText(result, "marker-150-end"));
}

TEST(PdfReader, ScannedPageGoesToTextRecognition)
{
    TempDir dir;
    const auto digits = scannedDigits();
    writeFile(dir / "scan.pdf", imagePdf(digits.pixels, digits.width, digits.height, 300, 150));
    const auto result = ContentExtractor::extract(dir / "scan.pdf");
    EXPECT_EQ(result.strategy, ContentStrategy::pdfOCR) << result.message.value_or("");
    EXPECT_TRUE(containsText(result, "4729")) << result.text.value_or("");
}

// A poster-sized page would be gigabytes at the usual scale; it is rendered
// smaller instead, in bounded memory, and still read.
TEST(PdfReader, HugePagesAreScaledDownToTheImageLimit)
{
    EXPECT_EQ(readers::recognitionScale(612, 792), 2.0);
    EXPECT_EQ(readers::recognitionScale(0, 792), 0.0);
    EXPECT_EQ(readers::recognitionScale(0.4, 792), 0.0);
    for (const auto& [width, height] : { std::pair { 14400.0, 14400.0 }, { 14400.0, 10.0 }, { 3000.0, 3000.0 } }) {
        const double scale = readers::recognitionScale(width, height);
        EXPECT_GT(scale, 0) << width << "x" << height;
        EXPECT_LE(width * scale, 12'000) << width << "x" << height;
        EXPECT_LE(height * scale, 12'000) << width << "x" << height;
        EXPECT_LE(width * scale * height * scale * 4, 26'214'400) << width << "x" << height;
    }

#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer maps terabytes of shadow memory when the program
    // starts, so no cap on the address space leaves it room to run.
    GTEST_SKIP() << "the address space cannot be capped under AddressSanitizer";
#endif
    // Text recognition leaves worker threads behind; a forked child would
    // inherit their locks, so the child starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const auto digits = scannedDigits(300);
    writeFile(dir / "poster.pdf", imagePdf(digits.pixels, digits.width, digits.height, 14400, 14400));
    EXPECT_EXIT(
        {
            rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 768u << 20;
            ::setrlimit(RLIMIT_AS, &limit);
            const auto result = ContentExtractor::extract(dir / "poster.pdf");
            std::exit(result.strategy == ContentStrategy::pdfOCR && containsText(result, "4729") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A clock that stands still until told to jump, so that the deadline passes
// exactly between two stages of a read.
struct SteppedClock {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    int jumpAfter = 0;
    std::chrono::steady_clock::time_point operator()() const
    {
        const auto start = std::chrono::steady_clock::time_point {};
        return ++*calls > jumpAfter ? start + std::chrono::hours(1) : start;
    }
};

// The deadline bounds the whole read, rendering and decoding included: it
// is looked at between every stage, and a read that runs out of it says so.
TEST(PdfReader, TheDeadlineIsLookedAtBetweenEveryStage)
{
    TempDir dir;
    const auto digits = scannedDigits();
    writeFile(dir / "scan.pdf", imagePdf(digits.pixels, digits.width, digits.height, 300, 150));
    writePng(dir / "scan.png", digits);
    const auto withClock = [](int jumpAfter) {
        return readers::RecognitionDeadline(
            std::chrono::seconds(30), SteppedClock { std::make_shared<int>(0), jumpAfter });
    };
    // A clock that never reaches the deadline reads the digits; one that
    // reaches it after the start, after the first look, after the
    // rendering or decoding, or during the recognition times the file out.
    EXPECT_NE(readers::readPdf(dir / "scan.pdf", withClock(1000)).text.find("4729"), std::string::npos);
    EXPECT_NE(readers::readImage(dir / "scan.png", withClock(1000)).text.find("4729"), std::string::npos);
    // The PDF's stages: the page, its rendering, the recognition's start and
    // its end; the image's: decoding, the recognition's start and its end.
    for (int jumpAfter = 1; jumpAfter <= 4; ++jumpAfter) {
        EXPECT_EQ(readers::readPdf(dir / "scan.pdf", withClock(jumpAfter)).outcome, ReaderResult::Outcome::timedOut)
            << jumpAfter;
        if (jumpAfter <= 3) {
            EXPECT_EQ(
                readers::readImage(dir / "scan.png", withClock(jumpAfter)).outcome, ReaderResult::Outcome::timedOut)
                << jumpAfter;
        }
    }
}

// A clock on which every look costs a minute, keeping each reading it gave.
struct CostlyClock {
    std::shared_ptr<std::vector<std::chrono::minutes>> readings = std::make_shared<std::vector<std::chrono::minutes>>();
    std::chrono::minutes step { 1 };
    std::chrono::steady_clock::time_point operator()() const
    {
        readings->push_back(step * static_cast<int>(readings->size()));
        return std::chrono::steady_clock::time_point {} + readings->back();
    }
};

// Scanned pages read on a clock that moves with the work: the deadline
// passes partway through the document. It bounds the whole document, not
// each page: the read stops as soon as it sees the deadline passed, leaves
// the remaining pages unread, and the message says why.
TEST(PdfReader, ADocumentThatOutlastsTheDeadlineIsTimedOut)
{
    TempDir dir;
    const int pages = 5;
    writeFile(dir / "cmyk.pdf", cmykImagePdf(scannedDigits(), 300, 150, pages));
    const auto readOn = [&dir](CostlyClock clock, std::chrono::minutes budget) {
        DocumentReaders onClock;
        onClock.pdf = [clock, budget](const std::string& path) {
            return readers::readPdf(path, readers::RecognitionDeadline(budget, clock));
        };
        return ContentExtractor::extract(dir / "cmyk.pdf", onClock);
    };

    // With time to spare every page is read, and this many looks at the
    // clock are what reading all of them takes.
    const CostlyClock ample;
    const auto whole = readOn(ample, std::chrono::hours(24));
    EXPECT_EQ(whole.strategy, ContentStrategy::pdfOCR) << whole.message.value_or("");
    size_t found = 0;
    for (auto at = whole.text.value_or("").find("4729"); at != std::string::npos; at = whole.text->find("4729", at + 1))
        ++found;
    EXPECT_EQ(found, size_t { pages }) << whole.text.value_or("");
    const auto wholeLooks = ample.readings->size();

    // The first reading starts the deadline; the one that reaches it is the
    // last, well before every page is read.
    const CostlyClock shortOfTime;
    const auto budget = std::chrono::minutes(static_cast<int>(wholeLooks) / 2);
    EXPECT_EQ(readOn(shortOfTime, budget), noText("PDF exceeds the 30 s OCR time limit."));
    ASSERT_FALSE(shortOfTime.readings->empty());
    EXPECT_EQ(shortOfTime.readings->back(), budget);
    EXPECT_LT(shortOfTime.readings->size(), wholeLooks);
}

TEST(PdfReader, Failures)
{
    TempDir dir;
    writeFile(dir / "fake.pdf", "not a PDF at all");
    writeFile(dir / "blank.pdf", textPdf({ "   " }));
    EXPECT_EQ(ContentExtractor::extract(dir / "fake.pdf"), noText("Could not open PDF."));
    EXPECT_EQ(ContentExtractor::extract(dir / "missing.pdf"), noText("Could not open PDF."));
    // Whitespace only: the text layer is empty and recognition finds nothing.
    EXPECT_EQ(ContentExtractor::extract(dir / "blank.pdf"), noText("PDF has no readable text."));
}

TEST(ImageReader, RecognisesDrawnDigits)
{
    TempDir dir;
    writePng(dir / "receipt.png", scannedDigits());
    const auto result = ContentExtractor::extract(dir / "receipt.png");
    EXPECT_EQ(result.strategy, ContentStrategy::imageOCR) << result.message.value_or("");
    EXPECT_TRUE(containsText(result, "4729")) << result.text.value_or("");

    // A recognition that runs out of time says so.
    EXPECT_EQ(
        readers::readImage(dir / "receipt.png", std::chrono::milliseconds(1)).outcome, ReaderResult::Outcome::timedOut);
}

// A PNG that is only its signature and header chunk: it declares a size but
// holds no pixels, so any decode fails. What comes out shows whether the
// size was judged from the header before decoding.
std::string pngHeaderOnly(uint32_t width, uint32_t height)
{
    std::string png = "\x89PNG\r\n\x1A\n";
    const auto be32 = [](uint32_t v) { return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) }; };
    png += be32(13) + "IHDR" + be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
    png += be32(0); // checksum: not checked by a header read
    // A header read wants a file of some length; the rest is no image data.
    png += be32(0) + "IEND" + be32(0) + std::string(32, '\0');
    return png;
}

// Grey pixels as a phone would store them: HEVC in a HEIF container,
// encoded by libheif with its x265 plugin.
bool writeHeic(const std::string& path, const GrayImage& gray)
{
    heif_image* image = nullptr;
    if (heif_image_create(gray.width, gray.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code
        != heif_error_Ok)
        return false;
    heif_image_add_plane(image, heif_channel_interleaved, gray.width, gray.height, 8);
    int stride = 0;
    uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < gray.height; ++y) {
        for (int x = 0; x < gray.width; ++x) {
            const auto level = static_cast<uint8_t>(gray.pixels[static_cast<size_t>(y * gray.width + x)]);
            uint8_t* rgb = pixels + y * stride + 3 * x;
            rgb[0] = rgb[1] = rgb[2] = level;
        }
    }
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    bool written = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    if (written) {
        heif_encoder_set_lossy_quality(encoder, 95);
        written = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok
            && heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    heif_image_release(image);
    return written;
}

TEST(ImageReader, RecognisesAHeicPhoto)
{
    TempDir dir;
    if (!writeHeic(dir / "photo.heic", scannedDigits()))
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    const auto result = ContentExtractor::extract(dir / "photo.heic");
    EXPECT_EQ(result.strategy, ContentStrategy::imageOCR) << result.message.value_or("");
    EXPECT_TRUE(containsText(result, "4729")) << result.text.value_or("");

    writeFile(dir / "damaged.heic", "ftypheic but nothing else");
    EXPECT_EQ(ContentExtractor::extract(dir / "damaged.heic"), noText("Could not open image."));
}

TEST(ImageReader, PixelSizeIsJudgedFromTheHeader)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        ContentExtraction expected;
    };
    const Case cases[] = {
        { "wide.png", pngHeaderOnly(12'001, 10), noText("Image is too large for OCR.") },
        { "tall.png", pngHeaderOnly(10, 12'001), noText("Image is too large for OCR.") },
        { "huge.png", pngHeaderOnly(1'000'000, 1'000'000), noText("Image is too large for OCR.") },
        // Within the limit the decode runs, and fails on the missing data.
        { "edge.png", pngHeaderOnly(12'000, 12'000), noText("Could not open image.") },
        { "text.png", "plain text", noText("Could not open image.") },
        { "missing.png", "", noText("Could not open image.") },
    };
    for (const auto& c : cases) {
        if (!c.bytes.empty())
            writeFile(dir / c.name, c.bytes);
        EXPECT_EQ(ContentExtractor::extract(dir / c.name), c.expected) << c.name;
    }
}

} // namespace
