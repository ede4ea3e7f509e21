// How deep JSON from outside the program may nest: a server's reply, a text
// carried inside one, a file. The parser builds any depth without recursion,
// but copying, comparing or writing out a value recurses once per level, so
// a text nested tens of thousands deep would overflow a thread's stack far
// from where it was read. The depth is decided on the text, before any value
// is built.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace json_depth {

// Far above anything the server sends; small enough for a 1 MB stack.
inline constexpr std::size_t kMaxDepth = 512;

// Whether `text` opens more than `bound` lists and records inside one
// another, counted outside strings (brackets in a string, escaped quotes
// included, are text). Only the depth is judged: a text that is no JSON is
// the parser's to refuse.
bool deeper_than(std::string_view text, std::size_t bound = kMaxDepth);

// `text` parsed as JSON (no exceptions), or a discarded value when it is no
// JSON or nests deeper than kMaxDepth.
nlohmann::ordered_json parse_bounded(std::string_view text);

}  // namespace json_depth
