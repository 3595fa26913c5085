/*
 * Drives the action rows of the rule editor as a user would, by clicking, typing and choosing from
 * menus, then checks the parameters that end up in the row's action. Rows are made alone for
 * checks of single editors, or inside a whole rule sheet whose saved rules are read back from the
 * database. Shortcut and library lists load in the background, so the tests wait until a picker
 * stops loading before they look at its menu. Changing a kind or a library replaces child widgets,
 * so pending deletes are flushed before the new ones are looked up.
 */
#include "screens/ActionRow.h"

#include "actions/LibraryImport.h"
#include "components/Buttons.h"
#include "components/ColorPickers.h"
#include "components/Fields.h"
#include "components/Switch.h"
#include "components/ThemeLabel.h"
#include "model/RuleSchema.h"
#include "platform/FolderLibraryBackend.h"
#include "screens/ActionEditors.h"
#include "screens/ActionOptionsView.h"
#include "screens/ConditionRow.h"
#include "screens/ConditionValueEditors.h"
#include "screens/EditorMenus.h"
#include "screens/RuleEditorServices.h"
#include "screens/RuleEditorSheet.h"
#include "screens/TagTokensEditor.h"
#include "shell/Screenshot.h"

#include "AppModelFixture.h"
#include "EditorTestSupport.h"
#include "ShellTestSupport.h"
#include "ThemeFixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace mirabo::test {
namespace {

using namespace std::chrono_literals;
using mirabo::testing::waitFor;
using O = JSONValue::Object;
using A = JSONValue::Array;

// Passes the enum's integer value, so the kind menu has to identify its items by that same number.
void chooseKind(ActionRow* row, ActionKind kind)
{
    choose(row->kindMenu(), static_cast<int>(kind));
}

// What a menu offers, by its item titles as the user reads them.
std::vector<QString> menuTitles(RuleSelectMenu* menu)
{
    std::vector<QString> titles;
    // Qt takes a single "&" in an item's text for a mnemonic, so the menus double it. Undoing that
    // here lets tests compare plain names.
    for (auto* item : menu->items())
        titles.push_back(item->text().replace(QStringLiteral("&&"), QStringLiteral("&")));
    return titles;
}

// Creates the parent folders as well, so tests can name a deep path straight away.
void writeText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// The file has to exist before its mode can be set; without the execute bits the scripts could not
// be started.
void writeExecutable(const std::string& path, const std::string& script)
{
    writeText(path, script);
    ::chmod(path.c_str(), 0755);
}

// A real WAV file: a RIFF header and a few silent samples.
void writeWav(const std::string& path)
{
    std::string data = "RIFF";
    // Appends the lowest byte first whatever the byte order of the machine, as WAV requires: 8000
    // is 0x1F40 and is written as 40 1F 00 00.
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto le16 = [&](uint16_t v) {
        data += static_cast<char>(v & 0xff);
        data += static_cast<char>(v >> 8);
    };
    // Counts the bytes after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data
    // chunk's header and 8 of samples, 44 in all. It must change along with the sample data.
    le32(36 + 8);
    data += "WAVEfmt ";
    // The size of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes. The first two say
    // uncompressed PCM and one channel.
    le32(16);
    le16(1);
    le16(1);
    // 8000 samples a second at 2 bytes each give the 16000 bytes a second in the next field; the 2
    // and 16 after it are the bytes per sample frame and the bits per sample.
    le32(8000);
    le32(16000);
    le16(2);
    le16(16);
    data += "data";
    // Eight zero bytes are four silent 16-bit samples. This size has to match both the bytes
    // appended next and the total in the header.
    le32(8);
    data += std::string(8, '\0');
    std::ofstream(path, std::ios::binary) << data;
}

// A temporary home with its XDG folders, user-dirs.dirs, the real
// mirabo-shortcuts and the real folder library, for rows made one by one
// and for whole sheets.
class ActionEditorTest : public AppModelTest {
protected:
    ActionEditorTest()
    {
        // Must be written before `fromEnvironment()` below, which resolves the music, video and
        // picture folders from it.
        writeText(configHome + "/user-dirs.dirs",
            "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
        services.shortcutTool = ShortcutTool { MIRABO_SHORTCUTS_TOOL };
        // The test with a hanging tool lowers this to 300 ms before it makes its row.
        services.shortcutListLimit = 10s;
        services.libraryFolders = LibraryFolders::fromEnvironment();
        services.applications = std::make_shared<InstalledApps>();
    }

    // Each call destroys the row made before it, so pointers to that row or its children must not
    // be used afterwards. A test that needs other services sets them before the call. Pass `show`
    // when the test asks whether a widget is visible.
    ActionRow* makeRow(ActionKind kind, JSONValue params, bool show = false)
    {
        Action made;
        made.id = "A1";
        made.ruleId = "R1";
        made.kind = kind;
        made.params = std::move(params);
        made.position = 2;
        rowHolder = std::make_unique<ActionRow>(made, services, theme);
        QObject::connect(rowHolder.get(), &ActionRow::actionEdited, [this](const Action& edited) { announced.push_back(edited); });
        if (show)
            rowHolder->show();
        return rowHolder.get();
    }

    ActionOptionsView* openOptions(ActionRow* row)
    {
        EXPECT_NE(row->optionsButton(), nullptr);
        // The expectation above only records a failure and goes on, and an ASSERT cannot be used
        // in a function that returns a value, so the null button needs its own way out.
        if (!row->optionsButton())
            return nullptr;
        row->optionsButton()->click();
        return row->optionsView();
    }

    std::string shortcutsFolder() const { return tmp / "home/.local/share/mirabo/shortcuts"; }

    // Adds two shortcuts and a plain text file that must not appear in the list. The "&" in one
    // name exercises the escaping in menus.
    void addShortcuts() const
    {
        writeExecutable(shortcutsFolder() + "/Backup & Sync", "#!/bin/sh\nexit 0\n");
        writeExecutable(shortcutsFolder() + "/Resize", "#!/bin/sh\nexit 0\n");
        writeText(shortcutsFolder() + "/notes.txt", "not executable");
    }

    void addLibraries() const
    {
        // The playlist whose name starts with a dot is hidden, and the picker is expected to leave
        // it out.
        for (const char* name : { "Chill.m3u8", "Road Trip.m3u8", ".x.m3u8" })
            writeText(tmp / "home/Music/" + name, "");
        std::filesystem::create_directories(tmp / "home/Pictures/Holidays");
        // A link to a folder inside Pictures, which must not be offered as an album.
        std::filesystem::create_directory_symlink(tmp / "home/Music", tmp / "home/Pictures/Linked");
    }

    // Members are built in the order they are declared: the path comes first because the next
    // member uses it, and the environment is in place before the constructor's body reads it.
    std::string configHome = tmp / "home/.config";
    ScopedEnvironment configEnv { "XDG_CONFIG_HOME", configHome };
    // Points the search for installed applications at the temporary folder, so what the machine
    // has installed does not affect the results.
    ScopedEnvironment dataDirs { "XDG_DATA_DIRS", tmp / "system" };
    MiraboTheme theme;
    RuleEditorServices services;
    std::unique_ptr<ActionRow> rowHolder;
    // Edits from all rows of a test gather here in order; it is not emptied when a new row is
    // made, so tests look at the last entry.
    std::vector<Action> announced;
};

TEST_F(ActionEditorTest, EveryKindWritesItsFreshParametersAndShowsItsEditor)
{
    struct Case {
        ActionKind kind;
        JSONValue params;
        const char* editor;
    };
    // Only opening an application and importing start with a stored member. The other kinds begin
    // with an empty object, and their editors show defaults while nothing is stored.
    const Case cases[] = {
        { ActionKind::moveToFolder, O {}, "destinationField" },
        { ActionKind::copyToFolder, O {}, "destinationField" },
        { ActionKind::rename, O {}, "renamePatternEditor" },
        { ActionKind::moveToTrash, O {}, "noParameters" },
        { ActionKind::delete_, O {}, "noParameters" },
        { ActionKind::addTag, O {}, "tagTokensEditor" },
        { ActionKind::removeTag, O {}, "tagTokensEditor" },
        { ActionKind::setColorLabel, O {}, "colorLabelPicker" },
        { ActionKind::runScript, O {}, "scriptEditor" },
        { ActionKind::runShortcut, O {}, "shortcutPicker" },
        { ActionKind::openApplication, O { { "pass_file_to_application", true } }, "applicationPathField" },
        { ActionKind::importToLibrary, O { { "library_type", "music" } }, "libraryRows" },
        { ActionKind::compress, O {}, "archiveNameEditor" },
        { ActionKind::uncompress, O {}, "zipOnly" },
    };
    // Fails as soon as a kind is added to the enum without a line in the table above.
    ASSERT_EQ(std::size(cases), allCases<ActionKind>().size());
    for (const auto& c : cases) {
        // From another kind with options set, and from the same kind with
        // parameters of its own: every choice starts them afresh.
        for (const auto& from : { std::pair<ActionKind, JSONValue> { ActionKind::moveToFolder,
                                      O { { "destination", "/x" }, { "on_conflict", "skip" } } },
                 std::pair<ActionKind, JSONValue> { c.kind, O { { "junk", "1" }, { "library_type", "tv" } } } }) {
            auto* row = makeRow(from.first, from.second);
            chooseKind(row, c.kind);
            // The editor of the former kind has to be gone before the new one is looked at.
            flushDeletes();
            EXPECT_EQ(row->action().kind, c.kind);
            EXPECT_EQ(row->action().params, c.params) << rawValue(c.kind) << " from " << rawValue(from.first);
            EXPECT_EQ(row->action().id, "A1");
            EXPECT_EQ(row->action().position, 2);
            EXPECT_EQ(row->optionsButton() != nullptr, hasOptions(c.kind)) << rawValue(c.kind);
            ASSERT_NE(row->parametersEditor(), nullptr);
            EXPECT_EQ(row->parametersEditor()->objectName(), c.editor) << rawValue(c.kind);
            // Has to stop the test when nothing was announced, because `back()` on an empty vector
            // is undefined.
            ASSERT_FALSE(announced.empty());
            EXPECT_EQ(announced.back().params, c.params);
        }
        auto* row = rowHolder.get();
        if (row->optionsButton()) {
            EXPECT_EQ(row->optionsButton()->toolTip(), "Action options");
        }
    }
}

TEST_F(ActionEditorTest, StoredParametersReadAsTheirDefaultsAndEditsKeepKeys)
{
    // A legacy tag keeps its spaces, and the first edit converts it.
    auto* row = makeRow(ActionKind::addTag, O { { "tag", "  Work  " } });
    auto* tags = qobject_cast<TagTokensEditor*>(row->parametersEditor());
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->tags(), std::vector<std::string> { "  Work  " });
    typeInto(tags->draftField(), "Home");
    QTest::keyClick(tags->draftField(), Qt::Key_Return);
    EXPECT_EQ(row->action().params, JSONValue(O { { "tags", A { "  Work  ", "Home" } } }));

    struct Case {
        ActionKind kind;
        JSONValue params;
        std::string key;
    };
    // A number under the key shows as empty; typing replaces it by a
    // string, and emptying the field keeps the key with "".
    const Case cases[] = {
        { ActionKind::moveToFolder, O { { "destination", 42 } }, "destination" },
        { ActionKind::runScript, O { { "script", true }, { "other", 1 } }, "script" },
        { ActionKind::rename, JSONValue(A { "x" }), "pattern" },
        { ActionKind::compress, O { { "archive_name", nullptr } }, "archive_name" },
    };
    for (const auto& c : cases) {
        // The rename case starts with an array for its parameters, so the first typed character
        // has to turn them into an object before the key can be stored.
        row = makeRow(c.kind, c.params);
        auto* field = row->parametersEditor()->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr) << rawValue(c.kind);
        EXPECT_EQ(field->text(), "") << rawValue(c.kind);
        // The trailing space has to survive: the editors store text as typed, without trimming.
        typeInto(field, "/a b ");
        EXPECT_EQ(row->action().params[c.key]->stringValue(), "/a b ") << rawValue(c.kind);
        typeInto(field, "");
        // Looking up an absent key gives null, so this tells a key kept with "" from one that was
        // removed.
        ASSERT_NE(row->action().params[c.key], nullptr) << rawValue(c.kind);
        EXPECT_EQ(row->action().params[c.key]->stringValue(), "") << rawValue(c.kind);
        if (c.kind == ActionKind::runScript) {
            EXPECT_EQ(row->action().params["other"]->numberPayload(), 1.0) << "other members stay";
        }
    }

    // The colour picker's no-label choice stores the empty text.
    row = makeRow(ActionKind::setColorLabel, O { { "color", "Red" } });
    auto* colors = qobject_cast<ColorLabelPicker*>(row->parametersEditor());
    ASSERT_NE(colors, nullptr);
    // The first swatch is the choice without a label.
    colors->swatches().front()->click();
    EXPECT_EQ(row->action().params, JSONValue(O { { "color", "" } }));
}

// Edits made in the popover are expected in the row's action at once, with no confirming step.
// Each part works on a fresh row, so nothing carries over from one kind to the next.
TEST_F(ActionEditorTest, OptionsPopover)
{
    // Import: only replace and skip, skip shown while absent.
    auto* row = makeRow(ActionKind::importToLibrary, O { { "library_type", "music" } });
    auto* options = openOptions(row);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->width(), 280);
    // A Qt popup window closes by itself when the user clicks outside it.
    EXPECT_TRUE(options->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(menuTitles(options->choiceMenu()), (std::vector<QString> { "Replace existing file", "Skip the file" }));
    EXPECT_EQ(options->choiceMenu()->title(), "Skip the file");
    // Chosen by the stored value, while the menu shows the label "Replace existing file".
    chooseText(options->choiceMenu(), "replace");
    EXPECT_EQ(row->action().params, JSONValue(O { { "library_type", "music" }, { "on_conflict", "replace" } }));
    // The popover is closed before the next `makeRow` destroys the row it was opened from.
    options->close();
    flushDeletes();

    // Move: all three, "Rename the file" while absent; an odd stored value
    // is shown as itself.
    row = makeRow(ActionKind::uncompress, O { { "on_conflict", "odd" } });
    options = openOptions(row);
    EXPECT_EQ(menuTitles(options->choiceMenu()),
        (std::vector<QString> { "Rename the file", "Replace existing file", "Skip the file" }));
    EXPECT_EQ(options->choiceMenu()->title(), "odd");
    options->close();

    // Open application: on while absent, and off is stored as false.
    row = makeRow(ActionKind::openApplication, O {});
    options = openOptions(row);
    ASSERT_NE(options->optionSwitch(), nullptr);
    EXPECT_TRUE(options->optionSwitch()->isChecked());
    options->optionSwitch()->click();
    ASSERT_NE(row->action().params["pass_file_to_application"], nullptr);
    // The option counts as on while its key is absent, so switching it off has to store false;
    // removing the key would turn it on again.
    EXPECT_EQ(row->action().params["pass_file_to_application"]->boolValue(), false);
    options->close();

    // Shortcut input.
    row = makeRow(ActionKind::runShortcut, O { { "shortcut_name", "Resize" } });
    options = openOptions(row);
    EXPECT_EQ(options->choiceMenu()->title(), "Matched file");
    chooseText(options->choiceMenu(), "none");
    // The menu showed "Matched file" while nothing was stored; the key appears with the first
    // choice.
    EXPECT_EQ(row->action().params["shortcut_input_mode"]->stringValue(), "none");
    options->close();

    // Compress: "Use source folder" for a blank destination, the warning
    // with its switch.
    row = makeRow(ActionKind::compress, O { { "destination", " " } }, true);
    options = openOptions(row);
    ASSERT_NE(options->useSourceFolderButton(), nullptr);
    EXPECT_TRUE(options->useSourceFolderButton()->isVisible());
    // A destination of one space is not empty, so the button is offered. Clicking it stores "",
    // which means the source folder, and the button has nothing left to do and hides.
    options->useSourceFolderButton()->click();
    EXPECT_EQ(row->action().params, JSONValue(O { { "destination", "" } }));
    EXPECT_FALSE(options->useSourceFolderButton()->isVisible());
    EXPECT_FALSE(options->deleteWarning()->isVisible());
    options->optionSwitch()->click();
    EXPECT_EQ(row->action().params["delete_source_after_compression"]->boolValue(), true);
    EXPECT_TRUE(options->deleteWarning()->isVisible());
    // Switching off again keeps the key with false, so the presence of the key alone does not say
    // that the option is on.
    options->optionSwitch()->click();
    EXPECT_EQ(row->action().params["delete_source_after_compression"]->boolValue(), false);
    EXPECT_FALSE(options->deleteWarning()->isVisible());
    // Typing a destination brings the button back, as there is once more something to reset.
    typeInto(options->destinationField()->lineEdit(), "~/Zips");
    EXPECT_EQ(row->action().params["destination"]->stringValue(), "~/Zips");
    EXPECT_TRUE(options->useSourceFolderButton()->isVisible());
    options->close();

    // Rename: the row's preview follows "Clean file name" at once.
    row = makeRow(ActionKind::rename, O { { "pattern", "My File" } }, true);
    auto* rename = qobject_cast<RenamePatternEditor*>(row->parametersEditor());
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->preview()->text(), "Preview: My File.txt");
    options = openOptions(row);
    EXPECT_FALSE(options->optionSwitch()->isChecked());
    options->optionSwitch()->click();
    EXPECT_EQ(row->action().params, JSONValue(O { { "pattern", "My File" }, { "clean_file_name", true } }));
    // `rename` was fetched before the popover opened, so this also shows that the option refreshes
    // the existing editor instead of replacing it, which would leave the pointer dangling.
    EXPECT_EQ(rename->preview()->text(), "Preview: my-file.txt");
    options->close();
    flushDeletes();
}

TEST_F(ActionEditorTest, PatternEditorsInsertTokensAndPreview)
{
    auto* row = makeRow(ActionKind::rename, O { { "pattern", "" } });
    auto* rename = qobject_cast<RenamePatternEditor*>(row->parametersEditor());
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->preview()->text(), "Preview: ");
    // Button 0 inserts {name} and button 4 {current_date}. The second click adds the hyphen
    // because the pattern does not end in a separator.
    rename->tokenButtons()[0]->click();
    rename->tokenButtons()[4]->click();
    EXPECT_EQ(row->action().params["pattern"]->stringValue(), "{name}-{current_date}");
    // A button reports its token as inserted for as long as the pattern contains it.
    EXPECT_TRUE(rename->tokenButtons()[0]->isInserted());
    EXPECT_FALSE(rename->tokenButtons()[1]->isInserted());
    // The part in the middle is the current day, so only the two ends are compared.
    EXPECT_TRUE(rename->preview()->text().startsWith("Preview: file-"));
    EXPECT_TRUE(rename->preview()->text().endsWith(".txt"));
    typeInto(rename->field(), "{name} ");
    EXPECT_EQ(rename->preview()->text(), "Preview: file .txt");

    row = makeRow(ActionKind::compress, O {});
    auto* archive = qobject_cast<ArchiveNameEditor*>(row->parametersEditor());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->preview()->text(), "Preview: file.zip");
    EXPECT_EQ(archive->tokenButtons()[0]->toolTip(), "Insert {name}");
    // The first click gives "{name}.zip" and the second "{name}-{name}.zip": archive names accept
    // a repeated token, which a rename pattern would ignore.
    archive->tokenButtons()[0]->click();
    archive->tokenButtons()[0]->click();
    EXPECT_EQ(row->action().params, JSONValue(O { { "archive_name", "{name}-{name}.zip" } }));
    EXPECT_EQ(archive->preview()->text(), "Preview: file-file.zip");
    typeInto(archive->field(), "x.");
    EXPECT_EQ(archive->preview()->text(),
        "Archive name must be a filename, without '/' or null characters, and cannot end with a dot or space.");
}

TEST_F(ActionEditorTest, ShortcutPickerListsTheToolsShortcuts)
{
    // No folder yet: the name field, ready for typing.
    auto* row = makeRow(ActionKind::runShortcut, O {}, true);
    // The row is shown because Qt reports the children of a window that is not shown as invisible,
    // whatever their own state.
    auto* picker = qobject_cast<ShortcutPicker*>(row->parametersEditor());
    ASSERT_NE(picker, nullptr);
    // The listing runs in a separate process, so its result arrives through the event loop some
    // time after the row is made.
    ASSERT_TRUE(waitFor([&] { return !picker->isLoading(); }));
    EXPECT_TRUE(picker->nameField()->isVisible());
    EXPECT_EQ(picker->nameField()->placeholderText(), "Shortcut name");
    // With an empty list there is no first shortcut to fall back to, so the parameters stay
    // untouched.
    EXPECT_EQ(row->action().params, JSONValue(O {}));

    addShortcuts();
    // Refreshing runs the tool again. That is how shortcuts added after the row was made turn up,
    // and the name field gives way to a menu.
    picker->refreshButton()->click();
    ASSERT_TRUE(waitFor([&] { return !picker->isLoading(); }));
    ASSERT_NE(picker->menu(), nullptr);
    EXPECT_EQ(menuTitles(picker->menu()), (std::vector<QString> { "Backup & Sync", "Resize" }));
    EXPECT_EQ(picker->menu()->items()[0]->text(), "Backup && Sync") << "an \"&\" in a menu is no mnemonic";
    EXPECT_EQ(picker->menu()->title(), "Backup & Sync");
    EXPECT_EQ(row->action().params, JSONValue(O { { "shortcut_name", "Backup & Sync" } }))
        << "a blank name becomes the first listed Shortcut";
    chooseText(picker->menu(), "Resize");
    EXPECT_EQ(row->action().params, JSONValue(O { { "shortcut_name", "Resize" } }));

    // A stored name the tool no longer lists stays first and chosen.
    row = makeRow(ActionKind::runShortcut, O { { "shortcut_name", "Gone" } }, true);
    picker = qobject_cast<ShortcutPicker*>(row->parametersEditor());
    // Waiting for the menu itself covers both the load and the change from the name field to the
    // menu.
    ASSERT_TRUE(waitFor([&] { return picker->menu() != nullptr; }));
    EXPECT_EQ(menuTitles(picker->menu()), (std::vector<QString> { "Gone", "Backup & Sync", "Resize" }));
    EXPECT_EQ(picker->menu()->title(), "Gone");
    EXPECT_EQ(row->action().params, JSONValue(O { { "shortcut_name", "Gone" } }));
}

TEST_F(ActionEditorTest, HangingShortcutToolNeverHoldsTheWindow)
{
    // `exec` replaces the shell by `sleep`, so stopping the started process stops the sleep as
    // well and leaves no child behind. It would run for 30 s, against a limit of 300 ms.
    writeExecutable(tmp / "hang", "#!/bin/sh\nexec sleep 30\n");
    services.shortcutTool = ShortcutTool { tmp / "hang" };
    services.shortcutListLimit = 300ms;
    auto* row = makeRow(ActionKind::runShortcut, O {}, true);
    auto* picker = qobject_cast<ShortcutPicker*>(row->parametersEditor());
    ASSERT_NE(picker, nullptr);
    // The load starts while the row is being made, so the picker is already busy before the event
    // loop has run.
    EXPECT_TRUE(picker->isLoading());
    EXPECT_EQ(picker->nameField()->placeholderText(), "Loading shortcuts...");
    // A timer only fires from the event loop: ticks during the load show
    // that the window went on working while the tool hung.
    int ticksWhileLoading = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileLoading += picker->isLoading() ? 1 : 0; });
    ticker.start(10);
    QTest::keyClicks(picker->nameField(), "Typed");
    ASSERT_TRUE(waitFor([&] { return !picker->isLoading(); }, 10000));
    // A tick every 10 ms could give about 30 during the 300 ms load. Asking for more than 3 leaves
    // room for a slow machine and still fails if the window is blocked.
    EXPECT_GT(ticksWhileLoading, 3) << "the event loop ran while the tool hung";
    EXPECT_EQ(picker->nameField()->placeholderText(), "Shortcut name");
    // Text typed during the load has to outlast its end, even when that end is a timeout without a
    // list.
    EXPECT_EQ(row->action().params, JSONValue(O { { "shortcut_name", "Typed" } }));
}

// The script leaves a marker file beside itself on its first run, sleeps for a second and prints
// "Old". Every later run finds the marker and prints "New" at once, so the second listing
// overtakes the first.
TEST_F(ActionEditorTest, OnlyTheNewestShortcutListIsApplied)
{
    // The first listing is slow and stale; the refresh after it is quick.
    writeExecutable(tmp / "slow-then-quick",
        "#!/bin/sh\nif [ -e \"$0.first\" ]; then echo New; exit 0; fi\ntouch \"$0.first\"; sleep 1; echo Old\n");
    services.shortcutTool = ShortcutTool { tmp / "slow-then-quick" };
    auto* row = makeRow(ActionKind::runShortcut, O {}, true);
    auto* picker = qobject_cast<ShortcutPicker*>(row->parametersEditor());
    ASSERT_NE(picker, nullptr);
    // The marker proves that the first listing is under way. Without this wait the refresh might
    // run the script first and become the slow one.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(tmp / "slow-then-quick.first"); }));
    picker->refreshButton()->click();
    ASSERT_TRUE(waitFor([&] { return !picker->isLoading(); }));
    EXPECT_EQ(picker->shortcuts(), std::vector<std::string> { "New" });
    // Outlasts the one-second sleep of the first run, so its "Old" has had time to arrive if the
    // picker still listened.
    spinFor(1500ms);
    EXPECT_EQ(picker->shortcuts(), std::vector<std::string> { "New" }) << "the older load arrived later and was dropped";
    // The blank name was filled from the list that was applied, and the stale one did not replace
    // it.
    EXPECT_EQ(row->action().params, JSONValue(O { { "shortcut_name", "New" } }));
}

TEST_F(ActionEditorTest, LibraryPickersListPlaylistsAndAlbums)
{
    addLibraries();
    auto* row = makeRow(ActionKind::importToLibrary, O { { "library_type", "music" } }, true);
    // Looked up anew on each call because choosing another library replaces the picker; a stored
    // pointer would refer to a deleted widget.
    auto playlist = [&] { return row->findChild<CollectionPicker*>(); };
    ASSERT_TRUE(waitFor([&] { return playlist() && !playlist()->isLoading(); }));
    EXPECT_EQ(playlist()->library(), LibraryType::music);
    EXPECT_EQ(row->findChild<ThemeLabel*>("collectionLabel")->text(), "Playlist:");
    // "None" comes first, for importing without a playlist. The names lose their .m3u8 ending.
    EXPECT_EQ(menuTitles(playlist()->menu()), (std::vector<QString> { "None", "Chill", "Road Trip" }));
    EXPECT_FALSE(playlist()->spinner()->isVisible());
    auto* library = row->findChild<StringSelectMenu*>("libraryTypeMenu");
    EXPECT_EQ(menuTitles(library), (std::vector<QString> { "Music", "Photos", "TV" }));
    chooseText(playlist()->menu(), "Road Trip");
    EXPECT_EQ(row->action().params, JSONValue(O { { "library_type", "music" }, { "target_playlist", "Road Trip" } }));

    // Rebuilds the second row for albums. The chosen playlist stays under the same key, although
    // no album has that name.
    chooseText(library, "photos");
    flushDeletes();
    ASSERT_TRUE(waitFor([&] { return playlist() && !playlist()->isLoading(); }));
    EXPECT_EQ(playlist()->library(), LibraryType::photos);
    EXPECT_EQ(row->findChild<ThemeLabel*>("collectionLabel")->text(), "Album:");
    EXPECT_EQ(menuTitles(playlist()->menu()), (std::vector<QString> { "None", "Holidays" }));
    EXPECT_EQ(playlist()->menu()->title(), "Road Trip") << "the shared key is kept";

    chooseText(library, "tv");
    flushDeletes();
    ASSERT_TRUE(waitFor([&] { return playlist() && !playlist()->isLoading(); }));
    EXPECT_EQ(playlist()->library(), LibraryType::tv);
    // No collection was set up for TV, so only "None" remains.
    EXPECT_EQ(menuTitles(playlist()->menu()), (std::vector<QString> { "None" }));

    // A library text none of the three shows no second row.
    row = makeRow(ActionKind::importToLibrary, O { { "library_type", "Music" } }, true);
    // "Music" differs from "music" only in its capital letter, but library texts are compared
    // exactly, so it counts as unknown.
    EXPECT_EQ(row->findChild<CollectionPicker*>(), nullptr);
    EXPECT_EQ(row->findChild<StringSelectMenu*>("libraryTypeMenu")->title(), "Music");

    // Pictures that cannot be created: no albums.
    writeText(tmp / "blocker", "");
    // The parent is a regular file, so no folder can be created below it.
    services.libraryFolders.photos = tmp / "blocker/Pictures";
    row = makeRow(ActionKind::importToLibrary, O { { "library_type", "photos" } }, true);
    ASSERT_TRUE(waitFor([&] { return playlist() && !playlist()->isLoading(); }));
    // The failure has to end the load with a usable menu instead of leaving the picker busy.
    EXPECT_EQ(menuTitles(playlist()->menu()), (std::vector<QString> { "None" }));
}

// Adds one installed application to the temporary data folder and a helper that answers the file
// dialog, to compare the two places where an application is chosen: the action stores the path of
// its desktop entry, a condition stores its name.
class ApplicationFields : public ActionEditorTest {
protected:
    ApplicationFields()
    {
        // The base fixture has already created the list of installed applications by now, so
        // finding this entry by name depends on that list reading the folder later than its own
        // construction.
        writeText(tmp / "system/applications/org.example.Viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Viewer & Co\nIcon=image-x-generic\nExec=true\n");
    }

    // Answers the file dialog that `act` opens.
    void answerDialog(const std::function<void()>& act, const QString& file)
    {
        bool answered = false;
        // Queued before `act` runs, because opening the dialog blocks there in an event loop of
        // its own. The timer fires inside that loop and finds the dialog as the active modal
        // window.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->nameFilters(), QStringList { "Applications (*.desktop)" });
            answered = true;
            // An empty file name stands for the user cancelling.
            if (file.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(file);
                // `accept` is a protected slot of QFileDialog, so it is called by name through
                // Qt's meta-object system.
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        act();
        // An assertion that fails inside the timer's function leaves only that function, so this
        // check tells whether the dialog was really answered.
        EXPECT_TRUE(answered);
    }

    QString entry = QString::fromStdString(tmp / "system/applications/org.example.Viewer.desktop");
};

TEST_F(ApplicationFields, ChooseWritesTheNameOrThePathAndCancelNothing)
{
    auto* row = makeRow(ActionKind::openApplication, O { { "pass_file_to_application", true } }, true);
    auto* field = qobject_cast<ApplicationField*>(row->parametersEditor());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->lineEdit()->placeholderText(), "Application");
    // With no application stored there is nothing to take an icon from.
    EXPECT_EQ(field->iconSource(), std::nullopt);
    answerDialog([&] { field->chooseButton()->click(); }, entry);
    EXPECT_EQ(row->action().params,
        JSONValue(O { { "pass_file_to_application", true }, { "application_path", entry.toStdString() } }));
    EXPECT_EQ(field->iconSource(), entry);
    answerDialog([&] { field->chooseButton()->click(); }, QString());
    EXPECT_EQ(row->action().params["application_path"]->stringValue(), entry.toStdString());

    // The condition's field stores the name, and finds the icon by it.
    Condition app { "C1", "R1", ConditionKind::downloadedWithApp, Operator::is, "" };
    ConditionRow conditionRow(app, theme, [] { return std::string("2026-01-01"); }, services.applications);
    conditionRow.show();
    auto* nameField = conditionRow.findChild<ApplicationField*>();
    ASSERT_NE(nameField, nullptr);
    EXPECT_EQ(nameField->lineEdit()->placeholderText(), "App name");
    std::vector<std::string> values;
    QObject::connect(&conditionRow, &ConditionRow::conditionEdited,
        [&](const Condition& edited) { values.push_back(edited.value); });
    answerDialog([&] { nameField->chooseButton()->click(); }, QString());
    // Cancelling must not announce an edit, not even one with an unchanged value.
    EXPECT_TRUE(values.empty());
    answerDialog([&] { nameField->chooseButton()->click(); }, entry);
    EXPECT_EQ(values, std::vector<std::string> { "Viewer & Co" });
    EXPECT_EQ(nameField->iconSource(), entry);
    typeInto(nameField->lineEdit(), "viewer & co");
    EXPECT_EQ(nameField->iconSource(), std::nullopt) << "names are matched exactly";
}

// Opens whole rule sheets on a watched folder, so that what a row holds can be followed through
// saving into the database.
class ActionEditorSheet : public ActionEditorTest {
protected:
    ActionEditorSheet()
    {
        start();
        folder = watch(tmp / "In");
        // A new rule goes to the selected folder, the same one `listRules` reads, so it has to be
        // selected before a sheet opens.
        model->setSelectedFolderId(folder.id);
        model->reloadRules();
    }

    RuleEditorView* openNew()
    {
        // Passes on the fixture's services, so rows in the sheet use the same shortcut tool and
        // library folders as rows made alone.
        sheet = presentNewRuleEditor(*model, theme, nullptr, 700, services);
        return sheet;
    }

    std::vector<Rule> listRules()
    {
        std::vector<Rule> rules;
        // Reads from the database and not from the sheet or the model, so a test sees what was
        // really saved.
        model->db().withLock([&](Database& db) { rules = db.rules().list(folder.id); });
        return rules;
    }

    ActionRow* addAction(ActionKind kind)
    {
        sheet->addActionButton()->click();
        // New rows are added at the end, so the last one is the row just created.
        auto* row = sheet->actionRows().back();
        chooseKind(row, kind);
        flushDeletes();
        return row;
    }

    WatchedFolder folder;
    // Turns null when the sheet is deleted. The tests rely on this to tell a closed sheet from one
    // that stayed open.
    QPointer<RuleEditorView> sheet;
};

TEST_F(ActionEditorSheet, SavesOneActionOfEveryKindWithExactParameters)
{
    addShortcuts();
    addLibraries();
    ASSERT_TRUE(openNew());
    typeInto(sheet->nameField(), "Everything");
    // Adds the kinds in the order of `allCases`; the comparison after saving relies on it,
    // matching kinds, positions and parameters by index.
    for (const auto kind : allCases<ActionKind>()) {
        auto* row = addAction(kind);
        auto* editor = row->parametersEditor();
        switch (kind) {
        case ActionKind::moveToFolder:
            typeInto(editor->findChild<QLineEdit*>(), "/tmp/Sorted");
            break;
        case ActionKind::copyToFolder:
            typeInto(editor->findChild<QLineEdit*>(), "~/Copies");
            break;
        case ActionKind::rename:
            qobject_cast<RenamePatternEditor*>(editor)->tokenButtons()[0]->click();
            break;
        case ActionKind::addTag:
        case ActionKind::removeTag: {
            auto* tags = qobject_cast<TagTokensEditor*>(editor);
            typeInto(tags->draftField(), kind == ActionKind::addTag ? "Work" : "Old");
            QTest::keyClick(tags->draftField(), Qt::Key_Return);
            break;
        }
        case ActionKind::openApplication:
            typeInto(editor->findChild<QLineEdit*>(), "/usr/share/applications/x.desktop");
            break;
        case ActionKind::runShortcut:
            // With no name stored, the first listed shortcut is written when the list arrives.
            // Saving earlier would store the action without "shortcut_name".
            ASSERT_TRUE(waitFor([&] { return !qobject_cast<ShortcutPicker*>(editor)->isLoading(); }));
            break;
        case ActionKind::importToLibrary: {
            auto picker = [&] { return editor->findChild<CollectionPicker*>(); };
            // The playlist can be chosen only once the menu has been filled.
            ASSERT_TRUE(waitFor([&] { return picker() && !picker()->isLoading(); }));
            chooseText(picker()->menu(), "Road Trip");
            break;
        }
        // The remaining kinds are saved as they start out and are expected back as empty objects.
        default:
            break;
        }
    }
    sheet->save();
    flushDeletes();
    // Closing deletes the sheet later through the event loop, so the pointer is null only after
    // the flush above. A refused save would leave it set.
    ASSERT_FALSE(sheet) << "saved and closed";

    const auto rules = listRules();
    ASSERT_EQ(rules.size(), 1u);
    const std::vector<JSONValue> expected {
        O { { "destination", "/tmp/Sorted" } },
        O { { "destination", "~/Copies" } },
        O { { "pattern", "{name}" } },
        O {},
        O {},
        O { { "tags", A { "Work" } } },
        O { { "tags", A { "Old" } } },
        O {},
        O {},
        O { { "shortcut_name", "Backup & Sync" } },
        O { { "pass_file_to_application", true }, { "application_path", "/usr/share/applications/x.desktop" } },
        O { { "library_type", "music" }, { "target_playlist", "Road Trip" } },
        O {},
        O {},
    };
    const auto& actions = rules[0].actions;
    // Stops here on a mismatch, since the loop indexes both lists together.
    ASSERT_EQ(actions.size(), expected.size());
    for (size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i].kind, allCases<ActionKind>()[i]);
        EXPECT_EQ(actions[i].position, static_cast<int64_t>(i));
        EXPECT_EQ(actions[i].params, expected[i]) << rawValue(actions[i].kind) << " " << actions[i].params.jsonString();
    }

    // The saved import files a real WAV into Road Trip.
    writeWav(tmp / "In/song.wav");
    FolderLibraryBackend backend(services.libraryFolders);
    // Index 11 is the import in the order of the kinds. Running the action as read back shows that
    // the stored keys are the ones the executor understands.
    ActionExecutor::importToLibrary(actions[11], tmp / "In/song.wav", backend);
    std::ifstream playlist(tmp / "home/Music/Road Trip.m3u8");
    std::vector<std::string> lines;
    for (std::string line; std::getline(playlist, line);)
        lines.push_back(line);
    // The playlist began as an empty file, so the import has to add the header line as well as the
    // song.
    EXPECT_EQ(lines, (std::vector<std::string> { "#EXTM3U", "song.wav" }));
}

TEST_F(ActionEditorSheet, RelativeDestinationsAreRefusedOnSave)
{
    ASSERT_TRUE(openNew());
    typeInto(sheet->nameField(), "Relative");
    auto* row = sheet->actionRows().empty() ? addAction(ActionKind::moveToFolder) : sheet->actionRows().back();
    // "Sorted" starts with neither "/" nor "~/", so there would be no telling which folder it is
    // relative to.
    typeInto(row->parametersEditor()->findChild<QLineEdit*>(), "Sorted");
    sheet->save();
    // Still set means the sheet stayed open, which keeps the user's input along with the message.
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->banner()->messages(),
        std::vector<QString> { "Destination must be an absolute folder path or start with ~/." });
    EXPECT_TRUE(listRules().empty());
    // The sheet is still open after the refusal, so the test closes it itself.
    sheet->cancelButton()->click();
    flushDeletes();
}

// Saves pictures of the full rule sheet and of the compress options, in light and dark, to a
// folder beside the test program. The pictures are not compared with anything: the test fails only
// if a widget is not there or a picture cannot be saved.
TEST_F(ActionEditorSheet, Screenshots)
{
    addShortcuts();
    addLibraries();
    const QString folderPath = QDir(QCoreApplication::applicationDirPath()).filePath("screenshots");
    QDir().mkpath(folderPath);
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that follow.
    const QPalette desktop = QApplication::palette();
    for (const bool dark : { false, true }) {
        // Set before the sheet opens, so that the sheet is built with the colours of this mode.
        QApplication::setPalette(desktopPalette(dark));
        ASSERT_TRUE(openNew());
        typeInto(sheet->nameField(), "Every action kind");
        ActionRow* compress = nullptr;
        for (const auto kind : allCases<ActionKind>()) {
            auto* row = addAction(kind);
            if (kind == ActionKind::compress)
                compress = row;
            // Gives the rename row a pattern, so that its preview shows a file name in the
            // picture.
            if (kind == ActionKind::rename)
                qobject_cast<RenamePatternEditor*>(row->parametersEditor())->tokenButtons()[0]->click();
        }
        // Waits for all the pickers, so that the picture shows filled menus and no loading state.
        // The result is not asserted: running out of time does not fail the test here.
        waitFor([&] {
            for (auto* picker : sheet->findChildren<CollectionPicker*>())
                if (picker->isLoading())
                    return false;
            for (auto* picker : sheet->findChildren<ShortcutPicker*>())
                if (picker->isLoading())
                    return false;
            return true;
        });
        // Made tall because the sheet holds a row for each of the fourteen kinds.
        sheet->resize(880, 2300);
        const QString mode = dark ? "dark" : "light";
        ASSERT_TRUE(Screenshot::save(sheet, folderPath + "/rule-editor-actions-" + mode + ".png"));
        // The comma makes the click come first; the view is asked for only after the click has
        // opened it. A missing button gives null, which the next check reports.
        auto* options = compress->optionsButton() ? (compress->optionsButton()->click(), compress->optionsView())
                                                  : nullptr;
        ASSERT_NE(options, nullptr);
        // Switched on so that the warning about deleting the source is part of the picture.
        options->optionSwitch()->click();
        ASSERT_TRUE(options->deleteWarning()->isVisible());
        QTest::qWait(400); // the switch's knob slides over
        ASSERT_TRUE(Screenshot::save(options, folderPath + "/compress-options-" + mode + ".png"));
        options->close();
        sheet->cancelButton()->click();
        flushDeletes();
    }
    QApplication::setPalette(desktop);
}

} // namespace
} // namespace mirabo::test
