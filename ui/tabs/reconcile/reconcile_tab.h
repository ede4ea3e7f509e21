// "Tallimer": the day's reckoning with buyers and suppliers. Three inner
// pages show one reply of the reconciliation overview: the summary (per
// lottery, totals, bet-type wins) and the buyer and supplier tables, whose
// rows open a customer's win detail and settlement sheet.
//
// One load at a time; a load asked for while one runs is kept (the newest
// only) and sent, with the filters of that moment, when the running one ends.
// The load's worker reads the reply and makes what the tables show of it
// (reconcile_rows): the first customers and bet types, their texts cut, the
// rest counted under the table ("另有 N 项未显示").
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
#include "ui/tabs/reconcile/reconcile_rows.h"
#include "ui/screen_api/main_tabs.h"
#include "ui/rules/load_queue.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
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

// What the rows of a customer table show, on which day: a row made the same
// as the one it shows (on the same day) is left as it is.
struct ShownRows {
    QString date;
    std::vector<reconcile_rows::CustomerRow> rows;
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
    // The reply's rows made here, then shown (tests and the benchmark).
    void _apply_data(const Json& reply);
    // Shows what a load's worker made of its reply (its rows taken over).
    // `hidden_pages_later`: a customer table whose page is not in view is
    // filled on a later turn (two pages of a day's size in one turn hold the
    // window too long); showing its page fills it at once.
    void _apply_overview(reconcile_rows::Overview& overview, bool hidden_pages_later = false);
    // Whether a customer table still waits for its rows.
    bool _fills_pending() const { return _buyers_pending || _suppliers_pending; }
    // Fills `table` now if its rows wait.
    void _fill_pending(QTableWidget* table);

    // Summary page
    void _build_summary_panel();
    void _fit_summary_scroll();
    void _fill_bet_type_wins(const Json& items, long long house_profit_total = 0);
    void _fill_bet_type_rows(const reconcile_rows::BetTypeRows& rows, long long house_profit_total = 0);

    // Customer pages
    QTableWidget* _make_customer_table();
    void _fill_customer_table(QTableWidget* table, const Json& rows, const QString& label);
    // The same from rows made beforehand (their rows and navigation taken over).
    void _fill_customer_rows(QTableWidget* table, reconcile_rows::CustomerRows& rows, const QString& label);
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
    load_queue::LoadQueue<reconcile_tab::Filters, reconcile_rows::Overview> _loads;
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
    // "另有 N 项未显示" under each customer table and under the bet types.
    QLabel* _buyers_rest = nullptr;
    QLabel* _suppliers_rest = nullptr;
    QLabel* _bet_types_rest = nullptr;
    // The rows a hidden customer table waits for, and the turn that fills them.
    std::optional<reconcile_rows::CustomerRows> _buyers_pending, _suppliers_pending;
    QTimer* _pending_fills = nullptr;

    std::vector<QWidget*> _summary_sections;
    QWidget* _lottery_row = nullptr;
    QTableWidget* _tbl_hk = nullptr;
    QTableWidget* _tbl_macau = nullptr;
    QTableWidget* _tbl_totals = nullptr;
    QTableWidget* _tbl_bet_types = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _on_load_done(const reconcile_tab::Filters& filters, reconcile_rows::Overview& overview);
    void _on_load_failed(std::exception_ptr error);
};
