/*
 * Checks which colours the theme hands out and what makes them change: the desktop palette selects
 * the light or dark set, while the accent comes from a preset, set directly or taken from the app
 * model. Expected colours stand in two tables that one helper compares with a theme. The tests
 * change the palette or accent and read the theme, a window or a switch right afterwards, so
 * updates must arrive without a turn of the event loop.
 */
#include "AppModelFixture.h"
#include "ThemeFixture.h"

#include "components/Switch.h"

#include <QSignalSpy>

namespace mirabo::test {
namespace {

QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// The tolerance absorbs rounding in how QColor stores its channels, yet is below one 8-bit step (1
// / 255 is about 0.0039), so a colour one step off still fails. The name tells the calls apart,
// since failures are reported from these shared lines.
void expectColor(const QColor& actual, const QColor& expected, const char* name)
{
    EXPECT_NEAR(actual.redF(), expected.redF(), 0.002) << name;
    EXPECT_NEAR(actual.greenF(), expected.greenF(), 0.002) << name;
    EXPECT_NEAR(actual.blueF(), expected.blueF(), 0.002) << name;
    EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 0.002) << name;
}

struct Expected {
    QColor background, primaryText, secondaryText, divider, surface, surfaceBorder;
};

void expectAppearance(const MiraboTheme& theme, const Expected& e)
{
    expectColor(theme.background(), e.background, "background");
    expectColor(theme.primaryText(), e.primaryText, "primaryText");
    expectColor(theme.secondaryText(), e.secondaryText, "secondaryText");
    expectColor(theme.divider(), e.divider, "divider");
    expectColor(theme.surface(), e.surface, "surface");
    expectColor(theme.surfaceBorder(), e.surfaceBorder, "surfaceBorder");
    // The fixed colours do not follow the appearance.
    expectColor(theme.accent(), rgb(10 / 255.0, 132 / 255.0, 1.0), "accent");
    expectColor(theme.success(), rgb(0.20, 0.78, 0.35), "success");
    expectColor(theme.danger(), rgb(1.0, 0.27, 0.23), "danger");
}

// Values follow the field order of Expected, and a fourth number is the alpha. Surfaces, borders
// and dividers are translucent, so a wrong alpha matters as much as a wrong hue.
const Expected kLight { rgb(0.94, 0.95, 0.97), rgb(0.10, 0.11, 0.14), rgb(0.38, 0.40, 0.46), rgb(0, 0, 0, 0.08),
    rgb(1, 1, 1, 0.72), rgb(0, 0, 0, 0.08) };
const Expected kDark { rgb(0.07, 0.07, 0.10), rgb(1, 1, 1), rgb(1, 1, 1, 0.55), rgb(1, 1, 1, 0.08), rgb(1, 1, 1, 0.045),
    rgb(1, 1, 1, 0.06) };

TEST_F(ThemeTest, FollowsTheDesktopPaletteBetweenLightAndDark)
{
    // The fixture installs the light desktop before it constructs the theme, so this is the
    // appearance found at construction and not a reaction to a change.
    EXPECT_FALSE(theme.isDark());
    expectAppearance(theme, kLight);

    QSignalSpy changed(&theme, &MiraboTheme::changed);
    QApplication::setPalette(desktopPalette(true));
    EXPECT_TRUE(theme.isDark());
    expectAppearance(theme, kDark);
    // At least one signal, because a single palette switch may be announced more than once. An
    // accent change is held to exactly one further down.
    EXPECT_GE(changed.count(), 1);

    // Cleared so that the way back to light has to send a signal of its own.
    changed.clear();
    QApplication::setPalette(desktopPalette(false));
    EXPECT_FALSE(theme.isDark());
    expectAppearance(theme, kLight);
    EXPECT_GE(changed.count(), 1);
}

TEST_F(ThemeTest, WindowPaletteIsBuiltFromTheThemeAndFollowsIt)
{
    QWidget window;
    // Applied just once. The checks after the accent and desktop changes pass only if the theme
    // keeps updating the window's palette by itself.
    theme.applyTo(&window);
    EXPECT_EQ(window.palette().color(QPalette::Window), theme.background());
    EXPECT_EQ(window.palette().color(QPalette::WindowText), theme.primaryText());
    EXPECT_EQ(window.palette().color(QPalette::Highlight), theme.accent());

    theme.setAccent(AccentPreset::pink);
    EXPECT_EQ(window.palette().color(QPalette::Highlight), accentColor(AccentPreset::pink));
    QApplication::setPalette(desktopPalette(true));
    EXPECT_EQ(window.palette().color(QPalette::Window), rgb(0.07, 0.07, 0.10));
}

TEST(AccentPresetColors, MatchTheFixedColoursAndNames)
{
    // The accent argument is needed to build the set but plays no part in the comparisons: only
    // success and danger are read, which the green and red presets must equal exactly.
    const ThemeColors light = ThemeColors::forAppearance(false, accentColor(AccentPreset::blue));
    EXPECT_EQ(accentColor(AccentPreset::blue), rgb(10 / 255.0, 132 / 255.0, 1.0));
    EXPECT_EQ(accentColor(AccentPreset::green), light.success);
    EXPECT_EQ(accentColor(AccentPreset::red), light.danger);
    // An unknown stored name gives no preset, which leaves the choice of a fallback to the caller.
    EXPECT_FALSE(accentPresetFromRawValue("teal").has_value());

    // In the order of allAccentPresets. The loop takes its bound from the presets and uses one
    // index for both, so a new preset needs its name added here at the same position.
    const char* names[] = { "Blue", "Purple", "Pink", "Red", "Orange", "Yellow", "Green", "Graphite" };
    for (size_t i = 0; i < allAccentPresets.size(); ++i)
        EXPECT_EQ(swatchName(allAccentPresets[i]), names[i]);
    expectColor(accentColor(AccentPreset::graphite), rgb(0.56, 0.56, 0.58), "graphite");
}

TEST_F(ThemeTest, BlueIsTheInitialAccentAndSetAccentRecoloursAnOnSwitch)
{
    EXPECT_EQ(theme.accentPreset(), AccentPreset::blue);
    MiraboSwitch toggle(theme);
    // Turned on because the accent shows only in the track of a switch that is on; an off track
    // uses the surface border.
    toggle.setChecked(true);
    EXPECT_EQ(toggle.trackColor(), accentColor(AccentPreset::blue));

    QSignalSpy changed(&theme, &MiraboTheme::changed);
    theme.setAccent(AccentPreset::orange);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(toggle.trackColor(), accentColor(AccentPreset::orange));
    // Unchanged on the appearance switch: the accent is not dynamic.
    QApplication::setPalette(desktopPalette(true));
    EXPECT_EQ(theme.accent(), accentColor(AccentPreset::orange));
}

using ThemeWithModel = AppModelTest;

TEST_F(ThemeWithModel, TakesTheAccentFromTheViewModel)
{
    // Stored before start(), so the app begins with a saved accent. Purple differs from the
    // initial blue, so a theme that ignored the model would be noticed.
    seed([](Database& db) { db.settings().set("accent_color", "purple"); });
    AppModel& app = start();
    MiraboTheme theme;
    theme.followAccentOf(app);
    // The accent is taken over during followAccentOf itself, without waiting for the model's next
    // change.
    EXPECT_EQ(theme.accent(), accentColor(AccentPreset::purple));

    // Created after the first takeover, so the one signal counted below belongs to the change to
    // yellow.
    QSignalSpy changed(&theme, &MiraboTheme::changed);
    app.setAccentPreset(AccentPreset::yellow);
    EXPECT_EQ(theme.accentPreset(), AccentPreset::yellow);
    EXPECT_EQ(theme.accent(), accentColor(AccentPreset::yellow));
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace mirabo::test
