/*
 * Shows a customer's bets with stakes, winnings and net profit in a table of thirteen columns.
 * `open_for_customer` stores what to ask for and `_load` queues it; the worker fetches the reply
 * and `prepare` turns it into finished texts, tips and colours, so `_show` has only to put them
 * into items. Headings, cell texts, tips and width weights are matched by column number alone.
 * Column widths are worked out anew from the viewport after each fill and resize.
 */
#include "ui/tabs/customers/customer_detail_dialog.h"

#include "app/money.h"
#include "app/values.h"
#include "services/api_worker.h"
#include "services/reconcile_service.h"
#include "services/reply_bounds.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/customers/customer_dialog_parts.h"
#include "ui/widgets/empty_row.h"
#include "ui/widgets/rest_note.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using customer_dialog_parts::error_text;
using customer_dialog_parts::guarded;

namespace customer_detail_dialog {

// `_cell_texts` returns its texts in this order, and `_row_texts` and `_show` address columns 3,
// 10, 11 and 12 by number. Moving or adding a column means changing all of them together, with the
// width weights.
const QStringList _BET_COLS = {QStringLiteral("时间"),   QStringLiteral("彩票"),   QStringLiteral("类型"),
                               QStringLiteral("内容"),   QStringLiteral("下单金额"), QStringLiteral("单注"),
                               QStringLiteral("赔率"),   QStringLiteral("返水%"),  QStringLiteral("中奖"),
                               QStringLiteral("返水额"), QStringLiteral("净盈亏"), QStringLiteral("状态"),
                               QStringLiteral("中奖信息")};

const QString _DETAIL_TABLE_QSS = QStringLiteral(
    "QTableWidget { gridline-color: #e5e7eb; border: 1px solid #e5e7eb; font-size: 10pt; }"
    "QTableWidget::item { padding: 3px 6px; }"
    "QHeaderView::section { background: #f3f4f6; padding: 4px 6px; font-weight: 600; border: none; "
    "border-bottom: 1px solid #e5e7eb; }"
    // The floating shell leaves the corner above the row numbers transparent (black in a grab).
    "QTableCornerButton::section { background: #f3f4f6; border: none; border-bottom: 1px solid #e5e7eb; }");

namespace {

// A half goes to the even neighbour: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2. `_profit_text` and
// `_profit_color` both round through this, so sign and colour agree.
double whole(double value) { return money::round_half_even(value, 0); }

// A missing or null field gives an empty cell.
QString text_at(const Json& bet, const char* key) {
    const Json& v = values::get(bet, key);
    return v.is_null() ? QString() : values::qtext_form(v);
}

bool win_text(const QString& s) { return s == QStringLiteral("中奖"); }

QString fixed2(double x) { return values::q(money::format_fixed(x, 2)); }
QString yuan(double x) { return QStringLiteral("¥") + fixed2(x); }

}  // namespace

// Missing, null, empty and unreadable values all count as 0, so a damaged field shows as zero or
// "-" and does not stop the row.
double _number(const Json& bet, const char* key) {
    const Json& v = values::get(bet, key);
    if (!values::truthy(v)) return 0.0;
    return values::to_double(v).value_or(0.0);
}

// Rounds to whole units and puts a plus sign before gains: 12.5 gives "+12", -3.7 gives "-4", and
// -0.4 gives a plain "0".
QString _profit_text(double value) {
    const double v = whole(value);
    // A figure beyond what a long long holds is written from the double (a cast would be undefined).
    const QString digits = std::abs(v) < 9e18 ? QString::number(static_cast<long long>(v)) : values::q(money::format_fixed(v, 0));
    return v > 0 ? QStringLiteral("+") + digits : digits;
}

// Judges the rounded value, so a profit of 0.4, written as "0", is grey and not green.
QColor _profit_color(double value) {
    const double v = whole(value);
    if (v > 0) return QColor(QStringLiteral("#16a34a"));
    if (v < 0) return QColor(QStringLiteral("#dc2626"));
    return QColor(QStringLiteral("#6b7280"));
}

// Shortens a time to month, day, hour and minute. "2026-12-28 12:00:02" has its dash at index 4
// and gives "12-28 12:00"; a text that already starts with the month, such as "12-28 12:00:02",
// keeps its first eleven characters. Any other form is returned trimmed but otherwise whole. The
// length is tested before a character is indexed.
QString _format_bet_time(const Json& raw) {
    const QString s = unicode_text::trim(values::q(values::text_or_empty(raw)));
    if (s.isEmpty()) return {};
    const unicode_text::Points p = unicode_text::points(s);
    if (p.size() >= 16 && p[4] == U'-') return unicode_text::from_points(p.substr(5, 11));
    if (p.size() >= 11 && p[2] == U'-') return unicode_text::from_points(p.substr(0, 11));
    return s;
}

// A column's share of the viewport by its weight, rounded down: at 950 px a weight of 10 gives 100
// px, while a weight of 2 gives 20 and is raised to 32. A viewport below 640 px counts as 640.
// `column` must be a valid index into the weights, as it is not checked here.
int _column_width(int viewport_width, int column) {
    const long long vw = std::max(640, viewport_width);
    return std::max<int>(32, static_cast<int>(vw * _COL_WIDTH_WEIGHTS[static_cast<std::size_t>(column)] / 95));
}

// Sets the widths afresh each time, so a width the user dragged lasts until the next load or
// resize.
void _apply_column_widths(QTableWidget* table) {
    QHeaderView* header = table->horizontalHeader();
    // A stretched last section would take the leftover space and ignore the width set for it.
    header->setStretchLastSection(false);
    // The narrowest weighted column is 32 px: the style's larger minimum must not widen it.
    header->setMinimumSectionSize(32);
    const int vw = table->viewport()->width();
    for (int c = 0; c < static_cast<int>(_COL_WIDTH_WEIGHTS.size()) && c < table->columnCount(); ++c) {
        // Set before the width, because a header section in stretch or fit-to-contents mode does
        // not take a width set from code.
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        table->setColumnWidth(c, _column_width(vw, c));
    }
}

// One text for each heading, uncut. A unit stake, odds or rebate rate of zero shows as "-", while
// money columns show "¥0.00". The status rests on `win_amount` alone: anything above 0 reads "中奖".
QStringList _cell_texts(const Json& bet) {
    const double win = _number(bet, "win_amount");
    const double stake = _number(bet, "bet_amount");
    const double rebate_amount = _number(bet, "rebate_amount");
    const double net = _number(bet, "net_profit");
    const double odds = _number(bet, "odds_used");
    const double rebate = _number(bet, "rebate_used");
    const double single = _number(bet, "single_bet_amount");
    return {_format_bet_time(values::get(bet, "created_at")),
            text_at(bet, "lottery_type"),
            text_at(bet, "bet_type"),
            text_at(bet, "bet_data"),
            yuan(stake),
            single > 0 ? yuan(single) : QStringLiteral("-"),
            odds > 0 ? fixed2(odds) : QStringLiteral("-"),
            rebate > 0 ? fixed2(rebate) + u'%' : QStringLiteral("-"),
            yuan(win),
            yuan(rebate_amount),
            _profit_text(net),
            win > 0 ? QStringLiteral("中奖") : QStringLiteral("未中"),
            values::q(values::text_or_empty(values::get(bet, "win_info")))};
}

RowTexts _row_texts(const Json& bet) {
    RowTexts out;
    const QStringList whole = _cell_texts(bet);
    out.cells.reserve(whole.size());
    for (int c = 0; c < whole.size(); ++c) {
        const QString& text = whole[c];
        out.cells.push_back(reply_bounds::cut_text(text));
        // "内容" and "中奖信息" always carry their text as a tip; another cell
        // only when it shows less than the whole.
        if (c == 3 || c == 12 || reply_bounds::longer_than(text))
            out.tips[static_cast<std::size_t>(c)] = plain_tool_tip::tip_for(text);
    }
    out.profit = _profit_color(_number(bet, "net_profit"));
    // Compares the uncut text, so the colour doesn't depend on how much a cell shows.
    out.status = QColor(win_text(whole.value(11)) ? QStringLiteral("#16a34a") : QStringLiteral("#6b7280"));
    return out;
}

// Makes rows for at most `ROWS_SHOWN` bets and counts the others in `rest`: five bets over the
// limit give a full table and a rest of 5. A reply without a bet array gives no rows and leaves
// `out` as it was constructed, which `_show` presents as the empty table.
Prepared prepare(const Json& data) {
    Prepared out;
    const Json& bets = values::get(data, "bets");
    if (!bets.is_array()) return out;
    const std::size_t shown = std::min(bets.size(), ROWS_SHOWN);
    out.rest = bets.size() - shown;
    out.rows.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) out.rows.push_back(_row_texts(bets[i]));
    return out;
}

}  // namespace customer_detail_dialog

using namespace customer_detail_dialog;

// A null `service` is replaced by one made here. The worker's function copies `_service`, not the
// parameter, which has been moved from by then; members are initialised in order of declaration,
// so `_service` must stay declared ahead of `_loads`.
CustomerDetailDialog::CustomerDetailDialog(std::shared_ptr<ReconcileService> service, StatusFn on_status, QWidget* parent)
    : FramelessResizeMixin(parent),
      _service(service ? std::move(service) : std::make_shared<ReconcileService>()),
      _on_status(std::move(on_status)),
      _loads(
          this,
          // The reply is read, cut and freed on the worker.
          [service = _service](const DetailLoad& l) {
              return prepare(service->fetch_customer_detail(l.customer_id, l.date, l.lottery_type));
          },
          [this](const DetailLoad&, Prepared& prepared) {
              guarded("detail loaded", [&] {
                  _show(prepared);
                  if (_on_status) _on_status(QStringLiteral("下单中奖详情已加载"));
              });
          },
          [this](const DetailLoad&, std::exception_ptr error) {
              guarded("detail failed", [&] {
                  const QString why = error_text(error);
                  if (_on_status) _on_status(QStringLiteral("下单中奖详情加载失败：") + why);
                  app_message::warning(this, QStringLiteral("加载失败"), why);
              });
          }) {
    setMinimumSize(720, 360);
    resize(_DEFAULT_WIDTH, _DEFAULT_HEIGHT);
    if (QScreen* s = screen()) setMaximumSize(s->availableGeometry().size());
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    auto header = customer_dialog_parts::make_header(QStringLiteral("下单中奖详情"));
    _header_wrap = header.strip;
    _lbl_title = header.title;
    header.row->addStretch();
    btn_close = customer_dialog_parts::add_close_button(header, this);
    _root_layout->addWidget(_header_wrap);
    _init_frameless_resize(12, _header_wrap);

    _table = new QTableWidget(0, static_cast<int>(_BET_COLS.size()));
    _table->setHorizontalHeaderLabels(_BET_COLS);
    _table->setStyleSheet(_DETAIL_TABLE_QSS);
    _table->setAlternatingRowColors(true);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->verticalHeader()->setDefaultSectionSize(24);
    _table->verticalHeader()->setMinimumWidth(28);
    _table->setSortingEnabled(false);
    _apply_column_widths(_table);
    _root_layout->addWidget(_table, 1);
    _rest_note = rest_note::make();
    _root_layout->addWidget(_rest_note);
}

// When the same customer is opened again, the old rows stay in view until the new reply replaces
// them. The three request members are set before `_load`, which reads them. An empty name is
// replaced by the id in the title.
void CustomerDetailDialog::open_for_customer(long long customer_id, const QString& customer_name,
                                             const QString& query_date, const QString& lottery_type) {
    if (customer_id <= 0) {
        app_message::warning(this, QStringLiteral("错误"), QStringLiteral("无效的客户 ID"));
        return;
    }
    // Another customer's figures must never stand under this one's title.
    if (customer_id != _customer_id) {
        _table->clearSpans();
        _table->setRowCount(0);
        rest_note::show_rest(_rest_note, 0);
    }
    _customer_id = customer_id;
    _query_date = query_date;
    _lottery_type = lottery_type;
    const QString shown = unicode_text::trim(customer_name.isEmpty() ? QString::number(customer_id) : customer_name);
    _lbl_title->setText(shown + QStringLiteral(" · 下单中奖详情"));
    show_centered_with_size(_DEFAULT_WIDTH, _DEFAULT_HEIGHT);
    _load();
}

void CustomerDetailDialog::_load() {
    DetailLoad load;
    load.customer_id = _customer_id;
    load.date = _query_date;
    load.lottery_type = _lottery_type;
    _loads.request(std::move(load));
}

// Takes a raw reply through the same two steps as a load, but prepares it on the calling thread.
void CustomerDetailDialog::_apply(const Json& data) { _show(prepare(data)); }

void CustomerDetailDialog::_show(const Prepared& prepared) {
    const int n = static_cast<int>(prepared.rows.size());
    if (n == 0) {
        empty_row::show(_table, EMPTY_TEXT);
    } else {
        empty_row::clear(_table);
        // The rows must exist before `setItem` is called, as the table does not take an item for a
        // row beyond its count.
        _table->setRowCount(n);
    }
    for (int r = 0; r < n; ++r) {
        const RowTexts& row = prepared.rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < row.cells.size(); ++c) {
            auto* item = new QTableWidgetItem(row.cells[c]);
            if (c == 10) item->setForeground(row.profit);
            if (c == 11) item->setForeground(row.status);
            const QString& tip = row.tips[static_cast<std::size_t>(c)];
            if (!tip.isEmpty()) item->setToolTip(tip);
            _table->setItem(r, c, item);
        }
    }
    rest_note::show_rest(_rest_note, prepared.rest);
    // Done after the rows are in, since they can bring or remove a vertical scroll bar and so
    // change the viewport's width.
    _apply_column_widths(_table);
}

void CustomerDetailDialog::resizeEvent(QResizeEvent* event) {
    FramelessResizeMixin::resizeEvent(event);
    // While the frame is being dragged, the widths are left alone; `_on_resize_layout_deferred`
    // brings them up to date.
    if (!_frameless_resizing) _apply_column_widths(_table);
}

void CustomerDetailDialog::_on_resize_layout_deferred() {
    FramelessResizeMixin::_on_resize_layout_deferred();
    _apply_column_widths(_table);
}
