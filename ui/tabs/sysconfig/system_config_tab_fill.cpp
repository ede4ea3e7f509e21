// Loading the configuration record and filling the inner pages from it:
// one page at a time, in steps that yield to the event loop only while chip
// editors build in slices and tables take their rows in batches.
#include "ui/tabs/sysconfig/system_config_tab.h"

#include "app/values.h"
#include "app/wall_clock.h"
#include "platform/call_stack.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/system_config_cache.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/rules/free_on_worker.h"
#include "ui/rules/table_fill.h"
#include "ui/tabs/sysconfig/config_layers.h"
#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QDate>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace system_config_tab {

namespace {

const QString kCombo = QStringLiteral("combo_attributes_config");

// Yields a shared null for a missing key or a value that is no map, so nested lookups need no
// tests. The reference is valid as long as obj is.
const Json& member(const Json& obj, const char* key) {
    static const Json null_value;
    if (!obj.is_object()) return null_value;
    auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

// A whole year from a number (a fraction cut off) or a decimal text; an
// absent, empty or zero year is `fallback`, anything else unreadable fails.
long long year_of(const Json& v, long long fallback) {
    // An example for each way out: null gives the fallback, 2024.9 gives 2024, and 0.5 is cut to 0
    // and so gives the fallback too.
    if (!values::truthy(v)) return fallback;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Infinity and NaN must be stopped before the cast below, which is undefined for them.
        if (!std::isfinite(d)) throw values::ValueError("lottery_attribute_year is no whole number");
        const double whole = std::trunc(d);
        return whole == 0 ? fallback : static_cast<long long>(whole);
    }
    const auto n = values::to_int(v);
    if (!n) throw values::ValueError("lottery_attribute_year is no whole number");
    return *n != 0 ? *n : fallback;
}

// The list 1, 13, 25 becomes "1, 13, 25"; an empty list becomes an empty text.
QString joined_numbers(const Json& list) {
    QStringList parts;
    for (const Json& n : list) parts.append(values::qtext_form(n));
    return parts.join(QStringLiteral(", "));
}

// The signs to fill: the record's order, or the page's.
QStringList zodiac_order_of(const Json& z) {
    QStringList order;
    const Json& zo = member(z, "zodiac_order");
    if (!zo.is_array() || zo.empty()) return zodiac_order();
    for (const Json& s : zo) order.append(s.is_string() ? values::q(s.get_ref<const std::string&>()) : values::qtext_form(s));
    return order;
}

// Runs `f` at the event boundary of a deferred callback: nothing escapes.
template <class F>
void reported(const char* where, F&& f) {
    // Qt does not support exceptions that leave an event handler, so a failure in a deferred call
    // is written to stderr and ends there.
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "system configuration: %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "system configuration: %s: unknown error\n", where);
    }
}

// A waiter runs in a later turn of the event loop, so it cannot call back into the tab while the
// tab is still changing its state. It is dropped if the context is destroyed first, and an empty
// callback is ignored.
void post(QObject* context, main_tabs::DoneFn cb) {
    if (!cb) return;
    QTimer::singleShot(0, context, [cb = std::move(cb)] { reported("page waiter", cb); });
}

}  // namespace

QString SystemConfigTab::_failure_text(std::exception_ptr error) {
    // An ApiError's message alone; anything else its kind and text.
    try {
        // Throwing it again is how the type behind the pointer is found, so error must not be
        // null. The clauses are tried in order, hence ApiError stands before the general one.
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return e.message();
    } catch (const std::exception& e) {
        std::string kind = call_stack::current_exception_type_name();
        if (kind.empty()) kind = "std::exception";
        return values::q(kind) + QStringLiteral(": ") + values::q(e.what());
    } catch (...) {
        std::string kind = call_stack::current_exception_type_name();
        return values::q(kind.empty() ? std::string("unknown error") : kind);
    }
}

// ---- activation and loading ------------------------------------------------------

void SystemConfigTab::on_tab_activated() {
    // While a load is running nothing happens here: its answer fills whichever page is current by
    // then.
    if (!_loaded && !_loading) {
        _load(false);
        return;
    }
    if (_loaded) _on_inner_tab_changed(_inner->currentIndex());
}

void SystemConfigTab::_on_inner_tab_changed(int) {
    // Without a record there is nothing to fill from, and the load's answer takes care of the
    // current page.
    if (!_loaded) return;
    const QString key = _panel_key_for_widget(_inner->currentWidget());
    if (key.isEmpty()) return;
    if (_applied_panels.count(key)) {
        // The page keeps what it shows; only the combined table follows the new width.
        if (key == kCombo) QTimer::singleShot(0, this, [this] { reported("column widths", [&] { _update_combo_column_widths(); }); });
        return;
    }
    // Starting the same page again would throw away the rows and chips already in place.
    if (_applying && _filling_key == key) return;  // its run goes on
    if (_applying && _sections_edited_during_fill.count(_section_of_page(_filling_key))) {
        // Cut off now, the edit of the page being filled could never be
        // saved: that run ends first, then the page shown is filled.
        _fill_current_after_run = true;
        return;
    }
    // This raises the run token, so the fill of another page still under way is cut off and that
    // page stays unfilled until it is shown again.
    _apply_panel_async(key);
}

namespace {

// These two lists decide what the load prepares on its worker: pages in the first go through
// _prepare_page, those in the second through _prepare_table. A page in neither gets no lists or
// rows from the load.
const char* const kKeywordPages[] = {"zodiac", "lottery_types", "amount_config", "ignore_keywords", "number_separators"};
const char* const kTablePages[] = {"attributes_config", "bet_types", "combo_attributes_config"};

// What the load's worker hands the tab: the record, its keyword pages' lists
// and its table pages' rows.
struct Loaded {
    Json data;
    SystemConfigTab::PreparedRecord prepared;
};

}  // namespace

// Reads from the widgets what the worker will need: the item names and how spaces are treated. It
// must run on the GUI thread, since widgets may not be touched from another one.
SystemConfigTab::FieldSpecs SystemConfigTab::_field_specs() const {
    FieldSpecs specs;
    for (const char* page : kKeywordPages) {
        const QString key = QString::fromLatin1(page);
        for (const _Field& f : _keyword_fields(key))
            specs[key].push_back({f.item, f.editor->preserves_spaces(), f.hint_preserve_spaces});
    }
    return specs;
}

// Runs on the load's worker without access to the tab: everything comes from the record and from
// the specs gathered beforehand.
SystemConfigTab::PreparedRecord SystemConfigTab::_prepare_record(const Json& d, const FieldSpecs& specs) {
    PreparedRecord out;
    for (const auto& [key, page_specs] : specs) out.pages[key] = _prepare_page(d, key, page_specs);
    for (const char* page : kTablePages) {
        const QString key = QString::fromLatin1(page);
        out.tables[key] = _prepare_table(d, key);
    }
    return out;
}

// Call this once _data holds the new record. The address and size of its top-level map are noted
// here, and _prepared_page and _prepared_table compare them later to see whether the lists still
// belong to the record held.
void SystemConfigTab::_take_prepared(PreparedRecord prepared) {
    _prepared = std::move(prepared.pages);
    // The rows of the previous load are swapped out and released on a worker, as freeing a large
    // table takes time.
    for (auto& [key, rows] : prepared.tables)
        free_on_worker::let_go(std::exchange(_prepared_tables[key], std::move(rows)));
    _prepared_map = &_data.get_ref<const Json::object_t&>();
    _prepared_size = _data.size();
}

// One load runs at a time: a call during a running load returns at once, even a forced one. The
// capture list calls _field_specs here, on the calling thread, before the task starts.
void SystemConfigTab::_load(bool force) {
    if (_loading) return;
    _loading = true;
    _invalidate_applied_panels();
    if (_set_status) _set_status(QStringLiteral("正在加载系统配置…"));
    api_worker::run_api_task(
        [force, specs = _field_specs()] {
            // Copied and read here, on the worker: a record of 100,000
            // keywords held the window for seconds when the GUI thread did it.
            const system_config_cache::Record record = system_config_cache::load_system_config(force);
            Loaded out;
            // A missing record, or one that is no map, becomes an empty map, so the code behind
            // can look up keys without a special case.
            out.data = record && record->is_object() ? *record : Json::object();
            out.prepared = _prepare_record(out.data, specs);
            return out;
        },
        [this](Loaded loaded) {
            // Both flags must be right before a page is filled. A page whose steps finish at once
            // goes straight to _continue_panel_waiters, which does nothing while _loading is set
            // and would start another load if _loaded were still false.
            _loading = false;
            _data = std::move(loaded.data);
            // Must follow the move into _data, because it notes the address of the map held there.
            _take_prepared(std::move(loaded.prepared));
            _loaded = true;
            const QString key = _panel_key_for_widget(_inner->currentWidget());
            // The fill is forced, as the page has to show the new record even if it was filled
            // before.
            if (!key.isEmpty())
                _apply_panel_async(key, true, QStringLiteral("系统配置已加载"));
            else if (_set_status)
                _set_status(QStringLiteral("系统配置已加载"));
            // A page still filling continues the waiters when it is done.
            if (!_applying) _continue_panel_waiters();
        },
        [this](std::exception_ptr error) {
            // The record held so far and _loaded stay as they were, so after a failed first load
            // the next activation tries again.
            _loading = false;
            if (_set_status) _set_status(QStringLiteral("加载系统配置失败"));
            app_message::error(this, QStringLiteral("加载失败"), _failure_text(error));
            // Waiters are called after a failure too, so that none waits forever. They receive no
            // argument, so a call does not tell them that the page was filled.
            _flush_panel_waiters();
        },
        this);
}

// ---- the step runner -------------------------------------------------------------

void SystemConfigTab::_apply_panel_async(const QString& key, bool force, const QString& done_status) {
    // Starts a run: builds the page's steps and sets them going. A page already filled is left
    // alone unless force is set.
    if (!force && _applied_panels.count(key)) return;
    // Raising the token retires the run before this one. Its continuations and batches compare
    // their own copy with _apply_token and stop when the two differ.
    const int token = ++_apply_token;
    _apply_done_status = done_status;
    _applying = true;
    _filling_key = key;
    // Being filled again, it is not filled until this run ends.
    _applied_panels.erase(key);
    if (_set_status) _set_status(QStringLiteral("正在加载子页…"));
    std::shared_ptr<Steps> steps;
    try {
        // Everything a step fills in is taken from the record as it is now.
        steps = std::make_shared<Steps>(_build_panel_steps(key, _data));
    } catch (...) {
        // Reading a malformed record can throw while the steps are built. The run must be ended
        // here as well, or _applying would stay set and hold up the waiters.
        _fail_run(token, key, std::current_exception());
        return;
    }
    _run_panel_steps(token, key, std::move(steps));
}

// Takes one step off the queue and passes it a continuation that calls this method for the next. A
// step that builds in slices calls the continuation later, a short one calls it at once; an empty
// queue means the page is done.
void SystemConfigTab::_run_panel_steps(int token, const QString& key, std::shared_ptr<Steps> steps) {
    if (token != _apply_token) return;
    if (steps->empty()) {
        // The run must count as ended before the calls below: _continue_panel_waiters returns at
        // once while _applying is set.
        _applying = false;
        _applied_panels.insert(key);
        if (key == kCombo) QTimer::singleShot(0, this, [this] { reported("column widths", [&] { _update_combo_column_widths(); }); });
        if (_set_status) _set_status(_apply_done_status);
        _fire_panel_waiters(key);
        _continue_panel_waiters();
        _schedule_sections_edited_during_fill();
        // The calls above may have started a fill for a waiter. In that case the flag stays set,
        // since exchange is not reached, and the end of that run deals with it.
        if (!_applying && std::exchange(_fill_current_after_run, false)) _on_inner_tab_changed(_inner->currentIndex());
        return;
    }
    // The step leaves the queue before it runs, because its continuation may be called before the
    // step returns and must then find the next step at the front.
    Step step = std::move(steps->front());
    steps->pop_front();
    QPointer<SystemConfigTab> self(this);
    // Safe to call late: it does nothing when the tab is gone or a newer run has begun. The shared
    // pointer keeps the queue alive between turns of the event loop.
    Cont cont = [self, token, key, steps] {
        if (!self || token != self->_apply_token) return;
        self->_run_panel_steps(token, key, steps);
    };
    // Steps chain by direct calls; whichever turn of the event loop runs this
    // step (the load's answer, a batch timer, an editor's ready call), its
    // failure ends here and goes no further.
    try {
        // The hook is told how many steps remain after this one, since it has already been taken
        // off the queue.
        if (_before_step_for_tests) _before_step_for_tests(key, static_cast<int>(steps->size()));
        step(std::move(cont));
    } catch (...) {
        // When continuations are called at once, steps run nested inside each other. The innermost
        // call catches the failure and the outer ones return normally, so it is handled once.
        _fail_run(token, key, std::current_exception());
    }
}

// The page is not entered in _applied_panels, so showing it again starts a new fill. Waiters for
// every page are released, not just those for this one.
void SystemConfigTab::_fail_run(int token, const QString& key, std::exception_ptr error) {
    // A superseded run's failure changes nothing: the flag belongs to the newer run.
    if (token == _apply_token) {
        _applying = false;
        // The page stays half-filled: an edit recorded on it cannot be saved from it.
        const QString section = _section_of_page(_filling_key);
        if (_sections_edited_during_fill.erase(section)) _report_unsaved(section);
        _flush_panel_waiters();
        _schedule_sections_edited_during_fill();
        // The user moved to another page while this run was still needed for an edit; now that it
        // is over, the page on show gets its turn.
        if (std::exchange(_fill_current_after_run, false)) _on_inner_tab_changed(_inner->currentIndex());
    }
    // Logged for superseded runs as well, though they change nothing else.
    std::fprintf(stderr, "system configuration: filling the page \"%s\" failed: %s\n", key.toUtf8().constData(),
                 _failure_text(error).toUtf8().constData());
}

void SystemConfigTab::_fill_table_batched(QTableWidget* table, Json rows,
                                          std::function<void(const Json&, int row)> add_row, Cont cont) {
    // The table is emptied first, so whatever a cut-off run left behind is gone before the new
    // rows arrive.
    table->setRowCount(0);
    QHeaderView* numbers = table->verticalHeader();
    numbers->setMinimumWidth(0);
    // No batch will run, so the continuation is called directly; otherwise the page's remaining
    // steps would not follow.
    if (!rows.is_array() || rows.empty()) {
        cont();
        return;
    }
    // The row numbers take the width of the last one at once: widening on the
    // way (at 100, at 1,000) would move every cell widget of the table.
    if (!numbers->isHidden()) {
        // The final row count is set just to measure the header and then taken back. For 1,200
        // rows the header is as wide as "1200" needs before the first row goes in.
        table->setRowCount(static_cast<int>(rows.size()));
        const int width = numbers->sizeHint().width();
        table->setRowCount(0);
        numbers->setMinimumWidth(width);
    }
    QPointer<SystemConfigTab> self(this);
    // The token of the run that started this fill; the batches are compared with it, not with
    // whatever run is current later.
    const int token = _apply_token;
    table_fill::Batches b;
    // A newer run (or a new load) owns the table now: never add to its rows.
    b.current = [self, token] { return self && token == self->_apply_token; };
    b.add_row = std::move(add_row);
    b.before_batch = [self](std::size_t next) {
        if (self && self->_before_table_batch_for_tests) self->_before_table_batch_for_tests(static_cast<int>(next));
    };
    // Batches run from the event loop, outside the try block of _run_panel_steps, so their
    // failures are brought to _fail_run from here. With the old token, a failure after a newer run
    // began is only logged.
    b.failed = [self, token](std::exception_ptr e) {
        if (self) self->_fail_run(token, self->_filling_key, e);
    };
    b.done = [numbers, cont = std::move(cont)] {
        numbers->setMinimumWidth(0);  // its own width is that now
        cont();
    };
    // From here on the batches do the work; cont is called from done when the last of them is in.
    table_fill::append_in_batches(table, std::move(rows), _TABLE_ROW_BATCH, std::move(b));
}

// Ties each editor and its hint to an item name. _prepare_page stores a field's lists under that
// name and _keyword_page_steps looks them up by it, so both must take the names from here. A key
// that is no keyword page gives an empty result.
std::vector<SystemConfigTab::_Field> SystemConfigTab::_keyword_fields(const QString& key) const {
    if (key == QLatin1String("lottery_types"))
        return {{_lt_hk, _lt_hk_hint, "hk_keywords"},
                {_lt_mo, _lt_mo_hint, "mo_keywords"},
                {_lt_combo, _lt_combo_hint, "hk_mo_combo_keywords"}};
    if (key == QLatin1String("amount_config"))
        return {{_amt_sep, _amt_sep_hint, "amount_separators"}, {_amt_suf, _amt_suf_hint, "amount_suffixes"}};
    if (key == QLatin1String("ignore_keywords"))
        return {{_ig_buyer, _ig_buyer_hint, "buyer_ignore_keywords"},
                {_ig_content, _ig_content_hint, "content_ignore_keywords"},
                {_ig_filter, _ig_filter_hint, "content_filter_patterns"},
                {_ig_error, _ig_error_hint, "bet_content_error_prone_keywords"},
                {_ig_excl, _ig_excl_hint, "bet_content_error_prone_exclusion_keywords"}};
    if (key == QLatin1String("number_separators")) return {{_num_sep, _num_sep_hint, "", true}};
    std::vector<_Field> out;
    if (key == QLatin1String("zodiac"))
        for (const QString& s : zodiac_order()) {
            // value() yields null for a sign without an editor or hint, and such a sign gets no
            // field.
            KeywordChipEditor* ed = _zodiac_kw_edits.value(s);
            _GlobalKeywordsHint* hint = _zodiac_kw_global_hints.value(s);
            if (ed && hint) out.push_back({ed, hint, values::s(s)});
        }
    return out;
}

SystemConfigTab::PreparedPage SystemConfigTab::_prepare_page(const Json& d, const QString& key,
                                                             const std::vector<_FieldSpec>& specs) {
    // Works from its arguments alone, so it can serve both the load's worker and, when nothing is
    // prepared, the GUI thread. Where the tenant's and the default words are found depends on the
    // page, and the three branches differ in that alone.
    PreparedPage out;
    if (key == QLatin1String("number_separators")) {
        // One pair of lists covers the page, so both are read once, outside the loop.
        const auto [tenant, global] = _number_separator_sources(d);
        for (const _FieldSpec& f : specs)
            out[f.item] = _prepare_field(tenant, global, f.editor_preserve_spaces, f.hint_preserve_spaces);
    } else if (key == QLatin1String("zodiac")) {
        const auto [tenant, global] = _keyword_layers(d);
        const Json& tk = member(member(tenant, "zodiac"), "zodiac_keywords");
        const Json& gk = member(member(global, "zodiac"), "zodiac_keywords");
        for (const _FieldSpec& f : specs) {
            // The tenant's words are normalised here, while the default ones go on as they are, an
            // absent list becoming an empty one.
            const Json tenant_words = _json_list(_normalize_kw_items(member(tk, f.item.c_str())));
            const Json& global_words = member(gk, f.item.c_str());
            out[f.item] = _prepare_field(tenant_words, global_words.is_null() ? Json::array() : global_words,
                                         f.editor_preserve_spaces, f.hint_preserve_spaces);
        }
    } else {
        // Both layers are brought into one map per page, from item name to words, and every field
        // then looks up its own entry.
        const std::string page = values::s(key);
        const Json tenant = _tenant_page_map(d, page);
        const Json global = _global_page_map(d, page);
        for (const _FieldSpec& f : specs)
            out[f.item] = _prepare_field(member(tenant, f.item.c_str()), member(global, f.item.c_str()),
                                         f.editor_preserve_spaces, f.hint_preserve_spaces);
    }
    return out;
}

// Null tells the caller to prepare the lists itself. The test compares the address and entry count
// of the top-level map, so a change made in place deeper down goes unnoticed and needs
// _forget_prepared. The pointer leads into _prepared and is valid until that is replaced or
// cleared.
const SystemConfigTab::PreparedPage* SystemConfigTab::_prepared_page(const QString& key) const {
    // Only for the record the load made them from: a record put in place
    // since (a newer one, or one set by hand) is read as it is.
    if (!_data.is_object() || &_data.get_ref<const Json::object_t&>() != _prepared_map || _data.size() != _prepared_size)
        return nullptr;
    auto it = _prepared.find(key);
    return it == _prepared.end() ? nullptr : &it->second;
}

// The same test as in _prepared_page. The rows are shared, so a fill under way keeps its own hold
// on them even if a new load replaces the entry.
SystemConfigTab::PreparedTable SystemConfigTab::_prepared_table(const QString& key) const {
    if (!_data.is_object() || &_data.get_ref<const Json::object_t&>() != _prepared_map || _data.size() != _prepared_size)
        return nullptr;
    auto it = _prepared_tables.find(key);
    return it == _prepared_tables.end() ? nullptr : it->second;
}

void SystemConfigTab::_forget_prepared() {
    _prepared.clear();
    // Rows of a huge table are many small lists: freed on a worker.
    for (auto& [key, rows] : _prepared_tables) free_on_worker::let_go(std::move(rows));
    _prepared_tables.clear();
    // A null address matches no map, so both lookups find nothing until the next load.
    _prepared_map = nullptr;
    _prepared_size = 0;
}

// The steps run after the caller has returned, and prepared may belong to a local page of
// _keyword_page_steps, so the lambdas copy what they need.
Steps SystemConfigTab::_prepared_field_steps(const _Field& field, const PreparedField& prepared) {
    Steps steps;
    // As _editor_steps_with_global: the chips first, then the defaults.
    steps.push_back([editor = field.editor, tenant = prepared.tenant](Cont cont) {
        editor->set_flat_keywords(tenant, std::move(cont));
    });
    // Runs only when the editor has reported its chips complete, because the first step hands its
    // continuation to the editor.
    steps.push_back([editor = field.editor, hint = field.hint, prepared](Cont cont) {
        editor->set_reserved_list(prepared.reserved);
        hint->set_hint(prepared.hint);
        cont();
    });
    return steps;
}

// The counterpart of _prepared_field_steps for raw lists. The defaults are normalised once, now,
// and the tenant's items are copied into the step that will use them.
Steps SystemConfigTab::_editor_steps_with_global(KeywordChipEditor* tenant_editor, _GlobalKeywordsHint* global_hint,
                                                 const Json& tenant_items, const Json& global_items,
                                                 bool preserve_spaces) {
    const Json global = _json_list(_normalize_kw_items(global_items));
    Steps steps;
    // The tenant's chips stand before the reserved words change, so a tenant
    // word that is also a default one still loads as a chip.
    steps.push_back([tenant_editor, tenant_items](Cont cont) { tenant_editor->set_keywords(tenant_items, std::move(cont)); });
    steps.push_back([tenant_editor, global_hint, global, preserve_spaces](Cont cont) {
        _apply_tenant_global_hint(tenant_editor, global, global_hint, preserve_spaces);
        cont();
    });
    return steps;
}

Steps SystemConfigTab::_keyword_page_steps(const QString& key, const Json& d) {
    // Each field's lists as the load's worker made them, or made now from the record held.
    const std::vector<_Field> fields = _keyword_fields(key);
    // Stays empty when the load's lists can be used. Otherwise it holds the lists made here, and
    // ready points at it until the steps are built.
    PreparedPage made;
    const PreparedPage* ready = _prepared_page(key);
    if (!ready) {
        std::vector<_FieldSpec> specs;
        for (const _Field& f : fields) specs.push_back({f.item, f.editor->preserves_spaces(), f.hint_preserve_spaces});
        made = _prepare_page(d, key, specs);
        ready = &made;
    }
    // The zodiac page in the record's order of the signs.
    std::vector<_Field> ordered;
    // A sign in the record that the page has no field for is passed over, and a field whose sign
    // the record's order leaves out gets no step.
    if (key == QLatin1String("zodiac")) {
        const Json& z = member(d, "zodiac");
        for (const QString& s : zodiac_order_of(z.is_object() ? z : Json::object()))
            for (const _Field& f : fields)
                if (f.item == values::s(s)) ordered.push_back(f);
    } else {
        ordered = fields;
    }
    Steps steps;
    // A field without a prepared entry is left out, so its editor keeps what it shows.
    for (const _Field& f : ordered)
        if (auto it = ready->find(f.item); it != ready->end())
            for (Step& st : _prepared_field_steps(f, it->second)) steps.push_back(std::move(st));
    return steps;
}

// A key matched by no branch gives no steps, and _run_panel_steps then counts that page as filled
// at once.
Steps SystemConfigTab::_build_panel_steps(const QString& key, const Json& d) {
    Steps steps;
    auto append = [&steps](Steps more) {
        for (Step& s : more) steps.push_back(std::move(s));
    };
    // A table page: signals blocked while rows go in, then bound and refitted.
    auto table_step = [&](QTableWidget* table, const QString& save_type, std::set<int> chip_columns,
                          void (SystemConfigTab::*filler)(PreparedTable, Cont)) {
        // The rows the load's worker made, or made now from the record held.
        PreparedTable rows = _prepared_table(key);
        // The record was replaced or changed since the load, so the rows are made here on the GUI
        // thread.
        if (!rows) rows = _prepare_table(d, key);
        QPointer<SystemConfigTab> self(this);
        // A step runs once: its rows go to the fill, not a copy of them.
        steps.push_back([self, table, save_type, chip_columns, rows = std::move(rows), filler](Cont cont) mutable {
            // Cells set during the fill would otherwise report changes as if the user had made
            // them. The signals stay blocked across batches until the last row is in.
            table->blockSignals(true);
            ((*self).*filler)(std::move(rows), [self, table, save_type, chip_columns, cont] {
                // The last batch may report after the tab is gone, so this test comes before the
                // table is touched.
                if (!self) return;
                table->blockSignals(false);
                // The rows went in without a save type, so this is where their widgets are tied to
                // autosave, once for the whole table.
                self->_bind_table_widgets_autosave(table, save_type);
                if (save_type == kCombo)
                    QTimer::singleShot(0, self.data(), [self] {
                        if (self) reported("column widths", [&] { self->_update_combo_column_widths(); });
                    });
                QPointer<QTableWidget> t(table);
                // Deferred to a later turn; the guarded pointer covers a table destroyed before
                // then.
                QTimer::singleShot(0, self.data(), [t, chip_columns] {
                    if (t) reported("row heights", [&] { _sync_chip_table_row_heights(t, chip_columns); });
                });
                cont();
            });
        });
    };

    // These pages consist of keyword fields alone. The zodiac page also shows a year and numbers
    // and therefore has a step of its own in front.
    if (key == QLatin1String("lottery_types") || key == QLatin1String("amount_config") ||
        key == QLatin1String("ignore_keywords") || key == QLatin1String("number_separators")) {
        append(_keyword_page_steps(key, d));
    } else if (key == QLatin1String("zodiac")) {
        const Json& z = member(d, "zodiac");
        append(_zodiac_apply_steps(z.is_object() ? z : Json::object()));
    } else if (key == QLatin1String("attributes_config")) {
        table_step(_attr_table, key, {_ATTR_COL_KEYWORD}, &SystemConfigTab::_fill_attr_table_batched);
    } else if (key == QLatin1String("bet_types")) {
        table_step(_bet_table, key, {1}, &SystemConfigTab::_fill_bet_table_batched);
    } else if (key == kCombo) {
        table_step(_combo_table, key, {_COMBO_COL_KEYWORD}, &SystemConfigTab::_fill_combo_table_batched);
    }
    return steps;
}

// ---- attribute and bet-type tables -----------------------------------------------

namespace {

// A falsy value, such as null, shows as an empty cell and not as its text form.
QString text_cell(const Json& row, const char* key) {
    const Json& v = member(row, key);
    return values::truthy(v) ? values::q(values::text_form(v)) : QString();
}

// A row's keyword cell {global, tenant}: either list absent counts as none.
PreparedField keyword_cell(const Json& row) {
    const Json& v = member(row, "keywords");
    const Json& global = member(v, "global");
    const Json& tenant = member(v, "tenant");
    return _prepare_field(tenant.is_null() ? Json::array() : tenant, global.is_null() ? Json::array() : global, false);
}

// Keeps the order and the repeats of the words.
Json list_of(const QStringList& words) {
    Json out = Json::array();
    for (const QString& w : words) out.push_back(values::s(w));
    return out;
}

}  // namespace

// Called on the load's worker and on the GUI thread, so it uses the record alone. The merge of
// both layers is done here and the fill is left with widgets.
SystemConfigTab::PreparedTable SystemConfigTab::_prepare_table(const Json& d, const QString& key) {
    auto out = std::make_shared<PreparedRows>();
    const bool attrs = key == QLatin1String("attributes_config");
    const bool combo = key == kCombo;
    // An unknown key gives an empty list, not null: null is what _prepared_table returns for "not
    // prepared".
    if (!attrs && !combo && key != QLatin1String("bet_types")) return out;
    const Json rows = attrs ? _merged_attr_rows_for_ui(d) : combo ? _merged_combo_groups_for_ui(d) : _merged_bet_rows_for_ui(d);
    out->reserve(rows.size());
    for (const Json& row : rows) {
        // Maps only: anything else in the list is no row.
        if (!row.is_object()) continue;
        if (combo) {
            out->push_back(_prepare_combo_row(row));
            continue;
        }
        PreparedRow r;
        // The order of the texts must match the column list given to _add_prepared_row: name and
        // category for attributes, the name alone for bet types.
        r.texts.append(text_cell(row, "name"));
        if (attrs) r.texts.append(text_cell(row, "category"));
        r.keywords = keyword_cell(row);
        out->push_back(std::move(r));
    }
    return out;
}

// The batch runner takes a JSON list, so it is given the row numbers in place of the rows: three
// rows become [0, 1, 2], and each number leads back to its prepared row. The lambda shares
// ownership of the rows, which keeps them alive until the last batch.
void SystemConfigTab::_fill_prepared_batched(QTableWidget* table, PreparedTable rows,
                                             std::function<void(const PreparedRow&, int row)> add_row, Cont cont) {
    // Null counts as no rows, so the table is still emptied and the continuation still called.
    if (!rows) rows = std::make_shared<const PreparedRows>();
    // The batches walk the rows' places in the prepared list.
    Json places = Json::array();
    for (std::size_t i = 0; i < rows->size(); ++i) places.push_back(i);
    _fill_table_batched(
        table, std::move(places),
        [rows, add_row = std::move(add_row)](const Json& place, int at) { add_row((*rows)[place.get<std::size_t>()], at); },
        std::move(cont));
}

void SystemConfigTab::_fill_attr_table_batched(PreparedTable rows, Cont cont) {
    _fill_prepared_batched(
        _attr_table, std::move(rows),
        [this](const PreparedRow& row, int at) {
            // The columns stand in the order in which _prepare_table appended the texts. The row
            // actually used is returned and passed on below.
            const int r = _add_prepared_row(_attr_table, row, _ATTR_COL_KEYWORD, {_ATTR_COL_NAME, _ATTR_COL_CATEGORY}, at);
            _watch_row_until_bound(_attr_table, r, QStringLiteral("attributes_config"));
        },
        std::move(cont));
}

void SystemConfigTab::_fill_bet_table_batched(PreparedTable rows, Cont cont) {
    _fill_prepared_batched(
        _bet_table, std::move(rows),
        [this](const PreparedRow& row, int at) {
            // Column 0 holds the name and column 1 the keywords; _build_panel_steps and
            // _collect_bet_types rely on the same numbers.
            const int r = _add_prepared_row(_bet_table, row, 1, {0}, at);
            _watch_row_until_bound(_bet_table, r, QStringLiteral("bet_types"));
        },
        std::move(cont));
}

// A missing table or item reads as empty text, so callers need not test for cells that were never
// set.
QString SystemConfigTab::_cell(QTableWidget* table, int row, int col) {
    QTableWidgetItem* item = table ? table->item(row, col) : nullptr;
    return item ? item->text() : QString();
}

namespace {

// The tenant's words of a keyword cell: its editor's (typed text committed
// first), or the lines of a plain cell.
QStringList cell_keywords(QTableWidget* table, int row, int col) {
    if (KeywordChipEditor* ed = SystemConfigTab::_table_chip(table, row, col)) return ed->get_keywords();
    return _text_to_list(SystemConfigTab::_cell(table, row, col));
}

}  // namespace

// Reads what the table shows and not _data, so unsaved edits are included.
Json SystemConfigTab::_collect_attributes() {
    Json rows = Json::array();
    for (int r = 0; r < _attr_table->rowCount(); ++r) {
        const QString name = _cell(_attr_table, r, _ATTR_COL_NAME);
        const QString category = _cell(_attr_table, r, _ATTR_COL_CATEGORY);
        const QStringList keywords = cell_keywords(_attr_table, r, _ATTR_COL_KEYWORD);
        // A row with either text is kept; one with neither is dropped, along with its keywords.
        if (category.isEmpty() && name.isEmpty()) continue;
        rows.push_back(Json{{"category", values::s(category)}, {"name", values::s(name)}, {"keywords", list_of(keywords)}});
    }
    return Json{{"rows", rows}};
}

Json SystemConfigTab::_collect_bet_types() {
    Json rows = Json::array();
    for (int r = 0; r < _bet_table->rowCount(); ++r) {
        // Names are trimmed here, so one made of blanks counts as empty and its row is left out.
        const QString name = unicode_text::trim(_cell(_bet_table, r, 0));
        if (name.isEmpty()) continue;
        rows.push_back(Json{{"name", values::s(name)}, {"keywords", list_of(cell_keywords(_bet_table, r, 1))}});
    }
    return Json{{"rows", rows}};
}

// ---- the zodiac page's fill and the page waiters ---------------------------------

void SystemConfigTab::_show_zodiac_meta(const Json& z, long long year) {
    // The limits are applied while the year is still a long long. Cast first, a year such as
    // 5,000,000,000 would no longer fit an int and could end up as some other number within the
    // range.
    _year_spin->setValue(static_cast<int>(std::clamp<long long>(year, _year_spin->minimum(), _year_spin->maximum())));
    const QString sign = values::qstr_or(z, "year_zodiac_name");
    _year_zodiac_label->setText(sign.isEmpty() ? QString()
                                               : QStringLiteral("（") + QString::number(year) +
                                                     QStringLiteral(" 年本命肖：") + sign + QStringLiteral("）"));
    const Json& wx = member(z, "wuxing_numbers");
    // A label whose list is missing is emptied, so numbers from an earlier record do not remain.
    for (auto it = _wuxing_labels.begin(); it != _wuxing_labels.end(); ++it) {
        const Json& nums = member(wx, values::s(it.key()).c_str());
        it.value()->setText(nums.is_array() ? joined_numbers(nums) : QString());
    }
    const Json& numbers = member(z, "zodiac_numbers");
    // Signs without a box on the page are skipped; a sign without numbers has its title set back
    // to the bare name.
    for (const QString& s : zodiac_order_of(z)) {
        QGroupBox* box = _zodiac_boxes.value(s);
        if (!box) continue;
        const Json& nums = member(numbers, values::s(s).c_str());
        box->setTitle(_zodiac_group_title(s, nums));
    }
}

Steps SystemConfigTab::_zodiac_apply_steps(const Json& z) {
    Steps steps;
    // The year, its sign and every number show before the keywords.
    steps.push_back([this, z](Cont cont) {
        // An unreadable year throws here, inside the step, and so fails the run before a keyword
        // is touched. An absent or zero year shows as 2025.
        _show_zodiac_meta(z, year_of(member(z, "lottery_attribute_year"), 2025));
        cont();
    });
    // Takes _data and not z, because the keywords are read from the tenant and default layers of
    // the whole record.
    for (Step& st : _keyword_page_steps(QStringLiteral("zodiac"), _data)) steps.push_back(std::move(st));
    return steps;
}

// With the numbers 1 and 13 the title is the name followed by "号码：1, 13"; an empty list or any
// other value leaves the name alone.
QString SystemConfigTab::_zodiac_group_title(const QString& zname, const Json& numbers) {
    return numbers.is_array() && !numbers.empty() ? zname + QStringLiteral("  号码：") + joined_numbers(numbers) : zname;
}

// Sets the whole page in one call, without steps or continuation, and touches neither the run
// token nor _applied_panels.
void SystemConfigTab::_apply_zodiac(const Json& z) {
    long long year = year_of(member(z, "lottery_attribute_year"), 0);
    // An absent or zero year comes out of year_of as 0 and so becomes the current year, as does
    // any year before 1970.
    if (year < 1970) year = wall_clock::today().year();
    _show_zodiac_meta(z, year);
    const auto [tenant, global] = _keyword_layers(_data);
    const Json& tk = member(member(tenant, "zodiac"), "zodiac_keywords");
    const Json& gk = member(member(global, "zodiac"), "zodiac_keywords");
    for (const QString& s : zodiac_order_of(z)) {
        KeywordChipEditor* ed = _zodiac_kw_edits.value(s);
        if (!ed) continue;
        const std::string sign = values::s(s);
        // The chips go in before the hint, the same order the step functions keep, so that a
        // tenant word which is also a default still loads as a chip.
        ed->set_keywords(_json_list(_normalize_kw_items(member(tk, sign.c_str()))));
        _apply_tenant_global_hint(ed, _json_list(_normalize_kw_items(member(gk, sign.c_str()))));
    }
}

void SystemConfigTab::_on_year_sync() {
    // Clicks while the synchronisation runs or its question is open do nothing.
    if (_save_busy.count(QStringLiteral("lottery_year_sync")) || !_year_sync_asking.begin()) return;
    // Read before the question is shown, so the year that is written is the one named in the text
    // the user agreed to.
    const int year = _year_spin->value();
    const QString text = QStringLiteral("将按 ") + QString::number(year) +
                         QStringLiteral(" 年重新生成十二生肖号码与五行映射并写入数据库，是否继续？");
    // _confirm, when set, replaces the message box.
    const bool go = _confirm ? _confirm(this, QStringLiteral("确认"), text) : app_message::confirm(this, QStringLiteral("确认"), text);
    // Ends the asking state before the answer is looked at, so that a refusal lets the button work
    // again too.
    _year_sync_asking.end();
    if (!go) return;
    // Saved under the same name that the test at the top looks for in _save_busy.
    _run_save(QStringLiteral("lottery_year_sync"), Json{{"lottery_attribute_year", year}});
}

void SystemConfigTab::_select_zodiac_inner() {
    for (int i = 0; i < _inner->count(); ++i) {
        if (_inner->widget(i) != _zodiac_page) continue;
        // QTabWidget reports a change only when the index differs, so a page already on show is
        // left as it is.
        if (_inner->currentIndex() != i) _inner->setCurrentIndex(i);
        return;
    }
}

void SystemConfigTab::focus_zodiac_panel() {
    // The page is selected first, since on_tab_activated fills whichever page is current.
    _select_zodiac_inner();
    on_tab_activated();
}

// Runs on_ready in a later turn once the page is filled, or after a load or fill has failed. A
// page not yet ready is reached through the load or run already going, or through one started
// here.
void SystemConfigTab::when_zodiac_panel_ready(main_tabs::DoneFn on_ready) {
    const QString key = QStringLiteral("zodiac");
    auto ready = [&] { return _loaded && _applied_panels.count(key) && !_applying; };
    if (ready()) {
        _select_zodiac_inner();
        post(this, std::move(on_ready));
        return;
    }
    // There is one entry per page, and further callbacks join it, so they run in the order they
    // were handed in.
    auto it = std::find_if(_panel_ready_waiters.begin(), _panel_ready_waiters.end(),
                           [&](const auto& e) { return e.first == key; });
    if (it == _panel_ready_waiters.end()) {
        _panel_ready_waiters.emplace_back(key, std::vector<main_tabs::DoneFn>{});
        it = std::prev(_panel_ready_waiters.end());
    }
    it->second.push_back(std::move(on_ready));
    // Done after the callback is registered: selecting the page may start its fill, and a fill
    // that ends at once must find the waiter in the list.
    _select_zodiac_inner();
    if (ready()) {
        _fire_panel_waiters(key);
        return;
    }
    // Whatever is running will reach _continue_panel_waiters or _flush_panel_waiters at its end
    // and take care of the new entry.
    if (_loading || _applying) return;
    if (!_loaded) {
        _load(false);
        return;
    }
    _apply_panel_async(key);
}

// The callbacks leave the list before they are posted, so each is called once; one that asks again
// is registered as a new waiter.
void SystemConfigTab::_fire_panel_waiters(const QString& key) {
    auto it = std::find_if(_panel_ready_waiters.begin(), _panel_ready_waiters.end(),
                           [&](const auto& e) { return e.first == key; });
    if (it == _panel_ready_waiters.end()) return;
    std::vector<main_tabs::DoneFn> waiting = std::move(it->second);
    _panel_ready_waiters.erase(it);
    for (auto& cb : waiting) post(this, std::move(cb));
}

void SystemConfigTab::_continue_panel_waiters() {
    // The end of the load or run under way calls this again, so returning early loses no waiter.
    if (_loading || _applying || _panel_ready_waiters.empty()) return;
    if (!_loaded) {
        _load(false);
        return;
    }
    // The keys are copied because _fire_panel_waiters erases entries from the list that would
    // otherwise be walked.
    std::vector<QString> keys;
    for (const auto& e : _panel_ready_waiters) keys.push_back(e.first);
    for (const QString& key : keys) {
        if (_applied_panels.count(key)) {
            _fire_panel_waiters(key);
            continue;
        }
        // One page at a time: a second start would cut this one off. The end of the run comes back
        // here for the remaining keys, and a failed run releases all waiters, so the same page is
        // not tried over and over.
        _apply_panel_async(key);
        return;
    }
}

void SystemConfigTab::_flush_panel_waiters() {
    // The list is emptied first and then served whatever the page, since after a failure no run
    // may follow that would do it.
    auto all = std::exchange(_panel_ready_waiters, {});
    for (auto& [key, waiting] : all)
        for (auto& cb : waiting) post(this, std::move(cb));
}

}  // namespace system_config_tab
