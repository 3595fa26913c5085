#pragma once

#include "conditions/ConditionEvaluator.h"
#include "conditions/ContentExtraction.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace mirabo {

inline void PrintTo(const ContentExtraction& extraction, std::ostream* out)
{
    *out << "{ text: " << (extraction.text ? "\"" + *extraction.text + "\"" : "none")
         << ", strategy: " << rawValue(extraction.strategy) << ", message: " << extraction.message.value_or("none")
         << " }";
}

} // namespace mirabo

namespace mirabo::test {

// Expected outcomes of an extraction.
ContentExtraction noText(const char* message);
ContentExtraction text(std::string value, ContentStrategy strategy);

// Whether a contents "contains" condition holds for the file, with the
// standard readers and search.
ContentsResult containsResult(const std::string& path, const std::string& value);
inline bool contains(const std::string& path, const std::string& value)
{
    return containsResult(path, value).matched;
}

// Writes an executable shell script of that body: a stand-in program.
std::string writeScript(const std::string& path, const std::string& body);

// Documents the reader tests build for themselves, so that no binary fixture
// hides what a test depends on.

struct ZipMember {
    std::string name;
    std::string contents;
};

// A ZIP archive with the members in the given order, deflated.
void writeZip(const std::string& path, const std::vector<ZipMember>& members);

// Runs python3 with an inline script and its arguments; fails the test when
// the script does not exit 0.
void runPython(const std::string& script, const std::vector<std::string>& arguments = {});

// A minimal PDF with one page of Helvetica text per entry (the text must not
// need escaping beyond what the builder does; a line feed starts a new
// line), pages `width` x `height` pt.
std::string textPdf(const std::vector<std::string>& pageTexts, double fontSize = 12, int width = 612, int height = 792);

// A PDF with one page of the given media box, holding only an 8-bit grey
// image of width x height pixels drawn over the whole page; no text layer.
std::string imagePdf(const std::string& grayPixels, int width, int height, int pageWidth, int pageHeight);

// Grey pixels of a PDF's first page rendered at `dpi`, as poppler draws it.
struct GrayImage {
    std::string pixels; // width * height bytes, rows top to bottom
    int width = 0;
    int height = 0;
};
GrayImage renderFirstPage(const std::string& pdfBytes, double dpi);

// A PDF of `pages` pages of the given media box, each drawn over whole by one
// shared CMYK image that inks the grey image's dark parts in black, as a
// print shop's scan comes; no text layer.
std::string cmykImagePdf(const GrayImage& image, int pageWidth, int pageHeight, int pages);

// Writes grey pixels as a PNG through leptonica.
void writePng(const std::string& path, const GrayImage& image);

} // namespace mirabo::test
