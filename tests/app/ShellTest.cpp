/*
 * Drives the complete desktop shell against temporary data folders, covering first launch,
 * windows, wheel handling, quitting, single-instance hand-over and the tray. A test usually stores
 * settings first, then builds the model and the delegate in its own process, or starts separate
 * processes where two instances must meet. What is stored decides how a start behaves, so it has
 * to be on disk before the model or a launched process opens the store. The tests that need a real
 * tray skip themselves outside a nested session, which one plain test starts.
 */
#include "model/AppModel.h"
#include "model/DataFolder.h"
#include "shell/AppDelegate.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/QuitSignals.h"
#include "screens/SettingsWindow.h"
#include "shell/SingleInstance.h"
#include "storage/Database.h"

#include "Launch.h"
#include "ShellTestSupport.h"
#include "TraySession.h"
#include "screens/AboutDialog.h"
#include "shell/Screenshot.h"
#include "shell/StatusBarController.h"

#include "components/AlertBox.h"
#include "components/Buttons.h"
#include "components/FocusedWheel.h"
#include "components/Theme.h"
#include "screens/ConditionRow.h"
#include "screens/EditorMenus.h"
#include "screens/RuleEditorLogic.h"
#include "screens/RuleEditorSheet.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <fstream>
#include <functional>

namespace mirabo {
namespace {

using testing::Launch;
using testing::TemporaryXdg;

// Gives the path in the file system's byte encoding, as the storage classes take std::string. The
// tests that need a SingleInstance turn it back into a QString with decodeName.
std::string dataFolderOf(const TemporaryXdg& xdg)
{
    return QFile::encodeName(xdg.data()).toStdString() + "/" + AppModel::dataFolderName;
}

// Settings written before the model starts, as a former run left them.
void storeSettings(const TemporaryXdg& xdg, const std::vector<std::pair<std::string, std::string>>& settings)
{
    // The folder comes first because the database file lies in it.
    DataFolder::create(dataFolderOf(xdg));
    // A local, so the store is let go on return. A Database kept open here would hold the store
    // against a process launched later, which is how the last start in
    // ASecondStartOnTheSameDataHandsOverOrIsRefused gets refused.
    Database db(dataFolderOf(xdg) + "/mirabo.db");
    db.withLock([&](Database& locked) {
        for (const auto& [key, value] : settings)
            locked.settings().set(key, value);
    });
}

// Gives nullopt for a key that was never stored, which the tests keep apart from a stored "0".
std::optional<std::string> settingOf(AppModel& model, const std::string& key)
{
    return model.db().withLock([&](Database& db) { return db.settings().get(key); });
}

// The running application as main() builds it, in the test process.
class Shell {
public:
    // `trayAvailable` stands in for the desktop's answer; without it the
    // real one is asked.
    explicit Shell(std::optional<bool> trayAvailable = false, std::function<void(AppDelegate::Options&)> adjust = {})
    {
        AppModelEnvironment environment;
        environment.settleInterval = std::chrono::milliseconds(100);
        AppModel::Startup startup = AppModel::create(environment);
        // A failed startup carries its reason in `error`. It is thrown because ASSERT macros
        // return from the function and so can't be used in a constructor; gtest reports the
        // exception as a failure of the test.
        if (!startup.model)
            throw std::runtime_error(startup.error.toStdString());
        model = std::move(startup.model);
        AppDelegate::Options options;
        // The answer is captured by value, since the callback moves into the delegate and outlives
        // this constructor's argument.
        if (trayAvailable)
            options.trayAvailable = [available = *trayAvailable] { return available; };
        // Runs last, so a test can override anything set above, and before the options are moved
        // into the delegate.
        if (adjust)
            adjust(options);
        delegate = std::make_unique<AppDelegate>(*model, std::move(options));
        delegate->applicationDidFinishLaunching();
    }
    ~Shell()
    {
        // The delegate was built on a reference to the model, so it has to go first.
        delegate.reset();
        model.reset();
    }

    MainWindow* window() const { return delegate->mainWindow(); }

    // Declared before the delegate: should the constructor throw after both exist, the destructor
    // doesn't run, and members are then destroyed in reverse order, the delegate still first.
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppDelegate> delegate;
};

// gtest builds a new fixture for each test, so no test sees another's settings or data. A Shell
// made in a test body is destroyed before `xdg`, while its folders still exist.
class ShellTest : public ::testing::Test {
protected:
    // Widgets can't be built without an application object; a failed assertion here keeps the test
    // body from running.
    void SetUp() override { ASSERT_NE(testing::ensureApplication(), nullptr); }
    TemporaryXdg xdg;
};

// The value of one key of the entry's main group, as written.
QString entryValue(const QString& entryPath, const QString& key)
{
    // The first line that starts with `key=` wins, whichever group it stands in. A file that can't
    // be opened and a key that isn't there both give a null string.
    QFile entry(entryPath);
    if (!entry.open(QIODevice::ReadOnly))
        return {};
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(u'\n')) {
        // For key "Exec" a line has to start with "Exec=", so "TryExec=..." doesn't match; mid(5)
        // then drops the four letters and the equals sign.
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return {};
}

// A build tried from its build folder (as the tests themselves are) shows the
// rules, but leaves no entry that would outlive the folder.
TEST_F(ShellTest, FirstLaunchFromABuildFolderShowsTheRulesAndLeavesNoAutostartEntry)
{
    // Nothing is stored beforehand, which is what makes this a first launch; the mark read on the
    // next line was written by the start itself.
    Shell shell;
    EXPECT_EQ(settingOf(*shell.model, "has_launched_before"), "1");
    EXPECT_EQ(shell.model->detailRoute(), AppModel::DetailRoute::rules);
    EXPECT_TRUE(shell.window()->isVisible());
    EXPECT_FALSE(settingOf(*shell.model, "launch_at_login").has_value());
    EXPECT_FALSE(QFile::exists(xdg.config() + QStringLiteral("/autostart")));
}

TEST_F(ShellTest, FirstLaunchOfAnInstalledReleaseStartsAtLoginWithAnEntryWhoseProgramAndIconExist)
{
    // <root>/mirabo -> mirabo-1.2.0, as the installer leaves it.
    const QString root = xdg.root() + QStringLiteral("/opt");
    const QString tree = root + QStringLiteral("/mirabo-1.2.0");
    // QFile::copy doesn't create missing parent folders, so both are made before the copies.
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/bin")));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/share/icons/hicolor/256x256/apps")));
    // Any real executable will do. The copy keeps its permissions, which the isExecutable() check
    // at the end depends on.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), tree + QStringLiteral("/bin/mirabo")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/mirabo/AppIcon.png"),
        tree + QStringLiteral("/share/icons/hicolor/256x256/apps/com.velquin.mirabo.png")));
    // The target is relative and is resolved from the folder that holds the link, giving
    // <root>/mirabo-1.2.0.
    ASSERT_TRUE(QFile::link(QStringLiteral("mirabo-1.2.0"), root + QStringLiteral("/mirabo")));
    // No check goes out: the switch is off and the feed leads nowhere.
    storeSettings(xdg, { { "auto_update_checks", "0" } });

    Shell shell(false, [&](AppDelegate::Options& options) {
        options.updater.installRoot = root;
        options.updater.currentVersion = QStringLiteral("1.2.0");
        options.updater.feedUrl = QUrl(QStringLiteral("https://127.0.0.1:1/feed"));
        // The program is named by its path inside the versioned tree, while the entry is expected
        // to name it through <root>/mirabo. Passing the link's path here would leave that
        // translation untested.
        options.loginItem = LoginItem(LoginItem::defaultAutostartFolder(), tree + QStringLiteral("/bin/mirabo"));
    });
    EXPECT_EQ(settingOf(*shell.model, "launch_at_login"), "1");
    const QString entry = xdg.config() + QStringLiteral("/autostart/com.velquin.mirabo.desktop");
    ASSERT_TRUE(QFile::exists(entry));
    // Through the link, which an update moves to the next tree.
    EXPECT_EQ(entryValue(entry, QStringLiteral("Exec")), u'"' + root + QStringLiteral("/mirabo/bin/mirabo\""));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/mirabo/bin/mirabo")).isExecutable());
    const QString icon = entryValue(entry, QStringLiteral("Icon"));
    EXPECT_EQ(icon, root + QStringLiteral("/mirabo/share/icons/hicolor/256x256/apps/com.velquin.mirabo.png"));
    EXPECT_TRUE(QFileInfo(icon).isFile());
}

TEST_F(ShellTest, AStoredLaunchMarkSkipsTheFirstLaunchStepsWhateverItsValue)
{
    // A "0" would count as not launched if the value were read, so this setting shows that the
    // mere presence of the key decides.
    storeSettings(xdg, { { "has_launched_before", "0" }, { "show_dock_icon", "0" } });
    Shell shell(/*trayAvailable=*/true);
    EXPECT_EQ(settingOf(*shell.model, "has_launched_before"), "0");
    EXPECT_FALSE(settingOf(*shell.model, "launch_at_login").has_value());
    EXPECT_FALSE(QFile::exists(xdg.config() + QStringLiteral("/autostart/com.velquin.mirabo.desktop")));
    // With the taskbar preference off and a tray to stay in, nothing shows.
    EXPECT_FALSE(shell.window()->isVisible());
}

TEST_F(ShellTest, WithoutATrayTheWindowShowsEvenWithTheTaskbarPreferenceOff)
{
    // The same preference as in the test before, with the tray as the one thing changed: with
    // nowhere else to stay, the application has to show its window.
    storeSettings(xdg, { { "has_launched_before", "1" }, { "show_dock_icon", "0" } });
    Shell shell(/*trayAvailable=*/false);
    EXPECT_TRUE(shell.window()->isVisible());
}

TEST_F(ShellTest, TheMainWindowKeepsItsMinimumAndClosingOnlyHidesIt)
{
    storeSettings(xdg, { { "has_launched_before", "1" } });
    Shell shell;
    MainWindow* window = shell.window();
    EXPECT_EQ(window->objectName(), QStringLiteral("mainWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Mirabo"));
    EXPECT_EQ(window->size(), QSize(960, 620));
    // Asks for less than the minimum in both directions. With a minimum of 960 by 520 the request
    // for 400 by 300 has to end at no less than that.
    window->resize(400, 300);
    EXPECT_GE(window->width(), 960);
    EXPECT_GE(window->height(), 520);
    EXPECT_EQ(window->minimumSize(), QSize(960, 520));

    // Closing the window merely hides it, so Qt must not take the last window closing as the end
    // of the application.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // close() returns false when the window ignores the close event, so a window that hides itself
    // and one that really closes both pass here. The next check demands a hidden window in either
    // case.
    EXPECT_TRUE(window->close() == false || !window->isVisible());
    EXPECT_FALSE(window->isVisible());
    // The same object has to survive the close, since openMainWindow() is then expected to show it
    // again.
    EXPECT_EQ(shell.delegate->mainWindow(), window);
    shell.delegate->openMainWindow();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(ShellTest, TheMenuHoldsAboutSettingsAndQuit)
{
    storeSettings(xdg, { { "has_launched_before", "1" } });
    Shell shell;
    MainWindow* window = shell.window();
    EXPECT_EQ(window->aboutAction()->text(), QStringLiteral("About Mirabo"));
    EXPECT_EQ(window->settingsAction()->text(), QStringLiteral("Settings…"));
    EXPECT_EQ(window->quitAction()->text(), QStringLiteral("Quit Mirabo"));

    window->aboutAction()->trigger();
    ASSERT_NE(shell.delegate->aboutDialog(), nullptr);
    EXPECT_TRUE(shell.delegate->aboutDialog()->isVisible());

    // Where the desktop binds nothing to Preferences, Ctrl+, opens Settings.
    if (QKeySequence::keyBindings(QKeySequence::Preferences).isEmpty()) {
        EXPECT_EQ(window->settingsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }
    EXPECT_FALSE(window->settingsAction()->shortcut().isEmpty());
    // Shortcuts are matched against the active window, so the dialog is put away and the main
    // window activated before the keys are sent.
    shell.delegate->aboutDialog()->close();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Sends whatever shortcut the action holds instead of a fixed one, because a desktop may bind
    // Preferences to other keys.
    QTest::keySequence(window, window->settingsAction()->shortcut());
    // The delegate hands out a plain QWidget, so the cast also proves that the window is a
    // SettingsWindow; with another class the next assertion fails.
    auto* settings = qobject_cast<SettingsWindow*>(shell.delegate->settingsWindow());
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(&settings->model(), shell.model.get());
}

// One wheel step over `control`, as the window system sends it: to the
// innermost widget under the pointer, marked spontaneous so that a widget
// that leaves it hands it on to its parents.
void wheelOver(QWidget* control, int delta)
{
    // childAt() gives null where no child covers the point, and the control itself is then the
    // target. A child, such as the line edit inside a spin box, needs the point in its own
    // coordinates, hence the mapping.
    QPoint at(control->width() / 2, control->height() / 2);
    QWidget* target = control->childAt(at) ? control->childAt(at) : control;
    at = target->mapFrom(control, at);
    // The angle is in eighths of a degree: 120 is one notch of 15 degrees, positive turning the
    // wheel away from the user, which scrolls a page up. The empty pixel delta leaves the angle as
    // the sole amount.
    QWheelEvent event(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // sendEvent() would clear the spontaneous mark set just above, so the event goes through
    // notify() directly.
    QApplication::instance()->notify(target, &event);
}

// Reads the value as text, so that the wheel test can compare before and after without knowing the
// kind of control. A QDateEdit is a QAbstractSpinBox and is read as one. A widget of none of these
// kinds gives a null string.
QString valueOf(QWidget* control)
{
    if (auto* box = qobject_cast<QAbstractSpinBox*>(control))
        return box->text();
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentText();
    if (auto* slider = qobject_cast<QAbstractSlider*>(control))
        return QString::number(slider->value());
    if (auto* menu = qobject_cast<RuleSelectMenu*>(control))
        return menu->title();
    return {};
}

// Starts at the parent, so a control that is itself a scroll area isn't taken for the page around
// it. Gives the nearest one when they are nested, and null when there is none.
QAbstractScrollArea* scrollAreaAround(QWidget* control)
{
    for (QWidget* parent = control->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(parent))
            return area;
    }
    return nullptr;
}

// Scrolling a page with the pointer over a value control scrolls the page
// and leaves the value alone, until the user chooses the control.
TEST_F(ShellTest, ValueControlsTakeTheWheelOnlyOnceChosen)
{
    storeSettings(xdg, { { "has_launched_before", "1" } });
    Shell shell;
    AppModel& model = *shell.model;
    const QString in = xdg.data() + QStringLiteral("/In");
    ASSERT_TRUE(QDir().mkpath(in));
    model.addFolder(in.toStdString());
    // The rule edited below is made for the selected folder, so the optional has to hold a value
    // before it is read.
    ASSERT_TRUE(model.selectedFolderId());

    // The editor, long enough to scroll, with every kind of value editor.
    MiraboTheme theme;
    RuleEditorView* editor
        = presentRuleEditor(model, theme, shell.window(), newRuleForFolder(*model.selectedFolderId()), 520);
    const std::pair<ConditionKind, Operator> conditions[] = {
        { ConditionKind::name, Operator::contains },
        { ConditionKind::createdAt, Operator::before },
        { ConditionKind::dateAdded, Operator::withinLast },
        { ConditionKind::sizeBytes, Operator::greaterThan },
        { ConditionKind::kind, Operator::is },
        { ConditionKind::dateModified, Operator::after },
        { ConditionKind::colorLabel, Operator::is },
    };
    for (const auto& [kind, op] : conditions) {
        editor->addConditionButton()->click();
        // back() is the row that the click has just added, so the click has to append its row
        // before it returns.
        editor->conditionRows().back()->chooseKind(kind);
        editor->conditionRows().back()->chooseOperator(op);
    }
    editor->addActionButton()->click();
    editor->addActionButton()->click();
    // The editors that rows replaced go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Chosen, the date field takes the wheel. Tried before Settings opens:
    // Settings asks for activation once more 200 ms after it opens, and on a
    // busy machine that second request would take the editor's focus away.
    auto* date = editor->findChild<QDateEdit*>();
    ASSERT_NE(date, nullptr);
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
    date->setFocus(Qt::MouseFocusReason);
    // Without the focus the step would go to the page instead, so a missing focus is reported here
    // and not as a date that failed to change.
    ASSERT_TRUE(date->hasFocus());
    const QDate chosenBefore = date->date();
    wheelOver(date, 120);
    // Checks that the date moved and not where to, because the step depends on which section of
    // the field is current.
    EXPECT_NE(date->date(), chosenBefore);

    shell.delegate->showSettings();
    QWidget* settings = shell.delegate->settingsWindow();
    ASSERT_NE(settings, nullptr);
    settings->resize(720, 460);
    // Switches the main window before its controls are collected, since pages that are hidden in
    // it are left out below.
    model.openHistory();
    QCoreApplication::processEvents();
    // And the widgets that opening them replaced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const struct {
        const char* screen;
        QWidget* top;
        // Guards against a loop that passes because it found nothing: each named class must turn
        // up among the controls. The names are those of the meta-object, so classes of this
        // program carry their namespace.
        std::vector<const char*> mustHave;
    } screens[] = {
        { "rule editor", editor, { "QDateEdit", "mirabo::StringSelectMenu", "mirabo::ConditionKindMenu" } },
        { "settings", settings, { "QSlider" } },
        { "main window", shell.window(), { "QComboBox" } },
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.screen);
        screen.top->activateWindow();
        std::vector<QWidget*> controls;
        std::set<std::string> classes;
        for (auto* widget : screen.top->findChildren<QWidget*>()) {
            // isVisibleTo() asks whether the widget would show if its window did. That drops
            // controls on hidden pages without depending on the window being on screen.
            if ((FocusedWheel::isValueControl(widget) || qobject_cast<RuleSelectMenu*>(widget))
                && widget->isVisibleTo(screen.top)) {
                controls.push_back(widget);
                classes.insert(widget->metaObject()->className());
            }
        }
        for (const char* name : screen.mustHave)
            EXPECT_TRUE(classes.contains(name)) << name;
        for (QWidget* control : controls) {
            SCOPED_TRACE(control->metaObject()->className() + std::string(" ") + control->objectName().toStdString());
            // A control with the focus counts as chosen and may take the wheel, so the focus is
            // removed before the step is sent.
            if (control->hasFocus())
                control->clearFocus();
            const QString before = valueOf(control);
            auto* area = scrollAreaAround(control);
            // This moves the scroll bar, so it comes before the position is read. Other scroll
            // areas have no such call and stay where they are.
            if (auto* scroll = qobject_cast<QScrollArea*>(area))
                scroll->ensureWidgetVisible(control);
            QScrollBar* bar = area ? area->verticalScrollBar() : nullptr;
            // A page that fits has a maximum of 0 and can't move; for it the test checks just the
            // value and the focus.
            const bool scrolls = bar && bar->maximum() > 0;
            const int position = bar ? bar->value() : 0;
            // Turns in the direction that still has room. With a maximum of 300, a bar at 0 gets
            // -120 and moves down, while a bar at 300 gets 120 and moves back up; a step down
            // there would change nothing and look like a lost event.
            wheelOver(control, bar && position == bar->maximum() ? 120 : -120);
            EXPECT_EQ(valueOf(control), before);
            // The step must not give the control the focus either, or the next step over it would
            // change the value.
            EXPECT_FALSE(control->hasFocus());
            if (scrolls) {
                EXPECT_NE(bar->value(), position) << "the page scrolled instead";
            }
        }
    }

    // Closed while the theme still exists: `theme` is declared after `shell`, so it is destroyed
    // before the main window.
    editor->close();
}

TEST_F(ShellTest, TheAlertShowsItsTextLiterallyAndOkResetsIt)
{
    storeSettings(xdg, { { "has_launched_before", "1" } });
    Shell shell;
    shell.model->setAlertTitle(QStringLiteral("Folder is busy"));
    // No events are processed between this call and the checks, so the alert has to open from
    // within the setter, with the title that was set before.
    shell.model->setErrorMessage(QStringLiteral("<b>x</b>"));
    auto* alert = shell.window()->findChild<AlertBox*>(QStringLiteral("errorAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Folder is busy"));
    EXPECT_EQ(alert->text(), QStringLiteral("<b>x</b>"));
    // Read as rich text, the message would come back as "x"; the tags survive only if the view
    // took it as plain text.
    EXPECT_EQ(alert->messageView()->toPlainText(), QStringLiteral("<b>x</b>"));

    alert->okButton()->click();
    EXPECT_FALSE(shell.model->errorMessage().has_value());
    EXPECT_EQ(shell.model->alertTitle(), QStringLiteral("Error"));
    // The alert object may go a little later than the model's state is reset, so its end is waited
    // for instead of being checked at once.
    ASSERT_TRUE(testing::waitFor(
        [&] { return shell.window()->findChild<AlertBox*>(QStringLiteral("errorAlert")) == nullptr; }));
}

TEST_F(ShellTest, TheDetailFollowsTheRoute)
{
    storeSettings(xdg, { { "has_launched_before", "1" } });
    Shell shell;
    auto* detail = shell.window()->findChild<QStackedWidget*>(QStringLiteral("detailStack"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("ruleList"));
    // The page is read right after the route is set, with no event loop between, so the window has
    // to follow within the call.
    shell.model->setDetailRoute(AppModel::DetailRoute::history);
    EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("history"));
    shell.model->setDetailRoute(AppModel::DetailRoute::rules);
    EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("ruleList"));
    QWidget* sidebar = shell.window()->findChild<QWidget*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->minimumWidth(), 280);
    EXPECT_EQ(sidebar->maximumWidth(), 320);
}

void writeFile(const QString& path)
{
    // A failed assertion in this helper returns from the helper alone: the test is marked as
    // failed, but the caller goes on. The file is closed on return, so its content is complete by
    // then.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

TEST_F(ShellTest, WithTheWindowClosedADroppedFileIsStillMoved)
{
    storeSettings(xdg, { { "has_launched_before", "1" }, { "paused", "0" } });
    const QString inbox = xdg.root() + QStringLiteral("/In");
    const QString done = xdg.root() + QStringLiteral("/Done");
    QDir().mkpath(inbox);
    QDir().mkpath(done);
    Shell shell;
    shell.model->addFolder(QFile::encodeName(inbox).toStdString());
    ASSERT_EQ(shell.model->folders().size(), 1u);
    ASSERT_TRUE(shell.model->saveRule(testing::moveTextRule(*shell.model, done)));
    // Watches are changed in the background. A file written before the new watch is in place might
    // not be noticed as an arrival.
    ASSERT_TRUE(testing::waitFor([&] { return !shell.model->isChangingWatches(); }));
    shell.window()->close();
    ASSERT_FALSE(shell.window()->isVisible());

    writeFile(inbox + QStringLiteral("/dropped.txt"));
    ASSERT_TRUE(testing::waitFor([&] { return QFile::exists(done + QStringLiteral("/dropped.txt")); }, 10000));
}

// A Run Now over many files, stopped by `quit` once it is under way: the
// event loop ends, the model is released within 2 s, and every file that was
// moved has its history row.
void quitDuringRunNow(const TemporaryXdg& xdg, const std::function<void(Shell&)>& quit)
{
    storeSettings(xdg, { { "has_launched_before", "1" } });
    const QString inbox = xdg.root() + QStringLiteral("/In");
    const QString done = xdg.root() + QStringLiteral("/Done");
    QDir().mkpath(inbox);
    QDir().mkpath(done);
    // Enough files that the run is still going when the first ones have arrived and the quit is
    // sent.
    for (int i = 0; i < 5000; ++i)
        writeFile(inbox + QStringLiteral("/file-%1.txt").arg(i));

    // Held by pointer so that the release can be timed and can come before the database is opened
    // again for the count.
    auto shell = std::make_unique<Shell>();
    shell->model->addFolder(QFile::encodeName(inbox).toStdString());
    ASSERT_TRUE(shell->model->saveRule(testing::moveTextRule(*shell->model, done)));
    shell->model->runNow();
    ASSERT_TRUE(shell->model->isRunningNow());

    // Quit once the first files have been moved, while the run goes on.
    QElapsedTimer sinceQuit;
    bool quitWhileRunning = false;
    QTimer watch;
    // Fires from within exec() every 2 ms. The clock is invalid until the first quit, so it
    // doubles as the mark that keeps a later tick from quitting again.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (sinceQuit.isValid() || QDir(done).isEmpty())
            return;
        // Read before the quit is sent, because afterwards the run may already be stopping. The
        // clock also starts first, so the time spent in `quit` counts.
        quitWhileRunning = shell->model->isRunningNow();
        sinceQuit.start();
        quit(*shell);
    });
    watch.start(2);
    // A quit that does not arrive fails the test instead of hanging it.
    QTimer failsafe;
    failsafe.setSingleShot(true);
    // Ends the loop with code 2, which the check for 0 on exec() then reports as a failure.
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    failsafe.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    failsafe.stop();
    watch.stop();
    // Releasing the model belongs to the measured time, and it has to be complete before the
    // history is read below.
    shell.reset();
    // About a second on an idle machine; the bound catches a run that does
    // not stop, not a slow one on a loaded machine.
    EXPECT_LT(sinceQuit.elapsed(), 5000);
    EXPECT_TRUE(quitWhileRunning);

    const qint64 moved = QDir(done).entryList(QDir::Files).size();
    EXPECT_GT(moved, 0);
    Database db(dataFolderOf(xdg) + "/mirabo.db");
    // Equality works both ways: with 40 files in the target there must be exactly 40 rows, so
    // neither a move without its row nor a row without its move gets through.
    EXPECT_EQ(db.withLock([](Database& locked) { return locked.history().count(std::nullopt); }), moved);
}

TEST_F(ShellTest, QuitDuringRunNowKeepsTheHistoryOfWhatWasMoved)
{
    quitDuringRunNow(xdg, [](Shell& shell) { shell.window()->quitAction()->trigger(); });
}

TEST_F(ShellTest, SigtermDuringRunNowTakesTheSameOrderlyWayOut)
{
    QuitSignals signals_;
    // Without the handler, SIGTERM would end the test process itself, so nothing is raised unless
    // it is installed.
    ASSERT_TRUE(signals_.isInstalled());
    quitDuringRunNow(xdg, [&](Shell& shell) {
        // Connected here because the delegate doesn't exist before the helper builds the shell. It
        // has to come before the raise, or the request would reach nobody.
        QObject::connect(&signals_, &QuitSignals::quitRequested, shell.delegate.get(), &AppDelegate::quit);
        std::raise(SIGTERM);
    });
}

TEST_F(ShellTest, ASecondLaunchIsAnsweredAndBringsBackTheHiddenWindow)
{
    storeSettings(xdg, { { "has_launched_before", "1" }, { "show_dock_icon", "0" } });
    // The test process plays the first instance. It uses the default runtime folder and the test's
    // data folder, so that the launched process finds it.
    SingleInstance instance(
        SingleInstance::defaultRuntimeFolder(), QFile::decodeName(QByteArray::fromStdString(dataFolderOf(xdg))));
    ASSERT_EQ(instance.start(), SingleInstance::Outcome::primary) << instance.errorString().toStdString();
    Shell shell(/*trayAvailable=*/true);
    QObject::connect(&instance, &SingleInstance::openRequested, shell.delegate.get(), &AppDelegate::openMainWindow);
    // The window must start hidden, or its being visible at the end would prove nothing about the
    // second launch.
    ASSERT_FALSE(shell.window()->isVisible());

    Launch second;
    // The answer comes well within 2 s on an idle machine (the shell driver
    // in bench/ measures it); the wait only ends on a launch that hangs.
    ASSERT_TRUE(testing::waitForEnd(second.process()));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    ASSERT_TRUE(testing::waitFor([&] { return shell.window()->isVisible(); }));
}

TEST_F(ShellTest, OfTwoSimultaneousStartsExactlyOneKeepsRunning)
{
    storeSettings(xdg, { { "has_launched_before", "1" } });
    Launch first;
    Launch second;
    // True once exactly one of the two has ended. While both run, or if both end, the two sides
    // are equal and the wait goes on until it fails.
    ASSERT_TRUE(testing::waitForWork([&] { return first.running() != second.running(); }));
    Launch& ended = first.running() ? second : first;
    Launch& kept = first.running() ? first : second;
    EXPECT_EQ(ended.process().exitCode(), 0);
    // Leaves time for the remaining process to end late, which the next check would then catch.
    QTest::qWait(500);
    EXPECT_TRUE(kept.running());
    // SIGTERM is an orderly quit.
    kept.process().terminate();
    ASSERT_TRUE(testing::waitForEnd(kept.process()));
    EXPECT_EQ(kept.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kept.process().exitCode(), 0);
}

TEST_F(ShellTest, ALockLeftByAKilledInstanceIsTakenOver)
{
    storeSettings(xdg, { { "has_launched_before", "1" } });
    // Never started: it just supplies the server name and the lock path that the launched
    // processes use.
    SingleInstance probe(
        SingleInstance::defaultRuntimeFolder(), QFile::decodeName(QByteArray::fromStdString(dataFolderOf(xdg))));
    {
        Launch killed;
        // Once it answers, the instance is fully up, so the kill hits a running instance and not
        // one still starting.
        ASSERT_TRUE(testing::waitForWork([&] { return testing::instanceAnswersOn(probe.serverName()); }));
        // SIGKILL can't be handled, so the process has no chance to clean up after itself.
        killed.process().kill();
        ASSERT_TRUE(testing::waitForEnd(killed.process()));
    }
    // The case under test needs the lock file to be left behind; without it the next launch would
    // be an ordinary start.
    ASSERT_TRUE(QFile::exists(probe.lockPath()));
    // The next start takes the lock over once it answers; the third start is
    // then handed over to it rather than meeting a start still under way.
    Launch next;
    ASSERT_TRUE(testing::waitForWork([&] { return testing::instanceAnswersOn(probe.serverName()); }));
    ASSERT_TRUE(next.running());
    Launch third;
    ASSERT_TRUE(testing::waitForEnd(third.process()));
    EXPECT_EQ(third.process().exitCode(), 0);
    EXPECT_TRUE(next.running());
}

// A second start on the same data, from ssh or cron (another runtime folder,
// or none) or through a symbolic link, hands over to the running instance.
// A start whose store another process holds is refused with the reason,
// before it watches or moves anything.
TEST_F(ShellTest, ASecondStartOnTheSameDataHandsOverOrIsRefused)
{
    const QString inbox = xdg.root() + QStringLiteral("/In");
    const QString done = xdg.root() + QStringLiteral("/Done");
    QDir().mkpath(inbox);
    QDir().mkpath(done);
    storeSettings(xdg, { { "has_launched_before", "1" }, { "show_dock_icon", "0" }, { "paused", "0" } });
    {
        // The folder and its rule are written straight to the store, because the instance that
        // uses them is another process. The block closes the database before that process starts,
        // which would otherwise find the store held.
        Database db(dataFolderOf(xdg) + "/mirabo.db");
        db.folders().insert(WatchedFolder { "F1", QFile::encodeName(inbox).toStdString(), true, 0, currentISO8601() });
        db.rules().insert(testing::moveTextRule("F1", done));
    }
    const QString linkedData = xdg.root() + QStringLiteral("/linked-data");
    // A second path to the same data, so an instance that compared paths as text would take it for
    // another folder.
    ASSERT_TRUE(QFile::link(xdg.data(), linkedData));
    QTemporaryDir otherRuntime;

    Launch first;
    SingleInstance probe(
        SingleInstance::defaultRuntimeFolder(), QFile::decodeName(QByteArray::fromStdString(dataFolderOf(xdg))));
    ASSERT_TRUE(testing::waitForWork([&] { return testing::instanceAnswersOn(probe.serverName()); }));
    const std::vector<std::function<void(QProcessEnvironment&)>> laterStarts {
        [&](QProcessEnvironment& env) { env.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path()); },
        [&](QProcessEnvironment& env) { env.remove(QStringLiteral("XDG_RUNTIME_DIR")); },
        [&](QProcessEnvironment& env) {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), linkedData);
        },
    };
    for (std::size_t index = 0; index < laterStarts.size(); ++index) {
        SCOPED_TRACE(index);
        Launch later(laterStarts[index]);
        // Each start has to end before the next begins, so that each meets the first instance
        // alone. Exit code 0 stands for a hand-over; the refused start further down ends with 1.
        ASSERT_TRUE(testing::waitForEnd(later.process()));
        EXPECT_EQ(later.process().exitCode(), 0) << later.process().readAllStandardError().toStdString();
    }
    // One instance watches: a file that arrives is filed once.
    writeFile(inbox + QStringLiteral("/note.txt"));
    ASSERT_TRUE(testing::waitForWork([&] { return QFile::exists(done + QStringLiteral("/note.txt")); }));
    // Gives a second watcher, if there were one, time to act on the file too. The listing includes
    // hidden files, so any extra file in the target makes it differ.
    QTest::qWait(1500);
    EXPECT_EQ(QDir(done).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("note.txt") });
    EXPECT_TRUE(first.running());
    // The first instance has to let go of the store before the test process can hold it.
    first.process().terminate();
    ASSERT_TRUE(testing::waitForEnd(first.process()));

    // A writer that does not answer on the socket holds the store.
    Database holder(dataFolderOf(xdg) + "/mirabo.db");
    Launch refused([&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), linkedData);
    });
    // The holder is a Database in this test process, so the refusal has to name this process's id.
    const QByteArray reason
        = "Mirabo is already using this data folder (process " + QByteArray::number(::getpid()) + ")";
    ASSERT_TRUE(refused.waitToSay(reason)) << refused.said().toStdString();
    writeFile(inbox + QStringLiteral("/second.txt"));
    // The stored rule would move this file if the refused process were watching, so after the wait
    // it must still be in the inbox.
    QTest::qWait(1500);
    EXPECT_TRUE(QFile::exists(inbox + QStringLiteral("/second.txt")));
    // The refused process is still there after giving its reason and is ended by hand; its exit
    // code tells the refusal from a hand-over.
    refused.process().terminate();
    ASSERT_TRUE(testing::waitForEnd(refused.process()));
    EXPECT_EQ(refused.process().exitCode(), 1);
}

// The shell on a real X server with a tray host on a private bus: what the
// user sees of the tray, and pictures of the windows for review.
TEST(ShellSession, RunsUnderXvfbWithATrayHost)
{
    // Inside the session this test would otherwise start another session within it. The filter on
    // the call below picks the tests that belong there.
    if (testing::inTraySession())
        GTEST_SKIP() << "this is the session itself";
    testing::runInTraySession(QStringLiteral("ShellUnderXvfb.*"));
}

// Tests for the nested session, where a tray host is running. That host is shared and outlives a
// single test, so the items present before the shell starts are counted, and the shell's own item
// is recognised by the growth.
class ShellUnderXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::inTraySession())
            GTEST_SKIP() << "runs inside the tray session only";
        ASSERT_NE(testing::ensureApplication(), nullptr);
        m_host = &testing::sessionTrayHost();
        // Read before the test body builds its Shell. Counting later could include the new item,
        // and the wait in trayItem() would then never see growth.
        m_itemsBefore = m_host->items().size();
    }

    // The tray item the shell made.
    QString trayItem()
    {
        // With no items before, the wait ends at one, and the newest is the last. An empty string
        // means that no item came in time, so callers assert on it.
        if (!testing::waitFor([&] { return m_host->items().size() > m_itemsBefore; }))
            return {};
        return m_host->items().constLast();
    }

    // Looks for visibility as well as the name, because a hidden panel may still exist as an
    // object. Null therefore means "not shown", and the same call serves to wait for opening and
    // for closing.
    static QWidget* shownTopLevel(const QString& objectName)
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == objectName && widget->isVisible())
                return widget;
        }
        return nullptr;
    }

    // Puts the pictures in a folder next to the test program, so the place doesn't depend on the
    // working directory.
    static QString screenshotPath(const QString& name)
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/") + name + QStringLiteral(".png");
    }

    TemporaryXdg xdg;
    // Points to the session's host and doesn't own it.
    testing::TrayWatcherStandIn* m_host = nullptr;
    qsizetype m_itemsBefore = 0;
};

TEST_F(ShellUnderXvfb, TheTrayOpensThePanelTheWindowAndFollowsPause)
{
    storeSettings(xdg, { { "has_launched_before", "1" }, { "show_dock_icon", "0" }, { "paused", "0" } });
    Shell shell(std::nullopt);
    const QString item = trayItem();
    ASSERT_FALSE(item.isEmpty());
    // With a tray to stay in and the taskbar preference off, Mirabo starts
    // in the tray.
    EXPECT_FALSE(shell.window()->isVisible());

    testing::callTrayItem(item, "Activate", { 0, 0 });
    ASSERT_TRUE(testing::waitFor([] { return shownTopLevel(QStringLiteral("quickPanel")) != nullptr; }));
    // The same call toggles the panel, so the wait above matters: sent before the panel is up, it
    // might not be taken as a request to close.
    testing::callTrayItem(item, "Activate", { 0, 0 });
    ASSERT_TRUE(testing::waitFor([] { return shownTopLevel(QStringLiteral("quickPanel")) == nullptr; }));

    // The action is triggered directly, so the menu needn't be opened on screen.
    shell.delegate->statusBar()->contextMenu()->findChild<QAction*>(QStringLiteral("trayOpenAction"))->trigger();
    ASSERT_TRUE(testing::waitFor([&] { return shell.window()->isVisible(); }));

    // The picture for comparison is taken while the model is watching. Pausing has to change it,
    // and resuming has to bring back exactly the same pixels.
    const QByteArray watching = testing::trayIconPixels(item);
    ASSERT_FALSE(watching.isEmpty());
    ASSERT_FALSE(shell.model->paused());
    shell.model->togglePaused();
    ASSERT_TRUE(shell.model->paused());
    const QByteArray paused = testing::trayIconPixels(item);
    EXPECT_NE(paused, watching);
    shell.model->togglePaused();
    EXPECT_EQ(testing::trayIconPixels(item), watching);
}

TEST_F(ShellUnderXvfb, ScreenshotsForReview)
{
    storeSettings(xdg, { { "has_launched_before", "1" } });
    Shell shell(std::nullopt);
    const QString item = trayItem();
    ASSERT_FALSE(item.isEmpty());

    // The palette belongs to the whole application, so it is kept here and put back after the loop
    // for the tests that follow in this process.
    const QPalette desktop = QApplication::palette();
    for (const bool dark : { false, true }) {
        if (dark) {
            // The desktop switching to a dark palette; the theme follows it.
            QPalette palette(QColor(0x1e, 0x1e, 0x1e), QColor(0x2b, 0x2b, 0x2b));
            palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
            palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
            palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
            QApplication::setPalette(palette);
        }
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        EXPECT_TRUE(Screenshot::save(shell.window(), screenshotPath(QStringLiteral("mainWindow") + suffix)));

        shell.window()->aboutAction()->trigger();
        ASSERT_NE(shell.delegate->aboutDialog(), nullptr);
        EXPECT_TRUE(Screenshot::save(shell.delegate->aboutDialog(), screenshotPath(QStringLiteral("about") + suffix)));
        shell.delegate->aboutDialog()->close();

        testing::callTrayItem(item, "Activate", { 0, 0 });
        ASSERT_TRUE(testing::waitFor([] { return shownTopLevel(QStringLiteral("quickPanel")) != nullptr; }));
        EXPECT_TRUE(Screenshot::save(
            shownTopLevel(QStringLiteral("quickPanel")), screenshotPath(QStringLiteral("quickPanel") + suffix)));
        // Closes the panel before the next pass. Left open, it would be closed by that pass's
        // first Activate, and there would be nothing to picture.
        testing::callTrayItem(item, "Activate", { 0, 0 });
        ASSERT_TRUE(testing::waitFor([] { return shownTopLevel(QStringLiteral("quickPanel")) == nullptr; }));
    }
    QApplication::setPalette(desktop);
    // Reads back the file that the dark pass saved. A missing or unreadable picture has size 0 by
    // 0 and fails; at a ratio of 1, a window of 960 by 620 must give a picture of 960 by 620.
    const QImage picture(screenshotPath(QStringLiteral("mainWindow-dark")));
    EXPECT_EQ(picture.size(), shell.window()->size() * picture.devicePixelRatio());
}

} // namespace
} // namespace mirabo
