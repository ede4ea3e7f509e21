// Replay throughput of queued single orders against the server double on
// 127.0.0.1: passes of 20 entries until nothing is left, counting the store's
// seals (each entry's before its submit goes, each pass's at its end) and
// timing one alone; then the same two requests of an entry (the parse and the
// submit, as the replay sent them) through one raw reused libcurl easy handle,
// and the ratio time per entry / raw pair (goal: at most 2), with and without
// the seals.
//   bench_outbox_replay [orders]   (default: 1000)
#include "app/atomic_file.h"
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

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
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

}  // namespace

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
    // Every seal of the store ends in one rename of its file.
    auto seals = std::make_shared<std::atomic<long long>>(0);
    atomic_file::set_fault_hook_for_tests([seals](std::string_view stage, const std::filesystem::path&) {
        if (stage == "rename") ++*seals;
    });
    long long seals_in_passes = 0;
    const auto t0 = Clock::now();
    while (local_store::outbox_count_replayable() > 0) {
        const auto p0 = Clock::now();
        outbox_worker::process_pending_sync(outbox_worker::KICK_PASS_LIMIT);
        pass_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - p0).count());
        seals_in_passes = seals->load();
        // The same seal once more, alone: what one seal of the pass cost.
        local_store::_mark_dirty();
        const auto f0 = Clock::now();
        local_store::flush_store();
        flush_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - f0).count());
        // Not counted: the re-run is the bench's, not the replay's.
        seals->store(seals_in_passes);
    }
    const double total_s = std::chrono::duration<double>(Clock::now() - t0).count();
    atomic_file::set_fault_hook_for_tests(nullptr);
    double flush_sum = 0;
    for (double f : flush_ms) flush_sum += f;
    std::sort(flush_ms.begin(), flush_ms.end());
    std::sort(pass_ms.begin(), pass_ms.end());

    const std::size_t booked = model.order_count();
    const int duplicates = model.duplicate_count();
    // total_s holds each pass (its seals included) and the re-run of one seal
    // per pass; the passes' seals cost about the passes' count of re-runs.
    const double per_entry_ms = (total_s * 1000 - flush_sum) / orders;
    const double seal_ms = flush_ms[flush_ms.size() / 2];
    const double seals_per_entry = static_cast<double>(seals_in_passes) / orders;
    const double per_entry_no_seal_ms = std::max(0.0, per_entry_ms - seals_per_entry * seal_ms);

    // The same two requests of each entry through one raw handle; the submit
    // under a fresh key, so that it books as the replay's did.
    const auto parses = server.requests("parse_bet.php");
    const auto submits = server.requests("bets.php");
    double raw_pair_ms = 0, client_pair_ms = 0;
    int raw_pairs = 0;
    if (!parses.empty() && !submits.empty()) {
        RawHandle raw;
        curl_slist* ph = headers_of(parses[0]);
        curl_slist* sh = headers_of(submits[0]);
        const std::string parse_url = server.base_url() + parses[0].target;
        const std::string submit_url = server.base_url() + submits[0].target;
        std::vector<std::string> bodies;
        const int n = static_cast<int>(std::min(parses.size(), submits.size()));
        for (int i = 0; i < n; ++i) {
            Json b = submits[static_cast<std::size_t>(i)].json();
            b["idempotency_key"] = "raw-" + std::to_string(i);
            bodies.push_back(b.dump());
        }
        for (int i = 0; i < std::min(n, 20); ++i) raw.post(parse_url, ph, parses[static_cast<std::size_t>(i)].body);
        const auto r0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            raw.post(parse_url, ph, parses[static_cast<std::size_t>(i)].body);
            raw.post(submit_url, sh, bodies[static_cast<std::size_t>(i)]);
        }
        raw_pair_ms = std::chrono::duration<double, std::milli>(Clock::now() - r0).count() / n;
        raw_pairs = n;
        // The same pairs through the session's client.
        auto client = session::get_client();
        const auto a0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            ApiClient::Options po;
            po.json_body = parses[static_cast<std::size_t>(i)].json();
            client->post(QStringLiteral("parse_bet.php"), po);
            ApiClient::Options so;
            Json b = submits[static_cast<std::size_t>(i)].json();
            b["idempotency_key"] = "api-" + std::to_string(i);
            so.json_body = std::move(b);
            client->post(QStringLiteral("bets.php"), so);
        }
        client_pair_ms = std::chrono::duration<double, std::milli>(Clock::now() - a0).count() / n;
        curl_slist_free_all(ph);
        curl_slist_free_all(sh);
    }

    std::printf("orders queued          %d\n", orders);
    std::printf("orders on the double   %zu (duplicates %d)\n", booked, duplicates);
    std::printf("passes                 %zu\n", pass_ms.size());
    std::printf("replay wall time       %.2f s (flush re-runs excluded: %.2f s)\n", total_s, total_s - flush_sum / 1000);
    std::printf("throughput             %.0f entries/s\n", orders / (total_s - flush_sum / 1000));
    std::printf("pass time              median %.1f ms, max %.1f ms\n", pass_ms[pass_ms.size() / 2], pass_ms.back());
    std::printf("one seal of the store  median %.2f ms, max %.2f ms (%lld outbox rows)\n", seal_ms, flush_ms.back(),
                static_cast<long long>(orders));
    std::printf("seals                  %lld in the passes, %.2f an entry (its claim before its submit, each pass's end)\n",
                seals_in_passes, seals_per_entry);
    std::printf("time per entry         %.3f ms (its seals included; about %.3f ms without, %.3f ms of seals)\n",
                per_entry_ms, per_entry_no_seal_ms, per_entry_ms - per_entry_no_seal_ms);
    if (raw_pairs > 0) {
        std::printf("raw parse + submit     %.3f ms (one reused libcurl handle, %d pairs)\n", raw_pair_ms, raw_pairs);
        std::printf("client parse + submit  %.3f ms (the same pairs through the session's ApiClient)\n", client_pair_ms);
        std::printf("ratio entry / raw pair %.2f (goal: at most 2; %.2f without the seals)\n",
                    per_entry_ms / raw_pair_ms, per_entry_no_seal_ms / raw_pair_ms);
    }

    local_store::close_store();
    session::clear_session(false);
    server.stop();
    local_crypto::set_key_protector_for_tests(nullptr);
    return booked == static_cast<std::size_t>(orders) ? 0 : 1;
}
