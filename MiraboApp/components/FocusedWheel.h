#pragma once

class QWidget;

namespace mirabo::FocusedWheel {

// Every value control of the application (spin and date boxes, combo boxes,
// sliders) takes the mouse wheel only once the user has chosen it, by a
// click or Tab. Until then a wheel step over it scrolls the page it sits
// in: scrolling a long editor past a date field must not change the date.
// Installed once on the application, for every control made after it.
void install();

// Whether `widget` is a control whose value the wheel would change.
bool isValueControl(const QWidget* widget);

} // namespace mirabo::FocusedWheel
