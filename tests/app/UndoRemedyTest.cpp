/*
 * Follows an undo that is refused because a watching rule would move the file straight back, and
 * the alert that offers ways around it. Each test sets up the rule, the moved file and its history
 * entry by hand, then clicks Undo in a real content view and waits for the alert. One test runs
 * once for each remedy button and checks the disk, the rule, the pause state and the history
 * afterwards. The other makes the database refuse writes, so that the remedy itself fails and must
 * say so.
 */
#include "ScreenFixture.h"

#include "components/Buttons.h"
#include "shell/ContentView.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace mirabo::test {
namespace {

class RefusedUndoTest : public ScreenTest {
protected:
    // Clicks Undo on Activity's one row, whose undo a watching rule refuses,
    // and waits for the refusal.
    bool clickUndoUntilRefused(ContentView& content)
    {
        // The view has to process the switch to the history before its Undo button can be found.
        model->openHistory();
        settle();
        auto* undo = content.findChild<StyledButton*>(QStringLiteral("undoButton"));
        if (undo == nullptr)
            return false;
        QTest::mouseClick(undo, Qt::LeftButton);
        // False means the button was missing or no alert came in time, so callers must assert the
        // result before they use the alert.
        return testing::waitFor([&] { return content.alert() != nullptr && content.alert()->isVisible(); });
    }
};

// The undo of a move that a watching rule would make again at once is
// refused; the alert offers what lets it through, and that retries it.
class UndoRemedyTest : public RefusedUndoTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(UndoRemedyTest, ARefusedUndoGoesThroughOnceWatchingIsPausedOrTheRuleIsOff)
{
    // The parameter is the object name of the button to click, and the expected end state is
    // derived from it too.
    const QString remedy = QString::fromLatin1(GetParam());
    startWatching();
    // Matches any pdf in the watched folder, so a.pdf put back into In would go to Out again. The
    // rule's name is what the alert must quote.
    Rule movePdfs = rule("Old images", { condition(ConditionKind::extension_, Operator::is, "pdf") },
        { action(ActionKind::moveToFolder, { { "destination", JSONValue(tmp / "Out") } }) });
    const WatchedFolder in = watch(tmp / "In", { movePdfs });
    const std::string from = tmp / "In/a.pdf";
    const std::string to = tmp / "Out/a.pdf";
    // The move is staged: the file exists only at its destination, and the history entry claims it
    // came from In. The batch name "b" is used again below to read the entry back.
    writeFile(to, "moved");
    storeHistory({ moveEntry("r1", "b", from, to) });

    auto* content = show(new ContentView(*model, *theme), QSize(1000, 700));
    ASSERT_TRUE(clickUndoUntilRefused(*content));
    AlertBox* alert = content->alert();
    EXPECT_EQ(alert->text(), "The rule \"Old images\" would immediately reprocess this file once it's restored.");
    auto* pause = alert->findChild<QAbstractButton*>(QStringLiteral("pauseAndUndoButton"));
    auto* turnOff = alert->findChild<QAbstractButton*>(QStringLiteral("turnRulesOffAndUndoButton"));
    ASSERT_NE(pause, nullptr);
    ASSERT_NE(turnOff, nullptr);
    EXPECT_EQ(pause->text(), "Pause Watching and Undo");
    EXPECT_EQ(turnOff->text(), "Turn Off Rule and Undo");
    EXPECT_TRUE(turnOff->accessibleDescription().contains("Old images"));
    // For review, light and dark: the alert with its remedies.
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    // Both pictures are taken before a remedy is clicked, while the alert is still up. Settling
    // after each palette change lets the alert restyle before it is saved.
    for (const bool dark : { false, true }) {
        QApplication::setPalette(desktopPalette(dark));
        settle();
        EXPECT_TRUE(Screenshot::save(
            alert, folder + (dark ? QStringLiteral("/undo-refused-alert-dark.png") : QStringLiteral("/undo-refused-alert-light.png"))));
    }
    // The palette belongs to the whole application, so the light one is put back for the rest of
    // this test and those after it.
    QApplication::setPalette(desktopPalette(false));
    settle();

    QTest::mouseClick(remedy == "pauseAndUndoButton" ? pause : turnOff, Qt::LeftButton);
    // The file can be back on disk before the model has finished the undo, so both are awaited
    // before the model and database are read.
    ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(from) && !model->isUndoing(); }));
    EXPECT_FALSE(std::filesystem::exists(to));
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage().value_or(QString()).toStdString();
    // Each remedy may change only its own switch. Pausing leaves paused true and the rule enabled;
    // turning the rule off leaves paused false and the rule disabled.
    EXPECT_EQ(model->paused(), remedy == "pauseAndUndoButton");
    const auto rules = model->db().withLock([&](Database& db) { return db.rules().list(in.id); });
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].enabled, remedy == "pauseAndUndoButton");
    const auto rows = model->db().withLock([&](Database& db) { return db.history().batch("b"); });
    // The retry must mark the existing entry as undone, not add a second one to the batch.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, HistoryStatus::undone);
    // Put back, the file stays: nothing watching takes it again.
    spinFor(std::chrono::milliseconds(800));
    // This matters most when the rule was turned off, since watching then goes on with the file
    // back in its folder.
    EXPECT_TRUE(std::filesystem::exists(from));
}

// The values must be the buttons' exact object names: the test clicks the turn-off button for
// anything but the first.
INSTANTIATE_TEST_SUITE_P(Remedies, UndoRemedyTest, ::testing::Values("pauseAndUndoButton", "turnRulesOffAndUndoButton"));

// A remedy that fails raises its own alert, which stays: dismissing the
// refusal must not take the remedy's failure with it.
TEST_F(RefusedUndoTest, ARemedyThatFailsIsShown)
{
    startWatching();
    Rule movePdfs = rule("Old images", { condition(ConditionKind::extension_, Operator::is, "pdf") },
        { action(ActionKind::moveToFolder, { { "destination", JSONValue(tmp / "Out") } }) });
    watch(tmp / "In", { movePdfs });
    writeFile(tmp / "Out/a.pdf", "moved");
    storeHistory({ moveEntry("r1", "b", tmp / "In/a.pdf", tmp / "Out/a.pdf") });

    auto* content = show(new ContentView(*model, *theme), QSize(1000, 700));
    ASSERT_TRUE(clickUndoUntilRefused(*content));
    auto* turnOff = content->alert()->findChild<QAbstractButton*>(QStringLiteral("turnRulesOffAndUndoButton"));
    ASSERT_NE(turnOff, nullptr);
    // SQLite now refuses writes on this connection but still reads. It is set only once the alert
    // is up, because the rule and history had to be stored first, and it makes turning the rule
    // off fail.
    model->db().withLock([](Database& db) { db.connection().exec("PRAGMA query_only=1"); });

    QTest::mouseClick(turnOff, Qt::LeftButton);
    settle();
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->contains("readonly")) << model->errorMessage()->toStdString();
    // The alert is fetched again, as the one now showing need not be the object that carried the
    // refusal. Its text must be the model's error, not the refusal's.
    ASSERT_NE(content->alert(), nullptr);
    EXPECT_TRUE(content->alert()->isVisible());
    EXPECT_EQ(content->alert()->text(), *model->errorMessage());
    // Writes are allowed again before the fixture is torn down.
    model->db().withLock([](Database& db) { db.connection().exec("PRAGMA query_only=0"); });
}

} // namespace
} // namespace mirabo::test
