/*
 * Reads an iWork document through the PDF preview stored inside it, not through its own format.
 * iWorkPreviewPDF fetches the preview's bytes, from a package folder or from a ZIP file, and
 * readIWork loads them with Poppler and returns the text. A missing, oversized or locked preview
 * ends in a failure result.
 */
#include "conditions/ContentExtractor.h"
#include "conditions/readers/PdfReader.h"
#include "conditions/readers/ReaderSupport.h"
#include "conditions/readers/Readers.h"
#include "conditions/readers/ZipMembers.h"
#include "model/Paths.h"

#include <poppler-document.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace mirabo::readers {
namespace {

bool isPreviewEntry(std::string name)
{
    constexpr std::string_view suffix = "quicklook/preview.pdf";
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Matching the end of the lowercased name also finds a preview below a leading folder, such as
    // "Report/QuickLook/Preview.pdf".
    return name.size() >= suffix.size() && std::string_view(name).substr(name.size() - suffix.size()) == suffix;
}

} // namespace

BoundedRead iWorkPreviewPDF(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return Unreadable {};
    // The extractor's size test saw only the package folder itself, so the
    // preview inside is held to the text limit here.
    if (S_ISDIR(info.st_mode))
        return readFileBounded(paths::appendingComponent(path, "QuickLook/Preview.pdf"), ContentExtractor::textLimit);
    const auto archive = ZipArchive::open(path);
    if (!archive)
        return Unreadable {};
    const auto count = archive->entryCount();
    for (uint64_t index = 0; index < count; ++index) {
        if (!isPreviewEntry(archive->entryName(index)))
            continue;
        auto member = archive->readEntry(index, ContentExtractor::textLimit);
        // An oversized preview ends the search, so the caller learns that the limit was the
        // reason. An empty or otherwise unreadable entry is passed over, and a later matching one
        // may still serve.
        if (std::holds_alternative<OverLimit>(member))
            return member;
        if (auto* bytes = std::get_if<std::string>(&member); bytes && !bytes->empty())
            return member;
    }
    return Unreadable {};
}

ReaderResult readIWork(const std::string& path)
{
    auto preview = iWorkPreviewPDF(path);
    auto* bytes = std::get_if<std::string>(&preview);
    if (!bytes)
        return failureOf(preview);
    poppler::byte_array data(bytes->begin(), bytes->end());
    // The bytes now exist twice; the first copy is freed before Poppler starts its own work.
    bytes->clear();
    bytes->shrink_to_fit();
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&data));
    // A locked document still loads as an object, so the null test alone would let it through.
    if (!document || document->is_locked())
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    // Previews are not sent to text recognition: a preview without text is
    // a picture of the first page at best.
    auto text = pdfText(*document);
    if (text.empty())
        return ReaderResult::failure(ReaderResult::Outcome::noText);
    return ReaderResult::success(std::move(text));
}

} // namespace mirabo::readers
