// Pictures of the customers tab and its pop-ups, written only when
// TALLIMER_SCREENSHOT_DIR names a folder:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_test_customers_look
#include "tests/ui/test_customer_fixture.h"

#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/customers/default_customer_odds_dialog.h"
#include "ui/tabs/customers/edit_customer_dialog.h"
#include "tests/support/test_clock.h"

#include <QDateEdit>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace testsupport;

namespace {

using Json = nlohmann::ordered_json;

class CustomersLook : public CustomerScreensTest {
protected:
    void SetUp() override {
        CustomerScreensTest::SetUp();
        dir_ = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (!dir_.isEmpty()) QDir().mkpath(dir_);
        customer_bets_dialog::set_today_for_tests([] { return QDate(2026, 12, 19); });
    }
    void TearDown() override {
        tab_.reset();
        window_.reset();
        CustomerScreensTest::TearDown();
        customer_bets_dialog::set_today_for_tests({});
    }
    void save(QWidget* w, const QString& name) {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(dir_ + "/" + name + ".png")) << name.toStdString();
    }
    // Saves the blocking panel that `action` raises, then declines it.
    void save_question(const QString& name, const std::function<void()>& action) {
        floating_message::set_modal_hook_for_tests([&](QDialog* d) {
            save(d, name);
            d->reject();
        });
        action();
        floating_message::set_modal_hook_for_tests({});
    }
    CustomersTab& make_tab() {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        tab_ = std::make_unique<CustomersTab>(status_fn(), nullptr);
        layout->addWidget(tab_.get());
        window_->resize(1280, 780);
        window_->show();
        drain();
        return *tab_;
    }
    Json odds_rows() const {
        return Json::parse(R"([
            {"type_name": "特码", "odds": 47.5, "special_odds": 0, "rebate": 3, "special_rebate": 0, "default_odds": 47.5, "default_rebate": 3},
            {"type_name": "平码", "odds": 1.9, "rebate": 2.5, "default_odds": 2, "default_rebate": 2.5},
            {"type_name": "二中二", "odds": 60, "special_odds": 65.5, "rebate": 10, "special_rebate": 12, "default_odds": 60.0, "default_rebate": 10},
            {"type_name": "生肖", "odds": 11.5, "rebate": 0.125, "default_odds": 11.5, "default_rebate": 0.125},
            {"type_name": "波色", "odds": 2.8, "rebate": 3, "default_odds": 2.8}
        ])");
    }

    QString dir_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<CustomersTab> tab_;
};

TEST_F(CustomersLook, TabPagesFormsQuestionsAndPopUps) {
    if (dir_.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    std::vector<long long> buyers;
    const char* names[] = {"张三", "李四", "王五", "赵六", "钱七", "孙八", "周九", "吴十", "郑十一", "陈大文"};
    for (int i = 0; i < 10; ++i)
        buyers.push_back(model_.seed_full(names[i], "buyer", i % 3 ? "138 0000 " + std::to_string(1000 + i) : "",
                                          "2026-03-0" + std::to_string(1 + i % 9) + " 08:0" + std::to_string(i % 10) + ":10"));
    for (const char* n : {"上家甲", "上家乙", "上家丙"}) model_.seed_full(n, "supplier", "0755 1234", "2026-01-02 09:30:00");
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    for (int r : {0, 2, 3}) p->table->item(r, 0)->setCheckState(Qt::Checked);
    save(window_.get(), "customers_buyers_ticked_1280x780");
    tab.tabs->setCurrentIndex(1);
    tab.panel_supplier->table->item(1, 0)->setCheckState(Qt::Checked);
    save(window_.get(), "customers_suppliers_ticked_1280x780");
    tab.tabs->setCurrentIndex(0);
    save(p->table->cellWidget(0, 4), "customers_row_actions_300px");

    save_question("confirm_delete_one", [&] { tab.delete_one(buyers[0], QStringLiteral("张三"), QStringLiteral("buyer")); });
    save_question("confirm_delete_batch", [&] { tab.delete_batch(p->_selected_rows()); });
    Json all = Json::array();
    for (long long id : buyers) all.push_back({{"id", id}, {"name", model_.rows().at(id)["name"]}});
    save_question("confirm_delete_batch_ten", [&] { tab.delete_batch(all); });
    save_question("confirm_clear", [&] { tab.clear_records(buyers[1], QStringLiteral("李四"), QStringLiteral("buyer")); });

    tab.open_add_customer();
    type_text(tab._add_popup->edit_name, QStringLiteral("新客户"));
    save(tab._add_popup, "add_customer");
    tab._add_popup->hide();
    tab.open_edit_customer(buyers[1], QStringLiteral("李四"), QStringLiteral("138 0000 1001"), QStringLiteral("buyer"));
    save(tab._edit_popup, "edit_customer");
    tab._edit_popup->hide();

    model_.set_odds(buyers[0], odds_rows());
    tab.open_odds(buyers[0], QStringLiteral("张三"));
    ASSERT_TRUE(pump_until([&] { return tab._odds_popup && tab._odds_popup->isVisible(); }));
    save(tab._odds_popup, "odds_single");
    tab.open_odds_batch(all);
    drain();
    save(tab._odds_popup, "odds_batch");
    tab._odds_popup->hide();
    model_.set_default_odds(odds_rows());
    tab.open_default_odds();
    ASSERT_TRUE(pump_until([&] { return tab._default_odds_popup && tab._default_odds_popup->isVisible(); }));
    save(tab._default_odds_popup, "default_odds");
    tab._default_odds_popup->hide();
    // More rows than the pop-up shows: the count of the rest under the table.
    Json many = Json::array();
    for (int i = 0; i < 1234; ++i) many.push_back({{"type_name", "类型" + std::to_string(i)}, {"odds", 40 + i % 9}, {"rebate", 1.5}});
    model_.set_odds(buyers[1], many);
    tab.open_odds(buyers[1], QStringLiteral("李四"));
    ASSERT_TRUE(pump_until([&] { return tab._odds_popup->isVisible() && tab._odds_popup->_shown_customer_id == buyers[1]; }));
    save(tab._odds_popup, "odds_single_more_than_shown");
    tab._odds_popup->hide();

    for (int i = 0; i < 57; ++i)
        orders_.seed_on("2026-12-16", buyers[0], "澳门 特码 " + std::to_string(1 + i % 49) + " 各 10 元，平码 03 05 各 5 元",
                        Json::array({{{"lottery_type", i % 3 ? "澳门" : "香港"}, {"total", 10 + i}}}));
    tab.open_bets(buyers[0], QStringLiteral("张三"));
    ASSERT_TRUE(pump_until([&] { return tab._bets_popup && tab._bets_popup->table->rowCount() == 50; }));
    drain();
    save(tab._bets_popup, "bets_with_pager");
    tab._bets_popup->date_edit->setDate(QDate(2026, 12, 15));
    drain();
    save(tab._bets_popup, "bets_empty_day");
    tab._bets_popup->hide();

    Json bets = Json::array();
    for (int i = 0; i < 18; ++i)
        bets.push_back({{"created_at", "2026-12-16 10:0" + std::to_string(i % 10) + ":00"}, {"lottery_type", i % 2 ? "香港" : "澳门"},
                        {"bet_type", i % 3 ? "特码" : "二中二"}, {"bet_data", i % 3 ? "07" : "07,19,31 三组合"},
                        {"bet_amount", 100 + i}, {"single_bet_amount", i % 4 ? 10 : 0}, {"odds_used", 47.5},
                        {"rebate_used", 1.5}, {"win_amount", i % 5 ? 0 : 475}, {"rebate_amount", 1.5},
                        {"net_profit", i % 5 ? -98.5 - i : 376.5}, {"win_info", i % 5 ? "" : "特码 07 中奖，赔率 47.5"}});
    model_.set_detail(buyers[0], Json{{"bets", bets}});
    CustomerDetailDialog detail(nullptr, status_fn(), window_.get());
    detail.open_for_customer(buyers[0], QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    ASSERT_TRUE(pump_until([&] { return detail._table->rowCount() == 18; }));
    save(&detail, "win_detail_1080x700");
    detail.resize(760, 600);
    save(&detail, "win_detail_760x600");
    detail.hide();
}

// The buyers' page showing the local copy after a load the server answered
// with a page: the mark by the title and the note of why and since when.
TEST_F(CustomersLook, TheLocalCopyShownForAFailedLoad) {
    if (dir_.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    WallClockAt clock(local_time(QDate(2026, 12, 28), 9, 15));
    local_store::open_store(QStringLiteral("t1_u1"));
    for (const char* n : {"张三", "李四", "王五"}) model_.seed_full(n, "buyer", "138 0000 1000", "2026-03-01 08:00:10");
    CustomersTab& tab = make_tab();
    server_.reply("GET", "customers.php",
                  testdouble::Reply::raw(200, "<html><body>502 Bad Gateway</body></html>", "text/html"));
    tab.refresh(true, true);
    drain();
    save(window_.get(), "customers_buyers_local_copy_1280x780");
    // A later load whose reply cannot be read: the same copy, with that failure.
    server_.reply("GET", "customers.php", testdouble::Reply::ok({{"customers", "不是列表"}}));
    tab.refresh(true, true);
    drain();
    save(window_.get(), "customers_buyers_local_copy_later_failure_1280x780");
}

}  // namespace
