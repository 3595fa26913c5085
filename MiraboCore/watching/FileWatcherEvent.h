#pragma once

#include <optional>
#include <string>

namespace mirabo {

// What the file watcher reports about a watched tree.
struct FileWatcherEvent {
    enum class Kind {
        // An item was created at the path or moved there.
        pathArrived,
        // Events below the path were lost; the subtree must be examined again.
        rescanSubtree,
    };

    Kind kind = Kind::pathArrived;
    std::string path;
    // An arrival by a move within the watched tree: where the item was.
    std::optional<std::string> movedFrom;

    static FileWatcherEvent pathArrived(std::string path, std::optional<std::string> movedFrom = std::nullopt)
    {
        return { Kind::pathArrived, std::move(path), std::move(movedFrom) };
    }
    static FileWatcherEvent rescanSubtree(std::string path) { return { Kind::rescanSubtree, std::move(path), std::nullopt }; }

    bool operator==(const FileWatcherEvent&) const = default;
};

} // namespace mirabo
