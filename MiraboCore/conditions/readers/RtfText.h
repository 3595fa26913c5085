#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirabo::readers {

// The plain text of an RTF document: paragraphs and line breaks as line
// feeds, tabs as tabs, \'hh in the document's ANSI code page, \uN as the
// Unicode character with its fallback characters skipped. Font, colour and
// style tables, pictures, fields' instructions and every ignorable
// destination are left out. None when the data does not start as RTF.
std::optional<std::string> rtfText(std::string_view rtf);

} // namespace mirabo::readers
