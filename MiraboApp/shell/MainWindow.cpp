/*
 * Builds the window around a content widget it is handed, with a menu whose actions only emit the
 * window's request signals, leaving the work to whoever connects to them. Closing is turned into
 * hiding, so one window object serves for every reopening.
 */
#include "MainWindow.h"

#include "components/AppIcons.h"
#include "components/ScreenFit.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>

namespace mirabo {

MainWindow::MainWindow(QWidget* content, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Mirabo"));
    setWindowIcon(AppIcons::appIcon());
    // The window takes ownership of the content, so pointers to it kept elsewhere are valid only
    // as long as the window lives.
    setCentralWidget(content);

    QMenu* menu = menuBar()->addMenu(QStringLiteral("Mirabo"));
    menu->setObjectName(QStringLiteral("appMenu"));
    m_about = menu->addAction(QStringLiteral("About Mirabo"), this, &MainWindow::aboutRequested);
    m_about->setObjectName(QStringLiteral("aboutAction"));
    m_about->setMenuRole(QAction::AboutRole);
    menu->addSeparator();
    m_settings = menu->addAction(QStringLiteral("Settings…"), this, &MainWindow::settingsRequested);
    m_settings->setObjectName(QStringLiteral("settingsAction"));
    // Most Linux desktops bind nothing to Preferences; their programs use Ctrl+,.
    QList<QKeySequence> settingsKeys = QKeySequence::keyBindings(QKeySequence::Preferences);
    // Used only when the platform reports no binding of its own, so a native shortcut wins.
    if (settingsKeys.isEmpty())
        settingsKeys = { QKeySequence(Qt::CTRL | Qt::Key_Comma) };
    m_settings->setShortcuts(settingsKeys);
    m_settings->setMenuRole(QAction::PreferencesRole);
    menu->addSeparator();
    m_quit = menu->addAction(QStringLiteral("Quit Mirabo"), this, &MainWindow::quitRequested);
    m_quit->setObjectName(QStringLiteral("quitAction"));
    m_quit->setShortcut(QKeySequence::Quit);
    m_quit->setMenuRole(QAction::QuitRole);

    setMinimumSize(minimumWindowSize);
    // Default and minimum width are both 960, so from this size only the height can shrink, from
    // 620 to 520.
    resize(defaultWindowSize);
    // Placed once: closed and opened again, it comes back where it was.
    (new ScreenFitter(this))->placeOnNextShow();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    hide();
    // Refuses the close itself. A quit that asks each window to close would therefore be stopped
    // here, which is why AppDelegate::quit ends the event loop directly.
    event->ignore();
}

} // namespace mirabo
