/*
 * Writes ZIP archives from a small source tree and checks them by reading them back, or checks the
 * failure text and that nothing was left behind. Successful archives are read through ZipArchive,
 * and the folder's archive also by unzip and by libzip directly. Failing writes go through
 * failureOf, after which the tests look at the output folder or the source. The output folder lies
 * beside the source, so listing it shows any stray file.
 */
#include "actions/ZipArchive.h"
#include "actions/ZipWriter.h"

#include "model/ActionError.h"
#include "support/TempDir.h"
#include "zip/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zip.h>

using namespace mirabo;
using namespace mirabo::test;
using mirabo::zip::EntryType;
using mirabo::zip::ZipArchive;

namespace {

// Each test gets a new tree: files, an empty folder, and links to a folder outside and one inside
// the source.
class ZipWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir((dir / "Photos").c_str(), 0755);
        ::mkdir((dir / "Photos/sub").c_str(), 0755);
        ::mkdir((dir / "Photos/empty").c_str(), 0700);
        ::mkdir((dir / "out").c_str(), 0755);
        writeFile(dir / "Photos/a.txt", "alpha");
        // Long and uniform, so that compression is plain to see in the stored size.
        writeFile(dir / "Photos/sub/b.txt", std::string(100000, 'b'));
        ::chmod((dir / "Photos/a.txt").c_str(), 0640);
        ::symlink("/etc", (dir / "Photos/etc").c_str());
        ::symlink("sub", (dir / "Photos/subLink").c_str());
    }

    std::string failureOf(const std::string& source, const std::string& target)
    {
        try {
            zip::writeZipArchive(source, target);
        } catch (const ActionError& error) {
            return error.message();
        }
        // A write that succeeds by mistake then shows up as a mismatch with the expected message.
        return "(no failure)";
    }

    TempDir dir;
};

} // namespace

TEST_F(ZipWriter, FolderBecomesTopEntryAndLinksStayLinks)
{
    const std::string target = dir / "out/Photos.zip";
    zip::writeZipArchive(dir / "Photos", target);

    // The exact listing also shows that no temporary file stays beside the archive.
    EXPECT_EQ(listFolder(dir / "out"), std::vector<std::string> { "Photos.zip" });
    // Has a separate program test every entry's data; exit status 0 means no errors.
    EXPECT_EQ(runProgram({ "unzip", "-tqq", target }), 0);

    const auto archive = ZipArchive::openForReading(target);
    std::vector<std::string> names;
    // The order matters too: a folder comes before its contents, and "Photos/sub/b.txt" before
    // "Photos/subLink" because "/" sorts before "L". The fixed indexes below (1 for a.txt, 2 for
    // empty/, 5 for sub/b.txt) depend on it.
    for (const auto& entry : archive.entries())
        names.push_back(entry.name);
    // Nothing from /etc or through the folder link: both are single entries.
    EXPECT_EQ(names,
        (std::vector<std::string> { "Photos/", "Photos/a.txt", "Photos/empty/", "Photos/etc", "Photos/sub/",
            "Photos/sub/b.txt", "Photos/subLink" }));
    for (const auto& entry : archive.entries()) {
        if (entry.name == "Photos/etc" || entry.name == "Photos/subLink") {
            EXPECT_EQ(entry.type, EntryType::symlink) << entry.name;
            // For a link, the entry's data is the target text, exactly as the link holds it.
            EXPECT_EQ(archive.readEntry(entry.index, {}), entry.name == "Photos/etc" ? "/etc" : "sub");
        }
    }
    // The mode carries the file type bits as well as the permissions.
    EXPECT_EQ(archive.entries()[1].mode, S_IFREG | 0640u);
    EXPECT_EQ(archive.entries()[2].mode, S_IFDIR | 0700u);
    EXPECT_EQ(archive.readEntry(5, {}), std::string(100000, 'b'));

    // Deflated: the repeated bytes shrink.
    int code = 0;
    zip_t* raw = zip_open(target.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(raw, nullptr);
    zip_stat_t stat;
    zip_stat_index(raw, 5, 0, &stat);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    // Deflate shrinks at most about 1,030 times, so 100,000 equal bytes take roughly 100; 1,000
    // leaves ample room.
    EXPECT_LT(stat.comp_size, 1000u);
    // Closes the archive without writing anything to it.
    zip_discard(raw);
}

TEST_F(ZipWriter, SingleFileIsTheOnlyEntry)
{
    zip::writeZipArchive(dir / "Photos/a.txt", dir / "out/a.zip");
    const auto archive = ZipArchive::openForReading(dir / "out/a.zip");
    ASSERT_EQ(archive.entries().size(), 1u);
    // The name has no folder in front, unlike the files of an archived folder.
    EXPECT_EQ(archive.entries()[0].name, "a.txt");
    EXPECT_EQ(archive.readEntry(0, {}), "alpha");
}

TEST_F(ZipWriter, SpecialFilesFailTheWholeWriteAndLeaveNothing)
{
    // A blocking open of a pipe with no writer would wait, so reading it like a file would hang
    // this test. The pipe is removed after its check, so that the next failure can only be about
    // the socket.
    ASSERT_EQ(::mkfifo((dir / "Photos/sub/pipe").c_str(), 0600), 0);
    EXPECT_EQ(failureOf(dir / "Photos", dir / "out/Photos.zip"),
        "Could not create ZIP archive. The source was kept. "
        "\u201CPhotos/sub/pipe\u201D is a pipe, socket or device file and cannot be archived.");
    ::unlink((dir / "Photos/sub/pipe").c_str());

    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "Photos/socket";
    // Strictly less leaves room for the terminating null, which the zeroed address already
    // supplies.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // bind creates the socket file. Closing the descriptor does not remove it, so it is still in
    // the final listing.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(failureOf(dir / "Photos", dir / "out/Photos.zip"),
        "Could not create ZIP archive. The source was kept. "
        "\u201CPhotos/socket\u201D is a pipe, socket or device file and cannot be archived.");
    ::close(sock);

    EXPECT_TRUE(listFolder(dir / "out").empty());
    EXPECT_EQ(readFile(dir / "Photos/a.txt"), "alpha");
    // The source must be as it was, with its links still in place.
    EXPECT_EQ(
        listFolder(dir / "Photos"), (std::vector<std::string> { "a.txt", "empty", "etc", "socket", "sub", "subLink" }));
}

TEST_F(ZipWriter, UnreadableFileFailsTheWholeWrite)
{
    // Permission bits do not stop root from reading, so the write would succeed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    ::chmod((dir / "Photos/sub/b.txt").c_str(), 0);
    EXPECT_EQ(failureOf(dir / "Photos", dir / "out/Photos.zip"),
        "Could not create ZIP archive. The source was kept. "
        "Could not read \u201CPhotos/sub/b.txt\u201D: Permission denied");
    EXPECT_TRUE(listFolder(dir / "out").empty());
}

TEST_F(ZipWriter, NeverReplacesOrRemovesAnExistingFile)
{
    writeFile(dir / "out/Photos.zip", "someone else's file");
    EXPECT_EQ(failureOf(dir / "Photos", dir / "out/Photos.zip"),
        "Could not create ZIP archive. The source was kept. File exists");
    // The failed write must not clean up a file that it did not create.
    EXPECT_EQ(readFile(dir / "out/Photos.zip"), "someone else's file");
    EXPECT_EQ(listFolder(dir / "out"), std::vector<std::string> { "Photos.zip" });

    // Nor a link standing at the target: it is not followed and stays.
    ::symlink("elsewhere", (dir / "out/Link.zip").c_str());
    // The link dangles, so a writer that followed it would create out/elsewhere.
    EXPECT_EQ(failureOf(dir / "Photos", dir / "out/Link.zip"),
        "Could not create ZIP archive. The source was kept. File exists");
    EXPECT_FALSE(exists(dir / "out/elsewhere"));
}

TEST_F(ZipWriter, MissingSourceOrFolderFails)
{
    EXPECT_EQ(failureOf(dir / "nothing", dir / "out/x.zip"),
        "Could not create ZIP archive. The source was kept. "
        "Could not read \u201Cnothing\u201D: No such file or directory");
    // The same system error as above, but without "Could not read", since here the target's folder
    // is missing and not the source.
    EXPECT_EQ(failureOf(dir / "Photos", dir / "missing/x.zip"),
        "Could not create ZIP archive. The source was kept. No such file or directory");
}
