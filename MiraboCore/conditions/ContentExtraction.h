#pragma once

#include "model/Enums.h"

#include <optional>
#include <string>
#include <string_view>

namespace mirabo {

// How a file's text was obtained. The raw value is the case name.
enum class ContentStrategy {
    plainText,
    pdfText,
    pdfOCR,
    rtf,
    officeDocument,
    xlsx,
    pptx,
    openDocument,
    iWork,
    spotlight,
    imageOCR,
    none,
};

template <> struct EnumTable<ContentStrategy> {
    static constexpr EnumEntries<ContentStrategy, 12> entries { {
        { ContentStrategy::plainText, "plainText" },
        { ContentStrategy::pdfText, "pdfText" },
        { ContentStrategy::pdfOCR, "pdfOCR" },
        { ContentStrategy::rtf, "rtf" },
        { ContentStrategy::officeDocument, "officeDocument" },
        { ContentStrategy::xlsx, "xlsx" },
        { ContentStrategy::pptx, "pptx" },
        { ContentStrategy::openDocument, "openDocument" },
        { ContentStrategy::iWork, "iWork" },
        { ContentStrategy::spotlight, "spotlight" },
        { ContentStrategy::imageOCR, "imageOCR" },
        { ContentStrategy::none, "none" },
    } };
};

// The text shown in Dry Run details.
std::string_view label(ContentStrategy strategy);

// One extraction's outcome: the text and the reader that produced it, or no
// text, strategy none and the message that says why.
struct ContentExtraction {
    // Present but empty is a success (an empty text file).
    std::optional<std::string> text;
    ContentStrategy strategy = ContentStrategy::none;
    std::optional<std::string> message;

    friend bool operator==(const ContentExtraction&, const ContentExtraction&) = default;
};

} // namespace mirabo
