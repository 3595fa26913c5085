#pragma once

#include "model/Text.h"

#include <QString>

#include <string>

namespace mirabo {

// Text for the screen from the core's byte strings. Names that are not UTF-8
// show with replacement characters; the bytes themselves are never taken
// back from this text.
inline QString displayText(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The same, isolated for a sentence of the app's own words (bidiIsolated).
inline QString isolatedDisplayText(const std::string& text)
{
    return displayText(bidiIsolated(text));
}

} // namespace mirabo
