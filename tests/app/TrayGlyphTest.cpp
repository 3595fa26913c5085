#include "shell/TrayGlyph.h"

#include "ShellTestSupport.h"

#include <gtest/gtest.h>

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

TEST(TrayGlyph, ScalesForDenseScreens)
{
    const QImage image = TrayGlyph::draw(false, false, Qt::white, 18, 2.0);
    EXPECT_EQ(image.size(), QSize(36, 36));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
}

} // namespace
} // namespace mirabo
