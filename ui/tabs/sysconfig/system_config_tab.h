#pragma once
// The main window's "系统配置" tab: the tenant's configuration sections on
// nine inner pages (zodiac first, shortcuts last) above a UI-scale row.

#include "services/system_config_service.h"
#include "ui/screen_api/main_tabs.h"
#include "ui/rules/request_once.h"
#include "ui/tabs/sysconfig/keyword_lists.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <deque>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

class KeywordChipEditor;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace system_config_tab {

class _AttributeMultiSelect;
class _ConfigScrollPage;
class _GlobalKeywordsHint;

inline constexpr int _TABLE_ROW_BATCH = 8;
inline constexpr int _ATTR_COL_NAME = 0;
inline constexpr int _ATTR_COL_CATEGORY = 1;
inline constexpr int _ATTR_COL_KEYWORD = 2;
inline constexpr int _COMBO_COL_ATTR = 0;
inline constexpr int _COMBO_COL_LOGIC = 1;
inline constexpr int _COMBO_COL_KEYWORD = 2;
inline constexpr double _COMBO_COL_ATTR_RATIO = 0.12;
inline constexpr double _COMBO_COL_LOGIC_RATIO = 0.08;
inline constexpr double _COMBO_COL_KEYWORD_RATIO = 0.8;
inline constexpr int _COMBO_COL_LOGIC_MIN_PX = 52;

// The signs in the order of the page and of the saved lists.
const QStringList& zodiac_order();
const QStringList& wuxing_order();

struct ComboWidths {
    int attr;
    int logic;
    int keyword;
};
// Column widths of the combined-attribute table for a viewport width (> 0).
ComboWidths _combo_column_widths(int viewport_width);

// A step fills part of a page and calls its continuation exactly once, at
// once or from a later turn of the event loop.
using Cont = std::function<void()>;
using Step = std::function<void(Cont)>;
using Steps = std::deque<Step>;

class SystemConfigTab : public main_tabs::SystemConfigTabBase {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit SystemConfigTab(main_tabs::StatusFn set_status, main_tabs::BetTabApi* bet_tab = nullptr,
                             bool show_wipe_login_button = false);
    ~SystemConfigTab() override;

    // ---- the main window's interface ----
    void on_tab_activated() override;
    void focus_zodiac_panel() override;
    void when_zodiac_panel_ready(main_tabs::DoneFn cb) override;
    void _open_wipe_login_password() override;
    void flush_pending_saves() override;
    void _on_wipe_login_password_saved();
    void _on_wipe_login_password_cleared();
    void _on_wipe_login_password_reset_abandoned();

    // ---- frame and pages ----
    void _build_ui_scale_row(QVBoxLayout* root);
    void _on_scale_changed(QComboBox* selector);
    QWidget* _build_shortcuts_page();
    void _build_panels();
    void _build_zodiac_panel();
    void _form_lottery_types(QVBoxLayout* form);
    void _form_amount(QVBoxLayout* form);
    void _form_separators(QVBoxLayout* form);
    void _form_ignore(QVBoxLayout* form);
    void _form_attributes(QVBoxLayout* form);
    void _form_bet_types(QVBoxLayout* form);
    void _form_combo(QVBoxLayout* form);
    void _on_inner_tab_changed(int index);

    // ---- tables ----
    static QTableWidget* _new_attr_table();
    static QTableWidget* _new_bet_table();
    static QTableWidget* _new_combo_table();
    void _update_combo_column_widths();
    // Row heights after the keyword column's width changed: the rows in view
    // at once, the others over the next turns (`_RowHeightRefit`).
    static void _sync_chip_table_row_heights(QTableWidget* table, const std::set<int>& chip_columns);
    static bool _combo_row_is_tenant_owned(QTableWidget* table, int row);
    void _on_combo_item_selection_changed();
    // A cell value is a text, or for a chip column a map {global, tenant}.
    // `row`: an empty row already there to fill instead of a new last one.
    static int _table_add_row(QTableWidget* table, const Json& cells, const std::set<int>& chip_columns = {},
                              const std::set<int>& readonly_columns = {}, int row = -1);
    static KeywordChipEditor* _table_chip(QTableWidget* table, int row, int col);
    static void _scroll_table_to_row(QTableWidget* table, int row);
    QString _panel_key_for_widget(const QWidget* widget) const;
    void _invalidate_applied_panels();
    bool eventFilter(QObject* obj, QEvent* event) override;

    // ---- loading and filling ----
    void _load(bool force = false);
    void _apply_panel_async(const QString& key, bool force = false,
                            const QString& done_status = QStringLiteral("系统配置已就绪"));
    Steps _build_panel_steps(const QString& key, const Json& d);
    void _run_panel_steps(int token, const QString& key, std::shared_ptr<Steps> steps);
    // Empties the table and adds the rows, _TABLE_ROW_BATCH a turn (the first
    // batch at once); a fill whose run is no longer current stops at its next batch.
    // A batch's rows are inserted at once; `add_row` fills the given one.
    void _fill_table_batched(QTableWidget* table, Json rows, std::function<void(const Json&, int row)> add_row,
                             Cont cont);
    Steps _editor_steps_with_global(KeywordChipEditor* tenant_editor, _GlobalKeywordsHint* global_hint,
                                    const Json& tenant_items, const Json& global_items, bool preserve_spaces = false);
    // A keyword field of a page: its editor, its grey line, its key in the
    // page's map (the sign on the zodiac page) and whether its line keeps spaces.
    struct _Field {
        KeywordChipEditor* editor;
        _GlobalKeywordsHint* hint;
        std::string item;
        bool hint_preserve_spaces = false;
    };
    // The keyword fields of a page of editors (none for a table page).
    std::vector<_Field> _keyword_fields(const QString& key) const;
    // What the worker needs to know of a field.
    struct _FieldSpec {
        std::string item;
        bool editor_preserve_spaces = false;
        bool hint_preserve_spaces = false;
    };
    using PreparedPage = std::map<std::string, PreparedField>;
    // The lists of the page's fields from a record: a pure function, run on
    // the worker of the load (and on the GUI thread for a record put in place
    // otherwise).
    static PreparedPage _prepare_page(const Json& d, const QString& key, const std::vector<_FieldSpec>& specs);
    // The pages' prepared fields if they were made from the record held now.
    const PreparedPage* _prepared_page(const QString& key) const;
    void _forget_prepared();
    // What each keyword page's fields need, for a worker that prepares them.
    using FieldSpecs = std::map<QString, std::vector<_FieldSpec>>;
    FieldSpecs _field_specs() const;
    // The steps of a page of keyword editors, in the record's order of the signs on the zodiac page.
    Steps _keyword_page_steps(const QString& key, const Json& d);
    // Two steps a field: its chips, then its defaults.
    static Steps _prepared_field_steps(const _Field& field, const PreparedField& prepared);
    // A fill step failed: the run's end (if it is still current) and the report.
    void _fail_run(int token, const QString& key, std::exception_ptr error);

    // The rows of a table page ("attributes_config", "bet_types", the
    // combined attributes) as its fill takes them: the two layers merged and
    // every row's keyword lists made. A pure function, run on the worker of
    // the load (and on the GUI thread for a record put in place otherwise).
    using PreparedTable = std::shared_ptr<const PreparedRows>;
    static PreparedTable _prepare_table(const Json& d, const QString& key);
    static PreparedRow _prepare_combo_row(const Json& group);
    // The table page's rows if they were made from the record held now.
    PreparedTable _prepared_table(const QString& key) const;
    // Every keyword page's lists and table page's rows of a record: a pure
    // function, run on the worker of a load or of a save.
    struct PreparedRecord {
        std::map<QString, PreparedPage> pages;
        std::map<QString, PreparedTable> tables;
    };
    static PreparedRecord _prepare_record(const Json& d, const FieldSpecs& specs);
    // Takes them as made from the record held now (`_data`).
    void _take_prepared(PreparedRecord prepared);
    // Adds (or fills the empty `row`) a row of text cells and one keyword
    // cell at `chip_column`, from its prepared lists.
    static int _add_prepared_row(QTableWidget* table, const PreparedRow& prepared, int chip_column,
                                 const std::set<int>& readonly_columns = {}, int row = -1);
    // As _fill_table_batched, a prepared row at a time.
    void _fill_prepared_batched(QTableWidget* table, PreparedTable rows,
                                std::function<void(const PreparedRow&, int row)> add_row, Cont cont);
    void _fill_attr_table_batched(PreparedTable rows, Cont cont);
    void _fill_bet_table_batched(PreparedTable rows, Cont cont);
    Json _collect_attributes();
    Json _collect_bet_types();
    static QString _cell(QTableWidget* table, int row, int col);

    // ---- combined attributes ----
    QStringList _attribute_names_for_combo();
    static QStringList _parse_combo_attributes(const Json& attrs);
    static QLabel* _combo_readonly_label(const QString& text, QWidget* parent);
    static void _sync_combo_row_selectable(QTableWidget* table, int row);
    int _add_combo_row(const Json& kws, const Json& attrs, const QString& logic = QStringLiteral("AND"),
                       const QString& save_type = {}, bool structure_readonly = true, int row = -1);
    int _add_prepared_combo_row(const PreparedRow& prepared, const QString& save_type = {}, int row = -1);
    void _on_add_combo_row();
    void _on_remove_combo_rows();
    static _AttributeMultiSelect* _combo_attr_picker(QTableWidget* table, int row);
    static QStringList _combo_attr_values(QTableWidget* table, int row);
    static QComboBox* _combo_logic_combo(QTableWidget* table, int row);
    static QString _combo_logic_value(QTableWidget* table, int row);
    static QString _combo_group_key(const Json& attrs, const Json& logic);
    static QString _combo_attr_set_key(const QStringList& names);
    static QString _combo_attr_set_key(const Json& attrs);
    static bool _combo_attr_set_taken(QTableWidget* table, const QString& attr_key, int exclude_row = -1);
    // Checks against every row but the one that holds `picker` at the time of the check.
    static std::function<std::optional<QString>(const QStringList&)> _make_combo_attr_validator(
        QTableWidget* table, std::shared_ptr<QPointer<_AttributeMultiSelect>> picker);
    static Json _merged_combo_groups_for_ui(const Json& d);
    void _fill_combo_table_batched(PreparedTable groups, Cont cont);
    Json _collect_combo();

    // ---- autosave and saving ----
    void _wire_autosave();
    void _bind_keyword_autosave(KeywordChipEditor* editor, const QString& save_type);
    void _bind_keyword_autosave_once(KeywordChipEditor* editor, const QString& save_type);
    void _bind_combo_structure_autosave(QTableWidget* table, int row, const QString& save_type);
    void _bind_row_autosave(QTableWidget* table, int row, const QString& save_type);
    // A row as a fill adds it: not bound to its save until the table is
    // whole; an edit meanwhile is only recorded for its page.
    void _watch_row_until_bound(QTableWidget* table, int row, const QString& save_type);
    void _note_edit_before_bound(const QString& save_type);
    void _bind_table_widgets_autosave(QTableWidget* table, const QString& save_type);
    void schedule_autosave(const QString& save_type, int delay_ms = 400);
    void _flush_autosave(const QString& save_type);
    void _on_table_cell_changed(QTableWidget* table, const QString& save_type, int row, int col);
    // After a run: the recorded sections of filled pages are scheduled, the
    // others wait for their own page's fill.
    void _schedule_sections_edited_during_fill();
    // The page that holds a section ("zodiac_config" is on "zodiac").
    static QString _page_of_section(const QString& save_type);
    static QString _section_of_page(const QString& key);
    // Filled: applied, and no run of it is going on. Only such a page is collected.
    bool _page_filled(const QString& key) const;
    QString _page_title(const QString& key) const;
    // An edit whose page can no longer be filled: dropped, and said so.
    void _report_unsaved(const QString& save_type);
    std::function<Json()> _collect_for_page(const QString& save_type);
    Json _collect_lottery_types();
    Json _collect_amount();
    Json _collect_separators();
    Json _collect_ignore();
    Json _collect_zodiac_keywords();
    void _run_save(const QString& save_type, const Json& payload);
    // What a save's worker made of its reply's record: whether it is
    // readable, its pages prepared and the copy the cache keeps.
    struct SavedRecord {
        bool readable = false;
        PreparedRecord prepared;
        std::shared_ptr<Json> cached;
    };
    // `saved`: as the save's worker made it (none: read here).
    void _on_save_succeeded(const QString& save_type, long long number, Json reply,
                            std::optional<SavedRecord> saved = std::nullopt);
    void _reapply_zodiac_after_sync(const Json& record);
    void _after_save_ended(const QString& save_type);
    static QString _failure_text(std::exception_ptr error);

    // ---- the zodiac page and the waiters ----
    static QString _zodiac_group_title(const QString& zname, const Json& numbers);
    void _apply_zodiac(const Json& z);
    void _on_year_sync();
    void _select_zodiac_inner();
    void _fire_panel_waiters(const QString& key);
    void _continue_panel_waiters();
    void _flush_panel_waiters();
    Steps _zodiac_apply_steps(const Json& z);
    // Year, year sign, the five elements and the signs' box titles.
    void _show_zodiac_meta(const Json& z, long long year);

    // ---- fields ----
    main_tabs::StatusFn _set_status;
    main_tabs::BetTabApi* _bet_tab;
    bool _show_wipe_login_button;
    QWidget* _wipe_login_dialog = nullptr;
    std::shared_ptr<SystemConfigService> _service;  // shared with the saves in flight
    Json _data = Json::object();
    // The keyword pages' lists made with the record by the load's worker,
    // and what tells that `_data` is still that record (its map, its size).
    std::map<QString, PreparedPage> _prepared;
    std::map<QString, PreparedTable> _prepared_tables;
    const void* _prepared_map = nullptr;
    std::size_t _prepared_size = 0;
    bool _loaded = false;
    bool _loading = false;
    bool _applying = false;
    std::map<QString, QTimer*> _save_timers;
    std::set<QString> _save_busy;
    // The year synchronisation's question: one open at a time.
    RequestOnce _year_sync_asking;
    std::set<QString> _applied_panels;
    // Keys in the order they were first added.
    std::vector<std::pair<QString, std::vector<main_tabs::DoneFn>>> _panel_ready_waiters;
    int _apply_token = 0;
    // The page of the current run (meaningful while `_applying`).
    QString _filling_key;
    // A page switch waited for a run that holds an edit: fill the current page after it.
    bool _fill_current_after_run = false;
    QTabWidget* _inner = nullptr;
    QList<_ConfigScrollPage*> _pages;

    KeywordChipEditor *_lt_hk = nullptr, *_lt_mo = nullptr, *_lt_combo = nullptr;
    _GlobalKeywordsHint *_lt_hk_hint = nullptr, *_lt_mo_hint = nullptr, *_lt_combo_hint = nullptr;
    KeywordChipEditor *_amt_sep = nullptr, *_amt_suf = nullptr;
    _GlobalKeywordsHint *_amt_sep_hint = nullptr, *_amt_suf_hint = nullptr;
    KeywordChipEditor* _num_sep = nullptr;
    _GlobalKeywordsHint* _num_sep_hint = nullptr;
    KeywordChipEditor *_ig_buyer = nullptr, *_ig_content = nullptr, *_ig_filter = nullptr, *_ig_error = nullptr,
                      *_ig_excl = nullptr;
    _GlobalKeywordsHint *_ig_buyer_hint = nullptr, *_ig_content_hint = nullptr, *_ig_filter_hint = nullptr,
                        *_ig_error_hint = nullptr, *_ig_excl_hint = nullptr;
    QWidget* _zodiac_page = nullptr;
    QTableWidget *_attr_table = nullptr, *_bet_table = nullptr, *_combo_table = nullptr;
    QSpinBox* _year_spin = nullptr;
    QLabel* _year_zodiac_label = nullptr;
    QPushButton* btn_year_sync = nullptr;
    // Keyed by sign, iterated in zodiac_order().
    QMap<QString, KeywordChipEditor*> _zodiac_kw_edits;
    QMap<QString, _GlobalKeywordsHint*> _zodiac_kw_global_hints;
    QMap<QString, QGroupBox*> _zodiac_boxes;
    QMap<QString, QLabel*> _wuxing_labels;
    QString _apply_done_status = QStringLiteral("系统配置已就绪");
    // Widgets of the top row and the shortcuts page, for tests and looks.
    QComboBox* _scale_combo = nullptr;
    QPushButton* _wipe_login_button = nullptr;
    QTableWidget* _shortcuts_table = nullptr;
    // Sections edited (or due) while a page was being filled: scheduled when the run ends.
    std::set<QString> _sections_edited_during_fill;
    // Sections due while their save was in flight: scheduled when it ends.
    std::set<QString> _save_again_after_flight;
    // Saves are numbered as sent; `_data` holds the record of the newest answered.
    long long _save_sent = 0;
    long long _data_number = 0;
    // How long the close-down waits for each section it sends.
    int _close_save_wait_ms = 3000;
    // Asks before the year synchronisation (replaceable by tests).
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> _confirm;
    // Test seams: called before each fill step of a run and before each batch
    // of table rows (either may throw).
    std::function<void(const QString& key, int index)> _before_step_for_tests;
    std::function<void(int first_row)> _before_table_batch_for_tests;
};

}  // namespace system_config_tab

using system_config_tab::SystemConfigTab;
