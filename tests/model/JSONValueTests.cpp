/*
 * Exercises the JSON value type in both directions: parsing text into values and writing values as
 * text, with equality and typed access in between. Parsing never reports an error separately, so
 * malformed text and the literal null both come out as a null value. Writing is stricter and
 * throws for numbers JSON cannot hold. The later tests tie the two directions together, first with
 * strings that are not valid UTF-8 and then with randomly built trees.
 */
#include "model/JSONValue.h"
#include "model/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace mirabo;

TEST(JSONValue, ParseCases)
{
    using O = JSONValue::Object;
    using A = JSONValue::Array;
    struct Case {
        const char* text;
        JSONValue expected;
    };
    // The rows from the empty string to "nul" are malformed and expect null: trailing commas,
    // comments and unquoted keys are all refused. Whitespace around a complete value is accepted.
    const Case cases[] = {
        { "", JSONValue() },
        { "   ", JSONValue() },
        { "{\"a\":1,}", JSONValue() },
        { "[1,2,]", JSONValue() },
        { "// note\n{}", JSONValue() },
        { "{/* c */}", JSONValue() },
        { "{a:1}", JSONValue() },
        { "nul", JSONValue() },
        { "null", JSONValue() },
        { "true", JSONValue(true) },
        { "1", JSONValue(1.0) },
        { " \"x\" ", JSONValue("x") },
        { "[1,true,\"s\",null,{}]", JSONValue(A { 1.0, true, "s", nullptr, O {} }) },
        { "{\"k\":[{\"n\":[]}]}", JSONValue(O { { "k", A { O { { "n", A {} } } } } }) },
        { "\"\\u00e9\\/\"", JSONValue("\u00E9/") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(JSONValue::parse(c.text), c.expected) << c.text;

    // Checks the type tag itself, so that true and 1 stay distinct kinds rather than merely
    // unequal values.
    EXPECT_EQ(JSONValue::parse("true").type(), JSONValue::Type::boolean);
    EXPECT_EQ(JSONValue::parse("1").type(), JSONValue::Type::number);
}

TEST(JSONValue, DeepNestingReadsAsNull)
{
    // The unclosed run would be null as malformed text anyway; what it adds is that 100000 levels
    // must not exhaust the stack. The 300 balanced levels are well-formed, so only a depth limit
    // can make them null, and the 50 levels show that the limit lies above ordinary nesting.
    EXPECT_TRUE(JSONValue::parse(std::string(100000, '[')).isNull());
    EXPECT_TRUE(JSONValue::parse(std::string(300, '[') + std::string(300, ']')).isNull());
    EXPECT_FALSE(JSONValue::parse(std::string(50, '[') + std::string(50, ']')).isNull());
}

TEST(JSONValue, StrictAccessors)
{
    const auto object = JSONValue::parse(R"({"s":"text","n":5,"b":true,"one":1,"a":["x",2]})");
    // Lookup by key gives a pointer, and the typed accessors give an empty result on a type
    // mismatch instead of converting. The number 1 is therefore not a boolean, and neither is the
    // string "true".
    EXPECT_EQ(object["s"]->stringValue(), "text");
    EXPECT_FALSE(object["n"]->stringValue());
    EXPECT_FALSE(object["one"]->boolValue());
    EXPECT_FALSE(object["s"]->boolValue());
    EXPECT_EQ(object["b"]->boolValue(), true);
    ASSERT_TRUE(object["a"]->arrayValue());
    EXPECT_EQ(object["a"]->arrayValue()->size(), 2u);
    // A missing key and a lookup on something that is not an object both give a null pointer, so
    // callers must test the pointer before using it.
    EXPECT_EQ(object["missing"], nullptr);
    EXPECT_EQ(JSONValue("text")["s"], nullptr);
    EXPECT_EQ((*object["a"])["x"], nullptr);
    EXPECT_FALSE(JSONValue("true").boolValue());
}

TEST(JSONValue, Equality)
{
    // Member order in an object does not count, whereas element order in an array does, as the
    // swapped arrays further down show.
    EXPECT_EQ(JSONValue::parse(R"({"a":1,"b":[true,null]})"), JSONValue::parse(R"({"b":[true,null],"a":1})"));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    // NaN differs even from itself, as in IEEE arithmetic, so a tree holding one can never pass a
    // round-trip comparison.
    const JSONValue nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan == nan);
    // One side uses the single code point U+00E9, the other a plain e followed by the combining
    // accent U+0301. Strings compare by canonical equivalence, not by bytes.
    EXPECT_EQ(JSONValue("caf\u00E9"), JSONValue("cafe\u0301"));
    EXPECT_FALSE(JSONValue(1.0) == JSONValue(true));
    EXPECT_FALSE(JSONValue(JSONValue::Array { 1.0, 2.0 }) == JSONValue(JSONValue::Array { 2.0, 1.0 }));
    EXPECT_FALSE(JSONValue::parse(R"({"a":1})") == JSONValue::parse(R"({"a":1,"b":2})"));
}

TEST(JSONValue, TextForm)
{
    // The writer escapes forward slashes, so stored text contains \/ wherever a path has a
    // separator; the next check shows the parser undoing it.
    EXPECT_EQ(JSONValue("/Users/me/In box").jsonString(), R"("\/Users\/me\/In box")");
    EXPECT_EQ(JSONValue::parse(JSONValue("/a/b").jsonString()), JSONValue("/a/b"));
    EXPECT_EQ(JSONValue::stringArray({}).jsonString(), "[]");
    EXPECT_EQ(JSONValue().jsonString(), "null");
    EXPECT_EQ(JSONValue("\u00E9\u4E2D\"\\\n\x01").jsonString(), "\"\u00E9\u4E2D\\\"\\\\\\n\\u0001\"");
    EXPECT_EQ(
        JSONValue(JSONValue::Object { { "k", JSONValue::Array { 1.5, false } } }).jsonString(), R"({"k":[1.5,false]})");
}

TEST(JSONValue, NonFiniteNumbersAreRefusedNotNulled)
{
    const double values[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity() };
    for (const double value : values) {
        // Throwing keeps a number from silently turning into null in stored text. The second check
        // nests the value in an object, so the error has to come out of the recursion too.
        EXPECT_THROW(JSONValue(value).jsonString(), JSONEncodingError);
        EXPECT_THROW(JSONValue(JSONValue::Object { { "n", value } }).jsonString(), JSONEncodingError);
    }
}

TEST(JSONValue, BytesThatAreNotUtf8SurviveTheTextForm)
{
    // A Latin-1 file name, a stray continuation byte and a truncated sequence.
    const std::string path = "/home/me/caf\xE9 \x80\xC3.txt";
    // The invalid bytes appear in a member value and, as 0xFF, in a key, because both must
    // survive.
    const JSONValue record(JSONValue::Object { { "kind", "move" }, { "from", path }, { "\xFF", 1.0 } });
    const auto text = record.jsonString();
    EXPECT_NE(text.find("caf\\udce9"), std::string::npos) << text;
    EXPECT_TRUE(isValidUtf8(text));
    const auto back = JSONValue::parse(text);
    EXPECT_EQ(back, record);
    EXPECT_EQ(back["from"]->stringValue(), path);

    struct Case {
        const char* text;
        JSONValue expected;
    };
    // The first two rows separate an escaped byte from a true surrogate pair, which combines into
    // one character. Among the number rows, 1e400 is well-formed but overflows a double and so
    // reads as null. For a repeated key the last value wins.
    const Case cases[] = {
        { "\"\\udcff\"", JSONValue(std::string("\xFF")) },
        { "\"\\uD83D\\uDE00\"", JSONValue("\U0001F600") },
        { "\"\\udc00\"", JSONValue() }, // a lone surrogate that no byte maps to
        { "\"\\ud800\"", JSONValue() }, // a high surrogate without its pair
        { "\"\\ud800\\u0041\"", JSONValue() },
        { "\"caf\xE9\"", JSONValue() }, // raw bytes in the text must be UTF-8
        { "\"tab\there\"", JSONValue() }, // raw control characters are not JSON
        { "01", JSONValue() },
        { "1.", JSONValue() },
        { "-", JSONValue() },
        { "1e400", JSONValue() },
        { "-0.5e-3", JSONValue(-0.0005) },
        { "{\"a\":1,\"a\":2}", JSONValue(JSONValue::Object { { "a", 2.0 } }) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(JSONValue::parse(c.text), c.expected) << c.text;
}

namespace {

// Builds a random tree by recursion. Containers can appear at depths 0 to 3 and depth 4 holds only
// scalars, so recursion always ends.
JSONValue randomValue(std::mt19937& random, int depth)
{
    // Mixes characters that need escaping, JSON punctuation and bytes that are invalid on their
    // own. Joined pieces can change meaning: 0xC3 followed by 0x80 forms the valid character
    // U+00C0.
    static const std::vector<std::string> pieces = { "a", "/", "\\", "\"", "\n", "\t", "\x01", "\x1F", "\u00E9",
        "\u4E2D", "\U0001F600", " ", "{", "]", "\u2028", "\xFF", "\xC3", "\x80" };
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto text = [&] {
        std::string s;
        for (int i = pick(6); i > 0; --i)
            s += pieces[static_cast<size_t>(pick(static_cast<int>(pieces.size())))];
        return s;
    };
    // Cases 0 to 3 are the scalars and the remaining two are the containers, so drawing from four
    // values instead of six rules containers out.
    switch (depth > 3 ? pick(4) : pick(6)) {
    case 0:
        return JSONValue(pick(2) == 0);
    case 1: {
        std::uniform_real_distribution<double> numbers(-1e12, 1e12);
        // Either a fractional number of large range or a whole number from -500 to 499. Both are
        // finite, which the writer requires.
        return JSONValue(pick(2) ? numbers(random) : static_cast<double>(pick(1000) - 500));
    }
    case 2:
        return JSONValue(text());
    case 3:
        return JSONValue();
    case 4: {
        JSONValue::Array array;
        for (int i = pick(5); i > 0; --i)
            array.push_back(randomValue(random, depth + 1));
        return JSONValue(std::move(array));
    }
    default: {
        JSONValue::Object object;
        // Draws up to four members; an equal key replaces the earlier one, so the object may end
        // up smaller.
        for (int i = pick(5); i > 0; --i)
            object.insert_or_assign(text(), randomValue(random, depth + 1));
        return JSONValue(std::move(object));
    }
    }
}

} // namespace

TEST(JSONValue, RandomTreesRoundTrip)
{
    // The fixed seed repeats the same trees from run to run, so a failure can be reproduced.
    std::mt19937 random(20261216);
    for (int i = 0; i < 2000; ++i) {
        const auto value = randomValue(random, 0);
        const auto text = value.jsonString();
        EXPECT_EQ(JSONValue::parse(text), value) << text;
    }
}
