/*
 * Turns the JSON of a customer's settlement into what the sheet shows: rows with win lines, win
 * statistics, totals and a measured first page. _prepare_settlement_payload runs it all: it parses
 * the records, lays out the first page and rounds the totals. Malformed data and amounts out of
 * range throw values::ValueError, so a sheet is prepared whole or not at all. Text measuring
 * shares two font metrics objects behind one mutex; the other steps work on their arguments.
 */
#include "ui/tabs/settlement/settlement_data.h"

#include "app/money.h"
#include "app/values.h"
#include "ui/look/styles.h"

#include <QFont>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>

namespace customer_settlement_dialog {

namespace {

const QString kSpecialOdds = QStringLiteral("特别赔率");
const QString kSpecialRebate = QStringLiteral("特别返水");

[[noreturn]] void malformed(const std::string& what) {
    throw values::ValueError("结算单数据格式错误：" + what);
}

// A value read as a number, or 0 when empty; a text that is no number fails
// the whole sheet.
double number_or_zero(const Json& obj, const char* key) {
    const Json& v = values::get(obj, key);
    if (values::is_empty(v)) return 0.0;
    try {
        return values::read_number(v);
    } catch (const values::ValueError& e) {
        malformed(std::string(key) + " " + e.what());
    }
}

QString text_or_empty(const Json& obj, const char* key) {
    return values::q(values::text_or_empty(values::get(obj, key)));
}

bool is_special_info(const QString& info) { return info.contains(kSpecialOdds) || info.contains(kSpecialRebate); }

// Tests run from the most specific wording to the general "[特]", and the first match wins. With
// zodiac "马", an info holding "特别赔率", "肖" and "马" gives "[马]". `row` changes only the zero-tail
// text: "[平尾0]" in a row, "[0]" in the statistics.
QString special_marker(const QString& info, const QString& zodiac, bool row) {
    if (!is_special_info(info)) return {};
    if (info.contains(QStringLiteral("三中二之中三"))) return QStringLiteral("[中三]");
    if (!zodiac.isEmpty() && info.contains(zodiac) && info.contains(QStringLiteral("肖")))
        return QStringLiteral("[") + zodiac + QStringLiteral("]");
    if (info.contains(QStringLiteral("0尾(")) || (info.contains(QStringLiteral("平尾")) && info.contains(QLatin1Char('0'))))
        return row ? QStringLiteral("[平尾0]") : QStringLiteral("[0]");
    return QStringLiteral("[特]");
}

// grouped_details of a record, or an empty map when empty; nullptr when it
// is something else than a map.
const Json* grouped_details(const Json& record) {
    // Static because a pointer to it is returned; the other pointer returned leads into `record`
    // and is valid only as long as that is.
    static const Json kEmpty = Json::object();
    const Json& g = values::get(record, "grouped_details");
    if (values::is_empty(g)) return &kEmpty;
    return g.is_object() ? &g : nullptr;
}

void require_map(const Json& detail) {
    if (!detail.is_object()) malformed("明细不是对象：" + values::text_form(detail));
}

QString shown_type(const QString& bet_type) {
    return bet_type == QStringLiteral("特码") ? QStringLiteral("特") : bet_type;
}

// Code-point order of two texts (QString compares UTF-16 units, which puts
// characters beyond U+FFFF before U+E000..U+FFFF).
bool code_point_less(const QString& a, const QString& b) {
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.cbegin(), ua.cend(), ub.cbegin(), ub.cend());
}

}  // namespace

// ---- rounding and texts -------------------------------------------------------

long long _round_half_up(double value) {
    if (!std::isfinite(value)) malformed("金额不是有限数");
    // The shortest round-trip text of a double lies on the same side of every
    // half as the double itself, and is a half exactly when the double is one,
    // so rounding the exact binary value half away from zero gives the same
    // whole number as rounding that text.
    const double r = money::round_half_up(value, 0);
    // Has to come before the cast, as converting a double that does not fit long long is undefined
    // behaviour.
    if (!money::whole_in_range(r)) malformed("金额超出范围");
    return static_cast<long long>(r);
}

long long _checked_whole(std::optional<long long> amount) {
    if (!amount) malformed("金额超出范围");
    return *amount;
}

// Bet minus win minus rebate, as in 1000-500-30=470. Each subtraction is checked, so an
// intermediate result out of range throws too.
long long _final_result(long long total_bet, long long total_win, long long total_rebate) {
    return _checked_whole(money::whole_difference(_checked_whole(money::whole_difference(total_bet, total_win)),
                                                  total_rebate));
}

QString _amount_text(double value) {
    // "%.0f" writes a negative amount that rounds to zero as "-0".
    const std::string text = money::format_fixed(value, 0);
    return text == "-0" ? QStringLiteral("0") : QString::fromStdString(text);
}

QString _format_odds(double odds) {
    const double whole = std::round(odds);
    if (std::isfinite(odds) && std::fabs(odds - whole) < 1e-09)
        return QString::fromStdString(money::format_fixed(whole, 0));
    return QString::fromStdString(money::format_fixed(odds, 2));
}

// Odds set on the detail itself. Null, empty text, a value that is no number, zero and negatives
// all give nullopt, and the callers then classify the detail by its win_info.
std::optional<double> _line_odds(const Json& detail) {
    const Json& v = values::get(detail, "line_odds");
    if (v.is_null()) return std::nullopt;
    if (v.is_string() && v.get_ref<const std::string&>().empty()) return std::nullopt;
    std::optional<double> d;
    if (v.is_boolean())
        d = v.get<bool>() ? 1.0 : 0.0;
    else
        d = values::to_double(v);
    if (!d || *d <= 0) return std::nullopt;
    return d;
}

QString _row_special_marker(const QString& win_info, const QString& special_zodiac) {
    return special_marker(win_info, special_zodiac, true);
}

QString _stats_special_marker(const QString& win_info, const QString& special_zodiac) {
    return special_marker(win_info, special_zodiac, false);
}

// ---- preparation --------------------------------------------------------------

QStringList _build_win_info_list(const Json& record, const QString& special_zodiac) {
    QStringList lines;
    const Json* grouped = grouped_details(record);
    if (!grouped) return lines;
    for (const auto& [type_key, details] : grouped->items()) {
        if (!details.is_array()) continue;
        const QString bet_type = values::q(type_key);
        double normal = 0, special = 0;
        QString marker;
        std::vector<std::pair<QString, double>> custom;
        for (const Json& detail : details) {
            require_map(detail);
            const double amount = number_or_zero(detail, "single_bet_amount");
            const QString info = text_or_empty(detail, "win_info");
            if (info.isEmpty() || amount <= 0) continue;
            // Line odds take precedence over the special wording: such a detail joins neither the
            // normal nor the special sum.
            if (const auto lo = _line_odds(detail)) {
                const QString key = _format_odds(*lo);
                auto it = std::find_if(custom.begin(), custom.end(), [&](const auto& e) { return e.first == key; });
                if (it == custom.end())
                    custom.emplace_back(key, amount);
                else
                    it->second += amount;
                continue;
            }
            if (is_special_info(info)) {
                special += amount;
                marker = _row_special_marker(info, special_zodiac);
            } else {
                normal += amount;
            }
        }
        const QString shown = shown_type(bet_type) + QStringLiteral(": ");
        if (normal > 0) lines.append(shown + _amount_text(normal));
        if (special > 0) lines.append(shown + _amount_text(special) + marker);
        for (const auto& [odds_text, amount] : custom)
            if (amount > 0) lines.append(shown + _amount_text(amount) + QChar(0x00D7) + odds_text);
    }
    return lines;
}

// Makes one item per record that has an id and gathers winning details into statistics across all
// records. Empty records and records without an id are skipped, their wins included; a non-empty
// record that is no object throws.
ParsedRecords _parse_bet_records(const Json& bet_records, const QString& special_zodiac) {
    ParsedRecords out;
    std::vector<StatEntry> stats;
    // Maps a key to its position in `stats`. The positions hold because the vector only grows
    // while the index is in use; sorting comes after the last lookup.
    QHash<QString, std::size_t> index;
    if (!bet_records.is_array()) {
        if (!values::is_empty(bet_records)) malformed("bet_records 不是列表");
        return out;
    }
    for (const Json& record : bet_records) {
        if (values::is_empty(record)) continue;
        if (!record.is_object()) malformed("下单记录不是对象：" + values::text_form(record));
        const Json& id = values::get(record, "id");
        if (values::is_empty(id)) continue;

        SettlementItem item;
        item.win_info_list = _build_win_info_list(record, special_zodiac);
        item.bet_raw_id = id;
        // original_bet_amount is read only when total_bet_amount is empty.
        item.bet_amount = values::is_empty(values::get(record, "total_bet_amount"))
                              ? number_or_zero(record, "original_bet_amount")
                              : number_or_zero(record, "total_bet_amount");
        out.items.push_back(std::move(item));

        const Json* grouped = grouped_details(record);
        if (!grouped) continue;
        for (const auto& [type_key, details] : grouped->items()) {
            if (!details.is_array()) continue;
            const QString bet_type = values::q(type_key);
            for (const Json& detail : details) {
                require_map(detail);
                const double win = number_or_zero(detail, "win_amount");
                // win_amount only decides whether the detail counts as a win; the prize itself is
                // worked out below from stake and odds.
                if (win <= 0) continue;
                QString key;
                bool special = false;
                double odds = 0;
                // The key decides what is summed together: "特码(47)" for line odds, "特码[特]" for a
                // special win and plain "特码" for a normal one stay separate entries.
                if (const auto lo = _line_odds(detail)) {
                    key = bet_type + QLatin1Char('(') + _format_odds(*lo) + QLatin1Char(')');
                    odds = *lo;
                } else {
                    const QString info = text_or_empty(detail, "win_info");
                    special = is_special_info(info);
                    key = special ? bet_type + _stats_special_marker(info, special_zodiac) : bet_type;
                    odds = number_or_zero(detail, "odds_used");
                }
                auto it = index.find(key);
                if (it == index.end()) {
                    // Odds, special flag and bet type are taken from the detail that opens the
                    // entry; later details with the same key add only their stake.
                    WinTypeStat stat;
                    stat.odds = odds;
                    stat.is_special = special;
                    stat.original_bet_type = bet_type;
                    it = index.insert(key, stats.size());
                    stats.emplace_back(key, stat);
                }
                stats[*it].second.total_win_bet += number_or_zero(detail, "single_bet_amount");
            }
        }
    }

    for (auto& [key, stat] : stats) {
        // Rounded once per entry, not per detail: two stakes of 1 at odds 1.25 give 2.5 and so 3,
        // where rounding each would give 1 + 1 = 2. The total adds these rounded figures, so it
        // agrees with the entries.
        stat.calculated = _round_half_up(stat.total_win_bet * stat.odds);
        out.total_win = _checked_whole(money::whole_sum(out.total_win, stat.calculated));
    }
    // Orders by bet type, then normal before special, then rising odds; the stable sort leaves
    // full ties in order of first appearance.
    std::stable_sort(stats.begin(), stats.end(), [](const StatEntry& a, const StatEntry& b) {
        const WinTypeStat& x = a.second;
        const WinTypeStat& y = b.second;
        if (x.original_bet_type != y.original_bet_type)
            return code_point_less(x.original_bet_type, y.original_bet_type);
        if (x.is_special != y.is_special) return !x.is_special;
        return x.odds < y.odds;
    });
    for (auto& entry : stats)
        if (entry.second.total_win_bet > 0) out.sorted_stats.push_back(std::move(entry));
    return out;
}

// Bet and rebate totals come from the summary, while the win total is the one computed from the
// records. An empty summary counts as zero totals; one that is neither empty nor an object throws.
SettlementPayload _prepare_settlement_payload(const Json& data, const QString& special_zodiac) {
    const Json& records = values::get(data, "bet_records");
    const Json& summary_v = values::get(data, "summary");
    if (!values::is_empty(summary_v) && !summary_v.is_object()) malformed("summary 不是对象");
    const Json summary = values::is_empty(summary_v) ? Json::object() : summary_v;

    ParsedRecords parsed = _parse_bet_records(values::is_empty(records) ? Json::array() : records, special_zodiac);
    SettlementPayload p;
    p.special_zodiac = special_zodiac;
    // The layout reads parsed.items, so it has to be built before the next line moves them away.
    p.page_layouts = _build_first_page_layout(parsed.items);
    p.all_items = std::move(parsed.items);
    p.sorted_stats = std::move(parsed.sorted_stats);
    p.total_bet = _round_half_up(number_or_zero(summary, "total_bet"));
    p.total_rebate = _round_half_up(number_or_zero(summary, "total_rebate"));
    p.total_win = parsed.total_win;
    // The 总计 line's figure: a sheet whose totals leave the range fails here, as a prize out of it does.
    _final_result(p.total_bet, p.total_win, p.total_rebate);
    return p;
}

// ---- layout -------------------------------------------------------------------

namespace {

// Guards both the creation of the two metrics objects and the measuring with them in
// _layout_column_chunk.
std::mutex g_fm_lock;
// Kept for the life of the process and never destroyed: a static
// destructor would run after the application's font database is gone.
QFontMetrics* _FM_AMT = nullptr;
QFontMetrics* _FM_INFO = nullptr;

// The caller must hold g_fm_lock, here and in info_metrics_locked.
const QFontMetrics& amount_metrics_locked() {
    if (!_FM_AMT) _FM_AMT = new QFontMetrics(_column_font(_TABLE_FONT_AMT_PT));
    return *_FM_AMT;
}

const QFontMetrics& info_metrics_locked() {
    if (!_FM_INFO) _FM_INFO = new QFontMetrics(_column_font(_TABLE_FONT_WIN_PT));
    return *_FM_INFO;
}

}  // namespace

// Measuring and painting both take their fonts from here; if one used another font, the measured
// widths would no longer fit the drawn text.
QFont _column_font(int point_size) {
    QFont f(styles::FONT_FAMILY);
    f.setPointSize(point_size);
    f.setWeight(QFont::Bold);
    return f;
}

// For callers that measure through the references below, whose own lock ends on return. The mutex
// is not recursive, so it must not be held while calling those accessors, _font_metrics_built or
// _layout_column_chunk.
std::mutex& _font_metrics_lock() { return g_fm_lock; }

const QFontMetrics& _amount_font_metrics() {
    std::lock_guard<std::mutex> lock(g_fm_lock);
    return amount_metrics_locked();
}

const QFontMetrics& _info_font_metrics() {
    std::lock_guard<std::mutex> lock(g_fm_lock);
    return info_metrics_locked();
}

// Only reports whether both objects exist; it never creates them.
bool _font_metrics_built() {
    std::lock_guard<std::mutex> lock(g_fm_lock);
    return _FM_AMT && _FM_INFO;
}

// Measures `count` items from `first` on. The widths start at ColumnLayout's defaults and grow to
// the widest padded text, so they suit the whole column.
ColumnLayout _layout_column_chunk(const SettlementItem* first, std::size_t count) {
    ColumnLayout col;
    col.rows.reserve(count);
    // Held for the whole column: no two threads measure with one metrics object.
    std::lock_guard<std::mutex> lock(g_fm_lock);
    const QFontMetrics& fm_amt = amount_metrics_locked();
    const QFontMetrics& fm_info = info_metrics_locked();
    for (std::size_t k = 0; k < count; ++k) {
        const SettlementItem& item = first[k];
        ColumnRow row;
        // NaN or an infinity is shown as 0 instead of failing the column.
        row.amount = std::isfinite(item.bet_amount) ? item.bet_amount : 0.0;
        row.win_lines = item.win_info_list;
        col.amount_w = std::max(col.amount_w, fm_amt.horizontalAdvance(_amount_text(row.amount)) + _AMOUNT_PAD_H);
        for (const QString& line : std::as_const(row.win_lines))
            col.info_w = std::max(col.info_w, fm_info.horizontalAdvance(line) + _INFO_PAD_H);
        const int n = static_cast<int>(row.win_lines.size());
        // The win lines need n * _INFO_LINE_H plus padding, the same step paintEvent uses for
        // drawing them; _ROW_MIN_H is the floor for short rows.
        row.row_h = n == 0 ? _ROW_MIN_H : std::max(_ROW_MIN_H, n * _INFO_LINE_H + _ROW_PAD_V);
        // An id that does not convert to an integer becomes 0, which the column treats as not
        // clickable.
        row.bet_raw_id = values::to_int(item.bet_raw_id).value_or(0);
        // Counted within the column, so the zebra pattern starts afresh at the top of each one.
        row.row_index = static_cast<int>(k);
        col.rows.push_back(std::move(row));
    }
    return col;
}

ColumnLayout _layout_column_chunk(const std::vector<SettlementItem>& chunk) {
    return _layout_column_chunk(chunk.data(), chunk.size());
}

// Fills columns top to bottom, then left to right: 45 items at 20 a column give 20, 20 and 5 with
// max_rows 20. Items beyond the last allowed column are not laid out, so the caller passes one
// page's slice. No items give a default page.
PageLayout _layout_page_columns(const SettlementItem* first, std::size_t count) {
    PageLayout page;
    if (count == 0) return page;
    const std::size_t per_col = _MAX_ROWS_PER_COLUMN;
    const std::size_t cols = std::min<std::size_t>((count + per_col - 1) / per_col, _MAX_COLS_PER_PAGE);
    page.col_count = static_cast<int>(cols);
    for (std::size_t k = 0; k < cols; ++k) {
        const std::size_t begin = k * per_col;
        // Cannot wrap below zero: `cols` is at most the rounded-up quotient, so `begin` is always
        // less than `count`.
        const std::size_t n = std::min(per_col, count - begin);
        page.max_rows = std::max(page.max_rows, static_cast<int>(n));
        page.columns.push_back(_layout_column_chunk(first + begin, n));
    }
    return page;
}

PageLayout _layout_page_columns(const std::vector<SettlementItem>& page_items) {
    return _layout_page_columns(page_items.data(), page_items.size());
}

// Returns exactly one page even for an empty list. The minimum keeps a short list from being read
// past its end.
PageLayouts _build_first_page_layout(const std::vector<SettlementItem>& all_items) {
    PageLayouts out;
    out.emplace_back(
        _layout_page_columns(all_items.data(), std::min<std::size_t>(all_items.size(), _ITEMS_PER_PAGE)));
    return out;
}

}  // namespace customer_settlement_dialog
