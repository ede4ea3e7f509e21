// The bet-entry screen's recent bets: today's orders, those still waiting in
// the outbox on top, at most twenty rows; and the risk and today's-orders
// pop-ups.
#include "ui/tabs/bet_entry/bet_tab.h"

#include "app/values.h"
#include "app/wall_clock.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/reply_bounds.h"
#include "services/repository.h"
#include "services/unicode_text.h"
#include "ui/screen_api/main_window_link.h"
#include "ui/panels/app_message.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"
#include "ui/order_table/order_table.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/records/undo_bet_dialog.h"
#include "ui/tabs/risk/risk_monitor_dialog.h"

#include <QClipboard>
#include <QColor>
#include <QDate>
#include <QGuiApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

using bet_tab::Json;
using namespace bet_tab_support;

namespace {

constexpr std::size_t kMaxRows = static_cast<std::size_t>(bet_tab::RECENT_MAX_ROWS);

// The waiting rows, then today's orders that the server refused for good:
// both stay on top of the table until the server's list can stand alone.
Json pending_rows_or_empty() {
    // Each source is read in its own try block, so a failure in one still leaves the rows the
    // other gave. The caller gets an array in every case, at worst an empty one.
    Json rows = Json::array();
    try {
        // Only the first rows are ever shown: older waiting entries stay unread.
        Json waiting = repository::pending_bet_display_rows(std::nullopt, true, kMaxRows);
        if (waiting.is_array()) rows = std::move(waiting);
    } catch (...) {
    }
    try {
        // This test also keeps the unsigned subtraction below from wrapping. With a cap of 20 and
        // 18 waiting rows, at most 2 refused rows are asked for; with 20 waiting rows none are.
        if (rows.size() < kMaxRows) {
            const std::string day = wall_clock::today_text().toStdString();
            rows = joined_rows(rows, repository::refused_bet_display_rows(day, kMaxRows - rows.size()), kMaxRows);
        }
    } catch (...) {
    }
    return rows;
}

const QColor kRefusedText(QStringLiteral("#b91c1c"));
const QColor kRefusedBackground(QStringLiteral("#fef2f2"));

// What a refused row says before its reason: "未写入" only on the server's word.
QString refused_words(const Json& row) {
    if (values::truthy_at(row, "_refused_by_server")) return QStringLiteral("服务器拒绝了这笔订单，未写入：");
    return QStringLiteral("这笔订单多次发送未成功，已停止重试：");
}

QString refused_reason(const Json& row) {
    // A reason made only of blanks counts as missing and gets the general wording instead.
    const QString reason = unicode_text::trim(text_at(row, "_refused_reason"));
    return reason.isEmpty() ? QStringLiteral("服务器拒绝") : reason;
}

Json without_pending_undos(const Json& rows) {
    // Callers loop over the result and take its size, so anything but an array becomes an empty
    // array here.
    Json out = repository::filter_bets_excluding_pending_undos(rows);
    return out.is_array() ? out : Json::array();
}

// The list call's rows less those whose undo waits.
Json cloud_rows(const Json& answer) {
    // An answer without a "bets" array counts as a list with no orders, not as an error.
    const Json& bets = values::get(answer, "bets");
    return without_pending_undos(bets.is_array() ? bets : Json::array());
}

// Runs on a worker: touches no widget. `offline` was read on the GUI thread.
Json load_recent(const std::shared_ptr<bet_service::BetService>& bets, bool offline, const QString& day) {
    // Read before the server is asked, so that every fallback below can still show the waiting
    // rows when the list call fails.
    const Json waiting = pending_rows_or_empty();
    bet_service::BetListQuery query;
    query.date = day;
    query.limit = bet_tab::RECENT_MAX_ROWS;
    try {
        return joined_rows(waiting, cloud_rows(bets->list_bets(query, !offline)), kMaxRows);
    } catch (const ApiError& first) {
        // Only a network failure is worth a second try with the flag off. An answer such as a
        // refusal by the server goes straight to the caller.
        if (!customer_service::_is_network_api_error(first)) throw;
        // Kept because the second call below may throw too; inside its handler the current
        // exception is the newer one, and the first network error could no longer be reached with
        // a plain throw.
        const std::exception_ptr first_error = std::current_exception();
        Json mirrored;
        try {
            mirrored = cloud_rows(bets->list_bets(query, false));
        } catch (const ApiError&) {
            // With waiting rows at hand the table still has something true to show, so the failure
            // is not passed on.
            if (!waiting.empty()) return first_rows(waiting, kMaxRows);
            throw;
        } catch (...) {
            if (!waiting.empty()) return first_rows(waiting, kMaxRows);
            std::rethrow_exception(first_error);
        }
        // Two empty lists after a network error must not look like a day without orders, so the
        // error goes on to the caller. With 3 waiting rows and an empty second list, those 3 are
        // returned instead.
        if (mirrored.empty() && waiting.empty()) std::rethrow_exception(first_error);
        return joined_rows(waiting, mirrored, kMaxRows);
    }
}

QString amount_text(const Json& row) {
    const double total = values::double_or(values::get(row, "total_amount"), 0.0);
    return QStringLiteral("¥") + two_places(total);
}

// A server text in a cell: what the cell can show of it (the whole is in
// the row's tool tip and in what an edit or a copy takes).
QString cell_cut(const QString& text) { return reply_bounds::cut_text(text, reply_bounds::CELL_CHARS); }

// The server texts of a row, read once: each may be a megabyte.
struct RowTexts {
    explicit RowTexts(const Json& bet)
        : name(text_at(bet, "customer_name")), lottery(text_at(bet, "lottery_type")), raw(text_at(bet, "raw_content")) {}
    QString name, lottery, raw;
};

// Text of column `col` of row `i`.
QString cell_text(int i, int col, const Json& bet, const RowTexts& t) {
    switch (col) {
        // The number is the row's position counted from 1, not an id; it changes when orders are
        // added above.
        case 0: return QString::number(i + 1);
        case 1: return cell_cut(t.name);
        case 2: return cell_cut(t.lottery);
        case 3:
            // The reason first, so that a long order text never hides it.
            if (is_refused_row(bet))
                return cell_cut(QStringLiteral("〔拒绝原因：") + cell_cut(refused_reason(bet)) + QStringLiteral("〕") + t.raw);
            return cell_cut(t.raw);
        case 4: return amount_text(bet);
        case 5: return order_table::format_bet_time(Json(values::text_or_empty(values::get(bet, "created_at"))));
        default: return {};
    }
}

// The order of the tests matters: a refused row returns first with its red colours, then a row of
// unknown outcome with its warning, and only the rest get the edit hint.
void set_cell_hint(QTableWidgetItem* item, int col, const Json& bet, const RowTexts& t) {
    if (is_refused_row(bet)) {
        // Not booked and not editable: "双击编辑" would say otherwise.
        plain_tool_tip::set(item, refused_words(bet) + refused_reason(bet) + QLatin1Char('\n') +
                                      unicode_text::trim(t.raw));
        item->setForeground(kRefusedText);
        item->setBackground(kRefusedBackground);
        return;
    }
    // An invalid QVariant removes the item's own colour, which hands the cell back to the view's
    // default look.
    item->setData(Qt::ForegroundRole, QVariant());
    item->setData(Qt::BackgroundRole, QVariant());
    if (values::truthy_at(bet, "_outcome_unknown")) {
        // Sent, but the reply was lost: the server's own row may be listed
        // beside it, which is the same order, not a second one.
        plain_tool_tip::set(item, QStringLiteral("待确认：这笔订单已发出但未收到回复，服务器可能已收到；"
                                                 "正在用原编号确认，请勿重复录入或撤销\n") +
                                      unicode_text::trim(t.raw));
        return;
    }
    if (col == 3) {
        order_table::apply_edit_row_hint(item, unicode_text::trim(t.raw));
    } else if (col == 1 || col == 2) {
        // A cut name or lottery shows whole in the tool tip.
        const QString& whole = col == 1 ? t.name : t.lottery;
        // The whole text is passed on only when the cell shows a cut form of it. A short name
        // gives an empty string, since the cell already shows all of it.
        order_table::apply_edit_row_hint(item, reply_bounds::longer_than(whole) ? whole : QString());
    } else {
        order_table::apply_edit_row_hint(item);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// reading and showing

Json BetTab::_pending_bet_rows_for_recent() const { return pending_rows_or_empty(); }

bool BetTab::_app_network_offline() const { return main_window_link::network_offline(this); }

// Returns a copy of the first row with this id, so the caller may keep using it even if the table
// is refilled meanwhile. An id no longer listed gives nullopt.
std::optional<Json> BetTab::_find_recent_bet(long long bet_id) const {
    for (const auto& row : _recent_bets)
        if (row_id(row) == bet_id) return row;
    return std::nullopt;
}

namespace {

// Used when fresh waiting rows are put above what is already shown: the old waiting rows are left
// out here, or an order would stand there twice, once from each reading.
Json synced_rows_of(const Json& rows) {
    Json out = Json::array();
    for (const auto& r : rows)
        if (is_synced_row(r)) out.push_back(r);
    return out;
}

}  // namespace

void BetTab::_show_pending_recent_immediately(bool scroll_to_top) {
    const Json waiting = _pending_bet_rows_for_recent();
    // With nothing waiting the table is left as it is; this call never clears it.
    if (waiting.empty()) return;
    _sync_recent_table(joined_rows(waiting, synced_rows_of(_recent_bets), kMaxRows), scroll_to_top);
}

void BetTab::refresh_recent_bets(bool async_load, bool force, bool scroll_to_top, DoneFn on_done) {
    // Dropped before any read starts, so that a forced refresh is not answered from a list cached
    // earlier.
    if (force) data_cache::cache_invalidate(std::string("bets_list:"));
    // The waiting rows go on show at once, above the stored rows already listed, so that a new
    // order is visible while the load still runs.
    const Json waiting = _pending_bet_rows_for_recent();
    if (!waiting.empty())
        _sync_recent_table(joined_rows(waiting, synced_rows_of(_recent_bets), kMaxRows), scroll_to_top);

    // The window's network state is read here, before the work is handed over, because the loader
    // must not touch widgets. When _recent_ask_server is set that state is ignored and the server
    // is asked regardless.
    const bool offline = !_recent_ask_server && _app_network_offline();
    const QString day = wall_clock::today_text();
    // A copy of the shared pointer goes into the worker's lambda, so the service stays alive for
    // the load and the worker needs no member of the tab.
    auto service = bets;
    if (!async_load) {
        // Read now: a background load still running is older than this.
        _drop_recent_load_started_before_change();
        Json rows;
        try {
            rows = load_recent(service, offline, day);
        } catch (const ApiError&) {
            _merge_recent_failed(std::current_exception(), scroll_to_top);
            // The callback means that the refresh has ended, not that it succeeded: it runs after
            // the failed merge just as after a good one.
            if (on_done) guarded("recent bets done", on_done);
            return;
        }
        _merge_recent_loaded(rows, force, scroll_to_top);
        if (on_done) guarded("recent bets done", on_done);
        return;
    }
    // The queue is made by the first background refresh and then reused. Both of its callbacks
    // merge inside guarded and then call _recent_load_ended outside it, so the waiting callers are
    // told after a failed load as well.
    if (!_recent_loads) {
        _recent_loads = std::make_unique<load_queue::LoadQueue<RecentLoad, Json>>(
            this, [service](const RecentLoad& l) { return load_recent(service, l.offline, l.day); },
            [this](const RecentLoad& l, Json& rows) {
                guarded("recent bets", [&] { _merge_recent_loaded(rows, l.force, l.scroll_to_top); });
                _recent_load_ended();
            },
            [this](const RecentLoad& l, std::exception_ptr error) {
                guarded("recent bets failure", [&] { _merge_recent_failed(error, l.scroll_to_top); });
                _recent_load_ended();
            });
    }
    // Stored before the request is made, so the callback is already in the list whenever the load
    // ends.
    if (on_done) _recent_done.push_back(std::move(on_done));
    // The day is the newest request's and is not taken over from a kept one, while the flags are
    // merged below. If the kept request has force true and offline false and the new one the
    // opposite, the result is force true and offline false.
    RecentLoad load{force, scroll_to_top, offline, day};
    // Requests folded into one keep what any of them asked for.
    if (const auto& kept = _recent_loads->kept()) {
        load.force = load.force || kept->force;
        load.scroll_to_top = load.scroll_to_top || kept->scroll_to_top;
        load.offline = load.offline && kept->offline;  // a reload that must ask the server still does
    }
    _recent_loads->request(std::move(load));
}

void BetTab::_recent_load_ended() {
    // A reply with a load of the same kind behind it is not the newest outcome yet.
    if (_recent_loads && _recent_loads->has_kept()) return;
    std::vector<DoneFn> done;
    // The list is emptied before any callback runs. One that starts another refresh then adds to a
    // fresh list, and the vector being looped over does not change.
    done.swap(_recent_done);
    for (auto& d : done)
        if (d) guarded("recent bets done", d);
}

void BetTab::_drop_recent_load_started_before_change() {
    // Without a running load there is nothing that could bring back rows older than the change.
    if (!_recent_loads || !_recent_loads->loading()) return;
    // Copied, not referenced, because the parameters are needed again after the running load has
    // been dropped.
    const RecentLoad running = *_recent_loads->running_params();
    _recent_loads->drop_running();
    // Read again after the change; the callers waiting on the dropped load are told by this one.
    if (!_recent_loads->has_kept()) _recent_loads->request(running);
}

void BetTab::reload_recent_bets_from_server(bool scroll_to_top) {
    // The flag needs to hold only during the call below: refresh_recent_bets reads it before it
    // returns and the load carries the outcome as its offline value. It is cleared on the
    // exception path too, or later refreshes would go on ignoring the offline state.
    _recent_ask_server = true;
    try {
        refresh_recent_bets(true, true, scroll_to_top, {});
    } catch (...) {
        _recent_ask_server = false;
        throw;
    }
    _recent_ask_server = false;
    // Today's orders of a buyer list the same waiting rows.
    _reload_undo_popup();
}

// Rows that include a stored order are shown as they came. Without one, the list may be truly
// empty or the load may have missed the server's rows, and the code below decides which of the two
// to believe.
void BetTab::_merge_recent_loaded(const Json& rows, bool force, bool scroll_to_top) {
    bool has_cloud = false;
    for (const auto& r : rows) has_cloud = has_cloud || is_synced_row(r);
    Json show = rows;
    if (!has_cloud) {
        // Stored rows whose undo is waiting are taken out, so that keeping the old list does not
        // bring them back.
        const Json existing = without_pending_undos(synced_rows_of(_recent_bets));
        // An empty server list is believed only after a forced load with the network up. With 5
        // stored rows shown and a load that brings 1 waiting row, an unforced load shows 1 + 5
        // rows, while a forced online one shows just the 1.
        const bool trust_empty = force && !_app_network_offline();
        if (!existing.empty() && !trust_empty) {
            Json waiting = Json::array();
            for (const auto& r : rows)
                if (is_waiting_row(r)) waiting.push_back(r);
            // An order may have entered the outbox after the load read it, so the outbox is read
            // once more when the load brought no waiting row.
            if (waiting.empty()) waiting = _pending_bet_rows_for_recent();
            show = joined_rows(waiting, existing, kMaxRows);
        } else if (rows.empty()) {
            show = first_rows(_pending_bet_rows_for_recent(), kMaxRows);
        }
    }
    _sync_recent_table(show, scroll_to_top);
}

void BetTab::_merge_recent_failed(const std::exception_ptr& error, bool scroll_to_top) {
    const Json waiting = _pending_bet_rows_for_recent();
    Json existing;
    try {
        existing = without_pending_undos(synced_rows_of(_recent_bets));
    } catch (...) {
        // If the undo filter itself fails, the stored rows are kept unfiltered, so that a second
        // failure does not empty the table.
        existing = synced_rows_of(_recent_bets);
    }
    // A failed load is silent as long as there are rows to show. The message box below appears
    // only when the table would be empty, and only for an ApiError.
    if (!waiting.empty() || !existing.empty()) {
        _sync_recent_table(joined_rows(waiting, existing, kMaxRows), scroll_to_top);
        return;
    }
    if (is_api_error(error)) app_message::warning(this, QStringLiteral("加载失败"), error_text(error));
}

// Chooses between a refill and an update in place. The update is enough only if length, ids, their
// order and the refused state all match; ids 9, 8, 7 becoming 10, 9, 8 differ at the first row and
// cause a refill.
void BetTab::_sync_recent_table(const Json& bets_in, bool scroll_to_top) {
    const Json list = first_rows(bets_in, kMaxRows);
    bool same = list.size() == _recent_bets.size() && table_recent->rowCount() == static_cast<int>(list.size());
    // A waiting order refused meanwhile keeps its display id but needs another action cell.
    for (std::size_t i = 0; same && i < list.size(); ++i)
        same = row_id(list[i]) == row_id(_recent_bets[i]) && is_refused_row(list[i]) == is_refused_row(_recent_bets[i]);
    if (!same) {
        _fill_recent_table(list, scroll_to_top);
        return;
    }
    // Replaced even when the ids are the same, since texts and amounts may have changed and clicks
    // look up their order in this list.
    _recent_bets = list;
    for (std::size_t i = 0; i < list.size(); ++i) _update_recent_row(static_cast<int>(i), list[i]);
    if (_recent_hover) _recent_hover->set_hover_row(-1);
    if (scroll_to_top) _scroll_recent_table_to_top();
}

void BetTab::_fill_recent_table(const Json& bets_in, bool scroll_to_top) {
    // The rows and what their buttons look up are the same list.
    _recent_bets = first_rows(bets_in, kMaxRows);
    const Json& list = _recent_bets;
    // Shrinking the table removes the surplus rows with their action cells. The cells of the
    // remaining rows stay, to be matched to the new orders by _place_recent_action_cells.
    table_recent->setRowCount(static_cast<int>(list.size()));
    for (std::size_t n = 0; n < list.size(); ++n) {
        const int i = static_cast<int>(n);
        const Json& bet = list[n];
        const RowTexts texts(bet);
        for (int col = 0; col <= 5; ++col) {
            // A new item is made for each cell; setItem takes ownership of it and deletes the item
            // that was there before.
            auto* item = new QTableWidgetItem(cell_text(i, col, bet, texts));
            if (col == 1) order_table::mark_customer_name_item(item, text_at(bet, "customer_type"));
            if (col == 2 || col == 5) item->setTextAlignment(Qt::AlignCenter);
            if (col == 3) item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            set_cell_hint(item, col, bet, texts);
            table_recent->setItem(i, col, item);
        }
        // Column 6 shows a widget, not an item. takeItem hands ownership to the caller, hence the
        // delete, which does nothing when there was no item.
        delete table_recent->takeItem(i, 6);
        table_recent->setRowHeight(i, order_table::RECENT_ROW_HEIGHT);
    }
    _place_recent_action_cells();
    _update_recent_table_scroll(table_recent->rowCount());
    if (_recent_hover) _recent_hover->set_hover_row(-1);
    if (scroll_to_top) _scroll_recent_table_to_top();
}

namespace {

// The buttons of a row: "复" of a refused order, "×" of a waiting one, "改 详 ×" of a stored one.
enum RowActions { kCopyAction = 1, kUndoAction = 2, kStoredActions = 3 };
// Two dynamic properties travel with each action cell: the kind tells whether the cell can be kept
// for a row, the id tells which order a click acts on.
constexpr const char* kActionsProperty = "_recent_actions";
constexpr const char* kIdProperty = "_recent_bet_id";

int row_actions(const Json& bet) {
    // Refused is tested before waiting, so a row that meets both tests gets the copy button and
    // not the undo button.
    if (is_refused_row(bet)) return kCopyAction;
    return is_waiting_row(bet) ? kUndoAction : kStoredActions;
}

}  // namespace

QWidget* BetTab::_make_recent_action_cell(int kind) {
    // The cell is kept across refills: a click reads the id of the row it stands in then.
    auto holder = std::make_shared<QPointer<QWidget>>();
    QPointer<BetTab> self(this);
    auto act = [self, holder](char action, const char* where) {
        return [self, holder, action, where] {
            guarded(where, [&] {
                if (self && *holder) self->_on_recent_action(holder->data(), action);
            });
        };
    };
    QWidget* cell = nullptr;
    if (kind == kCopyAction) {
        cell = order_table::create_table_action_cell(
            {{QStringLiteral("复"), QStringLiteral("#2563eb"), act('c', "copy refused")}});
        for (QPushButton* b : cell->findChildren<QPushButton*>()) b->setToolTip(QStringLiteral("复制下单内容"));
    } else if (kind == kUndoAction) {
        cell = order_table::create_table_action_cell({{QStringLiteral("×"), QStringLiteral("#dc2626"), act('u', "undo")}});
    } else {
        cell = order_table::create_table_action_cell({{QStringLiteral("改"), QStringLiteral("#eab308"), act('e', "edit")},
                                                      {QStringLiteral("详"), QStringLiteral("#06b6d4"), act('d', "detail")},
                                                      {QStringLiteral("×"), QStringLiteral("#dc2626"), act('u', "undo")}});
    }
    *holder = cell;
    cell->setProperty(kActionsProperty, kind);
    return cell;
}

void BetTab::_on_recent_action(QWidget* cell, char action) {
    // The key is read before anything that could run a nested loop.
    const long long bet_id = cell->property(kIdProperty).toLongLong();
    const std::optional<Json> bet = _find_recent_bet(bet_id);
    // The order may have left the list since the button was drawn; the click is then ignored.
    if (!bet) return;
    switch (action) {
        case 'c': _copy_refused_bet_text(text_at(*bet, "raw_content")); break;
        case 'e': _open_edit_bet(bet_id, text_at(*bet, "raw_content")); break;
        case 'd': _view_recent_detail(bet_id); break;
        case 'u': _undo_bet_by_id(bet_id); break;
        default: break;
    }
}

// Brings the buttons in line with _recent_bets and builds only a limited number of new cells per
// turn of the event loop. If the limit were 5, then 20 missing cells would take four turns.
void BetTab::_place_recent_action_cells() {
    const int rows = std::min(table_recent->rowCount(), static_cast<int>(_recent_bets.size()));
    int made = 0;
    bool more = false;
    for (int i = 0; i < rows; ++i) {
        const Json& bet = _recent_bets[static_cast<std::size_t>(i)];
        const int kind = row_actions(bet);
        QWidget* cell = table_recent->cellWidget(i, 6);
        if (cell && cell->property(kActionsProperty).toInt() != kind) {
            // A button of another kind never stands beside the row, not even for a turn.
            table_recent->removeCellWidget(i, 6);
            cell = nullptr;
        }
        if (!cell) {
            if (made == bet_tab::RECENT_NEW_CELLS_PER_TURN) {
                more = true;
                // The loop goes on instead of stopping: rows further down may hold a cell of the
                // wrong kind that has to go, or a kept cell that needs its new id.
                continue;
            }
            cell = _make_recent_action_cell(kind);
            table_recent->setCellWidget(i, 6, cell);
            ++made;
        }
        // Written for kept cells too, because after a refill the same cell may stand beside
        // another order. Without this a click would act on the order that stood there before.
        cell->setProperty(kIdProperty, row_id(bet));
    }
    // At most one follow-up turn is queued, however many refills ask for one; it works on the rows
    // present when it runs.
    if (!more || _recent_cells_pending) return;
    _recent_cells_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the next pass, which may need to queue a further turn itself.
        _recent_cells_pending = false;
        guarded("recent action cells", [&] { _place_recent_action_cells(); });
    });
}

// Rewrites the texts and hints of the existing items. The alignment set by the fill stays, and
// column 6 is not touched, which is why a change in the refused state needs a refill.
void BetTab::_update_recent_row(int row, const Json& bet) {
    const RowTexts texts(bet);
    for (int col = 0; col <= 5; ++col) {
        QTableWidgetItem* item = table_recent->item(row, col);
        if (!item) continue;
        item->setText(cell_text(row, col, bet, texts));
        set_cell_hint(item, col, bet, texts);
        if (col == 1) order_table::mark_customer_name_item(item, text_at(bet, "customer_type"));
    }
}

void BetTab::_copy_refused_bet_text(const QString& raw) {
    // The whole order text is copied, not the cut form that the cell shows.
    if (QClipboard* clip = QGuiApplication::clipboard()) clip->setText(raw);
    if (on_status) on_status(QStringLiteral("已复制被拒绝订单的下单内容"));
}

void BetTab::_scroll_recent_table_to_top() {
    QPointer<QTableWidget> table(table_recent);
    // Put off to the next turn of the event loop, so that it runs after the current table change
    // is finished. The guarded pointer covers a table destroyed before then.
    QTimer::singleShot(0, this, [table] {
        if (table) table->scrollToTop();
    });
}

void BetTab::_on_recent_row_double_click(int row, int column) {
    // Column 6 belongs to the buttons, so a double click there must not open the editor as well.
    if (column == 6 || row < 0 || row >= static_cast<int>(_recent_bets.size())) return;
    // A copy, so that a refill while a message or the editor is open cannot change the order being
    // handled.
    const Json bet = _recent_bets[static_cast<std::size_t>(row)];
    if (is_refused_row(bet)) {
        app_message::info(this, QStringLiteral("提示"),
                          refused_words(bet) + refused_reason(bet) +
                              QStringLiteral("\n可点“复”复制下单内容，改正后重新下单"));
        return;
    }
    if (is_waiting_row(bet)) {
        app_message::info(this, QStringLiteral("提示"), QStringLiteral("该单正在写入中，完成后可再修改"));
        return;
    }
    _open_edit_bet(row_id(bet), text_at(bet, "raw_content"));
}

// ---------------------------------------------------------------------------
// pop-ups

QWidget* BetTab::_ensure_undo_popup() {
    // Built at the first use and then reused. The main window is its parent, so it may be
    // destroyed from outside; the pointer then reads null and the next call builds and connects a
    // new one.
    if (!_undo_popup) {
        auto* dlg = new UndoBetDialog(window());
        _undo_popup = dlg;
        connect(dlg, &UndoBetDialog::edit_clicked, this, [this](long long id, const QString& raw) {
            guarded("today's orders edit", [&] { _open_edit_bet(id, raw); });
        });
        connect(dlg, &UndoBetDialog::detail_clicked, this,
                [this](long long id) { guarded("today's orders detail", [&] { _view_recent_detail(id); }); });
        connect(dlg, &UndoBetDialog::undo_clicked, this,
                [this](long long id) { guarded("today's orders undo", [&] { _on_undo_popup_undo(id); }); });
    }
    return _undo_popup;
}

void BetTab::_show_today_orders_dialog() {
    // An id of 0 counts as no customer, just like an empty selection.
    if (!selected_customer_id || *selected_customer_id == 0) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请先选择客户"));
        return;
    }
    auto* dlg = static_cast<UndoBetDialog*>(_ensure_undo_popup());
    dlg->open_for_customer(*selected_customer_id, selected_customer_name, bets, _customer_type());
    // A pop-up that is already open only comes to the front with the new customer and keeps its
    // place; centring is for one that was hidden.
    if (dlg->isVisible()) {
        dlg->raise();
        dlg->activateWindow();
    } else {
        dlg->show_centered(window());
    }
}

void BetTab::_toggle_undo_dialog() {
    // Only an empty selection is stopped here. An id of 0 passes this test and is caught in
    // _show_today_orders_dialog.
    if (!selected_customer_id) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请先选择客户"));
        return;
    }
    QWidget* dlg = _ensure_undo_popup();
    if (dlg->isVisible()) {
        dlg->hide();
        return;
    }
    _show_today_orders_dialog();
}

void BetTab::_on_undo_popup_undo(long long bet_id) { _undo_bet_by_id(bet_id); }

void BetTab::_reload_undo_popup() {
    // A hidden pop-up needs no reload, as open_for_customer runs each time before it is shown.
    if (_undo_popup && _undo_popup->isVisible()) static_cast<UndoBetDialog*>(_undo_popup.data())->reload();
}

void BetTab::_sync_undo_popup_customer() {
    if (!_undo_popup || !_undo_popup->isVisible()) return;
    static_cast<UndoBetDialog*>(_undo_popup.data())
        ->sync_selected_customer(selected_customer_id, selected_customer_name, _customer_type(), bets);
}

void BetTab::_open_risk_monitor() {
    if (_risk_monitor_popup && _risk_monitor_popup->isVisible()) return;
    // The button is disabled before the pop-up is built and opened, so it cannot be pressed again
    // in between. The pop-up's visibility callback enables it when it reports false.
    _on_risk_monitor_visibility(true);
    auto* popup = static_cast<RiskMonitorDialog*>(_ensure_risk_monitor_popup());
    popup->open_with_customer(selected_customer_id, selected_customer_name);
}

QWidget* BetTab::_ensure_risk_monitor_popup() {
    if (!_risk_monitor_popup) {
        // The pop-up's parent is the window, not this tab, so it may outlive the tab; the callback
        // therefore checks a guarded pointer before it touches the button.
        QPointer<BetTab> self(this);
        _risk_monitor_popup = new RiskMonitorDialog(window(), bets, on_status, [self](bool visible) {
            if (self) self->_on_risk_monitor_visibility(visible);
        });
    }
    return _risk_monitor_popup;
}

void BetTab::_on_risk_monitor_visibility(bool visible) { btn_risk_monitor->setEnabled(!visible); }

void BetTab::_refresh_risk_monitor_if_visible() {
    if (_risk_monitor_popup && _risk_monitor_popup->isVisible())
        static_cast<RiskMonitorDialog*>(_risk_monitor_popup.data())->refresh(true, true);
}
