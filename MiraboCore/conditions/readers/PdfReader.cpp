/*
 * Gets the text of a PDF from its text layer or, when that comes out blank, by drawing pages as
 * gray bitmaps and recognising them. readPdf checks the file, opens the document once and hands
 * the same object to both passes. Each pass gathers one string per page and joins them trimmed, so
 * an empty result means no text was found. Only the recognition pass looks at the deadline.
 */
#include "conditions/readers/PdfReader.h"

#include "conditions/ContentExtractor.h"
#include "conditions/readers/Readers.h"
#include "model/Text.h"

#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <vector>

namespace mirabo::readers {
namespace {

constexpr double pointsPerInch = 72.0;
constexpr double preferredScale = 2.0;
// Rendering a page is bounded as images are: no side above what recognition
// takes, and no bitmap above the image limit at four bytes per pixel.
constexpr double maxSide = imageRecognitionMaxSide;
constexpr double maxPixels = static_cast<double>(ContentExtractor::imageLimit) / 4.0;

// Empty parts still get their line feed, so "a", "" and "b" leave a blank line in the middle.
// Parts that are all blank trim to an empty string, which the code below takes as no text.
std::string joinTrimmed(const std::vector<std::string>& parts)
{
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += parts[i];
    }
    return trimWhitespaceAndNewlines(joined);
}

std::string utf8(const poppler::ustring& text)
{
    const auto bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

double recognitionScale(double width, double height)
{
    // NaN makes every comparison false, so it would slip through the size tests below.
    if (!std::isfinite(width) || !std::isfinite(height))
        return 0;
    double scale = preferredScale;
    // This also turns away zero and negative sides before they are used as divisors.
    if (std::trunc(width * scale) < 1 || std::trunc(height * scale) < 1)
        return 0;
    scale = std::min(scale, maxSide / width);
    scale = std::min(scale, maxSide / height);
    // The bitmap has width * height * scale * scale pixels, hence the square root. The earlier
    // bounds hold too, as each step can only lower the scale.
    scale = std::min(scale, std::sqrt(maxPixels / (width * height)));
    // A sliver of a page could shrink below one pixel across; it has nothing
    // to read then.
    if (std::trunc(width * scale) < 1 || std::trunc(height * scale) < 1)
        return 0;
    return scale;
}

std::string pdfText(const poppler::document& document)
{
    std::vector<std::string> pages;
    const int count = std::min(document.pages(), pdfTextPageCap);
    for (int index = 0; index < count; ++index) {
        const std::unique_ptr<poppler::page> page(document.create_page(index));
        if (!page)
            continue;
        // An empty rectangle asks poppler for the whole page; raw order follows the content
        // stream, not the layout.
        pages.push_back(utf8(page->text(poppler::rectf(), poppler::page::raw_order_layout)));
    }
    return joinTrimmed(pages);
}

Recognition pdfRecognizedText(
    const poppler::document& document, TextRecognizer& recognizer, const RecognitionDeadline& deadline)
{
    std::vector<std::string> texts;
    const int count = std::min(document.pages(), pdfRecognitionPageCap);
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_paper_color(0xFFFFFFFF);
    // Text of pages already read is dropped on a timeout.
    const Recognition timedOut { std::nullopt, true };
    for (int index = 0; index < count; ++index) {
        // Rendering cannot be stopped once begun: the deadline is looked at
        // before each page and again once it is drawn.
        if (deadline.passed())
            return timedOut;
        const std::unique_ptr<poppler::page> page(document.create_page(index));
        if (!page)
            continue;
        const auto box = page->page_rect(poppler::media_box);
        const double scale = recognitionScale(box.width(), box.height());
        if (scale <= 0)
            continue;
        // At scale 2 this is 144, so a page of 612 by 792 points is drawn at about 1224 by 1584
        // pixels.
        const double dpi = scale * pointsPerInch;
        const auto image = renderer.render_page(page.get(), dpi, dpi);
        if (deadline.passed())
            return timedOut;
        // The bytes are handed over as one per pixel, so a bitmap in another format would be
        // misread.
        if (!image.is_valid() || image.format() != poppler::image::format_gray8)
            continue;
        // The row stride goes along because rows may be padded beyond the image width.
        auto recognition = recognizer.recognizeGray(reinterpret_cast<const unsigned char*>(image.const_data()),
            image.width(), image.height(), image.bytes_per_row(), static_cast<int>(std::lround(dpi)), deadline);
        if (recognition.timedOut)
            return timedOut;
        if (recognition.text)
            texts.push_back(std::move(*recognition.text));
    }
    auto joined = joinTrimmed(texts);
    if (joined.empty())
        return {};
    return { std::move(joined), false };
}

ReaderResult readPdf(const std::string& path, const RecognitionDeadline& recognitionDeadline)
{
    // The library opens the path itself; a FIFO would block it.
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    if (static_cast<uint64_t>(info.st_size) > ContentExtractor::textLimit)
        return ReaderResult::failure(ReaderResult::Outcome::overLimit);
    // A null document means the load failed; a locked one still needs a password.
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document || document->is_locked())
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    auto text = pdfText(*document);
    // Any text in the layer, however little, settles the result, and no page is rendered.
    if (!text.empty())
        return ReaderResult::success(std::move(text), ContentStrategy::pdfText);
    TextRecognizer recognizer;
    auto recognition = pdfRecognizedText(*document, recognizer, recognitionDeadline);
    // Tested before the text, so that running out of time is not reported as noText.
    if (recognition.timedOut)
        return ReaderResult::failure(ReaderResult::Outcome::timedOut);
    if (recognition.text)
        return ReaderResult::success(std::move(*recognition.text), ContentStrategy::pdfOCR);
    return ReaderResult::failure(ReaderResult::Outcome::noText);
}

} // namespace mirabo::readers
