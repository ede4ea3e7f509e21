#include "services/local_store.h"

#include "tests/services/support_local_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

using local_store::Json;
using local_store::OutboxEntry;

namespace {

class OutboxTest : public ::testing::Test {
protected:
    void SetUp() override { local_store::open_store(QStringLiteral("outbox")); }

    static long long add(const std::string& status = "pending", const std::string& domain = "bet") {
        static int n = 0;
        const long long id = local_store::outbox_enqueue("key-" + std::to_string(++n), domain, "submit", Json::object());
        if (status != "pending") local_store::outbox_update(id, status);
        return id;
    }
    static std::vector<long long> add_many(int count, const std::string& status) {
        std::vector<long long> ids;
        for (int i = 0; i < count; ++i) ids.push_back(add(status));
        return ids;
    }
    static std::string status_of(long long id) { return local_store::outbox_get(id)->at("status"); }
    static void make_clean() {
        local_store::flush_store();
        ASSERT_FALSE(local_store::is_dirty());
    }

    testsupport::StoreSandbox sandbox;
};

std::vector<long long> ids_of(const std::vector<OutboxEntry>& entries) {
    std::vector<long long> ids;
    for (const auto& e : entries) ids.push_back(e.at("id").get<long long>());
    return ids;
}

}  // namespace

TEST_F(OutboxTest, EnqueueStoresAPendingEntryWithAllElevenColumns) {
    Json payload = Json::object();
    payload["customer_id"] = 7;
    payload["bet_content"] = "香港 特码 01,02 各10元";
    payload["parsed_data"] = Json::array({Json{{"lottery_type", "香港"}, {"amount", 10.0}}});
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const long long id = local_store::outbox_enqueue("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", "bet", "submit", payload);
    EXPECT_TRUE(local_store::is_dirty());
    const OutboxEntry e = *local_store::outbox_get(id);
    std::vector<std::string> columns;
    for (auto it = e.begin(); it != e.end(); ++it) columns.push_back(it.key());
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "idempotency_key", "domain", "op", "payload_json", "status",
                                                 "attempts", "last_error", "created_at", "updated_at", "depends_on"}));
    EXPECT_EQ(e["id"], id);
    EXPECT_EQ(e["idempotency_key"], "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    EXPECT_EQ(e["domain"], "bet");
    EXPECT_EQ(e["op"], "submit");
    EXPECT_EQ(e["status"], "pending");
    EXPECT_EQ(e["attempts"], 0);
    EXPECT_TRUE(e["last_error"].is_null());
    EXPECT_TRUE(e["depends_on"].is_null());
    ASSERT_TRUE(e["created_at"].is_number_float());
    EXPECT_GE(e["created_at"].get<double>(), before - 1);
    EXPECT_EQ(e["created_at"], e["updated_at"]);
    // Text, not escapes, and the writer's key order.
    const std::string text = e["payload_json"];
    EXPECT_NE(text.find("香港 特码 01,02 各10元"), std::string::npos);
    EXPECT_EQ(text.find("\\u"), std::string::npos);
    EXPECT_LT(text.find("customer_id"), text.find("bet_content"));
    EXPECT_LT(text.find("bet_content"), text.find("parsed_data"));
    EXPECT_EQ(Json::parse(text), payload);
}

TEST_F(OutboxTest, IdsOnlyGrowEvenAfterTheNewestIsDeleted) {
    const long long a = add();
    const long long b = add();
    EXPECT_GT(b, a);
    local_store::outbox_delete(b);
    const long long c = add();
    EXPECT_GT(c, b);
    // Survives a seal and reopen too.
    local_store::outbox_delete(c);
    local_store::close_store();
    local_store::open_store(QStringLiteral("outbox"));
    EXPECT_GT(add(), c);
}

TEST_F(OutboxTest, DuplicateKeyIsRefusedAndAddsNothing) {
    local_store::outbox_enqueue("same", "bet", "submit", Json{{"a", 1}});
    EXPECT_THROW(local_store::outbox_enqueue("same", "bet", "undo", Json{{"a", 2}}), local_store::SqliteError);
    const auto all = local_store::outbox_list_domain("bet", {"pending"});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["op"], "submit");
}

TEST_F(OutboxTest, PayloadThatCannotBeWrittenAsJsonStoresNothing) {
    Json bad = Json::object();
    bad["text"] = std::string("\xff\xfe not UTF-8");
    EXPECT_ANY_THROW(local_store::outbox_enqueue("k", "bet", "submit", bad));
    EXPECT_EQ(local_store::outbox_count_pending(), 0);
    const long long id = add();
    const std::string before = local_store::outbox_get(id)->at("payload_json");
    EXPECT_ANY_THROW(local_store::outbox_replace_payload(id, bad));
    EXPECT_EQ(local_store::outbox_get(id)->at("payload_json"), before);
}

TEST_F(OutboxTest, SelectionTakesPendingBeforeFailed) {
    struct Case {
        const char* name;
        std::vector<std::string> statuses;  // in id order
        long long limit;
        std::vector<int> expected;  // positions in `statuses`
    };
    auto repeat = [](int n, const std::string& s) { return std::vector<std::string>(n, s); };
    auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto range = [](int from, int to) {
        std::vector<int> r;
        for (int i = from; i < to; ++i) r.push_back(i);
        return r;
    };
    const Case cases[] = {
        {"25 pending give the 20 lowest", repeat(25, "pending"), 20, range(0, 20)},
        {"5 pending then 15 lowest of 30 failed", cat(repeat(30, "failed"), repeat(5, "pending")), 20,
         [&] {
             auto r = range(30, 35);
             auto f = range(0, 15);
             r.insert(r.end(), f.begin(), f.end());
             return r;
         }()},
        {"a limit of 0 gives one id", cat(repeat(2, "failed"), repeat(2, "pending")), 0, {2}},
        {"a negative limit gives one id", repeat(3, "failed"), -5, {0}},
        {"sending, done and conflict never come",
         {"sending", "done", "conflict", "failed", "pending", "sending"}, 20, {4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        local_store::close_store();
        local_store::wipe_store(QStringLiteral("outbox"));
        local_store::open_store(QStringLiteral("outbox"));
        std::vector<long long> ids;
        for (const auto& s : c.statuses) ids.push_back(add(s));
        std::vector<long long> want;
        for (int pos : c.expected) want.push_back(ids[static_cast<std::size_t>(pos)]);
        EXPECT_EQ(local_store::outbox_list_pending_ids(c.limit), want);
    }
}

TEST_F(OutboxTest, ListPendingGivesPendingAndFailedTogetherInIdOrder) {
    const long long f = add("failed");
    const long long p = add("pending");
    add("done");
    add("sending");
    EXPECT_EQ(ids_of(local_store::outbox_list_pending()), (std::vector<long long>{f, p}));
    EXPECT_EQ(ids_of(local_store::outbox_list_pending(0)), (std::vector<long long>{f}));
}

TEST_F(OutboxTest, ClaimTakesOnlyPendingOrFailedEntries) {
    struct Case {
        const char* status;
        bool claimed;
    };
    for (const Case& c : {Case{"pending", true}, Case{"failed", true}, Case{"sending", false}, Case{"done", false},
                          Case{"conflict", false}}) {
        SCOPED_TRACE(c.status);
        const long long id = add(c.status);
        const double before = local_store::outbox_get(id)->at("updated_at");
        make_clean();
        EXPECT_EQ(local_store::outbox_try_claim(id), c.claimed);
        EXPECT_TRUE(local_store::is_dirty()) << "a claim marks the store whether or not it took the entry";
        EXPECT_EQ(status_of(id), c.claimed ? "sending" : c.status);
        if (c.claimed) {
            EXPECT_GE(local_store::outbox_get(id)->at("updated_at").get<double>(), before);
            EXPECT_FALSE(local_store::outbox_try_claim(id)) << "a second claim of the same entry fails";
        }
    }
    EXPECT_FALSE(local_store::outbox_try_claim(99999));
}

TEST_F(OutboxTest, ConcurrentClaimersNeverTakeTheSameEntry) {
    const auto ids = add_many(60, "pending");
    for (std::size_t i = 0; i < ids.size(); i += 3) local_store::outbox_update(ids[i], "failed");
    std::map<long long, std::atomic<int>> wins;
    for (long long id : ids) wins[id] = 0;
    std::vector<std::thread> claimers;
    for (int t = 0; t < 8; ++t)
        claimers.emplace_back([&] {
            for (long long id : ids)
                if (local_store::outbox_try_claim(id)) ++wins[id];
        });
    for (auto& t : claimers) t.join();
    for (long long id : ids) {
        EXPECT_EQ(wins[id].load(), 1) << "entry " << id;
        EXPECT_EQ(status_of(id), "sending");
    }
}

TEST_F(OutboxTest, ResetReturnsInterruptedEntriesKeepingTheirAttempts) {
    const long long a = add();
    const long long b = add();
    const long long done = add("done");
    local_store::outbox_try_claim(a);
    local_store::outbox_try_claim(b);
    local_store::outbox_update(b, "sending", std::string("timeout"), true);
    local_store::outbox_update(b, "sending", std::string("timeout"), true);
    make_clean();
    EXPECT_EQ(local_store::outbox_reset_sending_to_pending(), 2);
    EXPECT_TRUE(local_store::is_dirty());
    for (long long id : {a, b}) {
        const auto e = *local_store::outbox_get(id);
        EXPECT_EQ(e["status"], "pending");
        EXPECT_EQ(e["last_error"], "写入中断，已恢复待重试");
    }
    EXPECT_EQ(local_store::outbox_get(a)->at("attempts"), 0);
    EXPECT_EQ(local_store::outbox_get(b)->at("attempts"), 2);
    EXPECT_EQ(status_of(done), "done");
    make_clean();
    EXPECT_EQ(local_store::outbox_reset_sending_to_pending(), 0);
    EXPECT_FALSE(local_store::is_dirty()) << "a reset that moved nothing leaves the store clean";
}

TEST_F(OutboxTest, CountsCoverTheirStatusSets) {
    for (const char* s : {"pending", "pending", "failed", "conflict", "conflict", "sending", "done", "done"}) add(s);
    EXPECT_EQ(local_store::outbox_count_pending(), 5);     // pending, failed, conflict
    EXPECT_EQ(local_store::outbox_count_replayable(), 3);  // pending, failed
    local_store::close_store();
    local_store::wipe_store(QStringLiteral("outbox"));
    local_store::open_store(QStringLiteral("outbox"));
    EXPECT_EQ(local_store::outbox_count_pending(), 0);
    EXPECT_EQ(local_store::outbox_count_replayable(), 0);
}

TEST_F(OutboxTest, DomainListingIsNewestFirstAndFiltersByStatus) {
    const long long p = add("pending");
    const long long f = add("failed");
    const long long s = add("sending");
    const long long d = add("done");
    const long long c = add("conflict");
    add("pending", "customer");
    EXPECT_EQ(ids_of(local_store::outbox_list_domain("bet")), (std::vector<long long>{s, f, p}));
    EXPECT_EQ(ids_of(local_store::outbox_list_domain("bet", {"done"})), (std::vector<long long>{d}));
    EXPECT_EQ(ids_of(local_store::outbox_list_domain("bet", {"conflict", "done"})), (std::vector<long long>{c, d}));
    EXPECT_TRUE(local_store::outbox_list_domain("bet", {}).empty());
    EXPECT_TRUE(local_store::outbox_list_domain("odds").empty());
    // A status word is data, never SQL.
    EXPECT_TRUE(local_store::outbox_list_domain("bet", {"x') OR ('1'='1"}).empty());
}

TEST_F(OutboxTest, UpdateSetsStatusErrorAndOptionallyOneAttempt) {
    const long long id = add();
    local_store::outbox_update(id, "pending", std::string("网络连接失败"), true);
    auto e = *local_store::outbox_get(id);
    EXPECT_EQ(e["attempts"], 1);
    EXPECT_EQ(e["last_error"], "网络连接失败");
    local_store::outbox_update(id, "failed", std::string("again"), true);
    EXPECT_EQ(local_store::outbox_get(id)->at("attempts"), 2);
    local_store::outbox_update(id, "done");
    e = *local_store::outbox_get(id);
    EXPECT_EQ(e["status"], "done");
    EXPECT_EQ(e["attempts"], 2) << "without bump_attempts the count stays";
    EXPECT_TRUE(e["last_error"].is_null()) << "an update without an error clears the old one";
    local_store::outbox_update(id, "whatever-word");
    EXPECT_EQ(status_of(id), "whatever-word");
}

TEST_F(OutboxTest, ReplacePayloadKeepsStatusAttemptsAndKey) {
    const long long id = add();
    local_store::outbox_update(id, "failed", std::string("x"), true);
    const auto before = *local_store::outbox_get(id);
    Json payload = Json::object();
    payload["items"] = Json::array({Json{{"index", 1}}, Json{{"index", 3}}});
    local_store::outbox_replace_payload(id, payload);
    const auto after = *local_store::outbox_get(id);
    EXPECT_EQ(Json::parse(after["payload_json"].get<std::string>()), payload);
    for (const char* k : {"status", "attempts", "idempotency_key", "created_at", "last_error"})
        EXPECT_EQ(after[k], before[k]) << k;
    EXPECT_GE(after["updated_at"].get<double>(), before["updated_at"].get<double>());
}

TEST_F(OutboxTest, MissingIdsChangeNothingButStillMarkTheStore) {
    const long long id = add();
    const auto before = *local_store::outbox_get(id);
    EXPECT_FALSE(local_store::outbox_get(id + 100).has_value());
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"update", [&] { local_store::outbox_update(id + 100, "done"); }},
        {"replace payload", [&] { local_store::outbox_replace_payload(id + 100, Json::object()); }},
        {"delete", [&] { local_store::outbox_delete(id + 100); }},
    };
    for (const auto& [name, fn] : ops) {
        SCOPED_TRACE(name);
        make_clean();
        EXPECT_NO_THROW(fn());
        EXPECT_TRUE(local_store::is_dirty());
        EXPECT_EQ(*local_store::outbox_get(id), before);
    }
}

TEST_F(OutboxTest, EntriesAndTheirStatesSurviveASealAndReopen) {
    const long long a = add();
    const long long b = add("failed");
    local_store::outbox_try_claim(a);
    local_store::outbox_update(a, "done");
    local_store::close_store();
    local_store::open_store(QStringLiteral("outbox"));
    EXPECT_EQ(status_of(a), "done");
    EXPECT_EQ(status_of(b), "failed");
    EXPECT_EQ(local_store::outbox_list_pending_ids(), (std::vector<long long>{b}));
}
