#pragma once

#include <string>
#include <string_view>

namespace mirabo::readers {

// The words of markup with no structure known to us: comments and tags
// become spaces, the five predefined entities and numeric character
// references ("&#233;", "&#xE9;") are decoded in one pass (so "&amp;lt;"
// gives "&lt;"), runs of white space collapse to one space and the ends are
// trimmed. Other references stay as they are: no DTD is read, so no document
// can make its text expand.
std::string strippedXmlText(std::string_view xml);

// Runs of Unicode white space collapsed to one space, the ends trimmed.
std::string collapsedText(std::string_view text);

} // namespace mirabo::readers
