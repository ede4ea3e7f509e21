#include "app/json_depth.h"

namespace json_depth {

bool deeper_than(std::string_view text, std::size_t bound) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character is text, a quote too
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > bound) return true;
                break;
            case ']':
            case '}':
                // A close without its open is the parser's error, which
                // stops it there: nothing after it is built.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

nlohmann::ordered_json parse_bounded(std::string_view text) {
    if (deeper_than(text)) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace json_depth
