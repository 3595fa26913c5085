// Text extraction of a 100-page text PDF, the common case of a contents
// condition on scanned-in paperwork that already has a text layer, and text
// recognition of one scanned page, the case without one.
//
// Beside a baseline, as whole processes:
//   build/bench/mirabo_bench_extraction --write-pdf /tmp/doc100.pdf
//   hyperfine 'build/bench/mirabo_bench_extraction --extract /tmp/doc100.pdf'
//             'pdftotext -l 100 /tmp/doc100.pdf /dev/null'  (one command line)
//   build/bench/mirabo_bench_extraction --write-scan /tmp/scan.png
//   hyperfine 'build/bench/mirabo_bench_extraction --extract /tmp/scan.png'
//             'tesseract /tmp/scan.png - -l eng'  (one command line)

#include "conditions/ContentExtractor.h"

#include <benchmark/benchmark.h>
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 100 letter pages of about 40 lines of Helvetica each, with a correct
// cross-reference table.
std::string hundredPagePdf()
{
    constexpr int pageCount = 100;
    // Object n sits at index n - 1. The first three slots are kept for the catalog, the page tree
    // and the font; the page tree is filled in after the loop, once all the kids are known.
    std::vector<std::string> objects(3);
    std::string kids;
    for (int page = 0; page < pageCount; ++page) {
        // Each page takes two numbers, its own and its content stream's: page 0 has 4 and 5, page
        // 99 has 202 and 203. This holds only while the two are pushed in that order below.
        const int pageObject = 4 + 2 * page;
        kids += std::to_string(pageObject) + " 0 R ";
        // TL sets a 13 point line step and the ' operator moves down by it before showing text, so
        // the 40 lines run from y = 747 down to 240, inside the 792 point page.
        std::string content = "BT /F1 11 Tf 13 TL 50 760 Td";
        for (int line = 0; line < 40; ++line) {
            content += " (Page " + std::to_string(page + 1) + " line " + std::to_string(line + 1)
                + ": invoice total due within thirty days of receipt) '";
        }
        content += " ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents "
            + std::to_string(pageObject + 1) + " 0 R >>");
        // The length counts the content alone, without the line breaks that set it off from the
        // stream keywords.
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because a cross-reference entry must point at the
        // first byte of its "n 0 obj" line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table has one entry more than there are objects, since entry 0 is the head of the free
    // list: 204 for 203 objects.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        char line[32];
        // The format fixes every entry at 20 bytes, which is why the offset is padded to ten
        // digits and a space precedes the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

bool writePdf(const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << hundredPagePdf();
    return static_cast<bool>(out);
}

// The first page of that PDF as a 300 dpi greyscale-looking scan, the size a
// desktop scanner delivers for a letter page.
bool writeScan(const std::string& path)
{
    auto pdf = hundredPagePdf();
    std::vector<char> bytes(pdf.begin(), pdf.end());
    // Poppler reads from this buffer without taking it over, so the bytes are declared first and
    // outlive the document, as the document outlives its page.
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document)
        return false;
    const std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page)
        return false;
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::text_antialiasing);
    // At 300 dpi a page of 612 by 792 points comes out as 2550 by 3300 pixels.
    const auto image = renderer.render_page(page.get(), 300, 300);
    return image.is_valid() && image.save(path, "png");
}

// Removes the folder with all its contents on scope exit. If it could not be created the path
// stays empty, which callers must check and the destructor skips.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // A writable array, because mkdtemp puts the chosen name in place of the X's.
        char pattern[] = "/tmp/mirabo-bench-XXXXXX";
        if (::mkdtemp(pattern))
            m_path = pattern;
    }
    ~TemporaryFolder()
    {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

void BM_RecognitionOfOneScannedPage(benchmark::State& state)
{
    const TemporaryFolder folder;
    const std::string path = folder.path() + "/scan.png";
    // The empty path is tested first; otherwise the scan would be written to /scan.png in the root
    // folder.
    if (folder.path().empty() || !writeScan(path)) {
        state.SkipWithError("cannot write the scan");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const auto result = mirabo::ContentExtractor::extract(path);
        // Checked before the text is dereferenced below. It also makes sure the time is that of
        // recognition and not of some other way to the text.
        if (result.strategy != mirabo::ContentStrategy::imageOCR) {
            state.SkipWithError("the scan gave no text");
            break;
        }
        bytes = result.text->size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}
// The count is fixed at three instead of letting the library repeat until it has run long enough.
BENCHMARK(BM_RecognitionOfOneScannedPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PdfTextOfHundredPages(benchmark::State& state)
{
    char folder[] = "/tmp/mirabo-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/doc100.pdf";
    if (!writePdf(path)) {
        state.SkipWithError("cannot write the PDF");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const auto result = mirabo::ContentExtractor::extract(path);
        // Any other strategy would mean the text layer was not what got timed, so the benchmark is
        // marked as failed and the loop is left.
        if (result.strategy != mirabo::ContentStrategy::pdfText) {
            state.SkipWithError("the PDF gave no text");
            break;
        }
        bytes = result.text->size();
        benchmark::DoNotOptimize(result);
    }
    // The size comes from the last extraction and stays 0 if the first one failed.
    state.counters["text_bytes"] = static_cast<double>(bytes);
    ::unlink(path.c_str());
    ::rmdir(folder);
}
BENCHMARK(BM_PdfTextOfHundredPages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The driver modes for a whole-process comparison with pdftotext.
    if (argc == 3 && std::strcmp(argv[1], "--write-pdf") == 0)
        return writePdf(argv[2]) ? EXIT_SUCCESS : EXIT_FAILURE;
    if (argc == 3 && std::strcmp(argv[1], "--write-scan") == 0)
        return writeScan(argv[2]) ? EXIT_SUCCESS : EXIT_FAILURE;
    // Prints nothing; the exit status alone tells whether there was text, so output does not weigh
    // on a whole-process timing.
    if (argc == 3 && std::strcmp(argv[1], "--extract") == 0) {
        const auto result = mirabo::ContentExtractor::extract(argv[2]);
        return result.text ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    // Takes the library's own flags out of argv, so whatever the next check still finds is unknown
    // and ends the run. The driver modes are handled earlier for that reason.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
