/*
 * Checks the rules behind the settings screen without building the screen: category looks,
 * navigation, the history slider, permission badges and the search for a folder that exists.
 * Several tests compare a table of inputs with expected results. The slider test goes further: it
 * replays a series of gestures on one object per case and looks at what was applied and what is
 * shown at the end.
 */
#include "screens/SettingsLogic.h"

#include "ThemeFixture.h"
#include "support/TempDir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace mirabo {
namespace {

TEST(SettingsCategory, ListsTheFourCategoriesInColumnOrderWithTheirLooks)
{
    const struct {
        SettingsCategory category;
        const char* title;
        const char* symbol;
        QColor tint;
    } expected[] = {
        { SettingsCategory::general, "General", "gearshape.fill", QColor::fromRgbF(0.36f, 0.34f, 0.90f) },
        { SettingsCategory::permissions, "Permissions", "lock.shield.fill", QColor::fromRgbF(0.95f, 0.55f, 0.13f) },
        { SettingsCategory::updates, "Updates", "arrow.triangle.2.circlepath", QColor::fromRgbF(0.20f, 0.70f, 0.45f) },
        { SettingsCategory::about, "About", "info.circle.fill", QColor::fromRgbF(0.31f, 0.55f, 0.95f) },
    };
    // Stops the test on a mismatch, since the loop below uses one index for both arrays.
    ASSERT_EQ(allSettingsCategories.size(), std::size(expected));
    for (size_t i = 0; i < allSettingsCategories.size(); ++i) {
        EXPECT_EQ(allSettingsCategories[i], expected[i].category);
        EXPECT_EQ(settingsCategoryTitle(expected[i].category), QLatin1String(expected[i].title));
        EXPECT_EQ(settingsCategorySymbol(expected[i].category), QLatin1String(expected[i].symbol));
        EXPECT_EQ(settingsCategoryTint(expected[i].category), expected[i].tint);
    }
}

TEST(SettingsNavigation, StartsOnGeneralAndAnnouncesEveryAssignment)
{
    SettingsNavigation navigation;
    EXPECT_EQ(navigation.selectedCategory(), SettingsCategory::general);
    QSignalSpy changed(&navigation, &SettingsNavigation::selectedCategoryChanged);
    navigation.setSelectedCategory(SettingsCategory::about);
    navigation.setSelectedCategory(SettingsCategory::about);
    EXPECT_EQ(navigation.selectedCategory(), SettingsCategory::about);
    // Two signals for two assignments, although the second sets the value already held. A setter
    // that returned early on an equal value would give 1 here.
    EXPECT_EQ(changed.count(), 2);
}

TEST(HistoryDaysText, IsSingularOnlyBelowTwo)
{
    EXPECT_EQ(historyDaysText(1), QStringLiteral("1 day"));
    EXPECT_EQ(historyDaysText(2), QStringLiteral("2 days"));
    EXPECT_EQ(historyDaysText(7), QStringLiteral("7 days"));
    EXPECT_EQ(historyDaysText(30), QStringLiteral("30 days"));
}

// Each applied value purges history at once, so what matters is exactly
// which values reach the model.
TEST(HistoryDaysSliderLogic, AppliesOnReleaseOrPerStepNeverWhileDragging)
{
    // One user gesture or one change from outside. The value of a press is not used, as pressed()
    // takes no argument.
    struct Step {
        enum Kind { press, drag, release, step, stored } kind;
        int value;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        // Values handed to the callback, in order; empty means that nothing may be applied.
        std::vector<int64_t> applied;
        int64_t displayed;
    } cases[] = {
        { "drag 30 to 1 and back, still held",
            { { Step::press, 30 }, { Step::drag, 20 }, { Step::drag, 1 }, { Step::drag, 15 }, { Step::drag, 30 } }, {},
            30 },
        { "drag to 7 and release",
            { { Step::press, 30 }, { Step::drag, 12 }, { Step::drag, 1 }, { Step::drag, 7 }, { Step::release, 7 } },
            { 7 }, 7 },
        { "keyboard steps apply one by one", { { Step::step, 29 }, { Step::step, 28 } }, { 29, 28 }, 28 },
        { "a stored change while dragging leaves the thumb",
            { { Step::press, 30 }, { Step::drag, 4 }, { Step::stored, 12 } }, {}, 4 },
        { "a stored change while idle shows", { { Step::stored, 12 } }, {}, 12 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> applied;
        // Each case begins with a fresh object at 30 days. In the second case the press and the
        // drags to 12, 1 and 7 leave the list empty and only released(7) adds an entry, so the 1
        // passed on the way never reaches the callback.
        HistoryDaysSliderLogic logic([&](int64_t days) { applied.push_back(days); }, 30);
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::press:
                logic.pressed();
                break;
            case Step::drag:
                // The flag says that the thumb is held, so the value moves the display but is not
                // applied.
                logic.valueChanged(s.value, true);
                break;
            case Step::release:
                logic.released(s.value);
                break;
            case Step::step:
                // With the flag false there is no release to wait for, so each step is applied by
                // itself: 29, then 28.
                logic.valueChanged(s.value, false);
                break;
            case Step::stored:
                // Stands for a change made elsewhere, so it must not reach the callback. While
                // idle, 12 is shown; during a drag the thumb stays at 4.
                logic.setStoredDays(s.value);
                break;
            }
        }
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(logic.displayedDays(), c.displayed);
    }
}

using PermissionBadges = test::ThemeTest;

TEST_F(PermissionBadges, LabelsColoursAndButtonsFollowTheStatus)
{
    using B = PermissionButton;
    // Only the unchecked status offers to request access. Denied and restricted share a colour and
    // lead to the folder instead, and granted has no button.
    const struct {
        PermissionStatus status;
        const char* label;
        QColor color;
        std::vector<B> buttons;
    } table[] = {
        { PermissionStatus::granted, "Granted", theme.success(), {} },
        { PermissionStatus::denied, "Denied", theme.danger(), { B::openFolder } },
        { PermissionStatus::restricted, "Restricted", theme.danger(), { B::openFolder } },
        { PermissionStatus::unknown, "Not checked", theme.standard(StandardColor::orange), { B::requestAccess } },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(permissionStatusLabel(row.status), QLatin1String(row.label));
        EXPECT_EQ(permissionStatusColor(row.status, theme), row.color);
        EXPECT_EQ(libraryRowButtons(row.status), row.buttons);
    }
    EXPECT_EQ(permissionButtonTitle(B::requestAccess), QStringLiteral("Request Access"));
    EXPECT_EQ(permissionButtonTitle(B::openFolder), QStringLiteral("Open Folder"));
}

TEST(NearestExistingFolder, WalksUpPastMissingFoldersAndFiles)
{
    test::TempDir tmp;
    ::mkdir((tmp / "Pictures").c_str(), 0755);
    test::writeFile(tmp / "file", "x");
    EXPECT_EQ(nearestExistingFolder(tmp / "Pictures"), tmp / "Pictures");
    EXPECT_EQ(nearestExistingFolder(tmp / "Pictures/new/deeper"), tmp / "Pictures");
    // Pictures is missing and its parent is a plain file, so the walk passes both and ends at the
    // temporary folder.
    EXPECT_EQ(nearestExistingFolder(tmp / "file/Pictures"), tmp.path());
    EXPECT_EQ(nearestExistingFolder(tmp / "file"), tmp.path());
    // A relative path gives an empty string, not a folder found from the working directory.
    EXPECT_EQ(nearestExistingFolder("relative/Pictures"), "");
    EXPECT_EQ(folderUrl(tmp / "a b"), QUrl::fromLocalFile(QString::fromStdString(tmp / "a b")));
    // A name that is not UTF-8 keeps its bytes.
    EXPECT_EQ(folderUrl("/tmp/caf\xE9").toEncoded(), QByteArray("file:///tmp/caf%E9"));
}

} // namespace
} // namespace mirabo
