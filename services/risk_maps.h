// Fixed facts of the 49 numbers keyed by two-digit number text (wave
// colours, the built-in zodiac table), the colours of the risk screens, and
// the active zodiac map that every zodiac look-up reads.
//
// Numbers may be given as integers or as text; both are turned into text
// and padded on the left with "0" to two characters (7, "7" and "07" are
// the same number; "007" and " 7" find nothing). There is no range check.
#pragma once

#include "app/values.h"

#include <QColor>
#include <QString>
#include <map>
#include <string>

namespace risk_maps {

// Number text -> zodiac sign text. A number without an entry has no sign.
using ZodiacMap = std::map<QString, QString>;

// A number argument: an integer or a text (or a record value holding one).
struct Num {
    Num(int n);
    Num(long long n);
    Num(const QString& s);
    Num(const char* s);
    Num(const std::string& s);
    Num(const values::Json& v);
    QString key;  // the padded text used for every look-up
};

extern const std::map<QString, QString> COLOR_MAP;       // number -> "red" / "blue" / "green"
extern const std::map<QString, QColor> WAVE_QCOLORS;     // wave key -> colour ("black" included)
extern const std::map<QString, QString> COLOR_STYLES;    // wave key -> style sheet
extern const QColor RISK_POSITIVE;
extern const QColor RISK_NEGATIVE;
extern const QColor RISK_ZERO;
extern const QColor SEQUENCE_COLOR;
extern const QString TABLE_BORDER;
extern const ZodiacMap _DEFAULT_ZODIAC_MAP;

// Installs a new active map as a whole. An empty map (or a null / empty
// record value) brings the built-in map back. Keys are padded, values taken
// as text; nothing is filtered, and of two keys that pad alike the later wins.
void apply_zodiac_map(const ZodiacMap& zodiac_map);
void apply_zodiac_map(const values::Json& zodiac_map);
// A copy of the active map, the caller's to change.
ZodiacMap get_zodiac_map();
// The sign of a number in the active map, "" when it has none.
QString get_zodiac(const Num& num);

QString wave_name(const Num& num);  // "black" when not in COLOR_MAP
const QColor& wave_qcolor(const Num& num);
// A copy of the wave colour, faded (alpha 0.6) when the amount is 0 or less.
QColor amount_qcolor(const Num& num, double amount);
const QColor& risk_qcolor(double risk);
QString number_color_style(const Num& num);

}  // namespace risk_maps
