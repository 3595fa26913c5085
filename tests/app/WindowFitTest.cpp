// The windows and sheets of fixed size must hold what they show: at the
// desktop's default font and at a larger one, every control lies wholly
// inside its window, every text has the room it needs, and nothing scrolls
// sideways.

#include "WindowFit.h"
#include "EditorTestSupport.h"
#include "SettingsTestSupport.h"

#include "ThemeFixture.h"
#include "screens/AboutDialog.h"
#include "screens/CopyRulesSheet.h"
#include "screens/PermissionsSection.h"
#include "screens/PreviewSheet.h"
#include "screens/RuleEditorSheet.h"
#include "components/AlertBox.h"
#include "shell/StartupFailure.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace mirabo::test {
namespace {

class WindowFitTest : public SettingsTest {
protected:
    ~WindowFitTest() override { QApplication::setFont(m_desktopFont); }

    // Settings on `category`, with every row its longest: a copyright line, a
    // library that cannot be reached and a build that cannot update itself.
    std::unique_ptr<QWidget> settingsOn(SettingsCategory category)
    {
        writeFile(tmp / "file", "not a folder");
        SettingsOptions settingsOptions = options();
        settingsOptions.libraryFolders.photos = tmp / "file/Pictures";
        settingsOptions.about.copyright = QStringLiteral("© 2026 Mirabo contributors");
        if (!updater)
            updater = std::make_unique<UpdaterManager>(model->db());
        navigation.setSelectedCategory(category);
        return std::make_unique<SettingsWindow>(*model, *updater, navigation, theme, std::move(settingsOptions));
    }

    // The Permissions pane with the widest badges and buttons its rows can
    // show.
    std::unique_ptr<QWidget> widestPermissions()
    {
        std::unique_ptr<QWidget> made = settingsOn(SettingsCategory::permissions);
        made->show();
        auto* settings = static_cast<SettingsWindow*>(made.get());
        PermissionsSection* section = settings->view()->permissionsSection();
        section->photosRow()->setState(PermissionStatus::restricted, libraryRowButtons(PermissionStatus::restricted));
        for (PermissionRow* row : { section->musicRow(), section->tvRow() })
            row->setState(PermissionStatus::unknown, libraryRowButtons(PermissionStatus::unknown));
        return made;
    }

    // For a person to review, light and dark: the window with every list in
    // it scrolled to its end.
    static void saveScrolledToTheEnd(QWidget* window, const QString& name)
    {
        for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        const QPalette desktop = QApplication::palette();
        for (const bool dark : { false, true }) {
            QApplication::setPalette(desktopPalette(dark));
            QCoreApplication::processEvents();
            const QString file = screenshotPath(name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            EXPECT_TRUE(Screenshot::save(window, file)) << file.toStdString();
        }
        QApplication::setPalette(desktop);
    }

    // A rule with one of each condition and action, as tall and as wide as
    // the editor's rows get.
    std::unique_ptr<QWidget> ruleEditor()
    {
        const Rule every = withIds(rule("Sort the scanned invoices and receipts of the household",
            everyValueKindCondition(), everyKindOfAction(), 1));
        return std::make_unique<RuleEditorView>(
            every, ruleEditorHeight(0), model->delays(), theme, [](const Rule&) {}, [] {});
    }

    // Two matches with long names, paths, warnings and a dropped rest.
    static std::unique_ptr<QWidget> previewSheet(MiraboTheme& theme)
    {
        return std::make_unique<PreviewSheet>(
            longPreview({ "Quarterly statement of the joint savings account 2026-03.pdf",
                "scan_0000000000000000000000000000000000000000000000000000000000000001.pdf" }),
            theme, [] {});
    }

    std::unique_ptr<QWidget> copyRulesSheet()
    {
        std::vector<WatchedFolder> folders(3);
        folders[0].id = "source";
        folders[0].path = tmp / "In";
        folders[1].id = "long";
        folders[1].path = tmp / "Documents/Finance/Bank/Statements/Joint savings account of the household";
        folders[2].id = "short";
        folders[2].path = tmp / "Out";
        return std::make_unique<CopyRulesSheet>(
            2, "source", folders, theme, [](const std::string&) {}, [] {});
    }

    static std::unique_ptr<QWidget> startupFailureBox()
    {
        return StartupFailure::makeBox(
            QStringLiteral("Couldn't create the folder \"/home/user/.local/share/com.velquin.mirabo\": it is not a "
                           "folder"),
            QStringLiteral("/home/user/.local/share/com.velquin.mirabo"));
    }

    QFont m_desktopFont = QApplication::font();
};

TEST_F(WindowFitTest, EveryControlOfEveryFixedWindowFitsAtTheDefaultAndALargerFont)
{
    start();
    // Every window but the start-up failure box, which comes before there is
    // a theme, in the application's theme.
    const struct {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> open;
        bool themed = true;
    } windows[] = {
        { "settings-general", [this] { return settingsOn(SettingsCategory::general); } },
        { "settings-permissions", [this] { return settingsOn(SettingsCategory::permissions); } },
        { "settings-permissions-widest", [this] { return widestPermissions(); } },
        { "settings-updates", [this] { return settingsOn(SettingsCategory::updates); } },
        { "settings-about", [this] { return settingsOn(SettingsCategory::about); } },
        { "rule-editor", [this] { return ruleEditor(); } },
        { "dry-run", [this] { return previewSheet(theme); } },
        { "copy-rules", [this] { return copyRulesSheet(); } },
        { "about-mirabo", [this] { return std::make_unique<AboutDialog>(theme); } },
        { "startup-failure", [] { return startupFailureBox(); }, false },
    };
    QFont larger = m_desktopFont;
    larger.setPointSize(12);
    const std::pair<const char*, QFont> fonts[] = { { "default", m_desktopFont }, { "12pt", larger } };
    for (const auto& [fontName, font] : fonts) {
        // Set before the windows are made, as a desktop's font is.
        QApplication::setFont(font);
        for (const auto& fixed : windows) {
            SCOPED_TRACE(std::string(fixed.name) + " at " + font.toString().toStdString());
            std::unique_ptr<QWidget> made = fixed.open();
            if (fixed.themed)
                theme.applyTo(made.get());
            made->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(made.get()));
            QCoreApplication::processEvents();
            std::string problems;
            for (const std::string& problem : fitProblems(made.get()))
                problems += "\n  " + problem;
            EXPECT_TRUE(problems.empty()) << "cut off:" << problems;
            saveScrolledToTheEnd(
                made.get(), QStringLiteral("fit-%1-%2").arg(QLatin1String(fixed.name), QLatin1String(fontName)));
            made.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

} // namespace
} // namespace mirabo::test
