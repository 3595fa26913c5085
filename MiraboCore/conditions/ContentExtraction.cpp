/*
 * Maps each extraction strategy to the fixed English wording shown for it; the views point at
 * string literals, so they stay valid for the whole run.
 */
#include "conditions/ContentExtraction.h"

namespace mirabo {

std::string_view label(ContentStrategy strategy)
{
    // No default case, so a compiler that warns about unhandled enumerators can point out a
    // strategy added without a label.
    switch (strategy) {
    case ContentStrategy::plainText:
        return "Plain text";
    case ContentStrategy::pdfText:
        return "PDF text";
    case ContentStrategy::pdfOCR:
        return "PDF OCR";
    case ContentStrategy::rtf:
        return "RTF";
    case ContentStrategy::officeDocument:
        return "Word document";
    case ContentStrategy::xlsx:
        return "Spreadsheet";
    case ContentStrategy::pptx:
        return "Presentation";
    case ContentStrategy::openDocument:
        return "OpenDocument";
    case ContentStrategy::iWork:
        return "iWork document";
    case ContentStrategy::spotlight:
        return "Contents search";
    case ContentStrategy::imageOCR:
        return "Image OCR";
    case ContentStrategy::none:
        break;
    }
    return "No readable content";
}

} // namespace mirabo
