// The user's local settings in config.json of the install root.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace config {

using Record = nlohmann::ordered_json;

// APP_DIR / "config.json".
std::filesystem::path CONFIG_FILE();

// The file's object without `api_base`; an empty object when the file is
// missing, unreadable, not UTF-8, not JSON, not an object or nested deeper
// than json_depth::kMaxDepth. Never throws.
Record load_config();

// Replaces the whole file with `data` (atomically). Throws on a file-system
// failure or a value without a JSON form; the old file then stays whole.
void save_config(const Record& data);

// The exact bytes save_config writes: indent 2, keys in record order,
// non-ASCII as itself, CR LF between lines, no line end after the last brace.
std::string serialize_config(const Record& data);

}  // namespace config
