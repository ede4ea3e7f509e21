// The load rule of every list screen, as one table against the server double
// with held replies: the newest load wins, an older failure says nothing, a
// reload asked during a load goes after it with the newest parameters, and a
// reply is applied with what its own request asked for.
#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/service_session.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_feedback_model.h"
#include "tests/support/fake_reconcile_model.h"
#include "tests/support/fake_results_model.h"
#include "tests/support/fake_risk_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_settlement_model.h"
#include "tests/support/fake_tutorials_model.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "tests/ui/support_login_fixture.h"
#include "ui/panels/floating_message.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"
#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/feedback/feedback_dialog.h"
#include "ui/tabs/reconcile/customer_action_cell.h"
#include "ui/tabs/reconcile/reconcile_tab.h"
#include "ui/tabs/records/bets_tab.h"
#include "ui/tabs/records/records_today.h"
#include "ui/tabs/results/results_tab.h"
#include "ui/tabs/risk/number_bet_records_dialog.h"
#include "ui/tabs/risk/risk_monitor_dialog.h"
#include "ui/tabs/risk/risk_report_dialog.h"
#include "ui/tabs/risk/report_records_dialog.h"
#include "ui/tabs/settlement/customer_settlement_dialog.h"
#include "ui/tabs/settlement/settlement_column.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
using Json = nlohmann::ordered_json;
using testdouble::RecordedRequest;
using testdouble::Reply;

namespace {

// Given to the bets double and set as today for the records screen, so the seeded orders belong to
// the day that screen opens on. kNextDay serves the reconciliation screen as its newer day.
const std::string kDay = "2026-12-18";
const std::string kNextDay = "2026-12-19";

// An absent parameter and an empty one both give an empty string. The feedback rows rely on this:
// a GET without an id counts as a list request.
std::string query_param(const RecordedRequest& r, const std::string& key) {
    for (const auto& [k, v] : r.query_params())
        if (k == key) return v;
    return {};
}

// Empty when no tip is up, so a test can search the result for a failure text without checking for
// a tip first.
QString tip_now() { return FloatingTip::_active ? panel_text(FloatingTip::_active) : QString(); }

// Joins one column in the order shown, for example "Ann,Bob", so a single comparison checks
// content, order and row count. A cell without an item is skipped and leaves no empty place
// between the commas.
QString column_text(QTableWidget* t, int col) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        if (QTableWidgetItem* it = t->item(r, col)) out << it->text();
    return out.join(QLatin1Char(','));
}

// The doubles every screen of the table reads from, and the screens made on them.
struct Doubles {
    // Members are destroyed in reverse order, which this order relies on: the directory and the
    // server outlive the models that refer to the server, and bets outlives risk, which holds its
    // address. The session needs the server's address, so it also comes after the server.
    ScopedAppDir dir;
    testdouble::FakeServer server;
    testdouble::FakeCustomersModel customers{server};
    testdouble::FakeBetsModel bets{server, kDay};
    testdouble::FakeResultsModel results{server};
    testdouble::FakeRiskModel risk{server, &bets};
    testdouble::FakeReconcileModel reconcile{server};
    testdouble::FakeSettlementModel settlement{server};
    testdouble::FakeFeedbackModel feedback_model{server};
    testdouble::FakeTutorialsModel tutorials_model{server};
    ServiceSession session{server.api_base(), "tok"};
    std::shared_ptr<bet_service::BetService> bet_service = std::make_shared<bet_service::BetService>();
    // The parent of the screens. It is declared before their pointers, so it outlives them; the
    // QPointers turn null if the window or a parent inside it deletes their object.
    QWidget window;
    std::unique_ptr<CustomersTab> customers_tab;
    std::unique_ptr<ResultsTab> results_tab;
    QPointer<CustomerBetsDialog> customer_bets;
    QPointer<ReportRecordsDialog> supplier_records;
    QPointer<NumberBetRecordsDialog> number_records;
    QPointer<ReconcileTab> reconcile_tab;
    std::unique_ptr<BetsTab> records_tab;
    QPointer<CustomerSettlementDialog> sheet;
    QPointer<RiskMonitorDialog> risk_monitor;
    QPointer<FeedbackDialog> feedback;
    // How many tickets the feedback row has added so far. A repeated ask checks it and does not
    // add the same ticket twice, which would change the count in the tab title.
    int tickets = 0;
    // Two tickets of other kinds, for the thread loads.
    long long ticket_a = 0, ticket_b = 0;
    QPointer<RiskReportDialog> risk_report;
    // Zero until the risk report's newer load is first asked, then the id of the added supplier.
    // Later asks see it set and add no further one.
    long long second_supplier = 0;
    QPointer<TutorialDialog> tutorials;
    QPointer<CustomerDetailDialog> win_detail;
    QPointer<CustomerOddsDialog> odds;
    // What the screens said on their status lines.
    QStringList statuses;
    long long ann = 0, bob = 0, supplier = 0;
    // Ann's two orders of the day.
    long long ann07 = 0, ann08 = 0;

    Doubles() {
        quiet_offscreen_notes();
        // The cache belongs to the process, not to this object. Without clearing it, a list cached
        // under an earlier Doubles could answer here and no request would reach this server.
        data_cache::cache_invalidate();
        records_today::set_today_for_tests(QDate::fromString(QString::fromStdString(kDay), Qt::ISODate));
        ann = customers.seed("Ann");
        bob = customers.seed("Bob");
        supplier = customers.seed("Sup", "supplier");
        risk.set_suppliers({supplier});
        // The expected texts in the table rest on these orders. Ann has two for 10 + 20 = 30 and
        // Bob one for 30; 07 occurs in two orders and 08 in one; the supplier has one order per
        // lottery. Changing an amount or adding an order means changing those texts too.
        ann07 = bets.seed(ann, "澳门 07各10", Json::array({line("澳门", "07", 10)}));
        ann08 = bets.seed(ann, "澳门 08各20", Json::array({line("澳门", "08", 20)}));
        bets.seed(bob, "澳门 07各30", Json::array({line("澳门", "07", 30)}));
        bets.seed(supplier, "香港 09各40", Json::array({line("香港", "09", 40)}));
        bets.seed(supplier, "澳门 10各50", Json::array({line("澳门", "10", 50)}));
        // Thirteen draws, dated 2026-11-10 to 2026-11-22, are enough for the history to need a
        // second page.
        for (int i = 0; i < 13; ++i)
            results.seed("2026-11-" + std::to_string(10 + i), "澳门", {"01", "02", "03", "04", "05", "06", "07"});
        window.resize(1300, 800);
        window.show();
    }
    // Also runs after a test stopped on a failed assertion with replies still held. The order
    // counts: let the replies go, wait for the workers, delete the screens, wait for loads begun
    // meanwhile, and only then take back the fixed day.
    ~Doubles() {
        floating_message::set_modal_hook_for_tests({});
        if (FloatingTip::_active) FloatingTip::_active->close();
        // A worker whose reply is still held cannot finish, so the wait below would run into its
        // limit. An endpoint used by a new row of the table has to be added here.
        for (const char* e : {"customers.php", "customer_bets.php", "results.php", "supplier_bets.php",
                              "number_bet_records.php", "customers_data.php", "bets_list.php", "bet_details.php",
                              "customer_settlement.php", "customer_tm_risk.php", "feedback.php",
                              "tutorials.php", "customer_detail.php",
                              "customer_odds.php"})
            server.unhold(e);
        pump_until([] { return api_worker::live_worker_count() == 0; });
        customers_tab.reset();
        results_tab.reset();
        records_tab.reset();
        // Deleting a null pointer does nothing, so screens that this run did not open need no
        // check. The reconciliation tab is absent from the list because its QTabWidget owns it and
        // goes with the window.
        delete customer_bets.data();
        delete supplier_records.data();
        delete number_records.data();
        delete sheet.data();
        delete risk_monitor.data();
        delete feedback.data();
        delete tutorials.data();
        delete win_detail.data();
        delete odds.data();
        delete risk_report.data();
        pump_until([] { return api_worker::live_worker_count() == 0; });
        records_today::set_today_for_tests(std::nullopt);
    }
    // A day of the reconciliation with `buyers` buyers.
    static Json overview(int buyers) {
        // Ids count up from 10, so three buyers show as "10,11,12" and one as "10". The suppliers
        // stay empty, which leaves the buyers table as the only one with rows.
        Json b = Json::array();
        for (int i = 0; i < buyers; ++i) b.push_back({{"id", 10 + i}, {"name", "买" + std::to_string(i)}});
        return Json{{"summary", Json::object()}, {"buyers", b}, {"suppliers", Json::array()}};
    }
    static Json line(const char* lottery, const char* number, double amount) {
        return Json{{"lottery_type", lottery}, {"bet_type", "特码"}, {"bet_data", number},
                    {"amount", amount},       {"count", 1},          {"total", amount}};
    }
};

// The content repeats the title in a paragraph, so a tutorial can be told by either. The
// updated_at value is the same for each, which leaves id and title as the difference.
Json tutorial(long long id, const std::string& title) {
    return Json{{"id", id}, {"title", title}, {"updated_at", "2026-12-01 10:00"}, {"content", "<p>" + title + "</p>"}};
}

// One screen of the table: how it asks for a load with the older (0) or the
// newer (1) parameters, what it shows, and how a request names them.
struct Screen {
    // Also the key by which the burst test further down finds its row, so a changed name has to be
    // changed there as well.
    const char* name;
    // The script whose replies are held and whose requests are counted. Several screens share one,
    // and param_of then sorts out the requests that belong to the load under test.
    const char* endpoint;
    // Builds the screen on a fresh Doubles. The tests settle it afterwards and count from there,
    // so loads made while opening do not enter the expected numbers.
    std::function<void(Doubles&)> open;
    // Has to start a load even when the parameters are those already set, because the tests ask
    // twice in a row with the older ones.
    std::function<void(Doubles&, int)> ask;
    std::function<QString(Doubles&)> shown;
    // Returns "(other)" or "(write)" for a request to the same script that is not this load;
    // asked() drops both. Any other value is compared with the expected parameter.
    std::function<std::string(const RecordedRequest&)> param_of;
    // Used when param_at is empty. Rows that name a customer, an order or a ticket leave both
    // texts blank here and supply param_at, since those ids exist only once the doubles do.
    std::string param[2];
    // What shown() must return after the older and after the newer load. The two have to differ,
    // otherwise a stale reply on screen would go unnoticed.
    QString shows[2];
    // Moves the screen's widgets to the older parameters without a load (none: not asked).
    std::function<void(Doubles&)> move_widgets_without_load;
    // What the shown reply names of its request once the widgets were moved.
    std::function<QString(Doubles&)> applied_with;
    QString applied_with_newer;
    // The parameter a request names for the older (0) or newer (1) load, when known only once the doubles exist.
    std::function<std::string(Doubles&, int)> param_at = {};
    // Where the screen says a load failed (none: in a tip).
    std::function<QString(Doubles&)> said = {};
    // Still putting a reply on screen after its request ended (rows filled over several turns).
    std::function<bool(Doubles&)> busy = {};
    // Both loads ask with the same parameters (only the server's list differs).
    bool same_parameters = false;
};

// The records tab on the day of the doubles, its status line recorded.
void open_records(Doubles& d) {
    // The status callback keeps a reference to d, so the tab must be gone before d.statuses is.
    // The destructor of Doubles resets the tab explicitly, ahead of the members.
    d.records_tab = std::make_unique<BetsTab>([&d](const QString& s) { d.statuses << s; }, &d.window);
    d.records_tab->resize(1100, 700);
    d.records_tab->show();
}

// The records row showing order `id` (-1: none).
int records_row_of(Doubles& d, long long id) {
    // Looked up at the moment of use, because the row of an order depends on the list's present
    // order. Callers have to handle -1.
    for (int r = 0; r < d.records_tab->bets_table->rowCount(); ++r)
        if (d.records_tab->_bet_id_at_row(r) == id) return r;
    return -1;
}

// Builds the table afresh on each call. The callbacks capture nothing from outside themselves and
// keep what changes in the Doubles they are given, so one row can be run several times. The fields
// are filled by position: an empty pair of braces stands for a field the row does not use, and
// leaving one out would shift those after it.
std::vector<Screen> screens() {
    std::vector<Screen> out;
    out.push_back(Screen{
        "customers tab, buyers by sort", "customers.php",
        [](Doubles& d) {
            d.customers_tab = std::make_unique<CustomersTab>([](const QString&) {}, &d.window);
            d.customers_tab->show();
            d.customers_tab->refresh(true, true);
        },
        [](Doubles& d, int p) {
            // The combo box is found by its stored data and not by its text, so the labels can
            // change without touching this row.
            _CustomerListPanel* panel = d.customers_tab->panel_buyer;
            const int index = panel->combo_sort->findData(p ? QStringLiteral("name_desc") : QStringLiteral("name_asc"));
            {
                // Changing the index would emit a signal and could start a load of its own. With
                // the signals held, the direct call below is the one thing that asks, and it works
                // when the index is already the wanted one and Qt would emit nothing.
                const QSignalBlocker quiet(panel->combo_sort);
                panel->combo_sort->setCurrentIndex(index);
            }
            panel->_on_sort_changed(index);
        },
        [](Doubles& d) { return column_text(d.customers_tab->panel_buyer->table, _CustomerListPanel::_COL_NAME); },
        [](const RecordedRequest& r) {
            // The script is also asked for other customer types. Those requests would spoil the
            // count of the buyers' loads, so they are marked to be dropped.
            return query_param(r, "customer_type") == "buyer" ? query_param(r, "sort") : std::string("(other)");
        },
        {"name_asc", "name_desc"},
        {QStringLiteral("Ann,Bob"), QStringLiteral("Bob,Ann")},
        {},
        {},
        {}});
    out.push_back(Screen{
        "a customer's bets of a day, by customer", "customer_bets.php",
        [](Doubles& d) {
            d.customer_bets = new CustomerBetsDialog(std::make_shared<customer_service::CustomerService>(),
                                                     std::make_shared<bet_service::BetService>(), {}, &d.window);
        },
        [](Doubles& d, int p) {
            // The expected title carries the name, the number of orders and their sum: two orders
            // and 10 + 20 for Ann, one order of 30 for Bob. The equal sums make the name and the
            // count the telling parts.
            d.customer_bets->open_for_customer(p ? d.bob : d.ann, p ? QStringLiteral("Bob") : QStringLiteral("Ann"),
                                               QString::fromStdString(kDay));
        },
        [](Doubles& d) { return d.customer_bets->_lbl_title->text(); },
        [](const RecordedRequest& r) { return query_param(r, "customer_id"); },
        {"", ""},
        {QStringLiteral("下单记录 · Ann（共2条，¥30.00）"), QStringLiteral("下单记录 · Bob（共1条，¥30.00）")},
        // The picker moved to another day with its signals held: the rows still name their own day.
        [](Doubles& d) {
            // No load follows the move, as the picker cannot report it. Once the held reply lands,
            // the picker has to stand on the reply's day again, which is why kDay is expected
            // below and not 2026-12-01.
            const QSignalBlocker quiet(d.customer_bets->date_edit);
            d.customer_bets->date_edit->setDate(QDate(2026, 12, 1));
        },
        [](Doubles& d) { return d.customer_bets->date_edit->date().toString(QStringLiteral("yyyy-MM-dd")); },
        QString::fromStdString(kDay),
        [](Doubles& d, int p) { return std::to_string(p ? d.bob : d.ann); },
        // In the pop-up, over the rows it keeps.
        [](Doubles& d) { return d.customer_bets->_failure->isHidden() ? QString() : d.customer_bets->_failure->text(); }});
    out.push_back(Screen{
        "draw history, by page", "results.php",
        [](Doubles& d) {
            d.results_tab = std::make_unique<ResultsTab>([](const QString&) {}, &d.window);
            d.results_tab->show();
        },
        [](Doubles& d, int p) { d.results_tab->refresh_history(p + 1); },
        [](Doubles& d) { return d.results_tab->lbl_history_page->text(); },
        [](const RecordedRequest& r) { return r.method == "GET" ? query_param(r, "page") : std::string("(write)"); },
        {"1", "2"},
        {QStringLiteral("第 1/2 页，共 13 条"), QStringLiteral("第 2/2 页，共 13 条")},
        {},
        {},
        {}});
    // Nothing is loaded for the row by its opener; the filter call does the asking. The supplier
    // has one order in each lottery, so one expected text belongs to each filter.
    out.push_back(Screen{
        "supplier order records, by lottery", "supplier_bets.php",
        [](Doubles& d) { d.supplier_records = new ReportRecordsDialog(&d.window, d.bet_service); },
        [](Doubles& d, int p) { d.supplier_records->_set_filter(p ? QStringLiteral("澳门") : QStringLiteral("香港")); },
        [](Doubles& d) { return column_text(d.supplier_records->table, 3); },
        [](const RecordedRequest& r) { return query_param(r, "lottery_type"); },
        {"香港", "澳门"},
        {QStringLiteral("香港 09各40"), QStringLiteral("澳门 10各50")},
        {},
        {},
        {},
        {},
        // In the pop-up, over the rows it keeps.
        [](Doubles& d) {
            return d.supplier_records->_failure->isHidden() ? QString() : d.supplier_records->_failure->text();
        }});
    out.push_back(Screen{
        "a number's bet records, by number", "number_bet_records.php",
        [](Doubles& d) { d.number_records = new NumberBetRecordsDialog(&d.window, d.bet_service); },
        [](Doubles& d, int p) {
            // 07 was bet by Ann and by Bob, 08 by Ann alone, hence two records for the older load
            // and one for the newer.
            d.number_records->open_for_number(p ? QStringLiteral("08") : QStringLiteral("07"), QStringLiteral("澳门"));
        },
        [](Doubles& d) { return d.number_records->_lbl_count->text(); },
        [](const RecordedRequest& r) { return query_param(r, "number"); },
        {"07", "08"},
        {QStringLiteral("共 2 条记录"), QStringLiteral("共 1 条记录")},
        {},
        {},
        {}});
    out.push_back(Screen{
        "reconciliation, by day", "customers_data.php",
        [](Doubles& d) {
            // Three buyers on the older day and one on the newer: rows left behind by the older
            // reply would show up as extra ids.
            d.reconcile.set_day(kDay, Doubles::overview(3));
            d.reconcile.set_day(kNextDay, Doubles::overview(1));
            auto* tabs = new QTabWidget(&d.window);
            d.window.setProperty("tab_widget", QVariant::fromValue<QObject*>(tabs));
            // Created without a parent. addTab() takes it over, so the tab widget, itself a child
            // of the window, deletes it.
            d.reconcile_tab = new ReconcileTab([](const QString&) {});
            tabs->addTab(d.reconcile_tab, QStringLiteral("Tallimer"));
            tabs->setCurrentWidget(d.reconcile_tab);
            tabs->show();
            d.reconcile_tab->inner_tabs->setCurrentIndex(1);
        },
        [](Doubles& d, int p) {
            const QDate day = QDate::fromString(QString::fromStdString(p ? kNextDay : kDay), Qt::ISODate);
            // QDateEdit reports a date only when it changes. For the day already set, a refresh
            // has to be asked for directly; for another day the change itself starts the load, and
            // an extra refresh would ask twice.
            if (d.reconcile_tab->date_edit->date() == day)
                d.reconcile_tab->refresh();
            else
                d.reconcile_tab->date_edit->setDate(day);
        },
        [](Doubles& d) { return column_text(d.reconcile_tab->buyers_table, 0); },
        [](const RecordedRequest& r) { return query_param(r, "date"); },
        {kDay, kNextDay},
        {QStringLiteral("10,11,12"), QStringLiteral("10")},
        // The picker moved with its signals held: the rows open the day of their reply.
        [](Doubles& d) {
            // The newer load asked for kNextDay. With the picker on 2026-01-01 by the time the
            // reply lands, the first row must still carry kNextDay, otherwise opening a buyer from
            // it would lead to the wrong day.
            const QSignalBlocker quiet(d.reconcile_tab->date_edit);
            d.reconcile_tab->date_edit->setDate(QDate(2026, 1, 1));
        },
        [](Doubles& d) {
            // The day is read from the data stored in the row, not from the picker. Without a row
            // the result is empty and the comparison fails instead of reading through null.
            const QTableWidgetItem* row = d.reconcile_tab->buyers_table->item(0, 0);
            return row ? row->data(_CustomerActionDelegate::_DATE_ROLE).toString() : QString();
        },
        QString::fromStdString(kNextDay)});
    out.push_back(Screen{
        "records list, by keyword", "bets_list.php", open_records,
        [](Doubles& d, int p) {
            // Setting the text does not ask for anything; the query call does. 07 finds Bob's 30
            // and Ann's 10, the later order first, and 08 finds Ann's 20.
            d.records_tab->edit_keyword->setText(p ? QStringLiteral("08") : QStringLiteral("07"));
            d.records_tab->_run_query();
        },
        [](Doubles& d) { return column_text(d.records_tab->bets_table, BetsTab::_COL_AMOUNT); },
        [](const RecordedRequest& r) { return query_param(r, "keyword"); },
        {"07", "08"},
        {QStringLiteral("30.00,10.00"), QStringLiteral("20.00")},
        // Another keyword typed but not run: the status names the query the rows answer.
        [](Doubles& d) { d.records_tab->edit_keyword->setText(QStringLiteral("09")); },
        [](Doubles& d) { return d.statuses.isEmpty() ? QString() : d.statuses.back(); },
        QStringLiteral("共 1 条记录（2026-12-18，关键字「08」）")});
    out.push_back(Screen{
        "records, the selected order's lines", "bet_details.php", open_records,
        [](Doubles& d, int p) {
            // The two orders are found in the list loaded at opening, so this row depends on the
            // screen having settled first. The assertion leaves this callback only, and the test
            // then fails at its next wait.
            const int row = records_row_of(d, p ? d.ann08 : d.ann07);
            ASSERT_GE(row, 0);
            d.records_tab->_on_bet_cell_clicked(row, BetsTab::_COL_CUSTOMER);
        },
        [](Doubles& d) { return column_text(d.records_tab->detail_table, 1); },
        [](const RecordedRequest& r) { return query_param(r, "bet_raw_id"); },
        {"", ""},
        {QStringLiteral("07"), QStringLiteral("08")},
        {},
        {},
        {},
        [](Doubles& d, int p) { return std::to_string(p ? d.ann08 : d.ann07); }});
    out.push_back(Screen{
        "settlement sheet, by customer", "customer_settlement.php",
        [](Doubles& d) {
            // The two arguments give the number of items and the id of the first one: sheet(2,
            // 100) is shown as "100/2" and sheet(3, 200) as "200/3".
            d.settlement.set_sheet(d.ann, testdouble::FakeSettlementModel::sheet(2, 100));
            d.settlement.set_sheet(d.bob, testdouble::FakeSettlementModel::sheet(3, 200));
            d.sheet = new CustomerSettlementDialog({}, d.bet_service, {}, {},
                                                   [&d](const QString& s) { d.statuses << s; }, &d.window);
            d.sheet->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        },
        [](Doubles& d, int p) {
            d.sheet->open_for_customer(p ? d.bob : d.ann, p ? QStringLiteral("Bob") : QStringLiteral("Ann"),
                                       QString::fromStdString(kDay));
        },
        [](Doubles& d) {
            // Reads the first order id of the first column and the size of the whole sheet. Before
            // a sheet is laid out there may be no column or no row, and the empty text then simply
            // differs from both expected ones.
            const auto& cols = d.sheet->_page_columns;
            if (cols.isEmpty() || !cols.first() || cols.first()->_rows.empty()) return QString();
            return QString::number(cols.first()->_rows.front().bet_raw_id) + QLatin1Char('/') +
                   QString::number(d.sheet->_all_items.size());
        },
        [](const RecordedRequest& r) { return query_param(r, "customer_id"); },
        {"", ""},
        {QStringLiteral("100/2"), QStringLiteral("200/3")},
        {},
        {},
        {},
        [](Doubles& d, int p) { return std::to_string(p ? d.bob : d.ann); }});
    out.push_back(Screen{
        "risk monitor, by buyer", "customer_tm_risk.php",
        [](Doubles& d) { d.risk_monitor = new RiskMonitorDialog(&d.window, d.bet_service); },
        [](Doubles& d, int p) {
            d.risk_monitor->open_with_customer(p ? d.bob : d.ann, p ? QStringLiteral("Bob") : QStringLiteral("Ann"),
                                               false);
            // Its 5 s poll would add loads of its own to the count.
            d.risk_monitor->_poll_timer->stop();
        },
        [](Doubles& d) {
            // Searches by number, since the row depends on the sorting. The bets on 07 are 10 from
            // Ann and 30 from Bob; nothing is found until the first reply has filled the table.
            QTableWidget* t = d.risk_monitor->panel_mo->table;
            for (int r = 0; r < t->rowCount(); ++r)
                if (t->item(r, 0) && t->item(r, 0)->text().startsWith(QStringLiteral("07")) && t->item(r, 1))
                    return t->item(r, 1)->text();
            return QString();
        },
        [](const RecordedRequest& r) { return query_param(r, "customer_id"); },
        {"", ""},
        {QStringLiteral("¥10"), QStringLiteral("¥30")},
        {},
        {},
        {},
        [](Doubles& d, int p) { return std::to_string(p ? d.bob : d.ann); }});
    out.push_back(Screen{
        "feedback list, a poll then a load", "feedback.php",
        [](Doubles& d) {
            d.feedback = new FeedbackDialog(&d.window);
            d.feedback->open_dialog();
            ASSERT_TRUE(pump_until([&] { return d.feedback->isVisible(); }));
        },
        // The older load is a poll after a first ticket came, the newer a full load after a second.
        [](Doubles& d, int p) {
            // Stopped so that the timer cannot slip in a request of its own while replies are held
            // and counted.
            d.feedback->_list_poll->stop();  // fired by hand
            // The comma adds the ticket first and then stores the new count. Asking twice with the
            // older parameters adds one ticket; asking with the newer ones on a fresh Doubles adds
            // both, so the tab then counts 2 whichever way it was reached.
            if (!d.tickets) d.tickets = (d.feedback_model.add_ticket("第一条"), 1);
            // The two loads take different ways into the dialog, a poll and a full load, yet look
            // alike to the server. same_parameters stays false here, because the poll's reply is
            // expected not to be shown while the full load waits.
            if (!p) return d.feedback->_poll_list();
            if (d.tickets < 2) d.tickets = (d.feedback_model.add_ticket("第二条"), 2);
            d.feedback->_load();
        },
        [](Doubles& d) { return d.feedback->_status_bar->tabText(1); },
        [](const RecordedRequest& r) {
            // This script also serves a single ticket's thread and takes writes. Only a GET
            // without an id is the list.
            if (r.method != "GET") return std::string("(write)");
            return query_param(r, "id").empty() ? std::string("list") : std::string("(other)");
        },
        {"list", "list"},
        {QStringLiteral("处理中 (1)"), QStringLiteral("处理中 (2)")},
        {},
        {},
        {},
        {},
        [](Doubles& d) { return d.feedback->_hint->text() + QLatin1Char('|') + d.feedback->_form_hint->text(); }});
    out.push_back(Screen{
        "tutorials list, as published", "tutorials.php",
        [](Doubles& d) {
            d.tutorials = new TutorialDialog(&d.window);
            d.tutorials->open_dialog();
            ASSERT_TRUE(pump_until([&] { return d.tutorials->isVisible(); }));
        },
        // The older load is asked once a tutorial is published, the newer once a second one is.
        [](Doubles& d, int p) {
            // The published list is replaced before the request goes out, so the two replies
            // differ although the requests do not. Calling open_dialog() on the open dialog serves
            // as the reload.
            Json published = Json::array({tutorial(1, "第一篇")});
            if (p) published.push_back(tutorial(2, "第二篇"));
            d.tutorials_model.set_tutorials(published);
            d.tutorials->open_dialog();
        },
        [](Doubles& d) {
            QStringList titles;
            // The titles are joined in list order, so a missing, doubled or misplaced tutorial
            // changes the text.
            for (int i = 0; i < d.tutorials->list()->count(); ++i) titles << d.tutorials->list()->item(i)->text();
            return titles.join(QLatin1Char(','));
        },
        [](const RecordedRequest&) { return std::string("list"); },
        {"list", "list"},
        {QStringLiteral("第一篇"), QStringLiteral("第一篇,第二篇")},
        {},
        {},
        {},
        {},
        [](Doubles& d) { return d.tutorials->meta_label()->text(); }});
    // Makes the first scenario expect the older reply on screen while the follow-up is held: it
    // answers the same question and is newer than what was there.
    out.back().same_parameters = true;
    out.push_back(Screen{
        "a customer's win detail, by customer", "customer_detail.php",
        [](Doubles& d) {
            // Each customer has a bet type and a row count of their own, two of A型 and three of
            // B型. A table that mixed both replies would match neither expected text.
            auto bets = [](const char* type, int n) {
                Json rows = Json::array();
                for (int i = 0; i < n; ++i)
                    rows.push_back({{"created_at", kDay + " 10:00:00"}, {"bet_type", type}, {"bet_amount", 10}});
                return Json{{"bets", rows}};
            };
            d.customers.set_detail(d.ann, bets("A型", 2));
            d.customers.set_detail(d.bob, bets("B型", 3));
            d.win_detail = new CustomerDetailDialog(nullptr, [&d](const QString& s) { d.statuses << s; }, &d.window);
        },
        [](Doubles& d, int p) {
            // Both customers are asked for the same day, so the customer id is what tells the two
            // requests apart.
            d.win_detail->open_for_customer(p ? d.bob : d.ann, p ? QStringLiteral("Bob") : QStringLiteral("Ann"),
                                            QString::fromStdString(kDay));
        },
        [](Doubles& d) { return column_text(d.win_detail->_table, 2); },
        [](const RecordedRequest& r) { return query_param(r, "customer_id"); },
        {"", ""},
        {QStringLiteral("A型,A型"), QStringLiteral("B型,B型,B型")},
        {},
        {},
        {},
        [](Doubles& d, int p) { return std::to_string(p ? d.bob : d.ann); }});
    out.push_back(Screen{
        "a customer's odds, by customer", "customer_odds.php",
        [](Doubles& d) {
            // Numbers the types from 0: rows("A", 2) gives A0 and A1. The prefix tells whose odds
            // are shown, and the count reveals rows left over from the other customer.
            auto rows = [](const char* prefix, int n) {
                Json out = Json::array();
                for (int i = 0; i < n; ++i)
                    out.push_back({{"type_name", prefix + std::to_string(i)}, {"odds", 40 + i}, {"rebate", 1}});
                return out;
            };
            // The rows go into the table over several turns of the event loop. This row therefore
            // also supplies busy, without which a wait could end after the request with the table
            // half filled.
            d.customers.set_odds(d.ann, rows("A", 2));
            d.customers.set_odds(d.bob, rows("B", 3));
            d.odds = new CustomerOddsDialog(std::make_shared<customer_service::CustomerService>(), {}, &d.window);
        },
        [](Doubles& d, int p) {
            d.odds->open_single(p ? d.bob : d.ann, p ? QStringLiteral("Bob") : QStringLiteral("Ann"));
        },
        [](Doubles& d) { return column_text(d.odds->table, CustomerOddsDialog::COL_TYPE); },
        [](const RecordedRequest& r) { return r.method == "GET" ? query_param(r, "customer_id") : "(write)"; },
        {"", ""},
        {QStringLiteral("A0,A1"), QStringLiteral("B0,B1,B2")},
        {},
        {},
        {},
        [](Doubles& d, int p) { return std::to_string(p ? d.bob : d.ann); },
        {},
        [](Doubles& d) { return d.odds->_filling; }});
    out.push_back(Screen{
        "feedback, a ticket's thread, by ticket", "feedback.php",
        [](Doubles& d) {
            // The tickets differ in kind because the thread's title starts with it, before the
            // first " · ". shown() cuts out that part to tell which thread is up.
            d.ticket_a = d.feedback_model.add_ticket("甲的问题", "pending", 0, "甲类");
            d.ticket_b = d.feedback_model.add_ticket("乙的问题", "pending", 0, "乙类");
            d.feedback = new FeedbackDialog(&d.window);
            d.feedback->open_dialog();
            ASSERT_TRUE(pump_until([&] { return d.feedback->isVisible(); }));
            d.feedback->_list_poll->stop();  // its 10 s poll would hold a list reply among the thread's
        },
        [](Doubles& d, int p) { d.feedback->_load_detail(p ? d.ticket_b : d.ticket_a); },
        [](Doubles& d) { return d.feedback->_detail_title->text().section(QStringLiteral(" · "), 0, 0); },
        [](const RecordedRequest& r) {
            // The reverse of the list row above: here a request must have an id to count, and the
            // list requests to the same script are dropped.
            if (r.method != "GET") return std::string("(write)");
            const std::string id = query_param(r, "id");
            return id.empty() ? std::string("(other)") : id;
        },
        {"", ""},
        {QStringLiteral("甲类"), QStringLiteral("乙类")},
        {},
        {},
        {},
        [](Doubles& d, int p) { return std::to_string(p ? d.ticket_b : d.ticket_a); },
        [](Doubles& d) {
            // A failed thread load is said inside the thread area, so the title and the texts of
            // its labels are gathered and searched as one string.
            QStringList texts{d.feedback->_detail_title->text()};
            for (QLabel* l : d.feedback->_thread->findChildren<QLabel*>()) texts << l->text();
            return texts.join(QLatin1Char('|'));
        }});
    out.push_back(Screen{
        "risk report, the suppliers to report to", "customers.php",
        [](Doubles& d) {
            // The callback stands in for the monitor's choice of buyer: no customer id, paired
            // with true. The suppliers under test do not depend on it.
            d.risk_report = new RiskReportDialog(&d.window, d.bet_service,
                                                 std::make_shared<customer_service::CustomerService>(),
                                                 [] { return std::make_pair(std::optional<long long>(), true); });
        },
        // The newer load is asked once a second supplier exists.
        [](Doubles& d, int p) {
            // The second supplier exists before the newer request is made, and the check on the id
            // keeps later asks from adding a third.
            if (p && !d.second_supplier) d.second_supplier = d.customers.seed("Sup2", "supplier");
            d.risk_report->show_and_load();
        },
        [](Doubles& d) {
            // Entry 0 is the prompt and is part of the expected text. After it the supplier added
            // last comes first, "Sup2,Sup".
            QStringList names;
            for (int i = 0; i < d.risk_report->combo_supplier->count(); ++i)
                names << d.risk_report->combo_supplier->itemText(i);
            return names.join(QLatin1Char(','));
        },
        [](const RecordedRequest& r) {
            // Buyers are read through this script as well, so the type in the query decides
            // whether a request belongs to the supplier list.
            return r.method == "GET" && query_param(r, "customer_type") == "supplier" ? std::string("supplier")
                                                                                      : std::string("(other)");
        },
        {"supplier", "supplier"},
        {QStringLiteral("请选择上家,Sup"), QStringLiteral("请选择上家,Sup2,Sup")},
        {},
        {},
        {}});
    // Both loads ask for the supplier list in the same words, so the older reply may be shown
    // until the newer one lands.
    out.back().same_parameters = true;
    out.push_back(Screen{
        "a customer's bets of a day, a bet's lines", "bet_details.php",
        [](Doubles& d) {
            // The day's list is opened first, because the lines are asked for from there. That
            // load uses another script and is settled before bet_details.php is held.
            d.customer_bets = new CustomerBetsDialog(std::make_shared<customer_service::CustomerService>(),
                                                     std::make_shared<bet_service::BetService>(), {}, &d.window);
            d.customer_bets->open_for_customer(d.ann, QStringLiteral("Ann"), QString::fromStdString(kDay));
        },
        [](Doubles& d, int p) { d.customer_bets->_on_detail(p ? d.ann08 : d.ann07); },
        // The number the pop-up's lines name.
        [](Doubles& d) {
            // There is no pop-up until a bet's lines were asked for, and the empty text returned
            // then counts as nothing shown.
            BetDetailDialog* popup = d.customer_bets->_detail_popup;
            if (!popup) return QString();
            // Searches the cells for one of the two numbers instead of naming a column, so the row
            // does not depend on the pop-up's layout. Each of the two bets has one line, so one
            // match is enough.
            for (int r = 0; r < popup->_table->rowCount(); ++r)
                for (int c = 0; c < popup->_table->columnCount(); ++c)
                    if (QTableWidgetItem* it = popup->_table->item(r, c))
                        if (it->text() == QLatin1String("07") || it->text() == QLatin1String("08")) return it->text();
            return QString();
        },
        [](const RecordedRequest& r) { return query_param(r, "bet_raw_id"); },
        {"", ""},
        {QStringLiteral("07"), QStringLiteral("08")},
        {},
        {},
        {},
        [](Doubles& d, int p) { return std::to_string(p ? d.ann08 : d.ann07); }});
    return out;
}

// Every ask reads the server: the lists' short caches would answer a repeated one.
void ask(Doubles& d, const Screen& s, int p) {
    data_cache::cache_invalidate();
    s.ask(d, p);
}

// The asked parameters of the requests of the screen's endpoint so far.
std::vector<std::string> asked(Doubles& d, const Screen& s) {
    // Kept in the order the server received them, which lets a test take the size before an action
    // and index from there to read what the action sent.
    std::vector<std::string> out;
    for (const auto& r : d.server.requests(s.endpoint)) {
        const std::string p = s.param_of(r);
        if (p != "(other)" && p != "(write)") out.push_back(p);
    }
    return out;
}

// What the screen says of a failed load.
QString said(Doubles& d, const Screen& s) { return s.said ? s.said(d) : tip_now(); }

// True once no worker is alive and the screen has finished putting its rows up; false if the wait
// runs out, which the callers turn into a failure.
bool settled(Doubles& d, const Screen& s) {
    return pump_until([&] { return api_worker::live_worker_count() == 0 && !(s.busy && s.busy(d)); });
}

// Runs three scenarios for each screen, and a fourth where the row can move its widgets. Each
// scenario builds its own Doubles, so tickets, suppliers and cached lists of one do not reach the
// next. The holds are set after the screen has settled, so the loads of opening are not caught by
// them.
TEST(ScreenLoads, TheNewestLoadWinsAndAReloadIsNeverDropped) {
    for (const Screen& s : screens()) {
        SCOPED_TRACE(s.name);
        // Customer ids are known once the doubles exist: the expected parameters are filled per run.
        auto params = [&](Doubles& d, int p) { return s.param_at ? s.param_at(d, p) : s.param[p]; };
        {
            SCOPED_TRACE("an older load answering after a newer one was asked: the newer stays");
            Doubles d;
            s.open(d);
            ASSERT_TRUE(settled(d, s));
            // Opening may already have asked this script. Counting from here makes the checks
            // below speak about the asks of this scenario alone.
            const std::size_t before = asked(d, s).size();
            d.server.hold(s.endpoint);
            ask(d, s, 0);
            ASSERT_TRUE(pump_until([&] { return d.server.held_count(s.endpoint) == 1; }));
            // Asked twice more while it runs: one follow-up, with the newest parameters.
            ask(d, s, 0);
            ask(d, s, 1);
            // Gives a wrongly started second request time to reach the server. Checking at once
            // would pass simply because it had not arrived yet.
            testsupport::pump_for(std::chrono::milliseconds(30));
            EXPECT_EQ(asked(d, s).size(), before + 1) << "one load at a time";
            // Lets the one held reply go while the hold stays on, so the follow-up is caught as
            // well. The screen can then be looked at between the two replies.
            ASSERT_TRUE(d.server.release(s.endpoint));
            ASSERT_TRUE(pump_until([&] { return d.server.held_count(s.endpoint) == 1; }));
            // Two cases. With different parameters the older reply answers a question no longer
            // asked and must stay off the screen. With the same ones it is the freshest answer so
            // far and has to appear although a reload is waiting.
            if (s.same_parameters)
                EXPECT_TRUE(pump_until([&] { return s.shown(d) == s.shows[0]; }))
                    << "the older reply, asked as the newer one is, is newer than what was shown";
            else
                EXPECT_NE(s.shown(d), s.shows[0]) << "the older reply is not shown";
            const auto all = asked(d, s);
            // Three asks, two requests: the first, and one follow-up standing for the other two.
            // For the customer sorting these are name_asc and then name_desc.
            ASSERT_EQ(all.size(), before + 2);
            EXPECT_EQ(all[before], params(d, 0));
            EXPECT_EQ(all[before + 1], params(d, 1)) << "sent after it, with the newest parameters";
            // Ends the hold and lets the follow-up through. The count is checked again after
            // settling, which would expose a further reload started by the last reply.
            d.server.unhold(s.endpoint);
            ASSERT_TRUE(settled(d, s));
            EXPECT_EQ(s.shown(d), s.shows[1]);
            EXPECT_EQ(asked(d, s).size(), before + 2);
        }
        {
            SCOPED_TRACE("an older load failing last: no failure over the newer list");
            Doubles d;
            s.open(d);
            ASSERT_TRUE(settled(d, s));
            d.server.hold(s.endpoint);
            ask(d, s, 0);
            ASSERT_TRUE(pump_until([&] { return d.server.held_count(s.endpoint) == 1; }));
            ask(d, s, 1);
            // The held reply is exchanged for a failure. Its text contains 加载失败, the words
            // searched for below, so the old failure would be found wherever the screen says such
            // things.
            ASSERT_TRUE(d.server.release(s.endpoint, 0, Reply::fail("旧的加载失败了")));
            // The newer request appearing here means that the failure has already been dealt with,
            // while the newer reply is still held. Without this wait the two could arrive in the
            // other order and the case would not be tested.
            ASSERT_TRUE(pump_until([&] { return d.server.held_count(s.endpoint) == 1; }));
            d.server.unhold(s.endpoint);
            ASSERT_TRUE(settled(d, s));
            EXPECT_FALSE(said(d, s).contains(QStringLiteral("加载失败"))) << said(d, s).toStdString();
            EXPECT_EQ(s.shown(d), s.shows[1]);
        }
        {
            SCOPED_TRACE("the newest load failing: said once, the shown list stays");
            Doubles d;
            s.open(d);
            ASSERT_TRUE(settled(d, s));
            // A good load comes first, so the failure that follows meets a screen with rows on it.
            ask(d, s, 1);
            ASSERT_TRUE(settled(d, s));
            ASSERT_EQ(s.shown(d), s.shows[1]);
            d.server.hold(s.endpoint);
            ask(d, s, 1);
            ASSERT_TRUE(pump_until([&] { return d.server.held_count(s.endpoint) == 1; }));
            // No further ask is made, so this failure belongs to the newest load and has to be
            // reported, in a tip or where the row's said looks.
            ASSERT_TRUE(d.server.release(s.endpoint, 0, Reply::fail("新的加载失败了")));
            d.server.unhold(s.endpoint);
            ASSERT_TRUE(settled(d, s));
            EXPECT_TRUE(said(d, s).contains(QStringLiteral("新的加载失败了"))) << said(d, s).toStdString();
        }
        // Runs only for rows that supply the move: the bets of a day, the reconciliation and the
        // records list. Such rows must also fill applied_with and its expected text.
        if (s.move_widgets_without_load) {
            SCOPED_TRACE("a reply applied with its request's parameters after the widgets moved");
            Doubles d;
            s.open(d);
            ASSERT_TRUE(settled(d, s));
            d.server.hold(s.endpoint);
            ask(d, s, 1);
            ASSERT_TRUE(pump_until([&] { return d.server.held_count(s.endpoint) == 1; }));
            // Done while the request is under way: its parameters are already sent, and the
            // widgets now say something else. What the screen takes from the widgets instead of
            // from the request shows up in applied_with.
            s.move_widgets_without_load(d);
            d.server.unhold(s.endpoint);
            ASSERT_TRUE(settled(d, s));
            EXPECT_EQ(s.shown(d), s.shows[1]);
            EXPECT_EQ(s.applied_with(d), s.applied_with_newer);
        }
    }
}

// A list reloaded with the same parameters faster than its round trip (the
// risk monitor on every change of the day's data, a list after each write):
// each reply that lands while the next reload waits is newer than what is
// shown, so it is shown, and the waiting reload still goes.
TEST(ScreenLoads, ABurstOfSameParameterReloadsShowsEachReplyAsItLands) {
    struct Burst {
        // Must equal a Screen name exactly; the lookup below stops the test when it finds none.
        const char* screen;  // a screen of the table above
        std::function<void(Doubles&)> again;           // a reload with the same parameters
        std::function<void(Doubles&, int k)> change;   // the k-th change of the list on the server (0: none)
        // The expected text after k changes. It is compared with both a reply made before the
        // newest change and the final list, so it has to hold for k from 0 to 3.
        std::function<QString(int k)> shows;           // the list after k changes
    };
    auto names = [](const QString& first, const char* prefix, int k) {
        // Appends the numbered names to the starting text: names("Ann,Bob", "C", 2) gives
        // "Ann,Bob,C1,C2".
        QString out = first;
        for (int i = 1; i <= k; ++i) out += QLatin1Char(',') + QString::fromUtf8(prefix) + QString::number(i);
        return out;
    };
    const std::vector<Burst> bursts = {
        {"customers tab, buyers by sort", [](Doubles& d) { d.customers_tab->panel_buyer->refresh(true, true); },
         [](Doubles& d, int k) {
             // Under the ascending sort the new names fall behind Bob, which is what allows the
             // expected text to grow at its end.
             if (k) d.customers.seed("C" + std::to_string(k));
         },
         [names](int k) { return names(QStringLiteral("Ann,Bob"), "C", k); }},
        {"risk monitor, by buyer", [](Doubles& d) { d.risk_monitor->refresh(true, true); },
         [](Doubles& d, int k) {
             // Each change adds another 10 on 07 for Ann to the 10 seeded, so after k changes the
             // monitor shows 10 * (k + 1): ¥30 for k = 2.
             if (k) d.bets.seed(d.ann, "澳门 07各10", Json::array({Doubles::line("澳门", "07", 10)}));
         },
         [](int k) { return QStringLiteral("¥") + QString::number(10 * (k + 1)); }},
        {"supplier order records, by lottery", [](Doubles& d) { d.supplier_records->reload(); },
         [](Doubles& d, int k) {
             if (!k) return;
             // A new number per change, 21 to 23, keeps the records apart from each other and from
             // the seeded 09.
             const std::string number = std::to_string(20 + k);
             d.bets.seed(d.supplier, "香港 " + number + "各1", Json::array({Doubles::line("香港", number.c_str(), 1)}));
         },
         [](int k) {
             // Built newest first, as the list shows them. For k = 2 this is "香港 22各1,香港 21各1,香港
             // 09各40".
             QStringList rows;
             for (int i = k; i >= 1; --i) rows << QStringLiteral("香港 %1各1").arg(20 + i);
             rows << QStringLiteral("香港 09各40");
             return rows.join(QLatin1Char(','));
         }},
        {"tutorials list, as published", [](Doubles& d) { d.tutorials->open_dialog(); },
         [](Doubles& d, int k) {
             // The double takes a whole list, not an addition, so the earlier entries are built
             // again each time. k = 0 sets the starting list of one.
             Json published = Json::array({tutorial(1, "第一篇")});
             for (int i = 1; i <= k; ++i) published.push_back(tutorial(1 + i, "新" + std::to_string(i)));
             d.tutorials_model.set_tutorials(published);
         },
         [names](int k) { return names(QStringLiteral("第一篇"), "新", k); }},
        {"a customer's odds, by customer", [](Doubles& d) { d.odds->open_single(d.ann, QStringLiteral("Ann")); },
         [](Doubles& d, int k) {
             // Also replaces the whole list: 2 + k rows, so k = 1 gives A0, A1 and A2. The
             // starting two rows equal those set when the screen was opened.
             Json rows = Json::array();
             for (int i = 0; i < 2 + k; ++i)
                 rows.push_back({{"type_name", "A" + std::to_string(i)}, {"odds", 40 + i}, {"rebate", 1}});
             d.customers.set_odds(d.ann, rows);
         },
         [](int k) {
             QStringList types;
             for (int i = 0; i < 2 + k; ++i) types << QStringLiteral("A") + QString::number(i);
             return types.join(QLatin1Char(','));
         }},
    };
    const std::vector<Screen> all = screens();
    for (const Burst& b : bursts) {
        SCOPED_TRACE(b.screen);
        // One side is made a std::string so that the characters are compared. Two const char
        // pointers would be compared by address.
        const auto it = std::find_if(all.begin(), all.end(), [&](const Screen& s) { return s.name == std::string(b.screen); });
        ASSERT_NE(it, all.end());
        const Screen& s = *it;
        Doubles d;
        s.open(d);
        // Puts the screen on its older parameters first, for example the 香港 filter or Ann as the
        // buyer. The reloads below repeat what is set and name no parameters of their own in some
        // rows.
        ask(d, s, 0);
        ASSERT_TRUE(settled(d, s));
        b.change(d, 0);
        b.again(d);
        ASSERT_TRUE(settled(d, s));
        // Confirms the starting text before any reply is held, so a failure further down is due to
        // the burst and not to the seeding.
        ASSERT_EQ(s.shown(d), b.shows(0));
        d.server.hold(s.endpoint);
        // The reloads here do not pass through ask(), so the cache has to be cleared by hand
        // before each one. A cached list would answer without a request and the wait for a held
        // reply would fail.
        data_cache::cache_invalidate();
        b.again(d);
        ASSERT_TRUE(pump_until([&] { return d.server.held_count(s.endpoint) == 1; }));
        // Each round: the list changes, a reload is asked (it waits), the reply held so far lands.
        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE(k);
            // The change comes before the reload is asked, while the held reply still has the list
            // as it was before. In round 1 the held reply shows change 0, in round 2 change 1, in
            // round 3 change 2.
            b.change(d, k);
            data_cache::cache_invalidate();
            b.again(d);
            // Releasing the reply makes room for the waiting reload, which is caught by the hold
            // in its turn. One reply is therefore held at the end of each round, ready for the
            // next.
            ASSERT_TRUE(d.server.release(s.endpoint));
            ASSERT_TRUE(pump_until([&] { return d.server.held_count(s.endpoint) == 1; })) << "the waiting reload went";
            // The reply just let go was made after change k-1.
            EXPECT_TRUE(pump_until([&] { return s.shown(d) == b.shows(k - 1) && !(s.busy && s.busy(d)); }))
                << s.shown(d).toStdString() << " instead of " << b.shows(k - 1).toStdString();
        }
        // The reply still held was made after the third change. Letting it through brings the
        // screen to the final list, with no reload left waiting.
        d.server.unhold(s.endpoint);
        ASSERT_TRUE(settled(d, s));
        EXPECT_EQ(s.shown(d), b.shows(3));
    }
}

}  // namespace
