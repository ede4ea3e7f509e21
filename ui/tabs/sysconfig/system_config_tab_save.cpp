// Saving: every edit restarts its section's 400 ms timer; when it fires the
// whole section is collected and sent, one request per section in flight.
#include "ui/tabs/sysconfig/system_config_tab.h"

#include "app/values.h"
#include "platform/call_stack.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_keywords.h"
#include "services/lottery_maps.h"
#include "services/system_config_cache.h"
#include "services/ui_io.h"
#include "services/unicode_text.h"
#include "ui/screen_api/main_window_link.h"
#include "ui/panels/app_message.h"
#include "ui/rules/free_on_worker.h"
#include "ui/tabs/sysconfig/attribute_multi_select.h"
#include "ui/tabs/sysconfig/config_scroll_page.h"
#include "ui/tabs/sysconfig/dual_keyword_cell.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QComboBox>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace system_config_tab {

using Json = nlohmann::ordered_json;

namespace {

const QString kZodiacConfig = QStringLiteral("zodiac_config");
const QString kYearSync = QStringLiteral("lottery_year_sync");

Json list_of(const QStringList& words) {
    Json out = Json::array();
    for (const QString& w : words) out.push_back(values::s(w));
    return out;
}

// The revision as the main window keeps it: a number's decimal text, a
// text as it is; absent, empty or zero give the empty text.
QString revision_text(const Json& v) {
    if (!values::truthy(v)) return {};
    if (v.is_string()) return values::q(v.get_ref<const std::string&>());
    return values::qtext_form(v);
}

template <class F>
void reported(const char* where, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "system configuration: %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "system configuration: %s: unknown error\n", where);
    }
}

}  // namespace

// ---- wiring ----------------------------------------------------------------------

void SystemConfigTab::_wire_autosave() {
    const std::pair<KeywordChipEditor*, const char*> editors[] = {
        {_lt_hk, "lottery_types"},        {_lt_mo, "lottery_types"},       {_lt_combo, "lottery_types"},
        {_amt_sep, "amount_config"},      {_amt_suf, "amount_config"},     {_num_sep, "number_separators"},
        {_ig_buyer, "ignore_keywords"},   {_ig_content, "ignore_keywords"}, {_ig_filter, "ignore_keywords"},
        {_ig_error, "ignore_keywords"},   {_ig_excl, "ignore_keywords"}};
    for (const auto& [ed, type] : editors) _bind_keyword_autosave(ed, QString::fromUtf8(type));
    for (const QString& sign : zodiac_order())
        if (KeywordChipEditor* ed = _zodiac_kw_edits.value(sign)) _bind_keyword_autosave(ed, kZodiacConfig);
    const std::pair<QTableWidget*, const char*> tables[] = {
        {_attr_table, "attributes_config"}, {_bet_table, "bet_types"}, {_combo_table, "combo_attributes_config"}};
    for (const auto& [table, type] : tables) {
        const QString save_type = QString::fromUtf8(type);
        QTableWidget* t = table;
        connect(t, &QTableWidget::cellChanged, this, [this, t, save_type](int row, int col) {
            reported("cell changed", [&] { _on_table_cell_changed(t, save_type, row, col); });
        });
    }
}

void SystemConfigTab::_bind_keyword_autosave(KeywordChipEditor* editor, const QString& save_type) {
    connect(editor, &KeywordChipEditor::changed, this,
            [this, save_type] { reported("keyword change", [&] { schedule_autosave(save_type); }); });
    connect(editor, &KeywordChipEditor::duplicate_rejected, this, [this](const QString& message) {
        if (_set_status) _set_status(unicode_text::trim(message));
    });
}

void SystemConfigTab::_bind_keyword_autosave_once(KeywordChipEditor* editor, const QString& save_type) {
    if (!editor || editor->property("_autosave_bound").toBool()) return;
    editor->setProperty("_autosave_bound", true);
    _bind_keyword_autosave(editor, save_type);
}

void SystemConfigTab::_bind_combo_structure_autosave(QTableWidget* table, int row, const QString& save_type) {
    if (_AttributeMultiSelect* picker = _combo_attr_picker(table, row);
        picker && !picker->property("_autosave_bound").toBool()) {
        picker->setProperty("_autosave_bound", true);
        connect(picker, &_AttributeMultiSelect::changed, this,
                [this, save_type] { reported("attributes change", [&] { schedule_autosave(save_type); }); });
    }
    if (QComboBox* logic = _combo_logic_combo(table, row); logic && !logic->property("_autosave_bound").toBool()) {
        logic->setProperty("_autosave_bound", true);
        connect(logic, &QComboBox::currentTextChanged, this,
                [this, save_type](const QString&) { reported("logic change", [&] { schedule_autosave(save_type); }); });
    }
}

void SystemConfigTab::_bind_row_autosave(QTableWidget* table, int row, const QString& save_type) {
    for (int c = 0; c < table->columnCount(); ++c) {
        QWidget* w = table->cellWidget(row, c);
        if (auto* cell = qobject_cast<_DualKeywordCell*>(w))
            _bind_keyword_autosave_once(cell->tenant_editor(), save_type);
        else if (auto* ed = qobject_cast<KeywordChipEditor*>(w))
            _bind_keyword_autosave_once(ed, save_type);
    }
    _bind_combo_structure_autosave(table, row, save_type);
}

void SystemConfigTab::_bind_table_widgets_autosave(QTableWidget* table, const QString& save_type) {
    for (int r = 0; r < table->rowCount(); ++r) _bind_row_autosave(table, r, save_type);
}

void SystemConfigTab::_watch_row_until_bound(QTableWidget* table, int row, const QString& save_type) {
    // Each watch falls silent once its widget is bound (the mark is set then).
    auto watch = [this, save_type](QObject* widget) {
        return [this, widget, save_type] {
            if (widget->property("_autosave_bound").toBool()) return;
            reported("edit during a fill", [&] { _note_edit_before_bound(save_type); });
        };
    };
    for (int c = 0; c < table->columnCount(); ++c) {
        QWidget* w = table->cellWidget(row, c);
        KeywordChipEditor* ed = nullptr;
        if (auto* cell = qobject_cast<_DualKeywordCell*>(w))
            ed = cell->tenant_editor();
        else
            ed = qobject_cast<KeywordChipEditor*>(w);
        if (ed) connect(ed, &KeywordChipEditor::changed, this, watch(ed));
    }
    if (_AttributeMultiSelect* picker = _combo_attr_picker(table, row))
        connect(picker, &_AttributeMultiSelect::changed, this, watch(picker));
    if (QComboBox* logic = _combo_logic_combo(table, row))
        connect(logic, &QComboBox::currentTextChanged, this, [w = watch(logic)](const QString&) { w(); });
}

void SystemConfigTab::_note_edit_before_bound(const QString& save_type) {
    // A table not yet whole: its fill is running (the edit waits for it) or
    // ended short (the edit cannot be saved from it).
    if (_applying)
        _sections_edited_during_fill.insert(save_type);
    else
        _report_unsaved(save_type);
}

// ---- scheduling ------------------------------------------------------------------

void SystemConfigTab::schedule_autosave(const QString& save_type, int delay_ms) {
    if (!_loaded) return;
    if (_applying) {
        // Only a user's edit gets here during a fill (the widgets being
        // filled are silent): it is scheduled when its page is filled.
        _sections_edited_during_fill.insert(save_type);
        return;
    }
    if (!_page_filled(_page_of_section(save_type))) {
        _report_unsaved(save_type);
        return;
    }
    QTimer*& timer = _save_timers[save_type];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, save_type] { reported("autosave", [&] { _flush_autosave(save_type); }); });
    }
    timer->stop();
    timer->start(delay_ms);
}

void SystemConfigTab::_schedule_sections_edited_during_fill() {
    if (_applying) return;
    // A page whose run was cut off keeps its edit until its own fill ends:
    // collected now, its unfilled widgets would wipe the tenant's words.
    std::set<QString> waiting;
    for (const QString& type : std::exchange(_sections_edited_during_fill, {}))
        if (_page_filled(_page_of_section(type)))
            schedule_autosave(type);
        else
            waiting.insert(type);
    _sections_edited_during_fill.merge(waiting);
}

QString SystemConfigTab::_page_of_section(const QString& save_type) {
    return save_type == kZodiacConfig ? QStringLiteral("zodiac") : save_type;
}

QString SystemConfigTab::_section_of_page(const QString& key) {
    return key == QLatin1String("zodiac") ? kZodiacConfig : key;
}

bool SystemConfigTab::_page_filled(const QString& key) const {
    return _applied_panels.count(key) && !(_applying && _filling_key == key);
}

QString SystemConfigTab::_page_title(const QString& key) const {
    if (key == QLatin1String("zodiac")) return QStringLiteral("生肖配置");
    for (const _ConfigScrollPage* page : _pages)
        if (page->save_type == key) return page->_title;
    return key;
}

void SystemConfigTab::_report_unsaved(const QString& save_type) {
    const QString text =
        QStringLiteral("「") + _page_title(_page_of_section(save_type)) + QStringLiteral("」未加载完成，修改未保存");
    std::fprintf(stderr, "system configuration: %s\n", text.toUtf8().constData());
    if (_set_status) _set_status(text);
}

Json SystemConfigTab::_collect_zodiac_keywords() {
    Json lists = Json::array();
    for (const QString& sign : zodiac_order()) {
        KeywordChipEditor* ed = _zodiac_kw_edits.value(sign);
        lists.push_back(ed ? list_of(ed->get_keywords()) : Json::array());
    }
    return Json{{"zodiac_keywords", lists}};
}

void SystemConfigTab::_flush_autosave(const QString& save_type) {
    if (_applying) {
        _sections_edited_during_fill.insert(save_type);
        return;
    }
    if (_save_busy.count(save_type)) {
        // Sent again once the save in flight has ended.
        _save_again_after_flight.insert(save_type);
        return;
    }
    if (!_page_filled(_page_of_section(save_type))) {
        _report_unsaved(save_type);
        return;
    }
    const Json payload = save_type == kZodiacConfig ? _collect_zodiac_keywords() : _collect_for_page(save_type)();
    _run_save(save_type, payload);
}

void SystemConfigTab::_on_table_cell_changed(QTableWidget*, const QString& save_type, int, int col) {
    if (_applying) return;
    if (save_type == QLatin1String("attributes_config") && (col == _ATTR_COL_NAME || col == _ATTR_COL_CATEGORY)) return;
    if (save_type == QLatin1String("bet_types") && col == 0) return;
    schedule_autosave(save_type);
}

// ---- collectors ------------------------------------------------------------------

std::function<Json()> SystemConfigTab::_collect_for_page(const QString& save_type) {
    if (save_type == QLatin1String("lottery_types")) return [this] { return _collect_lottery_types(); };
    if (save_type == QLatin1String("amount_config")) return [this] { return _collect_amount(); };
    if (save_type == QLatin1String("number_separators")) return [this] { return _collect_separators(); };
    if (save_type == QLatin1String("ignore_keywords")) return [this] { return _collect_ignore(); };
    if (save_type == QLatin1String("attributes_config")) return [this] { return _collect_attributes(); };
    if (save_type == QLatin1String("bet_types")) return [this] { return _collect_bet_types(); };
    if (save_type == QLatin1String("combo_attributes_config")) return [this] { return _collect_combo(); };
    return [] { return Json::object(); };
}

Json SystemConfigTab::_collect_lottery_types() {
    Json p = Json::object();
    p["hk_keywords"] = list_of(_lt_hk->get_keywords());
    p["mo_keywords"] = list_of(_lt_mo->get_keywords());
    p["hk_mo_combo_keywords"] = list_of(_lt_combo->get_keywords());
    return p;
}

Json SystemConfigTab::_collect_amount() {
    Json p = Json::object();
    p["amount_separators"] = list_of(_amt_sep->get_keywords());
    p["amount_suffixes"] = list_of(_amt_suf->get_keywords());
    return p;
}

Json SystemConfigTab::_collect_separators() { return Json{{"number_separators", list_of(_num_sep->get_keywords())}}; }

Json SystemConfigTab::_collect_ignore() {
    Json p = Json::object();
    p["buyer_ignore_keywords"] = list_of(_ig_buyer->get_keywords());
    p["content_ignore_keywords"] = list_of(_ig_content->get_keywords());
    p["content_filter_patterns"] = list_of(_ig_filter->get_keywords());
    p["bet_content_error_prone_keywords"] = list_of(_ig_error->get_keywords());
    p["bet_content_error_prone_exclusion_keywords"] = list_of(_ig_excl->get_keywords());
    return p;
}

// ---- sending -----------------------------------------------------------------------

void SystemConfigTab::_run_save(const QString& save_type, const Json& payload) {
    if (_save_busy.count(save_type)) return;
    _save_busy.insert(save_type);
    const long long number = ++_save_sent;
    std::shared_ptr<SystemConfigService> service = _service;
    struct Saved {
        Json reply;
        SavedRecord record;
    };
    api_worker::run_api_task(
        [service, save_type, payload, specs = _field_specs()] {
            Saved out{service->save(save_type, payload), {}};
            // The reply's record is checked, its pages' rows made and the
            // cache's copy taken here: made on the GUI thread when a page
            // opened after the save, 1,000 rows held the window 40-70 ms.
            const Json& data = values::get(out.reply, "data");
            if (data.is_object()) try {
                    SystemConfigService::require_readable(data);
                    out.record.readable = true;
                } catch (const ApiError&) {
                }
            if (out.record.readable) {
                out.record.cached = std::make_shared<Json>(data);
                // The section is saved whatever its rows make of the record:
                // a page that cannot be prepared here is prepared when it
                // opens, and fails there as it would after a load.
                try {
                    out.record.prepared = _prepare_record(data, specs);
                } catch (const std::exception&) {
                    out.record.prepared = {};
                }
            }
            return out;
        },
        [this, save_type, number](Saved saved) {
            _save_busy.erase(save_type);
            try {
                _on_save_succeeded(save_type, number, std::move(saved.reply), std::move(saved.record));
            } catch (...) {
                _after_save_ended(save_type);
                throw;  // reported by the task runner
            }
            _after_save_ended(save_type);
        },
        [this, save_type](std::exception_ptr error) {
            _save_busy.erase(save_type);
            if (_set_status) _set_status(QStringLiteral("自动保存失败"));
            app_message::error(this, QStringLiteral("保存失败"), _failure_text(error));
            _after_save_ended(save_type);
        },
        this);
}

void SystemConfigTab::_on_save_succeeded(const QString& save_type, long long number, Json reply,
                                         std::optional<SavedRecord> saved) {
    Json data;
    if (reply.is_object())
        if (auto it = reply.find("data"); it != reply.end()) data = std::move(*it);
    // The section is saved either way; a record that cannot be read never
    // takes the place of the one shown and kept.
    bool readable = data.is_object();
    if (readable && saved) {
        readable = saved->readable;
    } else if (readable) {
        try {
            SystemConfigService::require_readable(data);
        } catch (const ApiError&) {
            readable = false;
        }
    }
    if (data.is_object() && !readable)
        std::fprintf(stderr, "system configuration: the record of a save reply is unreadable; kept the one held\n");
    if (readable) {
        // What the synchronisation applies, taken before the record moves into place.
        Json synced = Json::object();
        if (save_type == kYearSync)
            for (const char* key : {"zodiac", "zodiac_mapping_ready"})
                if (data.contains(key)) synced[key] = data[key];
        // Replies may overtake each other: only a newer one replaces the record.
        if (number > _data_number) {
            _data_number = number;
            _forget_prepared();
            // The record replaced is many small allocations: freed on a worker.
            free_on_worker::let_go(std::make_shared<Json>(std::exchange(_data, std::move(data))));
            if (saved) {
                // The rows made from it on the save's worker: a page opened
                // next fills from them, as after a load.
                _take_prepared(std::move(saved->prepared));
                system_config_cache::store_system_config(std::exchange(saved->cached, nullptr));
            } else {
                system_config_cache::store_system_config(_data);
            }
        } else if (save_type == kYearSync && synced.contains("zodiac")) {
            // The sync's zodiac table is newer than the one of a reply that overtook it.
            _forget_prepared();
            _data["zodiac"] = synced["zodiac"];
            system_config_cache::store_system_config(_data);
        }
        if (save_type == kYearSync) {
            _reapply_zodiac_after_sync(synced);
            emit zodiac_mapping_ready(values::truthy_at(synced, "zodiac_mapping_ready"));
        }
    }
    if (saved) {
        // What an older reply made is dropped on a worker too.
        for (auto& [key, rows] : saved->prepared.tables) free_on_worker::let_go(std::move(rows));
        free_on_worker::let_go(std::move(saved->cached));
    }
    bet_keywords::invalidate_bet_keywords_cache();
    lottery_maps::invalidate_lottery_maps_cache();
    if (auto* app = dynamic_cast<main_window_link::MainWindow*>(window()))
        app->link_note_keyword_server_revision(revision_text(values::get(reply, "keyword_revision")));
    if (_bet_tab) _bet_tab->refresh_keywords(true);
    const Json& message = values::get(reply, "message");
    const QString text = message.is_string() ? values::q(message.get_ref<const std::string&>()) : QString();
    if (_set_status) _set_status(text.isEmpty() ? QStringLiteral("已自动保存") : text);
}

void SystemConfigTab::_reapply_zodiac_after_sync(const Json& record) {
    // A fill still running (the zodiac page's or another's) is superseded:
    // its chips would never finish the old run, and its waiters would wait.
    const bool superseded = _applying;
    if (superseded) ++_apply_token;
    _applied_panels.erase(QStringLiteral("zodiac"));
    _applying = true;
    _filling_key = QStringLiteral("zodiac");
    try {
        const Json& z = values::get(record, "zodiac");
        _apply_zodiac(z.is_object() && !z.empty() ? z : Json::object());
    } catch (...) {
        _applying = false;
        throw;
    }
    _applied_panels.insert(QStringLiteral("zodiac"));
    _applying = false;
    if (!superseded) return;
    _fire_panel_waiters(QStringLiteral("zodiac"));
    _fill_current_after_run = false;
    _on_inner_tab_changed(_inner->currentIndex());
    if (!_applying) {
        _continue_panel_waiters();
        _schedule_sections_edited_during_fill();
    }
}

void SystemConfigTab::_after_save_ended(const QString& save_type) {
    if (_save_again_after_flight.erase(save_type)) schedule_autosave(save_type);
}

void SystemConfigTab::flush_pending_saves() {
    // Close-down: what is still waiting for its timer goes out now, each
    // within a short bound, before the session ends.
    std::vector<QString> due;
    for (auto& [type, timer] : _save_timers)
        if (timer && timer->isActive()) {
            timer->stop();
            due.push_back(type);
        }
    for (const std::set<QString>* waiting : {&_sections_edited_during_fill, &_save_again_after_flight})
        for (const QString& type : *waiting)
            if (std::find(due.begin(), due.end(), type) == due.end()) due.push_back(type);
    _sections_edited_during_fill.clear();
    _save_again_after_flight.clear();
    if (!_loaded) return;
    // Every section is read before the first wait: the waits run events, and
    // a fill going on meanwhile must not decide what is sent.
    std::vector<std::pair<QString, Json>> sends;
    for (const QString& type : due) {
        // A page still filling (or left half-filled) can no longer complete.
        if (!_page_filled(_page_of_section(type))) {
            _report_unsaved(type);
            continue;
        }
        sends.emplace_back(type, type == kZodiacConfig ? _collect_zodiac_keywords() : _collect_for_page(type)());
    }
    for (const auto& [type, payload] : sends) {
        std::shared_ptr<SystemConfigService> service = _service;
        try {
            ui_io::run_io_with_events([service, type = type, payload = payload] { service->save(type, payload); },
                                      _close_save_wait_ms);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "system configuration: saving %s at close: %s\n", type.toUtf8().constData(), e.what());
        }
    }
}

}  // namespace system_config_tab
