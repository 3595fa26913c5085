#include "components/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace mirabo {

namespace {

// A limit gives way to the room, except no limit at all: a window that may
// grow without end keeps that, so that the user can still make it larger on
// a larger screen.
int within(int limit, int room)
{
    return limit >= QWIDGETSIZE_MAX ? limit : std::min(limit, room);
}

// Asked of the native window each time: a widget keeps the frame that it
// knew when it last moved, which can be from before the window manager
// framed it.
QMargins frameOf(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

QRect framedGeometry(const QWidget* window)
{
    return window->geometry().marginsAdded(frameOf(window));
}

// A usual title bar and border, for when no window of the application has
// been framed yet to tell this window manager's.
constexpr QMargins usualFrame(4, 30, 4, 4);

} // namespace

QSize ScreenFit::room(const QRect& available, const QMargins& frame)
{
    return { std::max(0, available.width() - frame.left() - frame.right()),
        std::max(0, available.height() - frame.top() - frame.bottom()) };
}

QPoint ScreenFit::centredTopLeft(const QSize& framed, const QRect& anchor, const QRect& available)
{
    const QRect around = anchor.isValid() ? anchor : available;
    QPoint topLeft = around.center() - QPoint(framed.width() / 2, framed.height() / 2) + QPoint(1, 1);
    // The right and bottom edges give way first, so on a screen too small
    // for the window its title bar still stays reachable.
    topLeft.setX(std::max(available.left(), std::min(topLeft.x(), available.right() + 1 - framed.width())));
    topLeft.setY(std::max(available.top(), std::min(topLeft.y(), available.bottom() + 1 - framed.height())));
    return topLeft;
}

WindowFit ScreenFit::fit(const WindowWish& wish, const QRect& available, const QMargins& frame, const QRect& anchor)
{
    const QSize space = room(available, frame);
    WindowFit result;
    result.maximum = { within(wish.maximum.width(), space.width()), within(wish.maximum.height(), space.height()) };
    result.minimum = wish.minimum.boundedTo(space).boundedTo(result.maximum);
    result.size = wish.preferred.boundedTo(space).expandedTo(result.minimum).boundedTo(result.maximum);
    result.frameTopLeft = centredTopLeft(result.size.grownBy(frame), anchor, available);
    return result;
}

ScreenFitter::ScreenFitter(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
}

void ScreenFitter::placeOnNextShow(const QWidget* anchor)
{
    m_anchor = anchor;
    m_placeOnShow = true;
}

void ScreenFitter::prefer(const QSize& preferred)
{
    if (!m_wish)
        return;
    m_wish->preferred = preferred;
    if (m_window->isVisible())
        place(expectedFrame());
}

QScreen* ScreenFitter::screen() const
{
    if (m_anchor && m_anchor->isVisible())
        return m_anchor->window()->screen();
    return m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
}

QMargins ScreenFitter::expectedFrame() const
{
    if (const QMargins own = frameOf(m_window); !own.isNull())
        return own;
    // The window manager frames this application's windows alike.
    if (m_anchor && m_anchor->isVisible()) {
        if (const QMargins anchors = frameOf(m_anchor->window()); !anchors.isNull())
            return anchors;
    }
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == m_window || !other->isVisible())
            continue;
        if (const QMargins others = frameOf(other); !others.isNull())
            return others;
    }
    return usualFrame;
}

void ScreenFitter::place(const QMargins& frame)
{
    QScreen* shownOn = screen();
    if (shownOn == nullptr)
        return;
    const QRect anchor = m_anchor && m_anchor->isVisible() ? framedGeometry(m_anchor->window()) : QRect();
    const WindowFit fit = ScreenFit::fit(*m_wish, shownOn->availableGeometry(), frame, anchor);
    m_assumedFrame = frame;
    // A limit the window's layout keeps is left to it where the room does
    // not change it, so that it still follows the contents.
    if (fit.minimum != m_window->minimumSize())
        m_window->setMinimumSize(fit.minimum);
    if (fit.maximum != m_window->maximumSize())
        m_window->setMaximumSize(fit.maximum);
    // The contents' place, not the frame's: Qt places a window that is not
    // yet framed by its contents.
    m_fitted = QRect(fit.frameTopLeft + QPoint(frame.left(), frame.top()), fit.size);
    m_window->setGeometry(m_fitted);
}

void ScreenFitter::placeAgainOnceFramed(bool shown)
{
    if (!m_placing)
        return;
    const QMargins frame = frameOf(m_window);
    if (frame.isNull())
        return;
    QScreen* shownOn = screen();
    const bool inFreeArea = shownOn == nullptr || shownOn->availableGeometry().contains(framedGeometry(m_window));
    // Qt learns of the frame, and of where the window manager put the
    // window, in separate events, and a loaded window manager may move the
    // window after it has framed it; so the placing ends only once the
    // window shows in the free area, or where it was fitted when even its
    // least size is larger than that.
    if (frame != m_assumedFrame || (!inFreeArea && m_window->geometry() != m_fitted))
        place(frame);
    else if (shown)
        m_placing = false;
}

bool ScreenFitter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window->windowHandle()) {
        // The window manager has set the frame's extents by the time the
        // framed window is first exposed. A window it frames where it was
        // asked to be is not moved, so no move tells of the frame.
        if (event->type() == QEvent::Expose)
            placeAgainOnceFramed(m_window->windowHandle()->isExposed());
        return false;
    }
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // Shown by the program, not given back by the window manager.
        if (m_placeOnShow && !event->spontaneous()) {
            m_placeOnShow = false;
            if (!m_wish)
                m_wish = WindowWish { m_window->size(), m_window->minimumSize(), m_window->maximumSize() };
            place(expectedFrame());
            m_placing = true;
            if (QWindow* handle = m_window->windowHandle())
                handle->installEventFilter(this);
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
        placeAgainOnceFramed(false);
        break;
    case QEvent::Hide:
        m_placing = false;
        break;
    default:
        break;
    }
    return false;
}

} // namespace mirabo
