#include "ui/tabs/operators/operator_text.h"

#include "app/values.h"
#include "services/reply_bounds.h"

#include <QList>

#include <cmath>

namespace operator_text {

namespace {

bool is_name_blank(char32_t c) {
    if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D) return true;
    if (c >= 0x1C && c <= 0x1F) return true;
    if (c == 0x85) return true;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString trim_user_name(const QString& s) {
    // Every character of the rule is in the BMP: a surrogate is never blank.
    qsizetype b = 0, e = s.size();
    while (b < e && is_name_blank(s.at(b).unicode())) ++b;
    while (e > b && is_name_blank(s.at(e - 1).unicode())) --e;
    return s.mid(b, e - b);
}

int code_points(const QString& s) { return int(s.toUcs4().size()); }

OperatorRecord read_operator(const Json& v) {
    OperatorRecord r;
    if (!v.is_object()) return r;
    const Json& id = values::get(v, "id");
    if (auto i = values::to_int(id)) {
        r.id = *i;
    } else if (id.is_number_float() && std::isfinite(id.get<double>())) {
        r.id = static_cast<long long>(id.get<double>());
    }
    r.username = values::q(values::text_or_empty(values::get(v, "username")));
    r.status = values::q(values::text_or_empty(values::get(v, "status")));
    r.is_admin = values::truthy(values::get(v, "is_admin"));
    r.last_login = values::get(v, "last_login");
    return r;
}

std::vector<OperatorRecord> read_operators(const Json& reply) {
    std::vector<OperatorRecord> out;
    if (!reply.is_object()) return out;
    const Json& list = values::get(reply, "operators");
    if (!list.is_array()) return out;
    for (const Json& v : list) out.push_back(read_operator(v));
    return out;
}

Json bounded_list(Json reply) {
    reply_bounds::cut_rows_at(reply, "operators");
    if (reply.is_object())
        if (auto it = reply.find("operators"); it != reply.end() && it->is_array())
            for (Json& row : *it) reply_bounds::cut_texts(row, {"username", "status", "last_login"});
    return reply;
}

QString fmt_time(const Json& v) {
    if (!values::truthy(v)) return QStringLiteral("—");
    QString t = values::qtext_form(v);
    t.replace(QLatin1Char('T'), QLatin1Char(' '));
    qsizetype i = 0;
    for (int n = 0; n < 19 && i < t.size(); ++n)
        i += (t.at(i).isHighSurrogate() && i + 1 < t.size() && t.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return t.left(i);
}

QString reply_message_or(const Json& reply, const QString& fallback) {
    if (reply.is_object() && reply.contains("message")) return values::q(values::text_or_empty(reply["message"]));
    return fallback;
}

}  // namespace operator_text
