/*
 * Wraps a SettingsView in a fixed-size top-level window that closes on the usual keys and leaves
 * its placement to a ScreenFitter, while all settings content and navigation stay in the view.
 */
#include "screens/SettingsWindow.h"

#include "components/AppIcons.h"
#include "components/ScreenFit.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace mirabo {

SettingsWindow::SettingsWindow(AppModel& model, UpdaterManager& updater, SettingsNavigation& navigation,
    MiraboTheme& theme, SettingsOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowIcon(AppIcons::appIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new SettingsView(model, updater, navigation, theme, std::move(options), this);
    layout->addWidget(m_view);
    setFixedSize(600, 440);
    m_fitter = new ScreenFitter(this);
    // Requested here as well, so that a first show without a placeOver() call is also placed.
    m_fitter->placeOnNextShow();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // As other preference windows of the desktop: Escape and Ctrl+W close
    // it. A control that uses the key itself never lets it reach here.
    const bool closeKey = event->matches(QKeySequence::Cancel) || event->matches(QKeySequence::Close)
        || event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_W);
    if (closeKey) {
        // Without WA_DeleteOnClose, which is not set here, close() only hides the window, so the
        // same object can be shown again.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::placeOver(const QWidget* anchor)
{
    if (!isVisible())
        m_fitter->placeOnNextShow(anchor);
}

} // namespace mirabo
