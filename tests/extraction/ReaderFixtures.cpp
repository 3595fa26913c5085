/*
 * Builds throwaway inputs for the reader tests: scripts, ZIP archives and PNGs written to disk,
 * and PDFs returned as bytes. The PDF builders lay out objects in a vector and pass it to
 * assemblePdf, which numbers them by position, so a reference such as "3 0 R" in a literal holds
 * only while that order stays. renderFirstPage turns PDF bytes into grey pixels that can go back
 * into imagePdf, cmykImagePdf or writePng. In the void helpers a failed ASSERT returns from the
 * helper alone, and the calling test runs on.
 */
#include "ReaderFixtures.h"

#include "platform/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <zip.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace mirabo::test {

ContentExtraction noText(const char* message)
{
    return { std::nullopt, ContentStrategy::none, std::string(message) };
}

ContentExtraction text(std::string value, ContentStrategy strategy)
{
    return { std::move(value), strategy, std::nullopt };
}

ContentsResult containsResult(const std::string& path, const std::string& value)
{
    Condition condition;
    condition.kind = ConditionKind::contents;
    condition.op = Operator::contains;
    condition.value = value;
    return ConditionEvaluator::evaluateContents(condition, path);
}

std::string writeScript(const std::string& path, const std::string& body)
{
    writeFile(path, "#!/bin/sh\n" + body);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(::chmod(path.c_str(), 0700), 0) << path;
    return path;
}

void writeZip(const std::string& path, const std::vector<ZipMember>& members)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << path;
    for (const auto& member : members) {
        // libzip reads the buffer at close time; the members outlive that.
        zip_source_t* source = zip_source_buffer(archive, member.contents.data(), member.contents.size(), 0);
        // On success zip_file_add takes over the source, so it is not freed here.
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << member.name;
    }
    // The archive is written here, not by the calls above. A failed close leaves the handle valid,
    // which lets zip_strerror read it for the message.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

void runPython(const std::string& script, const std::vector<std::string>& arguments)
{
    ChildProcessOptions options;
    options.program = "python3";
    options.arguments = { "-c", script };
    // With "-c" Python puts these after its own entry, so the first argument is sys.argv[1].
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    const auto result = ChildProcess::run(options);
    ASSERT_TRUE(result.succeeded()) << result.standardError;
}

namespace {

// Assembles numbered objects into a PDF with a correct cross-reference
// table; object 1 is the catalog.
std::string assemblePdf(const std::vector<std::string>& objects)
{
    // The four bytes above 127 in the second line mark the file as binary. The header is 15 bytes
    // long, so object 1 starts at offset 15.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so offsets[i] is where object i + 1 begins.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The count is one more than the objects because entry 0, the head of the free list, comes
    // first.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        char line[32];
        // An entry must be exactly 20 bytes, since readers find one by multiplying; the space
        // before the line feed makes up the length. Offset 15 gives "0000000015 00000 n ".
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // /Size is the highest object number plus one, and startxref gives the byte offset of the word
    // "xref".
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// /Length counts the data alone, not the line feed before "endstream". It comes from the string's
// size, so zero bytes in pixel data are kept.
std::string stream(const std::string& dictionary, const std::string& data)
{
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

} // namespace

std::string textPdf(const std::vector<std::string>& pageTexts, double fontSize, int width, int height)
{
    // 1 catalog, 2 pages, 3 font, then a page and its contents per text.
    std::vector<std::string> objects(3);
    std::string kids;
    for (size_t i = 0; i < pageTexts.size(); ++i) {
        // The page and its contents take two numbers per text: 4 and 5 for the first page, 6 and 7
        // for the second.
        const auto page = 4 + 2 * i;
        kids += std::to_string(page) + " 0 R ";
        std::ostringstream content;
        // The first baseline lies one font size below a 36 pt margin: 792 - 36 - 12 = 744 with the
        // defaults. TL sets the line step that T* moves by, here 14.4.
        content << "BT /F1 " << fontSize << " Tf " << fontSize * 1.2 << " TL 36 " << (height - 36 - fontSize) << " Td";
        std::istringstream lines(pageTexts[i]);
        // Lines go into the PDF string unchanged, so a backslash or unbalanced parenthesis would
        // be read as PDF syntax, and bytes are taken as WinAnsi, not UTF-8. A blank line draws
        // nothing but still moves down.
        for (std::string line; std::getline(lines, line);)
            content << " (" << line << ") Tj T*";
        content << " ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " "
            + std::to_string(height) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(page + 1)
            + " 0 R >>");
        objects.push_back(stream("", content.str()));
    }
    // Filled last because the page tree needs the finished kids list; the slots were reserved so
    // that pages start at 4.
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageTexts.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    return assemblePdf(objects);
}

std::string imagePdf(const std::string& grayPixels, int width, int height, int pageWidth, int pageHeight)
{
    // An image is drawn in a unit square, so this matrix stretches it to the page whatever its
    // pixel size. grayPixels must hold width * height bytes.
    const std::string size = std::to_string(pageWidth) + " 0 0 " + std::to_string(pageHeight);
    return assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(pageWidth) + " " + std::to_string(pageHeight)
            + "] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
        stream("", "q " + size + " 0 0 cm /Im1 Do Q"),
        stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height)
                + " /ColorSpace /DeviceGray /BitsPerComponent 8",
            grayPixels),
    });
}

std::string cmykImagePdf(const GrayImage& image, int pageWidth, int pageHeight, int pages)
{
    std::string cmyk;
    cmyk.reserve(image.pixels.size() * 4);
    for (const char gray : image.pixels) {
        cmyk.append(3, '\0');
        // Grey counts light and K counts ink, so the value is inverted: white 255 becomes 0, black
        // 0 becomes 255, and 200 becomes 55. The other three inks stay at zero.
        cmyk.push_back(static_cast<char>(255 - static_cast<unsigned char>(gray)));
    }
    // 1 catalog, 2 pages, 3 the image, 4 the drawing, then the pages.
    std::string kids;
    std::vector<std::string> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "",
        stream("/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height "
                + std::to_string(image.height) + " /ColorSpace /DeviceCMYK /BitsPerComponent 8",
            cmyk),
        stream("", "q " + std::to_string(pageWidth) + " 0 0 " + std::to_string(pageHeight) + " 0 0 cm /Im1 Do Q"),
    };
    for (int page = 0; page < pages; ++page) {
        // Must be read before the push_back below: the size plus one is the number that page is
        // about to get, 5 for the first.
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(pageWidth) + " "
            + std::to_string(pageHeight) + "] /Resources << /XObject << /Im1 3 0 R >> >> /Contents 4 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return assemblePdf(objects);
}

GrayImage renderFirstPage(const std::string& pdfBytes, double dpi)
{
    // A copy, because load_from_data swaps the bytes out of the array it is given.
    poppler::byte_array data(pdfBytes.begin(), pdfBytes.end());
    std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&data));
    EXPECT_NE(document, nullptr);
    // The EXPECT above does not stop the function, so a document that fails to load yields an
    // empty 0 x 0 image.
    if (!document)
        return {};
    std::unique_ptr<poppler::page> page(document->create_page(0));
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    // The size follows from 72 pt to the inch: a page 612 pt wide at 144 dpi comes out 1224 pixels
    // wide.
    const auto image = renderer.render_page(page.get(), dpi, dpi);
    GrayImage gray;
    gray.width = image.width();
    gray.height = image.height();
    // Rows may be padded, so the source advances by bytes_per_row while just width bytes are
    // copied. That keeps pixels tightly packed, as writePng's indexing expects.
    for (int row = 0; row < gray.height; ++row)
        gray.pixels.append(image.const_data() + row * image.bytes_per_row(), static_cast<size_t>(gray.width));
    return gray;
}

void writePng(const std::string& path, const GrayImage& image)
{
    PIX* pix = pixCreate(image.width, image.height, 8);
    ASSERT_NE(pix, nullptr);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x)
            pixSetPixel(pix, x, y, static_cast<uint8_t>(image.pixels[static_cast<size_t>(y * image.width + x)]));
    }
    // The result is kept so that the picture is freed before the ASSERT can return.
    const auto written = pixWrite(path.c_str(), pix, IFF_PNG);
    pixDestroy(&pix);
    ASSERT_EQ(written, 0) << path;
}

} // namespace mirabo::test
