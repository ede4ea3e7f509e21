// Replay throughput of queued single orders against the server double on
// 127.0.0.1: passes of 20 entries until nothing is left, with the time of
// the one flush each pass ends with.
//   bench_outbox_replay [orders]   (default: 1000)
#include "platform/key_protector.h"
#include "services/api_client.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "services/session.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int orders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    testsupport::TempDir dir;
    testsupport::ScopedAppDir app_dir;
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{dir.path() / "secret", "bench-machine", 1}));

    testdouble::FakeServer server;
    testdouble::FakeBetsModel model(server);
    server.on("POST", "parse_bet.php", [](const testdouble::RecordedRequest&) {
        return testdouble::Reply::ok({{"parsed_data", Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"},
                                                                         {"bet_data", "05"}, {"amount", 10}, {"total", 10}}})}});
    });
    session::set_hooks(session::Hooks{});
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(server.api_base()), QStringLiteral("t")),
                          Json{{"tenant_id", 1}, {"id", 1}});
    local_store::open_store(QStringLiteral("bench"));
    for (int i = 0; i < orders; ++i) {
        repository::BetSubmitRequest r;
        r.customer_id = 7;
        r.bet_content = "香港 特码 05 10元 #" + std::to_string(i);
        r.parsed_data = Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"},
                                          {"amount", 10}, {"total", 10}}});
        repository::enqueue_bet_submit(r);
    }
    local_store::flush_store();

    std::vector<double> pass_ms, flush_ms;
    const auto t0 = Clock::now();
    while (local_store::outbox_count_replayable() > 0) {
        const auto p0 = Clock::now();
        outbox_worker::process_pending_sync(outbox_worker::KICK_PASS_LIMIT);
        pass_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - p0).count());
        // The same seal once more, alone: what the pass spent on its flush.
        local_store::_mark_dirty();
        const auto f0 = Clock::now();
        local_store::flush_store();
        flush_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - f0).count());
    }
    const double total_s = std::chrono::duration<double>(Clock::now() - t0).count();
    double flush_sum = 0;
    for (double f : flush_ms) flush_sum += f;
    std::sort(flush_ms.begin(), flush_ms.end());
    std::sort(pass_ms.begin(), pass_ms.end());

    std::printf("orders queued          %d\n", orders);
    std::printf("orders on the double   %zu (duplicates %d)\n", model.order_count(), model.duplicate_count());
    std::printf("passes                 %zu\n", pass_ms.size());
    std::printf("replay wall time       %.2f s (flush re-runs excluded: %.2f s)\n", total_s, total_s - flush_sum / 1000);
    std::printf("throughput             %.0f entries/s\n", orders / (total_s - flush_sum / 1000));
    std::printf("pass time              median %.1f ms, max %.1f ms\n", pass_ms[pass_ms.size() / 2], pass_ms.back());
    std::printf("flush per pass         median %.2f ms, max %.2f ms\n", flush_ms[flush_ms.size() / 2], flush_ms.back());
    std::printf("sealed image           %lld outbox rows\n", static_cast<long long>(orders));

    local_store::close_store();
    session::clear_session(false);
    server.stop();
    local_crypto::set_key_protector_for_tests(nullptr);
    return model.order_count() == static_cast<std::size_t>(orders) ? 0 : 1;
}
