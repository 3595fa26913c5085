/*
 * Drives the folder sidebar with synthetic clicks, menu events and drags, then checks the outcome
 * in the widgets, in the AppModel and in the database. A test starts the model through its base
 * class first, because sidebar() dereferences the model and theme when it builds the view at its
 * first call. From then on the view's folder chooser and file-manager opener are lambdas that
 * answer from and record into the fixture's fields, so a test sets `chosen` before the action that
 * opens the chooser. Cards are looked up by folder id through card(), which calls settle() before
 * it searches.
 */
#include "ScreenFixture.h"

#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/LazyColumn.h"
#include "components/Switch.h"
#include "components/SymbolTile.h"
#include "components/ThemeLabel.h"
#include "screens/SidebarView.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <filesystem>

namespace mirabo::test {
namespace {

class SidebarTest : public ScreenTest {
protected:
    // The view is built once, from whatever the model holds at the first call; later calls return
    // the same one, so pointers such as the stack in the first test can be kept between steps.
    SidebarView& sidebar()
    {
        if (!m_sidebar) {
            m_sidebar = show(new SidebarView(*model, *theme), QSize(300, 640));
            // The lambda reads `chosen` when the chooser opens, not when it is installed, and
            // records the starting point even if the answer is a cancel.
            m_sidebar->setFolderChooser([this](QWidget*, const QString& startingAt) {
                startingPoints.push_back(startingAt);
                return chosen;
            });
            m_sidebar->setRevealer([this](const std::string& path) { revealed.push_back(path); });
        }
        return *m_sidebar;
    }

    QWidget* card(const std::string& folderId)
    {
        // Settling comes before the lookup, so a card is sought in the list as it stands after the
        // last change. The result may be null, which is why callers assert on it first.
        settle();
        return sidebar().cardFor(folderId);
    }

    // Opens a card's context menu as the menu key would, and picks an item.
    void pickFromMenu(const std::string& folderId, const char* action)
    {
        QWidget* target = card(folderId);
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after the call still run and may fail as well.
        ASSERT_NE(target, nullptr);
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(target, &event);
        auto* menu = sidebar().findChild<QMenu*>(QStringLiteral("folderMenu"));
        ASSERT_NE(menu, nullptr);
        auto* item = menu->findChild<QAction*>(QString::fromLatin1(action));
        ASSERT_NE(item, nullptr);
        // trigger() needs no open menu, so the popup is closed first and cannot take the input of
        // later clicks. The item is a child of the menu, hence triggered before anything else
        // runs.
        menu->close();
        item->trigger();
        settle();
    }

    // Reads the database instead of model->folders(), so a reorder that changed only the model's
    // memory would be noticed.
    std::vector<std::string> storedOrder()
    {
        std::vector<std::string> ids;
        for (const auto& folder : model->db().withLock([](Database& db) { return db.folders().list(); }))
            ids.push_back(folder.id);
        return ids;
    }

    // Delivers a drag over the folder list and a drop at `point`.
    bool dropAt(const QPoint& point, const QString& text)
    {
        QWidget* viewport = sidebar().folderList()->viewport();
        // The three events keep only a pointer to this object, so it has to outlive them all.
        QMimeData data;
        data.setText(text);
        // QApplication hands moves and drops to the widget that accepted the enter event. The
        // order therefore matters, and after a refused enter the drop reaches no one.
        QDragEnterEvent enter(point, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(point, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QDropEvent drop(QPointF(point), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        settle();
        // A QDropEvent begins as ignored, so true means that a handler took the drop.
        return drop.isAccepted();
    }

    // Counts strips as well as cards: folder n, from 0, has its card at item 2n + 1 and the strip
    // in front of it at 2n. The third folder's card is item 5.
    QPoint centreOfItem(int item) { return sidebar().folderList()->itemRect(item).center(); }

    // The chooser's next answer; without a value it stands for a cancel. It stays set until a test
    // changes it, so two clicks in a row offer the same folder.
    std::optional<QString> chosen;
    // One entry for each opening of the chooser; an empty string means that no starting folder was
    // given.
    std::vector<QString> startingPoints;
    std::vector<std::string> revealed;
    SidebarView* m_sidebar = nullptr;
};

TEST_F(SidebarTest, AddsRefusesTwiceRepointsAndRemovesARealFolder)
{
    start();
    std::filesystem::create_directories(tmp / "Inbox");
    std::filesystem::create_directories(tmp / "Elsewhere/Inbox2");
    auto* stack = sidebar().findChild<QStackedWidget*>(QStringLiteral("folderStack"));
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("emptyFolders"));
    screenshots(QStringLiteral("sidebar-empty"));

    // A cancelled chooser changes nothing.
    QTest::mouseClick(sidebar().findChild<QAbstractButton*>(QStringLiteral("addFirstFolderButton")), Qt::LeftButton);
    EXPECT_TRUE(model->folders().empty());

    chosen = QString::fromStdString(tmp / "Inbox");
    QTest::mouseClick(sidebar().findChild<QAbstractButton*>(QStringLiteral("addFirstFolderButton")), Qt::LeftButton);
    ASSERT_EQ(model->folders().size(), 1u);
    // A copy, because the model's list changes below while the id is still needed.
    const WatchedFolder inbox = model->folders().front();
    EXPECT_EQ(inbox.path, tmp / "Inbox");
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("folderList"));
    ASSERT_NE(card(inbox.id), nullptr);
    EXPECT_EQ(card(inbox.id)->findChild<ThemeLabel*>(QStringLiteral("name"))->text(), QStringLiteral("Inbox"));
    EXPECT_TRUE(startingPoints.back().isEmpty());

    // The same folder again, through the header's button.
    QTest::mouseClick(sidebar().findChild<QAbstractButton*>(QStringLiteral("addFolderButton")), Qt::LeftButton);
    EXPECT_EQ(model->folders().size(), 1u);
    EXPECT_EQ(model->alertTitle(), QStringLiteral("Folder already watched"));
    // U+2068 and U+2069 isolate the name's text direction, so a right-to-left folder name cannot
    // reorder the sentence around it.
    EXPECT_EQ(model->errorMessage(), QStringLiteral("\"\u2068Inbox\u2069\" is already in your watched folders."));
    model->setErrorMessage(std::nullopt);

    Rule kept = rule("Tidy", { condition(ConditionKind::extension_, Operator::is, "pdf") },
        { action(ActionKind::moveToFolder, { { "destination", JSONValue(tmp / "Out") } }) });
    // Ties the rule to the folder. Without a stored rule, the count of 0 after the removal would
    // prove nothing.
    kept.folderId = inbox.id;
    model->db().withLock([&](Database& db) { db.rules().insert(withIds(kept)); });

    // Re-point it: the chooser opens at the folder, and a cancel does nothing.
    chosen.reset();
    pickFromMenu(inbox.id, "changeFolderPath");
    EXPECT_EQ(startingPoints.back(), QString::fromStdString(tmp / "Inbox"));
    EXPECT_EQ(model->folders().front().path, tmp / "Inbox");
    chosen = QString::fromStdString(tmp / "Elsewhere/Inbox2");
    pickFromMenu(inbox.id, "changeFolderPath");
    ASSERT_EQ(model->folders().size(), 1u);
    EXPECT_EQ(model->folders().front().path, tmp / "Elsewhere/Inbox2");
    // The card is still found under the old id: a new path changes the folder in place, so what
    // refers to that id, such as the rule above, stays attached.
    ASSERT_NE(card(inbox.id), nullptr);
    EXPECT_EQ(card(inbox.id)->findChild<ThemeLabel*>(QStringLiteral("parentPath"))->text(),
        QString::fromStdString(tmp / "Elsewhere"));

    pickFromMenu(inbox.id, "showInFileManager");
    EXPECT_EQ(revealed, std::vector<std::string> { tmp / "Elsewhere/Inbox2" });

    // Removing takes its rules with it, at once.
    pickFromMenu(inbox.id, "removeFolder");
    EXPECT_TRUE(model->folders().empty());
    EXPECT_EQ(model->db().withLock([](Database& db) { return db.rules().count(); }), 0);
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("emptyFolders"));
}

TEST_F(SidebarTest, TheWatchingSwitchTogglesOnlyOnARealChange)
{
    start();
    // start() leaves the model paused, and the switch shows the opposite of paused(), so it begins
    // unchecked.
    ASSERT_TRUE(model->paused());
    auto* watching = sidebar().findChild<ToggleRow*>(QStringLiteral("watchingToggle"));
    ASSERT_NE(watching, nullptr);
    EXPECT_FALSE(watching->isChecked());
    QSignalSpy toggles(model.get(), &AppModel::pausedChanged);

    // Writing what it shows does nothing.
    emit watching->checkedEdited(false);
    EXPECT_EQ(toggles.count(), 0);
    EXPECT_TRUE(model->paused());

    QTest::mouseClick(watching->toggle(), Qt::LeftButton);
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_FALSE(model->paused());
    EXPECT_TRUE(watching->isChecked());
    EXPECT_EQ(watching->findChild<QLabel*>(QStringLiteral("subtitle"))->text(), QStringLiteral("Rules run automatically"));
    EXPECT_EQ(sidebar().findChild<StatusBadge*>(QStringLiteral("statusBadge"))->text(), QStringLiteral("ACTIVE"));
    // The same check from the other side: the switch is now on, so true is no change and the count
    // stays at 1.
    emit watching->checkedEdited(true);
    EXPECT_EQ(toggles.count(), 1);
}

TEST_F(SidebarTest, AFolderSwitchStoresItsFlagAndTheTileFollows)
{
    start();
    const WatchedFolder in = watch(tmp / "In");
    ASSERT_NE(card(in.id), nullptr);
    // Finds the tile again at each call, so no pointer is held across a change that might replace
    // the card's widgets.
    auto tileOf = [&] { return card(in.id)->findChild<SymbolTile*>(QStringLiteral("tile")); };
    EXPECT_EQ(tileOf()->symbolColor(), theme->accent());

    QTest::mouseClick(card(in.id)->findChild<MiraboSwitch*>(QStringLiteral("switch")), Qt::LeftButton);
    settle();
    // The stored row is checked as well as the switch, since the flag has to reach the database
    // and not just the screen.
    EXPECT_FALSE(model->db().withLock([](Database& db) { return db.folders().list(); }).front().enabled);
    EXPECT_FALSE(card(in.id)->findChild<MiraboSwitch*>(QStringLiteral("switch"))->isChecked());
    EXPECT_EQ(tileOf()->symbolColor(), theme->secondaryText());
    EXPECT_EQ(tileOf()->fillColor(), withOpacity(theme->secondaryText(), 0.08));

    QTest::mouseClick(card(in.id)->findChild<MiraboSwitch*>(QStringLiteral("switch")), Qt::LeftButton);
    settle();
    EXPECT_TRUE(model->folders().front().enabled);
    EXPECT_EQ(tileOf()->fillColor(), withOpacity(theme->accent(), 0.18));
}

TEST_F(SidebarTest, AMissingFolderSaysSoInTheFailureColour)
{
    // Not start(), which leaves the model paused: here the folder's watch state has to follow what
    // happens on disk.
    startWatching();
    const WatchedFolder in = watch(tmp / "In");
    const auto line = [&] { return card(in.id)->findChild<ThemeLabel*>(QStringLiteral("parentPath")); };
    EXPECT_EQ(line()->text(), QString::fromStdString(tmp.path()));

    std::filesystem::remove_all(tmp / "In");
    ASSERT_TRUE(waitUntil([&] { return model->watchState(in) == AppModel::WatchState::missing; }));
    settle();
    EXPECT_EQ(line()->text(), QString::fromStdString("Missing \u2014 " + tmp.path()));
    // The division binds tighter than the plus, so this is the prefix followed by the folder's
    // full path, whereas the visible line names only the parent.
    EXPECT_EQ(card(in.id)->accessibleDescription(), QString::fromStdString("Missing: " + tmp / "In"));
    // Painted in the failure colour: the word's ink is the danger red.
    const QImage painted = line()->grab().toImage();
    int red = 0;
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            const QColor pixel = painted.pixelColor(x, y);
            // Smoothed edges blend into the background, so only strongly red pixels count: (200,
            // 60, 50) passes, while white fails on green and a dark grey fails on red. Asking for
            // more than 10 keeps a few stray pixels from passing the test.
            if (pixel.red() > 150 && pixel.green() < 110 && pixel.blue() < 110)
                ++red;
        }
    }
    EXPECT_GT(red, 10) << "the line is not painted in red";
    screenshots(QStringLiteral("sidebar-missing-folder"));

    std::filesystem::create_directories(tmp / "In");
    ASSERT_TRUE(waitUntil([&] { return model->watchState(in) == AppModel::WatchState::watching; }));
    settle();
    EXPECT_EQ(line()->text(), QString::fromStdString(tmp.path()));
}

TEST_F(SidebarTest, ATapSelectsTheFolderAndShowsItsRules)
{
    start();
    const WatchedFolder in = watch(tmp / "In");
    Rule only = rule("Only in Out", {}, { action(ActionKind::moveToTrash) });
    const WatchedFolder out = watch(tmp / "Out", { only });
    // Starts from the other folder and the history page, so that the tap has to change the
    // selection, the route and the loaded rules for the checks to hold.
    model->setSelectedFolderId(in.id);
    model->reloadRules();
    model->setDetailRoute(AppModel::DetailRoute::history);
    settle();

    // The point is explicit because mouseClick would otherwise press the centre of the card.
    QTest::mouseClick(card(out.id), Qt::LeftButton, Qt::NoModifier, QPoint(60, 20));
    EXPECT_EQ(model->selectedFolderId(), out.id);
    EXPECT_EQ(model->detailRoute(), AppModel::DetailRoute::rules);
    ASSERT_EQ(model->rules().size(), 1u);
    EXPECT_EQ(model->rules().front().name, "Only in Out");

    QTest::mouseClick(sidebar().findChild<QAbstractButton*>(QStringLiteral("activityLink")), Qt::LeftButton);
    EXPECT_EQ(model->detailRoute(), AppModel::DetailRoute::history);
    QSignalSpy settings(&sidebar(), &SidebarView::settingsRequested);
    QTest::mouseClick(sidebar().findChild<QAbstractButton*>(QStringLiteral("settingsLink")), Qt::LeftButton);
    EXPECT_EQ(settings.count(), 1);
}

TEST_F(SidebarTest, ARealDropEventReordersAndOutsideTextIsRefused)
{
    start();
    std::vector<std::string> ids;
    for (const char* name : { "A", "B", "C", "D" }) {
        std::filesystem::create_directories(tmp / name);
        ids.push_back(watch(tmp / name).id);
    }
    ASSERT_EQ(storedOrder(), ids);
    // Items: strip 0, card A, strip 1, card B, strip 2, card C, ...
    ASSERT_EQ(sidebar().folderList()->count(), 9);
    // Attached after the folders were added, so it counts only what the drops cause.
    QSignalSpy reloads(model.get(), &AppModel::foldersChanged);

    // Plain text dragged in from elsewhere: refused, nothing stored.
    EXPECT_FALSE(dropAt(centreOfItem(5), QStringLiteral("not a folder drag")));
    EXPECT_EQ(reloads.count(), 0);
    EXPECT_EQ(storedOrder(), ids);

    // A onto C's card puts it in front of C. While it hovers, A is dimmed
    // and no strip is marked (it is over a card).
    sidebar().beginFolderDrag(ids[0]);
    settle();
    ASSERT_NE(card(ids[0])->graphicsEffect(), nullptr);
    EXPECT_TRUE(dropAt(centreOfItem(5), QString::fromStdString(ids[0])));
    // A leaves the front and lands before C, so A B C D becomes B A C D.
    EXPECT_EQ(storedOrder(), (std::vector<std::string> { ids[1], ids[0], ids[2], ids[3] }));
    EXPECT_FALSE(sidebar().draggedFolderId());
    EXPECT_FALSE(sidebar().insertionIndex());
    for (const auto& id : ids)
        EXPECT_EQ(card(id)->graphicsEffect(), nullptr);

    // Onto the list below the last strip: last.
    sidebar().beginFolderDrag(ids[1]);
    // B is now first, and dropping it past the end gives A C D B. The point must lie below the
    // content yet inside the viewport, which the next assertion makes sure of.
    const QPoint below(10, sidebar().folderList()->contentHeight() + 20);
    ASSERT_LT(below.y(), sidebar().folderList()->viewport()->height());
    EXPECT_TRUE(dropAt(below, QString::fromStdString(ids[1])));
    EXPECT_EQ(storedOrder(), (std::vector<std::string> { ids[0], ids[2], ids[3], ids[1] }));

    // Onto its own card: accepted, nothing stored.
    reloads.clear();
    sidebar().beginFolderDrag(ids[2]);
    // In the order A C D B, C is the second card, hence item 3.
    EXPECT_TRUE(dropAt(centreOfItem(3), QString::fromStdString(ids[2])));
    EXPECT_EQ(reloads.count(), 0);
    EXPECT_FALSE(sidebar().draggedFolderId());
}

TEST_F(SidebarTest, MarkupInFolderNamesShowsLiterallyAndTheDragMarkerShows)
{
    start();
    // "/" cannot be in a name, so the markup spans a folder and its parent.
    const std::string markup = tmp / "<i>x</i>";
    std::filesystem::create_directories(markup);
    std::filesystem::create_directories(tmp / "Projects");
    std::filesystem::create_directories(tmp / "Downloads");
    const WatchedFolder odd = watch(markup);
    const WatchedFolder projects = watch(tmp / "Projects");
    watch(tmp / "Downloads");
    // Switched off so that the screenshot shows a disabled card among enabled ones.
    model->toggleFolder(projects, false);
    settle();
    auto* name = card(odd.id)->findChild<ThemeLabel*>(QStringLiteral("name"));
    auto* parent = card(odd.id)->findChild<ThemeLabel*>(QStringLiteral("parentPath"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QStringLiteral("i>"));
    EXPECT_EQ(parent->textFormat(), Qt::PlainText);
    EXPECT_TRUE(parent->text().endsWith(QStringLiteral("/<i>x<")));
    // A tooltip has no text format to set, and Qt guesses rich text from its content, so the
    // markup has to be altered in the string itself.
    EXPECT_EQ(card(odd.id)->toolTip(), plainToolTip(QString::fromStdString(markup)));
    EXPECT_FALSE(card(odd.id)->toolTip().contains(QStringLiteral("<i>")));
    screenshots(QStringLiteral("sidebar-folders"));

    // A drag of the last folder hovering over the first strip.
    sidebar().beginFolderDrag(model->folders().back().id);
    QWidget* viewport = sidebar().folderList()->viewport();
    QMimeData data;
    data.setText(QString::fromStdString(model->folders().back().id));
    // Only the enter event is sent. With no drop to end the drag, the insertion mark stays for the
    // check and the screenshot.
    QDragEnterEvent enter(centreOfItem(0), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    // Item 0 is the strip before the first card, so the drop would insert at index 0.
    EXPECT_EQ(sidebar().insertionIndex(), 0);
    screenshots(QStringLiteral("sidebar-dragging"));
}

} // namespace
} // namespace mirabo::test
