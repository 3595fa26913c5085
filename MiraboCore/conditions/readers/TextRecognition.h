#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct Pix;

namespace tesseract {
class TessBaseAPI;
}

namespace mirabo::readers {

// The time one extraction may spend reading text from pixels: from decoding
// the image, or loading the PDF, to the last recognised word of its last
// page. The engine's own progress monitor stops a recognition on time;
// decoding, rendering and the engine's page layout cannot be stopped
// midway, so the extraction looks at the deadline before and after each of
// them. The clock can be replaced, so that a test can make time pass.
class RecognitionDeadline {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds standard { 30'000 };

    // Starts now, on the given clock or else the steady clock.
    RecognitionDeadline(std::chrono::milliseconds budget = standard, Clock clock = {});

    std::chrono::milliseconds budget() const { return m_budget; }
    bool passed() const;
    // Zero once passed.
    std::chrono::milliseconds remaining() const;

private:
    std::chrono::steady_clock::time_point now() const;

    Clock m_clock;
    std::chrono::milliseconds m_budget;
    std::chrono::steady_clock::time_point m_end;
};

// What a recognition found: text, nothing, or the deadline first.
struct Recognition {
    std::optional<std::string> text;
    bool timedOut = false;
};

// English text recognition within a deadline, enforced by the engine's own
// progress monitor on the calling thread, so a recognition that runs out of
// time stops instead of being abandoned while it keeps working in the
// background.
class TextRecognizer {
public:
    TextRecognizer();
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // False when the engine or its English data could not be loaded.
    bool ready() const { return m_ready; }

    // The recognised lines, trimmed; no text when nothing was found or the
    // recognition failed.
    Recognition recognize(Pix* image, int pixelsPerInch, const RecognitionDeadline& deadline);
    Recognition recognizeGray(const unsigned char* pixels, int width, int height, int bytesPerRow, int pixelsPerInch,
        const RecognitionDeadline& deadline);

private:
    Recognition recognizeLoaded(const RecognitionDeadline& deadline);

    // Made through the engine's C interface: the library is opened when the
    // first recognizer is made, not when the process starts.
    tesseract::TessBaseAPI* m_engine = nullptr;
    bool m_ready = false;
};

} // namespace mirabo::readers
