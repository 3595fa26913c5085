#include "ReaderFixtures.h"

#include "conditions/ConditionEvaluator.h"
#include "conditions/ContentExtractor.h"
#include "conditions/readers/Readers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

TEST(RtfReader, DocumentsMatchAContainsCondition)
{
    TempDir dir;
    writeFile(dir / "note.rtf",
        R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss Helvetica;}}{\colortbl;\red255\green0\blue0;})"
        R"({\*\generator Writer 1.0;}\f0\fs24 Caf\'e9 costs 5\u8364? today\par Second \b line\b0})");
    ASSERT_EQ(::mkdir((dir / "bundle.rtfd").c_str(), 0700), 0);
    writeFile(dir / "bundle.rtfd/TXT.rtf", R"({\rtf1\ansi Packaged minutes\par})");
    writeFile(dir / "bundle.rtfd/image.png", "not text");

    EXPECT_TRUE(contains(dir / "note.rtf", "Caf\u00E9 costs 5\u20AC today"));
    EXPECT_TRUE(contains(dir / "note.rtf", "today\nSecond line"));
    EXPECT_FALSE(contains(dir / "note.rtf", "Helvetica"));
    EXPECT_FALSE(contains(dir / "note.rtf", "Writer"));
    EXPECT_TRUE(contains(dir / "bundle.rtfd", "Packaged minutes"));
    EXPECT_EQ(ContentExtractor::extract(dir / "bundle.rtfd").strategy, ContentStrategy::rtf);
}

TEST(RtfReader, TextOfControlWordsAndGroups)
{
    TempDir dir;
    struct Case {
        std::string rtf;
        ContentExtraction expected;
    };
    const Case cases[] = {
        { R"({\rtf1 a\tab b\line c\~d\emdash e})", text("a\tb\nc\u00A0d\u2014e", ContentStrategy::rtf) },
        { R"({\rtf1 \{braces\} and \\ backslash})", text("{braces} and \\ backslash", ContentStrategy::rtf) },
        // \uc2: two fallback characters follow each \u, here an escape and a letter.
        { R"({\rtf1\uc2 x\u20320\'c4y z})", text("x\u4F60 z", ContentStrategy::rtf) },
        // A character outside the basic plane as a surrogate pair.
        { R"({\rtf1 \u-10179?\u-8704?})", text("\U0001F600", ContentStrategy::rtf) },
        { R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8})", text("\u041F\u0440\u0438", ContentStrategy::rtf) },
        { R"({\rtf1{\field{\*\fldinst HYPERLINK "x"}{\fldrslt Link text}}})", text("Link text", ContentStrategy::rtf) },
        { R"({\rtf1  \par\par  })", noText("Document has no readable text.") },
        { "plain words, no RTF", noText("Could not read document.") },
    };
    for (const auto& c : cases) {
        writeFile(dir / "case.rtf", c.rtf);
        EXPECT_EQ(ContentExtractor::extract(dir / "case.rtf"), c.expected) << c.rtf;
    }

    // A package that is a plain file, or lacks its TXT.rtf, cannot be read.
    writeFile(dir / "flat.rtfd", R"({\rtf1 text})");
    ASSERT_EQ(::mkdir((dir / "empty.rtfd").c_str(), 0700), 0);
    EXPECT_EQ(ContentExtractor::extract(dir / "flat.rtfd"), noText("Could not read document."));
    EXPECT_EQ(ContentExtractor::extract(dir / "empty.rtfd"), noText("Could not read document."));
}

// Word processors give each font the character set of its script; the
// bytes of a Cyrillic or Central European font are not in the document's
// code page.
TEST(RtfReader, EachFontDecodesInItsOwnCharacterSet)
{
    TempDir dir;
    struct Case {
        std::string rtf;
        std::string text;
    };
    const Case cases[] = {
        { R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fnil\fcharset238 Arial CE;}{\f1\fnil\fcharset204 Arial CYR;}})"
          R"(\f0 \'c8esk\'e1 \f1 \'cc\'ee\'f1\'ea\'e2\'e0})",
            "\u010Cesk\u00E1 \u041C\u043E\u0441\u043A\u0432\u0430" },
        // \cpg names the code page itself and wins over the charset.
        { R"({\rtf1\ansi{\fonttbl{\f2\fcharset0\cpg1253 Greek;}}\f2 \'e1\'e2})", "\u03B1\u03B2" },
        // A font's code page ends with its group; the document's is back.
        { R"({\rtf1\ansi{\fonttbl{\f1\fcharset204 Arial CYR;}}{\f1 \'cc}\'cc})", "\u041C\u00CC" },
        // The default font applies where no font is named.
        { R"({\rtf1\ansi\deff1{\fonttbl{\f1\fcharset204 Arial CYR;}}\'cc\'e8\'f0})", "\u041C\u0438\u0440" },
        // Shift-JIS fonts and the Mac Japanese code page ICU knows as such.
        { R"({\rtf1\ansi{\fonttbl{\f3\fcharset128 MS Mincho;}}\f3 \'82\'a0})", "\u3042" },
        { R"({\rtf1\mac\ansicpg10001 \'82\'a0})", "\u3042" },
        { R"({\rtf1\mac\ansicpg10000 \'8e})", "\u00E9" },
    };
    for (const auto& c : cases) {
        writeFile(dir / "case.rtf", c.rtf);
        EXPECT_EQ(ContentExtractor::extract(dir / "case.rtf"), text(c.text, ContentStrategy::rtf)) << c.rtf;
    }
}

TEST(RtfReader, HeadersFootersAndNotesStandApartFromTheBody)
{
    TempDir dir;
    writeFile(dir / "notes.rtf",
        R"({\rtf1\ansi{\headerl Left head}{\headerr Right head}{\headerf First head}{\footerl Left foot})"
        R"({\footerr Right foot}{\footerf First foot}{\footnote Foot note}Body{\header Head}text})");
    EXPECT_FALSE(contains(dir / "notes.rtf", "head"));
    EXPECT_FALSE(contains(dir / "notes.rtf", "foot"));
    EXPECT_TRUE(contains(dir / "notes.rtf", "Foot note Body text"));
}

TEST(RtfReader, DeepNestingDoesNotGrowWithoutBound)
{
    TempDir dir;
    std::string rtf = R"({\rtf1 start )";
    rtf += std::string(200'000, '{') + "inner" + std::string(200'000, '}') + " end}";
    writeFile(dir / "deep.rtf", rtf);
    EXPECT_EQ(ContentExtractor::extract(dir / "deep.rtf"), text("start inner end", ContentStrategy::rtf));
}

// The smallest Word 97 document antiword reads: a compound file holding a
// WordDocument stream (the file information block and the text as 8-bit
// characters) and a 1Table stream with a piece table of one piece, default
// document properties and an empty style sheet (without those two antiword
// reads past its buffers and its output varies). No office suite is needed
// to make it. Arguments: output path, text.
const char* const word97Writer = R"PY(
import struct, sys
SECTOR = 512
ENDOFCHAIN, FREESECT, FATSECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF

def word_document(text):
    body = text.encode('cp1252')
    stream = bytearray(4096)
    struct.pack_into('<HHHHHH', stream, 0, 0xA5EC, 0x00C1, 0x6027, 0x0409, 0, 0x0200)  # wIdent nFib nProduct lid pnNext flags(1Table)
    struct.pack_into('<H', stream, 0x0C, 0x00BF)      # nFibBack
    struct.pack_into('<II', stream, 0x18, 0x800, 0x800 + len(body))  # fcMin fcMac
    struct.pack_into('<H', stream, 0x20, 14)          # csw
    struct.pack_into('<H', stream, 0x3E, 22)          # cslw
    struct.pack_into('<I', stream, 0x40, 0x800 + len(body))  # cbMac
    struct.pack_into('<I', stream, 0x4C, len(body))   # ccpText
    struct.pack_into('<H', stream, 0x98, 93)          # cbRgFcLcb
    struct.pack_into('<II', stream, 0x01A2, 0, 21)    # fcClx lcbClx in the table stream
    struct.pack_into('<II', stream, 0x0192, 32, 544)  # fcDop lcbDop: document properties, all defaults
    struct.pack_into('<II', stream, 0x00A2, 600, 20)  # fcStshf lcbStshf: a style sheet without styles
    stream[0x800:0x800 + len(body)] = body
    return bytes(stream)

def table(text):
    n = len(text.encode('cp1252'))
    plc = struct.pack('<II', 0, n) + struct.pack('<HIH', 0, (0x800 * 2) | 0x40000000, 0)
    clx = bytes([2]) + struct.pack('<I', len(plc)) + plc
    stream = bytearray(4096)
    stream[0:len(clx)] = clx
    struct.pack_into('<HHH', stream, 600, 18, 0, 10)  # cbStshi, cstd, cbSTDBaseInFile
    return bytes(stream)

def dir_entry(name, kind, child=NOSTREAM, left=NOSTREAM, right=NOSTREAM, start=ENDOFCHAIN, size=0):
    encoded = (name + '\0').encode('utf-16-le') if name else b''
    e = bytearray(128)
    e[0:len(encoded)] = encoded
    struct.pack_into('<HBB', e, 64, len(encoded), kind, 1)
    struct.pack_into('<III', e, 68, left, right, child)
    struct.pack_into('<II', e, 116, start, size)
    return bytes(e)

def cfb(streams):
    # sector 0: FAT, sector 1: directory, then the streams in order
    fat = [FATSECT, ENDOFCHAIN]
    data = b''
    starts = []
    for _, content in streams:
        count = len(content) // SECTOR
        first = len(fat)
        starts.append(first)
        fat += [first + i + 1 for i in range(count - 1)] + [ENDOFCHAIN]
        data += content
    fat += [FREESECT] * (128 - len(fat))
    header = bytearray(SECTOR)
    header[0:8] = bytes.fromhex('D0CF11E0A1B11AE1')
    struct.pack_into('<HHHHH', header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into('<IIIIIIII', header, 40, 0, 1, 1, 0, 0x1000, ENDOFCHAIN, 0, ENDOFCHAIN)
    struct.pack_into('<I', header, 72, 0)
    difat = [0] + [FREESECT] * 108
    struct.pack_into('<109I', header, 76, *difat)
    # Entry 1 WordDocument is the tree's root; 1Table (shorter name) sorts left of it.
    directory = dir_entry('Root Entry', 5, child=1)
    directory += dir_entry(streams[0][0], 2, left=2, start=starts[0], size=len(streams[0][1]))
    directory += dir_entry(streams[1][0], 2, start=starts[1], size=len(streams[1][1]))
    directory += dir_entry('', 0)
    return bytes(header) + struct.pack('<128I', *fat) + directory + data

text = sys.argv[2]
open(sys.argv[1], 'wb').write(cfb([('WordDocument', word_document(text + '\r')), ('1Table', table(text + '\r'))]))
)PY";

// The real antiword on a Word 97 document this test writes itself, on what
// it must refuse, and the reader's use of it (arguments, output, time limit)
// with stand-in programs.
class Word97Reader : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body) { return writeScript(dir / name, body); }

    TempDir dir;
};

TEST_F(Word97Reader, RealAntiwordReadsAWord97Document)
{
    runPython(word97Writer, { dir / "memo.doc", "Caf\u00E9 memo 4711 from accounting" });
    EXPECT_TRUE(contains(dir / "memo.doc", "Caf\u00E9 memo 4711"));
    EXPECT_EQ(ContentExtractor::extract(dir / "memo.doc").strategy, ContentStrategy::officeDocument);
}

TEST_F(Word97Reader, RealAntiwordRefusesWhatIsNoWordDocument)
{
    writeFile(dir / "fake.doc", "This is plain text that only calls itself a Word document.");
    EXPECT_EQ(ContentExtractor::extract(dir / "fake.doc"), noText("Could not read document."));
    EXPECT_EQ(ContentExtractor::extract(dir / "missing.doc"), noText("Could not read document."));
}

TEST_F(Word97Reader, OutputOfTheConverterIsTheText)
{
    // Prints its arguments, one per line, as the document's text.
    readers::WordProcessorPrograms programs;
    programs.antiword = script("echo-args", "for a in \"$@\"; do echo \"$a\"; done\n");
    writeFile(dir / "-report.doc", "x");
    const auto result = readers::readWordProcessor(dir / "-report.doc", WordProcessorType::doc, programs);
    EXPECT_EQ(result.outcome, ReaderResult::Outcome::text);
    EXPECT_EQ(result.text, "-m\nUTF-8.txt\n-w\n0\n--\n" + dir / "-report.doc" + "\n");

    programs.antiword = script("blank", "printf '  \\n\\n'\n");
    EXPECT_EQ(readers::readWordProcessor(dir / "-report.doc", WordProcessorType::doc, programs).outcome,
        ReaderResult::Outcome::noText);
    programs.antiword = script("fails", "echo 'partial text'; exit 1\n");
    EXPECT_EQ(readers::readWordProcessor(dir / "-report.doc", WordProcessorType::doc, programs).outcome,
        ReaderResult::Outcome::cannotRead);
}

TEST_F(Word97Reader, AConverterThatHangsIsStoppedAtItsLimit)
{
    readers::WordProcessorPrograms programs;
    programs.antiword = script("hangs", "echo $$ > \"" + dir / "pid" + "\"\nexec sleep 600\n");
    programs.timeLimit = std::chrono::milliseconds(100);
    writeFile(dir / "a.doc", "x");
    EXPECT_EQ(readers::readWordProcessor(dir / "a.doc", WordProcessorType::doc, programs).outcome,
        ReaderResult::Outcome::cannotRead);
    // Stopped and reaped: the process is gone, not a zombie left behind.
    const auto pid = std::stoi(readFile(dir / "pid"));
    EXPECT_NE(::kill(pid, 0), 0);
}

} // namespace
