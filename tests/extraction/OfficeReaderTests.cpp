#include "ReaderFixtures.h"

// Included ahead of the member reader on purpose: beside the namespace
// mirabo::zip, the reader's header must still name libzip's own type.
#include "actions/ZipWriter.h"
#include "conditions/ConditionEvaluator.h"
#include "conditions/ContentExtractor.h"
#include "conditions/readers/ZipMembers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

std::string wordDocument(const std::string& body)
{
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
        + body + "</w:body></w:document>";
}

std::vector<ZipMember> docxMembers(const std::string& body)
{
    return {
        { "[Content_Types].xml", "<Types/>" },
        { "word/document.xml", wordDocument(body) },
    };
}

std::string sharedStrings(const std::string& cells)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        + cells + "</sst>";
}

TEST(OfficeReaders, EachFormatMatchesAContainsCondition)
{
    TempDir dir;
    writeZip(dir / "letter.docx",
        docxMembers("<w:p><w:r><w:t>Dear customer,</w:t></w:r></w:p>"
                    "<w:p><w:r><w:t xml:space=\"preserve\">invoice </w:t></w:r><w:r><w:t>INV-2041</w:t></w:r></w:p>"));
    writeZip(dir / "template.dotx", docxMembers("<w:p><w:r><w:t>Letterhead</w:t></w:r></w:p>"));
    writeZip(dir / "budget.xlsx",
        {
            { "xl/workbook.xml", "<workbook/>" },
            { "xl/sharedStrings.xml", sharedStrings("<si><t>A &amp; B</t></si><si><t>Net income</t></si>") },
            { "xl/worksheets/sheet1.xml",
                "<worksheet><sheetData><row><c t=\"n\"><v>4711</v></c></row></sheetData></worksheet>" },
        });
    // Stored out of order: the text follows the archive, not the numbers.
    writeZip(dir / "talk.pptx",
        {
            { "ppt/slides/slide10.xml", "<p:sld><a:t>Closing words</a:t></p:sld>" },
            { "ppt/slides/slide2.xml", "<p:sld><a:t>Agenda</a:t></p:sld>" },
            { "ppt/slides/_rels/slide2.xml.rels", "<Relationships>Not slide text</Relationships>" },
            { "ppt/notesSlides/notesSlide1.xml", "<p:notes><a:t>Speaker notes</a:t></p:notes>" },
        });
    writeZip(dir / "minutes.odt",
        {
            { "mimetype", "application/vnd.oasis.opendocument.text" },
            { "content.xml",
                "<office:document-content><office:body><text:p>Minutes of the board</text:p>"
                "</office:body></office:document-content>" },
            { "styles.xml", "<office:document-styles>Style words</office:document-styles>" },
        });

    struct Case {
        std::string name;
        std::string value;
        bool matched;
        ContentStrategy strategy;
    };
    const Case cases[] = {
        { "letter.docx", "invoice INV-2041", true, ContentStrategy::officeDocument },
        { "letter.docx", "customer,\ninvoice", true, ContentStrategy::officeDocument },
        { "template.dotx", "Letterhead", true, ContentStrategy::officeDocument },
        { "budget.xlsx", "A & B", true, ContentStrategy::xlsx },
        { "budget.xlsx", "4711", true, ContentStrategy::xlsx },
        { "talk.pptx", "Closing words Agenda", true, ContentStrategy::pptx },
        { "talk.pptx", "Speaker notes", false, ContentStrategy::pptx },
        { "talk.pptx", "Not slide text", false, ContentStrategy::pptx },
        { "minutes.odt", "Minutes of the board", true, ContentStrategy::openDocument },
        { "minutes.odt", "Style words", false, ContentStrategy::openDocument },
    };
    for (const auto& c : cases) {
        const auto result = containsResult(dir / c.name, c.value);
        EXPECT_EQ(result.matched, c.matched) << c.name << " / " << c.value;
        EXPECT_EQ(result.strategy, c.strategy) << c.name;
        EXPECT_EQ(result.message, std::nullopt) << c.name;
    }
}

TEST(OfficeReaders, MemberXmlIsStrippedToItsWords)
{
    TempDir dir;
    struct Case {
        std::string xml;
        std::string text;
    };
    const Case cases[] = {
        { "<t>A &amp; B</t>", "A & B" },
        // One pass: what a decoding produces is not decoded again.
        { "<t>&amp;lt;</t>", "&lt;" },
        { "<t>&lt;&gt;&quot;&apos;</t>", "<>\"'" },
        // Numeric references are characters; other named ones stay, and a
        // reference to no character stays as written.
        { "<t>&#65;&#xE9; &nbsp; &#0; &amp;#66;</t>", "A\u00E9 &nbsp; &#0; &#66;" },
        { "<!-- a\ncomment --><t>Hello</t>\n\t<t>World</t>", "Hello World" },
        { "<t>caf\u00E9\u00A0\u2003bar</t>", "caf\u00E9 bar" },
        { "<t>1 <> 2</t>", "1 <> 2" },
    };
    for (const auto& c : cases) {
        writeZip(dir / "s.xlsx", { { "xl/sharedStrings.xml", c.xml } });
        EXPECT_EQ(ContentExtractor::extract(dir / "s.xlsx"), (ContentExtraction { c.text, ContentStrategy::xlsx, {} }))
            << c.xml;
    }
}

// Word processors split a word into runs wherever its formatting changes
// ("F" bold, "ee" plain; "H", subscript "2", "O"). The runs are one word;
// paragraphs, cells and slides are not.
TEST(OfficeReaders, RunsJoinIntoWordsAndBlocksStayApart)
{
    TempDir dir;
    writeZip(dir / "fees.docx",
        docxMembers("<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>F</w:t></w:r><w:r><w:t>ee</w:t></w:r></w:p>"
                    "<w:p><w:r><w:t>H</w:t></w:r><w:r><w:t>2</w:t></w:r><w:r><w:t>O</w:t></w:r></w:p>"));
    const std::string drawing = R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";
    writeZip(dir / "fees.pptx",
        {
            { "ppt/slides/slide1.xml",
                "<p:sld " + drawing
                    + R"( xmlns:p="p"><p:txBody><a:p><a:r><a:rPr b="1"/><a:t>F</a:t></a:r><a:r><a:t>ee</a:t></a:r></a:p>)"
                      "<a:p><a:r><a:t>CO</a:t></a:r><a:r><a:rPr baseline=\"-25000\"/><a:t>2</a:t></a:r></a:p>"
                      "</p:txBody><p:timing><p:attrName>style.visibility</p:attrName></p:timing></p:sld>" },
            { "ppt/slides/slide2.xml",
                "<p:sld " + drawing + R"( xmlns:p="p"><a:p><a:r><a:t>Total</a:t></a:r></a:p></p:sld>)" },
        });
    writeZip(dir / "fees.odt",
        {
            { "content.xml",
                R"(<office:document-content xmlns:office="o" xmlns:text="t" xmlns:table="tb"><office:body><office:text>)"
                R"(<text:p>F<text:span text:style-name="B">ee</text:span> and caf&#233;</text:p><text:h>H<text:span>2</text:span>O</text:h>)"
                R"(<table:table><table:table-row><table:table-cell><text:p>left</text:p></table:table-cell>)"
                R"(<table:table-cell><text:p>right</text:p></table:table-cell></table:table-row></table:table>)"
                R"(</office:text></office:body></office:document-content>)" },
        });

    struct Case {
        std::string name;
        std::string value;
        bool matched;
    };
    const Case cases[] = {
        { "fees.docx", "Fee", true },
        { "fees.docx", "H2O", true },
        { "fees.pptx", "Fee", true },
        { "fees.pptx", "CO2", true },
        { "fees.pptx", "F ee", false },
        { "fees.pptx", "eeCO", false },
        { "fees.pptx", "CO2Total", false },
        { "fees.pptx", "visibility", false },
        { "fees.odt", "Fee and caf\u00E9", true },
        { "fees.odt", "H2O", true },
        { "fees.odt", "H 2 O", false },
        { "fees.odt", "leftright", false },
        { "fees.odt", "left", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(containsResult(dir / c.name, c.value).matched, c.matched) << c.name << " / " << c.value;
}

// A shared-string cell stores the index of its text: "15" below is no value
// of the sheet, only the place of "Invoice total" in the string table.
TEST(OfficeReaders, SpreadsheetStringCellsReadAsTheirText)
{
    TempDir dir;
    std::string items;
    for (int i = 0; i < 15; ++i)
        items += "<si><t>Label " + std::string(1, static_cast<char>('A' + i)) + "</t></si>";
    items += "<si><r><t>Invoice </t></r><r><rPr><b/></rPr><t>total</t></r><rPh><t>PHONETIC</t></rPh></si>";
    items += "<si><t>Never used</t></si>";
    writeZip(dir / "sheet.xlsx",
        {
            { "xl/sharedStrings.xml", sharedStrings(items) },
            { "xl/worksheets/sheet1.xml",
                R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                R"(<row r="1"><c r="A1" t="s"><v>15</v></c><c r="B1"><v>240.5</v></c></row>)"
                R"(<row r="2"><c r="A2" t="inlineStr"><is><t>Inline note</t></is></c><c r="B2" t="s"><v>99</v></c>)"
                R"(<c r="C2"><f>SUM(B1:B1)</f><v>240.5</v></c></row></sheetData></worksheet>)" },
        });
    const std::pair<std::string, bool> cases[] = {
        { "Invoice total 240.5", true },
        { "15", false },
        { "99", false },
        { "PHONETIC", false },
        { "SUM", false },
        { "Inline note", true },
        { "Never used", true },
    };
    for (const auto& [value, matched] : cases)
        EXPECT_EQ(containsResult(dir / "sheet.xlsx", value).matched, matched) << value;
}

TEST(OfficeReaders, FailuresGiveTheirFormatsMessages)
{
    TempDir dir;
    writeFile(dir / "notzip.xlsx", "plain text, not an archive");
    writeZip(dir / "nomembers.xlsx", { { "docProps/app.xml", "<Properties>words</Properties>" } });
    writeZip(dir / "tagsonly.pptx", { { "ppt/slides/slide1.xml", "<p:sld> <a:t/> </p:sld>" } });
    writeZip(dir / "latin1.odt", { { "content.xml", "<p>caf\xE9</p>" } });
    writeZip(dir / "blank.docx",
        docxMembers("<w:p><w:r><w:t xml:space=\"preserve\">   </w:t></w:r></w:p><w:p><w:r><w:br/></w:r></w:p>"));
    writeZip(dir / "nobody.docx", { { "word/other.xml", "<w:document/>" } });
    writeZip(dir / "broken.docx", docxMembers("<w:p><w:t>unclosed</w:p>"));

    struct Case {
        std::string name;
        ContentExtraction expected;
    };
    const Case cases[] = {
        { "notzip.xlsx", noText("Could not read spreadsheet.") },
        { "nomembers.xlsx", noText("Could not read spreadsheet.") },
        { "tagsonly.pptx", noText("Presentation has no readable text.") },
        { "latin1.odt", noText("Could not read document.") },
        { "blank.docx", noText("Document has no readable text.") },
        { "nobody.docx", noText("Could not read document.") },
        { "broken.docx", noText("Could not read document.") },
        { "missing.odt", noText("Could not read document.") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentExtractor::extract(dir / c.name), c.expected) << c.name;
}

TEST(OfficeReaders, WordTextKeepsLeadingSpacesAndLeavesEntitiesUnexpanded)
{
    TempDir dir;
    writeZip(dir / "spaces.docx",
        docxMembers("<w:p><w:r><w:t xml:space=\"preserve\">  indented</w:t><w:tab/><w:t>cell</w:t></w:r></w:p>"));
    EXPECT_EQ(ContentExtractor::extract(dir / "spaces.docx"),
        (ContentExtraction { "  indented\tcell", ContentStrategy::officeDocument, {} }));

    // A document type declaration with nested entities must not make the
    // text expand: declared entities are not read at all.
    const std::string laughs
        = R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY a "aaaaaaaaaa">)"
          R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>)"
          R"(<w:document><w:body><w:p><w:r><w:t>x&c;y</w:t></w:r></w:p></w:body></w:document>)";
    writeZip(dir / "laughs.docx", { { "word/document.xml", laughs } });
    const auto result = ContentExtractor::extract(dir / "laughs.docx");
    ASSERT_TRUE(result.text) << result.message.value_or("");
    EXPECT_LT(result.text->size(), 16u);
    EXPECT_EQ(result.text->find("aaaa"), std::string::npos);
}

// Runs in a death-test child: exits 0 when the extraction of `path` gives
// `message` with the address space capped at 768 MB.
[[noreturn]] void extractWithin768MB(const std::string& path, const char* message)
{
    rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 768u << 20;
    ::setrlimit(RLIMIT_AS, &limit);
    const auto result = ContentExtractor::extract(path);
    std::exit(result.message == message ? 0 : 1);
}

// A spreadsheet of about a megabyte whose shared strings inflate to 1 GB.
// The reader stops at the text limit instead of inflating the member, in a
// child process whose address space could not hold the whole member.
TEST(OfficeReaders, AMemberThatInflatesPastTheLimitIsRefusedInBoundedMemory)
{
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer maps terabytes of shadow memory when the program
    // starts, so no cap on the address space leaves it room to run.
    GTEST_SKIP() << "the address space cannot be capped under AddressSanitizer";
#endif
    // Text recognition leaves worker threads behind; a forked child would
    // inherit their locks, so the child starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const auto bomb = dir / "bomb.xlsx";
    // The second archive declares a small inflated size in both headers, so
    // only the count of inflated bytes can stop it.
    const auto liar = dir / "liar.xlsx";
    runPython(R"(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('xl/sharedStrings.xml', 'w') as f:
        chunk = b'A' * (1 << 20)
        for _ in range(1024):
            f.write(chunk)
data = bytearray(open(sys.argv[1], 'rb').read())
local = data.find(b'PK\x03\x04')
central = data.find(b'PK\x01\x02')
struct.pack_into('<I', data, local + 22, 1000)
struct.pack_into('<I', data, central + 24, 1000)
open(sys.argv[2], 'wb').write(data)
)",
        { bomb, liar });
    ASSERT_LT(ContentExtractor::fileSize(bomb), 2u << 20);

    for (const auto& path : { bomb, liar }) {
        EXPECT_EXIT(extractWithin768MB(path, "Spreadsheet exceeds the 100 MB limit."), ::testing::ExitedWithCode(0), "")
            << path;
    }
}

} // namespace
