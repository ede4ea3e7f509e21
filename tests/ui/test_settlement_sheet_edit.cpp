// Editing a bet from the settlement sheet against the doubles: the fetch
// behind an amount click (text record, detail lines, customers), the one
// edit pop-up it opens, quick clicks answered out of order, failures, and
// the save with the reload that keeps the page.
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QPlainTextEdit>

#include "tests/services/support_request_log.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/ui/support_settlement_sheet.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"

using namespace testsupport;
using namespace customer_settlement_dialog;

namespace {

// Clicks bets on a loaded settlement sheet and checks which requests go out, which pop-up appears
// and what a save does to the page. The fixture seeds two customers and two bets, then gives the
// text records and a 300-bet sheet for customer 7 to a settlement double on the same server as the
// other models. The tests open that sheet, wait for it to load, then click the amount cell or call
// its handler directly. A successful fetch runs text record, details, customers, pop-up; a save
// adds the update and a reload of the sheet.
Json line(const char* number, double odds) {
    return Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", number}, {"amount", 10},
                {"count", 1},            {"total", 10},       {"odds", odds}};
}

// The bets and customers doubles are built with the fixture, before SetUp runs. The settlement
// double sits behind a pointer so that it can be created later, after the seeding, and register
// its handlers last.
class SheetEditTest : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        zhang = customers_model.seed("张三");
        customers_model.seed("李四", "supplier");
        a = bets_model.seed(zhang, "香港 特码 01 10", Json::array({line("01", 47)}));
        b = bets_model.seed(zhang, "香港 特码 02 10", Json::array({line("02", 47)}));
        // The text records (registered last: they win over any other model's).
        sheets = std::make_unique<FakeSettlementModel>(server);
        sheets->set_raw_content(a, Json{{"raw_content", "香港 特码 01 10"}, {"customer_id", zhang},
                                       {"customer_name", "张三"}, {"customer_type", "buyer"}});
        // Unlike the record for a, this one has no customer_type, so tests that click b also cover
        // the missing field.
        sheets->set_raw_content(b, Json{{"raw_content", "香港 特码 02 10"}, {"customer_id", zhang},
                                       {"customer_name", "张三"}});
        Json sheet = FakeSettlementModel::sheet(300, 1, 0);
        sheet["bet_records"][0]["id"] = a;
        sheet["bet_records"][1]["id"] = b;
        // Pages hold 140 bets, so index 285 falls on the third page (280 to 299). The same bet can
        // thus be clicked on the first page and on the last.
        sheet["bet_records"][285]["id"] = a;
        sheets->set_sheet(7, sheet);
    }

    // The amount cell of a bet on the shown page, clicked with the mouse.
    bool click_amount(long long bet_id) {
        for (const auto& col : dlg->_page_columns) {
            // Rows are entries of a column, not widgets, so the click point is summed up. For the
            // third row it is the header height, plus the heights of the first two rows, plus half
            // of the third.
            int y = _COL_HEADER_H;
            for (const ColumnRow& r : col->_rows) {
                if (r.bet_raw_id == bet_id) {
                    QTest::mouseClick(col, Qt::LeftButton, {}, QPoint(col->_amount_w / 2, y + r.row_h / 2));
                    return true;
                }
                y += r.row_h;
            }
        }
        // The bet is not on the shown page. Callers assert on this, so a missing row fails at once
        // and not as a pop-up that times out.
        return false;
    }
    // The bet id belongs to the condition because the pop-up is reused: visibility alone could
    // already hold while it still shows the previous bet. The pointer is tested first since it is
    // null until the first pop-up exists.
    bool popup_shows(long long bet_id) {
        return pump_until([&] { return dlg->_edit_popup && dlg->_edit_popup->isVisible() && dlg->_edit_popup->_bet_id == bet_id; });
    }

    testdouble::FakeBetsModel bets_model{server};
    testdouble::FakeCustomersModel customers_model{server};
    std::unique_ptr<FakeSettlementModel> sheets;
    long long zhang = 0, a = 0, b = 0;
};

TEST_F(SheetEditTest, ClicksFetchTheBetAndReuseOnePopupParentedOnTheAnchor) {
    open(7);
    ASSERT_TRUE(wait_loaded());
    EXPECT_FALSE(dlg->_edit_popup);
    ASSERT_TRUE(click_amount(a));
    ASSERT_TRUE(popup_shows(a));
    QPointer<BetEditDialog> first = dlg->_edit_popup;
    EXPECT_EQ(first->parentWidget(), &anchor);
    EXPECT_EQ(first->_content->toPlainText(), QStringLiteral("香港 特码 01 10"));
    EXPECT_EQ(first->_customer_combo->count(), 3);  // "请选择用户" and both customers
    EXPECT_EQ(first->_customer_combo->currentData().toLongLong(), zhang);
    EXPECT_EQ(first->_preview_table->rowCount(), 1);
    // The three calls, one after the other, the customers of both kinds by id.
    EXPECT_EQ(server.request_count("get_raw_content.php"), 1u);
    EXPECT_EQ(server.request_count("bet_details.php"), 1u);
    const auto lists = server.requests("customers.php");
    ASSERT_EQ(lists.size(), 1u);
    // A single request without a type filter has to bring both customers, the supplier included;
    // together with the placeholder they make the count of 3 above.
    for (const auto& [k, v] : lists[0].query_params()) EXPECT_NE(k, "customer_type");

    ASSERT_TRUE(click_amount(b));
    ASSERT_TRUE(popup_shows(b));
    EXPECT_EQ(dlg->_edit_popup.data(), first.data());
    EXPECT_EQ(first->_content->toPlainText(), QStringLiteral("香港 特码 02 10"));
    // The pointer comparison would miss an extra dialog left under the anchor; counting the
    // children does not.
    EXPECT_EQ(anchor.findChildren<BetEditDialog*>().size(), 1);
}

TEST_F(SheetEditTest, OfTwoQuickClicksTheNewerBetOpensWhateverAnswersLast) {
    open(7);
    ASSERT_TRUE(wait_loaded());
    // Replaces the record from SetUp with one that answers after 500 ms, so that b, clicked
    // second, can be answered first.
    sheets->set_raw_content(a, Json{{"raw_content", "香港 特码 01 10"}, {"customer_id", zhang}},
                           std::chrono::milliseconds(500));
    ASSERT_TRUE(click_amount(a));
    ASSERT_TRUE(click_amount(b));
    ASSERT_TRUE(popup_shows(b));
    // Without this wait the checks below could run before the late answer for a, and would pass
    // even if that answer took over the pop-up.
    ASSERT_TRUE(wait_idle());
    // A lower bound is enough: b needs the list, and whether the overtaken fetch asks for it too
    // is left open.
    EXPECT_EQ(server.request_count("customers.php") >= 1, true);
    EXPECT_EQ(dlg->_edit_popup->_bet_id, b);
    EXPECT_EQ(dlg->_edit_popup->_content->toPlainText(), QStringLiteral("香港 特码 02 10"));
}

TEST_F(SheetEditTest, AFailedDetailFetchWarnsAndStopsBeforeTheCustomers) {
    open(7);
    ASSERT_TRUE(wait_loaded());
    const long long unknown = 777;
    // 777 gets a text record but is not seeded in the bets double, so the first request succeeds
    // and the second fails.
    sheets->set_raw_content(unknown, Json{{"raw_content", "x"}, {"customer_id", 7}});
    dlg->_on_amount_clicked(unknown);
    ASSERT_TRUE(pump_until([&] { return log.tips().size() == 1; }));
    EXPECT_TRUE(log.tips()[0].startsWith(QStringLiteral("tip:错误|")));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(server.request_count("bet_details.php"), 1u);
    EXPECT_EQ(server.request_count("customers.php"), 0u);
    EXPECT_FALSE(dlg->_edit_popup);

    sheets->refuse_raw_content(a, "订单已删除");
    dlg->_on_amount_clicked(a);
    ASSERT_TRUE(pump_until([&] { return log.tips().size() == 2; }));
    EXPECT_EQ(log.tips()[1], QStringLiteral("tip:错误|订单已删除"));
    ASSERT_TRUE(wait_idle());
    // Still the one call from the first half: a refused text record ends the chain before the
    // details.
    EXPECT_EQ(server.request_count("bet_details.php"), 1u);
    EXPECT_FALSE(dlg->_edit_popup);
}

TEST_F(SheetEditTest, RecordsWithoutTextOrTypeAndSupplierRecords) {
    open(7);
    ASSERT_TRUE(wait_loaded());
    // Customer 99 was not seeded, so the label has to come from the name and type in the record
    // itself. The null text must arrive as an empty editor.
    sheets->set_raw_content(a, Json{{"raw_content", nullptr}, {"customer_id", 99}, {"customer_name", "王五"},
                                   {"customer_type", "supplier"}});
    dlg->_on_amount_clicked(a);
    ASSERT_TRUE(popup_shows(a));
    EXPECT_EQ(dlg->_edit_popup->_content->toPlainText(), QString());
    EXPECT_EQ(dlg->_edit_popup->_customer_combo->currentText(), QStringLiteral("[上家] 王五"));

    // Without a customer_type the record is labelled as a buyer.
    sheets->set_raw_content(b, Json{{"raw_content", ""}, {"customer_id", 98}, {"customer_name", "赵六"}});
    dlg->_on_amount_clicked(b);
    ASSERT_TRUE(popup_shows(b));
    EXPECT_EQ(dlg->_edit_popup->_customer_combo->currentText(), QStringLiteral("[买家] 赵六"));
}

TEST_F(SheetEditTest, TheLiveReparseWaitsUpTo120Seconds) {
    open(7);
    ASSERT_TRUE(wait_loaded());
    dlg->_on_amount_clicked(a);
    ASSERT_TRUE(popup_shows(a));
    server.on("POST", "parse_bet.php", [](const testdouble::RecordedRequest&) {
        return testdouble::Reply::ok({{"parsed_data", Json::array()}});
    });
    // Started after the pop-up has opened, so the log holds the reparse alone and not the fetches
    // that came before it.
    RequestLog requests;
    (void)dlg->_edit_popup->_parse_fn(QStringLiteral("香港 特码 03 10"));
    const auto sent = requests.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "parse_bet.php");
    // Compares the limit attached to the request. The double answers without delay, so the test
    // does not last that long.
    EXPECT_DOUBLE_EQ(sent[0].timeout, 120);
}

TEST_F(SheetEditTest, AHiddenSheetStillOpensThePopupWhenTheFetchAnswers) {
    open(7);
    ASSERT_TRUE(wait_loaded());
    sheets->set_raw_content(a, Json{{"raw_content", "香港 特码 01 10"}, {"customer_id", zhang}},
                           std::chrono::milliseconds(300));
    ASSERT_TRUE(click_amount(a));
    // The answer is held back for 300 ms, so the sheet is already hidden when it arrives.
    dlg->hide();
    ASSERT_TRUE(popup_shows(a));
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(SheetEditTest, SavingSendsIntegersAndTheReloadKeepsThePage) {
    open(7);
    ASSERT_TRUE(wait_loaded());
    dlg->_next_page();
    dlg->_next_page();
    ASSERT_EQ(dlg->_page_index, 2);
    ASSERT_TRUE(click_amount(a));
    ASSERT_TRUE(popup_shows(a));
    // Cleared so that the saving message checked below can only come from this save.
    statuses.clear();
    const int loaded_before = static_cast<int>(statuses.count(QStringLiteral("结算单已加载")));
    QTest::mouseClick(dlg->_edit_popup->_btn_save, Qt::LeftButton);
    ASSERT_TRUE(wait_loaded(loaded_before));
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在保存修改…")));
    const auto updates = server.requests("update_bet.php");
    ASSERT_EQ(updates.size(), 1u);
    const Json body = updates[0].json();
    // Json keeps types apart: an id sent as text would not equal the number.
    EXPECT_EQ(body["raw_id"], Json(a));
    EXPECT_EQ(body["customer_id"], Json(zhang));
    EXPECT_EQ(dlg->_page_index, 2);
    EXPECT_EQ(dlg->_lbl_page->text(), QStringLiteral("第 3/3 页（本页最多 140 条，共 300 条）"));

    // The sheet shrank meanwhile: the reload falls back to its last page.
    Json smaller = FakeSettlementModel::sheet(200, 1, 0);
    smaller["bet_records"][150]["id"] = a;
    sheets->set_sheet(7, smaller);
    // The sheet on screen is still the old one with 300 bets, so the click finds a at index 285.
    // The smaller sheet arrives with the reload after the save.
    ASSERT_TRUE(click_amount(a));
    ASSERT_TRUE(popup_shows(a));
    const int loaded_again = static_cast<int>(statuses.count(QStringLiteral("结算单已加载")));
    QTest::mouseClick(dlg->_edit_popup->_btn_save, Qt::LeftButton);
    ASSERT_TRUE(wait_loaded(loaded_again));
    // 200 bets make pages of 140 and 60, so index 2 no longer exists and drops to 1.
    EXPECT_EQ(dlg->_page_index, 1);
}

TEST_F(SheetEditTest, AnIncompleteFormIsIgnoredBySheet) {
    dlg->_after_edit_saved();  // no pop-up yet
    open(7);
    ASSERT_TRUE(wait_loaded());
    dlg->_on_amount_clicked(a);
    ASSERT_TRUE(popup_shows(a));
    dlg->_edit_popup->_customer_combo->setCurrentIndex(0);  // "请选择用户"
    dlg->_after_edit_saved();
    // A real customer is chosen again, which leaves the blank text as the one reason to ignore the
    // save.
    dlg->_edit_popup->_customer_combo->setCurrentIndex(1);
    dlg->_edit_popup->_content->setPlainText(QStringLiteral("   "));
    dlg->_after_edit_saved();
    // Gives a request sent by mistake time to reach the double before the count is read.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.request_count("update_bet.php"), 0u);
}

}  // namespace
