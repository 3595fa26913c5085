/*
 * Checks what is read from the attributes that record where a file came from, and the conditions
 * built on them. The attributes are written by the project's own writer, by python's plistlib or
 * by a real curl download, then read back directly and through ConditionEvaluator. The fixture's
 * file member names the item under test, and holds evaluates whatever it names at that moment, so
 * the curl test can point it at the downloaded file.
 */
#include "Fixtures.h"

#include "conditions/ConditionEvaluator.h"
#include "conditions/DownloadMetadata.h"
#include "platform/ExtendedAttributes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

using Strings = std::vector<std::string>;

class DownloadMetadataTest : public XattrTest {
protected:
    DownloadMetadataTest()
        : XattrTest("download.zip")
    {
    }

    void setAttribute(const std::string& name, const std::string& value)
    {
        // A failed ASSERT leaves this helper but not the calling test, which goes on to its own
        // expectations.
        ASSERT_EQ(extendedAttributes::write(file, name, value), 0);
    }

    // The argument is pasted into Python source, so it must be a valid Python literal such as
    // ['a', 1].
    void setWhereFroms(const std::string& pythonList)
    {
        writePropertyList(DownloadMetadata::whereFromsAttribute, pythonList);
    }

    bool holds(ConditionKind kind, Operator op, const std::string& value)
    {
        return ConditionEvaluator::evaluate(makeCondition(kind, op, value), file);
    }
};

TEST(QuarantineRecord, AgentField)
{
    struct Case {
        std::string record;
        std::optional<std::string> agent;
    };
    // The agent is the third field, with surrounding blanks removed and percent escapes decoded; a
    // blank field counts as none. A broken escape leaves the text as stored, and the field may end
    // at the end of the record instead of at a semicolon. In the last case the third field is
    // readable, but the invalid byte in the first makes the whole record yield nothing.
    const Case cases[] = {
        { "0083;65f1c2a0;Safari;", "Safari" },
        { "0083;65f1c2a0", std::nullopt },
        { "0083;65f1c2a0;", std::nullopt },
        { "0083;65f1c2a0;  \t;ABC", std::nullopt },
        { "0083;65f1c2a0;Google%20Chrome;ABC", "Google Chrome" },
        { "0083;65f1c2a0; Fire%zzfox ;ABC", "Fire%zzfox" },
        { "0083;65f1c2a0;App%2;", "App%2" },
        { "0083;65f1c2a0;%FF;", "%FF" }, // decodes to invalid UTF-8: kept as stored
        { "0083;65f1c2a0;curl;ABC;more;fields", "curl" },
        { "0083;65f1c2a0;Caf%C3%A9", "Caf\u00E9" },
        { "\xFF;x;Safari;", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadMetadata::agentFromQuarantine(c.record), c.agent) << c.record;
}

TEST_F(DownloadMetadataTest, WhereFromListKeepsStringsAndWebAddressesKeepTheirCase)
{
    setWhereFroms("['HTTPS://Example.com/A.zip', 42, 'mailto:x@example.com', 'http://ref.example/']");
    EXPECT_EQ(DownloadMetadata::whereFroms(file),
        (Strings { "HTTPS://Example.com/A.zip", "mailto:x@example.com", "http://ref.example/" }));
    // The number was dropped from the raw list above; here the mailto entry goes too. The
    // upper-case scheme still counts as a web address.
    EXPECT_EQ(DownloadMetadata::websiteURLs(file), (Strings { "HTTPS://Example.com/A.zip", "http://ref.example/" }));

    EXPECT_TRUE(holds(ConditionKind::rawWhereFromMetadata, Operator::startsWith, "mailto:"));
    EXPECT_FALSE(holds(ConditionKind::downloadedFromWebsite, Operator::startsWith, "mailto:"));
    EXPECT_TRUE(holds(ConditionKind::downloadedFromWebsite, Operator::contains, "Example.com"));
    // Differs from the stored address in case alone, so a comparison that ignored case would
    // match.
    EXPECT_FALSE(holds(ConditionKind::downloadedFromWebsite, Operator::contains, "example.com/a"));
}

TEST_F(DownloadMetadataTest, FreedesktopOriginAttributesStandInForAMissingList)
{
    EXPECT_EQ(DownloadMetadata::whereFroms(file), Strings {});
    setAttribute(DownloadMetadata::referrerURLAttribute, "https://ref.example/page");
    EXPECT_EQ(DownloadMetadata::whereFroms(file), Strings { "https://ref.example/page" });
    setAttribute(DownloadMetadata::originURLAttribute, "https://cdn.example/file.zip");
    // The origin comes first although the referrer was written first: the order is fixed by the
    // reader.
    EXPECT_EQ(
        DownloadMetadata::whereFroms(file), (Strings { "https://cdn.example/file.zip", "https://ref.example/page" }));

    // A recorded list wins, even one that holds no strings.
    setWhereFroms("[1]");
    EXPECT_EQ(DownloadMetadata::whereFroms(file), Strings {});
}

TEST_F(DownloadMetadataTest, DownloadingApplicationConditions)
{
    struct Case {
        Operator op;
        std::string value;
        bool withChrome;
        bool withoutRecord;
    };
    // With "Chrome" stored, "is" accepts both the short and the full name, and "isNot" rejects
    // both. The text operators see just the stored name, so startsWith "Google" fails. Without a
    // record the negative operators hold and the others do not.
    const Case cases[] = {
        { Operator::is, "Chrome", true, false },
        { Operator::is, "Google Chrome", true, false },
        { Operator::is, "chrome", false, false },
        { Operator::isNot, "Google Chrome", false, true },
        { Operator::isNot, "Safari", true, true },
        { Operator::contains, "hro", true, false },
        { Operator::doesNotContain, "hro", false, true },
        { Operator::startsWith, "Google", false, false },
        { Operator::matchesRegex, "^C.*e$", true, false },
        { Operator::before, "Chrome", false, false },
    };
    // This pass must come before the attribute is written, since both passes use the same file.
    for (const auto& c : cases)
        EXPECT_EQ(holds(ConditionKind::downloadedWithApp, c.op, c.value), c.withoutRecord) << c.value;
    setAttribute(DownloadMetadata::quarantineAttribute, "0083;65f1c2a0;Chrome;5E2B");
    for (const auto& c : cases)
        EXPECT_EQ(holds(ConditionKind::downloadedWithApp, c.op, c.value), c.withChrome) << c.value;
}

TEST_F(DownloadMetadataTest, RealCurlDownloadRecordsItsAddress)
{
    // If curl is not installed the exit code is -1, which leads to the same skip as a curl without
    // the option.
    const auto help = runProgram({ "curl", "--help", "all" });
    if (help.exitCode != 0 || help.output.find("--xattr") == std::string::npos)
        GTEST_SKIP() << "curl with --xattr is not available";

    const auto served = dir / "served";
    ASSERT_EQ(runProgram({ "mkdir", served }).exitCode, 0);
    writeFile(served + "/report.pdf", "%PDF-1.4 fixture");
    // Port 0 lets the kernel pick a free port; the server prints it once bound.
    BackgroundProgram server({ "python3", "-c",
        "import http.server, functools, sys\n"
        "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
        "server = http.server.HTTPServer(('127.0.0.1', 0), handler)\n"
        "print(server.server_address[1], flush=True)\n"
        "server.serve_forever()",
        served });
    ASSERT_TRUE(server.started());
    // A successful start does not mean the server is listening, so the test waits for the port.
    // The server flushes because Python buffers output to a pipe; without that this read would
    // block. An empty line means the server ended before printing.
    const auto port = server.readLine();
    ASSERT_FALSE(port.empty()) << "the loopback server did not start";

    const auto url = "http://127.0.0.1:" + port + "/report.pdf";
    const auto target = dir / "report.pdf";
    // The target lies in the temporary folder whose attribute support SetUp has already checked.
    ASSERT_EQ(runProgram({ "curl", "--silent", "--fail", "--xattr", "--output", target, url }).exitCode, 0);

    EXPECT_EQ(DownloadMetadata::whereFroms(target), Strings { url });
    EXPECT_EQ(DownloadMetadata::websiteURLs(target), Strings { url });
    file = target;
    EXPECT_TRUE(holds(ConditionKind::downloadedFromWebsite, Operator::startsWith, "http://127.0.0.1:"));
}

} // namespace
