/*
 * Covers how a missing volume is reported to the user and how a volume that appears is noticed.
 * VolumeNotices::disconnectedVolumes finds volume names from failed history rows,
 * VolumeUnavailableNotifier gathers events naming such volumes into one notification text, and
 * MountMonitor compares mount tables to report new mount points. The notifier remembers what it
 * has announced, so the order of add, makeNotification, discardPending and volumeConnected decides
 * what it accepts next. The mount tables are made up, so no disk has to be attached.
 */
#include "support/TempDir.h"
#include "watching/MountMonitor.h"
#include "watching/VolumeNotices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// One event counts as one file in the notification text, however much it names: two volumes and
// five rules in a single event still read "1 file".
VolumeUnavailableEvent event(std::vector<std::string> volumes, std::vector<std::string> rules, bool willRetry)
{
    return { std::move(volumes), std::move(rules), willRetry };
}

// A mount base in a temporary folder with one disk, Data, mounted.
class BaseWithOneDisk final : public FileSystem {
public:
    explicit BaseWithOneDisk(std::string base)
        : m_base(std::move(base))
    {
        std::filesystem::create_directories(m_base + "/Data");
    }
    // The table is fixed, so a first component below the base other than Data stands for a disk
    // that is not connected.
    std::vector<VolumePaths::Mount> mounts() const override { return { { m_base + "/Data", "/dev/sdb1", "ext4" } }; }
    std::vector<std::string> mountBases() const override { return { m_base }; }

private:
    std::string m_base;
};

// Carries "R1", the id of the rule the test puts the action in, and has "destination" as its only
// parameter.
Action destinationAction(ActionKind kind, const std::string& destination)
{
    return { "A", "R1", kind, JSONValue(JSONValue::Object { { "destination", destination } }), 0 };
}

} // namespace

TEST(VolumeUnavailableNotifier, BatchesEventsIntoOneNotificationText)
{
    struct Case {
        std::vector<VolumeUnavailableEvent> events;
        std::string title;
        std::string body;
    };
    // Names stand between U+2068 and U+2069, the Unicode isolates that keep a right-to-left name
    // from reordering the text around it. Rule names are sorted, listed once each and cut after
    // three: e, d, c, b, a becomes a, b, c and 2 more. A volume named by two events still counts
    // as one in the title. A single event that will not retry switches the advice for the whole
    // batch to Run Now, whether it comes first or last.
    const std::vector<Case> cases {
        { { event({ "Archive" }, { "Invoices" }, true) },
            "\u201C\u2068"
            "Archive\u2069\u201D isn't connected",
            "1 file couldn't be moved or copied. Rules: \u2068Invoices\u2069. Mirabo will try again when it's "
            "connected, if "
            "watching is still on." },
        { { event({ "Archive" }, { "Invoices" }, true), event({ "Archive" }, { "Bills" }, false) },
            "\u201C\u2068"
            "Archive\u2069\u201D isn't connected",
            "2 files couldn't be moved or copied. Rules: \u2068"
            "Bills\u2069, \u2068Invoices\u2069. Connect it, then use Run Now." },
        { { event({ "Photos", "Archive" }, { "e", "d", "c", "b", "a" }, true) }, "2 disks or shares aren't connected",
            "1 file couldn't be moved or copied. Rules: \u2068"
            "a\u2069, \u2068"
            "b\u2069, \u2068"
            "c\u2069 and 2 more. Mirabo will try again when they're "
            "connected, if watching is still on." },
        { { event({ "Archive" }, { "R" }, false), event({ "Backup" }, { "R" }, true) },
            "2 disks or shares aren't connected",
            "2 files couldn't be moved or copied. Rules: \u2068R\u2069. Connect them, then use Run Now." },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case needs a new notifier: Archive occurs in all four, and once announced it would
        // not be accepted again.
        VolumeUnavailableNotifier notifier;
        // In the second case Archive is added twice before the text is made. A volume that is
        // still pending is accepted again, and its file is counted.
        for (const auto& added : cases[i].events)
            EXPECT_TRUE(notifier.add(added)) << i;
        const auto notification = notifier.makeNotification();
        ASSERT_TRUE(notification) << i;
        EXPECT_EQ(notification->title, cases[i].title) << i;
        EXPECT_EQ(notification->body, cases[i].body) << i;
        // Making the text empties the batch, so a second call has nothing to tell.
        EXPECT_FALSE(notifier.makeNotification()) << i;
    }
}

TEST(VolumeUnavailableNotifier, NamesAVolumeAgainOnlyAfterItConnected)
{
    VolumeUnavailableNotifier notifier;
    ASSERT_TRUE(notifier.add(event({ "Archive" }, { "Invoices" }, true)));
    ASSERT_TRUE(notifier.makeNotification());
    // The call above marked Archive as announced. An event that names nothing else is now turned
    // down and leaves nothing pending.
    EXPECT_FALSE(notifier.add(event({ "Archive" }, { "Invoices" }, true)));
    EXPECT_FALSE(notifier.makeNotification());

    // An event that names a new volume too is taken, with only the new one.
    EXPECT_TRUE(notifier.add(event({ "Archive", "Backup" }, { "Invoices" }, true)));
    EXPECT_EQ(notifier.makeNotification()->title,
        "\u201C\u2068"
        "Backup\u2069\u201D isn't connected");

    // Connecting clears the announced mark, so the next failure on Archive is news again.
    notifier.volumeConnected("Archive");
    EXPECT_TRUE(notifier.add(event({ "Archive" }, { "Invoices" }, false)));
    notifier.discardPending();
    EXPECT_FALSE(notifier.makeNotification());
    // A discarded batch was never announced.
    EXPECT_TRUE(notifier.add(event({ "Archive" }, { "Invoices" }, true)));
    // Archive is pending here, not announced. Connecting takes it out of the batch, and a batch
    // without volumes gives no notification.
    notifier.volumeConnected("Archive");
    EXPECT_FALSE(notifier.makeNotification()) << "the only pending volume connected";
}

TEST(VolumeNotices, FailedDestinationActionsNameTheirMissingVolumes)
{
    TempDir temp;
    const BaseWithOneDisk fs(temp / "media");
    // The volume's name is the component right below the mount base: media/Backup/Invoices gives
    // Backup.
    const auto missing = temp / "media/Backup/Invoices";
    const auto mounted = temp / "media/Data/Invoices";

    const auto row = [](std::optional<std::string> ruleId, ActionKind kind, HistoryStatus status) {
        HistoryEntry entry;
        entry.ruleId = std::move(ruleId);
        entry.ruleName = "Rule";
        entry.actionKind = kind;
        entry.status = status;
        return entry;
    };
    const auto rule = [](std::vector<Action> actions) {
        Rule made;
        made.id = "R1";
        made.actions = std::move(actions);
        return made;
    };
    struct Case {
        const char* what;
        HistoryEntry entry;
        std::vector<Action> actions;
        std::vector<std::string> expected;
    };
    // A row is matched to its rule by id, then to the actions of its own kind in that rule. In the
    // copy case this leaves out the move to Other, and the names come back sorted, Backup before
    // Zip. The cases that expect an empty list each miss one condition: the disk is absent, the
    // path lies under a mount base, the action failed, its kind writes to a destination, the row
    // names a rule, and that rule is among those passed in.
    const std::vector<Case> cases {
        { "failed move to a missing disk", row("R1", ActionKind::moveToFolder, HistoryStatus::failed),
            { destinationAction(ActionKind::moveToFolder, missing) }, { "Backup" } },
        { "failed copy and compression count too", row("R1", ActionKind::compress, HistoryStatus::failed),
            { destinationAction(ActionKind::compress, missing) }, { "Backup" } },
        { "every action of the row's kind is asked", row("R1", ActionKind::copyToFolder, HistoryStatus::failed),
            { destinationAction(ActionKind::copyToFolder, temp / "media/Zip/x"),
                destinationAction(ActionKind::copyToFolder, missing),
                destinationAction(ActionKind::moveToFolder, temp / "media/Other/x") },
            { "Backup", "Zip" } },
        { "mounted disk", row("R1", ActionKind::moveToFolder, HistoryStatus::failed),
            { destinationAction(ActionKind::moveToFolder, mounted) }, {} },
        { "outside the mount bases", row("R1", ActionKind::moveToFolder, HistoryStatus::failed),
            { destinationAction(ActionKind::moveToFolder, temp / "elsewhere/Backup") }, {} },
        { "applied", row("R1", ActionKind::moveToFolder, HistoryStatus::applied),
            { destinationAction(ActionKind::moveToFolder, missing) }, {} },
        { "another kind of action", row("R1", ActionKind::rename, HistoryStatus::failed),
            { destinationAction(ActionKind::rename, missing) }, {} },
        { "no rule", row(std::nullopt, ActionKind::moveToFolder, HistoryStatus::failed),
            { destinationAction(ActionKind::moveToFolder, missing) }, {} },
        { "a rule that did not run", row("R9", ActionKind::moveToFolder, HistoryStatus::failed),
            { destinationAction(ActionKind::moveToFolder, missing) }, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeNotices::disconnectedVolumes({ c.entry }, { rule(c.actions) }, fs), c.expected) << c.what;
}

TEST(MountMonitor, ReportsVolumesThatAppearUnderTheMountBases)
{
    using Mount = VolumePaths::Mount;
    const std::vector<std::string> bases { "/media/ann", "/mnt" };
    const std::vector<Mount> before { { "/", "/dev/sda1", "ext4" }, { "/media/ann/Data", "/dev/sdb1", "ext4" } };
    // Only two of the four added mounts count: /run/user/0/doc lies under neither base, and /mnt
    // is a base itself, not a volume below one.
    const std::vector<Mount> after { { "/", "/dev/sda1", "ext4" }, { "/media/ann/Data", "/dev/sdb1", "ext4" },
        { "/media/ann/Backup", "/dev/sdc1", "vfat" }, { "/run/user/0/doc", "portal", "fuse.portal" },
        { "/mnt", "tmpfs", "tmpfs" }, { "/mnt/Share", "//nas/share", "cifs" } };
    EXPECT_EQ(MountMonitor::newMountPoints(before, after, bases),
        (std::vector<std::string> { "/media/ann/Backup", "/mnt/Share" }));
    EXPECT_TRUE(MountMonitor::newMountPoints(after, before, bases).empty()) << "unmounts are not reported";

    // Declared before the monitor so that the mutex and the list outlive it and its callback.
    std::mutex mutex;
    std::vector<std::string> reported;
    MountMonitor monitor(
        [&](const std::string& mountPoint) {
            std::lock_guard lock(mutex);
            reported.push_back(mountPoint);
        },
        bases, "/nonexistent/mountinfo");
    // The kernel writes a space in a mount point as \040, because spaces separate the fields of a
    // line. The path must be decoded before it is reported, here to "My Disk".
    const std::string table = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "41 22 8:33 / /media/ann/My\\040Disk rw,nosuid - vfat /dev/sdc1 rw\n";
    monitor.injectMountTable(table);
    // The same table again holds nothing new, so the disk must not be reported twice.
    monitor.injectMountTable(table);
    // Taken only after both tables are injected: the callback locks the same mutex, which is not
    // recursive, so holding it during those calls could block forever.
    std::lock_guard lock(mutex);
    EXPECT_EQ(reported, (std::vector<std::string> { "/media/ann/My Disk" }));
}
