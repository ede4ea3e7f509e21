// The window beside large mirror writes: while a worker stores a 100,000-row
// customer list three times, reads it back three times, and then stores a
// 100,000-row recent-bets reply (about 10 MB of text) three times (each
// three rounds), the GUI thread kicks the outbox as the
// heartbeat's success does and counts the queue as its notice does, every
// 2 ms. The longest of each, for each mirror, beside the same calls with no
// mirror write, in the same run. Goal: under 100 ms.
//
//   bench_store_mirror_wait [rows]   (default 100000)
#include "services/local_store.h"
#include "services/outbox_worker.h"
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

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Longest {
    double kick = 0, count = 0;
    int calls = 0;
};

// The GUI thread's calls every 2 ms while `busy` holds (or `span` passes).
Longest gui_calls(const std::atomic<bool>& busy, std::chrono::milliseconds span) {
    Longest l;
    const auto end = Clock::now() + span;
    while (busy.load() || Clock::now() < end) {
        auto t0 = Clock::now();
        outbox_worker::kick_outbox_async();
        l.kick = std::max(l.kick, ms_since(t0));
        t0 = Clock::now();
        (void)repository::offline_pending_count();
        l.count = std::max(l.count, ms_since(t0));
        ++l.calls;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!busy.load() && Clock::now() >= end) break;
    }
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
    testsupport::ScopedAppDir dir;
    local_store::open_store(QStringLiteral("bench_mirror_wait"));
    Json customers = Json::array();
    Json bets = Json::array();
    for (int i = 1; i <= n; ++i) {
        customers.push_back({{"id", i}, {"name", "客户" + std::to_string(i)}, {"phone", "1380000" + std::to_string(i)},
                             {"customer_type", "buyer"}});
        bets.push_back({{"id", i}, {"customer_id", i % 300 + 1}, {"bet_content", "鼠10 马20 特码05各10"},
                        {"total_amount", 40}, {"created_at", "2026-12-19 10:00:00"}});
    }
    const Json reply{{"success", true}, {"bets", bets}, {"total", n}};
    const std::uint64_t gen = local_store::open_generation();

    std::atomic<bool> busy{false};
    const Longest idle = gui_calls(busy, std::chrono::milliseconds(300));
    std::printf("%d rows\n", n);
    std::printf("  longest outbox kick (heartbeat success), no mirror write : %8.3f ms\n", idle.kick);
    std::printf("  longest queue count (queue notice), no mirror write      : %8.3f ms\n", idle.count);

    // Each mirror written three times on a worker while the GUI thread calls;
    // three such rounds: on a loaded machine one round's longest call is
    // mostly the scheduler's, the best round says what the writes cost.
    auto during = [&](const std::string& what, const std::function<void()>& write) {
        double write_ms = 0, kick_best = 1e300, kick_worst = 0, count_best = 1e300, count_worst = 0;
        int calls = 0;
        for (int round = 0; round < 3; ++round) {
            busy = true;
            std::thread writer([&] {
                const auto t0 = Clock::now();
                for (int k = 0; k < 3; ++k) write();
                write_ms = std::max(write_ms, ms_since(t0) / 3);
                busy = false;
            });
            const Longest l = gui_calls(busy, std::chrono::milliseconds(0));
            writer.join();
            kick_best = std::min(kick_best, l.kick);
            kick_worst = std::max(kick_worst, l.kick);
            count_best = std::min(count_best, l.count);
            count_worst = std::max(count_worst, l.count);
            calls += l.calls;
        }
        std::printf("  %s: one call %.0f ms (on a worker)\n", what.c_str(), write_ms);
        std::printf("    longest outbox kick (heartbeat success), during writes : %8.3f ms best round, %8.3f ms worst"
                    "  (goal < 100 ms)\n", kick_best, kick_worst);
        std::printf("    longest queue count (queue notice), during writes      : %8.3f ms best round, %8.3f ms worst"
                    "  (goal < 100 ms)\n", count_best, count_worst);
        std::printf("    GUI-thread rounds during the writes: %d\n", calls);
    };
    during("customer list mirror", [&] { local_store::put_customers("buyer", "id_desc", customers); });
    during("customer list mirror read back", [&] { (void)local_store::get_customers("buyer", "id_desc"); });
    during("recent-bets mirror (" + std::to_string(reply.dump().size() >> 20) + " MB of text)",
           [&] { local_store::put_cache_blob_on(gen, "bets_list:today", reply); });
    local_store::close_store();
    local_store::wipe_store(QStringLiteral("bench_mirror_wait"));
    return 0;
}
