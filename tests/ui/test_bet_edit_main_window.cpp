// The bet edit and detail pop-ups in the real main window, against the test
// double over 127.0.0.1: a settled bet edited and settled again by an owner
// on the bet-entry tab, and the window's offline notices reaching the
// visible pop-ups.
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "services/bet_service.h"
#include "services/results_service.h"
#include "tests/support/fake_bets_model.h"
#include "tests/ui/support_bet_edit.h"
#include "tests/ui/support_main_window.h"
#include "ui/resettlement/bet_resettlement.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"

using namespace testsupport;
using namespace brindle_app;

namespace {

// Saving takes two requests: the edit itself, then, once the question is accepted, the
// resettlement. The dialog does neither, it only emits save_requested, so the test supplies the
// handler.
TEST_F(MainWindowTest, ASettledBetEditedInTheWindowKeepsItsNewOddsAndIsSettledAgain) {
    testdouble::FakeBetsModel model(server_);
    const long long id =
        model.seed(7, "香港 特码 01,02 各10", Json::array({detail_line("01", 40), detail_line("02", 45)}));
    // A settled draw makes the double answer the edit with a request to resettle. The text given
    // here must come back inside the question.
    model.mark_settled(id, "该期已开奖结算");
    BrindleApp& w = open_window();
    QWidget* screen = w.bet_tab->widget();

    // The owner's side, as every screen that edits bets wires it.
    auto bets = std::make_shared<bet_service::BetService>();
    auto results = std::make_shared<ResultsService>();
    QPointer<BetEditDialog> edit = new BetEditDialog(&w);
    edit->set_parse_callback(bet_edit_dialog::service_parse_callback(bets));
    int refreshes = 0;
    // The tab's widget is the context object, so the connection ends with it. The lambda holds
    // locals by reference, so the signal must not fire after this test returns.
    QObject::connect(edit, &BetEditDialog::save_requested, screen, [&] {
        const bet_edit_dialog::FormData f = edit->get_form_data();
        bet_resettlement::SubmitOptions o;
        o.edit_popup = edit;
        o.on_status = log_.context.on_status;
        o.on_refresh = [&] {
            ++refreshes;
            w.bet_tab->refresh_recent_bets(true, false, false, {});
        };
        bet_resettlement::submit_bet_update_async(screen, bets, f.bet_id, f.content, f.customer_id, results,
                                                  f.detail_odds, o);
    });
    log_.popups.edit_popup = edit;
    edit->set_customers(Json::array({{{"id", 7}, {"name", "张三"}, {"customer_type", "buyer"}}}));
    using testdouble::FakeBetsModel;
    // The detail ids must be those the double gave the seeded lines, counted from 1, while the
    // rows of the preview table count from 0.
    edit->load_bet(id, QStringLiteral("香港 特码 01,02 各10"), 7, QStringLiteral("张三"), QStringLiteral("buyer"),
                   Json::array({detail_line("01", 40, FakeBetsModel::detail_id(id, 1)),
                                detail_line("02", 45, FakeBetsModel::detail_id(id, 2))}));
    edit->show_centered(&w);
    edit->activateWindow();
    // activateWindow only asks the platform for activation. Setting it in Qt directly gives the
    // dialog the keyboard focus that typing into a cell needs.
    QApplication::setActiveWindow(edit);

    ModalAnswers answers;
    // The answer has to be ready before the click, because the question opens while events are
    // being pumped.
    answers.click(QStringLiteral("确定"));
    // Row 1 is the second line, so its odds go from 45 to 48 and the first line stays at 40.
    ASSERT_NE(type_odds_into(edit->_preview_table, 1, QStringLiteral("48.00")), nullptr);
    QTest::mouseClick(edit->_btn_save, Qt::LeftButton);
    // Both conditions are needed: no worker runs between the edit's answer and the second request,
    // and the double records the resettlement before the window has handled its reply.
    ASSERT_TRUE(pump_until([&] { return model.resettlements().size() == 1 && api_worker::live_worker_count() == 0; }));
    pump_for(std::chrono::milliseconds(30));

    EXPECT_EQ(server_.request_count("update_bet.php"), 1u);
    EXPECT_EQ(model.orders().at(0).parsed_data.at(1)["odds"], 48.0);
    EXPECT_EQ(model.orders().at(0).parsed_data.at(0)["odds"], 40.0);
    // A fatal check, since seen[0] is read next. One entry also means that no second modal box
    // came up.
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("该期已开奖结算")));
    EXPECT_EQ(model.resettlements().at(0)["bet_raw_id"], id);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(log_.count("bet.refresh_recent_bets force=0 top=0"), 1);
    EXPECT_EQ(w.label_status->text(), QStringLiteral("订单 #%1 已修改并重新结算").arg(id));
    // The dialog is hidden and not deleted, which lets the same object be shown again below.
    EXPECT_FALSE(edit->isVisible());

    // Offline with the pop-up open: the note shows and saving is off.
    edit->show_centered(&w);
    w._set_network_offline(true);
    EXPECT_TRUE(edit->_offline_hint->isVisible());
    EXPECT_FALSE(edit->_btn_save->isEnabled());
    w._set_network_offline(false);
    EXPECT_TRUE(edit->_btn_save->isEnabled());
}

TEST_F(MainWindowTest, OfflineNoticesReachTheVisibleEditAndDetailPopups) {
    BrindleApp& w = open_window();
    auto* edit = new BetEditDialog(&w);
    auto* detail = new BetDetailDialog(&w);
    log_.popups.edit_popup = edit;
    log_.popups.detail_popup = detail;
    edit->set_customers(Json::array({{{"id", 7}, {"name", "张三"}}}));
    // No bet 1001 is seeded in the double. Nothing is saved in this test, so the form only needs
    // content that leaves the save button enabled while online.
    edit->load_bet(1001, QStringLiteral("香港 特码 01 各10"), 7, QStringLiteral("张三"), QStringLiteral("buyer"),
                   Json::array());
    edit->show_centered(&w);
    detail->set_bet(1001, Json::array({{{"id", 1}, {"lottery_type", "香港"}, {"bet_data", "01"}}}));
    detail->show_centered(&w);

    // One call on the window has to reach both pop-ups, which are known to it through the popups
    // record filled above.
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
