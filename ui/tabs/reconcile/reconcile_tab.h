// "Tallimer": the day's reckoning with buyers and suppliers. Three inner
// pages show one reply of the reconciliation overview: the summary (per
// lottery, totals, bet-type wins) and the buyer and supplier tables, whose
// rows open a customer's win detail and settlement sheet.
//
// One load at a time; a load asked for while one runs is kept (the newest
// only) and sent, with the filters of that moment, when the running one ends.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/reconcile_service.h"
#include "services/results_service.h"
#include "ui/screen_api/main_tabs.h"
#include "ui/rules/load_queue.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;
class CustomerDetailDialog;
class CustomerSettlementDialog;
class QTableWidget;
class ReconcileTab;

namespace reconcile_tab {

// The filters of one request, in the order they are sent.
struct Filters {
    QString date;          // "yyyy-MM-dd"
    QString lottery_type;  // "", "澳门", "香港"
    QString status;        // "", "profit", "loss"
    bool operator==(const Filters&) const = default;
};

// What a customer row shows, read from its reply entry: a row whose entry
// reads the same as the one it shows (on the same day) is left as it is.
struct ShownRow {
    long long id = 0, bet_count = 0, total_bet = 0, total_win = 0, total_rebate = 0, net_profit = 0;
    std::string name, phone;
    std::size_t nav_index = 0;  // its place in the navigation list
    bool operator==(const ShownRow&) const = default;
};
struct ShownRows {
    QString date;
    std::vector<ShownRow> rows;
};

// The main window's tab widget as `window` holds it: the main window's
// `tab_widget`, or for another window its "tab_widget" property; else null.
QTabWidget* main_tab_widget_of(QWidget* window);

}  // namespace reconcile_tab

class ReconcileTab : public QWidget, public main_tabs::ReconcileTabApi {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static const QStringList _CUSTOMER_COLS;
    static const QString _TABLE_QSS;

    explicit ReconcileTab(main_tabs::StatusFn on_status, QWidget* parent = nullptr);

    // ReconcileTabApi
    QWidget* widget() override { return this; }
    void on_tab_activated() override;
    void refresh_if_needed(bool force) override;

    void refresh();
    reconcile_tab::Filters _filters() const;
    QString _lottery_filter() const;
    bool _is_visible_in_app() const;

    void _on_inner_tab_changed(int index);
    void _on_date_changed();
    void _on_extra_filter_changed();
    void _on_business_data_changed();
    void _apply_data(const Json& reply);

    // Summary page
    void _build_summary_panel();
    void _fit_summary_scroll();
    void _fill_bet_type_wins(const Json& items, long long house_profit_total = 0);

    // Customer pages
    QTableWidget* _make_customer_table();
    void _fill_customer_table(QTableWidget* table, const Json& rows, const QString& label);
    void _open_detail(long long customer_id, const QString& customer_name, const QString& query_date);
    void _open_settlement(long long customer_id, const QString& customer_name, const QString& query_date);
    // Made on first use with the main window as parent, then kept.
    CustomerDetailDialog* _ensure_detail_popup();
    CustomerSettlementDialog* _ensure_settlement_popup();
    // The navigation list of the page a sheet is opened from.
    const Json& _settlement_navigation() const;

    bool eventFilter(QObject* obj, QEvent* event) override;

    // ---- state ----
    main_tabs::StatusFn on_status;
    // Made with the tab and shared with the pop-ups; a load's task keeps its own reference.
    std::shared_ptr<ReconcileService> service;
    std::shared_ptr<BetService> _bets;
    std::shared_ptr<customer_service::CustomerService> _customers;
    std::shared_ptr<ResultsService> _results;
    // The customers (`id` above 0, `name`) of the last filled tables, in order.
    Json _buyers_nav = Json::array();
    Json _suppliers_nav = Json::array();
    // What the rows of each customer table show now (the refill leaves those that stay as they are).
    reconcile_tab::ShownRows _buyers_shown, _suppliers_shown;
    QPointer<CustomerDetailDialog> _detail_popup;
    QPointer<CustomerSettlementDialog> _settlement_popup;
    bool _loaded_once = false;
    long long _synced_business_version = -1;
    int _inner_tab_index = 0;
    // The filters of the reply on show: its rows open its day, not the picker's of the click.
    std::optional<reconcile_tab::Filters> _shown_filters;
    // The tab's loads, with the filters each was asked with.
    load_queue::LoadQueue<reconcile_tab::Filters, Json> _loads;
    // The business-data version when the newest load was sent: a change made while it runs is not in its reply.
    long long _sent_business_version = -1;
    // Loads sent so far (tests and the benchmark read it).
    int _loads_started = 0;
    // Tests and the benchmark without a server: nothing is loaded.
    bool _no_loads_for_tests = false;

    QTabWidget* inner_tabs = nullptr;
    QWidget* _filter_bar = nullptr;
    // "离线缓存" while the figures shown are the local copy.
    QLabel* _lbl_source = nullptr;
    QDateEdit* date_edit = nullptr;
    QLabel* _lbl_lottery = nullptr;
    QComboBox* combo_lottery = nullptr;
    QLabel* _lbl_status = nullptr;
    QComboBox* combo_status = nullptr;
    QPushButton* btn_filter = nullptr;
    QScrollArea* _summary_scroll = nullptr;
    QWidget* _summary_body = nullptr;
    QTableWidget* buyers_table = nullptr;
    QTableWidget* suppliers_table = nullptr;

    std::vector<QWidget*> _summary_sections;
    QWidget* _lottery_row = nullptr;
    QTableWidget* _tbl_hk = nullptr;
    QTableWidget* _tbl_macau = nullptr;
    QTableWidget* _tbl_totals = nullptr;
    QTableWidget* _tbl_bet_types = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _on_load_done(const reconcile_tab::Filters& filters, const Json& reply);
    void _on_load_failed(std::exception_ptr error);
};
