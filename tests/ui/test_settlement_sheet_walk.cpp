// A walk through the settlement sheet in the real main window against the
// doubles: a sheet parented on the window with a navigation list, the next
// and previous customer, a bet's odds edited from its amount and saved (the
// sheet reloads on its page), the sheet dragged by an edge and by its header
// with the floaters following. Runs offscreen in the suite; under
// xvfb-run with QT_QPA_PLATFORM=xcb the same walk runs on a real X server.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>

#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_settlement_model.h"
#include "tests/ui/support_bet_edit.h"
#include "tests/ui/support_main_window.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/tabs/settlement/customer_settlement_dialog.h"
#include "ui/tabs/settlement/settlement_column.h"
#include "ui/tabs/settlement/settlement_nav_floater.h"

using namespace testsupport;
using testdouble::FakeSettlementModel;
using namespace customer_settlement_dialog;

namespace {

bool click_amount(CustomerSettlementDialog* sheet, long long bet_id) {
    for (const auto& col : sheet->_page_columns) {
        int y = _COL_HEADER_H;
        for (const ColumnRow& r : col->_rows) {
            if (r.bet_raw_id == bet_id) {
                QTest::mouseClick(col, Qt::LeftButton, {}, QPoint(col->_amount_w / 2, y + r.row_h / 2));
                return true;
            }
            y += r.row_h;
        }
    }
    return false;
}

QPoint floater_origin(CustomerSettlementDialog* sheet) {
    return _nav_floaters_origin(sheet->frameGeometry());
}

TEST_F(MainWindowTest, StepThroughCustomersEditAnOddsFromTheSheetAndDragIt) {
    testdouble::FakeBetsModel bets_model(server_);
    testdouble::FakeCustomersModel customers_model(server_);
    const long long zhang = customers_model.seed("张三");
    const long long li = customers_model.seed("李四");
    const long long bet = bets_model.seed(zhang, "香港 特码 01,02 各10",
                                          Json::array({detail_line("01", 40), detail_line("02", 45)}));
    FakeSettlementModel sheets(server_);
    sheets.set_raw_content(bet, Json{{"raw_content", "香港 特码 01,02 各10"}, {"customer_id", zhang},
                                     {"customer_name", "张三"}, {"customer_type", "buyer"}});
    Json zhang_sheet = FakeSettlementModel::sheet(160, 1, 1);
    zhang_sheet["bet_records"][150]["id"] = bet;
    sheets.set_sheet(zhang, zhang_sheet);
    sheets.set_sheet(li, FakeSettlementModel::sheet(5, 900, 1));
    FramelessResizeMixin::set_system_resize_for_tests([](QWindow*, Qt::Edges) { return false; });

    BrindleApp& w = open_window();
    settle();
    w.resize(1400, 950);
    pump_for(std::chrono::milliseconds(20));
    QPointer<CustomerSettlementDialog> sheet = new CustomerSettlementDialog({}, {}, {}, {}, log_.context.on_status, &w);
    sheet->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);  // the offscreen screen is narrower
    auto loaded = [&] { return w.label_status->text() == QStringLiteral("结算单已加载"); };

    sheet->set_customer_navigation(
        Json::array({{{"id", zhang}, {"name", "张三"}}, {{"id", li}, {"name", "李四"}}}), zhang);
    sheet->open_for_customer(zhang, QStringLiteral("张三"), QStringLiteral("2024-06-01"));
    ASSERT_TRUE(pump_until(loaded));
    pump_for(std::chrono::milliseconds(60));
    EXPECT_EQ(sheet->_nav_prev_win->pos(), floater_origin(sheet));
    EXPECT_FALSE(sheet->_nav_prev_win->button->isEnabled());
    EXPECT_EQ(sheet->_nav_prev_win->button->toolTip(), QStringLiteral("已是第一位"));
    EXPECT_EQ(sheet->_nav_next_win->button->toolTip(), QStringLiteral("下一个：李四"));

    // Next customer and back.
    QTest::mouseClick(sheet->_nav_next_win->button, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return loaded() && sheet->_all_items.size() == 5; }));
    EXPECT_EQ(sheet->_lbl_title->text(), QStringLiteral("买家结算单 · 李四  日期: 2024-06-01"));
    QTest::mouseClick(sheet->_nav_prev_win->button, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return loaded() && sheet->_all_items.size() == 160; }));

    // Page 2, the bet's amount, its second line's odds, save.
    QTest::mouseClick(sheet->_btn_page_next, Qt::LeftButton);
    ASSERT_EQ(sheet->_page_index, 1);
    ASSERT_TRUE(click_amount(sheet, bet));
    ASSERT_TRUE(pump_until([&] { return sheet->_edit_popup && sheet->_edit_popup->isVisible(); }));
    pump_for(std::chrono::milliseconds(50));
    BetEditDialog* edit = sheet->_edit_popup;
    EXPECT_EQ(edit->parentWidget(), &w);
    ASSERT_EQ(edit->_preview_table->rowCount(), 2);
    edit->activateWindow();
    QApplication::setActiveWindow(edit);
    ASSERT_NE(type_odds_into(edit->_preview_table, 1, QStringLiteral("48.00")), nullptr);
    QTest::mouseClick(edit->_btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] {
        return server_.request_count("update_bet.php") >= 1 && api_worker::live_worker_count() == 0 && loaded();
    }));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(bets_model.orders().at(0).parsed_data.at(1)["odds"], 48.0);
    EXPECT_EQ(bets_model.orders().at(0).parsed_data.at(0)["odds"], 40.0);
    EXPECT_EQ(sheet->_page_index, 1);  // reloaded on its page
    EXPECT_FALSE(edit->isVisible());     // the save routine hid it
    // Back on 张三 the sheet came from the memory cache; the save's new
    // business-data version made the reload ask the server again.
    EXPECT_EQ(sheets.requested_customers(), (std::vector<long long>{zhang, li, zhang}));

    // Dragged by the right edge: wider, the floaters follow once the drag ends.
    const QSize before = sheet->size();
    const QPoint edge(sheet->width() - 3, sheet->height() / 2);
    QTest::mousePress(sheet, Qt::LeftButton, {}, edge);
    QTest::mouseMove(sheet, edge + QPoint(60, 0));
    QTest::mouseRelease(sheet, Qt::LeftButton, {}, edge + QPoint(60, 0));
    ASSERT_TRUE(pump_until([&] { return sheet->_nav_prev_win->pos() == floater_origin(sheet); }, std::chrono::seconds(2)));
    EXPECT_EQ(sheet->width(), before.width() + 60);
    EXPECT_FALSE(sheet->_frameless_resizing);
    EXPECT_TRUE(sheet->updatesEnabled());

    // Dragged by its header: moved, the floaters with it.
    const QPoint in_header = sheet->_header_wrap->mapTo(sheet.data(), QPoint(200, sheet->_header_wrap->height() / 2));
    const QPoint at = sheet->pos();
    QTest::mousePress(sheet, Qt::LeftButton, {}, in_header);
    QTest::mouseMove(sheet, in_header + QPoint(-30, 25));
    QTest::mouseRelease(sheet, Qt::LeftButton, {}, in_header + QPoint(-30, 25));
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sheet->pos(), at + QPoint(-30, 25));
    EXPECT_EQ(sheet->_nav_prev_win->pos(), floater_origin(sheet));
    EXPECT_EQ(sheet->size(), QSize(before.width() + 60, before.height()));

    FramelessResizeMixin::set_system_resize_for_tests(nullptr);
    delete sheet.data();
    // The pop-up is the window's child, not the sheet's.
    EXPECT_TRUE(w.findChildren<BetEditDialog*>().contains(edit));
}

}  // namespace
