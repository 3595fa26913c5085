#include "actions/PlannedFiles.h"

#include "model/Paths.h"
#include "platform/ScopedEnvironment.h"
#include "support/ScopedUmask.h"
#include "support/TempDir.h"
#include "support/TemporaryFolders.h"

#include <gtest/gtest.h>

#include <string>

namespace mirabo {
namespace {

// Dry Run makes the archives it plans, from copies of the user's files, in
// a scratch folder of the temporary folder: one made as mkdtemp makes it,
// wherever TMPDIR leads and whatever the umask.
TEST(DryRunScratchFolder, PrivateWhereverTheTemporaryFolderIsAndWhateverTheUmask)
{
    test::TempDir tmp;
    const test::ScopedEnvironment dataHome("XDG_DATA_HOME", tmp / "data");
    test::writeFile(tmp / "report.txt", "report");
    for (const auto& kind : test::temporaryFolderKinds(tmp)) {
        for (const mode_t mask : { 0277, 0 }) {
            SCOPED_TRACE(kind.what + ", umask " + std::to_string(mask));
            const test::ScopedEnvironment temporary("TMPDIR", kind.path);
            const test::ScopedUmask umask(mask);
            PlannedFiles files;
            files.createArchive(tmp / "report.zip", tmp / "report.txt");
            const auto archive = files.contentPath(tmp / "report.zip");
            ASSERT_NE(archive, tmp / "report.zip") << "no archive was made";
            const auto folder = paths::deletingLastComponent(archive);
            const auto scratch = paths::deletingLastComponent(folder);
            test::expectPrivateFolderIn(scratch, kind.target);
            test::expectPrivateFolderIn(folder, scratch);
        }
    }
}

} // namespace
} // namespace mirabo
