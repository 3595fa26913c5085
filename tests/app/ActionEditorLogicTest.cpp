/*
 * Pins down the logic behind the action editors without creating a widget: how parameters are read
 * from and written to an action's JSON, which choices and labels the options offer, and what the
 * rename and archive previews say. Most tests walk a table of inputs and expected results. The
 * preview tests share a fixture with a fixed moment and time zone, and one of them holds the
 * preview against the rename code itself, so the two cannot drift apart unnoticed.
 */
#include "screens/ActionEditorLogic.h"

#include "actions/RenamePatterns.h"
#include "model/ActionError.h"
#include "model/RuleSchema.h"
#include "platform/ScopedEnvironment.h"

#include <QDate>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mirabo::test {
namespace {

using O = JSONValue::Object;
using A = JSONValue::Array;

// The id and position are set to recognisable values so that a test can see that writing a
// parameter leaves the rest of the action alone.
Action actionWith(ActionKind kind, JSONValue params)
{
    Action made;
    made.id = "A";
    made.ruleId = "R";
    made.kind = kind;
    made.params = std::move(params);
    made.position = 3;
    return made;
}

// A fixed zone, so a timestamp has one spelling.
class PatternPreviews : public ::testing::Test {
protected:
    // Without it, {timestamp} would follow the zone of the machine and the expected 10-20-30 would
    // hold only in UTC.
    ScopedEnvironment zone { "TZ", "UTC" };
    // 2026-03-04 10:20:30 UTC
    const SystemTime at = std::chrono::system_clock::from_time_t(1772619630);
};

TEST(ActionParams, TextReadsAndWrites)
{
    struct Case {
        JSONValue params;
        std::string read;
    };
    // Only a JSON string counts as text. Numbers, booleans, null and parameters that are not an
    // object all read as empty, so an editor shows a blank field for them.
    const Case cases[] = {
        { O { { "destination", "/a" } }, "/a" },
        { O { { "destination", 42 } }, "" },
        { O { { "destination", true } }, "" },
        { O { { "destination", nullptr } }, "" },
        { O {}, "" },
        { JSONValue(A { "x" }), "" },
        { JSONValue("text"), "" },
    };
    for (const auto& c : cases) {
        auto action = actionWith(ActionKind::moveToFolder, c.params);
        EXPECT_EQ(paramText(action, "destination"), c.read) << c.params.jsonString();
        // For the array and plain text cases the write has to replace the parameters by an object
        // first, as there is no place for a key otherwise.
        setParamText(action, "destination", " /typed ");
        const auto* object = action.params.objectPayload();
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(action.params["destination"]->stringValue(), " /typed ") << "stored untrimmed, as a JSON string";
        EXPECT_EQ(action.id, "A");
        EXPECT_EQ(action.position, 3);
    }
    auto action = actionWith(ActionKind::moveToFolder, O { { "destination", "/a" }, { "on_conflict", "skip" } });
    setParamText(action, "destination", "");
    EXPECT_EQ(action.params, JSONValue(O { { "destination", "" }, { "on_conflict", "skip" } }))
        << "an emptied field keeps its key and the other members";
    // The third argument is what an absent key reads as.
    EXPECT_EQ(paramText(actionWith(ActionKind::importToLibrary, O {}), "library_type", "music"), "music");

    setParamBool(action, "delete_source_after_compression", false);
    EXPECT_EQ(action.params["delete_source_after_compression"]->boolValue(), false) << "false is stored";
}

TEST(ActionParams, TagsWithTheLegacyKey)
{
    struct Case {
        JSONValue params;
        std::vector<std::string> tags;
    };
    // An array under "tags" wins even when it is empty; anything else there falls back to the
    // older "tag". A blank "tag" gives no tags, but spaces around a real one are kept, and array
    // items that are not strings are skipped.
    const Case cases[] = {
        { O { { "tag", "  Work  " } }, { "  Work  " } },
        { O { { "tag", "   " } }, {} },
        { O { { "tags", A {} }, { "tag", "Home" } }, {} },
        { O { { "tags", A { "a", 1, "b" } } }, { "a", "b" } },
        { O { { "tags", "Work" }, { "tag", "Home" } }, { "Home" } },
        { JSONValue(), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(actionTags(actionWith(ActionKind::addTag, c.params)), c.tags) << c.params.jsonString();

    // Writing replaces the whole array and drops the older "tag" key, which would otherwise stay
    // behind with a stale value. Unrelated members such as "k" survive.
    auto action = actionWith(ActionKind::addTag, O { { "tags", A { "a", 1, "b" } }, { "tag", "x" }, { "k", true } });
    setActionTags(action, { "a", "b", "c" });
    EXPECT_EQ(action.params, JSONValue(O { { "tags", A { "a", "b", "c" } }, { "k", true } }));
}

TEST(ActionOptions, Choices)
{
    EXPECT_EQ(conflictChoices(ActionKind::importToLibrary), (std::vector<std::string> { "replace", "skip" }));
    EXPECT_EQ(conflictDefault(ActionKind::importToLibrary), "skip");
    EXPECT_EQ(conflictChoices(ActionKind::uncompress), (std::vector<std::string> { "rename", "replace", "skip" }));
    EXPECT_EQ(conflictDefault(ActionKind::moveToFolder), "rename");
    EXPECT_EQ(conflictLabel("replace"), "Replace existing file");
    // A value without a label of its own is shown as it is stored, so an unexpected setting stays
    // visible to the user.
    EXPECT_EQ(conflictLabel("Odd"), "Odd");
    EXPECT_EQ(shortcutInputChoices(), (std::vector<std::string> { "matched_file", "none" }));
    EXPECT_EQ(shortcutInputLabel("none"), "No input");
    EXPECT_EQ(libraryTypeLabel("tv"), "TV");
    EXPECT_EQ(libraryTypeLabel("Music"), "Music");
    EXPECT_EQ(collectionLibrary("Music"), std::nullopt) << "compared exactly";
    EXPECT_EQ(collectionLabel(""), "None");

    // The button depends on the text not being empty, without trimming: a single space still shows
    // it, while a number reads as empty text and hides it.
    const std::pair<JSONValue, bool> useSource[] = {
        { O { { "destination", " " } }, true },
        { O { { "destination", "" } }, false },
        { O {}, false },
        { O { { "destination", 3 } }, false },
    };
    for (const auto& [params, shown] : useSource)
        EXPECT_EQ(showsUseSourceFolder(actionWith(ActionKind::compress, params)), shown) << params.jsonString();

    // Only the JSON value true switches cleaning on; the text "true" does not.
    const std::pair<JSONValue, bool> clean[] = {
        { O { { "clean_file_name", true } }, true },
        { O { { "clean_file_name", "true" } }, false },
        { O {}, false },
    };
    for (const auto& [params, on] : clean)
        EXPECT_EQ(cleansFileName(actionWith(ActionKind::rename, params)), on) << params.jsonString();
}

TEST(ShortcutChoices, StoredNamesStayChoosable)
{
    const std::vector<std::string> listed { "Backup & Sync", "Resize" };
    // A stored name that is not listed is put in front, so opening the editor does not lose it.
    // Names are trimmed before the comparison, which is why " Resize " adds nothing.
    EXPECT_EQ(shortcutOptions("Gone", listed), (std::vector<std::string> { "Gone", "Backup & Sync", "Resize" }));
    EXPECT_EQ(shortcutOptions(" Resize ", listed), listed);
    EXPECT_EQ(shortcutOptions("  ", listed), listed);
    EXPECT_EQ(shortcutShown(" Gone ", listed), "Gone");
    EXPECT_EQ(shortcutShown("", listed), "Backup & Sync");
    EXPECT_EQ(shortcutShown("", {}), "");
    // Gives the name to store once the list has loaded, and only if the stored one is blank and
    // there is something to pick. No value means the action is left unchanged.
    EXPECT_EQ(shortcutAfterLoad(" ", listed), "Backup & Sync");
    EXPECT_EQ(shortcutAfterLoad("Gone", listed), std::nullopt);
    EXPECT_EQ(shortcutAfterLoad("", {}), std::nullopt);
}

TEST_F(PatternPreviews, RenamePreviews)
{
    // The rename's own day, in the user's calendar.
    const QString today = QString::fromStdString(ActionExecutor::applyRenamePattern("{current_date}", "/x", at));
    // The form is checked first because the table below pastes this text straight into an expected
    // preview.
    EXPECT_TRUE(QDate::fromString(today, QStringLiteral("yyyy-MM-dd")).isValid()) << today.toStdString();
    // 251 letters and the four bytes of ".txt" make 255, exactly the longest name allowed.
    const std::string long255 = std::string(251, 'a') + ".txt";
    // Each letter takes two bytes in UTF-8, so 128 of them make 256 bytes. They are refused
    // although there are far fewer than 255 characters: the limit counts bytes.
    std::string letters;
    for (int i = 0; i < 128; ++i)
        letters += "\xc3\xa9";
    struct Case {
        std::string pattern;
        bool clean;
        QString preview;
    };
    // The sample file is file.txt, and its extension is added when the resolved name has none:
    // "{name}.{extension}" gets no second one, while "{name}." becomes "file..txt". This comes
    // before the length check, so 252 letters fail at 256 bytes. Tokens the rename does not know,
    // such as {size}, stay as typed, and a blank pattern gives an empty preview instead of a
    // warning.
    const Case cases[] = {
        { "", false, "Preview: " },
        { "   ", false, "Preview: " },
        { "{name}.{extension}", false, "Preview: file.txt" },
        { "{name}-{current_date}", false, "Preview: file-" + today + ".txt" },
        { "{name}-{size}", false, "Preview: file-{size}.txt" },
        { "{date_modified}-{date_created}", false, "Preview: {date_modified}-{date_created}.txt" },
        { "Report.TXT", false, "Preview: Report.TXT" },
        { "a/{name}", false, "⚠️ Pattern contains '/' which is not allowed in filenames" },
        { "..", false, "⚠️ Pattern resolves to '..' which is not a valid filename" },
        { "{name}.", false, "Preview: file..txt" },
        { "{name} ", false, "Preview: file .txt" },
        { std::string("a\0b", 3), false, "⚠️ Pattern contains a null character which is not allowed in filenames" },
        { " {name}", false, "Preview:  file.txt" },
        { long255, false, QString::fromStdString("Preview: " + long255) },
        { std::string(252, 'a') + ".txt", false, "⚠️ Pattern resolves to a filename longer than 255 characters" },
        { letters, false, "⚠️ Pattern resolves to a filename longer than 255 characters" },
        { std::string(252, 'a'), false, "⚠️ Pattern resolves to a filename longer than 255 characters" },
        { "My Report_{name}", true, "Preview: my-report-file.txt" },
        { "Ünïcode Name", true, "Preview: unicode-name.txt" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(renamePreview(c.pattern, c.clean, at), c.preview) << c.pattern;
}

// What the preview shows is what the rename does to a real file.txt.
TEST_F(PatternPreviews, RenamePreviewAgreesWithTheRename)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("mirabo-preview-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = (folder / "file.txt").string();
    std::ofstream(file) << "x";
    for (const std::string& pattern : std::vector<std::string> { "{name}-{current_date}", "{name}.{extension}", "{name}", "Report.TXT",
             " {name}", "{name} ", "{name}.", "..", std::string(251, 'a') + ".txt", std::string(252, 'a'),
             std::string("a\0b", 3), "{name}-{current_date}.{extension}" }) {
        const auto preview = renamePreview(pattern, false, at);
        std::string expected;
        // A refused pattern throws here but shows as a worded warning in the preview. Both are
        // reduced to "warning", so only the fact of the refusal is compared, not its text.
        try {
            expected = "Preview: " + ActionExecutor::applyRenamePattern(pattern, file, at);
        } catch (const ActionError&) {
            expected = "warning";
        }
        EXPECT_EQ(preview.startsWith("⚠️") ? std::string("warning") : preview.toStdString(), expected) << pattern;
    }
    std::filesystem::remove_all(folder);
}

TEST(PatternInserts, RenameAndArchiveTokens)
{
    // The pattern is trimmed and the token joined with a hyphen, unless the pattern is empty or
    // already ends in a separator such as the dot in "{name}.". A token that is already present is
    // not inserted again.
    const std::tuple<std::string, std::string, std::string> rename[] = {
        { "", "{name}", "{name}" },
        { "{name}", "{current_date}", "{name}-{current_date}" },
        { "{name}.", "{extension}", "{name}.{extension}" },
        { "  report  ", "{size}", "report-{size}" },
        { "x-{name}-y", "{name}", "x-{name}-y" },
    };
    for (const auto& [pattern, token, expected] : rename)
        EXPECT_EQ(insertRenameToken(pattern, token), expected) << pattern << " + " << token;
    EXPECT_TRUE(renamePatternHolds("a{name}b", "{name}"));

    // The ".zip" ending is taken off in any letter case, the token appended, and ".zip" put back:
    // " backup_.ZIP " becomes "backup_", which needs no hyphen, then "backup_{current_date}.zip".
    // Unlike in a rename, a token may be repeated.
    const std::tuple<std::string, std::string, std::string> archive[] = {
        { "", "{name}", "{name}.zip" },
        { "{name}.zip", "{timestamp}", "{name}-{timestamp}.zip" },
        { " backup_.ZIP ", "{current_date}", "backup_{current_date}.zip" },
        { "{name}.zip", "{name}", "{name}-{name}.zip" },
        { "a-", "{name}", "a-{name}.zip" },
    };
    for (const auto& [pattern, token, expected] : archive)
        EXPECT_EQ(insertArchiveToken(pattern, token), expected) << pattern << " + " << token;
}

TEST_F(PatternPreviews, ArchivePreviews)
{
    const QString badName = "Archive name must be a filename, without '/' or null characters, and cannot end with a "
                            "dot or space.";
    // An empty name falls back to that of the sample file. ".zip" is added unless it is there in
    // any letter case, and counts towards the limit: 251 letters make 255 bytes and pass, 252 make
    // 256 and fail.
    const std::pair<std::string, QString> cases[] = {
        { "", "Preview: file.zip" },
        { "{name}-{timestamp}", "Preview: file-2026-03-04_10-20-30.zip" },
        { "{current_date}.ZIP", "Preview: 2026-03-04.ZIP" },
        { "a/b", badName },
        { "x.", badName },
        { std::string(251, 'a'), QString::fromStdString("Preview: " + std::string(251, 'a') + ".zip") },
        { std::string(252, 'a'), "Archive name is too long (maximum 255 bytes including .zip)." },
    };
    for (const auto& [pattern, preview] : cases)
        EXPECT_EQ(archivePreview(pattern, at), preview) << pattern;
}

} // namespace
} // namespace mirabo::test
