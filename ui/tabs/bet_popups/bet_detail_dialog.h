// The read-only pop-up of one recorded bet's stored detail lines. The owner
// loads the lines and hands them over with set_bet; the main window tells it
// when the network goes and comes back. GUI thread only, but for
// bet_detail_dialog::prepare.
//
// A reply of any size shows bounded: the first reply_bounds::ROWS_SHOWN
// lines with "另有 N 项未显示" under them, texts cut to their cell with the
// whole in the tool tip. Owners fetch on a worker and call prepare there, so
// that the GUI thread never walks or frees the rest; set_bet with the lines
// themselves prepares on the spot, for short lists.
#pragma once

#include <QString>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

#include "ui/order_table/order_table.h"

#include "ui/screen_api/main_tabs.h"
#include "ui/panels/floating_panel.h"

class QLabel;
class QPushButton;
class QTableWidget;
class TableRowHoverController;

namespace bet_detail_dialog {

inline const QString _OFFLINE_TIP = QStringLiteral("网络连接不可用，请检查网络");
inline const QString DEFAULT_EMPTY_MESSAGE = QStringLiteral("暂无明细数据");
inline const QString OFFLINE_TABLE_MESSAGE = QStringLiteral("网络不可用，无法加载明细");

// The lines the table shows and how many more the bet has.
struct Lines {
    std::vector<order_table::DetailRowView> shown;
    std::size_t rest = 0;
};
// The first reply_bounds::ROWS_SHOWN of stored lines (BetDetailRow records; none for no list). Any thread.
Lines prepare(const nlohmann::ordered_json& details);

}  // namespace bet_detail_dialog

class BetDetailDialog : public FloatingPanel, public main_tabs::NetworkAwarePopup {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit BetDetailDialog(QWidget* parent = nullptr);

    long long bet_id() const { return _bet_id; }
    // Shows one bet; neither shows nor raises the dialog.
    void set_bet(long long bet_id, const bet_detail_dialog::Lines& lines, bool offline = false,
                 const QString& empty_message = bet_detail_dialog::DEFAULT_EMPTY_MESSAGE);
    // The same, prepared here (short lists).
    void set_bet(long long bet_id, const Json& details, bool offline = false,
                 const QString& empty_message = bet_detail_dialog::DEFAULT_EMPTY_MESSAGE);
    void set_network_available(bool available) override;

    long long _bet_id = 0;
    QLabel* _title = nullptr;
    QLabel* _offline_hint = nullptr;
    QPushButton* _btn_close = nullptr;
    QTableWidget* _table = nullptr;
    // "另有 N 项未显示" under the table.
    QLabel* _rest_note = nullptr;
    TableRowHoverController* _hover = nullptr;
};
