#include "actions/Undo.h"

#include "actions/Destinations.h"
#include "actions/Revert.h"
#include "model/ActionError.h"
#include "model/Paths.h"
#include "platform/FileOps.h"
#include "platform/Trash.h"

#include <algorithm>
#include <stdexcept>

namespace mirabo {
namespace {

template <typename... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

std::string stringMember(const JSONValue& json, std::string_view key)
{
    const JSONValue* member = json[key];
    if (!member)
        return {};
    return member->stringValue().value_or(std::string());
}

std::vector<std::string> tagsMember(const JSONValue& json)
{
    std::vector<std::string> tags;
    const JSONValue* member = json["tags"];
    if (!member || !member->arrayValue())
        return tags;
    for (const auto& element : *member->arrayValue()) {
        if (auto text = element.stringValue())
            tags.push_back(std::move(*text));
    }
    return tags;
}

const TagStore& requireTagStore(const TagStore* tags)
{
    if (!tags)
        throw std::logic_error("reverting a tag or colour record needs a tag store");
    return *tags;
}

void revertMove(const Undo::Move& move, const FileSystem& fs)
{
    if (fileops::exists(move.from))
        throw ActionError("cannot restore " + move.from + ": a file already exists there");
    const std::string folder = paths::deletingLastComponent(move.from);
    // Recreating the former folder on a volume that is not mounted would
    // put the file on the system disk instead.
    if (const auto volume = fs.unmountedVolume(folder))
        throw ActionError(ActionExecutor::disconnectedVolumeMessage(*volume));
    fs.createDirectories(folder);
    fs.moveItem(move.to, move.from);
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
                return JSONValue(
                    JSONValue::Object { { "kind", "color" }, { "path", c.path }, { "previous", c.previous } });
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
    if (*kind == "color")
        return Color { stringMember(json, "path"), stringMember(json, "previous") };
    return none();
}

} // namespace mirabo

namespace mirabo::ActionExecutor {

void revert(const Undo& undo, const TagStore* tags, const FileSystem& fs)
{
    std::visit(Overloaded {
                   [&](const Undo::Move& move) { revertMove(move, fs); },
                   [&](const Undo::Copy& copy) {
                       if (fileops::exists(copy.copy))
                           fs.removeItem(copy.copy);
                   },
                   [&](const Undo::AddTags& added) {
                       const TagStore& store = requireTagStore(tags);
                       // One read-modify-write per tag, so a failure leaves
                       // the tags handled before it reverted.
                       for (const auto& tag : added.tags) {
                           auto current = store.read(added.path);
                           current.erase(std::remove(current.begin(), current.end(), tag), current.end());
                           store.write(added.path, current);
                       }
                   },
                   [&](const Undo::RemoveTags& removed) {
                       const TagStore& store = requireTagStore(tags);
                       for (const auto& tag : removed.tags) {
                           auto current = store.read(removed.path);
                           if (std::find(current.begin(), current.end(), tag) == current.end())
                               current.push_back(tag);
                           store.write(removed.path, current);
                       }
                   },
                   [&](const Undo::Color& color) { requireTagStore(tags).setColorLabel(color.path, color.previous); },
                   [](const Undo::None&) { throw ActionError("this action cannot be undone"); },
               },
        undo.value);
}

} // namespace mirabo::ActionExecutor
