// Concurrent parsing of a 100-segment message against the server double with
// a fixed per-request latency L. Five workers should bring the wall time close
// to 20·L (100 requests / 5 at a time); a re-parse after editing one segment
// should send exactly one request.
//
//   bench_bet_parse [L_ms ...]      (default: 50 100 200)
#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/bet_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"

using bet_service::BetService;
using bet_service::SegmentItem;
using testdouble::RecordedRequest;
using testdouble::Reply;

// Measures one latency per round of the loop: a fresh server double, session and service parse a
// full batch of distinct segments, then the same batch with one text changed. The second call
// shows how much the service answers from what the first one left behind. Each of the two calls
// can add to `failures` when its results or request counts are off, and that sum decides the exit
// code, so the program checks as well as times. Arguments replace the three default latencies.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> latencies;
    for (int i = 1; i < argc; ++i) latencies.push_back(std::atoi(argv[i]));
    if (latencies.empty()) latencies = {50, 100, 200};

    const int segments = bet_service::MULTI_SEGMENT_BATCH_MAX;
    int failures = 0;
    std::printf("segments=%d workers=%d per-request read time-out=%ds\n", segments,
                bet_service::multi_segment_max_concurrent(segments),
                bet_service::multi_segment_parse_timeout_sec(segments));
    std::printf("%8s %10s %10s %8s %12s %14s %10s\n", "L_ms", "wall_ms", "20L_ms", "ratio", "peak_flight",
                "reparse_reqs", "reparse_ms");
    for (int latency : latencies) {
        testdouble::FakeServer srv;
        srv.on("POST", "parse_bet.php", [latency](const RecordedRequest& r) {
            Reply rep = Reply::ok({{"formatted_results", {"✅ " + r.json().value("content", "")}},
                                   {"parsed_data", nlohmann::ordered_json::array()},
                                   {"total_amount", 10}});
            rep.delay_before_headers = std::chrono::milliseconds(latency);
            return rep;
        });
        testsupport::ServiceSession session(srv.api_base(), "bench-token");
        BetService svc;
        std::vector<SegmentItem> items;
        // The number repeats after 49 segments (i = 0 and i = 49 both give 01), so the trailing `
        // #i` is what keeps the texts apart. Equal texts could share one answer and upset the
        // exact request count below.
        for (int i = 0; i < segments; ++i)
            items.emplace_back(QStringLiteral("客户%1").arg(i), QStringLiteral("%1各10").arg(i % 49 + 1, 2, 10, QChar('0')) +
                                                                   QStringLiteral(" #%1").arg(i));

        auto t0 = std::chrono::steady_clock::now();
        auto out = svc.parse_multi_segments_concurrent(items);
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        int ok = 0;
        for (const auto& [r, cached] : out.results) ok += r.value("success", false) ? 1 : 0;
        if (ok != segments || srv.request_count("parse_bet.php") != static_cast<std::size_t>(segments)) ++failures;
        const int peak = srv.peak_in_flight();

        items[37].second += QStringLiteral(" 改");
        // Forgets the first call's requests, so that the count read below belongs to the re-parse
        // alone.
        srv.clear_requests();
        t0 = std::chrono::steady_clock::now();
        auto again = svc.parse_multi_segments_concurrent(items);
        const double rewall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const std::size_t reqs = srv.request_count("parse_bet.php");
        // Both sides must agree: with 100 segments, one request and 99 cache hits.
        if (reqs != 1 || again.cache_hits != segments - 1) ++failures;

        // The 20 is fixed for 100 segments at five a time; L = 50 gives 1000 ms. Another batch
        // size or worker count needs another factor.
        const double ideal = 20.0 * latency;
        std::printf("%8d %10.1f %10.1f %8.3f %12d %14zu %10.1f\n", latency, wall, ideal, wall / ideal, peak, reqs,
                    rewall);
    }
    if (failures) std::printf("FAILED: %d run(s) did not parse every segment or re-sent more than one\n", failures);
    return failures ? 1 : 0;
}
