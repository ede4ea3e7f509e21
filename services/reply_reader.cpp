/*
 * Reads fields out of a server reply and turns what it cannot read into one recognisable ApiError.
 * The field readers look a key up, accept certain empty values as nothing where the field allows
 * it, and otherwise end in unreadable. The row checks rest on row_readable, which answers with a
 * bool, so one caller can reject the whole reply and another can drop just the row. Callers that
 * hold a fallback copy use is_unreadable to tell this error from the rest.
 */
#include "services/reply_reader.h"

#include "app/values.h"
#include "services/api_error.h"

namespace reply_reader {

namespace {

// Static because list_at returns a reference, which would dangle on a local list. empty_record
// does the same for record_at.
const Json& empty_list() {
    static const Json v = Json::array();
    return v;
}

const Json& empty_record() {
    static const Json v = Json::object();
    return v;
}

// Absent, null and "" say "none" for a number; 0 and false do not.
bool blank(const Json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

bool number_readable(const Json& v) { return blank(v) || values::to_double(v).has_value(); }

// Booleans are turned away before to_int sees them, so true cannot pass for 1.
bool whole_readable(const Json& v) { return blank(v) || (!v.is_boolean() && values::to_int(v).has_value()); }

}  // namespace

// Being [[noreturn]], it can close a function that returns a value without a return after it.
void unreadable() { throw ApiError(api_client::kMalformedReplyText); }

// The error has no type of its own, so status, code and text are tested together. Giving the error
// a status or a code in unreadable would make this false and let a mirror's copy replace a garbled
// reply.
bool is_unreadable(const ApiError& e) {
    return e.status() == 0 && e.code().isEmpty() && e.message() == api_client::kMalformedReplyText;
}

// The result refers into `reply` or to the shared empty list, so `reply` must outlive it.
const Json& list_at(const Json& reply, const std::string& key) {
    const Json& v = values::get(reply, key);
    if (v.is_array()) return v;
    if (!values::truthy(v)) return empty_list();
    unreadable();
}

const Json& record_at(const Json& reply, const std::string& key) {
    const Json& v = values::get(reply, key);
    if (v.is_object()) return v;
    if (!values::truthy(v)) return empty_record();
    unreadable();
}

long long id_at(const Json& row, const std::string& key) {
    const Json& v = values::get(row, key);
    if (v.is_boolean()) unreadable();
    if (auto n = values::to_int(v)) return *n;
    unreadable();
}

std::optional<double> number_at(const Json& row, const std::string& key) {
    const Json& v = values::get(row, key);
    if (blank(v)) return std::nullopt;
    if (auto d = values::to_double(v)) return d;
    unreadable();
}

std::optional<double> figure_at(const Json& row, const std::string& key) {
    const std::optional<double> v = number_at(row, key);
    // The limits themselves pass: 0 and 1e12 are accepted, -0.01 and 1e13 are not.
    if (v && (*v < 0.0 || *v > kMaxFigure)) unreadable();
    return v;
}

Json texts_at(const Json& reply, const std::string& key) {
    const Json& v = values::get(reply, key);
    Json out = Json::array();
    if (!values::truthy(v)) return out;
    if (v.is_string()) {
        out.push_back(v);
        return out;
    }
    if (!v.is_array()) unreadable();
    for (const Json& item : v) {
        // Numbers stay numbers: ["a", 5] comes back unchanged, so a caller must expect both kinds.
        // A null item throws, although a null in place of the whole list reads as none.
        if (!item.is_string() && !item.is_number()) unreadable();
        out.push_back(item);
    }
    return out;
}

void require_numbers(const Json& row, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (!number_readable(values::get(row, k))) unreadable();
}

void require_whole_numbers(const Json& row, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (!whole_readable(values::get(row, k))) unreadable();
}

// Nothing is converted: numeric text such as "1.5" passes and stays text in the row, so later
// reads still need number_at or the like.
bool row_readable(const Json& row, const RowShape& shape) {
    if (!row.is_object()) return false;
    for (const std::string& k : shape.ids) {
        const Json& v = values::get(row, k);
        if (v.is_boolean() || !values::to_int(v)) return false;
    }
    for (const std::string& k : shape.texts) {
        const Json& v = values::get(row, k);
        if (!v.is_string() || v.get_ref<const std::string&>().empty()) return false;
    }
    // Looser than `ids`: with "odds" listed here, a row without it or with "" passes, and one with
    // "abc" fails.
    for (const std::string& k : shape.numbers)
        if (!number_readable(values::get(row, k))) return false;
    for (const std::string& k : shape.plain_texts) {
        const Json& v = values::get(row, k);
        if (!v.is_null() && !v.is_string() && !v.is_number()) return false;
    }
    return true;
}

Json checked_rows(const Json& list, const RowShape& shape) {
    if (!list.is_array()) {
        if (values::truthy(list)) unreadable();
        return Json::array();
    }
    // Every row is checked before the list is copied out, so a caller gets the full list or the
    // error.
    for (const Json& row : list)
        if (!row_readable(row, shape)) unreadable();
    return list;
}

Json rows_at(const Json& reply, const std::string& key, const RowShape& shape) {
    return checked_rows(list_at(reply, key), shape);
}

Json readable_rows_at(const Json& reply, const std::string& key, const RowShape& shape) {
    const Json& list = list_at(reply, key);
    Json out = Json::array();
    // Rows that fail are dropped without a count and the rest keep their order: three rows with
    // one bad give two.
    for (const Json& row : list)
        if (row_readable(row, shape)) out.push_back(row);
    return out;
}

std::string text_at(const Json& row, const std::string& key) {
    // Kinds are tested one by one, not through truthy, so 0 comes out as text and false throws
    // instead of reading as empty.
    const Json& v = values::get(row, key);
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return values::text_form(v);
    unreadable();
}

}  // namespace reply_reader
