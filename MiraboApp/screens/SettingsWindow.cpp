#include "screens/SettingsWindow.h"

#include "components/AppIcons.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace mirabo {

namespace {

QMargins frameMargins(const QWidget* window)
{
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    return { inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
        outer.bottom() - inner.bottom() };
}

} // namespace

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
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // As other preference windows of the desktop: Escape and Ctrl+W close
    // it. A control that uses the key itself never lets it reach here.
    const bool closeKey = event->matches(QKeySequence::Cancel) || event->matches(QKeySequence::Close)
        || event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_W);
    if (closeKey) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QPoint SettingsWindow::centredTopLeft(const QSize& frame, const QRect& anchor, const QRect& available)
{
    const QRect around = anchor.isValid() ? anchor : available;
    QPoint topLeft = around.center() - QPoint(frame.width() / 2, frame.height() / 2) + QPoint(1, 1);
    // The right and bottom edges give way first, so on a screen too small
    // for the window its title bar still stays reachable.
    topLeft.setX(qMax(available.left(), qMin(topLeft.x(), available.right() + 1 - frame.width())));
    topLeft.setY(qMax(available.top(), qMin(topLeft.y(), available.bottom() + 1 - frame.height())));
    return topLeft;
}

void SettingsWindow::placeOver(const QWidget* anchor)
{
    if (isVisible())
        return;
    const bool anchored = anchor != nullptr && anchor->isVisible();
    const QRect anchorFrame = anchored ? anchor->frameGeometry() : QRect();
    QScreen* target = anchored ? anchor->screen() : nullptr;
    if (target == nullptr)
        target = QGuiApplication::primaryScreen();
    if (target == nullptr)
        return;
    // Before it is first shown the window manager has not framed this window;
    // its frame will be like the main window's, else a usual title bar.
    QMargins frame = frameMargins(anchored ? anchor : this);
    if (frame.isNull())
        frame = QMargins(4, 30, 4, 4);
    const QSize framed = size().grownBy(frame);
    move(centredTopLeft(framed, anchorFrame, target->availableGeometry()));
}

} // namespace mirabo
