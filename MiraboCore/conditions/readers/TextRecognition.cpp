#include "conditions/readers/TextRecognition.h"

#include "model/Text.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <climits>

namespace mirabo::readers {

TextRecognizer::TextRecognizer(std::chrono::milliseconds deadline)
    : m_engine(std::make_unique<tesseract::TessBaseAPI>())
    , m_deadline(deadline)
{
    m_ready = m_engine->Init(nullptr, "eng", tesseract::OEM_DEFAULT) == 0;
    if (m_ready) {
        // The engine's diagnostics would otherwise go to our standard error
        // for every page.
        m_engine->SetVariable("debug_file", "/dev/null");
    }
}

TextRecognizer::~TextRecognizer()
{
    m_engine->End();
}

std::optional<std::string> TextRecognizer::recognize(Pix* image, int pixelsPerInch)
{
    if (!m_ready || !image)
        return std::nullopt;
    m_engine->SetImage(image);
    m_engine->SetSourceResolution(pixelsPerInch);
    return recognizeLoaded();
}

std::optional<std::string> TextRecognizer::recognizeGray(
    const unsigned char* pixels, int width, int height, int bytesPerRow, int pixelsPerInch)
{
    if (!m_ready || !pixels || width < 1 || height < 1)
        return std::nullopt;
    m_engine->SetImage(pixels, width, height, 1, bytesPerRow);
    m_engine->SetSourceResolution(pixelsPerInch);
    return recognizeLoaded();
}

std::optional<std::string> TextRecognizer::recognizeLoaded()
{
    tesseract::ETEXT_DESC monitor;
    const auto deadline = std::min<std::chrono::milliseconds::rep>(m_deadline.count(), INT32_MAX);
    // A deadline of 0 would mean none at all to the monitor.
    monitor.set_deadline_msecs(static_cast<int32_t>(std::max<std::chrono::milliseconds::rep>(deadline, 1)));
    const int failed = m_engine->Recognize(&monitor);
    if (failed != 0 || monitor.deadline_exceeded()) {
        m_engine->Clear();
        return std::nullopt;
    }
    const std::unique_ptr<char[]> text(m_engine->GetUTF8Text());
    m_engine->Clear();
    if (!text)
        return std::nullopt;
    auto trimmed = trimWhitespaceAndNewlines(text.get());
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

} // namespace mirabo::readers
