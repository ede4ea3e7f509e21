// The window under a 100,000-row reply, against the double over 127.0.0.1:
//   - a customer's bets of a day (customer_bets.php answering 100,000 bets
//     to a request for one page)
//   - the customer odds pop-up (customer_odds.php answering 100,000 bet types),
//     opened and then refreshed
//   - the feedback list, a ticket's thread (100,000 replies, the opening
//     message and the newest of a megabyte), the feedback categories, the operator list, the supplier records, the
//     reconciliation tab's customer pages and summary, the tutorials, a number's bet records and on the bet-entry screen its
//     buyer list, its recent bets and its parse preview (100,000 rows, the
//     first with texts of a megabyte), each reloaded over a short list
//     already shown
//   - the bet edit pop-up ("改" of the records tab) opened again over a short
//     bet on 100,000 detail lines and 100,000 customers with a bet text, a
//     bet data and a customer name of a megabyte; then its re-parse answering
//     100,000 lines, and its customer list opened
//   - the risk report (100,000 rows of exposure and 100,000 suppliers, the
//     first supplier named with a megabyte), opened again over a short one
//   - the win detail pop-up (下单中奖详情) of a customer opened again over
//     100,000 bets, the first with a time, lottery, content and win text of
//     a megabyte
//   - a customer's bets of a day (下单记录) opened again, with the customer's
//     whole name of a megabyte, over 100,000 bets whose first has a lottery,
//     a text and a time of a megabyte
//   - the records tab reloaded with its selected bet (100,000 listed bets and
//     100,000 lines, a customer name, a bet text and a bet data of a
//     megabyte), the detail pop-up ("详") of another bet over 100,000 lines,
//     today's orders of a customer (100,000 rows) and the customer edit
//     dialog opened on a name of a megabyte
//   - the switch to the configuration tab with the record in the cache
//     (100,000 own and 100,000 default keywords on a sign, the first of
//     each a megabyte long), and its three table pages filled from such a
//     record (the first row of each table with 100,000 own and default
//     keywords, 300 rows more)
//   - the customers tab's buyer and supplier lists reloaded (100,000
//     customers each, the first named and numbered with a megabyte)
//   - the results tab's draw history reloaded (a page of ten asked, 100,000
//     draws answered, the first dated, typed and numbered with a megabyte)
//     and the reset-password panel's account box filled again (100,000
//     accounts, the first named with a megabyte)
// Reported: the longest gap between two ticks of a 1 ms timer on the GUI
// thread from the request until the rows stand (the longest turn the window
// does not answer in), and the time until they stand; the same for a
// 20-row reply beside it (what opening the pop-up costs anyway).
//
//   bench_big_replies [name]   (only the screens whose name holds `name`)
#include "bench/bench_timing.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "app/wall_clock.h"
#include "services/data_cache.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/customers_tab.h"
#include "services/short_lived_client.h"
#include "ui/login/register_dialog.h"
#include "ui/login/reset_registration_password_dialog.h"
#include "ui/rules/free_on_worker.h"
#include "ui/tabs/feedback/feedback_dialog.h"
#include "ui/tabs/results/results_tab.h"
#include "ui/tabs/operators/operator_management_dialog.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"
#include "ui/tabs/customers/edit_customer_dialog.h"
#include "ui/tabs/reconcile/reconcile_rows.h"
#include "ui/tabs/reconcile/reconcile_tab.h"
#include "ui/tabs/records/bets_tab.h"
#include "ui/tabs/records/stored_bet_edit_flow.h"
#include "ui/tabs/records/undo_bet_dialog.h"
#include "ui/tabs/risk/number_bet_records_dialog.h"
#include "ui/tabs/risk/report_records_dialog.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"
#include "services/data_cache.h"
#include "services/system_config_cache.h"
#include "tests/support/fake_system_config_model.h"
#include "ui/tabs/risk/risk_report_dialog.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QComboBox>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTabBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// Measures how long the GUI thread is held while screens take in a 20-row and a 100,000-row reply.
// `main` sets the reply in the server double and passes a start action and an end condition to
// `longest_gap_until`, which runs the event loop; `figures` repeats that for three rounds and
// prints the result. Most screens are entries of one table worked through by one loop, and the
// rest have blocks of their own. The double, the session and the windows are shared, so order
// matters: two later blocks work on the pop-up that the bet edit entry leaves behind.
double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Runs the event loop until `done` (or 120 s), ticking a 1 ms timer; returns
// the longest gap between ticks and the time taken.
std::pair<double, double> longest_gap_until(const std::function<void()>& start, const std::function<bool()>& done) {
    double longest = 0;
    Clock::time_point last = Clock::now();
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // A tick can only come when the event loop is free, so a handler that holds the thread for
        // 80 ms shows up here as a gap of about 80 ms. The timer's own interval makes about 1 ms
        // the smallest figure to expect.
        longest = std::max(longest, since(last));
        last = Clock::now();
    });
    tick.start();
    const auto t0 = Clock::now();
    // Starts the first gap at the same instant as the total, so setting up the timer counts in
    // neither.
    last = t0;
    start();
    // `start` runs outside the event loop, where no tick can come, so its length is taken as a
    // turn by itself. With the reset after it, a start of 30 ms followed by turns of 10 ms gives
    // 30, not 40.
    longest = std::max(longest, since(last));
    last = Clock::now();
    // `done` is polled on the GUI thread in each pass and comes first in the test, so it may keep
    // state between calls but should be cheap, as its time counts in the gaps. Waiting for the
    // workers too keeps a follow-up load inside the measurement. Reaching the 120 s bound raises
    // no error: it shows only as a total of about 120000 ms.
    while (!(done() && api_worker::live_worker_count() == 0) && since(t0) < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Takes in the stretch since the last tick, so that a long turn which itself made `done` true
    // is not lost.
    longest = std::max(longest, since(last));
    return {longest, since(t0)};
}

// Three rounds: on a loaded machine one round's longest turn is mostly the
// scheduler's; the best round says what the work costs, the worst what it met.
// The screens whose name holds this text alone (the program's argument; none: all).
const char* g_only = nullptr;

// Returns the best and the worst round's longest turn (none when skipped).
std::pair<double, double> figures(const char* what, int rows, const std::function<std::pair<double, double>()>& round,
                                  const std::function<int()>& rows_shown) {
    // A plain, case-sensitive substring test: `reconcile` picks both reconciliation screens. A
    // skipped screen returns before `round` is called, so whatever a round would build is not
    // built.
    if (g_only && !std::strstr(what, g_only)) return {0, 0};
    double best = 1e300, worst = 0, standing = 0;
    // Each round gives its longest turn; rounds of 12, 9 and 40 ms print as best 9 and worst 40.
    // The time until the rows stand is the slowest of the three.
    for (int i = 0; i < 3; ++i) {
        const auto r = round();
        best = std::min(best, r.first);
        worst = std::max(worst, r.first);
        standing = std::max(standing, r.second);
    }
    // `rows_shown` is asked after the rounds, when a dialog local to a round is gone. The callers
    // therefore pass a count saved during the last round, or read a widget that still lives.
    std::printf("[ figures ] %s, %d-row reply: longest GUI-thread turn %.1f ms (best of 3 rounds; worst %.1f ms); "
                "rows standing within %.0f ms (%d shown)\n",
                what, rows, best, worst, standing, rows_shown());
    // Output to a pipe or a file is held back in a buffer; flushing lets a long run be followed
    // figure by figure.
    std::fflush(stdout);
    return {best, worst};
}

}  // namespace

// With TALLIMER_BENCH_SLOW_MS set: every event whose delivery took longer
// is printed with its receiver and type (what to look at first).
class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    // Deliveries nest: when a handler sends another event or runs an event loop of its own, that
    // time counts in the outer event too. One slow piece of work can therefore print several
    // lines, the innermost first.
    bool notify(QObject* receiver, QEvent* event) override {
        // When switched off, the clock is not read at all, which keeps this hook out of the
        // figures.
        if (slow_ms <= 0) return QApplication::notify(receiver, event);
        const auto t0 = Clock::now();
        // Copied before delivery, so that the report does not depend on the event once its handler
        // has run.
        const int type = event->type();
        const bool r = QApplication::notify(receiver, event);
        const double ms = since(t0);
        if (ms > slow_ms)
            std::printf("[ slow    ] %.1f ms: event %d to %s \"%s\"\n", ms, type, receiver->metaObject()->className(),
                        receiver->objectName().toUtf8().constData());
        return r;
    }
    // Threshold in milliseconds; zero or less switches the report off, and so does a setting that
    // `atof` cannot read as a number, since that gives 0.
    double slow_ms = 0;
};

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin when it is built.
    // A platform set by the caller is left as it is.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TimedApp app(argc, argv);
    if (const char* slow = std::getenv("TALLIMER_BENCH_SLOW_MS")) app.slow_ms = std::atof(slow);
    // Points into `argv`, which lasts as long as the program. The same text is copied into `only`
    // below: `figures` tests the pointer, while `main` uses the copy to leave out whole blocks.
    if (argc > 1) g_only = argv[1];

    testdouble::FakeServer server;
    testsupport::ServiceSession session(server.api_base(), "bench");
    // One customer service and one bet service are shared by the dialogs below. What the customer
    // service keeps from one reply can reach the next screen, which is why the bet edit entry
    // drops its cache when it sets a new reply.
    auto customers = std::make_shared<customer_service::CustomerService>();
    auto bets = std::make_shared<bet_service::BetService>();

    const std::string only = argc > 1 ? argv[1] : "";
    for (const int n : {20, 100000}) {
        // With a name given, the two screens of this loop are left out whatever the name is.
        if (!only.empty()) break;
        {
            Json rows = Json::array();
            for (int i = 0; i < n; ++i)
                rows.push_back({{"id", i + 1},
                                {"raw_content", "01-02-03各" + std::to_string(5 + i % 20)},
                                {"lottery_type", i % 2 ? "香港" : "澳门"},
                                {"total_amount", 15 + i % 60},
                                {"created_at", "2026-12-16 10:00:00"}});
            server.reply("GET", "customer_bets.php",
                         testdouble::Reply::json(Json{{"success", true},
                                                      {"customer_id", 7},
                                                      {"bets", rows},
                                                      {"bet_count", n},
                                                      {"total_amount", 1234567.5}}));
            // Saved inside the round, because the dialog and its table are gone by the time
            // `figures` prints the count.
            int shown = 0;
            figures(
                "customer's bets of a day", n,
                [&] {
                    // A new dialog for each round. It is built before the measurement starts and
                    // destroyed after it ends, so neither counts; opening and filling it do.
                    CustomerBetsDialog dialog(customers, bets);
                    auto r = longest_gap_until(
                        [&] { dialog.open_for_customer(7, QStringLiteral("张三"), QStringLiteral("2026-12-16")); },
                        [&] { return dialog.table->rowCount() > 0; });
                    shown = dialog.table->rowCount();
                    return r;
                },
                [&] { return shown; });
        }
        {
            Json rows = Json::array();
            for (int i = 0; i < n; ++i)
                rows.push_back({{"type_name", "类型" + std::to_string(i)},
                                {"odds", 40 + i % 9},
                                {"rebate", 1.5},
                                {"default_odds", 47},
                                {"default_rebate", 3}});
            server.reply("GET", "customer_odds.php", testdouble::Reply::json(Json{{"success", true}, {"bet_types", rows}}));
            int shown = 0;
            // Being visible is not enough, since the dialog may be up before its rows are in: the
            // fill must have ended and the rows must be those of customer 7, the id that the
            // openings below ask for.
            auto standing = [](const CustomerOddsDialog& d) {
                return d.isVisible() && !d._filling && d._shown_customer_id == 7;
            };
            figures(
                "customer odds pop-up", n,
                [&] {
                    CustomerOddsDialog dialog(customers);
                    auto r = longest_gap_until([&] { dialog.open_single(7, QStringLiteral("张三")); },
                                               [&] { return standing(dialog); });
                    shown = dialog.table->rowCount();
                    return r;
                },
                [&] { return shown; });
            // "刷新" over a table standing: the new rows replace the old ones
            // (and the old reply's rest is let go).
            std::unique_ptr<CustomerOddsDialog> dialog;
            figures(
                "customer odds pop-up refreshed", n,
                [&] {
                    // Opened in the first round only and outside the measurement; later rounds
                    // refresh the table that the round before left. Building it here rather than
                    // ahead means that nothing is opened when `figures` skips the screen.
                    if (!dialog) {
                        dialog = std::make_unique<CustomerOddsDialog>(customers);
                        longest_gap_until([&] { dialog->open_single(7, QStringLiteral("张三")); },
                                          [&] { return standing(*dialog); });
                    }
                    // The earlier rows may still satisfy `standing` when the click returns. The
                    // live-worker test in `longest_gap_until` is then what keeps the round from
                    // ending before the new reply is in.
                    auto r = longest_gap_until([&] { dialog->btn_refresh->click(); },
                                               [&] { return standing(*dialog); });
                    shown = dialog->table->rowCount();
                    return r;
                },
                [&] { return shown; });
        }
    }
    // The list screens, reloaded over a short list: what showing the window costs is not the reply's.
    const std::string megabyte = [] {
        // Adds nine bytes of UTF-8 (three characters) a step until the size is reached: 116,509
        // copies, or 1,048,581 bytes. Whole copies mean that no character is cut in the middle, so
        // the text stays valid in JSON. Shown as text it is about 350,000 characters.
        std::string t;
        while (t.size() < 1024 * 1024) t += "长文本";
        return t;
    }();
    // Builds n rows with `row(i)` and, for n above 20 only, overwrites the listed keys of the
    // first row with the megabyte text. Replies of 3 and 20 rows stay ordinary, which is what
    // makes them usable as the opening state and as the floor. The keys must be ones whose value
    // may be a string.
    auto rows_of = [&](int n, const std::function<Json(int)>& row, std::initializer_list<const char*> long_keys) {
        Json rows = Json::array();
        for (int i = 0; i < n; ++i) rows.push_back(row(i));
        if (n > 20)
            for (const char* k : long_keys) rows[0][k] = megabyte;
        return rows;
    };
    // One screen as the loop further down drives it. `serve(n)` sets the reply without touching
    // the window, `open` builds and shows the window over the short reply, `reload` is the part
    // measured, and `shown` says how many rows stand. `least` is the count a big reply must reach
    // before the screen can be taken as filled; for a small reply the smaller of the two numbers
    // holds.
    struct ListScreen {
        const char* name;
        std::function<void(int n)> serve;
        // The window stays owned by one of the variables below, not by the caller: the loop only
        // hides it.
        std::function<QWidget*()> open;
        std::function<void()> reload;
        // Polled in each pass of the event loop. While a load runs it should give 0 or fewer rows
        // than expected, as the loop could otherwise take the old rows for the new ones. Entries
        // whose rows outlive the start of a load test a loading flag for this.
        std::function<int()> shown;
        // Rows that stand for a full reply (the recent bets show twenty).
        int least = 100;
    };
    // Parent of most of the dialogs, and declared before the pointers that own them. Locals are
    // destroyed in reverse order, so the dialogs go first; the other way round the parent would
    // delete its children and the pointers would delete them a second time.
    QWidget anchor;
    anchor.resize(1300, 900);
    anchor.show();
    std::unique_ptr<FeedbackDialog> feedback;
    std::unique_ptr<QWidget> results_window;
    // Owned by the window it is placed in, as are the other tabs held by a raw pointer below.
    // Replacing the window deletes the old tab, so the pointer is good only until the next `open`,
    // which sets it again.
    ResultsTab* results = nullptr;
    std::unique_ptr<ResetRegistrationPasswordDialog> reset;
    // The accounts read from the double on a worker, as the sign-up panel's recovery reads them.
    auto recover_into_reset = [&] {
        // Copied into a string of its own because the task uses it on a worker thread.
        const QString base = QString::fromStdString(server.api_base());
        api_worker::run_api_task(
            [base] {
                // Runs on the worker: the request, the reading of the reply and the picking out of
                // the list are done there, and the GUI thread receives a shared pointer. The
                // 100,000 accounts are thus not copied on the way over.
                return free_on_worker::shared(register_dialog::_recovery_list(short_lived_client::with_client(
                    base, [](ApiClient& c) { return c.recover_registration(Json{{"machine_code", "mc-bench"}}, 15); })));
            },
            [&, base](std::shared_ptr<const Json> tenants) {
                // `reset` is captured by reference, so the dialog filled is the one that stands
                // when the answer arrives, and nothing is done when there is none.
                if (reset) reset->_fill(std::move(tenants), base, QStringLiteral("mc-bench"));
            },
            {}, reset.get());
    };
    std::unique_ptr<OperatorManagementDialog> operators;
    std::unique_ptr<ReportRecordsDialog> supplier;
    std::unique_ptr<TutorialDialog> tutorials;
    std::unique_ptr<NumberBetRecordsDialog> numbers;
    // Made by the first opening of the bet edit entry and kept for the rest of the run, because
    // the re-parse and customer-list blocks near the end go on using its pop-up.
    StoredBetEditFlow* edit = nullptr;
    // Null until the flow has been made, so the later blocks that need the pop-up skip themselves
    // when the bet edit entry was not run.
    auto edit_popup = [&] { return edit ? edit->_edit_popup.data() : nullptr; };
    qputenv("LOTTERY_USE_COMPILED_UI", "1");
    std::unique_ptr<QWidget> bet_window;
    BetTab* bet_tab = nullptr;
    auto open_bet_tab = [&]() -> QWidget* {
        // This assignment deletes the previous window together with the tab inside it. `bet_tab`
        // dangles until the next line sets it, so nothing may read it in between.
        bet_window = std::make_unique<QWidget>();
        bet_tab = new BetTab([](const QString&) {}, bet_window.get());
        auto* layout = new QVBoxLayout(bet_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bet_tab);
        bet_window->resize(1280, 780);
        bet_window->show();
        int done = 0;
        bet_tab->load_initial_data([&] { ++done; }, [&] { ++done; }, [&] { ++done; });
        // Waits until the three initial loads have reported back, using the same pump as the
        // measurements but dropping its result, since opening the screen is not part of a figure.
        // The callbacks count into the local `done`.
        longest_gap_until([] {}, [&] { return done == 3; });
        return bet_window.get();
    };
    // Gives each reload of the parse screen a text not used before (1各5, 2各5 and so on, while the
    // opening uses 0各5). Setting a text already there, or one already parsed, might not lead to a
    // new request.
    int parse_round = 0;
    std::unique_ptr<QWidget> records_window;
    BetsTab* records = nullptr;
    std::unique_ptr<UndoBetDialog> today;
    std::unique_ptr<CustomerDetailDialog> win_detail;
    std::unique_ptr<CustomerBetsDialog> customer_bets;
    std::unique_ptr<QWidget> customers_window;
    CustomersTab* customers_tab = nullptr;
    // Raised before each request for a bet's lines: the first opening asks for bet 1001 and its
    // reload for 1002. A new id each time lets `shown` tell the pop-up of the latest request from
    // one left by an earlier request.
    long long detail_bet = 1000;
    // A day's bets (the first one's customer, lottery and text of a megabyte) and any bet's lines.
    auto serve_bets = [&](int n) {
        // Dated by the application's own clock, so the rows fall on the current day whenever the
        // bench is run.
        const std::string day = wall_clock::today_text().toStdString() + " 10:00:00";
        server.reply("GET", "bets_list.php",
                     testdouble::Reply::json(Json{{"success", true},
                                                  {"bets", rows_of(n, [&](int i) {
                                                       return Json{{"id", i + 1}, {"customer_id", 1},
                                                                   {"customer_name", "买家" + std::to_string(i)},
                                                                   {"customer_type", "buyer"},
                                                                   {"lottery_type", "澳门"},
                                                                   {"raw_content", "1-2各5"},
                                                                   {"total_amount", 10},
                                                                   {"created_at", day}};
                                                   }, {"customer_name", "lottery_type", "raw_content"})},
                                                  {"total", n}}));
        // Drops the cached pages, so that the next load has to ask the double and gets the reply
        // just set instead of one from an earlier round.
        data_cache::cache_invalidate();
    };
    auto serve_lines = [&](int n) {
        server.reply("GET", "bet_details.php",
                     testdouble::Reply::json(Json{{"success", true},
                                                  {"details", rows_of(n, [](int i) {
                                                       return Json{{"id", i + 1}, {"lottery_type", "香港"},
                                                                   {"bet_type", "特码"},
                                                                   {"bet_data", std::to_string(i % 49 + 1)},
                                                                   {"amount", 10}, {"count", 1},
                                                                   {"total", 10}, {"odds", 47}};
                                                   }, {"bet_data"})}}));
    };
    auto detail_popup = [&]() -> BetDetailDialog* {
        // The cast is unchecked, so `_detail_popup` must hold nothing but a BetDetailDialog. The
        // result is null as long as there is no tab or no pop-up.
        return bet_tab ? static_cast<BetDetailDialog*>(bet_tab->_detail_popup.data()) : nullptr;
    };
    // The load tracker may not exist yet when this is polled, hence the test before it is asked.
    // No tracker counts as not loading.
    auto recent_loading = [&] { return bet_tab && bet_tab->_recent_loads && bet_tab->_recent_loads->loading(); };
    // Each bet-entry figure is of its own reply: the screen's other lists are short.
    auto short_bet_lists = [&](bool customers, bool recent) {
        // An entry passes false for the list it serves itself: the buyer-list screen calls this
        // with `(false, true)` and then sets its own customers.
        if (customers)
            server.reply("GET", "customers.php",
                         testdouble::Reply::json(
                             Json{{"success", true}, {"customers", Json::array({{{"id", 1}, {"name", "甲"}}})}}));
        if (recent)
            server.reply("GET", "bets_list.php", testdouble::Reply::json(Json{{"success", true}, {"bets", Json::array()}}));
    };
    std::unique_ptr<QWidget> reconcile_window;
    ReconcileTab* reconcile = nullptr;
    auto serve_overview = [&](int n) {
        // Inside this function the name means a row builder and hides the customer service. Buyers
        // are numbered from 1 and suppliers from 1000001, so with 100,000 of each no id occurs
        // twice.
        auto customers = [&](const std::string& stem, int first_id) {
            return rows_of(n, [&](int i) {
                // The amounts fit together: 100 bet less 40 won and 3 rebate is 57. The sign
                // alternates from row to row, so the tables get both profits and losses.
                return Json{{"id", first_id + i}, {"name", stem + std::to_string(i)},
                            {"phone", "138" + std::to_string(i)}, {"bet_count", 1 + i % 5}, {"total_bet", 100},
                            {"total_win", 40}, {"total_rebate", 3}, {"net_profit", i % 2 ? -57 : 57}};
            }, {"name", "phone"});
        };
        server.reply("GET", "customers_data.php",
                     testdouble::Reply::json(Json{
                         {"success", true},
                         {"summary", {{"buyer_total_bet", 123456}, {"house_profit", 4321}}},
                         {"bet_type_wins", rows_of(n, [](int i) {
                              return Json{{"bet_type", "类型" + std::to_string(i)}, {"total_bet", 10},
                                          {"win_count", i % 3}, {"total_win_amount", 5 * (i % 3)}};
                          }, {"bet_type"})},
                         {"buyers", customers("买家", 1)},
                         {"suppliers", customers("上家", 1000001)}}));
    };
    // The tab on inner page `page`, in a window of its own.
    auto open_reconcile = [&](int page) -> QWidget* {
        reconcile_window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(reconcile_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        reconcile = new ReconcileTab([](const QString&) {}, reconcile_window.get());
        layout->addWidget(reconcile);
        reconcile_window->resize(1280, 780);
        reconcile_window->show();
        // Page 0 is loaded by an explicit refresh. For the other pages only the index is changed,
        // and the load is left to follow from that change; setting an index that is already
        // current would change nothing.
        if (page == 0)
            reconcile->refresh();
        else
            reconcile->inner_tabs->setCurrentIndex(page);
        return reconcile_window.get();
    };
    // The names are more than labels: the program's argument is matched against them, and a block
    // after the loop looks up "bet-entry recent bets" by its exact name, so a renamed entry has to
    // be renamed there too. The functions capture the variables above by reference and can run
    // only while those live.
    const ListScreen screens[] = {
        {"feedback list",
         [&](int n) {
             server.reply("GET", "feedback.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"feedbacks", rows_of(n, [](int i) {
                                                            return Json{{"id", i + 1}, {"status", "pending"},
                                                                        {"category_name", "其他"},
                                                                        {"content", "问题"},
                                                                        {"created_at", "2026-12-16 10:00:00"}};
                                                        }, {"category_name", "content"})}}));
         },
         [&]() -> QWidget* {
             feedback = std::make_unique<FeedbackDialog>(&anchor, [](int) {});
             feedback->open_dialog();
             feedback->_status_bar->setCurrentIndex(1);
             return feedback.get();
         },
         [&] { feedback->_load(); }, [&] { return feedback->_list->count(); }},
        {"draw history",
         [&](int n) {
             // The reply claims pages of ten while carrying n draws. `total_pages` rounds up: 3
             // draws make 1 page, 20 make 2 and 100,000 make 10,000.
             server.reply("GET", "results.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"draws", rows_of(n, [](int i) {
                                                            return Json{{"id", i + 1}, {"draw_date", "2026-12-16"},
                                                                        {"lottery_type", "澳门"},
                                                                        {"winning_numbers", "01-02-03-04-05-06-07"}};
                                                        }, {"draw_date", "lottery_type", "winning_numbers"})},
                                                       {"total", n},
                                                       {"page", 1},
                                                       {"page_size", 10},
                                                       {"total_pages", (n + 9) / 10}}));
         },
         [&]() -> QWidget* {
             results_window = std::make_unique<QWidget>();
             auto* layout = new QVBoxLayout(results_window.get());
             layout->setContentsMargins(0, 0, 0, 0);
             results = new ResultsTab([](const QString&) {}, results_window.get());
             layout->addWidget(results);
             results_window->resize(1000, 640);
             results_window->show();
             results->refresh_history(1);
             return results_window.get();
         },
         [&] { results->btn_refresh_history->click(); },
         [&] { return results->_history_loading() ? 0 : results->history_table->rowCount(); }, 10},
        {"reset password account box",
         [&](int n) {
             server.reply("POST", "register_recover.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"tenants", rows_of(n, [](int i) {
                                                            return Json{{"tenant_id", i + 1},
                                                                        {"tenant_name", "门店" + std::to_string(i + 1)},
                                                                        {"admin_username", "admin" + std::to_string(i + 1)},
                                                                        {"license_code", "L" + std::to_string(i + 1)}};
                                                        }, {"tenant_name"})}}));
         },
         [&]() -> QWidget* {
             reset = std::make_unique<ResetRegistrationPasswordDialog>(&anchor);
             // Comes after the dialog is made, as the answer is put into whatever `reset` holds;
             // the dialog is then shown while the request is still under way.
             recover_into_reset();
             reset->show_centered(&anchor);
             return reset.get();
         },
         [&] { recover_into_reset(); }, [&] { return reset->_account_combo->count(); }},
        {"operator list",
         [&](int n) {
             server.reply("GET", "operators.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"operators", rows_of(n, [](int i) {
                                                            return Json{{"id", i + 1},
                                                                        {"username", "op" + std::to_string(i)},
                                                                        {"status", "active"}};
                                                        }, {"username"})}}));
         },
         [&]() -> QWidget* {
             operators = std::make_unique<OperatorManagementDialog>(&anchor);
             operators->open_dialog();
             return operators.get();
         },
         [&] { operators->btn_refresh->click(); }, [&] { return operators->_table->rowCount(); }},
        {"feedback thread",
         [&](int n) {
             Json replies = rows_of(n, [](int i) {
                 return Json{{"author_type", i % 2 ? "admin" : "user"}, {"content", "回复 " + std::to_string(i)},
                             {"created_at", "2026-12-16 10:00:00"}};
             }, {"content"});
             // `rows_of` has already made the first reply long. With the last one long too, the
             // thread meets a huge text at whichever end it starts to draw.
             if (n > 20) replies.back()["content"] = megabyte;
             const Json ticket{{"id", 1}, {"status", "pending"}, {"status_label", "待处理"}, {"category_name", "其他"},
                               {"content", n > 20 ? megabyte : "问题"}, {"created_at", "2026-12-16 10:00:00"}};
             // One path answers both the list and the ticket's thread, so this reply carries the
             // keys of both: `feedbacks` with the single ticket, and `feedback` with its
             // `replies`.
             server.reply("GET", "feedback.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"feedbacks", Json::array({ticket})},
                                                       {"feedback", ticket},
                                                       {"replies", replies}}));
         },
         [&]() -> QWidget* {
             feedback = std::make_unique<FeedbackDialog>(&anchor, [](int) {});
             feedback->open_dialog();
             feedback->_status_bar->setCurrentIndex(1);
             // The row can be selected only once the list has arrived; on an empty list the call
             // after this would select nothing.
             longest_gap_until([] {}, [&] { return feedback->_list->count() > 0; });
             feedback->_list->setCurrentRow(0);
             return feedback.get();
         },
         [&] { feedback->_load_detail(1); },
         [&] {
             // The thread's message blocks (its stretch and notes left out).
             const QVBoxLayout* lay = feedback->_thread->content_layout();
             int blocks = 0;
             for (int i = 0; i < lay->count(); ++i)
                 if (QWidget* w = lay->itemAt(i)->widget(); w && w->objectName() != QLatin1String("threadRest")) ++blocks;
             return blocks;
         }},
        {"feedback categories",
         [&](int n) {
             server.reply("GET", "feedback.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"categories", rows_of(n, [](int i) {
                                                            return Json{{"id", i + 1}, {"name", "类别" + std::to_string(i)}};
                                                        }, {"name"})},
                                                       {"feedbacks", Json::array()}}));
         },
         [&]() -> QWidget* {
             feedback = std::make_unique<FeedbackDialog>(&anchor, [](int) {});
             feedback->open_dialog();
             return feedback.get();
         },
         [&] { feedback->_load(); },
         [&] {
             // The categories may stand as radio buttons or in a combo box. A visible box is
             // counted, otherwise the buttons are. As visibility decides, the count has to be read
             // while the window is still shown.
             const auto* box = feedback->_category_host->findChild<QComboBox*>();
             const int radios = int(feedback->_category_group->buttons().size());
             return box && box->isVisible() ? box->count() : radios;
         }},
        {"supplier records",
         [&](int n) {
             server.reply("GET", "supplier_bets.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"bets", rows_of(n, [](int i) {
                                                            return Json{{"id", i + 1}, {"lottery_type", "澳门"},
                                                                        {"supplier_name", "上家"},
                                                                        {"total_amount", 10},
                                                                        {"raw_content", "1-2各5"}};
                                                        }, {"raw_content"})}}));
         },
         [&]() -> QWidget* {
             supplier = std::make_unique<ReportRecordsDialog>(&anchor, bets);
             supplier->show_and_load();
             return supplier.get();
         },
         [&] { supplier->reload(); }, [&] { return supplier->table->rowCount(); }},
        // One day's overview of n buyers, n suppliers and n bet types (the
        // first buyer and supplier named and numbered with a megabyte, the
        // first bet type named with one), on the buyer page and on the summary.
        {"reconcile customer pages", serve_overview, [&] { return open_reconcile(1); },
         [&] { reconcile->refresh(); },
         [&] {
             // The old rows may still stand while the new overview loads, so they count as nothing
             // until the load is over. After that the shorter of the two tables counts, so the
             // page is filled only when both of them are.
             if (reconcile->_loads.loading()) return 0;
             return std::min(reconcile->buyers_table->rowCount(), reconcile->suppliers_table->rowCount());
         },
         int(reconcile_rows::CUSTOMERS_SHOWN)},
        {"reconcile summary", serve_overview, [&] { return open_reconcile(0); }, [&] { reconcile->refresh(); },
         [&] { return reconcile->_loads.loading() ? 0 : reconcile->_tbl_bet_types->rowCount() - 1; },
         int(reconcile_rows::BET_TYPES_SHOWN)},
        {"tutorials",
         [&](int n) {
             server.reply("GET", "tutorials.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"tutorials", rows_of(n, [](int i) {
                                                            return Json{{"id", i + 1},
                                                                        {"title", "教程" + std::to_string(i)},
                                                                        {"content", "<p>正文</p>"}};
                                                        }, {"title", "content"})}}));
         },
         [&]() -> QWidget* {
             tutorials = std::make_unique<TutorialDialog>(&anchor);
             tutorials->open_dialog();
             return tutorials.get();
         },
         [&] { tutorials->open_dialog(); }, [&] { return tutorials->list()->count(); }},
        {"number bet records",
         [&](int n) {
             server.reply("GET", "number_bet_records.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"records", rows_of(n, [](int i) {
                                                            return Json{{"lottery_type", "澳门"},
                                                                        {"customer_name", "买家" + std::to_string(i)},
                                                                        {"bet_data", "07各5"},
                                                                        {"actual_amount", 5}};
                                                        }, {"customer_name", "bet_data"})}}));
         },
         [&]() -> QWidget* {
             numbers = std::make_unique<NumberBetRecordsDialog>(&anchor, bets);
             numbers->open_for_number(QStringLiteral("07"), QStringLiteral("澳门"));
             return numbers.get();
         },
         [&] { numbers->open_for_number(QStringLiteral("07"), QStringLiteral("澳门")); },
         [&] { return numbers->table->rowCount(); }},
        {"bet edit pop-up",
         [&](int n) {
             const bool big = n > 20;
             // The pop-up draws on three replies: the bet's text with its customer, the bet's
             // lines, and the customer list. They are set together, so that a round never mixes a
             // short one with a long one.
             server.reply("GET", "get_raw_content.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"raw_content", big ? megabyte : "香港 特码 01 各10"},
                                                       {"customer_id", 5},
                                                       {"customer_name", "买家5"},
                                                       {"customer_type", "buyer"}}));
             server.reply("GET", "bet_details.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"details", rows_of(n, [](int i) {
                                                            return Json{{"id", i + 1}, {"lottery_type", "香港"},
                                                                        {"bet_type", "特码"},
                                                                        {"bet_data", std::to_string(i % 49 + 1)},
                                                                        {"amount", 10}, {"count", 1},
                                                                        {"total", 10}, {"odds", 40 + i % 7}};
                                                        }, {"bet_data"})}}));
             server.reply("GET", "customers.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"customers", rows_of(n, [](int i) {
                                                            // The types alternate, so half of the rows are
                                                            // buyers: 50,000 of 100,000.
                                                            return Json{{"id", i + 1},
                                                                        {"name", "买家" + std::to_string(i + 1)},
                                                                        {"customer_type", i % 2 ? "supplier" : "buyer"}};
                                                        }, {"name"})}}));
             // The service is shared and keeps its list; without this the pop-up could be given
             // the customers of an earlier reply.
             customers->invalidate_cache();
         },
         [&]() -> QWidget* {
             // Later rounds reuse the flow, so from the second opening on it already has a
             // history, as it would in a running window.
             if (!edit) {
                 stored_bet_edit_flow::Host h;
                 h.widget = &anchor;
                 h.bets = bets;
                 h.customers = customers;
                 edit = new StoredBetEditFlow(std::move(h));
             }
             edit->_on_edit(1001, QString());
             while (!(edit_popup() && edit_popup()->isVisible())) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
             return edit_popup();
         },
         [&] { edit->_on_edit(1001, QString()); },
         [&] { return edit_popup() ? edit_popup()->_preview_table->rowCount() : 0; }},
        {"bet-entry buyer list",
         [&](int n) {
             short_bet_lists(false, true);
             server.reply("GET", "customers.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"customers", rows_of(n, [](int i) {
                                                            return Json{{"id", i + 1},
                                                                        {"name", "买家" + std::to_string(i)},
                                                                        {"phone", "138"},
                                                                        {"customer_type", "buyer"}};
                                                        }, {"name"})}}));
         },
         open_bet_tab,
         [&] {
             // The cache is dropped inside the measured reload, so that the refresh has to go to
             // the server. Whatever the drop costs the GUI thread is part of the figure.
             data_cache::cache_invalidate();
             bet_tab->refresh_customers(true, {});
         },
         [&] { return bet_tab->customer_list->count(); }},
        {"bet-entry recent bets",
         [&](int n) {
             short_bet_lists(true, false);
             // The opening reads the short list, not the page an earlier round cached.
             data_cache::cache_invalidate(std::string("bets_list:"));
             const std::string day = wall_clock::today_text().toStdString() + " 10:00:00";
             server.reply("GET", "bets_list.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"bets", rows_of(n, [&](int i) {
                                                            return Json{{"id", i + 1}, {"customer_id", 1},
                                                                        {"customer_name", "买家"},
                                                                        {"customer_type", "buyer"},
                                                                        {"lottery_type", "澳门"},
                                                                        {"raw_content", "1-2各5"},
                                                                        {"total_amount", 10},
                                                                        {"created_at", day}};
                                                        }, {"customer_name", "raw_content"})}}));
         },
         open_bet_tab,
         // As a submit's refresh: it drops the cached page itself.
         [&] { bet_tab->refresh_recent_bets(true, true, false, {}); },
         // Nothing stands while the load runs (the rows of the opening are twenty too).
         [&] { return recent_loading() ? 0 : bet_tab->table_recent->rowCount(); }, bet_tab::RECENT_MAX_ROWS},
        {"bet-entry parse preview",
         [&](int n) {
             short_bet_lists(true, true);
             Json lines = Json::array();
             Json parsed = Json::array();
             for (int i = 0; i < n; ++i) {
                 // Each pass adds one formatted line and one parsed line, so the two lists stay
                 // equally long and the same position in both means the same bet.
                 lines.push_back("澳门 " + std::to_string(i) + "各5");
                 parsed.push_back({{"lottery_type", "澳门"}, {"bet_type", "特码"}, {"bet_data", std::to_string(i)},
                                   {"amount", 5}, {"count", 1}, {"total", 5}, {"odds", 47}});
             }
             // Only the formatted text gets the long value; the parsed lines stay short.
             if (n > 20) lines[0] = megabyte;
             // The total matches the lines, which are 5 each: 20 lines make 100 and 100,000 make
             // 500,000.
             server.reply("POST", "parse_bet.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"formatted_results", lines},
                                                       {"error_segments", Json::array()},
                                                       {"parsed_data", parsed},
                                                       {"total_amount", 5.0 * n}}));
         },
         [&]() -> QWidget* {
             QWidget* w = open_bet_tab();
             bet_tab->content_text->setPlainText(QStringLiteral("0各5"));
             return w;
         },
         [&] { bet_tab->content_text->setPlainText(QString::number(++parse_round) + QStringLiteral("各5")); },
         [&] { return bet_tab->_bet_content_parsing ? 0 : static_cast<int>(bet_tab->parsed_data.size()); }, 3},
        {"records tab and its selected bet's lines",
         [&](int n) {
             serve_bets(n);
             serve_lines(n);
         },
         [&]() -> QWidget* {
             records_window = std::make_unique<QWidget>();
             records = new BetsTab([](const QString&) {}, records_window.get());
             auto* layout = new QVBoxLayout(records_window.get());
             layout->setContentsMargins(0, 0, 0, 0);
             layout->addWidget(records);
             records_window->resize(1280, 780);
             records_window->show();
             // Selecting a row needs the list to be there. The selection then leads to the bet's
             // lines, which are the rows this screen counts.
             longest_gap_until([] {}, [&] { return records->bets_table->rowCount() > 0; });
             records->bets_table->selectRow(0);
             return records_window.get();
         },
         [&] { records->refresh(true); },
         [&] {
             // Two loads have to be over, because a reload of the list is followed by one of the
             // selected bet's lines. With the list alone tested, the old lines would be counted in
             // between.
             return records->_list_loads.loading() || records->_detail_loads.loading() ? 0 : records->detail_table->rowCount();
         }},
        {"bet detail pop-up",
         [&](int n) {
             short_bet_lists(true, true);
             serve_lines(n);
         },
         [&]() -> QWidget* {
             open_bet_tab();
             bet_tab->_view_recent_detail(++detail_bet);
             // The pop-up is null before its first showing, and the loop uses the returned pointer
             // without a test.
             longest_gap_until([] {}, [&] { return detail_popup() && detail_popup()->isVisible(); });
             return detail_popup();
         },
         [&] { bet_tab->_view_recent_detail(++detail_bet); },
         [&] {
             // The pop-up can still hold the previous bet's rows after a new request. They count
             // only when its id is the one asked for last.
             BetDetailDialog* d = detail_popup();
             return d && d->bet_id() == detail_bet ? d->_table->rowCount() : 0;
         }},
        {"win detail pop-up",
         [&](int n) {
             server.reply("GET", "customer_detail.php",
                          testdouble::Reply::json(Json{
                              {"success", true},
                              {"data", {{"bets", rows_of(n, [](int i) {
                                            // Odd rows win and even rows lose: 470 won less the 10
                                            // staked is 460, against -10. Both kinds of row
                                            // therefore have to be drawn.
                                            return Json{{"created_at", "2026-12-16 10:00:00"}, {"lottery_type", "澳门"},
                                                        {"bet_type", "特码"}, {"bet_data", std::to_string(i % 49 + 1)},
                                                        {"bet_amount", 10}, {"single_bet_amount", 10},
                                                        {"odds_used", 47}, {"rebate_used", 1.5},
                                                        {"win_amount", i % 2 ? 470 : 0}, {"rebate_amount", 0.15},
                                                        {"net_profit", i % 2 ? 460 : -10}, {"win_info", i % 2 ? "特码中" : ""}};
                                        }, {"created_at", "lottery_type", "bet_data", "win_info"})}}}}));
         },
         [&]() -> QWidget* {
             win_detail = std::make_unique<CustomerDetailDialog>(nullptr, CustomerDetailDialog::StatusFn{}, &anchor);
             win_detail->open_for_customer(5, QStringLiteral("买家5"), QStringLiteral("2026-12-16"));
             return win_detail.get();
         },
         // "详情" of the same customer again.
         [&] { win_detail->open_for_customer(5, QStringLiteral("买家5"), QStringLiteral("2026-12-16")); },
         [&] { return win_detail->_loads.loading() ? 0 : win_detail->_table->rowCount(); },
         1000},
        {"customer's bets with long texts",
         [&](int n) {
             server.reply("GET", "customer_bets.php",
                          testdouble::Reply::json(Json{
                              {"success", true}, {"customer_id", 7}, {"bet_count", n}, {"total_amount", 1234567.5},
                              {"bets", rows_of(n, [](int i) {
                                   return Json{{"id", i + 1}, {"lottery_type", "澳门"},
                                               {"raw_content", "1-2各" + std::to_string(i % 9 + 1)},
                                               {"total_amount", 10}, {"created_at", "2026-12-16 10:00:00"}};
                               }, {"lottery_type", "raw_content", "created_at"})}}));
         },
         [&]() -> QWidget* {
             customer_bets = std::make_unique<CustomerBetsDialog>(customers, bets, CustomerBetsDialog::StatusFn{}, &anchor);
             // Opens with a short name, while the reload below always passes the megabyte one. The
             // 20-row figure of this screen therefore includes the cost of the long name, unlike
             // the floor of the other entries.
             customer_bets->open_for_customer(7, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
             return customer_bets.get();
         },
         // "查看下单" of the customers tab hands over the whole name.
         [&] { customer_bets->open_for_customer(7, QString::fromStdString(megabyte), QStringLiteral("2026-12-16")); },
         [&] {
             // The row count alone does not show that the table is finished, as a row can exist
             // before its cell widgets. The button cell of the last row is taken as the sign that
             // the rows before it are done too.
             const QTableWidget* t = customer_bets->table;
             const int n = t->rowCount();
             return customer_bets->_loads->loading() || n == 0 || !t->cellWidget(n - 1, 5) ? 0 : n;
         },
         50},
        {"today's orders",
         [&](int n) { serve_bets(n); },
         [&]() -> QWidget* {
             today = std::make_unique<UndoBetDialog>(&anchor);
             today->open_for_customer(1, QStringLiteral("买家"), bets);
             today->show_centered(&anchor);
             return today.get();
         },
         [&] { today->reload(); },
         // The rows stand with the action cells of the last one.
         [&] {
             const QTableWidget* t = today->table;
             const int n = t->rowCount();
             return n > 0 && t->cellWidget(n - 1, UndoBetDialog::_COL_ACTION) ? n : 0;
         }},
        {"customers tab lists",
         [&](int n) {
             // The same reply answers the buyer list and the supplier list, so each of the two
             // panels receives n customers.
             server.reply("GET", "customers.php",
                          testdouble::Reply::json(Json{{"success", true},
                                                       {"customers", rows_of(n, [](int i) {
                                                            return Json{{"id", i + 1},
                                                                        {"name", "客户" + std::to_string(i + 1)},
                                                                        {"phone", "138" + std::to_string(i + 1)},
                                                                        {"created_at", "2026-12-16 10:00:00"}};
                                                        }, {"name", "phone"})}}));
         },
         [&]() -> QWidget* {
             customers_window = std::make_unique<QWidget>();
             auto* layout = new QVBoxLayout(customers_window.get());
             layout->setContentsMargins(0, 0, 0, 0);
             customers_tab = new CustomersTab([](const QString&) {}, customers_window.get());
             layout->addWidget(customers_tab);
             customers_window->resize(1280, 780);
             customers_window->show();
             return customers_window.get();
         },
         [&] { customers_tab->refresh(true, true); },
         // Both lists filled, their rows in view with their buttons.
         [&] {
             // Starts above any count that can occur here, so the minimum is that of the two
             // panels. One panel that is still loading, empty or without its buttons makes the
             // whole result 0.
             int n = 1 << 30;
             for (const _CustomerListPanel* p : {customers_tab->panel_buyer, customers_tab->panel_supplier}) {
                 // The first row's button cell is tested, unlike the last row's in the two order
                 // lists above: here the buttons belong to the rows in view.
                 const QTableWidget* t = p->table;
                 if (p->_loads.loading() || t->rowCount() == 0 || !t->cellWidget(0, _CustomerListPanel::_COL_ACTION))
                     return 0;
                 n = std::min(n, t->rowCount());
             }
             return n;
         },
         int(customer_list_panel::ROWS_SHOWN)},
    };
    for (const ListScreen& screen : screens) {
        // `figures` would skip the screen by itself, but the summary line after it would still be
        // printed, with zeros.
        if (!only.empty() && std::string(screen.name).find(only) == std::string::npos) continue;
        // Best and worst turn by reply size, kept so that the summary line can set the big reply
        // beside its floor.
        std::map<int, std::pair<double, double>> turns;
        for (const int n : {20, 100000}) {
            int shown = 0;
            turns[n] = figures(
                screen.name, n,
                [&] {
                    // Each round starts from three rows in a newly opened or reopened window, so
                    // the reload replaces the same short state each time and not the big reply of
                    // the round before.
                    screen.serve(3);
                    QWidget* w = screen.open();
                    // Lets the opening finish first, unmeasured. Otherwise its load would run into
                    // the reload and be counted with it.
                    longest_gap_until([] {}, [&] { return w->isVisible() && screen.shown() > 0; });
                    // Set only now, when the window has its short rows; set any earlier, the
                    // opening itself could pick up the big reply.
                    screen.serve(n);
                    // The rows stand once no worker runs and the table holds its last batch.
                    int last = -1;
                    auto r = longest_gap_until([&] { screen.reload(); }, [&] {
                        const int now = screen.shown();
                        // Rows may arrive in batches, so the count must be the same in two passes
                        // running and have reached the threshold. With `least` at 100, a 20-row
                        // reply waits for 20 rows and the big one for 100 and then for a
                        // standstill. The first pass cannot succeed, since `last` starts at -1.
                        const bool still = now == last && now >= std::min(n, screen.least);
                        last = now;
                        return still;
                    });
                    // Read before the window is hidden, because one of the counters looks at what
                    // is visible.
                    shown = screen.shown();
                    // Hidden but not deleted: the next `open` replaces it or uses it again, and
                    // the bet edit pop-up is still needed after this loop.
                    w->hide();
                    return r;
                },
                [&] { return shown; });
        }
        // The 20-row reply is the floor: what reloading the screen costs whatever the reply.
        std::printf("[ figures ] %s: a 100000-row reply's longest turn %.1f ms (worst %.1f ms), aim < 50 ms; floor, a "
                    "20-row reply: %.1f ms (worst %.1f ms)\n",
                    screen.name, turns[100000].first, turns[100000].second, turns[20].first, turns[20].second);
        std::fflush(stdout);
    }
    // The recent bets refreshed (as after a submit) while they show a page of
    // 100,000 rows: the refresh drops the cached page, the reply replaces it.
    if (only.empty() || std::string("bet-entry recent bets refreshed").find(only) != std::string::npos) {
        for (const int n : {20, 100000}) {
            // Borrows the reply of the table's entry by its name. That function also makes the
            // other list short and drops the cached page.
            for (const ListScreen& screen : screens)
                if (std::string(screen.name) == "bet-entry recent bets") screen.serve(n);
            open_bet_tab();
            // The table shows twenty rows at most, so this count holds for both sizes.
            auto idle = [&] { return !recent_loading() && bet_tab->table_recent->rowCount() >= 20; };
            // Brings the n-row page in before anything is timed, so that what follows starts from
            // a screen already filled with it.
            longest_gap_until([&] { bet_tab->refresh_recent_bets(true, true, false, {}); }, idle);
            if (!g_only || std::strstr("bet-entry recent bets refreshed", g_only)) {
                // What dropping the cached page alone costs the thread that drops it.
                const auto t0 = Clock::now();
                // Timed directly, as the call runs to its end on this thread: the figure is what a
                // submit's refresh would pay for letting go of a page of n rows.
                data_cache::cache_invalidate(std::string("bets_list:"));
                std::printf("[ figures ] bet-entry recent bets: the cached %d-row page dropped in %.1f ms\n", n, since(t0));
                // Loads the page again after the drop, so the first measured round finds it cached
                // like the rounds after it.
                longest_gap_until([&] { bet_tab->refresh_recent_bets(true, true, false, {}); }, idle);
            }
            figures(
                "bet-entry recent bets refreshed over the same reply", n,
                [&] { return longest_gap_until([&] { bet_tab->refresh_recent_bets(true, true, false, {}); }, idle); },
                [&] { return bet_tab->table_recent->rowCount(); });
            bet_window->hide();
        }
    }
    // The pop-up's re-parse answering 100,000 lines (the first with a bet data of a megabyte).
    if (BetEditDialog* popup = edit_popup()) {
        for (const int n : {20, 100000}) {
            server.reply("POST", "parse_bet.php",
                         testdouble::Reply::json(Json{{"success", true},
                                                      {"parsed_data", rows_of(n, [](int i) {
                                                           return Json{{"lottery_type", "香港"}, {"bet_type", "特码"},
                                                                       {"bet_data", std::to_string(i % 49 + 1)},
                                                                       {"amount", 10}, {"count", 1}, {"total", 10}};
                                                       }, {"bet_data"})}}));
            figures(
                "bet edit pop-up re-parse", n,
                [&] {
                    // The screen loop left the pop-up hidden, so it is shown again before its
                    // preview is timed.
                    popup->show();
                    return longest_gap_until([&] { popup->_do_parse_preview(); }, [&] { return !popup->_parsing; });
                },
                [&] { return popup->_preview_table->rowCount(); });
        }
    }
    // The customer list of the pop-up, opened over 100,000 customers.
    if (BetEditDialog* popup = edit_popup()) {
        // The combo box holds the customers that the last bet edit round left in it, so no reply
        // is set here; the count printed below says how many there were.
        double best = 1e300, worst = 0;
        for (int i = 0; i < 3; ++i) {
            popup->show();
            QElapsedTimer t;
            t.start();
            // Opening the list runs on this thread, so a plain clock around it is enough. The
            // events are processed before the clock is read, which brings the work queued by the
            // opening into the figure.
            popup->_customer_combo->showPopup();
            QCoreApplication::processEvents();
            const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
            // Closed again, so that the next round opens the list anew.
            popup->_customer_combo->hidePopup();
            best = std::min(best, ms);
            worst = std::max(worst, ms);
        }
        std::printf("[ figures ] bet edit pop-up customer list of %d opened: %.1f ms (best of 3; worst %.1f ms)\n",
                    popup->_customer_combo->count(), best, worst);
    }
    // The customer edit dialog opened on a name of a megabyte (a name of a customer list's row).
    if (!g_only || std::strstr("customer edit dialog", g_only)) {
        EditCustomerDialog dialog(&anchor);
        for (const int n : {20, 100000}) {
            // No reply is involved: `n` only chooses between a short and a megabyte name, and the
            // printed count of shown rows is a fixed 1.
            const QString name = n > 20 ? QString::fromStdString(megabyte) : QStringLiteral("张三");
            figures(
                "customer edit dialog", n,
                [&] {
                    // Shows a short name first and lets it settle, so the measured call puts a new
                    // name into a dialog already up instead of opening it cold.
                    dialog.open_for_customer(7, QStringLiteral("甲"), QStringLiteral("138"), QStringLiteral("buyer"));
                    QCoreApplication::processEvents();
                    auto r = longest_gap_until(
                        [&] { dialog.open_for_customer(7, name, QStringLiteral("138"), QStringLiteral("buyer")); },
                        [&] { return dialog.isVisible(); });
                    // And its first paint.
                    const auto p0 = Clock::now();
                    dialog.grab();
                    // `grab` draws the dialog at once on this thread and outside the timed loop,
                    // so its length is compared as one more turn. A turn of 8 ms with a drawing of
                    // 20 ms gives 20, not 28.
                    r.first = std::max(r.first, since(p0));
                    dialog.hide();
                    return r;
                },
                [&] { return 1; });
        }
    }
    // The risk report, opened again over a short reply already shown.
    {
        auto suppliers_of = [&](int n) {
            Json rows = Json::array();
            for (int i = 0; i < n; ++i)
                rows.push_back({{"id", i + 1}, {"name", "上家" + std::to_string(i)}, {"customer_type", "supplier"}});
            if (n > 20) rows[0]["name"] = megabyte;
            return rows;
        };
        auto exposure_of = [&](int n) {
            Json rows = Json::array();
            // The numbers run from 1 to 49 and start again, so the big reply has about 2,040 rows
            // for each number, and a report by number has to work through them all.
            for (int i = 0; i < n; ++i)
                rows.push_back({{"number", i % 49 + 1}, {"amount", 100 + i % 7}, {"risk_value", 500 - i % 11},
                                {"lottery_type", "澳门"}});
            if (n > 20) rows[0]["lottery_type"] = megabyte;
            return rows;
        };
        auto serve = [&](int n) {
            server.reply("GET", "customers.php",
                         testdouble::Reply::json(Json{{"success", true}, {"customers", suppliers_of(n)}}));
            server.reply("GET", "customer_tm_risk.php",
                         testdouble::Reply::json(Json{{"success", true},
                                                      {"numbers", exposure_of(n)},
                                                      {"total_amount", 1000},
                                                      {"teuma_odds", 47},
                                                      {"teuma_rebate", 3},
                                                      {"risk_coefficient", 0.97}}));
            // Both replies are in place before the cached ones are dropped, so the next load
            // cannot bring back the previous size.
            data_cache::cache_invalidate();
        };
        for (const int n : {20, 100000}) {
            int shown = 0;
            figures(
                "risk report", n,
                [&] {
                    // Starts each round from a short report in a new dialog; the second
                    // `show_and_load` is the one measured.
                    serve(3);
                    RiskReportDialog d(&anchor, bets, customers, [] { return RiskReportDialog::Scope{std::nullopt, true}; });
                    // The supplier box has one entry besides the suppliers, hence more than one
                    // here and the subtraction where the rows are counted.
                    auto idle = [&] { return d.isVisible() && !d._loading && d.combo_supplier->count() > 1; };
                    longest_gap_until([&] { d.show_and_load(); }, idle);
                    serve(n);
                    auto r = longest_gap_until([&] { d.show_and_load(); }, [&] {
                        // The short report already satisfies `idle`, so the box must also reach
                        // the new size: at least 20 entries for the small reply, where the short
                        // one gave 4, and at least 100 for the big one. The two load flags cover
                        // the parts that finish later.
                        return idle() && d.combo_supplier->count() >= std::min(n, 100) && !d._supplier_loads.loading() && !d._risk_loads.loading();
                    });
                    shown = d.combo_supplier->count() - 1;
                    d.hide();
                    return r;
                },
                [&] { return shown; });
        }
    }
    // Switching to the configuration tab with the record served from the cache.
    {
        testdouble::FakeSystemConfigModel model(server);
        // The token has to be the one the session was made with at the top of `main`, since it
        // ties the session's requests to the tenant whose record is set below.
        model.bind_token("bench", "DEMO01");
        // The stem keeps the two lists apart: the tenant's own words are 自0, 自1 and so on, the
        // defaults 默认0, 默认1. No word is in both, except that the first of each is the same
        // megabyte text in the big size.
        auto words_of = [&](int n, const std::string& stem) {
            Json list = Json::array();
            for (int i = 0; i < n; ++i) list.push_back(stem + std::to_string(i));
            if (n > 20) list[0] = megabyte;
            return list;
        };
        for (const int n : {20, 100000}) {
            model.set_global(Json{{"zodiac", {{"zodiac_keywords", {{"鼠", words_of(n, "默认")}}}}}});
            model.with_tenant("DEMO01", [&](auto& t) {
                t.layer = Json{{"zodiac", {{"zodiac_keywords", {{"鼠", words_of(n, "自")}}}}}};
                t.zodiac = testdouble::FakeSystemConfigModel::zodiac_for_year(2025);
                t.zodiac_mapping_ready = true;
            });
            // Empties the cache and fills it from the record just set, before a round begins. The
            // switch measured below then finds the record there, and the request is not part of
            // its figure.
            system_config_cache::_clear();
            (void)system_config_cache::load_system_config(true);
            int shown = 0;
            figures(
                "switch to the configuration tab", n,
                [&] {
                    SystemConfigTab tab([](const QString&) {});
                    tab.resize(1280, 780);
                    // Works off the events left by building and sizing the tab, so that they do
                    // not fall into the first measured turn.
                    QCoreApplication::processEvents();
                    auto r = longest_gap_until(
                        [&] {
                            // Both calls run inside the start action, so showing the tab and the
                            // first part of its activation count together as one turn.
                            tab.show();
                            tab.on_tab_activated();
                        },
                        [&] { return tab._applied_panels.count(QStringLiteral("zodiac")) && !tab._applying; });
                    // And its first paint.
                    const auto p0 = Clock::now();
                    tab.grab();
                    // The first drawing happens after the timed loop has ended, so it is compared
                    // with the loop's longest turn as a turn of its own.
                    r.first = std::max(r.first, since(p0));
                    shown = tab._zodiac_kw_edits.value(QStringLiteral("鼠"))->_chip_count();
                    return r;
                },
                [&] { return shown; });
        }
        // The cache is shared by the whole program. Left in place, this record could answer the
        // loads of the block below.
        system_config_cache::_clear();
    }
    // The configuration tab's table pages filled from a huge record in the
    // cache: the first row of each table with n own and n default keywords
    // (the first of each a megabyte), 300 rows more of 50 and 12.
    {
        // Takes over from the model of the block above, which has gone out of scope; the token is
        // therefore bound again.
        testdouble::FakeSystemConfigModel model(server);
        model.bind_token("bench", "DEMO01");
        // n words, the first a megabyte when n is the big size.
        auto words_of = [&](int n, const std::string& stem) {
            Json list = Json::array();
            for (int i = 0; i < n; ++i) list.push_back(stem + std::to_string(i));
            // Compares with the big size itself and not with `n > 20` as elsewhere: the ordinary
            // rows ask for 50 words, and they would otherwise each get a megabyte too.
            if (n == 100000) list[0] = megabyte;
            return list;
        };
        for (const int n : {20, 100000}) {
            Json attrs = Json::array(), own_attrs = Json::array(), bets_rows = Json::array(), own_bets = Json::array(),
                 groups = Json::array(), own_groups = Json::array();
            for (int r = 0; r < 301; ++r) {
                // Row 0 has n own and n default keywords, the other 300 have 50 and 12. In the big
                // size each table thus holds 115,000 own and 103,600 default keywords; in the
                // small one 15,020 and 3,620, so even the floor is a well-filled page.
                const int g = r == 0 ? n : 12, t = r == 0 ? n : 50;
                const std::string name = "属性" + std::to_string(r);
                attrs.push_back({{"category", "类"}, {"name", name}, {"keywords", words_of(g, "默认" + name + "_")}});
                own_attrs.push_back({{"category", "类"}, {"name", name}, {"keywords", words_of(t, "自" + name + "_")}});
                const std::string type = "类型" + std::to_string(r);
                bets_rows.push_back({{"name", type}, {"keywords", words_of(g, "默认" + type + "_")}});
                own_bets.push_back({{"name", type}, {"keywords", words_of(t, "自" + type + "_")}});
                // A group has no name, only its pair of attributes. Pairing r with r + 1 gives
                // each row a pair of its own, and the default and the own group of the same row
                // share it.
                const Json pair = Json::array({"属性" + std::to_string(r), "属性" + std::to_string(r + 1)});
                groups.push_back({{"attributes", pair}, {"logic", "AND"}, {"keywords", words_of(g, "默认组合_")}});
                own_groups.push_back({{"attributes", pair}, {"logic", "AND"}, {"keywords", words_of(t, "自组合_")}});
            }
            // The three tables are set in one record, so the three pages below are measured on the
            // same cached data.
            model.set_global(Json{{"attributes", {{"rows", attrs}}},
                                  {"bet_types", {{"rows", bets_rows}}},
                                  {"combo_attributes", {{"groups", groups}}}});
            model.with_tenant("DEMO01", [&](auto& t) {
                t.layer = Json{{"attributes", {{"rows", own_attrs}}},
                               {"bet_types", {{"rows", own_bets}}},
                               {"combo_attributes", {{"groups", own_groups}}}};
                t.zodiac = testdouble::FakeSystemConfigModel::zodiac_for_year(2025);
                t.zodiac_mapping_ready = true;
            });
            // Done once for each size, ahead of the three pages: the rounds read the cached record
            // and send no request for it.
            system_config_cache::_clear();
            (void)system_config_cache::load_system_config(true);
            for (const char* page : {"attributes_config", "bet_types", "combo_attributes_config"}) {
                const QString key = QString::fromLatin1(page);
                int shown = 0;
                // Kept in a variable because `figures` takes a plain pointer, which has to stay
                // valid through the three rounds.
                const std::string what = std::string("configuration table page ") + page;
                figures(
                    what.c_str(), n,
                    [&] {
                        SystemConfigTab tab([](const QString&) {});
                        tab.resize(1280, 780);
                        // Picks the page by its key, not by a fixed position, and does so before
                        // the tab is activated, so that this page is the one the activation fills.
                        // If no page had the key, the current one would stay and the wait below
                        // would run to its time bound.
                        for (int i = 0; i < tab._inner->count(); ++i)
                            if (tab._panel_key_for_widget(tab._inner->widget(i)) == key) tab._inner->setCurrentIndex(i);
                        QCoreApplication::processEvents();
                        auto r = longest_gap_until(
                            [&] {
                                tab.show();
                                tab.on_tab_activated();
                            },
                            [&] { return tab._applied_panels.count(key) && !tab._applying; });
                        const auto p0 = Clock::now();
                        tab.grab();
                        r.first = std::max(r.first, since(p0));
                        // Matches the page to its table. The last branch takes whatever is not one
                        // of the first two keys, so a fourth page in the list above would need a
                        // branch here.
                        QTableWidget* t = key == QLatin1String("attributes_config") ? tab._attr_table
                                          : key == QLatin1String("bet_types")       ? tab._bet_table
                                                                                    : tab._combo_table;
                        shown = t->rowCount();
                        return r;
                    },
                    [&] { return shown; });
            }
        }
        // Leaves no record of this block's tenant behind in the shared cache.
        system_config_cache::_clear();
    }
    // The exit code says nothing about the figures: the 50 ms aim is printed beside them for the
    // reader and not enforced.
    return 0;
}
