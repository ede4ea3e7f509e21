// Costs of the records screens against a 16 ms frame:
//   - the records tab's refill of a 50-row page, the kept bet re-selected
//     (its detail load started, not waited for): another page (new action
//     cells) and the same page again (cells kept)
//   - today's orders with 1,000 outbox entries of which 20 are the
//     customer's and 50 stored rows: the worker's step (outbox read, listing
//     from the double over 127.0.0.1, undo filter) and the GUI thread's
//     reply handling and table fill, apart (the first 12 rows' action cells
//     at once, 12 more per later turn: under the floating panel's style
//     sheet every new button is costly to polish)
//
//   bench_records
#include "bench/bench_timing.h"
#include <QApplication>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/repository.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/support/test_paths.h"
#include "ui/look/styles.h"
#include "ui/tabs/records/bets_tab.h"
#include "ui/tabs/records/records_today.h"
#include "ui/tabs/records/undo_bet_dialog.h"

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

void report(const char* what, double ms) { bench::report(what, ms, 66); }

double best_ms(int runs, const std::function<void()>& f, const std::function<void()>& between = {}) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (between) between();
    }
    return best;
}

void drain() {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (api_worker::live_worker_count() > 0 && Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

Json line(int n, double amount) {
    return Json{{"lottery_type", n % 2 ? "香港" : "澳门"}, {"bet_type", "特码"}, {"bet_data", std::to_string(n % 49 + 1)},
                {"amount", amount}, {"count", 1}, {"total", amount}};
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // The program's font and application sheet, as in the running client.
    styles::setup_app_font(&app);
    styles::setup_app_styles(&app);
    testsupport::ScopedAppDir dir;
    records_today::set_today_for_tests(QDate(2026, 3, 5));
    testdouble::FakeServer server;
    testdouble::FakeBetsModel model(server, "2026-03-05");
    testsupport::ServiceSession session(server.api_base(), "tok");
    for (int i = 0; i < 60; ++i)
        model.seed(57, "香港 特码 " + std::to_string(i % 49 + 1) + " 各10", Json::array({line(i, 10 + i)}));

    {
        BetsTab tab([](const QString&) {});
        tab.resize(1100, 700);
        tab.show();
        drain();
        bet_service::BetService svc;
        bet_service::BetListQuery q;
        q.date = QStringLiteral("2026-03-05");
        const Json page = svc.list_bets(q);
        q.offset = 10;
        const Json other = svc.list_bets(q);
        const long long kept = page["bets"][25]["id"].get<long long>();
        // Another page each time: every row gets a new action cell.
        int turn = 0;
        const double fresh = best_ms(
            20,
            [&] {
                tab._fill_bets_table(turn++ % 2 ? other : page, kept, QStringLiteral("2026-03-05"), QString());
            },
            drain);
        report("records: another 50-row page, new action cells, kept bet re-selected", fresh);
        tab._fill_bets_table(page, kept, QStringLiteral("2026-03-05"), QString());
        drain();
        const double same = best_ms(
            20, [&] { tab._fill_bets_table(page, kept, QStringLiteral("2026-03-05"), QString()); }, drain);
        report("records: the same page again (cells kept), kept bet re-selected", same);
    }

    local_store::open_store(QStringLiteral("bench_records"));
    for (int i = 0; i < 1000; ++i) {
        repository::BetSubmitRequest r;
        r.customer_id = i % 50 == 0 ? 57 : 1000 + i;
        r.bet_content = "澳门 特码 " + std::to_string(i % 49 + 1) + " 各20";
        r.parsed_data = Json::array({line(i, 20)});
        r.customer_name = "客户";
        r.total_amount = 20;
        repository::enqueue_bet_submit(r);
    }
    auto bets = std::make_shared<bet_service::BetService>();
    const undo_bet_dialog::LoadRequest req{57, 1, 50, 0, false, false};
    Json result;
    const double worker_ms = best_ms(10, [&] {
        data_cache::cache_invalidate();
        result = undo_bet_dialog::load_page(*bets, req);
    });
    std::printf("today's orders: %zu waiting and %zu stored rows\n", result["_pending"].size(), result["bets"].size());
    report("today's orders, worker: 1,000 outbox entries, listing, undo filter", worker_ms);

    double batch_once = 0;
    UndoBetDialog dlg;
    dlg.open_for_customer(57, QStringLiteral("张三"), bets);
    dlg.show_centered();
    drain();
    const double gui_ms = best_ms(20, [&] {
        dlg.table->setRowCount(0);  // every row anew
        dlg._ok(dlg._load_seq, 57, 1, false, result);
    });
    report("today's orders, GUI thread: reply handled, 70 new rows, first 12 cells", gui_ms);
    const double batch_ms = best_ms(10, [&] {
        dlg.table->setRowCount(0);
        dlg._ok(dlg._load_seq, 57, 1, false, result);
        const auto t0 = Clock::now();
        dlg._fill_action_cells(dlg._fill_gen, 36);  // 12 stored rows of three buttons
        batch_once = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    });
    (void)batch_ms;
    report("today's orders, GUI thread: one later turn's 12 cells of stored rows", batch_once);
    const double again_ms = best_ms(20, [&] { dlg._ok(dlg._load_seq, 57, 1, false, result); });
    report("today's orders, GUI thread: the same 70 rows again (cells kept)", again_ms);
    local_store::close_store();
    records_today::set_today_for_tests(std::nullopt);
    return 0;
}
