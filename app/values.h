// The loose reading rules of records (ordered_json values), in one place.
// Every module reads server replies, payloads and settings through these.
#pragma once

#include "platform/call_stack.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace values {

using Json = nlohmann::ordered_json;

// Truth value: absent/null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Json& v);
// Same for a key of an object (a missing key is false; a non-object is false).
bool truthy_at(const Json& obj, const std::string& key);

// Text form of a value: a text as it is; an integer in decimal; a float in
// its shortest round-trip text with ".0" when whole; true/false as
// "True"/"False"; null as "None"; lists and maps as compact JSON.
std::string text_form(const Json& v);
QString qtext_form(const Json& v);
// Text of a value read as a message: null gives the empty text, anything else its text form.
std::string message_text(const Json& v);
// Shortest decimal text that reads back as the same double ("5.0", "47.5", "1e-05", "inf").
std::string float_text(double d);

// A text value or fallback (numbers are not converted).
std::string str_or(const Json& obj, const std::string& key, const std::string& fallback = {});
QString qstr_or(const Json& obj, const std::string& key, const QString& fallback = {});

// An integer from a number or from numeric text ("12", " 7 "); nullopt otherwise.
// Floats are truncated only when whole; "nan"/"inf" and overflowing texts are not numbers.
std::optional<long long> to_int(const Json& v);
long long int_or(const Json& v, long long fallback);
// A finite double from a number or numeric text; nullopt otherwise ("nan", "inf" included).
std::optional<double> to_double(const Json& v);
double double_or(const Json& v, double fallback);

// obj[key] or null when obj is not an object or lacks the key (never inserts).
const Json& get(const Json& obj, const std::string& key);

// Text from UTF-8 or from code points, every character kept. Qt's own
// conversions (fromStdString, fromUtf8, fromUcs4) drop a leading U+FEFF as
// a byte-order mark; in records and bet text it is an ordinary character.
// Bytes that are not UTF-8 become U+FFFD as in Qt; a lone surrogate code
// point stays as it is, code points above U+10FFFF become U+FFFD.
QString q(std::string_view utf8);
QString q(std::u32string_view points);
inline std::string s(const QString& q) { return q.toStdString(); }

// A value that cannot be read the way a rule needs (text that is no number,
// a null where a number is required, a list where a map is required...).
class ValueError : public std::runtime_error, public call_stack::Traced {
public:
    using std::runtime_error::runtime_error;
};

// to_int, or ValueError naming `what` when the value is no whole number
// (an id argument that is neither a number nor numeric text).
long long require_int(const Json& v, const char* what);

// The "empty" of the loose rules: the opposite of truthy.
inline bool is_empty(const Json& v) { return !truthy(v); }

// Read as a number: a number unchanged, true/false as 1/0, a text as a
// decimal number with white space (Unicode, U+3000 included) around it
// allowed. Anything else throws ValueError: text that is no decimal number
// ("abc", "nan", "inf"), null, a list or a map.
double read_number(const Json& v);

// The text rule of fields read as text: an empty value (see truthy) gives
// "", any other value its text_form ("7" for 7).
std::string text_or_empty(const Json& v);

// Pads a text on the left with "0" to width code points; longer text stays.
QString zero_pad(const QString& s, int width = 2);
std::string zero_pad(const std::string& s, int width = 2);

}  // namespace values
