/*
 * Generates random trees and rule sets, carries each out in a temporary folder and fails when the
 * planned and the recorded rows differ. The test seeds a Dice for each case, generateCase draws
 * the tree and rules from it, and failureOf builds them on disk and returns the differences as
 * text. On a failure, shrunk calls smallerCases and failureOf in turn until no smaller case fails,
 * and describe prints what is left. A Case holds no real paths, so it can be built again in a new
 * folder for each attempt. The draws form one sequence, so adding, removing or reordering one
 * changes the case that a seed stands for.
 */
#include "actions/ZipWriter.h"
#include "conditions/FinderTags.h"
#include "engine/DryRunComparison.h"
#include "engine/RuleFixtures.h"
#include "engine/TreeFixtures.h"
#include "model/JSONValue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Random small trees and rules: Dry Run must plan, for every walked entry,
// exactly the rows Run Now then records, and change nothing itself. The
// cases come from a fixed seed, so a failure is reproduced by running the
// test again; MIRABO_DRY_RUN_CASES asks for more cases, MIRABO_DRY_RUN_SEED
// for other ones.
namespace mirabo {
namespace {

using test::action;
using test::condition;
using test::rule;

using K = ConditionKind;
using O = Operator;
using A = ActionKind;

constexpr uint64_t defaultSeed = 20261216;
constexpr int defaultCases = 300;
// At present a case asks for at most 2 folders, 12 files and 2 links, 16 in all, so this limit
// matters only when those counts grow.
constexpr std::size_t maximumEntries = 40;

enum class EntryType { file, folder, link, archive };

// One entry of a generated tree, below the watched folder.
struct TreeEntry {
    // Relative to the watched folder, with no slash in front, such as "sub/report.pdf".
    std::string path;
    EntryType type = EntryType::file;
    // Bytes of content for a file. For an archive it is the length of its first item, and its
    // parity decides how many items there are: even means two, odd means one.
    std::size_t size = 0;
    // Modified 400 days ago (a folder once its items are made).
    bool old = false;
    // Links: the target, relative to the link's folder.
    std::string target;
    // Files: tagged "work" already, for the actions that remove it.
    bool tagged = false;
};

struct Case {
    std::vector<TreeEntry> tree;
    // Destinations hold "<in>" and "<out>" for the folders of the case.
    std::vector<Rule> rules;
};

// Small, portable and reproducible: the same numbers on every standard library.
class Dice {
public:
    // The standard fixes the numbers this engine gives for a seed, but not those of its
    // distributions, so the methods below take plain remainders instead.
    explicit Dice(uint64_t seed)
        : m_engine(seed)
    {
    }
    // Gives 0 to count - 1. The count must not be 0, as that would divide by zero.
    std::size_t below(std::size_t count) { return static_cast<std::size_t>(m_engine() % count); }
    // chance(40) holds for the draws 0 to 39 of 100. It uses up one number whatever the outcome.
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    // Returns a reference into the array. With a braced list the array is a temporary, so the
    // result must be used within the same full expression.
    template <typename T, std::size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }

private:
    std::mt19937_64 m_engine;
};

// Names with spaces and both spellings of an accented letter.
const char* const stems[] = { "a", "a b", "report", "Notes 2024", "caf\xC3\xA9", "cafe\xCC\x81", "x", "Report" };
const char* const extensions[] = { "pdf", "txt", "jpg", "md", "PDF", "" };
// The sizes lie on both sides of the limits used in size conditions: 50 falls between 7 and 100,
// and 1 KB between 100 and 2000. 7 is the only odd size, so it alone gives archives with one item.
const std::size_t sizes[] = { 0, 7, 100, 2000, 5000 };
const char* const folderNames[] = { "sub", "Sorted", "d\xC3\xA9j\xC3\xA0 vu", "photos.2024" };
// Before and after the names of the items they may lead to, in walk order.
const char* const linkNames[] = { "link to it", "Link", "A link", "zz link" };

Case generateCase(Dice& dice)
{
    Case made;
    std::set<std::string> taken;
    // An entry whose path is already taken is dropped without a word, so paths in the tree are
    // unique and the first entry wins.
    const auto add = [&](TreeEntry entry) {
        if (made.tree.size() < maximumEntries && taken.insert(entry.path).second)
            made.tree.push_back(std::move(entry));
    };
    // The empty string stands for the watched folder itself, so there is always a parent to draw
    // from.
    std::vector<std::string> folders { "" };
    for (std::size_t count = dice.below(3); count > 0; --count) {
        // The parent is drawn from folders made so far, so the second may lie inside the first.
        // This keeps parents ahead of their items in the tree, which build relies on.
        const std::string parent = folders[dice.below(folders.size())];
        const std::string path = (parent.empty() ? "" : parent + "/") + dice.pick(folderNames);
        if (taken.contains(path))
            continue;
        add({ path, EntryType::folder, 0, dice.chance(40), {}, false });
        folders.push_back(path);
    }
    std::vector<std::string> files;
    for (std::size_t count = 1 + dice.below(12); count > 0; --count) {
        const std::string folder = folders[dice.below(folders.size())];
        const bool archive = dice.chance(10);
        const std::string extension = archive ? "zip" : dice.pick(extensions);
        const std::string name = std::string(dice.pick(stems)) + (extension.empty() ? "" : "." + extension);
        const std::string path = (folder.empty() ? "" : folder + "/") + name;
        // Archives are never tagged, and for them the last draw is not made at all.
        add({ path, archive ? EntryType::archive : EntryType::file, dice.pick(sizes), dice.chance(30), {},
            !archive && dice.chance(20) });
        // The path is noted even if add dropped a duplicate. It still names an entry of the tree,
        // so a link may point to it.
        files.push_back(path);
    }
    // Links at the top, to a file or a folder that earlier entries may move,
    // rename or trash, or to nothing.
    for (std::size_t count = dice.chance(50) ? 1 + dice.below(2) : 0; count > 0; --count) {
        // Links lie directly in the watched folder, so a path from the tree serves as a relative
        // target unchanged. When there are folders, 40 in 100 links lead to one, 48 to a file (80%
        // of the other 60) and 12 to nothing.
        std::string target = "missing.txt";
        if (folders.size() > 1 && dice.chance(40))
            target = folders[1 + dice.below(folders.size() - 1)];
        else if (!files.empty() && dice.chance(80))
            target = files[dice.below(files.size())];
        add({ dice.pick(linkNames), EntryType::link, 0, false, target, false });
    }

    const char* const destinations[] = { "<out>/X", "<out>", "<in>/sub", "<in>", "<in>/Sorted", "<out>/{year}" };
    // A null pointer means that the action gets no on_conflict parameter, so the default policy is
    // covered too.
    const char* const conflicts[] = { nullptr, "rename", "replace", "skip" };
    const char* const patterns[]
        = { "{name} x", "{size} {name}", "{name}-{extension}", "Renamed", "{name}", "{date_modified} {name}" };
    const char* const tags[] = { "work", "Work", "caf\xC3\xA9" };
    const char* const colors[] = { "blue", "red", "" };

    const char* const spans[] = { "30 days", "1 days" };
    // Half of the date conditions compare with a fixed day, the others with a span counted back
    // from now. Entries aged by 400 days lie outside both spans and fresh ones inside.
    const auto makeDateCondition = [&](ConditionKind kind) {
        if (dice.chance(50))
            return condition(kind, dice.pick({ O::before, O::after }), "2024-01-01");
        return condition(kind, dice.pick({ O::withinLast, O::olderThan }), dice.pick(spans));
    };
    const auto makeCondition = [&]() {
        // Case labels that share a body set the weights: each kind of date condition with a double
        // label comes up in 2 of 9 draws, the others in 1 of 9.
        switch (dice.below(9)) {
        case 0:
            return condition(K::name, dice.pick({ O::is, O::contains, O::startsWith }), dice.pick(stems));
        case 1:
            return condition(K::extension_, O::is, dice.pick({ "pdf", "txt", "zip", "jpg" }));
        case 2:
            return condition(K::sizeBytes, dice.pick({ O::greaterThan, O::lessThan }), dice.pick({ "50", "1 KB" }));
        case 3:
            return condition(K::kind, dice.pick({ O::is, O::isNot }), dice.pick({ "folder", "pdf", "text", "image" }));
        case 4:
        case 5:
            return makeDateCondition(K::dateModified);
        case 6:
        case 7:
            return makeDateCondition(K::dateAdded);
        default:
            return condition(K::createdAt, O::withinLast, "1 days");
        }
    };
    const auto makeAction = [&](int64_t position) {
        JSONValue::Object params;
        // Shared by moves and copies: it adds a destination, and a conflict policy unless the null
        // entry is drawn.
        const auto into = [&](A kind) {
            params.emplace("destination", dice.pick(destinations));
            if (const char* onConflict = dice.pick(conflicts))
                params.emplace("on_conflict", onConflict);
            return action(kind, params, position);
        };
        // Moves take three of the ten values (0, 1 and 9), as later actions and links depend most
        // on where an entry went.
        switch (dice.below(10)) {
        case 0:
        case 1:
            return into(A::moveToFolder);
        case 2:
            return into(A::copyToFolder);
        case 3:
            return action(A::rename, { { "pattern", dice.pick(patterns) } }, position);
        case 4:
            return action(dice.pick({ A::moveToTrash, A::delete_ }), {}, position);
        case 5:
            return action(dice.pick({ A::addTag, A::removeTag }),
                { { "tags", JSONValue::Array { JSONValue(dice.pick(tags)) } } }, position);
        case 6:
            return action(A::setColorLabel, { { "color", dice.pick(colors) } }, position);
        case 7:
            if (dice.chance(50))
                params.emplace("delete_source_after_compression", true);
            // Into a folder a link may lead to.
            if (dice.chance(30))
                params.emplace("destination", dice.pick({ "<in>/sub", "<in>/Sorted" }));
            return action(A::compress, params, position);
        case 8:
            return action(A::uncompress, {}, position);
        default:
            return into(A::moveToFolder);
        }
    };

    // Each case has 1 to 3 rules with 0 to 2 conditions and 1 to 3 actions, so rules without
    // conditions are covered as well.
    for (std::size_t ruleIndex = 0, count = 1 + dice.below(3); ruleIndex < count; ++ruleIndex) {
        std::vector<Condition> conditions;
        for (std::size_t c = dice.below(3); c > 0; --c)
            conditions.push_back(makeCondition());
        std::vector<Action> actions;
        for (std::size_t a = 1 + dice.below(3); a > 0; --a) {
            // Now and then a second copy to where the one before went, under
            // a conflict policy of its own.
            if (!actions.empty() && actions.back().kind == A::copyToFolder && dice.chance(50)) {
                auto params = *actions.back().params.objectPayload();
                // The old policy is removed first, so that a null draw leaves the second copy with
                // no policy instead of the first one's.
                params.erase("on_conflict");
                if (const char* onConflict = dice.pick(conflicts))
                    params.emplace("on_conflict", onConflict);
                actions.push_back(action(A::copyToFolder, params, static_cast<int64_t>(actions.size())));
                continue;
            }
            actions.push_back(makeAction(static_cast<int64_t>(actions.size())));
        }
        // No value means any depth, and 0 only the items directly in the watched folder.
        const std::optional<int64_t> depths[] = { std::nullopt, 0, 1 };
        auto generated = rule("R" + std::to_string(ruleIndex + 1), conditions, actions, dice.pick(depths));
        if (dice.chance(30))
            generated.conditionMatch = ConditionMatch::any;
        made.rules.push_back(std::move(generated));
    }
    return made;
}

// Puts a case on disk in the order of its tree, which lists each folder before what lies in it.
// Ages are set in a separate pass, since making an item in a folder renews that folder's
// modification time.
void build(const Case& made, const test::WatchedFolderFixture& folder)
{
    // Holds the raw material for archives. It is not one of the folders that failureOf compares.
    const auto scratch = folder.tmp / "scratch";
    test::makeDir(scratch);
    test::makeDir(folder.tmp / "Out");
    for (const auto& entry : made.tree) {
        const auto path = folder.at(entry.path);
        switch (entry.type) {
        case EntryType::folder:
            test::makeDir(path);
            break;
        case EntryType::file:
            test::writeFile(path, std::string(entry.size, 'm'));
            break;
        case EntryType::link:
            test::makeLink(entry.target, path);
            break;
        case EntryType::archive: {
            // One item, or two that expand into a folder of their own.
            const auto inside = scratch + "/" + std::to_string(entry.size);
            ::mkdir(inside.c_str(), 0755);
            // Archives of equal size share one scratch folder. For the second one mkdir fails
            // because the folder exists, its result is ignored, and the same contents are written
            // again.
            test::writeFile(inside + "/one.txt", std::string(entry.size, 'z'));
            if (entry.size % 2 == 0)
                test::writeFile(inside + "/two.txt", "two");
            // Size 100 packs the whole folder with both items; size 7 packs one.txt alone.
            zip::writeZipArchive(entry.size % 2 == 0 ? inside : inside + "/one.txt", path);
            break;
        }
        }
        if (entry.tagged)
            FinderTags::write(path, { "work" });
    }
    // Folders come before their items, so their dates are set last.
    for (auto entry = made.tree.rbegin(); entry != made.tree.rend(); ++entry) {
        // Links are left as they are, and their age is never set.
        if (entry->old && entry->type != EntryType::link) {
            // UTIME_OMIT keeps the access time. The modification time goes back by 400 * 86400 =
            // 34,560,000 seconds.
            const timespec times[2] = { { 0, UTIME_OMIT }, { std::time(nullptr) - 400 * 86400, 0 } };
            ::utimensat(AT_FDCWD, folder.at(entry->path).c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
}

// Works on a copy, so the case keeps its "<in>" and "<out>" and can be built again in another
// folder. Actions without a destination stay as they are.
std::vector<Rule> rulesFor(const Case& made, const test::WatchedFolderFixture& folder)
{
    auto rules = made.rules;
    for (auto& each : rules) {
        for (auto& act : each.actions) {
            if (const auto destination = act.params["destination"]) {
                if (const auto text = destination->stringValue()) {
                    auto params = *act.params.objectPayload();
                    params["destination"] = JSONValue(
                        test::withTokens(*text, { { "<in>", folder.in }, { "<out>", folder.tmp / "Out" } }));
                    act.params = JSONValue(std::move(params));
                }
            }
        }
    }
    return rules;
}

// What went wrong with one case; empty when the two agree.
std::string failureOf(const Case& made)
{
    // A new folder for each call, because carrying out the rules changes the tree and the next
    // attempt must start from a fresh one.
    test::WatchedFolderFixture folder;
    build(made, folder);
    const auto comparison = test::dryRunThenRunNow(
        folder.in, rulesFor(made, folder), { folder.in, folder.tmp / "Out", folder.tmp / "home/.local/share/Trash" });
    std::string failure;
    // Checked apart from the rows: the plan may match what is recorded and the tree still have
    // been touched while planning.
    if (comparison.afterDryRun != comparison.before)
        failure += "Dry Run changed the tree\n";
    for (const auto& line : comparison.disagreements())
        failure += line + "\n";
    // Paths differ from folder to folder; the case's own names say enough.
    for (auto at = failure.find(folder.tmp.path()); at != std::string::npos; at = failure.find(folder.tmp.path(), at))
        failure.replace(at, folder.tmp.path().size(), "<tmp>");
    return failure;
}

std::string describe(const Case& made)
{
    std::ostringstream text;
    text << "Tree below In:\n";
    for (const auto& entry : made.tree) {
        text << "  " << entry.path;
        switch (entry.type) {
        case EntryType::folder:
            text << "/" << (entry.old ? " (modified 400 days ago)" : "");
            break;
        case EntryType::file:
            text << " (" << entry.size << " bytes" << (entry.old ? ", modified 400 days ago" : "")
                 << (entry.tagged ? ", tagged work" : "") << ")";
            break;
        case EntryType::link:
            text << " -> " << entry.target;
            break;
        case EntryType::archive:
            // Uses the same parity rule as build, and the two must change together or the printed
            // case will not match the one that ran.
            text << " (archive of " << (entry.size % 2 == 0 ? "two items" : "one item") << ")";
            break;
        }
        text << "\n";
    }
    text << "Rules:\n";
    for (const auto& each : made.rules) {
        text << "  " << each.name << " (" << rawValue(each.conditionMatch) << ", depth "
             << (each.recursionDepth ? std::to_string(*each.recursionDepth) : "any") << ")\n";
        for (const auto& c : each.conditions)
            text << "    if " << rawValue(c.kind) << " " << rawValue(c.op) << " \"" << c.value << "\"\n";
        for (const auto& a : each.actions)
            text << "    do " << rawValue(a.kind) << " " << a.params.jsonString() << "\n";
    }
    return text.str();
}

// The smaller cases to try: one entry, rule, condition or action fewer.
std::vector<Case> smallerCases(const Case& made)
{
    // Whole rules go first, then entries, then single conditions and actions, so the cuts that
    // remove most are tried before the fine ones.
    std::vector<Case> smaller;
    for (std::size_t index = 0; index < made.rules.size(); ++index) {
        auto fewer = made;
        fewer.rules.erase(fewer.rules.begin() + static_cast<std::ptrdiff_t>(index));
        // A case without rules has nothing to carry out, so the last rule is never removed.
        if (!fewer.rules.empty())
            smaller.push_back(std::move(fewer));
    }
    for (std::size_t index = 0; index < made.tree.size(); ++index) {
        auto fewer = made;
        // A copy, not a reference: erasing moves the elements of the vector while the path is
        // still being compared.
        const auto removed = fewer.tree[index].path;
        // A folder goes together with everything below it, as build could not write the items
        // without it. The slash spares siblings whose names merely begin alike. Links to a removed
        // entry stay and become broken ones.
        std::erase_if(fewer.tree,
            [&](const TreeEntry& entry) { return entry.path == removed || entry.path.starts_with(removed + "/"); });
        smaller.push_back(std::move(fewer));
    }
    for (std::size_t r = 0; r < made.rules.size(); ++r) {
        for (std::size_t index = 0; index < made.rules[r].conditions.size(); ++index) {
            auto fewer = made;
            auto& conditions = fewer.rules[r].conditions;
            conditions.erase(conditions.begin() + static_cast<std::ptrdiff_t>(index));
            smaller.push_back(std::move(fewer));
        }
        // A rule keeps at least one action, while its conditions may go down to none. The
        // remaining actions are not renumbered: without the first of three, those made with
        // positions 1 and 2 remain.
        for (std::size_t index = 0; made.rules[r].actions.size() > 1 && index < made.rules[r].actions.size(); ++index) {
            auto fewer = made;
            auto& actions = fewer.rules[r].actions;
            actions.erase(actions.begin() + static_cast<std::ptrdiff_t>(index));
            smaller.push_back(std::move(fewer));
        }
    }
    return smaller;
}

// Greedy: keep taking the first smaller case that still fails.
std::pair<Case, std::string> shrunk(Case made, std::string failure)
{
    // The limit is tested only between rounds, so a round once begun is tried to its end or to its
    // first failure, even past 400 attempts.
    for (int attempts = 0; attempts < 400;) {
        bool progressed = false;
        for (auto& candidate : smallerCases(made)) {
            ++attempts;
            auto candidateFailure = failureOf(candidate);
            // Any failure counts, not just the first one found, so the final text may name another
            // difference than the one that started the search. Case and text are replaced together
            // to stay a pair.
            if (!candidateFailure.empty()) {
                made = std::move(candidate);
                failure = std::move(candidateFailure);
                progressed = true;
                break;
            }
        }
        // No single cut fails any more, so the case is as small as this search can make it.
        if (!progressed)
            break;
    }
    return { std::move(made), std::move(failure) };
}

uint64_t numberFromEnvironment(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    // Unset and empty both mean the fallback. Otherwise the leading digits are read in base ten,
    // so "12x" gives 12.
    if (!text || !*text)
        return fallback;
    return std::strtoull(text, nullptr, 10);
}

TEST(DryRunAgreement, RandomTreesAndRulesPlanWhatRunNowDoes)
{
    test::TempDir probe;
    test::writeFile(probe / "probe", "x");
    // The test is skipped as a whole when the file system refuses the attribute, since tagged
    // files could then not be set up.
    if (::setxattr((probe / "probe").c_str(), "user.mirabo.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the temporary folder takes no user extended attributes, which tags need";

    const uint64_t seed = numberFromEnvironment("MIRABO_DRY_RUN_SEED", defaultSeed);
    const uint64_t cases = numberFromEnvironment("MIRABO_DRY_RUN_CASES", defaultCases);
    for (uint64_t index = 0; index < cases; ++index) {
        // Each case has dice of its own, so it does not depend on the cases before it: with seed
        // 100, the case at index 7 is the one that seed 107 gives as its first.
        Dice dice(seed + index);
        const auto made = generateCase(dice);
        auto failure = failureOf(made);
        if (failure.empty())
            continue;
        // The first case that disagrees ends the test, as FAIL returns from it; the later ones are
        // not run.
        const auto [smallest, smallestFailure] = shrunk(made, failure);
        FAIL() << "Dry Run and Run Now disagree for case seed " << (seed + index)
               << " (MIRABO_DRY_RUN_SEED=" << (seed + index) << " MIRABO_DRY_RUN_CASES=1 reproduces it).\n"
               << "Shrunk to:\n"
               << describe(smallest) << smallestFailure;
    }
}

} // namespace
} // namespace mirabo
