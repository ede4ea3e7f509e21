// Attributes of a drawn number given as an integer: its wave colour by
// Chinese name ("红", "蓝", "绿"), the hex colour of such a name, and the
// attribute set shown by the draw screens.
#pragma once

#include <QString>
#include <map>
#include <set>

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

}  // namespace draw_number_attrs
