/*
 * Converts the record of one action to JSON and back, and puts the file back from such a record.
 * Each case of the variant is stored as an object with a "kind" string, and reading picks the case
 * by that string, with none for a missing or unknown one. Reverting dispatches on the same
 * variant: moves and copies go through the file system object, tags and colours through a tag
 * store, and none throws. The overload without a store passes the standard one.
 */
#include "actions/Undo.h"

#include "actions/ActionParams.h"
#include "actions/Destinations.h"
#include "actions/Revert.h"
#include "actions/TagActions.h"
#include "conditions/FinderTags.h"
#include "model/ActionError.h"
#include "model/Paths.h"
#include "platform/FileOps.h"
#include "platform/Trash.h"

#include <algorithm>

namespace mirabo {
namespace {

// Joins several lambdas into one visitor by inheriting their call operators, and std::visit picks
// the one that fits the held case. A new case in Undo does not compile until both visitors below
// handle it.
template <typename... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// A missing member and one of another type both read as an empty string, so fromJSON needs no
// error path.
std::string stringMember(const JSONValue& json, std::string_view key)
{
    const JSONValue* member = json[key];
    if (!member)
        return {};
    return member->stringValue().value_or(std::string());
}

std::vector<std::string> tagsMember(const JSONValue& json)
{
    return ActionExecutor::stringElements(json, "tags").value_or(std::vector<std::string>());
}

// Keeps an absent value apart from false, so that the caller can choose the default.
std::optional<bool> boolMember(const JSONValue& json, std::string_view key)
{
    const JSONValue* member = json[key];
    return member ? member->boolValue() : std::nullopt;
}

// The colour labels of a colour record; none in a record written before
// they were kept. A label that cannot be read is left out.
std::optional<std::vector<Undo::Color::Label>> colorLabels(const JSONValue& json)
{
    const JSONValue* member = json["labels"];
    const auto* array = member ? member->arrayValue() : nullptr;
    // No array and an empty array mean different things to revertColor: the first puts back the
    // previous colour by name, the second takes every colour label away.
    if (!array)
        return std::nullopt;
    std::vector<Undo::Color::Label> labels;
    for (const auto& element : *array) {
        const JSONValue* tag = element["tag"];
        const JSONValue* at = element["at"];
        const auto text = tag ? tag->stringValue() : std::nullopt;
        const auto place = at ? at->numberPayload() : std::nullopt;
        // The range is checked before the cast, because converting a double that does not fit an
        // integer is undefined. NaN fails the comparisons and is left out too.
        if (text && place && *place >= 0 && *place < 1e9)
            labels.push_back({ *text, static_cast<int64_t>(*place) });
    }
    return labels;
}

// The tags with every colour label the record holds put back in its place,
// and only those: a colour set since goes, as the action's own would.
std::vector<std::string> withColorLabels(std::vector<std::string> tags, const std::vector<Undo::Color::Label>& labels)
{
    std::erase_if(tags, FinderTags::isColorLabel);
    // The labels must be in ascending order of place, as each insertion shifts what follows. Say
    // the tags were Work, R, Home, B with R and B as colour labels at 1 and 3. From Work and Home,
    // R goes in at 1, giving Work, R, Home, and B then goes in at 3, which restores the former
    // order.
    for (const auto& label : labels) {
        // If tags have been removed since, the old place may lie past the end, where inserting is
        // undefined; the label then goes last.
        const auto at = std::min<std::size_t>(static_cast<std::size_t>(label.at), tags.size());
        tags.insert(tags.begin() + static_cast<std::ptrdiff_t>(at), label.tag);
    }
    return tags;
}

void revertColor(const TagStore& store, const Undo::Color& color)
{
    // A record without labels knows only one colour name, so the store sets that and the other
    // tags are not touched here.
    if (!color.labels) {
        store.setColorLabel(color.path, color.previous);
        return;
    }
    const auto tags = withColorLabels(store.read(color.path), *color.labels);
    // The attribute is removed only if nothing is left and there was nothing before. A plain tag
    // added since the action keeps the list non-empty, so it is written.
    if (tags.empty() && !color.hadTags)
        store.removeAll(color.path);
    else
        store.write(color.path, tags);
}

// One read-modify-write per recorded tag, so a failure leaves the tags
// handled before it reverted.
void revertTags(const TagStore& store, const std::string& path, const std::vector<std::string>& tags, bool add)
{
    // `add` is the direction of the revert, the opposite of the action's. A removed entry is
    // recorded with its colour number and goes back in that form, at the end of the list.
    for (const auto& tag : tags)
        store.write(path, ActionExecutor::withTag(store.read(path), tag, add));
}

void revertMove(const Undo::Move& move, const FileSystem& fs)
{
    // Checked before anything is touched, so a file that has since taken the old path is not
    // replaced and no folder is created.
    if (fileops::exists(move.from))
        throw ActionError("cannot restore " + move.from + ": a file already exists there");
    const std::string folder = paths::deletingLastComponent(move.from);
    // Recreating the former folder on a volume that is not mounted would
    // put the file on the system disk instead.
    if (const auto volume = fs.unmountedVolume(folder))
        throw ActionError(ActionExecutor::disconnectedVolumeMessage(*volume));
    fs.createDirectories(folder);
    fs.moveItem(move.to, move.from);
    // Done after the move, so a move that throws leaves the trash's own record in place. The undo
    // record does not say whether the item went to the trash, so each restored path is passed on.
    if (const auto trash = Trash::homeTrash())
        Trash::forgetItem(move.to, *trash);
}

} // namespace

JSONValue Undo::toJSON() const
{
    return std::visit(
        Overloaded {
            [](const Move& m) {
                return JSONValue(JSONValue::Object { { "kind", "move" }, { "from", m.from }, { "to", m.to } });
            },
            [](const Copy& c) {
                return JSONValue(JSONValue::Object { { "kind", "copy" }, { "copy", c.copy } });
            },
            [](const AddTags& t) {
                return JSONValue(JSONValue::Object {
                    { "kind", "add_tags" }, { "path", t.path }, { "tags", JSONValue::stringArray(t.tags) } });
            },
            [](const RemoveTags& t) {
                return JSONValue(JSONValue::Object {
                    { "kind", "remove_tags" }, { "path", t.path }, { "tags", JSONValue::stringArray(t.tags) } });
            },
            [](const Color& c) {
                JSONValue::Object object { { "kind", "color" }, { "path", c.path }, { "previous", c.previous } };
                // Both members are written together, since revertColor looks at hadTags only when
                // there are labels. An empty list is still written and reads back as a list, not
                // as absent.
                if (c.labels) {
                    JSONValue::Array labels;
                    for (const auto& label : *c.labels)
                        labels.push_back(JSONValue::Object {
                            { "tag", label.tag }, { "at", JSONValue(static_cast<double>(label.at)) } });
                    object["labels"] = std::move(labels);
                    object["had_tags"] = c.hadTags;
                }
                return JSONValue(std::move(object));
            },
            [](const None&) {
                return JSONValue(JSONValue::Object { { "kind", "none" } });
            },
        },
        value);
}

Undo Undo::fromJSON(const JSONValue& json)
{
    const auto* object = json.objectPayload();
    if (!object || object->empty())
        return none();
    const JSONValue* kindMember = json["kind"];
    const auto kind = kindMember ? kindMember->stringValue() : std::nullopt;
    if (!kind)
        return none();
    if (*kind == "move")
        return Move { stringMember(json, "from"), stringMember(json, "to") };
    if (*kind == "copy")
        return Copy { stringMember(json, "copy") };
    if (*kind == "add_tags")
        return AddTags { stringMember(json, "path"), tagsMember(json) };
    if (*kind == "remove_tags")
        return RemoveTags { stringMember(json, "path"), tagsMember(json) };
    // Without "had_tags" the value is true, so a revert that ends with no tags writes an empty
    // list and keeps the attribute.
    if (*kind == "color")
        return Color { stringMember(json, "path"), stringMember(json, "previous"), colorLabels(json),
            boolMember(json, "had_tags").value_or(true) };
    // A kind this code does not know becomes none, which revert refuses by throwing.
    return none();
}

} // namespace mirabo

namespace mirabo::ActionExecutor {

void revert(const Undo& undo, const FileSystem& fs)
{
    revert(undo, TagStore::standard(), fs);
}

void revert(const Undo& undo, const TagStore& tags, const FileSystem& fs)
{
    // Added tags are withdrawn with false and removed ones put back with true.
    std::visit(Overloaded {
                   [&](const Undo::Move& move) { revertMove(move, fs); },
                   [&](const Undo::Copy& copy) {
                       // A copy that is already gone counts as undone and raises no error.
                       if (fileops::exists(copy.copy))
                           fs.removeItem(copy.copy);
                   },
                   [&](const Undo::AddTags& added) { revertTags(tags, added.path, added.tags, false); },
                   [&](const Undo::RemoveTags& removed) { revertTags(tags, removed.path, removed.tags, true); },
                   [&](const Undo::Color& color) { revertColor(tags, color); },
                   [](const Undo::None&) { throw ActionError("this action cannot be undone"); },
               },
        undo.value);
}

} // namespace mirabo::ActionExecutor
