/*
 * Checks how shortcuts are listed and run, from the text helpers up to the real tool program
 * working on real script files. The fixture points XDG_DATA_HOME at a temporary folder, which the
 * tool and its scripts inherit, so a test learns whether a script ran by looking for the file that
 * it leaves there. Tests of the library pass builtTool to the executor, runner or catalog and look
 * at names, results and exceptions. Tests of the tool's own words start it through tool() and
 * compare its exit status and stderr. Those that need items of another owner skip unless they run
 * as root.
 */
#include "actions/Shortcuts.h"

#include "actions/ActionTestSupport.h"
#include "model/ActionError.h"
#include "platform/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <unistd.h>

using namespace mirabo;
using namespace std::chrono_literals;

namespace {

// Passed wherever the code under test takes a tool, so that those calls and tool() below start the
// same program.
const ShortcutTool builtTool { MIRABO_SHORTCUTS_TOOL };

// A data folder of its own, with Shortcuts written as small shell scripts.
class ShortcutsFolder : public ::testing::Test {
protected:
    // Set in this process and inherited from it by the tool, so it must be in place before the
    // first child starts. Both levels, mirabo and shortcuts, are made here because addShortcut
    // changes modes in that folder right after writing.
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_dataHome.path().c_str(), 1);
        std::filesystem::create_directories(folder());
    }
    // Drops the variable and does not put back an earlier value, so tests that follow in this
    // process find it unset.
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    // The tool's messages quote this path in full, so the expected texts are put together from it.
    std::string folder() const { return m_dataHome / "mirabo/shortcuts"; }
    // Puts a name at the top of the data folder. Traces and helper files kept there stay out of
    // listings and outlive a removal of the shortcuts folder.
    std::string dataFile(const std::string& name) const { return m_dataHome / name; }

    // The name goes into the path as it is, so spaces, a leading dot and the like reach the tool
    // unchanged.
    void addShortcut(const std::string& name, const std::string& body, bool executable = true)
    {
        const auto path = folder() + "/" + name;
        test::writeFile(path, "#!/bin/sh\n" + body + "\n");
        // The mode is replaced, not added to: 0700 or 0600 whatever the umask. The tool turns down
        // what group or others may write, so a test that wants such a file has to open it up
        // itself.
        std::filesystem::permissions(path,
            executable ? std::filesystem::perms::owner_all
                       : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // Records its arguments, one a line after their count.
    void addRecorder(const std::string& name)
    {
        // The shell's printf repeats its format until the arguments run out: an input of /f gives
        // "1\n/f\n", no input gives "0\n". The redirection truncates, so the file tells of the
        // latest run alone.
        addShortcut(name, "printf '%s\\n' \"$#\" \"$@\" > \"$XDG_DATA_HOME/args\"");
    }

    // The tool run straight, for what it says on stderr.
    static ChildResult tool(std::vector<std::string> arguments)
    {
        ChildProcessOptions options;
        options.program = MIRABO_SHORTCUTS_TOOL;
        options.arguments = std::move(arguments);
        return ChildProcess::run(options);
    }

private:
    // gtest builds a new fixture object for each test, so scripts and traces of one test are not
    // seen by the next.
    test::TempDir m_dataHome;
};

// The expected messages spell out the user nobody and the group nogroup, so these numbers must
// resolve to those names on the machine that runs the tests.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// For comparing stderr without fixing the order in which the tool meets the files. A final newline
// gives no empty last line: "b\na\n" becomes { "a", "b" }.
std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

TEST(ShortcutCatalog, ParsesTheListOutput)
{
    // In the first pair the blank line is dropped and "  A  " is trimmed to a name already seen,
    // so A keeps its first place and is not repeated. The escapes in the fifth are the UTF-8 forms
    // of U+0085, U+2028 and U+2029, which end a line just as \v, \f and a lone \r do.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases {
        { "A\r\nB\n\n  A  \nC", { "A", "B", "C" } },
        { "", {} },
        { "\n \t\n", {} },
        { "one\vtwo\fthree\rfour", { "one", "two", "three", "four" } },
        { "x\xC2\x85y\xE2\x80\xA8z\xE2\x80\xA9w", { "x", "y", "z", "w" } },
        // Canonically equivalent spellings are one name; case still counts.
        { "Caf\xC3\xA9\nCafe\xCC\x81\ncaf\xC3\xA9", { "Caf\xC3\xA9", "caf\xC3\xA9" } },
        { "My Shortcut\n", { "My Shortcut" } },
    };
    for (const auto& [output, names] : cases)
        EXPECT_EQ(ShortcutCatalog::parseShortcutList(output), names) << output;
}

TEST(ShortcutRunner, ArgumentsAndDescriptions)
{
    // The input decides whether --input-path appears at all. Name and path are separate arguments,
    // so their spaces need no quoting.
    EXPECT_EQ(ShortcutRunner::arguments("My Flow", ShortcutRunner::Input::none()),
        (std::vector<std::string> { "run", "My Flow" }));
    EXPECT_EQ(ShortcutRunner::arguments("My Flow", ShortcutRunner::Input::file("/a b/c.pdf")),
        (std::vector<std::string> { "run", "My Flow", "--input-path", "/a b/c.pdf" }));

    // The name is trimmed first. When nothing is left, the text stays bare and does not mention
    // the missing input either.
    EXPECT_EQ(ActionExecutor::shortcutDescription(" \n", ShortcutInputMode::none), "Run shortcut");
    EXPECT_EQ(
        ActionExecutor::shortcutDescription(" Flow ", ShortcutInputMode::none), "Run shortcut: Flow with no input");
    EXPECT_EQ(ActionExecutor::shortcutDescription(" Flow ", ShortcutInputMode::matchedFile), "Run shortcut: Flow");

    // The exact string "none" is what turns the input off. Another case, a number or no key at all
    // falls back to handing over the matched file.
    const std::vector<std::pair<JSONValue::Object, ShortcutInputMode>> modes {
        { { { "shortcut_input_mode", "none" } }, ShortcutInputMode::none },
        { { { "shortcut_input_mode", "matched_file" } }, ShortcutInputMode::matchedFile },
        { { { "shortcut_input_mode", "None" } }, ShortcutInputMode::matchedFile },
        { { { "shortcut_input_mode", 1 } }, ShortcutInputMode::matchedFile },
        { {}, ShortcutInputMode::matchedFile },
    };
    for (const auto& [params, mode] : modes)
        EXPECT_EQ(ActionExecutor::shortcutInputMode(test::makeAction(ActionKind::runShortcut, params)), mode)
            << JSONValue(params).jsonString();
}

TEST_F(ShortcutsFolder, RunsWithAndWithoutTheMatchedFile)
{
    addRecorder("Record It");
    // Quotes, spaces and a command substitution show up a path that is read again by a shell: it
    // would be split or altered, and the recorder would no longer print 1 followed by this very
    // text. The file itself is not created; its path is all that is passed on.
    const std::string file = dataFile("a \"b\" $(touch pwned) c.txt");
    struct Case {
        JSONValue::Object params;
        std::string arguments;
    };
    // The first name is found although spaces and a newline surround it, and with no mode given
    // the file goes along, for a count of 1. The second turns the input off, for a count of 0 and
    // no further line.
    const std::vector<Case> cases {
        { { { "shortcut_name", "  Record It\n" } }, "1\n" + file + "\n" },
        { { { "shortcut_name", "Record It" }, { "shortcut_input_mode", "none" } }, "0\n" },
    };
    for (const auto& c : cases) {
        const auto applied
            = ActionExecutor::runShortcut(test::makeAction(ActionKind::runShortcut, c.params), file, builtTool);
        // A shortcut's effects are not known to the executor, so the record keeps the path it was
        // given and offers nothing to undo.
        EXPECT_EQ(applied, (Applied { file, Undo::none(), std::nullopt }));
        EXPECT_EQ(test::readFile(dataFile("args")), c.arguments);
    }
    EXPECT_FALSE(std::filesystem::exists(dataFile("pwned")));
}

TEST_F(ShortcutsFolder, Failures)
{
    addShortcut("Fails", "exit 3");
    // Plain and .Hidden would exit with 0 if they ran, so a failure of theirs comes from the tool
    // and not from the script.
    addShortcut("Plain", "exit 0", false);
    addShortcut(".Hidden", "exit 0");
    // Without a usable name the error speaks of the param. The other messages pass a status on: 3
    // is the script's own, 1 means no such executable, 2 a name that is turned down. The last name
    // would lead back to Fails and give 3 if it were followed.
    const std::vector<std::pair<JSONValue::Object, std::string>> cases {
        { {}, "RunShortcut requires 'shortcut_name' param" },
        { { { "shortcut_name", 5 } }, "RunShortcut requires 'shortcut_name' param" },
        { { { "shortcut_name", " \n" } }, "RunShortcut requires 'shortcut_name' param" },
        { { { "shortcut_name", "Fails" } }, "shortcut exited with status 3" },
        { { { "shortcut_name", "Missing" } }, "shortcut exited with status 1" },
        { { { "shortcut_name", "Plain" } }, "shortcut exited with status 1" },
        // The tool refuses names that could leave its folder or are hidden.
        { { { "shortcut_name", ".Hidden" } }, "shortcut exited with status 2" },
        { { { "shortcut_name", "../shortcuts/Fails" } }, "shortcut exited with status 2" },
    };
    for (const auto& [params, message] : cases)
        EXPECT_EQ(test::actionFailure([&] {
            ActionExecutor::runShortcut(test::makeAction(ActionKind::runShortcut, params), "/f", builtTool);
        }),
            message)
            << JSONValue(params).jsonString();
    // A tool that cannot be started is another kind of failure than a shortcut that went wrong,
    // and surfaces as std::system_error.
    EXPECT_THROW(
        ActionExecutor::runShortcut(test::makeAction(ActionKind::runShortcut, { { "shortcut_name", "Fails" } }), "/f",
            ShortcutTool { "/nonexistent/tool" }),
        std::system_error);
}

TEST_F(ShortcutsFolder, ARunThatOutlivesItsTimeLimitFails)
{
    // Sixty seconds against a limit of 200 ms, so that the limit decides the outcome and not the
    // speed of the machine. ShortcutRunner is called directly because it takes the limit as an
    // argument.
    addShortcut("Slow", "sleep 60");
    EXPECT_EQ(
        test::actionFailure([&] { ShortcutRunner::run("Slow", ShortcutRunner::Input::none(), 200ms, builtTool); }),
        "shortcut timed out");
}

TEST_F(ShortcutsFolder, ListsTheExecutablesByName)
{
    // Added in reverse, so that a list in order of creation would not match.
    addRecorder("b flow");
    addRecorder("A flow");
    addShortcut("not executable", "exit 0", false);
    addShortcut(".hidden", "exit 0");
    // A directory has execute bits too, so the mode alone would let it into the list.
    std::filesystem::create_directories(folder() + "/a folder");
    EXPECT_EQ(ShortcutCatalog::availableShortcutNames(builtTool), (std::vector<std::string> { "A flow", "b flow" }));
}

TEST_F(ShortcutsFolder, ListingProblemsGiveNoNames)
{
    // The catalog answers with an empty list where runShortcut throws: here for a missing folder,
    // below for a tool that cannot start and for one that fails.
    std::filesystem::remove_all(folder());
    EXPECT_EQ(ShortcutCatalog::availableShortcutNames(builtTool), std::vector<std::string> {});
    EXPECT_EQ(
        ShortcutCatalog::availableShortcutNames(ShortcutTool { "/nonexistent/tool" }), std::vector<std::string> {});
    // A name without a slash is looked up in PATH. This one starts, prints nothing and exits with
    // a failure status.
    EXPECT_EQ(ShortcutCatalog::availableShortcutNames(ShortcutTool { "false" }), std::vector<std::string> {});
    // A tool that never answers is given up on.
    const auto hanging = dataFile("hanging-tool");
    // It prints a line before it hangs, to show that half an answer is not taken for a list. With
    // exec the sleep takes the shell's place, so a single process holds the output pipe and
    // stopping it leaves no child behind.
    test::writeFile(hanging, "#!/bin/sh\necho partial\nexec sleep 60\n");
    std::filesystem::permissions(hanging, std::filesystem::perms::owner_all);
    EXPECT_EQ(ShortcutCatalog::listOutput(ShortcutTool { hanging }, 200ms), std::nullopt);
}

// A shortcut runs as the user: from a folder that another user controls,
// nothing is listed or run, and the tool says why.
TEST_F(ShortcutsFolder, AFolderAnotherUserControlsGivesNoShortcutsAndRunsNone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    addRecorder("Record It");
    const std::string above = dataFile("mirabo");
    // The folder is the one to alter, either the shortcuts folder or its parent. The reason is the
    // tail of the tool's line, after the fixed beginning that is put together in the loop.
    struct Case {
        const char* what;
        std::string folder;
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string reason;
    };
    // One thing is wrong in each row. Mode 0755 is harmless, so the first is about the owner. In
    // the second, root's own group may write as well, but the message names just the others and
    // their o-w. In the third the shortcuts folder is untouched, yet whoever may write in its
    // parent can swap it for another.
    const std::vector<Case> cases {
        { "another user's folder", folder(), nobody, nogroup, 0755,
            "the folder belongs to the user nobody, who could change what your shortcuts run. Use a folder of your "
            "own." },
        { "a folder anyone may write in", folder(), 0, 0, 0777,
            "the folder can be changed by other users (anyone may write in it), who could change what your "
            "shortcuts run. What other users left in it is not used. Close it with: chmod o-w '"
                + folder() + "'" },
        { "a folder above it that its group's other members may write in", above, 0, nogroup, 0770,
            "the folder \"" + above
                + "\" on the way to it can be changed by other users (members of its group \"nogroup\" may write in "
                  "it), who could change what your shortcuts run. What other users left in it is not used. Close "
                  "it with: chmod g-w '"
                + above + "'" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ASSERT, because a folder that kept its owner and mode would be accepted and the checks
        // below would say nothing about the case.
        ASSERT_EQ(::chown(c.folder.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
        const std::string said
            = "mirabo-shortcuts: will not run shortcuts from \"" + folder() + "\": " + c.reason + "\n";

        const auto listed = tool({ "list" });
        EXPECT_EQ(listed.standardOutput, "");
        EXPECT_EQ(listed.standardError, said);
        // The status 126 is the shells' own for a command that is there but cannot be run, which
        // sets a refusal apart from a missing shortcut's 1 and a rejected name's 2.
        const auto ran = tool({ "run", "Record It" });
        EXPECT_EQ(ran.exitStatus, 126);
        EXPECT_EQ(ran.standardError, said);
        EXPECT_FALSE(std::filesystem::exists(dataFile("args")));

        // Put back before the next case, so that faults do not add up and the reason given is that
        // of the row.
        ASSERT_EQ(::chown(c.folder.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(c.folder.c_str(), 0755), 0);
    }
    // With owner and mode restored the same recorder is listed again, so the refusals above came
    // from those alone.
    EXPECT_EQ(tool({ "list" }).standardOutput, "Record It\n");
}

// In a folder of the user's own, a file that another user owns or may
// write, or a link into a folder they control, is skipped with a line on
// stderr; the others still list and run, as the very file that was checked,
// links of the user's own to such files among them.
TEST_F(ShortcutsFolder, ShortcutsAnotherUserCouldChangeAreSkippedAndSaid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    // The same script four times, so that owner, group and mode are what tells them apart, and a
    // run of one would leave the args file.
    addRecorder("Good");
    addRecorder("Theirs");
    addRecorder("Open");
    addRecorder("Shared");
    const auto at = [&](const std::string& name) { return folder() + "/" + name; };
    ASSERT_EQ(::chown(at("Theirs").c_str(), nobody, nogroup), 0);
    // The 5 in 0757 keeps the group from writing, so the advice is o-w alone. Shared is the
    // opposite: its 0770 opens it to nogroup and not to others, for g-w.
    ASSERT_EQ(::chmod(at("Open").c_str(), 0757), 0);
    ASSERT_EQ(::chown(at("Shared").c_str(), 0, nogroup), 0);
    ASSERT_EQ(::chmod(at("Shared").c_str(), 0770), 0);
    // Both links end at Good, the second by way of ".." and ".". Such steps are allowed in a
    // link's target, while a name given to run may not hold them.
    std::filesystem::create_symlink(at("Good"), at("Linked"));
    std::filesystem::create_symlink("../shortcuts/./Good", at("Linked relatively"));
    const std::string elsewhere = dataFile("elsewhere");
    std::filesystem::create_directories(elsewhere);
    // This file is the user's own and closed to others. Its folder is what will belong to nobody,
    // so the message has to find fault with the folder on the way and not with the file.
    test::writeFile(elsewhere + "/tool", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(elsewhere + "/tool", std::filesystem::perms::owner_all);
    ASSERT_EQ(::chown(elsewhere.c_str(), nobody, nogroup), 0);
    std::filesystem::create_symlink(elsewhere + "/tool", at("Into theirs"));
    // Kept without its newline, since it serves both as one of the sorted lines and, with the
    // newline added, as the whole stderr of a run.
    const std::string theirs = "mirabo-shortcuts: skipping \"" + at("Theirs")
        + "\": the file belongs to the user nobody, who could change what it runs. Use a file of your own.";

    const auto listed = tool({ "list" });
    EXPECT_EQ(listed.standardOutput, "Good\nLinked\nLinked relatively\n");
    // The lines first differ in the shortcut's name, so sorting puts them in the order Into
    // theirs, Open, Shared, Theirs.
    EXPECT_EQ(sortedLines(listed.standardError),
        (std::vector<std::string> {
            "mirabo-shortcuts: skipping \"" + at("Into theirs") + "\": the folder \"" + elsewhere
                + "\" on the way to it belongs to the user nobody, who could change what it runs. Use a folder of "
                  "your own elsewhere.",
            "mirabo-shortcuts: skipping \"" + at("Open")
                + "\": the file can be changed by other users (anyone may write in it), who could change what it "
                  "runs. Close it with: chmod o-w '"
                + at("Open") + "'",
            "mirabo-shortcuts: skipping \"" + at("Shared")
                + "\": the file can be changed by other users (members of its group \"nogroup\" may write in it), "
                  "who could change what it runs. Close it with: chmod g-w '"
                + at("Shared") + "'",
            theirs,
        }));

    // A run speaks of the shortcut asked for and not of the others that a listing would skip.
    const auto refused = tool({ "run", "Theirs" });
    EXPECT_EQ(refused.exitStatus, 126);
    EXPECT_EQ(refused.standardError, theirs + "\n");
    EXPECT_FALSE(std::filesystem::exists(dataFile("args")));

    const auto ran = tool({ "run", "Good", "--input-path", "/in/a file.pdf" });
    EXPECT_EQ(ran.exitStatus, 0) << ran.standardError;
    EXPECT_EQ(test::readFile(dataFile("args")), "1\n/in/a file.pdf\n");
    // Removed so that the file read next must come from the run through the link.
    std::filesystem::remove(dataFile("args"));
    const auto linked = tool({ "run", "Linked relatively" });
    EXPECT_EQ(linked.exitStatus, 0) << linked.standardError;
    EXPECT_EQ(test::readFile(dataFile("args")), "0\n");
}

// Only a shortcut that leads nowhere is none. One that cannot be followed
// for another reason (here a loop of links; as much no permission or a
// failing disk) may well be there: it is said and passed over, and never
// taken for a missing one.
TEST_F(ShortcutsFolder, AShortcutThatCannotBeFollowedIsSaidNotTakenForNone)
{
    // A link to itself cannot be resolved, so following Looping through it ends in the system's
    // error for too many links. The leading dot keeps .loop out of the listing, which leaves
    // Looping as the one to be reported.
    std::filesystem::create_symlink(".loop", folder() + "/.loop");
    std::filesystem::create_symlink(".loop/tool", folder() + "/Looping");
    std::filesystem::create_symlink("nowhere", folder() + "/Dangling");
    struct Case {
        const char* name;
        int exitStatus;
        std::string said;
    };
    const std::vector<Case> cases {
        { "Looping", 126,
            "mirabo-shortcuts: skipping \"" + folder() + "/Looping\": Too many levels of symbolic links\n" },
        { "Dangling", 1, "mirabo-shortcuts: no shortcut named Dangling\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ran = tool({ "run", c.name });
        EXPECT_EQ(ran.exitStatus, c.exitStatus);
        EXPECT_EQ(ran.standardError, c.said);
    }
    const auto listed = tool({ "list" });
    EXPECT_EQ(listed.standardOutput, "");
    // A listing passes over Dangling without a word, so stderr is exactly the line for Looping,
    // the first row above.
    EXPECT_EQ(listed.standardError, cases[0].said);
}

// What the tool says to do about another user's shortcut, its link or its
// folder, followed to the letter by someone with root's rights, round after
// round until the run works or there is nothing left to follow: a command
// after "with:" is run, and "Have ... removed" removes what is named. Their
// shortcut never runs, and no advice hands their item over to the user.
TEST_F(ShortcutsFolder, FollowingTheAdviceForAnotherUsersShortcutNeverRunsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    // Outside the shortcuts folder, so that emptying that folder between cases cannot wipe out the
    // proof that a script ran.
    const std::string ran = dataFile("theirs-ran");
    // Writes a script that does nothing but leave the marker, then gives it away. The mode lets
    // everybody run it, so its owner is the reason for a refusal.
    const auto theirs = [&](const std::string& path) {
        test::writeFile(path, "#!/bin/sh\ntouch '" + ran + "'\n");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
        ASSERT_EQ(::lchown(path.c_str(), nobody, nogroup), 0);
    };
    const std::string shortcut = folder() + "/Theirs";
    // Prepare fills a fresh, empty shortcuts folder; the loop then asks for the name Theirs
    // whatever was built.
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases {
        { "their file", [&] { theirs(shortcut); } },
        { "their file, open to all",
            [&] {
                theirs(shortcut);
                ASSERT_EQ(::chmod(shortcut.c_str(), 0777), 0);
            } },
        { "their link to a file of theirs",
            [&] {
                theirs(folder() + "/.theirs");
                std::filesystem::create_symlink(".theirs", shortcut);
                // A plain chown would follow the link and change the target, leaving the link
                // itself the user's.
                ASSERT_EQ(::lchown(shortcut.c_str(), nobody, nogroup), 0);
            } },
        { "a file of theirs in their shortcuts folder",
            [&] {
                theirs(shortcut);
                ASSERT_EQ(::chown(folder().c_str(), nobody, nogroup), 0);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew by the test's own user, which also undoes the ownership that the last case
        // gives to the folder.
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        c.prepare();
        std::vector<std::string> said;
        // The limit ends the loop if the tool keeps giving the same advice.
        for (int round = 0; round < 6; ++round) {
            const auto run = tool({ "run", "Theirs" });
            // Either end is fine here: a run that worked is judged by the marker below, and a
            // shortcut that is gone has nothing more to follow.
            if (run.exitStatus == 0 || run.standardError.find("no shortcut named") != std::string::npos)
                break;
            said.push_back(run.standardError);
            // Taking over the file would make it pass as the user's own, and the next round would
            // run what the other user wrote.
            EXPECT_EQ(run.standardError.find("chown"), std::string::npos) << run.standardError;
            const std::string& text = run.standardError;
            const auto with = text.find("with: ");
            if (with != std::string::npos) {
                // Everything after the six characters of "with: " is the command, so the advice
                // has to come last in the text. A line ending in "with: chmod o-w '/d/Theirs'"
                // leaves chmod o-w '/d/Theirs' once the newline is cut. A leading sudo goes too,
                // as the test is root already.
                std::string command = text.substr(with + 6);
                command.erase(command.find_last_not_of('\n') + 1);
                if (command.starts_with("sudo "))
                    command.erase(0, 5);
                // Run as the user would type it.
                EXPECT_EQ(std::system(command.c_str()), 0) << command;
            } else if (text.find(" removed") != std::string::npos) {
                // The item at fault is the last one named.
                const auto close = text.rfind('"');
                // Searches back from the closing quote: in a text naming "/d/a" and then "/d/b",
                // this gives /d/b.
                const auto open = text.rfind('"', close - 1);
                const std::string named = text.substr(open + 1, close - open - 1);
                // symlink_status looks at the entry itself, so a link whose target is gone still
                // counts as there. The check also stops a misread name before remove_all gets it.
                ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(named))) << named;
                std::filesystem::remove_all(named);
            } else {
                // Advice such as using a folder of one's own leaves nothing to carry out on the
                // item, so the rounds end.
                break;
            }
        }
        EXPECT_FALSE(std::filesystem::exists(ran)) << ::testing::PrintToString(said);
        // The next case must start without a marker. Removing a path that does not exist is no
        // error.
        std::filesystem::remove(ran);
        // Without at least one refusal the marker check would pass although no advice had been
        // followed.
        EXPECT_FALSE(said.empty());
    }
}
