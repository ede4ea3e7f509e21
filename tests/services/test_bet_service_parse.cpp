// Bet parsing: time-out rules, reply normalisation, content hash, the parse
// cache, per-thread clients, and concurrent parsing of a message's segments
// against the server double.
#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/api_client.h"
#include "services/api_error.h"
#include "services/bet_service.h"
#include "services/reply_reader.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"

using bet_service::BetService;
using bet_service::Json;
using testdouble::RecordedRequest;
using testdouble::Reply;
using namespace std::chrono_literals;

namespace {

// Test texts are Chinese, so the bytes are decoded explicitly as UTF-8 and do not depend on the
// platform's local 8-bit encoding.
QString q(const char* s) { return QString::fromUtf8(s); }

// ---------------------------------------------------------------------------
// Time-out and pool-size rules

TEST(ParseTimeouts, ReadTimeoutGrowsWithTheMessageFromSixToTwentySeconds) {
    // The rows fit 5 + 0.8 n, cut to whole seconds and held between 6 and 20: 3 segments give 7.4
    // and so 7, 18 give 19.4 and so 19, 19 give 20.2 and so 20. Zero and negative counts land on
    // the lower bound.
    const std::pair<int, int> rows[] = {{0, 6},  {1, 6},  {2, 6},  {3, 7},  {4, 8},   {5, 9},
                                        {10, 13}, {15, 17}, {18, 19}, {19, 20}, {100, 20}, {-3, 6}};
    for (auto [n, want] : rows) EXPECT_EQ(bet_service::multi_segment_parse_timeout_sec(n), want) << n;
}

TEST(ParseTimeouts, ConnectIsTwoSecondsUpToTwentyThenEight) {
    // The step lies just above 20: a read time-out of exactly 20 still gets 2 seconds, 20.5 gets
    // 8. The 0.5 row shows that the connect value may exceed the read time-out it is derived from.
    const std::pair<double, double> rows[] = {{6, 2.0}, {20, 2.0}, {20.5, 8.0}, {120, 8.0}, {0.5, 2.0}};
    for (auto [t, want] : rows) EXPECT_DOUBLE_EQ(bet_service::_parse_connect_timeout(t), want) << t;
}

TEST(ParseTimeouts, PoolSizeFollowsTheNumberOfSegments) {
    // The rows sit on both sides of each step: 3 workers up to 8 segments, 4 from 9 to 24, 5 from
    // 25. Zero and negative counts still give one worker. The concurrent tests below rely on 3
    // workers for 3 to 6 segments and 4 for ten.
    const std::pair<int, int> rows[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2},  {3, 3},  {4, 3},
                                        {8, 3},  {9, 4}, {24, 4}, {25, 5}, {100, 5}};
    for (auto [n, want] : rows) EXPECT_EQ(bet_service::multi_segment_max_concurrent(n), want) << n;
}

TEST(ParseTimeouts, BatchSubmitTimeoutIsClampedBetweenSixtyAndOneEighty) {
    // The rows fit 30 + 3 n before clamping: 11 segments give 63 and 49 give 177, while 10 and 50
    // land exactly on the limits 60 and 180.
    const std::pair<int, int> rows[] = {{0, 60},   {1, 60},   {10, 60},  {11, 63}, {20, 90},
                                        {30, 120}, {40, 150}, {49, 177}, {50, 180}, {100, 180}};
    for (auto [n, want] : rows) EXPECT_EQ(bet_service::multi_segment_submit_timeout_sec(n), want) << n;
}

TEST(ParseTimeouts, NoTimeoutHandedToTheClientIsBelowOneSecond) {
    EXPECT_DOUBLE_EQ(bet_service::_floor_timeout(0.0), 1.0);
    EXPECT_DOUBLE_EQ(bet_service::_floor_timeout(0.25), 1.0);
    EXPECT_DOUBLE_EQ(bet_service::_floor_timeout(-5), 1.0);
    // NaN compares false with everything, so a plain "less than 1" check would let it through; it
    // has to end at the floor as well.
    EXPECT_DOUBLE_EQ(bet_service::_floor_timeout(std::nan("")), 1.0);
    EXPECT_DOUBLE_EQ(bet_service::_floor_timeout(2.5), 2.5);
    // The whole-second variant cuts the fraction off, so 12.9 becomes 12. A value of 0.5 would
    // become 0 that way, so the floor of 1 has to hold for the result and not just for the input.
    EXPECT_EQ(bet_service::_whole_timeout(0.5), 1);
    EXPECT_EQ(bet_service::_whole_timeout(0.0), 1);
    EXPECT_EQ(bet_service::_whole_timeout(12.9), 12);
    EXPECT_EQ(bet_service::_whole_timeout(60), 60);
}

// ---------------------------------------------------------------------------
// Normalisation of parse replies

struct NormCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* reply;
    // Parsed and dumped again before the comparison, so spacing here is free, but number form
    // counts: a total has to be written 5.0, not 5.
    const char* expected;
};

// Each row pairs a server reply with the full record expected from it. Together they fix the
// defaults: missing lists become empty, a missing or null total becomes 0.0, and a failure has an
// error text, taken from a non-empty message, then from error, then from the fixed fallback.
const NormCase kNormCases[] = {
    {"success_alone_gives_empty_lists_and_zero_total", R"({"success":true})",
     R"({"success":true,"formatted_results":[],"error_segments":[],"parsed_data":[],"total_amount":0.0})"},
    {"failure_without_texts_reads_parse_failed", R"({"success":false})",
     R"({"success":false,"error":"解析失败","formatted_results":[],"error_segments":[],"parsed_data":[],"total_amount":0.0})"},
    {"empty_message_falls_back_to_error", R"({"success":0,"message":"","error":"格式错误"})",
     R"({"success":false,"error":"格式错误","formatted_results":[],"error_segments":[],"parsed_data":[],"total_amount":0.0})"},
    {"message_wins_over_error", R"({"message":"号码无效","error":"x"})",
     R"({"success":false,"not_envelope":true,"error":"号码无效","formatted_results":[],"error_segments":[],"parsed_data":[],"total_amount":0.0})"},
    {"an_object_without_success_is_marked_as_no_envelope", R"({})",
     R"({"success":false,"not_envelope":true,"error":"解析失败","formatted_results":[],"error_segments":[],"parsed_data":[],"total_amount":0.0})"},
    {"failure_keeps_lines_and_fragments",
     R"({"success":false,"formatted_results":["❌ 01各"],"error_segments":["01各"],"parsed_data":[{"bet_type":"特码"}],"total_amount":5})",
     R"({"success":false,"error":"解析失败","formatted_results":["❌ 01各"],"error_segments":["01各"],"parsed_data":[{"bet_type":"特码"}],"total_amount":5.0})"},
    {"single_display_text_becomes_a_list", R"({"success":true,"formatted_results":"✅ 01各10"})",
     R"({"success":true,"formatted_results":["✅ 01各10"],"error_segments":[],"parsed_data":[],"total_amount":0.0})"},
    {"zero_or_empty_display_value_gives_empty_list", R"({"success":true,"formatted_results":0,"error_segments":""})",
     R"({"success":true,"formatted_results":[],"error_segments":[],"parsed_data":[],"total_amount":0.0})"},
    {"empty_maps_in_place_of_lists_read_as_none",
     R"({"success":true,"error_segments":{},"parsed_data":{},"formatted_results":{}})",
     R"({"success":true,"formatted_results":[],"error_segments":[],"parsed_data":[],"total_amount":0.0})"},
    {"total_as_decimal_text_is_read", R"({"success":true,"total_amount":" 12.5 "})",
     R"({"success":true,"formatted_results":[],"error_segments":[],"parsed_data":[],"total_amount":12.5})"},
    {"null_total_is_zero", R"({"success":true,"total_amount":null})",
     R"({"success":true,"formatted_results":[],"error_segments":[],"parsed_data":[],"total_amount":0.0})"},
    {"other_keys_are_ignored", R"({"success":true,"extra":1,"total_amount":3})",
     R"({"success":true,"formatted_results":[],"error_segments":[],"parsed_data":[],"total_amount":3.0})"},
};

class Normalize : public ::testing::TestWithParam<NormCase> {};

TEST_P(Normalize, GivesTheResultRecord) {
    const NormCase& c = GetParam();
    Json got = BetService::_normalize_parse_response(Json::parse(c.reply));
    // Text is compared because JSON values 5 and 5.0 are equal as numbers; the dumps differ, so
    // this also checks that the total is a floating-point value.
    EXPECT_EQ(got.dump(), Json::parse(c.expected).dump());
}

// Names each instance after its row, so a failure shows the rule that broke instead of an index.
INSTANTIATE_TEST_SUITE_P(Rows, Normalize, ::testing::ValuesIn(kNormCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply read in part would apply half a result: any field that cannot be
// read fails the whole parse as an unreadable reply.
TEST(NormalizeFailures, AReplyThatCannotBeReadInFullFailsTheParse) {
    // Several rows are near misses of accepted replies: an empty map in place of a list reads as
    // none, but a map with content is refused; a total given as decimal text is read, but "abc"
    // and "NaN" are not. The last row shows that a failure reply is checked just as strictly.
    const char* replies[] = {
        R"({"success":true,"total_amount":"abc"})",
        R"({"success":true,"total_amount":1e308})",
        R"({"success":true,"total_amount":-1})",
        R"({"success":true,"total_amount":"NaN"})",
        R"({"success":true,"total_amount":true})",
        R"({"success":true,"parsed_data":{"b":2}})",
        R"({"success":true,"parsed_data":[1]})",
        R"({"success":true,"parsed_data":[{"amount":"NaN"}]})",
        R"({"success":true,"parsed_data":[{"total":1e308}]})",
        R"({"success":true,"parsed_data":[{"count":-1}]})",
        R"({"success":true,"parsed_data":[{"bet_data":["01"]}]})",
        R"({"success":true,"error_segments":{"a":1}})",
        R"({"success":true,"formatted_results":[{"a":1}]})",
        R"({"success":false,"message":["x"]})",
    };
    for (const char* r : replies) {
        SCOPED_TRACE(r);
        try {
            (void)BetService::_normalize_parse_response(Json::parse(r));
            // ADD_FAILURE does not leave the function, so the remaining replies are still tried
            // after one was wrongly accepted.
            ADD_FAILURE() << "read";
        } catch (const ApiError& e) {
            // The exception type alone proves too little, since a refused HTTP request is an
            // ApiError as well; the error must be recognisable as an unreadable reply.
            EXPECT_TRUE(reply_reader::is_unreadable(e));
        }
    }
}

// ---------------------------------------------------------------------------
// Content hash and cache key

TEST(ContentHash, IsTheMd5OfTheTrimmedUtf8Text) {
    EXPECT_EQ(BetService::bet_content_hash(q("abc")), q("900150983cd24fb0d6963f7d28e17f72"));
    // A null QString is valid input and gives a digest like any other text.
    EXPECT_EQ(BetService::bet_content_hash(QString()), q("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(BetService::bet_content_hash(q("香港 01各10")), q("86f9929447233b0951f5236479bf88b2"));
    // Surrounding spaces and mixed line ends do not change the digest, while the space inside the
    // text belongs to the hashed content.
    EXPECT_EQ(BetService::bet_content_hash(q("  香港 01各10 \n\r\n")), q("86f9929447233b0951f5236479bf88b2"));
}

TEST(CacheKey, NamesCountExactlyAndTextsTrimmed) {
    // A null and an empty customer name share one key, so callers may pass either for "no name".
    EXPECT_EQ(BetService::multi_segment_cache_key(QString(), q("a")), BetService::multi_segment_cache_key(q(""), q("a")));
    EXPECT_EQ(BetService::multi_segment_cache_key(q("阿华"), q(" 01各10\n")),
              BetService::multi_segment_cache_key(q("阿华"), q("01各10")));
    // The name is not trimmed: a trailing space makes another customer with separate cache
    // entries.
    EXPECT_NE(BetService::multi_segment_cache_key(q("阿华"), q("x")),
              BetService::multi_segment_cache_key(q("阿华 "), q("x")));
    // The NUL between name and text keeps pairs apart that would join to the same string, such as
    // "ab" with "c" and "a" with "bc".
    EXPECT_EQ(BetService::multi_segment_cache_key(q("阿华"), q("x")), q("阿华") + QChar(u'\0') + q("x"));
}

// ---------------------------------------------------------------------------
// Parse cache

Json ok_result(const char* line) {
    // The inner braces around the line build a one-element list. The empty list is spelled out
    // with Json::array(), because empty braces would give null.
    return Json{{"success", true}, {"formatted_results", {line}}, {"parsed_data", Json::array()}, {"total_amount", 1.0}};
}

TEST(ParseCache, StoresAnswersButNotBareFailures) {
    BetService svc;
    svc._put_cached_parse(q("a"), q("ok"), ok_result("✅"));
    // A refusal with display lines is the server's real answer to this text, so it is kept even
    // though success is false.
    svc._put_cached_parse(q("a"), q("refused"),
                          Json{{"success", false}, {"error", "x"}, {"formatted_results", {"❌ 行"}}});
    // A failure without display lines says nothing about the text. If it were kept, a passing
    // network fault would be served from the cache for every later parse of that segment.
    svc._put_cached_parse(q("a"), q("bare"), Json{{"success", false}, {"error", "网络请求失败"}});
    EXPECT_TRUE(svc._get_cached_parse(q("a"), q("ok")).has_value());
    // The lookup trims the text as the store does, so the padded form finds the same entry.
    EXPECT_TRUE(svc._get_cached_parse(q("a"), q(" refused ")).has_value());
    EXPECT_FALSE(svc._get_cached_parse(q("a"), q("bare")).has_value());
    // The same text under another customer is a miss, since the name is part of the key.
    EXPECT_FALSE(svc._get_cached_parse(q("b"), q("ok")).has_value());
    svc.clear_multi_segment_parse_cache();
    EXPECT_FALSE(svc._get_cached_parse(q("a"), q("ok")).has_value());
}

TEST(ParseCache, LookupsAreCopies) {
    BetService svc;
    svc._put_cached_parse(q("a"), q("t"), ok_result("✅"));
    Json first = *svc._get_cached_parse(q("a"), q("t"));
    // Both a nested list and a top-level field are changed, so a result that shared either of them
    // with the cache would show up in the second lookup.
    first["formatted_results"].push_back("changed");
    first["success"] = false;
    EXPECT_EQ(svc._get_cached_parse(q("a"), q("t"))->dump(), ok_result("✅").dump());
}

TEST(ParseCache, IsBoundedAndForgetsTheLeastRecentlyUsedFirst) {
    BetService svc;
    const std::size_t max = bet_service::PARSE_CACHE_MAX_ENTRIES;
    for (std::size_t i = 0; i < max; ++i) svc._put_cached_parse(q("c"), QString::number(i), ok_result("✅"));
    // Filling to exactly the maximum evicts nothing; the limit itself is an allowed size.
    EXPECT_EQ(svc._parse_cache_size(), max);
    // Segment 0 is used again, so segment 1 is now the oldest.
    ASSERT_TRUE(svc._get_cached_parse(q("c"), q("0")).has_value());
    // One entry beyond the limit must push out exactly one old entry. With eviction by insertion
    // order segment 0 would go; by last use it is segment 1.
    svc._put_cached_parse(q("c"), q("new"), ok_result("✅"));
    EXPECT_EQ(svc._parse_cache_size(), max);
    EXPECT_TRUE(svc._get_cached_parse(q("c"), q("0")).has_value());
    EXPECT_FALSE(svc._get_cached_parse(q("c"), q("1")).has_value());
    EXPECT_TRUE(svc._get_cached_parse(q("c"), q("new")).has_value());
    // Replacing an entry does not grow the cache.
    svc._put_cached_parse(q("c"), q("new"), ok_result("⚠️"));
    EXPECT_EQ(svc._parse_cache_size(), max);
    EXPECT_EQ((*svc._get_cached_parse(q("c"), q("new")))["formatted_results"][0], "⚠️");
}

// ---------------------------------------------------------------------------
// Against the server double

struct ObservedRequest {
    std::string method, endpoint;
    double timeout;
    std::optional<double> connect;
};

// Gives each test its own server double, a logged-in session pointing at it, and a record of the
// time-outs used. Tests first install a reply for parse_bet.php, then call BetService, then look
// at the server's request list or the observed time-outs.
class ParseAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<testsupport::ServiceSession>(srv_.api_base(), "tok-1");
        // The hook is a free function and not tied to this fixture, so it would stay installed
        // after the test; TearDown has to remove it.
        api_client::_set_request_observer_for_tests(
            [this](const std::string& m, const std::string& e, double t, std::optional<double> c) {
                // Multi-segment parsing sends from several pool threads, so recording must be
                // serialised.
                std::lock_guard lk(mu_);
                observed_.push_back({m, e, t, c});
            });
    }
    void TearDown() override {
        // Goes first, because the installed lambda holds a pointer to this fixture and must not be
        // called once the fixture is gone.
        api_client::_set_request_observer_for_tests({});
        session_.reset();
    }
    // Returns a copy made under the lock, so tests can index it freely while requests may still be
    // recorded.
    std::vector<ObservedRequest> observed() {
        std::lock_guard lk(mu_);
        return observed_;
    }
    // A parse endpoint that answers every text with one display line naming it.
    // With `hold_until`, no request is answered before that many have
    // arrived (bounded), so that every worker has started its request.
    void echo_parser(std::chrono::milliseconds delay = 0ms, int hold_until = 0) {
        struct Door {
            std::mutex mu;
            std::condition_variable cv;
            int arrived = 0;
        };
        // Shared ownership, because the handler is stored in the server and runs long after this
        // function has returned.
        auto door = std::make_shared<Door>();
        srv_.on("POST", "parse_bet.php", [delay, hold_until, door](const RecordedRequest& r) {
            if (hold_until > 0) {
                std::unique_lock lk(door->mu);
                ++door->arrived;
                door->cv.notify_all();
                // The request that completes the number finds the condition already true and wakes
                // the others. With hold_until 3, two requests wait and the third releases them
                // all. The 10-second bound turns a missing request into a failed check instead of
                // a hang.
                door->cv.wait_for(lk, 10s, [&] { return door->arrived >= hold_until; });
            }
            const std::string text = r.json().value("content", "");
            // The extra brace level in parsed_data makes it a list holding one object; with one
            // level less it would be the object itself, which normalisation refuses.
            Reply rep = Reply::ok({{"formatted_results", {"✅ " + text}},
                                   {"parsed_data", {{{"bet_data", text}, {"total", 10}}}},
                                   {"total_amount", 10}});
            rep.delay_before_headers = delay;
            return rep;
        });
    }
    std::vector<std::string> sent_texts() {
        std::vector<std::string> out;
        // The "?" marks a request that had no content field at all, which must stay
        // distinguishable from one that sent an empty text.
        for (const auto& r : srv_.requests("parse_bet.php")) out.push_back(r.json().value("content", "?"));
        return out;
    }

    // Declared first and so destroyed last: the session needs its address when it is built and is
    // gone before the server stops.
    testdouble::FakeServer srv_;
    std::unique_ptr<testsupport::ServiceSession> session_;
    // Guards observed_.
    std::mutex mu_;
    std::vector<ObservedRequest> observed_;
};

TEST_F(ParseAgainstServer, SendsTheTextUntrimmedWithTheSessionToken) {
    echo_parser();
    BetService svc;
    Json r = svc.parse_bet(q("  香港 01各10\n"));
    EXPECT_EQ(r["success"], true);
    // Three spaces follow the mark: one from the echo handler and two from the text, which shows
    // that the text came through untrimmed.
    EXPECT_EQ(r["formatted_results"][0], "✅   香港 01各10\n");
    auto reqs = srv_.requests("parse_bet.php");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    // The whole body is compared, so any extra field in the request would fail here too.
    EXPECT_EQ(reqs[0].body, Json({{"content", "  香港 01各10\n"}}).dump());
    EXPECT_EQ(reqs[0].header("Authorization").value_or(""), "Bearer tok-1");
    // Nothing is cached by a single parse.
    EXPECT_FALSE(svc._get_cached_parse(QString(), q("香港 01各10")).has_value());
}

TEST_F(ParseAgainstServer, TimeoutsOfParseRequests) {
    echo_parser();
    BetService svc;
    // The first option is the read time-out, the second an optional connect time-out. When the
    // second is absent it is derived from the first: the edit case with 120 gets 8 seconds, while
    // the explicit 3 replaces the 8 that 20.5 would give. In the tiny case both values are raised
    // to the floor of 1.
    bet_service::ParseOptions dflt;
    bet_service::ParseOptions outbox{5, 2.0};
    bet_service::ParseOptions edit{120, std::nullopt};
    bet_service::ParseOptions explicit_connect{20.5, 3};
    bet_service::ParseOptions tiny{0.2, 0.1};
    for (const auto& o : {dflt, outbox, edit, explicit_connect, tiny}) svc.parse_bet(q("x"), o);
    auto seen = observed();
    // The calls run one after another on this thread, so entry i of the record belongs to option
    // set i.
    ASSERT_EQ(seen.size(), 5u);
    const std::pair<double, double> want[] = {{6, 2.0}, {5, 2.0}, {120, 8.0}, {20.5, 3.0}, {1.0, 1.0}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i].endpoint, "parse_bet.php");
        EXPECT_DOUBLE_EQ(seen[i].timeout, want[i].first) << i;
        ASSERT_TRUE(seen[i].connect.has_value());
        EXPECT_DOUBLE_EQ(*seen[i].connect, want[i].second) << i;
    }
}

TEST_F(ParseAgainstServer, ServerRefusalIsAResultButHttpFailureIsAnApiError) {
    BetService svc;
    // The server understood the request and said no. That is a normal result for the caller to
    // show, so nothing is thrown.
    srv_.reply("POST", "parse_bet.php", Reply::json({{"success", false}, {"message", "无法识别"}}));
    Json r = svc.parse_bet(q("x"));
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"], "无法识别");

    srv_.reply("POST", "parse_bet.php", Reply::fail("服务器错误", "", 500));
    try {
        svc.parse_bet(q("x"));
        FAIL() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(e.message(), q("服务器错误"));
    }
}

TEST_F(ParseAgainstServer, WithoutSessionTheLoginErrorPassesUnchanged) {
    // Resetting here is compatible with TearDown, which then resets an already empty pointer.
    session_.reset();
    BetService svc;
    try {
        svc.parse_bet(q("x"));
        FAIL() << "no error";
    } catch (const ApiError&) {
        // This handler stands before the broader one, so an ApiError cannot slip into the
        // runtime_error branch and pass on its text alone.
        FAIL() << "the missing session must not look like a server failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未登录，请先登录");
    }
}

TEST_F(ParseAgainstServer, WorkerClientIsKeptPerThreadAndRebuiltWhenTheTokenChanges) {
    // Holding this pointer to the end keeps the old client alive, so its state can still be
    // checked after it was replaced, and no new client can reuse its address and make the
    // inequality checks misleading.
    auto first = bet_service::_get_parse_worker_client();
    EXPECT_EQ(bet_service::_get_parse_worker_client(), first);
    EXPECT_EQ(first->base_url(), QString::fromStdString(srv_.api_base()));
    EXPECT_EQ(first->token().value_or(QString()), q("tok-1"));

    std::shared_ptr<ApiClient> other_thread;
    // The thread is joined at once, so reading other_thread below does not race with the write.
    std::thread([&] { other_thread = bet_service::_get_parse_worker_client(); }).join();
    EXPECT_NE(other_thread, first);

    // Only the session's client gets the new token. The worker client is not told; the change is
    // noticed on the next request for it.
    session_->client()->set_token(q("tok-2"));
    auto second = bet_service::_get_parse_worker_client();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->token().value_or(QString()), q("tok-2"));
    EXPECT_FALSE(first->is_pool_open()) << "the replaced client is closed";
    EXPECT_TRUE(second->is_pool_open());
}

// ---------------------------------------------------------------------------
// Concurrent multi-segment parsing

using bet_service::SegmentItem;

// Every item has its own customer name and its own number in the text, so no two share a cache
// key. Handlers further down rely on the "seg" prefix to recognise an item or read its index.
std::vector<SegmentItem> segments(int n, const char* prefix = "seg") {
    std::vector<SegmentItem> out;
    for (int i = 0; i < n; ++i) out.emplace_back(q("客户") + QString::number(i), q(prefix) + QString::number(i));
    return out;
}

// Records the progress calls as {completed, total, cache hits, to fetch}. The log must outlive the
// parse call, because the callback keeps a pointer to it.
struct ProgressLog {
    std::mutex mu;
    std::vector<std::array<int, 4>> calls;
    bet_service::ProgressCallback cb() {
        return [this](int a, int b, int c, int d) {
            std::lock_guard lk(mu);
            calls.push_back({a, b, c, d});
        };
    }
};

TEST_F(ParseAgainstServer, EmptyMessageAsksNothing) {
    BetService svc;
    ProgressLog log;
    bool asked = false;
    // The callback notes that it was asked and also answers "cancel", so a single question would
    // show in the flag.
    auto out = svc.parse_multi_segments_concurrent({}, log.cb(), [&] { return asked = true; });
    EXPECT_TRUE(out.results.empty());
    EXPECT_EQ(out.max_concurrent, 1);
    EXPECT_EQ(out.cache_hits, 0);
    EXPECT_EQ(out.fetch_count, 0);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(asked);
}

TEST_F(ParseAgainstServer, FullyCachedMessageSendsNothing) {
    echo_parser();
    BetService svc;
    auto items = segments(4);
    svc.parse_multi_segments_concurrent(items);
    // Drops the requests of the warming run, so the count below belongs to the second run alone.
    srv_.clear_requests();
    ProgressLog log;
    auto out = svc.parse_multi_segments_concurrent(items, log.cb());
    EXPECT_EQ(srv_.request_count("parse_bet.php"), 0u);
    ASSERT_EQ(log.calls.size(), 1u);
    // The cache pass reports once at its end, not once per hit: all 4 of 4 are done, 4 from the
    // cache, 0 to fetch.
    EXPECT_EQ(log.calls[0], (std::array<int, 4>{4, 4, 4, 0}));
    for (const auto& [r, cached] : out.results) EXPECT_TRUE(cached);
    EXPECT_EQ(out.cache_hits, 4);
    EXPECT_EQ(out.fetch_count, 0);
    // The pool size follows the message length even when there is nothing to send.
    EXPECT_EQ(out.max_concurrent, 3);
}

TEST_F(ParseAgainstServer, OneEditedSegmentOfTenIsTheOnlyRequest) {
    echo_parser();
    BetService svc;
    auto items = segments(10);
    svc.parse_multi_segments_concurrent(items);
    srv_.clear_requests();
    { std::lock_guard lk(mu_); observed_.clear(); }
    // The new text gives a new key, so this item alone misses; the entry for the old text is not
    // found by it.
    items[6].second = q("改过的 seg6");
    ProgressLog log;
    auto out = svc.parse_multi_segments_concurrent(items, log.cb());
    EXPECT_EQ(sent_texts(), std::vector<std::string>{"改过的 seg6"});
    EXPECT_EQ(out.max_concurrent, 4);
    EXPECT_EQ(out.cache_hits, 9);
    EXPECT_EQ(out.fetch_count, 1);
    ASSERT_EQ(observed().size(), 1u);
    // The time-out comes from all ten segments (5 + 0.8 × 10 = 13), not from the single one that
    // is sent, which would give 6.
    EXPECT_DOUBLE_EQ(observed()[0].timeout, 13);
    EXPECT_DOUBLE_EQ(observed()[0].connect.value_or(-1), 2.0);
    ASSERT_EQ(log.calls.size(), 2u);
    // The first call reports the nine hits before any reply is in, the second the finished
    // request.
    EXPECT_EQ(log.calls[0], (std::array<int, 4>{9, 10, 9, 1}));
    EXPECT_EQ(log.calls[1], (std::array<int, 4>{10, 10, 9, 1}));
    EXPECT_FALSE(out.results[6].second);
    EXPECT_EQ(out.results[6].first["formatted_results"][0], "✅ 改过的 seg6");
    EXPECT_TRUE(out.results[5].second);
}

TEST_F(ParseAgainstServer, ResultsKeepInputOrderWhenRepliesArriveOutOfOrder) {
    // The earlier the segment, the later its reply.
    srv_.on("POST", "parse_bet.php", [](const RecordedRequest& r) {
        const std::string text = r.json().value("content", "");
        const int i = std::stoi(text.substr(3));
        Reply rep = Reply::ok({{"formatted_results", {"✅ " + text}}, {"total_amount", i}});
        // Segment 0 is delayed by 120 ms and segment 5 by 20 ms, so storing results in order of
        // arrival would mix them up.
        rep.delay_before_headers = std::chrono::milliseconds(20 * (6 - i));
        return rep;
    });
    BetService svc;
    ProgressLog log;
    auto out = svc.parse_multi_segments_concurrent(segments(6), log.cb());
    ASSERT_EQ(out.results.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out.results[i].first["formatted_results"][0], "✅ seg" + std::to_string(i));
        // The total equals the index, which ties the numbers as well as the text to the right
        // position.
        EXPECT_DOUBLE_EQ(out.results[i].first["total_amount"].get<double>(), i);
        EXPECT_FALSE(out.results[i].second);
    }
    EXPECT_LE(srv_.peak_in_flight(), 3);
    ASSERT_EQ(log.calls.size(), 7u);
    // One call follows the cache pass with 0 completed, then one for each result. The count rises
    // by exactly one each time, whatever order the replies arrive in.
    for (int k = 0; k <= 6; ++k) EXPECT_EQ(log.calls[k], (std::array<int, 4>{k, 6, 0, 6}));
}

TEST_F(ParseAgainstServer, FailedSegmentCarriesItsErrorAndIsAskedAgainNextTime) {
    srv_.on("POST", "parse_bet.php", [](const RecordedRequest& r) {
        const std::string text = r.json().value("content", "");
        if (text == "seg1") return Reply::fail("服务器繁忙", "", 503);
        if (text == "seg2") return Reply::json({{"success", false}, {"formatted_results", {"❌ seg2"}}});
        return Reply::ok({{"formatted_results", {"✅ " + text}}});
    });
    BetService svc;
    auto items = segments(3);
    auto out = svc.parse_multi_segments_concurrent(items);
    EXPECT_EQ(out.results[0].first["success"], true);
    // The failed request leaves just these two fields. Without display lines it counts as a bare
    // failure, which is why it is not cached.
    EXPECT_EQ(out.results[1].first.dump(), Json({{"success", false}, {"error", "服务器繁忙"}}).dump());
    EXPECT_EQ(out.results[2].first["error"], "解析失败");
    srv_.clear_requests();
    svc.parse_multi_segments_concurrent(items);
    // The refusal with display lines was kept; the failed request is asked again.
    EXPECT_EQ(sent_texts(), std::vector<std::string>{"seg1"});
}

TEST_F(ParseAgainstServer, DuplicateSegmentsAreBothSentAndBlankTextIsSentEmpty) {
    echo_parser();
    BetService svc;
    // The first two items have the same key once trimmed. Both still miss, because the cache pass
    // looks up every item before any reply has been stored.
    std::vector<SegmentItem> items = {{q("a"), q(" same ")}, {q("a"), q("same")}, {q("b"), q(" \n ")}};
    auto out = svc.parse_multi_segments_concurrent(items);
    auto texts = sent_texts();
    // Workers may send in any order, so order is ignored, but a multiset still counts the repeated
    // text twice. Unlike a single parse, the segment texts go out trimmed.
    std::multiset<std::string> got(texts.begin(), texts.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"same", "same", ""}));
    EXPECT_EQ(out.cache_hits, 0);
    EXPECT_EQ(out.fetch_count, 3);
}

TEST_F(ParseAgainstServer, AnUnreadableSegmentReplyFailsThatSegmentOnlyAndIsNotKept) {
    srv_.on("POST", "parse_bet.php", [](const RecordedRequest& r) {
        const std::string text = r.json().value("content", "");
        if (text == "seg0") return Reply::ok({{"total_amount", "not a number"}});
        Reply rep = Reply::ok({{"formatted_results", {"✅ " + text}}});
        // The unreadable reply comes back at once while the others are still held, so its failure
        // is handled while work is running and queued.
        rep.delay_before_headers = 30ms;
        return rep;
    });
    BetService svc;
    ProgressLog log;
    auto items = segments(5);  // 3 workers, so two tasks wait in the queue
    const auto out = svc.parse_multi_segments_concurrent(items, log.cb());
    EXPECT_EQ(srv_.request_count("parse_bet.php"), 5u);
    ASSERT_EQ(out.results.size(), 5u);
    EXPECT_EQ(out.results[0].first.value("success", true), false);
    // The default passed to each of these lookups is a value the check would reject, so a missing
    // field fails as well.
    EXPECT_EQ(out.results[0].first.value("error", ""), "响应格式错误");
    EXPECT_EQ(out.results[0].first.value("retryable", false), true);
    EXPECT_FALSE(svc._get_cached_parse(items[0].first, items[0].second).has_value());
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(svc._get_cached_parse(items[i].first, items[i].second).has_value()) << i;
    EXPECT_EQ(log.calls.front(), (std::array<int, 4>{0, 5, 0, 5}));
}

TEST_F(ParseAgainstServer, WithoutSessionTheCallFailsWithTheLoginError) {
    session_.reset();
    BetService svc;
    // A missing session concerns the whole message, so the call throws instead of returning an
    // error for each segment.
    EXPECT_THROW(svc.parse_multi_segments_concurrent(segments(2)), std::runtime_error);
}

// ---- cancellation at every point ----

bool all_cancelled_from(const bet_service::MultiParseOutcome& out, std::size_t first) {
    for (std::size_t i = first; i < out.results.size(); ++i)
        if (out.results[i].first.dump() != Json({{"success", false}, {"error", "解析已取消"}}).dump() ||
            out.results[i].second)
            return false;
    return true;
}

TEST_F(ParseAgainstServer, CancelBeforeTheFirstItem) {
    echo_parser();
    BetService svc;
    // This item would be a hit. It must still read as cancelled, since the question comes before
    // the item's cache lookup.
    svc._put_cached_parse(q("客户0"), q("seg0"), ok_result("✅"));
    ProgressLog log;
    auto out = svc.parse_multi_segments_concurrent(segments(3), log.cb(), [] { return true; });
    EXPECT_TRUE(all_cancelled_from(out, 0));
    EXPECT_EQ(out.cache_hits, 0);
    EXPECT_EQ(out.fetch_count, 0);
    EXPECT_EQ(out.max_concurrent, 3);
    EXPECT_EQ(srv_.request_count("parse_bet.php"), 0u);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(ParseAgainstServer, CancelDuringTheCachePass) {
    echo_parser();
    BetService svc;
    auto items = segments(4);
    svc._put_cached_parse(items[0].first, items[0].second, ok_result("✅ 0"));
    // Counts the questions: 1 before item 0, 2 before item 1, 3 before item 2, and the third is
    // the first to answer yes.
    std::atomic<int> asked{0};
    ProgressLog log;
    // Item 0 (a hit) and item 1 (a miss) pass; the question before item 2 cancels.
    auto out = svc.parse_multi_segments_concurrent(items, log.cb(), [&] { return ++asked > 2; });
    EXPECT_TRUE(out.results[0].second);
    EXPECT_TRUE(all_cancelled_from(out, 1));
    EXPECT_EQ(out.cache_hits, 1);
    EXPECT_EQ(out.fetch_count, 1) << "the misses collected so far";
    EXPECT_EQ(srv_.request_count("parse_bet.php"), 0u);
    // The first progress call comes at the end of the cache pass, which was not reached.
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(ParseAgainstServer, CancelWhileRequestsRunDropsTheirResultsAndStartsNoMore) {
    // All three workers hold a request; only then does cancellation come.
    // The handlers' state is theirs too: a cancelled run does not wait for them.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        int arrived = 0;
        std::atomic<bool> cancel{false};
    };
    const auto gate = std::make_shared<Gate>();
    srv_.on("POST", "parse_bet.php", [gate](const RecordedRequest& r) {
        std::unique_lock lk(gate->mu);
        ++gate->arrived;
        gate->cv.notify_all();
        // Each handler waits until all three have arrived, so no reply can free a worker for the
        // fourth miss before the flag is set below. The time limit keeps the handlers from hanging
        // if a request is missing.
        gate->cv.wait_for(lk, 2s, [&] { return gate->arrived >= 3; });
        // Set before the reply is returned, so the flag is already up when any worker gets its
        // answer.
        gate->cancel = true;
        return Reply::ok({{"formatted_results", {"✅ " + r.json().value("content", "")}}});
    });
    std::atomic<bool>& cancel = gate->cancel;
    BetService svc;
    auto items = segments(5);  // 3 workers, 4 misses
    svc._put_cached_parse(items[0].first, items[0].second, ok_result("✅ 0"));
    auto out = svc.parse_multi_segments_concurrent(items, {}, [&] { return cancel.load(); });
    EXPECT_EQ(srv_.request_count("parse_bet.php"), 3u) << "the fourth miss never started";
    EXPECT_TRUE(out.results[0].second) << "results collected before stay";
    EXPECT_TRUE(all_cancelled_from(out, 1));
    // The running requests did get good replies, but a worker that sees the cancellation
    // afterwards must not store them.
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(svc._get_cached_parse(items[i].first, items[i].second).has_value()) << i;
    EXPECT_EQ(out.cache_hits, 1);
    // Counts the misses found in the cache pass, including the one that was never sent.
    EXPECT_EQ(out.fetch_count, 4);
}

TEST_F(ParseAgainstServer, CancelAfterTheFirstCollectedResultKeepsIt) {
    // The held handlers outlive the cancelled run: their gate is theirs too.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    srv_.on("POST", "parse_bet.php", [gate](const RecordedRequest& r) {
        const std::string text = r.json().value("content", "");
        // Segment 0 is answered at once and the rest are held, so the first collected result is
        // certain to be segment 0.
        if (text != "seg0") {
            std::unique_lock lk(gate->mu);
            gate->cv.wait_for(lk, 2s, [&] { return gate->open; });
        }
        return Reply::ok({{"formatted_results", {"✅ " + text}}});
    });
    BetService svc;
    std::atomic<bool> cancel{false};
    auto items = segments(4);  // 3 workers
    auto progress = [&](int completed, int, int, int) {
        // The call with 0 completed, made after the cache pass, is ignored; the one with 1 means a
        // result has been collected.
        if (completed == 1) {
            // The flag must go up before the gate opens. In the other order a held reply could
            // reach its worker before the cancellation was visible, and its result would be cached
            // against the last check.
            cancel = true;
            std::lock_guard lk(gate->mu);
            gate->open = true;
            gate->cv.notify_all();
        }
    };
    auto out = svc.parse_multi_segments_concurrent(items, progress, [&] { return cancel.load(); });
    EXPECT_EQ(out.results[0].first["formatted_results"][0], "✅ seg0");
    EXPECT_FALSE(out.results[0].second);
    EXPECT_TRUE(all_cancelled_from(out, 1));
    EXPECT_TRUE(svc._get_cached_parse(items[0].first, items[0].second).has_value());
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(svc._get_cached_parse(items[i].first, items[i].second).has_value()) << i;
}

TEST_F(ParseAgainstServer, CancelSeenOnlyWhenTakingLeavesFinishedResultsCachedButUnused) {
    // On a loaded machine the first reply could otherwise be taken (and the
    // queue withdrawn) before the last worker sent its request.
    echo_parser(0ms, 3);
    BetService svc;
    // Lets the cancel callback tell the calling thread from the pool threads, as both ask it.
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> armed{false};
    auto items = segments(3);  // 3 workers: every task starts at once
    auto out = svc.parse_multi_segments_concurrent(
        items, [&](int, int, int, int) { armed = true; },
        [&] { return armed.load() && std::this_thread::get_id() == caller; });
    // The caller gives up on taking results, while the workers saw no cancellation and finished
    // normally.
    EXPECT_TRUE(all_cancelled_from(out, 0));
    EXPECT_EQ(srv_.request_count("parse_bet.php"), 3u);
    // The workers store their results themselves, so the answers are there for the next parse
    // although this run reported them as cancelled.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(svc._get_cached_parse(items[i].first, items[i].second).has_value()) << i;
}

TEST_F(ParseAgainstServer, TaskThatEndsWithNothingWithoutCancellationReadsUnfinished) {
    echo_parser();
    BetService svc;
    const auto caller = std::this_thread::get_id();
    // Pool threads see a cancellation, the calling thread never does.
    auto out = svc.parse_multi_segments_concurrent(segments(2), {},
                                                   [&] { return std::this_thread::get_id() != caller; });
    // Each worker asks before it sends, so its task ends without a result and without a request.
    EXPECT_EQ(srv_.request_count("parse_bet.php"), 0u);
    // The caller saw no cancellation, so these items must not read as cancelled; they get a text
    // of their own.
    for (const auto& [r, cached] : out.results)
        EXPECT_EQ(r.dump(), Json({{"success", false}, {"error", "解析未完成"}}).dump());
}

}  // namespace
