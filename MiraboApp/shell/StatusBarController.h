#pragma once

#include "TrayGlyph.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QMenu;

namespace mirabo {

// The tray item: a leaf that is filled while Mirabo watches and outlined while
// it is paused, inked to read on the tray's panel. Activating it opens the status panel as a popup, at the icon
// or, when the tray tells nothing of where the icon is, at the pointer; the
// next activation closes it. Its menu offers "Open Mirabo" and "Quit Mirabo"
// for trays that only show menus.
//
// The item is made even when no tray is running: Qt shows it as soon as one
// appears, and until then a second launch still brings the window back.
class StatusBarController : public QObject {
    Q_OBJECT

public:
    // Builds a fresh panel each time it opens, so it shows current state.
    using PanelFactory = std::function<QWidget*(std::function<void()> onOpenMainWindow, std::function<void()> onQuit)>;

    StatusBarController(bool paused, PanelFactory makePanel, std::function<void()> onOpenMainWindow,
        std::function<void()> onQuit, QObject* parent = nullptr);
    ~StatusBarController() override;

    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    QMenu* contextMenu() const { return m_menu.get(); }
    // The open panel, if any.
    QWidget* panel() const { return m_panel.data(); }
    // The glyph the item currently shows, and the ink it is drawn in.
    QImage currentGlyph() const { return m_glyph; }
    QColor ink() const { return m_ink; }
    // Invalid once the panel's colour is known.
    QColor rim() const { return m_rim; }

    void togglePopover();
    void refreshGlyph(bool paused);
    // A found update adds a dot to the glyph.
    void setUpdateAvailable(bool available);
    // Reads the panel's colour around the icon again and redraws the glyph
    // when the ink that reads on it changed. Trays that tell nothing of where
    // the icon is keep the ink they had.
    void refreshInk();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPanel();
    void closePanel();
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    bool m_paused;
    bool m_updateAvailable = false;
    PanelFactory m_makePanel;
    std::function<void()> m_onOpenMainWindow;
    std::function<void()> m_onQuit;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<QWidget> m_panel;
    QImage m_glyph;
    // Until the panel has been seen, a light leaf with a dark rim, which
    // reads on any panel; once seen, the ink for it, without a rim.
    QColor m_ink = TrayGlyph::unknownPanelInk;
    QColor m_rim = TrayGlyph::unknownPanelRim;
    // When the panel last closed by itself (a click outside it).
    QElapsedTimer m_sinceSelfClose;
};

} // namespace mirabo
