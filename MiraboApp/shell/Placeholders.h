#pragma once

#include <QWidget>

#include <functional>

namespace mirabo {

// Stand-ins for the screens that later work fills in: the rule list and the
// Settings pane, and a bare tray panel for the tray's own tests. Each
// carries the object name its screen will have, so the shell and its tests
// already address them as they will be.
QWidget* makeRuleListPlaceholder(QWidget* parent);
QWidget* makeSettingsPlaceholder(QWidget* parent);

// The tray panel offers what the tray needs of it: open the window, quit.
QWidget* makeQuickPanelPlaceholder(
    std::function<void()> onOpenMainWindow, std::function<void()> onQuit, QWidget* parent = nullptr);

} // namespace mirabo
