// The records tab "记录": the stored bets of one business day, filtered by a
// keyword of the entered text, one page of 50 at a time; under the list the
// selected bet's entered text and detail lines. Rows are edited through the
// shared edit flow and undone directly on the server; the main window's
// "清空数据" clears the tenant's business data through clear_data.
// GUI thread only; every server call runs in the background.
//
// A reply of any size shows bounded, cut on the load's worker: a page of the
// list holds no more rows than it asked for, the selected bet shows its
// first reply_bounds::ROWS_SHOWN lines with "另有 N 项未显示" under them;
// server texts are cut to their cell with the whole in the tool tip, the
// bet's text in its box to bets_tab::RAW_TEXT_CHARS. An edit still starts
// from the whole text. The row buttons of a page past the first
// CELL_BATCH_ROWS rows come on later turns of the event loop.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "ui/screen_api/main_tabs.h"
#include "ui/rules/load_queue.h"
#include "ui/rules/request_once.h"

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTextEdit;
class ResultsService;
class StoredBetEditFlow;
class TablePagerBar;
class TableRowHoverController;
class BetEditDialog;
namespace bet_service {
class BetService;
}
namespace customer_service {
class CustomerService;
}

namespace bets_tab {
// Code points of the selected bet's text in the box under the list (a
// read-only box of four lines; 20,000 take it about 30 ms to lay out).
inline constexpr int RAW_TEXT_CHARS = 2000;
// Row buttons made in one turn of the event loop (a cell of two styled
// buttons takes about 1.5 ms to make; a page of 50 at once held the window
// for 80 ms).
inline constexpr int CELL_BATCH_ROWS = 6;
// What one list load asks for; its reply is shown under these, not under the widgets of the moment.
struct ListLoad {
    QString date;
    QString keyword;
    int page = 1;
    int limit = 0;
    int offset = 0;
    std::optional<long long> preserve_bet_id;
    bool operator==(const ListLoad&) const = default;
};

// One line of the selected bet as its cells show it, the whole texts
// (玩法, 内容, 单注, 注数, 小计, 彩种).
struct DetailLine {
    std::array<QString, 6> cells;
};
// The first reply_bounds::ROWS_SHOWN lines of a bet and how many more it has.
struct DetailLines {
    std::vector<DetailLine> shown;
    std::size_t rest = 0;
};
// Made on the worker that read the lines (BetDetailRow records), which frees the reply. Any thread.
DetailLines detail_lines(const nlohmann::ordered_json& details);
// The list reply cut on its worker to the rows the page asked for (at most
// reply_bounds::ROWS_SHOWN). Any thread.
void bound_list(nlohmann::ordered_json& reply, int limit);
}  // namespace bets_tab

class BetsTab : public QWidget, public main_tabs::BetsTabApi {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr int _COL_CUSTOMER = 0;
    static constexpr int _COL_TYPE = 1;
    static constexpr int _COL_LOTTERY = 2;
    static constexpr int _COL_AMOUNT = 3;
    static constexpr int _COL_TIME = 4;
    static constexpr int _COL_ACTION = 5;

    explicit BetsTab(main_tabs::StatusFn on_status, QWidget* parent = nullptr);
    ~BetsTab() override;

    // ---- the main window's side ----
    QWidget* widget() override { return this; }
    void on_tab_activated() override;
    void clear_data(main_tabs::DoneFn on_success) override;

    // ---- the list ----
    void refresh(bool async_load = true, std::optional<long long> preserve_bet_id = std::nullopt);
    std::optional<long long> _bet_id_at_row(int row) const;
    // `date` and `keyword` are those of the query that the reply answers.
    void _fill_bets_table(const Json& result, std::optional<long long> preserve_bet_id, const QString& date,
                          const QString& keyword);
    QString _query_date() const;
    void _on_date_changed();
    void _run_query();
    void _on_page_changed(int page);
    // Error steps of the newest list load and of the newest detail load.
    void _on_list_failed(std::exception_ptr error);
    void _on_detail_failed(std::exception_ptr error);

    // ---- the detail lines ----
    void _on_bet_select();
    void _on_bet_cell_clicked(int row, int column);
    void _on_bet_double_click(int row, int column);
    void _load_bet_details_for_row(int row);
    void _fill_detail_table(const bets_tab::DetailLines& lines);
    void _clear_detail_panel();

    // ---- editing, undo ----
    void _on_edit(long long bet_id, const QString& raw_content);
    void _on_undo_row(long long bet_id);
    // The row buttons of rows `from` on, a batch a turn, while fill `gen` is the newest.
    void _fill_action_cells(long long gen, int from);
    void _set_action_cell(int row);
    BetEditDialog* _edit_popup() const;

    main_tabs::StatusFn on_status;
    std::shared_ptr<bet_service::BetService> service;
    std::shared_ptr<customer_service::CustomerService> customers;
    std::shared_ptr<ResultsService> _results;
    Json _bets_cache = Json::array();
    StoredBetEditFlow* _edit = nullptr;
    // The list's loads and the selected bet's detail loads (by bet id).
    load_queue::LoadQueue<bets_tab::ListLoad, Json> _list_loads;
    load_queue::LoadQueue<long long, bets_tab::DetailLines> _detail_loads;
    // An undo, and the wipe of the business data: each one at a time, from
    // its question to its reply.
    RequestOnce _undoing;
    RequestOnce _clearing;
    // The row whose lines a selection change has just asked for (-1: none).
    int _row_loaded_by_selection = -1;
    long long _fill_gen = 0;  // number of the newest list fill, for its later cell batches

    QDateEdit* date_edit = nullptr;
    QLineEdit* edit_keyword = nullptr;
    QPushButton* btn_query = nullptr;
    TablePagerBar* _pager = nullptr;
    QSplitter* _splitter = nullptr;
    QTableWidget* bets_table = nullptr;
    TableRowHoverController* _hover = nullptr;
    QTextEdit* raw_text = nullptr;
    QTableWidget* detail_table = nullptr;
    // "另有 N 项未显示" under the lines.
    QLabel* _detail_rest = nullptr;

private:
    void _build_ui();
    void _status(const QString& text) const;
    void _on_list_loaded(const bets_tab::ListLoad& load, const Json& reply);
    void _on_detail_loaded(long long bet_id, const bets_tab::DetailLines& lines);
};
