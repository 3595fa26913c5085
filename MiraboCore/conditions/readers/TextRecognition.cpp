#include "conditions/readers/TextRecognition.h"

#include "model/Text.h"

#include "platform/LoadedLibrary.h"

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <climits>

namespace mirabo::readers {
namespace {

// The engine's C interface, from the library opened on first use. Linked at
// start, the library and what it brings (an HTTP client with its TLS stack,
// an archive library) cost every process many milliseconds of loading.
struct Engine {
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPIInit2) init = nullptr;
    decltype(&TessBaseAPIEnd) end = nullptr;
    decltype(&TessBaseAPISetVariable) setVariable = nullptr;
    decltype(&TessBaseAPISetImage2) setPix = nullptr;
    decltype(&TessBaseAPISetImage) setPixels = nullptr;
    decltype(&TessBaseAPISetSourceResolution) setSourceResolution = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIGetUTF8Text) text = nullptr;
    decltype(&TessDeleteText) deleteText = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
};

void bind(LoadedLibrary& library, Engine& functions)
{
    library.resolve("TessBaseAPICreate", functions.create);
    library.resolve("TessBaseAPIDelete", functions.destroy);
    library.resolve("TessBaseAPIInit2", functions.init);
    library.resolve("TessBaseAPIEnd", functions.end);
    library.resolve("TessBaseAPISetVariable", functions.setVariable);
    library.resolve("TessBaseAPISetImage2", functions.setPix);
    library.resolve("TessBaseAPISetImage", functions.setPixels);
    library.resolve("TessBaseAPISetSourceResolution", functions.setSourceResolution);
    library.resolve("TessBaseAPIRecognize", functions.recognize);
    library.resolve("TessBaseAPIGetUTF8Text", functions.text);
    library.resolve("TessDeleteText", functions.deleteText);
    library.resolve("TessBaseAPIClear", functions.clear);
}

// Null when the library cannot be opened: nothing is recognised then, as
// when the engine finds no language data.
const Engine* engine()
{
    return loadedFunctions<Engine>(MIRABO_TESSERACT_SONAME, bind);
}

} // namespace

TextRecognizer::TextRecognizer(std::chrono::milliseconds deadline)
    : m_deadline(deadline)
{
    const auto* api = engine();
    if (!api)
        return;
    m_engine = api->create();
    m_ready = m_engine && api->init(m_engine, nullptr, "eng", tesseract::OEM_DEFAULT) == 0;
    if (m_ready) {
        // The engine's diagnostics would otherwise go to our standard error
        // for every page.
        api->setVariable(m_engine, "debug_file", "/dev/null");
    }
}

TextRecognizer::~TextRecognizer()
{
    if (!m_engine)
        return;
    engine()->end(m_engine);
    engine()->destroy(m_engine);
}

std::optional<std::string> TextRecognizer::recognize(Pix* image, int pixelsPerInch)
{
    if (!m_ready || !image)
        return std::nullopt;
    engine()->setPix(m_engine, image);
    engine()->setSourceResolution(m_engine, pixelsPerInch);
    return recognizeLoaded();
}

std::optional<std::string> TextRecognizer::recognizeGray(
    const unsigned char* pixels, int width, int height, int bytesPerRow, int pixelsPerInch)
{
    if (!m_ready || !pixels || width < 1 || height < 1)
        return std::nullopt;
    engine()->setPixels(m_engine, pixels, width, height, 1, bytesPerRow);
    engine()->setSourceResolution(m_engine, pixelsPerInch);
    return recognizeLoaded();
}

std::optional<std::string> TextRecognizer::recognizeLoaded()
{
    const auto* api = engine();
    tesseract::ETEXT_DESC monitor;
    const auto deadline = std::min<std::chrono::milliseconds::rep>(m_deadline.count(), INT32_MAX);
    // A deadline of 0 would mean none at all to the monitor.
    monitor.set_deadline_msecs(static_cast<int32_t>(std::max<std::chrono::milliseconds::rep>(deadline, 1)));
    const int failed = api->recognize(m_engine, &monitor);
    if (failed != 0 || monitor.deadline_exceeded()) {
        api->clear(m_engine);
        return std::nullopt;
    }
    const std::unique_ptr<char, decltype(api->deleteText)> text(api->text(m_engine), api->deleteText);
    api->clear(m_engine);
    if (!text)
        return std::nullopt;
    auto trimmed = trimWhitespaceAndNewlines(text.get());
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

} // namespace mirabo::readers
