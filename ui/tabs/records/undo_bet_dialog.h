// The bet-entry screen's pop-up of one customer's orders of today "当天订单",
// page by page: on the first page the orders still waiting in the outbox
// come first ("待写入"), then the stored ones, from the server or, while the
// main window is offline or the server cannot be reached, from the mirror.
// The dialog writes nothing: edit, detail and undo go to its owner through
// its signals, and the owner asks outbox_id_for_bet / bet_row about a row.
//
//   auto* dlg = new UndoBetDialog(main_window);       // once, kept for reuse
//   connect(dlg, &UndoBetDialog::undo_clicked, ...);  // edit_clicked, detail_clicked
//   dlg->open_for_customer(id, name, bets, "buyer");
//   dlg->show_centered(main_window);
//
// A reply of any size shows bounded: the first reply_bounds::ROWS_SHOWN
// stored rows of a page, cut on the load's worker, with "另有 N 项未显示"
// under them; server texts cut to their cell and the customer's name in the
// title to _TITLE_NAME_PX, the whole in the tool tip. Edit and detail still
// get the whole text.
//
// GUI thread only; the load runs in the background.
#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "ui/screen_api/main_tabs.h"
#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"

class QLabel;
class QPushButton;
class QTableWidget;
class TablePagerBar;
class TableRowHoverController;
namespace bet_service {
class BetService;
}

namespace undo_bet_dialog {

using Json = nlohmann::ordered_json;

inline constexpr int UNDO_ACTION_COL_WIDTH = 96;
// Action cells made in one turn of the event loop; the rest follow on the
// next turns, so a full page never holds the GUI thread for long.
inline constexpr int CELL_BATCH_ROWS = 12;
inline const QString _OFFLINE_TIP = QStringLiteral("网络连接不可用，请检查网络");
// How wide the customer's name may be in the title, so the pager stays in view.
inline constexpr int _TITLE_NAME_PX = 240;

// What a load reads, captured on the GUI thread.
struct LoadRequest {
    long long customer_id = 0;
    int page = 1;
    int page_size = 50;
    int offset = 0;
    bool prefer_local = false;  // the main window is offline: no network call
    // The customer is still queued (negative id): only its waiting rows.
    bool pending_only = false;
    bool operator==(const LoadRequest&) const = default;
};

// The background step: {bets, total, _pending, _offline}, the stored rows
// cut to the first reply_bounds::ROWS_SHOWN (the count of the rest under
// reply_bounds::LEFT_OUT_KEY). Runs on a worker thread and reads only the
// request, the outbox and the bet service.
Json load_page(bet_service::BetService& bets, const LoadRequest& request);

// & < > " ' as character entities.
QString _escape_html(const QString& text);

}  // namespace undo_bet_dialog

class UndoBetDialog : public FloatingPanel, public main_tabs::NetworkAwarePopup {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr int _COL_SEQ = 0;
    static constexpr int _COL_LOTTERY = 1;
    static constexpr int _COL_CONTENT = 2;
    static constexpr int _COL_AMOUNT = 3;
    static constexpr int _COL_TIME = 4;
    static constexpr int _COL_ACTION = 5;

    explicit UndoBetDialog(QWidget* parent = nullptr);

    // Today's orders of that customer from page 1; returns at once. A type
    // other than "buyer" or "supplier" is taken as "buyer".
    void open_for_customer(long long customer_id, const QString& customer_name,
                           std::shared_ptr<bet_service::BetService> bet_service,
                           const QString& customer_type = QStringLiteral("buyer"));
    // Follows the screen's selected customer while the dialog is visible.
    void sync_selected_customer(std::optional<long long> customer_id, const QString& customer_name = {},
                                const QString& customer_type = QStringLiteral("buyer"),
                                std::shared_ptr<bet_service::BetService> bet_service = nullptr);
    // Loads the current page again.
    void reload() override;
    void set_network_available(bool available) override;

    // The outbox entry behind a listed waiting row with this id (> 0), else nullopt.
    std::optional<long long> outbox_id_for_bet(long long bet_id) const;
    // The first listed row with this id.
    std::optional<Json> bet_row(long long bet_id) const;

    bool _app_network_offline() const;
    void _on_page_changed(int page);
    void _load();
    void _ok(long long seq, long long customer_id, int page, bool prefer_local, const Json& result);
    void _err(long long seq, bool prefer_local, std::exception_ptr error);
    void _apply_title(bool loading = false, bool empty = false, bool offline = false);
    void _fill_table();
    void _on_row_double_click(int row, int column);
    QString _action_cell_key(int row) const;
    void _set_action_cell(int row);
    void _fill_action_cells(long long gen, int from);

    Json _bets = Json::array();
    long long _customer_id = 0;
    QString _customer_name;
    QString _customer_type = QStringLiteral("buyer");
    std::shared_ptr<bet_service::BetService> _bet_service;
    long long _load_seq = 0;
    // Page loads, one at a time: a reload asked during one goes after it.
    // `_load_seq` counts the loads sent (and every change of the customer
    // shown); a reply applies only while it is still the newest.
    struct PageLoad {
        undo_bet_dialog::LoadRequest request;
        std::shared_ptr<bet_service::BetService> service;
        bool operator==(const PageLoad&) const = default;
    };
    std::unique_ptr<load_queue::LoadQueue<PageLoad, Json>> _loads;
    long long _running_seq = 0;
    long long _fill_gen = 0;  // number of the newest fill, for its later cell batches

    QLabel* _title = nullptr;
    QLabel* _offline_hint = nullptr;
    TablePagerBar* _pager = nullptr;
    QPushButton* _btn_close = nullptr;
    QTableWidget* table = nullptr;
    // "另有 N 项未显示" under the table.
    QLabel* _rest = nullptr;
    TableRowHoverController* _hover = nullptr;

signals:
    void edit_clicked(long long bet_id, const QString& raw_content);
    void detail_clicked(long long bet_id);
    void undo_clicked(long long bet_id);

private:
    void _show_customer_state(bool loading);
};
