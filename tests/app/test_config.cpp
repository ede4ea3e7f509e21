/*
 * Checks how the settings file config.json is read and written in a temporary app folder. Reading
 * gives an empty record for a file that is missing, damaged or too deeply nested and does not
 * change what is on disk. Saving writes one exact text form, keeps the order of keys, and on
 * failure throws with the old file still whole.
 */
#include "app/config.h"

#include "app/json_depth.h"

#include "tests/support/test_paths.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using config::Record;
using testsupport::read_file;
using testsupport::write_file;

namespace {

class ConfigTest : public ::testing::Test {
protected:
    testsupport::ScopedAppDir dir;
    fs::path file() const { return dir.path() / "config.json"; }
};

struct BadFile {
    const char* name;
    std::string bytes;
};
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

// WithParamInterface adds the table to the plain fixture, so the TEST_P here and the TEST_F tests
// below share one setup.
class ConfigBadFileTest : public ConfigTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(ConfigBadFileTest, ReadsAsEmptyAndLeavesTheFile) {
    write_file(file(), GetParam().bytes);
    Record r = config::load_config();
    // An empty object, not null, so a caller can look up keys in it at once.
    EXPECT_TRUE(r.is_object());
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(read_file(file()), GetParam().bytes);
}

// The damage covers wrong top-level types, broken syntax, bytes that are not UTF-8 and nesting
// beyond the bound. A file that starts well is not read in part: one stray byte after a complete
// object empties the whole record.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigBadFileTest,
    ::testing::Values(BadFile{"empty_file", ""}, BadFile{"top_level_array", "[1, 2]"},
                      BadFile{"top_level_text", "\"x\""}, BadFile{"top_level_number", "3"},
                      BadFile{"top_level_null", "null"}, BadFile{"not_json", "{ui_scale: 1}"},
                      BadFile{"truncated_object", "{\"a\": 1"},
                      BadFile{"local_code_page_text", "{\"name\": \"\xc4\xe3\xba\xc3\"}"},  // GBK bytes
                      BadFile{"stray_invalid_byte", "{\"a\": 1}\xff"},
                      // Settings beside lists or records nested far too deep to copy or write out.
                      BadFile{"lists_nested_too_deep", "{\"ui_scale\": 1, \"a\": " + std::string(100000, '[') +
                                                           std::string(100000, ']') + "}"},
                      BadFile{"records_nested_too_deep", [] {
                                  // The text is valid JSON, so nothing but its depth can have it
                                  // refused. Each turn opens one record inside the last; with a
                                  // bound of 2 it would give three records in all, hence the
                                  // kMaxDepth + 1 closing braces.
                                  std::string s = "{\"ui_scale\": 1";
                                  // one past the bound, the outer record counted
                                  for (std::size_t i = 0; i < json_depth::kMaxDepth; ++i) s += ", \"a\": {\"b\": 1";
                                  return s + std::string(json_depth::kMaxDepth + 1, '}');
                              }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, MissingFileReadsEmptyAndEmptyRecordWritesBraces) {
    EXPECT_TRUE(config::load_config().empty());
    config::save_config(Record::object());
    EXPECT_EQ(read_file(file()), "{}");
}

TEST_F(ConfigTest, FolderInThePlaceOfTheFileReadsEmpty) {
    fs::create_directories(file());
    EXPECT_TRUE(config::load_config().empty());
}

// api_base is left out of the record that is read, so the next save is what removes it from disk;
// reading alone must not rewrite the file.
TEST_F(ConfigTest, ApiBaseIsDroppedOnReadingButStaysInTheFileUntilSaved) {
    const std::string original = "{\"api_base\": \"http://old\", \"ui_scale\": \"auto\"}";
    write_file(file(), original);
    Record r = config::load_config();
    EXPECT_EQ(r, Record::parse("{\"ui_scale\": \"auto\"}"));
    EXPECT_EQ(read_file(file()), original);
    config::save_config(r);
    EXPECT_EQ(read_file(file()).find("api_base"), std::string::npos);
}

TEST_F(ConfigTest, SaveWritesTheExactFormat) {
    Record r = Record::object();
    r["zeta"] = 1;
    r["remembered_tenants"] = Record::array({Record{{"code", "T01"}, {"name", "张三的店"}}});
    r["ui_scale"] = 1.25;
    r["empty_map"] = Record::object();
    r["empty_list"] = Record::array();
    r["window_maximized"] = true;
    config::save_config(r);
    // The form is fixed byte for byte: two blanks per level, CRLF line ends, Chinese text
    // unescaped, empty maps and lists on one line, keys in the order they were set, and no line
    // end after the last brace.
    const std::string expected =
        "{\r\n"
        "  \"zeta\": 1,\r\n"
        "  \"remembered_tenants\": [\r\n"
        "    {\r\n"
        "      \"code\": \"T01\",\r\n"
        "      \"name\": \"张三的店\"\r\n"
        "    }\r\n"
        "  ],\r\n"
        "  \"ui_scale\": 1.25,\r\n"
        "  \"empty_map\": {},\r\n"
        "  \"empty_list\": [],\r\n"
        "  \"window_maximized\": true\r\n"
        "}";
    EXPECT_EQ(read_file(file()), expected);
    // Reading it back must give an equal record, so the CRLF line ends and the number forms lose
    // nothing.
    EXPECT_EQ(config::load_config(), r);
}

TEST_F(ConfigTest, KeyOrderSurvivesReadChangeSave) {
    write_file(file(), "{\"b\": 1, \"a\": {\"y\": 1, \"x\": 2}, \"c\": 3}");
    Record r = config::load_config();
    // Changing a value in place keeps its key where it was, an erased key leaves the others in
    // order, and a new key goes to the end: b, a, c becomes b, a, new_key.
    r["a"]["x"] = 5;
    r.erase("c");
    r["new_key"] = "新";
    config::save_config(r);
    Record back = config::load_config();
    std::vector<std::string> keys;
    for (auto it = back.begin(); it != back.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "new_key"}));
    // The inner record keeps its order as well: y stays before x although x was changed.
    EXPECT_EQ(back["a"].begin().key(), "y");
    EXPECT_NE(read_file(file()).find("\"new_key\": \"新\""), std::string::npos);
}

TEST_F(ConfigTest, ValueWithoutJsonFormLeavesTheOldFileWhole) {
    config::save_config(Record{{"kept", 1}});
    const std::string before = read_file(file());
    Record bad = Record::object();
    bad["broken"] = std::string("\xff\xfe");  // not UTF-8: no JSON form
    // The text must be complete before the file is touched; writing while still converting would
    // leave a half-written file when the bad value is met.
    EXPECT_THROW(config::save_config(bad), nlohmann::json::exception);
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(ConfigTest, FailedWriteThrowsAndKeepsTheFile) {
    config::save_config(Record{{"kept", 1}});
    const std::string before = read_file(file());
    // A folder where the temporary file must go makes the write fail as a
    // read-only folder would (tests run as root, where permissions do not bite).
    fs::create_directories(dir.path() / "config.json.tmp");
    EXPECT_THROW(config::save_config(Record{{"new", 2}}), fs::filesystem_error);
    EXPECT_EQ(read_file(file()), before);
}

}  // namespace
