/*
 * Checks that the model's enumerations convert to stored text and back without loss, and that
 * unknown text degrades in a fixed way. A shared template walks each enumeration's cases through
 * both readers: the optional one, which reports unknown text, and the total one, which always
 * yields a case. A second test feeds the two readers text that is misspelt, padded or in the wrong
 * letter case.
 */
#include "model/Enums.h"

#include <gtest/gtest.h>

#include <set>

using namespace mirabo;

namespace {

template <typename E> void expectRawValuesRoundTrip()
{
    // Collects the texts met so far, since two cases sharing one text could not both be read back.
    std::set<std::string_view> seen;
    for (const auto value : allCases<E>()) {
        const auto text = rawValue(value);
        EXPECT_FALSE(text.empty());
        EXPECT_TRUE(seen.insert(text).second) << text;
        EXPECT_EQ(fromRawValue<E>(text), value) << text;
        EXPECT_EQ(fromDbValue<E>(text), value) << text;
    }
}

} // namespace

TEST(Enums, EveryRawValueRoundTrips)
{
    expectRawValuesRoundTrip<ConditionMatch>();
    expectRawValuesRoundTrip<ConditionKind>();
    expectRawValuesRoundTrip<Operator>();
    expectRawValuesRoundTrip<ActionKind>();
    expectRawValuesRoundTrip<HistoryStatus>();
    expectRawValuesRoundTrip<LibraryType>();
    // Pinned counts make an added or removed case fail here until the number is changed.
    EXPECT_EQ(allCases<ConditionKind>().size(), 13u);
    EXPECT_EQ(allCases<Operator>().size(), 13u);
    EXPECT_EQ(allCases<ActionKind>().size(), 14u);
}

// Stored text from a newer (or damaged) database: readers fall back to a
// fixed case, and whether the text was recognised decides if the rule is
// marked unsupported.
TEST(Enums, UnrecognisedStoredTextFallsBack)
{
    struct Case {
        const char* stored;
        int readAs; // index of the case the total conversion gives
        bool recognised; // fromRawValue finds a case
    };
    // The tag argument only carries the enumeration type into the generic lambda; its value is not
    // used.
    const auto check = [](auto tag, const std::vector<Case>& cases) {
        using E = decltype(tag);
        for (const auto& c : cases) {
            EXPECT_EQ(fromDbValue<E>(c.stored), allCases<E>()[static_cast<size_t>(c.readAs)]) << c.stored;
            EXPECT_EQ(fromRawValue<E>(c.stored).has_value(), c.recognised) << c.stored;
        }
    };
    // Matching is exact: "Any" is unrecognised and reads as case 0, while "any" is recognised as
    // case 1.
    check(ConditionMatch {}, { { "Any", 0, false }, { "", 0, false }, { "all", 0, true }, { "any", 1, true } });
    check(ConditionKind {}, { { "extension", 1, true }, { "size", 0, false }, { "Name", 0, false }, { "", 0, false } });
    check(Operator {}, { { " is", 0, false }, { "is ", 0, false }, { "is_not", 1, true }, { "IS", 0, false } });
    check(ActionKind {}, { { "delete", 4, true }, { "archive", 0, false }, { "Move_To_Folder", 0, false } });
    check(HistoryStatus {}, { { "pending", 0, false }, { "needs_confirmation", 4, true } });
    check(LibraryType {}, { { "Music", 0, false }, { "tv", 2, true } });

    EXPECT_EQ(rawValue(ConditionKind::extension_), "extension");
    EXPECT_EQ(rawValue(ActionKind::delete_), "delete");
}
