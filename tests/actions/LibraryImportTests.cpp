/*
 * Runs importToLibrary and planImportToLibrary against a backend made of three plain folders, and
 * checks both what is left on disk and the exact text of each failure. The fixture puts the
 * libraries under home, which is not created up front, so a test can also see which folders an
 * import makes. Source files are put in inbox, imported, and then the library folders are listed
 * or read back. Where a plan and a run have to agree, the same case goes through both and is held
 * to one message.
 */
#include "actions/LibraryImport.h"

#include "actions/ActionTestSupport.h"
#include "platform/ChildProcess.h"
#include "platform/FolderLibraryBackend.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace mirabo;
using test::actionFailure;
namespace fs = std::filesystem;

namespace {

// Parameters the caller leaves out stay absent, so an empty object tests the defaults: the Music
// library and the skip policy.
Action importAction(JSONValue::Object params)
{
    return test::makeAction(ActionKind::importToLibrary, std::move(params));
}

// Member order matters: the three paths are built from dir and the backend from those paths, so
// dir has to be declared first and backend last.
class LibraryImport : public testing::Test {
protected:
    test::TempDir dir;
    std::string music = dir / "home/Music";
    std::string videos = dir / "home/Videos";
    std::string pictures = dir / "home/Pictures";
    // The folders are given as music, videos, pictures. TV imports land in the second one, under
    // Videos.
    FolderLibraryBackend backend { { music, videos, pictures } };

    // A real WAV file, as a recorder or a download would leave it.
    std::string makeWav(const std::string& name)
    {
        // Does nothing when the folder is already there, so the helpers can be called repeatedly
        // and in either order.
        fs::create_directories(dir / "inbox");
        const auto path = dir / ("inbox/" + name);
        ChildProcessOptions sox;
        sox.program = "sox";
        // With -n sox reads no input and synthesizes the sound: 0.2 s at 8000 samples a second is
        // 1600 mono samples of 16 bits, or 3200 bytes of audio. The path is an element of its own,
        // so a name with a space such as "take one.wav" stays one argument.
        sox.arguments = { "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "0.2", "sine", "440" };
        const auto result = ChildProcess::run(sox);
        // An ASSERT would not compile in a function that returns a value, so a failed sox is
        // reported here and the path is returned all the same.
        EXPECT_TRUE(result.succeeded()) << result.standardError;
        return path;
    }

    // The contents need not be real media: the tests below import a clip.mov that holds just
    // "moov" and a shot.JPG that holds "jpeg".
    std::string inboxFile(const std::string& name, const std::string& contents)
    {
        fs::create_directories(dir / "inbox");
        test::writeFile(dir / ("inbox/" + name), contents);
        return dir / ("inbox/" + name);
    }

    // Lists folders as well as files, relative to root. A missing root gives the same empty list
    // as an empty one, so a test that cares about the difference has to check existence itself.
    std::vector<std::string> filesUnder(const std::string& root)
    {
        std::vector<std::string> found;
        // The recursive iterator would throw on a root that does not exist.
        if (fs::exists(root)) {
            for (const auto& entry : fs::recursive_directory_iterator(root))
                found.push_back(fs::relative(entry.path(), root).string());
        }
        // Directory iteration has no defined order, and the callers compare whole lists.
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(LibraryImport, WavGoesIntoMusicAndItsPlaylist)
{
    const auto wav = makeWav("take one.wav");
    const auto applied = ActionExecutor::importToLibrary(
        importAction({ { "library_type", "music" }, { "target_playlist", "Voice Notes" } }), wav, backend);

    // The reported path is the source, not the copy in the library, and the import offers no undo.
    EXPECT_EQ(applied, (Applied { wav, Undo::none(), std::nullopt }));
    EXPECT_EQ(test::readFile(music + "/take one.wav"), test::readFile(wav));
    // The playlist sits beside the track, so its entry is the bare file name rather than a full
    // path.
    EXPECT_EQ(test::readFile(music + "/Voice Notes.m3u8"), "#EXTM3U\ntake one.wav\n");
    EXPECT_TRUE(fs::exists(wav)) << "the matched file stays where it was";
}

TEST_F(LibraryImport, ConflictPoliciesOnASecondImport)
{
    const auto wav = makeWav("memo.wav");
    // Leaves memo.wav in Music, which is the copy that each policy below runs into.
    ActionExecutor::importToLibrary(importAction({}), wav, backend);

    // No "on_conflict", or one that is no policy, means skip.
    for (const auto& policy : { JSONValue(), JSONValue("Skip"), JSONValue(3), JSONValue("skip") }) {
        JSONValue::Object params;
        // A null entry stands for the missing parameter: the key is left out rather than set to
        // null.
        if (!policy.isNull())
            params["on_conflict"] = policy;
        EXPECT_EQ(actionFailure([&] { ActionExecutor::importToLibrary(importAction(params), wav, backend); }),
            "Skip — file already exists in Music");
    }

    // Rename keeps the first copy and puts the counter before the extension, which gives "memo
    // (1).wav".
    ActionExecutor::importToLibrary(importAction({ { "on_conflict", "rename" } }), wav, backend);
    EXPECT_EQ(filesUnder(music), (std::vector<std::string> { "memo (1).wav", "memo.wav" }));

    // Replace removes every copy of the same name and size, then imports.
    ActionExecutor::importToLibrary(importAction({ { "on_conflict", "replace" } }), wav, backend);
    // "memo (1).wav" has the same size but another name, so it stays. The new copy takes the name
    // memo.wav again, not "memo (2).wav".
    EXPECT_EQ(filesUnder(music), (std::vector<std::string> { "memo (1).wav", "memo.wav" }));
    EXPECT_EQ(test::readFile(music + "/memo.wav"), test::readFile(wav));
}

// Each bad case goes through the run and the plan, and both must refuse it with the same words
// before a library folder is made.
TEST_F(LibraryImport, FormatAndLibraryTypeFailures)
{
    const auto pdf = inboxFile("report.pdf", "%PDF-1.4\n");
    const auto movie = inboxFile("clip.mov", "moov");
    const auto photo = inboxFile("shot.JPG", "jpeg");
    // A folder with an audio extension: the name alone would pass, so this shows that the item
    // must also be a file.
    fs::create_directories(dir / "inbox/folder.wav");
    struct Case {
        JSONValue::Object params;
        std::string path;
        std::string failure;
    };
    // A missing file gets the same format message as an unsuitable one. The last two cases use a
    // photo that Photos would accept, so the library type alone is at fault: "Photos" fails
    // because the match is case-sensitive, "books" because it is no known type.
    const Case cases[] = {
        { { { "library_type", "tv" } }, pdf,
            "File format not supported by TV — requires a video file (MP4, MOV, M4V, etc.)" },
        { {}, pdf, "File format not supported by Music — requires an audio file (MP3, AAC, WAV, AIFF, ALAC, etc.)" },
        { { { "library_type", "photos" } }, pdf,
            "File format not supported by Photos — requires an image or video file (JPEG, PNG, TIFF, HEIC, RAW, MP4, "
            "MOV, etc.)" },
        { { { "library_type", "music" } }, movie,
            "File format not supported by Music — requires an audio file (MP3, AAC, WAV, AIFF, ALAC, etc.)" },
        { { { "library_type", "music" } }, dir / "inbox/folder.wav",
            "File format not supported by Music — requires an audio file (MP3, AAC, WAV, AIFF, ALAC, etc.)" },
        { { { "library_type", "music" } }, dir / "inbox/missing.wav",
            "File format not supported by Music — requires an audio file (MP3, AAC, WAV, AIFF, ALAC, etc.)" },
        { { { "library_type", "Photos" } }, photo, "Import to Library requires a 'library_type' parameter" },
        { { { "library_type", "books" } }, photo, "Import to Library requires a 'library_type' parameter" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(actionFailure([&] { ActionExecutor::importToLibrary(importAction(c.params), c.path, backend); }),
            c.failure);
        EXPECT_EQ(actionFailure([&] { ActionExecutor::planImportToLibrary(importAction(c.params), c.path, backend); }),
            c.failure);
    }
    // The setup above makes inbox and not home, so a library folder created by a refused import
    // would show up here.
    EXPECT_TRUE(filesUnder(dir / "home").empty());

    // A movie suits both Photos and TV; a "library_type" of another JSON
    // type counts as absent, which is Music.
    ActionExecutor::importToLibrary(importAction({ { "library_type", "photos" } }), movie, backend);
    // The policy is still skip, yet this import goes through: the copy just put in Pictures does
    // not count as an existing file for TV.
    ActionExecutor::importToLibrary(importAction({ { "library_type", "tv" } }), movie, backend);
    // An upper-case extension is accepted, and the copy keeps it, as "Pictures/shot.JPG" shows
    // below.
    ActionExecutor::importToLibrary(importAction({ { "library_type", "photos" } }), photo, backend);
    const auto wav = makeWav("x.wav");
    ActionExecutor::importToLibrary(importAction({ { "library_type", 1 } }), wav, backend);
    EXPECT_EQ(filesUnder(dir / "home"),
        (std::vector<std::string> { "Music", "Music/x.wav", "Pictures", "Pictures/clip.mov", "Pictures/shot.JPG",
            "Videos", "Videos/clip.mov" }));
}

TEST_F(LibraryImport, PlaylistNameThatLeavesTheLibraryIsRefusedBeforeAnyChange)
{
    const auto wav = makeWav("song.wav");
    // Puts a copy in place, so that replace would have something to delete if the name were
    // checked too late.
    ActionExecutor::importToLibrary(importAction({}), wav, backend);
    // The snapshot covers the whole temporary folder because the names climb out of the library:
    // from home/Music, "../x" leads to home/x and "../../x" to an x beside home.
    const auto before = filesUnder(dir.path());

    for (const auto& name : { "../x", "../../x", "..", "." }) {
        // The file is already in Music, so skip would normally report a duplicate. Getting the
        // name message under all three policies shows that the name is checked before the policy
        // is applied.
        for (const auto* policy : { "replace", "rename", "skip" }) {
            EXPECT_EQ(actionFailure([&] {
                ActionExecutor::importToLibrary(
                    importAction({ { "target_playlist", name }, { "on_conflict", policy } }), wav, backend);
            }),
                "Import to Music — the playlist name can't start with \".\" or contain \"/\" or a null character.")
                << name << " " << policy;
        }
    }
    const auto photo = inboxFile("a.png", "png");
    // From Pictures, "../x" leads to this folder. Since it exists, the refusal has to come from
    // the name and not from a missing target.
    fs::create_directories(dir / "home/x");
    EXPECT_EQ(actionFailure([&] {
        ActionExecutor::importToLibrary(
            importAction({ { "library_type", "photos" }, { "target_playlist", "../x" } }), photo, backend);
    }),
        "Import to Photos — the album name can't start with \".\" or contain \"/\" or a null character.");

    // Nothing was written anywhere, and replace did not remove the earlier copy.
    auto after = filesUnder(dir.path());
    // Takes out the two items the test itself added after the snapshot, so that what remains can
    // be compared with it directly.
    after.erase(std::remove(after.begin(), after.end(), "home/x"), after.end());
    after.erase(std::remove(after.begin(), after.end(), "inbox/a.png"), after.end());
    EXPECT_EQ(after, before);
}

// The run and the plan both name the folder that cannot be written and why,
// for every library alike.
TEST_F(LibraryImport, LibraryThatCannotBeWrittenNamesTheFolder)
{
    // Mode 0555 takes away the right to create entries in home. The library folders do not exist
    // yet, so an import would first have to make one there and cannot.
    fs::create_directories(dir / "home");
    ::chmod((dir / "home").c_str(), 0555);
    const std::string home = dir / "home";
    struct Case {
        const char* library;
        std::string file;
        std::string message;
    };
    // The source files are made in inbox, outside the locked folder, and before the switch to an
    // ordinary user.
    const Case cases[] = {
        { "music", makeWav("a.wav"),
            "Import to Music — the folder " + music + " can't be created, because " + home
                + " can't be written: Permission denied." },
        { "tv", inboxFile("c.mp4", "mp4"),
            "Import to TV — the folder " + videos + " can't be created, because " + home
                + " can't be written: Permission denied." },
        { "photos", inboxFile("b.png", "png"),
            "Import to Photos — the folder " + pictures + " can't be created, because " + home
                + " can't be written: Permission denied." },
    };
    // Root is not held back by permission bits, so under root the imports would succeed despite
    // mode 0555.
    test::runAsOrdinaryUser([&] {
        for (const auto& c : cases) {
            const auto action = importAction({ { "library_type", c.library } });
            EXPECT_EQ(actionFailure([&] { ActionExecutor::importToLibrary(action, c.file, backend); }), c.message);
            // The plan does not fail as the run does: it returns normally, with the same message
            // as its description and a status that asks for confirmation.
            const auto plan = ActionExecutor::planImportToLibrary(action, c.file, backend);
            EXPECT_EQ(plan.status, DryRunStatus::needsConfirmation) << c.library;
            EXPECT_EQ(plan.description, c.message);
        }
    });
    // A library folder that exists but is shut names itself.
    ::chmod((dir / "home").c_str(), 0755);
    // Needs home writable again, hence the order: reopen home, make Music, then shut Music alone.
    fs::create_directories(music);
    ::chmod(music.c_str(), 0555);
    const auto wav = makeWav("d.wav");
    test::runAsOrdinaryUser([&] {
        // The folder exists this time, so the message blames it directly and says nothing about
        // creating it or about its parent.
        EXPECT_EQ(actionFailure([&] { ActionExecutor::importToLibrary(importAction({}), wav, backend); }),
            "Import to Music — the folder " + music + " can't be written: Permission denied.");
    });
}

TEST_F(LibraryImport, PlanFollowsTheLibraryAndThePolicy)
{
    const auto wav = makeWav("tune.wav");
    const auto plan = [&](const char* policy) {
        return ActionExecutor::planImportToLibrary(importAction({ { "on_conflict", policy } }), wav, backend);
    };
    // Plans are compared whole, so a field not set here has to keep its default. That includes the
    // status, which is left alone for the first import and set per case further down.
    ActionPlan expected;
    expected.kind = ActionKind::importToLibrary;
    expected.sourcePath = wav;
    // An import leaves the source in place, so the planned final path is the source path as well.
    expected.finalPath = wav;
    expected.description = "Import to Music";
    EXPECT_EQ(plan("skip"), expected);
    EXPECT_FALSE(fs::exists(music)) << "planning creates nothing";

    ActionExecutor::importToLibrary(importAction({}), wav, backend);
    struct Case {
        const char* policy;
        const char* description;
        DryRunStatus status;
    };
    // An unknown policy is planned as skip, just as it is run. Rename reads the same as a first
    // import: the plan does not mention the new name.
    const Case cases[] = {
        { "skip", "Skip — file already exists in Music", DryRunStatus::wouldSkip },
        { "nonsense", "Skip — file already exists in Music", DryRunStatus::wouldSkip },
        { "replace", "Import to Music (replacing existing file)", DryRunStatus::wouldRun },
        { "rename", "Import to Music", DryRunStatus::wouldRun },
    };
    for (const auto& c : cases) {
        // Between policies the description and the status are the two fields that may differ; the
        // kind and both paths carry over.
        expected.description = c.description;
        expected.status = c.status;
        EXPECT_EQ(plan(c.policy), expected) << c.policy;
    }
}

} // namespace
