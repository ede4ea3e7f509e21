#include "ui/tabs/reconcile/reconcile_summary.h"

#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

#include "app/money.h"
#include "app/values.h"
#include "ui/widgets/empty_row.h"

namespace reconcile_summary {

const QString _SUMMARY_TABLE_QSS = QStringLiteral(
    "QTableWidget { gridline-color: #eef0f3; background: #ffffff; border: none; font-size: 10pt; }"
    "QTableWidget::item { padding: 2px 6px; }"
    "QHeaderView::section { background: #e5e7eb; color: #1f2937; border: none; "
    "border-bottom: 1px solid #d1d5db; padding: 2px 6px; font-size: 10pt; font-weight: 600; }");

const std::map<QString, SectionStyle>& _SECTION_STYLES() {
    static const std::map<QString, SectionStyle> styles{
        {QStringLiteral("hk"), {QStringLiteral("#0dcaf0"), QStringLiteral("#055160"), QStringLiteral("#9eeaf9")}},
        {QStringLiteral("macau"), {QStringLiteral("#ffc107"), QStringLiteral("#664d03"), QStringLiteral("#ffda6a")}},
        {QStringLiteral("totals"), {QStringLiteral("#3b82f6"), QStringLiteral("#ffffff"), QStringLiteral("#93c5fd")}},
        {QStringLiteral("bet_types"),
         {QStringLiteral("#e5e7eb"), QStringLiteral("#374151"), QStringLiteral("#d1d5db")}},
    };
    return styles;
}

double number(const Json& v) {
    return values::to_double(v).value_or(0.0);
}

long long whole(const Json& v) {
    const double t = std::trunc(number(v));
    // Beyond the range of whole amounts the cell shows the nearest one it can hold.
    if (!money::whole_in_range(t)) return t > 0 ? money::WHOLE_LIMIT : -money::WHOLE_LIMIT;
    return static_cast<long long>(t);
}

QString whole_text(const Json& v) {
    return QString::number(whole(v));
}

namespace {

const Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

void lock_height(QWidget* w, int h) {
    w->setFixedHeight(h);
    w->setMinimumHeight(h);
    w->setMaximumHeight(h);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

const Json& side(const Json& block, const char* key) {
    static const Json empty = Json::object();
    const Json& s = values::get(block, key);
    return s.is_object() ? s : empty;
}

void put(QTableWidget* t, int r, int c, QTableWidgetItem* item) {
    t->setItem(r, c, item);
}

// Row of a side (buyers or suppliers): label, stakes, winnings, rebates, profit.
void fill_side_row(QTableWidget* t, int r, const QString& label, const Json& bet, const Json& win, const Json& rebate,
                   const Json& profit) {
    put(t, r, 0, _table_item(label, {}, false, kLeft));
    put(t, r, 1, _table_item(whole_text(bet), BET_BLUE));
    put(t, r, 2, _table_item(whole_text(win), PROFIT_GREEN));
    put(t, r, 3, _table_item(whole_text(rebate), REBATE_AMBER));
    put(t, r, 4, _profit_item(profit, false));
}

QTableWidget* make_fixed_table(const QStringList& headers) {
    auto* t = new QTableWidget(3, 5);
    t->setHorizontalHeaderLabels(headers);
    _setup_summary_table(t, 0);
    for (int r = 0; r < 3; ++r) t->setRowHeight(r, _SUMMARY_ROW_H);
    return t;
}

}  // namespace

QWidget* _make_summary_section(const QString& title, QTableWidget* table, const QString& style_key) {
    const SectionStyle& st = _SECTION_STYLES().at(style_key);
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QLabel(title);
    bar->setTextFormat(Qt::PlainText);
    bar->setStyleSheet(QStringLiteral("background: ") + st.bg + QStringLiteral("; color: ") + st.fg +
                       QStringLiteral("; font-weight: 600; font-size: 10pt;padding: 4px 8px; border: 1px solid ") +
                       st.border + QStringLiteral("; border-bottom: none;border-radius: 4px 4px 0 0;"));
    layout->addWidget(bar);

    auto* body = new QWidget;
    body->setStyleSheet(QStringLiteral("background: #ffffff; border: 1px solid ") + st.border +
                        QStringLiteral("; border-top: none;border-radius: 0 0 4px 4px;"));
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(0);
    body_layout->addWidget(table, 1);
    layout->addWidget(body, 1);

    section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return section;
}

QTableWidgetItem* _table_item(const QString& text, const QString& color, bool bold, Qt::Alignment align) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (!color.isEmpty()) item->setForeground(QColor(color));
    if (bold) {
        QFont f = item->font();
        f.setBold(true);
        item->setFont(f);
    }
    return item;
}

void _configure_summary_columns(QTableWidget* table, int label_col) {
    QHeaderView* h = table->horizontalHeader();
    h->setStretchLastSection(false);
    h->setMinimumSectionSize(40);
    for (int c = 0; c < table->columnCount(); ++c)
        h->setSectionResizeMode(c, c == label_col ? QHeaderView::ResizeToContents : QHeaderView::Stretch);
}

void _setup_summary_table(QTableWidget* table, int label_col) {
    table->setStyleSheet(_SUMMARY_TABLE_QSS);
    table->setAlternatingRowColors(true);
    table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(_SUMMARY_ROW_H);
    table->setShowGrid(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    _configure_summary_columns(table, label_col);
}

int _compact_table_height(QTableWidget* table) {
    int header = table->horizontalHeader()->height();
    if (header <= 0) header = _SUMMARY_ROW_H;
    int rows = 0;
    for (int r = 0; r < table->rowCount(); ++r) rows += table->rowHeight(r);
    return header + rows + 2 * table->frameWidth() + 2;
}

void _finalize_compact_table(QTableWidget* table) {
    for (int r = 0; r < table->rowCount(); ++r) table->setRowHeight(r, _SUMMARY_ROW_H);
    const int h = _compact_table_height(table);
    lock_height(table, h);
    QWidget* body = table->parentWidget();
    if (!body) return;
    lock_height(body, h);
    QWidget* section = body->parentWidget();
    if (!section) return;
    _finalize_summary_section(section);
}

void _finalize_summary_section(QWidget* section) {
    QLayout* layout = section->layout();
    if (!layout || layout->count() < 2) return;
    QWidget* bar = layout->itemAt(0)->widget();
    QWidget* body = layout->itemAt(1)->widget();
    if (!bar || !body) return;
    lock_height(section, bar->sizeHint().height() + body->height());
}

QTableWidget* _make_lottery_region_table() {
    return make_fixed_table(
        {QString(), QStringLiteral("下单"), QStringLiteral("中奖"), QStringLiteral("返水"), QStringLiteral("盈亏")});
}

QTableWidget* _make_totals_table() {
    return make_fixed_table({QString(), QStringLiteral("下单金额"), QStringLiteral("中奖金额"),
                             QStringLiteral("返水金额"), QStringLiteral("净盈亏")});
}

QTableWidget* _make_bet_types_table() {
    auto* t = new QTableWidget(0, 7);
    t->setHorizontalHeaderLabels({QStringLiteral("项目类型"), QStringLiteral("下单金额"), QStringLiteral("返水金额"),
                                  QStringLiteral("中奖次数"), QStringLiteral("中奖金额"), QStringLiteral("金额占比"),
                                  QStringLiteral("庄家盈亏")});
    _setup_summary_table(t, 0);
    return t;
}

QString _profit_text(const Json& val) {
    const long long v = whole(val);
    return v > 0 ? QStringLiteral("+") + QString::number(v) : QString::number(v);
}

QString _profit_color(const Json& val) {
    const long long v = whole(val);
    if (v > 0) return PROFIT_GREEN;
    if (v < 0) return PROFIT_RED;
    return PROFIT_GREY;
}

QTableWidgetItem* _profit_item(const Json& val, bool bold) {
    return _table_item(_profit_text(val), _profit_color(val), bold);
}

void _fill_lottery_region_table(QTableWidget* table, const Json& block) {
    const Json& buyer = side(block, "buyer");
    const Json& supplier = side(block, "supplier");
    fill_side_row(table, 0, QStringLiteral("买家"), values::get(buyer, "total_bet"), values::get(buyer, "total_win"),
                  values::get(buyer, "total_rebate"), values::get(buyer, "net_profit"));
    fill_side_row(table, 1, QStringLiteral("上家"), values::get(supplier, "total_bet"),
                  values::get(supplier, "total_win"), values::get(supplier, "total_rebate"),
                  values::get(supplier, "net_profit"));
    put(table, 2, 0, _table_item(QStringLiteral("庄家"), {}, true, kLeft));
    for (int c = 1; c <= 3; ++c) put(table, 2, c, _table_item(QString()));
    put(table, 2, 4, _profit_item(Json(whole(values::get(block, "house_profit"))), true));
    _finalize_compact_table(table);
}

void _fill_totals_table(QTableWidget* table, const Json& summary) {
    table->clearSpans();
    const Json& g = summary;
    fill_side_row(table, 0, QStringLiteral("买家统计"), values::get(g, "buyer_total_bet"),
                  values::get(g, "buyer_total_win"), values::get(g, "buyer_total_rebate"),
                  values::get(g, "buyer_profit"));
    fill_side_row(table, 1, QStringLiteral("上家统计"), values::get(g, "supplier_total_bet"),
                  values::get(g, "supplier_total_win"), values::get(g, "supplier_total_rebate"),
                  values::get(g, "supplier_profit"));
    const Json buyer(whole(values::get(g, "buyer_profit")));
    const Json supplier(whole(values::get(g, "supplier_profit")));
    const Json house(whole(values::get(g, "house_profit")));

    put(table, 2, 0, _table_item(QStringLiteral("庄家"), {}, true, kLeft));
    const QString line = QStringLiteral("买家 ") + _profit_text(buyer) + QChar(0x3000) + QStringLiteral("上家 ") +
                         _profit_text(supplier);
    put(table, 2, 1, _table_item(line, {}, false, kLeft));
    table->setSpan(2, 1, 1, 3);
    QTableWidgetItem* result = _profit_item(house, true);
    QFont f = result->font();
    f.setPointSizeF(f.pointSizeF() + 1);
    result->setFont(f);
    put(table, 2, 4, result);
    _finalize_compact_table(table);
}

void _fill_bet_type_wins(QTableWidget* table, const Json& items, long long house_profit_total) {
    _fill_bet_type_rows(table, reconcile_rows::bet_type_rows(items), house_profit_total);
}

void _fill_bet_type_rows(QTableWidget* table, const reconcile_rows::BetTypeRows& rows, long long house_profit_total) {
    table->clearSpans();
    table->setRowCount(0);
    if (rows.rows.empty()) {
        empty_row::show(table, QStringLiteral("暂无中奖数据"));
        table->item(0, 0)->setForeground(QColor(MUTED_GREY));
        table->setRowHeight(0, _SUMMARY_ROW_H);
        _finalize_compact_table(table);
        return;
    }
    table->setRowCount(static_cast<int>(rows.rows.size()) + 1);
    int r = 0;
    for (const reconcile_rows::BetTypeRow& row : rows.rows) {
        table->setRowHeight(r, _SUMMARY_ROW_H);
        const bool win = row.win;
        QTableWidgetItem* name = _table_item(row.name_cell, win ? QString() : MUTED_GREY, false, kLeft);
        if (!row.name_tip.isEmpty()) name->setToolTip(row.name_tip);
        table->setItem(r, 0, name);
        table->setItem(r, 1, _table_item(row.total_bet, BET_BLUE));
        table->setItem(r, 2, _table_item(row.total_rebate, REBATE_AMBER));
        table->setItem(r, 3, _table_item(row.count, win ? QString() : MUTED_GREY));
        table->setItem(r, 4, _table_item(row.amount, win ? PROFIT_GREEN : MUTED_GREY));
        table->setItem(r, 5, _table_item(row.share, win ? REBATE_AMBER : MUTED_GREY));
        table->setItem(r, 6, _profit_item(Json(row.house_profit)));
        ++r;
    }
    table->setRowHeight(r, _SUMMARY_ROW_H);
    table->setItem(r, 0, _table_item(QStringLiteral("合计"), {}, true, kLeft));
    for (int c = 1; c <= 5; ++c) table->setItem(r, c, _table_item(QString()));
    table->setItem(r, 6, _profit_item(Json(house_profit_total), true));
    _finalize_compact_table(table);
}

}  // namespace reconcile_summary
