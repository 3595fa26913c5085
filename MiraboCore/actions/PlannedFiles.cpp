/*
 * Answers what the file system would look like after a series of planned actions, while the user's
 * own files stay as they are. Planned changes are records keyed by standardized path and laid over
 * the real disk: decide() finds the nearest record at or above a path, and queries read that
 * record's content from where it lies on disk now. Moves and copies take snapshots with recordOf()
 * and recordsBelow() and write them back with place(). Archives and expansions are really made, in
 * a scratch folder that the destructor removes, so even const queries can write files there and
 * fill caches.
 */
#include "actions/PlannedFiles.h"

#include "actions/ZipExpansion.h"
#include "actions/ZipExtractor.h"
#include "actions/ZipWriter.h"
#include "conditions/FinderTags.h"
#include "model/ActionError.h"
#include "model/Identifiers.h"
#include "model/Paths.h"
#include "platform/FileOps.h"
#include "platform/OwnedFolders.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace mirabo {
namespace {

// The view with nothing planned: a path is its own content. It holds no state, so one shared
// instance serves all callers.
class DiskView final : public PlanningView {
public:
    bool exists(const std::string& path) const override { return fileops::exists(path); }
    std::string contentPath(const std::string& path) const override { return path; }
    std::vector<std::string> tags(const std::string& path) const override { return FinderTags::read(path); }
    bool holdsDiskItem(const std::string&) const override { return true; }
};

std::string joined(const std::string& folder, const std::string& rest)
{
    return rest.empty() ? folder : paths::appendingComponent(folder, rest);
}

// Strictly below: "/a/b" is not below itself, and "/a/bc" is not below "/a/b" because the byte
// after the folder must be a slash.
bool isBelow(const std::string& path, const std::string& folder)
{
    // The root already ends in its slash, so the general test would look for a second one and
    // fail.
    if (folder == "/")
        return path.size() > 1 && path.front() == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

} // namespace

const PlanningView& PlanningView::disk()
{
    static const DiskView instance;
    return instance;
}

void PlanningView::rehearseExpansion(const std::string&, bool, const std::string&) const { }

std::optional<SystemTime> PlanningView::plannedModification(const std::string&) const { return std::nullopt; }

// lstat() does not follow links, so a link to a folder is no folder here. It looks at the content
// path, since a planned item may still lie elsewhere on disk.
bool PlanningView::isFolder(const std::string& path) const
{
    struct stat info { };
    return exists(path) && ::lstat(contentPath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Follows links one hop at a time through the view. The link is read where its content lies, but a
// relative target is resolved from the planned place: a link planned at /a/l with target "f" leads
// to /a/f. The result may be a path where nothing stands, when the last link dangles.
std::string PlanningView::labelHolder(const std::string& path) const
{
    // As many links in a row as the kernel follows before it gives up.
    constexpr int maximumHops = 40;
    std::string current = path;
    for (int hop = 0; hop < maximumHops && exists(current); ++hop) {
        const auto content = contentPath(current);
        struct stat info { };
        if (::lstat(content.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::string target(PATH_MAX, '\0');
        const auto length = ::readlink(content.c_str(), target.data(), target.size());
        if (length <= 0)
            return current;
        // readlink() writes no terminator and returns the length, so the buffer is cut to it;
        // otherwise the path would carry trailing null bytes.
        target.resize(static_cast<std::size_t>(length));
        current = paths::standardize(
            target.front() == '/' ? target : paths::appendingComponent(paths::deletingLastComponent(current), target));
    }
    return current;
}

// Walks up from the path until a record is found, so the deepest one wins. With records for /a and
// /a/b, asking for /a/b/c/d gives the record of /a/b and the rest "c/d". An empty rest means the
// record is for the path itself. The returned pointer leads into m_records and must not be kept
// once that record may be erased.
PlannedFiles::Decision PlannedFiles::decide(const std::string& path) const
{
    const std::string standard = paths::standardize(path);
    std::string key = standard;
    for (;;) {
        if (const auto found = m_records.find(key); found != m_records.end()) {
            // The rest starts after the key and its slash: index 5 for "/a/b". The root is its own
            // slash, so there it starts at 1.
            const auto restStart = key == "/" ? 1 : key.size() + 1;
            return { &found->second, key, key == standard ? std::string() : standard.substr(restStart) };
        }
        const std::string parent = paths::deletingLastComponent(key);
        if (parent.empty() || parent == key)
            return { nullptr, standard, {} };
        key = parent;
    }
}

// The nearest record overrules the disk. Below a present record, the item exists if the record's
// content holds it on disk; a folder that is merely planned has no content, so nothing exists
// below it without a record of its own.
bool PlannedFiles::exists(const std::string& path) const
{
    const auto decision = decide(path);
    if (!decision.record)
        return fileops::exists(decision.key);
    if (!decision.record->present)
        return false;
    if (decision.rest.empty())
        return true;
    const auto content = contentOf(*decision.record);
    return content && fileops::exists(joined(*content, decision.rest));
}

// After a planned move of /a/x to /b/x, the content of /b/x/f is still /a/x/f. The path itself
// comes back when there is no record, the item is absent or it has no content, so the result need
// not exist.
std::string PlannedFiles::contentPath(const std::string& path) const
{
    const auto decision = decide(path);
    if (!decision.record || !decision.record->present)
        return path;
    const auto content = contentOf(*decision.record);
    return content ? joined(*content, decision.rest) : path;
}

// Builds a planned archive when its content is first asked for. Copies of a record share one
// Making, so the archive is made once for all of them, and a failure is remembered too: later
// calls give no value instead of trying again.
std::optional<std::string> PlannedFiles::contentOf(const Record& record) const
{
    if (record.content || !record.making)
        return record.content;
    const auto& making = *record.making;
    if (!making.made && !making.failed) {
        try {
            // The archive holds the item under its planned name, which
            // counts in its size and in what it expands to.
            const auto folder = scratchFolder();
            std::string item = making.source;
            if (!making.below.empty()) {
                // The archive holds what earlier plans put into the folder
                // and lacks what they took out.
                item = paths::appendingComponent(folder, making.name);
                materialize(making.source, making.below, item);
            } else if (paths::lastComponent(making.source) != making.name) {
                item = paths::appendingComponent(folder, making.name);
                fileops::copyTree(making.source, item);
            }
            const auto archive = paths::appendingComponent(folder, "archive.zip");
            zip::writeZipArchive(item, archive);
            making.made = archive;
        } catch (...) {
            making.failed = true;
        }
    }
    return making.made;
}

// Lays out a folder as planned: a copy of what is on disk, then the records below it applied on
// top. Calling contentOf() for these may in turn build an archive planned inside the folder.
void PlannedFiles::materialize(
    const std::string& source, const std::map<std::string, Record>& below, const std::string& target) const
{
    fileops::copyTree(source, target);
    // A folder's record comes before those below it, so each one lands in
    // the folder as planned so far.
    for (const auto& [rest, record] : below) {
        const auto at = joined(target, rest);
        std::error_code error;
        // The copied item goes first in all cases; for a record that is not present, this removal
        // is the whole step.
        std::filesystem::remove_all(at, error);
        if (error)
            throw std::system_error(error, "clear " + at);
        if (!record.present)
            continue;
        // Without content, a record is either a planned folder, which is made empty, or an archive
        // that could not be built, which is left out.
        if (const auto content = contentOf(record))
            fileops::copyTree(*content, at);
        else if (!record.making && !OwnedFolders::makePrivate(AT_FDCWD, at).valid())
            throw std::system_error(errno, std::generic_category(), "create " + at);
    }
}

std::string PlannedFiles::scratchFolder() const
{
    // The scratch folder is made on first need, and each call then returns a fresh numbered folder
    // in it: "1", "2" and so on.
    if (m_scratch.empty()) {
        // The system's temporary folder, so that a Dry Run leaves no trace
        // even of an empty folder among the user's own.
        std::error_code error;
        const auto temporary = std::filesystem::temp_directory_path(error);
        const auto scratch = paths::appendingComponent(error ? "/tmp" : temporary.string(),
            std::string(TemporaryItems::dryRunScratchPrefix) + makeIdentifier());
        // It holds real copies of the user's files: recorded before it is
        // made, so that a Dry Run killed meanwhile leaves nothing behind
        // after the next start.
        auto record = std::make_unique<TemporaryItemRecord>(scratch);
        // Private, and never one that was already there (the name is random
        // and a link put in its place is not followed).
        if (!OwnedFolders::makePrivate(AT_FDCWD, scratch).valid())
            throw std::system_error(errno, std::generic_category(), "create a scratch folder");
        // Set only after the folder was made, so that after a failure the next call starts over
        // with a new name.
        m_scratch = scratch;
        m_scratchRecord = std::move(record);
    }
    const auto folder = paths::appendingComponent(m_scratch, std::to_string(++m_scratchCount));
    if (!OwnedFolders::makePrivate(AT_FDCWD, folder).valid())
        throw std::system_error(errno, std::generic_category(), "create a scratch folder");
    return folder;
}

// The folder is removed in the body, before the members go, so m_scratchRecord still exists while
// files are being deleted. Errors are dropped because a destructor must not throw.
PlannedFiles::~PlannedFiles()
{
    if (!m_scratch.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_scratch, ignored);
    }
}

const PlannedFiles::Rehearsal& PlannedFiles::rehearsal(
    const std::string& archive, bool container, const std::string& topItem) const
{
    // Null bytes part the fields because a path cannot contain one, so two different requests
    // cannot run together into the same key.
    const auto key = archive + '\0' + (container ? "container" : "single") + '\0' + topItem;
    auto found = m_rehearsals.find(key);
    if (found == m_rehearsals.end()) {
        const auto work = scratchFolder();
        // A failed expansion is kept with its message, so asking again gives the same answer
        // without unpacking again. A failure to make the scratch folder happens outside the try
        // and is not remembered.
        try {
            zip::expandZipArchive(
                archive, work, container ? zip::ResultLayout::container : zip::ResultLayout::singleItem);
            const auto made = container ? work : paths::appendingComponent(work, topItem);
            found = m_rehearsals.emplace(key, Rehearsal { made, std::nullopt }).first;
        } catch (const std::exception& error) {
            found = m_rehearsals.emplace(key, Rehearsal { {}, std::string(error.what()) }).first;
        }
    }
    return found->second;
}

void PlannedFiles::rehearseExpansion(const std::string& path, bool container, const std::string& topItem) const
{
    if (const auto& failure = rehearsal(contentPath(path), container, topItem).failure)
        throw ActionError(*failure);
}

// No value means that no tags were planned, even if the item has a record; an empty list means it
// is planned to have none. Items below a recorded folder do not take over its tags.
std::optional<std::vector<std::string>> PlannedFiles::plannedTags(const std::string& path) const
{
    const auto decision = decide(path);
    if (decision.record && decision.rest.empty())
        return decision.record->tags;
    return std::nullopt;
}

std::vector<std::string> PlannedFiles::tags(const std::string& path) const
{
    if (auto planned = plannedTags(path))
        return std::move(*planned);
    if (!exists(path))
        return {};
    return FinderTags::read(contentPath(path));
}

// A copy of the record at the path, or one worked out from the nearest record above or the disk.
// With /a moved to /b, /b/f gets the content /a/f and still counts as original.
PlannedFiles::Record PlannedFiles::recordOf(const std::string& path) const
{
    const auto decision = decide(path);
    if (decision.record && decision.rest.empty())
        return *decision.record;
    Record record;
    record.present = exists(path);
    if (record.present) {
        record.content = paths::standardize(contentPath(path));
        record.original = !decision.record || decision.record->original;
    }
    return record;
}

// Keys come back relative to the folder, so place() can put them under another one: below /a, the
// record for /a/b/c has the key "b/c". The folder's own record is not included.
std::map<std::string, PlannedFiles::Record> PlannedFiles::recordsBelow(const std::string& path) const
{
    const std::string folder = paths::standardize(path);
    std::map<std::string, Record> below;
    for (auto it = m_records.upper_bound(folder); it != m_records.end(); ++it) {
        // With the folder "/a", the key "/a-b" sorts before "/a/x" because '-' is a lower byte
        // than '/'. It must be passed over, not end the search.
        if (!isBelow(it->first, folder)) {
            // Keys below the folder sort together right after it, except
            // that names starting with a byte below '/' may come between.
            if (it->first.compare(0, folder.size(), folder) != 0)
                break;
            continue;
        }
        below.emplace(it->first.substr(folder == "/" ? 1 : folder.size() + 1), it->second);
    }
    return below;
}

void PlannedFiles::eraseFrom(const std::string& path)
{
    const std::string folder = paths::standardize(path);
    m_records.erase(folder);
    // recordsBelow() returns a copy, so erasing from m_records does not disturb this loop.
    for (const auto& [rest, record] : recordsBelow(folder))
        m_records.erase(joined(folder, rest));
}

// Earlier plans at and below the target are dropped first, or leftovers would show through the new
// item. Callers must take their snapshots before this call, since it may erase the records they
// come from.
void PlannedFiles::place(const std::string& path, Record record, const std::map<std::string, Record>& below)
{
    const std::string target = paths::standardize(path);
    eraseFrom(target);
    m_records[target] = std::move(record);
    for (const auto& [rest, each] : below)
        m_records[joined(target, rest)] = each;
    touchParent(target);
}

// Adding or removing an entry changes a folder's modification time, so the parent is given the
// present time. A parent without a record gets one that keeps its content.
void PlannedFiles::touchParent(const std::string& path)
{
    const auto parent = paths::deletingLastComponent(path);
    if (parent.empty() || parent == path)
        return;
    const auto now = std::chrono::system_clock::now();
    if (const auto found = m_records.find(parent); found != m_records.end()) {
        found->second.modified = now;
        return;
    }
    // Records below stay: they still decide what stands inside the folder.
    auto record = recordOf(parent);
    if (!record.present)
        return;
    record.modified = now;
    m_records[parent] = std::move(record);
}

void PlannedFiles::move(const std::string& from, const std::string& to)
{
    // Both snapshots must come before remove(), which erases these records. Placing comes last, so
    // an item moved onto its own path ends up present.
    auto record = recordOf(from);
    const auto below = recordsBelow(from);
    remove(from);
    place(to, std::move(record), below);
}

void PlannedFiles::copy(const std::string& from, const std::string& to)
{
    auto record = recordOf(from);
    auto below = recordsBelow(from);
    // The copies are new items, so holdsDiskItem() must not take them for the ones on disk, while
    // the records of the source stay as they are.
    record.original = false;
    for (auto& [rest, each] : below)
        each.original = false;
    place(to, std::move(record), below);
}

void PlannedFiles::createArchive(const std::string& path, const std::string& source)
{
    // The records below are captured now, so plans made later for the source do not change what
    // the archive will hold.
    auto making = std::make_shared<Making>(
        Making { contentPath(source), paths::lastComponent(source), recordsBelow(source), {}, false });
    // The empty tag list says "no tags"; leaving it without a value would send tags() to read them
    // from the disk.
    place(path, Record { true, std::nullopt, false, std::vector<std::string>(), std::move(making), std::nullopt }, {});
}

void PlannedFiles::createExpansion(
    const std::string& path, const std::string& archive, bool container, const std::string& topItem)
{
    // `archive` is used as a disk path as it stands, while rehearseExpansion() maps its path
    // through contentPath() first. Both share one cached expansion when they arrive at the same
    // path, layout and top item.
    const auto& made = rehearsal(archive, container, topItem);
    std::optional<std::string> content;
    if (!made.failure)
        content = paths::standardize(made.made);
    place(path, Record { true, std::move(content), false, std::vector<std::string>(), nullptr, std::nullopt }, {});
}

void PlannedFiles::remove(const std::string& path)
{
    // The empty record marks the item as gone. Merely erasing its record would let the item on
    // disk show through again.
    place(path, Record {}, {});
}

void PlannedFiles::createFolders(const std::string& path)
{
    // Works upwards until a folder stands. For /a/b/c with just /a there, it records /a/b/c, then
    // /a/b, and stops at /a, which gets a new modification time. A folder made again after a
    // planned removal starts without content, so its old files do not reappear.
    for (std::string folder = paths::standardize(path); !folder.empty() && !exists(folder);) {
        // Nothing is planned below a folder that does not stand, so records
        // below it stay as they are.
        m_records[folder] = Record { true, std::nullopt, false, std::vector<std::string>(), nullptr, std::nullopt };
        touchParent(folder);
        const auto parent = paths::deletingLastComponent(folder);
        if (parent == folder)
            break;
        folder = parent;
    }
}

// Replaces the whole list and leaves the parent's modification time alone, as no entry is added or
// removed.
void PlannedFiles::setTags(const std::string& path, std::vector<std::string> tags)
{
    const std::string key = paths::standardize(path);
    if (const auto found = m_records.find(key); found != m_records.end()) {
        found->second.tags = std::move(tags);
        return;
    }
    // Records below stay: they still decide what stands inside the item.
    auto record = recordOf(key);
    record.tags = std::move(tags);
    m_records[key] = std::move(record);
}

bool PlannedFiles::isFolder(const std::string& path) const
{
    // A folder an action would create has no content on disk yet.
    const auto decision = decide(path);
    // A planned archive has no content at first either; `making` tells it apart and sends it to
    // the lstat() test, which builds it.
    if (decision.record && decision.rest.empty() && decision.record->present && !decision.record->content
        && !decision.record->making)
        return true;
    return PlanningView::isFolder(path);
}

std::optional<SystemTime> PlannedFiles::plannedModification(const std::string& path) const
{
    const auto decision = decide(path);
    if (decision.record && decision.rest.empty() && decision.record->present)
        return decision.record->modified;
    return std::nullopt;
}

bool PlannedFiles::holdsDiskItem(const std::string& path) const
{
    const auto decision = decide(path);
    if (!decision.record)
        return true;
    // The item must be the original and stand at its own place: moved from /a to /b it does not
    // count, moved back to /a it does. Below a recorded folder, that folder's record decides.
    return decision.record->present && decision.record->original && decision.record->content == decision.key;
}

} // namespace mirabo
