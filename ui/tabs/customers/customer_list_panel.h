// One side's customer list (buyers or suppliers) inside the customers tab:
// a toolbar with sort, reload, new and batch actions over a table with a
// tick box and four actions per row. It only reads; every action goes to
// its host, the customers tab. GUI thread only.
#pragma once

#include "ui/rules/load_queue.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

class CustomersTab;
class QCheckBox;
class QComboBox;
class QPushButton;
class QResizeEvent;
class QTableWidget;
class QTableWidgetItem;
namespace customer_service {
class CustomerService;
}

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
    void _refresh_from_server();
    void _on_sort_changed(int index);
    // `left_out`: served rows the list could not read (said on the status line).
    void _fill(const Json& rows, int left_out = 0);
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

    const QString customer_type;
    std::shared_ptr<customer_service::CustomerService> _service;
    CustomersTab* _host;
    bool _filled_once = false;
    int _left_out = 0;
    Json _rows = Json::array();
    QString _sort = QStringLiteral("id_desc");
    // Loads by sort key: only the newest one's list or failure is shown.
    load_queue::LoadQueue<QString, Json> _loads;
    // Counts the local reads: only the newest one fills the table.
    long long _local_reads = 0;

    QComboBox* combo_sort = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_new = nullptr;
    QPushButton* btn_default_odds = nullptr;  // buyer side only
    QPushButton* btn_batch_odds = nullptr;
    QPushButton* btn_batch_del = nullptr;
    QCheckBox* chk_select_all = nullptr;
    QTableWidget* table = nullptr;

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
