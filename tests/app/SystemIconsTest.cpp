/*
 * Renders symbols to small pixmaps and judges them by their pixels, mostly with the icon theme set
 * to an absent name so that Mirabo's own drawings are tested. Two tests complement each other: one
 * shows that each entry of the symbol table draws something, the other that the icon names of the
 * rule editor's condition and action kinds are in that table. A kind whose icon is missing from
 * the table therefore fails here even though unknown names also draw a fallback.
 */
#include "components/SystemIcons.h"

#include "model/RuleSchema.h"

#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace mirabo {
namespace {

// Every symbol must draw something even where no icon theme is installed.
class NoIconTheme : public ::testing::Test {
protected:
    // The theme settings belong to the whole process, so the destructor has to put them back for
    // the tests that follow.
    NoIconTheme()
    {
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QStringLiteral("mirabo-absent"));
    }
    ~NoIconTheme() override
    {
        QIcon::setThemeSearchPaths(m_paths);
        QIcon::setThemeName(m_theme);
    }

    // Member initialisers run before the constructor's body, so these two hold the settings as
    // they were before the body replaces them.
    QStringList m_paths = QIcon::themeSearchPaths();
    QString m_theme = QIcon::themeName();
};

// True at the first pixel that is not fully transparent. A null pixmap has no rows to visit and
// gives false.
bool drawsSomething(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0)
                return true;
    return false;
}

TEST_F(NoIconTheme, EverySymbolGivesAVisibleIcon)
{
    for (const SymbolEntry& entry : symbolTable()) {
        const QString symbol = QString::fromUtf8(entry.symbol.data(), qsizetype(entry.symbol.size()));
        // An icon can be non-null and still paint nothing, hence the pixel check on the tinted
        // pixmap as well.
        EXPECT_FALSE(systemIcon(symbol).isNull()) << entry.symbol;
        const QPixmap tinted = symbolPixmap(symbol, 16, Qt::red);
        EXPECT_TRUE(drawsSomething(tinted)) << entry.symbol;
    }
    EXPECT_TRUE(drawsSomething(symbolPixmap(QStringLiteral("no.such.symbol"), 16, Qt::red)));
}

// At the 9 pixels of a Dry Run condition line an outlined circle around a
// thin check blurs into a slashed circle. The filled marks are solid discs
// with the mark cut out of them: solid where the disc is, clear inside.
TEST_F(NoIconTheme, FilledCircleMarksStayLegibleAtNinePixels)
{
    for (const char* symbol : { "checkmark.circle.fill", "xmark.circle.fill" }) {
        const QImage image = symbolPixmap(QString::fromLatin1(symbol), 9, Qt::black).toImage();
        ASSERT_EQ(image.size(), QSize(9, 9)) << symbol;
        int solid = 0;
        int clearInside = 0;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                // Distances run from pixel centre to image centre: column 4 lies at 4.5 - 4.5 = 0
                // and column 0 at -4.
                const double dx = x + 0.5 - 4.5;
                const double dy = y + 0.5 - 4.5;
                const double distance = std::sqrt(dx * dx + dy * dy);
                const int alpha = image.pixelColor(x, y).alpha();
                // 45 pixel centres lie within 4 of the middle and 25 within 3. The smaller radius
                // keeps the disc's soft rim from passing as part of the mark, and alphas from 110
                // to 200 count for neither side.
                if (distance < 4 && alpha > 200)
                    ++solid;
                if (distance < 3 && alpha < 110)
                    ++clearInside;
            }
        EXPECT_GE(solid, 20) << symbol << ": the disc is not filled";
        EXPECT_GE(clearInside, 3) << symbol << ": no mark shows in the disc";
    }
}

// Side by side in the action-kind menu, moving and copying must not look alike.
TEST_F(NoIconTheme, MoveAndCopyToFolderLookDifferent)
{
    const auto pixels = [](ActionKind kind) {
        const auto name = iconSystemName(kind);
        return symbolPixmap(QString::fromUtf8(name.data(), qsizetype(name.size())), 16, Qt::black).toImage();
    };
    EXPECT_NE(pixels(ActionKind::moveToFolder), pixels(ActionKind::copyToFolder));
}

TEST(SymbolTable, CoversTheRuleEditorsKindIcons)
{
    std::set<std::string_view> known;
    // insert reports false for a name already present, so a duplicate entry fails too.
    for (const SymbolEntry& entry : symbolTable())
        EXPECT_TRUE(known.insert(entry.symbol).second) << entry.symbol;
    for (ConditionKind kind : RuleSchema::conditionKinds())
        EXPECT_TRUE(known.count(iconSystemName(kind))) << iconSystemName(kind);
    for (ActionKind kind : RuleSchema::actionKinds())
        EXPECT_TRUE(known.count(iconSystemName(kind))) << iconSystemName(kind);
}

TEST(SymbolTable, TintsInTheGivenColour)
{
    const QImage image = symbolPixmap(QStringLiteral("plus"), 16, QColor(0, 128, 255)).toImage();
    bool sawTint = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Partly transparent edge pixels may lose colour precision, so only fully opaque ones
            // are compared. The flag keeps the test from passing when there are none.
            if (pixel.alpha() == 255) {
                EXPECT_EQ(pixel.rgb(), QColor(0, 128, 255).rgb());
                sawTint = true;
            }
        }
    EXPECT_TRUE(sawTint);
}

} // namespace
} // namespace mirabo
