#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace mirabo::test {

struct PaintedText {
    QColor ink;
    QColor background;
};

// What a piece of text is painted in, read from what its window shows where
// the widget is: the background is the most common colour there, the ink
// the pixel farthest from it. Fully covered strokes carry the ink itself;
// their anti-aliased edges lie between it and the background.
inline PaintedText paintedText(QWidget* widget)
{
    QWidget* window = widget->window();
    const QImage image = window->grab(QRect(widget->mapTo(window, QPoint()), widget->size())).toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    if (counts.empty())
        return {};
    const QRgb background
        = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    QRgb ink = background;
    for (const auto& [color, count] : counts) {
        if (distance(color, background) > distance(ink, background))
            ink = color;
    }
    return { QColor(ink), QColor(background) };
}

// `color`, which may be translucent, as it shows over `background`.
inline QColor shownOver(const QColor& color, const QColor& background)
{
    const double a = color.alphaF();
    const auto mix = [a](int top, int below) { return int(top * a + below * (1 - a) + 0.5); };
    return QColor(mix(color.red(), background.red()), mix(color.green(), background.green()),
        mix(color.blue(), background.blue()));
}

// Whether the widget's text is painted in `meant`, to the eye.
inline ::testing::AssertionResult paintedIn(QWidget* widget, const QColor& meant, int tolerance = 24)
{
    if (!widget)
        return ::testing::AssertionFailure() << "no widget";
    const auto painted = paintedText(widget);
    const QColor expected = shownOver(meant, painted.background);
    const bool same = std::abs(painted.ink.red() - expected.red()) <= tolerance
        && std::abs(painted.ink.green() - expected.green()) <= tolerance
        && std::abs(painted.ink.blue() - expected.blue()) <= tolerance;
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << widget->objectName().toStdString() << " is painted in "
                                         << painted.ink.name().toStdString() << " where "
                                         << expected.name().toStdString() << " is meant";
}

} // namespace mirabo::test
