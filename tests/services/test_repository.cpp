/*
 * Checks how orders, undos, odds saves, drafts and customer changes become entries in the local
 * outbox, and how those entries are read back as display rows, counts and special-number amounts.
 * Most tests run on one fixture that opens a store in a sandbox; they queue something, move its
 * status by hand with outbox_update where a sender would, and compare what the readers then give.
 * Closing the store partway shows the other half of the contract: readers turn empty, while most
 * writers throw. The tests that replace the session hooks save the old ones first and put them
 * back last, since those hooks are shared by the whole process.
 */
#include "services/repository.h"

#include "app/atomic_file.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/session.h"
#include "tests/services/support_event_wait.h"
#include "tests/services/support_local_store.h"
#include "tests/support/test_clock.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>
#include <thread>
#include <string>

using repository::Json;

namespace {

// Also the first half of the key under which special-number amounts are looked up. A line of
// another lottery, such as 台湾, must add nothing to them.
const std::string HK = "香港";

// bet_data may hold several numbers parted by commas. "05,12" with amount 10 and total 20 is
// expected to give 10 per number, and "07" with amount 0 and total 4 is expected to give 4, so a
// total must count even where the amount is 0.
Json teuma_line(const std::string& numbers, double amount, double total) {
    return Json{{"lottery_type", HK}, {"bet_type", "特码"}, {"bet_data", numbers}, {"amount", amount}, {"total", total}};
}

// Gives the same fields that end up in the stored payload, so tests can compare stored items with
// a fresh call. The name follows from the customer id: customer 7 becomes 客7. Index is the 1-based
// place in the batch, and parsed lines are an empty list unless given.
Json segment(long long index, long long customer, const std::string& text, Json lines = Json::array(),
             const std::string& type = "buyer") {
    return Json{{"index", index},         {"customer_id", customer}, {"customer_name", "客" + std::to_string(customer)},
                {"customer_type", type},  {"bet_content", text},     {"parsed_data", std::move(lines)},
                {"content_hash", ""}};
}

// Turns an expected ApiError into its text so that one EXPECT_EQ checks both that it was thrown
// and what it says. A call that returns normally gives the marker "<no ApiError>"; an exception of
// another type passes through and fails the test.
std::string api_error_text(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ApiError& e) {
        return e.message_utf8();
    }
    return "<no ApiError>";
}

// The entry must exist: the optional is dereferenced unchecked, so a caller first asserts that
// outbox_get has a value.
std::string status_of(long long id) { return local_store::outbox_get(id)->at("status"); }

class RepositoryTest : public ::testing::Test {
protected:
    // Runs after the sandbox member has been built, so the sandbox is in place before the store
    // opens. Tests that close the store and want the same data back must reopen it under this same
    // name, "repo".
    void SetUp() override { local_store::open_store(QStringLiteral("repo")); }

    // Queues a single order and returns its outbox id; the entry starts as pending. The text and
    // name are fixed, so tests tell orders apart by id, customer or total. The total is passed on
    // its own and is not worked out from the lines.
    static long long order(long long customer, const std::string& type = "buyer", Json lines = Json::array(),
                           double total = 0.0) {
        repository::BetSubmitRequest r;
        r.customer_id = customer;
        r.bet_content = "香港 特码 05 10元";
        r.parsed_data = std::move(lines);
        r.customer_name = "张三";
        r.customer_type = type;
        r.total_amount = total;
        return repository::enqueue_bet_submit(r);
    }
    // Keeps the order of the rows, so comparing its result checks the sorting as well as which
    // rows are there.
    static std::vector<long long> ids_of(const Json& rows) {
        std::vector<long long> ids;
        for (const Json& r : rows) ids.push_back(r.at("id").get<long long>());
        return ids;
    }

    // A member rather than a local, so it outlives the test body and is destroyed only with the
    // fixture.
    testsupport::StoreSandbox sandbox;
};

// ---- store scope and session hooks ----

TEST(StoreScope, FollowsTheTwoChoicesOfEachPartAndKeepsTextAsItIs) {
    // The scope is two parts joined by an underscore. The first takes tenant_id, then
    // license_code, then "t"; the second takes id, then user_id, then "u". Zero, null, false and
    // empty text count as not set, so tenant 7 with id 0 and user_id 15 gives "7_15". Text is
    // copied as it stands: "07" keeps its zero.
    struct Case {
        const char* name;
        Json user;
        const char* scope;
    } cases[] = {
        {"tenant and id", {{"tenant_id", 7}, {"id", 15}}, "7_15"},
        {"id 0 passes to user_id", {{"tenant_id", 7}, {"id", 0}, {"user_id", 15}}, "7_15"},
        {"missing id passes to user_id", {{"tenant_id", 7}, {"user_id", 15}}, "7_15"},
        {"nothing set gives both fall-backs", {{"tenant_id", 0}, {"license_code", ""}}, "t_u"},
        {"no tenant id uses the licence code unchanged", {{"license_code", "Ab-9 x"}, {"id", 3}}, "Ab-9 x_3"},
        {"text values are not read as numbers", {{"tenant_id", "07"}, {"id", "15"}}, "07_15"},
        {"null and false pass on", {{"tenant_id", nullptr}, {"license_code", "L"}, {"id", false}, {"user_id", 4}}, "L_4"},
    };
    for (const auto& c : cases) EXPECT_EQ(repository::scope_from_user(c.user).toStdString(), c.scope) << c.name;
}

TEST_F(RepositoryTest, SessionCloseSealsTheStoreAndTheNextOpenFindsItsEntries) {
    // The fixture has already opened "repo"; it is closed here so that the scope checked below can
    // only come from open_for_user.
    local_store::close_store();
    const Json user{{"tenant_id", 3}, {"id", 8}};
    repository::open_for_user(user);
    EXPECT_EQ(local_store::current_scope(), QStringLiteral("3_8"));
    const long long id = order(5);
    repository::close_for_session();
    EXPECT_FALSE(local_store::is_open());
    EXPECT_NO_THROW(repository::close_for_session());  // nothing open: nothing happens
    repository::open_for_user(user);
    // Asserted before status_of, which dereferences the optional. Finding the entry still pending
    // under its old id shows that closing kept it and that the same user leads back to the same
    // store.
    ASSERT_TRUE(local_store::outbox_get(id).has_value());
    EXPECT_EQ(status_of(id), "pending");
}

TEST(SessionHooks, SessionOpensTheUsersStoreAndItsEndSealsItAndEmptiesTheMemoryCache) {
    testsupport::StoreSandbox sandbox;
    // The hooks are global to the process. This test changes them, so the old set is kept here and
    // restored on the last line.
    const session::Hooks saved = session::hooks();
    session::Hooks h = session::default_hooks();
    // These two hooks are emptied so that starting a session neither loads lottery maps nor kicks
    // the outbox. The remaining default hooks, which open and close the store, are the ones under
    // test.
    h.load_lottery_maps = {};
    h.kick_outbox_async = {};
    session::set_hooks(h);

    data_cache::cache_set<int>("customers:all:id_desc", 1);
    session::init_session(std::make_shared<ApiClient>(QStringLiteral("http://127.0.0.1:9/api/desktop"), QStringLiteral("t")),
                          Json{{"tenant_id", 4}, {"id", 2}});
    EXPECT_TRUE(local_store::is_open());
    EXPECT_EQ(local_store::current_scope(), QStringLiteral("4_2"));
    // The value was cached before the session began, so starting a session must empty the memory
    // cache too, or one user could be shown rows cached for another.
    EXPECT_FALSE((data_cache::cache_peek<int>("customers:all:id_desc", 60)));
    const long long id = local_store::outbox_enqueue("k-session", "bet", "submit", Json::object());

    data_cache::cache_set<int>("bets_list:x", 2);
    session::clear_session();
    EXPECT_FALSE(local_store::is_open());
    EXPECT_FALSE((data_cache::cache_peek<int>("bets_list:x", 60)));
    // The store is closed by now, so the entry is counted in the sealed file itself. A count of 1
    // shows that clear_session wrote out the entry queued during the session instead of dropping
    // it.
    const auto [sealed, key] = local_store::_paths_for_scope(QStringLiteral("4_2"));
    EXPECT_EQ(testsupport::count_in_sealed(sealed, key, "SELECT COUNT(*) FROM outbox WHERE id=" + std::to_string(id)), 1);

    // Workers must have ended before the hooks are restored and the sandbox is destroyed, or one
    // could still be running into the next test. Events are pumped while waiting, since a plain
    // sleep would not deliver what is posted to this thread.
    EXPECT_TRUE(testsupport::pump_until([] { return api_worker::live_worker_count() == 0; }));
    session::set_hooks(saved);
}

TEST_F(RepositoryTest, WaitingCountCoversPendingFailedAndConflictOnly) {
    // Eight entries in all, of which 2 pending, 1 failed and 1 conflict make the expected 4. The
    // sending one and the three done ones are left out of the count.
    const std::vector<std::pair<std::string, int>> plan = {
        {"pending", 2}, {"failed", 1}, {"conflict", 1}, {"sending", 1}, {"done", 3}};
    for (const auto& [status, n] : plan)
        for (int i = 0; i < n; ++i) {
            const long long id = order(1);
            if (status != "pending") local_store::outbox_update(id, status);
        }
    EXPECT_EQ(repository::offline_pending_count(), 4);
    local_store::close_store();
    EXPECT_EQ(repository::offline_pending_count(), 0);
}

TEST_F(RepositoryTest, SafeLocalNeverFailsAndSkipsTheOperationWithoutAStore) {
    // The result comes back in an optional, so a caller can tell a value from a failure. An
    // exception inside the operation becomes nullopt instead of reaching the caller.
    EXPECT_EQ(repository::_safe_local([] { return 42; }), std::optional<int>(42));
    EXPECT_EQ(repository::_safe_local([]() -> int { throw std::runtime_error("disk"); }), std::nullopt);
    // An operation whose result is optional already is not wrapped twice.
    auto blob = repository::_safe_local([] { return local_store::get_cache_blob("none"); });
    static_assert(std::is_same_v<decltype(blob), std::optional<local_store::Synced>>);
    EXPECT_FALSE(blob);
    local_store::close_store();
    // The return value alone would not tell a skipped operation from one that ran and failed, as
    // both give nullopt. The flag shows that without an open store the operation is not even
    // started; the second call checks the same for one that returns nothing.
    bool called = false;
    EXPECT_EQ(repository::_safe_local([&] {
                  called = true;
                  return 1;
              }),
              std::nullopt);
    repository::_safe_local([&] { called = true; });
    EXPECT_FALSE(called);
}

TEST(KickAfterLocalWrite, RunsTheSessionsHookOnTheGuiThreadFromAnyThreadAndNeverThrows) {
    const session::Hooks saved = session::hooks();
    std::vector<std::thread::id> ran;
    session::Hooks h;
    // Records the thread the hook ran on, which tells a direct call from a posted one. The vector
    // needs no lock as long as the hook stays on the GUI thread, which is the very thing being
    // checked.
    h.kick_outbox_async = [&] { ran.push_back(std::this_thread::get_id()); };
    session::set_hooks(h);
    const auto gui = std::this_thread::get_id();

    repository::kick_outbox_after_local_write();
    EXPECT_EQ(ran, std::vector<std::thread::id>{gui}) << "on the GUI thread: at once";
    // The worker is joined before the size is read, and no events have been pumped yet. A size
    // still at 1 therefore means that the kick was posted and waits in the event queue; the pump
    // below lets it run.
    std::thread([] { repository::kick_outbox_after_local_write(); }).join();
    EXPECT_EQ(ran.size(), 1u) << "from a worker: posted, not run there";
    ASSERT_TRUE(testsupport::pump_until([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran[1], gui);

    // A failing hook must not disturb the local write that has just succeeded, so the error has to
    // be swallowed on both routes: the direct call here and the posted one from the worker below.
    h.kick_outbox_async = [] { throw std::runtime_error("kick failed"); };
    session::set_hooks(h);
    EXPECT_NO_THROW(repository::kick_outbox_after_local_write());
    std::thread([] { repository::kick_outbox_after_local_write(); }).join();
    testsupport::pump_for(std::chrono::milliseconds(20));  // the posted kick throws into nothing
    // An empty std::function throws std::bad_function_call when called, so the kick has to cope
    // with a session that has no such hook.
    h.kick_outbox_async = {};
    session::set_hooks(h);
    EXPECT_NO_THROW(repository::kick_outbox_after_local_write());
    session::set_hooks(saved);
}

TEST_F(RepositoryTest, DraftWrappersNeedAStoreOnlyToSave) {
    const long long id = repository::save_bet_draft("香港 特码 01 5元", 7, "李四");
    ASSERT_EQ(repository::list_bet_drafts().size(), 1u);
    EXPECT_EQ(repository::list_bet_drafts()[0].at("content"), "香港 特码 01 5元");
    repository::delete_bet_draft(id);
    EXPECT_TRUE(repository::list_bet_drafts().empty());
    local_store::close_store();
    // Only saving reports the closed store, because the user's text would otherwise be lost
    // without notice. Listing gives an empty list and deleting does nothing.
    EXPECT_EQ(api_error_text([] { repository::save_bet_draft("x"); }), "本地库未打开");
    EXPECT_TRUE(repository::list_bet_drafts().empty());
    EXPECT_NO_THROW(repository::delete_bet_draft(1));
}

// ---- queued orders and pending rows ----

TEST_F(RepositoryTest, PendingRowsRunNewestFirstAndLastSegmentFirst) {
    const long long single = order(7, "buyer", Json::array(), 30.0);
    // The middle segment belongs to customer 8, so that the customer filter further down has to
    // pick segments out of one entry and not just whole entries.
    const long long multi = repository::enqueue_bet_submit_multi(
        Json::array({segment(1, 7, "a"), segment(2, 8, "b"), segment(3, 7, "c")}));
    const Json rows = repository::pending_bet_display_rows();
    ASSERT_EQ(rows.size(), 4u);
    // Display ids are negative and built from the outbox id. A single order has minus its entry
    // id; a segment has -(entry * 1000 + segment). Segment 3 of entry 2 would be -2003. Cancelling
    // takes this same number apart to find the segment, so the two sides must agree on the
    // formula.
    EXPECT_EQ(ids_of(rows), (std::vector<long long>{-(multi * 1000 + 3), -(multi * 1000 + 2), -(multi * 1000 + 1), -single}));
    EXPECT_EQ(rows[0].at("_segment_index"), 3);
    EXPECT_EQ(rows[0].at("_outbox_id"), multi);
    EXPECT_EQ(rows[0].at("lottery_type"), "待写入");
    EXPECT_EQ(rows[0].at("_pending_sync"), true);
    EXPECT_EQ(rows[3].at("total_amount"), 30.0);
    EXPECT_FALSE(rows[3].contains("_segment_index"));
    std::vector<std::string> keys;
    // Checks the order of the keys as well as their names. The expected list is not alphabetical,
    // so Json has to keep the order in which keys were inserted.
    for (auto it = rows[3].begin(); it != rows[3].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "customer_id", "customer_name", "customer_type", "lottery_type",
                                              "raw_content", "total_amount", "created_at", "_pending_sync",
                                              "_outbox_id"}));
    // 19 characters is the length of a date and time down to the second, such as 2026-01-01
    // 12:00:00.
    EXPECT_EQ(rows[3].at("created_at").get<std::string>().size(), 19u);

    // Filtering by customer drops segment 2 but does not renumber the rest: segment 3 keeps the id
    // ending in 003. A filter of 0 means no filter, so the next check gets all four rows.
    EXPECT_EQ(ids_of(repository::pending_bet_display_rows(7)),
              (std::vector<long long>{-(multi * 1000 + 3), -(multi * 1000 + 1), -single}));
    EXPECT_EQ(repository::pending_bet_display_rows(0).size(), 4u);
}

TEST_F(RepositoryTest, BoundedPendingRowsAreTheFirstRowsOfTheWholeList) {
    // 90 entries over three pages of 32: singles, and multi entries whose
    // segments straddle the bound; customer 7 only now and then.
    for (int i = 0; i < 90; ++i) {
        // True for 10 of the 90 values of i (4, 13, up to 85). Those give three rows apiece and
        // the other 80 give one, so the loop makes 110 rows.
        if (i % 9 == 4)
            repository::enqueue_bet_submit_multi(Json::array({segment(1, i % 2 ? 7 : 8, "a"), segment(2, 8, "b"),
                                                              segment(3, 7, "c")}));
        else
            order(i % 11 == 0 ? 7 : 9, "buyer", Json::array(), 10.0 + i);
    }
    // A sending entry is a row only when include_sending is set, and a done one is no row at all.
    // With sending included and no customer filter the whole list has 111 rows.
    local_store::outbox_update(order(9), "sending");
    local_store::outbox_update(order(9), "done");
    struct Case {
        std::optional<long long> customer;
        bool include_sending;
    } cases[] = {{std::nullopt, true}, {std::nullopt, false}, {7, true}, {8, false}, {12345, true}};
    for (const Case& c : cases) {
        const Json whole = repository::pending_bet_display_rows(c.customer, c.include_sending);
        // The bounds sit around the page size of 32 and inside multi entries. Of the large ones,
        // 100 still cuts the 111 rows while 500 exceeds them. A bound of 0 must give no rows; it
        // does not mean unbounded.
        for (std::size_t max : {0u, 1u, 2u, 3u, 20u, 31u, 32u, 33u, 64u, 100u, 500u}) {
            SCOPED_TRACE(::testing::Message() << "customer " << c.customer.value_or(-1) << " max " << max);
            const Json bounded = repository::pending_bet_display_rows(c.customer, c.include_sending, max);
            Json expected = Json::array();
            // The expected rows are cut from the unbounded result, so the test holds the paged
            // reading to the plain one and needs no list of ids written out by hand.
            for (std::size_t i = 0; i < whole.size() && i < max; ++i) expected.push_back(whole[i]);
            EXPECT_EQ(bounded, expected);
        }
    }
    local_store::close_store();
    EXPECT_TRUE(repository::pending_bet_display_rows(std::nullopt, true, 20).empty());
}

TEST_F(RepositoryTest, PendingRowsFollowTheEntryStatus) {
    const long long sending = order(1);
    local_store::outbox_update(sending, "sending");
    const long long done = order(1);
    local_store::outbox_update(done, "done");
    const long long conflict = order(1);
    local_store::outbox_update(conflict, "conflict");
    // An undo is in the same outbox domain as the orders but must not appear as an order row. Of
    // the four entries only the sending order is shown, and it goes too once sending entries are
    // excluded.
    repository::BetUndoRequest u;
    u.bet_raw_id = 501;
    repository::enqueue_bet_undo(u);
    EXPECT_EQ(ids_of(repository::pending_bet_display_rows()), (std::vector<long long>{-sending}));
    EXPECT_TRUE(repository::pending_bet_display_rows(std::nullopt, false).empty());
}

// The day of a refused order is the local day it was queued on: one queued
// a second before midnight is yesterday's, one at midnight today's.
TEST_F(RepositoryTest, RefusedRowsAreTodaysConflictOrdersWithTheirReasonNewestFirst) {
    const QDate day = testsupport::kTestToday;
    // The clock has to be set before the order is queued, as the day is taken from the time of
    // queuing. It is moved twice more below, each time ahead of the orders meant for the new time.
    testsupport::WallClockAt clock(testsupport::local_time(day.addDays(-1), 23, 59, 59));
    const long long yesterday = order(1);
    local_store::outbox_update(yesterday, "conflict", std::string("昨日拒绝"));
    clock.set(testsupport::local_time(day, 0, 0, 0));
    const long long at_midnight = order(1);
    local_store::outbox_update(at_midnight, "conflict", std::string("零点拒绝"));
    clock.set(testsupport::local_time(day, 12));
    const long long single = order(7, "buyer", Json::array(), 30.0);
    local_store::outbox_update(single, "conflict", std::string("该号码已停售"));
    // The waiting and the done order are there to be left out: they are of today, but neither was
    // refused.
    const long long waiting = order(7);
    const long long done = order(7);
    local_store::outbox_update(done, "done");
    const long long multi =
        repository::enqueue_bet_submit_multi(Json::array({segment(1, 7, "a"), segment(2, 8, "b")}));
    local_store::outbox_update(multi, "conflict", std::string("超出限额"));

    const std::string today = day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    const Json rows = repository::refused_bet_display_rows(today, 20);
    // Newest entry first, and within the batch the last segment first, as for pending rows. Both
    // segments carry the one reason stored on their entry.
    EXPECT_EQ(ids_of(rows), (std::vector<long long>{-(multi * 1000 + 2), -(multi * 1000 + 1), -single, -at_midnight}));
    for (const Json& r : rows) {
        EXPECT_EQ(r.at("lottery_type"), "已拒绝");
        EXPECT_EQ(r.at("_refused"), true);
        EXPECT_EQ(r.at("_pending_sync"), false);
    }
    EXPECT_EQ(rows[0].at("_refused_reason"), "超出限额");
    EXPECT_EQ(rows[0].at("raw_content"), "b");
    EXPECT_EQ(rows[2].at("_refused_reason"), "该号码已停售");
    EXPECT_EQ(rows[2].at("total_amount"), 30.0);
    EXPECT_EQ(rows[2].at("customer_name"), "张三");
    // The limit counts rows, not entries: 2 is used up by the two segments of the newest entry.
    EXPECT_EQ(ids_of(repository::refused_bet_display_rows(today, 2)), (std::vector<long long>{-(multi * 1000 + 2), -(multi * 1000 + 1)}));
    const std::string day_before = day.addDays(-1).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    EXPECT_EQ(ids_of(repository::refused_bet_display_rows(day_before, 20)), (std::vector<long long>{-yesterday}));
    EXPECT_TRUE(repository::refused_bet_display_rows("not a day", 20).empty());
    // Shown, never removed: the waiting count still holds them.
    EXPECT_EQ(repository::offline_pending_count(), 5);
    // The waiting count of 5 is made of the four conflicts, yesterday's included, and this one
    // pending order. The pending rows leave the conflicts out, so a refused order is shown in one
    // list only.
    EXPECT_EQ(ids_of(repository::pending_bet_display_rows()), (std::vector<long long>{-waiting}));
    local_store::close_store();
    EXPECT_TRUE(repository::refused_bet_display_rows(today, 20).empty());
}

TEST_F(RepositoryTest, SegmentTotalAddsEachLineTotalElseAmountAndOddTypesShowEmpty) {
    // The first line has total 0 and falls back to its amount of 5; the second has total 3. The
    // sum is 8. The type "partner" is neither buyer nor supplier, and the row shows it as empty
    // text.
    Json lines = Json::array({Json{{"total", 0}, {"amount", 5}}, Json{{"total", 3}}});
    Json seg = segment(1, 2, "x", lines, "partner");
    repository::enqueue_bet_submit_multi(Json::array({seg}));
    const Json row = repository::pending_bet_display_rows()[0];
    EXPECT_EQ(row.at("total_amount"), 8.0);
    EXPECT_EQ(row.at("customer_type"), "");
}

TEST_F(RepositoryTest, SubmitStoresTheCustomerTypeAsBuyerUnlessSupplier) {
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {{"", "buyer"}, {"vip", "buyer"}, {"buyer", "buyer"}, {"supplier", "supplier"}};
    // Anything other than "supplier" is stored as "buyer", empty and unknown text included. This
    // matters later on, because the type decides the sign an order has in the special-number
    // amounts.
    for (const auto& c : cases) {
        const long long id = order(3, c.given);
        const Json payload = Json::parse(local_store::outbox_get(id)->at("payload_json").get<std::string>());
        EXPECT_EQ(payload.at("customer_type"), c.stored) << c.given;
    }
    repository::BetSubmitRequest bad;
    bad.customer_id = 3;
    bad.bet_content = "x";  // parsed_data left as null: a list is required
    EXPECT_ANY_THROW(repository::enqueue_bet_submit(bad));
}

TEST_F(RepositoryTest, EveryWriterNeedsAnOpenStore) {
    local_store::close_store();
    EXPECT_EQ(api_error_text([] { order(1); }), "找不到本地数据库文件，无法写入下单");
    // An empty batch is enough here: the error is about the store, so the store is checked before
    // the content. The odds save below passes an empty settings list in the same way.
    EXPECT_EQ(api_error_text([] { repository::enqueue_bet_submit_multi(Json::array()); }),
              "找不到本地数据库文件，无法写入下单");
    EXPECT_EQ(api_error_text([] {
                  repository::BetUndoRequest u;
                  u.bet_raw_id = 9;
                  repository::enqueue_bet_undo(u);
              }),
              "本地库未打开，无法登记撤销");
    EXPECT_EQ(api_error_text([] { repository::enqueue_odds_save({1}, Json::array()); }), "本地库未打开");
    EXPECT_EQ(api_error_text([] { repository::cancel_pending_bet_outbox(1); }), "本地库未打开");
    // Readers do not throw without a store. They return nothing, so a list on screen can be drawn
    // before a store is open.
    EXPECT_TRUE(repository::pending_bet_display_rows().empty());
    EXPECT_TRUE(repository::pending_undo_bet_ids().empty());
}

// ---- cancellation ----

TEST_F(RepositoryTest, CancelRefusesEveryStatusButPendingAndFailed) {
    // Only an entry that is not on its way and not yet settled may be withdrawn. A sending one may
    // reach the server at any moment, and a done one exists there already, so both messages send
    // the user another way.
    struct Case {
        const char* status;
        const char* message;  // "" = accepted
    } cases[] = {{"pending", ""},
                 {"failed", ""},
                 {"sending", "正在写入中，请稍后再撤销"},
                 {"done", "订单已写入，请按云端订单撤销"},
                 {"conflict", "当前状态不可撤销（conflict）"}};
    for (const auto& c : cases) {
        const long long id = order(1);
        if (std::string(c.status) != "pending") local_store::outbox_update(id, c.status);
        const std::string got = api_error_text([&] { repository::cancel_pending_bet_outbox(id); });
        if (*c.message) {
            EXPECT_EQ(got, c.message) << c.status;
            // A refused cancel must leave the entry in place. An accepted one deletes it from the
            // outbox altogether instead of giving it another status, as the other branch checks.
            EXPECT_TRUE(local_store::outbox_get(id).has_value()) << c.status;
        } else {
            EXPECT_EQ(got, "<no ApiError>") << c.status;
            EXPECT_FALSE(local_store::outbox_get(id).has_value()) << c.status;
        }
    }
    // An entry of another domain is treated like an id that does not exist, so this call cannot be
    // used to delete a queued customer change by its number.
    const long long customer = local_store::outbox_enqueue("k-customer", "customer", "create", Json::object());
    EXPECT_EQ(api_error_text([&] { repository::cancel_pending_bet_outbox(customer); }), "待写入订单不存在或已写入");
    EXPECT_EQ(api_error_text([] { repository::cancel_pending_bet_outbox(99999); }), "待写入订单不存在或已写入");
}

TEST_F(RepositoryTest, CancellingOneSegmentKeepsTheOthersWithTheirFields) {
    const long long e = repository::enqueue_bet_submit_multi(
        Json::array({segment(1, 7, "a"), segment(2, 8, "b"), segment(3, 9, "c")}));
    // Queuing a batch adds a segment_key to each segment, counted from 1. The helper builds the
    // expected stored form by adding that key to a fresh segment and leaving the other fields
    // alone.
    auto keyed = [](Json seg, long long key) {
        seg["segment_key"] = key;
        return seg;
    };
    // Reads the stored payload anew at each call, so the checks see what is in the store after a
    // cancel and not an earlier copy.
    auto items = [&] { return Json::parse(local_store::outbox_get(e)->at("payload_json").get<std::string>()).at("items"); };
    EXPECT_EQ(items(), Json::array({keyed(segment(1, 7, "a"), 1), keyed(segment(2, 8, "b"), 2),
                                    keyed(segment(3, 9, "c"), 3)}));
    // The display id names the segment by its key: -(e * 1000 + 2) takes out key 2. Keys 1 and 3
    // stay as they were, so ids already on screen go on naming the same buyers.
    repository::cancel_pending_bet_outbox(e, -(e * 1000 + 2));
    EXPECT_EQ(items(), Json::array({keyed(segment(1, 7, "a"), 1), keyed(segment(3, 9, "c"), 3)}));
    // Every row keeps its display id: the row shown for the third buyer still names the third buyer.
    const Json rows = repository::pending_bet_display_rows();
    EXPECT_EQ(ids_of(rows), (std::vector<long long>{-(e * 1000 + 3), -(e * 1000 + 1)}));
    EXPECT_EQ(rows[0].at("customer_id"), 9);

    // A row shown before the cancel names a segment that is gone: nothing is removed.
    EXPECT_EQ(api_error_text([&] { repository::cancel_pending_bet_outbox(e, -(e * 1000 + 2)); }),
              "待写入订单不存在或已写入");
    // This display id is built from the next entry's number while e is passed as the entry. The
    // two have to agree, or a mismatched row could remove a segment from the wrong batch.
    EXPECT_EQ(api_error_text([&] { repository::cancel_pending_bet_outbox(e, -((e + 1) * 1000 + 1)); }),
              "待写入订单不存在或已写入");
    EXPECT_EQ(items().size(), 2u);

    repository::cancel_pending_bet_outbox(e, -(e * 1000 + 3));
    EXPECT_EQ(items(), Json::array({keyed(segment(1, 7, "a"), 1)}));
    // With its last segment gone the entry itself is deleted, so no empty batch is left to be
    // sent.
    repository::cancel_pending_bet_outbox(e, -(e * 1000 + 1));
    EXPECT_FALSE(local_store::outbox_get(e).has_value());
}

TEST_F(RepositoryTest, SegmentsQueuedWithoutKeysKeepThePositionRule) {
    // An entry written before segments had keys.
    Json payload = {{"items", Json::array({segment(1, 7, "a"), segment(2, 8, "b"), segment(3, 9, "c")})}};
    // Queued directly through the store, because the repository call would add the segment keys
    // that this case has to be without.
    const long long e = local_store::outbox_enqueue("k-old-multi", "bet", "submit_multi", payload);
    EXPECT_EQ(ids_of(repository::pending_bet_display_rows()),
              (std::vector<long long>{-(e * 1000 + 3), -(e * 1000 + 2), -(e * 1000 + 1)}));
    repository::cancel_pending_bet_outbox(e, -(e * 1000 + 2));
    const Json left = Json::parse(local_store::outbox_get(e)->at("payload_json").get<std::string>()).at("items");
    EXPECT_EQ(left, Json::array({segment(1, 7, "a"), segment(3, 9, "c")}));
    // Without keys a segment is named by its position, so ids shift after a cancel. Customer 9 was
    // at position 3 and is now at 2, shown as -(e * 1000 + 2), and position 3 no longer names
    // anything.
    EXPECT_EQ(ids_of(repository::pending_bet_display_rows()), (std::vector<long long>{-(e * 1000 + 2), -(e * 1000 + 1)}));
    EXPECT_EQ(api_error_text([&] { repository::cancel_pending_bet_outbox(e, -(e * 1000 + 3)); }),
              "待写入订单不存在或已写入");
}

TEST_F(RepositoryTest, CancelWithoutDisplayIdRemovesTheWholeBatch) {
    const long long e = repository::enqueue_bet_submit_multi(Json::array({segment(1, 7, "a"), segment(2, 8, "b")}));
    // With no display id the cancel is for the entry as a whole, however many segments it still
    // has.
    repository::cancel_pending_bet_outbox(e);
    EXPECT_FALSE(local_store::outbox_get(e).has_value());
}

// ---- undos ----

TEST_F(RepositoryTest, OneOrderNeverHasTwoUndosWaiting) {
    repository::BetUndoRequest u;
    u.bet_raw_id = 501;
    u.customer_type = "vip";
    const long long first = repository::enqueue_bet_undo(u);
    EXPECT_GT(first, 0);
    // Returns 0 when an undo for the same order is already on its way; a real entry id is above 0.
    // A sending undo still blocks a second one, while a done one no longer does, so the last call
    // gets a new, higher id.
    EXPECT_EQ(repository::enqueue_bet_undo(u), 0);
    local_store::outbox_update(first, "sending");
    EXPECT_EQ(repository::enqueue_bet_undo(u), 0);
    local_store::outbox_update(first, "done");
    EXPECT_GT(repository::enqueue_bet_undo(u), first);
    const Json payload = Json::parse(local_store::outbox_get(first)->at("payload_json").get<std::string>());
    // Fields left unset in the request are still written, with empty or zero values, and the
    // unknown type "vip" becomes "buyer" as it does for orders.
    EXPECT_EQ(payload, (Json{{"bet_raw_id", 501}, {"customer_id", 0}, {"customer_type", "buyer"},
                             {"parsed_data", Json::array()}, {"raw_content", ""}, {"total_amount", 0.0}}));
    // Zero and negative numbers are refused. Rows that are only queued have negative display ids,
    // so such an id cannot be queued as the undo of a written order.
    for (long long bad : {0LL, -5LL}) {
        u.bet_raw_id = bad;
        EXPECT_EQ(api_error_text([&] { repository::enqueue_bet_undo(u); }), "无效的订单号");
    }
}

TEST_F(RepositoryTest, OrdersWhoseUndoWaitsAreTakenOutOfLists) {
    // The id 77 appears once as a number and once as text, and both must be matched. The row
    // without an id can match nothing and has to stay, without causing an error.
    const Json bets = Json::array({Json{{"id", 76}}, Json{{"id", 77}}, Json{{"id", "77"}}, Json{{"name", "no id"}}});
    EXPECT_EQ(repository::filter_bets_excluding_pending_undos(bets), bets);
    repository::BetUndoRequest u;
    u.bet_raw_id = 77;
    repository::enqueue_bet_undo(u);
    EXPECT_EQ(repository::pending_undo_bet_ids(), (std::set<long long>{77}));
    EXPECT_EQ(repository::filter_bets_excluding_pending_undos(bets),
              (Json::array({Json{{"id", 76}}, Json{{"name", "no id"}}})));
}

TEST_F(RepositoryTest, OddsSavesAreQueuedPerKind) {
    const long long one = repository::enqueue_odds_save({12}, Json::array({Json{{"type_name", "特码"}}}));
    // The last argument selects the operation: true queues save_default, otherwise save_customer
    // is queued. The default save is stored with an empty customer list.
    const long long def = repository::enqueue_odds_save({}, Json::array(), true);
    EXPECT_EQ(local_store::outbox_get(one)->at("op"), "save_customer");
    EXPECT_EQ(local_store::outbox_get(def)->at("op"), "save_default");
    EXPECT_EQ(Json::parse(local_store::outbox_get(def)->at("payload_json").get<std::string>()),
              (Json{{"customer_ids", Json::array()}, {"settings", Json::array()}}));
}

// ---- special-number amounts ----

using Key = std::pair<std::string, std::string>;

TEST_F(RepositoryTest, QueuedAmountsCarryTheSignOfOrderUndoAndCustomerType) {
    // Two numbers at 10 apiece make the total of 20. The cases below differ only in the sign they
    // expect: a buyer order adds, a supplier order subtracts, and an undo reverses the order it
    // belongs to.
    const Json lines = Json::array({teuma_line("05,12", 10, 20)});
    struct Case {
        const char* name;
        std::function<void()> queue;
        double each;
    } cases[] = {
        {"buyer order raises", [&] { order(1, "buyer", lines); }, 10.0},
        {"supplier order lowers", [&] { order(1, "supplier", lines); }, -10.0},
        {"buyer undo lowers",
         [&] {
             repository::BetUndoRequest u;
             u.bet_raw_id = 1;
             u.parsed_data = lines;
             repository::enqueue_bet_undo(u);
         },
         -10.0},
        {"order and its undo cancel out",
         [&] {
             order(1, "buyer", lines);
             repository::BetUndoRequest u;
             u.bet_raw_id = 2;
             u.parsed_data = lines;
             repository::enqueue_bet_undo(u);
         },
         0.0},
        {"buyer and supplier segments cancel out",
         [&] {
             repository::enqueue_bet_submit_multi(
                 Json::array({segment(1, 1, "a", lines), segment(2, 2, "b", lines, "supplier")}));
         },
         0.0},
    };
    for (const auto& c : cases) {
        // All cases share the fixture's one store, so entries of the case before are removed
        // first; otherwise the amounts would add up across cases.
        for (const auto& e : local_store::outbox_list_domain("bet")) local_store::outbox_delete(e.at("id"));
        c.queue();
        const auto d = repository::pending_teuma_risk_deltas();
        // Both numbers are expected in the result even when order and undo cancel out: the key
        // stays with the value 0 and is not dropped.
        ASSERT_EQ(d.size(), 2u) << c.name;
        EXPECT_DOUBLE_EQ(d.at(Key{HK, "05"}), c.each) << c.name;
        EXPECT_DOUBLE_EQ(d.at(Key{HK, "12"}), c.each) << c.name;
    }
}

TEST_F(RepositoryTest, QueuedAmountsFollowTheCustomerFilterAndTheStatus) {
    const Json lines = Json::array({teuma_line("07", 0, 4)});
    order(7, "buyer", lines);
    order(8, "buyer", lines);
    // An order without a customer. Unlike the undo queued below, it does not count under the
    // filter for customer 7.
    order(0, "buyer", lines);
    repository::BetUndoRequest u;
    u.bet_raw_id = 3;
    u.parsed_data = Json::array({teuma_line("07", 0, 1)});
    repository::enqueue_bet_undo(u);  // customer 0: counts under every filter
    repository::enqueue_bet_submit_multi(Json::array({segment(1, 7, "a", lines), segment(2, 8, "b", lines)}));

    // Customer 7 has a single order and one segment at 4 apiece, and the undo takes off 1, which
    // gives 7. With the second argument true, or with a filter of 0, the three orders and two
    // segments all count: 5 * 4 - 1 = 19.
    EXPECT_DOUBLE_EQ(repository::pending_teuma_risk_deltas(7).at(Key{HK, "07"}), 4 + 4 - 1);
    EXPECT_DOUBLE_EQ(repository::pending_teuma_risk_deltas(7, true).at(Key{HK, "07"}), 5 * 4 - 1);
    EXPECT_DOUBLE_EQ(repository::pending_teuma_risk_deltas(0).at(Key{HK, "07"}), 5 * 4 - 1);

    const long long sent = order(9, "buyer", Json::array({teuma_line("30", 0, 2)}));
    local_store::outbox_update(sent, "sending");
    EXPECT_DOUBLE_EQ(repository::pending_teuma_risk_deltas().at(Key{HK, "30"}), 2);
    // A sending order still counts, because the server's own figures may not hold it yet. Once it
    // is done or refused its number disappears from the result, so it is not counted twice or for
    // nothing.
    for (const char* final_status : {"done", "conflict"}) {
        local_store::outbox_update(sent, final_status);
        EXPECT_EQ(repository::pending_teuma_risk_deltas().count(Key{HK, "30"}), 0u) << final_status;
    }
    for (const auto& e : local_store::outbox_list_domain("bet")) local_store::outbox_delete(e.at("id"));
    // The first line has the right lottery but another bet type, the second the right bet type but
    // another lottery. Both conditions must hold, so the result is empty.
    order(1, "buyer", Json::array({Json{{"lottery_type", HK}, {"bet_type", "平码"}, {"bet_data", "07"}, {"total", 5}},
                                   Json{{"lottery_type", "台湾"}, {"bet_type", "特码"}, {"bet_data", "07"}, {"total", 5}}}));
    EXPECT_TRUE(repository::pending_teuma_risk_deltas().empty());
    local_store::close_store();
    EXPECT_TRUE(repository::pending_teuma_risk_deltas().empty());
}

// ---- customer repository ----

std::vector<long long> mirrored_ids(const std::string& type) {
    // A missing list and an empty one both give an empty vector here. Tests that need to tell them
    // apart ask get_customers for has_value instead.
    auto got = local_store::get_customers(type, "id_desc");
    std::vector<long long> ids;
    if (got)
        for (const Json& r : got->value) ids.push_back(r.at("id").get<long long>());
    return ids;
}

// A customer row as the server's list would have it, without the _local_pending mark that a local
// change adds.
Json customer(long long id, const std::string& name) {
    return Json{{"id", id}, {"name", name}, {"phone", ""}, {"customer_type", "buyer"}, {"created_at", "2026-01-01"}};
}

TEST(TemporaryCustomerIds, AreNegativeAndAtLeastMinusOneBillion) {
    // Many ids are drawn because a single one would say little about the range. Both ends count:
    // at or above 0 an id would no longer be temporary.
    for (int i = 0; i < 2000; ++i) {
        const long long id = repository::new_temp_customer_id();
        ASSERT_LE(id, -1);
        ASSERT_GE(id, -1000000000LL);
    }
}

TEST_F(RepositoryTest, CustomerCreatedOfflineShowsLastWithATemporaryId) {
    local_store::put_customers("buyer", "id_desc", Json::array({customer(9, "a"), customer(5, "b"), customer(2, "c")}));
    repository::CustomerRepository repo;
    const Json row = repo.create_customer_outbox("新客", "138", "buyer");
    const long long temp = row.at("id");
    EXPECT_LT(temp, 0);
    EXPECT_EQ(row, (Json{{"id", temp}, {"name", "新客"}, {"phone", "138"}, {"customer_type", "buyer"},
                         {"_local_pending", true}}));
    // The new row goes to the end, which also fits the descending order, as its id is negative and
    // the others are positive.
    EXPECT_EQ(mirrored_ids("buyer"), (std::vector<long long>{9, 5, 2, temp}));
    const auto entries = local_store::outbox_list_domain("customer");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("op"), "create");
    EXPECT_EQ(Json::parse(entries[0].at("payload_json").get<std::string>()),
              (Json{{"temp_id", temp}, {"name", "新客"}, {"phone", "138"}, {"customer_type", "buyer"},
                    {"known_same_name_ids", Json::array()}}));

    // Lists are kept per customer type. There was no supplier list before, so the new row starts
    // one, and the buyer list plays no part.
    const Json supplier = repo.create_customer_outbox("上家", "", "supplier");
    EXPECT_EQ(mirrored_ids("supplier"), (std::vector<long long>{supplier.at("id").get<long long>()}));
}

TEST_F(RepositoryTest, CustomerUpdateAndDeleteChangeOnlyTheMatchingRow) {
    local_store::put_customers("buyer", "id_desc", Json::array({customer(9, "a"), customer(5, "b"), customer(2, "c")}));
    repository::CustomerRepository repo;
    // The id is given as text while the row holds the number 5; both must be taken as the same
    // customer. Fields not passed, such as created_at, have to survive the change.
    repo.update_customer_outbox(Json("5"), "改名", "139", "buyer");
    const Json rows = local_store::get_customers("buyer", "id_desc")->value;
    EXPECT_EQ(rows[0], customer(9, "a"));
    EXPECT_EQ(rows[1].at("name"), "改名");
    EXPECT_EQ(rows[1].at("phone"), "139");
    EXPECT_EQ(rows[1].at("_local_pending"), true);
    EXPECT_EQ(rows[1].at("created_at"), "2026-01-01");
    EXPECT_EQ(rows[2], customer(2, "c"));

    // No row has id 77, so the list stays at three rows, yet the change is queued. That is why
    // three entries are counted below: two updates and one deletion.
    repo.update_customer_outbox(Json(77), "无人", "", "buyer");
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value.size(), 3u);
    repo.delete_customer_outbox(Json(5), "buyer");
    EXPECT_EQ(mirrored_ids("buyer"), (std::vector<long long>{9, 2}));
    EXPECT_EQ(local_store::outbox_list_domain("customer").size(), 3u);

    repo.delete_customer_outbox(Json(9));
    repo.delete_customer_outbox(Json(2));
    // Once the last row has been deleted the store reports no list at all, not an empty one, and
    // the repository passes this on as an absent list with an absent time.
    EXPECT_FALSE(local_store::get_customers("buyer", "id_desc").has_value());
    auto [rows_none, time_none] = repo.list_customers_local_first("buyer");
    EXPECT_FALSE(rows_none);
    EXPECT_FALSE(time_none);

    // An id that is not a number is refused before anything is queued, so the count stays at 5:
    // the three entries from before and the two deletions without a type.
    EXPECT_ANY_THROW(repo.update_customer_outbox(Json("five"), "x"));
    EXPECT_EQ(local_store::outbox_list_domain("customer").size(), 5u);
}

TEST_F(RepositoryTest, CustomerCreateWithoutStoreFailsAtTheEnqueue) {
    local_store::close_store();
    repository::CustomerRepository repo;
    EXPECT_ANY_THROW(repo.create_customer_outbox("x"));
    auto [rows, at] = repo.list_customers_local_first("buyer");
    EXPECT_FALSE(rows);
    EXPECT_FALSE(at);
}

// A queued customer write's change of its row stands exactly as long as the
// write does: a refused enqueue (nothing queued) puts the row back as it was
// (a creation's row goes, a changed one has its old name, a deleted one is
// there again); one that may still go keeps the change, as does one kept.
// A list read handed over before the write that goes in after its refusal
// is the server's list as read, neither changed nor given the row the list
// in use had.
TEST_F(RepositoryTest, AQueuedCustomerWritesRowChangesOnlyWithItsWrite) {
    struct Case {
        const char* name;
        std::set<std::string> failing;  // the records' steps that fail; the whole seal fails with any
        bool refused;                   // not queued (else kept, or kept unsure)
        bool unsure;
    };
    // The stages named here are made to fail. If append, sync and cut all fail, the write is
    // refused. If appending works but neither the sync nor the cut does, the record can be neither
    // confirmed nor taken back, so the write counts as unsure and keeps its row.
    const Case cases[] = {
        {"kept", {}, false, false},
        {"refused: written, neither synced nor sealed, taken back", {"append", "sync", "cut"}, true, false},
        {"unsure: its removal not durable either", {"sync", "cut"}, false, true},
    };
    const auto full_disk = [](const std::filesystem::path& target) {
        return std::filesystem::filesystem_error("cannot write file", target,
                                                 std::error_code(ENOSPC, std::generic_category()));
    };
    enum class Write { create, update, remove };
    // The server's list as a read in flight got it: the customer renamed there, another one added.
    const Json server_list = Json::array({customer(9, "b"), customer(7, "c")});
    // The mirror hook is set for the whole store, and the customer write on the main thread may
    // pass through it too. This flag, one per thread, lets only the list thread be held up;
    // without it the main thread could wait for a signal that it has to give itself.
    static thread_local bool t_list = false;
    int store_number = 0;
    for (const Write write : {Write::create, Write::update, Write::remove})
    for (const Case& c : cases)
    for (const bool list_in_flight : {false, true}) {
        // A list read in flight is tried only with a refused write, as the question is what the
        // taking back does to a list that goes in afterwards.
        if (list_in_flight && !c.refused) continue;
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(write == Write::create ? "creation" : write == Write::update ? "change" : "deletion");
        SCOPED_TRACE(list_in_flight ? "a list read in flight" : "no list read");
        // Each on a store of its own: a failed records file is not used again in its open.
        local_store::close_store();
        local_store::open_store(QStringLiteral("repo_w") + QString::number(++store_number));
        local_store::put_customers("buyer", "id_desc", Json::array({customer(9, "a")}));
        // The row is read back rather than built anew, so the later comparison is with exactly
        // what the store held before the write.
        const auto listed_before = local_store::get_customers("buyer", "id_desc");
        ASSERT_TRUE(listed_before);
        const Json row_before = listed_before->value.at(0);
        std::mutex mu;
        std::condition_variable cv;
        bool handed = false;
        bool go = false;
        std::thread list;
        if (list_in_flight) {
            // Holds the list write at the point where it has been handed over but has not gone in.
            // The wait ends after 60 seconds, so a mistake in the order of steps shows as a failed
            // check and not as a hang.
            local_store::_set_mirror_write_hook_for_tests([&](local_store::MirrorPoint p) {
                if (p != local_store::MirrorPoint::handed_over || !t_list) return;
                std::unique_lock lk(mu);
                handed = true;
                cv.notify_all();
                EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return go; }));
            });
            list = std::thread([&] {
                t_list = true;
                EXPECT_TRUE(local_store::put_customers("buyer", "id_desc", server_list, local_store::open_generation()));
            });
            std::unique_lock lk(mu);
            // The customer write may start only once the list write is known to be held; otherwise
            // the two could run in either order and the case would prove nothing.
            ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return handed; }));
        }
        const std::size_t queued_before = local_store::outbox_list_domain("customer").size();
        const std::set<std::string> failing = c.failing;
        if (!failing.empty()) {
            local_store::_set_journal_fault_hook_for_tests([full_disk, failing](std::string_view stage) {
                if (failing.count(std::string(stage))) throw full_disk("local_data/repo.db.enc.journal");
            });
            // Makes the sealed file unwritable as well. Failing the records alone would not be
            // enough, since the store could still keep the entry by sealing the whole database.
            atomic_file::set_fault_hook_for_tests([full_disk](std::string_view stage, const std::filesystem::path& target) {
                if (stage == "write") throw full_disk(target);
            });
        }
        repository::CustomerRepository repo;
        bool threw_refusal = false;
        bool threw_unsure = false;
        try {
            if (write == Write::create) repo.create_customer_outbox("新客", "138", "buyer");
            if (write == Write::update) repo.update_customer_outbox(9, "改名", "139", "buyer");
            if (write == Write::remove) repo.delete_customer_outbox(9, "buyer");
        } catch (const local_store::QueuedUnsure&) {
            threw_unsure = true;
        } catch (const std::exception&) {
            threw_refusal = true;
        }
        // Both faults are lifted before the held list is released, so the list write itself meets
        // no failure, and neither do the checks that follow.
        local_store::_set_journal_fault_hook_for_tests(nullptr);
        atomic_file::set_fault_hook_for_tests(nullptr);
        if (list_in_flight) {
            {
                std::lock_guard lk(mu);
                go = true;
            }
            cv.notify_all();
            // The thread uses the mutex, the condition variable and the flags by reference, so it
            // must have ended before they go out of scope. The hook is removed only after that,
            // because the thread may still be inside it.
            list.join();
            local_store::_set_mirror_write_hook_for_tests({});
        }
        EXPECT_EQ(threw_refusal, c.refused);
        EXPECT_EQ(threw_unsure, c.unsure);
        const auto queued = local_store::outbox_list_domain("customer");
        const bool kept = !c.refused;
        ASSERT_EQ(queued.size(), queued_before + (kept ? 1u : 0u));
        const auto listed = local_store::get_customers("buyer", "id_desc");
        const Json rows = listed ? listed->value : Json::array();
        const std::vector<long long> ids = mirrored_ids("buyer");
        if (!kept) {
            // After a refusal the list is either the old row unchanged or, with a read in flight,
            // the server's list exactly as read: customer 9 named "b" and customer 7 added. The
            // restored row must not be written over it.
            EXPECT_EQ(rows, list_in_flight ? server_list : Json::array({row_before}))
                << "a row changed with no write behind it";
        } else if (write == Write::create) {
            // The temporary id is taken from the queued payload, because in the unsure case the
            // create call threw and returned no row. The store is new in this round, so the first
            // entry is the one just queued.
            const long long temp = Json::parse(queued.front().at("payload_json").get<std::string>()).at("temp_id");
            EXPECT_EQ(ids, (std::vector<long long>{9, temp}));
        } else if (write == Write::update) {
            ASSERT_EQ(ids, (std::vector<long long>{9}));
            EXPECT_EQ(rows.at(0).at("name"), "改名");
            EXPECT_EQ(rows.at(0).value("_local_pending", false), true);
        } else {
            EXPECT_TRUE(ids.empty());
        }
    }
}

TEST_F(RepositoryTest, TemporaryIdMappingIsKeptInTheStore) {
    EXPECT_FALSE(repository::real_id_for_temp_customer(-5));
    repository::remember_real_customer_id(-5, 57);
    repository::remember_real_customer_id(5, 58);  // not a temporary id: ignored
    // Only the negative id was remembered; the pair with 5 left no trace. Closing and reopening
    // the same store below shows that the mapping is read from the store and does not just live in
    // memory.
    EXPECT_EQ(repository::real_id_for_temp_customer(-5), 57);
    EXPECT_FALSE(repository::real_id_for_temp_customer(5));
    local_store::close_store();
    local_store::open_store(QStringLiteral("repo"));
    EXPECT_EQ(repository::real_id_for_temp_customer(-5), 57);
}

}  // namespace
