#pragma once

class QWidget;

namespace mirabo::WindowActivation {

// Shows the window, raises it and asks the window manager to give it focus.
// Without a window it does nothing: Linux has no application-wide activation.
void activate(QWidget* window);

// Activates now and again 200 ms later: window managers often refuse focus to
// a window that was mapped a moment ago, and the second request lands after
// the map has settled. A window closed or destroyed in between is skipped.
void activateSoon(QWidget* window);

} // namespace mirabo::WindowActivation
