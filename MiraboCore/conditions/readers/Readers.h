#pragma once

#include "conditions/DocumentReaders.h"
#include "conditions/readers/ReaderSupport.h"
#include "conditions/readers/TextRecognition.h"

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

// Images wider or taller than this are not recognised.
inline constexpr int imageRecognitionMaxSide = 12'000;

// PDF text layer of the first pages, else recognition of the first pages
// rendered. The deadline, which starts when the reader is called, bounds
// the whole read; a read that runs out of it is timed out.
ReaderResult readPdf(const std::string& path, const RecognitionDeadline& recognitionDeadline = {});

// Text recognition in an image, its size taken from the header first, within
// the deadline from the call to the last recognised word.
ReaderResult readImage(const std::string& path, const RecognitionDeadline& recognitionDeadline = {});

// Office Open XML word-processor documents (docx, dotx).
ReaderResult readWordXml(const std::string& path);

// The preview PDF of an iWork document: QuickLook/Preview.pdf inside a
// package folder, or the first non-empty member of a single-file document
// whose path ends with quicklook/preview.pdf in any letter case.
BoundedRead iWorkPreviewPDF(const std::string& path);

// The text layer of that preview.
ReaderResult readIWork(const std::string& path);

// The programs the word-processor reader runs, and how long each may run.
struct WordProcessorPrograms {
    std::string antiword = "antiword";
    std::chrono::milliseconds timeLimit { 30'000 };
};

// RTF (our own reader), RTFD (the TXT.rtf inside the package), Word 97
// (antiword in a child process) and Office Open XML documents.
ReaderResult readWordProcessor(
    const std::string& path, WordProcessorType type, const WordProcessorPrograms& programs = {});

} // namespace mirabo::readers
