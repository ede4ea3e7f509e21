/*
 * Queues writes in a local store, replays them against a fake HTTP server, and checks what the
 * server booked, how often, and which status the entry ended in. The fixture opens a session and a
 * store, and the tests fill the outbox through the repository. They then either run a pass
 * directly and read its counts, or kick the worker and pump the event loop until it is idle.
 * Request handlers run outside the test's thread, so state they share with a test is atomic,
 * locked or held by a shared pointer. Teardown drains running passes before it closes the store
 * and the server.
 */
#include "services/outbox_worker.h"

#include "app/atomic_file.h"

#include "app/values.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/outbox_payloads.h"
#include "services/repository.h"
#include "services/session.h"
#include "tests/services/support_event_wait.h"
#include "tests/services/support_local_store.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using outbox_worker::Json;
using testdouble::RecordedRequest;
using testdouble::Reply;

namespace {

using namespace std::chrono_literals;

// A door that holds a request on the server until the test opens it. Shared
// with the handler (std::shared_ptr): the handler thread leaves it after the
// test saw the reply, an order TSan cannot see through the socket.
class Gate {
public:
    // The arrival is counted before the wait begins, so a test that sees it knows the request is
    // inside the handler and has no reply yet. Once the door is open, later requests pass straight
    // through, because open_ does not go back to false.
    void wait_here() {
        std::unique_lock lk(mu_);
        ++arrived_;
        // Two kinds of waiter share cv_: held requests wait for open_, the test waits for
        // arrived_. Waking a single waiter could pick a held request and leave the test asleep
        // until its bound, hence notify_all.
        cv_.notify_all();
        cv_.wait(lk, [&] { return open_; });
    }
    // Returns false when the bound runs out instead of hanging the run, so callers wrap it in
    // ASSERT_TRUE. The number n is a running total of arrivals, not of requests held at this
    // moment.
    bool wait_arrived(int n, std::chrono::milliseconds bound = 5s) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, bound, [&] { return arrived_ >= n; });
    }
    void open() {
        std::lock_guard lk(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

// The "from" field tells where booked lines came from: these carry "stored", those of the
// fixture's parse() carry "server". The number n is both amount and total, so the segments of a
// batch differ: segments 1 and 2 together come to 3.
Json stored_lines(int n) {
    return Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"}, {"amount", n},
                             {"total", n}, {"from", "stored"}}});
}

// Members are built in the order they are declared and destroyed in reverse. The model is built on
// server_ and must therefore follow it. The handlers installed here capture this, so they have to
// be gone before the members are.
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<testsupport::ServiceSession>(server_.api_base(), "tok");
        // The name matters: a test that switches to another user's store opens "replay" again to
        // find its first entries.
        local_store::open_store(QStringLiteral("replay"));
        server_.on("POST", "parse_bet.php", [this](const RecordedRequest& r) { return parse(r); });
        // The list is appended under mu_, so statuses() can copy it while a pass is reporting,
        // whichever thread the report comes from.
        outbox_worker::set_status_handler([this](const QString& t) {
            std::lock_guard lk(mu_);
            statuses_.push_back(t.toStdString());
        });
        outbox_worker::set_bet_synced_handler([this] { ++synced_; });
        // A quarter of a second keeps retries quick yet measurable. The test of the pause expects
        // at least 200 ms between a failed pass and the next, and then pumps 400 ms to outlast one
        // more delayed kick.
        outbox_worker::_set_retry_delay_for_tests(0.25);
        // The spacing lives in the worker, outside the fixture. A pause left by an earlier failure
        // would hold back the first kick of the next test.
        outbox_worker::reset_retry_spacing();
    }
    // The wait comes first, because a running pass still uses the store, the server and the
    // handlers that capture this. It is an EXPECT and not an ASSERT: a pass that hangs fails the
    // test, but the cleanup below must run all the same.
    void TearDown() override {
        EXPECT_TRUE(testsupport::pump_until(
            [] { return !outbox_worker::_is_busy_for_tests() && api_worker::live_worker_count() == 0; }));
        outbox_worker::set_status_handler({});
        outbox_worker::set_bet_synced_handler({});
        outbox_worker::_set_retry_delay_for_tests(-1);
        outbox_worker::_set_retry_bound_for_tests(-1);
        outbox_worker::reset_retry_spacing();
        local_store::close_store();
        session_->end_session();  // closes the client's kept connections first
        server_.stop();
        session_.reset();
    }

    // Stands in for the parse endpoint with three outcomes. While parse_down_ is above zero, a
    // call uses up one unit and gets a gateway page, so setting it to 1 breaks exactly the next
    // parse. Text containing "坏" is refused by the endpoint itself, in its envelope. Other text
    // gets one fixed line, whatever it says.
    Reply parse(const RecordedRequest& r) {
        parse_calls_++;
        if (parse_down_ > 0) {
            --parse_down_;
            return Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
        }
        const std::string content = r.json().value("content", std::string());
        if (content.find("坏") != std::string::npos) return Reply::fail("无法识别的下注内容");
        return Reply::ok({{"parsed_data", Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"},
                                                              {"bet_data", "05"}, {"amount", 10}, {"total", 10},
                                                              {"from", "server"}}})}});
    }

    // Returns the outbox id of the new entry. A negative customer stands for one created offline
    // whose real id is not known yet. Passing an empty array as lines leaves the pass nothing to
    // fall back on when the parse fails.
    long long queue(const std::string& content, long long customer = 7, Json lines = stored_lines(1)) {
        repository::BetSubmitRequest r;
        r.customer_id = customer;
        r.bet_content = content;
        r.parsed_data = std::move(lines);
        return repository::enqueue_bet_submit(r);
    }
    // The texts must match those of texts() with the same prefix, since expect_booked_once()
    // compares the two. With the number at the end they are distinct within a call.
    std::vector<long long> queue_many(int n, const std::string& prefix = "香港 特码 05 10元 #") {
        std::vector<long long> ids;
        for (int i = 0; i < n; ++i) ids.push_back(queue(prefix + std::to_string(i)));
        return ids;
    }
    // Segment i belongs to customer 100 + i and has amount i. The first part of a hundred
    // therefore covers customers 101 to 200, and segment 120 is customer 220. The texts "段1", "段2"
    // and so on repeat from batch to batch, so tests with several batches tell orders apart by key
    // and customer.
    long long queue_batch(int segments) {
        Json items = Json::array();
        for (int i = 1; i <= segments; ++i)
            items.push_back(Json{{"index", i},
                                 {"customer_id", 100 + i},
                                 {"customer_name", "客"},
                                 {"customer_type", "buyer"},
                                 {"bet_content", "段" + std::to_string(i)},
                                 {"parsed_data", stored_lines(i)},
                                 {"content_hash", ""}});
        return repository::enqueue_bet_submit_multi(items);
    }

    // The entry must exist in the store that is open now, as the result is dereferenced without a
    // check. After a switch of stores the same id can mean a different entry.
    static std::string status_of(long long id) { return local_store::outbox_get(id)->at("status"); }
    static long long attempts_of(long long id) { return local_store::outbox_get(id)->at("attempts"); }

    // Every text booked exactly once, and nothing else booked.
    void expect_booked_once(const std::vector<std::string>& texts) {
        std::map<std::string, int> seen;
        for (const auto& o : model_.orders()) ++seen[o.bet_content];
        // The total and the count per text work together: the total rules out extra orders, the
        // loop rules out missing or doubled ones. A missing text reads as 0, because the map
        // creates it on access. The texts must be distinct and must cover the model's whole order
        // list, not just those of one pass.
        EXPECT_EQ(model_.order_count(), texts.size());
        for (const auto& t : texts) EXPECT_EQ(seen[t], 1) << t;
    }
    std::vector<std::string> texts(int n, const std::string& prefix = "香港 特码 05 10元 #") {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    }
    // Hands out a copy taken under the lock, so callers can search it or index into it while a
    // pass goes on reporting.
    std::vector<std::string> statuses() {
        std::lock_guard lk(mu_);
        return statuses_;
    }
    // Counts passes begun, by the opening words of their status. rfind with position 0 matches at
    // the start alone: "正在写入（待写入 3 条）…" counts, "写入完成：成功 3，待确认 1 条" does not.
    int starts() {
        int n = 0;
        for (const auto& s : statuses())
            if (s.rfind("正在写入（", 0) == 0) ++n;
        return n;
    }
    // Asks for both signs of rest, the worker's busy flag and the number of live workers, so that
    // no thread still winding up counts as finished. It does not wait itself; tests call it inside
    // pump_until, which keeps the event loop turning.
    bool idle() { return !outbox_worker::_is_busy_for_tests() && api_worker::live_worker_count() == 0; }

    testsupport::StoreSandbox sandbox_;
    testdouble::FakeServer server_;
    testdouble::FakeBetsModel model_{server_};
    // Held by pointer so that teardown can destroy the session at a chosen moment, and so that a
    // test can replace it with one that talks through a relay.
    std::unique_ptr<testsupport::ServiceSession> session_;
    // Atomic, since the test sets it on its own thread while the parse handler counts it down on
    // the server's.
    std::atomic<int> parse_down_{0};
    std::atomic<int> parse_calls_{0};
    std::atomic<int> synced_{0};
    std::mutex mu_;
    std::vector<std::string> statuses_;
};

// ---- single orders ----

TEST_F(ReplayTest, QueuedOrdersReachTheServerOnceUnderTheirOwnKeysWithTheServersLines) {
    const auto ids = queue_many(3);
    const auto stats = outbox_worker::process_pending_sync(10);
    // Three entries, three done, and the same three counted as synced bets. The sum of the other
    // counters being 0 shows that no entry was counted under a second heading.
    EXPECT_EQ(stats.done, 3);
    EXPECT_EQ(stats.bet_synced, 3);
    EXPECT_EQ(stats.failed + stats.conflict + stats.skipped, 0);
    expect_booked_once(texts(3));
    // Orders are compared by position, so the loop also requires that the entries reach the server
    // in the order they were queued.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(status_of(ids[i]), "done");
        const auto o = model_.orders()[i];
        EXPECT_EQ(o.idempotency_key, local_store::outbox_get(ids[i])->at("idempotency_key"));
        // The entry was queued with lines marked "stored". Finding "server" here proves that the
        // pass parsed the text again and sent the fresh lines.
        EXPECT_EQ(o.parsed_data[0].at("from"), "server");
        EXPECT_EQ(o.content_hash.size(), 32u);  // computed, the stored hash was empty
    }
    EXPECT_FALSE(local_store::is_dirty());  // the pass sealed the store once at its end
}

// A kick's burst ends with one whole seal of the store, which takes long on a
// large store: the window hears that the last order is done before it, not
// after. The seal waits here until the report is seen (at most 10 s).
TEST_F(ReplayTest, AKicksReportComesBeforeTheWholeSealThatEndsItsBurst) {
    const auto ids = queue_many(2);
    // The hook runs on the pass's side while the test reads from its own, so the state is shared
    // by pointer and guarded by its mutex. The two counters separate "a seal happened" from "a
    // seal happened after the report".
    struct Seal {
        std::mutex mu;
        std::condition_variable cv;
        bool reported = false;
        int seals = 0;
        int after_report = 0;
    };
    auto seal = std::make_shared<Seal>();
    atomic_file::set_fault_hook_for_tests([seal](std::string_view stage, const std::filesystem::path&) {
        // The hook is called for several stages of a file write. Counting the rename alone gives
        // one count for one whole write.
        if (stage != "rename") return;
        std::unique_lock lk(seal->mu);
        ++seal->seals;
        // If the report does not come, the wait gives up after 10 s and after_report stays 0. The
        // test then fails on that count instead of blocking the worker for good.
        seal->cv.wait_for(lk, 10s, [&] { return seal->reported; });
        if (seal->reported) ++seal->after_report;
    });
    outbox_worker::kick_outbox_async();
    // The bound of 15 s is longer than the seal's 10 s on purpose. If the seal ran first, it would
    // time out, the report would still arrive in time, and the failure would show at the count of
    // after_report with its own message.
    ASSERT_TRUE(testsupport::pump_until([&] {
        const auto all = statuses();
        return std::find(all.begin(), all.end(), "已准备就绪") != all.end();
    }, 15s));
    // Read while the seal still waits, and not under its lock: the seal
    // holds the store's file lock, the reads take the store's.
    EXPECT_EQ(synced_.load(), 1);
    for (long long id : ids) EXPECT_EQ(status_of(id), "done");
    {
        std::lock_guard lk(seal->mu);
        EXPECT_EQ(seal->after_report, 0);
        seal->reported = true;
    }
    seal->cv.notify_all();
    ASSERT_TRUE(testsupport::pump_until([&] { return idle(); }));
    // The hook is set for the whole process, so it is removed once nothing writes any more and
    // before a later test seals its store.
    atomic_file::set_fault_hook_for_tests(nullptr);
    std::lock_guard lk(seal->mu);
    EXPECT_EQ(seal->seals, 1);
    EXPECT_EQ(seal->after_report, 1) << "the burst's seal ran before its report";
    EXPECT_FALSE(local_store::is_dirty()) << "the burst is sealed still";
}

// Five mirror keys of different kinds are stored beside one unrelated key. That "other:1" survives
// shows the pass picks what it drops and does not empty the cache. The version is compared
// exactly, so one bump too many fails as well as a missing one.
TEST_F(ReplayTest, EveryReplayedWriteBumpsTheBusinessDataOnceAndDropsItsMirrors) {
    const std::vector<std::string> dropped = {"tm_risk_mirror:1", "bet_details:9", "settlement:1:x", "reconcile:x",
                                              "bets_list:x"};
    for (const auto& k : dropped) local_store::put_cache_blob(k, 1);
    local_store::put_cache_blob("other:1", 1);
    queue_many(3);
    const long long v0 = data_cache::business_data_version();
    EXPECT_EQ(outbox_worker::process_pending_sync(10).done, 3);
    EXPECT_EQ(data_cache::business_data_version(), v0 + 3);
    for (const auto& k : dropped) EXPECT_FALSE(local_store::get_cache_blob(k)) << k;
    EXPECT_TRUE(local_store::get_cache_blob("other:1"));

    // A batch sent in three parts: each part is a write of its own.
    queue_batch(250);
    const long long v1 = data_cache::business_data_version();
    EXPECT_EQ(outbox_worker::process_pending_sync(10).done, 1);
    // The batch counts as one done entry but bumps the version three times: 250 segments go out as
    // 100, 100 and 50.
    EXPECT_EQ(data_cache::business_data_version(), v1 + 3);

    // Undos: one the server makes, one of a bet it no longer has.
    repository::BetUndoRequest u;
    u.bet_raw_id = model_.seed(7, "已下的单", stored_lines(1));
    repository::enqueue_bet_undo(u);
    u.bet_raw_id = 424242;
    repository::enqueue_bet_undo(u);
    const long long v2 = data_cache::business_data_version();
    EXPECT_EQ(outbox_worker::process_pending_sync(10).done, 2);
    // The undo of bet 424242 is answered with NOT_FOUND, which still ends the entry as done and
    // bumps the version. The two undos therefore give two bumps.
    EXPECT_EQ(data_cache::business_data_version(), v2 + 2);
}

// The server refuses every replay while kicks come every 10 ms (a busy
// window): passes move further apart, twice the pause each time up to the
// bound; once the server answers, the next pass delivers the order once. A
// new write ends the pause.
TEST_F(ReplayTest, AFailingServerGetsPassesFurtherApartAndTheNextPassAfterItAnswersDelivers) {
    using Clock = std::chrono::steady_clock;
    // Seven refusals have six pauses between them: 0.04, 0.08, 0.16, 0.32, 0.32 and 0.32 s. That
    // covers the doubling and also shows that the bound holds once it is reached.
    constexpr double first = 0.04, bound = 0.32;
    outbox_worker::_set_retry_delay_for_tests(first);
    outbox_worker::_set_retry_bound_for_tests(bound);
    // Shared with the handler, which the server may still call after the test body.
    struct Seen {
        std::mutex mu;
        std::vector<Clock::time_point> refused;
        int answered = 0;
        std::atomic<bool> refuse{true};
    };
    auto seen = std::make_shared<Seen>();
    server_.on("POST", "bets.php", [seen, this](const RecordedRequest& r) {
        {
            // Flag, time stamp and count change under one lock, so a request counts as refused or
            // as answered and not as both. The block ends before model_.serve(), which keeps the
            // lock out of the booking.
            std::lock_guard lk(seen->mu);
            if (seen->refuse) {
                seen->refused.push_back(Clock::now());
                return Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
            }
            ++seen->answered;
        }
        return model_.serve(r);
    });
    const long long id = queue("退避单");
    QTimer kicker;
    QObject::connect(&kicker, &QTimer::timeout, [] { outbox_worker::kick_outbox_async(); });
    kicker.start(10);
    ASSERT_TRUE(testsupport::pump_until([&] {
        std::lock_guard lk(seen->mu);
        return seen->refused.size() >= 7;
    }, std::chrono::seconds(30)));
    {
        std::lock_guard lk(seen->mu);
        // Each pause at least as long as planned (a loaded machine only makes them longer).
        double planned = first;
        for (std::size_t i = 1; i < seen->refused.size(); ++i) {
            const double gap = std::chrono::duration<double>(seen->refused[i] - seen->refused[i - 1]).count();
            // The five percent allow for the stamps being taken on arrival at the server rather
            // than where the pause is timed. There is no upper limit, since a slow machine may
            // stretch a pause.
            EXPECT_GE(gap, planned * 0.95) << "pause " << i;
            planned = std::min(planned * 2, bound);
        }
    }
    // Between two passes: the order waits as before, the next pass is held.
    ASSERT_TRUE(testsupport::pump_until(
        [] { return !outbox_worker::_is_busy_for_tests() && outbox_worker::_retry_pause_for_tests() > 0; }));
    EXPECT_EQ(status_of(id), "pending");

    // The server answers: the next pass delivers, once.
    seen->refuse = false;
    ASSERT_TRUE(testsupport::pump_until([&] { return status_of(id) == "done"; }, std::chrono::seconds(30)));
    {
        std::lock_guard lk(seen->mu);
        // The timer went on kicking every 10 ms while the order was being delivered, so one
        // answered request shows that those kicks sent nothing twice.
        EXPECT_EQ(seen->answered, 1);
    }
    EXPECT_EQ(model_.order_count(), 1u);
    EXPECT_EQ(outbox_worker::_retry_pause_for_tests(), 0);  // a success starts over

    // Failing again, then a new write: no pause left, the write goes at once.
    seen->refuse = true;
    // Queued without a kick of its own; the timer still running starts the pass that fails and
    // brings the pause back.
    queue("再次失败");
    ASSERT_TRUE(testsupport::pump_until([] { return outbox_worker::_retry_pause_for_tests() > 0; },
                                        std::chrono::seconds(30)));
    kicker.stop();
    repository::kick_outbox_after_local_write();
    EXPECT_EQ(outbox_worker::_retry_pause_for_tests(), 0);
}

// A long outage armed a long wake; then a new write goes at once, and when its
// pass fails too, the retry comes after the first spacing, not when the
// outage's wake would have fired.
TEST_F(ReplayTest, ANewWriteWhosePassFailsRetriesAfterTheFirstSpacingNotTheOutagesWake) {
    // The figures are far apart so that the outcome is clear: a retry after the first spacing
    // comes at about 0.1 s, the outage's wake at 6 s. The third start has to come within 3 s,
    // which the old wake could not manage.
    constexpr double outage_pause = 6.0, first = 0.1;
    outbox_worker::_set_retry_bound_for_tests(outage_pause);
    outbox_worker::_set_retry_delay_for_tests(outage_pause);  // the pause the outage has grown to
    server_.reply("POST", "bets.php", Reply::raw(502, "<html>Bad Gateway</html>", "text/html"));
    queue("停电时的单");
    outbox_worker::kick_outbox_async();
    // Waiting for idle alone would not do: the test needs the long wake armed before it changes
    // the spacing, or there would be no old wake to outrun.
    ASSERT_TRUE(testsupport::pump_until([&] {
        return starts() == 1 && idle() && outbox_worker::_wake_armed_for_tests();
    }));
    EXPECT_GT(outbox_worker::_retry_pause_for_tests(), first);

    outbox_worker::_set_retry_delay_for_tests(first);
    queue("新单");
    repository::kick_outbox_after_local_write();
    outbox_worker::kick_outbox_async();  // the session's kick (no session in this test)
    ASSERT_TRUE(testsupport::pump_until([&] { return starts() == 2 && idle(); }));
    const auto failed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::pump_until([&] { return starts() == 3; }, std::chrono::seconds(3)))
        << "the retry waited for the outage's wake";
    // The lower limit keeps the retry from coming at once. It is 90 ms and not 100, because
    // failed_at is read after the pass ended, when the spacing has already begun.
    EXPECT_GE(std::chrono::steady_clock::now() - failed_at, std::chrono::milliseconds(90));
}

// The pause holds a kick when a session ends: its window goes, the next
// session's store has writes waiting, and the next session kicks while the
// pause lasts (its window, or the session start without one). The wake is
// the new session's: the writes go when the pause ends, with no other kick.
TEST_F(ReplayTest, AKickHeldByThePauseGoesForTheNextSessionWhenTheFirstOnesWindowIsGone) {
    constexpr double pause = 1.5;
    // The second round starts in the store the first one left open. Spacing and server reply are
    // set anew, and the starts are counted from starts_before, so the rounds do not depend on each
    // other's totals.
    for (const bool new_window : {true, false}) {
        SCOPED_TRACE(new_window ? "kicked by the new window" : "kicked by the session start");
        outbox_worker::reset_retry_spacing();
        outbox_worker::_set_retry_delay_for_tests(pause);
        server_.reply("POST", "bets.php", Reply::raw(502, "<html>Bad Gateway</html>", "text/html"));
        queue("旧会话的单");
        auto old_window = std::make_unique<QObject>();
        const int starts_before = starts();
        outbox_worker::kick_outbox_async(old_window.get());
        ASSERT_TRUE(testsupport::pump_until([&] {
            return starts() == starts_before + 1 && idle() && outbox_worker::_wake_armed_for_tests();
        }));

        // The session ends with its window; the next one opens its own store.
        old_window.reset();
        local_store::close_store();
        // The order that failed stays behind in the closed store. Each round opens a store under a
        // name of its own, so the one entry waiting there is the new session's, and the model must
        // grow by exactly one.
        local_store::open_store(QString::fromLatin1(new_window ? "replay-next-a" : "replay-next-b"));
        server_.on("POST", "bets.php", [this](const RecordedRequest& r) { return model_.serve(r); });
        const long long id = queue("新会话的单");
        const std::size_t booked = model_.order_count();
        auto window = std::make_unique<QObject>();
        ASSERT_GT(outbox_worker::_retry_pause_for_tests(), 0);
        outbox_worker::kick_outbox_async(new_window ? window.get() : nullptr);
        // Read right after the kick, with no events pumped in between, and while the pause is
        // known to be above zero.
        EXPECT_EQ(starts(), starts_before + 1);  // held by the pause
        ASSERT_TRUE(testsupport::pump_until([&] { return status_of(id) == "done"; }, std::chrono::seconds(10)));
        EXPECT_EQ(model_.order_count(), booked + 1);
        ASSERT_TRUE(testsupport::pump_until([&] { return idle(); }));
    }
}

// The heartbeat's kick on the GUI thread while another thread holds the
// store lock for long (a large mirror being written): the kick returns at
// once; its pass waits on its worker and delivers once the lock is free.
TEST_F(ReplayTest, AKickWhileTheStoreLockIsHeldElsewhereReturnsAtOnce) {
    const long long id = queue("锁单");
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false, release = false;
    // This thread takes the store lock first and reports holding afterwards, so the kick below
    // surely meets a held lock. Until release is set, the test must not touch the store itself, or
    // it would block behind the same lock.
    std::thread holder([&] {
        std::lock_guard store(local_store::_lock());
        std::unique_lock lk(mu);
        holding = true;
        cv.notify_all();
        // The wait gives up mu while it sleeps but not the store lock, which the outer guard keeps
        // until the thread ends.
        cv.wait(lk, [&] { return release; });
    });
    {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return holding; });
    }
    const auto t0 = std::chrono::steady_clock::now();
    outbox_worker::kick_outbox_async();
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The limit is generous for a call that merely starts a worker, and tells it clearly from one
    // that waits for the lock, since the lock is not released before this check.
    EXPECT_LT(took, 100.0);
    EXPECT_TRUE(outbox_worker::_is_busy_for_tests());  // the pass started, on its worker
    {
        std::lock_guard lk(mu);
        release = true;
        cv.notify_all();
    }
    holder.join();
    ASSERT_TRUE(testsupport::pump_until([&] { return status_of(id) == "done"; }));
    EXPECT_EQ(model_.order_count(), 1u);
}

TEST_F(ReplayTest, NetworkFailureAtEachStepLeavesTheOrderWaitingAndTheNextPassDeliversItOnce) {
    // Each fault hits one step of a single pass. With stored lines, a failed parse is no obstacle
    // and the order goes out with them; without lines it has to wait. In the last case the server
    // books the order but its reply is lost, so the second pass sends it again and the server
    // recognises the key.
    struct Case {
        const char* name;
        bool with_lines;
        std::function<void()> fault;
        const char* first_status;  // after the faulty pass
        const char* line_source;   // of the booked order
    } cases[] = {
        {"re-parse down, lines stored: sent with them", true, [this] { parse_down_ = 1; }, "done",
         "stored"},
        {"re-parse down, no lines: waits", false, [this] { parse_down_ = 1; }, "pending", "server"},
        {"submit down: waits", true, [this] { model_.refuse_write_requests({1}); }, "pending", "server"},
        {"reply lost after booking: waits, then deduplicated", true,
         [this] { model_.lose_replies_after_booking(1); }, "pending", "server"},
    };
    int n = 0;
    std::vector<std::string> all;
    for (const auto& c : cases) {
        const std::string text = std::string("case ") + std::to_string(n++);
        all.push_back(text);
        const long long id = queue(text, 7, c.with_lines ? stored_lines(1) : Json::array());
        c.fault();
        outbox_worker::process_pending_sync(10);
        EXPECT_EQ(status_of(id), c.first_status) << c.name;
        if (std::string(c.first_status) == "pending") {
            // Zero attempts after a failed pass is the heart of this check: if outages counted, a
            // long one would use up the attempts of a sound order and turn it into a conflict.
            EXPECT_EQ(attempts_of(id), 0) << c.name << ": an outage is no refusal";
            outbox_worker::process_pending_sync(10);
            EXPECT_EQ(status_of(id), "done") << c.name;
        }
        const auto orders = model_.orders();
        ASSERT_FALSE(orders.empty());
        EXPECT_EQ(orders.back().bet_content, text) << c.name;
        EXPECT_EQ(orders.back().parsed_data[0].at("from"), c.line_source) << c.name;
    }
    expect_booked_once(all);
    EXPECT_EQ(model_.duplicate_count(), 1);  // only the lost reply was sent twice
}

// Only a refusal counts an attempt; an outage leaves the count as it was.
TEST_F(ReplayTest, FailurePolicyDecidesTheNewStatusAndCountsOnlyRefusals) {
    // A refusal without a code is given three tries: earlier counts 0 and 1 end as "failed", 2
    // ends as "conflict". Certain codes and the text "无法删除" go to "conflict" on the first try.
    // Gateway and server errors stay "pending" however many attempts were counted before, here 7
    // and 4.
    struct Case {
        const char* name;
        Reply reply;
        int earlier_attempts;
        const char* status;
    } cases[] = {
        {"refusal without code, first failure", Reply::fail("余额不足"), 0, "failed"},
        {"refusal without code, second failure", Reply::fail("余额不足"), 1, "failed"},
        {"refusal without code, third failure", Reply::fail("余额不足"), 2, "conflict"},
        {"CONFLICT at once", Reply::fail("重复", "CONFLICT", 409), 0, "conflict"},
        {"NOT_FOUND at once", Reply::fail("客户不存在", "NOT_FOUND", 404), 0, "conflict"},
        {"text 无法删除 at once", Reply::fail("客户已有订单无法删除"), 0, "conflict"},
        {"gateway failure never conflicts", Reply::raw(503, "down"), 7, "pending"},
        {"server error without code waits", Reply::raw(500, "{}"), 4, "pending"},
    };
    for (const auto& c : cases) {
        server_.reply("POST", "bets.php", c.reply);
        const long long id = queue(c.name);
        // The last argument makes the update count an attempt, which builds up the history without
        // sending anything. The status stays "pending", so the next pass picks the entry up.
        for (int i = 0; i < c.earlier_attempts; ++i) local_store::outbox_update(id, "pending", "earlier", true);
        const auto stats = outbox_worker::process_pending_sync(10);
        EXPECT_EQ(status_of(id), c.status) << c.name;
        const std::string st = c.status;
        // For example, two earlier attempts and a third refusal give 3, while the gateway failure
        // with 7 earlier attempts stays at 7.
        EXPECT_EQ(attempts_of(id), c.earlier_attempts + (st == "pending" ? 0 : 1)) << c.name;
        EXPECT_EQ(stats.done, 0) << c.name;
        EXPECT_EQ(stats.conflict, st == "conflict" ? 1 : 0) << c.name;
        EXPECT_EQ(stats.skipped, st == "pending" ? 1 : 0) << c.name;
        EXPECT_EQ(stats.failed, st == "failed" ? 1 : 0) << c.name;
        local_store::outbox_update(id, "conflict");  // out of the way of the next case
    }
}

// Three inputs and three ends after one pass. Text the parser refuses is a conflict at once,
// unlike a refusal without a code from the order endpoint. The temporary customer leaves its order
// pending. Text of nothing but spaces counts as missing and fails. None of the three reaches the
// model.
TEST_F(ReplayTest, ParseRefusalsAndMissingCustomersEndAsTheirCodesSay) {
    const long long refused = queue("坏的内容");
    const long long orphan = queue("客户未同步", -3);
    const long long empty = queue("   ");
    outbox_worker::process_pending_sync(10);
    EXPECT_EQ(status_of(refused), "conflict");
    EXPECT_EQ(local_store::outbox_get(refused)->at("last_error"), "无法识别的下注内容");
    EXPECT_EQ(status_of(orphan), "pending");
    EXPECT_EQ(local_store::outbox_get(orphan)->at("last_error"), "客户尚未同步到云端");
    EXPECT_EQ(status_of(empty), "failed");
    EXPECT_EQ(local_store::outbox_get(empty)->at("last_error"), "下单参数不完整");
    EXPECT_EQ(model_.order_count(), 0u);
}

// A parse reply that is not the endpoint's envelope (an empty 200 after a
// proxy, a JSON object without `success`) refuses nothing: the order waits,
// counts no attempt, and goes once the parse answers as itself.
TEST_F(ReplayTest, AParseReplyThatIsNoEnvelopeLeavesTheOrderWaiting) {
    const struct {
        const char* name;
        Reply reply;
    } cases[] = {
        {"an empty 200", Reply{200, ""}},
        {"an empty object", Reply{200, "{}"}},
        {"an object without success", Reply{200, R"({"data":{"parsed_data":[]}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued without stored lines, so the pass cannot get past the bad parse reply by using
        // them.
        const long long id = queue(std::string("香港 特码 05 10元 #") + c.name, 7, Json::array());
        const Reply foreign = c.reply;
        server_.on("POST", "parse_bet.php", [foreign](const RecordedRequest&) { return foreign; });
        // One pass more than the attempt limit: if these replies counted as refusals, the entry
        // would have left "pending" by the end of the loop.
        for (int pass = 0; pass < outbox_worker::ATTEMPT_LIMIT + 1; ++pass) outbox_worker::process_pending_sync(10);
        EXPECT_EQ(status_of(id), "pending");
        EXPECT_EQ(attempts_of(id), 0);
        EXPECT_FALSE(values::truthy_at(outbox_payloads::decode_payload(local_store::outbox_get(id)->at("payload_json")),
                                       outbox_payloads::kRefusedByServer));
        server_.on("POST", "parse_bet.php", [this](const RecordedRequest& r) { return parse(r); });
        const std::size_t before = model_.order_count();
        outbox_worker::process_pending_sync(10);
        EXPECT_EQ(status_of(id), "done");
        EXPECT_EQ(model_.order_count(), before + 1);
    }
}

// ---- batches ----

TEST_F(ReplayTest, BatchesAreCutIntoPartsOfAHundredUnderDerivedKeys) {
    struct Case {
        int segments;
        std::vector<std::size_t> part_sizes;
    } cases[] = {{100, {100}}, {101, {100, 1}}, {250, {100, 100, 50}}};
    for (const auto& c : cases) {
        // Without this the requests of the previous batch would be counted in with this one's.
        server_.clear_requests();
        const long long id = queue_batch(c.segments);
        const std::string key = local_store::outbox_get(id)->at("idempotency_key");
        outbox_worker::process_pending_sync(10);
        EXPECT_EQ(status_of(id), "done");
        const auto reqs = server_.requests("bets_batch.php");
        ASSERT_EQ(reqs.size(), c.part_sizes.size()) << c.segments;
        for (std::size_t k = 0; k < reqs.size(); ++k) {
            const Json body = reqs[k].json();
            EXPECT_EQ(body.at("items").size(), c.part_sizes[k]);
            // A batch that fits in one part uses the entry's own key. Larger ones add the part's
            // number: 101 segments go as key:c0 with 100 items and key:c1 with one.
            EXPECT_EQ(body.at("idempotency_key"), c.part_sizes.size() == 1 ? key : key + ":c" + std::to_string(k));
        }
        EXPECT_EQ(server_.request_count("parse_bet.php"), 0u);  // stored lines: no re-parse
    }
    EXPECT_EQ(model_.order_count(), 100u + 101u + 250u);
}

// The parts booked before the failure leave the entry: the replay sends the
// rest under their own keys, never the booked ones again.
TEST_F(ReplayTest, BatchFailingAtPartKResendsOnlyThePartsNotBookedAndBooksEachOnce) {
    // The pairs cover a first, a middle and a last part as the one that fails, including a last
    // part with a single segment.
    struct Case {
        int segments;
        int failing_part;  // 0-based
    } cases[] = {{101, 0}, {101, 1}, {250, 0}, {250, 1}, {250, 2}};
    std::size_t expected = 0;
    for (const auto& c : cases) {
        const long long id = queue_batch(c.segments);
        // The model numbers write requests from 1, the table numbers parts from 0, hence the added
        // one.
        model_.refuse_write_requests({c.failing_part + 1});
        const int dup_before = model_.duplicate_count();
        outbox_worker::process_pending_sync(10);
        EXPECT_EQ(status_of(id), "pending") << c.segments << "/" << c.failing_part;
        const Json left = outbox_payloads::decode_payload(local_store::outbox_get(id)->at("payload_json"));
        // The entry has given up what was booked before the failure. With 250 segments, a failure
        // at part 1 leaves 150 and one at part 2 leaves 50; with 101 segments, a failure at part 1
        // leaves one.
        EXPECT_EQ(left.at("items").size(), static_cast<std::size_t>(c.segments - 100 * c.failing_part))
            << c.segments << "/" << c.failing_part;
        outbox_worker::process_pending_sync(10);
        EXPECT_EQ(status_of(id), "done") << c.segments << "/" << c.failing_part;
        expected += static_cast<std::size_t>(c.segments);
        EXPECT_EQ(model_.order_count(), expected) << c.segments << "/" << c.failing_part;
        // No duplicates means that the booked parts were not even offered again. If the server had
        // to sort them out by key, the order count would look right but this would not.
        EXPECT_EQ(model_.duplicate_count() - dup_before, 0) << "parts booked before the failure are not sent again";
    }
    std::map<std::pair<std::string, long long>, int> seen;
    // Key and customer together identify an order here, since the parts share a key among up to a
    // hundred buyers and the texts repeat between batches.
    for (const auto& o : model_.orders()) ++seen[{o.idempotency_key, o.customer_id}];
    for (const auto& [k, n] : seen) EXPECT_EQ(n, 1) << k.first << " " << k.second;
}

// A batch of 150 buyers whose second part the server refuses (its own
// answer): the 100 it booked are done whatever comes of the other 50 (their
// rows go, never "待写入" or "已拒绝", "×" finds none of them), and the
// second part goes again under its own key: each buyer booked once, also
// after "×" took one buyer of that part out of the batch.
TEST_F(ReplayTest, ABatchWhoseSecondPartIsRefusedKeepsItsBookedPartDoneAndItsKeys) {
    struct Case {
        const char* name;
        int refusals;      // answers refusing the second part
        bool cancel_one;   // "×" of one buyer of the second part after the refusal
    } cases[] = {{"refused once", 1, false},
                 {"refused once, then one buyer taken out", 1, true},
                 {"refused for good", outbox_worker::ATTEMPT_LIMIT, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear_requests();
        const long long id = queue_batch(150);
        const std::string key = local_store::outbox_get(id)->at("idempotency_key");
        // The orders of this batch (earlier cases booked theirs under other keys).
        const auto batch_orders = [&] {
            // The key of a part starts with the entry's key, so a prefix match collects both parts
            // of this batch and leaves out those of earlier cases.
            std::vector<testdouble::BookedOrder> out;
            for (const auto& o : model_.orders())
                if (o.idempotency_key.rfind(key, 0) == 0) out.push_back(o);
            return out;
        };
        auto refusals = std::make_shared<std::atomic<int>>(c.refusals);
        // The present handler is kept so that it can answer what is not refused, and so that it
        // can be put back when the case ends.
        testdouble::Handler model = server_.handler("POST", "bets_batch.php");
        server_.on("POST", "bets_batch.php", [model, refusals, key](const RecordedRequest& r) {
            // fetch_sub returns the value before the subtraction: with one refusal planned, the
            // first request for the second part sees 1 and is refused, the next sees 0 and is
            // served. The key is tested first, so requests for the first part do not use up
            // refusals.
            if (r.json().value("idempotency_key", std::string()) == key + ":c1" && refusals->fetch_sub(1) > 0)
                return Reply::fail("第101段下单金额超出限额");
            return model(r);
        });
        // The refused list of the day the batch was queued on, read off the entry.
        const std::string day =
            QDateTime::fromSecsSinceEpoch(static_cast<qint64>(values::double_or(local_store::outbox_get(id)->at("created_at"), 0.0)))
                .date()
                .toString(QStringLiteral("yyyy-MM-dd"))
                .toStdString();
        for (int pass = 0; pass < c.refusals; ++pass) outbox_worker::process_pending_sync(10);
        // The second part is refused in each of these passes, and the count stays at 100 through
        // them, so the first part was neither lost nor booked again.
        EXPECT_EQ(batch_orders().size(), 100u);

        // What the lists show: only the 50 not booked, as waiting or refused.
        const bool for_good = c.refusals >= outbox_worker::ATTEMPT_LIMIT;
        EXPECT_EQ(status_of(id), for_good ? "conflict" : "failed");
        const Json waiting = repository::pending_bet_display_rows();
        const Json refused = repository::refused_bet_display_rows(day, 1000);
        const Json& shown = for_good ? refused : waiting;
        EXPECT_EQ((for_good ? waiting : refused).size(), 0u);
        EXPECT_EQ(shown.size(), 50u);
        int booked_shown = 0;
        for (const Json& row : shown) {
            // The first part holds customers 101 to 200, so an id up to 200 marks a row of a buyer
            // already booked. The rows that may show are 201 to 250.
            if (values::int_or(values::get(row, "customer_id"), 0) <= 100 + 100) ++booked_shown;
            EXPECT_EQ(values::text_or_empty(values::get(row, "lottery_type")), for_good ? "已拒绝" : "待写入");
        }
        EXPECT_EQ(booked_shown, 0) << "rows of buyers the first part booked";
        // "×" on a booked buyer's row finds nothing to take out.
        EXPECT_THROW(repository::cancel_pending_bet_outbox(id, repository::display_id_of_segment(id, 7)), ApiError);
        // Segment 120 is customer 220, a buyer of the refused part. The resend then carries 49
        // items, which gives 149 orders instead of 150.
        if (c.cancel_one) repository::cancel_pending_bet_outbox(id, repository::display_id_of_segment(id, 120));

        if (!for_good) {
            outbox_worker::process_pending_sync(10);
            EXPECT_EQ(status_of(id), "done");
            EXPECT_TRUE(repository::pending_bet_display_rows().empty());
        }
        // Each buyer booked once, the one taken out never; the second part went under its own key.
        std::map<long long, int> booked;
        for (const auto& o : batch_orders()) ++booked[o.customer_id];
        const std::size_t expected = for_good ? 100u : c.cancel_one ? 149u : 150u;
        EXPECT_EQ(batch_orders().size(), expected);
        EXPECT_EQ(booked.size(), expected);
        EXPECT_EQ(std::count_if(booked.begin(), booked.end(), [](const auto& b) { return b.second != 1; }), 0)
            << "buyers booked more than once";
        if (c.cancel_one) EXPECT_EQ(booked.count(100 + 120), 0u);
        std::set<std::string> keys;
        for (const auto& r : server_.requests("bets_batch.php")) keys.insert(r.json().value("idempotency_key", std::string()));
        // The second part keeps the suffix ":c1" even when it is all that is left and even when it
        // lost a buyer. Numbering the rest afresh would send it under the key of a part the server
        // has already booked.
        EXPECT_EQ(keys, (std::set<std::string>{key + ":c0", key + ":c1"}));
        server_.on("POST", "bets_batch.php", model);
        if (for_good) local_store::outbox_delete(id);
    }
}

// An order is refused, and its row says the server did not write it, only
// on the endpoint's own answer; a proxy's page that keeps coming back never
// refuses it.
TEST_F(ReplayTest, ARefusedOrderIsMarkedRefusedByTheServerOnlyOnItsEndpointsAnswer) {
    struct Case {
        const char* name;
        Reply answer;
        bool refused;
    } cases[] = {{"the endpoint's CONFLICT", Reply::fail("该号码已停售，拒绝下单", "CONFLICT", 409), true},
                 {"the endpoint's refusal, every time", Reply::fail("下单金额超出限额"), true},
                 {"a proxy's 403 page, every time", Reply::raw(403, "<html><h1>403 Forbidden</h1></html>", "text/html"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.reply("POST", "bets.php", c.answer);
        const long long id = queue(std::string("香港 05各10 ") + c.name);
        // The loop allows one pass more than the limit but stops as soon as the entry is a
        // conflict. The endpoint's refusals therefore end early, while the proxy's page uses all
        // the passes and must still leave the order pending.
        for (int pass = 0; pass <= outbox_worker::ATTEMPT_LIMIT && status_of(id) != "conflict"; ++pass)
            outbox_worker::process_pending_sync(10);
        ASSERT_EQ(status_of(id), c.refused ? "conflict" : "pending");
        // The day comes from the entry's own creation time and not from the clock, so a run that
        // crosses midnight still asks for the list the order belongs to.
        const std::string day =
            QDateTime::fromSecsSinceEpoch(static_cast<qint64>(values::double_or(local_store::outbox_get(id)->at("created_at"), 0.0)))
                .date()
                .toString(QStringLiteral("yyyy-MM-dd"))
                .toStdString();
        const Json rows = repository::refused_bet_display_rows(day, 10);
        ASSERT_EQ(rows.size(), c.refused ? 1u : 0u);
        if (c.refused) EXPECT_TRUE(values::truthy_at(rows[0], "_refused_by_server")) << rows[0].dump();
        local_store::outbox_delete(id);
    }
    EXPECT_EQ(model_.order_count(), 0u);
}

TEST_F(ReplayTest, BatchSegmentsWithoutTextAreSkippedAndKeepTheirNumbers) {
    // Three segments with awkward numbering: the first says 0, the others have no index. Numbers
    // are given by position as 1, 2 and 3, and the second is then dropped for its blank text. The
    // last goes out as 3 and not as 2, so a message that names a segment still points at the right
    // one.
    Json items = Json::array({Json{{"index", 0}, {"customer_id", 5}, {"bet_content", "甲"}, {"parsed_data", Json::array()}},
                              Json{{"customer_id", 6}, {"bet_content", "  "}},
                              Json{{"customer_id", 7}, {"bet_content", "丙"}, {"parsed_data", stored_lines(2)}}});
    const long long id = repository::enqueue_bet_submit_multi(items);
    outbox_worker::process_pending_sync(10);
    EXPECT_EQ(status_of(id), "done");
    const Json body = server_.requests("bets_batch.php").at(0).json();
    ASSERT_EQ(body.at("items").size(), 2u);
    EXPECT_EQ(body["items"][0].at("index"), 1);
    EXPECT_EQ(body["items"][0].at("parsed_data")[0].at("from"), "server");  // no lines stored: parsed again
    EXPECT_EQ(body["items"][1].at("index"), 3);
    EXPECT_EQ(body["items"][1].at("parsed_data")[0].at("from"), "stored");
}

// ---- temporary customer ids ----

TEST_F(ReplayTest, OrdersOfACustomerCreatedOfflineGoOutWithTheRealIdAlsoWhenQueuedLater) {
    const long long early = queue("早单", -3);
    Json items = Json::array({Json{{"index", 1}, {"customer_id", -3}, {"bet_content", "段甲"}, {"parsed_data", stored_lines(1)}},
                              Json{{"index", 2}, {"customer_id", 12}, {"bet_content", "段乙"}, {"parsed_data", stored_lines(1)}}});
    const long long batch = repository::enqueue_bet_submit_multi(items);
    outbox_worker::process_pending_sync(10);
    EXPECT_EQ(status_of(early), "pending");
    // One temporary customer holds back the whole batch, although the second segment belongs to
    // customer 12, who is known. The error names the segment that waits.
    EXPECT_EQ(status_of(batch), "pending");
    EXPECT_EQ(local_store::outbox_get(batch)->at("last_error"), "第1段客户尚未同步到云端");

    // The creation reached the server: id 57.
    repository::remember_real_customer_id(-3, 57);
    // Two steps for two cases: remapping rewrites entries already in the outbox, while the
    // remembered pair serves an order queued afterwards with -3, as the late one below is.
    outbox_worker::_remap_temp_customer_id(-3, 57);
    const long long late = queue("晚单", -3);  // the screen still showed the temporary row
    outbox_worker::process_pending_sync(10);
    for (long long id : {early, batch, late}) EXPECT_EQ(status_of(id), "done");
    std::map<std::string, long long> customer_of;
    for (const auto& o : model_.orders()) customer_of[o.bet_content] = o.customer_id;
    EXPECT_EQ(customer_of, (std::map<std::string, long long>{{"早单", 57}, {"段甲", 57}, {"段乙", 12}, {"晚单", 57}}));
}

TEST_F(ReplayTest, RemapLeavesUndosFinishedEntriesAndOtherCustomersAlone) {
    const long long pending = queue("a", -3);
    const long long done = queue("b", -3);
    local_store::outbox_update(done, "done");
    repository::BetUndoRequest u;
    u.bet_raw_id = 9;
    u.customer_id = -3;
    const long long undo = repository::enqueue_bet_undo(u);
    const long long other = queue("c", 12);
    // Reads the payload as it is stored, so the checks see whether the entry itself was rewritten
    // and not what a replay would make of it.
    auto customer = [](long long id) {
        return Json::parse(local_store::outbox_get(id)->at("payload_json").get<std::string>()).at("customer_id");
    };
    // Neither call may change anything: 0 is not a real customer id, and 3 is not a temporary one,
    // as those are negative.
    outbox_worker::_remap_temp_customer_id(-3, 0);
    outbox_worker::_remap_temp_customer_id(3, 57);
    EXPECT_EQ(customer(pending), -3);
    outbox_worker::_remap_temp_customer_id(-3, 57);
    EXPECT_EQ(customer(pending), 57);
    EXPECT_EQ(customer(done), -3);
    EXPECT_EQ(customer(undo), -3);
    EXPECT_EQ(customer(other), 12);
}

TEST_F(ReplayTest, CancelsRacingAPassEitherRemoveAnOrderOrLetItThroughOnce) {
    const std::vector<long long> ids = queue_many(30);
    const std::vector<std::string> all = texts(30);
    std::atomic<bool> first_claimed{false};
    // The hook runs on the pass's thread, so it sets an atomic. Waiting for the first "claimed"
    // makes sure the pass has begun before a cancel is tried.
    outbox_worker::_set_step_hook_for_tests([&](const char* step, long long) {
        if (std::string(step) == "claimed") first_claimed = true;
    });
    std::thread pass([] { outbox_worker::process_pending_sync(30); });
    while (!first_claimed) std::this_thread::yield();
    std::set<std::string> cancelled;
    // The cancels start from the newest order while the pass works from the oldest, so the two
    // meet somewhere in the middle and both outcomes occur.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const long long id = *it;
        const std::string text =
            Json::parse(local_store::outbox_get(id)->at("payload_json").get<std::string>()).at("bet_content");
        try {
            repository::cancel_pending_bet_outbox(id);
            // Reached only when the cancel returned without an error. An ApiError means the pass
            // had the order first, and it then counts among those that must be booked.
            cancelled.insert(text);
        } catch (const ApiError&) {
        }
    }
    pass.join();
    // The hook refers to a local of this test, so it is removed after the pass has ended and
    // before the local goes.
    outbox_worker::_set_step_hook_for_tests({});
    std::map<std::string, int> booked;
    for (const auto& o : model_.orders()) ++booked[o.bet_content];
    for (const std::string& t : all) {
        if (cancelled.count(t))
            EXPECT_EQ(booked.count(t), 0u) << t << " was cancelled but reached the server";
        else
            EXPECT_EQ(booked[t], 1) << t;
    }
    EXPECT_EQ(model_.order_count() + cancelled.size(), all.size());
    EXPECT_GE(model_.order_count(), 1u);  // the first one was claimed before any cancel
    EXPECT_FALSE(cancelled.empty());      // the pass is far slower than the cancels
}

// ---- customers and odds ----

class CustomerReplayTest : public ReplayTest {
protected:
    // Gives the mirrored list as stored locally, without asking the server, or a null value when
    // no such list is kept. A null value has size 0.
    static Json mirror(const std::string& type = "buyer") {
        auto got = local_store::get_customers(type, "id_desc");
        return got ? got->value : Json();
    }
    // The first customer this model creates gets id 57, which several tests below rely on.
    testdouble::FakeCustomersModel customers_{server_};
    repository::CustomerRepository repo_;
};

TEST_F(CustomerReplayTest, CustomerCreatedOfflineWithItsEditsOddsAndOrdersReachesTheServerUnderItsRealId) {
    const Json row = repo_.create_customer_outbox("张三", "138", "buyer");
    const long long temp = row.at("id");
    ASSERT_LT(temp, 0);
    const long long order = queue("张三的单", temp);
    repo_.update_customer_outbox(Json(temp), "张三丰", "138", "buyer");
    const long long odds = repository::enqueue_odds_save({temp}, Json::array({Json{{"bet_type", "特码"}, {"odds", 47}}}),
                                                         false);
    const long long version = data_cache::business_data_version();

    const auto stats = outbox_worker::process_pending_sync(10);
    // The four entries are the creation, the order, the edit and the odds. The last three were
    // queued with the temporary id, so one pass has to deliver the creation first and carry the
    // new id over to them.
    EXPECT_EQ(stats.done, 4);
    EXPECT_EQ(stats.bet_synced, 1);
    const auto on_server = customers_.rows();
    ASSERT_EQ(on_server.size(), 1u);  // created once
    EXPECT_EQ(on_server.at(57).at("name"), "张三丰");
    EXPECT_EQ(customers_.odds_saves(), std::vector<long long>{57});
    ASSERT_EQ(model_.order_count(), 1u);
    EXPECT_EQ(model_.orders()[0].customer_id, 57);
    EXPECT_EQ(status_of(order), "done");
    EXPECT_EQ(status_of(odds), "done");
    EXPECT_EQ(repository::real_id_for_temp_customer(temp), 57);
    // The pending row with the temporary id gave way to the server's rows.
    const Json rows = mirror();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("id"), 57);
    EXPECT_FALSE(rows[0].contains("_local_pending"));
    EXPECT_GT(data_cache::business_data_version(), version);
}

TEST_F(CustomerReplayTest, UpdatesDoNotBumpTheBusinessDataButCreationsAndDeletionsDo) {
    const long long kept = customers_.seed("李四");
    const long long gone = customers_.seed("王五");
    // The rows run in sequence on the same store and server. At the end 李四 and 赵六 are left and 王五
    // is gone, hence the mirror of two.
    struct Row {
        const char* name;
        std::function<void()> queue;
        bool bumps;
    };
    const std::vector<Row> rows = {
        {"update", [&] { repo_.update_customer_outbox(Json(kept), "李四改", "", "buyer"); }, false},
        {"delete", [&] { repo_.delete_customer_outbox(Json(gone), "buyer"); }, true},
        {"create", [&] { repo_.create_customer_outbox("赵六", "", "buyer"); }, true},
    };
    for (const Row& r : rows) {
        r.queue();
        const long long version = data_cache::business_data_version();
        EXPECT_EQ(outbox_worker::process_pending_sync(10).done, 1) << r.name;
        // Asks whether the version moved and not by how much, so more than one bump for a single
        // change is accepted.
        EXPECT_EQ(data_cache::business_data_version() > version, r.bumps) << r.name;
    }
    const auto on_server = customers_.rows();
    EXPECT_EQ(on_server.at(kept).at("name"), "李四改");
    EXPECT_FALSE(on_server.count(gone));
    EXPECT_EQ(mirror().size(), 2u);
}

TEST_F(CustomerReplayTest, ADeliveredChangeStaysDoneWhenTheListAfterItCannotBeRead) {
    const long long kept = customers_.seed("李四");
    const long long gone = customers_.seed("王五");
    ASSERT_EQ(repo_.list_customers(std::string("buyer")).size(), 2u);  // mirrored
    // Here "customers" is an object where a list belongs, so reading it fails although the reply
    // says success. Writes still go to the model, because only the GET is replaced.
    server_.on("GET", "customers.php", [](const testdouble::RecordedRequest&) {
        return testdouble::Reply::ok({{"customers", {{"id", 1}}}});
    });
    repo_.delete_customer_outbox(Json(gone), "buyer");
    repo_.update_customer_outbox(Json(kept), "李四改", "", "buyer");
    // Taken after both changes were queued, so the mirror already shows them. Comparing with it at
    // the end proves that the unreadable reply overwrote nothing.
    const Json queued = mirror();
    data_cache::cache_invalidate();
    const auto stats = outbox_worker::process_pending_sync(10);
    EXPECT_EQ(stats.done, 2);
    EXPECT_EQ(stats.failed, 0);
    EXPECT_FALSE(customers_.rows().count(gone));
    EXPECT_EQ(customers_.rows().at(kept).at("name"), "李四改");
    // Nothing is left to send again, and the unreadable list replaced no mirrored row.
    EXPECT_EQ(outbox_worker::process_pending_sync(10).done, 0);
    std::size_t deletes = 0;
    for (const auto& r : server_.requests("customers.php")) deletes += r.method == "DELETE";
    EXPECT_EQ(deletes, 1u);
    EXPECT_EQ(mirror(), queued);
}

TEST_F(CustomerReplayTest, FailedCreationWaitsWithItsOrdersAndTheNextPassDeliversBothOnce) {
    const long long temp = repo_.create_customer_outbox("钱七").at("id");
    const long long order = queue("钱七的单", temp);
    customers_.fail_creates(1);
    auto stats = outbox_worker::process_pending_sync(10);
    // Both entries count as skipped and not as failed: the order did not go out on its own with an
    // id the server does not know.
    EXPECT_EQ(stats.skipped, 2);  // the creation hit a network failure, the order waits for it
    EXPECT_TRUE(customers_.rows().empty());
    EXPECT_EQ(model_.order_count(), 0u);
    EXPECT_EQ(local_store::outbox_get(order)->at("last_error"), "客户尚未同步到云端");

    stats = outbox_worker::process_pending_sync(10);
    EXPECT_EQ(stats.done, 2);
    EXPECT_EQ(customers_.rows().size(), 1u);
    ASSERT_EQ(model_.order_count(), 1u);
    EXPECT_EQ(model_.orders()[0].customer_id, 57);
}

TEST_F(CustomerReplayTest, EditOfACustomerWhoseCreationHasNotGoneOutWaits) {
    // Creation queued elsewhere and not replayed: the edit must not reach the
    // server with an id it cannot know.
    repo_.update_customer_outbox(Json(-99), "无名", "", "buyer");
    const long long id = local_store::outbox_list_pending_ids(10).at(0);
    EXPECT_EQ(outbox_worker::process_pending_sync(10).skipped, 1);
    EXPECT_EQ(status_of(id), "pending");
    // The edit is held back before any request is made. Skipping it after a request would give the
    // same counts, so the number of requests is checked too.
    EXPECT_EQ(server_.request_count("customers.php"), 0u);
}

TEST_F(CustomerReplayTest, CreationWithoutTheServersIdRewritesNothingAndStillEndsDone) {
    // The reply says success but carries no id. The creation ends as done and is not sent again,
    // yet nothing links the temporary id to a real one, so the order goes on waiting.
    server_.on("POST", "customers.php", [](const RecordedRequest&) { return Reply::ok(); });
    const long long temp = repo_.create_customer_outbox("孙八").at("id");
    const long long order = queue("孙八的单", temp);
    const auto stats = outbox_worker::process_pending_sync(10);
    EXPECT_EQ(stats.done, 1);
    EXPECT_EQ(stats.skipped, 1);
    EXPECT_EQ(status_of(order), "pending");
    EXPECT_FALSE(repository::real_id_for_temp_customer(temp));
}

TEST_F(CustomerReplayTest, OddsForSeveralCustomersFailingHalfWayAreSentWholeNextTime) {
    const long long a = customers_.seed("甲");
    const long long b = customers_.seed("乙");
    const long long c = customers_.seed("丙");
    const long long id = repository::enqueue_odds_save({a, b, c}, Json::array(), false);
    customers_.fail_odds_for(b);
    EXPECT_EQ(outbox_worker::process_pending_sync(10).skipped, 1);
    EXPECT_EQ(status_of(id), "pending");
    EXPECT_EQ(customers_.odds_saves(), std::vector<long long>{a});
    customers_.fail_odds_for(0);
    EXPECT_EQ(outbox_worker::process_pending_sync(10).done, 1);
    // The entry keeps no record of how far it got. The first pass saved a and stopped at b; the
    // second starts over with a, b and c, which makes a appear twice. Saving the same odds again
    // must therefore do no harm.
    EXPECT_EQ(customers_.odds_saves(), (std::vector<long long>{a, a, b, c}));
}

TEST_F(CustomerReplayTest, CreationGoesOutUnderTheEntrysKey) {
    repo_.create_customer_outbox("周九");
    const std::string key = local_store::outbox_get(local_store::outbox_list_pending_ids(1).at(0))->at("idempotency_key");
    outbox_worker::process_pending_sync(10);
    const auto posts = server_.requests("customers.php");
    // The pass also reads the list from this endpoint, so the POST has to be picked out by its
    // method.
    const auto post = std::find_if(posts.begin(), posts.end(), [](const auto& r) { return r.method == "POST"; });
    ASSERT_NE(post, posts.end());
    EXPECT_EQ(post->json().at("idempotency_key"), key);
}

TEST_F(CustomerReplayTest, CreationWhoseOutcomeWasLostIsAdoptedFromTheListNotSentAgain) {
    struct Case {
        const char* name;
        bool server_honours_keys;
    } cases[] = {{"server ignores keys", false}, {"server honours keys", true}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "吴十" + std::to_string(n++);
        // The outcome has to be the same whether or not the server knows a repeated key, which
        // shows that the client relies on finding the customer in the list and not on the server's
        // help.
        customers_.honour_keys(c.server_honours_keys);
        const int posts_before = customers_.creation_requests();
        const long long temp = repo_.create_customer_outbox(name).at("id");
        const long long order = queue(name + "的单", temp);
        customers_.lose_replies_after_commit(1);
        auto stats = outbox_worker::process_pending_sync(10);
        EXPECT_EQ(stats.skipped, 2) << c.name;  // the creation's outcome is unknown; the order waits

        stats = outbox_worker::process_pending_sync(10);
        EXPECT_EQ(stats.done, 2) << c.name;
        const auto ids = customers_.ids_named(name);
        ASSERT_EQ(ids.size(), 1u) << c.name;
        // One creation over both passes. A second request would be hidden when the server honours
        // keys, and would make a second customer when it does not.
        EXPECT_EQ(customers_.creation_requests() - posts_before, 1) << c.name << ": adopted, not sent again";
        EXPECT_EQ(repository::real_id_for_temp_customer(temp), ids[0]) << c.name;
        EXPECT_EQ(status_of(order), "done") << c.name;
        EXPECT_EQ(model_.orders().back().customer_id, ids[0]) << c.name;
    }
}

// The server commits a creation and its kept-alive connection then closes,
// or resets, before any reply byte. libcurl would send the creation again on
// a new connection by itself (a second customer, and the client sees one
// success); it must fail instead, and the next pass adopt the customer.
TEST_F(CustomerReplayTest, CreationCommittedOnAKeptConnectionThatThenDropsMakesOneCustomerWithItsOrderOnce) {
    struct Case {
        const char* name;
        testdouble::DropRelay::Drop how;
    } cases[] = {{"closed", testdouble::DropRelay::Drop::Close}, {"reset", testdouble::DropRelay::Drop::Reset}};
    for (const Case& c : cases) {
        testdouble::DropRelay relay(server_.port());
        // The old session is ended before the new one is made, since requests are to go through
        // the relay from here on. Ending a session twice must be harmless: the loop ends it at its
        // close, and teardown does so again.
        session_->end_session();
        session_ = std::make_unique<testsupport::ServiceSession>(relay.api_base(), "tok");
        const std::string name = std::string("周一") + c.name;
        const int posts_before = customers_.creation_requests();
        const long long temp = repo_.create_customer_outbox(name).at("id");
        const long long order = queue(name + "的单", temp);
        // A request first: the creation then goes out on a kept-alive connection.
        session_->client()->get(QStringLiteral("customers.php"));
        // Armed after the plain GET, and for the POST alone, so the connection is already in use
        // and the reply that gets lost is the creation's.
        relay.drop_reply_of("POST /api/desktop/customers.php", c.how);

        auto stats = outbox_worker::process_pending_sync(10);
        EXPECT_EQ(relay.dropped(), 1) << c.name;
        // Counted at the server, because a silent resend would look like one success to the
        // client. It would show as 2 here.
        EXPECT_EQ(customers_.creation_requests() - posts_before, 1) << c.name << ": sent again by the HTTP layer";
        EXPECT_EQ(stats.skipped, 2) << c.name;  // the creation's outcome is unknown; the order waits

        stats = outbox_worker::process_pending_sync(10);
        EXPECT_EQ(stats.done, 2) << c.name;
        const auto ids = customers_.ids_named(name);
        ASSERT_EQ(ids.size(), 1u) << c.name;
        EXPECT_EQ(customers_.creation_requests() - posts_before, 1) << c.name;
        EXPECT_EQ(repository::real_id_for_temp_customer(temp), ids[0]) << c.name;
        EXPECT_EQ(status_of(order), "done") << c.name;
        int booked = 0;
        for (const auto& o : model_.orders())
            if (o.bet_content == name + "的单") {
                ++booked;
                EXPECT_EQ(o.customer_id, ids[0]) << c.name;
            }
        EXPECT_EQ(booked, 1) << c.name;
        session_->end_session();  // the relay's connections go before the relay
    }
}

TEST_F(CustomerReplayTest, CustomerOfThatNameKnownBeforeTheCreationIsNeverAdopted) {
    const long long old = customers_.seed("郑一");
    // The older 郑一 is in the local mirror before the creation is queued. That is what lets the
    // pass tell him from a customer his own lost request might have made.
    local_store::put_customers("buyer", "id_desc", Json::array({customers_.rows().at(old)}));
    const long long temp = repo_.create_customer_outbox("郑一").at("id");
    const long long order = queue("郑一的新单", temp);
    customers_.fail_creates(1);  // sent, and the outcome is unknown to the client
    outbox_worker::process_pending_sync(10);
    EXPECT_EQ(customers_.ids_named("郑一"), std::vector<long long>{old});

    EXPECT_EQ(outbox_worker::process_pending_sync(10).done, 2);
    const auto ids = customers_.ids_named("郑一");
    // The failed creation made nobody, so the list shows just the older customer of that name.
    // Adopting him would book the new order on the wrong account; instead the creation is sent
    // again, and the second id is the new one.
    ASSERT_EQ(ids.size(), 2u);  // the new customer, made once beside the old one
    const long long made = ids[1];
    EXPECT_EQ(repository::real_id_for_temp_customer(temp), made);
    EXPECT_EQ(status_of(order), "done");
    EXPECT_EQ(model_.orders().back().customer_id, made);
}

TEST_F(CustomerReplayTest, TwoLostCreationsOfOneNameTakeOneCustomerEach) {
    // With keys ignored, the server cannot sort out repeats, so sending either creation again
    // would show as a third customer.
    customers_.honour_keys(false);
    const long long first = repo_.create_customer_outbox("冯二").at("id");
    const long long second = repo_.create_customer_outbox("冯二").at("id");
    customers_.lose_replies_after_commit(2);
    outbox_worker::process_pending_sync(10);
    ASSERT_EQ(customers_.ids_named("冯二").size(), 2u);
    EXPECT_EQ(outbox_worker::process_pending_sync(10).done, 2);
    EXPECT_EQ(customers_.ids_named("冯二").size(), 2u);
    const auto a = repository::real_id_for_temp_customer(first);
    const auto b = repository::real_id_for_temp_customer(second);
    ASSERT_TRUE(a && b);
    // Both creations search the same list for the same name. The second must pass over the
    // customer the first has taken, or two temporary ids would end up on one account.
    EXPECT_NE(*a, *b);
}

TEST_F(CustomerReplayTest, ListingThatFailsLeavesAnUncertainCreationWaiting) {
    const long long temp = repo_.create_customer_outbox("陈三").at("id");
    customers_.lose_replies_after_commit(1);
    outbox_worker::process_pending_sync(10);
    const long long id = local_store::outbox_list_domain("customer").at(0).at("id");
    // Without the list the pass cannot tell whether the creation was committed, so it must neither
    // send it again nor give up. Even a list that is refused outright leaves the entry pending,
    // and the number of creations stays at 1.
    for (bool refused : {false, true}) {  // a gateway failure, then a refusal
        customers_.fail_lists(1, refused);
        EXPECT_EQ(outbox_worker::process_pending_sync(10).skipped, 1);
        EXPECT_EQ(status_of(id), "pending");
    }
    EXPECT_EQ(customers_.creation_requests(), 1);
    EXPECT_EQ(outbox_worker::process_pending_sync(10).done, 1);
    EXPECT_EQ(repository::real_id_for_temp_customer(temp), customers_.ids_named("陈三").at(0));
}

// The values fall into three groups. True, 1 and their texts, with spaces and capitals ignored,
// mean done. False, 0 and an empty text are a refusal. The rest cannot be read as either, so the
// order may have been booked: it waits with its outcome marked unknown. The texts "false" and "0"
// belong to this last group.
TEST_F(ReplayTest, OnlyAReplyThatSaysSuccessPlainlyEndsDone) {
    struct Case {
        const char* name;
        // An empty optional and a null value are different cases: the first leaves the key out of
        // the reply, the second sends it with null, and they end with different error texts.
        std::optional<Json> success;  // none: the key is missing
        const char* outcome;          // "done", or the entry's last error
    } cases[] = {
        {"true", Json(true), "done"},
        {"1", Json(1), "done"},
        {"text true", Json(" True "), "done"},
        {"text 1", Json("1"), "done"},
        {"false", Json(false), "下单失败"},
        {"0", Json(0), "下单失败"},
        {"empty text", Json(""), "下单失败"},
        {"null", Json(nullptr), "响应格式错误"},
        {"2", Json(2), "响应格式错误"},
        {"missing", std::nullopt, "待确认"},
        {"text false", Json("false"), "响应格式错误"},
        {"text no", Json("no"), "响应格式错误"},
        {"text yes", Json("yes"), "响应格式错误"},
        {"text 0", Json("0"), "响应格式错误"},
        {"a list", Json::array({true}), "响应格式错误"},
    };
    for (const Case& c : cases) {
        Json reply = Json::object();
        if (c.success) reply["success"] = *c.success;
        server_.reply("POST", "bets.php", Reply::json(reply));
        const long long id = queue(c.name);
        outbox_worker::process_pending_sync(10);
        const auto entry = local_store::outbox_get(id);
        const bool unknown = values::truthy_at(outbox_payloads::decode_payload(entry->at("payload_json")),
                                               outbox_payloads::kOutcomeUnknown);
        if (std::string(c.outcome) == "done") {
            EXPECT_EQ(entry->at("status"), "done") << c.name;
        } else if (std::string(c.outcome) == "响应格式错误" || std::string(c.outcome) == "待确认") {
            // A reply that cannot be read, or is no envelope at all, says
            // nothing of the booking: the order waits, unconfirmed, for its
            // keyed replay.
            EXPECT_EQ(entry->at("status"), "pending") << c.name;
            EXPECT_TRUE(unknown) << c.name;
            // "待确认" in the table is only a label for the missing key; the entry itself then
            // carries the error "下单失败".
            EXPECT_EQ(entry->at("last_error"), std::string(c.outcome) == "待确认" ? "下单失败" : c.outcome) << c.name;
        } else {
            EXPECT_EQ(entry->at("status"), "failed") << c.name << ": stays for a later pass";
            EXPECT_FALSE(unknown) << c.name << ": the server said it refused";
            EXPECT_EQ(entry->at("last_error"), c.outcome) << c.name;
        }
        local_store::outbox_update(id, "conflict");  // out of the way of the next case
    }
}

TEST_F(ReplayTest, KickThatCannotStartItsPassIsReportedAndTheProgramGoesOn) {
    queue("踢不动");
    // The hook throws at the moment the pass would start, which stands for a thread that cannot be
    // created. An exception that escaped from a timer or a queued call would end the program.
    outbox_worker::_set_step_hook_for_tests([](const char* step, long long) {
        if (std::string(step) == "start") throw std::runtime_error("no thread for the pass");
    });
    testing::internal::CaptureStderr();
    // From a timer and from a queued call, as the program kicks.
    outbox_worker::_schedule_kick(nullptr, 0.01);
    std::thread([] { outbox_worker::kick_outbox_async(nullptr); }).join();
    // Long enough for the timer of 10 ms and for the kick posted by the other thread, both of
    // which need the event loop to turn.
    testsupport::pump_for(100ms);
    const std::string err = testing::internal::GetCapturedStderr();
    outbox_worker::_set_step_hook_for_tests(nullptr);
    EXPECT_NE(err.find("no thread for the pass"), std::string::npos) << err;
    // The flag has to be clear after the failed start, or later kicks would take the pass for
    // running and none would start another.
    EXPECT_FALSE(outbox_worker::_is_busy_for_tests());
    // The next kick works.
    outbox_worker::kick_outbox_async(nullptr);
    EXPECT_TRUE(testsupport::pump_until([] { return local_store::outbox_count_replayable() == 0; }));
}

// ---- undos and kinds ----

TEST_F(ReplayTest, UndoOfAnOrderTheServerNoLongerHasEndsDone) {
    const long long booked = model_.seed(7, "已下的单", stored_lines(1));
    repository::BetUndoRequest u;
    u.bet_raw_id = booked;
    const long long first = repository::enqueue_bet_undo(u);
    u.bet_raw_id = 424242;  // unknown to the server: NOT_FOUND
    const long long gone = repository::enqueue_bet_undo(u);
    const long long version = data_cache::business_data_version();
    const auto stats = outbox_worker::process_pending_sync(10);
    EXPECT_EQ(stats.done, 2);
    // Undos count as synced bets too, including the one for a bet the server does not know: it is
    // gone either way, which is what the undo wanted.
    EXPECT_EQ(stats.bet_synced, 2);
    EXPECT_EQ(status_of(first), "done");
    EXPECT_EQ(status_of(gone), "done");
    EXPECT_EQ(model_.order_count(), 0u);
    EXPECT_GT(data_cache::business_data_version(), version);
}

TEST_F(ReplayTest, UnknownKindIsFailedAndCountedAsFailed) {
    // Enqueued directly in the store, since the repository's own functions do not produce such a
    // kind. It fails with an attempt counted instead of stopping the pass.
    const long long id = local_store::outbox_enqueue("k-unknown", "bet", "frobnicate", Json::object());
    const auto stats = outbox_worker::process_pending_sync(10);
    EXPECT_EQ(stats.done, 0);
    EXPECT_EQ(stats.failed, 1);
    EXPECT_EQ(status_of(id), "failed");
    EXPECT_EQ(attempts_of(id), 1);
    EXPECT_EQ(local_store::outbox_get(id)->at("last_error"), "未知任务 bet/frobnicate");
}

TEST_F(ReplayTest, PayloadThatIsNoObjectReplaysAsEmpty) {
    const long long id = local_store::outbox_enqueue("k-array", "bet", "submit", Json::array({1, 2}));
    // The array is treated as an empty object, so it ends with the same message as an order whose
    // text is blank, and no exception leaves the pass.
    outbox_worker::process_pending_sync(10);
    EXPECT_EQ(status_of(id), "failed");
    EXPECT_EQ(local_store::outbox_get(id)->at("last_error"), "下单参数不完整");
}

// ---- one entry on request ----

TEST_F(ReplayTest, SyncOfOneEntryAnswersDoneEntriesWithoutTheServer) {
    const long long id = queue("单条", 7, stored_lines(1));
    const Json first = outbox_worker::sync_outbox_row(id);
    EXPECT_EQ(first.at("success"), true);
    EXPECT_EQ(model_.order_count(), 1u);
    const Json again = outbox_worker::sync_outbox_row(id);
    EXPECT_EQ(again, (Json{{"success", true}, {"message", "下单成功"}, {"total_amount", 0.0}, {"deduped", true}}));
    EXPECT_EQ(model_.order_count(), 1u);

    const long long multi = queue_batch(2);
    // Marked done by hand, so no request was made and the answer must come from the entry itself.
    // The count is its two segments, the total is 1 + 2 = 3.0.
    local_store::outbox_update(multi, "done");
    EXPECT_EQ(outbox_worker::sync_outbox_row(multi),
              (Json{{"success", true}, {"message", "批量下单提交成功"}, {"count", 2}, {"total_amount", 3.0}, {"deduped", true}}));

    const long long stuck = queue("冲突");
    local_store::outbox_update(stuck, "conflict");
    try {
        outbox_worker::sync_outbox_row(stuck);
        // Reached only if the call returns, so a missing error fails the test; the catch below
        // could not notice that.
        ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message_utf8(), "该单正在写入，请稍候");
        EXPECT_EQ(e.code(), QStringLiteral("OUTBOX_BUSY"));
    }
    try {
        outbox_worker::sync_outbox_row(999999);
        ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message_utf8(), "待写入记录不存在");
    }
    local_store::close_store();
    try {
        outbox_worker::sync_outbox_row(id);
        ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message_utf8(), "未找到数据库文件");
    }
}

// ---- the store under a running pass ----

TEST_F(ReplayTest, PassNeverMarksAnEntryOfAStoreOpenedWhileItRan) {
    const auto gate = std::make_shared<Gate>();  // kept by the handler
    const long long a = queue("用户甲的单");
    server_.on("POST", "bets.php", [gate, this](const RecordedRequest& r) {
        gate->wait_here();
        return model_.serve(r);
    });
    std::exception_ptr pass_error;
    // The pass is expected to end with an exception here. One that left the thread's function
    // would end the program, so it is caught and handed over to be checked after the join.
    std::thread pass([&] {
        try {
            outbox_worker::process_pending_sync(10);
        } catch (...) {
            pass_error = std::current_exception();
        }
    });
    ASSERT_TRUE(gate->wait_arrived(1));
    // Re-login as another user: that store has an entry with the same id.
    local_store::open_store(QStringLiteral("other_user"));
    const long long b = queue("用户乙的单");
    // The equal ids are what makes the test meaningful: a pass that marked by id alone would now
    // hit the other user's entry.
    ASSERT_EQ(a, b);
    gate->open();
    pass.join();
    ASSERT_TRUE(pass_error);
    EXPECT_EQ(status_of(b), "pending");
    EXPECT_EQ(attempts_of(b), 0);

    // Back to the first user: the interrupted entry is sent again and deduplicated.
    server_.on("POST", "bets.php", [this](const RecordedRequest& r) { return model_.serve(r); });
    local_store::open_store(QStringLiteral("replay"));
    // The interrupted entry is waiting again once its store is reopened. The server had booked it
    // behind the gate, so the second sending leaves the model with one order.
    EXPECT_EQ(status_of(a), "pending");
    outbox_worker::process_pending_sync(10);
    EXPECT_EQ(status_of(a), "done");
    expect_booked_once({"用户甲的单"});
}

// ---- kicks ----

// A handler that captures a test's locals is gone before they are.
struct ForgetSettledHandler {
    ~ForgetSettledHandler() { outbox_worker::set_settled_domains_handler({}); }
};

TEST_F(ReplayTest, KickReportsStartAndEndAndTellsThatBetsWereSynced) {
    queue_many(3);
    outbox_worker::kick_outbox_async();
    ASSERT_TRUE(testsupport::pump_until([&] { return idle(); }));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"正在写入（待写入 3 条）…", "已准备就绪"}));
    // One notice for the pass, not one for each of the three orders.
    EXPECT_EQ(synced_, 1);
    expect_booked_once(texts(3));
}

TEST_F(CustomerReplayTest, KickTellsTheSettledDomainsOnceAPassAndARefusedOrderAsBetsSynced) {
    std::vector<std::vector<std::string>> told;
    // Declared after the list the handler writes to, so it is destroyed before the list, also when
    // an ASSERT leaves the test early.
    const ForgetSettledHandler forget;
    outbox_worker::set_settled_domains_handler([&](const std::vector<std::string>& d) { told.push_back(d); });
    struct Pass {
        const char* name;
        std::function<void()> queue;
        std::vector<std::string> domains;
        int bets_synced;  // bet-synced notices of the pass
    };
    // A domain is named once however many entries it settled: the two creations give one
    // "customer". A refused order counts as settled and as a bet notice, since its row changes; an
    // order that waits gives neither.
    const std::vector<Pass> passes = {
        {"two creations and an odds save",
         [&] {
             repo_.create_customer_outbox("甲", "", "buyer");
             repository::enqueue_odds_save({customers_.seed("乙")}, Json::array({Json{{"odds", 47}}}), false);
             repo_.create_customer_outbox("丙", "", "supplier");
         },
         {"customer", "odds"},
         0},
        {"a refused order alone", [&] { queue("坏的内容"); }, {"bet"}, 1},
        {"an order and a deletion", [&] {
             queue("好单");
             repo_.delete_customer_outbox(Json(customers_.seed("丁")), "buyer");
         },
         {"bet", "customer"},
         1},
        {"an order left waiting settles nothing", [&] { queue("客户未同步", -3); }, {}, 0},
    };
    for (const auto& p : passes) {
        told.clear();
        const int synced_before = synced_;
        p.queue();
        outbox_worker::kick_outbox_async();
        ASSERT_TRUE(testsupport::pump_until([&] { return idle(); })) << p.name;
        if (p.domains.empty())
            EXPECT_TRUE(told.empty()) << p.name;
        else
            EXPECT_EQ(told, std::vector<std::vector<std::string>>{p.domains}) << p.name;
        EXPECT_EQ(synced_ - synced_before, p.bets_synced) << p.name;
    }
}

TEST_F(ReplayTest, SettledDomainsHandlerOfAGoneReceiverIsNotCalled) {
    int calls = 0;
    const ForgetSettledHandler forget;
    {
        QObject receiver;
        // The receiver dies at the end of this block, before the kick. The pass still delivers the
        // order, but the handler tied to the receiver stays silent.
        outbox_worker::set_settled_domains_handler([&](const std::vector<std::string>&) { ++calls; }, &receiver);
    }
    queue("x");
    outbox_worker::kick_outbox_async();
    ASSERT_TRUE(testsupport::pump_until([&] { return idle(); }));
    EXPECT_EQ(model_.order_count(), 1u);
    EXPECT_EQ(calls, 0);
}

// Two reasons for a kick to do nothing: the one entry is a conflict, which is not replayed, and
// then no store is open. No status may appear, since a start without a pass would leave the window
// showing work in progress.
TEST_F(ReplayTest, KickWithNothingReplayableDoesNothing) {
    const long long id = queue("x");
    local_store::outbox_update(id, "conflict");
    outbox_worker::kick_outbox_async();
    local_store::close_store();
    outbox_worker::kick_outbox_async();
    testsupport::pump_for(50ms);
    EXPECT_TRUE(statuses().empty());
    EXPECT_FALSE(outbox_worker::_is_busy_for_tests());
}

TEST_F(ReplayTest, KicksDuringAPassFromAnyThreadGiveExactlyOneMorePass) {
    const auto gate = std::make_shared<Gate>();  // kept by the handler
    queue("第一单");
    server_.on("POST", "bets.php", [gate, this](const RecordedRequest& r) {
        static std::atomic<int> n{0};
        if (n++ == 0) gate->wait_here();
        return model_.serve(r);
    });
    outbox_worker::kick_outbox_async();
    ASSERT_TRUE(gate->wait_arrived(1));
    queue("第二单");
    std::vector<std::thread> kickers;
    // Four kicks from other threads and two from this one, all while the first request is held.
    // They must merge into a single further pass, which takes the second order.
    for (int i = 0; i < 4; ++i) kickers.emplace_back([] { outbox_worker::kick_outbox_async(); });
    for (auto& t : kickers) t.join();
    outbox_worker::kick_outbox_async();
    outbox_worker::kick_outbox_async();
    testsupport::pump_for(50ms);  // the kicks posted from workers reach the GUI thread
    EXPECT_EQ(starts(), 1);
    gate->open();
    ASSERT_TRUE(testsupport::pump_until([&] { return idle() && model_.order_count() == 2; }));
    // Time for a third pass to show itself, had the kicks not been merged.
    testsupport::pump_for(100ms);
    EXPECT_EQ(starts(), 2);
    expect_booked_once({"第一单", "第二单"});
}

// The status line's "成功 N" counts orders as the rows show them: a
// two-buyer order booked is two.
TEST_F(ReplayTest, APassCountsTheOrdersItDeliveredAsTheRowsShowThem) {
    queue_batch(2);
    queue("第一单");
    queue("无答复单");
    server_.on("POST", "bets.php", [this](const RecordedRequest& r) {
        if (r.json().value("bet_content", std::string()) == "无答复单") return Reply::raw(502, "down");
        return model_.serve(r);
    });
    outbox_worker::kick_outbox_async();
    ASSERT_TRUE(testsupport::pump_until([&] { return statuses().size() >= 2; }));
    // The batch of two buyers and the first single order make three. The order that met the
    // gateway's page is neither a success nor a failure but unconfirmed.
    EXPECT_EQ(statuses()[1], "写入完成：成功 3，待确认 1 条");
    EXPECT_EQ(model_.order_count(), 3u);
    // The unanswered order would be retried on and on; without an open store the worker comes to
    // rest.
    local_store::close_store();
    ASSERT_TRUE(testsupport::pump_until([&] { return idle(); }));
}

TEST_F(ReplayTest, PassWithoutProgressKicksAgainOnlyAfterThePause) {
    queue_many(2);
    // More parse failures than the test can use up. The orders have stored lines, so they go out
    // all the same and meet the failing order endpoint.
    parse_down_ = 1000;
    server_.reply("POST", "bets.php", Reply::raw(502, "down"));
    outbox_worker::kick_outbox_async();
    ASSERT_TRUE(testsupport::pump_until([&] { return statuses().size() >= 2; }));
    const auto t0 = std::chrono::steady_clock::now();
    // The two orders went out and heard a gateway's page: they may be booked.
    EXPECT_EQ(statuses()[1], "写入完成：成功 0，待确认 2 条");
    ASSERT_TRUE(testsupport::pump_until([&] { return starts() >= 2; }));
    // The set delay is 250 ms. The clock is read after the closing status was seen, which may be a
    // little late, so 200 ms are asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
    local_store::close_store();  // ends the retries
    ASSERT_TRUE(testsupport::pump_until([&] { return idle(); }));
    testsupport::pump_for(400ms);  // the last delayed kick finds no store
}

TEST_F(ReplayTest, BusyFlagClearsWhenTheKickingWindowIsGone) {
    const auto gate = std::make_shared<Gate>();  // kept by the handler
    queue("窗口已关");
    server_.on("POST", "bets.php", [gate, this](const RecordedRequest& r) {
        gate->wait_here();
        return model_.serve(r);
    });
    auto* window = new QObject;
    outbox_worker::kick_outbox_async(window);
    ASSERT_TRUE(gate->wait_arrived(1));
    // The window goes while the request is still held, so the pass finishes with nobody to report
    // to. The flag must clear nevertheless, or the kick below would not start a pass.
    delete window;
    gate->open();
    ASSERT_TRUE(testsupport::pump_until([&] { return idle(); }));
    EXPECT_EQ(statuses().size(), 1u);  // no report to a window that is gone
    server_.on("POST", "bets.php", [this](const RecordedRequest& r) { return model_.serve(r); });
    queue("下一单");
    outbox_worker::kick_outbox_async();
    ASSERT_TRUE(testsupport::pump_until([&] { return idle() && model_.order_count() == 2; }));
}

TEST_F(ReplayTest, StoreClosedDuringAPassEndsItWithTheInterruptText) {
    const auto gate = std::make_shared<Gate>();  // kept by the handler
    queue("关库");
    server_.on("POST", "bets.php", [gate, this](const RecordedRequest& r) {
        gate->wait_here();
        return model_.serve(r);
    });
    outbox_worker::kick_outbox_async();
    ASSERT_TRUE(gate->wait_arrived(1));
    // Closed between sending and recording: the server books the order once the gate opens, but
    // the pass can no longer mark the entry. It reports an interruption and sends no bet notice.
    repository::close_for_session();
    gate->open();
    ASSERT_TRUE(testsupport::pump_until([&] { return idle(); }));
    ASSERT_EQ(statuses().size(), 2u);
    EXPECT_EQ(statuses()[1], "写入中断：本地库未打开");
    EXPECT_EQ(synced_, 0);
}

}  // namespace
