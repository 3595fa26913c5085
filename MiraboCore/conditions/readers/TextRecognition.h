#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct Pix;

namespace tesseract {
class TessBaseAPI;
}

namespace mirabo::readers {

// English text recognition with a deadline per image. The deadline is
// enforced by the engine's own progress monitor on the calling thread, so a
// recognition that runs out of time stops instead of being abandoned while
// it keeps working in the background.
class TextRecognizer {
public:
    static constexpr std::chrono::milliseconds defaultDeadline { 30'000 };

    explicit TextRecognizer(std::chrono::milliseconds deadline = defaultDeadline);
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // False when the engine or its English data could not be loaded.
    bool ready() const { return m_ready; }

    // The recognised lines, trimmed; none when nothing was found, the
    // recognition failed or the deadline passed.
    std::optional<std::string> recognize(Pix* image, int pixelsPerInch);
    std::optional<std::string> recognizeGray(
        const unsigned char* pixels, int width, int height, int bytesPerRow, int pixelsPerInch);

private:
    std::optional<std::string> recognizeLoaded();

    // Made through the engine's C interface: the library is opened when the
    // first recognizer is made, not when the process starts.
    tesseract::TessBaseAPI* m_engine = nullptr;
    std::chrono::milliseconds m_deadline;
    bool m_ready = false;
};

} // namespace mirabo::readers
