/*
 * Answers two questions about a number, its wave colour and its zodiac sign, and supplies the
 * colours and style strings the screens draw with. The colour tables are fixed constants, while
 * the zodiac map can be replaced at run time. Both lookups start from the padded key that a Num
 * builds, so a number finds the same entry whether it arrives as an integer, text or JSON.
 * Replacing the zodiac map installs a complete new map under a lock, and readers work on the
 * snapshot they took.
 */
#include "services/risk_maps.h"

#include <memory>
#include <mutex>

namespace risk_maps {

namespace {

// Turns the colour groups into one entry per number, 17 red, 16 blue and 16 green, which covers 1
// to 49 without overlap. A number listed twice would take the colour of the group whose key sorts
// last.
std::map<QString, QString> build_color_map() {
    const std::map<QString, QList<int>> groups = {
        {QStringLiteral("red"), {1, 2, 7, 8, 12, 13, 18, 19, 23, 24, 29, 30, 34, 35, 40, 45, 46}},
        {QStringLiteral("blue"), {3, 4, 9, 10, 14, 15, 20, 25, 26, 31, 36, 37, 41, 42, 47, 48}},
        {QStringLiteral("green"), {5, 6, 11, 16, 17, 21, 22, 27, 28, 32, 33, 38, 39, 43, 44, 49}},
    };
    std::map<QString, QString> out;
    for (const auto& [key, nums] : groups)
        for (int n : nums) out[values::zero_pad(QString::number(n))] = key;
    return out;
}

// The signs repeat every 12 numbers: 1, 13, 25, 37 and 49 all give index 0 (蛇), so that sign has
// five numbers and the others four.
ZodiacMap build_default_zodiac() {
    static const char* const kSigns[12] = {"蛇", "龙", "兔", "虎", "牛", "鼠", "猪", "狗", "鸡", "猴", "羊", "马"};
    ZodiacMap out;
    for (int n = 1; n <= 49; ++n) out[values::zero_pad(QString::number(n))] = QString::fromUtf8(kSigns[(n - 1) % 12]);
    return out;
}

// Readers on the GUI thread, writers on workers: the map is swapped whole
// under the lock and read through a snapshot.
struct ActiveMap {
    std::mutex mu;
    std::shared_ptr<const ZodiacMap> map;
};

// The first call copies _DEFAULT_ZODIAC_MAP, so it must come after that constant is initialised.
// The local static makes this setup run once even when threads race to it.
ActiveMap& active() {
    // Never destroyed: background loads may still install a map at exit.
    static ActiveMap* a = [] {
        auto* m = new ActiveMap;
        m->map = std::make_shared<const ZodiacMap>(_DEFAULT_ZODIAC_MAP);
        return m;
    }();
    return *a;
}

// The lock covers only the pointer copy. A replaced map stays alive until its last snapshot is
// released.
std::shared_ptr<const ZodiacMap> snapshot() {
    ActiveMap& a = active();
    std::lock_guard<std::mutex> lock(a.mu);
    return a.map;
}

void install(std::shared_ptr<const ZodiacMap> m) {
    ActiveMap& a = active();
    std::lock_guard<std::mutex> lock(a.mu);
    a.map = std::move(m);
}

// A null sign becomes empty text, which get_zodiac returns just as it does for an unknown number.
QString value_text(const values::Json& v) {
    if (v.is_null()) return QString();
    return values::qtext_form(v);
}

const QColor kBlack = QColor::fromString("#333333");

}  // namespace

const std::map<QString, QString> COLOR_MAP = build_color_map();
const std::map<QString, QColor> WAVE_QCOLORS = {
    {QStringLiteral("red"), QColor::fromString("#dc3545")},
    {QStringLiteral("blue"), QColor::fromString("#007bff")},
    {QStringLiteral("green"), QColor::fromString("#28a745")},
    {QStringLiteral("black"), QColor::fromString("#333333")},
};
const std::map<QString, QString> COLOR_STYLES = {
    {QStringLiteral("red"), QStringLiteral("color: #dc3545; font-weight: bold;")},
    {QStringLiteral("blue"), QStringLiteral("color: #007bff; font-weight: bold;")},
    {QStringLiteral("green"), QStringLiteral("color: #28a745; font-weight: bold;")},
    {QStringLiteral("black"), QStringLiteral("color: #333;")},
};
const QColor RISK_POSITIVE = QColor::fromString("#28a745");
const QColor RISK_NEGATIVE = QColor::fromString("#dc3545");
const QColor RISK_ZERO = QColor::fromString("#6c757d");
const QColor SEQUENCE_COLOR = QColor::fromString("#6c757d");
const QString TABLE_BORDER = QStringLiteral("#dee2e6");
const ZodiacMap _DEFAULT_ZODIAC_MAP = build_default_zodiac();

Num::Num(int n) : key(values::zero_pad(QString::number(n))) {}
Num::Num(long long n) : key(values::zero_pad(QString::number(n))) {}
Num::Num(const QString& s) : key(values::zero_pad(s)) {}
Num::Num(const char* s) : key(values::zero_pad(values::q(s))) {}
Num::Num(const std::string& s) : key(values::zero_pad(values::q(s))) {}
Num::Num(const values::Json& v) : key(values::zero_pad(values::qtext_form(v))) {}

// An empty map restores the built-in signs instead of clearing them.
void apply_zodiac_map(const ZodiacMap& zodiac_map) {
    if (zodiac_map.empty()) {
        install(std::make_shared<const ZodiacMap>(_DEFAULT_ZODIAC_MAP));
        return;
    }
    auto m = std::make_shared<ZodiacMap>();
    // Keys that pad to the same text collapse into one entry, and the last in map order wins.
    for (const auto& [k, v] : zodiac_map) (*m)[values::zero_pad(k)] = v;
    install(std::move(m));
}

void apply_zodiac_map(const values::Json& zodiac_map) {
    if (!zodiac_map.is_object() || zodiac_map.empty()) {
        // Nothing (or nothing usable) brings the built-in map back.
        install(std::make_shared<const ZodiacMap>(_DEFAULT_ZODIAC_MAP));
        return;
    }
    auto m = std::make_shared<ZodiacMap>();
    for (auto it = zodiac_map.begin(); it != zodiac_map.end(); ++it)
        (*m)[values::zero_pad(values::q(it.key()))] = value_text(it.value());
    install(std::move(m));
}

ZodiacMap get_zodiac_map() { return *snapshot(); }

// Holding the snapshot keeps the iterator valid if another thread installs a new map meanwhile.
QString get_zodiac(const Num& num) {
    const auto m = snapshot();
    auto it = m->find(num.key);
    return it == m->end() ? QString() : it->second;
}

QString wave_name(const Num& num) {
    auto it = COLOR_MAP.find(num.key);
    return it == COLOR_MAP.end() ? QStringLiteral("black") : it->second;
}

const QColor& wave_qcolor(const Num& num) {
    auto it = WAVE_QCOLORS.find(wave_name(num));
    return it == WAVE_QCOLORS.end() ? kBlack : it->second;
}

QColor amount_qcolor(const Num& num, double amount) {
    QColor c = wave_qcolor(num);
    // Works on a copy, so the shared table colour keeps its full opacity; zero and negative
    // amounts are drawn at 60%.
    if (amount <= 0) c.setAlphaF(0.6f);
    return c;
}

const QColor& risk_qcolor(double risk) {
    if (risk > 0) return RISK_POSITIVE;
    if (risk < 0) return RISK_NEGATIVE;
    // Reached for exactly zero and also for NaN, which fails both comparisons.
    return RISK_ZERO;
}

QString number_color_style(const Num& num) {
    auto it = COLOR_STYLES.find(wave_name(num));
    return it == COLOR_STYLES.end() ? QStringLiteral("color: #333;") : it->second;
}

}  // namespace risk_maps
