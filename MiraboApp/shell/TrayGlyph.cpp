#include "TrayGlyph.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <vector>

namespace mirabo::TrayGlyph {

namespace {

// The leaf of the application icon, in a 256-unit square, so the tray and the
// icon show the same shape.
QPainterPath leafPath()
{
    QPainterPath leaf;
    leaf.moveTo(64, 196);
    leaf.cubicTo(60, 118, 112, 66, 200, 56);
    leaf.cubicTo(204, 146, 152, 198, 64, 196);
    leaf.closeSubpath();
    return leaf;
}

QPainterPath veinPath()
{
    QPainterPath vein;
    vein.moveTo(80, 180);
    vein.cubicTo(112, 150, 142, 118, 176, 82);
    return vein;
}

} // namespace

QImage draw(bool paused, bool updateAvailable, const QColor& colour, int size, qreal devicePixelRatio,
    const QColor& rim)
{
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const bool rimmed = rim.isValid() && rim.alpha() > 0;
    // The rim reaches this far beyond the ink on every side.
    constexpr qreal rimWidth = 1.0;

    // The leaf spans 0.78 of the square, the share of the item the symbol
    // takes in the original design, centred.
    painter.save();
    const QRectF leafBounds = leafPath().boundingRect();
    const qreal scale = 0.78 * s / qMax(leafBounds.width(), leafBounds.height());
    painter.translate(s / 2.0, s / 2.0);
    painter.scale(scale, scale);
    painter.translate(-leafBounds.center());
    const qreal unitsPerPixel = 1.0 / scale;
    const auto stroke = [&](const QPainterPath& path, const QColor& pen, qreal width) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(pen, width * unitsPerPixel, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    };
    if (paused) {
        if (rimmed) {
            // The rim fills the outlined leaf as well: rims along the outline
            // and the vein side by side would read as stripes at this size.
            stroke(leafPath(), rim, 1.3 + 2 * rimWidth);
            painter.setPen(Qt::NoPen);
            painter.setBrush(rim);
            painter.drawPath(leafPath());
        }
        stroke(leafPath(), colour, 1.3);
        stroke(veinPath(), colour, 1.0);
    } else {
        if (rimmed)
            stroke(leafPath(), rim, 2 * rimWidth);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(leafPath());
    }
    painter.restore();

    if (updateAvailable) {
        // Qt's origin is the upper left corner, so the dot's square starts at
        // (S - d, 0).
        const qreal d = s / 3.0;
        const QRectF dot(s - d, 0, d, d);
        painter.setPen(Qt::NoPen);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setBrush(Qt::black);
        const qreal ring = 1.5 + (rimmed ? rimWidth : 0.0);
        painter.drawEllipse(dot.adjusted(-ring, -ring, ring, ring));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (rimmed) {
            painter.setBrush(rim);
            painter.drawEllipse(dot.adjusted(-rimWidth, -rimWidth, rimWidth, rimWidth));
        }
        painter.setBrush(colour);
        painter.drawEllipse(dot);
    }
    painter.end();
    return image;
}

QColor inkForPanel(const QColor& panel)
{
    // Relative luminance (sRGB weights); the grey between reads as light.
    const double luminance = 0.2126 * panel.redF() + 0.7152 * panel.greenF() + 0.0722 * panel.blueF();
    return luminance > 0.5 ? QColor(0x1c, 0x1c, 0x1e) : QColor(0xf5, 0xf5, 0xf7);
}

namespace {

// The median by lightness: a neighbour's icon or a border line touches only
// some of the pixels.
std::optional<QColor> medianByLightness(std::vector<QColor> pixels)
{
    if (pixels.empty())
        return std::nullopt;
    const auto middle = pixels.begin() + std::ptrdiff_t(pixels.size() / 2);
    std::nth_element(pixels.begin(), middle, pixels.end(),
        [](const QColor& a, const QColor& b) { return a.lightness() < b.lightness(); });
    return *middle;
}

} // namespace

std::optional<QColor> panelUnder(const QImage& screen, const QRect& icon, const QImage& painted)
{
    // Enough clear pixels that a few stray ones cannot decide.
    constexpr size_t fewest = 12;
    const auto clear = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint at(x + dx, y + dy);
                if (painted.rect().contains(at) && qAlpha(painted.pixel(at)) != 0)
                    return false;
            }
        }
        return true;
    };
    std::vector<QColor> pixels;
    for (int y = 0; y < std::min(icon.height(), painted.height()); ++y) {
        for (int x = 0; x < std::min(icon.width(), painted.width()); ++x) {
            const QPoint on = icon.topLeft() + QPoint(x, y);
            if (screen.rect().contains(on) && clear(x, y))
                pixels.push_back(screen.pixelColor(on));
        }
    }
    if (pixels.size() < fewest)
        return std::nullopt;
    return medianByLightness(std::move(pixels));
}

std::optional<QColor> panelAround(const QImage& screen, const QRect& icon)
{
    constexpr int ring = 3;
    const QRect outer = icon.adjusted(-ring, -ring, ring, ring).intersected(screen.rect());
    std::vector<QColor> pixels;
    for (int y = outer.top(); y <= outer.bottom(); ++y) {
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (!icon.contains(x, y))
                pixels.push_back(screen.pixelColor(x, y));
        }
    }
    return medianByLightness(std::move(pixels));
}

} // namespace mirabo::TrayGlyph
