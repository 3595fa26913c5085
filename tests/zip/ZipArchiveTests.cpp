/*
 * Builds small archives in a temporary folder and reads them back through ZipArchive, covering the
 * listing, reading in pieces, checksums and refused files. An entry is read by its index in the
 * listing, either through a callback or as a returned string. Failures arrive as ZipError, and
 * where the text matters it is compared in full.
 */
#include "actions/ZipArchive.h"

#include "support/TempDir.h"
#include "zip/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mirabo;
using namespace mirabo::test;
using mirabo::zip::EntryType;
using mirabo::zip::ReadLimits;
using mirabo::zip::ZipArchive;
using mirabo::zip::ZipError;

TEST(ZipArchive, ListsEntriesInStoredOrderWithTypesSizesAndModes)
{
    TempDir dir;
    TestEntry executable = fileEntry("z/run.sh", "#!/bin/sh\n");
    executable.mode = 0755;
    // The names are stored out of alphabetical order, so a listing that sorted them would fail.
    buildArchive(
        dir / "a.zip", { executable, folderEntry("a/"), linkEntry("m", "z/run.sh"), fileEntry("b.txt", "hello") });

    const auto entries = ZipArchive::openForReading(dir / "a.zip").entries();
    ASSERT_EQ(entries.size(), 4u);
    // A link's size is the length of its target: "z/run.sh" is 8 bytes. The script's 10 include
    // the newline.
    const std::vector<std::tuple<std::string, EntryType, uint64_t, uint32_t>> expected {
        { "z/run.sh", EntryType::file, 10, S_IFREG | 0755 },
        { "a/", EntryType::directory, 0, S_IFDIR | 0755 },
        { "m", EntryType::symlink, 8, S_IFLNK | 0755 },
        { "b.txt", EntryType::file, 5, S_IFREG | 0644 },
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& [name, type, size, mode] = expected[i];
        EXPECT_EQ(entries[i].index, i);
        EXPECT_EQ(entries[i].name, name);
        EXPECT_EQ(entries[i].type, type) << name;
        EXPECT_EQ(entries[i].size, size) << name;
        EXPECT_EQ(entries[i].mode, mode) << name;
    }
}

TEST(ZipArchive, ReadsAnEntryInBufferSizedPieces)
{
    TempDir dir;
    std::string data;
    // The numbers keep changing, so a lost, repeated or swapped piece would show in the
    // comparison.
    for (int i = 0; data.size() < 40000; ++i)
        data += std::to_string(i) + ",";
    buildArchive(dir / "a.zip", { fileEntry("big.txt", data) });
    const auto archive = ZipArchive::openForReading(dir / "a.zip");

    std::string joined;
    size_t pieces = 0;
    archive.readEntry(0, { .bufferSize = 16384 }, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 16384u);
        joined.append(piece);
        ++pieces;
    });
    EXPECT_EQ(joined, data);
    // At least 40000 bytes in pieces of at most 16384 need three calls, since two carry no more
    // than 32768.
    EXPECT_GE(pieces, 3u);

    // A limit one byte below the entry's size must throw, not return shortened data.
    EXPECT_THROW(archive.readEntry(0, { .maxBytes = data.size() - 1 }), ZipError);
}

TEST(ZipArchive, ChecksumMismatchFailsOnlyWhenVerified)
{
    TempDir dir;
    buildDamagedArchive(dir / "damaged.zip");
    const auto archive = ZipArchive::openForReading(dir / "damaged.zip");

    // Without verification the damaged bytes are handed out as they are stored.
    EXPECT_EQ(archive.readEntry(0, { .verifyChecksum = false }), "checksum guards this Y byte");
    try {
        archive.readEntry(0, { .verifyChecksum = true });
        FAIL() << "expected a checksum error";
    } catch (const ZipError& error) {
        EXPECT_STREQ(error.what(), "CRC error");
    }
}

TEST(ZipArchive, RefusesWhatIsNotARegularArchive)
{
    TempDir dir;
    writeFile(dir / "text.zip", "just some text");
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
    ::mkdir((dir / "folder.zip").c_str(), 0700);

    const std::vector<std::pair<std::string, std::string>> cases {
        { "text.zip", "Not a zip archive" },
        // Must fail at once: opening a FIFO for reading would wait for a writer.
        { "pipe.zip", "Not a zip archive" },
        { "folder.zip", "Is a directory" },
        { "missing.zip", "No such file or directory" },
    };
    for (const auto& [name, message] : cases) {
        try {
            ZipArchive::openForReading(dir / name);
            // ADD_FAILURE lets the remaining cases run, where FAIL would end the test.
            ADD_FAILURE() << name << " opened";
        } catch (const ZipError& error) {
            EXPECT_EQ(error.what(), message) << name;
        }
    }
}
