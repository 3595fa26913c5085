/*
 * Checks how InstalledApps finds, filters, names and sorts desktop entries. The fixture fills a
 * temporary user folder and two system folders with entries that share a file name, are hidden or
 * lack a name, and sets the XDG variables to them before a test builds its InstalledApps. One test
 * compares the whole list and lookups by exact name; the other covers the locale keys and the
 * reading of single entries.
 */
#include "screens/InstalledApps.h"

#include "ShellTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mirabo::test {
namespace {

using testing::ScopedEnv;

void writeEntry(const QString& path, const QByteArray& text)
{
    // QFile makes no folders, and an entry may lie in a subfolder such as kde/.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QByteArray entry(const QByteArray& keys)
{
    // The group after the keys has a Name of its own, so a reader that ignored group headers could
    // list "Not this".
    return "# comment\n[Desktop Entry]\nType=Application\nExec=true\n" + keys + "\n[Desktop Action New]\nName=Not this\n";
}

// A user data folder and two system ones, as XDG_DATA_HOME and
// XDG_DATA_DIRS name them.
class InstalledAppsTest : public ::testing::Test {
protected:
    InstalledAppsTest()
    {
        // The same file name in the user's folder and in sys1: the user's "My Paint" is listed and
        // this "Paint" is not.
        writeEntry(user("gimp.desktop"), entry("Name=My Paint\nIcon=/icons/paint.png"));
        writeEntry(system1("gimp.desktop"), entry("Name=Paint\nIcon=gimp"));
        writeEntry(system1("hidden.desktop"), entry("Name=Hidden One\nHidden=true"));
        writeEntry(user("removed.desktop"), entry("Name=Removed\nHidden=true"));
        writeEntry(system2("removed.desktop"), entry("Name=Removed System"));
        writeEntry(system1("tool.desktop"), entry("Name=Tool\nNoDisplay=true"));
        writeEntry(system1("link.desktop"), "[Desktop Entry]\nType=Link\nName=Web\nURL=https://example.org\n");
        // Without a Name the entry is expected under its file name less the suffix, "nameless".
        writeEntry(system1("nameless.desktop"), entry("Icon=x"));
        writeEntry(system1("kde/editor.desktop"), entry("Name=Editor\nName[de]=Bearbeiter"));
        writeEntry(system2("kde-editor.desktop"), entry("Name=Shadowed Editor"));
        writeEntry(system2("upper.desktop"), entry("Name=PAINT"));
        writeEntry(system2("second-paint.desktop"), entry("Name=Paint"));
        writeEntry(system2("esc.desktop"), entry("Name=A\\sB \\\\ C"));
    }

    QString user(const QString& name) const { return m_root.path() + "/home/applications/" + name; }
    QString system1(const QString& name) const { return m_root.path() + "/sys1/applications/" + name; }
    QString system2(const QString& name) const { return m_root.path() + "/sys2/applications/" + name; }

    // Declared first because the variables below are built from its path, and members are
    // initialized in the order they are declared.
    QTemporaryDir m_root;
    ScopedEnv m_dataHome { "XDG_DATA_HOME", (m_root.path() + "/home").toUtf8() };
    // "relative" is no absolute path and must be skipped, and the slash after sys2 must not show
    // up in the folder's path.
    ScopedEnv m_dataDirs { "XDG_DATA_DIRS", (m_root.path() + "/sys1:relative:" + m_root.path() + "/sys2/").toUtf8() };
    ScopedEnv m_lang { "LANG", "en_US.UTF-8" };
    ScopedEnv m_all { "LC_ALL", "" };
    ScopedEnv m_messages { "LC_MESSAGES", "" };
};

TEST_F(InstalledAppsTest, ListsTheDesktopsApplicationsWithTheUsersEntriesFirst)
{
    EXPECT_EQ(InstalledApps::searchFolders(),
        QStringList({ m_root.path() + "/home/applications", m_root.path() + "/sys1/applications",
            m_root.path() + "/sys2/applications" }));
    const InstalledApps apps;
    std::vector<std::pair<QString, QString>> listed;
    for (const auto& app : apps.all())
        listed.emplace_back(app.name, app.path);
    // The order ignores case: by plain character codes "nameless" would come last and "PAINT"
    // before "Paint".
    const std::vector<std::pair<QString, QString>> expected {
        { "A B \\ C", system2("esc.desktop") },
        { "Editor", system1("kde/editor.desktop") },
        { "My Paint", user("gimp.desktop") },
        { "nameless", system1("nameless.desktop") },
        { "Paint", system2("second-paint.desktop") },
        { "PAINT", system2("upper.desktop") },
    };
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].first, expected[i].first) << i;
        // Canonical paths are compared, so another spelling of the same file is no failure.
        EXPECT_EQ(QFileInfo(listed[i].second).canonicalFilePath(), QFileInfo(expected[i].second).canonicalFilePath())
            << i;
    }
    EXPECT_EQ(apps.all()[2].icon, "/icons/paint.png");

    EXPECT_EQ(QFileInfo(apps.path("PAINT").value_or("")).fileName(), "upper.desktop");
    EXPECT_EQ(apps.path("paint"), std::nullopt) << "names are matched exactly";
    EXPECT_EQ(apps.path("Removed System"), std::nullopt) << "the user's Hidden entry hides the system one";
    EXPECT_EQ(apps.path("Shadowed Editor"), std::nullopt) << "kde/editor.desktop has the ID kde-editor.desktop";
    EXPECT_EQ(apps.path("Tool"), std::nullopt);
    EXPECT_EQ(apps.path("Web"), std::nullopt);
}

TEST_F(InstalledAppsTest, LocalizedNames)
{
    // The most specific key comes first; the encoding is dropped, while the modifier after "@" is
    // tried with and without the country.
    const std::pair<QByteArray, QStringList> locales[] = {
        { "de_AT.UTF-8@euro", { "de_AT@euro", "de_AT", "de@euro", "de" } },
        { "de", { "de" } },
        { "C", {} },
    };
    for (const auto& [value, keys] : locales) {
        ScopedEnv lang("LANG", value);
        EXPECT_EQ(InstalledApps::localeKeys(), keys) << value.toStdString();
    }
    // The entry has no Name[de_AT], so the next key, "de", supplies the name.
    EXPECT_EQ(InstalledApps::readEntry(system1("kde/editor.desktop"), { "de_AT", "de" })->name, "Bearbeiter");
    EXPECT_EQ(InstalledApps::readEntry(system1("kde/editor.desktop"), { "fr" })->name, "Editor");
    EXPECT_EQ(InstalledApps::readEntry(m_root.path() + "/missing.desktop"), std::nullopt);
}

} // namespace
} // namespace mirabo::test
