// The bet-entry screen's local submission path on the GUI thread: from the
// submit (Ctrl+S's handler) to the waiting row on screen, with 10,000
// entries already waiting in the outbox, alone and while another thread
// seals a store of about 50 MB (the GUI thread then waits for the store
// lock); and a recent-bets reload whose ids are unchanged (rows rewritten in
// place) against one that rebuilds the rows.
//
//   bench_bet_submit [entries]   (default: 10000)
#include "platform/key_protector.h"
#include "services/api_client.h"
#include "services/api_worker.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "services/repository.h"
#include "services/session.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"
#include "app/values.h"
#include "ui/tabs/bet_entry/bet_tab.h"

#include <QApplication>
#include <QTableWidget>
#include <QTextEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

Json one_line() {
    return Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"}, {"amount", 10}, {"total", 10}}});
}

// Submit, then run the event loop until the new order is the top row.
double submit_to_row(BetTab& tab, int n) {
    const QString text = QStringLiteral("05各10 #") + QString::number(n);
    tab._with_suppressed_content_changed([&] { tab.content_text->setPlainText(text); });
    tab._last_parsed_content = text;
    tab.parsed_data = one_line();
    const long long before = local_store::outbox_count_pending();
    const auto t0 = Clock::now();
    tab.do_submit();
    while (true) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!tab._recent_bets.empty() && local_store::outbox_count_pending() > before &&
            values::to_int(tab._recent_bets[0]["id"]).value_or(0) < 0 &&
            tab.table_recent->item(0, 3) && tab.table_recent->item(0, 3)->text() == text)
            break;
    }
    const double ms = ms_since(t0);
    while (api_worker::live_worker_count() > 0) QApplication::processEvents(QEventLoop::AllEvents, 1);
    return ms;
}

void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-64s median %8.2f ms  max %8.2f ms\n", what, v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qputenv("LOTTERY_USE_COMPILED_UI", "1");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;

    testsupport::TempDir dir;
    testsupport::ScopedAppDir app_dir;
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{dir.path() / "secret", "bench-machine", 1}));
    testdouble::FakeServer server;
    testdouble::FakeBetsModel model(server);
    session::set_hooks(session::Hooks{});  // no replay: the entries stay
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(server.api_base()), QStringLiteral("t")),
                          Json{{"tenant_id", 1}, {"id", 1}});
    local_store::open_store(QStringLiteral("bench"));
    for (int i = 0; i < entries; ++i) {
        repository::BetSubmitRequest r;
        r.customer_id = 7;
        r.bet_content = "05各10 #" + std::to_string(i);
        r.parsed_data = one_line();
        r.total_amount = 10;
        repository::enqueue_bet_submit(r);
    }

    BetTab tab([](const QString&) {});
    tab.resize(1280, 780);
    tab.show();
    tab.selected_customer_id = 7;
    tab.selected_customer_name = QStringLiteral("客户7");
    QApplication::processEvents();

    std::vector<double> alone;
    for (int i = 0; i < 15; ++i) alone.push_back(submit_to_row(tab, entries + i));
    std::printf("outbox entries waiting: %lld\n", local_store::outbox_count_pending());
    report("submit to waiting row, alone", alone);

    // About 50 MB of mirrored pages, then seals in a loop on another thread.
    std::string blob(1 << 20, 'x');
    for (int i = 0; i < 50; ++i) local_store::put_cache_blob("bench_blob:" + std::to_string(i), Json(blob));
    std::atomic<bool> stop{false};
    std::atomic<int> seals{0};
    double one_seal_ms = 0;
    {
        local_store::_mark_dirty();
        const auto t0 = Clock::now();
        local_store::flush_store();
        one_seal_ms = ms_since(t0);
    }
    // A seal every 50 ms: the GUI thread meets one in flight at most submits
    // (back to back seals would starve it of the lock, which no caller does).
    std::thread sealer([&] {
        while (!stop) {
            local_store::_mark_dirty();
            local_store::flush_store();
            ++seals;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::vector<double> busy;
    for (int i = 0; i < 15; ++i) busy.push_back(submit_to_row(tab, entries + 100 + i));
    stop = true;
    sealer.join();
    std::printf("one seal of the store alone: %.1f ms; seals during the run: %d\n", one_seal_ms, seals.load());
    report("submit to waiting row, while the store is sealed", busy);

    // Reloads of twenty rows.
    Json same = tab._recent_bets;
    std::vector<double> in_place, rebuild;
    for (int i = 0; i < 200; ++i) {
        for (auto& r : same) r["total_amount"] = 10 + i;
        auto t0 = Clock::now();
        tab._sync_recent_table(same);
        in_place.push_back(ms_since(t0));
        Json shifted = same;
        for (auto& r : shifted) r["id"] = values::to_int(r["id"]).value_or(0) - 1000000 * (i + 1);
        t0 = Clock::now();
        tab._sync_recent_table(shifted);
        rebuild.push_back(ms_since(t0));
        tab._sync_recent_table(same);
    }
    report("reload of 20 rows, same ids (in place)", in_place);
    report("reload of 20 rows, new ids (rebuilt)", rebuild);
    local_store::close_store();
    return 0;
}
