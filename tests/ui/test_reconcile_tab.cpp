// The reconciliation tab against the overview double, inside a stub main
// window that holds a `tab_widget`: when it loads, what it sends, the load
// asked for during a running one, refusals with and without a mirror, and a
// main window built and destroyed while the business data change.
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <map>
#include <memory>

#include "services/data_cache.h"
#include "services/local_store.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_reconcile_model.h"
#include "tests/support/fake_settlement_model.h"
#include "tests/support/service_session.h"
#include "tests/support/test_clock.h"
#include "tests/ui/support_main_window.h"
#include "tests/ui/support_results_tab.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "tests/ui/support_reconcile_cells.h"
#include "ui/tabs/reconcile/reconcile_tab.h"
#include "ui/tabs/settlement/customer_settlement_dialog.h"

// Every test here works on one fixed day, whatever the hour it runs at.
static const testsupport::WallClockAt kFixedClock;

using namespace testsupport;
using Query = std::map<std::string, std::string>;

namespace {

// The tab starts on today: a date set afterwards would itself be a load.
const std::string kDay = wall_clock::today().toString(Qt::ISODate).toStdString();
const std::string kNextDay = wall_clock::today().addDays(1).toString(Qt::ISODate).toStdString();

QString loaded(const std::string& day, int n) {
    return QStringLiteral("对单数据已更新（") + QString::fromStdString(day) + QStringLiteral("，共 ") +
           QString::number(n) + QStringLiteral(" 位有单客户）");
}

Json day_reply(int buyers, int suppliers) {
    Json b = Json::array();
    for (int i = 0; i < buyers; ++i)
        b.push_back({{"id", 10 + i}, {"name", "买" + std::to_string(i)}, {"net_profit", i % 2 ? -40 : 250}});
    Json s = Json::array();
    for (int i = 0; i < suppliers; ++i)
        s.push_back({{"id", 50 + i}, {"name", "上" + std::to_string(i)}, {"net_profit", -3}});
    return Json{{"summary", {{"buyer_profit", 120}, {"supplier_profit", -80}, {"house_profit", 40}}},
                {"lottery_summary", {{"香港", {{"buyer", {{"total_bet", 100}}}}}}},
                {"bet_type_wins", Json::array()},
                {"buyers", b},
                {"suppliers", s}};
}

class ReconcileTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        styles::setup_app_font();
        session_ = std::make_unique<ServiceSession>(server_.api_base(), "tok-rc");
        model_.set_day(kDay, day_reply(3, 2));
    }
    void TearDown() override {
        model_.hold(false);
        window_.reset();
        pump_until([] { return api_worker::live_worker_count() == 0; });
        local_store::close_store();
        session_.reset();
    }
    // A window with a tab widget of two pages: another tab, then this one.
    ReconcileTab& make_tab(bool current = true) {
        window_ = std::make_unique<QWidget>();
        tabs_ = new QTabWidget(window_.get());
        window_->setProperty("tab_widget", QVariant::fromValue<QObject*>(tabs_));
        other_ = new QWidget;
        tabs_->addTab(other_, QStringLiteral("下单"));
        tab_ = new ReconcileTab([this](const QString& s) { status_.push_back(s); });
        tabs_->addTab(tab_, QStringLiteral("Tallimer"));
        tabs_->setCurrentIndex(current ? 1 : 0);
        window_->resize(1100, 700);
        window_->show();
        return *tab_;
    }
    // No load runs or waits, and a page out of view has its rows (they land a turn after the reply).
    bool idle() const { return !tab_->_loads.loading() && !tab_->_loads.has_kept() && !tab_->_fills_pending(); }
    void wait_idle() {
        ASSERT_TRUE(pump_until([&] { return idle(); }));
    }
    // Lets the posted business-data listeners run.
    void bump() {
        data_cache::bump_business_data();
        pump_for(std::chrono::milliseconds(15));
    }
    std::vector<Query> sent() const { return model_.queries(); }
    static Query q(const std::string& date, const std::string& lottery = {}, const std::string& status = {}) {
        Query out{{"date", date}};
        if (!lottery.empty()) out["lottery_type"] = lottery;
        if (!status.empty()) out["status"] = status;
        return out;
    }

    testdouble::FakeServer server_;
    testdouble::FakeReconcileModel model_{server_};
    std::unique_ptr<ServiceSession> session_;
    std::unique_ptr<QWidget> window_;
    QTabWidget* tabs_ = nullptr;
    QWidget* other_ = nullptr;
    ReconcileTab* tab_ = nullptr;
    std::vector<QString> status_;
    TipRecorder tips_;
};

TEST_F(ReconcileTabTest, ConstructionLoadsNothingAndFirstActivationLoadsOnceUntilTheDataChange) {
    ReconcileTab& tab = make_tab();
    pump_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(tab.combo_lottery->isVisibleTo(&tab));
    EXPECT_FALSE(tab.btn_filter->isVisibleTo(&tab));
    EXPECT_TRUE(tab.date_edit->isVisibleTo(&tab));
    EXPECT_EQ(tab.inner_tabs->cornerWidget(Qt::TopRightCorner), tab._filter_bar);

    tab.on_tab_activated();
    wait_idle();
    ASSERT_EQ(sent(), (std::vector<Query>{q(kDay)}));
    EXPECT_EQ(status_.back(), loaded(kDay, 5));
    EXPECT_EQ(tab.buyers_table->rowCount(), 3);
    tab.on_tab_activated();
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sent().size(), 1u);

    // A change while another main tab is current: marked stale only.
    tabs_->setCurrentIndex(0);
    bump();
    EXPECT_FALSE(tab._is_visible_in_app());
    EXPECT_EQ(tab._synced_business_version, -1);
    EXPECT_EQ(sent().size(), 1u);
    tabs_->setCurrentIndex(1);
    tab.on_tab_activated();
    wait_idle();
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(tab._synced_business_version, data_cache::business_data_version());

    // A change while this tab is current loads at once, however recent the data.
    bump();
    wait_idle();
    EXPECT_EQ(sent().size(), 3u);
    // The main window's forced refresh after clearing.
    tab.refresh_if_needed(true);
    wait_idle();
    EXPECT_EQ(sent().size(), 4u);
}

TEST_F(ReconcileTabTest, FiltersTravelOnlyFromTheCustomerPagesAndPageMovesReloadAcrossTheSummaryBoundary) {
    ReconcileTab& tab = make_tab();
    tab.on_tab_activated();
    wait_idle();
    // The combos on the summary page: hidden, ignored, sent empty.
    tab.combo_lottery->setCurrentText(QStringLiteral("香港"));
    tab.combo_status->setCurrentText(QStringLiteral("亏损"));
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sent().size(), 1u);
    tab.refresh();
    wait_idle();
    EXPECT_EQ(sent().back(), q(kDay));

    tab.inner_tabs->setCurrentIndex(1);  // 汇总数据 -> 买家数据
    wait_idle();
    EXPECT_EQ(sent().back(), q(kDay, "香港", "loss"));
    EXPECT_TRUE(tab.combo_lottery->isVisibleTo(&tab));
    EXPECT_TRUE(tab.btn_filter->isVisibleTo(&tab));
    const auto n = sent().size();
    tab.inner_tabs->setCurrentIndex(2);  // 买家数据 -> 上家数据: nothing
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sent().size(), n);
    tab.combo_status->setCurrentText(QStringLiteral("盈利"));  // on a customer page: loads
    wait_idle();
    EXPECT_EQ(sent().back(), q(kDay, "香港", "profit"));
    tab.combo_lottery->setCurrentText(QStringLiteral("全部"));
    wait_idle();
    EXPECT_EQ(sent().back(), q(kDay, "", "profit"));
    QTest::mouseClick(tab.btn_filter, Qt::LeftButton);
    wait_idle();
    EXPECT_EQ(sent().size(), n + 3);
    tab.inner_tabs->setCurrentIndex(0);  // back to the summary: loads with both empty
    wait_idle();
    EXPECT_EQ(sent().back(), q(kDay));
    EXPECT_EQ(sent().size(), n + 4);
    EXPECT_FALSE(tab.combo_status->isVisibleTo(&tab));
}

TEST_F(ReconcileTabTest, LoadsAskedForDuringAHeldLoadBecomeOneFollowUpWithTheNewestFilters) {
    ReconcileTab& tab = make_tab();
    model_.set_day(kNextDay, day_reply(1, 0));
    tab.inner_tabs->setCurrentIndex(1);
    model_.hold(true);
    ASSERT_TRUE(pump_until([&] { return model_.waiting() == 1; }));
    QTest::mouseClick(tab.btn_filter, Qt::LeftButton);
    QTest::mouseClick(tab.btn_filter, Qt::LeftButton);
    tab.date_edit->setDate(wall_clock::today().addDays(1));
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sent().size(), 1u);  // one request in flight

    model_.release();
    ASSERT_TRUE(pump_until([&] { return sent().size() == 2 && model_.waiting() == 1; }));
    // The first reply is superseded and not shown; the follow-up asks for the new date.
    EXPECT_TRUE(status_.empty());
    EXPECT_EQ(sent(), (std::vector<Query>{q(kDay), q(kNextDay)}));
    model_.release();
    wait_idle();
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sent().size(), 2u);
    ASSERT_EQ(status_.size(), 1u);
    EXPECT_EQ(status_[0], loaded(kNextDay, 1));
    EXPECT_EQ(tab.buyers_table->rowCount(), 1);
    EXPECT_EQ(tab.suppliers_table->item(0, 0)->text(), QStringLiteral("暂无上家数据"));
}

TEST_F(ReconcileTabTest, AChangeDuringALoadIsNotTakenAsShown) {
    ReconcileTab& tab = make_tab();
    // Current tab: the change asks for a follow-up load.
    model_.hold(true);
    tab.on_tab_activated();
    ASSERT_TRUE(pump_until([&] { return model_.waiting() == 1; }));
    bump();
    model_.release();
    ASSERT_TRUE(pump_until([&] { return sent().size() == 2 && model_.waiting() == 1; }));
    EXPECT_EQ(tab._synced_business_version, -1) << "a superseded reply is not taken as shown";
    model_.release();
    wait_idle();
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(tab._synced_business_version, data_cache::business_data_version());

    // Hidden tab: the reply is not taken as current, the next activation reloads.
    tabs_->setCurrentIndex(0);
    tab.refresh();
    ASSERT_TRUE(pump_until([&] { return model_.waiting() == 1; }));
    bump();
    model_.release();
    wait_idle();
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_NE(tab._synced_business_version, data_cache::business_data_version());
    model_.hold(false);
    tabs_->setCurrentIndex(1);
    tab.on_tab_activated();
    wait_idle();
    EXPECT_EQ(sent().size(), 4u);
}

TEST_F(ReconcileTabTest, ARefusalWithoutAMirrorWarnsAndKeepsWhatWasShownAndAFollowUpStillGoes) {
    ReconcileTab& tab = make_tab();
    tab.on_tab_activated();
    wait_idle();
    const auto shown = status_;
    model_.refuse(true);
    model_.hold(true);
    tab.refresh();
    ASSERT_TRUE(pump_until([&] { return model_.waiting() == 1; }));
    tab.refresh();  // asked for during the failing load
    model_.release(2);
    wait_idle();
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_TRUE(tips_.saw(QStringLiteral("加载失败|获取对单数据失败")));
    // The status line says the last load failed, not what the one before it did.
    ASSERT_GT(status_.size(), shown.size());
    EXPECT_EQ(status_.back(), QStringLiteral("对单数据加载失败：获取对单数据失败"));
    EXPECT_EQ(tab.buyers_table->rowCount(), 3);
    EXPECT_EQ(tab._tbl_totals->item(2, 4)->text(), QStringLiteral("+40"));

    // The refusal's own message; then the server answers again.
    model_.hold(false);
    model_.refuse(true, "日期无效");
    tab.refresh();
    wait_idle();
    EXPECT_TRUE(tips_.saw(QStringLiteral("加载失败|日期无效")));
    model_.refuse(false);
    model_.set_day(kDay, day_reply(1, 1));
    tab.refresh();
    wait_idle();
    EXPECT_EQ(status_.back(), loaded(kDay, 2));
}

TEST_F(ReconcileTabTest, AFailedFetchWithAMirrorShowsTheMirroredReplyMarkedAsTheLocalCopy) {
    ScopedAppDir app;
    local_store::open_store(QStringLiteral("t9_u5"));
    ReconcileTab& tab = make_tab();
    tab.on_tab_activated();
    wait_idle();
    EXPECT_EQ(status_.back(), loaded(kDay, 5));
    EXPECT_FALSE(tab._lbl_source->isVisibleTo(&tab));
    const std::string endpoint = "customers_data.php";
    const struct {
        const char* name;
        bool refused;  // else the server fails with HTTP 500
    } failures[] = {{"refused", true}, {"server error", false}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        model_.set_day(kDay, day_reply(1, 0));
        status_.clear();
        if (f.refused) {
            model_.refuse(true);
            tab.refresh();
        } else {
            server_.hold(endpoint);
            tab.refresh();
            ASSERT_TRUE(pump_until([&] { return server_.held_count(endpoint) == 1; }));
            server_.release(endpoint, 0, testdouble::Reply::raw(500, "down"));
            server_.unhold(endpoint);
        }
        wait_idle();
        // The figures of the earlier load, said to be the local copy (not "已更新").
        EXPECT_EQ(status_.size(), 1u);
        EXPECT_EQ(status_.back(), QStringLiteral("离线缓存：对单数据（") + QString::fromStdString(kDay) +
                                      QStringLiteral("，共 5 位有单客户）"));
        EXPECT_TRUE(tab._lbl_source->isVisibleTo(&tab));
        EXPECT_EQ(tab._lbl_source->text(), QStringLiteral("离线缓存"));
        EXPECT_EQ(tab.buyers_table->rowCount(), 3);
        EXPECT_TRUE(tips_.tips.empty());
        // Fresh again: the mark goes; the day of five is served (and kept) for the next case.
        model_.refuse(false);
        tab.refresh();
        wait_idle();
        EXPECT_EQ(status_.back(), loaded(kDay, 1));
        EXPECT_FALSE(tab._lbl_source->isVisibleTo(&tab));
        model_.set_day(kDay, day_reply(3, 2));
        tab.refresh();
        wait_idle();
        EXPECT_EQ(status_.back(), loaded(kDay, 5));
    }
    local_store::close_store();
}

TEST_F(ReconcileTabTest, AWindowWithoutATabWidgetTreatsEveryChangeAsHidden) {
    auto tab = std::make_unique<ReconcileTab>([](const QString&) {});
    tab->show();
    tab->on_tab_activated();
    ASSERT_TRUE(pump_until([&] { return !tab->_loads.loading(); }));
    EXPECT_FALSE(tab->_is_visible_in_app());
    bump();
    EXPECT_EQ(tab->_synced_business_version, -1);
    EXPECT_EQ(sent().size(), 1u);
}

// A click on the "结算单" button of a row.
void click_settle(QTableWidget* t, int row) {
    ASSERT_TRUE(click_action(t, row, _CustomerActionDelegate::Settle)) << row;
}

TEST_F(ReconcileTabTest, TheSheetWalksItsPageKeepsTheFillDayAndTakesTheLotteryOfTheClick) {
    testdouble::FakeSettlementModel sheets(server_);
    Json day = day_reply(2, 2);
    day["buyers"].push_back({{"name", "无号"}});
    model_.set_day(kDay, day);
    ReconcileTab& tab = make_tab();
    tab.inner_tabs->setCurrentIndex(2);
    wait_idle();
    ASSERT_EQ(tab.suppliers_table->rowCount(), 2);

    click_settle(tab.suppliers_table, 1);
    CustomerSettlementDialog* sheet = tab._settlement_popup;
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), window_.get());
    EXPECT_EQ(sheet->_nav_customers, (Json::array({{{"id", 50}, {"name", "上0"}}, {{"id", 51}, {"name", "上1"}}})));
    EXPECT_EQ(sheet->_nav_index, 1);
    EXPECT_EQ(sheet->_query_date, QString::fromStdString(kDay));
    EXPECT_EQ(sheet->_lottery_type, QString());
    ASSERT_TRUE(pump_until([&] { return sheets.requested_customers() == std::vector<long long>{51}; }));

    // During the reload that the lottery and date changes start, the rows keep
    // their fill's day; the lottery counts from the click on.
    model_.hold(true);
    tab.combo_lottery->setCurrentText(QStringLiteral("澳门"));
    tab.date_edit->setDate(wall_clock::today().addDays(1));
    ASSERT_TRUE(pump_until([&] { return model_.waiting() == 1; }));
    click_settle(tab.suppliers_table, 0);
    EXPECT_EQ(tab._settlement_popup, sheet);  // one sheet for the tab's life
    EXPECT_EQ(sheet->_nav_index, 0);
    EXPECT_EQ(sheet->_query_date, QString::fromStdString(kDay));
    EXPECT_EQ(sheet->_lottery_type, QStringLiteral("澳门"));
    model_.hold(false);
    wait_idle();
    tab.date_edit->setDate(wall_clock::today());
    wait_idle();

    // The buyer page hands the buyers; a row without an id is refused by the sheet.
    tab.inner_tabs->setCurrentIndex(1);
    ASSERT_EQ(tab.buyers_table->rowCount(), 3);
    click_settle(tab.buyers_table, 0);
    EXPECT_EQ(sheet->_nav_customers.size(), 2u);
    EXPECT_EQ(sheet->_nav_customers[0]["id"], 10);
    ASSERT_TRUE(pump_until([&] {
        const auto asked = sheets.requested_customers();
        return !asked.empty() && asked.back() == 10;
    }));
    const auto asked = sheets.requested_customers().size();
    click_settle(tab.buyers_table, 2);
    EXPECT_TRUE(tips_.saw(QStringLiteral("错误|无效的客户 ID")));
    pump_for(std::chrono::milliseconds(30));
    wait_idle();
    EXPECT_EQ(sheets.requested_customers().size(), asked);  // nothing for the row without an id
    sheet->hide();
}

TEST_F(ReconcileTabTest, OneDetailDialogShowsTheRowsDayAndTheLotteryOfTheClick) {
    testdouble::FakeCustomersModel customers(server_);
    Json day = day_reply(2, 1);
    day["buyers"].push_back({{"name", "无号"}});
    model_.set_day(kDay, day);
    ReconcileTab& tab = make_tab();
    tab.inner_tabs->setCurrentIndex(1);
    wait_idle();
    tab.combo_lottery->setCurrentText(QStringLiteral("香港"));
    wait_idle();
    ASSERT_EQ(tab.buyers_table->rowCount(), 3);

    auto click_detail = [&](int row) {
        ASSERT_TRUE(click_action(tab.buyers_table, row, _CustomerActionDelegate::Detail)) << row;
    };
    click_detail(1);
    CustomerDetailDialog* detail = tab._detail_popup;
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->parentWidget(), window_.get());
    EXPECT_EQ(detail->_customer_id, 11);
    EXPECT_EQ(detail->_query_date, QString::fromStdString(kDay));
    EXPECT_EQ(detail->_lottery_type, QStringLiteral("香港"));
    ASSERT_TRUE(pump_until([&] { return server_.request_count("customer_detail.php") == 1; }));
    const auto params = server_.requests("customer_detail.php")[0].query_params();
    EXPECT_NE(std::find(params.begin(), params.end(), std::make_pair(std::string("customer_id"), std::string("11"))),
              params.end());

    click_detail(0);
    EXPECT_EQ(tab._detail_popup, detail);
    EXPECT_EQ(detail->_customer_id, 10);
    // No id: the dialog refuses it and asks nothing.
    click_detail(2);
    EXPECT_TRUE(tips_.saw(QStringLiteral("错误|无效的客户 ID")));
    // Customer 10's request arrives and is answered; none follows it.
    ASSERT_TRUE(pump_until([&] {
        return server_.request_count("customer_detail.php") >= 2 && api_worker::live_worker_count() == 0;
    }));
    ASSERT_TRUE(testsupport::pump_posted(2));
    EXPECT_EQ(server_.request_count("customer_detail.php"), 2u);
    detail->hide();
}

// ---- in the real main window ----

class ReconcileWindowLifetime : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        auto f = double_factories(log_);
        f.reconcile_tab = {};  // the program's own tab
        main_tabs::set_factories_for_tests(f);
        model_.set_day(wall_clock::today().toString(Qt::ISODate).toStdString(), day_reply(2, 1));
    }
    testdouble::FakeReconcileModel model_{server_};
};

TEST_F(ReconcileWindowLifetime, WindowsBuiltAndDestroyedWhileTheDataChangeNeverReachADeadTab) {
    login();
    for (int i = 0; i < 20; ++i) {
        window_ = std::make_unique<BrindleApp>();
        auto* tab = dynamic_cast<ReconcileTab*>(window_->reconcile_tab);
        ASSERT_NE(tab, nullptr);
        if (i % 2) window_->tab_widget->setCurrentWidget(tab);  // a change then starts a load
        data_cache::bump_business_data();
        pump_for(std::chrono::milliseconds(2));
        window_.reset();  // with its load perhaps in flight
        data_cache::bump_business_data();
        pump_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    EXPECT_GE(model_.queries().size(), 1u);
}

}  // namespace
