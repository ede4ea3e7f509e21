// The settlement sheet in the real main window against the double, parented
// on it as the reconciliation tab parents it: a customer's sheet of 300 bets
// paged through, the sheet resized, the next customer opened.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "tests/support/fake_settlement_model.h"
#include "tests/ui/support_main_window.h"
#include "ui/tabs/settlement/customer_settlement_dialog.h"
#include "ui/tabs/settlement/settlement_column.h"
#include "ui/tabs/settlement/settlement_nav_floater.h"

using namespace testsupport;
using testdouble::FakeSettlementModel;

namespace {

// Opens the sheet as a child of the real main window and takes it through paging, a resize and a
// switch of customer. Status texts reach the window's label through the callback handed to the
// sheet; the load waits read that label, and the sheet's own fields then confirm what is shown.
// The steps build on one another: the date and size left by earlier steps are checked again after
// the switch.
TEST_F(MainWindowTest, ASheetOnTheWindowPagesResizesAndMovesOnToTheNextCustomer) {
    FakeSettlementModel model(server_);
    model.set_sheet(7, FakeSettlementModel::sheet(300, 1, 2, true, 12));
    model.set_sheet(8, FakeSettlementModel::sheet(12, 5000, 1));
    BrindleApp& w = open_window();
    settle();
    w.resize(1400, 900);
    pump_for(std::chrono::milliseconds(20));

    QPointer<CustomerSettlementDialog> sheet = new CustomerSettlementDialog({}, {}, {}, {}, log_.context.on_status, &w);
    EXPECT_EQ(sheet->app_anchor(), &w);
    sheet->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);  // the offscreen screen is narrower
    sheet->set_customer_navigation(Json::array({{{"id", 7}, {"name", "张三"}}, {{"id", 8}, {"name", "李四"}}}), 7);
    sheet->open_for_customer(7, QStringLiteral("张三"), QStringLiteral("2024-06-01"));
    ASSERT_TRUE(pump_until([&] { return w.label_status->text() == QStringLiteral("结算单已加载"); }));
    pump_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->size(), QSize(1100, 670));
    EXPECT_EQ(sheet->_page_count(), 3);
    // The 140 bets of a full page fill seven columns of 20. Page three is left with 300 - 2 * 140
    // = 20 bets, which fill one.
    EXPECT_EQ(sheet->_page_columns.size(), 7);
    EXPECT_TRUE(sheet->_pager_wrap->isVisible());
    EXPECT_TRUE(sheet->_nav_next_win->isVisible());

    QTest::mouseClick(sheet->_btn_page_next, Qt::LeftButton);
    QTest::mouseClick(sheet->_btn_page_next, Qt::LeftButton);
    EXPECT_EQ(sheet->_lbl_page->text(), QStringLiteral("第 3/3 页（本页最多 140 条，共 300 条）"));
    EXPECT_EQ(sheet->_page_columns.size(), 1);
    EXPECT_EQ(sheet->_page_columns[0]->row_count(), 20);
    // Bet ids run from 1, so the page that starts at index 280 opens with 281, and page two with
    // 141.
    EXPECT_EQ(sheet->_page_columns[0]->_rows.front().bet_raw_id, 281);
    QTest::mouseClick(sheet->_btn_page_prev, Qt::LeftButton);
    EXPECT_EQ(sheet->_page_columns.size(), 7);
    EXPECT_EQ(sheet->_page_columns[0]->_rows.front().bet_raw_id, 141);

    // A narrower sheet: after the debounced fit the page scrolls sideways
    // and the footer still follows the columns.
    sheet->resize(820, 640);
    ASSERT_TRUE(pump_until([&] {
        return sheet->_cols_scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded;
    }, std::chrono::seconds(2)));
    pump_for(std::chrono::milliseconds(60));
    EXPECT_GT(sheet->_cols_body->width(), sheet->_cols_scroll->width());
    // Top plus height is written out because QRect::bottom() is one pixel less.
    EXPECT_EQ(sheet->_nav_prev_win->pos().y(), sheet->frameGeometry().top() + sheet->frameGeometry().height() + 7);

    QTest::mouseClick(sheet->_nav_next_win->button, Qt::LeftButton);
    // The label still holds the same text from the first load, so it cannot announce the second
    // one alone. The customer id and the 12 items tell the sheets apart.
    ASSERT_TRUE(pump_until([&] {
        return sheet->_customer_id == 8 && w.label_status->text() == QStringLiteral("结算单已加载") &&
               !sheet->_all_items.empty() && sheet->_all_items.size() == 12;
    }));
    EXPECT_EQ(sheet->_page_index, 0);
    EXPECT_TRUE(sheet->_pager_wrap->isHidden());
    EXPECT_EQ(sheet->_lbl_title->text(), QStringLiteral("买家结算单 · 李四  日期: 2024-06-01"));
    EXPECT_EQ(sheet->size(), QSize(820, 640));
    // One request per customer: paging and resizing work on the bets already loaded.
    EXPECT_EQ(model.requested_customers(), (std::vector<long long>{7, 8}));

    sheet->hide();
    // The window is held by reference and outlives this body, but the local model does not, so the
    // sheet is not left for its parent to delete.
    delete sheet.data();
}

}  // namespace
