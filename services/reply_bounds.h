// How much of a reply a screen shows: a list of any length shows its first
// rows and says how many more there are, a text of any length shows what its
// cell can hold. Rows are cut on the worker that read the reply, so the GUI
// thread never walks, copies or frees the rest.
#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <cstddef>
#include <initializer_list>
#include <string>

namespace reply_bounds {

using Json = nlohmann::ordered_json;

// Rows a list screen shows of one reply.
inline constexpr std::size_t ROWS_SHOWN = 100;
// Code points a table cell or a list entry shows of one text.
inline constexpr int CELL_CHARS = 200;
// Code points a text box or a detail line shows of one text.
inline constexpr int TEXT_CHARS = 20000;
// Where cut_rows_at notes how many rows it took off a reply.
inline constexpr const char* LEFT_OUT_KEY = "_rows_left_out";

// Removes the rows after the first `keep` of `rows` (no list: nothing);
// returns how many went.
std::size_t cut_rows(Json& rows, std::size_t keep = ROWS_SHOWN);
// The same for the list under `key` of a reply; the count taken off is noted
// under LEFT_OUT_KEY (added to what an earlier cut noted).
std::size_t cut_rows_at(Json& reply, const char* key, std::size_t keep = ROWS_SHOWN);
// What cut_rows_at noted on `reply` (0: nothing left out).
std::size_t left_out(const Json& reply);

// `text` cut to its first `chars` code points with "…" after them; the text
// itself when it is no longer.
QString cut_text(const QString& text, int chars = CELL_CHARS);
// The same for a UTF-8 text (cut at a code point, never inside one).
std::string cut_text(const std::string& utf8, int chars);
// Cuts the texts under `keys` of a record (a row read on a worker) to
// `chars` code points; other values stay.
void cut_texts(Json& record, std::initializer_list<const char*> keys, int chars = CELL_CHARS);
// Whether cut_text would change `text`.
bool longer_than(const QString& text, int chars = CELL_CHARS);

// "另有 N 项未显示", or "" for none.
QString rest_text(std::size_t rest);

}  // namespace reply_bounds
