/*
 * Pins down how ActionExecutor turns a user's pattern into an archive file name and a user's
 * destination into a folder path, including the exact error texts. Both tests are tables of cases.
 * Time zone and HOME are set for the test, so results do not depend on the machine.
 */
#include "model/ActionError.h"
#include "model/ArchiveNames.h"

#include "platform/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace mirabo;
using namespace std::chrono;

namespace {

constexpr std::string_view nameMessage
    = "Archive name must be a filename, without '/' or null characters, and cannot end with a dot or space.";
constexpr std::string_view tooLongMessage = "Archive name is too long (maximum 255 bytes including .zip).";
constexpr std::string_view destinationMessage = "Archive destination must be an absolute folder path or start with ~/.";

// "Failure:<message>" or the name produced.
std::string nameOrError(std::string_view pattern, std::string_view source, SystemTime at)
{
    // Turning the error into a string lets good and bad names share one table and one comparison.
    // An exception of another type is not caught and fails the test.
    try {
        return ActionExecutor::archiveFileName(pattern, source, at);
    } catch (const ActionError& error) {
        return "Failure:" + error.message();
    }
}

std::string failure(std::string_view message)
{
    return "Failure:" + std::string(message);
}

} // namespace

TEST(ArchiveNames, FileNamesFromPatterns)
{
    // UTC+05:30, written as a POSIX rule so no zone database is needed. The
    // instant is 2024-03-05 14:05:09 local, 08:35:09 UTC; the late evening
    // instant below is already the next day locally.
    const mirabo::test::ScopedEnvironment zone("TZ", "XST-5:30");
    // Built from UTC midnight, so the local time in the expected names comes from TZ alone. POSIX
    // reverses the sign: "-5:30" means ahead of UTC.
    const auto at = sys_days { 2024y / March / 5 } + 8h + 35min + 9s;
    // 20:00 UTC is 01:30 on 5 March locally, so a date taken in UTC would show up as 2024-03-04.
    const auto lateEvening = sys_days { 2024y / March / 4 } + 20h;

    // The longest stem that fits: 251 bytes plus the 4 of ".zip" make 255.
    const std::string a251(251, 'a');
    std::string e251; // multi-byte text: the limit counts bytes, not characters
    // Each of these characters is two bytes in UTF-8, so 125 of them and the "a" give 251 bytes in
    // only 126 characters.
    for (int i = 0; i < 125; ++i)
        e251 += "\u00E9";
    e251 += "a";

    struct Case {
        std::string pattern;
        std::string source;
        SystemTime at;
        std::string expected;
    };
    // A blank pattern falls back to the source name, while "{name}" with an empty source fails.
    // Whitespace is trimmed around the pattern, but a space at the end of the source name is an
    // error. An existing ".zip" in either case is not added twice, and it counts towards the
    // limit: 252 + 4 = 256 is too long. The null case passes its length, since the literal would
    // otherwise end at the null.
    const Case cases[] = {
        { "", "Report.final", at, "Report.final.zip" },
        { " \t\n", "Photos.2024", at, "Photos.2024.zip" },
        { "{name}", "notes", at, "notes.zip" },
        { "{name}-{timestamp}", "notes", at, "notes-2024-03-05_14-05-09.zip" },
        { "{current_date} {name}", "scan", lateEvening, "2024-03-05 scan.zip" },
        { "Backup.ZIP", "x", at, "Backup.ZIP" },
        { "\n Backup.zip \n", "x", at, "Backup.zip" },
        { "{name}{name}", "ab", at, "abab.zip" },
        { "{name}", "{timestamp}", at, "{timestamp}.zip" }, // text brought in by {name} is not expanded
        { "{Name}", "x", at, "{Name}.zip" },
        { "archive.tar", "x", at, "archive.tar.zip" },
        { "{name}.", "notes", at, failure(nameMessage) }, // tested before ".zip" is added
        { "a/b", "x", at, failure(nameMessage) },
        { "..", "x", at, failure(nameMessage) },
        { ".", "x", at, failure(nameMessage) },
        { "{name}", "", at, failure(nameMessage) },
        { "{name}", "trailing ", at, failure(nameMessage) },
        { "{name}", "a/b", at, failure(nameMessage) },
        { std::string("a\0b", 3), "x", at, failure(nameMessage) },
        { a251, "x", at, a251 + ".zip" },
        { a251 + "a", "x", at, failure(tooLongMessage) },
        { e251, "x", at, e251 + ".zip" },
        { "{name}", e251 + "a", at, failure(tooLongMessage) },
        { std::string(252, 'b') + ".zip", "x", at, failure(tooLongMessage) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(nameOrError(c.pattern, c.source, c.at), c.expected) << c.pattern << " / " << c.source;
}

TEST(ArchiveNames, DestinationFolders)
{
    const mirabo::test::ScopedEnvironment home("HOME", "/home/tester");
    struct Case {
        std::string destination;
        std::optional<std::string> expected; // none: no folder (beside the source)
        bool fails;
    };
    // Paths are tidied as text: in "/a//b/./../c/" the ".." cancels "b", leaving "/a/c". Blank
    // means no folder and is no error, whereas a relative path or "~" followed by a user name is
    // refused.
    const Case cases[] = {
        { "", std::nullopt, false },
        { " \t\n ", std::nullopt, false },
        { "~/Archives", "/home/tester/Archives", false },
        { "~", "/home/tester", false },
        { "  /Volumes/Backup/ ", "/Volumes/Backup", false },
        { "/a//b/./../c/", "/a/c", false },
        { "relative/path", std::nullopt, true },
        { "Documents", std::nullopt, true },
        { "./x", std::nullopt, true },
        { "~no-such-user-here/x", std::nullopt, true },
        { std::string("/a\0b", 4), std::nullopt, true },
    };
    for (const auto& c : cases) {
        if (c.fails) {
            // Without the ADD_FAILURE a call that wrongly succeeds would pass unnoticed, as
            // nothing would reach the catch.
            try {
                ActionExecutor::archiveDestinationPath(c.destination);
                ADD_FAILURE() << "accepted " << c.destination;
            } catch (const ActionError& error) {
                EXPECT_EQ(error.message(), destinationMessage);
            }
        } else {
            // Compared as optionals, so a blank destination must give no value; an empty string
            // would not pass.
            EXPECT_EQ(ActionExecutor::archiveDestinationPath(c.destination), c.expected) << c.destination;
        }
    }
}
