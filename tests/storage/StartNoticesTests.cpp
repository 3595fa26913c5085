// What a start must tell the user stays in the file beside the store until
// the window has shown it, and the file is read as far as it is whole.

#include "platform/UniqueFd.h"
#include "storage/Database.h"
#include "storage/StartNotices.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>

namespace mirabo {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

const StartNotice first { "Moves left unfinished",
    "Mirabo was stopped while moving \u201C/a\u201D to \u201C/b\u201D." };
const StartNotice second { "History file damaged", "The damaged file was kept as /x.damaged-1." };

TEST(StartNotices, KeptUntilShownAndReadAsFarAsWhole)
{
    struct Case {
        const char* what;
        // What an earlier start left in the file.
        std::string bytes;
        std::vector<StartNotice> pending;
    };
    const auto whole = StartNotices::header() + StartNotices::record(first) + StartNotices::record(second);
    const Case cases[] {
        { "none yet", "", {} },
        { "two not shown", whole, { first, second } },
        { "the second cut short by a kill", whole.substr(0, whole.size() - 5), { first } },
        { "the second's length cut short",
            whole.substr(0, StartNotices::headerSize + StartNotices::record(first).size() + 3), { first } },
        { "all shown", StartNotices::header(), {} },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        TempDir dir;
        const auto store = dir / "mirabo.db";
        const auto path = Database::startNoticesPath(store);
        if (!each.bytes.empty())
            writeFile(path, each.bytes);
        {
            Database db(store);
            EXPECT_EQ(db.startNotices(), each.pending);
        }
        // Not shown: the next start has them too, and a notice found again is
        // not kept twice.
        const auto folder = UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        {
            StartNotices notices(folder.get(), path);
            notices.keep({ first });
            auto expected = each.pending;
            if (expected.empty() || expected.front() != first)
                expected.push_back(first);
            EXPECT_EQ(notices.pending(), expected);
        }
        {
            Database db(store);
            EXPECT_FALSE(db.startNotices().empty());
            db.startNoticesShown();
        }
        EXPECT_EQ(readFile(path), StartNotices::header());
        Database db(store);
        EXPECT_TRUE(db.startNotices().empty());
    }
}

TEST(StartNotices, AFileOfANewerFormatRefusesToStart)
{
    TempDir dir;
    const auto store = dir / "mirabo.db";
    const auto path = Database::startNoticesPath(store);
    std::string bytes = StartNotices::header() + StartNotices::record(first);
    bytes[8] = static_cast<char>(StartNotices::formatVersion + 1);
    writeFile(path, bytes);
    try {
        Database db(store);
        FAIL() << "opened";
    } catch (const SQLiteError& error) {
        EXPECT_NE(std::string(error.what()).find("newer version of Mirabo"), std::string::npos) << error.what();
    }
    EXPECT_EQ(readFile(path), bytes);
}

} // namespace
} // namespace mirabo
