#pragma once

#include "conditions/DocumentReaders.h"

#include <chrono>
#include <optional>
#include <string>

namespace mirabo::readers {

// The document readers behind the extractor. Each is called after the file
// passed its format's size limit and keeps to that limit for whatever it
// unpacks or renders. None throws for a damaged document.

// Spreadsheet (shared strings and worksheets), presentation (slides) and
// OpenDocument (content.xml) archives, stripped of their XML.
ReaderResult readSpreadsheet(const std::string& path);
ReaderResult readPresentation(const std::string& path);
ReaderResult readOpenDocument(const std::string& path);

// Office Open XML word-processor documents (docx, dotx).
ReaderResult readWordXml(const std::string& path);

} // namespace mirabo::readers
