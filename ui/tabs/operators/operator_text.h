// Texts and records of the operator and password dialogs: the user-name trim
// rule, password lengths, the operators list and its time cells.
#pragma once

#include <QString>

#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/rules/task_failure.h"

namespace operator_text {

using Json = nlohmann::ordered_json;

// Trims a user name: Unicode space separators, line and paragraph
// separators, tab, LF, VT, FF, CR, U+001C..U+001F and U+0085. Wider than
// unicode_text::trim, which keeps U+001C..U+001F.
QString trim_user_name(const QString& s);
// Length in code points (a character outside the BMP counts once).
int code_points(const QString& s);

struct OperatorRecord {
    long long id = 0;
    QString username;
    QString status;
    bool is_admin = false;
    Json last_login;
};

// One record read leniently (`id` from a number or numeric text, else 0).
OperatorRecord read_operator(const Json& v);
// The `operators` of a reply; absent, null or not a list gives none.
std::vector<OperatorRecord> read_operators(const Json& reply);
// A reply whose `operators` keep the rows the list shows (run on the worker
// that read it: the rest is never walked on the GUI thread).
Json bounded_list(Json reply);
// A last-login cell: "—" for an empty value, else "T" made a blank, cut to 19.
QString fmt_time(const Json& v);
// A success tip: the reply's `message` whenever the key is there, else `fallback`.
QString reply_message_or(const Json& reply, const QString& fallback);
// What a failed task reports.
using task_failure::error_text;

}  // namespace operator_text
