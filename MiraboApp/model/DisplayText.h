#pragma once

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

} // namespace mirabo
