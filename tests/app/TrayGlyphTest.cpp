#include "shell/TrayGlyph.h"

#include "ShellTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace mirabo {
namespace {

int opaquePixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128)
                ++count;
        }
    }
    return count;
}

TEST(TrayGlyph, WatchingAndPausedLookDifferent)
{
    ASSERT_NE(testing::ensureApplication(), nullptr);
    const QImage watching = TrayGlyph::draw(false, false, Qt::black);
    const QImage paused = TrayGlyph::draw(true, false, Qt::black);
    ASSERT_EQ(watching.size(), QSize(18, 18));
    EXPECT_NE(watching, paused);
    // Filled shows clearly more ink than outlined, and both show some.
    const QRect all = watching.rect();
    EXPECT_GT(opaquePixels(paused, all), 10);
    EXPECT_GT(opaquePixels(watching, all), opaquePixels(paused, all) + 20);
    // The middle of the leaf is ink while watching.
    EXPECT_GT(qAlpha(watching.pixel(9, 9)), 200);
}

TEST(TrayGlyph, AnUpdateAddsADotWithAClearRingInTheUpperRightCorner)
{
    for (bool paused : { false, true }) {
        const QImage plain = TrayGlyph::draw(paused, false, Qt::black);
        const QImage dotted = TrayGlyph::draw(paused, true, Qt::black);
        // The dot's square is the upper right third.
        EXPECT_GT(qAlpha(dotted.pixel(15, 2)), 200);
        EXPECT_GE(opaquePixels(dotted, QRect(12, 0, 6, 6)), 16);
        // The ring just outside the dot is transparent whatever the leaf drew there.
        EXPECT_LT(qAlpha(dotted.pixel(11, 4)), 40);
        EXPECT_LT(qAlpha(dotted.pixel(12, 5)), 40);
        // Away from the corner nothing changes.
        EXPECT_EQ(plain.copy(0, 9, 9, 9), dotted.copy(0, 9, 9, 9));
    }
}

// The panel decides the ink, not the application's palette: light ink on a
// dark panel, dark ink on a light one.
TEST(TrayGlyph, InkReadsOnThePanel)
{
    const struct {
        QColor panel;
        bool lightInk;
    } cases[] = {
        { QColor(0, 0, 0), true },
        { QColor(0x2e, 0x34, 0x36), true },
        { QColor(0x33, 0x66, 0xcc), true },
        { QColor(0xef, 0xef, 0xef), false },
        { QColor(0xff, 0xff, 0xff), false },
        { QColor(0xd6, 0xd2, 0xd0), false },
    };
    for (const auto& c : cases) {
        const QColor ink = TrayGlyph::inkForPanel(c.panel);
        EXPECT_EQ(ink.lightness() > 128, c.lightInk) << c.panel.name().toStdString();
        // Clear contrast either way.
        EXPECT_GT(std::abs(ink.lightness() - c.panel.lightness()), 90) << c.panel.name().toStdString();
    }
}

// Around the icon lies the panel; the icon's own ink and a neighbour's icon
// beside it do not decide the colour.
TEST(TrayGlyph, ThePanelIsReadFromTheRingAroundTheIcon)
{
    const QColor panel(0x20, 0x22, 0x28);
    QImage screen(60, 30, QImage::Format_RGB32);
    screen.fill(panel);
    const QRect icon(20, 6, 18, 18);
    QPainter painter(&screen);
    painter.fillRect(icon, Qt::white);
    painter.fillRect(QRect(39, 6, 18, 18), QColor(0xee, 0xee, 0xee));
    painter.end();
    const auto seen = TrayGlyph::panelAround(screen, icon);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, panel);
    // At the screen's edge only the part of the ring on the screen counts.
    EXPECT_EQ(TrayGlyph::panelAround(screen, QRect(0, 0, 18, 18)), panel);
    EXPECT_EQ(TrayGlyph::panelAround(screen, QRect(-40, -40, 10, 10)), std::nullopt);
}

// Where the panel cannot be seen, a rim lets the leaf read on any panel: a
// dark edge just outside every shape, the light ink inside unchanged.
TEST(TrayGlyph, ARimOutlinesEveryShape)
{
    for (const bool paused : { false, true }) {
        SCOPED_TRACE(paused ? "paused" : "watching");
        const QImage plain = TrayGlyph::draw(paused, true, TrayGlyph::unknownPanelInk);
        const QImage rimmed
            = TrayGlyph::draw(paused, true, TrayGlyph::unknownPanelInk, 18, 1.0, TrayGlyph::unknownPanelRim);
        int rimPixels = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                const QColor before = plain.pixelColor(x, y);
                const QColor after = rimmed.pixelColor(x, y);
                if (before.alpha() == 0 && after.alpha() > 100) {
                    ++rimPixels;
                    EXPECT_LT(after.lightness(), 80) << x << "," << y;
                }
                // Fully inked pixels keep the light ink.
                if (before.alpha() == 255) {
                    EXPECT_GT(after.lightness(), 230) << x << "," << y;
                }
            }
        }
        EXPECT_GT(rimPixels, 20);
        // The update dot keeps its clear ring around the rim.
        EXPECT_LT(qAlpha(rimmed.pixel(10, 4)), 40);
    }

    // For review: the rimmed leaves, watching and paused, on a light and a
    // dark panel, four times enlarged.
    QImage review(4 * 2 * 28, 4 * 2 * 28, QImage::Format_RGB32);
    QPainter painter(&review);
    painter.scale(4, 4);
    for (const bool dark : { false, true }) {
        for (const bool paused : { false, true }) {
            const QPoint at(paused ? 28 : 0, dark ? 28 : 0);
            painter.fillRect(QRect(at, QSize(28, 28)), dark ? QColor(0x20, 0x22, 0x28) : QColor(0xee, 0xee, 0xee));
            painter.drawImage(at + QPoint(5, 5),
                TrayGlyph::draw(paused, true, TrayGlyph::unknownPanelInk, 18, 1.0, TrayGlyph::unknownPanelRim));
        }
    }
    painter.end();
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(review.save(folder + QStringLiteral("/tray-leaf-unknown-panel.png")));
}

TEST(TrayGlyph, ScalesForDenseScreens)
{
    const QImage image = TrayGlyph::draw(false, false, Qt::white, 18, 2.0);
    EXPECT_EQ(image.size(), QSize(36, 36));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
}

} // namespace
} // namespace mirabo
