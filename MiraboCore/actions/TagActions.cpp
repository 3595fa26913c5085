/*
 * Changes a file's tags and colour label, and predicts such changes without making them. The
 * functions that perform an action read the stored tags first, write the change and return an undo
 * record built from the earlier state. The predicting ones work on a list of tags in memory, which
 * wouldChange reads from the file. Both sides share the parameter reading and the entry matching,
 * so they agree on what counts as the same tag. A small store class lets the undo code reach the
 * same attribute through an interface.
 */
#include "actions/TagActions.h"

#include "actions/ActionParams.h"
#include "actions/RenamePatterns.h"
#include "actions/Revert.h"
#include "conditions/FinderTags.h"
#include "conditions/TextMatch.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "model/Text.h"

#include <algorithm>

namespace mirabo {
namespace {

// The single-tag key of rules written before tag lists existed.
constexpr std::string_view legacyTagKey = "tag";

// Forwards to FinderTags and holds no state, so one const instance can be shared.
class FinderTagStore final : public TagStore {
public:
    // Reverting changes the tags, so a damaged attribute is refused rather
    // than read as none and overwritten.
    std::vector<std::string> read(const std::string& path) const override { return FinderTags::readForChange(path); }
    void write(const std::string& path, const std::vector<std::string>& tags) const override
    {
        FinderTags::write(path, tags);
    }
    void setColorLabel(const std::string& path, const std::string& color) const override
    {
        FinderTags::setColorLabel(path, color);
    }
    void removeAll(const std::string& path) const override { FinderTags::removeAll(path); }
};

} // namespace

const TagStore& TagStore::standard()
{
    // Built on the first call, once even if several threads arrive together, and kept until the
    // program ends.
    static const FinderTagStore instance;
    return instance;
}

} // namespace mirabo

namespace mirabo::ActionExecutor {

std::vector<std::string> paramTags(const Action& action)
{
    // The test is for presence, not content: a list that is found but empty still wins over the
    // legacy key.
    if (auto tags = stringElements(action.params, ActionParam::tags))
        return std::move(*tags);
    if (auto tag = optionalStringParam(action, legacyTagKey))
        return { std::move(*tag) };
    return {};
}

bool containsTag(const std::vector<std::string>& tags, std::string_view tag)
{
    return std::any_of(tags.begin(), tags.end(), [&](const std::string& entry) { return unicodeEquals(entry, tag); });
}

std::vector<std::string> withTag(std::vector<std::string> tags, const std::string& tag, bool add)
{
    // Removal here compares whole entries, unlike isTagNamed: taking away "Work" leaves "Work\n4"
    // in place. Reverting an add relies on this to withdraw just the entry that was added.
    if (!add)
        std::erase_if(tags, [&](const std::string& entry) { return unicodeEquals(entry, tag); });
    else if (!containsTag(tags, tag))
        tags.push_back(tag);
    return tags;
}

bool isTagNamed(std::string_view entry, std::string_view tag)
{
    if (unicodeEquals(entry, tag))
        return true;
    const auto feed = entry.find('\n');
    // With nothing after the line feed, all_of below would be true for the empty suffix and
    // "Work\n" would pass as "Work", so that form is refused first.
    if (feed == std::string_view::npos || feed + 1 == entry.size())
        return false;
    const auto suffix = entry.substr(feed + 1);
    // "Work\n4" has its feed at 4 and the suffix "4", so it is the tag "Work"; "Work\nold" is not,
    // as its suffix is not all digits.
    const bool colourNumber = std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; });
    return colourNumber && unicodeEquals(entry.substr(0, feed), tag);
}

Applied applyTags(const Action& action, const std::string& path, bool add)
{
    // Read for a change: tags that cannot be read are never replaced.
    const auto before = FinderTags::readForChange(path);
    std::vector<std::string> changed;
    for (const auto& tag : paramTags(action)) {
        // A fresh read per tag: what another program wrote meanwhile is kept.
        auto tags = FinderTags::readForChange(path);
        if (add) {
            // Compared with the first read, so tags the file already had stay out of the record
            // and an undo will not take them away. With {"A"} stored and the parameters "A", "B",
            // "B", the record holds "B" once.
            if (!containsTag(before, tag) && !containsTag(changed, tag))
                changed.push_back(tag);
            tags = withTag(std::move(tags), tag, true);
        } else {
            // The undo record keeps each entry as it was stored, colour
            // number included, so that reverting brings the colour back.
            for (const auto& entry : before) {
                if (isTagNamed(entry, tag) && !containsTag(changed, entry))
                    changed.push_back(entry);
            }
            // Removing "Work" from {"Work\n4", "Home"} records "Work\n4" and leaves {"Home"}.
            std::erase_if(tags, [&](const std::string& entry) { return isTagNamed(entry, tag); });
        }
        // Runs once per tag in the action, even when that tag changed nothing. An action without
        // tags writes nothing and returns an empty list in its record.
        FinderTags::write(path, tags);
    }
    if (add)
        return Applied { path, Undo::AddTags { path, std::move(changed) }, std::nullopt };
    return Applied { path, Undo::RemoveTags { path, std::move(changed) }, std::nullopt };
}

Applied setColor(const Action& action, const std::string& path)
{
    const auto color = optionalStringParam(action, ActionParam::color).value_or(std::string());
    // Read for a change, as the label is set: the record must hold what the
    // file had, or the undo could not give every colour back.
    const auto before = FinderTags::readForChange(path);
    std::vector<Undo::Color::Label> labels;
    // `at` counts all tags, not just colour labels: a label that is second of three tags is
    // recorded with place 1. The labels come out in ascending order of place, which the revert
    // needs when it inserts them again.
    for (std::size_t at = 0; at < before.size(); ++at) {
        if (FinderTags::isColorLabel(before[at]))
            labels.push_back({ before[at], static_cast<int64_t>(at) });
    }
    FinderTags::setColorLabel(path, color);
    // The last member tells whether the file had any tag at all, so that the revert can choose
    // between an empty list and no attribute.
    return Applied { path, Undo::Color { path, FinderTags::colorName(before), std::move(labels), !before.empty() },
        std::nullopt };
}

bool wouldChange(const Action& action, const std::string& path)
{
    switch (action.kind) {
    case ActionKind::rename:
        try {
            const auto pattern = optionalStringParam(action, ActionParam::pattern).value_or(std::string());
            return applyRenamePattern(pattern, path) != paths::lastComponent(path);
        } catch (const std::exception&) {
            // A pattern that cannot be applied counts as a change, so it is not mistaken for a
            // rename to the same name.
            return true;
        }
    case ActionKind::addTag:
    case ActionKind::removeTag:
    case ActionKind::setColorLabel:
        // Nothing is written on this path, so the plain read is used and not the one meant for
        // changes.
        return tagsWouldChange(action, FinderTags::read(path));
    default:
        return true;
    }
}

bool tagsWouldChange(const Action& action, const std::vector<std::string>& present)
{
    switch (action.kind) {
    case ActionKind::addTag:
    case ActionKind::removeTag: {
        const bool add = action.kind == ActionKind::addTag;
        const auto tags = paramTags(action);
        if (add)
            return std::any_of(
                tags.begin(), tags.end(), [&](const std::string& tag) { return !containsTag(present, tag); });
        // With no tags in the action, any_of is false for both add and remove, so such an action
        // changes nothing.
        return std::any_of(tags.begin(), tags.end(), [&](const std::string& tag) {
            return std::any_of(
                present.begin(), present.end(), [&](const std::string& entry) { return isTagNamed(entry, tag); });
        });
    }
    case ActionKind::setColorLabel: {
        const auto color = optionalStringParam(action, ActionParam::color).value_or(std::string());
        // Only the parameter is lowercased here. An empty parameter equals the empty name of an
        // item without a colour, so clearing nothing is no change.
        return textMatch::lowercased(color) != FinderTags::colorName(present);
    }
    default:
        return true;
    }
}

std::vector<std::string> tagsAfter(const Action& action, std::vector<std::string> tags)
{
    switch (action.kind) {
    case ActionKind::addTag:
        // Each tag is applied to the result of the one before, so a name repeated in the action is
        // appended once.
        for (const auto& tag : paramTags(action))
            tags = withTag(std::move(tags), tag, true);
        return tags;
    case ActionKind::removeTag:
        for (const auto& tag : paramTags(action))
            std::erase_if(tags, [&](const std::string& entry) { return isTagNamed(entry, tag); });
        return tags;
    case ActionKind::setColorLabel:
        return FinderTags::withColorLabel(
            std::move(tags), optionalStringParam(action, ActionParam::color).value_or(std::string()));
    default:
        return tags;
    }
}

} // namespace mirabo::ActionExecutor
