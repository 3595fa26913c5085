/*
 * Turns a picture into text by recognition. readImage checks the file's type and size, then sends
 * HEIC and HEIF names to readHeif and everything else to leptonica. Both paths follow the same
 * order: learn the dimensions, refuse sides that are too long, look at the deadline, decode, check
 * the decoded dimensions again, and only then recognize. resultOf turns the recognizer's answer
 * into the reader's result for both.
 */
#include "conditions/ContentExtractor.h"
#include "conditions/TextMatch.h"
#include "conditions/readers/Readers.h"
#include "conditions/readers/TextRecognition.h"
#include "model/Paths.h"
#include "platform/LoadedLibrary.h"

#include <leptonica/allheaders.h>
#include <libheif/heif.h>

#include <sys/stat.h>

namespace mirabo::readers {
namespace {

struct PixDeleter {
    // pixDestroy wants the address of a pointer, which it sets to null; the by-value parameter
    // supplies one without touching the owner's.
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};

// libheif, opened when the first HEIC photo is read: linked at start, it and
// the video codecs it brings (with their start-up code) cost every process
// several milliseconds.
struct Heif {
    // decltype takes each signature from libheif's header without using the function itself, so
    // the pointer types follow the header while no link-time reference to the library arises.
    decltype(&heif_context_alloc) contextAlloc = nullptr;
    decltype(&heif_context_free) contextFree = nullptr;
    decltype(&heif_context_read_from_file) readFromFile = nullptr;
    decltype(&heif_context_get_primary_image_handle) primaryImageHandle = nullptr;
    decltype(&heif_image_handle_release) handleRelease = nullptr;
    decltype(&heif_image_handle_get_width) handleWidth = nullptr;
    decltype(&heif_image_handle_get_height) handleHeight = nullptr;
    decltype(&heif_decode_image) decodeImage = nullptr;
    decltype(&heif_image_release) imageRelease = nullptr;
    decltype(&heif_image_get_plane_readonly) planeReadonly = nullptr;
    decltype(&heif_image_get_width) imageWidth = nullptr;
    decltype(&heif_image_get_height) imageHeight = nullptr;
};

// Each symbol name must be paired with the field declared from the same function; a new entry in
// Heif needs a line here too, or it stays null.
void bind(LoadedLibrary& library, Heif& functions)
{
    library.resolve("heif_context_alloc", functions.contextAlloc);
    library.resolve("heif_context_free", functions.contextFree);
    library.resolve("heif_context_read_from_file", functions.readFromFile);
    library.resolve("heif_context_get_primary_image_handle", functions.primaryImageHandle);
    library.resolve("heif_image_handle_release", functions.handleRelease);
    library.resolve("heif_image_handle_get_width", functions.handleWidth);
    library.resolve("heif_image_handle_get_height", functions.handleHeight);
    library.resolve("heif_decode_image", functions.decodeImage);
    library.resolve("heif_image_release", functions.imageRelease);
    library.resolve("heif_image_get_plane_readonly", functions.planeReadonly);
    library.resolve("heif_image_get_width", functions.imageWidth);
    library.resolve("heif_image_get_height", functions.imageHeight);
}

// Null when the library cannot be opened: such a photo cannot be read then.
const Heif* heif()
{
    return loadedFunctions<Heif>(MIRABO_HEIF_SONAME, bind);
}

// This deleter and the two below use heif() without a null test. That holds because the objects
// they own are created only in readHeif, after it has found the function table.
struct HeifContextDeleter {
    void operator()(heif_context* context) const { heif()->contextFree(context); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* handle) const { heif()->handleRelease(handle); }
};
struct HeifImageDeleter {
    void operator()(heif_image* image) const { heif()->imageRelease(image); }
};

ReaderResult resultOf(Recognition recognition)
{
    // The timeout is tested first, so a recognition that ran out of time is reported as such even
    // if it carries some text.
    if (recognition.timedOut)
        return ReaderResult::failure(ReaderResult::Outcome::timedOut);
    if (!recognition.text)
        return ReaderResult::failure(ReaderResult::Outcome::noText);
    return ReaderResult::success(std::move(*recognition.text));
}

bool isHeif(const std::string& path)
{
    // The choice rests on the file name's extension, in either case, and not on the contents.
    const auto ext = textMatch::lowercased(paths::extension(path));
    return ext == "heic" || ext == "heif";
}

// A HEIC photo, which leptonica cannot read: its primary image through
// libheif, the size taken from the container before anything is decoded.
ReaderResult readHeif(const std::string& path, const RecognitionDeadline& deadline)
{
    const auto* api = heif();
    if (!api)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    // The context is declared before the handle and the image, so it is destroyed last, after both
    // have been released.
    std::unique_ptr<heif_context, HeifContextDeleter> context(api->contextAlloc());
    if (!context || api->readFromFile(context.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    heif_image_handle* rawHandle = nullptr;
    if (api->primaryImageHandle(context.get(), &rawHandle).code != heif_error_Ok)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    // Ownership is taken only once the call has succeeded, and from here each early return
    // releases the handle.
    const std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    const int width = api->handleWidth(handle.get());
    const int height = api->handleHeight(handle.get());
    if (width <= 0 || height <= 0)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    if (width > imageRecognitionMaxSide || height > imageRecognitionMaxSide)
        return ReaderResult::failure(ReaderResult::Outcome::tooLargeForOCR);
    // The last look at the deadline before decoding, which is given no time limit of its own.
    if (deadline.passed())
        return ReaderResult::failure(ReaderResult::Outcome::timedOut);
    heif_image* rawImage = nullptr;
    if (api->decodeImage(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
        != heif_error_Ok)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    const std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
    // The stride is the distance in bytes between row starts and may exceed three bytes per pixel
    // times the width, so rows are found by stride and not by width.
    int stride = 0;
    const uint8_t* pixels = api->planeReadonly(image.get(), heif_channel_interleaved, &stride);
    // The buffer and both loops use the decoded image's own dimensions, because the container's
    // may differ from them; using those could read past the pixel plane.
    const int decodedWidth = api->imageWidth(image.get(), heif_channel_interleaved);
    const int decodedHeight = api->imageHeight(image.get(), heif_channel_interleaved);
    // Repeats the side limit for what was really decoded, which also bounds the grey buffer
    // allocated next.
    if (!pixels || decodedWidth <= 0 || decodedHeight <= 0 || decodedWidth > imageRecognitionMaxSide
        || decodedHeight > imageRecognitionMaxSide)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    // Recognition reads grey levels; the photo's colours play no part.
    std::string gray(static_cast<size_t>(decodedWidth) * static_cast<size_t>(decodedHeight), '\0');
    for (int y = 0; y < decodedHeight; ++y) {
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < decodedWidth; ++x) {
            const uint8_t* rgb = row + 3 * x;
            // The weights add up to 1000, so the result stays within a byte: white gives 255, and
            // pure red gives 299 * 255 / 1000 = 76. The multiplication is done in int, so it does
            // not overflow.
            gray[static_cast<size_t>(y) * static_cast<size_t>(decodedWidth) + static_cast<size_t>(x)]
                = static_cast<char>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000);
        }
    }
    TextRecognizer recognizer;
    // The grey buffer is packed at one byte per pixel, so its row length equals the width. The
    // resolution is the same 72 that readImage falls back to.
    return resultOf(recognizer.recognizeGray(
        reinterpret_cast<const unsigned char*>(gray.data()), decodedWidth, decodedHeight, decodedWidth, 72, deadline));
}

} // namespace

ReaderResult readImage(const std::string& path, const RecognitionDeadline& recognitionDeadline)
{
    struct stat info { };
    // stat follows links, so a link to a regular file is accepted, while folders, pipes and
    // devices are refused before anything tries to read them.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    // Applies to the stored file and comes before either decoder opens it; the side limits further
    // down bound the decoded bitmap instead.
    if (static_cast<uint64_t>(info.st_size) > ContentExtractor::imageLimit)
        return ReaderResult::failure(ReaderResult::Outcome::overLimit);
    // Must come before the header is read below, since leptonica would fail on such a photo and it
    // would be reported as unreadable.
    if (isHeif(path))
        return readHeif(path, recognitionDeadline);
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
    // Decoding cannot be stopped once begun; the deadline is looked at
    // before and after it.
    if (recognitionDeadline.passed())
        return ReaderResult::failure(ReaderResult::Outcome::timedOut);
    const std::unique_ptr<Pix, PixDeleter> image(pixRead(path.c_str()));
    if (!image)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    // A decoder may disagree with its own header; the bound holds regardless.
    if (pixGetWidth(image.get()) > imageRecognitionMaxSide || pixGetHeight(image.get()) > imageRecognitionMaxSide)
        return ReaderResult::failure(ReaderResult::Outcome::tooLargeForOCR);
    TextRecognizer recognizer;
    // An image that states no resolution yields 0 here, and 72 is then passed in its place.
    const auto resolution = pixGetXRes(image.get());
    return resultOf(recognizer.recognize(image.get(), resolution > 0 ? resolution : 72, recognitionDeadline));
}

} // namespace mirabo::readers
