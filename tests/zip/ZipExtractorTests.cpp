/*
 * Expands ZIP archives inside a temporary folder and checks the resulting tree, modes and links,
 * or the failure text and the absence of leftovers. A test builds its archive at archive(),
 * sometimes alters its bytes, then calls expand(), which creates the expansion folder, runs the
 * expansion and hands the work folder to a callback. The work folder lasts only as long as that
 * call, so its contents are checked in the callback and leftovers after it. The last two tests
 * take their archives from the program's own writer and from the zip command.
 */
#include "actions/ZipArchive.h"
#include "actions/ZipExpansion.h"
#include "actions/ZipExtractor.h"
#include "actions/ZipWriter.h"

#include "model/ActionError.h"
#include "platform/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "zip/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// The tests expect this layout to refuse a link that leaves its own top-level item, while the
// container layout accepts links between top-level items.
constexpr auto kSingle = zip::ResultLayout::singleItem;
const std::string kLinkOutside = " points outside the expanded items.";

std::string linkMessage(const std::string& name)
{
    return "Could not uncompress ZIP archive: The symbolic link \u201C" + name + "\u201D" + kLinkOutside;
}

// A temporary folder laid out as the action lays it out: the archive in
// in/, the private expansion folder under cache/mirabo.
class ZipExtractor : public ::testing::Test {
protected:
    // Only in/ and cache/ are made here, so the cache/mirabo in later listings comes from the
    // expansion itself.
    void SetUp() override
    {
        ::mkdir((dir / "in").c_str(), 0755);
        ::mkdir((dir / "cache").c_str(), 0755);
    }

    std::string archive() const { return dir / "in/archive.zip"; }

    // Expands into a fresh expansion folder, lets `inspect` look at the
    // work folder, and returns the failure message, if any.
    std::string expand(zip::ResultLayout layout, const std::function<void(const std::string& work)>& inspect = {})
    {
        // Only ActionError becomes a message; another exception leaves expand() and fails the
        // test.
        try {
            // A local of the try block, so it is destroyed on success and on failure before
            // expand() returns. Callers can therefore check for leftovers right after the call.
            zip::ExpansionFolder folder(archive(), dir / "cache");
            zip::expandZipArchive(archive(), folder.work(), layout);
            // Runs after a successful expansion only. A test with a callback must also check the
            // returned message, or a failed expansion would skip its expectations unnoticed.
            if (inspect)
                inspect(folder.work());
        } catch (const ActionError& error) {
            return error.message();
        }
        // Empty means success.
        return {};
    }

    TempDir dir;
    // The expansion folder's record of itself goes there, never into $HOME.
    TempDir data;
    // Must stay below data: members are initialised in declaration order, and this one reads
    // data.path(). Using a second temporary folder also keeps the record out of the listings of
    // dir.
    ScopedEnvironment dataHome { "XDG_DATA_HOME", data.path() };
};

std::string linkTarget(const std::string& path)
{
    char buffer[4096];
    // readlink adds no terminating null, so the string is built from the returned length. A
    // failure gives a text that no expected target matches.
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    return length < 0 ? std::string("(not a link)") : std::string(buffer, static_cast<size_t>(length));
}

mode_t permissionsOf(const std::string& path)
{
    // Zeroed so that a failed lstat yields 0, which matches none of the expected modes.
    struct stat info { };
    ::lstat(path.c_str(), &info);
    // Keeps the setuid, setgid and sticky bits besides the usual nine, so a bit that should have
    // been dropped shows up: 06755 would not pass for 0755.
    return info.st_mode & 07777;
}

} // namespace

// Runs each case against the same folder: build, patch if asked, expand, then compare the message,
// the whole tree and the archive's bytes.
TEST_F(ZipExtractor, HostileArchivesAreRefusedAndLeaveNothingBehind)
{
    // The free space is measured on the volume that holds cache/, since that is where the
    // expansion writes.
    struct statvfs volume { };
    ASSERT_EQ(::statvfs(dir.path().c_str(), &volume), 0);
    const uint64_t available = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    // Just under 0xFFFFFFFF, which in a ZIP size field means that the real size is in a ZIP64
    // field.
    constexpr uint32_t kHugeEntry = 0xFFFFFFF0;
    std::vector<TestEntry> huge;
    // Division rounds down, so adding 2 puts the declared total more than one entry above the free
    // space. With 10 GiB free, 10737418240 / 4294967280 is 2, which makes 4 entries declaring
    // 17179869120 bytes. The expected message rounds that up to 16384 MB. The real data is four
    // bytes an entry.
    for (uint64_t i = 0; i < available / kHugeEntry + 2; ++i)
        huge.push_back(fileEntry(std::string("f").append(std::to_string(i)), "tiny"));

    // Holds 100 bytes, while its case declares 1, so the data runs past the declared size.
    TestEntry longer = fileEntry("a.txt", std::string(100, 'x'));
    longer.stored = true;

    // From the work folder, four levels up is the test's own folder: an
    // escape would show there as "out".
    struct Case {
        const char* label;
        std::vector<TestEntry> entries;
        zip::ResultLayout layout;
        // Compared as a prefix, because the free-space message goes on with an amount that can
        // change between the measurement above and the expansion.
        std::string message;
        // When set, it is written into every central directory record after the archive is built.
        std::optional<uint32_t> declaredSize = std::nullopt;
    };
    const std::string invalid = "ZIP archive contains an invalid entry path.";
    // Link targets count from the link's own folder, so a/l needs five ".." to reach the test's
    // folder: one leaves a, four leave the work folder. In the chain, l leads from a/b/c to a.
    // Read as text, l/../x is a/b/c/x, but following l first makes it x beside a, outside the
    // item. Links must therefore be judged by where they really lead.
    const std::vector<Case> cases {
        { "leading ..", { fileEntry("ok.txt", "x"), fileEntry("../../../../out", "x") }, kSingle, invalid },
        { ".. inside", { fileEntry("a/../../../../../out", "x") }, kSingle, invalid },
        { "absolute", { fileEntry(dir / "out", "x") }, kSingle, invalid },
        { "link leaving", { folderEntry("a/"), linkEntry("a/l", "../../../../../out") }, kSingle, linkMessage("a/l") },
        { "absolute link", { folderEntry("a/"), linkEntry("a/l", dir / "out") }, kSingle, linkMessage("a/l") },
        { "write through outside link",
            { folderEntry("a/"), linkEntry("a/l", "../../../../../out"), fileEntry("a/l/x", "x") }, kSingle,
            linkMessage("a/l") },
        { "write through inside link",
            { folderEntry("a/"), folderEntry("a/sub/"), linkEntry("a/l", "sub"), fileEntry("a/l/x", "x") }, kSingle,
            "Could not uncompress ZIP archive: File exists" },
        { "chain of links", { folderEntry("a/b/c/"), linkEntry("a/b/c/l", "../.."), linkEntry("a/b/c/l2", "l/../x") },
            kSingle, linkMessage("a/b/c/l2") },
        // The folder is renamed on its way out; "../a" would then name the
        // neighbour that took its place.
        { "link into the old name", { folderEntry("a/"), linkEntry("a/l", "../a/f"), fileEntry("a/f", "x") }, kSingle,
            linkMessage("a/l") },
        { "link that is the whole result", { linkEntry("l", "x") }, kSingle, linkMessage("l") },
        { "declared far above free space", huge, zip::ResultLayout::container,
            "Could not uncompress ZIP archive: Not enough free space: the archive expands to "
                + std::to_string((uint64_t { kHugeEntry } * huge.size() - 1) / 1048576 + 1) + " MB, and ",
            kHugeEntry },
        { "more data than declared", { longer }, kSingle,
            "Could not uncompress ZIP archive: Entry holds more data than its declared size.", 1 },
    };

    for (const auto& c : cases) {
        // Adds the label to a failure's output, since all cases share the same expectations.
        SCOPED_TRACE(c.label);
        buildArchive(archive(), c.entries);
        if (c.declaredSize)
            patchDeclaredSizes(archive(), *c.declaredSize);
        // Taken after the patch, which changes the archive on purpose.
        const std::string before = readFile(archive());

        const std::string message = expand(c.layout);
        // A success returns an empty string, which differs from every expected message, so it
        // fails here too.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
        // Listing the whole test folder catches an escaped "out" as well as a work folder left
        // behind.
        EXPECT_EQ(listTree(dir.path()), (std::vector<std::string> { "cache", "cache/mirabo", "in", "in/archive.zip" }));
        EXPECT_EQ(readFile(archive()), before);
    }
}

TEST_F(ZipExtractor, ChecksumMismatchFailsWithTheArchiveUntouched)
{
    buildDamagedArchive(archive());
    const std::string bytes = readFile(archive());

    EXPECT_EQ(expand(kSingle), "Could not uncompress ZIP archive: CRC error");
    EXPECT_EQ(readFile(archive()), bytes);
    // Bad data shows only once it is read, so this also covers output begun before the failure.
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string> { "cache", "cache/mirabo", "in", "in/archive.zip" }));
}

TEST_F(ZipExtractor, ExpandsFilesFoldersAndLinksWithSafeModes)
{
    TestEntry tool = fileEntry("Docs/tool", "#!/bin/sh\n");
    // Setuid and setgid must go, leaving 0755.
    tool.mode = 06755;
    TestEntry sticky = folderEntry("Docs/ro/");
    // The sticky bit must go and the owner's write bit must be added: 01555 becomes 0755. Without
    // write permission, an ordinary user could not create Docs/ro/f in the folder.
    sticky.mode = 01555;
    // Docs/l comes before the file it points to, and Docs/deep has no entry of its own, so neither
    // the order nor missing folder entries may matter. The __MACOSX item is expanded like the
    // others.
    buildArchive(archive(),
        { folderEntry("Docs/"), linkEntry("Docs/l", "x.txt"), tool, fileEntry("Docs/x.txt", "text"), sticky,
            fileEntry("Docs/ro/f", "inside a read-only folder"), fileEntry("__MACOSX/Docs/._x.txt", "meta"),
            linkEntry("Docs/deep/up", "../x.txt") });

    const std::string failure = expand(kSingle, [&](const std::string& work) {
        EXPECT_EQ(listTree(work),
            (std::vector<std::string> { "Docs", "Docs/deep", "Docs/deep/up", "Docs/l", "Docs/ro", "Docs/ro/f",
                "Docs/tool", "Docs/x.txt", "__MACOSX", "__MACOSX/Docs", "__MACOSX/Docs/._x.txt" }));
        EXPECT_EQ(linkTarget(work + "/Docs/l"), "x.txt");
        // Reads through the link: ../x.txt from Docs/deep is Docs/x.txt.
        EXPECT_EQ(readFile(work + "/Docs/deep/up"), "text");
        EXPECT_EQ(readFile(work + "/Docs/ro/f"), "inside a read-only folder");
        EXPECT_EQ(permissionsOf(work + "/Docs/tool"), 0755u);
        EXPECT_EQ(permissionsOf(work + "/Docs/ro"), 0755u);
    });
    EXPECT_EQ(failure, "");
    // listFolder also returns an empty list for a folder that does not exist, so this says only
    // that no expansion folder remains.
    EXPECT_EQ(listFolder(dir / "cache/mirabo"), std::vector<std::string> {});
}

TEST_F(ZipExtractor, LinksBetweenTopLevelItemsStayInsideTheirContainer)
{
    // From a, ../b/f leaves one top-level item for another. Neither a nor b has a folder entry.
    buildArchive(archive(), { fileEntry("b/f", "x"), linkEntry("a/l", "../b/f") });
    const std::string failure = expand(
        zip::ResultLayout::container, [&](const std::string& work) { EXPECT_EQ(readFile(work + "/a/l"), "x"); });
    EXPECT_EQ(failure, "");
}

TEST_F(ZipExtractor, EntriesSharingStoredBytesAreRefusedBeforeAnythingIsWritten)
{
    // 2,000 entries that all point at one stream expand to 2,000 times it,
    // whatever their archive's size suggests.
    buildArchive(archive(), { fileEntry("bomb-0000.bin", std::string(1 << 20, '\0')) });
    // Declares 2,000 MiB in total, while the file holds the compressed bytes of one MiB.
    repeatOnlyEntry(archive(), 2000);
    // Shows that the altered archive still opens with all its entries, so the refusal below is
    // about the overlap and not about a broken directory.
    ASSERT_EQ(zip::ZipArchive::openForReading(archive()).entries().size(), 2000u);
    const std::string before = readFile(archive());

    EXPECT_EQ(expand(zip::ResultLayout::container), "ZIP archive contains overlapping entries.");
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string> { "cache", "cache/mirabo", "in", "in/archive.zip" }));
    EXPECT_EQ(readFile(archive()), before);

    // The one entry on its own is an ordinary archive.
    buildArchive(archive(), { fileEntry("bomb-0000.bin", "x"), fileEntry("second-0000.bin", "y") });
    // Two entries with data of their own must not count as overlapping, or ordinary archives would
    // be refused.
    EXPECT_FALSE(zip::ZipArchive::openForReading(archive()).hasOverlappingEntries());
    EXPECT_EQ(expand(zip::ResultLayout::container), "");
}

TEST_F(ZipExtractor, LinkChecksHoldWhileOtherProgramsRenameFiles)
{
    // The kernel's confined lookup of ".." gives up whenever a rename
    // anywhere races it; a good archive must not fail because of that.
    buildArchive(archive(), { fileEntry("b/f", "x"), linkEntry("a/l", "../b/f") });
    ::mkdir((dir / "busy").c_str(), 0755);
    writeFile(dir / "busy/one", "");
    // Atomic because the renamer thread reads it while this thread writes it.
    std::atomic<bool> stop { false };
    std::thread renamer([&] {
        const std::string one = dir / "busy/one";
        const std::string two = dir / "busy/two";
        while (!stop) {
            ::rename(one.c_str(), two.c_str());
            ::rename(two.c_str(), one.c_str());
        }
    });
    // Failures are collected instead of asserted in the loop: an early return would destroy a
    // thread that is still joinable, which ends the whole process.
    std::vector<std::string> failures;
    // The race is a matter of chance, so one round would prove little.
    for (int round = 0; round < 40; ++round) {
        if (auto failure = expand(zip::ResultLayout::container); !failure.empty())
            failures.push_back(std::move(failure));
    }
    // Must come before join(), which would otherwise wait forever.
    stop = true;
    renamer.join();
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(failures.empty()) << failures.size() << " of 40 failed, first: " << failures.front();
}

TEST_F(ZipExtractor, WhatTheWriterMakesExpandsToTheSameTree)
{
    ::mkdir((dir / "src").c_str(), 0755);
    ::mkdir((dir / "src/Photos").c_str(), 0750);
    ::mkdir((dir / "src/Photos/sub").c_str(), 0755);
    writeFile(dir / "src/Photos/a.txt", "alpha");
    writeFile(dir / "src/Photos/sub/caf\xC3\xA9.txt", std::string(70000, 'c'));
    ::chmod((dir / "src/Photos/a.txt").c_str(), 0600);
    ::symlink("sub", (dir / "src/Photos/link").c_str());
    // Nothing may exist at archive() yet, because the writer refuses a target that is already
    // there.
    zip::writeZipArchive(dir / "src/Photos", archive());

    const std::string failure = expand(kSingle, [&](const std::string& work) {
        // src holds nothing but Photos, so paths relative to src and to the work folder are the
        // same. The listing compares names only; contents, link and modes follow.
        EXPECT_EQ(listTree(work), listTree(dir / "src"));
        EXPECT_EQ(readFile(work + "/Photos/sub/caf\xC3\xA9.txt"), std::string(70000, 'c'));
        EXPECT_EQ(linkTarget(work + "/Photos/link"), "sub");
        EXPECT_EQ(permissionsOf(work + "/Photos/a.txt"), 0600u);
        EXPECT_EQ(permissionsOf(work + "/Photos"), 0750u);
    });
    EXPECT_EQ(failure, "");
}

TEST_F(ZipExtractor, ExpandsWhatTheZipCommandMakes)
{
    ::mkdir((dir / "src").c_str(), 0755);
    ::mkdir((dir / "src/Notes").c_str(), 0755);
    writeFile(dir / "src/Notes/today.txt", "milk");
    ::chmod((dir / "src/Notes/today.txt").c_str(), 0750);
    ::symlink("today.txt", (dir / "src/Notes/latest").c_str());
    // With -r zip descends into folders, and with -y it stores links as links. Running in src
    // makes the entry names start with Notes/. If zip is not installed, runProgram returns -1 and
    // the test stops here.
    ASSERT_EQ(runProgram({ "zip", "-qry", archive(), "Notes" }, dir / "src"), 0);

    const std::string failure = expand(kSingle, [&](const std::string& work) {
        EXPECT_EQ(listTree(work), (std::vector<std::string> { "Notes", "Notes/latest", "Notes/today.txt" }));
        EXPECT_EQ(linkTarget(work + "/Notes/latest"), "today.txt");
        EXPECT_EQ(readFile(work + "/Notes/today.txt"), "milk");
        EXPECT_EQ(permissionsOf(work + "/Notes/today.txt"), 0750u);
    });
    EXPECT_EQ(failure, "");
}
