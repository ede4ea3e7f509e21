// The main window's tab "客户": the buyer and supplier lists, and the upkeep
// of customers (add, change, odds, a customer's bets, delete, clear). The
// panels hand every action here; the tab owns the pop-ups and the writes,
// reloads what changed and tells the main window. GUI thread only.
#pragma once

#include "ui/screen_api/main_tabs.h"
#include "ui/rules/request_once.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <nlohmann/json.hpp>

class AddCustomerDialog;
class CustomerBetsDialog;
class CustomerOddsDialog;
class DefaultCustomerOddsDialog;
class EditCustomerDialog;
class QTabWidget;
class _CustomerListPanel;
namespace bet_service {
class BetService;
}
namespace customer_service {
class CustomerService;
}
namespace task_failure {
struct WriteFailure;
}

class CustomersTab : public QWidget, public main_tabs::CustomersTabApi {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit CustomersTab(main_tabs::StatusFn on_status, QWidget* parent = nullptr,
                          main_tabs::CustomersChangedFn on_customers_changed = {});
    ~CustomersTab() override;

    // CustomersTabApi
    QWidget* widget() override { return this; }
    customer_service::CustomerService& service() override { return *_service; }
    void refresh(bool async_load = true, bool force = false) override;
    // After a change: the page shown reloads now (from the local copy when
    // the change waits in the outbox: its delivery notice brings the
    // listing), the other page once it is shown again, so one change lists
    // each list once.
    void refresh_after_change(bool force, bool held_in_outbox = false);

    void open_add_customer();
    void open_edit_customer(long long customer_id, const QString& name, const QString& phone,
                            const QString& customer_type);
    void open_default_odds();
    void open_odds(long long customer_id, const QString& customer_name);
    void open_odds_batch(const Json& customers);
    void open_bets(long long customer_id, const QString& customer_name);
    void delete_one(long long cid, const QString& name, const QString& customer_type);
    void delete_batch(const Json& customers);
    void clear_records(long long cid, const QString& name, const QString& customer_type);

    void _notify_customers_changed();
    // A customer write that failed, shown as the one rule says; a write
    // the server may hold reads the list of its type again.
    void _show_write_failure(const QString& customer_type, const task_failure::WriteFailure& shown);
    _CustomerListPanel* _current_panel() const;
    _CustomerListPanel* _panel_of(const QString& customer_type) const;
    void _on_tab_changed(int index);
    void _on_customer_created(const QString& name, const QString& phone);
    void _on_customer_updated(long long customer_id, const QString& name, const QString& phone);
    CustomerOddsDialog* _ensure_odds_popup();
    DefaultCustomerOddsDialog* _ensure_default_odds_popup();
    CustomerBetsDialog* _ensure_bets_popup();

    main_tabs::StatusFn on_status;
    main_tabs::CustomersChangedFn _on_customers_changed;
    // The tab's one customer service (`service()` hands it to the main window).
    std::shared_ptr<customer_service::CustomerService> _service;
    std::shared_ptr<bet_service::BetService> bets;
    QPointer<AddCustomerDialog> _add_popup;
    QPointer<EditCustomerDialog> _edit_popup;
    QPointer<CustomerOddsDialog> _odds_popup;
    QPointer<DefaultCustomerOddsDialog> _default_odds_popup;
    QPointer<CustomerBetsDialog> _bets_popup;
    // Deletions (one or a batch) and clearings, each one at a time from its
    // question to its reply.
    RequestOnce _deleting;
    RequestOnce _clearing;
    QString _active_type = QStringLiteral("buyer");
    // The page whose list changed while it was not shown: reloaded when shown.
    bool _reload_hidden_page = false;
    QTabWidget* tabs = nullptr;
    _CustomerListPanel* panel_buyer = nullptr;
    _CustomerListPanel* panel_supplier = nullptr;

private:
    void _status(const QString& text) const;
};
