#include "app/config.h"

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/json_depth.h"
#include "platform/file_ops.h"

namespace fs = std::filesystem;

namespace config {

fs::path CONFIG_FILE() { return app_paths::APP_DIR() / "config.json"; }

Record load_config() {
    const fs::path file = CONFIG_FILE();
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return Record::object();
    if (!fs::is_regular_file(file, ec)) return Record::object();  // a folder in its place, or worse
    std::string text;
    try {
        text = file_ops::read_whole_file(file);
    } catch (const fs::filesystem_error&) {
        return Record::object();
    }
    // Nested past the bound, the settings could not be copied or written
    // out without overflowing the stack: they read as a damaged file does.
    if (json_depth::deeper_than(text)) return Record::object();
    try {
        // The parser rejects bytes that are not UTF-8 inside strings, and
        // anything outside strings that is not JSON; a leading BOM is skipped.
        Record data = Record::parse(text);
        if (!data.is_object()) return Record::object();
        data.erase("api_base");
        return data;
    } catch (const nlohmann::json::exception&) {
        return Record::object();
    }
}

std::string serialize_config(const Record& data) {
    const std::string text = data.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

void save_config(const Record& data) {
    const std::string bytes = serialize_config(data);  // before the file is touched
    atomic_file::write_file_atomic(CONFIG_FILE(), bytes);
}

}  // namespace config
