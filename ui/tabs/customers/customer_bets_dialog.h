// One customer's stored bets of one business day, a page at a time, from
// "customer_bets.php", with each bet's detail lines, editing and undo. Tells
// its owner through `changed` after an undo or a saved edit. A page's cell
// texts are cut to what a cell shows on the worker that read it, the whole in
// the tool tips and in what an edit takes; a long customer name is cut in the
// title, the whole in its tool tip. GUI thread only.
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
#include <vector>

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

// Rows whose "改 详 ×" are built in one turn: three buttons a row cost about
// a millisecond, a page of 50 at once held the window for too long.
inline constexpr int CELL_BATCH_ROWS = 12;

// What the customer's name takes of the title at most.
inline constexpr int _TITLE_NAME_PX = 160;

// What one bet's row shows: its text whole (what an edit takes) and the cell
// texts cut, with their tool tips where a cell shows less than the whole.
struct RowTexts {
    long long id = 0;
    QString raw;
    QString lottery;
    QString lottery_tip;
    QString content;
    QString content_tip;
    QString time;
    QString time_tip;
};
// The rows of a reply's `bets`, for any thread.
std::vector<RowTexts> _row_texts(const nlohmann::ordered_json& bets);

// One page as its worker read it.
struct Page {
    nlohmann::ordered_json reply;
    std::vector<RowTexts> rows;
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
    // `rows`: the reply's rows as the worker made them (none: made here).
    void _apply_loaded(const Json& reply, const customer_bets_dialog::Load& load,
                       const std::vector<customer_bets_dialog::RowTexts>* rows = nullptr);
    void _load_failed(const customer_bets_dialog::Load& load, std::exception_ptr error);
    // The action cells of rows `from` on, a batch this turn, the next batch a turn later.
    void _fill_action_cells(long long fill, int from);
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
    // A failed load, said in the pop-up; the rows kept marked as the earlier copy.
    QLabel* _failure = nullptr;
    // Whose rows of which day are on show, and when they were read ("HH:mm:ss").
    std::optional<customer_bets_dialog::Load> _shown_load;
    QString _shown_name;
    QString _read_at;
    QDateEdit* date_edit = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_close = nullptr;
    TablePagerBar* _pager = nullptr;
    QTableWidget* table = nullptr;
    TableRowHoverController* _hover = nullptr;
    // The rows shown (what their action cells act on) and the fill they came from.
    std::vector<customer_bets_dialog::RowTexts> _shown;
    long long _fill = 0;
    std::unique_ptr<load_queue::LoadQueue<customer_bets_dialog::Load, customer_bets_dialog::Page>> _loads;
    // A bet's lines for the detail pop-up, by bet id: only the newest click's open it.
    std::unique_ptr<load_queue::LoadQueue<long long, bet_detail_dialog::Lines>> _detail_loads;

signals:
    void changed();
};
