/*
 * Checks the autostart entry that LoginItem writes, reads and removes, on real files in temporary
 * folders. The tests cover the quoting of the program's path, the choice of icon, which existing
 * entries count as enabled, and the refusals and failures that setEnabled() reports. Several go a
 * full round: they leave an entry on disk, ask isEnabled(), switch the item on and read back what
 * was written. One test hands the entries to the gio tool, which must be installed, and another
 * runs only as root because it needs files of a second user.
 */
#include "services/LoginItem.h"

#include "ShellTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mirabo {
namespace {

// A file that is missing or can't be opened reads as empty, so callers can poll for one that does
// not exist yet.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeEntry(const QString& path, const QByteArray& lines)
{
    QFile entry(path);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(lines);
}

TEST(LoginItem, ExecValueQuotesAndEscapesAsTheDesktopEntryFormatAsks)
{
    // Two escapes lie on top of each other. Inside the quotes a backslash goes before $, ", ` and
    // \, and then each backslash is doubled because the value is itself an escaped string. So $
    // becomes \\$ and a single backslash becomes four. A percent sign is doubled instead, as it
    // would otherwise begin a field code.
    const struct {
        QString program;
        QString exec;
    } cases[] = {
        { QStringLiteral("/opt/mirabo/bin/mirabo"), QStringLiteral("\"/opt/mirabo/bin/mirabo\"") },
        { QStringLiteral("/a b/$x"), QStringLiteral("\"/a b/\\\\$x\"") },
        { QStringLiteral("/a\"b`c"), QStringLiteral("\"/a\\\\\"b\\\\`c\"") },
        { QStringLiteral("/a\\b"), QStringLiteral("\"/a\\\\\\\\b\"") },
        { QStringLiteral("/100%/m"), QStringLiteral("\"/100%%/m\"") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginItem::execValue(c.program), c.exec) << c.program.toStdString();
}

// The entry is only right if a real launcher starts the program from it, so
// each awkward path goes through `gio launch`.
TEST(LoginItem, EntriesStartStubsAtAwkwardPathsThroughGioLaunch)
{
    ASSERT_NE(testing::ensureApplication(), nullptr);
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty());
    for (const QString& name : { QStringLiteral("with space"), QStringLiteral("dollar$HOME"),
             QStringLiteral("double\"quote"), QStringLiteral("back`tick`"), QStringLiteral("back\\slash") }) {
        QTemporaryDir root;
        const QString folder = root.path() + u'/' + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString stub = folder + QStringLiteral("/mirabo");
        // The marker lies in the root, one level above the awkward folder, where the stub's
        // "/../started" leads.
        const QString marker = root.path() + QStringLiteral("/started");
        {
            // The braces close the file before it is run: the text must be on disk, and Linux
            // refuses to execute a file that is still open for writing.
            QFile script(stub);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            // The stub writes the path it was started by, so the marker shows that the right
            // program ran and that its path came through the quoting unchanged.
            script.write("#!/bin/sh\nprintf '%s' \"$0\" > \"$(dirname \"$0\")/../started\"\n");
        }
        QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        const LoginItem item(root.path() + QStringLiteral("/autostart"), stub);
        ASSERT_TRUE(item.setEnabled(true).ok());
        ASSERT_TRUE(item.isEnabled());

        QProcess gio;
        gio.start(QStringLiteral("gio"), { QStringLiteral("launch"), item.entryPath() });
        // The end of gio does not mean that the stub has run, so its marker is waited for
        // separately below.
        ASSERT_TRUE(testing::waitForEnd(gio));
        EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
        // The whole text is compared, not just the file's existence, since the shell creates the
        // marker empty before printf fills it.
        ASSERT_TRUE(testing::waitForWork([&] { return QString::fromUtf8(readAll(marker)) == stub; }));
    }
}

TEST(LoginItem, EnablingTwiceWritesOnceAndDisablingRemovesTheEntry)
{
    QTemporaryDir root;
    const LoginItem item(root.path() + QStringLiteral("/autostart"), QStringLiteral("/usr/bin/mirabo"));
    // The autostart folder does not exist yet, which counts as off and is no error.
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.setEnabled(true).ok());
    const QByteArray written = readAll(item.entryPath());
    // The newlines on both sides make this a match of the whole line.
    EXPECT_TRUE(written.contains("\nExec=\"/usr/bin/mirabo\"\n"));

    // A mark of ours survives the second enable only if nothing was written.
    {
        QFile entry(item.entryPath());
        ASSERT_TRUE(entry.open(QIODevice::Append));
        entry.write("# untouched\n");
    }
    ASSERT_TRUE(item.setEnabled(true).ok());
    EXPECT_EQ(readAll(item.entryPath()), written + "# untouched\n");
    // Hidden files are counted too, so a temporary file left behind by the writing would show.
    EXPECT_EQ(QDir(root.path() + QStringLiteral("/autostart")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    ASSERT_TRUE(item.setEnabled(false).ok());
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    // Switching off what is already off succeeds, although there is no file to remove.
    EXPECT_TRUE(item.setEnabled(false).ok());
}

// An entry names only an icon that exists: the one installed beside the
// program, else one an icon theme holds, else none at all.
TEST(LoginItem, TheIconIsOneThatExists)
{
    QTemporaryDir root;
    const QString r = root.path();
    // Makes an empty file with its folders and returns whether it could be opened; only the
    // existence of the files matters here.
    const auto touch = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(touch(r + QStringLiteral("/prefix/bin/mirabo")));
    ASSERT_TRUE(touch(r + QStringLiteral("/prefix/share/icons/hicolor/256x256/apps/com.velquin.mirabo.png")));
    ASSERT_TRUE(touch(r + QStringLiteral("/build/MiraboApp/mirabo")));
    ASSERT_TRUE(touch(r + QStringLiteral("/themes/icons/hicolor/scalable/apps/com.velquin.mirabo.svg")));
    // In the first case the icon under the program's own prefix wins over the theme's and is given
    // by its full path. In the second nothing lies beside the program, so the data folders are
    // searched past the empty one, and the icon is given by its bare name. In the third neither
    // place has one and the value is empty.
    const struct {
        QString program;
        QStringList dataFolders;
        QString icon;
    } cases[] = {
        { r + QStringLiteral("/prefix/bin/mirabo"), { r + QStringLiteral("/themes") },
            r + QStringLiteral("/prefix/share/icons/hicolor/256x256/apps/com.velquin.mirabo.png") },
        { r + QStringLiteral("/build/MiraboApp/mirabo"), { r + QStringLiteral("/none"), r + QStringLiteral("/themes") },
            QStringLiteral("com.velquin.mirabo") },
        { r + QStringLiteral("/build/MiraboApp/mirabo"), { r + QStringLiteral("/none") }, QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginItem::iconValue(c.program, c.dataFolders), c.icon) << c.program.toStdString();

    // A build folder with no icon anywhere: the entry names none rather than
    // a missing one.
    const testing::ScopedEnv dataDirs("XDG_DATA_DIRS", QFile::encodeName(r + QStringLiteral("/none")));
    // Both variables are set, so that an icon installed on the machine can't be found and put into
    // the entry.
    const testing::ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(r + QStringLiteral("/none")));
    const LoginItem item(r + QStringLiteral("/autostart"), r + QStringLiteral("/build/MiraboApp/mirabo"));
    ASSERT_TRUE(item.setEnabled(true).ok());
    EXPECT_FALSE(readAll(item.entryPath()).contains("Icon="));
}

TEST(LoginItem, AHiddenEntryIsDisabledAndLeftAloneByDisabling)
{
    QTemporaryDir root;
    const LoginItem item(root.path(), QStringLiteral("/usr/bin/mirabo"));
    writeEntry(item.entryPath(), "[Desktop Entry]\nType=Application\nExec=mirabo\nHidden=true\n");
    EXPECT_FALSE(item.isEnabled());
    // The entry is already off, so there is nothing to do and the file must stay; removing it
    // could let a system-wide entry of the same name take effect again.
    EXPECT_TRUE(item.setEnabled(false).ok());
    EXPECT_TRUE(QFile::exists(item.entryPath()));

    // Enabling replaces the hidden entry with one of ours.
    ASSERT_TRUE(item.setEnabled(true).ok());
    EXPECT_TRUE(item.isEnabled());
    EXPECT_FALSE(readAll(item.entryPath()).contains("Hidden"));
}

// The session reads the entry through GLib's key file reader, and Mirabo must
// say "on" exactly where the session would start it.
TEST(LoginItem, EntriesSwitchedOffAreDisabledAndEnablingSwitchesThemOn)
{
    // These lines alone make an enabled entry; each case adds to them or puts something in front,
    // so the result comes from that one change.
    const QByteArray head = "[Desktop Entry]\nType=Application\nExec=mirabo\n";
    // The two keys treat a value that is no boolean differently: Hidden=yes leaves the entry on,
    // while X-GNOME-Autostart-enabled=no switches it off, as does an empty value.
    const struct {
        QByteArray lines;
        bool enabled;
    } cases[] = {
        { head, true },
        { head + "X-GNOME-Autostart-enabled=false\n", false },
        { head + "X-GNOME-Autostart-enabled = false\n", false },
        { head + "X-GNOME-Autostart-enabled=true\n", true },
        { head + "Hidden=true\n", false },
        { head + "[Desktop Action x]\nX-GNOME-Autostart-enabled=false\n", true },
        // Booleans: "true"/"1" and "false"/"0", case-sensitive, blanks after.
        { head + "Hidden=1\n", false },
        { head + "Hidden=0\n", true },
        { head + "Hidden=true \t\n", false },
        { head + "Hidden=True\n", true },
        { head + "Hidden=yes\n", true },
        { head + "X-GNOME-Autostart-enabled=0\n", false },
        { head + "X-GNOME-Autostart-enabled=1\n", true },
        { head + "X-GNOME-Autostart-enabled=true  \n", true },
        // Present but no boolean: the session takes it as off.
        { head + "X-GNOME-Autostart-enabled=no\n", false },
        { head + "X-GNOME-Autostart-enabled=\n", false },
        // The last copy of a key wins.
        { head + "Hidden=true\nHidden=false\n", true },
        { head + "Hidden=false\nHidden=1\n", false },
        { head + "X-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n", true },
        // Blanks around the "=" and before the key; Windows line ends.
        { head + "\t Hidden \t=\t true\n", false },
        { head + "Hidden=true\r\n", false },
        // Comments, other groups and translated keys are not the key.
        { head + "#Hidden=true\n  # X-GNOME-Autostart-enabled=false\n\n", true },
        { head + "[Desktop Action x]\nHidden=true\n", true },
        { head + "Hidden[fr]=true\n", true },
        // A repeated group adds to the first.
        { head + "Hidden=true\n[Desktop Action x]\nName=x\n[Desktop Entry]  \nHidden=false\n", true },
        { head + "[Desktop Action x]\nName=x\n[Desktop Entry]\nHidden=true\n", false },
        // Files GLib refuses, from which the session starts nothing.
        { "# comment\n" + head, true },
        { "Hidden=false\n" + head, false },
        { "[Other]\nName=x\n" + head, false },
        { head + "not a key\n", false },
        { head + " =x\n", false },
        { head + "[]\n", false },
        { head + "[Desktop Entry] x\n", false },
        { "", false },
    };
    for (const auto& c : cases) {
        QTemporaryDir root;
        const LoginItem item(root.path(), QStringLiteral("/usr/bin/mirabo"));
        {
            QFile entry(item.entryPath());
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
            entry.write(c.lines);
        }
        // Asked before anything is written, so this tests the reading of the entry alone.
        EXPECT_EQ(item.isEnabled(), c.enabled) << c.lines.toStdString();
        // Whatever the file held, even text that is no key file or nothing at all, switching on
        // must succeed and then be seen as on.
        ASSERT_TRUE(item.setEnabled(true).ok());
        EXPECT_TRUE(item.isEnabled()) << c.lines.toStdString();
        const QByteArray written = readAll(item.entryPath());
        // Only an entry that was off has to carry the key as true afterwards; one that was on is
        // not held to that.
        if (!c.enabled) {
            EXPECT_TRUE(written.contains("\nX-GNOME-Autostart-enabled=true\n")) << written.toStdString();
            EXPECT_FALSE(written.contains("Autostart-enabled=false")) << written.toStdString();
        }
    }
}

TEST(LoginItem, PathsAnEntryCannotExpressAreRefused)
{
    // execValue() can double a percent sign, but setEnabled() still refuses such a path. The other
    // two can't be written back as the bytes of a real path: U+FFFD stands for bytes that were not
    // UTF-8, and a lone surrogate such as 0xD800 has no UTF-8 form.
    const struct {
        QString program;
        const char* reason;
    } cases[] = {
        { QStringLiteral("/opt/100%/mirabo"), "\"%\"" },
        // What Qt makes of the bytes "/opt/caf\xe9/mirabo" from the command line.
        { QStringLiteral("/opt/caf\uFFFD/mirabo"), "UTF-8" },
        { QString(QChar(0xD800)).prepend(QStringLiteral("/opt/")), "UTF-8" },
    };
    for (const auto& c : cases) {
        QTemporaryDir root;
        const LoginItem item(root.path() + QStringLiteral("/autostart"), c.program);
        const LoginItem::Result result = item.setEnabled(true);
        EXPECT_TRUE(result.error.contains(QLatin1String(c.reason))) << result.error.toStdString();
        // A refusal must leave no entry behind, not even a partial one.
        EXPECT_FALSE(QFile::exists(item.entryPath())) << c.program.toStdString();
        EXPECT_FALSE(item.isEnabled());
    }
}

TEST(LoginItem, AFailureIsReportedNotSwallowed)
{
    QTemporaryDir root;
    // A plain file stands where the autostart folder should be, so the folder can't be made, even
    // by root.
    const QString blocker = root.path() + QStringLiteral("/autostart");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const LoginItem item(blocker, QStringLiteral("/usr/bin/mirabo"));
    const LoginItem::Result result = item.setEnabled(true);
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.error.isEmpty());
}

TEST(LoginItem, TheAutostartFolderFollowsAnAbsoluteXdgConfigHome)
{
    {
        // The inner scope ends this setting before the second one is made.
        const testing::ScopedEnv env("XDG_CONFIG_HOME", "/tmp/cfg");
        EXPECT_EQ(LoginItem::defaultAutostartFolder(), QStringLiteral("/tmp/cfg/autostart"));
    }
    const testing::ScopedEnv env("XDG_CONFIG_HOME", "relative/cfg");
    // The XDG base directory rules have a relative path ignored, so the default below the home
    // folder applies.
    EXPECT_EQ(LoginItem::defaultAutostartFolder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
}

// What another user leaves at the entry's name or in the autostart folder's
// place is never written through, nor taken for the user's entry: turning
// Start at login on is refused with the reason and a mend that works for
// the user. Following the mend to the letter, the switch then writes an
// entry of the user's own, and what was theirs is as it was.
TEST(LoginItem, AnotherUsersLinkEntryOrFolderIsNeverWrittenThroughOrTakenForTheUsers)
{
    // Giving a file to another user with chown() takes root, so in this test root plays the user
    // and "nobody" the other one.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can leave files of another user";
    constexpr uid_t nobody = 65534;
    const QByteArray theirEntry = "[Desktop Entry]\nType=Application\nName=Theirs\nExec=/their/program\n";
    struct Case {
        const char* what;
        // Sets up the folder and the entry in the test's folder; returns the
        // path named as at fault.
        std::function<std::string(const std::string& root)> leave;
    };
    // The mode is set by chmod() because the umask takes bits away from the one given to mkdir();
    // 0777 would otherwise usually become 0755.
    const auto makeFolder = [](const std::string& path, uid_t owner, mode_t mode) {
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    };
    const auto writeAs = [](const std::string& path, const QByteArray& contents, uid_t owner) {
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path;
        file.write(contents);
        // Closed first, so that the contents are written out before the file changes hands.
        file.close();
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), 0644), 0) << path;
    };
    const std::string entryName = "/autostart/com.velquin.mirabo.desktop";
    // Each case leaves one obstacle and returns the path that the refusal has to name. The user
    // here is root, so whatever belongs to nobody is "theirs".
    const std::vector<Case> cases {
        { "their link to the user's file",
            [&](const std::string& root) {
                makeFolder(root + "/autostart", 0, 0755);
                EXPECT_EQ(::symlink((root + "/bashrc").c_str(), (root + entryName).c_str()), 0);
                // lchown() changes the owner of the link itself; chown() would follow it and give
                // away the user's bashrc.
                EXPECT_EQ(::lchown((root + entryName).c_str(), nobody, nobody), 0);
                return root + entryName;
            } },
        { "the user's own link to the user's file",
            [&](const std::string& root) {
                makeFolder(root + "/autostart", 0, 0755);
                EXPECT_EQ(::symlink((root + "/bashrc").c_str(), (root + entryName).c_str()), 0);
                // The user's own link is refused as well, because writing through it would
                // overwrite the bashrc it points to.
                return root + entryName;
            } },
        { "their entry",
            [&](const std::string& root) {
                makeFolder(root + "/autostart", 0, 0755);
                writeAs(root + entryName, theirEntry, nobody);
                return root + entryName;
            } },
        { "their folder",
            [&](const std::string& root) {
                makeFolder(root + "/autostart", nobody, 0777);
                writeAs(root + entryName, theirEntry, nobody);
                // Both the folder and the entry are theirs, but the folder is named: as long as it
                // belongs to someone else, mending the entry alone would not help.
                return root + "/autostart";
            } },
        { "the user's link to their folder",
            [&](const std::string& root) {
                makeFolder(root + "/theirs", nobody, 0755);
                writeAs(root + "/theirs/com.velquin.mirabo.desktop", theirEntry, nobody);
                EXPECT_EQ(::symlink((root + "/theirs").c_str(), (root + "/autostart").c_str()), 0);
                // The folder the link leads to is named, not the link.
                return root + "/theirs";
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temporary;
        const std::string root = temporary.path().toStdString();
        const QByteArray bashrc = "export PATH=/usr/bin\n";
        // The file that the links point to; its contents are compared after the refusal and again
        // after the mend.
        writeAs(root + "/bashrc", bashrc, 0);
        const std::string atFault = c.leave(root);
        // Everything but the user's own file as it was left.
        const auto theirs = [&] {
            // One string for each thing that nobody owns, made of its mode, link target and
            // contents. The path is left out on purpose.
            QStringList found;
            QDirIterator it(temporary.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile file(path);
                // A folder can't be opened as a file and so counts as empty.
                const QByteArray contents = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                // Filled by lstat(), so a link is judged by its own owner and not by that of its
                // target. If the call fails the owner stays 0 and the path is not counted.
                struct stat status { };
                ::lstat(QFile::encodeName(path).constData(), &status);
                // By what it is and holds: the mend may move it aside.
                if (status.st_uid == nobody)
                    found << QString::number(status.st_mode) + u' ' + QFileInfo(path).symLinkTarget() + u' '
                            + QString::fromUtf8(contents);
            }
            // QDirIterator promises no order, and the lists are compared as a whole.
            found.sort();
            return found;
        };
        // Taken before LoginItem touches the folder, as the state to compare with.
        const QStringList left = theirs();
        const LoginItem item(temporary.path() + QStringLiteral("/autostart"), QStringLiteral("/usr/bin/mirabo"));

        EXPECT_FALSE(item.isEnabled());
        const LoginItem::Result refused = item.setEnabled(true);
        ASSERT_FALSE(refused.ok());
        const std::string reason = refused.error.toStdString();
        // The path must stand in the message in double quotes, so a message that names only a
        // parent or a longer path does not pass.
        EXPECT_NE(reason.find('"' + atFault + '"'), std::string::npos) << reason;
        // The advice must be something the user can do alone, without more rights and without
        // asking the other user.
        for (const char* handingOver : { "chmod", "chown", "sudo", "have this one removed" })
            EXPECT_EQ(reason.find(handingOver), std::string::npos) << reason;
        EXPECT_FALSE(item.isEnabled());
        EXPECT_EQ(readAll(QString::fromStdString(root + "/bashrc")), bashrc);
        // The refusal itself changes nothing: what is theirs has the same modes, targets and
        // contents as before.
        EXPECT_EQ(theirs(), left);

        // The command to run is the rest of the message after the last "with: ", which is six
        // characters long. A change to that wording in LoginItem breaks this test.
        const auto with = reason.rfind("with: ");
        ASSERT_NE(with, std::string::npos) << reason;
        // The command is run by the shell exactly as printed, so its quoting is tested along with
        // its effect.
        ASSERT_EQ(std::system(reason.substr(with + 6).c_str()), 0) << reason;
        ASSERT_TRUE(item.setEnabled(true).ok());
        EXPECT_TRUE(item.isEnabled());
        struct stat entry { };
        // lstat() does not follow links, so an entry that is still a link fails the check for a
        // regular file.
        ASSERT_EQ(::lstat((root + entryName).c_str(), &entry), 0);
        EXPECT_TRUE(S_ISREG(entry.st_mode));
        EXPECT_EQ(entry.st_uid, 0u);
        EXPECT_TRUE(readAll(item.entryPath()).contains("\nExec=\"/usr/bin/mirabo\"\n"));
        // Checked once more, since the mend and the second attempt could also have written through
        // the link.
        EXPECT_EQ(readAll(QString::fromStdString(root + "/bashrc")), bashrc);
        // What was theirs is still theirs, wherever the mend put it.
        for (const QString& kept : theirs())
            EXPECT_TRUE(left.contains(kept)) << kept.toStdString();
    }
}

// An entry of the user's own that others may write is not taken for the
// user's either; turning the switch on replaces it with one that only the
// user may change.
TEST(LoginItem, AnEntryOthersMayWriteIsNotEnabledAndIsReplaced)
{
    QTemporaryDir root;
    // The temporary folder itself serves as the autostart folder, so only the mode of the entry
    // can be at fault.
    const LoginItem item(root.path(), QStringLiteral("/usr/bin/mirabo"));
    writeEntry(item.entryPath(), "[Desktop Entry]\nType=Application\nExec=/their/program\n");
    // Set after the file is written, as the umask would normally have kept the write bits for
    // others away.
    ASSERT_EQ(::chmod(QFile::encodeName(item.entryPath()).constData(), 0666), 0);
    EXPECT_FALSE(item.isEnabled());
    // No refusal here, unlike with another user's file: the entry belongs to the user, who may
    // replace it.
    ASSERT_TRUE(item.setEnabled(true).ok());
    EXPECT_TRUE(item.isEnabled());
    struct stat entry { };
    ASSERT_EQ(::lstat(QFile::encodeName(item.entryPath()).constData(), &entry), 0);
    // The mask drops the file type and keeps the permission and special bits. Writing into the old
    // file would have kept its mode 0666, so 0644 shows that the mode was renewed as well as the
    // text.
    EXPECT_EQ(entry.st_mode & 07777, 0644u);
    EXPECT_TRUE(readAll(item.entryPath()).contains("\nExec=\"/usr/bin/mirabo\"\n"));
}

} // namespace
} // namespace mirabo
