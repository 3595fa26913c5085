#pragma once

#include <QWidget>

#include <functional>

namespace mirabo {

// A bare tray panel for the tray's own tests, with the object name the real
// panel has: it offers what the tray needs of it, open the window and quit.
QWidget* makeQuickPanelPlaceholder(
    std::function<void()> onOpenMainWindow, std::function<void()> onQuit, QWidget* parent = nullptr);

} // namespace mirabo
