// The reconciliation tab's summary page: the coloured sections (a title label
// over a white body), the compact tables locked to the height of their
// content, and the fills of the region, totals and bet-type tables.
//
// Amounts show as whole numbers cut toward zero, without separators.
#pragma once

#include <QColor>
#include <QString>
#include <Qt>
#include <map>
#include <nlohmann/json.hpp>

#include "ui/tabs/reconcile/reconcile_rows.h"

class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace reconcile_summary {

using Json = nlohmann::ordered_json;

inline constexpr int _SUMMARY_ROW_H = 24;
inline constexpr int _SUMMARY_PAGE_MARGIN = 10;
inline constexpr int _SUMMARY_BLOCK_SPACING = 5;

extern const QString _SUMMARY_TABLE_QSS;

struct SectionStyle {
    QString bg;
    QString fg;
    QString border;
};
// Keys "hk", "macau", "totals", "bet_types".
const std::map<QString, SectionStyle>& _SECTION_STYLES();

inline const QString PROFIT_GREEN = QStringLiteral("#16a34a");
inline const QString PROFIT_RED = QStringLiteral("#dc2626");
inline const QString PROFIT_GREY = QStringLiteral("#6b7280");
inline const QString BET_BLUE = QStringLiteral("#0284c7");
inline const QString REBATE_AMBER = QStringLiteral("#d97706");
inline const QString MUTED_GREY = QStringLiteral("#9ca3af");

// The whole-number part of a field, cut toward zero: a number, or text
// holding one; anything else (missing, null, other text) is 0.
long long whole(const Json& v);
// Its decimal text ("-5", "1234"; never "-0").
QString whole_text(const Json& v);
// The value as a decimal number (missing, null or unreadable: 0).
double number(const Json& v);

// Title bar over a body holding `table`; `style_key` one of _SECTION_STYLES.
QWidget* _make_summary_section(const QString& title, QTableWidget* table, const QString& style_key);
QTableWidgetItem* _table_item(const QString& text, const QString& color = {}, bool bold = false,
                              Qt::Alignment align = Qt::AlignCenter);
void _configure_summary_columns(QTableWidget* table, int label_col = 0);
void _setup_summary_table(QTableWidget* table, int label_col = 0);
int _compact_table_height(QTableWidget* table);
void _finalize_compact_table(QTableWidget* table);
void _finalize_summary_section(QWidget* section);
QTableWidget* _make_lottery_region_table();
QTableWidget* _make_totals_table();
// The empty bet-type table (0 rows, 7 columns), set up.
QTableWidget* _make_bet_types_table();

QString _profit_text(const Json& val);
QString _profit_color(const Json& val);
QTableWidgetItem* _profit_item(const Json& val, bool bold = false);

void _fill_lottery_region_table(QTableWidget* table, const Json& block);
void _fill_totals_table(QTableWidget* table, const Json& summary);
// Winning bet types first (stable), their share of the winnings, and a
// closing "合计" row showing `house_profit_total`.
void _fill_bet_type_wins(QTableWidget* table, const Json& items, long long house_profit_total = 0);
// The same from rows made beforehand (on the worker that read the reply):
// the first bet types of the day, their shares of all its winnings.
void _fill_bet_type_rows(QTableWidget* table, const reconcile_rows::BetTypeRows& rows, long long house_profit_total = 0);

}  // namespace reconcile_summary
