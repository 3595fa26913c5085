/*
 * Fills one DocumentReaders table with the format readers from the readers namespace, so that
 * callers pick a format by its slot and never name a reader function.
 */
#include "conditions/DocumentReaders.h"

#include "conditions/readers/Readers.h"

namespace mirabo {

DocumentReaders standardDocumentReaders()
{
    DocumentReaders readers;
    readers.pdf = [](const std::string& path) { return readers::readPdf(path); };
    readers.image = [](const std::string& path) { return readers::readImage(path); };
    readers.spreadsheet = readers::readSpreadsheet;
    readers.presentation = readers::readPresentation;
    readers.openDocument = readers::readOpenDocument;
    readers.iWork = readers::readIWork;
    // The type is handed through, so one reader serves all four word-processor types.
    readers.wordProcessor
        = [](const std::string& path, WordProcessorType type) { return readers::readWordProcessor(path, type); };
    return readers;
}

} // namespace mirabo
