// Every window and sheet on a real desktop: openbox frames the windows and
// trayer holds a strip at the bottom or the top of the screen that is not
// free. On the small screens of netbooks and of a 1920x1080 laptop at 200 %,
// each window lies, frame and all, inside the free area, its buttons are
// painted on the screen and take a real click, and what does not fit
// scrolls; on a large screen each keeps the size it was made for. So does
// an alert of hundreds of lines, whose last line can be scrolled to and
// whose OK closes it.

#include "EditorTestSupport.h"
#include "SettingsTestSupport.h"
#include "ThemeFixture.h"
#include "TraySession.h"
#include "WindowFit.h"

#include "screens/CopyRulesSheet.h"
#include "screens/PreviewSheet.h"
#include "screens/RuleEditorSheet.h"
#include "screens/RuleListView.h"
#include "shell/AppDelegate.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/StartupFailure.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace mirabo::test {
namespace {

using mirabo::testing::desktopDeadlineMs;
using mirabo::testing::DesktopProgram;
using mirabo::testing::runDesktopTool;
using mirabo::testing::waitFor;
using mirabo::testing::waitForDesktop;
using mirabo::testing::workArea;

// The screen a session runs on; set only in the sessions the outer test
// starts, where the session's own test is registered.
constexpr const char* screenVariable = "MIRABO_SCREEN_FIT_SIZE";

constexpr QSize screens[] = { QSize(1024, 600), QSize(960, 540), QSize(1920, 1080) };

// The height of trayer's strip.
constexpr int trayHeight = 28;
constexpr size_t previewRows = 60;
constexpr int alertRows = 300;

// A size as its session names it: "1024x600".
QString sizeName(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// A session a screen, each a test of its own: they run side by side, and a
// hang in one is told as that screen's.
class ScreenFitOnEachScreen : public ::testing::TestWithParam<QSize> { };

TEST_P(ScreenFitOnEachScreen, EveryWindowLiesInTheFreeAreaOfSmallScreensAndKeepsItsSizeOnALargeOne)
{
    const QSize screen = GetParam();
    QProcessEnvironment environment;
    environment.insert(QString::fromLatin1(screenVariable), sizeName(screen));
    mirabo::testing::runInTraySession(QStringLiteral("ScreenFitSession.*"), {}, environment, screen);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFitOnEachScreen, ::testing::ValuesIn(screens),
    [](const ::testing::TestParamInfo<QSize>& info) { return sizeName(info.param).toStdString(); });

// Takes every press and release of the mouse that the window system
// delivers, and records the widget it was for: nothing that a test's click
// lands on acts on it.
class ClickCatcher : public QObject {
public:
    ClickCatcher() { qApp->installEventFilter(this); }
    ~ClickCatcher() override { qApp->removeEventFilter(this); }

    QPointer<QWidget> pressed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool press = event->type() == QEvent::MouseButtonPress;
        if (!event->spontaneous() || !watched->isWidgetType()
            || (!press && event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick))
            return false;
        if (press)
            pressed = static_cast<QWidget*>(watched);
        return true;
    }
};

// How much of what `control` paints of itself (its opaque pixels) the
// screen shows in its place; of `area` of it only, when given.
double paintedShare(QWidget* control, QRect area = {})
{
    if (!area.isValid())
        area = control->rect();
    const QImage own = control->grab(area).toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint at = control->mapToGlobal(area.topLeft());
    const QImage shown = control->screen()
                             ->grabWindow(0, at.x(), at.y(), area.width(), area.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (shown.size() != own.size())
        return 0;
    int opaque = 0;
    int same = 0;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            const QRgb painted = own.pixel(x, y);
            if (qAlpha(painted) != 255)
                continue;
            ++opaque;
            const QRgb seen = shown.pixel(x, y);
            same += std::abs(qRed(painted) - qRed(seen)) <= 2 && std::abs(qGreen(painted) - qGreen(seen)) <= 2
                && std::abs(qBlue(painted) - qBlue(seen)) <= 2;
        }
    }
    return opaque == 0 ? 0 : double(same) / opaque;
}

bool pointerAt(const QPoint& point, bool click)
{
    // Not --sync, which waits for a move that does not come when the
    // pointer is there already; the server takes the click after the move.
    QStringList arguments { QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()) };
    if (click)
        arguments << QStringLiteral("click") << QStringLiteral("1");
    return runDesktopTool(QStringLiteral("xdotool"), arguments);
}

// Scrolls every scroll area of `window` down to its end, as far as the end
// moves while rows are made on the way, and tells each whose last part
// then does not show.
std::vector<std::string> endsNotReached(QWidget* window)
{
    std::vector<std::string> problems;
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(window))
            continue;
        QScrollBar* bar = area->verticalScrollBar();
        // The content grows a layout pass or two after rows are made.
        for (int unchanged = 0; unchanged < 3;) {
            const int last = bar->maximum();
            bar->setValue(last);
            QCoreApplication::processEvents();
            unchanged = bar->maximum() == last ? unchanged + 1 : 0;
        }
        const auto* scroll = qobject_cast<QScrollArea*>(area);
        if (scroll == nullptr || scroll->widget() == nullptr)
            continue;
        int bottom = 0;
        for (const QWidget* part : scroll->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (part->isVisibleTo(scroll->widget()))
                bottom = std::max(bottom, part->geometry().bottom() + 1);
        }
        // The content's place in the viewport.
        const int shownBottom = bottom + scroll->widget()->y();
        if (shownBottom > area->viewport()->height())
            problems.push_back(describe(area) + ": its last part ends " + std::to_string(shownBottom)
                + " px down a view of " + std::to_string(area->viewport()->height()));
    }
    return problems;
}

// What the store can say when it cannot open: a line for each of the many
// things it found wrong.
QString longStartupReason()
{
    QStringList lines { QStringLiteral("The store failed its integrity check:") };
    for (int page = 1; page <= alertRows; ++page)
        lines << QStringLiteral("Page %1: btreeInitPage() returns error code 11").arg(page);
    return lines.join(u'\n');
}

// Clicks `button` of `window` for real, through the X server, and waits
// for the window to go.
void closeByClicking(QWidget* window, const char* button)
{
    const QPointer<QWidget> shown(window);
    auto* control = window->findChild<QWidget*>(QString::fromLatin1(button));
    ASSERT_NE(control, nullptr) << button;
    ASSERT_TRUE(pointerAt(control->mapToGlobal(control->rect().center()), true));
    EXPECT_TRUE(waitForDesktop([&] { return shown == nullptr || !shown->isVisible(); }))
        << "it stayed open after a click on " << button;
}

// The last line of an alert's message, once its text is scrolled to the
// end: whole in the text's view, in the free area, and painted there.
void lastLineShown(QWidget* alert, const QString& expected, const QRect& free)
{
    auto* text = alert->findChild<QTextEdit*>(QStringLiteral("alertMessage"));
    ASSERT_NE(text, nullptr);
    QScrollBar* bar = text->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0) << "the message does not scroll";
    EXPECT_EQ(bar->value(), bar->maximum());
    const QTextBlock last = text->document()->lastBlock();
    EXPECT_EQ(last.text(), expected);
    const QRect line = text->document()->documentLayout()->blockBoundingRect(last).toAlignedRect().translated(
        -text->horizontalScrollBar()->value(), -bar->value());
    EXPECT_TRUE(text->viewport()->rect().contains(line))
        << "the last line at " << describe(line) << " in a view of " << describe(text->viewport()->rect());
    const QRect global(text->viewport()->mapToGlobal(line.topLeft()), line.size());
    EXPECT_TRUE(free.contains(global)) << "the last line at " << describe(global);
    text->viewport()->repaint();
    QGuiApplication::sync();
    EXPECT_GE(paintedShare(text->viewport(), line.intersected(text->viewport()->rect())), 0.95)
        << "the last line is not painted at " << describe(global);
}

// Whether the window manager has framed `window` and the server holds it
// where Qt has it, once all that the server has told so far is handled: a
// correction the fitter makes on learning the frame is then either done, or
// on its way and the two differ.
bool settled(const QWidget* window, QRect& client, QMargins& frame)
{
    QGuiApplication::sync();
    frame = mirabo::testing::frameExtents(window->winId());
    client = mirabo::testing::serverGeometry(window->winId());
    return !frame.isNull() && client == window->geometry();
}

// One window of the application, opened as the application opens it.
struct Opened {
    const char* name;
    std::function<QWidget*()> open;
    // The controls that must stay on the screen and take a click.
    std::vector<const char*> controls;
    // Its size on a large screen: what it was made for.
    QSize largeAtLeast;
    QSize largeAtMost;
    // Closes it as its buttons do; none for the main window, which stays.
    std::function<void(QWidget*)> close;
    // What else must show once everything in it is scrolled to its end.
    std::function<void(QWidget*)> atTheEnd = nullptr;
};

class ScreenFitSession : public SettingsTest {
public:
    explicit ScreenFitSession(QSize screen)
        : m_screen(screen)
    {
    }

    void TestBody() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        for (const char* program : { "openbox", "trayer", "xprop", "xwininfo", "xdotool" }) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                << program << " is missing; scripts/install-deps.sh installs it";
        }
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->geometry().size(), m_screen);
        DesktopProgram windowManager(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        ASSERT_TRUE(windowManager.started());
        // Openbox tells the free area once it is ready to manage windows.
        ASSERT_TRUE(waitForDesktop([] { return workArea().isValid(); })) << "openbox did not start";

        // Mirabo starts in the tray, with two folders and a rule long
        // enough that its editor scrolls.
        seed([](Database& db) {
            db.settings().set("has_launched_before", "1");
            db.settings().set("show_dock_icon", "0");
            db.settings().set("auto_update_checks", "0");
        });
        start();
        ::mkdir((tmp / "Documents").c_str(), 0755);
        const std::string source = watch(tmp / "In").id;
        watch(tmp / "Documents");
        model->setSelectedFolderId(source);
        const Rule longRule = storeRule(rule("Sort the scanned invoices and receipts of the household",
                                            everyValueKindCondition(), everyKindOfAction(), 1),
            source);
        DesktopProgram tray(QStringLiteral("trayer"),
            mirabo::testing::dockedTrayArguments(
                trayOnTop() ? QStringLiteral("top") : QStringLiteral("bottom"), trayHeight));
        ASSERT_TRUE(tray.started()) << "trayer did not start";
        // Asked of the server each time: Qt tells of no tray that comes.
        ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, desktopDeadlineMs));
        AppDelegate::Options delegateOptions;
        delegateOptions.loginItem = options().loginItem;
        delegateOptions.updater.feedUrl = QUrl(QStringLiteral("https://127.0.0.1:1/feed"));
        AppDelegate delegate(*model, std::move(delegateOptions));
        delegate.applicationDidFinishLaunching();
        // The window manager keeps the tray's strip out of the free area
        // once the tray has taken in the icon.
        ASSERT_TRUE(waitForDesktop([&] {
            return workArea().height() <= m_screen.height() - trayHeight && screen->availableGeometry() == workArea();
        })) << "the free area did not leave out the tray";
        const QRect freeWithTray = workArea();
        const Opened settings { "settings",
            [&] {
                EXPECT_TRUE(delegate.settingsWindow() == nullptr || !delegate.settingsWindow()->isVisible())
                    << "Settings came back by itself after it was closed";
                delegate.showSettings();
                return delegate.settingsWindow();
            },
            { "generalCategoryRow", "aboutCategoryRow" }, QSize(600, 440), QSize(600, 440),
            [](QWidget* window) { window->close(); } };
        const bool roomy = m_screen.height() >= 1080;
        if (roomy) {
            checkWhereLittleIsFree(settings, *screen, freeWithTray);
            if (HasFatalFailure())
                return;
            // Opened and closed at once, as by a shortcut pressed twice, it
            // stays closed; the table opens it again.
            delegate.showSettings();
            delegate.settingsWindow()->close();
        }
        delegate.openMainWindow();
        MainWindow* mainWindow = delegate.mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow, desktopDeadlineMs));
        auto* rules = mainWindow->findChild<RuleListView*>();
        ASSERT_NE(rules, nullptr);

        const int unlimited = QWIDGETSIZE_MAX;
        // The start-up failure comes before any window of the application.
        std::unique_ptr<QWidget> startupFailure;
        const QString dataFolder = QString::fromStdString(tmp / "data");
        const Opened windows[] = {
            { "main-window",
                [&] {
                    mainWindow->resize(mainWindow->minimumSize());
                    EXPECT_TRUE(waitForDesktop([&] { return mainWindow->size() == mainWindow->minimumSize(); }))
                        << "the window manager kept the main window at " << describe(mainWindow->geometry());
                    return mainWindow;
                },
                { "newRuleButton", "dryRunButton", "addFolderButton", "settingsLink", "activityLink" },
                MainWindow::minimumWindowSize, MainWindow::minimumWindowSize, nullptr },
            { "rule-editor",
                [&] {
                    rules->editRule(longRule);
                    return rules->editor();
                },
                { "ruleEnabledSwitch", "cancelButton", "saveButton" }, QSize(880, 680), QSize(880, unlimited),
                [](QWidget* sheet) { static_cast<RuleEditorView*>(sheet)->close(); } },
            { "dry-run",
                [&] {
                    // Names that are long, right to left, or look like
                    // markup (a file's name holds no "/", so no closing
                    // tag), among more rows than the sheet shows.
                    std::vector<std::string> names { "<b>x.pdf", "\u05D3\u05D5\u05D7 \u05E9\u05E0\u05EA\u05D9 2026.pdf",
                        "Minutes of the annual general meeting of the allotment association, with every appendix, "
                        "the treasurer's report and the letters received since the last meeting.pdf" };
                    while (names.size() < previewRows)
                        names.push_back("Quarterly statement of the joint savings account 2026-"
                            + std::to_string(names.size()) + ".pdf");
                    model->setPreviewResult(longPreview(names));
                    return rules->previewSheet();
                },
                { "closeButton" }, QSize(860, 680), QSize(860, 680),
                [&](QWidget*) { model->setPreviewResult(std::nullopt); } },
            { "copy-rules",
                [&] {
                    rules->requestCopy({ longRule.id });
                    return rules->copySheet();
                },
                { "destinationMenu", "cancelButton", "copyButton" }, QSize(520, 0), QSize(520, unlimited),
                [](QWidget* sheet) { static_cast<CopyRulesSheet*>(sheet)->reject(); } },
            { "long-alert",
                [&] {
                    model->setErrorMessage(batchUndoFailures(alertRows));
                    return mainWindow->findChild<ContentView*>()->alert();
                },
                { "alertMessage", "errorAlertOkButton" }, QSize(560, 600), QSize(800, 720),
                [&](QWidget* alert) {
                    closeByClicking(alert, "errorAlertOkButton");
                    EXPECT_FALSE(model->errorMessage().has_value());
                },
                [&](QWidget* alert) {
                    lastLineShown(alert, batchUndoFailures(alertRows).section(u'\n', -1), workArea());
                } },
            { "long-startup-failure",
                [&] {
                    startupFailure.reset(StartupFailure::makeBox(longStartupReason(), dataFolder).release());
                    startupFailure->show();
                    return startupFailure.get();
                },
                { "alertMessage", "alertOkButton" }, QSize(300, 600), QSize(800, 720),
                [](QWidget* box) { closeByClicking(box, "alertOkButton"); },
                [&](QWidget* box) { lastLineShown(box, QStringLiteral("Data folder: ") + dataFolder, workArea()); } },
            settings,
        };
        for (const Opened& opened : windows) {
            SCOPED_TRACE(opened.name);
            check(opened, *screen, roomy);
            if (HasFatalFailure())
                return;
        }
    }

private:
    // The small screen of a laptop at 200 % has its tray on top, the others
    // at the bottom: the free area then starts below the tray.
    bool trayOnTop() const { return m_screen == QSize(960, 540); }
    // The tray's right end, away from every control.
    QPoint onTheTray() const { return { m_screen.width() - 1, trayOnTop() ? 0 : m_screen.height() - 1 }; }

    // Settings lives for the whole session. Opened first where the free area
    // is no more than a laptop's own screen (1366x768 at 200 %), panels
    // taking the rest, it gives way as on a small screen; once they are gone
    // it must open at its own size again, as on the laptop docked, which the
    // table checks.
    void checkWhereLittleIsFree(const Opened& settings, QScreen& screen, const QRect& freeWithTray)
    {
        // Openbox lets no strip take more than half the screen.
        const QRect small(QPoint(m_screen.width() / 2, m_screen.height() / 2), QSize(683, 384));
        QWidget panel;
        panel.setWindowTitle(QStringLiteral("Panel"));
        panel.resize(40, 20);
        // Its strips on every side of the small area: left, right, top,
        // bottom, then where each starts and ends.
        const QString strips = QStringLiteral("%1,%2,%3,%4,0,%5,0,%5,0,%6,0,%6")
                                   .arg(small.left())
                                   .arg(m_screen.width() - 1 - small.right())
                                   .arg(small.top())
                                   .arg(m_screen.height() - 1 - small.bottom())
                                   .arg(m_screen.height() - 1)
                                   .arg(m_screen.width() - 1);
        ASSERT_TRUE(runDesktopTool(QStringLiteral("xprop"),
            { QStringLiteral("-id"), QString::number(panel.winId()), QStringLiteral("-f"),
                QStringLiteral("_NET_WM_STRUT_PARTIAL"), QStringLiteral("32c"), QStringLiteral("-set"),
                QStringLiteral("_NET_WM_STRUT_PARTIAL"), strips }));
        panel.show();
        ASSERT_TRUE(waitForDesktop([&] { return screen.availableGeometry() == small; }))
            << "the panels left " << describe(screen.availableGeometry()) << " free";

        Opened whereLittleIsFree = settings;
        whereLittleIsFree.name = "settings-where-little-is-free";
        SCOPED_TRACE(whereLittleIsFree.name);
        QPointer<QWidget> shown;
        whereLittleIsFree.open = [&] { return shown = settings.open(); };
        check(whereLittleIsFree, screen, false);
        if (HasFatalFailure())
            return;
        ASSERT_NE(shown, nullptr);
        EXPECT_LT(shown->height(), settings.largeAtLeast.height())
            << "Settings did not give way to the small free area";
        // The window manager gives the strips back once their window is gone.
        panel.hide();
        ASSERT_TRUE(waitForDesktop([&] { return screen.availableGeometry() == freeWithTray; }))
            << "the free area stayed " << describe(screen.availableGeometry());
    }

    // `roomy`: on a screen with room for every window at the size it was
    // made for.
    void check(const Opened& opened, QScreen& screen, bool roomy)
    {
        // The pointer rests on the tray, away from every control.
        ASSERT_TRUE(pointerAt(onTheTray(), false));
        const QPointer<QWidget> window = opened.open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, desktopDeadlineMs));
        QRect client;
        QMargins frame;
        ASSERT_TRUE(waitForDesktop([&] { return settled(window, client, frame); }))
            << "the server holds the window at " << describe(client) << ", Qt at " << describe(window->geometry());
        // A loaded window manager may still move the window once it is
        // framed, and the fitter then places it again: what counts is where
        // it comes to rest.
        QRect free = workArea();
        EXPECT_TRUE(waitForDesktop([&] {
            free = workArea();
            return settled(window, client, frame) && free.contains(client.marginsAdded(frame));
        })) << "the window and its frame at "
            << describe(client.marginsAdded(frame)) << ", the free area " << describe(free);
        const QSize size = window->size();
        if (roomy) {
            EXPECT_GE(size.width(), opened.largeAtLeast.width());
            EXPECT_GE(size.height(), opened.largeAtLeast.height());
            EXPECT_LE(size.width(), opened.largeAtMost.width());
            EXPECT_LE(size.height(), opened.largeAtMost.height());
        }

        std::string problems;
        for (const std::string& problem : fitProblems(window))
            problems += "\n  " + problem;
        EXPECT_TRUE(problems.empty()) << "cut off:" << problems;

        // What the framing and placing left to paint, painted and on the
        // server before its pixels are compared.
        window->repaint();
        QGuiApplication::sync();
        std::vector<QWidget*> controls;
        for (const char* name : opened.controls) {
            auto* control = window->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(control, nullptr) << name;
            controls.push_back(control);
            const QRect global(control->mapToGlobal(QPoint(0, 0)), control->size());
            EXPECT_TRUE(free.contains(global)) << name << " at " << describe(global);
            EXPECT_GE(paintedShare(control), 0.95) << name << " is not painted at " << describe(global);
        }
        // A real click, through the X server, at each control's middle.
        for (QWidget* control : controls) {
            ClickCatcher catcher;
            const QPoint middle = control->mapToGlobal(control->rect().center());
            ASSERT_TRUE(pointerAt(middle, true));
            EXPECT_TRUE(waitForDesktop([&] { return catcher.pressed != nullptr; }))
                << describe(control) << ": no click arrived at " << middle.x() << "," << middle.y();
            if (catcher.pressed != nullptr) {
                EXPECT_TRUE(catcher.pressed == control || control->isAncestorOf(catcher.pressed))
                    << "the click at " << describe(control) << " went to " << describe(catcher.pressed);
            }
        }
        ASSERT_TRUE(pointerAt(onTheTray(), false));

        // For review, as it opens and scrolled to the end: the whole screen,
        // light and dark.
        screenshots(screen, opened.name, QStringLiteral("top"));
        std::string unreached;
        for (const std::string& problem : endsNotReached(window))
            unreached += "\n  " + problem;
        EXPECT_TRUE(unreached.empty()) << "not scrolled to the end:" << unreached;
        if (opened.atTheEnd)
            opened.atTheEnd(window);
        if (auto* preview = qobject_cast<PreviewSheet*>(window.data())) {
            EXPECT_EQ(preview->builtCards(), static_cast<int>(previewRows));
        }
        screenshots(screen, opened.name, QStringLiteral("end"));
        QApplication::setPalette(desktopPalette(false));
        if (opened.close) {
            opened.close(window);
            flushDeletes();
            EXPECT_TRUE(window == nullptr || !window->isVisible()) << "it did not close";
        }
    }

    void screenshots(QScreen& screen, const char* name, const QString& where) const
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        for (const bool dark : { false, true }) {
            QApplication::setPalette(desktopPalette(dark));
            QCoreApplication::processEvents();
            for (QWidget* shown : QApplication::topLevelWidgets()) {
                if (shown->isVisible())
                    shown->repaint();
            }
            QGuiApplication::sync();
            const QString file = QStringLiteral("%1/screen-fit-%2-%3-%4-%5.png")
                                     .arg(folder, sizeName(m_screen), QLatin1String(name), where,
                                         dark ? QStringLiteral("dark") : QStringLiteral("light"));
            EXPECT_TRUE(screen.grabWindow(0).save(file)) << file.toStdString();
        }
    }

    QSize m_screen;
};

// Listed only inside a session, so that a run of the suite never finds it
// waiting for a display.
[[maybe_unused]] const bool sessionTestRegistered = [] {
    const QString wanted = qEnvironmentVariable(screenVariable);
    for (const QSize& screen : screens) {
        if (wanted == sizeName(screen)) {
            ::testing::RegisterTest("ScreenFitSession", sizeName(screen).toStdString().c_str(), nullptr, nullptr,
                __FILE__, __LINE__, [screen]() -> ::testing::Test* { return new ScreenFitSession(screen); });
        }
    }
    return true;
}();

} // namespace
} // namespace mirabo::test
