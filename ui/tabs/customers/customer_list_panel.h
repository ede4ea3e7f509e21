// One side's customer list (buyers or suppliers) inside the customers tab:
// a toolbar with search, sort, reload, new and batch actions over a table
// with a tick box and four actions per row. It only reads; every action goes
// to its host, the customers tab. GUI thread only.
//
// A list of any length is read and searched on a worker; the table shows the
// first ROWS_SHOWN customers the search matches and says how many more
// there are (a row widget costs time and memory on the GUI thread).
#pragma once

#include "services/customer_service.h"
#include "ui/rules/load_queue.h"

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

class CustomersTab;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QTableWidget;
class QTableWidgetItem;

namespace customer_list_panel {

using Json = nlohmann::ordered_json;

// (label shown, key sent), in combo-box order.
const std::vector<std::pair<QString, QString>>& _SORT_OPTIONS();
extern const QString _TABLE_STYLE;

// "MM-dd HH:mm" of a registration time, or its first 16 characters when it
// reads as no time; "" for an empty value.
QString _format_reg_time(const Json& ts);

// Widths of the name and phone columns for a viewport width and the sum of
// the other columns' widths.
std::pair<int, int> _name_phone_widths(int viewport_width, int fixed_width);

// Customers a list shows of one listing or one search: an office's whole
// list at a day's size, filled within one short turn.
inline constexpr std::size_t ROWS_SHOWN = 2000;

// What a row shows, made from its record off the GUI thread (a text of a
// megabyte takes milliseconds to read and cut).
struct _RowTexts {
    long long id = 0;
    QString name;  // whole: what the row's actions act for
    QString name_cell;
    QString name_tip;
    QString phone_cell;
    QString phone_tip;  // "" for a phone the cell shows whole
    QString time;
};
std::vector<_RowTexts> _row_texts(const Json& rows);

// A list as the worker that read or searched it leaves it for the table.
struct Listing {
    // Every listed row, in the list's order (what a search walks).
    std::shared_ptr<const Json> all;
    // Copies of the first ROWS_SHOWN rows that `query` matches, and what they show.
    Json shown = Json::array();
    std::vector<_RowTexts> texts;
    // Rows `query` matches in all.
    std::size_t matches = 0;
    // Served rows the list could not read.
    int left_out = 0;
    QString query;
    // The rows are the mirror's (the local copy): why and when (none for
    // the server's list and for a search).
    std::optional<customer_service::MirroredList> mirrored;
};

// "yyyy-MM-dd HH:mm:ss" (local time) of a time in seconds since the epoch:
// when a local copy was read.
QString _read_at_text(double seconds);

// Whether a row's name or phone holds `query` (trimmed; any case); a blank
// query matches every row.
bool _row_matches(const Json& row, const QString& query);
// For the worker that read `rows`: the rows with a usable id (a creation
// still waiting in the outbox has its temporary negative one), and the
// first of them `query` matches.
Listing _prepare(Json rows, const QString& query, int left_out = 0);
// `all` searched again for `query` (on a worker).
Listing _search(std::shared_ptr<const Json> all, const QString& query, int left_out);

}  // namespace customer_list_panel

class _CustomerListPanel : public QWidget {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr int _COL_CHECK = 0;
    static constexpr int _COL_NAME = 1;
    static constexpr int _COL_PHONE = 2;
    static constexpr int _COL_TIME = 3;
    static constexpr int _COL_ACTION = 4;

    _CustomerListPanel(const QString& customer_type, std::shared_ptr<customer_service::CustomerService> service,
                       CustomersTab* host);

    // A load's parameters: the order asked of the server and the search its rows are shown for.
    struct _LoadParams {
        QString sort;
        QString query;
        bool operator==(const _LoadParams&) const = default;
    };
    // A search of the rows listed last.
    struct _SearchParams {
        QString query;
        std::shared_ptr<const Json> all;
        int left_out = 0;
        bool operator==(const _SearchParams&) const = default;
    };

    void refresh(bool async_load = true, bool force = false);
    // The list from the local copy (the mirror's rows with the waiting writes
    // over them), read in the background, asking the server nothing: a change
    // the outbox holds shows at once, and its delivery notice brings the
    // listing. Never shown over a server load running or waiting.
    void refresh_from_local_copy();
    void _clear_selection();
    Json _selected_rows() const;

    QString label() const;
    // "买家共 n 人" / "上家共 n 人" on the status line, once the list was filled.
    void _report_count() const;
    // The status line says a load of the panel shown failed.
    void _report_failure(const QString& why) const;
    // What the rows about to be shown are. A server load's: the server's list
    // (the mark goes) or the mirror's in its place (marked, with why and
    // when). A local read's: marked unless the list it follows was the
    // server's answer, with the mark of that list when it had one.
    void _take_source(const customer_list_panel::Listing& listing, bool local_read);
    // A server load failed with no list: the local copy still shown (if
    // it is) stands in for it, with its failure.
    void _take_failure(const QString& why);
    // The mark and the note say what _mirrored says.
    void _show_source();
    void _refresh_from_server();
    void _on_sort_changed(int index);
    // Shows a listing or a search's result (taking its rows over).
    void _show(customer_list_panel::Listing& listing);
    // The rows shown replaced by `rows`, showing `texts` (made from them here when not given).
    void _fill(Json rows);
    void _fill(Json rows, std::vector<customer_list_panel::_RowTexts> texts);
    QString _query() const;
    void _on_search_changed();
    void _sync_name_phone_columns();
    void _on_item_changed(QTableWidgetItem* item);
    void _on_section_resized(int index, int old_size, int new_size);
    void _update_batch_buttons();
    void _toggle_select_all(int state);
    void _batch_odds();
    void _batch_delete();
    void _delete_one(long long id, const QString& name);
    void _clear_one(long long id, const QString& name);
    void _on_row_double_click(int row, int column);
    // Action cells are built for the rows in view (and `margin` rows around
    // them) as they come into view: four buttons on every row of a long list
    // would make each fill take seconds. A refill keeps the cells it finds and
    // binds them to their row's new customer.
    void _ensure_action_cells(int margin = _ACTION_CELL_MARGIN);
    static constexpr int _ACTION_CELL_MARGIN = 10;
    QWidget* _action_cell();
    void _bind_action_cell(QWidget* cell, int row);
    // The whole name and id of each row shown, for its action cell.
    std::vector<std::pair<long long, QString>> _row_names;

    const QString customer_type;
    std::shared_ptr<customer_service::CustomerService> _service;
    CustomersTab* _host;
    bool _filled_once = false;
    int _left_out = 0;
    // Every row listed last (null before the first listing), and the rows shown of it.
    std::shared_ptr<const Json> _all;
    Json _rows = Json::array();
    // Rows the search shown matches in all.
    std::size_t _matches = 0;
    QString _sort = QStringLiteral("id_desc");
    // Loads by sort key and search: only the newest one's list or failure is shown.
    load_queue::LoadQueue<_LoadParams, customer_list_panel::Listing> _loads;
    load_queue::LoadQueue<_SearchParams, customer_list_panel::Listing> _searches;
    // Counts the local reads: only the newest one fills the table.
    long long _local_reads = 0;

    QLineEdit* edit_search = nullptr;
    QComboBox* combo_sort = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_new = nullptr;
    QPushButton* btn_default_odds = nullptr;  // buyer side only
    QPushButton* btn_batch_odds = nullptr;
    QPushButton* btn_batch_del = nullptr;
    QCheckBox* chk_select_all = nullptr;
    QTableWidget* table = nullptr;
    // "另有 N 项未显示" under the table.
    QLabel* _rest = nullptr;
    // The red "离线缓存" mark by the title, and the note above the table of
    // why and since when the list shown is the local copy.
    QLabel* _mark = nullptr;
    QLabel* _copy_note = nullptr;
    // The local copy shown: why and when; none while the server's list is.
    std::optional<customer_service::MirroredList> _mirrored;
    // Whether the list shown last came from a server load that answered.
    bool _server_list_shown = false;
    // The failure of the last server load, "" after one that answered.
    QString _last_failure;

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
