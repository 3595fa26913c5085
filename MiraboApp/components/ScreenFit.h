#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <optional>

namespace mirabo {

// What a window asks of its screen, in the size of its contents (the frame
// the window manager draws around them not included): the size it opens
// at, and the least and the most it may be made. A window of fixed size
// asks the same of all three; QWIDGETSIZE_MAX is no limit.
struct WindowWish {
    QSize preferred;
    QSize minimum;
    QSize maximum { QWIDGETSIZE_MAX, QWIDGETSIZE_MAX };
};

// The answer: the window's size and limits, and where the top left corner
// of its frame goes.
struct WindowFit {
    QSize size;
    QSize minimum;
    QSize maximum;
    QPoint frameTopLeft;
};

namespace ScreenFit {

// What the free area leaves for a window's contents once its frame is drawn
// around them.
QSize room(const QRect& available, const QMargins& frame);

// `wish` as far as the free area `available` allows, framed by `frame`:
// sizes and limits give way where the room is smaller, and are kept where
// it is not, so the buttons at the bottom of a window stay on the screen and
// its contents scroll instead. The frame goes centred on `anchor` (or on
// the free area when there is none), moved as little as needed to lie
// inside the free area.
WindowFit fit(const WindowWish& wish, const QRect& available, const QMargins& frame, const QRect& anchor = {});

// Where a frame of `framed` size goes: centred on `anchor` (or on
// `available` when there is no anchor), then moved as little as needed to
// lie wholly inside `available`.
QPoint centredTopLeft(const QSize& framed, const QRect& anchor, const QRect& available);

} // namespace ScreenFit

// Fits one window to the free area of its screen each time it is shown
// after placeOnNextShow(), and sizes and places it before it is mapped. Its
// wish is the size and limits the window has when it is first shown: a
// fitted window's own have given way to that screen, and a window that
// lives on, as Settings does, must get back to its size on a larger screen
// (a laptop docked after it was opened on its own screen). The window
// manager's frame is known only once the window is framed; until then the
// frame of another window of the application stands in for it. Until the
// window is shown on the screen inside the free area, with its real frame,
// it is fitted again whenever it is framed otherwise than assumed or lies
// outside the free area: a window manager that is slow, or places the
// window itself after the fit, moves it where it wants. Owned by its
// window.
class ScreenFitter : public QObject {
public:
    explicit ScreenFitter(QWidget* window);

    // The next show centres the window on `anchor`'s window (or on the free
    // area of its screen when there is none or it is hidden).
    void placeOnNextShow(const QWidget* anchor = nullptr);

    // The window now asks for `preferred`, in place of the size it had at
    // its first show: its contents changed. A shown window is fitted again
    // at once; before its first show this changes nothing, as that show
    // takes the window's size then.
    void prefer(const QSize& preferred);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScreen* screen() const;
    // The frame the window manager will draw around the window.
    QMargins expectedFrame() const;
    void place(const QMargins& frame);
    // Once the window manager has framed the shown window: places it again
    // if its frame is not the one assumed, or it does not lie in the free
    // area. `shown`: the window is on the screen where it now is, so once
    // it lies in the free area its placing is done.
    void placeAgainOnceFramed(bool shown);

    QWidget* m_window;
    QPointer<const QWidget> m_anchor;
    // Recorded at the first show, before any fit changed the window.
    std::optional<WindowWish> m_wish;
    QMargins m_assumedFrame;
    // Where the last fit put the window's contents.
    QRect m_fitted;
    bool m_placeOnShow = false;
    // Shown, but not yet on the screen framed and inside the free area.
    bool m_placing = false;
};

} // namespace mirabo
