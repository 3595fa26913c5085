/*
 * Checks the buttons by building them on the fixture's shared theme and looking at them from
 * outside: colours and size hints through their getters, click areas through simulated mouse
 * presses counted by signal spies, and the disabled look through painted pixels. The click tests
 * fix a size first, because the points they press only mean something relative to it. The last
 * test switches the application palette, measures one row enabled, disabled and enabled again, and
 * also saves pictures beside the test program.
 */
#include "PaintedInk.h"
#include "ThemeFixture.h"

#include "components/Buttons.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace mirabo::test {
namespace {

using ButtonsTest = ThemeTest;

TEST_F(ButtonsTest, LabelColourFollowsStyleAndRole)
{
    struct Case {
        ButtonStyle style;
        ButtonRole role;
        QColor (MiraboTheme::*color)() const;
    };
    // The expected colour is a pointer to a theme getter, so it is read from the same theme as the
    // result. Cancel matches none in both styles; only destructive changes the colour.
    const Case cases[] = {
        { ButtonStyle::secondary, ButtonRole::none, &MiraboTheme::primaryText },
        { ButtonStyle::secondary, ButtonRole::cancel, &MiraboTheme::primaryText },
        { ButtonStyle::secondary, ButtonRole::destructive, &MiraboTheme::danger },
        { ButtonStyle::icon, ButtonRole::none, &MiraboTheme::secondaryText },
        { ButtonStyle::icon, ButtonRole::cancel, &MiraboTheme::secondaryText },
        { ButtonStyle::icon, ButtonRole::destructive, &MiraboTheme::danger },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buttonLabelColor(c.style, c.role, theme), (theme.*c.color)()) << int(c.style) << " " << int(c.role);
    }
    // The table has no primary row: that label is plain white, not a theme colour.
    PrimaryButton primary("Save", theme);
    EXPECT_EQ(primary.labelColor(), QColor(Qt::white));
    SecondaryButton remove("Delete", theme, ButtonRole::destructive);
    EXPECT_EQ(remove.labelColor(), theme.danger());
    IconButton trash("trash", theme, ButtonRole::destructive);
    EXPECT_EQ(trash.labelColor(), theme.danger());
}

TEST_F(ButtonsTest, CapsulesAreTheLabelPlusTheirPadding)
{
    SecondaryButton button("Choose…", theme);
    const QFontMetrics metrics(button.font());
    // The padding is a total for both sides: a label 50 wide and 15 high gives 78 by 29.
    EXPECT_EQ(button.sizeHint(), QSize(metrics.horizontalAdvance("Choose…") + 28, metrics.height() + 14));
    EXPECT_EQ(button.font().pixelSize(), 12);
    EXPECT_EQ(button.font().weight(), QFont::Medium);
    EXPECT_EQ(PrimaryButton("Save", theme).font().weight(), QFont::DemiBold);
}

TEST_F(ButtonsTest, IconButtonIsARound28PixelTarget)
{
    // Symbols of different shapes must not change the size.
    for (const char* symbol : { "trash", "plus", "arrow.up.forward.app" }) {
        IconButton button(symbol, theme);
        button.show();
        EXPECT_EQ(button.size(), QSize(28, 28)) << symbol;
    }
    // Measured from the centre (14, 14) with radius 14: (1, 1) is about 18.4 away and misses,
    // while (14, 1) is 13 away and (5, 6) about 12, so both hit.
    IconButton button("xmark", theme);
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    // The corner of the square lies outside the circle.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicked.count(), 0);
    // Just inside the circle's edge, far from the symbol.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(14, 1));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 6));
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(ButtonsTest, CapsuleCornersDoNotCount)
{
    SecondaryButton button("Cancel", theme);
    // Nothing lays this button out, so it gets its hinted size here.
    button.resize(button.sizeHint());
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    // (QTest takes a null point for the centre.)
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicked.count(), 0);
    // The same height as the corner press, so only the horizontal position decides.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(button.width() / 2, 1));
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(ButtonsTest, FooterButtonIsTheLabelPlusFourteenHigh)
{
    QuickPanelFooterButton button("Settings", "gearshape", theme);
    const QFontMetrics metrics(themeFont(11, QFont::Medium));
    // The content is at least 10 high: text 13 high gives 27, text 8 high gives 24.
    EXPECT_EQ(button.sizeHint().height(), qMax(10, metrics.height()) + 14);
    EXPECT_EQ(button.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    button.resize(300, button.sizeHint().height());
    // Near the right end of the stretched button, so the whole width must react, not just the
    // label.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(290, 5));
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(ButtonsTest, SettingsActionRowShowsItsSubtitleOnlyWhenGiven)
{
    SettingsActionRow plain("Reset", std::nullopt, "Reset…", theme);
    EXPECT_EQ(plain.findChild<QLabel*>("subtitle"), nullptr);
    SettingsActionRow full("Reset", QString("Forget every rule"), "Reset…", theme);
    EXPECT_EQ(full.findChild<QLabel*>("subtitle")->text(), "Forget every rule");
    QSignalSpy triggered(&full, &SettingsActionRow::triggered);
    // The press goes to the inner button, but the signal counted is the row's own.
    QTest::mouseClick(full.findChild<QAbstractButton*>("button"), Qt::LeftButton);
    EXPECT_EQ(triggered.count(), 1);
}

// "Check Now" is the shared capsule with its title in the accent; while the
// row is disabled the painted title fades towards the row's background.
TEST_F(ButtonsTest, SettingsActionRowButtonIsTheSharedCapsuleAndFadesWhenDisabled)
{
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(desktopPalette(dark));
        SettingsActionRow row("Current version", QString("1.0"), "Check Now", theme);
        theme.applyTo(&row);
        row.resize(400, row.sizeHint().height());
        row.show();
        SettingsActionButton* button = row.button();
        EXPECT_EQ(button->buttonStyle(), ButtonStyle::secondary);
        EXPECT_EQ(button->size(), button->sizeHint());
        EXPECT_EQ(button->height(), button->fontMetrics().height() + 14);
        EXPECT_GT(button->width(), button->height() * 2);
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);

        QRect area;
        const QImage enabled = paintedWindow(button, &area);
        // Sampled 4 pixels left of the button, where the row itself shows.
        const QColor background = enabled.pixelColor(area.left() - 4, area.center().y());
        // The inset keeps the capsule's edge out of the measured ink.
        const QColor label = paintedInk(enabled, area.adjusted(10, 4, -10, -4), background);
        EXPECT_LT(colourDistance(label, theme.accent()), 40) << label.name().toStdString();

        // Qt passes the disabled state on to the child button.
        row.setEnabled(false);
        EXPECT_FALSE(button->isEnabled());
        const QImage disabled = paintedWindow(button, &area);
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/");
        QDir().mkpath(folder);
        QImage pair(enabled.width(), enabled.height() * 2, QImage::Format_RGB32);
        QPainter painter(&pair);
        painter.drawImage(0, 0, enabled);
        painter.drawImage(0, enabled.height(), disabled);
        painter.end();
        EXPECT_TRUE(pair.save(folder + QStringLiteral("settings-action-row-") + (dark ? "dark" : "light") + ".png"));
        const QColor faded = paintedInk(disabled, area.adjusted(10, 4, -10, -4), background);
        // A relative limit: a label 200 from the background must fade to under 120.
        EXPECT_LT(colourDistance(faded, background), 0.6 * colourDistance(label, background))
            << faded.name().toStdString();

        // The fade must not outlast the disabled state.
        row.setEnabled(true);
        const QImage again = paintedWindow(button, &area);
        EXPECT_LT(colourDistance(paintedInk(again, area.adjusted(10, 4, -10, -4), background), theme.accent()), 40);
    }
}

} // namespace
} // namespace mirabo::test
