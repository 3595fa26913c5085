#pragma once

#include "conditions/readers/TextRecognition.h"

#include <string>

namespace poppler {
class document;
}

namespace mirabo::readers {

inline constexpr int pdfTextPageCap = 100;
inline constexpr int pdfRecognitionPageCap = 20;

// The text layer of the first 100 pages, one line feed between pages, trimmed.
std::string pdfText(const poppler::document& document);

// Recognised text of the first 20 pages rendered at 144 pixels per inch,
// all within one deadline: a deadline that passes before the last page is
// read times the whole document out. A page whose bitmap would exceed the
// image limit, or 12,000 pixels on a side, is rendered smaller so that it
// fits; an empty page is skipped.
Recognition pdfRecognizedText(
    const poppler::document& document, TextRecognizer& recognizer, const RecognitionDeadline& deadline);

// The pixel scale (pixels per point) at which a page of w x h points is
// rendered for recognition: 2, or less for a page too large for that; 0 for
// a page with no area.
double recognitionScale(double width, double height);

} // namespace mirabo::readers
