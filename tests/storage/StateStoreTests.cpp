/*
 * Exercises the state the store keeps as settings, custom tags and watched paths, and the
 * preferences for which rule cards are expanded. Each test starts from the fixture's fresh store,
 * so exact row counts and whole lists can be expected. The preferences are held in memory and
 * written through to two settings keys as JSON arrays of ids. Their tests therefore check the
 * object, the stored text and a second load against each other.
 */
#include "StoreTestSupport.h"

#include "storage/RuleExpansionPreferences.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace mirabo;
using namespace mirabo::test;

TEST_F(StoreTest, SettingsAreUpsertedOneRowPerKey)
{
    EXPECT_EQ(db->settings().get("history_max_days"), std::nullopt);
    db->settings().set("history_max_days", "7");
    db->settings().set("history_max_days", "14");
    // An empty value is stored as a value: it reads back as "", while a key never set reads as
    // nullopt.
    db->settings().set("accent_color", "");
    EXPECT_EQ(db->settings().get("history_max_days"), "14");
    EXPECT_EQ(db->settings().get("accent_color"), "");
    EXPECT_EQ(db->connection().prepare("SELECT COUNT(*) FROM app_settings").scalarInt64(), 2);
}

TEST_F(StoreTest, CustomTagsAreASortedSet)
{
    for (const auto* name : { "Work", "Home", "Work", "Archive" })
        db->settings().insertCustomTag(name);
    EXPECT_EQ(db->settings().customTags(), (std::vector<std::string> { "Archive", "Home", "Work" }));
}

TEST_F(StoreTest, WatchedPathStatesAreReplacedWholeAndFoundByIdentity)
{
    // The byte E9 alone is not valid UTF-8; a path must come back byte for byte, whatever its
    // encoding.
    const std::string raw = "/in/caf\xE9";
    db->watchedPaths().upsert({ raw, 5, 9, "10-1-2", "2024-05-01T10:00:00Z" });
    db->watchedPaths().upsert({ "/in/b", 5, 9, "10-1-3", "2024-05-01T10:00:00Z" });
    db->watchedPaths().upsert({ "/in/none", std::nullopt, std::nullopt, std::nullopt, "2024-05-01T10:00:00Z" });
    // Replaces the earlier row for /in/b whole: the 9 becomes 10 and "10-1-3" is cleared, not kept
    // from before.
    db->watchedPaths().upsert({ "/in/b", 5, 10, std::nullopt, "2024-05-01T11:00:00Z" });

    EXPECT_EQ(db->watchedPaths().get(raw), (WatchedPathState { raw, 5, 9, "10-1-2", "2024-05-01T10:00:00Z" }));
    EXPECT_TRUE(db->watchedPaths().get(raw)->path == raw);
    EXPECT_EQ(
        db->watchedPaths().get("/in/b"), (WatchedPathState { "/in/b", 5, 10, std::nullopt, "2024-05-01T11:00:00Z" }));
    EXPECT_EQ(db->watchedPaths().get("/in/none"),
        (WatchedPathState { "/in/none", std::nullopt, std::nullopt, std::nullopt, "2024-05-01T10:00:00Z" }));
    EXPECT_EQ(db->watchedPaths().get("/in/unknown"), std::nullopt);

    db->watchedPaths().upsert({ "/in/c", 5, 9, std::nullopt, "2024-05-01T12:00:00Z" });
    // /in/b now holds 5 and 10, so it no longer matches. The result is sorted here, so the test
    // asks for no particular order.
    auto same = db->watchedPaths().paths(5, 9);
    std::sort(same.begin(), same.end());
    EXPECT_EQ(same, (std::vector<std::string> { "/in/c", raw }));
    // The absent numbers of /in/none must not be read as zeros, or it would be found here.
    EXPECT_TRUE(db->watchedPaths().paths(0, 0).empty());
}

namespace {

Rule cardRule(const std::string& id, bool enabled)
{
    Rule rule;
    rule.id = id;
    rule.enabled = enabled;
    return rule;
}

} // namespace

TEST_F(StoreTest, ExpansionPreferencesDefaultsFlipsAndStoredForm)
{
    auto prefs = RuleExpansionPreferences::load(*db);
    EXPECT_TRUE(prefs.isExpanded(cardRule("R1", true)));
    EXPECT_FALSE(prefs.isExpanded(cardRule("R1", false)));

    prefs.toggle(cardRule("RB", true), *db);
    prefs.toggle(cardRule("RA", true), *db);
    prefs.toggle(cardRule("R/3", false), *db);
    // Ids are stored in sorted order, not in the order toggled. An enabled rule is listed when
    // collapsed, a disabled one when expanded, so a rule in its default state needs no entry.
    EXPECT_EQ(db->settings().get("collapsed_rule_ids"), R"(["RA","RB"])");
    EXPECT_EQ(db->settings().get("expanded_disabled_rule_ids"), R"(["R\/3"])");
    EXPECT_FALSE(prefs.isExpanded(cardRule("RA", true)));
    EXPECT_TRUE(prefs.isExpanded(cardRule("R/3", false)));
    EXPECT_EQ(RuleExpansionPreferences::load(*db), prefs);

    // A collapsed rule that is disabled and enabled again stays collapsed.
    EXPECT_FALSE(prefs.isExpanded(cardRule("RA", false)));
    EXPECT_FALSE(prefs.isExpanded(cardRule("RA", true)));

    // A second toggle takes the id out again; the emptied set is stored as "[]" and the key stays.
    prefs.toggle(cardRule("RA", true), *db);
    prefs.toggle(cardRule("RB", true), *db);
    EXPECT_EQ(db->settings().get("collapsed_rule_ids"), "[]");
}

TEST_F(StoreTest, ExpansionPreferencesClearWritesOnlyChangedSets)
{
    auto prefs = RuleExpansionPreferences::load(*db);
    prefs.toggle(cardRule("R1", true), *db);
    prefs.toggle(cardRule("R2", false), *db);
    // Written behind the back of prefs, which still holds R2 in memory: any write of this set
    // would overwrite the text, so its survival proves there was none.
    db->settings().set("expanded_disabled_rule_ids", "sentinel");

    prefs.clear(std::set<std::string> { "R-other" }, *db);
    prefs.clear(std::set<std::string> {}, *db);
    prefs.clear("R1", *db);
    EXPECT_EQ(db->settings().get("collapsed_rule_ids"), "[]");
    EXPECT_EQ(db->settings().get("expanded_disabled_rule_ids"), "sentinel");
    prefs.clear(std::set<std::string> { "R2", "R1" }, *db);
    EXPECT_EQ(db->settings().get("expanded_disabled_rule_ids"), "[]");
}

TEST_F(StoreTest, UnreadableStoredPreferencesAreEmpty)
{
    // One bad element spoils the whole list: R1 is not salvaged from the array that also holds 2.
    const char* stored[] = { "not json", R"({"R1":true})", R"(["R1",2])", "\"R1\"", "" };
    for (const auto* text : stored) {
        db->settings().set("collapsed_rule_ids", text);
        EXPECT_TRUE(RuleExpansionPreferences::load(*db).collapsedRuleIds.empty()) << text;
    }
    db->settings().set("collapsed_rule_ids", R"(["R1","R1","R0"])");
    EXPECT_EQ(RuleExpansionPreferences::load(*db).collapsedRuleIds, (std::set<std::string> { "R0", "R1" }));
}

TEST_F(StoreTest, ExpansionPreferencesSwallowStoreErrors)
{
    auto prefs = RuleExpansionPreferences::load(*db);
    // Without the table both reading and writing fail: loading falls back to the defaults, and a
    // toggle still takes effect in memory.
    db->connection().exec("DROP TABLE app_settings");
    EXPECT_EQ(RuleExpansionPreferences::load(*db), RuleExpansionPreferences {});
    prefs.toggle(cardRule("R1", true), *db);
    EXPECT_FALSE(prefs.isExpanded(cardRule("R1", true)));
}
