#pragma once

#include <QString>

class QWidget;

namespace mirabo::Screenshot {

// Saves what a window shows as a PNG, for a person to review: the window is
// shown if it is not, laid out, painted, and grabbed with its children.
// Returns false when the file could not be written.
bool save(QWidget* window, const QString& pngPath);

} // namespace mirabo::Screenshot
