// The window's turns with a long queue: an office offline for a long day has
// 10,000 writes waiting. Each read the window and the replay make of the
// queue (the status line's counts, an undo's look-up, the recent orders'
// waiting rows, the risk monitor's waiting amounts, the undo dialog's rows of
// a buyer, a created customer's id given to its orders, the queue's counts,
// a customer list with its waiting writes) is timed with that queue and, as
// its floor, with 100 waiting; and, while each runs on a worker, the longest
// wait of another thread for the store lock (the longest hold it saw) and
// the longest status-line call of the GUI thread. Also a replayed order's
// cache clear with 3,000 cached replies against none. Then a created
// customer's id given to its 32, 200 and 1,000 orders beside 100 and the
// day's waiting, with a thread taking the store lock every 0.2 ms (its
// longest wait); and a store sealed before the waiting-order tables, with the
// day's waiting, opened twice and then once more as a store of this version
// (each open's time; the tables' sums against the entries read one by one).
//   bench_outbox_queue_length [waiting] [cached replies]   (default: 10000 3000)
#include "app/wall_clock.h"
#include "bench/bench_timing.h"
#include "platform/key_protector.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "services/outbox_payloads.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "services/risk_logic.h"
#include "tests/support/test_paths.h"
#include "tests/support/older_store.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

// Beside either queue, the same: a buyer with 20 waiting orders, 80
// customers created offline with 3 orders each (given their server ids one
// by one, 70 of them in a measure), and 200 waiting customer writes over a
// list of 300 customers.
constexpr long long kBuyer = 99;
constexpr int kCreated = 80;
constexpr long long kFirstTemp = -500000;
std::atomic<int> g_next_created{0};
void fill_beside() {
    insert(20, "bet", "submit", "pending", [](int i) {
        Json p = order_payload(i);
        p["customer_id"] = kBuyer;
        return p;
    });
    insert(kCreated * 3, "bet", "submit", "pending", [](int i) {
        Json p = order_payload(i);
        p["customer_id"] = kFirstTemp - i / 3;
        return p;
    });
    insert(100, "customer", "create", "pending",
           [](int i) { return Json{{"temp_id", -1000 - i}, {"name", "新客" + std::to_string(i)}, {"phone", ""}}; });
    insert(100, "customer", "update", "pending",
           [](int i) { return Json{{"id", 1 + i}, {"name", "改名" + std::to_string(i)}, {"phone", "1"}}; });
}

Json customer_list() {
    Json rows = Json::array();
    for (int i = 1; i <= 300; ++i) rows.push_back(Json{{"id", i}, {"name", "客户" + std::to_string(i)}, {"phone", ""}});
    return rows;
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
        {"risk monitor's waiting amounts (everyone)", [] { repository::pending_teuma_risk_deltas(std::nullopt, true); }},
        {"risk monitor's waiting amounts of a buyer", [] { repository::pending_teuma_risk_deltas(kBuyer); }},
        {"undo dialog's waiting rows of a buyer (20)", [] { repository::pending_bet_display_rows(kBuyer); }},
        {"a created customer's id to its 3 orders",
         [] {
             // The next customer created offline; once all had theirs, the last one again.
             const int n = std::min(g_next_created++, kCreated - 1);
             outbox_worker::_remap_temp_customer_id(kFirstTemp - n, 800000 + n);
         }},
        {"outbox_count_pending + outbox_count_replayable",
         [] {
             local_store::outbox_count_pending();
             local_store::outbox_count_replayable();
         }},
        {"300 customers with 200 waiting writes",
         [] {
             static const Json rows = customer_list();
             repository::with_queued_customer_writes(rows, "buyer");
         }},
    };
}

struct Timing {
    double ms = 0;       // per call, best round
    double wait_ms = 0;  // the longest wait of another thread for the store lock while it ran
    double gui_ms = 0;   // the longest status-line call of the GUI thread while it ran
};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// `calls` calls on a worker, 0.5 ms apart; meanwhile one thread takes the
// store lock every 0.1 ms and this one (the GUI's part) asks the status
// line's counts every 2 ms.
void watch_read(const Read& r, int calls, Timing& t) {
    std::atomic<bool> running{true};
    std::thread worker([&] {
        // Spaced as a replay's requests or a screen's loads space them: calls
        // back to back would take the lock again before a woken waiter could
        // (a mutex is not handed over), and the wait would add up their holds.
        for (int i = 0; i < calls; ++i) {
            r.run();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        running = false;
    });
    std::thread prober([&] {
        while (running.load()) {
            const auto t0 = Clock::now();
            { std::lock_guard lk(local_store::_lock()); }
            t.wait_ms = std::max(t.wait_ms, ms_since(t0));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    while (running.load()) {
        const auto t0 = Clock::now();
        repository::offline_queue_counts();
        t.gui_ms = std::max(t.gui_ms, ms_since(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
    prober.join();
}

Timing time_read(const Read& r) {
    Timing t;
    t.ms = bench::ms_per_call(10, r.run, 5);
    watch_read(r, 20, t);
    return t;
}

double clear_ms() {
    // What each replayed order's bump clears.
    return bench::ms_per_call(50, [] {
        local_store::invalidate_cache_prefixes({"tm_risk_mirror:", "bet_details:", "settlement:", "reconcile:", "bets_list:"});
    });
}


// A created customer's id given to its `orders` orders, with a thread taking
// the store lock every 0.2 ms meanwhile: the remap's time and that thread's
// longest wait.
struct Remap {
    double ms = 0, wait_ms = 0;
};
// `run`'s time, with a thread taking the store lock every 0.2 ms meanwhile
// (its longest wait).
Remap probed(const std::function<void()>& run) {
    Remap out;
    std::atomic<bool> running{true};
    std::thread prober([&] {
        while (running.load()) {
            const auto t0 = Clock::now();
            { std::lock_guard lk(local_store::_lock()); }
            out.wait_ms = std::max(out.wait_ms, ms_since(t0));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto t0 = Clock::now();
    run();
    out.ms = ms_since(t0);
    running = false;
    prober.join();
    return out;
}

Remap time_remap(int orders, long long temp, long long real) {
    insert(orders, "bet", "submit", "pending", [temp](int i) {
        Json p = order_payload(i);
        p["customer_id"] = temp;
        return p;
    });
    const Remap out = probed([&] { outbox_worker::_remap_temp_customer_id(temp, real); });
    if (!repository::pending_bet_display_rows(temp).empty()) std::abort();
    return out;
}

// The tables' sums against the waiting orders read one by one.
bool sums_match_the_entries() {
    std::map<std::pair<std::string, std::string>, long long> expected;
    for (const auto& e : local_store::outbox_list_domain("bet", {"pending", "failed", "sending"})) {
        const Json payload = op::decode_payload(e.at("payload_json"));
        for (const auto& a : risk_logic::queued_entry_amounts(e.at("op").get<std::string>(), payload))
            if (!a.lottery.empty()) expected[{a.lottery, a.number}] += std::llround(a.amount * 1e6);
    }
    std::erase_if(expected, [](const auto& kv) { return kv.second == 0; });
    std::map<std::pair<std::string, std::string>, long long> got;
    for (const auto& a : local_store::outbox_waiting_amounts().amounts)
        if (const long long m = std::llround(a.amount * 1e6); m != 0) got[{a.lottery, a.number}] = m;
    return got == expected;
}

double timed_open(const QString& scope) {
    const auto t0 = Clock::now();
    local_store::open_store(scope);
    return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int waiting = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int cached = argc > 2 ? std::atoi(argv[2]) : 3000;
    constexpr int kFloorWaiting = 100;

    testsupport::ScopedAppDir dir;
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{dir.path() / "secret", "bench-machine", 1}));

    auto measure = [](const QString& scope, int n) {
        local_store::open_store(scope);
        fill(n);
        fill_beside();
        g_next_created = 0;
        std::vector<Timing> out;
        for (const Read& r : reads(n)) out.push_back(time_read(r));
        local_store::close_store();
        local_store::wipe_store(scope);
        return out;
    };
    const std::vector<Timing> floor = measure(QStringLiteral("bench_floor"), kFloorWaiting);
    const std::vector<Timing> day = measure(QStringLiteral("bench_day"), waiting);

    std::printf("-- the reads with %d waiting (floor: the same read with %d waiting), beside the same 460 entries in\n"
                "   both (a buyer's 20 orders, 80 created customers' 240, 200 customer writes); wait: the longest wait\n"
                "   of another thread for the store lock while the read ran; gui: the longest status-line call meanwhile\n",
                waiting, kFloorWaiting);
    std::printf("%-46s %9s %9s %6s %10s %10s %9s %9s\n", "read", "floor_ms", "long_ms", "ratio", "wait_floor",
                "wait_long", "gui_floor", "gui_long");
    double longest_wait = 0, longest_gui = 0, longest_call = 0, floor_wait = 0, floor_gui = 0;
    const std::vector<Read> names = reads(waiting);
    for (std::size_t i = 0; i < day.size(); ++i) {
        std::printf("%-46s %9.3f %9.3f %6.2f %10.3f %10.3f %9.3f %9.3f\n", names[i].name, floor[i].ms, day[i].ms,
                    floor[i].ms > 0 ? day[i].ms / floor[i].ms : 0.0, floor[i].wait_ms, day[i].wait_ms, floor[i].gui_ms,
                    day[i].gui_ms);
        longest_wait = std::max(longest_wait, day[i].wait_ms);
        longest_gui = std::max(longest_gui, day[i].gui_ms);
        longest_call = std::max(longest_call, day[i].ms);
        floor_wait = std::max(floor_wait, floor[i].wait_ms);
        floor_gui = std::max(floor_gui, floor[i].gui_ms);
    }
    std::printf("%-46s %9s %9s %6s %10.3f %10.3f   (goal: under 16 ms)\n", "the longest lock wait", "", "", "", floor_wait,
                longest_wait);
    std::printf("%-46s %9s %9s %6s %10s %10s %9.3f %9.3f   (goal: under 50 ms)\n", "the longest GUI store call", "", "",
                "", "", "", floor_gui, longest_gui);
    std::printf("%-46s %9s %9.3f   (the longest of these reads, off the GUI thread)\n", "the longest read", "",
                longest_call);

    // An order's own writes as its replay makes them, each under the store
    // lock: what keeping the tallies and indexes with the entries costs them.
    {
        local_store::open_store(QStringLiteral("bench_writes"));
        fill(waiting);
        constexpr int kOrders = 500;
        insert(kOrders, "bet", "submit", "pending", order_payload);
        std::vector<long long> ids;
        {
            std::lock_guard lk(local_store::_lock());
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(local_store::_require_conn(),
                               "SELECT id FROM outbox WHERE status = 'pending' ORDER BY id DESC LIMIT ?1", -1, &st, nullptr);
            sqlite3_bind_int(st, 1, kOrders);
            while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
            sqlite3_finalize(st);
        }
        auto each = [&](const std::function<void(long long)>& f) {
            const auto t0 = Clock::now();
            for (long long id : ids) f(id);
            return ms_since(t0) / static_cast<double>(ids.size());
        };
        const double claim = each([](long long id) { local_store::outbox_try_claim(id); });
        const double lines = each([](long long id) {
            Json p = order_payload(static_cast<int>(id));
            for (Json& l : p["parsed_data"]) l["odds"] = 47.5;  // the lines as the replay's parse gives them
            local_store::outbox_replace_payload(id, p);
        });
        const double done = each([](long long id) { local_store::outbox_update(id, local_store::kDone); });
        local_store::close_store();
        local_store::wipe_store(QStringLiteral("bench_writes"));
        std::printf("-- an order's own writes in its replay, with %d waiting (ms a call)\n", waiting);
        std::printf("%-46s %9.4f\n%-46s %9.4f\n%-46s %9.4f\n", "its claim (pending to sending)", claim,
                    "its lines as sent put in", lines, "marked done", done);
    }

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

    // A created customer's id given to its orders.
    std::printf("-- a created customer's id given to its orders, a thread taking the store lock every 0.2 ms\n");
    std::printf("%-10s %8s %10s %10s %12s\n", "waiting", "orders", "remap_ms", "ms/order", "longest_wait");
    double remap_wait = 0;
    for (const int n : {kFloorWaiting, waiting}) {
        local_store::open_store(QStringLiteral("bench_remap"));
        fill(n);
        long long temp = -900000;
        for (const int orders : {32, 200, 1000}) {
            const Remap r = time_remap(orders, --temp, 900000 + orders);
            remap_wait = std::max(remap_wait, r.wait_ms);
            std::printf("%-10d %8d %10.2f %10.4f %12.3f\n", n, orders, r.ms, r.ms / orders, r.wait_ms);
        }
        local_store::close_store();
        local_store::wipe_store(QStringLiteral("bench_remap"));
    }
    std::printf("%-30s %10.3f ms   (goal: under 16 ms)\n", "the longest lock wait", remap_wait);

    // The undo dialog's waiting rows (no page size: all of a buyer's, or of
    // everyone when it names none), a thread taking the store lock every 0.2 ms.
    std::printf("-- the undo dialog's waiting rows, a thread taking the store lock every 0.2 ms\n");
    std::printf("%-10s %-22s %10s %12s\n", "waiting", "whose", "rows_ms", "longest_wait");
    double rows_wait = 0;
    for (const int n : {kFloorWaiting, waiting}) {
        local_store::open_store(QStringLiteral("bench_rows"));
        fill(n);
        long long buyer = 700000;
        for (const int orders : {200, 1000}) {
            ++buyer;
            insert(orders, "bet", "submit", "pending", [buyer](int i) {
                Json p = order_payload(i);
                p["customer_id"] = buyer;
                return p;
            });
            const Remap r = probed([buyer] { repository::pending_bet_display_rows(buyer); });
            rows_wait = std::max(rows_wait, r.wait_ms);
            std::printf("%-10d %-22s %10.2f %12.3f\n", n, (std::to_string(orders) + " orders of one").c_str(), r.ms,
                        r.wait_ms);
        }
        {
            // The customer list's waiting writes: the store's list of them alone, then the list seen through them.
            const Remap listed = probed([] { local_store::outbox_list_domain("customer"); });
            static const Json rows = customer_list();
            const Remap seen = probed([] { repository::with_queued_customer_writes(rows, "buyer"); });
            rows_wait = std::max({rows_wait, listed.wait_ms, seen.wait_ms});
            std::printf("%-10d %-22s %10.2f %12.3f\n", n, "customer writes listed", listed.ms, listed.wait_ms);
            std::printf("%-10d %-22s %10.2f %12.3f\n", n, "a list seen through", seen.ms, seen.wait_ms);
        }
        const Remap all = probed([] { repository::pending_bet_display_rows(std::nullopt); });
        rows_wait = std::max(rows_wait, all.wait_ms);
        std::printf("%-10d %-22s %10.2f %12.3f\n", n, "everyone's", all.ms, all.wait_ms);
        local_store::close_store();
        local_store::wipe_store(QStringLiteral("bench_rows"));
    }
    std::printf("%-30s %10.3f ms   (goal: under 16 ms)\n", "the longest lock wait", rows_wait);

    // A store sealed before the waiting-order tables, opened twice, then as this version's.
    {
        const QString scope = QStringLiteral("bench_old_image");
        local_store::open_store(scope);
        fill(waiting);
        testsupport::drop_waiting_order_tables();
        local_store::close_store();
        const double first = timed_open(scope);
        const bool first_sums = sums_match_the_entries();
        local_store::close_store();
        const double second = timed_open(scope);
        const bool second_sums = sums_match_the_entries();
        local_store::close_store();
        const double current = timed_open(scope);
        local_store::close_store();
        local_store::wipe_store(scope);
        std::printf("-- a store sealed before the waiting-order tables, %d waiting: each open (ms)\n", waiting);
        std::printf("%-44s %10.1f   sums %s\n", "first open (fills the tables)", first, first_sums ? "equal" : "DIFFER");
        std::printf("%-44s %10.1f   sums %s\n", "second open", second, second_sums ? "equal" : "DIFFER");
        std::printf("%-44s %10.1f\n", "third open (a store of this version)", current);
        if (!first_sums || !second_sums) return 1;
    }
    return 0;
}
