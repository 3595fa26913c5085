#pragma once

#include "conditions/ContentExtraction.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace mirabo {

// What one document reader found. The extractor owns the size limits and the
// user-facing messages; a reader only says which outcome it reached, so that
// every reader of a format family reports in the same words.
struct ReaderResult {
    enum class Outcome {
        text,
        cannotRead,
        noText,
        // Images only: decodable, but wider or taller than recognition allows.
        tooLargeForOCR,
        // What the reader itself found to be over the format's limit: the
        // inflated members of an archive, or the file inside a package.
        overLimit,
        // Text recognition ran out of its time before the text was read.
        timedOut,
    };

    Outcome outcome = Outcome::cannotRead;
    std::string text;
    // For readers with more than one way to the text (a PDF's text layer or
    // recognition of its pages); otherwise the format's own strategy applies.
    std::optional<ContentStrategy> strategy;

    static ReaderResult success(std::string text, std::optional<ContentStrategy> strategy = std::nullopt)
    {
        return { Outcome::text, std::move(text), strategy };
    }
    static ReaderResult failure(Outcome outcome) { return { outcome, {}, std::nullopt }; }
};

// The document type a word-processor document is read as.
enum class WordProcessorType { rtf, rtfd, doc, officeOpenXML };

// The format readers behind the extractor's dispatch. Each is called only
// after the file passed its size limit. A reader left empty reads as a
// format that cannot be opened.
struct DocumentReaders {
    std::function<ReaderResult(const std::string& path)> pdf;
    std::function<ReaderResult(const std::string& path, WordProcessorType type)> wordProcessor;
    std::function<ReaderResult(const std::string& path)> spreadsheet;
    std::function<ReaderResult(const std::string& path)> presentation;
    std::function<ReaderResult(const std::string& path)> openDocument;
    std::function<ReaderResult(const std::string& path)> iWork;
    std::function<ReaderResult(const std::string& path)> image;
};

// The readers this build ships.
DocumentReaders standardDocumentReaders();

} // namespace mirabo
