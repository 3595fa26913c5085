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
    readers.wordProcessor = [](const std::string& path, WordProcessorType type) {
        if (type == WordProcessorType::officeOpenXML)
            return readers::readWordXml(path);
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    };
    return readers;
}

} // namespace mirabo
