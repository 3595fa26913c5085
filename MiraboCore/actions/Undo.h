#pragma once

#include "model/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirabo {

// The least information needed to put a file back as it was after one
// action. Stored in the history as the JSON object of toJSON().
struct Undo {
    struct Move {
        std::string from;
        std::string to;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Copy {
        std::string copy;
        friend bool operator==(const Copy&, const Copy&) = default;
    };
    struct AddTags {
        std::string path;
        std::vector<std::string> tags;
        friend bool operator==(const AddTags&, const AddTags&) = default;
    };
    struct RemoveTags {
        std::string path;
        std::vector<std::string> tags;
        friend bool operator==(const RemoveTags&, const RemoveTags&) = default;
    };
    struct Color {
        // A colour label the file had: its tag string as stored and its
        // place among the file's tags.
        struct Label {
            std::string tag;
            int64_t at = 0;
            friend bool operator==(const Label&, const Label&) = default;
        };
        std::string path;
        std::string previous; // the first colour's name, "" when it had none
        // Every colour label the file had, in order. Records written before
        // these were kept have none, and put back `previous` alone.
        std::optional<std::vector<Label>> labels = std::nullopt;
        // Whether the file had any tag: one that had none is left without
        // the tag attribute, as it was.
        bool hadTags = true;
        friend bool operator==(const Color&, const Color&) = default;
    };
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };

    std::variant<Move, Copy, AddTags, RemoveTags, Color, None> value { None {} };

    Undo() = default;
    template <typename Case>
    Undo(Case c)
        : value(std::move(c))
    {
    }

    static Undo none() { return Undo(); }
    bool isReversible() const { return !std::holds_alternative<None>(value); }

    JSONValue toJSON() const;
    // Never fails: damaged or foreign records read as none, or as a record
    // with empty strings that the undo-safety test refuses.
    static Undo fromJSON(const JSONValue& json);

    friend bool operator==(const Undo&, const Undo&) = default;
};

// The result of executing one action.
struct Applied {
    std::string newPath;
    Undo undo;
    std::optional<std::string> copiedPath;
    // The item at `newPath` is the very one that was at the path: renamed
    // within its file system, not copied, so it keeps its identity and its
    // size and dates. False where that is not known.
    bool sameItem = false;

    // Equal by what was done; `sameItem` tells only how the item got there.
    friend bool operator==(const Applied& a, const Applied& b)
    {
        return a.newPath == b.newPath && a.undo == b.undo && a.copiedPath == b.copiedPath;
    }
};

} // namespace mirabo
