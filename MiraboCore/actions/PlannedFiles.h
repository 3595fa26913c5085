#pragma once

#include "model/Time.h"
#include "platform/TemporaryItems.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirabo {

// What a plan reads of the file system. The disk view reads the disk as it
// stands, which is what the rule run plans against just before it executes.
// Dry Run plans against PlannedFiles instead: the disk as the actions it has
// already planned would leave it, so that a chain of actions is planned the
// way the run will carry it out.
class PlanningView {
public:
    virtual ~PlanningView() = default;

    // The view of the disk as it stands.
    static const PlanningView& disk();

    // Whether anything, a dangling symbolic link included, stands at `path`.
    virtual bool exists(const std::string& path) const = 0;
    // Where the content of the item at `path` really lies: its size, dates,
    // kind and text are read there. `path` itself for an item that no planned
    // action has moved, and for one that an action would make anew.
    virtual std::string contentPath(const std::string& path) const = 0;
    // The item's tag strings, its colour label among them.
    virtual std::vector<std::string> tags(const std::string& path) const = 0;

    // Whether what stands at `path` is a folder, links not followed.
    virtual bool isFolder(const std::string& path) const;

    // Whether what stands at `path` is the item that stands there on disk,
    // unmoved (its tags may be planned to change).
    virtual bool holdsDiskItem(const std::string& path) const = 0;

    // The modification date the item at `path` will have by then when
    // planned actions change it: a folder that an item is planned to arrive
    // in or leave is modified when that happens. None: as read at its
    // content path.
    virtual std::optional<SystemTime> plannedModification(const std::string& path) const;

    // Called by the plan of an expansion of the archive at `path` into
    // `topItem` (or, with `container`, into a folder of its own). Throws
    // what the expansion would throw. The disk view leaves that to the
    // execution.
    virtual void rehearseExpansion(const std::string& path, bool container, const std::string& topItem) const;

    // The item whose tags are the ones of the item at `path`: tags are read
    // and written through symbolic links, so for a link the item it leads
    // to, as the view sees it (a relative link moved elsewhere leads
    // elsewhere). `path` itself for anything else.
    std::string labelHolder(const std::string& path) const;
};

// The disk seen through the actions planned so far. Paths are compared after
// standardizing. Every planned change is kept by planned path: an item
// that left a place (with everything below it), or one that arrived there,
// knowing where its content lies on disk and, once a tag or colour action has
// been planned for it, its planned tags. A folder that an item is planned to
// arrive in or leave is kept as modified at that moment. The disk itself is never touched,
// so a content path stays valid whatever is planned later.
//
// Items that actions would make anew (an archive, an expanded archive) are
// made for real in a private scratch folder of the temporary folder when a plan needs
// to read them, so that their size, dates and contents are the ones the run
// will meet; the scratch folder goes with the object.
class PlannedFiles final : public PlanningView {
public:
    PlannedFiles() = default;
    ~PlannedFiles() override;
    PlannedFiles(const PlannedFiles&) = delete;
    PlannedFiles& operator=(const PlannedFiles&) = delete;

    bool exists(const std::string& path) const override;
    std::string contentPath(const std::string& path) const override;
    std::vector<std::string> tags(const std::string& path) const override;
    bool isFolder(const std::string& path) const override;

    // The planned tags when an action changed them; none when they are still
    // the stored ones.
    std::optional<std::vector<std::string>> plannedTags(const std::string& path) const;

    // The item and what was planned below it leave `from` for `to`.
    void move(const std::string& from, const std::string& to);
    // The same, with the item staying at `from` too.
    void copy(const std::string& from, const std::string& to);
    // The archive of the item at `source` (as planned now), to stand at `path`.
    void createArchive(const std::string& path, const std::string& source);
    // The expanded item of the archive whose content lies at `archive`, to
    // stand at `path`.
    void createExpansion(
        const std::string& path, const std::string& archive, bool container, const std::string& topItem);
    void remove(const std::string& path);
    // The folder and its missing parents, as an action creates the folder it
    // puts an item into.
    void createFolders(const std::string& path);
    void setTags(const std::string& path, std::vector<std::string> tags);

    // Also whether the item a walk found at `path` is still there: neither
    // it nor a folder holding it has left, and nothing (not even a copy of
    // it) has taken its place.
    bool holdsDiskItem(const std::string& path) const override;
    std::optional<SystemTime> plannedModification(const std::string& path) const override;
    // Expands the archive in the scratch folder; what it gives is kept for
    // createExpansion.
    void rehearseExpansion(const std::string& path, bool container, const std::string& topItem) const override;

private:
    struct Making;
    struct Record {
        bool present = false;
        // Where the content lies on disk; none for a new item.
        std::optional<std::string> content;
        // The item is the one on disk at `content`, not a copy of it.
        bool original = false;
        std::optional<std::vector<std::string>> tags;
        std::shared_ptr<const Making> making;
        // When an item was last planned to arrive in this folder or leave it.
        std::optional<SystemTime> modified;
    };
    // How a new item's content is made: an archive of `source` holding it
    // under `name`, with what was planned below the source by then.
    struct Making {
        std::string source;
        std::string name;
        std::map<std::string, Record> below;
        mutable std::optional<std::string> made;
        mutable bool failed = false;
    };
    struct Rehearsal {
        std::string made;
        std::optional<std::string> failure;
    };
    // The expansion of the archive whose content lies at `archive`, made at
    // the first request.
    const Rehearsal& rehearsal(const std::string& archive, bool container, const std::string& topItem) const;
    // The record that decides `path`: the one at `path` or at the nearest
    // folder above it, with the rest of the path below that folder.
    struct Decision {
        const Record* record = nullptr;
        std::string key;
        std::string rest;
    };
    Decision decide(const std::string& path) const;
    // What stands at `path` now, as a record of its own.
    Record recordOf(const std::string& path) const;
    // The records strictly below `path`, keyed by the rest of their path.
    std::map<std::string, Record> recordsBelow(const std::string& path) const;
    void eraseFrom(const std::string& path);
    // The folder holding `path` is modified now.
    void touchParent(const std::string& path);
    // Builds at `target` the item whose disk content lies at `source`, with
    // the records planned below it (keyed by the rest of their path) applied.
    void materialize(const std::string& source, const std::map<std::string, Record>& below,
        const std::string& target) const;
    void place(const std::string& path, Record record, const std::map<std::string, Record>& below);

    // The content path of a record that stands, made now when need be.
    std::optional<std::string> contentOf(const Record& record) const;
    // A new empty folder of our own in the scratch folder.
    std::string scratchFolder() const;

    std::map<std::string, Record> m_records;
    // By archive content path, container and top item.
    mutable std::map<std::string, Rehearsal> m_rehearsals;
    mutable std::string m_scratch;
    // Goes after the folder has been removed.
    mutable std::unique_ptr<TemporaryItemRecord> m_scratchRecord;
    mutable int m_scratchCount = 0;
};

} // namespace mirabo
