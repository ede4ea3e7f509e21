// The risk monitor and the risk report in the real main window against the
// double: opened from the bet-entry screen, following its buyer, repainted
// after the outbox delivered an order, the bets on a number, the supplier
// records, a report worked out, adjusted, copied and placed for a supplier.
// The pictures are written only when TALLIMER_SCREENSHOT_DIR names a folder:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a -s "-screen 0 1920x1080x24" \
//       env QT_QPA_PLATFORM=xcb ./ui_test_risk_window --gtest_filter='RiskLook*'
#include "tests/ui/support_main_window.h"

#include "services/local_store.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_risk_model.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/risk/number_bet_records_dialog.h"
#include "ui/tabs/risk/report_records_dialog.h"
#include "ui/tabs/risk/risk_monitor_dialog.h"
#include "ui/tabs/risk/risk_region_panel.h"
#include "ui/tabs/risk/risk_report_dialog.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

using namespace testsupport;
using Json = nlohmann::ordered_json;

namespace {

// Each pair becomes one line with a count of 1 and a total equal to its amount, so {"07", 100}
// gives amount 100, count 1, total 100. An empty list gives an empty array, not null.
Json teuma_lines(const char* lottery, std::initializer_list<std::pair<const char*, double>> stakes) {
    Json lines = Json::array();
    for (const auto& [n, a] : stakes)
        lines.push_back(Json{{"lottery_type", lottery}, {"bet_type", "特码"}, {"bet_data", n}, {"amount", a}, {"count", 1}, {"total", a}});
    return lines;
}

// The amount a region table shows for a number (-1 when not listed).
int amount_shown(const _RegionPanel& p, const QString& number) {
    // The number cell is matched by its beginning, so text after the number in that cell does no
    // harm. The first character of the amount cell is cut off before the conversion: "¥100" is
    // read as 100.
    for (int r = 0; r < p.table->rowCount(); ++r)
        if (p.table->item(r, 0) && p.table->item(r, 0)->text().startsWith(number))
            return p.table->item(r, 1)->text().mid(1).toInt();
    // -1 keeps a number without a row apart from a number listed with nothing on it, which reads
    // 0. The single-buyer checks below expect that 0.
    return -1;
}

// The index is a position in the present order of the table. A sort or a repaint can move the
// number, so look the row up again after either rather than keeping the index.
int row_of(const _RegionPanel& p, const QString& number) {
    for (int r = 0; r < p.table->rowCount(); ++r)
        if (p.table->item(r, 0) && p.table->item(r, 0)->text().startsWith(number)) return r;
    return -1;
}

void click_row(_RegionPanel& p, const QString& number) {
    // A fatal assertion in a helper returns from the helper alone. If the number is missing, the
    // failure is recorded and the calling test carries on with its next line.
    const int r = row_of(p, number);
    ASSERT_GE(r, 0);
    // The rectangle used for the click is in viewport coordinates. Without scrolling first, a row
    // outside the visible part would give a point outside the viewport and the click would miss
    // it.
    p.table->scrollToItem(p.table->item(r, 1));
    QTest::mouseClick(p.table->viewport(), Qt::LeftButton, {}, p.table->visualItemRect(p.table->item(r, 1)).center());
}

void click_header(_RegionPanel& p, int column) {
    // The click goes to the header's viewport, which is the widget that receives the mouse. The
    // section's viewport position takes horizontal scrolling into account, and its middle keeps
    // the click away from the edges where a section is resized.
    QHeaderView* hh = p.table->horizontalHeader();
    QTest::mouseClick(hh->viewport(), Qt::LeftButton, {},
                      QPoint(hh->sectionViewportPosition(column) + hh->sectionSize(column) / 2, hh->height() / 2));
}

// Returns the first value under the key. An absent parameter yields "<absent>", which keeps it
// apart from one that was sent empty, and no customer id can equal it by accident.
QString query_value(const testdouble::RecordedRequest& req, const std::string& key) {
    for (const auto& [k, v] : req.query_params())
        if (k == key) return QString::fromStdString(v);
    return QStringLiteral("<absent>");
}

class RiskWindow : public MainWindowTest {
protected:
    void SetUp() override {
        // The base fixture is set up first; the tab factories are cleared after it, and before
        // open() builds the window.
        MainWindowTest::SetUp();
        main_tabs::set_factories_for_tests(std::nullopt);  // the program's own tabs
        jia_ = customers_.seed("甲");
        yi_ = customers_.seed("乙");
        supplier_ = customers_.seed("上家丙", "supplier");
        risk_.set_suppliers({supplier_});
        // The callback looks the name up when the risk double asks for it, so customers added
        // after SetUp are found too. An id without a row, or a row without a name, gives "?".
        risk_.set_customer_names([this](long long id) {
            const auto rows = customers_.rows();
            const auto it = rows.find(id);
            return it == rows.end() ? std::string("?") : it->second.value("name", std::string("?"));
        });
    }
    void TearDown() override {
        // The modal hook and the outbox worker are reached through free functions and are not
        // members of the fixture. They are reset before the base teardown so that nothing left by
        // one test answers a dialog or delivers an order in the next.
        floating_message::set_modal_hook_for_tests(nullptr);
        outbox_worker::_reset_for_tests();
        MainWindowTest::TearDown();
    }
    // Builds the main window at one fixed size and hands back its first tab. The cast yields null
    // when that tab is another type, so callers assert the result before using it.
    BetTab* open() {
        BrindleApp& w = open_window();
        w.resize(1280, 780);
        w.show();
        settle();
        return dynamic_cast<BetTab*>(w.tab_widget->widget(0));
    }
    // The texts in the order shown. Tests compare the whole list, which also fixes the row numbers
    // they pass to pick().
    static QStringList rows(BetTab* tab) {
        QStringList out;
        for (int i = 0; i < tab->customer_list->count(); ++i) out << tab->customer_list->item(i)->text();
        return out;
    }
    // Selects by a real click in the middle of the row, so the selection takes the same path as a
    // user's. The row is a position on screen, not a customer id.
    static void pick(BetTab* tab, int row) {
        QTest::mouseClick(tab->customer_list->viewport(), Qt::LeftButton, {},
                          tab->customer_list->visualItemRect(tab->customer_list->item(row)).center());
    }
    // Counts the live workers of the whole process, not those of one dialog, so a wait on it also
    // covers requests that another screen started.
    static bool idle() { return api_worker::live_worker_count() == 0; }

    // The order of these members matters: they need the base fixture's server_, and risk_ keeps
    // the address of orders_, so orders_ is declared before it and destroyed after it.
    testdouble::FakeCustomersModel customers_{server_};
    testdouble::FakeBetsModel orders_{server_};
    testdouble::FakeRiskModel risk_{server_, &orders_};
    long long jia_ = 0, yi_ = 0, supplier_ = 0;
};

// Follows one amount through the whole chain. The Macau exposure on 08 starts at 50, rises to 80
// when the outbox delivers 30, drops to 60 once 20 is passed to the supplier, and returns to 80
// when that record is deleted. The number of orders goes 3, 4, 5, 4 alongside, and the waits below
// rely on those counts.
TEST_F(RiskWindow, MonitorAndReportThroughTheRealWindow) {
    orders_.seed(jia_, "澳门 07各100", teuma_lines("澳门", {{"07", 100}}));
    orders_.seed(yi_, "澳门 08各50 09各60", teuma_lines("澳门", {{"08", 50}, {"09", 60}}));
    orders_.seed(yi_, "香港 10各20", teuma_lines("香港", {{"10", 20}}));
    local_store::open_store(QStringLiteral("t9_u5"));
    ASSERT_TRUE(local_store::is_open());
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    // 乙, seeded later, is listed above 甲, and the supplier is not in the list. This is why row 1
    // is 甲 and row 0 is 乙 in the picks below.
    ASSERT_TRUE(pump_until([&] { return rows(tab) == QStringList{"乙", "甲"}; }));
    pick(tab, 1);
    ASSERT_EQ(tab->selected_customer_id, jia_);

    // The risk button opens the monitor for all buyers, named after 甲.
    QTest::mouseClick(tab->btn_risk_monitor, Qt::LeftButton);
    // The cast leaves a null pointer null, so the assertion on the next line still catches a
    // monitor that was not opened.
    auto* mon = static_cast<RiskMonitorDialog*>(tab->_risk_monitor_popup.data());
    ASSERT_TRUE(mon);
    EXPECT_TRUE(mon->isVisible());
    EXPECT_FALSE(tab->btn_risk_monitor->isEnabled());
    EXPECT_EQ(mon->parentWidget(), window_.get());
    // Both conditions are needed. A refresh can be pending before a worker runs for it, and in
    // that gap the worker count alone would already be zero.
    ASSERT_TRUE(pump_until([&] { return !mon->_risk_refresh_pending() && idle(); }));
    EXPECT_EQ(amount_shown(*mon->panel_mo, "07"), 100);
    EXPECT_EQ(amount_shown(*mon->panel_mo, "08"), 50);
    EXPECT_EQ(amount_shown(*mon->panel_hk, "10"), 20);
    // The button names what a click would show next, not what is shown now: "显示甲" while the buyers
    // are shown together, "显示全部" while 甲 is shown alone.
    EXPECT_EQ(mon->btn_show_toggle->text(), QStringLiteral("显示甲"));

    // Toggled to 甲 alone, then 乙 picked on the bet-entry screen.
    QTest::mouseClick(mon->btn_show_toggle, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !mon->_risk_refresh_pending() && idle(); }));
    EXPECT_EQ(mon->btn_show_toggle->text(), QStringLiteral("显示全部"));
    // The last recorded request is the one this toggle caused, so its customer_id proves that the
    // filter was sent to the server and not merely applied to rows already loaded.
    EXPECT_EQ(query_value(server_.requests("customer_tm_risk.php").back(), "customer_id"), QString::number(jia_));
    EXPECT_EQ(amount_shown(*mon->panel_mo, "07"), 100);
    // 0 and not -1: a number without bets of this buyer keeps its row.
    EXPECT_EQ(amount_shown(*mon->panel_mo, "08"), 0);
    pick(tab, 0);
    ASSERT_EQ(tab->selected_customer_id, yi_);
    // Before the pick 08 reads 0, so reaching 50 can only come from the new buyer's load. Waiting
    // for idle alone could succeed before that load had begun.
    ASSERT_TRUE(pump_until([&] { return amount_shown(*mon->panel_mo, "08") == 50 && !mon->_risk_refresh_pending() && idle(); }));
    EXPECT_EQ(query_value(server_.requests("customer_tm_risk.php").back(), "customer_id"), QString::number(yi_));
    EXPECT_EQ(amount_shown(*mon->panel_mo, "07"), 0);

    // An order of 乙 goes through the outbox; its delivery repaints the monitor.
    repository::BetSubmitRequest order;
    order.customer_id = yi_;
    order.bet_content = "澳门 08各30";
    order.parsed_data = teuma_lines("澳门", {{"08", 30}});
    order.customer_name = "乙";
    order.total_amount = 30;
    // The parse reply is prepared before the order is queued, since delivery may ask for it. It
    // returns the very lines the order carries, so the stored order adds exactly 30 to 08.
    server_.reply("POST", "parse_bet.php", testdouble::Reply::ok({{"parsed_data", order.parsed_data}}));
    repository::enqueue_bet_submit(order);
    outbox_worker::kick_outbox_async(window_.get());
    ASSERT_TRUE(pump_until([&] { return orders_.order_count() == 4; }));
    // 50 seeded plus 30 delivered gives 80. Nothing is clicked in the monitor in between, so the
    // change has to come from the delivery itself.
    ASSERT_TRUE(pump_until([&] { return amount_shown(*mon->panel_mo, "08") == 80 && idle(); }));

    // Sorted by risk, then the bets on 08.
    click_header(*mon->panel_mo, 2);
    EXPECT_EQ(mon->panel_mo->sort_field, QStringLiteral("risk"));
    click_row(*mon->panel_mo, "08");
    ASSERT_TRUE(mon->_number_records_popup);
    NumberBetRecordsDialog* bets_popup = mon->_number_records_popup;
    EXPECT_EQ(bets_popup->parentWidget(), window_.get());
    // Two rows are expected because 乙 has two Macau orders on 08, the seeded 50 and the delivered
    // 30. The title is compared by its beginning only, leaving what follows the buyer's name open.
    EXPECT_TRUE(bets_popup->_lbl_title->text().startsWith(QStringLiteral("号码 08 - 澳门 - 乙")));
    ASSERT_TRUE(pump_until([&] { return idle() && bets_popup->table->rowCount() == 2; }));

    // The supplier records: none yet.
    QTest::mouseClick(mon->btn_records, Qt::LeftButton);
    ASSERT_TRUE(mon->_records_popup);
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(mon->_records_popup->table->rowCount(), 0);
    // Hidden, not destroyed: the same pop-up is reached again through the monitor near the end of
    // the test.
    mon->_records_popup->hide();

    // The report for 乙: a ceiling of 50, two numbers adjusted by hand, copied, placed.
    QTest::mouseClick(mon->btn_report, Qt::LeftButton);
    RiskReportDialog* report = mon->_report_popup;
    ASSERT_TRUE(report);
    EXPECT_EQ(report->parentWidget(), window_.get());
    ASSERT_TRUE(pump_until([&] { return idle() && !report->_loading; }));
    EXPECT_EQ(report->size(), QSize(1080, 640));
    EXPECT_EQ(report->lbl_calc_title->text(), QStringLiteral("- 澳门 (当前风险状态)"));
    // Two entries with one supplier seeded: entry 0 is not a supplier, so the supplier is at index
    // 1, the index chosen before the submission.
    ASSERT_EQ(report->combo_supplier->count(), 2);
    EXPECT_EQ(report->combo_supplier->itemText(1), QStringLiteral("上家丙"));
    EXPECT_EQ(query_value(server_.requests("customer_tm_risk.php").back(), "customer_id"), QString::number(yi_));
    report->edit_limit->setFocus();
    QTest::keyClicks(report->edit_limit, QStringLiteral("50"));
    QTest::mouseClick(report->btn_calc, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return idle() && !report->_loading && report->_is_calculated; }));
    // The report holds what lies above the ceiling: 80 - 50 = 30 on 08 and 60 - 50 = 10 on 09. 07
    // has nothing from 乙 and is left out.
    EXPECT_EQ(report->text_report->toPlainText(), QStringLiteral("澳门 08各30 09各10"));
    QLineEdit* box08 = report->_cells.value("08")->input_report;
    QLineEdit* box09 = report->_cells.value("09")->input_report;
    // The calculation has already filled the box, so its text is selected first and the typed
    // digits replace it. Otherwise they would be added to the old amount. The report text then
    // follows the typing without another calculation.
    box08->selectAll();
    QTest::keyClicks(box08, QStringLiteral("20"));
    box09->selectAll();
    QTest::keyClicks(box09, QStringLiteral("5"));
    EXPECT_EQ(report->text_report->toPlainText(), QStringLiteral("澳门 08各20 09各5"));
    QTest::mouseClick(report->btn_copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("澳门 08各20 09各5"));
    report->combo_supplier->setCurrentIndex(1);
    // The answer has to be queued before the click, because the confirmation opens and is answered
    // inside the click. It presses the first button labelled 确定 and returns at once, since the
    // dialog may be closing by then.
    WindowModalAnswers answers;
    answers.answers.push_back([](QDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("确定")) return b->click();
    });
    // Taken before the submission, so a larger value afterwards shows a reload caused by it and
    // not by an earlier step.
    const long long epoch = mon->_risk_epoch;
    QTest::mouseClick(report->btn_submit, Qt::LeftButton);
    EXPECT_TRUE(answers.saw_text(QStringLiteral("确认将澳门 2 个号码的风险数据下单到选择的上家吗？")));
    ASSERT_TRUE(pump_until([&] { return orders_.order_count() == 5 && !report->isVisible() && idle(); }));
    const auto booked = orders_.orders().back();
    EXPECT_EQ(booked.customer_id, supplier_);
    EXPECT_EQ(booked.bet_content, "澳门 08各20 09各5");
    EXPECT_GT(mon->_risk_epoch, epoch) << "the monitor reloaded after the submission";

    // All buyers: the passed-on amounts are off the exposure; the record is listed.
    QTest::mouseClick(mon->btn_show_toggle, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !mon->_risk_refresh_pending() && idle(); }));
    // 08 is 50 + 30 - 20 = 60 and 09 is 60 - 5 = 55. The subtracted amounts are those typed by
    // hand, not the calculated 30 and 10.
    EXPECT_EQ(amount_shown(*mon->panel_mo, "08"), 60);
    EXPECT_EQ(amount_shown(*mon->panel_mo, "09"), 55);
    QTest::mouseClick(mon->btn_records, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return idle() && mon->_records_popup->table->rowCount() == 1; }));
    // Deleted again: the monitor follows at once.
    answers.answers.push_back([](QDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("确定")) return b->click();
    });
    // Column 5 of the record's row holds the delete button as a cell widget. The second queued
    // answer confirms the question it raises, and the 20 passed on returns to 08: 60 + 20 = 80.
    QTest::mouseClick(qobject_cast<QPushButton*>(mon->_records_popup->table->cellWidget(0, 5)), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return orders_.order_count() == 4 && idle() && amount_shown(*mon->panel_mo, "08") == 80; }));
    EXPECT_EQ(mon->_records_popup->table->rowCount(), 0);
}

// ---- pictures ----

class RiskLook : public RiskWindow {
protected:
    // With no folder named, dir_ stays empty, nothing is created on disk and the test below skips
    // itself.
    void SetUp() override {
        RiskWindow::SetUp();
        dir_ = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (!dir_.isEmpty()) QDir().mkpath(dir_);
        styles::setup_app_font();
    }
    // Lets the widget come to rest before grabbing it: events are handled first, then the wait
    // outlasts the reflow. The screen size is part of the name, as in
    // risk_monitor_all_1920x1080.png, so runs on different screens do not overwrite each other. A
    // failed write is reported and the remaining pictures are still taken.
    void save(QWidget* w, const QString& name) {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QTest::qWait(120);  // the monitor's 80 ms reflow
        const QSize screen = QGuiApplication::primaryScreen()->size();
        const QString file = QStringLiteral("%1/%2_%3x%4.png").arg(dir_, name).arg(screen.width()).arg(screen.height());
        EXPECT_TRUE(w->grab().save(file)) << file.toStdString();
    }
    QString dir_;
};

TEST_F(RiskLook, MonitorRecordsAndReport) {
    if (dir_.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    // Fills both regions unevenly, so the pictures show empty and filled cells side by side. 甲
    // gets the numbers not divisible by 3 at 40 times the number (07 is 280, 49 is 1960); 乙 gets
    // those divisible by 4 at 25 times (48 is 1200).
    for (int n = 1; n <= 49; ++n) {
        const std::string num = (n < 10 ? "0" : "") + std::to_string(n);
        if (n % 3 != 0) orders_.seed(jia_, "澳门 " + num, teuma_lines("澳门", {{num.c_str(), 40.0 * n}}));
        if (n % 4 == 0) orders_.seed(yi_, "香港 " + num, teuma_lines("香港", {{num.c_str(), 25.0 * n}}));
    }
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(pump_until([&] { return rows(tab).size() == 2; }));
    pick(tab, 1);
    QTest::mouseClick(tab->btn_risk_monitor, Qt::LeftButton);
    auto* mon = static_cast<RiskMonitorDialog*>(tab->_risk_monitor_popup.data());
    ASSERT_TRUE(pump_until([&] { return !mon->_risk_refresh_pending() && idle(); }));
    save(mon, "risk_monitor_all");
    QTest::mouseClick(mon->btn_show_toggle, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !mon->_risk_refresh_pending() && idle(); }));
    save(mon, "risk_monitor_single");

    // A number's bets with marked fragments, and the empty pages.
    server_.reply("GET", "number_bet_records.php",
                  testdouble::Reply::ok({{"records",
                                          Json::array({Json{{"id", 1},
                                                            {"lottery_type", "澳门"},
                                                            {"created_at", "2026-12-19 10:05:00"},
                                                            {"customer_name", "甲"},
                                                            {"customer_type", "buyer"},
                                                            {"bet_data", "澳门 07各40 <b>x</b>"},
                                                            {"highlighted_data", "澳门 <span class=\"text-danger fw-bold\">07各40</span>\n第二行"},
                                                            {"actual_amount", 40}},
                                                       Json{{"id", 2},
                                                            {"lottery_type", "澳门"},
                                                            {"created_at", "2026-12-19 10:07:00"},
                                                            {"customer_name", "上家丙"},
                                                            {"customer_type", "supplier"},
                                                            {"bet_data", "澳门 07各10"},
                                                            {"actual_amount", 10}}})}}));
    // The canned reply is in place before this call starts the request. Its first record has
    // markup in the plain text and a highlighted version with a line break; the second has no
    // highlighted version, so one picture shows both forms.
    mon->_open_number_records(QStringLiteral("07"), QStringLiteral("澳门"));
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    save(mon->_number_records_popup, "risk_number_bets");
    server_.reply("GET", "number_bet_records.php", testdouble::Reply::ok({{"records", Json::array()}}));
    mon->_open_number_records(QStringLiteral("11"), QStringLiteral("香港"));
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    save(mon->_number_records_popup, "risk_number_bets_empty");
    mon->_number_records_popup->hide();
    QTest::mouseClick(mon->btn_records, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    save(mon->_records_popup, "risk_supplier_records_empty");
    mon->_records_popup->hide();

    // The report: current risk, after a calculation, the report panel, maximised.
    QTest::mouseClick(mon->btn_report, Qt::LeftButton);
    RiskReportDialog* report = mon->_report_popup;
    ASSERT_TRUE(pump_until([&] { return idle() && !report->_loading; }));
    save(report, "risk_report_current");
    // With 40 per number, a ceiling of 1000 is first passed at 26: 1040, leaving 40 to report. 25
    // is exactly 1000. 47, edited below, stands at 1880 and is 880 over.
    QTest::keyClicks(report->edit_limit, QStringLiteral("1000"));
    QTest::mouseClick(report->btn_calc, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return idle() && report->_is_calculated && !report->_loading; }));
    report->combo_supplier->setCurrentIndex(1);
    save(report, "risk_report_calculated");
    QTest::keyClicks(report->_cells.value("47")->input_report, QStringLiteral("0"));
    save(report, "risk_report_adjusted");
    // Maximised: the fixed frame of show_and_load given up for the screen's area.
    report->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    report->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    save(report, "risk_report_maximised");
    EXPECT_EQ(report->_grid_scroll->horizontalScrollBar()->isVisible(), false);
    // The supplier records with one record.
    WindowModalAnswers answers;
    answers.answers.push_back([](QDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("确定")) return b->click();
    });
    // The supplier was chosen at index 1 further up. The confirmed submission creates the one
    // record that the last picture needs, and the report closes on success.
    QTest::mouseClick(report->btn_submit, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return idle() && !report->isVisible(); }));
    QTest::mouseClick(mon->btn_records, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return idle() && mon->_records_popup->table->rowCount() == 1; }));
    save(mon->_records_popup, "risk_supplier_records");
}

}  // namespace
