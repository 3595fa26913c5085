#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <cmath>

namespace mirabo::test {

inline double colourDistance(const QColor& a, const QColor& b)
{
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// A theme colour with transparency as it shows over `background`.
inline QColor composited(const QColor& colour, const QColor& background)
{
    const double a = colour.alphaF();
    const auto mix = [a](int top, int bottom) { return int(std::lround(top * a + bottom * (1 - a))); };
    return QColor(mix(colour.red(), background.red()), mix(colour.green(), background.green()),
        mix(colour.blue(), background.blue()));
}

// The colour text or a glyph was painted in, as the screen shows it: within
// `area` of `image`, the pixel that differs most from `background`. The cores
// of the strokes carry the ink unblended; their antialiased edges lie between
// ink and background and so never win.
inline QColor paintedInk(const QImage& image, const QRect& area, const QColor& background)
{
    QColor ink = background;
    double farthest = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const double distance = colourDistance(pixel, background);
            if (distance > farthest) {
                farthest = distance;
                ink = pixel;
            }
        }
    }
    return ink;
}

// The window as it is painted, with `widget`'s rectangle in its coordinates.
inline QImage paintedWindow(QWidget* widget, QRect* widgetArea)
{
    QWidget* window = widget->window();
    *widgetArea = QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace mirabo::test
