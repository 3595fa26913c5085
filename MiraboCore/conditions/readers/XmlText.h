#pragma once

#include <string>
#include <string_view>

namespace mirabo::readers {

// The words of spreadsheet, presentation and OpenDocument XML: comments and
// tags become spaces, the five predefined entities are decoded in one pass
// (so "&amp;lt;" gives "&lt;"), runs of white space collapse to one space and
// the ends are trimmed. Numeric and other references stay as they are: no DTD
// is read, so no document can make its text expand.
std::string strippedXmlText(std::string_view xml);

} // namespace mirabo::readers
