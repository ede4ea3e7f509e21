// How a server reply's lists, records and numbers are read, in one place.
//
// The loose rules of app/values stay (an absent, null or empty value is "none",
// numeric text reads as a number), but a value that is there and cannot be read
// the way the reply needs it (a list that is not a list, a row that is not a
// record, a key field missing or not a whole number, a number field holding
// "abc") makes the whole reply unreadable: ApiError "响应格式错误", which every
// screen reports as the failure of its load, and which no mirror keeps.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class ApiError;

namespace reply_reader {

using Json = nlohmann::ordered_json;

// What a row of a list must hold to be read.
struct RowShape {
    // Keys that must be there and read as whole numbers (ids, counts).
    std::vector<std::string> ids{};
    // Keys that must be there with a non-empty text (a name, a type).
    std::vector<std::string> texts{};
    // Keys that may be absent, null or "" and otherwise must read as numbers.
    std::vector<std::string> numbers{};
    // Keys that may be absent and otherwise hold a text (or a number): a list
    // or a record there would be shown as its JSON.
    std::vector<std::string> plain_texts{};
};

// Throws the unreadable-reply error.
[[noreturn]] void unreadable();
// True for that error (also what api_client::reply_succeeded raises for an
// unreadable "success"): a load that met it keeps no copy and takes no
// mirror's in its place.
bool is_unreadable(const ApiError& e);

// The list under `key`: an absent or empty value reads as no rows, a list as
// itself; anything else is unreadable.
const Json& list_at(const Json& reply, const std::string& key);
// The record under `key`: absent or empty reads as an empty record; a value
// that is no record is unreadable.
const Json& record_at(const Json& reply, const std::string& key);

// A whole number at `key` (numeric text included); absent or unreadable throws.
long long id_at(const Json& row, const std::string& key);
// A number at `key`: nullopt when absent, null or ""; a value that is no
// number (text that is no decimal number, true, a list) throws.
std::optional<double> number_at(const Json& row, const std::string& key);
// The largest sum of money or count a reply may carry: a figure beyond it
// (1e308 and the like) is a garbled value, not a bet.
inline constexpr double kMaxFigure = 1e12;
// A sum of money or a count at `key`: nullopt when absent, null or ""; a
// value that is no number, negative, not finite or beyond kMaxFigure throws.
std::optional<double> figure_at(const Json& row, const std::string& key);
// A list of texts under `key` (absent or empty: none; one text alone reads as
// a list of it); a list or record in place of a text is unreadable.
Json texts_at(const Json& reply, const std::string& key);
// Each key either empty or a number.
void require_numbers(const Json& row, std::initializer_list<const char*> keys);
// Each key either empty or a whole number (counts, totals of rows).
void require_whole_numbers(const Json& row, std::initializer_list<const char*> keys);

// True when `row` is a record with the shape's fields readable.
bool row_readable(const Json& row, const RowShape& shape);
// The list under `key` whose every row has the shape; one row that has not
// makes the reply unreadable.
Json rows_at(const Json& reply, const std::string& key, const RowShape& shape);
// The list under `key` with the rows that lack the shape left out (a list
// that is no list is still unreadable).
Json readable_rows_at(const Json& reply, const std::string& key, const RowShape& shape);
// A whole list (not under a key) checked row by row like rows_at.
Json checked_rows(const Json& list, const RowShape& shape);

// A text field as text: absent, null or "" give ""; a text itself; a number
// its decimal text; a list, a record or true/false is unreadable (their JSON
// must never pass for what the field says).
std::string text_at(const Json& row, const std::string& key);

}  // namespace reply_reader
