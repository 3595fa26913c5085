#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <span>
#include <string_view>

namespace mirabo {

// The screens name their symbols as the design does ("folder.fill",
// "arrow.clockwise"). Each maps to a freedesktop icon name and to a glyph
// bundled with the application, so no symbol is blank on a desktop without
// an icon theme.
struct SymbolEntry {
    std::string_view symbol;
    std::string_view freedesktopName;
    std::string_view fallback; // file stem under :/mirabo/symbols/
};

std::span<const SymbolEntry> symbolTable();

// The icon for a symbol name: the theme's monochrome ("-symbolic") icon when
// the desktop has one, else the bundled glyph. An unknown name gives the
// question-mark glyph rather than nothing.
QIcon systemIcon(std::string_view symbol);
QIcon systemIcon(const QString& symbol);

// The symbol drawn in one colour at `pixelSize`, for the screens that tint
// their symbols (accent tiles, danger buttons, white checkmarks).
QPixmap symbolPixmap(const QString& symbol, int pixelSize, const QColor& color, qreal devicePixelRatio = 1.0);

} // namespace mirabo
