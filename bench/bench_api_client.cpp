// Latency and throughput of ApiClient on loopback, side by side against the
// same double: the pooled client (kept-alive transfers), the same request
// through one raw reused libcurl easy handle on one thread (the floor), and a
// closed client, which opens one new connection per request. Prints the
// figures, the pooled/raw ratio (goal: at most 1.2) and the pooled/unpooled ones.
//
//   bench_api_client [requests-per-run]   (default 2000)
#include "services/api_client.h"
#include "tests/support/fake_server.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Latency {
    double mean_us = 0, median_us = 0, p95_us = 0;
};

Latency summary(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    Latency l;
    l.mean_us = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    l.median_us = us[us.size() / 2];
    l.p95_us = us[us.size() * 95 / 100];
    return l;
}

double time_us(const std::function<void()>& fn) {
    const auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

Latency measure_latency(ApiClient& c, int n) {
    for (int i = 0; i < 20; ++i) c.get(QStringLiteral("ping.php"));  // warm-up
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) us.push_back(time_us([&] { c.get(QStringLiteral("ping.php")); }));
    return summary(std::move(us));
}

size_t collect(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// The same GET, with the client's headers, through one easy handle that
// keeps its connection: what libcurl alone costs.
class RawHandle {
public:
    explicit RawHandle(const std::string& url) : url_(url) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        h_ = curl_easy_init();
        for (const char* line : {"Accept: application/json", "X-Desktop-Environment: dev", "X-Desktop-Version: 2.3.0"})
            headers_ = curl_slist_append(headers_, line);
        curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
    }
    ~RawHandle() {
        curl_easy_cleanup(h_);
        curl_slist_free_all(headers_);
    }
    void get() {
        body_.clear();
        if (curl_easy_perform(h_) != CURLE_OK) std::abort();
    }

private:
    std::string url_;
    CURL* h_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

// Pooled client and raw handle in alternating blocks, so that drift of the
// machine falls on both alike.
std::pair<Latency, Latency> measure_pooled_and_raw(ApiClient& c, RawHandle& raw, int n) {
    for (int i = 0; i < 50; ++i) {
        c.get(QStringLiteral("ping.php"));
        raw.get();
    }
    std::vector<double> pooled, direct;
    const int block = std::max(1, n / 20);
    for (int done = 0; done < n; done += block) {
        for (int i = 0; i < block; ++i) pooled.push_back(time_us([&] { c.get(QStringLiteral("ping.php")); }));
        for (int i = 0; i < block; ++i) direct.push_back(time_us([&] { raw.get(); }));
    }
    return {summary(std::move(pooled)), summary(std::move(direct))};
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

    RawHandle raw(base + "/ping.php");
    server.clear_requests();
    const auto [lp, lr] = measure_pooled_and_raw(pooled, raw, n);
    const std::size_t pooled_conns = server.connection_count();
    server.clear_requests();
    const Latency lu = measure_latency(unpooled, n);
    const std::size_t unpooled_conns = server.connection_count();

    std::printf("ApiClient on loopback, %d sequential GETs per run\n", n);
    std::printf("  (the double ends a kept-alive connection after 1000 requests)\n");
    std::printf("  pooled   : mean %8.1f us  median %8.1f us  p95 %8.1f us  (%zu TCP connection(s), with raw)\n",
                lp.mean_us, lp.median_us, lp.p95_us, pooled_conns);
    std::printf("  raw      : mean %8.1f us  median %8.1f us  p95 %8.1f us  (one reused libcurl handle)\n", lr.mean_us,
                lr.median_us, lr.p95_us);
    std::printf("  unpooled : mean %8.1f us  median %8.1f us  p95 %8.1f us  (%zu TCP connection(s))\n", lu.mean_us,
                lu.median_us, lu.p95_us, unpooled_conns);
    std::printf("  latency ratio pooled/raw (median)      : %.3f  (goal: at most 1.2)\n", lp.median_us / lr.median_us);
    std::printf("  latency ratio pooled/raw (mean)        : %.3f\n", lp.mean_us / lr.mean_us);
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
