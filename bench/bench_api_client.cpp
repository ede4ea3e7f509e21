// Latency and throughput of ApiClient on loopback: the pooled client (kept-
// alive connections) against a closed client, which opens one new connection
// per request. Prints the figures and the pooled/unpooled ratios.
//
//   bench_api_client [requests-per-run]   (default 2000)
#include "services/api_client.h"
#include "tests/support/fake_server.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Latency {
    double mean_us = 0, median_us = 0, p95_us = 0;
};

Latency measure_latency(ApiClient& c, int n) {
    for (int i = 0; i < 20; ++i) c.get(QStringLiteral("ping.php"));  // warm-up
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        c.get(QStringLiteral("ping.php"));
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    Latency l;
    l.mean_us = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    l.median_us = us[us.size() / 2];
    l.p95_us = us[us.size() * 95 / 100];
    return l;
}

// Five threads for `seconds`, one client each or all on one shared client;
// requests per second.
double measure_throughput(const std::string& base, bool pooled, double seconds, bool shared = false) {
    std::vector<std::unique_ptr<ApiClient>> clients;
    for (int i = 0; i < (shared ? 1 : 5); ++i) {
        clients.push_back(std::make_unique<ApiClient>(QString::fromStdString(base)));
        if (!pooled) clients.back()->close();
        clients.back()->get(QStringLiteral("ping.php"));
    }
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int i = 0; i < 5; ++i)
        threads.emplace_back([&, i] {
            while (!stop.load()) {
                clients[shared ? 0 : static_cast<std::size_t>(i)]->get(QStringLiteral("ping.php"));
                ++done;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(done.load()) / took;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

    testdouble::FakeServer server;
    server.reply("GET", "ping.php", testdouble::Reply::ok({{"pong", true}}));
    const std::string base = server.api_base();

    ApiClient pooled(QString::fromStdString(base));
    ApiClient unpooled(QString::fromStdString(base));
    unpooled.close();

    server.clear_requests();
    const Latency lp = measure_latency(pooled, n);
    const std::size_t pooled_conns = server.connection_count();
    server.clear_requests();
    const Latency lu = measure_latency(unpooled, n);
    const std::size_t unpooled_conns = server.connection_count();

    std::printf("ApiClient on loopback, %d sequential GETs per run\n", n);
    std::printf("  (the double ends a kept-alive connection after 1000 requests)\n");
    std::printf("  pooled   : mean %8.1f us  median %8.1f us  p95 %8.1f us  (%zu TCP connection(s))\n", lp.mean_us,
                lp.median_us, lp.p95_us, pooled_conns);
    std::printf("  unpooled : mean %8.1f us  median %8.1f us  p95 %8.1f us  (%zu TCP connection(s))\n", lu.mean_us,
                lu.median_us, lu.p95_us, unpooled_conns);
    std::printf("  latency ratio pooled/unpooled (mean)   : %.3f  (pooled is %.2fx faster)\n", lp.mean_us / lu.mean_us,
                lu.mean_us / lp.mean_us);
    std::printf("  latency ratio pooled/unpooled (median) : %.3f\n", lp.median_us / lu.median_us);

    const double tp = measure_throughput(base, true, 3.0);
    const double tu = measure_throughput(base, false, 3.0);
    server.clear_requests();
    const double ts = measure_throughput(base, true, 3.0, /*shared=*/true);
    const std::size_t shared_conns = server.connection_count();
    std::printf("Throughput, 5 concurrent clients, 3 s each\n");
    std::printf("  pooled   : %9.0f requests/s\n", tp);
    std::printf("  unpooled : %9.0f requests/s\n", tu);
    std::printf("  one pooled client shared by 5 threads : %9.0f requests/s (%zu TCP connection(s))\n", ts,
                shared_conns);
    std::printf("  throughput ratio pooled/unpooled       : %.2f\n", tp / tu);
    std::printf("  peak requests in flight at the server  : %d (limit 5)\n", server.peak_in_flight());
    return 0;
}
