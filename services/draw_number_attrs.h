// Attributes of a drawn number given as an integer: its wave colour by
// Chinese name ("红", "蓝", "绿"), the hex colour of such a name, and the
// attribute set shown by the draw screens.
#pragma once

#include <QString>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace draw_number_attrs {

extern const std::set<int> _WAVE_RED;
extern const std::set<int> _WAVE_BLUE;
extern const std::set<int> _WAVE_GREEN;
extern const std::map<QString, QString> _WAVE_HEX;  // "红" -> "#dc3545", ...

// "红", "蓝", "绿", or "" for a number in no group.
QString wave_color_name(int num);
// "red", "blue", "green"; a number in no group gives "red" (the ball picture needs one).
QString wave_color_key(int num);
// The hex colour of a Chinese wave name, "#333" for any other text.
QString wave_hex(const QString& color_name);

// The four attributes of a drawn number, shown in this order:
// "生肖" (sign in the tenant's map, "" when none), "波色" (wave name or ""),
// "大小" ("大" from 25 on, else "小"), "单双" ("单" for odd, else "双").
struct NumberAttributes {
    QString zodiac;
    QString wave;
    QString size;
    QString parity;

    // (label, value) in display order.
    std::vector<std::pair<QString, QString>> entries() const;
    // The value under a label, "" for an unknown label.
    QString value(const QString& label) const;
    bool operator==(const NumberAttributes&) const = default;
};

// Reads the sign from the tenant's map without waiting for the network on
// the GUI thread (a stale map is answered and reloaded in the background);
// on other threads a stale map is reloaded first. Without a session, the
// error "未登录，请先登录" reaches a caller off the GUI thread.
NumberAttributes get_number_attributes(int num);

}  // namespace draw_number_attrs
