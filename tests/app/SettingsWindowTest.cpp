/*
 * Drives a SettingsWindow with clicks, keys, wheel events and slider drags, and compares what the
 * widgets show with what the model holds and the settings table stores. open() brings up the
 * window; a test calls start() first when it needs the model before the window exists. The
 * navigation, theme and model belong to the fixture, so a test can change them from outside and
 * watch the window follow. The history tests fill the database before opening, because a shorter
 * history limit deletes rows for good. Tests that change the application's palette put it back for
 * those after them.
 */
#include "SettingsTestSupport.h"

#include "PaintedInk.h"
#include "ThemeFixture.h"

#include "components/AlertBox.h"
#include "components/ColorPickers.h"
#include "components/ScreenFit.h"
#include "components/Switch.h"
#include "components/ThemeLabel.h"
#include "screens/SettingsGeneralPane.h"
#include "shell/AppDelegate.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace mirabo::test {
namespace {

using testing::waitFor;

TEST_F(SettingsTest, TheWindowIsFixedTitledAndListsTheCategoriesInOrder)
{
    SettingsWindow& settings = open();
    EXPECT_EQ(settings.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(settings.size(), QSize(600, 440));
    // Equal minimum and maximum sizes are what makes the window fixed; the size alone would not
    // stop a resize.
    EXPECT_EQ(settings.minimumSize(), settings.maximumSize());
    EXPECT_EQ(view().objectName(), QStringLiteral("settingsView"));
    // One less than the smallest valid position, so a first row at y = 0 still passes the
    // comparison.
    int previousTop = -1;
    for (const SettingsCategory category : allSettingsCategories) {
        SettingsSidebarRow* row = view().row(category);
        EXPECT_EQ(row->accessibleName(), settingsCategoryTitle(category));
        EXPECT_GT(row->y(), previousTop);
        previousTop = row->y();
    }
}

TEST_F(SettingsTest, TheSelectedRowHasTheAccentBackgroundAndAWhiteTitle)
{
    open();
    // Goes through every row, so it also proves that the row selected before has lost its
    // highlight. A failed ASSERT leaves just this lambda, not the test, and requires it to return
    // void.
    const auto checkSelection = [&](SettingsCategory selected) {
        for (const SettingsCategory category : allSettingsCategories) {
            SCOPED_TRACE(settingsCategoryTitle(category).toStdString());
            SettingsSidebarRow* row = view().row(category);
            auto* title = row->findChild<ThemeLabel*>(QStringLiteral("title"));
            ASSERT_NE(title, nullptr);
            // What the screen shows: the title's strokes over the row's fill.
            QRect titleArea;
            const QImage painted = paintedWindow(title, &titleArea);
            // A point 3 pixels in from the row's left edge at half its height, clear of the title,
            // translated to the window's coordinates because the whole window was painted.
            const QColor fill = painted.pixelColor(row->mapTo(row->window(), QPoint(3, row->height() / 2)));
            if (category == selected) {
                EXPECT_EQ(row->backgroundColor(), theme.accent());
                EXPECT_EQ(title->textColor(), QColor(Qt::white));
                // The colour a row reports and the pixels it paints are checked separately, as a
                // style could override the first. The fill is flat and gets a tolerance of 3;
                // antialiased strokes get 12.
                EXPECT_LT(colourDistance(fill, theme.accent()), 3);
                EXPECT_LT(colourDistance(paintedInk(painted, titleArea, fill), Qt::white), 12);
            } else {
                // An unselected row has no fill of its own, so the pixel sampled above is whatever
                // lies behind it.
                EXPECT_EQ(row->backgroundColor().alpha(), 0);
                EXPECT_EQ(title->textColor(), theme.primaryText());
                EXPECT_LT(colourDistance(paintedInk(painted, titleArea, fill), theme.primaryText()), 12);
            }
        }
    };
    checkSelection(SettingsCategory::general);
    // The cast gives both sides the same pointer type for the comparison.
    EXPECT_EQ(view().currentPane(), static_cast<QWidget*>(view().generalPane()));

    // One click has to pass through the navigation and come back as the new highlight and the new
    // pane.
    QTest::mouseClick(view().row(SettingsCategory::updates), Qt::LeftButton);
    EXPECT_EQ(navigation.selectedCategory(), SettingsCategory::updates);
    checkSelection(SettingsCategory::updates);
    EXPECT_EQ(view().currentPane(), static_cast<QWidget*>(view().updatesPane()));

    // The selection follows the user's accent, on a light and a dark desktop.
    theme.setAccent(AccentPreset::green);
    checkSelection(SettingsCategory::updates);
    // The palette changes before the accent, so the accent is applied on a desktop that is already
    // dark.
    QApplication::setPalette(desktopPalette(true));
    theme.setAccent(AccentPreset::purple);
    checkSelection(SettingsCategory::updates);
    QApplication::setPalette(desktopPalette(false));
}

// Centred on the main window (or the free area), then kept wholly on it.
TEST_F(SettingsTest, TheWindowOpensCentredAndWhollyOnTheScreen)
{
    const QRect screen(0, 0, 1280, 1024);
    // A little larger than the 600 by 440 window, as the frame around it adds to both sides.
    const QSize frame(608, 474);
    // A centre is given where the window fits around it without being moved. The anchor at 100,80
    // sized 900 by 700 has its centre at 100 + 450 = 550 and 80 + 350 = 430. The one at 900,800
    // would give 1350,1150, off the screen, so the frame has to be pulled back to at most x = 1280
    // - 608 = 672 and y = 1024 - 474 = 550. A null anchor means centring in the available area.
    const struct {
        const char* what;
        QRect anchor;
        QRect available;
        std::optional<QPoint> centre;
    } cases[] = {
        { "over the main window", QRect(100, 80, 900, 700), screen, QPoint(550, 430) },
        { "no main window", QRect(), screen, QPoint(640, 512) },
        { "main window hanging off the lower right", QRect(900, 800, 900, 700), screen, std::nullopt },
        { "main window hanging off the upper left", QRect(-700, -600, 900, 700), screen, std::nullopt },
        { "a second screen", QRect(1400, 100, 900, 700), QRect(1280, 0, 1920, 1080), QPoint(1850, 450) },
        { "a screen too small for the window", QRect(), QRect(0, 24, 500, 400), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect placed(ScreenFit::centredTopLeft(frame, c.anchor, c.available), frame);
        if (c.centre) {
            // QRect::center() uses inclusive edges and rounds down: 900 pixels from x = 100 end at
            // 999 and have their centre at 549, not 550. A sum of 2 allows one pixel in each
            // direction.
            EXPECT_LE((placed.center() - *c.centre).manhattanLength(), 2);
        }
        // Containment is possible only if both sides fit. In the last case 608 by 474 exceeds 500
        // by 400, so the top left corner is expected at 0,24.
        if (frame.width() <= c.available.width() && frame.height() <= c.available.height()) {
            EXPECT_TRUE(c.available.contains(placed)) << placed.x() << "," << placed.y();
        } else {
            // The title bar stays reachable.
            EXPECT_EQ(placed.topLeft(), c.available.topLeft());
        }
    }

    // The window itself, beside a main window that hangs off the screen.
    QWidget mainWindow;
    mainWindow.resize(700, 500);
    mainWindow.move(450, 350);
    mainWindow.show();
    SettingsWindow& settings = open();
    // open() has already shown the window, and placeOver() leaves a visible one where it is, so it
    // is hidden before being placed.
    settings.hide();
    settings.placeOver(&mainWindow);
    settings.show();
    // Lets the show and move take effect before the geometry is read. frameGeometry() counts the
    // decorations, which must be on the screen too.
    QCoreApplication::processEvents();
    const QRect available = settings.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(settings.frameGeometry()))
        << settings.frameGeometry().x() << "," << settings.frameGeometry().y();
    // Once shown, it stays where the user put it.
    settings.move(available.topLeft() + QPoint(5, 5));
    settings.placeOver(&mainWindow);
    EXPECT_EQ(settings.pos(), available.topLeft() + QPoint(5, 5));
}

// The application's delegate owns the navigation: a new process opens on
// General, and a closed window reopens on the category chosen last.
TEST_F(SettingsTest, ANewProcessOpensOnGeneralAndAReopenedWindowKeepsTheChoice)
{
    // Makes the model alone; the delegates below create their own windows.
    start();
    // Builds fresh options for each delegate. The login item is the fixture's, and the tray is
    // reported as absent whatever desktop the test runs on.
    const auto delegateOptions = [&] {
        AppDelegate::Options result;
        result.trayAvailable = [] { return false; };
        result.loginItem = options().loginItem;
        return result;
    };
    {
        // The block destroys the first delegate before the second is made, as the end of a process
        // would. Both use the same model, so the return to General proves that the chosen category
        // is not stored there.
        AppDelegate delegate(*model, delegateOptions());
        EXPECT_EQ(delegate.settingsNavigation().selectedCategory(), SettingsCategory::general);
        delegate.showSettings();
        auto* first = qobject_cast<SettingsWindow*>(delegate.settingsWindow());
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->isVisible());
        EXPECT_EQ(first->view()->currentPane(), static_cast<QWidget*>(first->view()->generalPane()));

        first->view()->row(SettingsCategory::about)->click();
        // Closing must hide the window without deleting it: the pointer is used again below and
        // has to be the same window on reopening.
        first->close();
        EXPECT_FALSE(first->isVisible());
        delegate.showSettings();
        // A second request raises the window that is there.
        delegate.showSettings();
        EXPECT_EQ(delegate.settingsWindow(), first);
        EXPECT_TRUE(first->isVisible());
        EXPECT_EQ(first->view()->currentPane(), static_cast<QWidget*>(first->view()->aboutPane()));
        EXPECT_TRUE(first->view()->row(SettingsCategory::about)->isSelected());
    }
    AppDelegate next(*model, delegateOptions());
    next.showSettings();
    auto* reopened = qobject_cast<SettingsWindow*>(next.settingsWindow());
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->view()->currentPane(), static_cast<QWidget*>(reopened->view()->generalPane()));
}

// As the desktop's other preference windows: Escape and Ctrl+W close it,
// wherever in it the keyboard is.
TEST_F(SettingsTest, EscapeAndCtrlWCloseTheWindowFromWhereverTheFocusIs)
{
    SettingsWindow& settings = open();
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        { "Escape", Qt::Key_Escape, Qt::NoModifier },
        { "Ctrl+W", Qt::Key_W, Qt::ControlModifier },
    };
    QWidget* versionRow = view().aboutPane()->findChild<QWidget*>(QStringLiteral("versionRow"));
    auto* version = versionRow->findChild<QLabel*>(QStringLiteral("value"));
    // Each place names the category whose pane holds the widget, since a widget on a pane that is
    // not showing cannot take the focus.
    const struct {
        const char* name;
        SettingsCategory category;
        QWidget* widget;
    } places[] = {
        { "the window", SettingsCategory::general, &settings },
        { "a category row", SettingsCategory::general, view().row(SettingsCategory::updates) },
        { "a switch", SettingsCategory::general, view().generalPane()->watchingRow()->toggle() },
        { "the history slider", SettingsCategory::general, view().generalPane()->historySlider() },
        { "the version, which can be selected", SettingsCategory::about, version },
    };
    for (const auto& key : keys) {
        for (const auto& [place, category, widget] : places) {
            SCOPED_TRACE(std::string(key.name) + " in " + place);
            // The order matters: the pane is chosen, the window, closed by the turn before, is
            // shown again, and only once it is exposed does the widget get the focus. Two keys in
            // five places make ten closings.
            navigation.setSelectedCategory(category);
            settings.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
            widget->setFocus(Qt::OtherFocusReason);
            // The key goes to the focused widget, not the window. A slider or a selectable label
            // handles some keys itself, and these two must still close the window.
            QTest::keyClick(widget, key.key, key.modifiers);
            EXPECT_FALSE(settings.isVisible());
        }
    }
    // Other keys leave it open.
    settings.show();
    // Half of a shortcut is not enough: W without Ctrl, and Ctrl with another letter.
    QTest::keyClick(&settings, Qt::Key_W);
    QTest::keyClick(&settings, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(settings.isVisible());
}

TEST_F(SettingsTest, ASwatchStoresTheAccentColour)
{
    open();
    AccentColorPicker* picker = view().generalPane()->accentPicker();
    // Guards the index used next. The test also depends on pink being the third swatch, so
    // reordering the presets changes its result.
    ASSERT_EQ(picker->swatches().size(), allAccentPresets.size());
    picker->swatches()[2]->click();
    EXPECT_EQ(model->accentPreset(), AccentPreset::pink);
    // The choice is stored by name, not by position.
    EXPECT_EQ(setting("accent_color"), "pink");
    EXPECT_EQ(picker->selection(), AccentPreset::pink);
}

TEST_F(SettingsTest, TheWatchingSwitchTogglesOnlyOnARealChange)
{
    start();
    // The test relies on the model starting paused; from the other state each click below would
    // mean the reverse.
    ASSERT_TRUE(model->paused());
    open();
    SettingsGeneralPane* general = view().generalPane();
    ToggleRow* watching = general->watchingRow();
    auto* subtitle = watching->findChild<ThemeLabel*>(QStringLiteral("subtitle"));
    EXPECT_FALSE(watching->isChecked());
    EXPECT_EQ(subtitle->text(), QStringLiteral("Paused — new files are ignored"));

    // Writing the state the switch shows changes nothing.
    general->setWatching(false);
    EXPECT_TRUE(model->paused());
    // Passes when the key is absent or holds anything but "0"; only a stored resume fails.
    EXPECT_FALSE(setting("paused").has_value() && setting("paused") == "0");

    watching->toggle()->click();
    EXPECT_FALSE(model->paused());
    // The stored value is the inverse of the switch: watching is on when "paused" is "0".
    EXPECT_EQ(setting("paused"), "0");
    EXPECT_TRUE(watching->isChecked());
    EXPECT_EQ(subtitle->text(), QStringLiteral("Watching folders — rules run automatically"));
    general->setWatching(true);
    EXPECT_FALSE(model->paused());

    // A pause from elsewhere (the tray) shows at once.
    model->togglePaused();
    EXPECT_FALSE(watching->isChecked());
    EXPECT_EQ(subtitle->text(), QStringLiteral("Paused — new files are ignored"));
}

TEST_F(SettingsTest, TheWindowAtStartAndNotificationSwitchesStoreTheirChoice)
{
    open();
    SettingsGeneralPane* general = view().generalPane();
    // The keys are the stored names and need not match the titles, as "show_dock_icon" shows;
    // existing settings are found by them.
    const struct {
        ToggleRow* row;
        const char* key;
        QString title;
    } switches[] = {
        { general->windowAtStartRow(), "show_dock_icon", QStringLiteral("Show window at start") },
        { general->notificationsRow(), "watcher_notifications_enabled", QStringLiteral("Watcher notifications") },
    };
    for (const auto& s : switches) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(s.row->findChild<ThemeLabel*>(QStringLiteral("title"))->text(), s.title);
        // Both are on by default. Clicks only invert, so a different start would swap the "0" and
        // "1" expected below.
        ASSERT_TRUE(s.row->isChecked());
        s.row->toggle()->click();
        EXPECT_EQ(setting(s.key), "0");
        EXPECT_FALSE(s.row->isChecked());
        // Switching back on writes "1"; it does not remove the key to return to the default.
        s.row->toggle()->click();
        EXPECT_EQ(setting(s.key), "1");
        EXPECT_TRUE(s.row->isChecked());
    }
    EXPECT_EQ(general->windowAtStartRow()->findChild<ThemeLabel*>(QStringLiteral("subtitle"))->text(),
        QStringLiteral("Open the Mirabo window at start instead of staying in the tray"));
}

TEST_F(SettingsTest, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    open();
    ToggleRow* row = view().generalPane()->launchAtLoginRow();
    // No key and no entry: off.
    EXPECT_FALSE(setting("launch_at_login").has_value());
    EXPECT_FALSE(row->isChecked());

    // One click has three results that must agree: the entry on disk, the stored request and the
    // switch.
    row->toggle()->click();
    EXPECT_TRUE(QFile::exists(autostartEntry()));
    EXPECT_EQ(setting("launch_at_login"), "1");
    EXPECT_TRUE(row->isChecked());

    row->toggle()->click();
    EXPECT_FALSE(QFile::exists(autostartEntry()));
    // Switching off removes the entry but keeps the key with "0", unlike the fresh state, where
    // there was no key.
    EXPECT_EQ(setting("launch_at_login"), "0");
    EXPECT_FALSE(row->isChecked());
    EXPECT_EQ(window->findChild<AlertBox*>(QStringLiteral("launchAtLoginAlert")), nullptr);
}

// A stored "1" is only a request: the switch shows the entry that is really
// there, also after reopening the window.
TEST_F(SettingsTest, AFailedRegistrationAlertsAndTheSwitchShowsTheRealState)
{
    // A plain file now has the folder's name, so no entry can be created in it. It must be in
    // place before the switch is used.
    writeFile(tmp / "config/autostart", "a file where the folder should be");
    open();
    ToggleRow* row = view().generalPane()->launchAtLoginRow();
    row->toggle()->click();
    auto* alert = window->findChild<AlertBox*>(QStringLiteral("launchAtLoginAlert"));
    ASSERT_NE(alert, nullptr);
    // The alert exists as soon as the click returns, but its appearance is waited for.
    EXPECT_TRUE(waitFor([&] { return alert->isVisible(); }));
    EXPECT_EQ(alert->text(), QStringLiteral("Could not change Start at login"));
    EXPECT_FALSE(alert->informativeText().isEmpty());
    EXPECT_FALSE(row->isChecked());
    // The request is kept although it failed, so the stored value and the switch differ here on
    // purpose.
    EXPECT_EQ(setting("launch_at_login"), "1");
    alert->close();

    // Showing the window again reads the state afresh. The obstacle is still there, so the switch
    // has to stay off in spite of the stored "1".
    window->hide();
    window->show();
    EXPECT_FALSE(view().generalPane()->launchAtLogin());
    EXPECT_FALSE(row->isChecked());
}

TEST_F(SettingsTest, ShowingTheWindowReadsTheAutostartEntryAgain)
{
    // The request is stored before the window is built, with no entry to match it.
    seed([](Database& db) { db.settings().set("launch_at_login", "1"); });
    open();
    EXPECT_FALSE(view().generalPane()->launchAtLoginRow()->isChecked());
    window->hide();
    // Writes the entry through a separate LoginItem while the window is hidden, so the pane hears
    // nothing of it and can learn of it only when it is shown.
    ASSERT_TRUE(LoginItem(LoginItem::defaultAutostartFolder(), QStringLiteral("/opt/mirabo/bin/mirabo"))
                    .setEnabled(true)
                    .ok());
    // The switch turns on without a click, from the entry alone.
    window->show();
    EXPECT_TRUE(view().generalPane()->launchAtLoginRow()->isChecked());
}

// History rows aged 1 to 30 days, each an hour short of its day count.
class SettingsHistoryTest : public SettingsTest {
protected:
    // The rows go in before the window opens, so the pane never sees an empty history.
    void SetUp() override
    {
        start();
        std::vector<HistoryEntry> rows;
        const auto now = std::chrono::system_clock::now();
        for (int age = 1; age <= 30; ++age) {
            HistoryEntry row;
            row.id = "row-" + std::to_string(age);
            row.batchId = "batch";
            row.ruleName = "Rule";
            row.originalPath = tmp / ("In/" + std::to_string(age));
            row.resultPath = row.originalPath;
            // Row N is 24 * N - 1 hours old. With a limit of 7 days, or 168 hours, row 7 at 167
            // hours stays and row 8 at 191 goes, so a limit of N leaves N rows. The spare hour
            // keeps the time the test takes from pushing row N over the limit.
            row.createdAt = iso8601UTC(now - std::chrono::hours(24 * age - 1));
            rows.push_back(row);
        }
        model->db().withLock([&](Database& db) { db.history().insert(rows); });
        open();
    }

    // Counts in the database under its lock, with no filter, so it shows deletions and not what a
    // view has loaded.
    int64_t rowCount()
    {
        return model->db().withLock([](Database& db) { return db.history().count(std::nullopt); });
    }

    // What QSlider does while its thumb is dragged.
    void dragTo(QSlider* slider, int value)
    {
        // Pressed first, so that the move counts as part of a drag. The slider stays down
        // afterwards; a caller that wants a release calls setSliderDown(false).
        slider->setSliderDown(true);
        slider->setSliderPosition(value);
    }
};

TEST_F(SettingsHistoryTest, DraggingWithoutReleaseAppliesNothing)
{
    QSlider* slider = view().generalPane()->historySlider();
    ThemeLabel* days = view().generalPane()->historyDaysLabel();
    EXPECT_EQ(days->text(), QStringLiteral("30 days"));
    slider->setSliderDown(true);
    // The drag goes down to 1 and back up to 30. Had any stop on the way been applied, rows would
    // be gone, and returning to 30 could not bring them back.
    for (const int value : { 20, 5, 1 })
        dragTo(slider, value);
    // The label follows the thumb during the drag, with the singular for 1, while the model stays
    // as it was.
    EXPECT_EQ(days->text(), QStringLiteral("1 day"));
    for (const int value : { 10, 30 })
        dragTo(slider, value);
    EXPECT_EQ(days->text(), QStringLiteral("30 days"));
    EXPECT_EQ(model->historyMaxDays(), 30);
    // Nothing may be written at all, not even the unchanged 30.
    EXPECT_FALSE(setting("history_max_days").has_value());
    // Leaves time for a deletion that was started by mistake to show in the count.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(rowCount(), 30);
}

TEST_F(SettingsHistoryTest, ReleasingAppliesTheDayCountOnce)
{
    QSlider* slider = view().generalPane()->historySlider();
    ThemeLabel* days = view().generalPane()->historyDaysLabel();
    // Passes 2 on the way to 7. Applying 2 would leave two rows for good, so finding seven
    // afterwards proves that only the released value took effect.
    for (const int value : { 12, 2, 7 })
        dragTo(slider, value);
    slider->setSliderDown(false);
    EXPECT_EQ(days->text(), QStringLiteral("7 days"));
    EXPECT_EQ(model->historyMaxDays(), 7);
    EXPECT_EQ(setting("history_max_days"), "7");
    // Deleting is not expected to be finished when the release returns, so the count is waited
    // for.
    EXPECT_TRUE(waitUntil([&] { return rowCount() == 7; }));

    // A second drag shows that the release left the slider ready for another: 7 rows become 1.
    dragTo(slider, 1);
    slider->setSliderDown(false);
    EXPECT_EQ(days->text(), QStringLiteral("1 day"));
    EXPECT_TRUE(waitUntil([&] { return rowCount() == 1; }));
}

TEST_F(SettingsHistoryTest, AKeyboardStepAppliesAtOnce)
{
    QSlider* slider = view().generalPane()->historySlider();
    // The keyboard focus takes effect only in an active window.
    window->activateWindow();
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);
    // A key press has no release of the thumb to wait for, so 30 becomes 29 at once. Row 30, at
    // 719 hours, exceeds 29 days, or 696 hours, and is the single row to go.
    EXPECT_EQ(model->historyMaxDays(), 29);
    EXPECT_EQ(setting("history_max_days"), "29");
    EXPECT_EQ(view().generalPane()->historyDaysLabel()->text(), QStringLiteral("29 days"));
    EXPECT_TRUE(waitUntil([&] { return rowCount() == 29; }));
}

TEST_F(SettingsHistoryTest, TheWheelMovesTheSliderOnlyOnceItHasFocus)
{
    QSlider* slider = view().generalPane()->historySlider();
    auto* scroll = view().findChild<QScrollArea*>(QStringLiteral("settingsDetail"));
    ASSERT_NE(scroll, nullptr);
    // A window shorter than the General pane, so that the wheel has
    // something to scroll whatever the fonts.
    window->setFixedSize(window->width(), 300);
    // Lets the layout settle, so that the scroll bar has its new range before it is checked.
    QCoreApplication::processEvents();
    window->activateWindow();
    // Gives the focus to another widget, so that the slider surely lacks it for the first part.
    view().row(SettingsCategory::general)->setFocus();
    ASSERT_FALSE(slider->hasFocus());
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the General pane is taller than the window";

    const auto wheelDown = [&] {
        // The middle of the slider, where a pointer resting on it would be. A vertical delta of
        // -120 is one notch of a common wheel, turned down.
        const QPointF at(slider->width() / 2.0, slider->height() / 2.0);
        QWheelEvent event(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        // As from the window system: only such wheel events travel on to
        // the parents when a widget leaves them (sendEvent would clear the
        // mark, so the event goes to notify as QTest's own input does).
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(slider, &event);
    };
    // Three notches: had the slider taken them, it would stand at 27.
    for (int step = 0; step < 3; ++step)
        wheelDown();
    EXPECT_EQ(slider->value(), 30);
    EXPECT_EQ(model->historyMaxDays(), 30);
    EXPECT_FALSE(setting("history_max_days").has_value());
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the wheel scrolled the pane instead";
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(rowCount(), 30);

    // The same pointer position and the same notch; only the focus differs, and now one step
    // brings 30 to 29.
    slider->setFocus(Qt::MouseFocusReason);
    wheelDown();
    EXPECT_EQ(model->historyMaxDays(), 29);
    EXPECT_TRUE(waitUntil([&] { return rowCount() == 29; }));
}

// For a person to review, light and dark: each pane in the window, and the
// General pane at its full height, which the window scrolls.
TEST_F(SettingsTest, ScreenshotsOfTheFourPanes)
{
    writeFile(tmp / "file", "not a folder");
    SettingsOptions withLibraries = options();
    // The path runs through a regular file, so no such folder can exist or be created there.
    withLibraries.libraryFolders.photos = tmp / "file/Pictures";
    withLibraries.about.copyright = QStringLiteral("© 2026 Mirabo contributors");
    open(withLibraries);
    // Kept to be put back at the end, since the loop leaves the dark palette in force.
    const QPalette desktop = QApplication::palette();
    for (const bool dark : { false, true }) {
        QApplication::setPalette(desktopPalette(dark));
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        for (const SettingsCategory category : allSettingsCategories) {
            navigation.setSelectedCategory(category);
            const QString name = QStringLiteral("settings-") + settingsCategoryKey(category) + suffix;
            EXPECT_TRUE(Screenshot::save(window.get(), screenshotPath(name))) << name.toStdString();
        }
        navigation.setSelectedCategory(SettingsCategory::general);
        // The widget inside the scroll area, with its whole height, where the window shows only a
        // part. General must be selected first so that its pane is the one in it.
        QWidget* panes = window->findChild<QWidget*>(QStringLiteral("settingsPanes"));
        ASSERT_NE(panes, nullptr);
        EXPECT_TRUE(Screenshot::save(panes, screenshotPath(QStringLiteral("settings-general-full") + suffix)));
    }
    QApplication::setPalette(desktop);
    // Reads one file back to prove that a picture of the full window was written; a ratio of 1
    // requires exactly 600 by 440 pixels.
    const QImage picture(screenshotPath(QStringLiteral("settings-about-dark")));
    EXPECT_EQ(picture.size(), QSize(600, 440) * picture.devicePixelRatio());
}

} // namespace
} // namespace mirabo::test
