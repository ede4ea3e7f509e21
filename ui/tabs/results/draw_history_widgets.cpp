#include "ui/tabs/results/draw_history_widgets.h"

#include "app/json_depth.h"
#include "app/values.h"
#include "services/draw_number_attrs.h"
#include "services/unicode_text.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace draw_history_widgets {

namespace {
using Json = nlohmann::ordered_json;

bool all_digits(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// A record field as text: strings as they are, integers in decimal, null as
// empty, anything else in its usual text form.
QString field_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return values::q(v.get_ref<const std::string&>());
    return values::qtext_form(v);
}

QString zodiac_of(int n) {
    try {
        return draw_number_attrs::get_number_attributes(n).zodiac;
    } catch (...) {
        return {};
    }
}

WinningItem plain_item(long long n) {
    const int k = n > 1000000 ? 1000000 : static_cast<int>(n);
    return WinningItem{values::zero_pad(QString::number(n), 2), zodiac_of(k), draw_number_attrs::wave_color_key(k)};
}
}  // namespace

QString _color_key(const QString& raw) {
    const QString t = unicode_text::trim(raw).toLower();
    if (t == QLatin1String("red") || t == QLatin1String("blue") || t == QLatin1String("green")) return t;
    if (t == QStringLiteral("红") || t == QStringLiteral("红波")) return QStringLiteral("red");
    if (t == QStringLiteral("蓝") || t == QStringLiteral("蓝波")) return QStringLiteral("blue");
    if (t == QStringLiteral("绿") || t == QStringLiteral("绿波")) return QStringLiteral("green");
    return QStringLiteral("red");
}

std::vector<WinningItem> _items_from_plain_numbers(const QStringList& nums) {
    std::vector<WinningItem> out;
    for (const QString& s : nums) {
        const QString t = unicode_text::trim(s);
        if (!all_digits(t) || t.size() > 9) continue;
        const long long n = t.toLongLong();
        if (n < 1 || n > 49) continue;
        out.push_back(plain_item(n));
    }
    return out;
}

std::vector<WinningItem> parse_draw_winning_items(const QString& raw) {
    std::vector<WinningItem> items;
    if (raw.isEmpty()) return items;
    const Json doc = json_depth::parse_bounded(raw.toStdString());
    if (!doc.is_discarded() && doc.is_array() && !doc.empty()) {
        std::size_t taken = 0;
        for (const Json& el : doc) {
            if (taken++ >= 7) break;
            if (el.is_null()) continue;
            if (el.is_object() && el.contains("number") && !el["number"].is_null()) {
                QString number = field_text(el["number"]);
                const QString trimmed = unicode_text::trim(number);
                if (all_digits(trimmed)) number = values::zero_pad(trimmed, 2);
                const QString zodiac = el.contains("zodiac") ? field_text(el["zodiac"]) : QString();
                const QString color = _color_key(el.contains("color") ? field_text(el["color"]) : QString());
                items.push_back(WinningItem{number, zodiac, color});
                continue;
            }
            const QString t = unicode_text::trim(field_text(el));
            if (!all_digits(t) || t.size() > 9) continue;
            items.push_back(plain_item(t.toLongLong()));
        }
        if (!items.empty()) return items;
    }
    const QString trimmed = unicode_text::trim(raw);
    if (raw.contains(u'-') && !trimmed.startsWith(u'[')) {
        QStringList parts = raw.split(u'-');
        for (QString& p : parts) p = unicode_text::trim(p);
        if (parts.size() == 7) return _items_from_plain_numbers(parts);
    }
    static const QRegularExpression runs(QStringLiteral("\\d{1,2}"));
    QStringList found;
    auto it = runs.globalMatch(raw);
    while (it.hasNext() && found.size() < 7) {
        const QString m = it.next().captured(0);
        // \d also matches other scripts' digits; read them by value.
        QString ascii;
        for (QChar c : m) ascii.append(QChar(u'0' + c.digitValue()));
        found << ascii;
    }
    if (found.size() < 7) return {};
    return _items_from_plain_numbers(found);
}

}  // namespace draw_history_widgets
