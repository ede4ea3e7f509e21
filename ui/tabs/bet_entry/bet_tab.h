// The bet-entry screen ("下单"): the buyer and supplier panel, the bet text
// with its tools, the parse preview, the submit button and the recent bets.
// One object carries the whole screen; input and parsing, and submission
// and the recent-bets table, are further methods of the same class.
#pragma once

#include "ui/screen_api/main_tabs.h"
#include "ui/rules/load_queue.h"
#include "ui/rules/request_once.h"
#include "ui/tabs/bet_entry/bet_customer_rows.h"
#include "ui/tabs/bet_entry/bet_parse_shared.h"
#include "ui/tabs/bet_entry/entry_aids.h"

#include <QHash>
#include <QPointer>
#include <QShortcut>
#include <QString>
#include <QFont>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <exception>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMimeData;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QTimer;
class BetDetailDialog;
class BetEditDialog;
class ContentFindBar;
class LoadingOverlay;
class ResultsService;
class TableRowHoverController;
namespace api_worker {
class ParseProgressBridge;
}
namespace multi_segment {
struct MultiSegmentResult;
class MultiSegmentParser;
}

namespace bet_service {
class BetService;
}
namespace bet_keywords {
struct BetKeywordsConfig;
}
namespace task_failure {
struct WriteFailure;
}

namespace bet_tab {

using Json = nlohmann::ordered_json;

inline const QString PANEL_STYLE = QStringLiteral("background: #ffffff; border: 1px solid #e5e7eb; border-radius: 6px;");
// The customer list in the colours of the order lists.
const QString& LIST_ROW_STYLE();
inline constexpr int BET_CONTENT_MIN_HEIGHT = 250;
inline constexpr int RECENT_TABLE_MIN_HEIGHT = 200;
inline constexpr int CENTER_INPUT_STRETCH = 6;
inline constexpr int CENTER_RECENT_STRETCH = 4;
inline constexpr int PARSE_PROGRESS_THROTTLE_MS = 250;
inline constexpr int RECENT_MAX_ROWS = 20;
// Action cells a refill of the recent bets makes in one turn (a cell of
// buttons takes about a millisecond, more on a loaded machine).
inline constexpr int RECENT_NEW_CELLS_PER_TURN = 6;

inline const QString TAB_CUSTOMER_TYPE_STYLE = QStringLiteral(
    "QTabWidget::pane { border: 0; margin: 0; padding: 0; top: 0; }QTabBar::tab {  background: #f3f4f6;  color: "
    "#374151;  border: 1px solid #e5e7eb;  border-bottom: none;  border-top-left-radius: 4px;  "
    "border-top-right-radius: 4px;  padding: 3px 10px;  margin-right: 2px;}QTabBar::tab:selected {  background: "
    "#2563eb;  color: #ffffff;  border-color: #2563eb;  font-weight: bold;}QTabBar::tab:!selected:hover {  "
    "background: #e5e7eb;}");
inline const QString CUSTOMER_MENU_STYLE = QStringLiteral(
    "QMenu { background: #ffffff; color: #111827; border: 1px solid #d1d5db; padding: 4px; }QMenu::item { padding: "
    "6px 18px; background: transparent; }QMenu::item:selected { background: #eff6ff; }"
    // An entry whose request runs is off, and must look so.
    "QMenu::item:disabled { color: #9ca3af; }");

// The form lacks a widget the screen needs.
class MissingWidget : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The layout that directly holds `widget`, searched in its parent's layout
// and the layouts nested there; null when none does.
QLayout* _layout_containing(QWidget* widget);

// The parse error line grows to this many lines; a longer error shows its
// start there and the whole in its tool tip.
inline constexpr int ERROR_LINE_MAX_LINES = 4;
// The width of the error line's text in the narrowest right column: the
// column's minimum less its frame and margins, the row's margins and the
// retry button when shown.
int _error_line_narrowest_width(const QLabel* line, const QWidget* retry);

// A known customer named in a split message: (id, name), first found first,
// each id once; customers still waiting in the outbox (id <= 0) are left out.
std::vector<std::pair<long long, QString>> found_customers_in_segments(const Json& segments);
// The segments of a split as plain records.
Json segments_as_records(const multi_segment::MultiSegmentResult& result);

// Whether an order whose queueing failed this way may go straight to the
// server: only when nothing can have been written (no store open, the store
// closed meanwhile, an I/O failure of the system), never after a database
// error of the store, which may leave the entry to be replayed.
bool queue_failure_allows_direct_call(const std::exception_ptr& error);

}  // namespace bet_tab

// Copies and drags plain text only.
class _PlainCopyTextEdit : public QTextEdit {
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;
    QMimeData* createMimeDataFromSelection() const override;
};

class BetTab : public QWidget, public main_tabs::BetTabApi {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    // A customer record shared by the cache and its readers, so that an edit
    // in place reaches whoever holds it, also across a reload of the list.
    using Record = std::shared_ptr<Json>;
    using RecordList = std::vector<Record>;
    using DoneFn = main_tabs::DoneFn;
    using TextFn = std::function<void(const QString&)>;

    explicit BetTab(TextFn on_status, QWidget* parent = nullptr, TextFn on_customers_changed = {},
                    DoneFn on_parse_busy_start = {}, DoneFn on_parse_busy_end = {});
    ~BetTab() override;

    // ---- what the main window asks ----
    QWidget* widget() override { return this; }
    customer_service::CustomerService& customers() override { return *_customers; }
    void set_main_tab_active(bool active) override;
    void load_initial_data(DoneFn on_customers_done, DoneFn on_recent_bets_done, DoneFn on_keywords_done) override;
    void refresh_keywords(bool force) override;
    void refresh_customers(bool async_load, DoneFn on_done) override;
    // The customer list from the local copy (the mirror's rows with the
    // waiting writes over them), in the background and asking the server
    // nothing: a change the outbox holds shows at once, its delivery notice
    // brings the listing. Never shown over a load of that type running or waiting.
    void refresh_customers_from_local_copy();
    void refresh_recent_bets(bool async_load, bool force, bool scroll_to_top, DoneFn on_done) override;
    void reload_recent_bets_from_server(bool scroll_to_top) override;
    void _refresh_risk_monitor_if_visible() override;
    main_tabs::BetTabPopups popups() override;

    // ---- callbacks and services ----
    TextFn on_status;
    TextFn _on_customers_changed;
    DoneFn _on_parse_busy_start;
    DoneFn _on_parse_busy_end;
    int _parse_busy_depth = 0;
    // Shared with the background tasks, which may outlive the screen.
    std::shared_ptr<customer_service::CustomerService> _customers;
    std::shared_ptr<bet_service::BetService> bets;
    std::shared_ptr<ResultsService> _results;

    // ---- selection and parse results ----
    std::optional<long long> selected_customer_id;
    QString selected_customer_name;
    Json parsed_data = Json::array();
    std::optional<Json> _last_formatted_results;
    bool _is_multi_customer_active = false;
    std::optional<Json> _multi_segment_data;
    Json _multi_segment_results = Json::array();
    std::optional<Json> _pending_multi_segment_data;
    QStringList _current_error_segments;
    QStringList _last_multi_error_segments;
    QString _last_parsed_content;
    bool _multi_review_pending = false;
    std::optional<QString> _error_prone_dismissed_content;

    // ---- customer panel ----
    // The rows shown, in order: their ids and records. A list of any length
    // shows its first rows (or its search's), "另有 N 项未显示" under them, and
    // a chosen customer beyond them as one more row at the end.
    std::vector<long long> _customer_ids;
    RecordList _customer_rows;
    // The row added for a chosen customer beyond the rows shown, or -1.
    int _customer_pinned_row = -1;
    // Customers of the list (or its search) after the rows shown, and the search they are of.
    std::size_t _customer_rest_base = 0;
    QString _customer_rest_query;
    void _show_customer_rest();
    std::map<QString, RecordList> _customer_list_cache;
    // What a search of each type's list reads (ids and names in list order).
    std::map<QString, bet_customer_rows::KeysPtr> _customer_keys;
    // Types whose cached list the parse already reads (published when it landed).
    std::set<QString> _customer_lists_published;
    // A customer load: the type asked for and the search the rows are for.
    struct CustomerLoad {
        QString type;
        QString query;
        bool operator==(const CustomerLoad&) const = default;
    };
    // A search of the list shown: its type, text and the keys it reads.
    struct CustomerSearch {
        QString type;
        QString query;
        bet_customer_rows::KeysPtr keys;
        bool operator==(const CustomerSearch&) const = default;
    };
    std::unique_ptr<load_queue::LoadQueue<CustomerSearch, bet_customer_rows::Shown>> _customer_searches;
    std::map<QString, std::optional<long long>> _customer_selection;
    bool _suppress_customer_select_status = false;
    // The type whose list the rows show (empty before the first list): after a
    // switch to a type not loaded yet, the rows still show the other type.
    QString _shown_customer_type;
    // Customer lists by type: only the newest load of a type is shown; its
    // `on_done`s are told once that outcome is.
    std::map<QString, std::unique_ptr<load_queue::LoadQueue<CustomerLoad, bet_customer_rows::Prepared>>> _customer_loads;
    std::map<QString, std::vector<DoneFn>> _customer_done;
    // Counts the local reads of the customer list: only the newest one is shown.
    long long _customer_local_reads = 0;
    void _customer_load_ended(const QString& type);
    // The row that shows customer `id` of `type` now, or -1 when it is gone or another type is shown.
    int _row_of_customer(long long id, const QString& type) const;

    // ---- parse scheduling ----
    long long _parse_server_busy_dialog_gen = 0;
    bool _bet_content_parsing = false;
    bool _suppress_content_changed = false;
    QTimer* _parse_timer = nullptr;
    QTimer* _parse_immediate_timer = nullptr;
    bool _debounce_next_parse = false;
    long long _debounce_arm_token = 0;
    api_worker::ParseProgressBridge* _parse_progress_bridge = nullptr;
    QTimer* _parse_progress_throttle = nullptr;
    long long _pending_parse_progress_gen = 0;
    QString _pending_parse_progress_tip;

    // ---- submission, recent bets, entry aids ----
    bool _bet_submit_in_progress = false;
    // The creation of a batch's missing customers ("新建并继续").
    RequestOnce _multi_create;
    // An undo ("×" of a recent or today's order), from its question to its end.
    RequestOnce _undoing;
    // The customer list menu's writes, each from its question to its reply;
    // their entries are off meanwhile.
    RequestOnce _clearing_today;
    RequestOnce _clearing_all;
    RequestOnce _deleting_customer;
    Json _recent_bets = Json::array();
    // What one recent-bets load asked for (several asked during a load go as one).
    struct RecentLoad {
        bool force = false;
        bool scroll_to_top = false;
        bool offline = false;
        QString day;
        bool operator==(const RecentLoad&) const = default;
    };
    std::unique_ptr<load_queue::LoadQueue<RecentLoad, Json>> _recent_loads;
    // The `on_done` of every recent-bets request, told once the newest outcome is shown.
    std::vector<DoneFn> _recent_done;
    void _recent_load_ended();
    // A load that started before an undo or a cancellation would bring the undone row back.
    void _drop_recent_load_started_before_change();
    // Set while reload_recent_bets_from_server starts its load.
    bool _recent_ask_server = false;
    bool _main_tab_active = false;
    bool _external_hook_installed = false;
    bool _digit_speaker_failed = false;
    QString _last_ime_commit;
    QString _last_key_text;
    double _last_ime_at = 0.0;
    double _last_key_at = 0.0;

    // ---- pop-ups, created on first use ----
    QPointer<QWidget> _risk_monitor_popup;
    QPointer<QWidget> _quick_select;
    QPointer<QWidget> _edit_customer_popup;
    QPointer<QWidget> _customer_odds_popup;
    QPointer<QWidget> _add_customer_popup;
    QPointer<QWidget> _undo_popup;
    QPointer<QWidget> _detail_popup;
    QPointer<QWidget> _edit_popup;
    QPointer<QWidget> _multi_popup;
    QPointer<QWidget> _error_prone_popup;

    // ---- widgets ----
    QWidget* _root = nullptr;
    QSplitter* splitter_main = nullptr;
    QTabWidget* tab_customer_type = nullptr;
    QLabel* label_list_title = nullptr;
    QPushButton* btn_new_customer = nullptr;
    QListWidget* customer_list = nullptr;
    // Above the list: finds a customer among all of the list, shown or not.
    QLineEdit* edit_customer_search = nullptr;
    // Under it: "另有 N 项未显示".
    QLabel* _customer_rest = nullptr;
    QLabel* label_customer_badge = nullptr;
    QPushButton* btn_quick_select = nullptr;
    QPushButton* btn_risk_monitor = nullptr;
    QPushButton* btn_undo_bet = nullptr;
    QTextEdit* content_text = nullptr;
    QPushButton* btn_submit = nullptr;
    QPushButton* btn_paste = nullptr;
    QPushButton* btn_clear = nullptr;
    QCheckBox* chk_external_dbl_paste = nullptr;
    QCheckBox* chk_digit_speech = nullptr;
    QPushButton* btn_refresh_recent = nullptr;
    QTableWidget* table_recent = nullptr;
    QLabel* label_total = nullptr;
    QLabel* error_label = nullptr;
    QTextEdit* preview_text = nullptr;
    TableRowHoverController* _recent_hover = nullptr;
    QWidget* _parse_error_row = nullptr;
    QPushButton* btn_parse_retry = nullptr;
    LoadingOverlay* _parse_loading = nullptr;
    ContentFindBar* _content_find_bar = nullptr;
    std::vector<QShortcut*> _age_shortcuts;
    QShortcut* _submit_shortcut = nullptr;

    // ---- layout ----
    template <class W>
    W* _w(const char* name) const;
    void _load_ui();
    void _apply_button_styles();
    void _fix_left_panel_layout();
    void _fix_right_panel_layout();
    void _configure_recent_table();
    void _fix_center_panel_heights();
    static void _set_layout_stretch_for_widget(QLayout* layout, QWidget* widget, int stretch);
    void _ensure_parse_error_retry_row();
    void _retry_parse_from_error();
    void _ensure_parse_loading_overlay();
    void _set_parse_loading(bool visible);

    // ---- find and replace, age keys ----
    void _setup_content_find();
    void _show_content_find(bool replace = false);
    void _hide_content_find();
    void _position_content_find_bar(bool place_default = false);
    void _find_in_content(bool forward);
    void _replace_one_in_content();
    void _replace_all_in_content();
    void _setup_age_shortcuts();
    void _insert_age_via_shortcut(int age);

    // ---- keys and wiring ----
    void _bind_events();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void _update_submit_button();
    void _update_recent_table_scroll(int row_count);

    // ---- customer panel ----
    QString _customer_type() const;
    void _on_customer_tab_change(int index);
    void _update_customer_badge();
    // Prepares `items` here and applies them (the loads prepare on their worker).
    void _apply_customers_list(const Json& items, const Json& select_id = nullptr, bool rebuild_name_map = true);
    // Takes a prepared list over for the type shown: the cache, the parse's
    // list and index, the rows, the selection.
    void _apply_prepared_customers(bet_customer_rows::Prepared& prepared, const Json& select_id = nullptr);
    // Files a prepared list of a type not shown.
    void _file_prepared_customers(bet_customer_rows::Prepared& prepared);
    // Takes the list, keys and parse's list of `prepared` into the cache; the old ones go on a worker.
    void _take_prepared(bet_customer_rows::Prepared& prepared);
    // Fills the rows of `type`'s cached list: `shown` rows, then `pin` (a
    // customer beyond them) when given; the note counts the rest.
    void _fill_customer_rows(const QString& type, const bet_customer_rows::Shown& shown, std::optional<long long> pin);
    // Shows `type`'s cached list for the search text now and selects as a reload does.
    void _show_cached_customers(const QString& type, std::optional<long long> target);
    // The keys of `type`'s cached list (made here when the cache was set directly).
    bet_customer_rows::KeysPtr _keys_of_type(const QString& type);
    QString _customer_query() const;
    void _on_customer_search_changed();
    // Selects the customer at `position` of the cached list shown: its row, or one added for it.
    void _select_customer_at_position(std::size_t position, bool quiet_if_same);
    // Record of shown row `row` (null when none).
    Record _customer_row_record(int row) const;
    void _select_first_customer();
    bool _select_customer_by_id(const Json& customer_id, const std::optional<QString>& status_msg = std::nullopt);
    std::optional<QString> _auto_select_found_customers_from_multi(const std::optional<Json>& multi_data);
    void _select_multi_customer_before_parse(const QString& content);
    void _on_customer_select(int row);
    void _on_customer_double_click(QListWidgetItem* item);
    Record _customer_record_at_row(int row);
    void _on_customer_context_menu(const QPoint& pos);
    void _edit_customer_at_row(int row);
    QWidget* _ensure_customer_odds_popup();
    void _open_customer_odds_at_row(int row);
    void _view_customer_today_orders_at_row(int row);
    void _open_customer_risk_at_row(int row);

    // ---- customer maintenance ----
    void _clear_customer_records_at_row(int row, bool today);
    void _delete_customer_at_row(int row);
    // A customer write that failed, shown as the one rule says; a write
    // the server may hold reads the list again.
    void _show_customer_write_failure(const task_failure::WriteFailure& shown);
    void _on_customer_edited(long long customer_id, const QString& name, const QString& phone);
    void _new_customer();
    void _on_add_customer_submitted(const QString& name, const QString& phone);
    void _refresh_preview_for_selected_customer();
    QString _type_label() const;
    void _notify_customers_changed();
    bool _bet_input_enabled() const;
    void _update_bet_input_enabled();

    // ==== input and parsing (bet_tab_parse.cpp, bet_tab_aids.cpp) ====
    // What the background parses share with the screen (generation,
    // keywords, parser, name index, progress link).
    std::shared_ptr<bet_parse_shared::ParseShared> _shared;
    long long _parse_generation() const;
    std::shared_ptr<const bet_keywords::BetKeywordsConfig> _bet_keywords() const;
    QString _keywords_revision() const;
    bet_parse_shared::NameIndexPtr _customer_name_map() const;

    // parse cycle
    void do_parse();
    void _on_content_changed();
    void _arm_parse_debounce();
    static bool _key_edits_content_manually(const QKeyEvent* event);
    void _request_content_parse(bool debounce);
    static Json _parse_worker_task(const std::shared_ptr<bet_parse_shared::ParseShared>& shared, long long parse_gen,
                                   const QString& content, const QString& display_name,
                                   const std::function<bool()>& is_cancelled);
    static Json _cancelled_parse_payload(long long parse_gen, const QString& content = QString());
    // Takes the parse's lines out of `payload`.
    void _on_parse_worker_done(Json& payload);
    void _on_parse_worker_failed(std::exception_ptr exc, long long parse_gen);
    bool _parse_result_is_stale(long long parse_gen) const;
    void _maybe_finish_parsing(long long parse_gen);
    void _notify_parse_busy_start();
    void _notify_parse_busy_end();
    bool _assert_content_matches_last_parse(const QString& content);
    bool _has_parse_errors() const;
    void clear_content();

    // single-buyer result and preview
    void _apply_parse_result(const Json& result, long long parse_gen, const QString& content_snapshot);
    // The same, taking the lines out of `result` instead of copying them.
    void _take_parse_result(Json& result, long long parse_gen, const QString& content_snapshot);
    // Keeps a parse's lines; the lines they replace are freed on a worker.
    void _keep_parse_lines(Json lines, Json formatted);
    void _clear_preview();
    // Shows `html`: from the document the parse's worker made of that very
    // page when there is one, else read here.
    void _set_preview_html(const QString& html);
    // A preview page read into a document on the parse's worker (a 10-buyer
    // page of 40-55 KB held the window 20-40 ms when read here). Owned until
    // taken; one never taken is let go on the GUI thread.
    struct PreparedPreview {
        QString html;
        QFont font;
        QTextDocument* doc = nullptr;
        PreparedPreview() = default;
        PreparedPreview(const PreparedPreview&) = delete;
        PreparedPreview& operator=(const PreparedPreview&) = delete;
        ~PreparedPreview();
    };
    // The multi-buyer page of a worker's payload, read with `font` and handed
    // to `gui` (none: the payload has no such page).
    static std::shared_ptr<PreparedPreview> _prepare_preview(const Json& payload, const QFont& font, QThread* gui);
    // The worker's document of the result being applied: only for the parse
    // it came with.
    std::shared_ptr<PreparedPreview> _prepared_preview;
    static QString _format_preview_total(int segments, int bets, double amount);
    void _set_preview_total_label(int segments = 0, int bets = 0, double amount = 0.0);
    void _maybe_prompt_parse_issue_hints(const QString& content, const Json& formatted_results);
    // `texts`: the first three hints' texts, cut to what a notice shows.
    void _maybe_prompt_parse_issue_hints(const QString& content, const QStringList& texts);
    void _use_plain_copy_preview();

    // multi-buyer parse and progress
    int _count_multi_segments(const QString& content);
    void _show_multi_segment_over_limit(int count);
    static Json _compute_multi_parse(const std::shared_ptr<bet_parse_shared::ParseShared>& shared, const QString& content,
                                     const Json& multi_data, long long parse_gen,
                                     const std::function<bool()>& is_cancelled);
    static QString _build_multi_parse_progress_html(int done, int total, int max_concurrent, int cache_hits,
                                                    int fetch_count);
    void _on_multi_parse_progress(int done, int total, int max_concurrent, int cache_hits, int fetch_count,
                                  int parse_gen, const QString& progress_html);
    void _flush_parse_progress_preview();
    void _stop_parse_progress_updates();
    void _apply_multi_parse_payload(const QString& content_snapshot, const Json& payload, long long parse_gen);

    // error-prone review gate
    bool _compute_multi_review_pending(const QString& content, const Json& payload);
    void _prompt_multi_review_dialog(const QString& content);
    void _try_show_error_prone_review(const QString& content, bool force = false);
    QWidget* _ensure_error_prone_popup();
    void _on_error_prone_dismissed();
    void _on_error_prone_content_resolved(const QString& resolved_text);

    // error line, busy prompt, marks
    // `retry`: the failure is worth asking again (a reply that could not be read).
    void _set_parse_error(const QString& text, int http_status = 0, bool retry = false);
    static bool _parse_errors_indicate_server_busy(const QStringList& errors);
    static Json _sanitize_preview_segments(const Json& segments);
    void _maybe_prompt_parse_server_busy(const QStringList& errors, long long parse_gen);
    static QStringList _resolve_error_segments(const Json& result);
    void _with_suppressed_content_changed(const std::function<void()>& fn);
    void _clear_content_error_highlights_sync();
    void _reapply_content_error_highlights_for_current_text();
    void _apply_content_error_highlights(const std::optional<QStringList>& segments = std::nullopt,
                                         std::optional<long long> parse_gen = std::nullopt,
                                         const std::optional<QString>& content_snapshot = std::nullopt);

    // keywords and customer-name index
    void _apply_bet_keywords_config(const bet_keywords::BetKeywordsConfig& cfg, bool force = false);
    void _load_bet_keywords_async(bool force = false, DoneFn on_done = {});
    void _schedule_reparse_after_keyword_change();
    void _ensure_keywords_fresh(std::optional<bool> allow_network = std::nullopt);
    std::shared_ptr<const multi_segment::MultiSegmentParser> _segment_parser_or_none();
    void _store_customer_name(const QString& name, const Record& record);
    void _rebuild_customer_name_map(bool allow_network = true);
    std::optional<Json> _find_customer_by_name(const QString& name) const;
    // The panel's lists as the parse workers see them.
    void _publish_customer_lists();

    // quick-select pad
    void _toggle_quick_select();
    void _insert_keyword(const QString& keyword);
    void _on_batch_generate(const QString& mode);
    void _on_combo_generate(const QString& mode);
    struct SelectedRange {
        QString selected_text;
        int start = 0;
        int end = 0;
    };
    std::optional<SelectedRange> _selected_text_range() const;
    void _replace_selected_text(int start, int end, const QString& new_text);
    // What a generator of the pad works on: none when input is off or the
    // selection is blank (the status says why, with `hint` for the latter).
    std::optional<SelectedRange> _generator_selection(const QString& hint);
    // A generator refused the selection: its message, the selection shown again.
    void _refuse_generated(const SelectedRange& range, const QString& error);
    void _refocus_bet_content();
    void _apply_bet_content_focus();

    // digit speech, paste, double-click capture, tab activation
    std::unique_ptr<entry_aids::Speaker> _digit_speaker;
    std::unique_ptr<entry_aids::CaptureHook> _external_dblclick_hook;
    void _install_digit_speech_switch();
    void _warm_digit_speaker();
    void _on_digit_speech_toggled(bool checked);
    void _speak_typed_text(const QString& text, Qt::KeyboardModifiers modifiers, bool from_ime = false,
                           bool in_order = false);
    void _paste_clipboard();
    void _submit_by_shortcut();
    bool _external_dbl_paste_armed() const;
    void _on_external_dbl_paste_toggled(bool checked);
    void _sync_external_dblclick_listener();
    void _ensure_external_dblclick_hook();
    void _stop_external_double_click_paste();
    void _on_external_hook_started(bool ok);
    void _on_external_double_click_triggered();
    void _finish_external_double_click_paste();
    void _append_order_content_block(const QString& block_text);

    // The parser a shown review reads (the pop-up keeps a plain pointer).
    std::shared_ptr<const multi_segment::MultiSegmentParser> _review_parser;
    // Tests: called with every parse result that is applied (may throw, as
    // a failing application would).
    std::function<void(const Json&)> _on_parse_result_for_tests;
    // Tests: progress texts put on the overlay.
    int _progress_shown_for_tests = 0;
    // ==== end of input and parsing ====

    // ==== submission, recent bets, undo, edit and detail, pop-ups ====
    // (bet_tab_submit.cpp, bet_tab_multi_submit.cpp, bet_tab_recent.cpp,
    // bet_tab_undo.cpp, bet_tab_edit.cpp)

    // ---- single-buyer submission ----
    void do_submit();
    void _proceed_submit();
    void _submit_single_bet(const QString& content, long long customer_id, const Json& parsed_data);
    void _on_single_submit_done(const Json& data, const QString& submitted);
    // Submission over, whatever its outcome: the button comes back.
    void _end_submission();
    // Sum of each line's total, else its amount, else 0; ValueError for a
    // value that reads as no number.
    static double _parsed_items_total(const Json& items);
    // The key of the last direct submission that failed, kept with what it
    // sent: the same order sent again carries the same key, so a booking
    // whose reply was lost is not booked twice.
    struct DirectSubmitKey {
        QString fingerprint;
        QString key;
        // How a multi-buyer send under this key went, when it left the
        // outcome unknown: its batch request unanswered (the server may hold
        // the batch under its key), or one request per segment (under theirs).
        // The same text sent again goes the same way, so nothing is booked
        // under two keys.
        bool batch_unanswered = false;
        bool by_segments = false;
    };
    std::optional<DirectSubmitKey> _direct_submit_key;
    QString _direct_key_for(const QString& fingerprint);

    // ---- multi-buyer submission ----
    void _show_multi_segment_submit(const Json& multi_data);
    QWidget* _ensure_multi_popup();
    void _on_multi_confirm_submit();
    void _on_multi_create_and_submit();
    void _submit_multi_segments(const Json& multi_data);
    void _on_multi_submit_done(const Json& outcome, const Json& multi_data, const QString& submitted);

    // ---- recent bets ----
    Json _pending_bet_rows_for_recent() const;
    void _show_pending_recent_immediately(bool scroll_to_top = false);
    void _sync_recent_table(const Json& bets, bool scroll_to_top = false);
    void _fill_recent_table(const Json& bets, bool scroll_to_top = false);
    void _update_recent_row(int row, const Json& bet);
    // Gives each row the action cell of its kind: a cell of the right kind
    // stays (its buttons read the row's id when clicked), at most
    // RECENT_NEW_CELLS_PER_TURN are made a turn, the rest on the next turns.
    void _place_recent_action_cells();
    QWidget* _make_recent_action_cell(int kind);
    void _on_recent_action(QWidget* cell, char action);
    bool _recent_cells_pending = false;
    void _scroll_recent_table_to_top();
    // The "复" of a row the server refused: its order text to the clipboard.
    void _copy_refused_bet_text(const QString& raw);
    void _on_recent_row_double_click(int row, int column);
    bool _app_network_offline() const;
    std::optional<Json> _find_recent_bet(long long bet_id) const;
    void _merge_recent_loaded(const Json& rows, bool force, bool scroll_to_top);
    void _merge_recent_failed(const std::exception_ptr& error, bool scroll_to_top);

    // ---- undo ----
    void _undo_bet_by_id(long long bet_id);

    // ---- edit and detail ----
    void _open_edit_bet(long long bet_id, const QString& fallback_raw);
    void _view_recent_detail(long long bet_id);
    void _commit_edit_bet();
    BetEditDialog* _ensure_edit_popup();
    // `content`: raw_content, customer_id, customer_name, customer_type, details, customers.
    void _show_edit_bet_popup(long long bet_id, const Json& content, bool offline);
    Json _offline_edit_payload(long long bet_id, const QString& fallback_raw);
    Json _local_customers_for_edit();
    void _mark_app_offline();
    // Number of the newest opening of each pop-up: a fetch answers only
    // when no later opening was made.
    long long _edit_open_seq = 0;
    long long _detail_open_seq = 0;

    // ---- risk and today's-orders pop-ups ----
    void _open_risk_monitor();
    QWidget* _ensure_risk_monitor_popup();
    void _on_risk_monitor_visibility(bool visible);
    QWidget* _ensure_undo_popup();
    void _toggle_undo_dialog();
    void _show_today_orders_dialog();
    void _on_undo_popup_undo(long long bet_id);
    void _reload_undo_popup();
    // A visible today's-orders pop-up follows the selected customer.
    void _sync_undo_popup_customer();

    // Tests: called when a submission passes the running-work check.
    std::function<void()> _submit_started_for_tests;

private:
    void _report_slot_error(const char* where) const;
    void _file_customers_list(const QString& type, const Json& items);
    RecordList& _cached_list(const QString& type);
};
