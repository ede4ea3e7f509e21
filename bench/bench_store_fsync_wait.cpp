// GUI-thread store reads (the queue's count, the recent orders' pending
// rows) while a queued write waits on a slow disk: every fsync of the
// records file is slowed by 300 ms (the fault hook), and the write runs on
// a worker as the window's writes do. Printed per kind of write: the
// longest read during the write beside the median read with no write, in
// the same run. Goal: no read over 16 ms during any queued write.
//
//   bench_store_fsync_wait [fsync delay in ms]   (default 300)
#include "services/local_store.h"
#include "services/repository.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void gui_reads() {
    local_store::outbox_count_pending();
    local_store::outbox_list_domain_page("bet", {local_store::kPending, local_store::kFailed}, 50);
}

Json lines() {
    return Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"}, {"amount", 10}, {"total", 10}}});
}

long long order(int n) {
    repository::BetSubmitRequest r;
    r.customer_id = 7;
    r.bet_content = "单" + std::to_string(n);
    r.parsed_data = lines();
    return repository::enqueue_bet_submit(r);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int delay_ms = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    testsupport::ScopedAppDir dir;
    local_store::open_store(QStringLiteral("bench_fsync_wait"));
    for (int i = 0; i < 200; ++i) order(i);
    local_store::flush_store();

    std::vector<double> idle;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        gui_reads();
        idle.push_back(ms_since(t0));
    }
    std::sort(idle.begin(), idle.end());
    const double floor = idle[idle.size() / 2];

    local_store::_set_journal_fault_hook_for_tests([delay_ms](std::string_view stage) {
        if (stage == "sync") std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    });
    int n = 1000;
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"order", [&] { order(++n); }},
        {"undo",
         [&] {
             repository::BetUndoRequest u;
             u.bet_raw_id = ++n;
             u.customer_id = 7;
             u.parsed_data = lines();
             u.raw_content = "05各10";
             u.total_amount = 10;
             repository::enqueue_bet_undo(u);
         }},
        {"odds save", [&] { repository::enqueue_odds_save({7}, Json{{"特码", 40}}, false); }},
        {"cancel",
         [&] {
             local_store::_set_journal_fault_hook_for_tests(nullptr);
             const long long e = order(++n);
             local_store::_set_journal_fault_hook_for_tests([delay_ms](std::string_view stage) {
                 if (stage == "sync") std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
             });
             repository::cancel_pending_bet_outbox(e, std::nullopt);
         }},
    };
    std::printf("GUI store reads during a queued write, every fsync slowed by %d ms (median read alone %.3f ms)\n",
                delay_ms, floor);
    bool ok = true;
    for (const auto& [name, write] : writes) {
        double worst = 0, took = 0;
        for (int run = 0; run < 3; ++run) {
            std::atomic<bool> done{false};
            const auto w0 = Clock::now();
            std::thread t([&] {
                write();
                done = true;
            });
            while (!done) {
                const auto t0 = Clock::now();
                gui_reads();
                worst = std::max(worst, ms_since(t0));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            t.join();
            took = std::max(took, ms_since(w0));
        }
        ok = ok && worst < 16.0;
        std::printf("  %-10s write %7.1f ms   longest read %7.3f ms   %6.1fx the read alone  (goal < 16 ms)\n", name,
                    took, worst, worst / std::max(floor, 1e-6));
    }
    local_store::_set_journal_fault_hook_for_tests(nullptr);
    local_store::close_store();
    local_store::wipe_store(QStringLiteral("bench_fsync_wait"));
    std::printf("%s\n", ok ? "goal met" : "goal NOT met");
    return 0;
}
