// The store keeps its prepared statements per connection: what reusing them
// can break (a statement after a failed step, a store closed and opened
// again) and the several-prefix deletion of one write.
#include "services/local_store.h"

#include "tests/services/support_local_store.h"

#include <gtest/gtest.h>

#include <algorithm>

using local_store::Json;

namespace {

// Each test starts with the scope "statements" open. The sandbox is a member, so it is constructed
// before SetUp opens the store.
class StoreStatementsTest : public ::testing::Test {
protected:
    void SetUp() override { local_store::open_store(QStringLiteral("statements")); }
    // The returned row id is what a later entry passes as its depends_on.
    static long long enqueue(const std::string& key, const std::string& text) {
        return local_store::outbox_enqueue(key, "bet", "submit", Json{{"bet_content", text}});
    }
    static std::vector<std::string> keys_of(const std::vector<local_store::OutboxEntry>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r["idempotency_key"].get<std::string>());
        return out;
    }
    testsupport::StoreSandbox sandbox;
};

}  // namespace

TEST_F(StoreStatementsTest, StatementWorksAgainAfterAFailedStep) {
    const long long first = enqueue("k1", "一");
    EXPECT_THROW(enqueue("k1", "重复"), local_store::SqliteError) << "the key is unique";
    // Nothing of the failed call is left bound: the next one stores its own values.
    const long long second = local_store::outbox_enqueue("k2", "customer", "create", Json{{"name", "张三"}}, first);
    const auto row = local_store::outbox_get(second);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["idempotency_key"], "k2");
    EXPECT_EQ((*row)["domain"], "customer");
    EXPECT_EQ(Json::parse((*row)["payload_json"].get<std::string>()), Json({{"name", "张三"}}));
    // The enqueue helper passes no dependency, so the id read here can come only from the values
    // bound by this second call.
    EXPECT_EQ((*row)["depends_on"], first);
    // The refused duplicate left no row behind, and the good entries are listed in the order they
    // were queued.
    EXPECT_EQ(keys_of(local_store::outbox_list_pending()), (std::vector<std::string>{"k1", "k2"}));

    // A failure in the middle of a transaction of several statements.
    local_store::put_customers("1", "id", Json::array({Json{{"id", 1}, {"name", "甲"}}}));
    // The first row is valid and the second has a text id, so the call throws with part of its
    // input already accepted. The put after it fails if the throw leaves a transaction open.
    EXPECT_THROW(local_store::put_customers("1", "id", Json::array({Json{{"id", 2}}, Json{{"id", "x"}}})),
                 std::invalid_argument);
    local_store::put_customers("1", "id", Json::array({Json{{"id", 3}, {"name", "丙"}}}));
    const auto list = local_store::get_customers("1", "id");
    ASSERT_TRUE(list);
    // A put replaces the whole list, so id 1 of the first put is gone, and id 2 of the failed one
    // must not show either.
    EXPECT_EQ(list->value, Json::array({Json{{"id", 3}, {"name", "丙"}}}));
}

TEST_F(StoreStatementsTest, StoreClosedAndOpenedAgainWritesIntoItsNewConnection) {
    enqueue("before", "一");
    local_store::meta_set("m", "1");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        local_store::close_store();
        // Another scope in between, so the next open is a new connection too.
        local_store::open_store(QStringLiteral("other"));
        // The entries queued under "statements" must not be visible here, which a statement still
        // tied to the earlier connection could cause.
        EXPECT_TRUE(local_store::outbox_list_pending().empty());
        local_store::open_store(QStringLiteral("statements"));
        enqueue("after-" + std::to_string(round), "二");
        // Rounds 0, 1 and 2 write "2", "3" and "4", so each round's value differs from the one
        // before, and "4" is what the last reopen must find.
        local_store::meta_set("m", std::to_string(round + 2));
        EXPECT_EQ(local_store::meta_get("m"), std::to_string(round + 2));
    }
    local_store::close_store();
    local_store::open_store(QStringLiteral("statements"));
    EXPECT_EQ(keys_of(local_store::outbox_list_pending()),
              (std::vector<std::string>{"before", "after-0", "after-1", "after-2"}))
        << "every write reached the store that was open, and was sealed with it";
    EXPECT_EQ(local_store::meta_get("m"), "4");
}

TEST_F(StoreStatementsTest, SeveralPrefixesOfOneWriteGoInOneDeletion) {
    // "betsXlist:b" differs from "bets_list:" only at the underscore. It must survive that prefix,
    // which it would not if the underscore matched any character, as it does in SQL LIKE.
    const std::vector<std::string> keys = {"settlement:1", "reconcile:2", "bets_list:a", "betsXlist:b",
                                           "tm_risk_mirror:1", "bet_details:7", "中文:键"};
    struct Case {
        const char* name;
        std::vector<std::string> prefixes;
        std::vector<std::string> kept;
    };
    // An empty list of prefixes deletes nothing, while an empty prefix inside the list matches
    // each key.
    const Case cases[] = {
        {"three prefixes", {"settlement:", "bets_list:", "bet_details:"},
         {"reconcile:2", "betsXlist:b", "tm_risk_mirror:1", "中文:键"}},
        {"none", {}, keys},
        {"an empty prefix takes all", {"bets_list:", ""}, {}},
        {"prefixes of different lengths", {"中文", "tm_risk_mirror:1", "reconcile:"},
         {"settlement:1", "bets_list:a", "betsXlist:b", "bet_details:7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every key is put again for each case, because the case before may have deleted it.
        for (const auto& k : keys) local_store::put_cache_blob(k, 1);
        local_store::invalidate_cache_prefixes(c.prefixes);
        std::vector<std::string> kept;
        for (const auto& k : keys)
            if (local_store::get_cache_blob(k)) kept.push_back(k);
        // The kept keys are collected in the order of the key list, so each expected list has to
        // follow that order.
        EXPECT_EQ(kept, c.kept);
    }
}
