/*
 * Restores, shows and raises a window and requests focus, once or with a delayed repeat that runs
 * only while the window is still visible.
 */
#include "WindowActivation.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace mirabo::WindowActivation {

namespace {

constexpr int secondAttemptMs = 200;

} // namespace

void activate(QWidget* window)
{
    if (window == nullptr)
        return;
    // Clears only the minimized flag, so a maximized window returns maximized.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void activateSoon(QWidget* window)
{
    const QPointer<QWidget> guarded(window);
    activate(window);
    // A window the user closed in the meantime stays closed.
    QTimer::singleShot(secondAttemptMs, window, [guarded] {
        // Minimized windows still count as visible, so one minimized meanwhile is restored.
        if (guarded && guarded->isVisible())
            activate(guarded.data());
    });
}

} // namespace mirabo::WindowActivation
