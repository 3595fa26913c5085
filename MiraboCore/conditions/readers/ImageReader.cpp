#include "conditions/ContentExtractor.h"
#include "conditions/readers/Readers.h"
#include "conditions/readers/TextRecognition.h"

#include <leptonica/allheaders.h>

#include <sys/stat.h>

namespace mirabo::readers {
namespace {

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};

} // namespace

ReaderResult readImage(const std::string& path, std::chrono::milliseconds recognitionDeadline)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    if (static_cast<uint64_t>(info.st_size) > ContentExtractor::imageLimit)
        return ReaderResult::failure(ReaderResult::Outcome::overLimit);
    // The header alone gives the size: a small file can declare a bitmap of
    // gigabytes, and decoding it first would allocate all of that.
    l_int32 format = 0;
    l_int32 width = 0;
    l_int32 height = 0;
    l_int32 bitsPerSample = 0;
    l_int32 samplesPerPixel = 0;
    l_int32 colormapped = 0;
    if (pixReadHeader(path.c_str(), &format, &width, &height, &bitsPerSample, &samplesPerPixel, &colormapped) != 0)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    if (width > imageRecognitionMaxSide || height > imageRecognitionMaxSide)
        return ReaderResult::failure(ReaderResult::Outcome::tooLargeForOCR);
    const std::unique_ptr<Pix, PixDeleter> image(pixRead(path.c_str()));
    if (!image)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    // A decoder may disagree with its own header; the bound holds regardless.
    if (pixGetWidth(image.get()) > imageRecognitionMaxSide || pixGetHeight(image.get()) > imageRecognitionMaxSide)
        return ReaderResult::failure(ReaderResult::Outcome::tooLargeForOCR);
    TextRecognizer recognizer(recognitionDeadline);
    const auto resolution = pixGetXRes(image.get());
    auto text = recognizer.recognize(image.get(), resolution > 0 ? resolution : 72);
    if (!text)
        return ReaderResult::failure(ReaderResult::Outcome::noText);
    return ReaderResult::success(std::move(*text));
}

} // namespace mirabo::readers
