#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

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

// The colour most of `area` is painted in: the background behind a text.
inline QColor commonestColour(const QImage& image, const QRect& area)
{
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    if (counts.empty())
        return {};
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
        return a.second < b.second;
    })->first);
}

// Whether the text of `widget` shows in `meant` (translucent colours as
// they show over the background behind it), as the window paints it.
inline ::testing::AssertionResult paintedIn(QWidget* widget, const QColor& meant, double tolerance = 30)
{
    if (!widget)
        return ::testing::AssertionFailure() << "no widget";
    QRect area;
    const QImage image = paintedWindow(widget, &area);
    const QColor background = commonestColour(image, area);
    const QColor ink = paintedInk(image, area, background);
    const QColor expected = composited(meant, background);
    if (colourDistance(ink, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << widget->objectName().toStdString() << " is painted in "
                                         << ink.name().toStdString() << " where " << expected.name().toStdString()
                                         << " is meant";
}

} // namespace mirabo::test
