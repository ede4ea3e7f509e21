// Small helpers shared by the bet-entry screen's files. Not part of the
// screen's interface. None of them touches a widget or keeps state, so a
// parse worker may call them too.
#pragma once

#include "app/money.h"
#include "app/values.h"
#include "services/api_error.h"
#include "ui/look/styles.h"
#include "ui/rules/task_failure.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <exception>
#include <iostream>

namespace bet_tab_support {

using Json = nlohmann::ordered_json;

using task_failure::error_text;

// A null error is none (rethrowing it would be undefined).
using task_failure::is_api_error;

// The exception being handled, on the error stream under `where`. Only
// from inside a catch block.
inline void report_current_error(const char* where) {
    try {
        throw;
    } catch (const std::exception& e) {
        std::cerr << "bet tab: " << where << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "bet tab: " << where << ": unknown error" << std::endl;
    }
}

// A callback body at the Qt boundary (slot, timer, queued call, filter):
// nothing may leave it.
template <class F>
void guarded(const char* where, F&& fn) {
    try {
        fn();
    } catch (...) {
        report_current_error(where);
    }
}

// A button style with this padding, the rest as the style's defaults.
inline styles::ButtonOptions button_opts(const QString& padding, bool bold = false) {
    styles::ButtonOptions o;
    o.padding = padding;
    o.bold = bold;
    return o;
}

// An amount with two decimals, as the screen shows money.
inline QString two_places(double x) { return values::q(money::format_fixed(x, 2)); }

// The text at `key` of a record ("" when missing or null).
inline QString text_at(const Json& obj, const char* key) { return values::q(values::text_or_empty(values::get(obj, key))); }

// A row's `id` as an integer; missing, empty or unreadable counts as 0.
inline long long row_id(const Json& row) { return values::to_int(values::get(row, "id")).value_or(0); }

// Refused by the server for good: shown, never booked, never sent again.
inline bool is_refused_row(const Json& row) { return values::truthy_at(row, "_refused"); }

// Still in the outbox: flagged, or a negative display id (refused rows are
// in the outbox too, under their display id).
inline bool is_waiting_row(const Json& row) { return values::truthy_at(row, "_pending_sync") || row_id(row) < 0; }

// Known to the server.
inline bool is_synced_row(const Json& row) { return row_id(row) > 0 && !values::truthy_at(row, "_pending_sync"); }

// The first `n` rows of a list (a non-list gives an empty list).
inline Json first_rows(const Json& rows, std::size_t n) {
    Json out = Json::array();
    if (!rows.is_array()) return out;
    for (const auto& r : rows) {
        if (out.size() >= n) break;
        out.push_back(r);
    }
    return out;
}

// `a` followed by `b`, cut to `n`.
inline Json joined_rows(const Json& a, const Json& b, std::size_t n) {
    Json out = first_rows(a, n);
    if (b.is_array())
        for (const auto& r : b) {
            if (out.size() >= n) break;
            out.push_back(r);
        }
    return out;
}

}  // namespace bet_tab_support
