// The buyer and supplier panel of the bet-entry screen and the customer
// maintenance reached from it.
#include "ui/tabs/bet_entry/bet_tab.h"

#include "app/values.h"
#include "app/wall_clock.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/multi_segment.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/rules/free_on_worker.h"
#include "ui/rules/task_failure.h"
#include "ui/rules/elided_text.h"
#include "ui/tabs/bet_entry/bet_preview_html.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/review/quick_select_dialog.h"
#include "ui/tabs/risk/risk_monitor_dialog.h"
#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/widgets/rest_note.h"

#include <QFontMetrics>
#include <QDate>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QLabel>
#include <QLineEdit>
#include <QThread>

#include <iostream>
#include <set>

namespace bet_tab {

// Collects the existing customers named in split segments, in order of first appearance and with
// one entry per id. A segment counts only with a name, a truthy customer_found and a positive
// integer customer_id. Found ids 7, 7 and 3 give 7 and 3, and the name kept for 7 is the one in
// its first segment.
std::vector<std::pair<long long, QString>> found_customers_in_segments(const Json& segments) {
    std::vector<std::pair<long long, QString>> taken;
    if (!segments.is_array()) return taken;
    std::set<long long> seen;
    for (const Json& seg : segments) {
        if (!seg.is_object()) continue;
        const QString name = values::q(values::text_or_empty(values::get(seg, "customer_name")));
        if (name.isEmpty()) continue;
        if (!values::truthy(values::get(seg, "customer_found"))) continue;
        const Json& raw_id = values::get(seg, "customer_id");
        if (raw_id.is_null()) continue;
        const std::optional<long long> id = values::to_int(raw_id);
        if (!id || *id <= 0 || seen.count(*id)) continue;
        seen.insert(*id);
        taken.emplace_back(*id, name);
    }
    return taken;
}

// Gives a split result the JSON form that found_customers_in_segments reads, so a split made
// before the parse can go through _auto_select_found_customers_from_multi.
Json segments_as_records(const multi_segment::MultiSegmentResult& result) {
    Json out = Json::array();
    for (const auto& seg : result.segments) out.push_back(seg.to_json());
    return out;
}

}  // namespace bet_tab

using bet_tab::Json;
using bet_tab_support::error_text;
using bet_tab_support::guarded;
using bet_tab_support::is_api_error;
using bet_tab_support::row_id;

namespace {

QString type_label_of(const QString& type) {
    return type == QStringLiteral("buyer") ? QStringLiteral("买家") : QStringLiteral("上家");
}

QString record_name(const Json& record) { return bet_tab_support::text_at(record, "name"); }

// A name in a status line, a question or a tip: what a list entry shows of it.
QString said(const QString& name) { return bet_customer_rows::row_text(name); }

const QString EDIT_NAME_HINT = QStringLiteral("双击编辑姓名");

// A row's entry: the name cut to the list, the whole in its tool tip.
void set_row_item(QListWidgetItem* item, const QString& name) {
    // The item's text may be shortened, so it should not be read back as the customer's name while
    // there is a record at the same index of _customer_rows.
    item->setText(bet_customer_rows::row_text(name));
    if (reply_bounds::longer_than(name))
        plain_tool_tip::set(item, name + QLatin1Char('\n') + EDIT_NAME_HINT);
    else
        item->setToolTip(EDIT_NAME_HINT);
}

// Replaced lists, keys and names have different types; as shared_ptr<const void> they travel in
// one batch, and each still runs its own deleter. Whatever another holder still refers to, such as
// the keys of a running search, outlives the batch.
void free_later(std::vector<std::shared_ptr<const void>> held) {
    auto all = std::make_shared<std::vector<std::shared_ptr<const void>>>(std::move(held));
    free_on_worker::let_go(std::move(all));
}

}  // namespace

// ---------------------------------------------------------------------------
// panel

QString BetTab::_customer_type() const {
    // Index 0 is the buyers' page; any other index, -1 for no tab included, reads as suppliers.
    return tab_customer_type->currentIndex() == 0 ? QStringLiteral("buyer") : QStringLiteral("supplier");
}

// Indexing makes an empty entry for a type that has none. Code that must tell "not loaded" from
// "loaded and empty" has to use find, as the tab change does.
BetTab::RecordList& BetTab::_cached_list(const QString& type) { return _customer_list_cache[type]; }

void BetTab::_on_customer_tab_change(int) {
    // A type with a cached list is shown at once with its remembered customer. Otherwise a
    // background load is asked for, and the other type's rows stay up until it lands.
    const QString type = _customer_type();
    // Parse workers match names among the shown page's type.
    _shared->buyer_page_shown.store(type == QStringLiteral("buyer"));
    label_list_title->setText(type == QStringLiteral("buyer") ? QStringLiteral("买家列表") : QStringLiteral("上家列表"));
    // A search is of one list: the other type's opens on its first rows.
    if (edit_customer_search) {
        // With signals blocked, the clear sends no change signal, so no search starts while the
        // rows are still the other type's.
        const QSignalBlocker quiet(edit_customer_search);
        edit_customer_search->clear();
    }
    auto cached = _customer_list_cache.find(type);
    if (cached != _customer_list_cache.end()) {
        std::optional<long long> target;
        auto remembered = _customer_selection.find(type);
        // The remembered entry may itself be empty, when nobody was selected last on that page;
        // the first row is chosen then.
        if (remembered != _customer_selection.end()) target = remembered->second;
        _show_cached_customers(type, target);
        return;
    }
    refresh_customers(true, {});
}
void BetTab::_update_customer_badge() {
    // A name of any length leaves "快捷选择" and the buttons beside it in place.
    const int max_px = QFontMetrics(label_customer_badge->font()).horizontalAdvance(QString(12, QChar(0x6C49)));
    elided_text::set_label(label_customer_badge, selected_customer_name, max_px, QStringLiteral("["), QStringLiteral("]"));
}

// Prepares the items on the calling thread, unlike a background load. Without rebuild_name_map
// nothing goes to the parse's shared copy, and _take_prepared marks the type as unpublished.
void BetTab::_apply_customers_list(const Json& items, const Json& select_id, bool rebuild_name_map) {
    bet_customer_rows::Prepared prepared =
        bet_customer_rows::prepare(items, _customer_type(), _customer_query(), rebuild_name_map ? _shared.get() : nullptr);
    if (!rebuild_name_map) prepared.published.reset();
    _apply_prepared_customers(prepared, select_id);
}

// Moves a prepared list into the caches without touching the widget. Records and keys are replaced
// together, because a position found in the keys is used as an index into the records. What they
// replace is collected and let go in one batch at the end.
void BetTab::_take_prepared(bet_customer_rows::Prepared& prepared) {
    const QString type = prepared.type;
    std::vector<std::shared_ptr<const void>> old;
    auto& cached = _customer_list_cache[type];
    // The old list is moved out before the new one is assigned; a plain assignment would release
    // its records right here.
    old.push_back(std::make_shared<const RecordList>(std::move(cached)));
    cached = std::move(prepared.records);
    old.push_back(std::move(_customer_keys[type]));
    _customer_keys[type] = std::move(prepared.keys);
    if (prepared.published) {
        bet_parse_shared::ParseShared::Replaced replaced;
        const bool indexed =
            _shared->publish(type, std::move(prepared.published), std::move(prepared.names), prepared.other_seen, replaced);
        old.push_back(std::move(replaced.list));
        old.push_back(std::move(replaced.names));
        _customer_lists_published.insert(type);
        if (!indexed) {
            // The other type's list changed while this one was read: its index is made again.
            auto shared = _shared;
            api_worker::run_api_task([shared] { shared->rebuild_names(false); }, [] {}, {}, this);
        }
    } else {
        // _on_customer_edited reads this set: for a type not in it, the lists are published there
        // before the new name is stored.
        _customer_lists_published.erase(type);
    }
    prepared.other_seen.reset();
    free_later(std::move(old));
}

// Puts a loaded list on screen: settle the target, install records and keys, fill the rows, then
// select. The order matters, as the fill and the selection look positions up in the caches that
// _take_prepared has just replaced.
void BetTab::_apply_prepared_customers(bet_customer_rows::Prepared& prepared, const Json& select_id) {
    const QString type = prepared.type;
    // Taken before the rows are rebuilt: rebuilding moves the list's current row.
    std::optional<long long> target;
    // An id that does not convert to an integer leaves the target empty, and the remembered
    // customer is used as if none had been asked for.
    if (!select_id.is_null()) target = values::to_int(select_id);
    // A reload keeps the customer chosen on this page while it is still listed.
    if (!target)
        if (auto it = _customer_selection.find(type); it != _customer_selection.end()) target = it->second;
    const bet_customer_rows::Shown shown = std::move(prepared.shown);
    const QString query = prepared.query;
    _take_prepared(prepared);
    // Set before selecting, because _select_customer_at_position finds its records through this
    // type and _on_customer_select stores the selection under it.
    _shown_customer_type = type;
    const bet_customer_rows::KeysPtr keys = _keys_of_type(type);
    std::optional<std::size_t> position;
    // A position counts in the full list, not in the rows shown. A target no longer listed has no
    // position, and the first row is chosen instead.
    if (target) position = bet_customer_rows::position_of(*keys, *target);
    // A search can show scattered positions, say 4, 90 and 310, so the target is looked for among
    // them. At position 120 it is listed but not shown, and the fill pins it as a last row of its
    // own.
    const bool in_rows = position && std::find(shown.rows.begin(), shown.rows.end(), *position) != shown.rows.end();
    _fill_customer_rows(type, shown, position && !in_rows ? target : std::nullopt);
    if (position)
        _select_customer_at_position(*position, true);
    else
        _select_first_customer();
    // The search changed while the list was read: its rows follow.
    if (query != _customer_query()) _on_customer_search_changed();
}

void BetTab::_show_cached_customers(const QString& type, std::optional<long long> target) {
    _shown_customer_type = type;
    const bet_customer_rows::KeysPtr keys = _keys_of_type(type);
    const bet_customer_rows::Shown shown = bet_customer_rows::search(*keys, QString());
    std::optional<std::size_t> position;
    if (target) position = bet_customer_rows::position_of(*keys, *target);
    // Relies on an empty query giving the first positions in order, so a plain comparison is
    // enough: with 200 rows shown, position 199 is among them and position 200 has to be pinned.
    const bool in_rows = position && *position < shown.rows.size();
    _fill_customer_rows(type, shown, position && !in_rows ? target : std::nullopt);
    if (position)
        _select_customer_at_position(*position, true);
    else
        _select_first_customer();
}

// Keys are built on demand and kept while their count equals the list's. A change that keeps the
// count, such as a rename, is not noticed here and must replace the keys itself. The pointer also
// serves as a version mark: a search reply compares it to learn whether its list is still current.
bet_customer_rows::KeysPtr BetTab::_keys_of_type(const QString& type) {
    auto& keys = _customer_keys[type];
    const RecordList& cached = _customer_list_cache[type];
    if (!keys || keys->ids.size() != cached.size()) keys = bet_customer_rows::keys_of(cached);
    return keys;
}

QString BetTab::_customer_query() const { return edit_customer_search ? edit_customer_search->text() : QString(); }

BetTab::Record BetTab::_customer_row_record(int row) const {
    if (row < 0 || row >= static_cast<int>(_customer_rows.size())) return nullptr;
    return _customer_rows[static_cast<std::size_t>(row)];
}

// Rebuilds the widget's items together with _customer_ids and _customer_rows, which share one
// index: row 5 of the list is entry 5 of both. A pinned customer comes last. No selection is made
// here, so the caller has to see to it.
void BetTab::_fill_customer_rows(const QString& type, const bet_customer_rows::Shown& shown, std::optional<long long> pin) {
    const RecordList& cached = _customer_list_cache[type];
    std::vector<long long> ids;
    RecordList rows;
    customer_list->setUpdatesEnabled(false);
    {
        // The selection is made afterwards, once: the rebuild's own row changes select nobody.
        const QSignalBlocker quiet(customer_list);
        customer_list->clear();
        auto add = [&](const Record& r) {
            // An empty record is left out of the items, the ids and the rows alike, so the shared
            // index holds.
            if (!r) return;
            ids.push_back(row_id(*r));
            rows.push_back(r);
            auto* item = new QListWidgetItem;
            set_row_item(item, record_name(*r));
            customer_list->addItem(item);
        };
        for (const std::size_t at : shown.rows)
            if (at < cached.size()) add(cached[at]);
        _customer_pinned_row = -1;
        if (pin) {
            if (const auto at = bet_customer_rows::position_of(*_keys_of_type(type), *pin); at && *at < cached.size()) {
                _customer_pinned_row = static_cast<int>(rows.size());
                add(cached[*at]);
            }
        }
    }
    customer_list->setUpdatesEnabled(true);
    _customer_ids = std::move(ids);
    _customer_rows = std::move(rows);
    // The sizes are unsigned, and the comparison keeps the difference from wrapping: 500 matches
    // with 200 rows give 300, 200 matches with 200 rows give 0. A pinned row is allowed for later,
    // in _show_customer_rest.
    _customer_rest_base = shown.matches > shown.rows.size() ? shown.matches - shown.rows.size() : 0;
    _customer_rest_query = bet_customer_rows::search_key(_customer_query());
    _show_customer_rest();
}

// Reports how many matches have no row. With a base of 300 and a pinned customer who matches the
// search, the count is 299; a pinned customer outside the search leaves it at 300.
void BetTab::_show_customer_rest() {
    std::size_t rest = _customer_rest_base;
    // The chosen customer's own row is one of the rest, when the search holds it.
    if (_customer_pinned_row >= 0 && _customer_pinned_row < static_cast<int>(_customer_rows.size()) && rest > 0) {
        const Record& r = _customer_rows[static_cast<std::size_t>(_customer_pinned_row)];
        if (_customer_rest_query.isEmpty() || bet_customer_rows::search_key(record_name(*r)).contains(_customer_rest_query))
            --rest;
    }
    rest_note::show_rest(_customer_rest, rest);
}

// Selects a customer by position in the full list, adding a row first if there is none. With
// quiet_if_same, choosing the customer already selected still runs the selection handler but
// leaves the status line alone.
void BetTab::_select_customer_at_position(std::size_t position, bool quiet_if_same) {
    const QString type = _shown_customer_type;
    const RecordList& cached = _customer_list_cache[type];
    if (position >= cached.size() || !cached[position]) return;
    const long long id = row_id(*cached[position]);
    auto it = std::find(_customer_ids.begin(), _customer_ids.end(), id);
    if (it == _customer_ids.end()) {
        // Beyond the rows shown: one row of its own at the end, in place of an earlier such row.
        if (_customer_pinned_row >= 0 && _customer_pinned_row < customer_list->count()) {
            const QSignalBlocker quiet(customer_list);
            // takeItem hands the item over to the caller, so it has to be deleted here.
            delete customer_list->takeItem(_customer_pinned_row);
            // The pinned row is the last one, so erasing it shifts no other row's index.
            _customer_ids.erase(_customer_ids.begin() + _customer_pinned_row);
            _customer_rows.erase(_customer_rows.begin() + _customer_pinned_row);
        }
        {
            const QSignalBlocker quiet(customer_list);
            auto* item = new QListWidgetItem;
            set_row_item(item, record_name(*cached[position]));
            customer_list->addItem(item);
        }
        // The size before the push is the new row's index: with 200 ids the pinned row is 200.
        _customer_pinned_row = static_cast<int>(_customer_ids.size());
        _customer_ids.push_back(id);
        _customer_rows.push_back(cached[position]);
        // push_back may have moved the vector's storage, so the iterator is taken afresh.
        it = _customer_ids.end() - 1;
        _show_customer_rest();
    }
    const int row = static_cast<int>(it - _customer_ids.begin());
    {
        // Blocked because _on_customer_select is called directly below, and the signal could have
        // the selection handled twice. The direct call also covers a row that is already current,
        // for which Qt sends no change signal.
        const QSignalBlocker block(customer_list);
        customer_list->setCurrentRow(row);
    }
    // The same customer again says nothing on the status line.
    const bool same = quiet_if_same && selected_customer_id == id;
    // The flag's earlier value is put back rather than false, because _select_customer_by_id may
    // have set it around this call for a message of its own.
    const bool before = _suppress_customer_select_status;
    if (same) _suppress_customer_select_status = true;
    _on_customer_select(row);
    _suppress_customer_select_status = before;
    if (QListWidgetItem* item = customer_list->item(row)) customer_list->scrollToItem(item);
}

void BetTab::_on_customer_search_changed() {
    const QString type = _customer_type();
    // Until a type's first list lands the rows show the other type's.
    if (_shown_customer_type != type) return;
    const QString query = _customer_query();
    // The test is on the search key, not the raw text. An empty key goes back to the first rows at
    // once, pinning the chosen customer if needed; other text is searched through the queue.
    if (bet_customer_rows::search_key(query).isEmpty()) {
        _show_cached_customers(type, selected_customer_id);
        return;
    }
    if (!_customer_searches)
        _customer_searches = std::make_unique<load_queue::LoadQueue<CustomerSearch, bet_customer_rows::Shown>>(
            this, [](const CustomerSearch& s) { return bet_customer_rows::search(*s.keys, s.query); },
            [this](const CustomerSearch& s, bet_customer_rows::Shown& shown) {
                guarded("customer search", [&] {
                    // A newer search, list or page answers instead.
                    if (s.type != _shown_customer_type || s.type != _customer_type() || s.query != _customer_query() ||
                        s.keys != _keys_of_type(s.type))
                        return;
                    _fill_customer_rows(s.type, shown, std::nullopt);
                    // The chosen customer stays chosen; its row is marked when the search shows it.
                    const QSignalBlocker block(customer_list);
                    int row = -1;
                    if (selected_customer_id) {
                        auto it = std::find(_customer_ids.begin(), _customer_ids.end(), *selected_customer_id);
                        if (it != _customer_ids.end()) row = static_cast<int>(it - _customer_ids.begin());
                    }
                    // Row -1 leaves nothing marked. As signals are blocked, _on_customer_select is
                    // not reached and selected_customer_id keeps its value, even though no row
                    // shows it.
                    customer_list->setCurrentRow(row);
                });
            });
    // The request carries its own reference to the keys, so the worker can go on searching them if
    // a reload replaces the tab's copy meanwhile.
    _customer_searches->request(CustomerSearch{type, query, _keys_of_type(type)});
}
// For a list that is not to be shown: the caches and the parse's copy are updated, while rows and
// selection stay as they are. The query is empty because the search box belongs to the page on
// screen.
void BetTab::_file_customers_list(const QString& type, const Json& items) {
    bet_customer_rows::Prepared prepared = bet_customer_rows::prepare(items, type, QString(), _shared.get());
    _file_prepared_customers(prepared);
}

void BetTab::_file_prepared_customers(bet_customer_rows::Prepared& prepared) { _take_prepared(prepared); }
// Reloads the shown type's list, in the background or at once on the calling thread. In both cases
// on_done is called after a failed read too, so it does not mean that the list is new.
void BetTab::refresh_customers(bool async_load, DoneFn on_done) {
    ++_customer_local_reads;  // a local read under way is older than this
    const QString type = _customer_type();
    auto service = _customers;
    // A reply is filed under the type it was asked for: a buyers' list
    // arriving after a switch to the suppliers must never be shown as suppliers.
    auto apply = [this](const QString& t, bet_customer_rows::Prepared& prepared) {
        guarded("customer list", [&] {
            if (_customer_type() == t)
                _apply_prepared_customers(prepared);
            else
                _file_prepared_customers(prepared);
        });
    };
    // Only API errors raise a message. Other failures pass silently, and either way the old rows
    // stay.
    auto fail = [this](const QString&, std::exception_ptr error) {
        guarded("customer list failure", [&] {
            if (is_api_error(error)) app_message::warning(this, QStringLiteral("加载失败"), error_text(error));
        });
    };
    // One queue per type, so a load of suppliers does not displace one of buyers. It is made on
    // the first refresh, synchronous or not, which is why loads needs no null check further down.
    auto& loads = _customer_loads[type];
    auto shared = _shared;
    if (!loads)
        // The list is read, indexed and its rows picked on the load's worker.
        loads = std::make_unique<load_queue::LoadQueue<CustomerLoad, bet_customer_rows::Prepared>>(
            this,
            [service, shared](const CustomerLoad& l) {
                return bet_customer_rows::prepare(service->list_customers(l.type), l.type, l.query, shared.get());
            },
            [this, apply](const CustomerLoad& l, bet_customer_rows::Prepared& prepared) {
                // The list goes in before the waiters are told, so a callback finds the new rows.
                apply(l.type, prepared);
                _customer_load_ended(l.type);
            },
            [this, fail](const CustomerLoad& l, std::exception_ptr error) {
                fail(l.type, error);
                _customer_load_ended(l.type);
            });
    const CustomerLoad asked{type, _customer_query()};
    if (!async_load) {
        // Read now: a background load of this type still running is older
        // (its waiters are told by the one read after it).
        if (loads->loading()) {
            // Dropping the running load alone would strand the callbacks waiting in
            // _customer_done, so a new load is asked for unless one is already kept to follow.
            loads->drop_running();
            if (!loads->has_kept()) loads->request(asked);
        }
        bet_customer_rows::Prepared prepared;
        try {
            prepared = bet_customer_rows::prepare(service->list_customers(type), type, asked.query, shared.get());
        } catch (...) {
            fail(type, std::current_exception());
            if (on_done) guarded("customer list done", on_done);
            return;
        }
        apply(type, prepared);
        if (on_done) guarded("customer list done", on_done);
        return;
    }
    if (on_done) _customer_done[type].push_back(std::move(on_done));
    loads->request(asked);
}

// Reads the shown type again with the last argument false, as _on_add_customer_submitted does for
// an addition still pending. The result is used only if no newer read or load has overtaken it. A
// failure is dropped without a message and the old rows remain.
void BetTab::refresh_customers_from_local_copy() {
    const QString type = _customer_type();
    auto service = _customers;
    const long long n = ++_customer_local_reads;
    QPointer<BetTab> self(this);
    auto shared = _shared;
    const QString query = _customer_query();
    api_worker::run_api_task(
        [service, shared, type, query] {
            return bet_customer_rows::prepare(service->list_customers(type, QStringLiteral("id_desc"), false), type,
                                              query, shared.get());
        },
        [self, type, n](bet_customer_rows::Prepared prepared) {
            guarded("customer list from the local copy", [&] {
                // Each local read takes a number, and refresh_customers raises the counter as
                // well. A read numbered 4 is dropped once the counter stands at 5.
                if (!self || n != self->_customer_local_reads) return;
                // A load of the type asked meanwhile brings the waiting writes too, and newer rows.
                const auto it = self->_customer_loads.find(type);
                if (it != self->_customer_loads.end() && it->second && (it->second->loading() || it->second->has_kept()))
                    return;
                if (self->_customer_type() == type)
                    self->_apply_prepared_customers(prepared);
                else
                    self->_file_prepared_customers(prepared);
            });
        },
        [](std::exception_ptr) {}, this);
}

// Calls a type's waiters once no further load of it is kept. If a second load is kept behind the
// first, the callbacks of both run after the second.
void BetTab::_customer_load_ended(const QString& type) {
    // A reply with a load of the same type behind it is not the newest outcome yet.
    if (const auto it = _customer_loads.find(type); it != _customer_loads.end() && it->second && it->second->has_kept())
        return;
    std::vector<DoneFn> done;
    // Swapped out before any is called: a callback may ask for another refresh, and its on_done
    // then goes into the emptied list instead of the one being walked.
    done.swap(_customer_done[type]);
    for (auto& d : done)
        if (d) guarded("customer list done", d);
}

int BetTab::_row_of_customer(long long id, const QString& type) const {
    // Id 0 stands for no customer, as in the context menu's empty pick. Both type checks are
    // needed, because after a page switch the rows may still be the other type's.
    if (id == 0 || _customer_type() != type || _shown_customer_type != type) return -1;
    auto it = std::find(_customer_ids.begin(), _customer_ids.end(), id);
    return it == _customer_ids.end() ? -1 : static_cast<int>(it - _customer_ids.begin());
}

void BetTab::_select_first_customer() {
    if (customer_list->count() > 0) {
        {
            const QSignalBlocker block(customer_list);
            customer_list->setCurrentRow(0);
        }
        _on_customer_select(0);
        return;
    }
    // With no rows the handler still runs, with -1, so the badge, the inputs and the remembered
    // selection are cleared too.
    customer_list->setCurrentRow(-1);
    _on_customer_select(-1);
}

// Selects a customer of the shown type by id and tells whether it worked. Without status_msg the
// handler's own line appears; with one, that line is suppressed and status_msg is sent instead. An
// id that is null, not an integer or not listed returns false and changes nothing.
bool BetTab::_select_customer_by_id(const Json& customer_id, const std::optional<QString>& status_msg) {
    if (customer_id.is_null()) return false;
    const std::optional<long long> target = values::to_int(customer_id);
    if (!target) return false;
    auto it = std::find(_customer_ids.begin(), _customer_ids.end(), *target);
    if (it == _customer_ids.end()) {
        // A customer of the list beyond the rows shown is chosen all the same (its row is added).
        if (_shown_customer_type.isEmpty() || _shown_customer_type != _customer_type()) return false;
        const auto position = bet_customer_rows::position_of(*_keys_of_type(_shown_customer_type), *target);
        if (!position) return false;
        const bool before = _suppress_customer_select_status;
        if (status_msg) _suppress_customer_select_status = true;
        _select_customer_at_position(*position, false);
        _suppress_customer_select_status = before;
        if (status_msg && on_status) on_status(*status_msg);
        return selected_customer_id == *target;
    }
    const int row = static_cast<int>(it - _customer_ids.begin());
    // Already selected: the row is scrolled into view and the handler is skipped, so the preview
    // is not rebuilt. An empty message is not sent here, whereas the paths that change the
    // selection do send it.
    if (customer_list->currentRow() == row && selected_customer_id == *target) {
        if (QListWidgetItem* item = customer_list->item(row)) customer_list->scrollToItem(item);
        if (status_msg && !status_msg->isEmpty() && on_status) on_status(*status_msg);
        return true;
    }
    {
        const QSignalBlocker block(customer_list);
        customer_list->setCurrentRow(row);
    }
    const bool before = _suppress_customer_select_status;
    if (status_msg) _suppress_customer_select_status = true;
    _on_customer_select(row);
    if (status_msg) _suppress_customer_select_status = before;
    if (status_msg && on_status) on_status(*status_msg);
    if (QListWidgetItem* item = customer_list->item(row)) customer_list->scrollToItem(item);
    return true;
}

// Selects the first customer found, unless the current one is already among those found, and
// returns the text to report, or nothing if the selection was left alone. With ids 7 and 3 found,
// a selection of 3 stays, while a selection of 9 becomes 7.
std::optional<QString> BetTab::_auto_select_found_customers_from_multi(const std::optional<Json>& multi_data) {
    if (!multi_data || !values::truthy(*multi_data)) return std::nullopt;
    const auto taken = bet_tab::found_customers_in_segments(values::get(*multi_data, "segments"));
    if (taken.empty()) return std::nullopt;
    if (selected_customer_id) {
        for (const auto& [id, name] : taken)
            if (id == *selected_customer_id) return std::nullopt;
    }
    const auto& [id, name] = taken.front();
    const QString label = type_label_of(_customer_type());
    QString text = QStringLiteral("已自动选择") + label + QStringLiteral(" ") + said(name);
    if (taken.size() > 1)
        text += QStringLiteral("（共识别 ") + QString::number(taken.size()) + QStringLiteral(" 位已有") + label + QStringLiteral("）");
    // An id that is not in the shown type's list cannot be selected, and then there is nothing to
    // report.
    if (!_select_customer_by_id(id)) return std::nullopt;
    return text;
}

// Splits the message on the calling thread and selects a customer before the parse begins. The
// text returned by the selection is dropped here. A message without several customers leaves the
// selection as it was.
void BetTab::_select_multi_customer_before_parse(const QString& content) {
    try {
        auto parser = _segment_parser_or_none();
        if (!parser || content.isEmpty()) return;
        const multi_segment::MultiSegmentResult result = parser->handle(content);
        if (!result.has_multi_customers) return;
        Json data = Json::object();
        data["has_multi_customers"] = true;
        data["segments"] = bet_tab::segments_as_records(result);
        _auto_select_found_customers_from_multi(data);
    } catch (...) {
        // A message that cannot be split changes nothing before its parse.
    }
}

// The selection paths of this panel end here. A row outside the ids, such as -1, means nobody. The
// id and name are set first; the badge, inputs, popups, status line and preview are then brought
// in line with them, so those steps must stay after the assignment.
void BetTab::_on_customer_select(int row) {
    if (row < 0 || row >= static_cast<int>(_customer_ids.size())) {
        selected_customer_id.reset();
        selected_customer_name.clear();
    } else {
        selected_customer_id = _customer_ids[static_cast<std::size_t>(row)];
        // The whole name: the row shows a cut of a long one.
        if (const Record r = _customer_row_record(row)) {
            selected_customer_name = record_name(*r);
        } else {
            // Without a record the item's text is used, which may be a shortened name.
            QListWidgetItem* item = customer_list->item(row);
            selected_customer_name = item ? item->text() : QString();
        }
    }
    _update_customer_badge();
    btn_undo_bet->setEnabled(selected_customer_id.has_value());
    _update_bet_input_enabled();
    // A selection belongs to the type whose rows are shown (the other type's
    // rows stay on screen until a type's first list arrives).
    const QString shown_type = _shown_customer_type.isEmpty() ? _customer_type() : _shown_customer_type;
    // Stored even when empty, so that coming back to this page falls to its first row instead of
    // an older choice.
    _customer_selection[shown_type] = selected_customer_id;
    if (_risk_monitor_popup && _risk_monitor_popup->isVisible())
        static_cast<RiskMonitorDialog*>(_risk_monitor_popup.data())->sync_selected_customer(selected_customer_id, selected_customer_name);
    _sync_undo_popup_customer();
    if (!selected_customer_name.isEmpty() && !_suppress_customer_select_status && on_status)
        on_status(QStringLiteral("已选择") + type_label_of(shown_type) + QStringLiteral(" ") + said(selected_customer_name));
    _refresh_preview_for_selected_customer();
}

void BetTab::_on_customer_double_click(QListWidgetItem* item) {
    if (!item) return;
    _edit_customer_at_row(customer_list->row(item));
}

// Finds the record behind a row, trying the record kept with the row, then the cached list at the
// same index, then one made from the id and the row's text. Null means a row out of range or of
// the other type, and the row actions do nothing on it.
BetTab::Record BetTab::_customer_record_at_row(int row) {
    if (row < 0 || row >= static_cast<int>(_customer_ids.size())) return nullptr;
    // While the rows still show the other type (its list not loaded yet), no
    // row action may take a buyer for a supplier or the other way round.
    if (_shown_customer_type != _customer_type()) return nullptr;
    if (Record shown = _customer_row_record(row)) return shown;
    RecordList& cached = _cached_list(_customer_type());
    if (row < static_cast<int>(cached.size())) return cached[static_cast<std::size_t>(row)];
    QListWidgetItem* item = customer_list->item(row);
    // This record has an empty phone and possibly a shortened name, but its id is the row's own.
    return std::make_shared<Json>(Json{{"id", _customer_ids[static_cast<std::size_t>(row)]},
                                       {"name", values::s(item ? item->text() : QString())},
                                       {"phone", ""}});
}

void BetTab::_on_customer_context_menu(const QPoint& pos) {
    QListWidgetItem* item = customer_list->itemAt(pos);
    // A click on empty space gives row -1, hence no record and a menu with just the entry for
    // adding.
    const int row = item ? customer_list->row(item) : -1;
    const QString label = _type_label();
    QMenu menu(customer_list);
    menu.setStyleSheet(bet_tab::CUSTOMER_MENU_STYLE);
    // The customer right-clicked, by id: a list reply while the menu is open
    // may move or remove its row.
    const Record picked = _customer_record_at_row(row);
    const bool has_record = picked != nullptr;
    const long long picked_id = has_record ? row_id(*picked) : 0;
    const QString picked_type = _customer_type();
    // Wraps an action so that the row is looked up again when the entry is chosen. If customer 42
    // was at row 3 and a reply has moved it to row 5, the action gets 5; if the customer is gone
    // or the page has changed, nothing happens.
    auto on_picked = [this, picked_id, picked_type](std::function<void(int)> act) {
        return [this, picked_id, picked_type, act] {
            const int now = _row_of_customer(picked_id, picked_type);
            if (now >= 0) act(now);
        };
    };
    struct Entry {
        QString text;
        std::function<void()> call;
        // Off while its request runs.
        bool available;
    };
    std::vector<Entry> entries;
    entries.push_back({QStringLiteral("新增") + label, [this] { _new_customer(); }, true});
    if (has_record) {
        entries.push_back({QStringLiteral("修改名称"), on_picked([this](int r) { _edit_customer_at_row(r); }), true});
        entries.push_back({QStringLiteral("赔率设置"), on_picked([this](int r) { _open_customer_odds_at_row(r); }), true});
        entries.push_back(
            {QStringLiteral("查看当天订单"), on_picked([this](int r) { _view_customer_today_orders_at_row(r); }), true});
        entries.push_back({QStringLiteral("此") + label + QStringLiteral("风险监控"),
                           on_picked([this](int r) { _open_customer_risk_at_row(r); }), true});
        // The running state is read once, as the menu is built. The begin() call in the action
        // itself is what refuses a second request.
        entries.push_back({QStringLiteral("清空此") + label + QStringLiteral("今日记录"),
                           on_picked([this](int r) { _clear_customer_records_at_row(r, true); }),
                           !_clearing_today.running()});
        entries.push_back({QStringLiteral("清空此") + label + QStringLiteral("全部记录"),
                           on_picked([this](int r) { _clear_customer_records_at_row(r, false); }),
                           !_clearing_all.running()});
        entries.push_back(
            {QStringLiteral("删除此") + label, on_picked([this](int r) { _delete_customer_at_row(r); }),
             !_deleting_customer.running()});
    }
    std::vector<QAction*> actions;
    for (const Entry& e : entries) {
        QAction* a = menu.addAction(e.text);
        a->setEnabled(e.available);
        actions.push_back(a);
    }
    // Signals are left on here, so the widget reports the change of row as it would for a click.
    if (has_record) customer_list->setCurrentRow(row);
    // exec runs its own event loop, in which the tab can be destroyed, so self is tested before
    // any member is used.
    QPointer<BetTab> self(this);
    QAction* chosen = menu.exec(customer_list->mapToGlobal(pos));
    if (!self || !chosen) return;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (actions[i] == chosen) {
            entries[i].call();
            return;
        }
    }
}

void BetTab::_view_customer_today_orders_at_row(int row) {
    Record record = _customer_record_at_row(row);
    if (!record) return;
    // Selected first, because the orders dialog is opened without being given a customer.
    _select_customer_by_id(row_id(*record));
    _show_today_orders_dialog();
}

void BetTab::_open_customer_risk_at_row(int row) {
    Record record = _customer_record_at_row(row);
    if (!record) return;
    const long long id = row_id(*record);
    const QString name = record_name(*record);
    // Selecting first keeps the tab and the monitor on one customer; the monitor also gets the id
    // and the full name directly.
    _select_customer_by_id(id);
    _on_risk_monitor_visibility(true);
    static_cast<RiskMonitorDialog*>(_ensure_risk_monitor_popup())->open_with_customer(id, name, false);
}

// ---------------------------------------------------------------------------
// maintenance

QString BetTab::_type_label() const { return type_label_of(_customer_type()); }

void BetTab::_notify_customers_changed() {
    if (_on_customers_changed) _on_customers_changed(QStringLiteral("bet"));
}

bool BetTab::_bet_input_enabled() const { return selected_customer_id.has_value(); }

void BetTab::_update_bet_input_enabled() {
    const bool enabled = _bet_input_enabled();
    content_text->setEnabled(enabled);
    btn_quick_select->setEnabled(enabled);
    // The cast gives null when there is no quick-select dialog, so only an existing one is
    // switched.
    if (auto* pad = qobject_cast<QuickSelectDialog*>(_quick_select.data())) pad->set_controls_enabled(enabled);
    _update_submit_button();
}

void BetTab::_clear_customer_records_at_row(int row, bool today) {
    Record record = _customer_record_at_row(row);
    if (!record) return;
    const QString label = _type_label();
    const QString name = record_name(*record);
    const QString message = today ? QStringLiteral("确定清空") + label + QStringLiteral("「") + said(name) +
                                        QStringLiteral("」的今日下注与结算记录？\n此操作不可恢复！")
                                  : QStringLiteral("确定清空") + label + QStringLiteral("「") + said(name) +
                                        QStringLiteral("」的所有下注与结算记录？\n此操作不可恢复！");
    // Today's and all records have separate guards, so the two can run side by side but neither
    // twice at once. begin() comes before the question, which also stops a second question from
    // opening. A way out that leaves the tab alive must therefore call end(), as the "no" answer
    // and both replies do.
    RequestOnce& once = today ? _clearing_today : _clearing_all;
    if (!once.begin()) return;
    QPointer<BetTab> self(this);
    const bool yes = app_message::confirm(this, QStringLiteral("清空记录"), message);
    if (!self) return;
    if (!yes) return once.end();
    const long long customer_id = row_id(*record);
    std::optional<QString> day;
    // The day is fixed once the user has confirmed, so a request confirmed just before midnight
    // still names that day if the worker runs after it.
    if (today) day = wall_clock::today_text();
    auto service = _customers;
    api_worker::run_api_task(
        [service, customer_id, today, day]() -> QString { return service->clear_customer_records(customer_id, today, day); },
        [self, today](QString text) {
            guarded("clear records", [&] {
                if (!self) return;
                (today ? self->_clearing_today : self->_clearing_all).end();
                // The cached bets are invalidated before the refresh, so that it does not bring
                // back orders just cleared.
                self->bets->invalidate_after_write();
                self->refresh_recent_bets(true, true, false, {});
                self->_refresh_risk_monitor_if_visible();
                if (self->on_status) self->on_status(text);
                app_message::success(self, QStringLiteral("操作成功"), text);
            });
        },
        [self, today](std::exception_ptr error) {
            guarded("clear records failure", [&] {
                if (!self) return;
                (today ? self->_clearing_today : self->_clearing_all).end();
                // The server may have cleared them: the orders are read again.
                if (app_message::write_failure(self, task_failure::direct_write_failure(error, QStringLiteral("清空失败"),
                                                                                         QStringLiteral("清空记录"),
                                                                                         QStringLiteral("记录可能已清空")))) {
                    self->bets->invalidate_after_write();
                    self->refresh_recent_bets(true, true, false, {});
                    self->_refresh_risk_monitor_if_visible();
                }
            });
        },
        this);
}

// Sorts a failed add, edit or delete into three outcomes: the server's list has to be read again,
// the write may be waiting in the queue, or neither, in which case the list is left as it is.
void BetTab::_show_customer_write_failure(const task_failure::WriteFailure& shown) {
    if (app_message::write_failure(this, shown)) {
        // The server may hold it: the list is read again, past the cache.
        _customers->invalidate_cache();
        refresh_customers(true, {});
        _notify_customers_changed();
    } else if (shown.maybe_queued) {
        // It stays queued: the list shows it waiting.
        refresh_customers_from_local_copy();
    }
}

void BetTab::_delete_customer_at_row(int row) {
    Record record = _customer_record_at_row(row);
    if (!record) return;
    const QString label = _type_label();
    const QString name = record_name(*record);
    // Held from before the question until the reply. One guard covers all customers, so a second
    // deletion is refused while the first is under way.
    if (!_deleting_customer.begin()) return;
    QPointer<BetTab> self(this);
    const bool yes = app_message::confirm(this, QStringLiteral("确认删除"),
                                          QStringLiteral("确定删除") + label + QStringLiteral("「") + said(name) +
                                              QStringLiteral("」？\n如有下单记录将无法删除。"));
    if (!self) return;
    if (!yes) return _deleting_customer.end();
    const long long customer_id = row_id(*record);
    const QString type = _customer_type();
    auto service = _customers;
    api_worker::run_api_task([service, customer_id, type] { service->delete_customer(customer_id, type); },
                             [self, label, name] {
                                 guarded("delete customer", [&] {
                                     if (!self) return;
                                     self->_deleting_customer.end();
                                     self->refresh_customers(true, {});
                                     self->refresh_recent_bets(true, true, false, {});
                                     if (self->on_status) self->on_status(QStringLiteral("已删除") + label + QStringLiteral(" ") + said(name));
                                     self->_notify_customers_changed();
                                 });
                             },
                             [self](std::exception_ptr error) {
                                 guarded("delete customer failure", [&] {
                                     if (!self) return;
                                     self->_deleting_customer.end();
                                     self->_show_customer_write_failure(task_failure::direct_write_failure(
                                         error, QStringLiteral("删除失败"), QStringLiteral("删除客户"), QStringLiteral("客户可能已删除")));
                                 });
                             },
                             this);
}

void BetTab::_on_customer_edited(long long customer_id, const QString& name, const QString& phone) {
    QString type = _customer_type();
    if (_edit_customer_popup) {
        // The dialog's own type wins over the page's: an edit opened for a buyer still updates the
        // buyer if the page shows suppliers by the time it is submitted. Without the property the
        // page's type is used.
        const QVariant kept = _edit_customer_popup->property("_customer_type");
        if (kept.isValid()) type = kept.toString();
    }
    auto service = _customers;
    QPointer<BetTab> self(this);
    api_worker::run_api_task(
        [service, customer_id, name, phone, type] { service->update_customer(customer_id, name, phone, type); },
        [self, customer_id, name, phone, type] {
            guarded("edit customer", [&] {
                if (!self) return;
                BetTab& t = *self;
                QString old_name;
                RecordList& cached = t._cached_list(type);
                const bet_customer_rows::KeysPtr keys = t._keys_of_type(type);
                if (const auto at = bet_customer_rows::position_of(*keys, customer_id); at && *at < cached.size()) {
                    // The record is shared by pointer with _customer_rows, so changing it in place
                    // updates the shown row's record as well.
                    Json& rec = *cached[*at];
                    old_name = record_name(rec);
                    rec["name"] = values::s(name);
                    rec["phone"] = values::s(phone);
                    // A rename keeps the count, so _keys_of_type would go on returning the old
                    // keys. Replacing them also makes a search reply still on its way fail its
                    // keys check, so it cannot bring the old name back.
                    t._customer_keys[type] = bet_customer_rows::renamed(*keys, customer_id, name);
                    if (type == t._shown_customer_type) {
                        for (std::size_t row = 0; row < t._customer_ids.size(); ++row)
                            if (t._customer_ids[row] == customer_id)
                                if (QListWidgetItem* item = t.customer_list->item(static_cast<int>(row))) set_row_item(item, name);
                    }
                }
                if (t._customer_lists_published.count(type)) {
                    // The parse's copy of the list and its index follow on a worker.
                    auto shared = t._shared;
                    // The worker gets copies of the new values instead of the cached record, which
                    // the UI thread may change meanwhile.
                    const Json new_name = values::s(name), new_phone = values::s(phone);
                    api_worker::run_api_task(
                        [shared, type, customer_id, new_name, new_phone] {
                            shared->rename_customer(type, customer_id, new_name, new_phone);
                        },
                        [] {}, {}, self);
                } else {
                    t._publish_customer_lists();
                    // The old name is removed before the new one is stored. When only the phone
                    // changed the two are equal, and removing afterwards would take the fresh
                    // entry out again.
                    if (!old_name.isEmpty()) t._shared->remove_name_of(old_name, type, customer_id);
                    t._store_customer_name(name, std::make_shared<Json>(Json{{"id", customer_id},
                                                                             {"name", values::s(name)},
                                                                             {"customer_type", values::s(type)}}));
                }
                // The selection holds its own copy of the name, apart from the record, so it has
                // to be set before badge and preview are redrawn.
                if (t.selected_customer_id && *t.selected_customer_id == customer_id) {
                    t.selected_customer_name = name;
                    t._update_customer_badge();
                    t._refresh_preview_for_selected_customer();
                }
                if (t.on_status) t.on_status(QStringLiteral("已更新") + type_label_of(type) + QStringLiteral(" ") + said(name));
                app_message::success(self, QStringLiteral("修改成功"), QStringLiteral("客户「") + said(name) + QStringLiteral("」信息已更新"));
                if (self) self->_notify_customers_changed();
            });
        },
        [self](std::exception_ptr error) {
            guarded("edit customer failure", [&] {
                if (!self) return;
                self->_show_customer_write_failure(task_failure::direct_write_failure(
                    error, QStringLiteral("保存失败"), QStringLiteral("修改客户"), QStringLiteral("修改可能已保存")));
            });
        },
        this);
}

// Creates the customer and reads the new list in one worker task, so the reply brings the new id
// and the rows together.
void BetTab::_on_add_customer_submitted(const QString& name, const QString& phone) {
    const QString type = _customer_type();
    const QString label = _type_label();
    auto service = _customers;
    QPointer<BetTab> self(this);
    auto shared = _shared;
    const QString query = _customer_query();
    using Outcome = std::pair<std::optional<long long>, bet_customer_rows::Prepared>;
    api_worker::run_api_task(
        [service, shared, query, name, phone, type]() -> Outcome {
            Json created = service->create_customer(name, phone, type);
            std::optional<long long> new_id;
            // An id of 0 counts as none, and the reply then falls back on the remembered
            // selection.
            if (const long long id = row_id(created); id != 0) new_id = id;
            const bool pending = values::truthy(values::get(created, "_local_pending"));
            Json items = service->list_customers(type, QStringLiteral("id_desc"), !pending);
            // If the list comes back empty although the creation returned a record, that record
            // alone forms the list, so the addition is visible.
            if ((!items.is_array() || items.empty()) && values::truthy(created)) items = Json::array({created});
            return {new_id, bet_customer_rows::prepare(std::move(items), type, query, shared.get())};
        },
        [self, type, label, name](Outcome outcome) {
            guarded("add customer", [&] {
                if (!self) return;
                // The addition's list is newer than a load of its type still running.
                auto& loads = self->_customer_loads[type];
                // The older load must not overwrite this list. A fresh one is asked for in its
                // place, unless one is kept already, so that callbacks waiting on it are still
                // told.
                if (loads && loads->loading()) {
                    loads->drop_running();
                    if (!loads->has_kept()) loads->request(CustomerLoad{type, self->_customer_query()});
                }
                if (self->_customer_type() == type) {
                    self->_apply_prepared_customers(outcome.second, outcome.first ? Json(*outcome.first) : Json(nullptr));
                } else {
                    self->_file_prepared_customers(outcome.second);
                    // The page was switched meanwhile, so its rows are left alone. The new
                    // customer is remembered instead and gets selected when the user returns to
                    // that type.
                    if (outcome.first) self->_customer_selection[type] = *outcome.first;
                }
                if (self->on_status) self->on_status(QStringLiteral("已添加") + label + QStringLiteral(" ") + said(name));
                self->_notify_customers_changed();
            });
        },
        [self, type, name, phone](std::exception_ptr error) {
            guarded("add customer failure", [&] {
                if (!self) return;
                const auto shown = task_failure::direct_write_failure(error, QStringLiteral("错误"), QStringLiteral("添加客户"),
                                                                      QStringLiteral("客户可能已添加"));
                // What was typed is not lost: the form opens with it again.
                if (auto* add = qobject_cast<AddCustomerDialog*>(self->_add_customer_popup.data()); add && shown.unknown)
                    add->keep_typed(type, name, phone);
                self->_show_customer_write_failure(shown);
            });
        },
        this);
}

// Rebuilds the preview under the selected name from the kept parse results, without parsing again.
// While several customers are active, or before there are results, the preview stays as it is.
void BetTab::_refresh_preview_for_selected_customer() {
    if (_is_multi_customer_active || !_last_formatted_results) return;
    // A failure to build the preview goes to stderr only; the selection or edit that led here has
    // already been made and stands.
    try {
        const QString name = selected_customer_name.isEmpty() ? QStringLiteral("未选择买家") : selected_customer_name;
        _set_preview_html(bet_preview_html::build_single_bet_preview_html(
            name, *_last_formatted_results, parsed_data.is_null() ? Json::array() : parsed_data));
    } catch (const std::exception& e) {
        std::cerr << "bet tab: preview: " << e.what() << std::endl;
    }
}
