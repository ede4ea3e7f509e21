#include "services/draw_number_attrs.h"

namespace draw_number_attrs {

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

}  // namespace draw_number_attrs
