/*
 * Shows one customer's orders of the current business day, with those still waiting in the outbox
 * above the stored ones, and reports edit, detail and undo clicks as signals. An opening, a change
 * of customer, a page turn or a reload leads to _load, whose worker step load_page builds one JSON
 * result; _ok turns that into _bets, the title and the table, and _err handles a failure.
 * _load_seq together with the customer id keeps late replies off the screen. _fill_gen does the
 * same for row buttons that are built in later turns of the event loop.
 */
#include "ui/tabs/records/undo_bet_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <QVBoxLayout>

#include "app/money.h"
#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/reply_bounds.h"
#include "services/repository.h"
#include "ui/screen_api/main_window_link.h"
#include "ui/panels/app_message.h"
#include "ui/rules/elided_text.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/rules/slot_guard.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_popups/bet_popup_parts.h"
#include "ui/order_table/order_table.h"
#include "ui/tabs/records/records_today.h"
#include "ui/tabs/records/stored_bet_edit_flow.h"
#include "ui/widgets/rest_note.h"
#include "ui/widgets/table_pager_bar.h"

#include <QFontMetrics>

namespace undo_bet_dialog {

// Runs on the load's worker and touches no widget. The result holds "bets", "total", "_pending"
// and "_offline", which _ok reads; waiting rows stay apart from stored ones so that _ok can count
// and place them separately.
Json load_page(bet_service::BetService& bets, const LoadRequest& r) {
    Json pending = Json::array();
    // Waiting rows belong to the first page alone; later pages carry an empty "_pending".
    if (r.page == 1) {
        // Waiting rows that cannot be read count as none.
        try {
            Json rows = repository::pending_bet_display_rows(r.customer_id);
            if (rows.is_array()) pending = std::move(rows);
        } catch (...) {
        }
    }
    Json out = Json::object();
    // Answers without asking for stored orders: the total is 0 and the waiting rows are all there
    // is to show.
    if (r.pending_only) {
        out["bets"] = Json::array();
        out["total"] = 0;
        out["_pending"] = std::move(pending);
        out["_offline"] = r.prefer_local;
        return out;
    }
    bet_service::BetListQuery q;
    q.date = records_today::today_text();
    q.customer_id = r.customer_id;
    q.limit = r.page_size;
    q.offset = r.offset;
    Json page;
    // Stays true for the prefer_local branch, which does not set it; the other branch overwrites
    // it on each path that returns.
    bool offline = true;
    if (r.prefer_local) {
        page = bets.list_bets(q, false);
    } else {
        try {
            page = bets.list_bets(q, true);
            // A call that succeeds can still count as offline, when its reply is marked as coming
            // from the mirror.
            offline = values::get(page, "_from_mirror") == true;
        } catch (const ApiError& e) {
            // A network failure alone gets the second read, made with the same arguments as under
            // prefer_local. Other errors leave the function and reach _err.
            if (!customer_service::_is_network_api_error(e)) throw;
            page = bets.list_bets(q, false);
            offline = true;
        }
    }
    Json listed = Json::array();
    // Calling find on a value that is not an object yields end(), so an odd reply gives an empty
    // list. Moving the array out leaves the other keys of page in place for the total below.
    if (auto it = page.find("bets"); page.is_object() && it != page.end() && it->is_array()) listed = std::move(*it);
    // A page holds no more rows than the table shows, whatever the server sent.
    const std::size_t left_out = reply_bounds::cut_rows(listed);
    // Orders whose undo is still waiting are left out, so an order just undone does not come back
    // with the next load.
    Json stored = repository::filter_bets_excluding_pending_undos(listed);
    long long total = values::int_or(values::get(page, "total"), 0);
    const long long removed = static_cast<long long>(listed.size()) - static_cast<long long>(stored.size());
    // With a total of 51 and 2 of the listed rows filtered out, 49 is reported. The second test
    // keeps the total from going below 0 when the reply's total is missing or too small.
    if (removed > 0 && total >= removed) total -= removed;
    out["bets"] = std::move(stored);
    out["total"] = total;
    out["_pending"] = std::move(pending);
    out["_offline"] = offline;
    // The key is set when rows were cut; _ok reads it back through reply_bounds::left_out for the
    // note under the table.
    if (left_out > 0) out[reply_bounds::LEFT_OUT_KEY] = left_out;
    return out;
}

QString _escape_html(const QString& text) {
    QString s = text.toHtmlEscaped();
    // toHtmlEscaped leaves the single quote as it is, so it is replaced separately.
    s.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return s;
}

}  // namespace undo_bet_dialog

namespace {

using Json = nlohmann::ordered_json;

QString text_of(const Json& row, const char* key) { return values::q(values::text_or_empty(values::get(row, key))); }

// Gives the dialog's slots and timer steps one shared label in slot_guard::run; `what` names the
// step.
template <class F>
void guarded(const char* what, F&& f) {
    slot_guard::run("today's orders", what, f);
}

// Compares with a JSON boolean: a missing key, null or the number 1 all count as not pending.
bool is_pending(const Json& row) { return values::get(row, "_pending_sync") == true; }

// An empty or unknown type becomes "buyer". Both entry points apply this, so the comparison in
// sync_selected_customer works on normalised values.
QString normal_type(const QString& type) {
    return (type == QLatin1String("buyer") || type == QLatin1String("supplier")) ? type : QStringLiteral("buyer");
}

}  // namespace

UndoBetDialog::UndoBetDialog(QWidget* parent) : FloatingPanel(parent) {
    setWindowTitle(QStringLiteral("撤销下单"));
    setMinimumSize(750, 500);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    _title = new QLabel(QStringLiteral("撤销下单"));
    // _apply_title builds the title from HTML spans, so text from outside must be escaped before
    // it goes in.
    _title->setTextFormat(Qt::RichText);
    QFont title_font = _title->font();
    title_font.setBold(true);
    title_font.setPointSize(11);
    _title->setFont(title_font);
    header->addWidget(_title);
    _offline_hint = bet_popup_parts::offline_hint(bet_popup_parts::HEADER_OFFLINE_HINT_QSS);
    header->addWidget(_offline_hint);
    header->addStretch();
    _pager = new TablePagerBar(table_pager_bar::LIST_PAGE_SIZE);
    connect(_pager, &TablePagerBar::page_changed, this,
            [this](int page) { guarded("page", [&] { _on_page_changed(page); }); });
    header->addWidget(_pager);
    _btn_close = bet_popup_parts::close_button(this);
    header->addWidget(_btn_close);
    _root_layout->addLayout(header);

    table = new QTableWidget(0, 6);
    table->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("彩票"), QStringLiteral("内容"),
                                      QStringLiteral("金额"), QStringLiteral("时间"), QStringLiteral("操作")});
    order_table::OrderTableSetup setup;
    setup.content_col = _COL_CONTENT;
    setup.lottery_col = _COL_LOTTERY;
    setup.fixed_cols = {{_COL_SEQ, 40},
                        {_COL_LOTTERY, order_table::lottery_type_column_width()},
                        {_COL_AMOUNT, 80},
                        {_COL_TIME, 72},
                        {_COL_ACTION, undo_bet_dialog::UNDO_ACTION_COL_WIDTH}};
    setup.stretch_cols = {_COL_CONTENT};
    order_table::setup_order_table_widget(table, setup);
    _hover = new TableRowHoverController(table, _COL_ACTION);
    connect(table, &QTableWidget::cellDoubleClicked, this,
            [this](int r, int c) { guarded("double click", [&] { _on_row_double_click(r, c); }); });
    new EditRowHintController(table, _COL_ACTION);
    _root_layout->addWidget(table, 1);
    _rest = rest_note::make();
    _root_layout->addWidget(_rest);
}

bool UndoBetDialog::_app_network_offline() const { return main_window_link::network_offline(this); }

// The hint shows the opposite of the argument: true hides it.
void UndoBetDialog::set_network_available(bool available) {
    bet_popup_parts::show_offline_hint(_offline_hint, !available, undo_bet_dialog::_OFFLINE_TIP);
}

// The title says either that rows are loading or that there are none, so one flag drives both
// arguments.
void UndoBetDialog::_show_customer_state(bool loading) {
    const bool offline = _app_network_offline();
    set_network_available(!offline);
    _apply_title(loading, !loading, offline);
}

// Id 0 means nobody, and a negative id is a customer still queued. The old rows go before the load
// starts, so the previous customer's orders never stand under the new name.
void UndoBetDialog::open_for_customer(long long customer_id, const QString& customer_name,
                                      std::shared_ptr<bet_service::BetService> bet_service,
                                      const QString& customer_type) {
    _customer_id = customer_id;
    _customer_name = customer_name;
    _customer_type = normal_type(customer_type);
    _bet_service = std::move(bet_service);
    _bets = Json::array();
    table->setRowCount(0);
    rest_note::show_rest(_rest, 0);
    // Must come before _load, which takes page and offset from the pager.
    _pager->reset_page();
    if (_customer_id == 0) {
        // Nobody to load for: settle on the empty state at once.
        ++_load_seq;
        _show_customer_state(false);
        return;
    }
    _show_customer_state(true);
    _load();
}

void UndoBetDialog::sync_selected_customer(std::optional<long long> customer_id, const QString& customer_name,
                                           const QString& customer_type,
                                           std::shared_ptr<bet_service::BetService> bet_service) {
    // A hidden dialog does not follow the selection; open_for_customer sets everything anew when
    // it is next opened.
    if (!isVisible()) return;
    const QString type = normal_type(customer_type);
    // Unlike open_for_customer, this also treats a negative id as nobody and empties the list.
    if (!customer_id || *customer_id <= 0) {
        ++_load_seq;  // a load still under way is about someone no longer shown
        _customer_id = 0;
        _customer_name.clear();
        _customer_type = type;
        _bets = Json::array();
        table->setRowCount(0);
        rest_note::show_rest(_rest, 0);
        _pager->reset_page();
        _show_customer_state(false);
        return;
    }
    const long long id = *customer_id;
    // Selecting the same customer again keeps the page and the rows as they are; a changed name or
    // type does reload.
    if (id == _customer_id && customer_name == _customer_name && type == _customer_type) return;
    // Without a service from the caller, the one from the last opening is used again.
    std::shared_ptr<bet_service::BetService> service = bet_service ? std::move(bet_service) : _bet_service;
    if (!service) return;
    open_for_customer(id, customer_name, std::move(service), type);
}

// Stays on the current page, where open_for_customer goes back to the first.
void UndoBetDialog::reload() {
    if (_customer_id == 0 || !_bet_service) return;
    _load();
}

void UndoBetDialog::_on_page_changed(int) { _load(); }

void UndoBetDialog::_load() {
    if (_customer_id == 0 || !_bet_service) return;
    // The request is a snapshot taken on the GUI thread, so the worker never reads the pager or
    // the dialog's fields.
    undo_bet_dialog::LoadRequest r;
    r.customer_id = _customer_id;
    r.page = _pager->page();
    r.page_size = _pager->page_size();
    r.offset = _pager->offset();
    r.prefer_local = _app_network_offline();
    // A customer still queued has no stored orders yet, only waiting ones.
    r.pending_only = _customer_id < 0;
    // The queue is made on the first load and reused. Its handlers pass on the page and customer
    // of the request they answer, not those shown at the time.
    if (!_loads) {
        _loads = std::make_unique<load_queue::LoadQueue<PageLoad, Json>>(
            this, [](const PageLoad& l) { return undo_bet_dialog::load_page(*l.service, l.request); },
            [this](const PageLoad& l, Json& result) {
                _ok(_running_seq, l.request.customer_id, l.request.page, l.request.prefer_local, result);
            },
            [this](const PageLoad& l, std::exception_ptr error) { _err(_running_seq, l.request.prefer_local, error); });
        // The number is taken when a load starts, not when it is requested. If a load starts as 5
        // and the selection is then cleared, _load_seq becomes 6 while _running_seq stays 5, and
        // the reply is dropped.
        _loads->on_started([this](const PageLoad&) { _running_seq = ++_load_seq; });
    }
    _loads->request(PageLoad{r, _bet_service});
}

void UndoBetDialog::_ok(long long seq, long long customer_id, int page, bool, const Json& result) {
    // The customer test is needed as well: open_for_customer with a real customer does not raise
    // _load_seq itself, so until the next load starts only the id tells an old reply apart.
    if (seq != _load_seq || customer_id != _customer_id || !_bet_service) return;
    const long long total = values::int_or(values::get(result, "total"), 0);
    const Json& stored_v = values::get(result, "bets");
    const Json& pending_v = values::get(result, "_pending");
    const Json stored = stored_v.is_array() ? stored_v : Json::array();
    const Json pending = pending_v.is_array() ? pending_v : Json::array();
    const bool offline = values::truthy(values::get(result, "_offline"));
    // A page can run empty, for example when its last order is undone. The pager then steps back
    // one page and loads again; the test on page ends this at page 1.
    if (stored.empty() && pending.empty() && page > 1) {
        _pager->set_total(records_today::counted_total(total), page - 1);
        _load();
        return;
    }
    // With 50 stored and 2 waiting orders, page 1 counts 52. Later pages have no waiting rows and
    // pass 0.
    _pager->set_total(records_today::counted_total(total, page == 1 ? pending.size() : 0), page);
    Json rows = Json::array();
    if (page == 1)
        for (const Json& p : pending) rows.push_back(p);
    for (const Json& s : stored) rows.push_back(s);
    // Has to be set before the title and the table are updated, since both are drawn from it.
    _bets = std::move(rows);
    set_network_available(!offline);
    _apply_title(false, _bets.empty(), offline);
    _fill_table();
    rest_note::show_rest(_rest, reply_bounds::left_out(result));
}

void UndoBetDialog::_err(long long seq, bool prefer_local, std::exception_ptr error) {
    if (seq != _load_seq) return;
    bool transient = false;
    try {
        // The type of a stored exception can be learnt only by throwing it again; anything but an
        // ApiError leaves transient false.
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        transient = customer_service::_is_network_api_error(e);
    } catch (...) {
    }
    const bool offline = prefer_local || transient;
    set_network_available(!offline);
    _apply_title(false, true, offline);
    // Being offline is shown by the hint alone. A message box appears only for a failure that is
    // neither a network error nor a load made offline.
    if (!offline)
        app_message::warning(this, QStringLiteral("加载失败"), stored_bet_edit_flow::error_text(error));
}

void UndoBetDialog::_apply_title(bool loading, bool empty, bool offline) {
    // Cut before escaping, so that the width is measured on the visible text and the cut cannot
    // split an entity such as "&amp;".
    const QString shown = elided_text::cut(QFontMetrics(_title->font()), _customer_name, undo_bet_dialog::_TITLE_NAME_PX);
    // The full name goes into the tool tip only when the title had to shorten it.
    plain_tool_tip::set(_title, shown == _customer_name ? QString() : _customer_name);
    const QString name = undo_bet_dialog::_escape_html(shown);
    const auto [label, colour] = order_table::customer_side_label(_customer_type);
    QString suffix;
    if (loading)
        suffix = QStringLiteral(" · 加载中…");
    else if (empty)
        suffix = QStringLiteral(" · 当天暂无下单记录");
    // The four values go in with one arg call, which replaces them in a single pass; a "%3" inside
    // a customer's name stays plain text.
    QString html = QStringLiteral("<span style=\"color:%1;\">当天订单 · %2 </span><span style=\"color:%3;\">%4</span>")
                       .arg(order_table::ROW_TEXT_COLOR, name, colour, label);
    if (!suffix.isEmpty())
        html += QStringLiteral("<span style=\"color:#6b7280; font-weight:normal;\">%1</span>").arg(suffix);
    _title->setText(html);
    // While loading offline neither branch runs; _show_customer_state has already set the hint by
    // then.
    if (offline && !loading)
        set_network_available(false);
    else if (!offline)
        set_network_available(true);
}

void UndoBetDialog::_fill_table() {
    const int offset = _pager->offset();
    // Rows that remain keep their cell widgets, which lets _set_action_cell reuse the buttons of
    // an unchanged order.
    table->setRowCount(static_cast<int>(_bets.size()));
    for (int r = 0; r < static_cast<int>(_bets.size()); ++r) {
        const Json& row = _bets[static_cast<std::size_t>(r)];
        const QString raw = text_of(row, "raw_content");
        const QString time = order_table::format_bet_time(values::get(row, "created_at"));
        const bool pending = is_pending(row);

        // Numbers run on across pages: with an offset of 100 the first row shows 101.
        auto* seq = new QTableWidgetItem(QString::number(offset + r + 1));
        seq->setTextAlignment(Qt::AlignCenter);
        // A waiting order sent without a reply may already be on the server.
        const QString waiting = QString::fromUtf8(repository::waiting_label(row));
        // For a waiting order the lottery column shows its waiting state in place of the lottery.
        const QString lottery_name = pending ? waiting : values::q(values::message_text(values::get(row, "lottery_type")));
        auto* lottery = new QTableWidgetItem(reply_bounds::cut_text(lottery_name));
        lottery->setTextAlignment(Qt::AlignCenter);
        // The cell shows what it can; the whole is in the tool tip and in what an edit takes.
        auto* content = new QTableWidgetItem(reply_bounds::cut_text(raw));
        content->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        auto* amount = new QTableWidgetItem(
            QStringLiteral("¥") +
            QString::fromStdString(money::format_fixed(values::double_or(values::get(row, "total_amount"), 0.0), 2)));
        auto* time_item = new QTableWidgetItem(time);
        time_item->setTextAlignment(Qt::AlignCenter);
        order_table::apply_edit_row_hint(seq);
        // The full name is handed over only when the cell's text was cut, while the content cell
        // below always gets its whole text.
        order_table::apply_edit_row_hint(lottery, reply_bounds::longer_than(lottery_name) ? lottery_name : QString());
        order_table::apply_edit_row_hint(content, raw);
        order_table::apply_edit_row_hint(amount);
        order_table::apply_edit_row_hint(time_item);
        table->setItem(r, _COL_SEQ, seq);
        table->setItem(r, _COL_LOTTERY, lottery);
        table->setItem(r, _COL_CONTENT, content);
        table->setItem(r, _COL_AMOUNT, amount);
        table->setItem(r, _COL_TIME, time_item);

        table->setRowHeight(r, order_table::RECENT_ROW_HEIGHT);
        if (r < undo_bet_dialog::CELL_BATCH_ROWS) {
            _set_action_cell(r);
        } else {
            // Built on a later turn; a cell made for another order goes now,
            // so that no button acts on a row it no longer belongs to.
            QWidget* kept = table->cellWidget(r, _COL_ACTION);
            if (kept && kept->property("_row_key").toString() != _action_cell_key(r))
                table->removeCellWidget(r, _COL_ACTION);
        }
    }
    // Raising the number stops the batches still queued from an earlier fill, which would
    // otherwise go on building cells alongside this one.
    const long long gen = ++_fill_gen;
    if (static_cast<int>(_bets.size()) > undo_bet_dialog::CELL_BATCH_ROWS) {
        QPointer<UndoBetDialog> guard(this);
        QTimer::singleShot(0, this, [guard, gen] {
            if (guard) guarded("action cells", [&] { guard->_fill_action_cells(gen, undo_bet_dialog::CELL_BATCH_ROWS); });
        });
    }
    // The row under the old highlight may now hold another order.
    if (_hover) _hover->set_hover_row(-1);
}

// Names everything the buttons depend on: the id, the text handed to an edit, and whether the
// order is waiting. Order 7 with text "abc" gives "7", the separator and "abc", and a waiting one
// ends in a further separator and "p". An edited text or a finished sync therefore changes the key
// and forces a new cell.
QString UndoBetDialog::_action_cell_key(int r) const {
    const Json& row = _bets[static_cast<std::size_t>(r)];
    return QString::number(values::int_or(values::get(row, "id"), 0)) + QChar(0x1f) + text_of(row, "raw_content") +
           (is_pending(row) ? QStringLiteral("\x1fp") : QString());
}

void UndoBetDialog::_set_action_cell(int r) {
    // A row showing the same order keeps its cell: building the buttons is
    // most of a fill.
    const QString key = _action_cell_key(r);
    QWidget* kept = table->cellWidget(r, _COL_ACTION);
    if (kept && kept->property("_row_key").toString() == key) return;
    const Json& row = _bets[static_cast<std::size_t>(r)];
    const long long id = values::int_or(values::get(row, "id"), 0);
    // The buttons capture id and text by value, not the row number, so they stay right when the
    // same order is drawn again.
    const QString raw = text_of(row, "raw_content");
    QPointer<UndoBetDialog> self(this);
    QWidget* cell = nullptr;
    // A waiting order offers undo alone; edit and detail exist only for stored orders.
    if (is_pending(row)) {
        cell = order_table::create_table_action_cell({{QStringLiteral("×"), QStringLiteral("#dc2626"), [self, id] {
                                                           if (self) emit self->undo_clicked(id);
                                                       }}});
    } else {
        cell = order_table::create_bet_action_cell(
            id, raw,
            [self](long long bet_id, const QString& text) {
                if (self) emit self->edit_clicked(bet_id, text);
            },
            [self](long long bet_id) {
                if (self) emit self->detail_clicked(bet_id);
            },
            [self](long long bet_id) {
                if (self) emit self->undo_clicked(bet_id);
            });
    }
    // Read back here and in _fill_table to decide whether the cell still fits its row. A cell
    // without it would be rebuilt on each fill.
    cell->setProperty("_row_key", key);
    table->setCellWidget(r, _COL_ACTION, cell);
}

void UndoBetDialog::_fill_action_cells(long long gen, int from) {
    if (gen != _fill_gen) return;  // a newer fill took over
    // Bounded by both the data and the table, so neither is indexed past its end.
    const int n = std::min(static_cast<int>(_bets.size()), table->rowCount());
    const int to = std::min(n, from + undo_bet_dialog::CELL_BATCH_ROWS);
    for (int r = from; r < to; ++r) _set_action_cell(r);
    // The last batch queues no further turn.
    if (to >= n) return;
    QPointer<UndoBetDialog> guard(this);
    QTimer::singleShot(0, this, [guard, gen, to] {
        if (guard) guarded("action cells", [&] { guard->_fill_action_cells(gen, to); });
    });
}

// Double clicks in the button column are ignored, as are those on waiting orders, which have no
// edit button either.
void UndoBetDialog::_on_row_double_click(int row, int column) {
    if (column == _COL_ACTION || row < 0 || row >= static_cast<int>(_bets.size())) return;
    const Json& record = _bets[static_cast<std::size_t>(row)];
    if (is_pending(record)) return;
    emit edit_clicked(values::int_or(values::get(record, "id"), 0), text_of(record, "raw_content"));
}

// Gives nothing when the bet is not on the loaded page, is already stored, or has no positive
// outbox id.
std::optional<long long> UndoBetDialog::outbox_id_for_bet(long long bet_id) const {
    for (const Json& row : _bets) {
        if (!is_pending(row) || values::int_or(values::get(row, "id"), 0) != bet_id) continue;
        const long long outbox = values::int_or(values::get(row, "_outbox_id"), 0);
        if (outbox > 0) return outbox;
        return std::nullopt;
    }
    return std::nullopt;
}

// Waiting rows match too, and the first match wins. The result is a copy, so it outlives the next
// load's replacement of _bets.
std::optional<Json> UndoBetDialog::bet_row(long long bet_id) const {
    for (const Json& row : _bets)
        if (values::int_or(values::get(row, "id"), 0) == bet_id) return row;
    return std::nullopt;
}
