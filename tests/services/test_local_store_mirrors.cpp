#include "services/local_store.h"

#include "tests/services/support_local_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Two writes of one key in each order of events they can take. A write of a
// long mirror tries the step lock, waits for the store lock and goes whole
// or in steps; a close and reopen can fall between two writes, and one of
// them can be made for an earlier open. Whatever the order, of the copies
// the store takes the one handed over last is read back, also after a
// reopen, and nothing of a dropped copy stays behind; a write refused for an
// earlier open disturbs nothing. So a customer created offline a moment ago is not dropped by an
// older listing, nor a new small reply by an older long one.
namespace {

enum class Who { none, older, newer };
thread_local Who t_who = Who::none;
thread_local int t_steps = 0;

// What happened so far in one run ("older handed over", "newer step 2",
// "older done", ...). A write waits at a point until another event.
class Events {
public:
    void mark(const std::string& e) {
        {
            std::lock_guard lk(mu_);
            seen_.insert(e);
        }
        cv_.notify_all();
    }
    // The time limit only keeps a broken order from hanging the run.
    bool wait(const std::string& e) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return seen_.count(e) > 0; });
    }
    // True once per event: a point passed again (a short cache write that
    // finds a long entry) does not wait again.
    bool first(const std::string& e) {
        std::lock_guard lk(mu_);
        return held_.insert(e).second;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::string> seen_, held_;
};

struct Order {
    const char* name;
    std::map<std::string, std::string> holds;  // at this event, wait for that one
    const char* newer_after;                   // the newer write is handed over once this happened
    bool reopen_between = false;               // the store closed and opened again just before it
    bool newer_for_the_earlier_open = false;   // the store reopened before the older, the newer bound to the open before
};

// The orders, by where the newer write overtakes the older one. (One after
// the other is the plain case the tests above cover.)
const Order kNewerFirstAtBothLocks{
    "the newer first at the step lock and the store lock", {{"older handed over", "newer done"}}, "older handed over"};
const Order kNewerFirstAtTheStoreLock{"the older holding the step lock, the newer first at the store lock",
                                      {{"older before the store lock", "newer done"}},
                                      "older before the store lock"};
const Order kNewerFirstAtTheOnlyLock{"the older waiting for the store lock, the newer first at it",
                                     {{"older before the store lock", "newer done"}},
                                     "older before the store lock"};
const Order kOlderFirstAtTheStoreLock{
    "the newer holding the step lock, the older first at the store lock",
    {{"older handed over", "newer before the store lock"}, {"newer before the store lock", "older done"}},
    "older handed over"};
const Order kNewerBetweenOlderSteps{
    "the older in steps, the newer whole between two of them", {{"older step 2", "newer done"}}, "older step 2"};
const Order kOlderBetweenNewerSteps{"the newer in steps, the older whole between two of them",
                                    {{"older handed over", "newer step 2"}, {"newer step 2", "older done"}},
                                    "older handed over"};
const Order kReopenBetween{
    "a close and reopen between them", {{"older handed over", "newer done"}}, "older handed over", true};
const Order kOlderForTheEarlierOpen{"the older made for the earlier open, whole between two steps of the newer",
                                    {{"older handed over", "newer step 2"}, {"newer step 2", "older done"}},
                                    "older handed over",
                                    true};
const Order kNewerForTheEarlierOpen{"the older in steps, the newer made for the earlier open handed over between two of them",
                                    {{"older step 2", "newer done"}},
                                    "older step 2",
                                    false,
                                    true};

// A mirror with one key per run and its copies: `before` is in the store
// when both writes begin; the older and the newer copy come long (written
// in steps when they get the step lock) or short.
struct Kind {
    const char* name;
    Json before, older_long, older_short, newer_long, newer_short;
    // The write; `gen`: bound to that open (as the services write). Its report, if it gives one.
    std::function<std::optional<bool>(const std::string& key, const Json& copy, std::optional<std::uint64_t> gen)>
        write;
    std::function<std::optional<Json>(const std::string& key)> read;
    // Checks that nothing but `kept` is stored under the key; none: one row only.
    std::function<void(const std::string& key, const Json& kept, const std::vector<Json>& dropped)> only;
};

enum class Size { longer, shorter };

struct Case {
    const Order& order;
    const Kind& kind;
    Size older, newer;
    bool older_bound;                           // made with the open generation taken when it began
    std::optional<bool> older_says, newer_says;  // what each write reports
};

}  // namespace

TEST_F(MirrorsTest, TheCopyHandedOverLastIsReadBackWhateverTheOrderOfTwoWrites) {
    auto list_of = [](int from, int n, const std::string& word) {
        Json rows = Json::array();  // ids descending, as they are read back
        for (int i = from + n - 1; i >= from; --i) rows.push_back(customer(i, word + std::to_string(i)));
        return rows;
    };
    auto reply = [](int n, const std::string& word) {
        Json bets = Json::array();
        for (int i = 1; i <= n; ++i) bets.push_back({{"id", i}, {"bet_content", word + "鼠10 马20 特码05各10"}});
        return Json{{"success", true}, {"bets", bets}, {"total", n}};
    };
    // Rows of a customer list, both halves of its key.
    auto list_rows = [](const std::string& sort_key) {
        std::lock_guard held(local_store::_lock());
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(local_store::_require_conn(),
                           "SELECT COUNT(*) FROM customers WHERE customer_type = 'buyer' AND "
                           "(sort_key = ?1 OR sort_key = ?1 || char(31) || 'b')",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, sort_key.c_str(), -1, SQLITE_TRANSIENT);
        const long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    };
    // Rows under a cache key (either half, whole or a piece) holding `word`.
    auto cache_rows_with = [](const std::string& key, const std::string& word) {
        std::lock_guard held(local_store::_lock());
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(local_store::_require_conn(),
                           "SELECT COUNT(*) FROM cache_blob WHERE substr(cache_key, 1, length(?1)) = ?1 AND "
                           "instr(payload_json, ?2) > 0",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, word.c_str(), -1, SQLITE_TRANSIENT);
        const long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    };

    // Every copy has a word of its own: 前 before, 旧 the older, 新 the newer.
    auto customers_write = [](const std::string& key, const Json& copy, std::optional<std::uint64_t> gen) {
        return std::optional<bool>(local_store::put_customers("buyer", key, copy, gen));
    };
    auto cache_write = [](const std::string& key, const Json& copy, std::optional<std::uint64_t> gen) {
        if (gen) return std::optional<bool>(local_store::put_cache_blob_on(*gen, key, copy));
        local_store::put_cache_blob(key, copy);
        return std::optional<bool>();
    };
    auto cache_read = [](const std::string& key) -> std::optional<Json> {
        const auto got = local_store::get_cache_blob(key);
        return got ? std::optional<Json>(got->value) : std::nullopt;
    };
    auto cache_only = [&](const std::string& key, const Json&, const std::vector<Json>& dropped) {
        for (const Json& d : dropped) {
            const std::string word = d["bets"][0]["bet_content"].get<std::string>().substr(0, 3);
            EXPECT_EQ(cache_rows_with(key, word), 0) << "rows of a dropped copy (" << word << ") left behind";
        }
    };
    const Json long_older_reply = reply(40000, "旧"), long_newer_reply = reply(40000, "新");
    ASSERT_GT(long_older_reply.dump().size(), 2u << 20);
    const std::vector<Kind> kinds = {
        {"a customer list", list_of(1, 1, "前"), list_of(1, 20000, "旧"), Json::array({customer(7, "旧7")}),
         list_of(1, 20000, "新"), Json::array({customer(20001, "新建的"), customer(7, "新7")}), customers_write,
         [](const std::string& key) -> std::optional<Json> {
             const auto got = local_store::get_customers("buyer", key);
             return got ? std::optional<Json>(got->value) : std::nullopt;
         },
         [&](const std::string& key, const Json& kept, const std::vector<Json>&) {
             EXPECT_EQ(list_rows(key), static_cast<long long>(kept.size())) << "rows other than the kept list's";
         }},
        {"a cache entry never split before", reply(1, "前"), long_older_reply, reply(2, "旧"), long_newer_reply,
         reply(2, "新"), cache_write, cache_read, cache_only},
        {"a cache entry whose copy is split", reply(40001, "前"), long_older_reply, reply(2, "旧"), long_newer_reply,
         reply(2, "新"), cache_write, cache_read, cache_only},
        {"the system configuration", Json{{"v", "前"}}, Json{{"v", "旧"}}, Json{{"v", "旧"}}, Json{{"v", "新"}},
         Json{{"v", "新"}},
         [](const std::string& key, const Json& copy, std::optional<std::uint64_t>) {
             local_store::put_system_config(copy, key);
             return std::optional<bool>();
         },
         [](const std::string& key) -> std::optional<Json> {
             const auto got = local_store::get_system_config(key);
             return got ? std::optional<Json>(got->value) : std::nullopt;
         },
         {}},
        {"the keyword configuration", Json{{"p", {{"system_keywords", {"前"}}}}, {"r", "r前"}},
         Json{{"p", {{"system_keywords", {"旧"}}}}, {"r", "r旧"}}, Json{{"p", {{"system_keywords", {"旧"}}}}, {"r", "r旧"}},
         Json{{"p", {{"system_keywords", {"新"}}}}, {"r", "r新"}}, Json{{"p", {{"system_keywords", {"新"}}}}, {"r", "r新"}},
         [](const std::string&, const Json& copy, std::optional<std::uint64_t>) {
             local_store::put_bet_keywords(copy["p"], copy["r"].get<std::string>());
             return std::optional<bool>();
         },
         [](const std::string&) -> std::optional<Json> {
             const auto got = local_store::get_bet_keywords();
             return got ? std::optional<Json>(Json{{"p", got->value}, {"r", got->revision}}) : std::nullopt;
         },
         {}},
        {"the zodiac map", Json{{"m", {{"01", "鼠"}}}, {"r", "r前"}}, Json{{"m", {{"01", "牛"}}}, {"r", "r旧"}},
         Json{{"m", {{"01", "牛"}}}, {"r", "r旧"}}, Json{{"m", {{"01", "虎"}}}, {"r", "r新"}},
         Json{{"m", {{"01", "虎"}}}, {"r", "r新"}},
         [](const std::string&, const Json& copy, std::optional<std::uint64_t>) {
             local_store::put_lottery_maps(copy["m"], copy["r"].get<std::string>());
             return std::optional<bool>();
         },
         [](const std::string&) -> std::optional<Json> {
             const auto got = local_store::get_lottery_maps();
             return got ? std::optional<Json>(Json{{"m", got->value}, {"r", got->revision}}) : std::nullopt;
         },
         {}},
    };
    const Kind &list = kinds[0], &entry = kinds[1], &split_entry = kinds[2];
    constexpr Size L = Size::longer, S = Size::shorter;
    const std::nullopt_t none = std::nullopt;
    // A list dropped for a newer one reports true (the store is fine); a
    // cache write reports whether its copy was kept.
    std::vector<Case> cases = {
        {kNewerFirstAtBothLocks, list, L, S, true, true, true},
        {kNewerFirstAtTheStoreLock, list, L, S, true, true, true},
        {kOlderFirstAtTheStoreLock, list, L, S, true, true, true},
        {kNewerBetweenOlderSteps, list, L, S, true, true, true},
        {kOlderBetweenNewerSteps, list, S, L, true, true, true},
        {kReopenBetween, list, L, S, false, true, true},
        {kOlderForTheEarlierOpen, list, S, L, true, false, true},
        {kNewerForTheEarlierOpen, list, L, S, true, true, false},

        {kNewerFirstAtBothLocks, entry, L, S, true, false, true},
        {kNewerFirstAtTheStoreLock, entry, L, S, true, false, true},
        {kNewerBetweenOlderSteps, entry, L, S, true, false, true},
        {kOlderBetweenNewerSteps, entry, S, L, true, true, true},
        {kReopenBetween, entry, L, S, false, none, true},
        {kOlderForTheEarlierOpen, entry, L, L, true, false, true},

        {kNewerFirstAtBothLocks, split_entry, L, S, true, false, true},
        {kNewerFirstAtTheStoreLock, split_entry, L, S, true, false, true},
        {kOlderFirstAtTheStoreLock, split_entry, L, S, true, true, true},
        {kNewerBetweenOlderSteps, split_entry, L, S, true, false, true},
        {kOlderBetweenNewerSteps, split_entry, S, L, true, true, true},
        {kReopenBetween, split_entry, L, S, false, none, true},
        {kOlderForTheEarlierOpen, split_entry, L, L, true, false, true},
    };
    for (std::size_t k = 3; k < kinds.size(); ++k)
        for (const Order* o : {&kNewerFirstAtTheOnlyLock, &kReopenBetween})
            cases.push_back({*o, kinds[k], S, S, true, none, none});

    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE("case " + std::to_string(n) + ": " + c.kind.name + ", " + c.order.name + " (the older " +
                     (c.older == L ? "long" : "short") + ", the newer " + (c.newer == L ? "long" : "short") + ")");
        const std::string key = "bets_list:" + std::to_string(n) + "#";
        const Json& older = c.older == L ? c.kind.older_long : c.kind.older_short;
        const Json& newer = c.newer == L ? c.kind.newer_long : c.kind.newer_short;
        c.kind.write(key, c.kind.before, std::nullopt);

        Events events;
        auto at = [&](const std::string& where) {
            if (t_who == Who::none) return;
            const std::string e = std::string(t_who == Who::older ? "older " : "newer ") + where;
            events.mark(e);
            const auto hold = c.order.holds.find(e);
            if (hold != c.order.holds.end() && events.first(e))
                EXPECT_TRUE(events.wait(hold->second)) << e << ": never came to " << hold->second;
        };
        local_store::_set_mirror_write_hook_for_tests([&](local_store::MirrorPoint p) {
            at(p == local_store::MirrorPoint::handed_over ? "handed over" : "before the store lock");
        });
        local_store::_set_mirror_step_hook_for_tests([&] { at("step " + std::to_string(++t_steps)); });
        std::optional<bool> older_says, newer_says;
        // `gen`: the open it is made for, none: the one open when it begins.
        auto run = [&](Who who, const Json& copy, bool bound, std::optional<bool>& says,
                       std::optional<std::uint64_t> gen = std::nullopt) {
            return std::thread([&, who, bound, gen] {
                t_who = who;
                t_steps = 0;
                const std::uint64_t made_for = gen.value_or(local_store::open_generation());
                says = c.kind.write(key, copy, bound ? std::optional<std::uint64_t>(made_for) : std::nullopt);
                events.mark(who == Who::older ? "older done" : "newer done");
            });
        };
        auto reopen = [] {
            local_store::close_store();
            local_store::open_store(QStringLiteral("mirrors"));
        };
        const std::uint64_t earlier_open = local_store::open_generation();
        if (c.order.newer_for_the_earlier_open) reopen();
        std::thread older_writer = run(Who::older, older, c.older_bound, older_says);
        EXPECT_TRUE(events.wait(c.order.newer_after)) << "never came to " << c.order.newer_after;
        if (c.order.reopen_between) reopen();
        std::thread newer_writer =
            c.order.newer_for_the_earlier_open ? run(Who::newer, newer, true, newer_says, earlier_open)
                                               : run(Who::newer, newer, true, newer_says);
        older_writer.join();
        newer_writer.join();
        local_store::_set_mirror_write_hook_for_tests({});
        local_store::_set_mirror_step_hook_for_tests({});

        EXPECT_EQ(older_says, c.older_says) << "the older write's report";
        EXPECT_EQ(newer_says, c.newer_says) << "the newer write's report";
        // The newer copy, unless the store refused it.
        const bool newer_taken = !c.order.newer_for_the_earlier_open;
        const Json& kept = newer_taken ? newer : older;
        auto check = [&] {
            const auto got = c.kind.read(key);
            ASSERT_TRUE(got.has_value()) << "nothing read back";
            EXPECT_TRUE(*got == kept) << (*got == older   ? "the older copy"
                                          : *got == newer ? "the newer copy"
                                          : *got == c.kind.before ? "the copy before both"
                                                                  : "another copy")
                                      << " read back";
            if (c.kind.only) c.kind.only(key, kept, {newer_taken ? older : newer, c.kind.before});
        };
        check();
        // Sealed as it is and read back after a reopen.
        local_store::close_store();
        local_store::open_store(QStringLiteral("mirrors"));
        check();
        local_store::invalidate_cache_prefix(key);
        local_store::put_customers("buyer", key, Json::array());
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

// Changes of one row: each goes in on the list in use at once; one handed
// over before another of the same row that went in first gives way to it;
// a list handed over before both that goes in after them gets both, in the
// order they were handed over; a list handed over after them replaces them.
TEST_F(MirrorsTest, RowChangesGoInOnTheListInUseAndOnAnOlderListThatComesAfterThem) {
    local_store::put_customers("buyer", "id_desc", Json::array({customer(2, "乙"), customer(1, "甲")}));
    auto rename = [](const std::string& name) {
        return [name](std::optional<Json> r) {
            if (r) (*r)["name"] = name;
            return r;
        };
    };
    thread_local int t_id = 0;  // which write the hook runs for
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> seen;
    auto mark = [&](const std::string& e) {
        std::lock_guard lk(mu);
        seen.insert(e);
        cv.notify_all();
    };
    auto wait = [&](const std::string& e) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(60), [&] { return seen.count(e) > 0; });
    };
    // The list (1) and the first change (2) wait where they were handed over.
    local_store::_set_mirror_write_hook_for_tests([&](local_store::MirrorPoint p) {
        if (p != local_store::MirrorPoint::handed_over || t_id == 0) return;
        mark("handed " + std::to_string(t_id));
        if (t_id == 1) EXPECT_TRUE(wait("change 2 in"));
        if (t_id == 2) EXPECT_TRUE(wait("change 3 in"));
    });
    const Json server_list = Json::array({customer(3, "丙"), customer(2, "乙"), customer(1, "甲")});
    std::thread list([&] {
        t_id = 1;
        EXPECT_TRUE(local_store::put_customers("buyer", "id_desc", server_list, local_store::open_generation()));
    });
    ASSERT_TRUE(wait("handed 1"));
    std::thread first([&] {
        t_id = 2;
        EXPECT_TRUE(local_store::edit_customer("buyer", "id_desc", 2, rename("乙一")));
        mark("change 2 in");
    });
    ASSERT_TRUE(wait("handed 2"));
    EXPECT_TRUE(local_store::edit_customer("buyer", "id_desc", 2, rename("乙二")));
    EXPECT_TRUE(local_store::edit_customer("buyer", "id_desc", 1, [](const std::optional<Json>&) {
        return std::optional<Json>();
    }));
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, Json::array({customer(2, "乙二")}))
        << "the changes on the list in use";
    mark("change 3 in");
    first.join();
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, Json::array({customer(2, "乙二")}))
        << "the change handed over first went in over the later one";
    list.join();
    local_store::_set_mirror_write_hook_for_tests({});
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value,
              Json::array({customer(3, "丙"), customer(2, "乙二")}))
        << "the older list with the changes handed over after it, in their order";

    // A list handed over after a change replaces it; a change for an earlier open goes nowhere.
    EXPECT_TRUE(local_store::put_customers("buyer", "id_desc", server_list));
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, server_list);
    const std::uint64_t before = local_store::open_generation();
    local_store::close_store();
    local_store::open_store(QStringLiteral("mirrors"));
    EXPECT_FALSE(local_store::edit_customer("buyer", "id_desc", 3, rename("丁"), before));
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, server_list);
}
