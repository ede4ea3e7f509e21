// The keyword cache against the server double and a real local store: the
// 300-second freshness on an injected clock, the fall-backs to the mirror
// and the defaults, and consistent snapshots under concurrent loads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "services/bet_keywords.h"
#include "services/local_store.h"
#include "services/session.h"
#include "tests/services/support_local_store.h"
#include "tests/services/support_session_fixture.h"

using namespace bet_keywords;
using testdouble::Reply;
using values::Json;

// This sits outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, which searches the global namespace for QString; moved into the namespace below, failed
// comparisons would no longer print the text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Time moves only when a test calls advance. Fractional seconds are cut to the steady clock's own
// ticks, so a step of 0.5 s really counts as half a second.
struct FakeClock {
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    void advance(double seconds) {
        t += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
};

// The keyword cache is reached through free functions and outlives a test object, so both SetUp
// and TearDown empty it. The store stays closed unless a test calls open_store, which lets a test
// choose whether a mirror exists.
class KeywordsLoadTest : public testsupport::ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        invalidate_bet_keywords_cache();
        set_monotonic_clock_for_tests([this] { return clock_.t; });
    }
    void TearDown() override {
        // The installed clock captures this fixture, so it has to be removed before the fixture is
        // destroyed; a later load would otherwise call into a dead object.
        set_monotonic_clock_for_tests(nullptr);
        invalidate_bet_keywords_cache();
        local_store::close_store();
        ServerSessionTest::TearDown();
    }
    void open_store() { local_store::open_store(QStringLiteral("9_5")); }
    std::size_t requests() const { return server_.request_count("bet_keywords.php"); }
    // The latest reply stays in place for any number of requests, so a test calls this again only
    // when the server's answer should change.
    void serve(const Json& reply) { server_.reply("GET", "bet_keywords.php", Reply::json(reply)); }
    void serve_down() { server_.reply("GET", "bet_keywords.php", Reply::raw(502, "bad gateway")); }

    // The revision word is also the second system keyword. A test can therefore tell from at(1)
    // which reply a record came from, separately from the revision that is kept beside it.
    static Json full_reply(const char* revision_word) {
        return Json{{"success", true},
                    {"system_keywords", {"香港", revision_word}},
                    {"buyer_ignore_keywords", {"群主"}},
                    {"content_ignore_keywords", {"收到"}},
                    {"bet_content_error_prone_keywords", {"大"}},
                    {"bet_content_error_prone_exclusion_keywords", {"大小"}},
                    {"revision", revision_word}};
    }

    testsupport::StoreSandbox sandbox_;
    FakeClock clock_;
};

TEST_F(KeywordsLoadTest, ServerListsAreCachedRevisionedAndMirrored) {
    open_store();
    serve(full_reply("r7"));
    const BetKeywordsConfig c = load_bet_keywords();
    EXPECT_EQ(c.system_keywords, (QStringList{Q("香港"), Q("r7")}));
    EXPECT_EQ(c.error_prone_keywords, QStringList{Q("大")});
    EXPECT_EQ(c.error_prone_exclusion, QStringList{Q("大小")});
    EXPECT_EQ(get_bet_keywords_revision(), Q("r7"));
    EXPECT_EQ(get_cached_bet_keywords(), c);

    ASSERT_EQ(requests(), 1u);
    const auto req = server_.requests("bet_keywords.php").front();
    EXPECT_EQ(req.method, "GET");
    // The request carries no query at all, so the reply cannot depend on any parameter sent by the
    // client.
    EXPECT_TRUE(req.query.empty());

    const auto row = local_store::get_bet_keywords();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->revision, "r7");
    // The mirror holds the payload form of the same record the caller received, one entry for each
    // of the five lists, with the revision stored next to it.
    EXPECT_EQ(row->value, mirror_payload(c));
    EXPECT_EQ(row->value.size(), 5u);
}

TEST_F(KeywordsLoadTest, ReplyWithoutListsGivesDefaultsAndNumericRevisionAsText) {
    // Missing lists do not make a successful reply a failure: the record equals a default-built
    // one, and the number 17 is kept as the text "17".
    serve(Json{{"success", true}, {"revision", 17}});
    EXPECT_EQ(load_bet_keywords(), BetKeywordsConfig{});
    EXPECT_EQ(get_bet_keywords_revision(), Q("17"));
}

TEST_F(KeywordsLoadTest, FreshnessIsThreeHundredSecondsOnTheMonotonicClock) {
    serve(full_reply("r1"));
    load_bet_keywords();
    load_bet_keywords();
    EXPECT_EQ(requests(), 1u);
    // The limit is inclusive: at an age of exactly 300.0 s the cache is still used, and at 300.5 s
    // it is stale and the next load asks the server.
    clock_.advance(300.0);
    EXPECT_FALSE(_cache_is_stale());
    load_bet_keywords();
    EXPECT_EQ(requests(), 1u) << "exactly 300 s after loading the cache is still fresh";
    clock_.advance(0.5);
    EXPECT_TRUE(_cache_is_stale());
    serve(full_reply("r2"));
    EXPECT_EQ(load_bet_keywords().system_keywords.at(1), Q("r2"));
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(get_bet_keywords_revision(), Q("r2"));
}

TEST_F(KeywordsLoadTest, ForceAsksAgainAndAFailedForceKeepsTheCache) {
    serve(full_reply("r1"));
    const BetKeywordsConfig first = load_bet_keywords();
    // The cache is fresh here, so only the force flag can cause the second request.
    load_bet_keywords(true);
    EXPECT_EQ(requests(), 2u);
    serve_down();
    // The forced request is sent and fails with 502, yet the caller gets the earlier record
    // instead of an error, and the revision stays "r1".
    EXPECT_EQ(load_bet_keywords(true), first);
    EXPECT_EQ(requests(), 3u);
    EXPECT_EQ(get_bet_keywords_revision(), Q("r1"));
}

TEST_F(KeywordsLoadTest, FailureOnEmptyCacheFillsItFromTheMirrorForThreeHundredSeconds) {
    open_store();
    BetKeywordsConfig mirrored;
    mirrored.system_keywords = {Q("镜像")};
    mirrored.error_prone_keywords = {Q("双")};
    // The mirror row is written directly, without a load, so the cache is still empty when the
    // server fails.
    local_store::put_bet_keywords(mirror_payload(mirrored), "m3");

    serve_down();
    EXPECT_EQ(load_bet_keywords(), mirrored);
    EXPECT_EQ(get_bet_keywords_revision(), Q("m3"));
    EXPECT_EQ(requests(), 1u);
    clock_.advance(299);
    EXPECT_EQ(load_bet_keywords(), mirrored);
    EXPECT_EQ(requests(), 1u) << "the mirror counts as loaded now";
    // 299 + 2 = 301 s since the mirror was read, which passes the 300 s limit, so the server is
    // asked a second time.
    clock_.advance(2);
    load_bet_keywords();
    EXPECT_EQ(requests(), 2u);
}

TEST_F(KeywordsLoadTest, FailureOnAStaleCacheKeepsItStale) {
    serve(full_reply("r1"));
    const BetKeywordsConfig first = load_bet_keywords();
    clock_.advance(301);
    // A reply that arrives but says success false counts as a failed load, just like a gateway
    // error.
    serve(Json{{"success", false}, {"message", "busy"}});
    EXPECT_EQ(load_bet_keywords(), first);
    EXPECT_TRUE(_cache_is_stale()) << "a failed load does not renew the time";
    load_bet_keywords();
    // The requests are the first load, the refused one at 301 s, and this one, which is sent
    // because the refusal left the old load time in place.
    EXPECT_EQ(requests(), 3u);
}

TEST_F(KeywordsLoadTest, WithoutStoreOrRowTheDefaultsComeBack) {
    struct Row {
        const char* name;
        bool store;
        // An empty payload means that no row is written; it differs from a row holding an unusable
        // value.
        std::optional<Json> payload;
    } rows[] = {
        {"no store open", false, std::nullopt},
        {"store without a row", true, std::nullopt},
        {"row whose payload is no map", true, Json::array({"x"})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each case must start from an empty cache and a closed store, otherwise the record left
        // by the previous case would answer.
        invalidate_bet_keywords_cache();
        local_store::close_store();
        if (r.store) {
            open_store();
            if (r.payload) local_store::put_bet_keywords(*r.payload, "bad");
        }
        serve_down();
        EXPECT_EQ(load_bet_keywords(), BetKeywordsConfig{});
        // The revision is empty in the last case too: "bad" was stored with the unusable payload
        // and is not taken over without it.
        EXPECT_EQ(get_bet_keywords_revision(), QString());
    }
}

TEST_F(KeywordsLoadTest, LocalLoadNeverTouchesTheNetwork) {
    serve(full_reply("r1"));
    // No store is open, so the local load can only give the defaults, although the server has a
    // full reply ready.
    EXPECT_EQ(load_bet_keywords_local(), BetKeywordsConfig{});
    EXPECT_EQ(requests(), 0u);
    clock_.advance(10'000);
    EXPECT_EQ(load_bet_keywords_local(), BetKeywordsConfig{}) << "a stale cache is returned as it is";
    EXPECT_EQ(requests(), 0u);
}

TEST_F(KeywordsLoadTest, InvalidateEmptiesTheCacheAndKeepsTheMirror) {
    open_store();
    serve(full_reply("r5"));
    const BetKeywordsConfig loaded = load_bet_keywords();
    invalidate_bet_keywords_cache();
    EXPECT_FALSE(get_cached_bet_keywords().has_value());
    EXPECT_EQ(get_bet_keywords_revision(), QString());
    EXPECT_TRUE(_cache_is_stale());
    // With the cache emptied, the local load refills it, revision included, from the row the first
    // load mirrored; the request count stays at one.
    EXPECT_EQ(load_bet_keywords_local(), loaded);
    EXPECT_EQ(get_bet_keywords_revision(), Q("r5"));
    EXPECT_EQ(requests(), 1u);
}

TEST_F(KeywordsLoadTest, MirrorFailuresAreSwallowed) {
    open_store();
    serve(full_reply("r1"));
    // Closing the store before the load means the server reply arrives with nowhere to mirror it;
    // the caller must still get the lists.
    local_store::close_store();
    EXPECT_EQ(load_bet_keywords().system_keywords.at(1), Q("r1"));
    EXPECT_EQ(_mirror_load(), std::nullopt);
    _mirror_save(BetKeywordsConfig{}, Q("x"));  // no store: nothing happens, nothing thrown
}

TEST_F(KeywordsLoadTest, SessionEndEmptiesTheCache) {
    serve(full_reply("r1"));
    load_bet_keywords();
    ASSERT_TRUE(get_cached_bet_keywords().has_value());
    session::clear_session(false);
    // The next login may be another tenant's: its text must not be read with these keywords.
    EXPECT_FALSE(get_cached_bet_keywords().has_value());
    EXPECT_EQ(get_bet_keywords_revision(), Q(""));
    // Without a session a load that needs the server fails with the session's error.
    try {
        load_bet_keywords();
        ADD_FAILURE() << "no error";
    } catch (const ApiError&) {
        // Handlers are tried in order, so this one stands first to catch an ApiError before the
        // more general handler below could accept it.
        ADD_FAILURE() << "the session error is no ApiError";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未登录，请先登录");
    }
}

TEST_F(KeywordsLoadTest, ReadersSeeRecordAndRevisionFromOneLoad) {
    // Each reply ties its revision to its list, so a reader can tell a torn
    // snapshot from a whole one.
    std::atomic<int> n{0};
    // Every request gets its own number, so reply 3 carries "rev3" both as its only system keyword
    // and as its revision. The counter is atomic because requests and the test body may touch it
    // from different threads.
    server_.on("GET", "bet_keywords.php", [&n](const testdouble::RecordedRequest&) {
        const std::string rev = "rev" + std::to_string(n.fetch_add(1));
        return Reply::json(Json{{"success", true}, {"system_keywords", {rev}}, {"revision", rev}});
    });
    std::atomic<bool> stop{false};
    // Forced loads replace the cache without pause, which gives the reading loop below many
    // chances to meet a replacement halfway.
    std::thread loader([&] {
        while (!stop.load()) load_bet_keywords(true);
    });
    int checked = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // The loop runs for at least 300 ms. If no record has been seen by then, it goes on for up to
    // 10 more seconds, so a slow machine does not fail for want of a first load.
    const auto give_up = until + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until || (checked == 0 && std::chrono::steady_clock::now() < give_up)) {
        const KeywordsSnapshot s = get_bet_keywords_snapshot();
        // Before the first load finishes the snapshot has no record, and there is nothing to
        // compare.
        if (!s.record) continue;
        // A snapshot mixing two loads would show, say, "rev4" in the list beside revision "rev3".
        // value(0) gives an empty string for an empty list, so that case fails the comparison
        // instead of reading out of range.
        ASSERT_EQ(s.record->system_keywords.value(0), s.revision);
        ++checked;
    }
    stop = true;
    loader.join();
    EXPECT_GT(checked, 0);
    // At least two replies must have been served, or the cache would never have been replaced
    // while being read.
    EXPECT_GT(n.load(), 1);
}

}  // namespace
