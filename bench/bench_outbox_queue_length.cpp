// The window's turns with a long queue: an office offline for a long day has
// 10,000 writes waiting. Each read the window makes of the queue (the status
// line's counts, an undo's look-up, the recent orders' waiting rows) is timed
// with that queue and, as its floor, with 20 waiting; and a replayed order's
// cache clear with 3,000 cached replies against none.
//   bench_outbox_queue_length [waiting] [cached replies]   (default: 10000 3000)
#include "app/wall_clock.h"
#include "bench/bench_timing.h"
#include "platform/key_protector.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "services/outbox_payloads.h"
#include "services/repository.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using local_store::Json;
namespace op = outbox_payloads;
using Clock = std::chrono::steady_clock;

namespace {

Json order_payload(int n) {
    op::BetSubmitPayload p;
    p.customer_id = 7 + n % 40;
    p.bet_content = "香港 特码 05,17,29,41 各10元 #" + std::to_string(n);
    for (const char* number : {"05", "17", "29", "41"})
        p.parsed_data.push_back(Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", number},
                                     {"amount", 10.0}, {"total", 10.0}});
    p.customer_name = "客户" + std::to_string(n % 40);
    p.total_amount = 40.0;
    return p.to_json();
}

// Straight into the table in one transaction, as a day of queued writes leaves it.
void insert(int n, const std::string& domain, const std::string& kind, const std::string& status,
            const std::function<Json(int)>& payload) {
    static long long key = 0;
    sqlite3* db = local_store::_require_conn();
    std::lock_guard lk(local_store::_lock());
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO outbox (idempotency_key, domain, op, payload_json, status, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                       -1, &st, nullptr);
    const double now = wall_clock::now_seconds();
    for (int i = 0; i < n; ++i) {
        const std::string k = "bench-" + std::to_string(++key);
        const std::string text = payload(i).dump();
        sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, domain.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, status.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 6, now - 3600.0 + i * 0.001);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

int undo_count(int waiting) { return std::max(1, waiting / 30); }

// A day's queue of `waiting` writes (and as many delivered ones before them):
// most orders plain, some sent unanswered, some refused, undos and customer
// writes among them.
void fill(int waiting) {
    insert(waiting, "bet", "submit", "done", order_payload);
    const int unsure = waiting / 10, refused = waiting / 20, undos = undo_count(waiting), customers = waiting / 50;
    const int plain = waiting - unsure - refused - undos - customers;
    insert(plain / 2, "bet", "submit", "pending", order_payload);
    insert(unsure, "bet", "submit", "failed", [](int i) {
        Json p = order_payload(i);
        p[op::kOutcomeUnknown] = true;
        return p;
    });
    insert(refused, "bet", "submit", "conflict", order_payload);
    insert(undos, "bet", "undo", "pending", [](int i) {
        return Json{{"bet_raw_id", 100000 + i}, {"customer_id", 7}, {"customer_type", "buyer"},
                    {"parsed_data", Json::array()}, {"raw_content", "香港 特码 05 10元"}, {"total_amount", 10.0}};
    });
    insert(customers, "customer", "create", "pending",
           [](int i) { return Json{{"temp_id", -1 - i}, {"name", "新客" + std::to_string(i)}, {"phone", ""}}; });
    insert(plain - plain / 2, "bet", "submit", "pending", order_payload);
}

struct Read {
    const char* name;
    std::function<void()> run;
};

// The window's reads, as its screens make them.
std::vector<Read> reads(int waiting) {
    const long long undone = 100000 + undo_count(waiting) - 1;
    return {
        {"offline_queue_counts (status line)", [] { repository::offline_queue_counts(); }},
        {"an undo's look-up (one already waits)",
         [undone] {
             repository::BetUndoRequest u;
             u.bet_raw_id = undone;
             u.customer_id = 7;
             if (repository::enqueue_bet_undo(u) != 0) std::abort();  // it waits: nothing is queued
         }},
        {"recent orders' waiting rows (20)", [] { repository::pending_bet_display_rows(std::nullopt, true, 20); }},
        {"recent orders' refused rows of today",
         [] { repository::refused_bet_display_rows(wall_clock::today_text().toStdString(), 20); }},
        {"recent orders less those whose undo waits",
         [undone] {
             Json bets = Json::array();
             for (long long i = 0; i < 20; ++i) bets.push_back(Json{{"id", undone - i}});
             repository::filter_bets_excluding_pending_undos(bets);
         }},
    };
}

struct Timing {
    double ms = 0;       // per call, best round
    double hold_ms = 0;  // the longest single call, the store lock held around it
};

Timing time_read(const Read& r) {
    Timing t;
    t.ms = bench::ms_per_call(20, r.run, 5);
    for (int i = 0; i < 20; ++i) {
        std::lock_guard lk(local_store::_lock());
        const auto t0 = Clock::now();
        r.run();
        t.hold_ms = std::max(t.hold_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return t;
}

double clear_ms() {
    // What each replayed order's bump clears.
    return bench::ms_per_call(50, [] {
        local_store::invalidate_cache_prefixes({"tm_risk_mirror:", "bet_details:", "settlement:", "reconcile:", "bets_list:"});
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int waiting = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int cached = argc > 2 ? std::atoi(argv[2]) : 3000;
    constexpr int kFloorWaiting = 20;

    testsupport::ScopedAppDir dir;
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{dir.path() / "secret", "bench-machine", 1}));

    auto measure = [](const QString& scope, int n) {
        local_store::open_store(scope);
        fill(n);
        std::vector<Timing> out;
        for (const Read& r : reads(n)) out.push_back(time_read(r));
        local_store::close_store();
        local_store::wipe_store(scope);
        return out;
    };
    const std::vector<Timing> floor = measure(QStringLiteral("bench_floor"), kFloorWaiting);
    const std::vector<Timing> day = measure(QStringLiteral("bench_day"), waiting);

    std::printf("-- the window's turns with %d waiting (floor: the same read with %d waiting)\n", waiting,
                kFloorWaiting);
    std::printf("%-44s %10s %10s %7s %12s\n", "read", "floor_ms", "long_ms", "ratio", "lock_hold_ms");
    double longest_hold = 0, longest_turn = 0;
    const std::vector<Read> names = reads(waiting);
    for (std::size_t i = 0; i < day.size(); ++i) {
        std::printf("%-44s %10.3f %10.3f %7.2f %12.3f\n", names[i].name, floor[i].ms, day[i].ms,
                    floor[i].ms > 0 ? day[i].ms / floor[i].ms : 0.0, day[i].hold_ms);
        longest_hold = std::max(longest_hold, day[i].hold_ms);
        longest_turn = std::max(longest_turn, day[i].ms);
    }
    double floor_hold = 0;
    for (const Timing& t : floor) floor_hold = std::max(floor_hold, t.hold_ms);
    std::printf("%-44s %10.3f %10.3f %7.2f   (goal: under 16 ms)\n", "the longest lock hold", floor_hold, longest_hold,
                floor_hold > 0 ? longest_hold / floor_hold : 0.0);
    std::printf("%-44s %10s %10.3f %7s   (goal: under 50 ms)\n", "the longest of these turns", "", longest_turn, "");

    // A replayed order's cache clear, with the day's cached replies and without.
    local_store::open_store(QStringLiteral("bench_cache"));
    const double bare = clear_ms();
    // Replies of other kinds, which the clear leaves: it must not pay for them.
    for (int i = 0; i < cached; ++i)
        local_store::put_cache_blob("customers_page:" + std::to_string(i),
                                    Json{{"rows", Json::array({Json{{"id", i}, {"name", std::string(400, 'x')}}})}});
    const double full = clear_ms();
    local_store::close_store();
    local_store::wipe_store(QStringLiteral("bench_cache"));
    std::printf("-- a replayed order's cache clear (floor: no cached replies)\n");
    std::printf("%-44s %10.4f %10.4f %7.2f   (%d cached replies)\n", "invalidate_cache_prefixes of one bump", bare, full,
                bare > 0 ? full / bare : 0.0, cached);
    return 0;
}
