#include "services/local_store.h"

#include "tests/services/support_local_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

using local_store::Json;

namespace {

class MirrorsTest : public ::testing::Test {
protected:
    void SetUp() override { local_store::open_store(QStringLiteral("mirrors")); }
    static double now() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    static Json customer(const Json& id, const std::string& name) {
        Json c = Json::object();
        c["id"] = id;
        c["name"] = name;
        return c;
    }
    // Rows of the cache table whose key begins with `key` (both halves of an entry).
    static long long entries_under(const std::string& key) {
        std::lock_guard held(local_store::_lock());
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(local_store::_require_conn(),
                           "SELECT COUNT(*) FROM cache_blob WHERE substr(cache_key, 1, length(?1)) = ?1", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        const long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }
    static std::vector<std::string> blob_keys(const std::vector<std::string>& candidates) {
        std::vector<std::string> present;
        for (const auto& k : candidates)
            if (local_store::get_cache_blob(k)) present.push_back(k);
        return present;
    }
    testsupport::StoreSandbox sandbox;
};

}  // namespace

TEST_F(MirrorsTest, CustomerListKeepsOneRowPerIdInDescendingOrder) {
    const Json rows = Json::array({customer(3, "三"), customer(7, "first seven"), customer(nullptr, "no id"),
                                   customer(-42, "pending"), customer(7, "second seven"), customer("", "empty id"),
                                   customer(0, "zero"), Json{{"name", "missing id"}}});
    const double before = now();
    local_store::put_customers("buyer", "id_desc", rows);
    const auto got = local_store::get_customers("buyer", "id_desc");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value, Json::array({customer(7, "second seven"), customer(3, "三"), customer(-42, "pending")}));
    EXPECT_GE(got->synced_at, before - 1);
    EXPECT_LE(got->synced_at, now() + 1);
}

TEST_F(MirrorsTest, CustomerIdsGivenAsTextCountAndOtherTextFails) {
    local_store::put_customers("buyer", "name_asc", Json::array({customer("12", "a"), customer(" 5 ", "b")}));
    EXPECT_EQ(local_store::get_customers("buyer", "name_asc")->value.size(), 2u);
    // A bad record fails the whole write and leaves the list as it was.
    EXPECT_ANY_THROW(local_store::put_customers("buyer", "name_asc", Json::array({customer(1, "x"), customer("abc", "y")})));
    EXPECT_EQ(local_store::get_customers("buyer", "name_asc")->value,
              Json::array({customer("12", "a"), customer(" 5 ", "b")}));
}

TEST_F(MirrorsTest, ListsOfOtherTypesOrSortsAreNotTouched) {
    local_store::put_customers("supplier", "id_desc", Json::array({customer(1, "供")}));
    local_store::put_customers("buyer", "id_asc", Json::array({customer(2, "asc")}));
    local_store::put_customers("buyer", "id_desc", Json::array({customer(3, "买")}));
    local_store::put_customers("buyer", "id_desc", Json::array({customer(4, "again")}));
    EXPECT_EQ(local_store::get_customers("supplier", "id_desc")->value, Json::array({customer(1, "供")}));
    EXPECT_EQ(local_store::get_customers("buyer", "id_asc")->value, Json::array({customer(2, "asc")}));
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, Json::array({customer(4, "again")}));
}

TEST_F(MirrorsTest, NeverWrittenOrEmptiedListReadsAsNothing) {
    EXPECT_FALSE(local_store::get_customers("buyer", "id_desc").has_value());
    local_store::put_customers("buyer", "id_desc", Json::array({customer(1, "a")}));
    local_store::put_customers("buyer", "id_desc", Json::array());
    EXPECT_FALSE(local_store::get_customers("buyer", "id_desc").has_value());
    EXPECT_TRUE(local_store::is_dirty());
}

TEST_F(MirrorsTest, ChineseTextIsStoredAsItself) {
    local_store::put_customers("buyer", "id_desc", Json::array({customer(1, "王五")}));
    local_store::put_cache_blob("settlement:1", Json{{"name", "王五"}});
    local_store::flush_store();
    const auto [sealed, key] = local_store::_paths_for_scope(QStringLiteral("mirrors"));
    EXPECT_EQ(testsupport::count_in_sealed(sealed, key,
                                           "SELECT COUNT(*) FROM customers WHERE instr(payload_json, '王五') > 0 AND "
                                           "instr(payload_json, '\\u') = 0"),
              1);
    EXPECT_EQ(testsupport::count_in_sealed(sealed, key,
                                           "SELECT COUNT(*) FROM cache_blob WHERE instr(payload_json, '王五') > 0"),
              1);
}

TEST_F(MirrorsTest, CacheBlobsReplaceAndKeepNullApartFromAbsent) {
    local_store::put_cache_blob("bets_list:2026-12-18", Json{{"bets", Json::array()}});
    const double first = local_store::get_cache_blob("bets_list:2026-12-18")->synced_at;
    local_store::put_cache_blob("bets_list:2026-12-18", Json{{"bets", Json::array({1})}});
    const auto got = local_store::get_cache_blob("bets_list:2026-12-18");
    EXPECT_EQ(got->value, (Json{{"bets", Json::array({1})}}));
    EXPECT_GE(got->synced_at, first);
    local_store::put_cache_blob("reconcile:null", nullptr);
    const auto null_entry = local_store::get_cache_blob("reconcile:null");
    ASSERT_TRUE(null_entry.has_value()) << "a stored null is an entry";
    EXPECT_TRUE(null_entry->value.is_null());
    EXPECT_FALSE(local_store::get_cache_blob("reconcile:absent").has_value());
}

TEST_F(MirrorsTest, PrefixDeletionComparesPlainText) {
    const std::vector<std::string> keys = {"settlement:1:2026-12-18:", "settlement:2", "reconcile:2026-12-18::",
                                           "bets_list:a",              "betsXlist:b",  "bets_list_x",
                                           "tm_risk_mirror:1",         "tmXrisk_mirror:1", "bet_details:%",
                                           "中文:键"};
    for (const auto& k : keys) local_store::put_cache_blob(k, 1);
    struct Case {
        std::string prefix;
        std::vector<std::string> deleted;
    };
    const Case cases[] = {
        {"settlement:", {"settlement:1:2026-12-18:", "settlement:2"}},
        // "_" would be a wildcard for LIKE and take "betsXlist:b" too.
        {"bets_list:", {"bets_list:a"}},
        {"tm_risk_mirror:", {"tm_risk_mirror:1"}},
        {"bet_details:%", {"bet_details:%"}},
        {"中文", {"中文:键"}},
        {"%", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        for (const auto& k : keys) local_store::put_cache_blob(k, 1);
        local_store::flush_store();
        local_store::invalidate_cache_prefix(c.prefix);
        EXPECT_TRUE(local_store::is_dirty());
        std::vector<std::string> kept;
        for (const auto& k : keys)
            if (std::find(c.deleted.begin(), c.deleted.end(), k) == c.deleted.end()) kept.push_back(k);
        EXPECT_EQ(blob_keys(keys), kept);
    }
    local_store::invalidate_cache_prefix("");
    EXPECT_TRUE(blob_keys(keys).empty());
    for (const auto& k : keys) local_store::put_cache_blob(k, 1);
    local_store::invalidate_cache_prefix();
    EXPECT_TRUE(blob_keys(keys).empty());
}

TEST_F(MirrorsTest, KeywordConfigurationIsOneRowWithTextRevision) {
    EXPECT_FALSE(local_store::get_bet_keywords().has_value());
    Json cfg = Json::object();
    cfg["system_keywords"] = Json::array({"特码", "平码"});
    cfg["buyer_ignore_keywords"] = Json::array();
    local_store::put_bet_keywords(cfg, "r1");
    local_store::put_bet_keywords(cfg, "");
    const auto got = local_store::get_bet_keywords();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value, cfg);
    EXPECT_EQ(got->revision, "");
    const auto [sealed, key] = local_store::_paths_for_scope(QStringLiteral("mirrors"));
    local_store::flush_store();
    EXPECT_EQ(testsupport::count_in_sealed(sealed, key, "SELECT COUNT(*) FROM bet_keywords"), 1);
}

TEST_F(MirrorsTest, ZodiacMapComesBackAsText) {
    EXPECT_FALSE(local_store::get_lottery_maps().has_value());
    Json map = Json::object();
    map["01"] = "马";
    map["02"] = 5;
    map["03"] = 2.5;
    local_store::put_lottery_maps(map, "rev-9");
    const auto got = local_store::get_lottery_maps();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value, (Json{{"01", "马"}, {"02", "5"}, {"03", "2.5"}}));
    EXPECT_EQ(got->revision, "rev-9");
}

TEST_F(MirrorsTest, SystemConfigDefaultsToScopeFull) {
    local_store::put_system_config(Json{{"a", 1}});
    local_store::put_system_config(Json{{"b", 2}}, "other");
    EXPECT_EQ(local_store::get_system_config()->value, (Json{{"a", 1}}));
    EXPECT_EQ(local_store::get_system_config("full")->value, (Json{{"a", 1}}));
    EXPECT_EQ(local_store::get_system_config("other")->value, (Json{{"b", 2}}));
    EXPECT_FALSE(local_store::get_system_config("absent").has_value());
}

TEST_F(MirrorsTest, MetaValuesAreStoredUnchanged) {
    EXPECT_FALSE(local_store::meta_get("absent").has_value());
    local_store::meta_set("k", "{\"not\": \"decoded\"}");
    EXPECT_EQ(local_store::meta_get("k"), std::optional<std::string>("{\"not\": \"decoded\"}"));
    local_store::meta_set("k", "v2");
    EXPECT_EQ(local_store::meta_get("k"), std::optional<std::string>("v2"));
}

TEST_F(MirrorsTest, MirrorsComeBackAfterASealAndReopen) {
    local_store::put_customers("buyer", "id_desc", Json::array({customer(1, "a")}));
    local_store::put_cache_blob("reconcile:x", Json{{"ok", true}});
    local_store::put_lottery_maps(Json{{"01", "鼠"}}, "r");
    local_store::close_store();
    local_store::open_store(QStringLiteral("mirrors"));
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, Json::array({customer(1, "a")}));
    EXPECT_EQ(local_store::get_cache_blob("reconcile:x")->value, (Json{{"ok", true}}));
    EXPECT_EQ(local_store::get_lottery_maps()->revision, "r");
}

// A list of 20,000 customers is written a few thousand rows per turn of the
// store lock: other store calls get in between, and every read meanwhile
// sees the old list or the new one, whole. After a reopen the new one stays.
TEST_F(MirrorsTest, ALongCustomerListIsWrittenInStepsAndReadOldOrNewWhole) {
    Json old_rows = Json::array();
    for (int i = 1; i <= 5; ++i) old_rows.push_back(customer(i, "旧" + std::to_string(i)));
    local_store::put_customers("buyer", "id_desc", old_rows);
    Json new_rows = Json::array();
    for (int i = 1; i <= 20000; ++i) new_rows.push_back(customer(100000 + i, "新" + std::to_string(i)));

    std::atomic<bool> writing{true};
    std::thread writer([&] {
        EXPECT_TRUE(local_store::put_customers("buyer", "id_desc", new_rows));
        writing = false;
    });
    int calls_during = 0;
    std::set<std::size_t> sizes_seen;
    while (writing.load()) {
        (void)local_store::outbox_count_pending();
        const auto got = local_store::get_customers("buyer", "id_desc");
        ASSERT_TRUE(got.has_value());
        sizes_seen.insert(got->value.size());
        if (writing.load()) ++calls_during;
    }
    writer.join();
    EXPECT_GE(calls_during, 2) << "the write held the store lock in one go";
    for (std::size_t n : sizes_seen) EXPECT_TRUE(n == 5 || n == 20000) << n << " rows: a list half written";
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value.size(), 20000u);

    // Written back over the first half again, and kept through a seal and a reopen.
    local_store::put_customers("buyer", "id_desc", old_rows);
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, Json::array({customer(5, "旧5"), customer(4, "旧4"),
                                                                                  customer(3, "旧3"), customer(2, "旧2"),
                                                                                  customer(1, "旧1")}));
    local_store::close_store();
    local_store::open_store(QStringLiteral("mirrors"));
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value.size(), 5u);
}

// A recent-bets reply of several megabytes is written a piece per turn of
// the store lock into the entry's other half and then named in use: every
// read meanwhile sees the old reply or the new one, whole, and so does the
// store after a reopen. A deletion of its prefix meanwhile leaves no half
// of it behind; a write under the store lock beside it goes whole.
TEST_F(MirrorsTest, ALongCacheEntryIsWrittenInStepsAndReadOldOrNewWhole) {
    const std::string key = "bets_list:2026-12-19::::50:0";
    auto reply = [](int n, const std::string& word) {
        Json bets = Json::array();
        for (int i = 1; i <= n; ++i)
            bets.push_back({{"id", i}, {"bet_content", word + "鼠10 马20 特码05各10"}, {"total_amount", 40}});
        return Json{{"success", true}, {"bets", bets}, {"total", n}};
    };
    const Json old_reply = reply(5, "旧");
    const Json new_reply = reply(40000, "新");
    ASSERT_GT(new_reply.dump().size(), 2u << 20);
    local_store::put_cache_blob(key, old_reply);

    // Read while it is written, under a generation check as the services write.
    auto write_and_read = [&](const Json& next, const std::function<void()>& beside) {
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            local_store::put_cache_blob_on(local_store::open_generation(), key, next);
            writing = false;
        });
        int halves_seen = 0;  // reads of the old reply while the new one was (partly) in its other half
        std::set<std::size_t> sizes_seen;
        while (writing.load()) {
            (void)local_store::outbox_count_pending();
            if (beside) beside();
            const auto got = local_store::get_cache_blob(key);
            sizes_seen.insert(got ? got->value["bets"].size() : 0);
            if (got && got->value == old_reply && writing.load() && entries_under(key) >= 2) ++halves_seen;
        }
        writer.join();
        return std::make_pair(halves_seen, sizes_seen);
    };
    const auto [halves, sizes] = write_and_read(new_reply, {});
    EXPECT_GE(halves, 1) << "the write held the store lock in one go";
    for (std::size_t n : sizes) EXPECT_TRUE(n == 5 || n == 40000) << n << " bets: a reply half written";
    EXPECT_EQ(local_store::get_cache_blob(key)->value, new_reply);
    local_store::close_store();
    local_store::open_store(QStringLiteral("mirrors"));
    EXPECT_EQ(local_store::get_cache_blob(key)->value, new_reply);

    // A short reply goes into the half in use; the long one back over it again.
    local_store::put_cache_blob(key, old_reply);
    EXPECT_EQ(local_store::get_cache_blob(key)->value, old_reply);
    write_and_read(new_reply, {});
    EXPECT_EQ(local_store::get_cache_blob(key)->value, new_reply);

    // The prefix deleted again and again while it goes in: afterwards the
    // entry is gone or the old or new reply, whole; nothing of it stays once deleted.
    local_store::put_cache_blob(key, old_reply);
    write_and_read(new_reply, [] { local_store::invalidate_cache_prefix("bets_list:"); });
    const auto after = local_store::get_cache_blob(key);
    if (after) EXPECT_TRUE(after->value == new_reply || after->value == old_reply);
    local_store::invalidate_cache_prefix("bets_list:");
    EXPECT_FALSE(local_store::get_cache_blob(key).has_value());
    local_store::flush_store();
    const auto [sealed, key_file] = local_store::_paths_for_scope(QStringLiteral("mirrors"));
    EXPECT_EQ(testsupport::count_in_sealed(sealed, key_file, "SELECT COUNT(*) FROM cache_blob"), 0);

    // Written under the store lock (as a caller holding it does) beside the long one: whole, one of the two.
    local_store::put_cache_blob(key, old_reply);
    write_and_read(new_reply, [&] {
        std::lock_guard held(local_store::_lock());
        local_store::put_cache_blob(key, old_reply);
    });
    const auto last = local_store::get_cache_blob(key);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->value == new_reply || last->value == old_reply);
}

// Two writes of one key, the one in steps begun first: the other, begun
// later, goes in whole between two of its steps and stays in use; the older
// copy never takes over from it, nor is anything of it left behind. So a
// customer created offline a moment ago is not dropped by an older listing.
TEST_F(MirrorsTest, AnOlderWriteInStepsNeverReplacesANewerOne) {
    const std::string key = "bets_list:2026-12-16::::50:0";
    auto reply = [](int n, const std::string& word) {
        Json bets = Json::array();
        for (int i = 1; i <= n; ++i) bets.push_back({{"id", i}, {"bet_content", word + "鼠10 马20 特码05各10"}});
        return Json{{"success", true}, {"bets", bets}, {"total", n}};
    };
    Json long_list = Json::array();
    for (int i = 1; i <= 20000; ++i) long_list.push_back(customer(i, "旧" + std::to_string(i)));
    const Json short_list = Json::array({customer(20001, "新建的"), customer(7, "旧7")});
    const Json long_reply = reply(40000, "旧");
    const Json short_reply = reply(2, "新");
    ASSERT_GT(long_reply.dump().size(), 2u << 20);
    auto buyers_rows = [] {
        std::lock_guard held(local_store::_lock());
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(local_store::_require_conn(), "SELECT COUNT(*) FROM customers WHERE customer_type = 'buyer'",
                           -1, &st, nullptr);
        const long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    };
    struct Case {
        const char* name;
        std::function<void()> before;  // what is in the store when both begin
        std::function<void()> older, newer;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"a customer list",
         [&] { local_store::put_customers("buyer", "id_desc", Json::array({customer(1, "旧1")})); },
         [&] { EXPECT_TRUE(local_store::put_customers("buyer", "id_desc", long_list)); },
         [&] { EXPECT_TRUE(local_store::put_customers("buyer", "id_desc", short_list)); },
         [&] {
             const Json got = local_store::get_customers("buyer", "id_desc")->value;
             EXPECT_TRUE(got == Json::array({customer(20001, "新建的"), customer(7, "旧7")})) << got.size() << " rows";
             EXPECT_EQ(buyers_rows(), 2) << "rows of the older list left behind";
         }},
        {"a cache entry never split before",
         [&] { local_store::put_cache_blob(key, reply(1, "更旧")); },
         [&] { EXPECT_FALSE(local_store::put_cache_blob_on(local_store::open_generation(), key, long_reply)); },
         [&] { local_store::put_cache_blob(key, short_reply); },
         [&] {
             const Json got = local_store::get_cache_blob(key)->value;
             EXPECT_TRUE(got == short_reply) << got["bets"].size() << " bets";
             EXPECT_EQ(entries_under(key), 1) << "pieces of the older reply left behind";
         }},
        {"a cache entry whose long copy is in its other half",
         [&] { local_store::put_cache_blob(key, reply(40001, "更旧")); },
         [&] { EXPECT_FALSE(local_store::put_cache_blob_on(local_store::open_generation(), key, long_reply)); },
         [&] { local_store::put_cache_blob(key, short_reply); },
         [&] {
             const Json got = local_store::get_cache_blob(key)->value;
             EXPECT_TRUE(got == short_reply) << got["bets"].size() << " bets";
             EXPECT_EQ(entries_under(key), 1) << "pieces of the older reply left behind";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        local_store::invalidate_cache_prefix();
        c.before();
        // The newer write begins and ends between two steps of the older one.
        int steps = 0;
        bool newer_done = false;
        local_store::_set_mirror_step_hook_for_tests([&] {
            if (++steps != 2) return;
            std::thread(c.newer).join();
            newer_done = true;
        });
        std::thread(c.older).join();
        local_store::_set_mirror_step_hook_for_tests({});
        ASSERT_TRUE(newer_done) << "the older write went in one go";
        c.check();
        // Kept through a seal and a reopen.
        local_store::close_store();
        local_store::open_store(QStringLiteral("mirrors"));
        c.check();
    }
}

// A long list is also read a few thousand rows per turn of the store lock:
// a read while other lists take over (in steps, or whole under the lock)
// starts again and never mixes two lists.
TEST_F(MirrorsTest, ALongCustomerListIsReadInStepsAndNeverMixesTwoLists) {
    auto list_of = [&](const std::string& name) {
        Json rows = Json::array();
        for (int i = 1; i <= 12000; ++i) rows.push_back(customer(i, name));
        return rows;
    };
    const Json a = list_of("甲"), b = list_of("乙");
    local_store::put_customers("buyer", "id_desc", a);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int k = 0; k < 4; ++k) {
            local_store::put_customers("buyer", "id_desc", k % 2 ? a : b);
            std::lock_guard held(local_store::_lock());  // whole, as beside a write in steps
            local_store::put_customers("buyer", "id_desc", k % 2 ? b : a);
        }
        writing = false;
    });
    int reads = 0;
    while (writing.load()) {
        const auto got = local_store::get_customers("buyer", "id_desc");
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->value.size(), 12000u);
        const Json& first_name = got->value.front()["name"];
        for (const Json& c : got->value) ASSERT_EQ(c["name"], first_name) << "a read mixed two lists";
        ++reads;
    }
    writer.join();
    EXPECT_GE(reads, 1);
}

TEST_F(MirrorsTest, AListForAStoreThatIsNoLongerOpenIsNotWritten) {
    local_store::put_customers("buyer", "id_desc", Json::array({customer(1, "甲")}));
    const std::uint64_t before = local_store::open_generation();
    local_store::close_store();
    local_store::open_store(QStringLiteral("mirrors"));
    EXPECT_FALSE(local_store::put_customers("buyer", "id_desc", Json::array({customer(2, "乙")}), before));
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, Json::array({customer(1, "甲")}));
    EXPECT_TRUE(local_store::put_customers("buyer", "id_desc", Json::array({customer(2, "乙")}),
                                           local_store::open_generation()));
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, Json::array({customer(2, "乙")}));
}

// A list written under the store lock (as a caller holding it for other work
// does) while a long one goes in steps: neither waits for the other for
// ever, and the list in use is one of the two, whole.
TEST_F(MirrorsTest, AListWrittenUnderTheStoreLockBesideALongOneInStepsDoesNotWaitForIt) {
    Json long_rows = Json::array();
    for (int i = 1; i <= 20000; ++i) long_rows.push_back(customer(i, "长" + std::to_string(i)));
    const Json short_rows = Json::array({customer(900001, "短")});
    std::atomic<bool> started{false};
    std::thread writer([&] {
        started = true;
        EXPECT_TRUE(local_store::put_customers("buyer", "id_desc", long_rows));
    });
    while (!started.load()) std::this_thread::yield();
    for (int k = 0; k < 5; ++k) {
        std::lock_guard held(local_store::_lock());
        EXPECT_TRUE(local_store::put_customers("buyer", "id_desc", short_rows));
    }
    writer.join();
    const std::size_t n = local_store::get_customers("buyer", "id_desc")->value.size();
    EXPECT_TRUE(n == 1 || n == 20000) << n;
}
