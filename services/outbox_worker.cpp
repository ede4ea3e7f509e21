#include "services/outbox_worker.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/handover.h"
#include "services/outbox_payloads.h"
#include "services/reply_reader.h"
#include "services/repository.h"
#include "services/write_outcome.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <cstdint>
#include <thread>
#include <utility>

namespace outbox_worker {

namespace op = outbox_payloads;
using local_crypto::LocalCryptoError;

namespace {

// ---- module state ----

std::mutex _busy_lock;
bool _busy = false;
bool _pending_kick = false;
std::recursive_mutex _sync_lock;

struct Handlers {
    std::function<void(const QString&)> status;
    QPointer<QObject> status_receiver;
    bool status_guarded = false;
    std::function<void()> bet_synced;
    QPointer<QObject> bet_synced_receiver;
    bool bet_synced_guarded = false;
    std::function<void(const std::vector<std::string>&)> settled;
    QPointer<QObject> settled_receiver;
    bool settled_guarded = false;
};
std::mutex handlers_mu;
Handlers g_handlers;

std::atomic<double> g_retry_delay{_RETRY_NO_PROGRESS_SEC};
std::function<void(const char*, long long)> g_step_hook;

// ---- spacing of passes while the server keeps failing ----

using SteadyClock = std::chrono::steady_clock;
std::atomic<double> g_retry_bound{_RETRY_BOUND_SEC};
std::mutex g_spacing_mu;
int g_failed_passes = 0;                 // in a row, guarded by g_spacing_mu
SteadyClock::time_point g_hold_until{};  // no pass starts before; guarded by g_spacing_mu
// The one kick that waits for g_hold_until, guarded by g_spacing_mu. Its
// timer carries the generation it was armed under: a reset of the spacing
// starts a new generation, so a timer armed before does nothing when it
// fires and the next failing pass arms its own. The kick goes for the latest
// kick it stands for (the current session's window, or none).
struct Wake {
    std::uint64_t generation = 0;
    bool armed = false;
    QPointer<QObject> owner;
    bool owner_given = false;
};
Wake g_wake;

// The pause after the n-th failing pass in a row: the retry delay, doubled
// each time, at most the bound.
double spacing_after(int failed_passes) {
    double d = g_retry_delay.load();
    for (int i = 1; i < failed_passes && d < g_retry_bound.load(); ++i) d *= 2;
    return std::min(d, std::max(g_retry_delay.load(), g_retry_bound.load()));
}

// Seconds until a pass may start; 0 when it may now.
double held_for() {
    std::lock_guard lk(g_spacing_mu);
    const auto now = SteadyClock::now();
    if (now >= g_hold_until) return 0;
    return std::chrono::duration<double>(g_hold_until - now).count();
}

// After a pass that delivered nothing while entries still wait; the pause before the next.
double note_failed_pass() {
    std::lock_guard lk(g_spacing_mu);
    ++g_failed_passes;
    const double pause = spacing_after(g_failed_passes);
    g_hold_until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                            std::chrono::duration<double>(pause));
    return pause;
}

// Between two holds of the store lock in a created customer's remap: long
// enough for a thread woken by the unlock to take the lock.
constexpr std::chrono::microseconds kRemapPause{500};

void step(const char* name, long long id) {
    if (g_step_hook) g_step_hook(name, id);
}

// ---- the store a replay began on ----

// The open generation of the store this thread's pass (or single replay)
// works on. Every store step of the replay checks it under the store lock,
// so that nothing is ever marked in a store opened after the pass began.
thread_local std::optional<std::uint64_t> t_generation;

class GenerationScope {
public:
    GenerationScope() : saved_(t_generation) {
        std::lock_guard lk(local_store::_lock());
        if (!local_store::is_open()) throw LocalCryptoError(local_store::kMsgNotOpen);
        t_generation = local_store::open_generation();
    }
    ~GenerationScope() { t_generation = saved_; }
    GenerationScope(const GenerationScope&) = delete;
    GenerationScope& operator=(const GenerationScope&) = delete;

private:
    std::optional<std::uint64_t> saved_;
};

template <class F>
auto on_store(F&& fn) {
    std::lock_guard lk(local_store::_lock());
    if (!local_store::is_open() || (t_generation && local_store::open_generation() != *t_generation))
        throw LocalCryptoError(local_store::kMsgNotOpen);
    return fn();
}

// A flush of the pass's store. Not under the store lock: the flush takes it
// only while it copies the image, so other callers do not wait through the
// seal and the write. Were the store replaced meanwhile, sealing the new one
// marks nothing in it.
void flush_pass_store() {
    on_store([] {});
    local_store::flush_store();
}

// A kick's pass leaves its last seal until its report is out (kick_pass):
// the seal of a large store would otherwise hold back the last entry's "done".
thread_local bool t_seal_after_report = false;
// Set by such a pass: the open whose store is to be sealed once it reported.
thread_local std::optional<std::uint64_t> t_seal_due;

QString qs(const std::string& s) { return values::q(s); }
std::string strip(const std::string& s) { return values::q(s).trimmed().toStdString(); }

ApiError coded(const std::string& message, const char* code) { return ApiError(qs(message), 0, QString::fromLatin1(code)); }

void mark_done(long long id) {
    step("sent", id);
    on_store([&] { local_store::outbox_update(id, local_store::kDone); });
}

// A temporary customer id turned into the server's id when its creation
// already reached the server; the queued orders are rewritten on the way.
long long resolved_customer(long long customer) {
    if (customer >= 0) return customer;
    if (auto real = on_store([&] { return repository::real_id_for_temp_customer(customer); })) {
        _remap_temp_customer_id(customer, *real);
        return *real;
    }
    return customer;
}

// A customer write names a customer that may have been created offline:
// its temporary id is replaced by the server's once the creation went out;
// until then the write waits, since the server knows no such customer.
long long existing_customer(long long customer) {
    const long long resolved = resolved_customer(customer);
    if (resolved < 0) throw coded("客户尚未同步到云端", write_outcome::kCodeDependencyPending);
    return resolved;
}

// A creation whose outcome could not be learnt (the listing that would tell
// whether the server has the customer failed) waits: kCodeCreationUnsure.
using write_outcome::kCodeCreationUnsure;

// Puts what was just recorded on disk (its own record), so that it outlives
// a crash. A failure is the store's to tell (it says so once); the change is
// then left to the next seal.
void flush_now() {
    on_store([] {});  // the pass's store, or the pass ends here
    try {
        local_store::make_outbox_durable();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "outbox: an outbox step is not on disk yet: %s\n", e.what());
    }
}

// Whether the entry this thread replays has had its write request go out.
thread_local bool t_request_out = false;
// The status the entry this thread replays had before its claim (one of the
// store's own words: a plain pointer, no per-thread object to build or destroy).
thread_local const char* t_claimed_from = local_store::kPending;

// Claims `id` and notes what it was before.
bool claim(long long id) {
    std::string was;
    const bool claimed = on_store([&] { return local_store::outbox_try_claim(id, &was); });
    if (claimed) t_claimed_from = was == local_store::kFailed ? local_store::kFailed : local_store::kPending;
    return claimed;
}

// The claim of a write could not be put on disk: its request must not go,
// since a crash would then bring back as unsent a write the server holds.
class ClaimNotDurable : public LocalCryptoError {
public:
    using LocalCryptoError::LocalCryptoError;
};

// Every kind of write calls this just before its request goes out: the claim
// ("sending") and what the request will carry are made durable first, so
// that whatever ends the send (a lost reply, a logout, a quit, a crash) the
// next open finds the entry "sending" and treats its outcome as unknown
// instead of as unsent. `payload`, when given, replaces the stored one (the
// lines an order sends, so that its replay sends the same lines without a
// re-parse). When that cannot be made durable the request does not go.
void seal_before_sending(long long entry_id, const Json* payload = nullptr) {
    // The claim wrote no record: this one carries "sending" to the file.
    on_store([&] {
        if (payload)
            local_store::outbox_replace_payload(entry_id, *payload);
        else
            local_store::outbox_record_entry(entry_id);
    });
    try {
        local_store::make_outbox_durable();
    } catch (const std::exception& e) {
        throw ClaimNotDurable(e.what());
    }
    t_request_out = true;
}

// An entry whose claim could not be made durable goes back to how it was
// before the claim, for a later pass.
void unclaim(long long id, const OutboxEntry& row, const Json& body) {
    on_store([&] {
        local_store::outbox_replace_payload(id, body);
        const Json& last = values::get(row, "last_error");
        local_store::outbox_update(id, t_claimed_from,
                                   last.is_string() ? std::optional<std::string>(last.get<std::string>()) : std::nullopt);
    });
}

// An order whose outcome is unknown and whose replay could not reach its
// keyed submit (its text no longer parses, or no lines) waits, since only the
// server's answer to that submit may refuse it: kCodeOutcomeUnconfirmed.
using write_outcome::kCodeOutcomeUnconfirmed;

// The customer a creation that may have reached the server made there: the
// one of that name and type that was not known when the creation was queued
// and that no other temporary id stands for (the lowest id when several).
std::optional<long long> adoptable_customer(customer_service::CustomerService& cs, const Json& body,
                                            long long temp_id) {
    const std::string name = op::text_field(body, "name");
    Json rows;
    try {
        rows = cs.fetch_customers(qs(op::customer_type_field(body)), QStringLiteral("id_desc"));
    } catch (const ApiError& e) {
        throw ApiError(e.message(), e.status(), QString::fromLatin1(kCodeCreationUnsure));
    }
    const auto known = op::CustomerCreatePayload::from_json(body).known_same_name_ids;
    const std::set<long long> taken = on_store([&] { return repository::real_ids_taken_by_other_temp_ids(temp_id); });
    std::optional<long long> best;
    for (const Json& r : rows) {
        const long long rid = op::int_field(r, "id");
        if (rid <= 0 || op::text_field(r, "name") != name || taken.count(rid)) continue;
        if (known && std::find(known->begin(), known->end(), rid) != known->end()) continue;
        if (!best || rid < *best) best = rid;
    }
    return best;
}

// The server's id of the customer a queued creation makes. A creation that
// reached the server before (its id recorded, or its request sent with the
// outcome lost) is not sent blindly again: the recorded id, else the customer
// the server listed for it, is taken. Otherwise the request is marked sent,
// durably, and goes out under the entry's key.
long long created_customer_id(long long entry_id, const Json& body, const std::string& key,
                              customer_service::CustomerService& cs) {
    const long long temp_id = op::int_field(body, "temp_id");
    if (temp_id < 0)
        if (auto real = on_store([&] { return repository::real_id_for_temp_customer(temp_id); })) return *real;
    if (values::truthy_at(body, op::kCreateRequestSent)) {
        if (auto adopted = adoptable_customer(cs, body, temp_id)) return *adopted;
        seal_before_sending(entry_id);
    } else {
        Json marked = body;
        marked[op::kCreateRequestSent] = true;
        seal_before_sending(entry_id, &marked);
    }
    Json created = cs.create_customer(qs(op::text_field(body, "name")), qs(op::text_field(body, "phone")),
                                      qs(op::customer_type_field(body)), true, qs(key));
    if (!created.is_object()) created = Json::object();
    return op::int_field(created, "id");
}

// The customers list read after a customer write, for the mirror. Whatever
// it answers says nothing of the write, which the server has: a list that
// cannot be read now (refused, a page, unreadable, the store gone) is left
// for the mirror's next read, and the write stays done.
void refresh_customer_mirror(customer_service::CustomerService& cs, const Json& body) noexcept {
    try {
        const std::string type = op::customer_type_field(body);
        const Json rows = cs.served_customers(qs(type), QStringLiteral("id_desc"));
        // Not under the store lock: a long list is written a step at a time.
        if (!local_store::put_customers(type, "id_desc", rows, t_generation))
            std::fprintf(stderr, "outbox: the customers mirror was not written: the store is not open\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "outbox: the customers list after a customer write was not read: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "outbox: the customers list after a customer write was not read\n");
    }
}

// ---- handlers ----

void call_bet_synced() {
    std::function<void()> fn;
    {
        std::lock_guard lk(handlers_mu);
        if (g_handlers.bet_synced_guarded && !g_handlers.bet_synced_receiver) return;
        fn = g_handlers.bet_synced;
    }
    if (!fn) return;
    try {
        fn();
    } catch (...) {
    }
}

void call_settled(const std::vector<std::string>& domains) {
    std::function<void(const std::vector<std::string>&)> fn;
    {
        std::lock_guard lk(handlers_mu);
        if (g_handlers.settled_guarded && !g_handlers.settled_receiver) return;
        fn = g_handlers.settled;
    }
    if (!fn) return;
    try {
        fn(domains);
    } catch (...) {
    }
}

void note_settled(ReplayStats& stats, const std::string& domain) {
    if (std::find(stats.settled_domains.begin(), stats.settled_domains.end(), domain) == stats.settled_domains.end())
        stats.settled_domains.push_back(domain);
}

long long count_or_zero(long long (*count)()) {
    if (!local_store::is_open()) return 0;
    try {
        return count();
    } catch (...) {
        return 0;
    }
}

bool on_gui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// ---- background task ----

// A kick's pass, on its worker: counts what waits (no pass when nothing
// does), tells the count, replays, and counts what is left for the report.
ReplayStats _work() {
    ReplayStats stats;
    const long long n = count_or_zero(&local_store::outbox_count_replayable);
    if (n <= 0) {
        stats.nothing_waited = true;
        return stats;
    }
    // What waits, in the window's words: the unsent and the unconfirmed go
    // in this pass, the refused wait for the operator.
    // The text is made where it is shown: a QString made here would share its
    // data with the window's copy, freed there by Qt's own code.
    const std::string waiting = repository::offline_queue_text(repository::offline_queue_counts());
    auto say = [waiting] { _status(QStringLiteral("正在写入（%1）…").arg(values::q(waiting))); };
    if (QCoreApplication* app = QCoreApplication::instance())
        handover::post(app, say);
    else
        say();
    stats = process_pending_sync(KICK_PASS_LIMIT);
    stats.left = count_or_zero(&local_store::outbox_count_replayable);
    stats.shown = count_or_zero(&local_store::outbox_count_pending);
    stats.waiting_text = repository::offline_queue_text(repository::offline_queue_counts());
    return stats;
}

// Both callbacks always run (the task has no owner), so the busy flag is
// cleared even when the window that kicked is gone; the rest of the report
// follows the owner's rule.
struct Owner {
    QPointer<QObject> ptr;
    bool given = false;
    bool gone() const { return given && !ptr; }
    QObject* get() const { return ptr.data(); }
};

void wake_after_pause(QObject* parent, double delay_sec);

// Clears the busy flag; true when a kick came in during the pass.
bool end_of_pass() {
    std::lock_guard lk(_busy_lock);
    _busy = false;
    const bool again = _pending_kick;
    _pending_kick = false;
    return again;
}

namespace {
// How many orders an entry is as the rows show it: a multi-buyer order one
// per buyer's segment, any other entry one.
long long orders_of(const OutboxEntry& row) {
    if (values::text_or_empty(values::get(row, "domain")) != op::kBet ||
        values::text_or_empty(values::get(row, "op")) != op::kSubmitMulti)
        return 1;
    long long n = 0;
    for (const Json& seg : op::list_field(_payload(row), "items"))
        if (!strip(op::text_field(seg, "bet_content")).empty()) ++n;
    return std::max<long long>(n, 1);
}
}  // namespace

void _ok(const ReplayStats& stats, const Owner& owner) {
    const bool again = end_of_pass();
    const long long left = stats.left;
    // Delivered something, or nothing waits: passes go at once again. Nothing
    // delivered while entries wait: the server keeps failing, the next pass waits.
    double pause = 0;
    if (stats.nothing_waited || stats.done > 0 || left <= 0)
        reset_retry_spacing();
    else
        pause = note_failed_pass();
    if (owner.gone()) {
        // Nobody is left to report to; a kick that came in meanwhile still counts.
        if (again) kick_outbox_async(nullptr);
        return;
    }
    if (stats.nothing_waited) {
        if (again) kick_outbox_async(owner.get());
        return;
    }
    QString text;
    if (!stats.waiting_text.empty())
        text = QStringLiteral("写入完成：成功 %1，").arg(stats.done_orders) + values::q(stats.waiting_text);
    else if (stats.done > 0)
        text = QStringLiteral("已准备就绪");
    _status(text);
    if (stats.bet_synced > 0 || stats.bet_refused > 0 || stats.bet_unconfirmed > 0) call_bet_synced();
    if (!stats.settled_domains.empty()) call_settled(stats.settled_domains);
    if (again || (stats.done > 0 && left > 0))
        kick_outbox_async(owner.get());  // held by the pause when the pass failed
    else if (left > 0)
        wake_after_pause(owner.get(), pause);
}

void _err(std::exception_ptr error, const Owner& owner) {
    const bool again = end_of_pass();
    if (owner.gone()) {
        if (again) kick_outbox_async(nullptr);
        return;
    }
    QString text;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ApiError& e) {
        text = e.message();
    } catch (const std::exception& e) {
        text = values::q(e.what());
    } catch (...) {
        text = QStringLiteral("未知错误");
    }
    _status(QStringLiteral("写入中断：") + text);
    // Counted on the next pass's worker, not here: a pass that finds nothing ends at once.
    const double pause = note_failed_pass();
    if (again)
        kick_outbox_async(owner.get());
    else
        wake_after_pause(owner.get(), pause);
}

// A kick for when the pause of a failing server ends; one at a time. A kick
// held while one is armed hands it its owner, so the wake of a window that
// has gone (a session that ended) kicks for the window that came after.
void wake_after_pause(QObject* parent, double delay_sec) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lk(g_spacing_mu);
        g_wake.owner = parent;
        g_wake.owner_given = parent != nullptr;
        if (g_wake.armed) return;
        g_wake.armed = true;
        generation = g_wake.generation;
    }
    const int ms = std::max(1, static_cast<int>(std::ceil(delay_sec * 1000)));
    auto fire = [generation] {
        QPointer<QObject> owner;
        {
            std::lock_guard lk(g_spacing_mu);
            if (generation != g_wake.generation || !g_wake.armed) return;  // a reset came after it
            g_wake.armed = false;
            if (g_wake.owner_given && !g_wake.owner) return;
            owner = g_wake.owner;
        }
        kick_outbox_async(owner.data());
    };
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QTimer::singleShot(ms, app, fire);
        return;
    }
    std::thread([ms, fire] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        fire();
    }).detach();
}

// A kick's pass on its worker. When it delivered, its report goes to the GUI
// thread before the store is sealed whole at its end: the window hears
// "done" as soon as the last entry is marked (its record on disk), not after
// the seal.
struct KickPass {
    ReplayStats stats;
    bool reported = false;
};

KickPass kick_pass(const Owner& owner) {
    KickPass out;
    t_seal_after_report = true;
    t_seal_due.reset();
    try {
        out.stats = _work();
    } catch (...) {
        t_seal_after_report = false;
        throw;
    }
    t_seal_after_report = false;
    const std::optional<std::uint64_t> seal = std::exchange(t_seal_due, std::nullopt);
    if (!seal) return out;
    if (QCoreApplication* app = QCoreApplication::instance())
        out.reported = handover::post(app, [stats = out.stats, owner] { _ok(stats, owner); });
    try {
        // The store of the pass only: one opened meanwhile seals itself.
        if (local_store::open_generation() == *seal) local_store::flush_store();
    } catch (...) {
    }
    return out;
}

// Takes no store lock: the heartbeat kicks from the GUI thread while a worker
// may hold the lock for long. Whether anything waits is asked on the worker.
void kick_here(QObject* parent) {
    if (!local_store::is_open()) return;
    {
        std::lock_guard lk(_busy_lock);
        if (_busy) {
            _pending_kick = true;
            return;
        }
        if (const double pause = held_for(); pause > 0) {
            _pending_kick = false;
            wake_after_pause(parent, pause);
            return;
        }
        _busy = true;
        _pending_kick = false;
    }
    Owner owner{QPointer<QObject>(parent), parent != nullptr};
    try {
        step("start", 0);
        api_worker::run_api_task([owner] { return kick_pass(owner); },
                                 [owner](const KickPass& done) {
                                     if (!done.reported) _ok(done.stats, owner);
                                 },
                                 [owner](std::exception_ptr e) { _err(std::move(e), owner); }, nullptr);
    } catch (...) {
        {
            std::lock_guard lk(_busy_lock);
            _busy = false;
        }
        // Kicks arrive from timers and queued calls, where an exception
        // would end the program: the next kick tries again.
        std::string what = "unknown error";
        try {
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "outbox: a replay pass could not be started: %s\n", what.c_str());
        std::fflush(stderr);
    }
}

}  // namespace

// ---- handlers ----

void set_status_handler(std::function<void(const QString&)> handler, QObject* receiver) {
    std::lock_guard lk(handlers_mu);
    g_handlers.status = std::move(handler);
    g_handlers.status_receiver = receiver;
    g_handlers.status_guarded = receiver != nullptr;
}

void set_bet_synced_handler(std::function<void()> handler, QObject* receiver) {
    std::lock_guard lk(handlers_mu);
    g_handlers.bet_synced = std::move(handler);
    g_handlers.bet_synced_receiver = receiver;
    g_handlers.bet_synced_guarded = receiver != nullptr;
}

void set_settled_domains_handler(std::function<void(const std::vector<std::string>&)> handler, QObject* receiver) {
    std::lock_guard lk(handlers_mu);
    g_handlers.settled = std::move(handler);
    g_handlers.settled_receiver = receiver;
    g_handlers.settled_guarded = receiver != nullptr;
}

void _status(const QString& text) {
    std::function<void(const QString&)> fn;
    {
        std::lock_guard lk(handlers_mu);
        if (g_handlers.status_guarded && !g_handlers.status_receiver) return;
        fn = g_handlers.status;
    }
    if (!fn) return;
    try {
        fn(text);
    } catch (...) {
    }
}

// ---- passes and kicks ----

ReplayStats process_pending_sync(int limit) {
    ReplayStats stats;
    if (!local_store::is_open()) return stats;
    std::lock_guard sync(_sync_lock);
    GenerationScope scope;
    bet_service::BetService bets;
    customer_service::CustomerService customers;

    const std::vector<long long> ids = on_store([&] { return local_store::outbox_list_pending_ids(limit); });
    bool not_saved = false;
    for (long long id : ids) {
        if (!claim(id)) {
            ++stats.skipped;
            continue;
        }
        step("claimed", id);
        const auto row = on_store([&] { return local_store::outbox_get(id); });
        if (!row) {
            ++stats.skipped;
            continue;
        }
        const std::string domain = values::text_or_empty(values::get(*row, "domain"));
        try {
            if (_process_claimed(*row, customers, bets)) {
                ++stats.done;
                stats.done_orders += orders_of(*row);
                if (domain == op::kBet) ++stats.bet_synced;
                note_settled(stats, domain);
            } else {
                // A kind the replay does not know stays "failed": counting it
                // as done would re-kick one pass after another.
                ++stats.failed;
            }
        } catch (const ClaimNotDurable&) {
            // Nothing went out; the next entries would meet the same disk.
            ++stats.skipped;
            not_saved = true;
            break;
        } catch (...) {
            const auto after = on_store([&] { return local_store::outbox_get(id); });
            const std::string status = after ? values::text_or_empty(values::get(*after, "status")) : std::string();
            if (status == local_store::kConflict) {
                ++stats.conflict;
                if (domain == op::kBet) ++stats.bet_refused;
                note_settled(stats, domain);
            } else if (status == local_store::kPending) {
                ++stats.skipped;
                // Its send went out unanswered: its rows now read "待确认" and
                // the server's list may hold it, so the screens reload.
                if (!values::truthy_at(_payload(*row), op::kOutcomeUnknown) && after &&
                    values::truthy_at(_payload(*after), op::kOutcomeUnknown)) {
                    if (domain == op::kBet) ++stats.bet_unconfirmed;
                    note_settled(stats, domain);
                }
            } else
                ++stats.failed;
        }
    }
    // The whole store is sealed at the pass's end, unless the next pass
    // follows at once: the entries' own records carry the outbox meanwhile,
    // and a backlog is not sealed whole every few entries.
    const bool next_follows = !not_saved && stats.done > 0 && static_cast<long long>(ids.size()) >= limit &&
                              count_or_zero(&local_store::outbox_count_replayable) > 0;
    if (!next_follows) {
        // Only a pass that delivered has a "done" to tell first.
        if (t_seal_after_report && stats.done > 0) {
            t_seal_due = local_store::open_generation();
        } else {
            try {
                flush_pass_store();
            } catch (...) {
            }
        }
    }
    return stats;
}

void kick_outbox_async(QObject* parent) {
    if (!on_gui_thread()) {
        // Widgets and timers live on the GUI thread: the kick runs there.
        QPointer<QObject> guard(parent);
        const bool given = parent != nullptr;
        handover::post(QCoreApplication::instance(), [guard, given] {
            if (given && !guard) return;
            kick_here(guard.data());
        });
        return;
    }
    kick_here(parent);
}

void _schedule_kick(QObject* parent, double delay_sec) {
    if (delay_sec <= 0) {
        kick_outbox_async(parent);
        return;
    }
    const int ms = static_cast<int>(delay_sec * 1000);
    QPointer<QObject> guard(parent);
    const bool given = parent != nullptr;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QTimer::singleShot(ms, app, [guard, given] {
            if (given && !guard) return;
            kick_outbox_async(guard.data());
        });
        return;
    }
    std::thread([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        kick_outbox_async(nullptr);
    }).detach();
}

// ---- replay of one entry ----

Json _payload(const OutboxEntry& row) {
    const Json& raw = values::get(row, "payload_json");
    if (raw.is_null() || (raw.is_string() && raw.get_ref<const std::string&>().empty())) return Json::object();
    return op::decode_payload(raw);
}

std::string _row_idempotency_key(const OutboxEntry& row, const Json& body) {
    std::string key = values::text_or_empty(values::get(row, "idempotency_key"));
    if (key.empty()) key = values::text_or_empty(values::get(body, "idempotency_key"));
    return strip(key);
}

namespace {
// The one bump of a replayed order or undo, after its entry is marked: also
// when the marking fails, since the server has the write either way. An undo
// of a bet the server no longer had wrote nothing: a plain bump then.
struct BumpWhenDone {
    bool wrote = true;
    ~BumpWhenDone() {
        if (wrote)
            bet_service::BetService::bump_after_write();
        else
            data_cache::bump_business_data();
    }
};
}  // namespace

namespace {
// What a write is about, for the reading of its endpoint's answer.
write_outcome::Target target_of(const std::string& domain, const std::string& kind) {
    if (domain == op::kCustomer) return write_outcome::Target::Customer;
    if (domain == op::kBet && kind == op::kUndo) return write_outcome::Target::Order;
    return write_outcome::Target::None;
}

// Marks the entry after its send ended with `failure`, as the one reading
// of a write's reply says.
void settle_failure(const std::exception_ptr& failure, long long id, const std::string& domain,
                    const std::string& kind, const Json& body, long long attempts) {
    std::string message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        message = e.what() ? e.what() : "";
    } catch (...) {
        message = "未知错误";
    }
    const write_outcome::Reading reading = write_outcome::read(failure, t_request_out, target_of(domain, kind));
    const bool endpoint_said = write_outcome::endpoint_said(reading);
    // A write that went out without its endpoint's answer may be on the
    // server: it waits, marked, until a replay under its key settles it
    // (never refused for good, never dropped).
    const bool was_unknown = values::truthy_at(body, op::kOutcomeUnknown);
    const bool lost = write_outcome::unknown_held(reading);
    // Marked so before: anything but its endpoint refusing it leaves it waiting.
    const bool still_unknown = was_unknown && !endpoint_said;
    const bool unknown = lost || still_unknown;
    // Only a refusal counts towards the limit: the endpoint's own, or a
    // check of the program's own. A 401, a page, another JSON, a 5xx or
    // no reply counts nothing: the entry goes after the next login or
    // once the host answers.
    const bool counts = !unknown && (endpoint_said || reading.fate == write_outcome::Fate::Own);
    std::string status;
    if (!counts)
        status = local_store::kPending;
    else if (reading.final)
        status = local_store::kConflict;
    else
        status = attempts + 1 >= ATTEMPT_LIMIT ? local_store::kConflict : local_store::kFailed;
    const bool newly_unknown = unknown && !was_unknown;
    // The payload as stored now: the send may have recorded its lines.
    auto stored_payload = [&] {
        const auto stored = on_store([&] { return local_store::outbox_get(id); });
        return stored ? _payload(*stored) : body;
    };
    if (newly_unknown) {
        Json marked = stored_payload();
        marked[op::kOutcomeUnknown] = true;
        on_store([&] { local_store::outbox_replace_payload(id, marked); });
    } else if (!unknown && (was_unknown || status == local_store::kConflict)) {
        Json marked = stored_payload();
        // Its endpoint refused it under its key: the server does not hold it.
        marked.erase(op::kOutcomeUnknown);
        // Refused for good: whether that was the server's own word on the
        // write, for the row to say it was not written.
        if (status == local_store::kConflict && endpoint_said)
            marked[op::kRefusedByServer] = true;
        else
            marked.erase(op::kRefusedByServer);
        on_store([&] { local_store::outbox_replace_payload(id, marked); });
    }
    on_store([&] { local_store::outbox_update(id, status, message, counts); });
    // Sealed at once, not at the pass's end: a crash now must not forget it.
    if (newly_unknown) flush_now();
}
}  // namespace

std::optional<Json> _process_claimed(const OutboxEntry& row, customer_service::CustomerService& cs,
                                     bet_service::BetService& bets) {
    const long long id = values::int_or(values::get(row, "id"), 0);
    const std::string domain = values::text_or_empty(values::get(row, "domain"));
    const std::string kind = values::text_or_empty(values::get(row, "op"));
    const Json body = _payload(row);
    const std::string key = _row_idempotency_key(row, body);
    const long long attempts = values::int_or(values::get(row, "attempts"), 0);
    t_request_out = false;

    try {
        if (domain == op::kCustomer && kind == op::kCreate) {
            const long long real_id = created_customer_id(id, body, key, cs);
            const long long temp_id = op::int_field(body, "temp_id");
            if (temp_id < 0 && real_id > 0) {
                // Kept in the store, so orders queued later with the
                // temporary id still go out under the real one; sealed at
                // once, so a crash from here on never forgets the customer.
                on_store([&] { repository::remember_real_customer_id(temp_id, real_id); });
                _remap_temp_customer_id(temp_id, real_id);
                flush_now();
            }
            cs.invalidate_cache();  // an adopted customer is not in a list cached before
            refresh_customer_mirror(cs, body);
            mark_done(id);
            data_cache::bump_business_data();
            return Json(true);
        } else if (domain == op::kCustomer && kind == op::kUpdate) {
            const long long customer = existing_customer(op::int_field(body, "id"));
            seal_before_sending(id);
            cs.update_customer(Json(customer), qs(op::text_field(body, "name")), qs(op::text_field(body, "phone")),
                               qs(op::customer_type_field(body)), true);
            refresh_customer_mirror(cs, body);
            mark_done(id);
            return Json(true);
        } else if (domain == op::kCustomer && kind == op::kDelete) {
            const long long customer = existing_customer(op::int_field(body, "id"));
            seal_before_sending(id);
            try {
                cs.delete_customer(Json(customer), qs(op::customer_type_field(body)), true);
            } catch (const ApiError& e) {
                // An earlier send of this deletion may have done it: the
                // customer being gone is what it asked for, when the endpoint
                // itself says so of that customer.
                const bool gone = write_outcome::read(e, true, write_outcome::Target::Customer).fate ==
                                  write_outcome::Fate::TargetGone;
                if (!values::truthy_at(body, op::kOutcomeUnknown) || !gone) throw;
            }
            refresh_customer_mirror(cs, body);
            mark_done(id);
            data_cache::bump_business_data();
            return Json(true);
        } else if (domain == op::kOdds && kind == op::kSaveCustomer) {
            const Json settings = op::list_field(body, "settings");
            std::vector<long long> customers;
            for (const Json& raw : op::list_field(body, "customer_ids"))
                customers.push_back(existing_customer(values::int_or(raw, 0)));
            seal_before_sending(id);
            for (long long customer : customers) cs.save_customer_odds(Json(customer), settings, true);
            mark_done(id);
            return Json(true);
        } else if (domain == op::kOdds && kind == op::kSaveDefault) {
            seal_before_sending(id);
            cs.save_default_customer_odds(op::list_field(body, "settings"), true);
            mark_done(id);
            return Json(true);
        } else if (domain == op::kBet && kind == op::kSubmit) {
            Json reply = _sync_bet_submit(body, bets, key, id);
            BumpWhenDone bump;
            mark_done(id);
            return reply;
        } else if (domain == op::kBet && kind == op::kSubmitMulti) {
            Json reply = _sync_bet_submit_multi(body, bets, key, id);
            BumpWhenDone bump;
            mark_done(id);
            return reply;
        } else if (domain == op::kBet && kind == op::kUndo) {
            const long long bet_id = op::int_field(body, "bet_raw_id");
            if (bet_id <= 0) throw ApiError(QStringLiteral("撤销缺少订单号"));
            bool undone = false;
            seal_before_sending(id);
            try {
                bets.undo_bet(bet_id, _SYNC_BET_SUBMIT_TIMEOUT, _SYNC_BET_SUBMIT_CONNECT, /*leave_bump_to_caller=*/true);
                undone = true;
            } catch (const ApiError& e) {
                // Only the endpoint's own answer about the order: a host's
                // "页面不存在" or a missing route's "接口不存在" is no news of it.
                if (write_outcome::read(e, true, write_outcome::Target::Order).fate != write_outcome::Fate::TargetGone)
                    throw;
            }
            BumpWhenDone bump{undone};
            mark_done(id);
            return Json(true);
        }
        on_store([&] {
            local_store::outbox_update(id, local_store::kFailed, "未知任务 " + domain + "/" + kind, true);
        });
        return std::nullopt;
    } catch (const ClaimNotDurable&) {
        unclaim(id, row, body);
        throw;
    } catch (...) {
        settle_failure(std::current_exception(), id, domain, kind, body, attempts);
        throw;
    }
}

Json _synthetic_done_result(const OutboxEntry& row) {
    const std::string domain = values::text_or_empty(values::get(row, "domain"));
    const std::string kind = values::text_or_empty(values::get(row, "op"));
    const Json body = _payload(row);
    Json r = Json::object();
    r["success"] = true;
    if (domain == op::kBet && kind == op::kSubmit) {
        r["message"] = "下单成功";
        r["total_amount"] = op::real_field(body, "total_amount");
    } else if (domain == op::kBet && kind == op::kSubmitMulti) {
        const Json items = op::list_field(body, "items");
        double total = 0.0;
        for (const Json& item : items) total += op::lines_total(op::list_field(item, "parsed_data"));
        r["message"] = "批量下单提交成功";
        r["count"] = static_cast<long long>(items.size());
        r["total_amount"] = total;
    }
    r["deduped"] = true;
    return r;
}

Json sync_outbox_row(long long row_id) {
    if (!local_store::is_open()) throw ApiError(QStringLiteral("未找到数据库文件"));
    std::lock_guard sync(_sync_lock);
    GenerationScope scope;
    const auto entry = on_store([&] { return local_store::outbox_get(row_id); });
    if (!entry) throw ApiError(QStringLiteral("待写入记录不存在"));
    auto is_done = [](const OutboxEntry& e) { return values::text_or_empty(values::get(e, "status")) == local_store::kDone; };
    if (is_done(*entry)) return _synthetic_done_result(*entry);
    if (!claim(row_id)) {
        const auto again = on_store([&] { return local_store::outbox_get(row_id); });
        if (again && is_done(*again)) return _synthetic_done_result(*again);
        throw coded("该单正在写入，请稍候", "OUTBOX_BUSY");
    }
    const auto claimed = on_store([&] { return local_store::outbox_get(row_id); });
    bet_service::BetService bets;
    customer_service::CustomerService customers;
    auto result = _process_claimed(claimed ? *claimed : *entry, customers, bets);
    return result ? *result : Json();
}

// ---- replay of queued orders ----

Json _items_for_bet_sync(bet_service::BetService& bets, const std::string& content, const Json& fallback_items,
                         const std::string& segment_label) {
    const bool stored = fallback_items.is_array() && !fallback_items.empty();
    bet_service::ParseOptions opts;
    opts.timeout = stored ? _SYNC_BET_PARSE_TIMEOUT : _SYNC_BET_PARSE_NO_LINES_TIMEOUT;
    opts.connect_timeout = stored ? _SYNC_BET_PARSE_CONNECT : _SYNC_BET_PARSE_NO_LINES_CONNECT;
    Json parsed;
    try {
        parsed = bets.parse_bet(qs(content), opts);
    } catch (const ApiError& e) {
        if (stored && write_outcome::transient_failure(e)) return fallback_items;
        throw;
    }
    // Not the endpoint's envelope (an empty body, an object without
    // `success`): it refuses nothing, and the order waits for a parse that
    // answers as itself.
    if (!parsed.is_object() || values::truthy_at(parsed, "not_envelope")) {
        if (stored) return fallback_items;
        throw ApiError(QStringLiteral("解析接口的答复无法识别，稍后重试")).set_foreign_reply();
    }
    if (api_client::reply_succeeded(parsed)) {
        Json lines = values::get(parsed, "parsed_data");
        if (!lines.is_array() || lines.empty()) lines = stored ? fallback_items : Json::array();
        if (!lines.empty()) return lines;
        throw coded(strip(segment_label + "同步后无有效明细"), write_outcome::kCodeParseRefused);
    }
    std::string err = values::text_or_empty(values::get(parsed, "error"));
    if (err.empty()) err = "同步解析失败";
    if (stored && write_outcome::transient_failure(err, 0, "")) return fallback_items;
    throw coded(strip(segment_label + err), write_outcome::kCodeParseRefused);
}

namespace {
// The failure of a submit whose reply was lost after it went out.
ApiError _submit_outcome_unknown(const ApiError& e) {
    Json extra = e.extra().is_object() ? e.extra() : Json::object();
    extra[op::kOutcomeUnknown] = true;
    return ApiError(e.message(), e.status(), e.code(), extra);
}
}  // namespace

namespace {
// Takes the segments of a booked part out of a batch entry.
void drop_booked_part(long long entry_id, long long number) {
    on_store([&] {
        const auto entry = local_store::outbox_get(entry_id);
        if (!entry) return;
        Json payload = _payload(*entry);
        Json kept = Json::array();
        for (const Json& seg : op::list_field(payload, "items"))
            if (!(seg.is_object() && seg.contains(op::kSegmentPart) && op::int_field(seg, op::kSegmentPart) == number))
                kept.push_back(seg);
        payload["items"] = std::move(kept);
        local_store::outbox_replace_payload(entry_id, payload);
    });
}

// The lines a replay of an order sends. An order whose earlier send may have
// reached the server sends the lines it sent then, with no re-parse: a parse
// refusal now (the draw closed, keywords changed) says nothing of whether the
// server booked it, so it waits for its keyed submit instead.
Json replay_lines(bet_service::BetService& bets, const Json& order, const std::string& content, const Json& stored,
                  const std::string& segment_label, bool parse_when_stored) {
    const bool unsure = values::truthy_at(order, op::kOutcomeUnknown);
    if (unsure && stored.is_array() && !stored.empty()) return stored;
    if (!parse_when_stored && stored.is_array() && !stored.empty()) return stored;
    try {
        return _items_for_bet_sync(bets, content, parse_when_stored ? stored : Json::array(), segment_label);
    } catch (const ApiError& e) {
        if (unsure && e.code() == QLatin1String(write_outcome::kCodeParseRefused))
            throw ApiError(e.message(), e.status(), QString::fromLatin1(kCodeOutcomeUnconfirmed), e.extra());
        throw;
    }
}
}  // namespace

Json _sync_bet_submit(const Json& body, bet_service::BetService& bets, const std::string& idempotency_key,
                      long long entry_id) {
    const std::string content = strip(op::text_field(body, "bet_content"));
    const long long customer = resolved_customer(op::int_field(body, "customer_id"));
    if (content.empty()) throw ApiError(QStringLiteral("下单参数不完整"));
    if (customer <= 0) throw coded("客户尚未同步到云端", write_outcome::kCodeDependencyPending);
    const Json stored = op::list_field(body, "parsed_data");
    const Json lines = replay_lines(bets, body, content, stored, "", true);
    if (entry_id > 0) {
        Json sending = body;
        sending["parsed_data"] = lines;
        seal_before_sending(entry_id, &sending);
    }
    std::string hash = op::text_field(body, "content_hash");
    if (hash.empty()) hash = bet_service::BetService::bet_content_hash(qs(content)).toStdString();
    bet_service::SubmitOptions so;
    so.content_hash = qs(hash);
    so.idempotency_key = qs(idempotency_key);
    so.timeout = _SYNC_BET_SUBMIT_TIMEOUT;
    so.connect_timeout = _SYNC_BET_SUBMIT_CONNECT;
    so.leave_bump_to_caller = true;  // one bump, after the entry is marked
    try {
        return bets.submit_bet(customer, qs(content), lines, so);
    } catch (const ApiError& e) {
        if (api_client::sent_without_reply(e)) throw _submit_outcome_unknown(e);
        throw;
    }
}

Json _sync_bet_submit_multi(const Json& body, bet_service::BetService& bets, const std::string& idempotency_key,
                            long long entry_id) {
    const Json segments = op::list_field(body, "items");
    if (segments.empty()) throw ApiError(QStringLiteral("没有可同步的多段下单"));
    Json items = Json::array();
    std::vector<long long> queued_parts;  // per item: its part as queued, or -1
    long long n = 0;
    for (const Json& seg : segments) {
        ++n;
        const std::string content = strip(op::text_field(seg, "bet_content"));
        if (content.empty()) continue;
        queued_parts.push_back(seg.is_object() && seg.contains(op::kSegmentPart) ? op::int_field(seg, op::kSegmentPart)
                                                                                  : -1);
        const long long customer = resolved_customer(op::int_field(seg, "customer_id"));
        if (customer <= 0) throw coded("第" + std::to_string(n) + "段客户尚未同步到云端", write_outcome::kCodeDependencyPending);
        Json segment = seg;
        if (values::truthy_at(body, op::kOutcomeUnknown)) segment[op::kOutcomeUnknown] = true;
        const Json lines = replay_lines(bets, segment, content, op::list_field(seg, "parsed_data"),
                                        "第" + std::to_string(n) + "段", false);
        std::string hash = op::text_field(seg, "content_hash");
        if (hash.empty()) hash = bet_service::BetService::bet_content_hash(qs(content)).toStdString();
        const long long index = op::int_field(seg, "index");
        Json item = Json::object();
        item["index"] = index != 0 ? index : n;
        item["customer_id"] = customer;
        item["bet_content"] = content;
        item["parsed_data"] = lines;
        item["content_hash"] = hash;
        items.push_back(std::move(item));
    }
    if (items.empty()) throw ApiError(QStringLiteral("没有可同步的多段下单"));
    if (entry_id > 0) {
        // Each segment keeps the lines it is sent with.
        Json sending = body;
        Json segs = Json::array();
        std::size_t at = 0;
        for (const Json& seg : segments) {
            Json copy = seg;
            if (copy.is_object() && !strip(op::text_field(seg, "bet_content")).empty() && at < items.size())
                copy["parsed_data"] = items[at++]["parsed_data"];
            segs.push_back(std::move(copy));
        }
        sending["items"] = std::move(segs);
        seal_before_sending(entry_id, &sending);
    }

    // The parts, each one request under a key of its own. A batch queued too
    // big for one request carries each segment's part as queued; one queued
    // before that is cut in parts of the size here.
    const std::size_t size = static_cast<std::size_t>(bet_service::MULTI_SEGMENT_BATCH_MAX);
    const bool fixed = std::all_of(queued_parts.begin(), queued_parts.end(), [](long long p) { return p >= 0; });
    std::vector<std::pair<long long, std::vector<std::size_t>>> parts;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const long long number = fixed ? queued_parts[i] : static_cast<long long>(i / size);
        auto it = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == number; });
        if (it == parts.end()) {
            parts.push_back({number, {}});
            it = parts.end() - 1;
        }
        it->second.push_back(i);
    }
    const bool split = fixed || items.size() > size;
    long long count = 0;
    double total = 0.0;
    Json last = Json::object();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const auto& [number, at] = parts[k];
        Json part = Json::array();
        for (std::size_t i : at) part.push_back(items[i]);
        const bool last_part = k + 1 == parts.size();
        bet_service::BatchOptions bo;
        if (!idempotency_key.empty())
            bo.idempotency_key = qs(split ? idempotency_key + ":c" + std::to_string(number) : idempotency_key);
        bo.timeout = bet_service::multi_segment_submit_timeout_sec(static_cast<int>(part.size()));
        bo.connect_timeout = _SYNC_BET_SUBMIT_CONNECT;
        // Earlier parts are writes of their own: booked even if a later one fails.
        bo.leave_bump_to_caller = last_part;
        Json reply;
        try {
            reply = bets.submit_multi_bets(part, bo);
        } catch (const ApiError& e) {
            if (api_client::sent_without_reply(e)) throw _submit_outcome_unknown(e);
            throw;
        }
        // A part booked is done whatever becomes of the rest: its segments
        // leave the entry, so that no row offers them as unsent or refused.
        if (fixed && entry_id > 0 && !last_part) drop_booked_part(entry_id, number);
        const long long c = op::int_field(reply, "count");
        count += c != 0 ? c : static_cast<long long>(part.size());
        total += op::real_field(reply, "total_amount");
        last = reply.is_object() ? reply : Json::object();
    }
    Json combined = last;
    combined["success"] = true;
    combined["count"] = count;
    combined["total_amount"] = total;
    return combined;
}

void _remap_temp_customer_id(long long temp_id, long long real_id) {
    if (temp_id >= 0 || real_id <= 0) return;
    // The orders that name the temporary id, from the store's index of
    // customers, a few under each hold of the store lock: a hold costs its
    // few orders, not the queue nor the customer's orders. Between two holds
    // the lock is let go for a moment, so that a thread waiting for it (the
    // status line's counts, a submit) takes it: a mutex is not handed over,
    // and taking it again at once would keep it. A rewritten order leaves the
    // index of the temporary id; one queued meanwhile is resolved at its own send.
    const std::vector<std::string> waiting = {local_store::kPending, local_store::kFailed, local_store::kSending};
    constexpr std::size_t kPage = 8;
    std::optional<long long> before;
    for (long long rewritten = 0;;) {
        const std::size_t found = on_store([&] {
            const auto entries = local_store::outbox_list_customer_orders(temp_id, waiting, kPage, before);
            for (const OutboxEntry& entry : entries) {
                const long long id = values::int_or(values::get(entry, "id"), 0);
                before = id;
                const std::string kind = values::text_or_empty(values::get(entry, "op"));
                Json payload = _payload(entry);
                bool changed = false;
                if (kind == op::kSubmit) {
                    if (op::int_field(payload, "customer_id") == temp_id) {
                        payload["customer_id"] = real_id;
                        changed = true;
                    }
                } else if (kind == op::kSubmitMulti) {
                    Json segments = Json::array();
                    for (const Json& seg : op::list_field(payload, "items")) {
                        Json copy = seg.is_object() ? seg : Json::object();
                        if (op::int_field(copy, "customer_id") == temp_id) {
                            copy["customer_id"] = real_id;
                            changed = true;
                        }
                        segments.push_back(std::move(copy));
                    }
                    if (changed) payload["items"] = std::move(segments);
                }
                if (changed) {
                    local_store::outbox_replace_payload(id, payload);
                    ++rewritten;
                }
            }
            return entries.size();
        });
        if (found < kPage) return;
        // No store lock held here.
        step("remap", rewritten);
        std::this_thread::sleep_for(kRemapPause);
    }
}

// ---- test seams ----

void _set_retry_delay_for_tests(double seconds) { g_retry_delay.store(seconds < 0 ? _RETRY_NO_PROGRESS_SEC : seconds); }

void reset_retry_spacing() {
    std::lock_guard lk(g_spacing_mu);
    g_failed_passes = 0;
    g_hold_until = {};
    // The armed wake was for the old pause: it is dropped with it.
    ++g_wake.generation;
    g_wake.armed = false;
    g_wake.owner = nullptr;
    g_wake.owner_given = false;
}

double _retry_pause_for_tests() { return held_for(); }

bool _wake_armed_for_tests() {
    std::lock_guard lk(g_spacing_mu);
    return g_wake.armed;
}

void _set_retry_bound_for_tests(double seconds) { g_retry_bound.store(seconds < 0 ? _RETRY_BOUND_SEC : seconds); }

bool _is_busy_for_tests() {
    std::lock_guard lk(_busy_lock);
    return _busy;
}

void _set_step_hook_for_tests(std::function<void(const char*, long long)> hook) { g_step_hook = std::move(hook); }

void _reset_for_tests() {
    {
        std::lock_guard lk(_busy_lock);
        _busy = false;
        _pending_kick = false;
    }
    reset_retry_spacing();
}

}  // namespace outbox_worker
