// A GUI-thread store call while a background flush of a large store runs:
// `repository::offline_pending_count()` (the queue notice's count) started
// 20 ms into the flush, beside the same call with no flush, measured in the
// same run. Goal: under 16 ms during the flush. Also the flush itself and the
// part of it that holds the store lock (taking the image).
//
//   bench_store_flush_wait [size in MB]   (default 50)
#include "services/local_store.h"
#include "services/repository.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string filler(std::size_t n) {
    std::string s(n, 'a');
    unsigned x = 12345;
    for (auto& ch : s) {
        x = x * 1103515245u + 12345u;
        ch = "0123456789abcdef"[(x >> 16) & 15];
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int mb = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    testsupport::ScopedAppDir dir;
    local_store::open_store(QStringLiteral("bench_flush_wait"));
    const std::string chunk = filler(1 << 20);
    for (int i = 0; i < mb; ++i) local_store::put_cache_blob("bets_list:" + std::to_string(i), chunk);
    for (int i = 0; i < 20; ++i) local_store::outbox_enqueue("k" + std::to_string(i), "bet", "submit", {{"n", i}});
    local_store::flush_store();

    const int runs = 9;
    std::vector<double> idle, during, flush, image;
    for (int run = 0; run < runs; ++run) {
        // Without a flush.
        auto t0 = Clock::now();
        volatile long long n = repository::offline_pending_count();
        idle.push_back(ms_since(t0));

        // 20 ms into a flush on another thread.
        local_store::meta_set("bench", std::to_string(run));  // dirty: the flush seals and writes
        const auto start = Clock::now();
        auto done = std::async(std::launch::async, [start] {
            local_store::flush_store();
            return ms_since(start);
        });
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20));
        t0 = Clock::now();
        n = repository::offline_pending_count();
        during.push_back(ms_since(t0));
        flush.push_back(done.get());
        (void)n;

        // What the flush does under the lock: take the image.
        t0 = Clock::now();
        {
            std::lock_guard lk(local_store::_lock());
            sqlite3_int64 size = 0;
            unsigned char* copy = sqlite3_serialize(local_store::_require_conn(), "main", &size, 0);
            sqlite3_free(copy);
        }
        image.push_back(ms_since(t0));
    }
    std::printf("store of %d MB, %d runs (median / worst)\n", mb, runs);
    std::printf("  offline_pending_count, no flush          : %8.3f / %8.3f ms\n", median(idle),
                *std::max_element(idle.begin(), idle.end()));
    std::printf("  offline_pending_count, 20 ms into a flush: %8.3f / %8.3f ms  (goal < 16 ms)\n", median(during),
                *std::max_element(during.begin(), during.end()));
    std::printf("  the flush (serialise, seal, durable write): %8.1f ms\n", median(flush));
    std::printf("  a copy of the image under the lock        : %8.1f ms\n", median(image));
    local_store::close_store();
    local_store::wipe_store(QStringLiteral("bench_flush_wait"));
    return 0;
}
