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

TEST(RtfReader, DeepNestingDoesNotGrowWithoutBound)
{
    TempDir dir;
    std::string rtf = R"({\rtf1 start )";
    rtf += std::string(200'000, '{') + "inner" + std::string(200'000, '}') + " end}";
    writeFile(dir / "deep.rtf", rtf);
    EXPECT_EQ(ContentExtractor::extract(dir / "deep.rtf"), text("start inner end", ContentStrategy::rtf));
}

// No Word 97 file can be made on this machine without an office suite, so
// the real antiword is tested on what it must refuse, and the reader's use
// of it (arguments, output, time limit) with stand-in programs.
class Word97Reader : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body) { return writeScript(dir / name, body); }

    TempDir dir;
};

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
