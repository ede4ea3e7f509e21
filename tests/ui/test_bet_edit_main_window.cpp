// The bet-entry screen's edit and detail pop-ups in the real main window:
// its offline notices reach the visible ones.
#include "tests/ui/support_main_window.h"
#include "ui/tabs/bet_detail_dialog.h"
#include "ui/tabs/bet_edit_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

using namespace testsupport;
using namespace brindle_app;

namespace {

TEST_F(MainWindowTest, OfflineNoticesReachTheVisibleEditAndDetailPopups) {
    BrindleApp& w = open_window();
    auto* edit = new BetEditDialog(&w);
    auto* detail = new BetDetailDialog(&w);
    log_.popups.edit_popup = edit;
    log_.popups.detail_popup = detail;
    edit->set_customers(Json::array({{{"id", 7}, {"name", "张三"}}}));
    edit->load_bet(1001, QStringLiteral("香港 特码 01 各10"), 7, QStringLiteral("张三"), QStringLiteral("buyer"),
                   Json::array());
    edit->show_centered(&w);
    detail->set_bet(1001, Json::array({{{"id", 1}, {"lottery_type", "香港"}, {"bet_data", "01"}}}));
    detail->show_centered(&w);

    w._set_network_offline(true);
    EXPECT_TRUE(edit->_offline_hint->isVisible());
    EXPECT_EQ(edit->_offline_hint->text(), QStringLiteral("网络连接不可用，请检查网络"));
    EXPECT_FALSE(edit->_btn_save->isEnabled());
    EXPECT_TRUE(detail->_offline_hint->isVisible());
    EXPECT_EQ(detail->_table->rowCount(), 1);  // the rows stay

    w._set_network_offline(false);
    EXPECT_FALSE(edit->_offline_hint->isVisible());
    EXPECT_TRUE(edit->_btn_save->isEnabled());
    EXPECT_FALSE(detail->_offline_hint->isVisible());

    // A hidden pop-up is not told.
    detail->hide();
    w._set_network_offline(true);
    EXPECT_FALSE(detail->_offline_hint->isVisible());
    EXPECT_TRUE(edit->_offline_hint->isVisible());
}

}  // namespace
