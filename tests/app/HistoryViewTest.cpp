#include "PaintedInk.h"
#include "ScreenFixture.h"

#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/LazyColumn.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"
#include "screens/HistoryView.h"

#include <QComboBox>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <cstdio>
#include <filesystem>

namespace mirabo::test {
namespace {

using namespace std::chrono_literals;

std::string at(int second)
{
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-01T%02d:%02d:%02dZ", second / 3600, second / 60 % 60, second % 60);
    return text;
}

class HistoryTest : public ScreenTest {
protected:
    HistoryView& history()
    {
        if (!m_view)
            m_view = show(new HistoryView(*model, *theme), QSize(760, 620));
        settle();
        return *m_view;
    }

    // Run Now on a folder whose one PDF cannot be moved: a file stands where
    // the destination folder should be.
    WatchedFolder runNowWithOneFailure()
    {
        const auto in = watch(tmp / "In",
            { rule("Move PDFs", { condition(ConditionKind::extension_, Operator::is, "pdf") },
                { action(ActionKind::moveToFolder, { { "destination", JSONValue(tmp / "Out/blocker") } }) }) });
        writeFile(tmp / "Out/blocker", "a file where a folder should be");
        writeFile(tmp / "In/blocked.pdf", "x");
        model->setSelectedFolderId(in.id);
        model->runNow();
        EXPECT_TRUE(waitUntil([&] { return !model->isRunningNow(); }));
        return in;
    }

    std::vector<QWidget*> built(const QString& objectName)
    {
        std::vector<QWidget*> found;
        for (QWidget* widget : history().list()->builtWidgets()) {
            if (widget->objectName() == objectName && widget->isVisible())
                found.push_back(widget);
        }
        return found;
    }

    // The row of an entry, scrolled into view.
    QWidget* rowOf(const std::string& entryId)
    {
        LazyColumn* list = history().list();
        for (int i = 0; i < list->count(); ++i) {
            list->scrollToItem(i);
            settle();
            QWidget* widget = list->widgetAt(i);
            if (widget && widget->property("entryId").toString().toStdString() == entryId)
                return widget;
        }
        return nullptr;
    }

    QString subtitle() { return history().header()->findChild<ThemeLabel*>(QStringLiteral("subtitle"))->text(); }

    bool listsLoadMore()
    {
        LazyColumn* list = history().list();
        list->scrollToBottom();
        settle();
        for (QWidget* widget : list->builtWidgets()) {
            if (widget->objectName() == QLatin1String("historyLoadMore"))
                return true;
        }
        return false;
    }

    // The entry as recorded with another status and a message; only an
    // applied entry can be undone.
    static HistoryEntry recorded(HistoryEntry entry, HistoryStatus status, const std::string& message)
    {
        entry.status = status;
        entry.reversible = status == HistoryStatus::applied;
        entry.message = message;
        return entry;
    }

    HistoryView* m_view = nullptr;
};

TEST_F(HistoryTest, PagesOf200AsTheEndComesIntoView)
{
    start();
    std::vector<HistoryEntry> rows;
    for (int i = 0; i < 450; ++i)
        rows.push_back(moveEntry("e" + std::to_string(1000 + i), "batch-" + std::to_string(i / 25),
            "/in/f" + std::to_string(i), "/out/f" + std::to_string(i), at(i)));
    storeHistory(rows);
    model->openHistory();
    history();
    EXPECT_EQ(model->history().size(), 200u);
    EXPECT_EQ(subtitle(), QStringLiteral("450 recorded actions"));
    // Only what is in view is built.
    EXPECT_GT(built(QStringLiteral("historyRow")).size(), 3u);
    EXPECT_LT(history().list()->builtCount(), 40);

    history().list()->scrollToBottom();
    ASSERT_TRUE(testing::waitFor([&] { return model->history().size() == 400; }));
    EXPECT_LT(history().list()->builtCount(), 40);
    history().list()->scrollToBottom();
    ASSERT_TRUE(testing::waitFor([&] { return model->history().size() == 450; }));
    EXPECT_FALSE(model->hasMoreHistory());
    EXPECT_FALSE(listsLoadMore());
    EXPECT_EQ(model->history().size(), 450u);
}

TEST_F(HistoryTest, AReloadKeepsTheRowsItShowsAndAHiddenPageWaitsUntilShown)
{
    start();
    std::vector<HistoryEntry> rows;
    for (int i = 0; i < 30; ++i)
        rows.push_back(moveEntry("e" + std::to_string(1000 + i), "batch-" + std::to_string(i / 10),
            "/in/f" + std::to_string(i), "/out/f" + std::to_string(i), at(100 + i)));
    storeHistory(rows);
    model->openHistory();
    std::vector<QPointer<QWidget>> shown;
    for (QWidget* row : built(QStringLiteral("historyRow")))
        shown.emplace_back(row);
    ASSERT_GT(shown.size(), 3u);

    model->reloadHistory();
    settle();
    for (const auto& row : shown) {
        ASSERT_FALSE(row.isNull());
        EXPECT_TRUE(row->isVisible());
    }

    // Hidden, the page is not built for a reload nobody sees, and it is
    // built with what is new as soon as it shows.
    const int items = history().list()->count();
    history().hide();
    storeHistory({ moveEntry("e2000", "batch-new", "/in/new", "/out/new", at(1000)) });
    model->reloadHistory();
    settle();
    EXPECT_EQ(history().list()->count(), items);
    history().show();
    settle();
    EXPECT_EQ(history().list()->count(), items + 3);
    EXPECT_FALSE(shown.front().isNull());
}

TEST_F(HistoryTest, SubtitlesEmptyStateAndTheSingleRow)
{
    start();
    model->openHistory();
    EXPECT_EQ(subtitle(), QStringLiteral("0 recorded actions"));
    auto* content = history().findChild<QStackedWidget*>();
    EXPECT_EQ(content->currentWidget()->objectName(), QStringLiteral("historyEmpty"));
    EXPECT_FALSE(history().findChild<QWidget*>(QStringLiteral("historyFooter"))->isVisible());
    screenshots(QStringLiteral("activity-empty"));

    storeHistory({ moveEntry("1", "b", "/in/a", "/out/a") });
    model->openHistory();
    EXPECT_EQ(subtitle(), QStringLiteral("1 recorded action"));
    EXPECT_EQ(content->currentWidget()->objectName(), QStringLiteral("historyList"));
    EXPECT_TRUE(history().findChild<QWidget*>(QStringLiteral("historyFooter"))->isVisible());
}

TEST_F(HistoryTest, InterleavedBatchesAndCaptions)
{
    start();
    // Text order puts it last, and it does not read as a time.
    auto unreadable = moveEntry("u1", "old", "/in/u", "/out/u", "0000-not-a-time");
    storeHistory({ moveEntry("x1", "X", "/in/x1", "/out/x1", at(2)), moveEntry("y1", "Y", "/in/y1", "/out/y1", at(3)),
        moveEntry("x2", "X", "/in/x2", "/out/x2", at(4)), moveEntry("y2", "Y", "/in/y2", "/out/y2", at(5)),
        unreadable });
    model->openHistory();
    history();
    const auto& batches = history().batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].id, "Y");
    EXPECT_EQ(batches[1].id, "X");
    EXPECT_EQ(batches[2].id, "old");
    std::vector<QString> captions;
    for (QWidget* caption : built(QStringLiteral("batchCaption")))
        captions.push_back(caption->findChild<SectionLabel*>()->displayedText());
    ASSERT_EQ(captions.size(), 3u);
    EXPECT_EQ(captions[2], QStringLiteral("EARLIER"));
    EXPECT_NE(captions[0], QStringLiteral("EARLIER"));
}

TEST_F(HistoryTest, UndoBatchCountsTheWholeBatchInTheStore)
{
    start();
    std::vector<HistoryEntry> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(moveEntry(
            "m" + std::to_string(1000 + i), "run", "/in/f" + std::to_string(i), "/out/f" + std::to_string(i), at(100)));
    auto irreversible = moveEntry("z1", "run", "/in/z", "/out/z", at(100));
    irreversible.reversible = false;
    rows.push_back(irreversible);
    storeHistory(rows);
    model->openHistory();
    history();
    ASSERT_EQ(model->history().size(), 200u);
    const auto buttons = built(QStringLiteral("batchCaption"));
    ASSERT_EQ(buttons.size(), 1u);
    auto* undo = buttons.front()->findChild<StyledButton*>(QStringLiteral("undoBatchButton"));
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Batch (300)"));
}

TEST_F(HistoryTest, UndoPutsAMovedFileBackAndTheRowSaysUndone)
{
    start();
    for (const char* name : { "a.pdf", "caf\xE9.pdf" }) {
        SCOPED_TRACE(name);
        const std::string from = tmp / ("In/" + std::string(name));
        const std::string to = tmp / ("Out/" + std::string(name));
        writeFile(from, "contents");
        std::filesystem::rename(from, to);
        const std::string id = std::string("row-") + (name[0] == 'a' ? "a" : "b");
        storeHistory({ moveEntry(id, id, from, to, at(name[0] == 'a' ? 10 : 20)) });
        model->openHistory();
        QWidget* row = rowOf(id);
        ASSERT_NE(row, nullptr);
        auto* undo = row->findChild<StyledButton*>(QStringLiteral("undoButton"));
        ASSERT_NE(undo, nullptr);
        QTest::mouseClick(undo, Qt::LeftButton);
        ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(from); }));
        EXPECT_FALSE(std::filesystem::exists(to));
        EXPECT_EQ(readFile(from), "contents");
        ASSERT_TRUE(testing::waitFor([&] {
            QWidget* again = rowOf(id);
            auto* badge = again ? again->findChild<QWidget*>(QStringLiteral("statusBadge")) : nullptr;
            return badge != nullptr && badge->accessibleName() == QStringLiteral("Undone");
        }));
        EXPECT_EQ(rowOf(id)->findChild<StyledButton*>(QStringLiteral("undoButton")), nullptr);
    }
}

// An undo of a large batch takes a while: until its result is in, every
// undo button is unavailable, the pressed one says so and the page shows
// it is busy; then the rows show the result and the buttons come back.
// Pictured light and dark while busy.
TEST_F(HistoryTest, WhileABatchIsUndoneItsButtonsAreBusy)
{
    start();
    std::vector<HistoryEntry> rows;
    for (const char* look : { "light", "dark" }) {
        for (int i = 0; i < 300; ++i) {
            const std::string name = look + std::to_string(i) + ".txt";
            writeFile(tmp / ("Out/" + name), "contents");
            rows.push_back(moveEntry(look + std::to_string(1000 + i), std::string("large-") + look,
                tmp / ("In/" + name), tmp / ("Out/" + name), at(look[0] == 'l' ? 100 : 90)));
        }
    }
    writeFile(tmp / "Out/single.txt", "contents");
    rows.push_back(moveEntry("s1", "small", tmp / "In/single.txt", tmp / "Out/single.txt", at(200)));
    storeHistory(rows);
    model->openHistory();
    history();
    // The batch's "Undo Batch" button, scrolled into view.
    const auto undoOf = [&](const std::string& batch) -> StyledButton* {
        LazyColumn* list = history().list();
        for (int i = 0; i < list->count(); ++i) {
            if (list->widgetAt(i) == nullptr) {
                list->scrollToItem(i);
                settle();
            }
            QWidget* caption = list->widgetAt(i);
            if (caption && caption->objectName() == QLatin1String("batchCaption")
                && caption->property("batchId").toString().toStdString() == batch) {
                // Its first rows come into view with it.
                list->scrollToItem(std::min(i + 4, list->count() - 1));
                settle();
                return caption->findChild<StyledButton*>(QStringLiteral("undoBatchButton"));
            }
        }
        return nullptr;
    };
    auto* loading = history().findChild<QWidget*>(QStringLiteral("historyLoading"));
    ASSERT_NE(loading, nullptr);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/");

    for (const bool dark : { false, true }) {
        const std::string look = dark ? "dark" : "light";
        SCOPED_TRACE(look);
        QApplication::setPalette(desktopPalette(dark));
        settle();
        StyledButton* large = undoOf("large-" + look);
        ASSERT_NE(large, nullptr);
        EXPECT_FALSE(loading->isVisible());

        QTest::mouseClick(large, Qt::LeftButton);
        // The result arrives through the event loop, so it cannot be in yet.
        ASSERT_TRUE(model->isUndoing());
        EXPECT_EQ(large->text(), QStringLiteral("Undoing…"));
        EXPECT_FALSE(large->isEnabled());
        EXPECT_NE(large->graphicsEffect(), nullptr);
        EXPECT_TRUE(loading->isVisible());
        std::vector<StyledButton*> others;
        for (QWidget* widget : history().list()->builtWidgets()) {
            for (auto* undo : widget->findChildren<StyledButton*>()) {
                if (undo != large && undo->property("undoKey").isValid())
                    others.push_back(undo);
            }
        }
        ASSERT_FALSE(others.empty());
        for (StyledButton* undo : others) {
            EXPECT_FALSE(undo->isEnabled());
            EXPECT_NE(undo->text(), QStringLiteral("Undoing…"));
        }
        // A second press while busy asks for nothing more.
        QTest::mouseClick(large, Qt::LeftButton);
        large->parentWidget()->layout()->activate();
        EXPECT_TRUE(window->grab().save(folder + QStringLiteral("activity-undoing-") + QString::fromStdString(look)
            + QStringLiteral(".png")));

        ASSERT_TRUE(waitUntil([&] { return !model->isUndoing(); }));
        settle();
        EXPECT_TRUE(std::filesystem::exists(tmp / ("In/" + look + "299.txt")));
        EXPECT_EQ(undoOf("large-" + look), nullptr);
        StyledButton* small = undoOf("small");
        ASSERT_NE(small, nullptr);
        EXPECT_TRUE(small->isEnabled());
        EXPECT_EQ(small->graphicsEffect(), nullptr);
        EXPECT_EQ(small->text(), QStringLiteral("Undo Batch (1)"));
        EXPECT_FALSE(loading->isVisible());
        EXPECT_FALSE(model->errorMessage().has_value()) << model->errorMessage().value_or(QString()).toStdString();
    }
    QApplication::setPalette(desktopPalette(false));
}

TEST_F(HistoryTest, UndoIsRefusedWhenAWatchingRuleWouldMoveTheFileAgain)
{
    startWatching();
    Rule movePdfs = rule("Move", { condition(ConditionKind::extension_, Operator::is, "pdf") },
        { action(ActionKind::moveToFolder, { { "destination", JSONValue(tmp / "Out") } }) });
    watch(tmp / "In", { movePdfs });
    const std::string from = tmp / "In/a.pdf";
    const std::string to = tmp / "Out/a.pdf";
    writeFile(to, "moved");
    storeHistory({ moveEntry("r1", "b", from, to) });
    model->openHistory();
    QWidget* row = rowOf("r1");
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->findChild<StyledButton*>(QStringLiteral("undoButton")), Qt::LeftButton);
    ASSERT_TRUE(testing::waitFor([&] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(model->alertTitle(), QStringLiteral("Can't undo this action"));
    EXPECT_TRUE(std::filesystem::exists(to));
    EXPECT_FALSE(std::filesystem::exists(from));
}

TEST_F(HistoryTest, ClearHistoryWithAFolderFilterClearsEveryFolder)
{
    start();
    std::filesystem::create_directories(tmp / "Photos");
    const WatchedFolder in = watch(tmp / "In");
    watch(tmp / "Photos");
    storeHistory({ moveEntry("1", "b1", tmp / "In/a", tmp / "Out/a", at(1)),
        moveEntry("2", "b2", tmp / "Photos/p", tmp / "Out/p", at(2)),
        moveEntry("3", "b3", tmp / "In/c", tmp / "Out/c", at(3)) });
    model->openHistory();
    QComboBox* filter = history().folderFilter();
    ASSERT_EQ(filter->count(), 3);
    EXPECT_EQ(filter->itemText(0), QStringLiteral("All directories"));
    EXPECT_EQ(filter->itemText(1), QStringLiteral("In"));
    filter->setCurrentIndex(1);
    emit filter->activated(1);
    EXPECT_EQ(model->historyFolderFilterId(), in.id);
    EXPECT_EQ(subtitle(), QStringLiteral("2 recorded actions"));
    screenshots(QStringLiteral("activity-filtered"));

    QTest::mouseClick(history().findChild<QAbstractButton*>(QStringLiteral("clearHistoryButton")), Qt::LeftButton);
    EXPECT_EQ(model->db().withLock([](Database& db) { return db.history().count(std::nullopt); }), 0);
    EXPECT_EQ(subtitle(), QStringLiteral("0 recorded actions"));
    EXPECT_EQ(history().findChild<QStackedWidget*>()->currentWidget()->objectName(), QStringLiteral("historyEmpty"));

    emit filter->activated(0);
    EXPECT_EQ(model->historyFolderFilterId(), std::nullopt);
}

// A clear the store refuses says so, and the rows stay listed.
TEST_F(HistoryTest, ClearHistoryThatTheStoreRefusesIsShown)
{
    start();
    storeHistory({ moveEntry("1", "b1", tmp / "In/a", tmp / "Out/a", at(1)) });
    model->openHistory();
    model->db().withLock([](Database& db) { db.connection().exec("PRAGMA query_only = ON"); });

    QTest::mouseClick(history().findChild<QAbstractButton*>(QStringLiteral("clearHistoryButton")), Qt::LeftButton);
    EXPECT_EQ(model->alertTitle(), QStringLiteral("Error"));
    EXPECT_EQ(model->errorMessage(),
        QStringLiteral("The history could not be cleared: attempt to write a readonly database."));
    EXPECT_EQ(subtitle(), QStringLiteral("1 recorded action"));
}

// A status is told by its colour; inside the list's viewport a label would
// paint with the viewport's text colour unless it keeps its own.
TEST_F(HistoryTest, StatusColoursArePaintedInTheList)
{
    start();
    storeHistory(
        { recorded(moveEntry("f1", "b", "/in/a.pdf", "/out/a.pdf", at(30)), HistoryStatus::failed, "Disk full"),
            recorded(moveEntry("s1", "b", "/in/b.txt", "/in/b.txt", at(29)), HistoryStatus::skipped, "Already tagged"),
            recorded(
                moveEntry("n1", "b", "/in/c.txt", "/in/c.txt", at(28)), HistoryStatus::needsConfirmation, "Waiting") });
    model->openHistory();
    for (const bool dark : { false, true }) {
        QApplication::setPalette(desktopPalette(dark));
        settle();
        ASSERT_EQ(theme->isDark(), dark);
        const struct {
            const char* entry;
            QColor color;
        } cases[] = {
            { "f1", theme->danger() },
            { "s1", theme->secondaryText() },
            { "n1", theme->standard(StandardColor::orange) },
        };
        for (const auto& c : cases) {
            QWidget* row = rowOf(c.entry);
            ASSERT_NE(row, nullptr) << c.entry;
            EXPECT_TRUE(paintedIn(row->findChild<ThemeLabel*>(QStringLiteral("message")), c.color))
                << c.entry << (dark ? " dark" : " light");
        }
        history().list()->scrollToItem(0);
        settle();
        auto* caption = built(QStringLiteral("batchCaption")).front()->findChild<ThemeLabel*>();
        EXPECT_TRUE(paintedIn(caption, theme->secondaryText())) << (dark ? "dark" : "light");
    }
}

// A long message keeps to two lines, the cut shown, however wide the badge
// beside it is; the row is tall enough for both lines.
TEST_F(HistoryTest, LongMessagesKeepToTwoWholeLines)
{
    start();
    QString words;
    for (int i = 0; i < 60; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    storeHistory({ recorded(moveEntry("n1", "b", "/in/c.txt", "/in/c.txt", at(28)), HistoryStatus::needsConfirmation,
                       words.trimmed().toStdString()),
        recorded(moveEntry("f1", "b", "/in/d.txt", "/out/d.txt", at(27)), HistoryStatus::failed, "Short") });
    model->openHistory();
    for (const char* id : { "n1", "f1" }) {
        QWidget* row = rowOf(id);
        ASSERT_NE(row, nullptr);
        auto* message = row->findChild<ThemeLabel*>(QStringLiteral("message"));
        const QStringList lines = message->displayedText().split(u'\n');
        const QRect messageRect(message->mapTo(row, QPoint()), message->size());
        EXPECT_TRUE(row->rect().contains(messageRect)) << id;
        const QRect drawn = message->fontMetrics().boundingRect(
            QRect(0, 0, message->contentsRect().width(), 100000), 0, lines.join(u'\n'));
        EXPECT_GE(message->contentsRect().height(), drawn.height()) << id << ": the last line is cut";
        auto* badge = row->findChild<QWidget*>(QStringLiteral("statusBadge"));
        EXPECT_LT(messageRect.right(), badge->geometry().left()) << id << ": the message runs under the badge";
        for (const QString& line : lines)
            EXPECT_LE(message->fontMetrics().horizontalAdvance(line), message->contentsRect().width()) << id;
        if (QLatin1String(id) == QLatin1String("n1")) {
            ASSERT_EQ(lines.size(), 2);
            EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
        } else {
            EXPECT_EQ(lines, QStringList { QStringLiteral("Short") });
        }
    }
}

// Row texts can be selected and copied whole, also where they are cut.
TEST_F(HistoryTest, RowTextsAreSelectableAndCopyWhole)
{
    start();
    const std::string deep
        = "/in/" + std::string(40, 'a') + "/" + std::string(40, 'b') + "/" + std::string(40, 'c') + ".pdf";
    storeHistory({ recorded(moveEntry("f1", "b", deep, "/out/x.pdf", at(30)), HistoryStatus::failed, "Disk full") });
    model->openHistory();
    QWidget* row = rowOf("f1");
    ASSERT_NE(row, nullptr);
    for (const char* name : { "title", "paths", "message" }) {
        auto* label = row->findChild<ThemeLabel*>(QLatin1String(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse) << name;
        // The low strokes of g, p and _ need the height the line is drawn in.
        const QRect drawn = label->fontMetrics().boundingRect(
            QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, label->displayedText());
        EXPECT_GE(label->contentsRect().height(), drawn.height()) << name;
        label->setSelection(0, int(label->text().size()));
        EXPECT_EQ(label->selectedText(), label->text()) << name;
    }
    auto* paths = row->findChild<ThemeLabel*>(QStringLiteral("paths"));
    EXPECT_NE(paths->displayedText(), paths->text()) << "the path line is cut in view";
    EXPECT_TRUE(paths->selectedText().startsWith(QStringLiteral("\u2068") + QString::fromStdString(deep)));
}

// Two long paths are each cut in their middle: the arrow stays between them,
// and each keeps its start and its name.
TEST_F(HistoryTest, EachPathOfALongLineIsCutOnItsOwn)
{
    start();
    const std::string from = "/home/newcomer/Downloads-test/" + std::string(60, 'a') + "/table.pdf";
    const std::string to = "/srv/newcomer-home/Documents/" + std::string(60, 'b') + "/filed.pdf";
    storeHistory({ moveEntry("m1", "b", from, to, at(30)) });
    model->openHistory();
    QWidget* row = rowOf("m1");
    ASSERT_NE(row, nullptr);
    auto* paths = row->findChild<ThemeLabel*>(QStringLiteral("paths"));
    ASSERT_NE(paths, nullptr);
    const QStringList shown = paths->displayedText().split(QStringLiteral(" \u2192 "));
    ASSERT_EQ(shown.size(), 2) << paths->displayedText().toStdString();
    const std::pair<QString, QString> ends[] = {
        { QStringLiteral("\u2068/home/"), QStringLiteral("table.pdf\u2069") },
        { QStringLiteral("\u2068/srv/"), QStringLiteral("filed.pdf\u2069") },
    };
    for (size_t i = 0; i < 2; ++i) {
        const QString& part = shown[qsizetype(i)];
        EXPECT_TRUE(part.contains(QChar(0x2026))) << part.toStdString();
        EXPECT_TRUE(part.startsWith(ends[i].first)) << part.toStdString();
        EXPECT_TRUE(part.endsWith(ends[i].second)) << part.toStdString();
    }
    EXPECT_LE(paths->fontMetrics().horizontalAdvance(paths->displayedText()), paths->contentsRect().width());
    screenshots(QStringLiteral("activity-long-paths"));
}

// "Show in Activity" comes for the batch just run, which is at the top.
TEST_F(HistoryTest, OpensAtTheTopWhateverItsLastScrollPosition)
{
    start();
    std::vector<HistoryEntry> rows;
    for (int i = 0; i < 60; ++i)
        rows.push_back(moveEntry(
            "e" + std::to_string(100 + i), "old", "/in/f" + std::to_string(i), "/out/f" + std::to_string(i), at(i)));
    storeHistory(rows);
    model->openHistory();
    history().list()->scrollToBottom();
    settle();
    ASSERT_GT(history().list()->verticalScrollBar()->value(), 0);
    history().hide();
    model->setDetailRoute(AppModel::DetailRoute::rules);

    storeHistory(
        { recorded(moveEntry("new", "latest", "/in/n.pdf", "/out/n.pdf", at(500)), HistoryStatus::failed, "") });
    model->showActivity(std::nullopt);
    history().show();
    settle();
    EXPECT_EQ(history().list()->verticalScrollBar()->value(), 0);
    QWidget* first = history().list()->widgetAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->property("batchId").toString(), QStringLiteral("latest"));
    EXPECT_TRUE(first->isVisible());
}

// A marked row that can no longer be found (removed behind Mirabo's back,
// so that the count still promises more rows than there are) ends the
// search at the first page that brings nothing, instead of asking forever.
TEST_F(HistoryTest, ShowInActivityGivesUpOnAMarkedRowThatIsGone)
{
    start();
    const WatchedFolder in = runNowWithOneFailure();
    ASSERT_EQ(model->history().size(), 1u);
    const std::string failedId = model->history().front().id;
    model->db().withLock(
        [&](Database& db) { db.connection().exec("DELETE FROM action_history WHERE id='" + failedId + "'"); });

    model->showActivity(in.id);
    EXPECT_EQ(model->markedHistoryEntryIds(), std::vector<std::string> { failedId });
    EXPECT_TRUE(model->history().empty());
}

// After a run with a failure, "Show in Activity" leads to the failed row,
// far down the run and past the first page: it is in view and marked, in
// light and dark, and the marks go when the user leaves Activity.
TEST_F(HistoryTest, ShowInActivityBringsTheFailedRowIntoViewMarked)
{
    start();
    const WatchedFolder in = runNowWithOneFailure();
    ASSERT_EQ(model->history().size(), 1u);
    const HistoryEntry failed = model->history().front();
    ASSERT_EQ(failed.status, HistoryStatus::failed);
    // The rest of the run, recorded later than the failure, goes above it.
    std::vector<HistoryEntry> rows;
    for (int i = 0; i < 240; ++i)
        rows.push_back(moveEntry("e" + std::to_string(1000 + i), failed.batchId, "/in/f" + std::to_string(i),
            "/out/f" + std::to_string(i), "2099" + at(i).substr(4)));
    storeHistory(rows);
    history().hide();
    model->setDetailRoute(AppModel::DetailRoute::rules);

    model->showActivity(in.id);
    EXPECT_EQ(model->markedHistoryEntryIds(), std::vector<std::string> { failed.id });
    history().show();
    settle();
    LazyColumn* list = history().list();
    // The failed row as built now: a change of theme builds the rows anew.
    const auto failedRow = [&]() -> QWidget* {
        for (QWidget* widget : list->builtWidgets()) {
            if (widget->property("entryId").toString().toStdString() == failed.id)
                return widget;
        }
        return nullptr;
    };
    QWidget* row = failedRow();
    ASSERT_NE(row, nullptr) << "the failed row is not in view";
    ASSERT_TRUE(row->isVisible());
    EXPECT_TRUE(list->viewport()->rect().contains(QRect(row->pos(), row->size())));
    EXPECT_TRUE(row->property("marked").toBool());
    EXPECT_EQ(row->accessibleDescription(), QStringLiteral("Failed in the last run"));
    auto* paths = row->findChild<ThemeLabel*>(QStringLiteral("paths"));
    ASSERT_NE(paths, nullptr);
    EXPECT_TRUE(paths->text().contains(QStringLiteral("blocker/blocked.pdf"))) << "where the move was going";
    for (const bool dark : { false, true }) {
        QApplication::setPalette(desktopPalette(dark));
        settle();
        row = failedRow();
        ASSERT_NE(row, nullptr);
        // The marked row's own pixels, beside its icon: tinted in the danger
        // colour, with a bar of it at the leading edge.
        QRect area;
        const QImage image = paintedWindow(row, &area);
        const QColor card = composited(theme->surface(), theme->background());
        const QColor tint = composited(withOpacity(theme->danger(), 0.12), card);
        EXPECT_LT(colourDistance(image.pixelColor(area.left() + area.width() / 2, area.top() + 4), tint), 12)
            << "dark " << dark;
        EXPECT_LT(colourDistance(image.pixelColor(area.left() + 2, area.center().y()), theme->danger()), 12)
            << "dark " << dark;
    }
    screenshots(QStringLiteral("activity-failure-marked"));
    EXPECT_FALSE(list->widgetAt(0) && list->widgetAt(0)->isVisible()) << "the list was scrolled, not left at the top";

    // Leaving Activity drops the marks; opening it again marks nothing.
    model->setDetailRoute(AppModel::DetailRoute::rules);
    EXPECT_TRUE(model->markedHistoryEntryIds().empty());
    model->openHistory();
    settle();
    for (QWidget* widget : list->builtWidgets())
        EXPECT_FALSE(widget->property("marked").toBool());
}

// What the watcher files shows in Activity while it is open, without moving
// what the user is reading, and the pages the user scrolled in stay.
TEST_F(HistoryTest, WatcherRecordingsArriveAboveWhatTheUserReads)
{
    startWatching();
    watch(tmp / "In",
        { rule("Rename", { condition(ConditionKind::extension_, Operator::is, "pdf") },
            { action(ActionKind::rename, { { "pattern", JSONValue("{name}-x") } }) }) });
    std::vector<HistoryEntry> rows;
    for (int i = 0; i < 260; ++i)
        rows.push_back(moveEntry(
            "e" + std::to_string(1000 + i), "old-" + std::to_string(i / 20), "/in/f" + std::to_string(i),
            "/out/f" + std::to_string(i), at(i)));
    storeHistory(rows);
    model->openHistory();
    LazyColumn* list = history().list();
    list->scrollToBottom();
    ASSERT_TRUE(testing::waitFor([&] { return model->history().size() == 260; }));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    settle();
    const int index = list->indexAt(list->viewport()->height() / 2);
    ASSERT_GE(index, 0);
    QWidget* read = list->widgetAt(index);
    ASSERT_NE(read, nullptr);
    const QString entry = read->property("entryId").toString();
    const int top = list->itemRect(index).top();

    writeFile(tmp / "In/new.pdf", "x");
    ASSERT_TRUE(
        waitUntil([&] { return model->db().withLock([](Database& db) { return db.history().count({}); }) == 261; }));
    spinFor(200ms);
    delays.advance(500ms);
    settle();
    EXPECT_EQ(model->historyTotalCount(), 261);
    EXPECT_EQ(model->history().size(), 261u) << "the pages scrolled in stay";
    EXPECT_EQ(subtitle(), QStringLiteral("261 recorded actions"));
    bool same = false;
    for (QWidget* widget : list->builtWidgets()) {
        if (widget->isVisible() && widget->property("entryId").toString() == entry)
            same = widget->geometry().top() == top;
    }
    EXPECT_TRUE(same) << "the row read stays in its place";
    list->verticalScrollBar()->setValue(0);
    settle();
    QWidget* first = list->widgetAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->property("batchId").toString().toStdString().rfind("old-", 0), 0u) << "the new batch is on top";
}

TEST_F(HistoryTest, MarkupInMessagesAndPathsShowsLiterally)
{
    start();
    auto failed = recorded(moveEntry("f1", "b", "/in/<i>x</i>.pdf", "/out/<i>x</i>.pdf", at(30)), HistoryStatus::failed,
        "<b>Disk</b> full");
    auto skipped = recorded(
        moveEntry("s1", "b", "/in/notes.txt", "/in/notes.txt", at(29)), HistoryStatus::skipped, "Already tagged");
    skipped.actionKind = ActionKind::addTag;
    auto copied = moveEntry("c1", "b", "/in/report.pdf", "/backup/report.pdf", at(28));
    copied.actionKind = ActionKind::copyToFolder;
    auto tagged = moveEntry("t1", "b", "/backup/report.pdf", "/backup/report.pdf", at(28));
    tagged.actionKind = ActionKind::addTag;
    tagged.reversible = false;
    storeHistory({ failed, skipped, copied, tagged, moveEntry("o1", "older", "/in/old.pdf", "/out/old.pdf", at(5)) });
    model->openHistory();
    QWidget* row = rowOf("f1");
    ASSERT_NE(row, nullptr);
    auto* message = row->findChild<ThemeLabel*>(QStringLiteral("message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(), QStringLiteral("<b>Disk</b> full"));
    EXPECT_EQ(message->textColor(), theme->danger());
    auto* paths = row->findChild<ThemeLabel*>(QStringLiteral("paths"));
    EXPECT_EQ(paths->textFormat(), Qt::PlainText);
    EXPECT_EQ(paths->text(), QString::fromUtf8("\u2068/in/<i>x</i>.pdf\u2069 \u2192 \u2068/out/<i>x</i>.pdf\u2069"));
    EXPECT_FALSE(paths->toolTip().contains(QStringLiteral("<i>")));
    EXPECT_EQ(row->findChild<QWidget*>(QStringLiteral("statusBadge"))->accessibleName(), QStringLiteral("Failed"));
    // A copy and a tag on the copy read as one card of two rows.
    history().list()->scrollToItem(0);
    settle();
    screenshots(QStringLiteral("activity-batches"));
}

} // namespace
} // namespace mirabo::test
