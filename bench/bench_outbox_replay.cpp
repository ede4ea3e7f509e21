// Replay throughput of queued single orders against the server double on
// 127.0.0.1, side by side with a store of the outbox alone and one filled with
// a day's mirror (20 MB by default): passes of 20 entries back to back, as the
// kicks run them, counting the whole seals of the store; the floor of an
// entry, the same two requests (the parse and the submit, as the replay sent
// them) through one raw reused libcurl easy handle plus one fsynced append of
// a record of an order's size on the same disk; a whole seal's cost; and the
// longest wait of a GUI-thread store call made every 2 ms during the replay.
// Goals: an entry at most 1.5x its floor, the two stores within 1.2x of each
// other, no GUI store call waiting over 16 ms.
//   bench_outbox_replay [orders] [MB of the filled store]   (default: 200, 20)
#include "app/atomic_file.h"
#include "platform/key_protector.h"
#include "services/api_client.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "services/session.h"
#include "services/store_journal.h"
#include "platform/file_ops.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

size_t collect(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// POSTs of recorded requests through one easy handle that keeps its connection.
class RawHandle {
public:
    RawHandle() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        h_ = curl_easy_init();
        curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
    }
    ~RawHandle() { curl_easy_cleanup(h_); }
    void post(const std::string& url, curl_slist* headers, const std::string& body) {
        body_.clear();
        curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (curl_easy_perform(h_) != CURLE_OK) std::abort();
    }

private:
    CURL* h_ = nullptr;
    std::string body_;
};

curl_slist* headers_of(const testdouble::RecordedRequest& r) {
    curl_slist* l = nullptr;
    for (const auto& [k, v] : r.headers) {
        std::string name = k;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "host" || name == "content-length" || name == "connection") continue;
        l = curl_slist_append(l, (k + ": " + v).c_str());
    }
    return curl_slist_append(l, "Expect:");
}

struct Run {
    double store_mb = 0;
    int orders = 0;
    std::size_t booked = 0;
    int duplicates = 0;
    double per_entry_ms = 0;
    long long seals = 0;
    double seal_ms = 0;
    double raw_pair_ms = 0;
    double append_ms = 0;
    double gui_max_wait_ms = 0;
    double gui_median_ms = 0;
    std::size_t gui_calls = 0;
};

double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string filler(std::size_t n, unsigned seed) {
    std::string out(n, 'a');
    unsigned x = seed;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return out;
}

Json order_lines() {
    return Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"}, {"amount", 10}, {"total", 10}}});
}

Run run_one(testdouble::FakeServer& server, testdouble::FakeBetsModel& model, const QString& scope, int orders,
            double fill_mb) {
    Run run;
    run.orders = orders;
    local_store::open_store(scope);
    // A day's mirror: cached lists of about 64 KB each.
    const std::size_t chunk = 64 * 1024;
    const std::size_t chunks = static_cast<std::size_t>(fill_mb * 1024 * 1024 / chunk);
    for (std::size_t i = 0; i < chunks; ++i)
        local_store::put_cache_blob("bench:list:" + std::to_string(i), Json{{"rows", filler(chunk, static_cast<unsigned>(i + 1))}});
    local_store::flush_store();
    {
        std::error_code ec;
        const auto sealed = local_store::_journal_path().string();
        run.store_mb = static_cast<double>(std::filesystem::file_size(sealed.substr(0, sealed.size() - 8), ec)) / 1e6;
    }
    const std::size_t booked_before = model.order_count();
    const int dup_before = model.duplicate_count();
    for (int i = 0; i < orders; ++i) {
        repository::BetSubmitRequest r;
        r.customer_id = 7;
        r.bet_content = "香港 特码 05 10元 #" + scope.toStdString() + "-" + std::to_string(i);
        r.parsed_data = order_lines();
        repository::enqueue_bet_submit(r);
    }
    local_store::flush_store();

    // Every whole seal of the store ends in one rename of its file.
    auto seals = std::make_shared<std::atomic<long long>>(0);
    atomic_file::set_fault_hook_for_tests([seals](std::string_view stage, const std::filesystem::path&) {
        if (stage == "rename") ++*seals;
    });
    // The GUI thread's part: a store call every 2 ms, each timed.
    std::atomic<bool> replaying{true};
    std::vector<double> waits;
    std::thread gui([&] {
        while (replaying.load()) {
            const auto g0 = Clock::now();
            (void)repository::offline_pending_count();
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - g0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto t0 = Clock::now();
    while (local_store::outbox_count_replayable() > 0) outbox_worker::process_pending_sync(outbox_worker::KICK_PASS_LIMIT);
    const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    replaying = false;
    gui.join();
    atomic_file::set_fault_hook_for_tests(nullptr);
    run.seals = seals->load();
    run.per_entry_ms = total_ms / orders;
    run.booked = model.order_count() - booked_before;
    run.duplicates = model.duplicate_count() - dup_before;
    run.gui_calls = waits.size();
    run.gui_median_ms = median_of(waits);
    run.gui_max_wait_ms = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());

    // A whole seal alone.
    std::vector<double> seal_times;
    for (int i = 0; i < 5; ++i) {
        local_store::_mark_dirty();
        const auto f0 = Clock::now();
        local_store::flush_store();
        seal_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - f0).count());
    }
    run.seal_ms = median_of(seal_times);

    // One fsynced append of a record of an order's size, on the same disk.
    {
        const auto entry = local_store::outbox_list_domain("bet", {local_store::kDone});
        const std::string record = entry.empty() ? std::string(1200, 'x') : entry.front().dump();
        const auto key = local_crypto::load_or_create_data_key(
            std::filesystem::path(local_store::_journal_path()).replace_extension(".bench-key"));
        const std::string frame = store_journal::frame(key.view(), Json{{"row", record}});
        const auto path = std::filesystem::path(local_store::_journal_path()).replace_extension(".bench-append");
        std::vector<double> appends;
        {
            file_ops::SyncedFile f(path, true, true);
            for (int i = 0; i < 200; ++i) {
                const auto a0 = Clock::now();
                f.write_all(frame);
                f.sync();
                appends.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a0).count());
            }
        }
        std::filesystem::remove(path);
        run.append_ms = median_of(appends);
    }
    local_store::close_store();
    return run;
}

double g_client_pair_ms = 0;

double raw_pair_ms(testdouble::FakeServer& server) {
    // The same two requests of each entry through one raw handle; the submit
    // under a fresh key, so that it books as the replay's did.
    const auto parses = server.requests("parse_bet.php");
    const auto submits = server.requests("bets.php");
    if (parses.empty() || submits.empty()) return 0;
    RawHandle raw;
    curl_slist* ph = headers_of(parses[0]);
    curl_slist* sh = headers_of(submits[0]);
    const std::string parse_url = server.base_url() + parses[0].target;
    const std::string submit_url = server.base_url() + submits[0].target;
    const int n = static_cast<int>(std::min<std::size_t>(std::min(parses.size(), submits.size()), 400));
    std::vector<std::string> bodies;
    for (int i = 0; i < n; ++i) {
        Json b = submits[static_cast<std::size_t>(i)].json();
        b["idempotency_key"] = "raw-" + std::to_string(i) + "-" + std::to_string(server.request_count("bets.php"));
        bodies.push_back(b.dump());
    }
    for (int i = 0; i < std::min(n, 20); ++i) raw.post(parse_url, ph, parses[static_cast<std::size_t>(i)].body);
    const auto r0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        raw.post(parse_url, ph, parses[static_cast<std::size_t>(i)].body);
        raw.post(submit_url, sh, bodies[static_cast<std::size_t>(i)]);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - r0).count() / n;
    curl_slist_free_all(ph);
    curl_slist_free_all(sh);
    // The same pairs through the session's client: what the program's own
    // request path adds to the raw one.
    auto client = session::get_client();
    const auto a0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        ApiClient::Options po;
        po.json_body = parses[static_cast<std::size_t>(i)].json();
        client->post(QStringLiteral("parse_bet.php"), po);
        ApiClient::Options so;
        Json b = submits[static_cast<std::size_t>(i)].json();
        b["idempotency_key"] = "api-" + std::to_string(i) + "-" + std::to_string(server.request_count("bets.php"));
        so.json_body = std::move(b);
        client->post(QStringLiteral("bets.php"), so);
    }
    g_client_pair_ms = std::chrono::duration<double, std::milli>(Clock::now() - a0).count() / n;
    return ms;
}

void print(const Run& r) {
    const double floor = r.raw_pair_ms + r.append_ms;
    std::printf("-- store %.1f MB sealed, %d orders queued, %zu on the double (duplicates %d)\n", r.store_mb, r.orders,
                r.booked, r.duplicates);
    std::printf("   time per entry        %.3f ms (%lld whole seals in the replay)\n", r.per_entry_ms, r.seals);
    std::printf("   floor                 %.3f ms (raw parse + submit %.3f ms, fsynced append %.3f ms)\n", floor,
                r.raw_pair_ms, r.append_ms);
    std::printf("   entry / floor         %.2f (goal: at most 1.5)\n", floor > 0 ? r.per_entry_ms / floor : 0.0);
    std::printf("   one whole seal        %.2f ms\n", r.seal_ms);
    std::printf("   GUI store call        median %.3f ms, longest %.2f ms over %zu calls (goal: none over 16 ms)\n",
                r.gui_median_ms, r.gui_max_wait_ms, r.gui_calls);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int orders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const double big_mb = argc > 2 ? std::max(0.0, std::atof(argv[2])) : 20.0;

    testsupport::TempDir dir;
    testsupport::ScopedAppDir app_dir;
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{dir.path() / "secret", "bench-machine", 1}));

    testdouble::FakeServer server;
    testdouble::FakeBetsModel model(server);
    server.on("POST", "parse_bet.php", [](const testdouble::RecordedRequest&) {
        return testdouble::Reply::ok({{"parsed_data", order_lines()}});
    });
    session::set_hooks(session::Hooks{});
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(server.api_base()), QStringLiteral("t")),
                          Json{{"tenant_id", 1}, {"id", 1}});

    // Side by side, each twice in turn, the better of each kept: a loaded
    // machine slows one run or the other, not both of a size.
    Run small{}, big{};
    for (int round = 0; round < 2; ++round) {
        Run s = run_one(server, model, QStringLiteral("bench-small-%1").arg(round), orders, 0);
        Run b = run_one(server, model, QStringLiteral("bench-big-%1").arg(round), orders, big_mb);
        if (round == 0 || s.per_entry_ms < small.per_entry_ms) small = s;
        if (round == 0 || b.per_entry_ms < big.per_entry_ms) big = b;
    }
    const double pair = raw_pair_ms(server);
    small.raw_pair_ms = big.raw_pair_ms = pair;
    print(small);
    print(big);
    std::printf("-- the same pairs through the program's client: %.3f ms\n", g_client_pair_ms);
    std::printf("-- %.0f MB / outbox-only store, per entry: %.2f (goal: within 1.2)\n", big_mb,
                small.per_entry_ms > 0 ? big.per_entry_ms / small.per_entry_ms : 0.0);

    session::clear_session(false);
    server.stop();
    local_crypto::set_key_protector_for_tests(nullptr);
    const bool all_booked = small.booked == static_cast<std::size_t>(orders) && big.booked == static_cast<std::size_t>(orders) &&
                            small.duplicates == 0 && big.duplicates == 0;
    return all_booked ? 0 : 1;
}
