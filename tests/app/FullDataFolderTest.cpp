// A Run Now or watching whose data folder fills up stops, and what it says
// holds: the actions it counts are those the history holds, and a file it
// changed without a history row is named to the user, whose alert then does
// not promise that every change can be undone.

#include "AppModelFixture.h"

#include "conditions/FinderTags.h"
#include "support/PrivateMounts.h"
#include "watching/WatcherCoordinator.h"

#include <QEventLoop>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <utility>

namespace mirabo::test {
namespace {

// Roomy enough for the store and its journal to start, and small enough to
// be filled quickly.
constexpr const char* dataHomeMount = "size=4m,mode=0700";

class FullDataFolderTest : public AppModelTest {
protected:
    std::string dataHome() const { return tmp / "home/.local/share"; }

    // Fills the data folder's file system but for a little room, which the
    // first items take up.
    void leaveLittleRoom()
    {
        mounts::useUpSpace(dataHome());
        const auto space = dataHome() + "/space";
        std::filesystem::resize_file(space, std::filesystem::file_size(space) - 64 * 1024);
    }

    // What the next start finds, once there is room again.
    std::vector<HistoryEntry> rowsAfterRoomIsMade()
    {
        model.reset();
        std::filesystem::remove(dataHome() + "/space");
        Database next(databasePath());
        return next.withLock([](Database& db) { return db.history().list(std::nullopt, 0, std::nullopt); });
    }

    // Each file the rules tagged, in "In" or moved to "Out", has an applied
    // row or is named in `alert`, which then does not promise that every
    // change can be undone. Returns how many applied rows there are and how
    // many files have none.
    std::pair<size_t, size_t> expectEveryChangeRecordedOrNamed(
        const std::vector<HistoryEntry>& rows, const std::string& said)
    {
        size_t applied = 0;
        std::set<std::string> recorded;
        for (const auto& row : rows) {
            if (row.status != HistoryStatus::applied)
                continue;
            ++applied;
            recorded.insert(row.actionKind == ActionKind::addTag ? row.originalPath : row.resultPath);
        }
        std::vector<std::string> changed;
        for (const auto* folder : { "In", "Out" }) {
            for (const auto& entry : std::filesystem::directory_iterator(tmp / folder)) {
                if (!FinderTags::read(entry.path().string()).empty())
                    changed.push_back(entry.path().string());
            }
        }
        EXPECT_FALSE(changed.empty());
        const bool promisesUndo = said.find("every change it makes can be undone") != std::string::npos;
        size_t unrecorded = 0;
        for (const auto& path : changed) {
            // A moved file's tag and move have two rows; the tag's names where
            // it was tagged.
            if (recorded.count(path) > 0)
                continue;
            ++unrecorded;
            EXPECT_FALSE(promisesUndo) << path << " has no row, but the alert says:\n" << said;
            EXPECT_NE(said.find(std::filesystem::path(path).filename().string()), std::string::npos)
                << path << " has no row and is not named:\n"
                << said;
        }
        return { applied, unrecorded };
    }

    static Rule tagThenMove(const std::string& destination)
    {
        return rule("Tag and file", { condition(ConditionKind::extension_, Operator::is, "pdf") },
            { action(ActionKind::addTag, { { "tags", JSONValue::stringArray({ "filed" }) } }, 0),
                action(ActionKind::moveToFolder, { { "destination", JSONValue(destination) } }, 1) });
    }
};

TEST_F(FullDataFolderTest, RunNowNamesEveryChangeWithoutARowAndCountsWhatTheHistoryHolds)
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
        leaveLittleRoom();

        app.runNow();
        ASSERT_TRUE(waitUntil([&] { return !app.isRunningNow(); }));
        banner = app.runNowMessage();
        alertTitle = app.alertTitle();
        alert = app.errorMessage().value_or(QString());
        rows = rowsAfterRoomIsMade();
    });
    if (refused)
        GTEST_SKIP() << *refused;

    ASSERT_TRUE(banner);
    ASSERT_EQ(alertTitle, "Run Now stopped") << alert.toStdString();
    std::smatch counted;
    const auto text = banner->text.toStdString();
    ASSERT_TRUE(text.starts_with("Run stopped — ")) << text;
    const bool someApplied = std::regex_search(text, counted, std::regex("— (\\d+) actions? applied"));
    const auto [applied, unrecorded] = expectEveryChangeRecordedOrNamed(rows, alert.toStdString());
    EXPECT_EQ(std::to_string(applied), someApplied ? counted[1].str() : "0") << text;
    if (unrecorded > 0) {
        EXPECT_NE(text.find("without history"), std::string::npos) << text;
    }
}

TEST_F(FullDataFolderTest, WatchingNamesEveryChangeWithoutARowAndCountsWhatTheHistoryHolds)
{
    constexpr int batch = 50;
    constexpr int mostBatches = 40;
    // A stop whose item's rows reached the journal loses nothing; watching
    // is resumed then, on a data folder fuller still.
    constexpr int mostStops = 8;
    QString alertTitle;
    QString alert;
    int64_t told = 0;
    std::vector<HistoryEntry> rows;
    const auto refused = inPrivateMounts([&] {
        QEventLoop loop;
        mounts::tmpfs(dataHome(), dataHomeMount);
        auto& app = startWatching();
        const auto in = watch(tmp / "In", { tagThenMove(tmp / "Out") }).path;
        leaveLittleRoom();

        int written = 0;
        for (int stop = 0; stop < mostStops; ++stop) {
            // Files arrive, a batch at a time, until watching pauses for
            // the full data folder.
            for (int round = 0; round < mostBatches && !app.paused(); ++round) {
                std::vector<std::string> arrived;
                for (int i = 0; i < batch; ++i) {
                    arrived.push_back(tmp
                        / ("In/document-with-a-name-long-enough-to-fill-pages-" + std::to_string(written++) + ".pdf"));
                    writeFile(arrived.back(), "x");
                }
                ASSERT_TRUE(waitUntil([&] {
                    return app.paused() || std::none_of(arrived.begin(), arrived.end(), [](const std::string& path) {
                        return std::filesystem::exists(path);
                    });
                }));
            }
            ASSERT_TRUE(app.paused()) << "the data folder never filled up";
            ASSERT_TRUE(waitUntil([&] { return !app.coordinator().isProcessing(in); }));
            // What the last run told the model, posted to it before the run
            // ended.
            QCoreApplication::sendPostedEvents();
            // The alert and the notification of what was done, each
            // gathered for a few seconds.
            delays.advance(std::chrono::seconds(5));
            alertTitle = app.alertTitle();
            alert = app.errorMessage().value_or(QString());
            if (alert.contains(QStringLiteral("no history entry")))
                break;
            app.togglePaused();
            waitForWatches();
        }
        for (const auto& [title, body] : poster.posts) {
            std::smatch counted;
            if (std::regex_search(title, counted, std::regex("applied (\\d+) actions?")))
                told += std::stoll(counted[1].str());
        }
        rows = rowsAfterRoomIsMade();
    });
    if (refused)
        GTEST_SKIP() << *refused;

    ASSERT_EQ(alertTitle, "Watching problem") << alert.toStdString();
    const auto [applied, unrecorded] = expectEveryChangeRecordedOrNamed(rows, alert.toStdString());
    EXPECT_EQ(static_cast<size_t>(told), applied) << unrecorded << " files have no row";
}

} // namespace
} // namespace mirabo::test
