// One customer's stored bets of one business day, a page at a time, from
// "customer_bets.php", with each bet's detail lines, editing and undo. Tells
// its owner through `changed` after an undo or a saved edit. GUI thread only.
#pragma once

#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"
#include "ui/rules/request_once.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"

#include <QDate>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class BetEditDialog;
class StoredBetEditFlow;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class ResultsService;
class TablePagerBar;
class TableRowHoverController;
namespace bet_service {
class BetService;
}
namespace customer_service {
class CustomerService;
}

namespace customer_bets_dialog {

// The local day the picker starts on (tests give their own).
void set_today_for_tests(std::function<QDate()> today);
QDate _today();

// The date of the first ten characters of a text, written YYYY-MM-DD with
// one- or two-digit month and day; nullopt when they are no valid date.
std::optional<QDate> _parse_day(const QString& text);

// What one load asked for: its reply is applied with these, not with the widgets of its arrival.
struct Load {
    long long customer_id = 0;
    QString day;
    int page = 1;
    int size = 0;
    int offset = 0;
    bool operator==(const Load&) const = default;
};

}  // namespace customer_bets_dialog

class CustomerBetsDialog : public FloatingPanel {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using StatusFn = std::function<void(const QString&)>;

    CustomerBetsDialog(std::shared_ptr<customer_service::CustomerService> customers,
                       std::shared_ptr<bet_service::BetService> bets, StatusFn on_status = {},
                       QWidget* parent = nullptr);

    void open_for_customer(long long customer_id, const QString& customer_name,
                           const std::optional<QString>& query_date = std::nullopt);

    void _on_date_changed();
    void _on_page_changed(int page);
    void _load();
    void _apply_query_date(const QString& date_text);
    void _apply_loaded(const Json& reply, const customer_bets_dialog::Load& load);
    void _load_failed(const customer_bets_dialog::Load& load, std::exception_ptr error);
    void _on_detail(long long bet_id);
    void _on_edit(long long bet_id, const QString& raw_content);
    void _after_edit_saved();
    void _on_undo(long long bet_id);
    // The edit pop-up of the shared flow (null until the first edit opened).
    BetEditDialog* _edit_popup() const;

    QList<QWidget*> _owned_tool_windows() const override;

    std::shared_ptr<customer_service::CustomerService> _customers;
    std::shared_ptr<bet_service::BetService> _bets;
    std::shared_ptr<ResultsService> _results;
    StatusFn _on_status;
    long long _customer_id = 0;
    QString _customer_name;
    bool _reset_date_on_load = false;
    // Set while the one reload of a day the picker was moved to is on its way.
    bool _date_follow_up = false;
    QPointer<BetDetailDialog> _detail_popup;
    // The shared edit flow of a stored bet, hosted here: the pop-up is
    // parented on and centred over this dialog; a save reloads and signals.
    StoredBetEditFlow* _edit_flow = nullptr;
    // One undo at a time, from its question to its reply.
    RequestOnce _undoing;
    QLabel* _lbl_title = nullptr;
    QDateEdit* date_edit = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_close = nullptr;
    TablePagerBar* _pager = nullptr;
    QTableWidget* table = nullptr;
    TableRowHoverController* _hover = nullptr;
    std::unique_ptr<load_queue::LoadQueue<customer_bets_dialog::Load, Json>> _loads;
    // A bet's lines for the detail pop-up, by bet id: only the newest click's open it.
    std::unique_ptr<load_queue::LoadQueue<long long, bet_detail_dialog::Lines>> _detail_loads;

signals:
    void changed();
};
