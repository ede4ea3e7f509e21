// Replay throughput of queued single orders against the server double on
// 127.0.0.1, at two store sizes (0.1 MB and a day's mirror, 20 MB by
// default), each without and with 3,000 cached replies: passes of 20
// entries back to back, as the kicks run them. After each pass comes its
// floor, the same number of entries done by hand: the same two requests (the
// parse and the submit, as the replay sent them) through one raw reused
// libcurl easy handle, and between them the very record bytes the pass
// appended to the records file, in as many appends and fsyncs, on the same
// disk. Both are means per entry of their pass; the ratio is taken pass by
// pass (a disk whose fsync swings slows both halves of a round alike) and
// its median over every pass printed. A pass that sealed the store (the
// backlog's last, with its whole seal) counts like any other, its records
// read before the seal cut them; such passes are also printed apart. Each
// kind of store runs three rounds, and the round of the median ratio is
// shown. Also: the whole seals in the replay, a whole seal's cost, and the
// longest wait of a GUI-thread store call made every 2 ms. Last, an order's
// own CPU time (this thread's) in its enqueue and in its replay, with the
// waiting-order tables kept and with them left out (as before they existed).
// Goals: an entry at most 1.5x its floor, the sizes and the cached replies
// within 1.1x of each other, no GUI store call waiting over 16 ms.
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
#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <ctime>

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

// The requests of one entry, as the replay sent them, for the floor.
struct Pair {
    std::string parse_url, submit_url;
    curl_slist* parse_headers = nullptr;
    curl_slist* submit_headers = nullptr;
    std::string parse_body;
    Json submit_body;
};

struct Run {
    double store_mb = 0;
    long long cached_replies = 0;
    int orders = 0;
    std::size_t booked = 0;
    int duplicates = 0;
    int passes = 0;
    int floor_passes = 0;  // passes that delivered, each with its floor
    double entry_ms = 0;   // medians over the passes of each pass's mean per entry
    double floor_ms = 0;
    double ratio = 0;      // median over the passes of entry / floor
    double ratio_lo = 0, ratio_hi = 0;
    int sealing_passes = 0;  // of them, those that sealed the store
    double sealing_entry_ms = 0, sealing_floor_ms = 0, sealing_ratio = 0;  // medians over those
    double appends_per_entry = 0, syncs_per_entry = 0, bytes_per_entry = 0;
    long long seals = 0;
    double seal_ms = 0;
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

long long cached_reply_count() {
    sqlite3_stmt* st = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(local_store::_require_conn(), "SELECT COUNT(*) FROM cache_blob", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

std::uintmax_t size_of(const std::filesystem::path& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

std::string bytes_of(const std::filesystem::path& p, std::uintmax_t from, std::uintmax_t to) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string out(static_cast<std::size_t>(to - from), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// The floor of `entries` entries: per entry the parse, its share of the
// pass's record bytes in its share of the appends and fsyncs, the submit
// under a fresh key. Milliseconds in all.
double floor_round(RawHandle& raw, const Pair& pair, file_ops::SyncedFile& out, const std::string& records, int entries,
                   long long appends, long long syncs, const std::string& key_base) {
    std::vector<std::string> bodies;
    for (int i = 0; i < entries; ++i) {
        Json b = pair.submit_body;
        b["idempotency_key"] = key_base + "-" + std::to_string(i);
        bodies.push_back(b.dump());
    }
    const auto t0 = Clock::now();
    std::size_t at = 0;
    long long appended = 0, synced = 0;
    for (int i = 0; i < entries; ++i) {
        raw.post(pair.parse_url, pair.parse_headers, pair.parse_body);
        // Entry i's share: appends and fsyncs spread as evenly as the pass had them.
        const long long a_end = appends * (i + 1) / entries, s_end = syncs * (i + 1) / entries;
        const std::size_t b_end = records.size() * static_cast<std::size_t>(i + 1) / static_cast<std::size_t>(entries);
        const long long n_app = a_end - appended;
        for (long long k = 0; k < n_app; ++k) {
            const std::size_t piece_end = at + (b_end - at) / static_cast<std::size_t>(n_app - k);
            out.write_all(std::string_view(records).substr(at, piece_end - at));
            at = piece_end;
        }
        appended = a_end;
        for (; synced < s_end; ++synced) out.sync();
        raw.post(pair.submit_url, pair.submit_headers, bodies[static_cast<std::size_t>(i)]);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

Run run_one(testdouble::FakeServer& server, testdouble::FakeBetsModel& model, const Pair& pair, const QString& scope,
            int orders, double fill_mb, int extra_replies) {
    Run run;
    run.orders = orders;
    local_store::open_store(scope);
    // A day's mirror: cached lists of about 64 KB each.
    const std::size_t chunk = 64 * 1024;
    const std::size_t chunks = static_cast<std::size_t>(fill_mb * 1024 * 1024 / chunk);
    for (std::size_t i = 0; i < chunks; ++i)
        local_store::put_cache_blob("bench:list:" + std::to_string(i), Json{{"rows", filler(chunk, static_cast<unsigned>(i + 1))}});
    // Small cached replies, as a long day's browsing leaves them.
    for (int i = 0; i < extra_replies; ++i)
        local_store::put_cache_blob("bench:reply:" + std::to_string(i), Json{{"rows", filler(24, static_cast<unsigned>(i + 7))}});
    // A small store still holds its 0.1 MB.
    if (chunks == 0 && fill_mb > 0)
        local_store::put_cache_blob("bench:list:small", Json{{"rows", filler(static_cast<std::size_t>(fill_mb * 1e6), 3)}});
    local_store::flush_store();
    const std::filesystem::path records_path = local_store::_journal_path();
    {
        const auto sealed = records_path.string();
        run.store_mb = static_cast<double>(size_of(sealed.substr(0, sealed.size() - 8))) / 1e6;
    }
    run.cached_replies = cached_reply_count();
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
    // The records file's appends and fsyncs, counted per pass.
    auto appends = std::make_shared<std::atomic<long long>>(0);
    auto syncs = std::make_shared<std::atomic<long long>>(0);
    // A seal cuts the records: what the pass appended before it is read just before the cut.
    auto pass_bytes = std::make_shared<std::string>();
    auto read_from = std::make_shared<std::uintmax_t>(0);
    local_store::_set_journal_fault_hook_for_tests(
        [appends, syncs, pass_bytes, read_from, records_path](std::string_view stage) {
            if (stage == "append") ++*appends;
            if (stage == "sync") ++*syncs;
            if (stage == "cut") {
                const std::uintmax_t now = size_of(records_path);
                if (now > *read_from) *pass_bytes += bytes_of(records_path, *read_from, now);
                *read_from = 0;
            }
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
    RawHandle raw;
    const auto floor_path = std::filesystem::path(records_path).replace_extension(".bench-floor");
    std::vector<double> entry_means, floor_means, ratios;
    std::vector<double> sealing_entry, sealing_floor, sealing_ratios;
    double app_sum = 0, sync_sum = 0, bytes_sum = 0;
    int raw_booked = 0;
    {
        file_ops::SyncedFile floor_file(floor_path, true, true);
        long long left = local_store::outbox_count_replayable();
        while (left > 0) {
            const long long a0 = appends->load(), s0 = syncs->load(), seals0 = seals->load();
            pass_bytes->clear();
            *read_from = size_of(records_path);
            const auto p0 = Clock::now();
            outbox_worker::process_pending_sync(outbox_worker::KICK_PASS_LIMIT);
            const double pass_ms = std::chrono::duration<double, std::milli>(Clock::now() - p0).count();
            const long long now_left = local_store::outbox_count_replayable();
            const int entries = static_cast<int>(left - now_left);
            left = now_left;
            ++run.passes;
            if (entries <= 0) continue;
            const std::uintmax_t size1 = size_of(records_path);
            const long long n_app = appends->load() - a0, n_sync = syncs->load() - s0;
            const bool sealed = seals->load() != seals0;
            if (size1 > *read_from) *pass_bytes += bytes_of(records_path, *read_from, size1);
            const std::string bytes = *pass_bytes;
            const double floor_ms = floor_round(raw, pair, floor_file, bytes, entries, n_app, n_sync,
                                                "raw-" + scope.toStdString() + "-" + std::to_string(run.passes));
            raw_booked += entries;
            entry_means.push_back(pass_ms / entries);
            floor_means.push_back(floor_ms / entries);
            ratios.push_back(pass_ms / floor_ms);
            if (sealed) {
                sealing_entry.push_back(pass_ms / entries);
                sealing_floor.push_back(floor_ms / entries);
                sealing_ratios.push_back(pass_ms / floor_ms);
            }
            app_sum += static_cast<double>(n_app) / entries;
            sync_sum += static_cast<double>(n_sync) / entries;
            bytes_sum += static_cast<double>(bytes.size()) / entries;
            ++run.floor_passes;
        }
    }
    std::filesystem::remove(floor_path);
    replaying = false;
    gui.join();
    local_store::_set_journal_fault_hook_for_tests(nullptr);
    atomic_file::set_fault_hook_for_tests(nullptr);
    run.seals = seals->load();
    run.entry_ms = median_of(entry_means);
    run.floor_ms = median_of(floor_means);
    run.ratio = median_of(ratios);
    run.sealing_passes = static_cast<int>(sealing_ratios.size());
    run.sealing_entry_ms = median_of(sealing_entry);
    run.sealing_floor_ms = median_of(sealing_floor);
    run.sealing_ratio = median_of(sealing_ratios);
    if (!ratios.empty()) {
        run.ratio_lo = *std::min_element(ratios.begin(), ratios.end());
        run.ratio_hi = *std::max_element(ratios.begin(), ratios.end());
        run.appends_per_entry = app_sum / run.floor_passes;
        run.syncs_per_entry = sync_sum / run.floor_passes;
        run.bytes_per_entry = bytes_sum / run.floor_passes;
    }
    run.booked = model.order_count() - booked_before - static_cast<std::size_t>(raw_booked);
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
    local_store::close_store();
    return run;
}

// The first parse and submit the replay sent, for the floor's requests.
Pair pair_of(testdouble::FakeServer& server) {
    Pair p;
    const auto parses = server.requests("parse_bet.php");
    const auto submits = server.requests("bets.php");
    if (parses.empty() || submits.empty()) std::abort();
    p.parse_url = server.base_url() + parses[0].target;
    p.submit_url = server.base_url() + submits[0].target;
    p.parse_headers = headers_of(parses[0]);
    p.submit_headers = headers_of(submits[0]);
    p.parse_body = parses[0].body;
    p.submit_body = submits[0].json();
    return p;
}

// The same pairs through the session's client: what the program's own
// request path adds to the raw one. Keys are fresh, so each books.
double client_pair_ms(const Pair& pair, int n) {
    auto client = session::get_client();
    std::vector<Json> bodies;
    for (int i = 0; i < n; ++i) {
        Json b = pair.submit_body;
        b["idempotency_key"] = "api-" + std::to_string(i);
        bodies.push_back(std::move(b));
    }
    const Json parse_body = Json::parse(pair.parse_body);
    const auto a0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        ApiClient::Options po;
        po.json_body = parse_body;
        client->post(QStringLiteral("parse_bet.php"), po);
        ApiClient::Options so;
        so.json_body = bodies[static_cast<std::size_t>(i)];
        client->post(QStringLiteral("bets.php"), so);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - a0).count() / n;
}

// The same pairs through the raw handle, for the line above.
double raw_pair_ms(const Pair& pair, int n) {
    RawHandle raw;
    std::vector<std::string> bodies;
    for (int i = 0; i < n; ++i) {
        Json b = pair.submit_body;
        b["idempotency_key"] = "raw-pair-" + std::to_string(i);
        bodies.push_back(b.dump());
    }
    const auto a0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        raw.post(pair.parse_url, pair.parse_headers, pair.parse_body);
        raw.post(pair.submit_url, pair.submit_headers, bodies[static_cast<std::size_t>(i)]);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - a0).count() / n;
}

void print(const char* name, const Run& r) {
    std::printf("-- %s: store %.2f MB sealed, %lld cached replies, %d orders queued, %zu on the double (duplicates %d)\n",
                name, r.store_mb, r.cached_replies, r.orders, r.booked, r.duplicates);
    std::printf("   per order             %.3f ms (median over %d passes of each pass's mean; %lld whole seals in the replay)\n",
                r.entry_ms, r.floor_passes, r.seals);
    std::printf("   floor, same passes    %.3f ms (raw parse + submit, and per entry %.1f appends, %.1f fsyncs, %.0f bytes)\n",
                r.floor_ms, r.appends_per_entry, r.syncs_per_entry, r.bytes_per_entry);
    std::printf("   per order / floor     %.2f (passes %.2f-%.2f; goal: at most 1.5)\n", r.ratio, r.ratio_lo, r.ratio_hi);
    if (r.sealing_passes > 0)
        std::printf("   of them, %d that sealed the store: per order %.3f ms, floor %.3f ms, ratio %.2f (medians)\n",
                    r.sealing_passes, r.sealing_entry_ms, r.sealing_floor_ms, r.sealing_ratio);
    std::printf("   one whole seal        %.2f ms\n", r.seal_ms);
    std::printf("   GUI store call        median %.3f ms, longest %.2f ms over %zu calls (goal: none over 16 ms)\n",
                r.gui_median_ms, r.gui_max_wait_ms, r.gui_calls);
}


double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// An order's own CPU in its enqueue and its replay (ms), in a small store;
// `bare`: the waiting-order tables' triggers left out, as before they existed.
std::pair<double, double> order_cpu(const QString& scope, int orders, bool bare) {
    local_store::open_store(scope);
    if (bare) {
        std::lock_guard lk(local_store::_lock());
        sqlite3* db = local_store::_require_conn();
        std::vector<std::string> drops;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'outbox' AND "
                               "name LIKE 'outbox_reads_%'", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) drops.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        if (drops.empty()) std::abort();
        for (const std::string& d : drops)
            if (sqlite3_exec(db, ("DROP TRIGGER " + d).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    double enqueue = 0;
    for (int i = 0; i < orders; ++i) {
        repository::BetSubmitRequest r;
        r.customer_id = 7 + i % 5;
        r.bet_content = "香港 特码 05 10元 #cpu-" + scope.toStdString() + "-" + std::to_string(i);
        r.parsed_data = order_lines();  // as the double's parse gives them back
        const double c0 = thread_cpu_ms();
        repository::enqueue_bet_submit(r);
        enqueue += thread_cpu_ms() - c0;
    }
    const double c0 = thread_cpu_ms();
    while (local_store::outbox_count_replayable() > 0) outbox_worker::process_pending_sync(outbox_worker::KICK_PASS_LIMIT);
    const double replay = thread_cpu_ms() - c0;
    local_store::close_store();
    local_store::wipe_store(scope);
    return {enqueue / orders, replay / orders};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int orders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const double big_mb = argc > 2 ? std::max(0.0, std::atof(argv[2])) : 20.0;
    constexpr double kSmallMb = 0.1;
    constexpr int kCachedReplies = 3000;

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

    // A short replay first: the requests the floor sends are the replay's own.
    {
        local_store::open_store(QStringLiteral("bench-warm"));
        for (int i = 0; i < 20; ++i) {
            repository::BetSubmitRequest r;
            r.customer_id = 7;
            r.bet_content = "香港 特码 05 10元 #warm-" + std::to_string(i);
            r.parsed_data = order_lines();
            repository::enqueue_bet_submit(r);
        }
        while (local_store::outbox_count_replayable() > 0) outbox_worker::process_pending_sync(outbox_worker::KICK_PASS_LIMIT);
        local_store::close_store();
    }
    const Pair pair = pair_of(server);

    struct Config {
        const char* name;
        double mb;
        int replies;
        std::vector<Run> rounds;
        Run shown{};  // the round of the median ratio
    };
    Config configs[] = {
        {"0.1 MB", kSmallMb, 0},
        {"big", big_mb, 0},
        {"0.1 MB + cached", kSmallMb, kCachedReplies},
        {"big + cached", big_mb, kCachedReplies},
    };
    // Each in turn, three rounds, the round of the median ratio shown: a
    // loaded machine slows one round or another, and the best of them would
    // show a machine that is never there.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round)
        for (Config& c : configs)
            c.rounds.push_back(run_one(server, model, pair,
                                       QStringLiteral("bench-%1-%2-%3").arg(c.mb).arg(c.replies).arg(round), orders,
                                       c.mb, c.replies));
    for (Config& c : configs) {
        std::vector<Run> by_ratio = c.rounds;
        std::sort(by_ratio.begin(), by_ratio.end(), [](const Run& a, const Run& b) { return a.ratio < b.ratio; });
        c.shown = by_ratio[by_ratio.size() / 2];
    }
    char big_name[32], big_cached_name[48];
    std::snprintf(big_name, sizeof big_name, "%.0f MB", big_mb);
    std::snprintf(big_cached_name, sizeof big_cached_name, "%.0f MB, %d cached replies", big_mb, kCachedReplies);
    const char* names[] = {"0.1 MB", big_name, "0.1 MB, 3000 cached replies", big_cached_name};
    for (int i = 0; i < 4; ++i) {
        print(names[i], configs[i].shown);
        std::printf("   ratio of each round  ");
        for (const Run& r : configs[i].rounds) std::printf(" %.2f", r.ratio);
        std::printf("\n");
    }
    {
        // Interleaved rounds, so that a busy moment slows both alike.
        std::vector<double> client, rawv;
        for (int i = 0; i < 5; ++i) {
            client.push_back(client_pair_ms(pair, 100));
            rawv.push_back(raw_pair_ms(pair, 100));
        }
        std::printf("-- the same pairs through the program's client: %.3f ms a pair; through one raw handle: %.3f ms\n",
                    median_of(client), median_of(rawv));
    }
    const auto rel = [](const Run& a, const Run& b) { return b.ratio > 0 ? a.ratio / b.ratio : 0.0; };
    std::printf("-- per order / floor, %s against 0.1 MB: %.2f without cached replies, %.2f with %d (goal: within 1.1)\n",
                big_name, rel(configs[1].shown, configs[0].shown), rel(configs[3].shown, configs[2].shown), kCachedReplies);
    std::printf("-- per order / floor, with %d cached replies against without: %.2f at 0.1 MB, %.2f at %s (goal: within 1.1)\n",
                kCachedReplies, rel(configs[2].shown, configs[0].shown), rel(configs[3].shown, configs[1].shown), big_name);

    {
        // Rounds of each in turn; the median of each shown.
        std::vector<double> enq[2], rep[2];
        for (int round = 0; round < 5; ++round)
            for (int bare = 0; bare < 2; ++bare) {
                const auto [e, r] = order_cpu(QStringLiteral("bench-cpu-%1-%2").arg(bare).arg(round), 200, bare == 1);
                enq[bare].push_back(e);
                rep[bare].push_back(r);
            }
        std::printf("-- an order's own CPU time, this thread's (ms; median of 5 rounds of 200 orders)\n");
        std::printf("   %-44s %9s %9s\n", "", "enqueue", "replay");
        std::printf("   %-44s %9.4f %9.4f\n", "with the waiting-order tables", median_of(enq[0]), median_of(rep[0]));
        std::printf("   %-44s %9.4f %9.4f\n", "without them (as before they existed)", median_of(enq[1]), median_of(rep[1]));
    }
    curl_slist_free_all(pair.parse_headers);
    curl_slist_free_all(pair.submit_headers);
    session::clear_session(false);
    server.stop();
    local_crypto::set_key_protector_for_tests(nullptr);
    bool all_booked = true;
    for (const Config& c : configs)
        for (const Run& r : c.rounds)
            all_booked = all_booked && r.booked == static_cast<std::size_t>(orders) && r.duplicates == 0;
    return all_booked ? 0 : 1;
}
