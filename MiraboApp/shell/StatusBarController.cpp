#include "StatusBarController.h"

#include "screens/QuickPanelLogic.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace mirabo {

namespace {

// A click on the tray icon while the panel is open first closes the panel as a
// click outside it, then activates the icon. Within this time that activation
// belongs to the same click and must not reopen the panel.
constexpr qint64 reopenGuardMs = 250;

// A tray places and embeds the icon some time after it is shown, and again
// when it restarts, perhaps with another look: the few pixels around the icon
// are read this often.
constexpr int panelCheckMs = 2000;

QScreen* anchorScreen(const QPoint& anchor)
{
    QScreen* screen = QGuiApplication::screenAt(anchor);
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// What the panel opens beside: the tray icon, or the pointer where the tray
// tells nothing of where the icon is.
QRect panelAnchor(const QRect& iconGeometry)
{
    return iconGeometry.isValid() ? iconGeometry : QRect(QCursor::pos(), QSize(1, 1));
}

// Where the panel goes: below the anchor when there is room, else above it,
// kept on the screen's free area.
QPoint panelPosition(const QSize& panelSize, const QRect& anchor)
{
    QScreen* screen = anchorScreen(anchor.center());
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), panelSize);
    QPoint topLeft(anchor.center().x() - panelSize.width() / 2, anchor.bottom() + panelIconGap);
    if (topLeft.y() + panelSize.height() > available.bottom())
        topLeft.setY(anchor.top() - panelIconGap - panelSize.height());
    topLeft.setX(qBound(available.left(), topLeft.x(), qMax(available.left(), available.right() - panelSize.width())));
    topLeft.setY(qBound(available.top(), topLeft.y(), qMax(available.top(), available.bottom() - panelSize.height())));
    return topLeft;
}

// The tallest the panel may be where it opens beside this anchor.
int heightLimitAt(const QRect& anchor)
{
    QScreen* screen = anchorScreen(anchor.center());
    if (screen == nullptr)
        return QWIDGETSIZE_MAX;
    const QRect available = screen->availableGeometry();
    PanelRoom room;
    room.availableTop = available.top();
    room.availableBottom = available.bottom();
    room.hasAnchor = true;
    room.anchorTop = anchor.top();
    room.anchorBottom = anchor.bottom();
    return panelHeightLimit(room);
}

// Calls back on every resize of the window it watches, from within the
// resize: a move made then reaches the window system with the new size,
// before the window is painted at it.
class ResizeFollower : public QObject {
public:
    ResizeFollower(std::function<void()> onResize, QObject* parent)
        : QObject(parent)
        , m_onResize(std::move(onResize))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            m_onResize();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onResize;
};

} // namespace

StatusBarController::StatusBarController(bool paused, PanelFactory makePanel, std::function<void()> onOpenMainWindow,
    std::function<void()> onQuit, QObject* parent)
    : QObject(parent)
    , m_paused(paused)
    , m_makePanel(std::move(makePanel))
    , m_onOpenMainWindow(std::move(onOpenMainWindow))
    , m_onQuit(std::move(onQuit))
{
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    QAction* open = m_menu->addAction(QStringLiteral("Open Mirabo"), this, [this] {
        closePanel();
        if (m_onOpenMainWindow)
            m_onOpenMainWindow();
    });
    open->setObjectName(QStringLiteral("trayOpenAction"));
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QStringLiteral("Quit Mirabo"), this, [this] {
        if (m_onQuit)
            m_onQuit();
    });
    quit->setObjectName(QStringLiteral("trayQuitAction"));

    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setObjectName(QStringLiteral("trayIcon"));
    m_tray->setToolTip(QStringLiteral("Mirabo"));
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, &StatusBarController::onActivated);
    refreshGlyph(m_paused);
    m_tray->show();
    // A light/dark switch of the desktop usually comes with its panel's.
    if (qApp != nullptr)
        qApp->installEventFilter(this);
    auto* panelCheck = new QTimer(this);
    panelCheck->setInterval(panelCheckMs);
    connect(panelCheck, &QTimer::timeout, this, &StatusBarController::refreshInk);
    panelCheck->start();
}

StatusBarController::~StatusBarController()
{
    if (m_panel)
        delete m_panel.data();
}

void StatusBarController::refreshGlyph(bool paused)
{
    m_paused = paused;
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    m_glyph = TrayGlyph::draw(m_paused, m_updateAvailable, m_ink, TrayGlyph::standardSize, ratio, m_rim);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(m_glyph));
    // Trays that ask for larger icons get a sharp leaf, not a blown-up one.
    icon.addPixmap(QPixmap::fromImage(
        TrayGlyph::draw(m_paused, m_updateAvailable, m_ink, 2 * TrayGlyph::standardSize, 1.0, m_rim)));
    m_tray->setIcon(icon);
}

void StatusBarController::refreshInk()
{
    const QRect icon = m_tray->geometry();
    if (!icon.isValid())
        return;
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (screen == nullptr)
        return;
    const QRect outer = icon.adjusted(-3, -3, 3, 3).intersected(screen->geometry());
    const QPoint offset = outer.topLeft() - screen->geometry().topLeft();
    const QImage seen = screen->grabWindow(0, offset.x(), offset.y(), outer.width(), outer.height()).toImage();
    if (seen.isNull())
        return;
    // The icon as the tray item paints it, to tell its ink from the panel
    // showing through around it.
    QImage painted(icon.size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    {
        QPainter painter(&painted);
        m_tray->icon().paint(&painter, painted.rect());
    }
    const QRect inSeen = icon.translated(-outer.topLeft());
    auto panel = TrayGlyph::panelUnder(seen, inSeen, painted);
    if (!panel)
        panel = TrayGlyph::panelAround(seen, inSeen);
    if (!panel)
        return;
    const QColor ink = TrayGlyph::inkForPanel(*panel);
    if (ink == m_ink && !m_rim.isValid())
        return;
    m_ink = ink;
    m_rim = QColor();
    refreshGlyph(m_paused);
}

bool StatusBarController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        QTimer::singleShot(0, this, &StatusBarController::refreshInk);
    return QObject::eventFilter(watched, event);
}

void StatusBarController::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        // The icon is surely placed by now.
        refreshInk();
        togglePopover();
    }
}

void StatusBarController::togglePopover()
{
    if (m_panel && m_panel->isVisible()) {
        closePanel();
        return;
    }
    if (m_sinceSelfClose.isValid() && m_sinceSelfClose.elapsed() < reopenGuardMs) {
        m_sinceSelfClose.invalidate();
        return;
    }
    showPanel();
}

void StatusBarController::showPanel()
{
    if (m_panel)
        delete m_panel.data();
    const QPointer<StatusBarController> self(this);
    QWidget* panel = m_makePanel(
        [self] {
            if (!self)
                return;
            // The panel goes first, so the window comes forward over nothing.
            self->closePanel();
            if (self->m_onOpenMainWindow)
                self->m_onOpenMainWindow();
        },
        [self] {
            if (self && self->m_onQuit)
                self->m_onQuit();
        });
    panel->setParent(nullptr);
    panel->setWindowFlags(Qt::Popup);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    m_panel = panel;
    // A popup closes by itself on a click outside it; remember when, so that
    // the same click landing on the icon does not reopen it.
    connect(panel, &QObject::destroyed, this, [this] { m_sinceSelfClose.start(); });
    // The anchor is kept while the panel is open: a panel opened at the
    // pointer stays where it opened when the pointer moves on.
    const QRect anchor = panelAnchor(m_tray->geometry());
    panel->setMaximumHeight(heightLimitAt(anchor));
    panel->adjustSize();
    // adjustSize holds a window to two thirds of the screen; the panel may
    // take all the room beside the icon, its maximum height.
    if (panel->sizeHint().height() > panel->height())
        panel->resize(panel->width(), panel->sizeHint().height());
    const auto place = [panel, anchor] { panel->move(panelPosition(panel->size(), anchor)); };
    place();
    // The panel's content keeps settling once it is shown: the feed loads,
    // the folders and counts are read again. A popup is not placed by the
    // window manager, so each new size is placed here by the same rule;
    // over a tray at the bottom the panel then grows upward, not over its
    // icon and off the screen.
    panel->installEventFilter(new ResizeFollower(place, panel));
    panel->show();
}

void StatusBarController::closePanel()
{
    if (!m_panel)
        return;
    disconnect(m_panel.data(), &QObject::destroyed, this, nullptr);
    m_panel->close();
}

void StatusBarController::setUpdateAvailable(bool available)
{
    m_updateAvailable = available;
    refreshGlyph(m_paused);
}

} // namespace mirabo
