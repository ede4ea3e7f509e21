/*
 * Checks the nesting guard in front of the JSON parser. deeper_than scans raw text and counts open
 * brackets and braces outside strings, and parse_bounded gives a discarded value for text that is
 * too deep or malformed. The small builders below make texts of a known depth, so each shape is
 * tried exactly at the bound and one past it.
 */
#include "app/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

// `n` lists inside one another, empty at the core.
std::string lists(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }
// `n` records inside one another, each under "a", with 1 at the core.
std::string records(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "{\"a\":";
    return out + "1" + std::string(n, '}');
}
// Lists and records by turns, `n` in all.
std::string mixed(std::size_t n) {
    std::string open, close;
    for (std::size_t i = 0; i < n; ++i) {
        open += i % 2 ? "{\"k\":" : "[";
        close.insert(0, i % 2 ? "}" : "]");
    }
    return open + "0" + close;
}

TEST(JsonDepth, CountsNestingOutsideStrings) {
    const std::size_t max = json_depth::kMaxDepth;
    // Longer than the bound, so a bracket wrongly counted inside a string changes the answer; the
    // rows say nothing if kMaxDepth is ever raised above this length.
    const std::string brackets(600, '[');
    struct Row {
        const char* what;
        std::string text;
        bool deeper;
    };
    const Row rows[] = {
        {"nothing", "", false},
        {"a number", "1", false},
        {"lists at the bound", lists(max), false},
        {"lists one past it", lists(max + 1), true},
        {"records at the bound", records(max), false},
        {"records one past it", records(max + 1), true},
        {"lists and records at the bound", mixed(max), false},
        {"lists and records one past it", mixed(max + 1), true},
        {"an envelope around lists at the bound", R"({"success":true,"deep":)" + lists(max - 1) + "}", false},
        {"an envelope around lists one past it", R"({"success":true,"deep":)" + lists(max) + "}", true},
        {"brackets inside a string", R"({"a":")" + brackets + R"("})", false},
        {"braces inside a string", "[\"" + std::string(600, '{') + "\"]", false},
        {"an escaped quote keeps the string open", R"(["\")" + brackets + R"("])", false},
        {"an escaped backslash lets the quote close it", R"(["\\")" + brackets, true},
        {"a quote after two escapes still closes it", R"(["a\"\\")" + brackets, true},
        {"an escaped bracket is text", R"(["\u005b)" + brackets + R"("])", false},
        {"a key holding brackets", "{\"" + brackets + "\":1}", false},
        {"many lists side by side", "[" + [] {
             std::string s;
             for (int i = 0; i < 2000; ++i) s += i ? ",[]" : "[]";
             return s;
         }() + "]", false},
        {"deep twice, each within the bound", "[" + lists(max - 1) + "," + lists(max - 1) + "]", false},
        {"closes without opens count nothing", std::string(1000, ']') + lists(max), false},
        {"a text cut inside the nesting", std::string(max + 1, '['), true},
    };
    for (const Row& r : rows) EXPECT_EQ(json_depth::deeper_than(r.text), r.deeper) << r.what;
    // The bound itself is allowed: three levels are not deeper than 3, but are deeper than 2. With
    // a bound of 0 even an empty list is too deep.
    EXPECT_FALSE(json_depth::deeper_than("[[[]]]", 3));
    EXPECT_TRUE(json_depth::deeper_than("[[[]]]", 2));
    EXPECT_TRUE(json_depth::deeper_than("[]", 0));
}

TEST(JsonDepth, ParsesOnlyWithinTheBound) {
    const std::size_t max = json_depth::kMaxDepth;
    const Json at = json_depth::parse_bounded(lists(max));
    // A discarded value is the sign of failure here, not an exception, so a caller has to test for
    // it before using the result.
    ASSERT_FALSE(at.is_discarded());
    EXPECT_TRUE(at.is_array());
    EXPECT_TRUE(json_depth::parse_bounded(lists(max + 1)).is_discarded());
    EXPECT_TRUE(json_depth::parse_bounded(records(max + 1)).is_discarded());
    // Copying or dumping a nlohmann value goes one call deeper for each level, so a text like this
    // has to be refused rather than handed on.
    EXPECT_TRUE(json_depth::parse_bounded(lists(100000)).is_discarded());
    EXPECT_EQ(json_depth::parse_bounded(R"({"a":"[[[","b":[1,2]})"), Json::parse(R"({"a":"[[[","b":[1,2]})"));
    EXPECT_TRUE(json_depth::parse_bounded("[1,").is_discarded());
    EXPECT_TRUE(json_depth::parse_bounded("not json").is_discarded());
    // A bare text is a valid document and stays text: "05" keeps its zero and does not turn into
    // the number 5.
    EXPECT_EQ(json_depth::parse_bounded("\"05\""), Json("05"));
}

}  // namespace
