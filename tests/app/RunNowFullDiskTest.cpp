// A Run Now whose data folder fills up stops, and what it says holds: the
// actions it counts are those the history holds, and a file it changed
// without a history row is named to the user, whose alert then does not
// promise that every change can be undone.

#include "AppModelFixture.h"

#include "conditions/FinderTags.h"
#include "support/PrivateMounts.h"

#include <QEventLoop>

#include <filesystem>
#include <regex>
#include <set>

namespace mirabo::test {
namespace {

// Roomy enough for the store and its journal to start, and small enough to
// be filled quickly.
constexpr const char* dataHomeMount = "size=4m,mode=0700";

class RunNowFullDiskTest : public AppModelTest {
protected:
    std::string dataHome() const { return tmp / "home/.local/share"; }

    static Rule tagThenMove(const std::string& destination)
    {
        return rule("Tag and file", { condition(ConditionKind::extension_, Operator::is, "pdf") },
            { action(ActionKind::addTag, { { "tags", JSONValue::stringArray({ "filed" }) } }, 0),
                action(ActionKind::moveToFolder, { { "destination", JSONValue(destination) } }, 1) });
    }
};

TEST_F(RunNowFullDiskTest, EveryChangeHasItsRowOrIsNamedAndTheCountIsWhatTheHistoryHolds)
{
    constexpr int files = 400;
    for (int i = 0; i < files; ++i)
        writeFile(tmp / ("In/document-with-a-name-long-enough-to-fill-pages-" + std::to_string(i) + ".pdf"), "x");

    std::optional<AppModel::RunNowMessage> banner;
    QString alertTitle;
    QString alert;
    std::vector<HistoryEntry> rows;
    const auto refused = inPrivateMounts([&] {
        // The model, its threads and its store live in this thread's mount
        // namespace, and its queued results need an event loop here.
        QEventLoop loop;
        mounts::tmpfs(dataHome(), dataHomeMount);
        seed([](Database& db) { db.settings().set("paused", "1"); });
        auto& app = start();
        watch(tmp / "In", { tagThenMove(tmp / "Out") });
        // A little room, taken up by the first items of the run.
        mounts::useUpSpace(dataHome());
        const auto space = dataHome() + "/space";
        std::filesystem::resize_file(space, std::filesystem::file_size(space) - 64 * 1024);

        app.runNow();
        ASSERT_TRUE(waitUntil([&] { return !app.isRunningNow(); }));
        banner = app.runNowMessage();
        alertTitle = app.alertTitle();
        alert = app.errorMessage().value_or(QString());
        model.reset();

        // What the next start finds, once there is room again.
        std::filesystem::remove(dataHome() + "/space");
        Database next(databasePath());
        rows = next.withLock([](Database& db) { return db.history().list(std::nullopt, 0, std::nullopt); });
    });
    if (refused)
        GTEST_SKIP() << *refused;

    ASSERT_TRUE(banner);
    ASSERT_EQ(alertTitle, "Run Now stopped") << alert.toStdString();
    std::smatch counted;
    const auto text = banner->text.toStdString();
    ASSERT_TRUE(text.starts_with("Run stopped — ")) << text;
    const bool someApplied = std::regex_search(text, counted, std::regex("— (\\d+) actions? applied"));
    size_t applied = 0;
    std::set<std::string> recorded;
    for (const auto& row : rows) {
        if (row.status != HistoryStatus::applied)
            continue;
        ++applied;
        recorded.insert(row.actionKind == ActionKind::addTag ? row.originalPath : row.resultPath);
    }
    EXPECT_EQ(std::to_string(applied), someApplied ? counted[1].str() : "0") << text;

    // Every file the run touched: tagged where it is, or moved.
    std::vector<std::string> changed;
    for (const auto* folder : { "In", "Out" }) {
        for (const auto& entry : std::filesystem::directory_iterator(tmp / folder)) {
            if (!FinderTags::read(entry.path().string()).empty())
                changed.push_back(entry.path().string());
        }
    }
    ASSERT_FALSE(changed.empty());
    const auto said = alert.toStdString();
    const bool promisesUndo = said.find("every change it makes can be undone") != std::string::npos;
    size_t unrecorded = 0;
    for (const auto& path : changed) {
        // A moved file's tag and move have two rows; the tag's names where it
        // was tagged.
        const auto name = std::filesystem::path(path).filename().string();
        const bool hasRow = recorded.count(path) > 0;
        if (hasRow)
            continue;
        ++unrecorded;
        EXPECT_FALSE(promisesUndo) << path << " has no row, but the alert says:\n" << said;
        EXPECT_NE(said.find(name), std::string::npos) << path << " has no row and is not named:\n" << said;
    }
    if (unrecorded > 0) {
        EXPECT_NE(text.find("without history"), std::string::npos) << text;
    }
}

} // namespace
} // namespace mirabo::test
