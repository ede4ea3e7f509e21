// Latency and throughput of ApiClient on loopback, side by side: the pooled
// client (kept-alive transfers), the same request through one raw reused
// libcurl easy handle on one thread (the floor), and a closed client, which
// opens one new connection per request. Against two servers: a minimal one of
// this program's own that answers every request with the same bytes (as a
// fast server does) and the test double. Prints the pooled/raw ratios (goal:
// at most 1.2 for both), the cost of a write that must not be sent twice
// (pooled, guarded against libcurl's silent resend) beside a pooled GET and a
// write over a fresh connection, and the throughputs.
//
//   bench_api_client [requests-per-run]   (default 2000)
#include "services/api_client.h"
#include "tests/support/fake_server.h"

#include <QCoreApplication>

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

Latency measure_posts(ApiClient& c, int n) {
    ApiRequestOptions o;
    o.json_body = nlohmann::ordered_json{{"name", "张三"}, {"phone", "138"}, {"customer_type", "buyer"}};
    for (int i = 0; i < 20; ++i) c.post(QStringLiteral("ping.php"), o);
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) us.push_back(time_us([&] { c.post(QStringLiteral("ping.php"), o); }));
    return summary(std::move(us));
}

// The minimal server: every request on a connection (head, and a body of
// its Content-Length) gets the same reply bytes at once; connections stay.
class StaticServer {
public:
    StaticServer()
        : listener_([](int fd) {
              static const std::string body = R"({"success":true,"pong":true})";
              static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                                               "Content-Length: " +
                                               std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
              int one = 1;
              ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
              std::string in;
              for (;;) {
                  if (!testdouble::RawListener::recv_until(fd, "\r\n\r\n", in)) return;
                  const std::size_t head_end = in.find("\r\n\r\n") + 4;
                  std::string head = in.substr(0, head_end);
                  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::tolower(ch); });
                  std::size_t len = 0;
                  if (auto p = head.find("\r\ncontent-length:"); p != std::string::npos)
                      len = std::strtoull(head.c_str() + p + 17, nullptr, 10);
                  std::string rest = in.substr(head_end);
                  if (!testdouble::RawListener::recv_count(fd, len, rest)) return;
                  in = rest.substr(len);
                  testdouble::RawListener::send_all(fd, reply);
              }
          }) {}
    std::string api_base() const { return listener_.api_base(); }

private:
    testdouble::RawListener listener_;
};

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

struct Run {
    Latency pooled, raw, unpooled, post_pooled, post_fresh;
};

Run run_against(const std::string& base, int n) {
    ApiClient pooled(QString::fromStdString(base));
    ApiClient unpooled(QString::fromStdString(base));
    unpooled.close();
    RawHandle raw(base + "/ping.php");
    Run r;
    std::tie(r.pooled, r.raw) = measure_pooled_and_raw(pooled, raw, n);
    r.unpooled = measure_latency(unpooled, n / 4);
    r.post_pooled = measure_posts(pooled, n);
    r.post_fresh = measure_posts(unpooled, n / 4);
    return r;
}

void print_run(const char* server, const Run& r) {
    std::printf("%s\n", server);
    auto line = [](const char* what, const Latency& l) {
        std::printf("  %-44s: mean %8.1f us  median %8.1f us  p95 %8.1f us\n", what, l.mean_us, l.median_us, l.p95_us);
    };
    line("GET, pooled", r.pooled);
    line("GET, one reused raw libcurl handle", r.raw);
    line("GET, a fresh connection each", r.unpooled);
    line("POST without a key, pooled (never resent)", r.post_pooled);
    line("POST without a key, a fresh connection each", r.post_fresh);
    std::printf("  ratio pooled/raw GET (median)                : %.3f  (goal: at most 1.2)\n",
                r.pooled.median_us / r.raw.median_us);
    std::printf("  ratio pooled/raw GET (mean)                  : %.3f\n", r.pooled.mean_us / r.raw.mean_us);
    std::printf("  ratio guarded POST / pooled GET (median)     : %.3f\n", r.post_pooled.median_us / r.pooled.median_us);
    std::printf("  ratio fresh-connection POST / guarded POST   : %.3f\n",
                r.post_fresh.median_us / r.post_pooled.median_us);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

    StaticServer fast;
    print_run("Minimal loopback server (a static reply):", run_against(fast.api_base(), n));

    testdouble::FakeServer server;
    server.reply("GET", "ping.php", testdouble::Reply::ok({{"pong", true}}));
    server.reply("POST", "ping.php", testdouble::Reply::ok({{"pong", true}}));
    const std::string base = server.api_base();
    server.clear_requests();
    print_run("The test double:", run_against(base, n));
    std::printf("  (%zu TCP connection(s) to the double; it ends a kept-alive connection after 1000 requests)\n",
                server.connection_count());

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
