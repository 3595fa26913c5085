#pragma once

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

    static FileWatcherEvent pathArrived(std::string path) { return { Kind::pathArrived, std::move(path) }; }
    static FileWatcherEvent rescanSubtree(std::string path) { return { Kind::rescanSubtree, std::move(path) }; }

    bool operator==(const FileWatcherEvent&) const = default;
};

} // namespace mirabo
