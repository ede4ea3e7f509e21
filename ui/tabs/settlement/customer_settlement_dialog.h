// The settlement sheet: one customer's settled bets of one business day in
// a frameless, edge-resizable floating panel, as painted columns of at most
// 20 rows, 7 columns a page, with a footer of win-type statistics, the
// rebate and the totals. The reconciliation tab creates one sheet with the
// main window as parent, keeps it, and for each opening calls
// set_customer_navigation with its shown customer table and then
// open_for_customer. Two red floaters below the panel step to the previous
// and next customer of that table; a click on a bet's amount opens the bet
// for editing. GUI thread only; loads and fetches run on workers.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"
#include "ui/tabs/settlement/settlement_data.h"

class BetEditDialog;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class ReconcileService;
class ResultsService;
class _SettlementColumn;
class _SettlementLoadingOverlay;
class _SettlementNavFloater;
namespace bet_service {
class BetService;
}
namespace customer_service {
class CustomerService;
}

namespace customer_settlement_dialog {

// Makes a label's text selectable by mouse and keyboard.
void _apply_text_selectable(QLabel* lbl);
// A footer line: 9 pt #212529 on transparent, bold on request; not in a layout.
QLabel* _make_stat_label(const QString& text, bool bold = false);
// "特(47)：100*47=4700": the footer text of one statistics entry.
QString _stat_line_text(const StatEntry& entry);
// "总计1000-500-30=470（负）"; throws (values::ValueError) for a result out
// of the range of whole amounts (_final_result).
QString _totals_line_text(long long total_bet, long long total_win, long long total_rebate);
// Top-left corner of the previous-customer floater below a panel's frame
// (the next one stands 60 px further right): centred, 7 empty rows below.
QPoint _nav_floaters_origin(const QRect& frame);
// "买家结算单 · 张三  日期: 2024-06-01" (the id stands in for an empty name).
// Code points of the customer's name the title shows (the whole in its tool
// tip): a name of any length leaves the pager and "×" where they are.
inline constexpr int _TITLE_NAME_CHARS = 20;
QString _sheet_title(long long customer_id, const QString& customer_name, const QString& query_date);

// What one load of the sheet asks for.
struct SheetLoad {
    long long customer_id = 0;
    QString date;
    QString lottery_type;
    bool keep_page = false;
    bool operator==(const SheetLoad&) const = default;
};

}  // namespace customer_settlement_dialog

class CustomerSettlementDialog : public FramelessResizeMixin {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using StatusFn = std::function<void(const QString&)>;

    // Services that are not given are made by the sheet. `parent` (the main
    // window) is also the anchor of the sheet and the parent of its edit pop-up.
    explicit CustomerSettlementDialog(std::shared_ptr<ReconcileService> service = {},
                                      std::shared_ptr<bet_service::BetService> bets = {},
                                      std::shared_ptr<customer_service::CustomerService> customers = {},
                                      std::shared_ptr<ResultsService> results = {}, StatusFn on_status = {},
                                      QWidget* parent = nullptr);
    ~CustomerSettlementDialog() override;

    // ---- what the reconciliation tab calls ----
    // Entries (`id`, `name`) of the shown customer table, in table order,
    // and the chosen customer's id. Call before open_for_customer.
    void set_customer_navigation(const Json& customers, long long current_id);
    // `query_date` "yyyy-MM-dd"; `lottery_type` empty for all lotteries.
    void open_for_customer(long long customer_id, const QString& customer_name, const QString& query_date,
                           const QString& lottery_type = {});

    // ---- overlay ----
    void _set_loading_overlay(bool visible, long long token);
    void _position_loading_overlay();

    // ---- loading and footer ----
    void _load(bool keep_page = false);
    void _on_loaded(const customer_settlement_dialog::SheetLoad& load,
                    customer_settlement_dialog::SettlementPayload& payload);
    void _on_load_failed(std::exception_ptr error);
    void _apply_prepared(customer_settlement_dialog::SettlementPayload payload, bool keep_page);
    void _apply_win_type_stats(const std::vector<customer_settlement_dialog::StatEntry>& stats);
    void _add_footer_line(const QString& text, bool bold = false, bool selectable = false);
    void _clear_columns();
    static void _clear_layout(QLayout* layout);
    void _clear_stats();

    // ---- paging and fit ----
    int _page_count() const;
    const customer_settlement_dialog::PageLayout& _ensure_page_layout(int page_index);
    void _update_pager();
    void _prev_page();
    void _next_page();
    void _render_page();
    void _finish_render_page(long long token);
    void _fit_cols_body_geometry();
    // Height the panel leaves the column area between header and footer (0 while hidden).
    int _cols_room_height() const;
    void _schedule_cols_fit(int delay_ms = 48);
    void _deferred_cols_fit();

    // ---- customer navigation ----
    void _update_nav_buttons();
    void _nav_switch(int delta);
    void _switch_to_customer(long long customer_id, const QString& customer_name);
    // The title naming the customer (cut), the whole name in its tool tip.
    void _set_title(long long customer_id, const QString& customer_name, const QString& day);
    void _position_nav_floaters();
    void _raise_nav_stack();
    void _hide_nav_floaters();
    void _hook_app_activation(bool hook);
    void _on_app_activation(Qt::ApplicationState state);

    // ---- window behaviour ----
    int _frameless_resize_hit(const QPoint& local) const override;
    bool _contains_global_point(const QPoint& global_pos) const override;
    bool _widget_under_nav_floater(const QWidget* widget) const;
    void _frameless_resize_attach_children() override;
    void _frameless_resize_detach_nav();
    void _frameless_resize_detach_page_columns();
    void _release_owned_windows();
    void _frameless_resize_after(bool was_resizing) override;
    QList<QWidget*> _owned_tool_windows() const override;

    // ---- editing a bet ----
    void _on_amount_clicked(long long bet_id);
    void _after_edit_saved();

    // Test seam: called with "apply" once the footer of a sheet is built and
    // with "column" after each column is put in; it may throw.
    static std::function<void(const char* stage)> _fault_hook_for_tests;

    // ---- state ----
    std::shared_ptr<ReconcileService> _service;
    std::shared_ptr<bet_service::BetService> _bets;
    std::shared_ptr<customer_service::CustomerService> _customers;
    std::shared_ptr<ResultsService> _results;
    StatusFn _on_status;
    long long _customer_id = 0;
    QPointer<BetEditDialog> _edit_popup;
    Json _nav_customers = Json::array();
    int _nav_index = -1;
    _SettlementNavFloater* _nav_prev_win = nullptr;
    _SettlementNavFloater* _nav_next_win = nullptr;
    QTimer* _cols_fit_timer = nullptr;
    std::vector<customer_settlement_dialog::SettlementItem> _all_items;
    customer_settlement_dialog::PageLayouts _page_layouts;
    int _page_index = 0;
    QList<QPointer<_SettlementColumn>> _page_columns;
    long long _render_token = 0;
    // The sheet's loads; `_load_token` is the number of the newest one sent, which the overlay follows.
    load_queue::LoadQueue<customer_settlement_dialog::SheetLoad,
                          std::shared_ptr<customer_settlement_dialog::SettlementPayload>>
        _loads;
    long long _load_token = 0;
    int _page_row_count = 0;
    int _page_col_count = 0;
    QString _query_date;
    QString _lottery_type;
    bool _app_activation_hooked = false;
    // Application-state changes received through the hook (tests).
    int _app_activation_calls = 0;
    // Only the newest amount click may open the edit pop-up.
    long long _edit_fetch_token = 0;

    // ---- widgets ----
    QWidget* _header_wrap = nullptr;
    QLabel* _lbl_title = nullptr;
    QLabel* _lbl_source = nullptr;  // "离线缓存" while the sheet is the local copy
    QWidget* _pager_wrap = nullptr;
    QPushButton* _btn_page_prev = nullptr;
    QLabel* _lbl_page = nullptr;
    QPushButton* _btn_page_next = nullptr;
    QPushButton* _btn_close = nullptr;
    QScrollArea* _cols_scroll = nullptr;
    QWidget* _scroll_host = nullptr;
    QWidget* _cols_body = nullptr;
    QHBoxLayout* _cols_lay = nullptr;
    _SettlementLoadingOverlay* _load_overlay = nullptr;
    QWidget* _stats_box = nullptr;
    QVBoxLayout* _stats_root_lay = nullptr;
    QWidget* _stats_win_wrap = nullptr;
    QHBoxLayout* _stats_win_lay = nullptr;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _status(const QString& text) const;
    QMetaObject::Connection _app_state_connection;
};
