// The settlement sheet's data: the server's settlement of one customer and
// day turned into the sheet's bets with their win lines, the win-type
// statistics and the rounded totals, and the column layout of a page of
// bets. Pure functions of their arguments, safe on any thread; the only
// shared state is the pair of cached font metrics of the layout, guarded by
// one lock (the first page is laid out on the loading worker, later pages on
// the GUI thread).
#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace customer_settlement_dialog {

using Json = nlohmann::ordered_json;

// ---- constants of the sheet -------------------------------------------------

inline constexpr int _DEFAULT_WIDTH = 1100;
inline constexpr int _DEFAULT_HEIGHT = 670;
inline constexpr int _NAV_FLOAT_GAP = 8;
inline constexpr int _NAV_BTN_W = 52;
inline constexpr int _NAV_BTN_H = 80;
inline const QString _NAV_BTN_QSS = QStringLiteral(
    "QPushButton { background-color: #dc2626; color: #ffffff; border: none; border-radius: 6px; "
    "font-weight: bold; font-size: 11pt; padding: 8px 4px; }"
    "QPushButton:hover { background-color: #b91c1c; color: #ffffff; }"
    "QPushButton:pressed { background-color: #991b1b; color: #ffffff; }"
    "QPushButton:disabled { background-color: #fca5a5; color: #ffffff; }");
inline constexpr int _MAX_ROWS_PER_COLUMN = 20;
inline constexpr int _MAX_COLS_PER_PAGE = 7;
inline constexpr int _ITEMS_PER_PAGE = _MAX_ROWS_PER_COLUMN * _MAX_COLS_PER_PAGE;
inline constexpr int _STATS_ROWS_PER_COL = 3;
inline constexpr int _TABLE_FONT_HDR_PT = 10;
inline constexpr int _TABLE_FONT_AMT_PT = 9;
inline constexpr int _TABLE_FONT_WIN_PT = 9;
inline constexpr int _STAT_FONT_PT = 9;
inline constexpr int _ROW_MIN_H = 20;
inline const QString _STAT_LINE_STYLE = QStringLiteral("font-size: ") + QString::number(_STAT_FONT_PT) +
                                        QStringLiteral("pt; color: #212529; padding: 1px 0; border: none; "
                                                       "background: transparent;");
inline constexpr int _COL_HEADER_H = 24;
inline constexpr int _AMOUNT_COL_MIN_W = 52;
inline constexpr int _INFO_COL_MIN_W = 52;
inline constexpr int _INFO_LINE_H = 12;
inline constexpr int _ROW_PAD_V = 4;
inline constexpr int _INFO_PAD_H = 10;
inline constexpr int _AMOUNT_PAD_H = 12;
inline constexpr int _COL_FRAME_WIDTH = 2;
inline const QColor _GRID_LINE_COLOR = QColor(QStringLiteral("#dddddd"));
inline constexpr int _GRID_LINE_WIDTH = 1;
inline constexpr int _LOADING_SPINNER_SIZE = 28;
inline const QString _LOADING_TEXT_STYLE =
    QStringLiteral("color: #6b7280; font-size: 12pt; border: none; background: transparent;");
inline constexpr Qt::TextInteractionFlags _TEXT_SELECT_FLAGS =
    Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;

// ---- records ------------------------------------------------------------------

// One bet of the sheet.
struct SettlementItem {
    Json bet_raw_id;        // the record's id, unchanged
    double bet_amount = 0;  // not rounded
    QStringList win_info_list;
};

// All winning lines of the sheet that share one statistics key.
struct WinTypeStat {
    double total_win_bet = 0;
    double odds = 0;
    bool is_special = false;
    QString original_bet_type;
    long long calculated = 0;
};

using StatEntry = std::pair<QString, WinTypeStat>;

struct ColumnRow {
    long long bet_raw_id = 0;
    double amount = 0;
    QStringList win_lines;
    int row_index = 0;
    int row_h = _ROW_MIN_H;
};

struct ColumnLayout {
    int amount_w = _AMOUNT_COL_MIN_W;
    int info_w = _INFO_COL_MIN_W;
    std::vector<ColumnRow> rows;
};

struct PageLayout {
    int col_count = 0;
    int max_rows = 0;
    std::vector<ColumnLayout> columns;
};

// Slot p: the layout of page p, or none until it is first shown.
using PageLayouts = std::vector<std::optional<PageLayout>>;

struct SettlementPayload {
    QString special_zodiac;
    std::vector<SettlementItem> all_items;
    PageLayouts page_layouts;
    std::vector<StatEntry> sorted_stats;
    long long total_bet = 0;
    long long total_rebate = 0;
    long long total_win = 0;
    // The local copy of an earlier load, shown because the server failed.
    bool from_mirror = false;
};

struct ParsedRecords {
    std::vector<SettlementItem> items;
    std::vector<StatEntry> sorted_stats;
    long long total_win = 0;
};

// ---- preparation (throws values::ValueError on malformed data) ---------------

SettlementPayload _prepare_settlement_payload(const Json& data, const QString& special_zodiac);
ParsedRecords _parse_bet_records(const Json& bet_records, const QString& special_zodiac = {});
QStringList _build_win_info_list(const Json& record, const QString& special_zodiac = {});
std::optional<double> _line_odds(const Json& detail);
QString _format_odds(double odds);
QString _row_special_marker(const QString& win_info, const QString& special_zodiac);
QString _stats_special_marker(const QString& win_info, const QString& special_zodiac);
// Half away from zero on the shortest decimal text of the value; throws for
// a value that is not finite or out of the integer range.
long long _round_half_up(double value);
// The amount a checked sum or difference gave; throws, as for a prize out of
// range, when it gave none.
long long _checked_whole(std::optional<long long> amount);
// total_bet − total_win − total_rebate, the 总计 line's figure; throws for a
// figure (or a step to it) out of the range of whole amounts.
long long _final_result(long long total_bet, long long total_win, long long total_rebate);
// A whole number without decimals, an exact half going to the even
// neighbour (12.5 gives "12"): amounts, win-line amounts, statistics stakes.
// A zero is "0", also one rounded from below zero.
QString _amount_text(double value);

// ---- layout -------------------------------------------------------------------

// Bold "Microsoft YaHei UI" at `point_size`: the fonts the column paints
// with and the layout measures with.
QFont _column_font(int point_size);
// The two cached metrics (built on first use, kept for the process). Callers
// outside the layout must hold _font_metrics_lock() while using them.
const QFontMetrics& _amount_font_metrics();
const QFontMetrics& _info_font_metrics();
std::mutex& _font_metrics_lock();
// Whether the caches have been filled (tests).
bool _font_metrics_built();

ColumnLayout _layout_column_chunk(const std::vector<SettlementItem>& chunk);
ColumnLayout _layout_column_chunk(const SettlementItem* first, std::size_t count);
PageLayout _layout_page_columns(const std::vector<SettlementItem>& page_items);
PageLayout _layout_page_columns(const SettlementItem* first, std::size_t count);
PageLayouts _build_first_page_layout(const std::vector<SettlementItem>& all_items);

}  // namespace customer_settlement_dialog
