// What the main window needs of its six tabs and its four corner dialogs,
// and the shape of the factories that build them.
//
// A tab class implements its interface next to QWidget (the system
// configuration tab derives from SystemConfigTabBase for its signals); the
// window's own factories are in ui/app/tab_factories.h.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace customer_service {
class CustomerService;
}

namespace main_tabs {

using StatusFn = std::function<void(const QString&)>;
// Called with "bet" or "customers": the screen that changed customers.
using CustomersChangedFn = std::function<void(const QString& source)>;
using DoneFn = std::function<void()>;

// A pop-up of the bet-entry screen that is told when the network goes and
// comes back (the edit, detail and undo dialogs).
class NetworkAwarePopup {
public:
    virtual ~NetworkAwarePopup() = default;
    virtual void set_network_available(bool available) = 0;
    // Only the undo dialog reloads when the network comes back.
    virtual void reload() {}
};

// The bet-entry screen's pop-ups; each null until first created. A pop-up
// that takes network notices also implements NetworkAwarePopup.
struct BetTabPopups {
    QPointer<QWidget> undo_popup;
    QPointer<QWidget> edit_popup;
    QPointer<QWidget> detail_popup;
    QPointer<QWidget> multi_popup;
    QPointer<QWidget> error_prone_popup;
    QPointer<QWidget> quick_select;
    QPointer<QWidget> risk_monitor_popup;
};

// "下单"
class BetTabApi {
public:
    virtual ~BetTabApi() = default;
    virtual QWidget* widget() = 0;
    virtual customer_service::CustomerService& customers() = 0;
    virtual void set_main_tab_active(bool active) = 0;
    // Each callback runs once its load has finished, success or not.
    virtual void load_initial_data(DoneFn on_customers_done, DoneFn on_recent_bets_done, DoneFn on_keywords_done) = 0;
    virtual void refresh_keywords(bool force) = 0;
    virtual void refresh_customers(bool async_load, DoneFn on_done) = 0;
    virtual void refresh_recent_bets(bool async_load, bool force, bool scroll_to_top, DoneFn on_done) = 0;
    // A forced background reload that asks the server even while the window
    // still counts as offline: the outbox has just reached it.
    virtual void reload_recent_bets_from_server(bool scroll_to_top) { refresh_recent_bets(true, true, scroll_to_top, {}); }
    virtual void _refresh_risk_monitor_if_visible() = 0;
    virtual BetTabPopups popups() = 0;
};

// "客户"
class CustomersTabApi {
public:
    virtual ~CustomersTabApi() = default;
    virtual QWidget* widget() = 0;
    virtual customer_service::CustomerService& service() = 0;
    virtual void refresh(bool async_load, bool force) = 0;
};

// "记录"
class BetsTabApi {
public:
    virtual ~BetsTabApi() = default;
    virtual QWidget* widget() = 0;
    virtual void on_tab_activated() = 0;
    // Confirms, clears the business data; `on_success` only after a success.
    virtual void clear_data(DoneFn on_success) = 0;
};

// "开奖结算"
class ResultsTabApi {
public:
    virtual ~ResultsTabApi() = default;
    virtual QWidget* widget() = 0;
    // While a load runs it returns at once without calling `on_done`.
    virtual void refresh_history(std::optional<int> page, bool startup, DoneFn on_done) = 0;
};

// "Tallimer"
class ReconcileTabApi {
public:
    virtual ~ReconcileTabApi() = default;
    virtual QWidget* widget() = 0;
    virtual void on_tab_activated() = 0;
    virtual void refresh_if_needed(bool force) = 0;
};

// "系统配置"
class SystemConfigTabBase : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void on_tab_activated() = 0;
    virtual void focus_zodiac_panel() = 0;
    // Selects the zodiac page and calls `cb` once, from the event loop, when
    // it shows the loaded configuration (also when loading failed).
    virtual void when_zodiac_panel_ready(DoneFn cb) = 0;
    virtual void _open_wipe_login_password() = 0;
    // Close-down: edits still waiting for their save go out now (bounded).
    virtual void flush_pending_saves() {}

signals:
    void zodiac_mapping_ready(bool ready);
    void wipe_login_password_ready();
    void wipe_login_password_cleared();
    void wipe_login_password_reset_abandoned();
};

// A corner window: tutorials, feedback, operator management, own password.
class CornerDialogApi {
public:
    virtual ~CornerDialogApi() = default;
    virtual QWidget* widget() = 0;
    virtual void open_dialog() = 0;
};

struct TabContext {
    StatusFn on_status;
    CustomersChangedFn on_customers_changed;
    DoneFn on_parse_busy_start;
    DoneFn on_parse_busy_end;
    // A screen ends the session (own password changed): the window stops its
    // heartbeat, polls and gates before the screen's last notice.
    DoneFn on_session_ending;
    BetTabApi* bet_tab = nullptr;  // for the system configuration tab
    bool show_wipe_login_button = false;
    QWidget* window = nullptr;     // parent of the corner dialogs
};

// Each factory returns an object whose widget() the window takes over
// (a tab: the tab widget owns it; a dialog: a child of the window).
struct Factories {
    std::function<BetTabApi*(const TabContext&)> bet_tab;
    std::function<CustomersTabApi*(const TabContext&)> customers_tab;
    std::function<BetsTabApi*(const TabContext&)> bets_tab;
    std::function<ResultsTabApi*(const TabContext&)> results_tab;
    std::function<ReconcileTabApi*(const TabContext&)> reconcile_tab;
    std::function<SystemConfigTabBase*(const TabContext&)> system_config_tab;
    std::function<CornerDialogApi*(const TabContext&)> tutorial_dialog;
    // `on_unread_changed` gets the unread count whenever the hidden window learns one.
    std::function<CornerDialogApi*(const TabContext&, std::function<void(int)> on_unread_changed)> feedback_dialog;
    std::function<CornerDialogApi*(const TabContext&)> operator_management_dialog;
    // `on_password_changed` runs after a successful change (session already cleared).
    std::function<CornerDialogApi*(const TabContext&, DoneFn on_password_changed)> change_password_dialog;
};

}  // namespace main_tabs
