/*
 * Drives the quick panel that opens from the tray icon, through real widgets and a real store, and
 * checks its counts, folder rows, activity feed, size limits and update banner. Most tests go
 * through one fixture: they start the model, watch folders and write history straight into the
 * store, and only then ask for the panel, which is built on first use. They then act by click, key
 * or emitted signal, let events settle, and read the labels or the model back. Two plain tests
 * cover the pure functions for row reuse and panel height. The update test has a fixture of its
 * own, because it needs a real updater and a strict order of teardown.
 */
#include "PaintedInk.h"
#include "ScreenFixture.h"
#include "UpdaterTestSupport.h"

#include "components/Cards.h"
#include "components/LazyColumn.h"
#include "components/Switch.h"
#include "components/ThemeLabel.h"
#include "model/Time.h"
#include "screens/QuickActivityFeed.h"
#include "screens/QuickPanelLogic.h"
#include "screens/QuickPanelView.h"
#include "shell/StatusBarController.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

namespace mirabo::test {
namespace {

// Gives a UTC timestamp n seconds after ten o'clock, so that a row with a higher number is newer:
// second(75) ends in T10:01:15Z. Minutes wrap after an hour, so the order holds only for n from 0
// to 3599.
std::string second(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-01T10:%02d:%02dZ", n / 60 % 60, n % 60);
    return text;
}

// Holds one panel per test and counts the calls of its open and quit callbacks.
class PanelTest : public ScreenTest {
protected:
    // Builds and shows the panel on the first call, so a test can fill the store before the view
    // exists. Each call settles first, which lets reloads still pending reach the widgets before
    // the caller reads them. The null argument is the place of the update manager.
    QuickPanelView& panel()
    {
        if (!m_panel)
            m_panel = show(new QuickPanelView(
                               *model, nullptr, *theme, [this] { ++opens; }, [this] { ++quits; }),
                QSize(322, 900));
        settle();
        return *m_panel;
    }

    // Writes rows straight into the store without announcing them to the model. Row i gets the id
    // "h" plus 1000 + i and the time second(i), so the highest i is the newest. A second call
    // needs a `first` past the rows already stored to keep ids apart: storeRows(5, folder, 20)
    // writes h1020 to h1024.
    void storeRows(int count, const std::string& folder, int first = 0)
    {
        std::vector<HistoryEntry> rows;
        for (int i = first; i < first + count; ++i)
            rows.push_back(moveEntry("h" + std::to_string(1000 + i), "b" + std::to_string(i / 5),
                folder + "/f" + std::to_string(i) + ".pdf", tmp / "Out/f" + std::to_string(i) + ".pdf", second(i)));
        storeHistory(rows);
    }

    // Reads the number shown on a tile, found by its object name. It goes through panel(), so the
    // text is read after events have settled; the tile must exist and hold a label named "value".
    QString countOf(const char* tile)
    {
        return panel()
            .findChild<QWidget*>(QString::fromLatin1(tile))
            ->findChild<QLabel*>(QStringLiteral("value"))
            ->text();
    }

    // Null until panel() first runs. A test that builds its own view stores it here, so that
    // panel() and countOf() work on that view and do not build another.
    QuickPanelView* m_panel = nullptr;
    // Raised only by a view that panel() built; a view made by hand brings its own callbacks.
    int opens = 0;
    int quits = 0;
};

// A click on the tray icon must not wait for the store: the panel paints
// first with what the view model holds, then reloads.
TEST_F(PanelTest, OpensWithWhatTheModelHoldsAndReloadsAfterItsFirstPaint)
{
    start();
    watch(tmp / "In");
    storeRows(3, tmp / "In");
    // The store holds three rows while the model still counts none. Without this gap, the first
    // paint and the reload would show the same number and the test would prove nothing.
    ASSERT_EQ(model->historyTotalCount(), 0);

    // Records the history count at the first paint event. An event filter runs before the widget
    // handles the event, so the text is what that paint is about to show. The optional stays empty
    // if no paint came, which is told apart from an empty label.
    class FirstPaint : public QObject {
    public:
        std::optional<QString> historyCount;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && !historyCount) {
                historyCount = static_cast<QWidget*>(watched)
                                   ->findChild<QWidget*>(QStringLiteral("historyCount"))
                                   ->findChild<QLabel*>(QStringLiteral("value"))
                                   ->text();
            }
            // Lets the event go on to the view, which paints as usual.
            return false;
        }
    } firstPaint;
    // Built by hand, because panel() shows the view at once and the filter has to be in place
    // before that.
    auto* view = new QuickPanelView(*model, nullptr, *theme, [] {}, [] {});
    view->installEventFilter(&firstPaint);
    m_panel = show(view, QSize(322, 900));
    settle();
    ASSERT_TRUE(firstPaint.historyCount);
    EXPECT_EQ(*firstPaint.historyCount, QStringLiteral("0"));
    EXPECT_EQ(countOf("historyCount"), QStringLiteral("3"));
    EXPECT_EQ(panel().findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow")).size(), 1);
}

TEST_F(PanelTest, TheFeedPagesByTenAndReloadsOnEveryHistorySignal)
{
    start();
    const WatchedFolder in = watch(tmp / "In");
    // Twenty rows from In and five newer ones from Out make 25, so the feed grows from 10 to 20 to
    // 25 entries and the last page is a short one.
    storeRows(20, tmp / "In");
    storeRows(5, tmp / "Out", 20);
    QuickActivityFeed* feed = panel().feed();
    EXPECT_EQ(feed->feed().entries().size(), 10u);
    EXPECT_TRUE(feed->showsLoadMore());
    // The list builds widgets for only part of its entries, so fewer than ten exist although ten
    // are loaded.
    EXPECT_LT(feed->list()->builtCount(), 10);

    // Reaching the bottom asks for the next page, which arrives later; hence the wait before
    // scrolling again.
    feed->list()->scrollToBottom();
    ASSERT_TRUE(testing::waitFor([&] { return feed->feed().entries().size() == 20; }));
    feed->list()->scrollToBottom();
    ASSERT_TRUE(testing::waitFor([&] { return feed->feed().entries().size() == 25; }));
    ASSERT_TRUE(testing::waitFor([&] { return !feed->showsLoadMore(); }));

    // A change keeps what was paged in, and each announcement reloads once;
    // reading Activity's page again is no change of the history.
    storeRows(10, tmp / "In", 30);
    // Made after the paging is done, so that it counts only the reloads that follow.
    QSignalSpy reloads(&feed->feed(), &QuickActivityFeedModel::entriesChanged);
    // storeRows() bypasses the model, so the signal is sent by hand. The store now has 35 rows,
    // but the feed keeps its 25 and takes the newest: 1000 + 39 gives h1039 at the front.
    emit model->storedHistoryChanged();
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(feed->feed().entries().size(), 25u);
    EXPECT_EQ(feed->feed().entries().front().id, "h1039");
    emit model->storedHistoryChanged();
    EXPECT_EQ(reloads.count(), 2);
    model->reloadHistory();
    EXPECT_EQ(reloads.count(), 2);

    // The Activity screen's filter narrows the count, never the feed.
    model->setHistoryFolderFilter(in.id);
    // 20 + 10 rows came from In; the five from Out fall outside the filter.
    EXPECT_EQ(model->historyTotalCount(), 30);
    EXPECT_EQ(countOf("historyCount"), QStringLiteral("30"));
    EXPECT_EQ(feed->feed().entries().size(), 25u);
    bool outRow = false;
    // rfind with position 0 tests for a prefix. The 25 newest rows are h1039 to h1030, h1024 to
    // h1020 and h1019 to h1010, and the middle five came from Out.
    for (const auto& entry : feed->feed().entries())
        outRow = outRow || entry.originalPath.rfind(tmp / "Out", 0) == 0;
    EXPECT_TRUE(outRow);
}

// The feed tells a status by its colour, inside a scrolling list, and an
// action of this very moment happened now, not "in 0 sec.".
TEST_F(PanelTest, FeedStatusWordsAndTimesArePaintedInTheirColours)
{
    start();
    auto failed = moveEntry("f1", "b", "/in/a.pdf", "/out/a.pdf", currentISO8601());
    failed.status = HistoryStatus::failed;
    failed.reversible = false;
    auto skipped = moveEntry("s1", "b", "/in/b.pdf", "/in/b.pdf", currentISO8601());
    skipped.status = HistoryStatus::skipped;
    storeHistory({ failed, skipped });
    QuickActivityFeed* feed = panel().feed();
    for (const bool dark : { false, true }) {
        // The theme follows the application's palette, so both looks are checked on the same
        // panel. Settling lets the rows take the new colours before they are examined.
        QApplication::setPalette(desktopPalette(dark));
        settle();
        ASSERT_EQ(theme->isDark(), dark);
        // Collected anew for each palette and keyed by entry id, so the check depends neither on
        // the order of the widgets nor on their surviving the change.
        std::map<QString, QWidget*> rows;
        for (QWidget* widget : feed->list()->builtWidgets()) {
            // The list can hold built widgets that are not on show; only visible ones can be
            // checked for painted colour.
            if (widget->isVisible())
                rows[widget->property("entryId").toString()] = widget;
        }
        ASSERT_EQ(rows.size(), 2u);
        const struct {
            const char* entry;
            QColor word;
        } cases[] = { { "f1", theme->danger() }, { "s1", theme->secondaryText() } };
        for (const auto& c : cases) {
            QWidget* row = rows[QString::fromLatin1(c.entry)];
            EXPECT_TRUE(paintedIn(row->findChild<ThemeLabel*>(QStringLiteral("statusWord")), c.word))
                << c.entry << (dark ? " dark" : " light");
            auto* time = row->findChild<ThemeLabel*>(QStringLiteral("time"));
            ASSERT_NE(time, nullptr);
            EXPECT_FALSE(time->text().startsWith(QStringLiteral("in "))) << time->text().toStdString();
            EXPECT_TRUE(paintedIn(time, theme->secondaryText())) << c.entry << (dark ? " dark" : " light");
        }
    }
}

TEST_F(PanelTest, CountsSwitchesAndMarkup)
{
    start();
    // The slash in the closing tag splits this into two folders, "<i>x<" and inside it "i>". That
    // is why create_directories is needed and why the row's name is expected to be "i>".
    const std::string markup = tmp / "<i>x</i>";
    std::filesystem::create_directories(markup);
    Rule one = rule("One", {}, { action(ActionKind::moveToTrash) });
    Rule two = rule("Two", {}, { action(ActionKind::moveToTrash) });
    Rule three = rule("Three", {}, { action(ActionKind::moveToTrash) });
    one.id = "r1";
    two.id = "r2";
    three.id = "r3";
    const WatchedFolder in = watch(tmp / "In", { one });
    watch(markup, { two, three });
    // The selected folder has one rule, yet the tile must show three: it counts the rules of both
    // folders.
    model->setSelectedFolderId(in.id);
    model->reloadRules();
    auto failed = moveEntry("f1", "b", "/in/<b>x.pdf", "/out/<b>x.pdf", second(3));
    failed.status = HistoryStatus::failed;
    storeHistory({ failed });

    EXPECT_EQ(countOf("foldersCount"), QStringLiteral("2"));
    EXPECT_EQ(countOf("rulesCount"), QStringLiteral("3"));
    EXPECT_EQ(panel().totalRuleCount(), 3);
    EXPECT_EQ(countOf("historyCount"), QStringLiteral("1"));

    // A folder switch writes on every change, even of the value it shows.
    auto rows = panel().findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow"));
    ASSERT_EQ(rows.size(), 2);
    QSignalSpy reloads(model.get(), &AppModel::foldersChanged);
    // The row is already on, so this sends the value it shows; a write is still expected, seen as
    // one foldersChanged.
    emit rows[0]->checkedEdited(true);
    EXPECT_EQ(reloads.count(), 1);
    settle();
    // Looked up again after each change, so that this test does not depend on rows being kept.
    rows = panel().findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow"));
    QTest::mouseClick(rows[1]->toggle(), Qt::LeftButton);
    EXPECT_EQ(reloads.count(), 2);
    EXPECT_FALSE(model->folders()[1].enabled);
    settle();
    rows = panel().findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[1]->isChecked());
    EXPECT_EQ(rows[1]->name(), QStringLiteral("i>"));

    auto* name = panel().feed()->findChild<ThemeLabel*>(QStringLiteral("fileName"));
    ASSERT_NE(name, nullptr);
    // A file name may contain markup, and a label left to detect the format could render it
    // instead of showing it letter for letter.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QStringLiteral("<b>x.pdf"));
    auto* feedRow = panel().feed()->findChild<QWidget*>(QStringLiteral("feedRow"));
    // A tooltip has no text format to set and Qt guesses rich text from its content, so the raw
    // tag must not appear in it.
    EXPECT_FALSE(feedRow->toolTip().contains(QStringLiteral("<b>")));
    EXPECT_EQ(panel().feed()->findChild<ThemeLabel*>(QStringLiteral("statusWord"))->text(), QStringLiteral("Failed"));

    // The watching switch toggles only on a real change.
    auto* watching = panel().findChild<ToggleRow*>(QStringLiteral("watchingToggle"));
    QSignalSpy toggles(model.get(), &AppModel::pausedChanged);
    // Checked means watching, that is, not paused. The first signal repeats the present state and
    // must change nothing; the second asks for the opposite and toggles once. The subtitle
    // expected afterwards is that of a model which is watching.
    emit watching->checkedEdited(!model->paused());
    EXPECT_EQ(toggles.count(), 0);
    emit watching->checkedEdited(model->paused());
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_EQ(watching->findChild<QLabel*>(QStringLiteral("subtitle"))->text(),
        QStringLiteral("Watching folders — rules run automatically"));

    // A rule added anywhere shows when the selected folder's rules are published.
    Rule four = rule("Four", {}, { action(ActionKind::moveToTrash) });
    four.id = "r4";
    // Belongs to the second folder, not the selected one, and is inserted past the model. Only the
    // reload below tells the panel, and the total must go from 3 to 4 although the selected
    // folder's own rules are unchanged.
    four.folderId = model->folders()[1].id;
    model->db().withLock([&](Database& db) { db.rules().insert(withIds(four)); });
    model->reloadRules();
    EXPECT_EQ(countOf("rulesCount"), QStringLiteral("4"));

    QTest::mouseClick(panel().findChild<QAbstractButton*>(QStringLiteral("quickPanelOpenButton")), Qt::LeftButton);
    QTest::mouseClick(panel().findChild<QAbstractButton*>(QStringLiteral("quickPanelQuitButton")), Qt::LeftButton);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(quits, 1);
    // The clicked folder switch keeps its row and slides; the pictures show
    // where it comes to rest.
    QTest::qWait(300);
    screenshots(QStringLiteral("panel"));
}

// For each folder to be shown next, reusableRows() gives the index of the present row with the
// same id, or -1 where a new row is needed. With a, b, c shown and c, a next, the result is 2, 0,
// and row 1 is not used again.
TEST(QuickPanelRows, AShownRowServesTheFolderOfItsId)
{
    // Only the id matters for the match, so the other fields keep their defaults.
    const auto folders = [](std::vector<std::string> ids) {
        std::vector<WatchedFolder> list;
        for (auto& id : ids) {
            WatchedFolder folder;
            folder.id = std::move(id);
            list.push_back(std::move(folder));
        }
        return list;
    };
    const struct {
        std::vector<std::string> shown;
        std::vector<std::string> next;
        std::vector<int> rows;
    } cases[] = {
        { {}, { "a", "b" }, { -1, -1 } },
        { { "a", "b", "c" }, { "a", "b", "c" }, { 0, 1, 2 } },
        { { "a", "b", "c" }, { "c", "a" }, { 2, 0 } },
        { { "a", "b" }, { "a", "x", "b" }, { 0, -1, 1 } },
        { { "a", "b" }, {}, {} },
        // A row serves one folder, even if an id were listed twice.
        { { "a" }, { "a", "a" }, { 0, -1 } },
    };
    for (const auto& each : cases)
        EXPECT_EQ(reusableRows(each.shown, folders(each.next)), each.rows);
}

// The edges are inclusive, so 0 to 599 is 600 high and gives 584 without an anchor. With one, the
// expected limits fit the larger side less 12, at most the free area less 16, and at least 160.
// Reserved tray: 599 - 23 = 576, less 12 is 564, capped at 576 - 16 = 560. Icon halfway: 899 - 319
// = 580, less 12 is 568. Small screen: 90 - 12 = 78, raised to 160.
TEST(QuickPanelRoom, ThePanelFitsBesideItsAnchorOnTheFreeArea)
{
    const struct {
        const char* what;
        PanelRoom room;
        int limit;
    } cases[] = {
        { "no anchor: the free area less a margin at each end", { 0, 599, false, 0, 0 }, 584 },
        { "tray at the top, reserved: the free area starts below it", { 24, 599, true, 0, 23 }, 560 },
        { "tray at the top, not reserved: the room below the icon", { 0, 899, true, 2, 21 }, 866 },
        { "tray at the bottom: the room above the icon", { 0, 899, true, 878, 897 }, 866 },
        { "icon halfway down: the larger side", { 0, 899, true, 300, 319 }, 568 },
        { "a screen too small for either side", { 0, 199, true, 90, 109 }, 160 },
    };
    for (const auto& each : cases)
        EXPECT_EQ(panelHeightLimit(each.room), each.limit) << each.what;
}

// With more folders than the screen holds, the popup stays within the free
// area and its content scrolls: the footer is reached by the keyboard and
// brought into view.
TEST_F(PanelTest, AHundredFoldersScrollInsideAPanelNoTallerThanTheScreen)
{
    start();
    for (int i = 0; i < 100; ++i)
        watch(tmp / ("In" + std::to_string(i)));
    int quitsSeen = 0;
    // The controller calls the factory with its own open and quit callbacks, so a click on Quit
    // travels from the view through the controller to the counter here.
    StatusBarController controller(
        false,
        [&](auto open, auto quit) {
            return new QuickPanelView(*model, nullptr, *theme, std::move(open), std::move(quit));
        },
        [] {}, [&] { ++quitsSeen; });
    controller.togglePopover();
    auto* shown = qobject_cast<QuickPanelView*>(controller.panel());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    // The rows do not all exist when the window appears, so the geometry is read only once the
    // hundredth is there.
    ASSERT_TRUE(testing::waitFor(
        [&] { return shown->findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow")).size() == 100; }));
    settle();

    const QRect available = shown->screen()->availableGeometry();
    // On a tall screen the size checks below would say little, so the test insists on a small one.
    ASSERT_LT(available.height(), 1000) << "the offscreen screen is meant to be small";
    EXPECT_LE(shown->height(), available.height());
    EXPECT_TRUE(available.contains(shown->frameGeometry())) << "panel " << shown->frameGeometry().y() << "+"
                                                              << shown->height();
    QScrollBar* bar = shown->findChild<QScrollBar*>(QStringLiteral("quickPanelScrollBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(bar->maximum(), 3000);

    // The wheel scrolls the content.
    QWidget* viewport = shown->scrollArea()->viewport();
    // An angle of -120 is one notch downwards; the pixel delta is left empty. sendEvent delivers
    // it at once, so the bar can be read on the next line.
    QWheelEvent wheel(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_GT(bar->value(), 0);

    // Tab from the first switch on: each focused control comes into view,
    // and the last rows lead to the footer.
    auto* quit = shown->findChild<QWidget*>(QStringLiteral("quickPanelQuitButton"));
    ASSERT_NE(quit, nullptr);
    shown->findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow")).front()->toggle()->setFocus(
        Qt::TabFocusReason);
    // True only if the whole widget lies within the viewport; a control cut off at an edge counts
    // as out of view.
    const auto inView = [&](QWidget* widget) {
        const QRect place(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        return viewport->rect().contains(place);
    };
    // The limit of 200 presses covers a hundred switches and the controls after them, and ends the
    // loop if the focus never reaches Quit; the assertion after it then fails.
    for (int presses = 0; presses < 200 && QApplication::focusWidget() != quit; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // The footer is part of the scrolled content, so the focus must stay inside the viewport
        // all the way to Quit.
        ASSERT_TRUE(viewport->isAncestorOf(focused)) << presses << " " << focused->objectName().toStdString() << " "
                                                     << focused->metaObject()->className();
        ASSERT_TRUE(inView(focused)) << presses;
    }
    ASSERT_EQ(QApplication::focusWidget(), quit);
    // Quit sits at the end of the content, so bringing it into view takes the bar to its maximum.
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClick(quit, Qt::Key_Space);
    EXPECT_EQ(quitsSeen, 1);
    controller.panel()->close();
}

TEST_F(PanelTest, AFewFoldersNeedNoScrolling)
{
    start();
    for (int i = 0; i < 3; ++i)
        watch(tmp / ("In" + std::to_string(i)));
    StatusBarController controller(
        false,
        [&](auto open, auto quit) {
            return new QuickPanelView(*model, nullptr, *theme, std::move(open), std::move(quit));
        },
        [] {}, [] {});
    controller.togglePopover();
    auto* shown = qobject_cast<QuickPanelView*>(controller.panel());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    settle();
    QWidget* content = shown->findChild<QWidget*>(QStringLiteral("quickPanelContent"));
    // With room to spare, the popup takes exactly the height its content asks for, which leaves
    // the scroll area nothing to scroll.
    EXPECT_EQ(shown->height(), content->sizeHint().height());
    EXPECT_EQ(content->height(), shown->height());
    EXPECT_EQ(shown->scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(shown->findChild<QScrollBar*>(QStringLiteral("quickPanelScrollBar"))->isVisible());
    controller.panel()->close();
}

TEST_F(PanelTest, AFolderSwitchKeepsEveryRowAndAHundredFoldersAllGetOne)
{
    start();
    std::vector<WatchedFolder> watched;
    for (int i = 0; i < 3; ++i)
        watched.push_back(watch(tmp / ("In" + std::to_string(i))));
    // A QPointer turns null when its row is deleted. A plain pointer could compare equal to a new
    // row that happens to get the same address.
    std::vector<QPointer<QuickFolderRow>> rows;
    for (auto* row : panel().findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow")))
        rows.emplace_back(row);
    ASSERT_EQ(rows.size(), 3u);
    QTest::mouseClick(rows[1]->toggle(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model->folders()[1].enabled);
    const auto after = panel().findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow"));
    ASSERT_EQ(after.size(), 3);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(after[qsizetype(i)], rows[i].data());
    EXPECT_FALSE(after[1]->isChecked());
    // The switch of a kept row writes the folder as it now stands.
    QTest::mouseClick(after[1]->toggle(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(model->folders()[1].enabled);

    // Rows past what a screen holds come a little later, in order, each
    // reached by the keyboard after the one above it.
    for (int i = 3; i < 100; ++i)
        watch(tmp / ("In" + std::to_string(i)));
    EXPECT_TRUE(testing::waitFor(
        [&] { return panel().findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow")).size() == 100; }));
    QWidget* list = panel().findChild<QWidget*>(QStringLiteral("quickFolderList"));
    std::vector<QuickFolderRow*> ordered;
    // findChildren follows the order of the object tree, which need not be the order on screen;
    // hence the sort by vertical position.
    for (auto* row : list->findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow")))
        ordered.push_back(row);
    std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    ASSERT_EQ(ordered.size(), 100u);
    // Follows Qt's focus chain to the next widget that accepts Tab. The chain is a ring, so the
    // walk stops when it is back at its start and then returns the widget itself.
    const auto nextTabStop = [](QWidget* widget) {
        QWidget* next = widget->nextInFocusChain();
        while (next != widget && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        return next;
    };
    // Stops one short of the end, since the last row has no row after it. Each step checks that
    // the rows follow the model's folders and that Tab leads from one switch to the next.
    for (size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_EQ(ordered[i]->property("folderId").toString().toStdString(), model->folders()[i].id);
        EXPECT_EQ(nextTabStop(ordered[i]->toggle()), ordered[i + 1]->toggle()) << i;
    }
}

// The panel is on show here, so the parts reported as not visible are hidden themselves. Without
// an update manager the banner has nothing to offer.
TEST_F(PanelTest, NoFoldersNoFolderCardAndAnEmptyFeed)
{
    start();
    EXPECT_FALSE(panel().findChild<QWidget*>(QStringLiteral("quickFolders"))->isVisible());
    EXPECT_EQ(countOf("foldersCount"), QStringLiteral("0"));
    EXPECT_TRUE(panel().feed()->findChild<QWidget*>(QStringLiteral("feedEmpty"))->isVisible());
    EXPECT_FALSE(panel().findChild<QWidget*>(QStringLiteral("updateBanner"))->isVisible());
}

// The banner and the failure text follow a real updater, checked against a
// loopback release server.
class PanelUpdateTest : public UpdaterFixture {
protected:
    // Points the model at temporary folders and at a mount table that does not exist, so the
    // machine's own data and mounts play no part. EXPECT is used because googletest's fatal
    // assertions cannot be used in a constructor.
    PanelUpdateTest()
    {
        AppModelEnvironment environment;
        environment.dataHome = temp / "data";
        std::filesystem::create_directories(environment.dataHome);
        environment.notifications = &poster;
        environment.mountInfoPath = temp / "no-mountinfo";
        environment.mountBases = { temp / "media" };
        auto startup = AppModel::create(environment);
        EXPECT_TRUE(startup.model) << startup.error.toStdString();
        model = std::move(startup.model);
    }

    // The view refers to the model, so it goes first. Objects left to deleteLater() are then
    // deleted while the model still exists, and the model goes last. Plain member destruction
    // would not flush those deletions in between.
    ~PanelUpdateTest() override
    {
        panel.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        model.reset();
    }

    // The model's environment holds its address, so it is declared before the model and destroyed
    // after it.
    RecordingPoster poster;
    std::unique_ptr<AppModel> model;
    MiraboTheme theme;
    std::unique_ptr<QuickPanelView> panel;
};

TEST_F(PanelUpdateTest, TheBannerFollowsTheUpdaterAndAFailureShowsAsText)
{
    serveFeed("v2.0.0", { "Mirabo-v2.0.0-linux-x86_64.tar.gz", "Mirabo-v2.0.0-linux-x86_64.tar.gz.sig" });
    auto manager = checkedManager(options());
    ASSERT_TRUE(manager->updateAvailable());
    // Built after the check has finished, so the banner must take up an update that is already
    // known, without waiting for a signal.
    panel = std::make_unique<QuickPanelView>(
        *model, manager.get(), theme, [] {}, [] {});
    panel->show();
    auto* banner = panel->findChild<UpdateAvailableBanner*>(QStringLiteral("updateBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->versionLine(), QStringLiteral("Version 2.0.0"));
    auto* error = panel->findChild<QLabel*>(QStringLiteral("updateError"));
    EXPECT_FALSE(error->isVisible());

    // A release whose signature does not verify.
    serveRelease("v2.0.0", makeArchive(releaseMembers("2.0.0", "2.0.0")), QByteArray(64, 'x'));
    QTest::mouseClick(banner->button(), Qt::LeftButton);
    // Waits for the message and for the end of the install, so that the label is read in its final
    // state.
    ASSERT_TRUE(waitUntil([&] { return !manager->installError().isEmpty() && !manager->isInstalling(); }));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(error->text(), QStringLiteral("Update failed: ") + manager->installError());
    // A failed install must not ask the application to quit.
    EXPECT_EQ(quitCalls, 0);
}

} // namespace
} // namespace mirabo::test
