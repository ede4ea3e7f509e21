/*
 * Shows one day's bets page by page, with the raw text and bet lines of the current bet below the
 * list. A refresh copies the filters from the widgets into a load; the load is read off the
 * window's thread, and its reply either fills the table or sends a request for the page before.
 * Filling the table ends by selecting the earlier bet again and asking for its lines, which arrive
 * through a second queue. Table rows and `_bets_cache` share one index, so they must be replaced
 * together. Undo and clearing write through the same service as the loads and end in a new
 * refresh, which also renews the pager and status line.
 */
#include "ui/tabs/records/bets_tab.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/money.h"
#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/reply_bounds.h"
#include "services/results_service.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/rules/slot_guard.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/order_table/order_table.h"
#include "ui/resettlement/bet_undo.h"
#include "ui/tabs/records/records_today.h"
#include "ui/tabs/records/stored_bet_edit_flow.h"
#include "ui/rules/task_failure.h"
#include "ui/widgets/rest_note.h"
#include "ui/widgets/table_pager_bar.h"
#include "ui/widgets/today_calendar.h"

namespace {

using Json = nlohmann::ordered_json;

QString text_of(const Json& row, const char* key) { return values::q(values::text_or_empty(values::get(row, key))); }

// A value that `double_or` cannot read counts as 0.0, so an amount cell shows a figure instead of
// staying blank.
QString two_decimals(const Json& v) { return QString::fromStdString(money::format_fixed(values::double_or(v, 0.0), 2)); }

// Nothing may leave a slot: report on the error stream and go on.
template <class F>
void guarded(const char* what, F&& f) {
    slot_guard::run("records tab", what, f);
}

// What an action cell was made for: a row showing the same bet and text
// keeps its cell across refills (building the buttons is most of a refill).
QString cell_key(long long bet_id, const QString& raw) { return QString::number(bet_id) + QChar(0x1f) + raw; }

// A server text in a cell: what the cell shows of it, the whole in its tool tip.
QTableWidgetItem* bounded_item(const QString& whole) {
    // The item has no owner until the caller puts it into a table, which then deletes it.
    auto* item = new QTableWidgetItem(reply_bounds::cut_text(whole));
    if (reply_bounds::longer_than(whole)) plain_tool_tip::set(item, whole);
    return item;
}

// The page number is not part of the query, just limit and offset, so code that changes a load's
// `page` has to set its `offset` as well.
bet_service::BetListQuery list_query(const bets_tab::ListLoad& load) {
    bet_service::BetListQuery query;
    query.date = load.date;
    query.keyword = load.keyword;
    query.limit = load.limit;
    query.offset = load.offset;
    return query;
}

}  // namespace

namespace bets_tab {

// Runs on the load's worker, so it must touch no widget. If ROWS_SHOWN were 500, a bet with 620
// lines would give 500 entries in `shown` and a `rest` of 120. A reply that is not an array gives
// no lines.
DetailLines detail_lines(const Json& details) {
    DetailLines out;
    if (!details.is_array()) return out;
    const std::size_t n = std::min(details.size(), reply_bounds::ROWS_SHOWN);
    out.shown.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& line = details[i];
        // The six texts stand in the column order of `detail_table`, because `_fill_detail_table`
        // places them by index. A field added or moved here needs the same change in the header
        // labels.
        out.shown.push_back({{values::q(values::message_text(values::get(line, "bet_type"))),
                              values::q(values::message_text(values::get(line, "bet_data"))),
                              two_decimals(values::get(line, "amount")),
                              values::q(values::message_text(values::get(line, "count"))),
                              two_decimals(values::get(line, "total")),
                              values::q(values::message_text(values::get(line, "lottery_type")))}});
    }
    // `n` is at most the size, so this unsigned subtraction cannot wrap round.
    out.rest = details.size() - n;
    return out;
}

// Holds the list to the page that was asked for, even if the reply brings more rows. A limit of 0
// or below falls back to ROWS_SHOWN; converted directly, a negative one would become a huge count.
// A limit above ROWS_SHOWN is lowered to it.
void bound_list(Json& reply, int limit) {
    const std::size_t page = limit > 0 ? static_cast<std::size_t>(limit) : reply_bounds::ROWS_SHOWN;
    reply_bounds::cut_rows_at(reply, "bets", std::min(page, reply_bounds::ROWS_SHOWN));
}

}  // namespace bets_tab

// The load lambdas copy `service` while the members are being initialised, which follows their
// order in the class: `service` has to be declared before both queues. Each copy shares ownership,
// so the service outlives a load that is still running when the tab goes.
BetsTab::BetsTab(main_tabs::StatusFn status, QWidget* parent)
    : QWidget(parent),
      on_status(std::move(status)),
      service(std::make_shared<bet_service::BetService>()),
      customers(std::make_shared<customer_service::CustomerService>()),
      _results(std::make_shared<ResultsService>()),
      _list_loads(
          this,
          [svc = service](const bets_tab::ListLoad& l) {
              // This part uses just the service and the load, not the tab. The rows are cut here
              // too, so the window's thread receives a list that is already bounded.
              Json reply = svc->list_bets(list_query(l), true);
              bets_tab::bound_list(reply, l.limit);
              return reply;
          },
          [this](const bets_tab::ListLoad& l, Json& reply) { guarded("list loaded", [&] { _on_list_loaded(l, reply); }); },
          [this](const bets_tab::ListLoad&, std::exception_ptr error) {
              guarded("list failed", [&] { _on_list_failed(error); });
          }),
      _detail_loads(
          // The lines are read and the reply freed on the worker.
          this, [svc = service](const long long& id) { return bets_tab::detail_lines(svc->get_bet_details(id, true)); },
          [this](const long long& id, bets_tab::DetailLines& lines) {
              guarded("lines loaded", [&] { _on_detail_loaded(id, lines); });
          },
          [this](const long long&, std::exception_ptr error) {
              guarded("lines failed", [&] { _on_detail_failed(error); });
          }) {
    // The widgets must exist before the `refresh` at the end of this constructor, which reads the
    // date, the keyword, the pager and the current row.
    _build_ui();
    stored_bet_edit_flow::Host host;
    host.widget = this;
    host.bets = service;
    host.customers = customers;
    host.results = _results;
    host.on_status = on_status;
    // The bet id passed on becomes the one to keep, so the list selects that bet again once it has
    // been reloaded.
    host.refresh = [this](long long bet_id) { refresh(true, bet_id); };
    _edit = new StoredBetEditFlow(std::move(host));
    refresh(true);
}

BetsTab::~BetsTab() = default;

// The column labels of both tables are fixed here, while the filling code places cells by index or
// by the `_COL_` constants. Moving a column means changing both sides.
void BetsTab::_build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(new QLabel(QStringLiteral("日期")));
    date_edit = new QDateEdit;
    today_calendar::install_today_calendar(date_edit);
    // The date is set before the signal is connected. The other way round, this first date would
    // run `_on_date_changed`, which uses the pager that is not made until further down.
    date_edit->setDate(records_today::today());
    connect(date_edit, &QDateEdit::dateChanged, this, [this] { guarded("date", [&] { _on_date_changed(); }); });
    toolbar->addWidget(date_edit);
    toolbar->addWidget(new QLabel(QStringLiteral("关键字")));
    edit_keyword = new QLineEdit;
    edit_keyword->setPlaceholderText(QStringLiteral("原下注内容关键词"));
    edit_keyword->setClearButtonEnabled(true);
    edit_keyword->setMinimumWidth(180);
    // Return and the button run the same query. Typing alone sends nothing, though the next
    // refresh for another reason takes up whatever text the box then holds.
    connect(edit_keyword, &QLineEdit::returnPressed, this, [this] { guarded("query", [&] { _run_query(); }); });
    toolbar->addWidget(edit_keyword);
    btn_query = new QPushButton(QStringLiteral("查询"));
    styles::ButtonOptions look;
    look.padding = QStringLiteral("4px 10px");
    styles::style_button(btn_query, QStringLiteral("primary"), look);
    connect(btn_query, &QPushButton::clicked, this, [this] { guarded("query", [&] { _run_query(); }); });
    toolbar->addWidget(btn_query);
    _pager = new TablePagerBar(table_pager_bar::LIST_PAGE_SIZE);
    connect(_pager, &TablePagerBar::page_changed, this,
            [this](int page) { guarded("page", [&] { _on_page_changed(page); }); });
    toolbar->addWidget(_pager);
    toolbar->addStretch();
    layout->addLayout(toolbar);

    _splitter = new QSplitter(Qt::Vertical);
    bets_table = new QTableWidget(0, 6);
    bets_table->setHorizontalHeaderLabels({QStringLiteral("客户"), QStringLiteral("类型"), QStringLiteral("彩种"),
                                           QStringLiteral("金额"), QStringLiteral("时间"), QStringLiteral("操作")});
    order_table::OrderTableSetup setup;
    setup.content_col = -1;
    setup.fixed_cols = {{_COL_ACTION, order_table::action_column_width(2)}};
    setup.stretch_cols = {_COL_CUSTOMER, _COL_TYPE, _COL_LOTTERY, _COL_AMOUNT, _COL_TIME};
    setup.lottery_col = _COL_LOTTERY;
    order_table::setup_order_table_widget(bets_table, setup);
    // On a mouse click Qt reports the changed selection at the press and `cellClicked` at the
    // release. `_on_bet_cell_clicked` relies on that order to avoid a second request for the same
    // lines.
    connect(bets_table, &QTableWidget::itemSelectionChanged, this,
            [this] { guarded("select", [&] { _on_bet_select(); }); });
    connect(bets_table, &QTableWidget::cellClicked, this,
            [this](int r, int c) { guarded("click", [&] { _on_bet_cell_clicked(r, c); }); });
    connect(bets_table, &QTableWidget::cellDoubleClicked, this,
            [this](int r, int c) { guarded("double click", [&] { _on_bet_double_click(r, c); }); });
    new EditRowHintController(bets_table, _COL_ACTION);
    _hover = new TableRowHoverController(bets_table, _COL_ACTION);
    _splitter->addWidget(bets_table);

    auto* detail = new QWidget;
    auto* detail_layout = new QVBoxLayout(detail);
    detail_layout->setContentsMargins(0, 0, 0, 0);
    raw_text = new QTextEdit;
    raw_text->setReadOnly(true);
    raw_text->setAcceptRichText(false);
    raw_text->setMaximumHeight(100);
    detail_layout->addWidget(raw_text);
    detail_table = new QTableWidget(0, 6);
    detail_table->setHorizontalHeaderLabels({QStringLiteral("玩法"), QStringLiteral("内容"), QStringLiteral("单注"),
                                             QStringLiteral("注数"), QStringLiteral("小计"), QStringLiteral("彩种")});
    detail_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    detail_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    detail_table->verticalHeader()->setVisible(false);
    detail_layout->addWidget(detail_table);
    _detail_rest = rest_note::make();
    detail_layout->addWidget(_detail_rest);
    _splitter->addWidget(detail);
    _splitter->setSizes({400, 200});
    layout->addWidget(_splitter, 1);
}

// The callback may be empty. It runs guarded, so an exception from it does not cut short the fill
// or reply handler that reports a status.
void BetsTab::_status(const QString& text) const {
    if (on_status) guarded("status", [&] { on_status(text); });
}

// ---- the list ---------------------------------------------------------------

QString BetsTab::_query_date() const { return date_edit->date().toString(QStringLiteral("yyyy-MM-dd")); }

// The invalidation comes before the refresh, so that the request is sent after it. The same pair
// follows a clearing whose outcome is unknown.
void BetsTab::on_tab_activated() {
    bet_service::BetService::invalidate_after_write();
    refresh(true);
}

// The page on show belonged to the old day and may lie past the end of the new one, so the pager
// goes back before `refresh` reads its page and offset.
void BetsTab::_on_date_changed() {
    _pager->reset_page();
    refresh(true);
}

// As with a new date, another keyword gives another list, in which the old page number means
// nothing.
void BetsTab::_run_query() {
    _pager->reset_page();
    refresh(true);
}

// The page number is not needed here, since `refresh` reads page and offset from the pager itself.
void BetsTab::_on_page_changed(int) { refresh(true); }

// Takes a snapshot of the filters. It travels with the request, so the reply is handled with the
// date, keyword and page it was asked for, even if the widgets have changed meanwhile.
void BetsTab::refresh(bool, std::optional<long long> preserve_bet_id) {
    bets_tab::ListLoad load;
    load.date = _query_date();
    // A keyword of nothing but blanks becomes empty here, and the status line then leaves it out.
    load.keyword = unicode_text::trim(edit_keyword->text());
    load.page = _pager->page();
    load.limit = _pager->page_size();
    load.offset = _pager->offset();
    // An id from the caller wins over the current row. With no current row the row is -1, which
    // gives no id, and the fill then clears the detail panel.
    load.preserve_bet_id = preserve_bet_id ? preserve_bet_id : _bet_id_at_row(bets_table->currentRow());
    _list_loads.request(std::move(load));
}

void BetsTab::_on_list_loaded(const bets_tab::ListLoad& load, const Json& reply) {
    const int total = records_today::counted_total(values::int_or(values::get(reply, "total"), 0));
    const Json& bets = values::get(reply, "bets");
    const bool empty = !bets.is_array() || bets.empty();
    // Each step back needs a page above 1 and asks for an earlier one, so the steps end at page 1
    // at the latest. An empty reply there is shown as an empty table.
    if (empty && load.page > 1) {
        // The page ran empty (its last rows were undone): the one before, of the same query.
        _pager->set_total(total, load.page - 1);
        // The copy keeps the date, keyword and bet id of the load that ran empty, not what the
        // widgets hold by now. Page and offset are both taken from the pager after its update:
        // with 50 rows a page, an empty page 3 (offset 100) leads to page 2 (offset 50).
        bets_tab::ListLoad back = load;
        back.page = _pager->page();
        back.offset = _pager->offset();
        _list_loads.request(std::move(back));
        return;
    }
    _pager->set_total(total, load.page);
    _fill_bets_table(reply, load.preserve_bet_id, load.date, load.keyword);
}

// The rows already on show and `_bets_cache` stay as they were, so the table can still be used
// after a failed load.
void BetsTab::_on_list_failed(std::exception_ptr error) {
    // The status line says the load failed; a fault of the program names no detail there.
    if (!task_failure::is_api_error(error)) {
        _status(QStringLiteral("记录加载失败"));
        return;
    }
    const QString why = stored_bet_edit_flow::error_text(error);
    _status(QStringLiteral("记录加载失败：") + why);
    app_message::warning(this, QStringLiteral("加载失败"), why);
}

// The id is kept in the customer cell's user data, written by `_fill_bets_table`. An id of 0 is
// what a row gets when its reply carries none, so it counts as no bet, like a row of -1 or a
// missing cell.
std::optional<long long> BetsTab::_bet_id_at_row(int row) const {
    if (row < 0) return std::nullopt;
    QTableWidgetItem* item = bets_table->item(row, _COL_CUSTOMER);
    if (!item) return std::nullopt;
    const QVariant v = item->data(Qt::UserRole);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    bool ok = false;
    const long long id = v.toLongLong(&ok);
    if (!ok || id == 0) return std::nullopt;
    return id;
}

// Replaces cache and rows, gives the first rows their buttons, reports the count and then restores
// the selection. `date` and `keyword` are those of the request and serve the status line.
void BetsTab::_fill_bets_table(const Json& result, std::optional<long long> preserve_bet_id, const QString& date,
                               const QString& keyword) {
    const Json& bets = values::get(result, "bets");
    // The cache is an array even when the reply has none, so the loops and index accesses below
    // need no further check.
    _bets_cache = bets.is_array() ? bets : Json::array();
    {
        // Without the block, changing the rows could run `_on_bet_select` in the middle of the
        // fill, when some rows still carry the ids of the old list, and send requests for the
        // wrong bet.
        const QSignalBlocker block(bets_table);
        // Rows that remain keep their cell widgets, which lets `_set_action_cell` reuse buttons.
        // Emptying the table first would throw them all away.
        bets_table->setRowCount(static_cast<int>(_bets_cache.size()));
        for (int i = 0; i < static_cast<int>(_bets_cache.size()); ++i) {
            const Json& bet = _bets_cache[static_cast<std::size_t>(i)];
            const long long bet_id = values::int_or(values::get(bet, "id"), 0);
            const QString raw = text_of(bet, "raw_content");

            const QString name = text_of(bet, "customer_name");
            auto* customer = new QTableWidgetItem(reply_bounds::cut_text(name));
            customer->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(bet_id));
            const QString type_raw = values::q(values::str_or(bet, "customer_type"));
            // A customer type other than these two leaves the cell empty.
            QString type;
            if (type_raw == QLatin1String("buyer"))
                type = QStringLiteral("买家");
            else if (type_raw == QLatin1String("supplier"))
                type = QStringLiteral("上家");
            auto* type_item = new QTableWidgetItem(type);
            const QString lottery_name = text_of(bet, "lottery_type");
            auto* lottery = new QTableWidgetItem(reply_bounds::cut_text(lottery_name));
            auto* amount = new QTableWidgetItem(two_decimals(values::get(bet, "total_amount")));
            amount->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            const QString created = text_of(bet, "created_at");
            auto* time = new QTableWidgetItem(reply_bounds::cut_text(created));
            // The three arrays run in parallel. A null in `wholes` marks a text that is not cut,
            // so it needs no tool tip of its own.
            const int cols[] = {_COL_CUSTOMER, _COL_TYPE, _COL_LOTTERY, _COL_AMOUNT, _COL_TIME};
            QTableWidgetItem* items[] = {customer, type_item, lottery, amount, time};
            // A text cut in its cell shows whole in the tool tip.
            const QString* wholes[] = {&name, nullptr, &lottery_name, nullptr, &created};
            for (int c = 0; c < 5; ++c) {
                const bool cut = wholes[c] && reply_bounds::longer_than(*wholes[c]);
                order_table::apply_edit_row_hint(items[c], cut ? *wholes[c] : QString());
                // The table takes over the item and deletes the one that was in the cell.
                bets_table->setItem(i, cols[c], items[c]);
            }
            if (i < bets_tab::CELL_BATCH_ROWS) {
                _set_action_cell(i);
            } else {
                // Built on a later turn; a cell made for another bet goes now,
                // so that no button acts on a row it no longer belongs to.
                QWidget* kept = bets_table->cellWidget(i, _COL_ACTION);
                if (kept && kept->property("_row_key").toString() != cell_key(bet_id, raw))
                    bets_table->removeCellWidget(i, _COL_ACTION);
            }
        }
    }
    // Counts up on every fill, even one that needs no later turn, so that a batch still waiting
    // from an earlier, longer list finds another number and stops.
    const long long gen = ++_fill_gen;
    if (static_cast<int>(_bets_cache.size()) > bets_tab::CELL_BATCH_ROWS) {
        QTimer::singleShot(0, this, [self = QPointer<BetsTab>(this), gen] {
            if (self) guarded("action cells", [&] { self->_fill_action_cells(gen, bets_tab::CELL_BATCH_ROWS); });
        });
    }
    // The row that was under the mouse may hold another bet now, so the hover mark is dropped.
    if (_hover) _hover->set_hover_row(-1);

    // This is the count for the whole query, which can be larger than the number of rows on this
    // page.
    const QString total =
        QString::number(records_today::counted_total(values::int_or(values::get(result, "total"), 0)));
    if (!keyword.isEmpty())
        _status(QStringLiteral("共 ") + total + QStringLiteral(" 条记录（") + date + QStringLiteral("，关键字「") + keyword +
                QStringLiteral("」）"));
    else
        _status(QStringLiteral("共 ") + total + QStringLiteral(" 条记录（") + date + QStringLiteral("）"));

    if (preserve_bet_id && *preserve_bet_id != 0) {
        for (int r = 0; r < bets_table->rowCount(); ++r) {
            // `preserve_bet_id` holds a value here, so a row without an id cannot match it.
            if (_bet_id_at_row(r) != preserve_bet_id) continue;
            {
                // Selecting with signals on would run `_on_bet_select`: the lines would be asked
                // for twice, and the row would be marked as loaded by a selection, so the next
                // click on it would be skipped. The explicit load below is needed anyway, since
                // selecting a row that is already selected reports no change.
                const QSignalBlocker block(bets_table);
                bets_table->selectRow(r);
            }
            _load_bet_details_for_row(r);
            return;
        }
    }
    // Reached when no bet was to be kept or it is not on this page. The old bet's text and lines
    // must not stay under the new list.
    _clear_detail_panel();
}

// Needs a row inside `_bets_cache`, with the cache already replaced. The buttons act on the id and
// text they were built with, not on the row, so a cell has to be rebuilt as soon as either
// differs.
void BetsTab::_set_action_cell(int row) {
    const Json& bet = _bets_cache[static_cast<std::size_t>(row)];
    const long long bet_id = values::int_or(values::get(bet, "id"), 0);
    const QString raw = text_of(bet, "raw_content");
    const QString key = cell_key(bet_id, raw);
    // A row showing the same bet and text keeps its cell (building the buttons is most of a refill).
    QWidget* kept = bets_table->cellWidget(row, _COL_ACTION);
    if (kept && kept->property("_row_key").toString() == key) return;
    QPointer<BetsTab> self(this);
    QWidget* cell = order_table::create_bet_records_action_cell(
        bet_id, raw,
        [self](long long id, const QString& text) {
            if (self) guarded("edit", [&] { self->_on_edit(id, text); });
        },
        [self](long long id) {
            if (self) guarded("undo", [&] { self->_on_undo_row(id); });
        });
    // The next fill compares this key. A cell without it would be taken for another bet's and
    // built anew each time.
    cell->setProperty("_row_key", key);
    bets_table->setCellWidget(row, _COL_ACTION, cell);
}

// Builds one batch per turn of the event loop, so the window can answer in between. With batches
// of 20 and 50 rows, the fill itself builds rows 0 to 19, this then builds 20 to 39 and 40 to 49,
// and the chain ends as `to` reaches 50.
void BetsTab::_fill_action_cells(long long gen, int from) {
    if (gen != _fill_gen) return;  // a newer fill took over
    const int n = std::min(static_cast<int>(_bets_cache.size()), bets_table->rowCount());
    const int to = std::min(n, from + bets_tab::CELL_BATCH_ROWS);
    for (int r = from; r < to; ++r) _set_action_cell(r);
    if (to >= n) return;
    QTimer::singleShot(0, this, [self = QPointer<BetsTab>(this), gen, to] {
        if (self) guarded("action cells", [&] { self->_fill_action_cells(gen, to); });
    });
}

// ---- the detail lines -------------------------------------------------------

void BetsTab::_on_bet_select() {
    const int row = bets_table->currentRow();
    // Tells the click that may follow that this row's lines have been asked for.
    _row_loaded_by_selection = row;
    if (row < 0)
        _clear_detail_panel();
    else
        _load_bet_details_for_row(row);
}

// Clicking row 3 while row 1 is selected first runs `_on_bet_select`, which notes 3 and loads; the
// click then finds 3, resets the note to -1 and returns. A second click on row 3 changes no
// selection, finds -1 and loads again. Clicks in the action column belong to its buttons.
void BetsTab::_on_bet_cell_clicked(int row, int column) {
    if (row < 0 || column == _COL_ACTION) return;
    bets_table->selectRow(row);
    // The press (or selectRow) selected the row and asked for its lines: one
    // click, one request. A click on the row already selected asks again.
    if (std::exchange(_row_loaded_by_selection, -1) == row) return;
    _load_bet_details_for_row(row);
}

// Opens the editor with the whole text from the cache, not the shortened one in the detail box.
// The cache is read by row number, which holds because the fill keeps rows and cache in step.
void BetsTab::_on_bet_double_click(int row, int column) {
    if (column == _COL_ACTION) return;
    const std::optional<long long> bet_id = _bet_id_at_row(row);
    if (!bet_id || *bet_id == 0) return;
    QString raw;
    if (row >= 0 && row < static_cast<int>(_bets_cache.size()))
        raw = text_of(_bets_cache[static_cast<std::size_t>(row)], "raw_content");
    _on_edit(*bet_id, raw);
}

// Shows the raw text at once from the cache, found by bet id, while the lines have to come from
// the service.
void BetsTab::_load_bet_details_for_row(int row) {
    const std::optional<long long> bet_id = _bet_id_at_row(row);
    if (!bet_id || *bet_id == 0) {
        _clear_detail_panel();
        return;
    }
    QString raw;
    for (const Json& bet : _bets_cache) {
        if (values::int_or(values::get(bet, "id"), 0) == *bet_id) {
            raw = text_of(bet, "raw_content");
            break;
        }
    }
    // The box shows what it can lay out at once; an edit opens on the whole text.
    raw_text->setPlainText(reply_bounds::cut_text(raw, bets_tab::RAW_TEXT_CHARS));
    // Emptied before the request, so that the lines of the previous bet do not stand under this
    // bet's text while the load runs or if it fails.
    detail_table->setRowCount(0);
    rest_note::show_rest(_detail_rest, 0);
    _detail_loads.request(*bet_id);
}

void BetsTab::_on_detail_loaded(long long bet_id, const bets_tab::DetailLines& lines) {
    // Lines of a bet no longer in the current row (a refill moved it) are not shown.
    if (_bet_id_at_row(bets_table->currentRow()) != bet_id) return;
    _fill_detail_table(lines);
}

// The raw text stays and the table stays empty, as `_load_bet_details_for_row` left them.
void BetsTab::_on_detail_failed(std::exception_ptr error) {
    if (task_failure::is_api_error(error))
        app_message::warning(this, QStringLiteral("明细加载失败"), stored_bet_edit_flow::error_text(error));
}

// Expects six texts in each line, in column order. The note below the table counts the lines that
// `detail_lines` left out.
void BetsTab::_fill_detail_table(const bets_tab::DetailLines& lines) {
    detail_table->setRowCount(static_cast<int>(lines.shown.size()));
    for (int i = 0; i < static_cast<int>(lines.shown.size()); ++i) {
        const auto& cells = lines.shown[static_cast<std::size_t>(i)].cells;
        for (int c = 0; c < 6; ++c) detail_table->setItem(i, c, bounded_item(cells[static_cast<std::size_t>(c)]));
    }
    rest_note::show_rest(_detail_rest, lines.rest);
}

// A request still running is not cancelled here; `_on_detail_loaded` compares its bet with the
// current row when the reply comes.
void BetsTab::_clear_detail_panel() {
    raw_text->clear();
    detail_table->setRowCount(0);
    rest_note::show_rest(_detail_rest, 0);
}

// ---- editing, undo, clearing --------------------------------------------------

void BetsTab::_on_edit(long long bet_id, const QString& raw_content) { _edit->_on_edit(bet_id, raw_content); }

// Null while there is no edit flow or its pop-up does not exist, so callers must test it.
BetEditDialog* BetsTab::_edit_popup() const { return _edit ? _edit->_edit_popup.data() : nullptr; }

void BetsTab::_on_undo_row(long long bet_id) {
    QPointer<BetsTab> self(this);
    // Held from before the question until the task has ended, so a second undo cannot start
    // meanwhile. Each path on which the tab still exists has to call `end()`, or no further undo
    // could begin.
    if (!_undoing.begin()) return;
    const bool yes = app_message::confirm(this, QStringLiteral("确认"),
                                          QStringLiteral("确定撤销订单 #") + QString::number(bet_id) + QStringLiteral("？"));
    // Events go on being handled while the question is open, so the tab may be gone by now. No
    // member may be touched before this test.
    if (!self) return;
    if (!yes) return _undoing.end();
    api_worker::run_api_task(
        [svc = service, bet_id] {
            bet_undo::undo_on_worker(*svc, bet_id);
            return true;
        },
        [self, bet_id](bool) {
            if (!self) return;
            self->_undoing.end();
            // If the undone bet was the current one, the fill no longer finds it and clears the
            // detail panel. If it was the last on its page, `_on_list_loaded` goes back a page.
            self->refresh(true);
            self->_status(QStringLiteral("已撤销订单 #") + QString::number(bet_id));
        },
        [self](std::exception_ptr error) {
            if (!self) return;
            self->_undoing.end();
            // `self` is tested again after the call because the tab can disappear while the
            // failure is being shown.
            if (bet_undo::show_failure(self, error, QStringLiteral("错误")) && self) self->refresh(true);
        },
        this);
}

// Follows the same course as an undo, with its own `_clearing` guard. `on_success` may be empty;
// it lets the caller react once the data is gone, or may be gone.
void BetsTab::clear_data(main_tabs::DoneFn on_success) {
    QPointer<BetsTab> self(this);
    if (!_clearing.begin()) return;
    const bool yes = app_message::confirm(
        this, QStringLiteral("危险操作"), QStringLiteral("将清空所有下单、特码汇总、开奖结算数据，保留客户与配置。\n确定继续？"));
    if (!self) return;
    if (!yes) return _clearing.end();
    api_worker::run_api_task(
        [svc = service] {
            svc->clear_business_data();
            return true;
        },
        [self, on_success](bool) {
            if (!self) return;
            self->_clearing.end();
            self->refresh(true);
            // Guarded, so a failure in the caller's code does not keep the user from being told
            // that the clearing worked.
            if (on_success) guarded("after clearing", on_success);
            app_message::success(self, QStringLiteral("完成"), QStringLiteral("业务数据已清空"));
            self->_status(QStringLiteral("业务数据已清空"));
        },
        [self, on_success](std::exception_ptr error) {
            if (!self) return;
            self->_clearing.end();
            // The server may have cleared it: the lists are read again.
            if (app_message::write_failure(self, task_failure::direct_write_failure(error, QStringLiteral("错误"),
                                                                                     QStringLiteral("清空业务数据"),
                                                                                     QStringLiteral("数据可能已清空")))) {
                bet_service::BetService::invalidate_after_write();
                self->refresh(true);
                // The caller is told here too: with the outcome unknown, whatever it shows may no
                // longer match the server.
                if (on_success) guarded("after an unknown clearing", on_success);
            }
        },
        this);
}
