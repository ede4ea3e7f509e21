/*
 * Derives the display attributes of a number: wave colour from three fixed sets, sign from the
 * tenant's map, size and parity by arithmetic. The colour key and the attribute set both go
 * through wave_color_name, so the sets are the one source for colours.
 */
#include "services/draw_number_attrs.h"

#include "app/values.h"
#include "services/lottery_maps.h"

namespace draw_number_attrs {

// The three sets share no number and together cover 1 to 49, so the order in which wave_color_name
// tests them does not matter.
const std::set<int> _WAVE_RED = {1, 2, 7, 8, 12, 13, 18, 19, 23, 24, 29, 30, 34, 35, 40, 45, 46};
const std::set<int> _WAVE_BLUE = {3, 4, 9, 10, 14, 15, 20, 25, 26, 31, 36, 37, 41, 42, 47, 48};
const std::set<int> _WAVE_GREEN = {5, 6, 11, 16, 17, 21, 22, 27, 28, 32, 33, 38, 39, 43, 44, 49};
const std::map<QString, QString> _WAVE_HEX = {
    {QStringLiteral("红"), QStringLiteral("#dc3545")},
    {QStringLiteral("蓝"), QStringLiteral("#007bff")},
    {QStringLiteral("绿"), QStringLiteral("#28a745")},
};

QString wave_color_name(int num) {
    if (_WAVE_RED.count(num)) return QStringLiteral("红");
    if (_WAVE_BLUE.count(num)) return QStringLiteral("蓝");
    if (_WAVE_GREEN.count(num)) return QStringLiteral("绿");
    return QString();
}

QString wave_color_key(int num) {
    const QString name = wave_color_name(num);
    if (name == QStringLiteral("蓝")) return QStringLiteral("blue");
    if (name == QStringLiteral("绿")) return QStringLiteral("green");
    return QStringLiteral("red");
}

QString wave_hex(const QString& color_name) {
    auto it = _WAVE_HEX.find(color_name);
    return it == _WAVE_HEX.end() ? QStringLiteral("#333") : it->second;
}

std::vector<std::pair<QString, QString>> NumberAttributes::entries() const {
    return {{QStringLiteral("生肖"), zodiac},
            {QStringLiteral("波色"), wave},
            {QStringLiteral("大小"), size},
            {QStringLiteral("单双"), parity}};
}

// Searches entries(), so the labels are spelled in one place only.
QString NumberAttributes::value(const QString& label) const {
    for (const auto& [k, v] : entries())
        if (k == label) return v;
    return QString();
}

NumberAttributes get_number_attributes(int num) {
    const risk_maps::ZodiacMap m = lottery_maps::map_without_waiting();
    NumberAttributes a;
    // The map is looked up by the number's zero-padded text, not by the integer.
    auto it = m.find(values::zero_pad(QString::number(num)));
    a.zodiac = it == m.end() ? QString() : it->second;
    a.wave = wave_color_name(num);
    a.size = num >= 25 ? QStringLiteral("大") : QStringLiteral("小");
    // In C++ -3 % 2 is -1; adding 2 before the second remainder gives 1, so negative odd numbers
    // read as odd too.
    a.parity = ((num % 2) + 2) % 2 == 1 ? QStringLiteral("单") : QStringLiteral("双");
    return a;
}

}  // namespace draw_number_attrs
