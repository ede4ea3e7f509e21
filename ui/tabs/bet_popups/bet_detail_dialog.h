// The read-only pop-up of one recorded bet's stored detail lines. The owner
// loads the lines and hands them over with set_bet; the main window tells it
// when the network goes and comes back. GUI thread only.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>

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

}  // namespace bet_detail_dialog

class BetDetailDialog : public FloatingPanel, public main_tabs::NetworkAwarePopup {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit BetDetailDialog(QWidget* parent = nullptr);

    long long bet_id() const { return _bet_id; }
    // Shows one bet; neither shows nor raises the dialog.
    void set_bet(long long bet_id, const Json& details, bool offline = false,
                 const QString& empty_message = bet_detail_dialog::DEFAULT_EMPTY_MESSAGE);
    void set_network_available(bool available) override;

    long long _bet_id = 0;
    QLabel* _title = nullptr;
    QLabel* _offline_hint = nullptr;
    QPushButton* _btn_close = nullptr;
    QTableWidget* _table = nullptr;
    TableRowHoverController* _hover = nullptr;
};
