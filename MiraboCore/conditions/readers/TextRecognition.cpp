#include "conditions/readers/TextRecognition.h"

#include "model/Text.h"

#include "platform/LoadedLibrary.h"

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <climits>
#include <utility>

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

// The OpenMP runtime the engine is built with. The engine spreads the
// recognition of each line over its threads, and on a busy machine they
// wait on one another: a line then takes many times its processor time, and
// the progress monitor, which looks at the deadline only between words,
// overran a 30 s deadline by minutes. With no parallel levels allowed, every
// region runs on the recognising thread alone and a word takes no longer
// than its own work. The setting is the runtime's, and the engine is its
// only user here.
struct OpenMP {
    void (*setMaxActiveLevels)(int) = nullptr;
};

void bindOpenMP(LoadedLibrary& library, OpenMP& functions)
{
    library.resolve("omp_set_max_active_levels", functions.setMaxActiveLevels);
}

// Null for an engine built without OpenMP, which has no threads to limit.
const OpenMP* openMP()
{
    return loadedFunctions<OpenMP>("libgomp.so.1", bindOpenMP);
}

} // namespace

RecognitionDeadline::RecognitionDeadline(std::chrono::milliseconds budget, Clock clock)
    : m_clock(std::move(clock))
    , m_budget(budget)
    , m_end(now() + budget)
{
}

std::chrono::steady_clock::time_point RecognitionDeadline::now() const
{
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

bool RecognitionDeadline::passed() const
{
    return now() >= m_end;
}

std::chrono::milliseconds RecognitionDeadline::remaining() const
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - now());
    return std::max(left, std::chrono::milliseconds::zero());
}

TextRecognizer::TextRecognizer()
{
    const auto* api = engine();
    if (!api)
        return;
    if (const auto* threads = openMP())
        threads->setMaxActiveLevels(0);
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

Recognition TextRecognizer::recognize(Pix* image, int pixelsPerInch, const RecognitionDeadline& deadline)
{
    if (!m_ready || !image)
        return {};
    engine()->setPix(m_engine, image);
    engine()->setSourceResolution(m_engine, pixelsPerInch);
    return recognizeLoaded(deadline);
}

Recognition TextRecognizer::recognizeGray(const unsigned char* pixels, int width, int height, int bytesPerRow,
    int pixelsPerInch, const RecognitionDeadline& deadline)
{
    if (!m_ready || !pixels || width < 1 || height < 1)
        return {};
    engine()->setPixels(m_engine, pixels, width, height, 1, bytesPerRow);
    engine()->setSourceResolution(m_engine, pixelsPerInch);
    return recognizeLoaded(deadline);
}

Recognition TextRecognizer::recognizeLoaded(const RecognitionDeadline& deadline)
{
    const auto* api = engine();
    const auto remaining = std::min<std::chrono::milliseconds::rep>(deadline.remaining().count(), INT32_MAX);
    if (remaining <= 0) {
        api->clear(m_engine);
        return { std::nullopt, true };
    }
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(static_cast<int32_t>(remaining));
    const int failed = api->recognize(m_engine, &monitor);
    // The page layout comes before the first look at the monitor, so the
    // deadline may have passed without the monitor noticing.
    if (monitor.deadline_exceeded() || deadline.passed()) {
        api->clear(m_engine);
        return { std::nullopt, true };
    }
    if (failed != 0) {
        api->clear(m_engine);
        return {};
    }
    const std::unique_ptr<char, decltype(api->deleteText)> text(api->text(m_engine), api->deleteText);
    api->clear(m_engine);
    if (!text)
        return {};
    auto trimmed = trimWhitespaceAndNewlines(text.get());
    if (trimmed.empty())
        return {};
    return { std::move(trimmed), false };
}

} // namespace mirabo::readers
