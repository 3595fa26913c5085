// The sizes and places of windows, decided without a screen: what a window
// asks for against what the free area leaves once the frame is drawn.

#include "components/ScreenFit.h"

#include <gtest/gtest.h>

namespace mirabo {
namespace {

std::string describe(const QSize& size)
{
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

TEST(ScreenFit, WindowsKeepTheirSizeWhereThereIsRoomAndGiveWayWhereThereIsNot)
{
    constexpr int unlimited = QWIDGETSIZE_MAX;
    // Openbox's frame of a window the user can resize.
    const QMargins frame(1, 20, 1, 5);
    // A 1920x1080 screen, and a laptop's at 200 %, with a tray's strip of 28
    // pixels at the bottom.
    const QRect large(0, 0, 1920, 1052);
    const QRect small(0, 0, 960, 512);
    const struct {
        const char* what;
        WindowWish wish;
        QRect available;
        WindowFit expected;
    } cases[] = {
        { "a fixed window on a large screen", { { 860, 680 }, { 860, 680 }, { 860, 680 } }, large,
            { { 860, 680 }, { 860, 680 }, { 860, 680 }, { 529, 174 } } },
        { "a fixed window on a small screen", { { 860, 680 }, { 860, 680 }, { 860, 680 } }, small,
            { { 860, 487 }, { 860, 487 }, { 860, 487 }, { 49, 0 } } },
        { "a window that may grow, on a small screen", { { 880, 680 }, { 880, 300 }, { 880, unlimited } }, small,
            { { 880, 487 }, { 880, 300 }, { 880, unlimited }, { 39, 0 } } },
        { "a minimum larger than the screen", { { 960, 620 }, { 960, 520 }, { unlimited, unlimited } }, small,
            { { 958, 487 }, { 958, 487 }, { unlimited, unlimited }, { 0, 0 } } },
        { "a window smaller than its minimum", { { 100, 100 }, { 600, 440 }, { unlimited, unlimited } }, large,
            { { 600, 440 }, { 600, 440 }, { unlimited, unlimited }, { 659, 294 } } },
        { "a free area that does not start at the corner", { { 600, 440 }, { 600, 440 }, { 600, 440 } },
            QRect(0, 28, 1024, 572), { { 600, 440 }, { 600, 440 }, { 600, 440 }, { 211, 82 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowFit fit = ScreenFit::fit(c.wish, c.available, frame);
        EXPECT_EQ(describe(fit.size), describe(c.expected.size));
        EXPECT_EQ(describe(fit.minimum), describe(c.expected.minimum));
        EXPECT_EQ(describe(fit.maximum), describe(c.expected.maximum));
        EXPECT_EQ(fit.frameTopLeft, c.expected.frameTopLeft);
        EXPECT_TRUE(c.available.contains(QRect(fit.frameTopLeft, fit.size.grownBy(frame))));
    }
}

// Centred on the window it belongs to, it is still moved into the free area
// when that window hangs off the screen.
TEST(ScreenFit, ASheetGoesOverItsWindowAndStaysInTheFreeArea)
{
    const QMargins frame(1, 20, 1, 1);
    const QRect available(0, 0, 1024, 572);
    const WindowWish sheet { { 520, 212 }, { 520, 212 }, { 520, 212 } };
    const WindowFit over = ScreenFit::fit(sheet, available, frame, QRect(31, 0, 962, 545));
    const QPoint centre = QRect(over.frameTopLeft, over.size.grownBy(frame)).center();
    EXPECT_LE((centre - QRect(31, 0, 962, 545).center()).manhattanLength(), 2) << centre.x() << "," << centre.y();
    const WindowFit offTheEdge = ScreenFit::fit(sheet, available, frame, QRect(700, 300, 962, 545));
    EXPECT_EQ(offTheEdge.frameTopLeft, QPoint(1024 - 522, 572 - 233));
}

} // namespace
} // namespace mirabo
