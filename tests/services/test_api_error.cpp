// ApiError, the error builders and the reply envelope rules (no network).
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/http_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Json = nlohmann::ordered_json;
using namespace api_client;

namespace {

// QString::toStdString gives UTF-8, so Chinese messages can be compared byte for byte with the
// narrow literals below.
std::string u8(const QString& s) { return s.toStdString(); }

TEST(ApiErrorTest, MessageAloneHasNoStatusCodeOrExtra) {
    ApiError e(QStringLiteral("出错了"));
    EXPECT_EQ(u8(e.message()), "出错了");
    // what() has to carry the same UTF-8 text as message(), since a handler for std::exception
    // sees nothing else of the error.
    EXPECT_STREQ(e.what(), "出错了");
    EXPECT_EQ(e.status(), 0);
    EXPECT_TRUE(e.code().isEmpty());
    // The extra is an empty object rather than null, so a reader can look up a key without first
    // testing the type.
    EXPECT_TRUE(e.extra().is_object());
    EXPECT_TRUE(e.extra().empty());
}

TEST(ApiErrorTest, KeepsEveryPropertyAndOwnsItsExtra) {
    Json extra = {{"active_sessions", 2}};
    ApiError e(QStringLiteral("冲突"), 409, QStringLiteral("SESSION_CONFLICT"), extra);
    extra["active_sessions"] = 5;  // the caller's map changes afterwards
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(u8(e.code()), "SESSION_CONFLICT");
    // The error took its own copy: had it kept a reference, this would read 5 instead of 2.
    EXPECT_EQ(e.extra(), Json({{"active_sessions", 2}}));

    ApiError a(QStringLiteral("a"), 0, {}, Json::object());
    // A default-constructed Json is null. The constructor has to turn it into {} to keep the rule
    // that extra() is an object.
    ApiError b(QStringLiteral("b"), 0, {}, Json());  // null is no map
    EXPECT_TRUE(a.extra().is_object() && a.extra().empty());
    EXPECT_TRUE(b.extra().is_object() && b.extra().empty());
}

TEST(ApiErrorTest, IsCaughtAsStdException) {
    try {
        // Thrown as ApiError but caught through the base class, so the text must come out of the
        // virtual what().
        throw ApiError(QStringLiteral("网络请求失败: x"));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "网络请求失败: x");
        return;
    }
    FAIL() << "not caught";
}

// ---- _api_error_from_http_body -------------------------------------------

struct HttpBodyCase {
    // Becomes the last part of the test's name through the lambda that ends the suite. GoogleTest
    // accepts just ASCII letters, digits and underscores there, and two rows may not share a name.
    const char* name;
    std::string raw;
    int status;
    // Expected message. It equals raw in the rows where the body offers no usable text of its own.
    std::string message;
    std::string code;
    // Expected extra. An empty object means that no listed key was in the body.
    Json extra;
};

class HttpBodyTest : public ::testing::TestWithParam<HttpBodyCase> {};

TEST_P(HttpBodyTest, BuildsTheError) {
    const auto& c = GetParam();
    // The status is handed in beside the body and has to come back unchanged, whatever the body
    // holds.
    ApiError e = _api_error_from_http_body(c.raw, c.status);
    EXPECT_EQ(u8(e.message()), c.message);
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(u8(e.code()), c.code);
    // An ordered_json object compares its entries in sequence, so this also fails when the right
    // keys stand in the wrong order.
    EXPECT_EQ(e.extra(), c.extra);
}

// About 3050 characters long, to show that an HTTP error body is not shortened. _parse_response
// differs: it quotes at most 200 characters.
const std::string kHtml = "<html><body><h1>502 Bad Gateway</h1>" + std::string(3000, 'x') + "</body></html>";
// Holds the thirteen update keys together with success, message, error_code, channel and user. The
// last five must not reach the extra, and the session keys are absent, so they must not appear
// there as nulls.
const std::string k13 =
    R"({"success":false,"message":"请更新","error_code":"FORCE_UPDATE","update_enabled":true,"current_version":"2.3.0",)"
    R"("latest_version":"2.4.0","has_update":true,"force_update":true,"below_min_version":false,)"
    R"("min_supported_version":"2.4.0","download_url":"https://x/p.zip","release_notes":"n","file_size":123,)"
    R"("file_sha256":"ab","published_at":"2026-01-01","kicked_for_update":true,"channel":"beta","user":{}})";

// The message is the first usable value of message, then error, then the raw body; "", false, 0
// and null count as unusable. So {"message":"","error":"参数错误"} gives 参数错误, while
// {"message":false,"error":0} gives its own text. The code follows the same test: 40101 becomes
// "40101", 0 becomes empty. A body that is no JSON object is used as raw text. nlohmann's parser
// would skip a leading byte-order mark, yet the row with one expects raw text, so the mark has to
// be caught separately.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpBodyTest,
    ::testing::Values(
        HttpBodyCase{"empty_body_gives_http_status_text", "", 502, "HTTP 502", "", Json::object()},
        HttpBodyCase{"html_page_is_kept_whole", kHtml, 502, kHtml, "", Json::object()},
        HttpBodyCase{"json_array_is_the_raw_text", "[1,2]", 500, "[1,2]", "", Json::object()},
        HttpBodyCase{"json_null_is_the_raw_text", "null", 500, "null", "", Json::object()},
        HttpBodyCase{"bom_before_object_is_not_json", "\xEF\xBB\xBF{\"message\":\"m\"}", 500,
                     "\xEF\xBB\xBF{\"message\":\"m\"}", "", Json::object()},
        HttpBodyCase{"message_and_code_of_object", R"({"success":false,"message":"请重新登录","error_code":"SESSION_INVALID"})",
                     401, "请重新登录", "SESSION_INVALID", Json::object()},
        HttpBodyCase{"empty_message_falls_back_to_error", R"({"message":"","error":"参数错误"})", 400, "参数错误", "",
                     Json::object()},
        HttpBodyCase{"no_message_nor_error_gives_the_body", R"({"success":false})", 409, R"({"success":false})", "",
                     Json::object()},
        HttpBodyCase{"false_message_and_zero_error_give_the_body", R"({"message":false,"error":0})", 409,
                     R"({"message":false,"error":0})", "", Json::object()},
        HttpBodyCase{"numeric_code_becomes_decimal_text", R"({"message":"m","error_code":40101})", 401, "m", "40101",
                     Json::object()},
        HttpBodyCase{"zero_code_is_no_code", R"({"message":"m","error_code":0})", 400, "m", "", Json::object()},
        HttpBodyCase{"null_code_is_no_code", R"({"message":"m","error_code":null})", 400, "m", "", Json::object()},
        HttpBodyCase{"empty_code_is_no_code", R"({"message":"m","error_code":""})", 400, "m", "", Json::object()},
        HttpBodyCase{"session_keys_copied_even_null_others_not",
                     R"({"message":"m","error_code":"SESSION_CONFLICT","user":{"id":1},"same_machine":null,"active_sessions":2})",
                     409, "m", "SESSION_CONFLICT", Json({{"active_sessions", 2}, {"same_machine", nullptr}})},
        HttpBodyCase{"force_update_carries_all_13_keys_in_order", k13, 426, "请更新", "FORCE_UPDATE",
                     Json::parse(R"({"update_enabled":true,"current_version":"2.3.0","latest_version":"2.4.0",)"
                                 R"("has_update":true,"force_update":true,"below_min_version":false,)"
                                 R"("min_supported_version":"2.4.0","download_url":"https://x/p.zip",)"
                                 R"("release_notes":"n","file_size":123,"file_sha256":"ab",)"
                                 R"("published_at":"2026-01-01","kicked_for_update":true})")},
        HttpBodyCase{"one_update_key_alone", R"({"message":"m","latest_version":"2.4.0"})", 426, "m", "",
                     Json({{"latest_version", "2.4.0"}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtraFromPayloadTest, KeepsTheOrderOfTheKeyListNotOfThePayload) {
    // The payload names the keys in the reverse of the expected order, so copying them as they
    // come would fail.
    Json p = Json::parse(R"({"kicked_for_update":false,"has_update":0,"same_machine":true,"active_sessions":""})");
    Json extra = _extra_from_payload(p);
    std::vector<std::string> keys;
    // ordered_json iterates in insertion order, so the collected names show the order in which the
    // keys were copied.
    for (auto it = extra.begin(); it != extra.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"active_sessions", "same_machine", "has_update", "kicked_for_update"}));
    // Being present is what counts, not being true: 0 and the empty string below are copied like
    // any other value.
    EXPECT_EQ(extra["has_update"], 0);
    EXPECT_EQ(extra["active_sessions"], "");
}

// ---- _login_error_from_payload ---------------------------------------------

TEST(LoginErrorTest, MessageKeyDecidesEvenWhenEmpty) {
    struct Row {
        const char* name;
        Json payload;
        // Passed to the builder and expected back unchanged, 200 included: a login can be refused
        // inside a successful HTTP reply.
        int status;
        std::string message;
        std::string code;
    };
    // The default text 登录失败 stands in for a missing message key alone. A key that is there decides
    // even with "" or null, and both give an empty message. This differs from
    // _api_error_from_http_body, which passes over an empty message and goes on to error.
    const std::vector<Row> rows = {
        {"missing message gives default", Json::parse(R"({"success":false,"error_code":"BAD"})"), 401, "登录失败", "BAD"},
        {"empty message stays empty", Json::parse(R"({"success":false,"message":""})"), 200, "", ""},
        {"null message reads as empty", Json::parse(R"({"success":false,"message":null})"), 200, "", ""},
        {"status 200 is kept", Json::parse(R"({"success":false,"message":"密码错误"})"), 200, "密码错误", ""},
        {"conflict keeps its extra", Json::parse(R"({"success":false,"error_code":"SESSION_CONFLICT","active_sessions":2})"),
         409, "登录失败", "SESSION_CONFLICT"},
    };
    for (const auto& r : rows) {
        ApiError e = _login_error_from_payload(r.payload, r.status);
        // The row name is added to the output because all rows run inside one test.
        EXPECT_EQ(u8(e.message()), r.message) << r.name;
        EXPECT_EQ(e.status(), r.status) << r.name;
        EXPECT_EQ(u8(e.code()), r.code) << r.name;
        // The login builder must pick the same keys as _extra_from_payload. The conflict row gives
        // {"active_sessions":2}, the other rows an empty object.
        EXPECT_EQ(e.extra(), _extra_from_payload(r.payload)) << r.name;
    }
    // Called without a status, the builder still fills the extra; the next line shows that the
    // status then defaults to 0.
    EXPECT_EQ(_login_error_from_payload(Json::parse(R"({"active_sessions":2})")).extra()["active_sessions"], 2);
    EXPECT_EQ(_login_error_from_payload(Json::object()).status(), 0);
}

// ---- _transport_error_to_api_error -------------------------------------------

TEST(TransportErrorTest, EachKindHasItsText) {
    using http_transport::FailureKind;
    using http_transport::TransportError;
    struct Row {
        FailureKind kind;
        // libcurl's own wording. It reaches the user for kind Other alone; the Timeout and Connect
        // rows expect fixed texts that drop it.
        std::string description;
        std::string message;
    };
    // The last row has an empty description: the prefix stays, with its colon and trailing space,
    // and nothing is put in place of the missing text.
    const std::vector<Row> rows = {
        {FailureKind::Timeout, "Connection timed out after 8001 milliseconds", "连接服务器超时，请稍后重试"},
        {FailureKind::Connect, "Could not resolve host: nowhere.invalid", "无法连接服务器，请检查网络（可能需要能访问国外网络）"},
        {FailureKind::Other, "Recv failure: Connection reset by peer", "网络请求失败: Recv failure: Connection reset by peer"},
        {FailureKind::Other, "", "网络请求失败: "},
    };
    for (const auto& r : rows) {
        // Each row runs with both values of the flag, since neither the message nor the status may
        // depend on it.
        for (const bool sent : {true, false}) {
            ApiError e = _transport_error_to_api_error(TransportError(r.kind, r.description, sent));
            EXPECT_EQ(u8(e.message()), r.message);
            // No HTTP reply arrived, so there is no status to give. Zero keeps these errors apart
            // from those built from a reply.
            EXPECT_EQ(e.status(), 0);
            EXPECT_TRUE(e.code().isEmpty());
            // Whether the request had gone out (its outcome on the server unknown) is kept.
            EXPECT_EQ(sent_without_reply(e), sent);
            // The flag travels inside the extra: a request that was sent leaves an entry there,
            // and one that was not leaves the object empty.
            EXPECT_EQ(e.extra().empty(), !sent);
        }
    }
}

// The numbers are libcurl's CURLcode values. Handshake and certificate failures (35, 60) are
// grouped with a failed lookup, so they produce the "cannot connect" text. Failures after the
// connection stands (56, 52, 47), and the unsupported protocol, fall into Other and show curl's
// description.
TEST(TransportErrorTest, CurlCodesFallIntoTheirKinds) {
    using http_transport::FailureKind;
    using http_transport::classify_curl_code;
    EXPECT_EQ(classify_curl_code(28), FailureKind::Timeout);   // operation timed out
    EXPECT_EQ(classify_curl_code(6), FailureKind::Connect);    // cannot resolve host
    EXPECT_EQ(classify_curl_code(7), FailureKind::Connect);    // cannot connect
    EXPECT_EQ(classify_curl_code(35), FailureKind::Connect);   // TLS handshake
    EXPECT_EQ(classify_curl_code(60), FailureKind::Connect);   // certificate not trusted
    EXPECT_EQ(classify_curl_code(56), FailureKind::Other);     // receive failure
    EXPECT_EQ(classify_curl_code(52), FailureKind::Other);     // empty reply
    EXPECT_EQ(classify_curl_code(47), FailureKind::Other);     // too many redirects
    EXPECT_EQ(classify_curl_code(1), FailureKind::Other);      // unsupported protocol
}

// ---- _parse_response ---------------------------------------------------------

TEST(ParseResponseTest, Envelope) {
    // A body of zero bytes is taken as an empty object and raises nothing. Blank text is not the
    // same: the row with two spaces and a newline below expects an error.
    EXPECT_EQ(ApiClient::_parse_response(""), Json::object());
    Json obj = ApiClient::_parse_response(R"({"z":1,"a":2})");
    EXPECT_EQ(obj.begin().key(), "z") << "key order is kept";

    struct Row {
        const char* name;
        std::string raw;
        // Expected error text, in full: the fixed sentence for valid JSON of the wrong type, or
        // the prefix followed by the start of the body.
        std::string message;
    };
    // 313 characters in all. The quoted part ends at 200, which is the six of the opening tag and
    // 194 times h.
    const std::string html = "<html>" + std::string(300, 'h') + "</html>";
    // The emoji is code point 200 but fills bytes 200 to 203. Cutting after 200 bytes would split
    // it and leave broken UTF-8; cutting by code points keeps it whole and drops "tail".
    const std::string emoji_page = std::string(199, 'a') + "\xF0\x9F\x98\x80" + "tail";
    // Two kinds of failure: the first four rows parse but are no object, the others do not parse.
    // The blank row shows that the quoted text is not trimmed, and the byte-order mark is refused
    // here too, as in the HTTP error case.
    const std::vector<Row> rows = {
        {"array", "[1]", "响应格式错误"},
        {"string", "\"ok\"", "响应格式错误"},
        {"number", "5", "响应格式错误"},
        {"null", "null", "响应格式错误"},
        {"html cut at 200", html, "响应不是有效 JSON: " + html.substr(0, 200)},
        {"blank is not empty", "  \n", "响应不是有效 JSON:   \n"},
        {"bom then object", "\xEF\xBB\xBF{}", "响应不是有效 JSON: \xEF\xBB\xBF{}"},
        {"cut counts code points", emoji_page, "响应不是有效 JSON: " + std::string(199, 'a') + "\xF0\x9F\x98\x80"},
        {"trailing garbage", "{} x", "响应不是有效 JSON: {} x"},
    };
    for (const auto& r : rows) {
        try {
            // Each body here must make the parse throw, so the result is dropped.
            ApiClient::_parse_response(r.raw, 200);
            // ADD_FAILURE records the miss and lets the loop go on to the next row, where FAIL
            // would leave the test.
            ADD_FAILURE() << r.name << ": no error";
        } catch (const ApiError& e) {
            EXPECT_EQ(u8(e.message()), r.message) << r.name;
            // The 200 passed in does not become the error's status: a malformed reply reports 0,
            // like a transport error.
            EXPECT_EQ(e.status(), 0) << r.name;
            EXPECT_TRUE(e.code().isEmpty()) << r.name;
        }
    }
}

// ---- encoding ------------------------------------------------------------------

TEST(EncodingTest, ValueTextForms) {
    // The expected spellings are those of Python's str(): True, False and None with a capital, and
    // plain text without JSON quotes.
    EXPECT_EQ(_value_text(Json("a b")), "a b");
    EXPECT_EQ(_value_text(Json(1)), "1");
    EXPECT_EQ(_value_text(Json(-7)), "-7");
    // A float with a whole value keeps its ".0", which tells it apart from the integer 5.
    EXPECT_EQ(_value_text(Json(5.0)), "5.0");
    EXPECT_EQ(_value_text(Json(47.5)), "47.5");
    // The shortest digits that read back as the same double, not the long binary expansion of 0.1.
    EXPECT_EQ(_value_text(Json(0.1)), "0.1");
    EXPECT_EQ(_value_text(Json(true)), "True");
    EXPECT_EQ(_value_text(Json(false)), "False");
    EXPECT_EQ(_value_text(Json()), "None");
}

TEST(EncodingTest, QueryDropsAbsentAndEmptyKeepsOrder) {
    // The three trailing slashes go when the client is built and the leading ones of a path go in
    // _url, so exactly one slash joins the two.
    ApiClient c(QStringLiteral("http://h/api/desktop///"));
    EXPECT_EQ(u8(c.base_url()), "http://h/api/desktop");
    EXPECT_EQ(u8(c._url(QStringLiteral("//me.php"))), "http://h/api/desktop/me.php");
    Json params = Json::object();
    params["date"] = "2026-01-02";
    params["empty"] = "";
    params["n"] = 1;
    params["none"] = nullptr;
    // Zero and false are values, not absences. The expected query keeps them as zero=0 and
    // no=False and drops just the empty string and the null.
    params["zero"] = 0;
    params["no"] = false;
    EXPECT_EQ(u8(c._url(QStringLiteral("bets.php"), params)),
              "http://h/api/desktop/bets.php?date=2026-01-02&n=1&zero=0&no=False");
    // When all parameters are dropped there must be no lone "?" at the end, just as with an empty
    // object.
    Json all_empty = {{"a", ""}, {"b", nullptr}};
    EXPECT_EQ(u8(c._url(QStringLiteral("x.php"), all_empty)), "http://h/api/desktop/x.php");
    EXPECT_EQ(u8(c._url(QStringLiteral("x.php"), Json::object())), "http://h/api/desktop/x.php");
    // Text is encoded as UTF-8 bytes, so 张 becomes %E5%BC%A0. A space turns into "+", which is why
    // a real "+" has to be sent as %2B. The marks _ . - ~ stay as they are, while "/" and "*" are
    // escaped.
    Json text = {{"q", "张三 李四"}, {"s", "a+b&c=d/e_f.g-h~i*"}};
    EXPECT_EQ(u8(c._url(QStringLiteral("x.php"), text)),
              "http://h/api/desktop/x.php?q=%E5%BC%A0%E4%B8%89+%E6%9D%8E%E5%9B%9B&s=a%2Bb%26c%3Dd%2Fe_f.g-h~i%2A");
}

// Unlike the query builder, the form encoder drops nothing: an empty string gives "a=" and null
// gives "b=None". Keys are percent-encoded in the same way as values.
TEST(EncodingTest, FormKeepsEveryField) {
    Json form = Json::object();
    form["a"] = "";
    form["b"] = nullptr;
    form["c"] = 2.5;
    form["名"] = true;
    EXPECT_EQ(_encode_form(form, false), "a=&b=None&c=2.5&%E5%90%8D=True");
}

TEST(EncodingTest, HeadersOfARequest) {
    ApiClient anon(QStringLiteral("http://h"));
    auto h = anon._headers();
    // ASSERT rather than EXPECT, because the indexing below would read past the end of a shorter
    // list.
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"Accept", "application/json"}));
    // Just the name is compared here. The value depends on the chosen environment; the byte-exact
    // upload test checks it as "dev".
    EXPECT_EQ(h[1].first, "X-Desktop-Environment");
    EXPECT_EQ(h[2], (std::pair<std::string, std::string>{"X-Desktop-Version", "2.3.0"}));

    ApiClient empty_token(QStringLiteral("http://h"), QString());
    EXPECT_EQ(empty_token._headers().size(), 3u) << "an empty token sends no Authorization";

    ApiClient with(QStringLiteral("http://h"), QStringLiteral("tok"));
    auto w = with._headers();
    ASSERT_EQ(w.size(), 4u);
    // The token header goes in second place, after Accept. The order is part of the contract,
    // because the plain upload writes the headers to the wire in this sequence.
    EXPECT_EQ(w[1], (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
}

// Without an explicit connect limit the connect time is the timeout capped at 8 seconds: 60 gives
// 8 and 5 gives 5. It is then raised to at least 1, so 0.5 gives 1, and so does an explicit 0.3.
// The stall time is the timeout itself and has no floor: 0.5 stays 0.5.
TEST(TimeoutTest, PooledConnectIsCappedAndFloored) {
    struct Row {
        double t;
        std::optional<double> c;
        double connect, stall;
    };
    const std::vector<Row> rows = {
        {60, std::nullopt, 8, 60}, {5, std::nullopt, 5, 5}, {0.5, std::nullopt, 1, 0.5}, {12, 2, 2, 12}, {10, 0.3, 1, 10},
    };
    for (const auto& r : rows) {
        auto t = _to_pooled_timeout(r.t, r.c);
        EXPECT_DOUBLE_EQ(t.connect_s, r.connect) << r.t;
        EXPECT_DOUBLE_EQ(t.stall_s, r.stall) << r.t;
    }
    // The plain path has a single limit, so the separate connect value of 2 has no effect.
    EXPECT_DOUBLE_EQ(_to_plain_timeout_sec(12, 2), 12);
}

TEST(DecodeTest, CharsetOfTheReplyAndReplacement) {
    // A byte that cannot be UTF-8 becomes U+FFFD (EF BF BD) and the text around it survives. The
    // literals are split because a hex escape would otherwise take in the following b as another
    // digit.
    EXPECT_EQ(_decode_lenient("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(_decode_lenient("\xE4\xB8\xAD", "application/json"), "中");
    // In Latin-1 the single byte E9 is é, which is C3 A9 in UTF-8. Without the charset it would be
    // an invalid byte.
    EXPECT_EQ(_decode_lenient("\xE9", "text/html; charset=ISO-8859-1"), "\xC3\xA9");
    EXPECT_TRUE(_is_valid_utf8("中文"));
    // C3 opens a two-byte sequence, but "(" is 0x28 and no continuation byte.
    EXPECT_FALSE(_is_valid_utf8("\xC3("));
}

// A reply handed over as it is (no decoding when it is plain UTF-8) reads
// exactly as the decoded one: every shape near the edges of UTF-8.
TEST(DecodeTest, AReplyMovedWithoutDecodingEqualsTheDecodedOne) {
    // Sequences on both sides of what UTF-8 allows, where a quick validity test and a real decoder
    // are most likely to disagree. The sample with a NUL needs its explicit length, or the string
    // would end after the a.
    const std::string samples[] = {
        "",
        R"({"success":true,"name":"张三","emoji":"😀"})",
        "\xEF\xBB\xBF{}",            // byte-order mark: kept, the parse refuses it
        "\xC0\xAF",                  // overlong
        "\xE0\x80\xAF",              // overlong, three bytes
        "\xED\xA0\x80",              // a surrogate
        "\xF4\x90\x80\x80",          // above U+10FFFF
        "\xEF\xBF\xBE",              // U+FFFE
        "\xEF\xB7\x90",              // U+FDD0
        "\xF0\x9F\xBF\xBF",          // U+1FFFF
        "ab\xE4\xB8",                // cut in a sequence
        "\x80",                      // a lone continuation byte
        "\xF8\x88\x80\x80\x80",      // five bytes
        std::string("a\0b", 3),      // a NUL inside
        "\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBD",  // the longest forms at their ends
    };
    for (const std::string& sample : samples)
        for (const char* type : {"", "application/json; charset=utf-8", "text/html; charset=ISO-8859-1"}) {
            // A fresh copy for each type. The move may empty it, while sample is still needed for
            // the other argument and the next round.
            std::string moved = sample;
            EXPECT_EQ(_decode_lenient(std::move(moved), type), _decode_lenient(sample, type))
                << testing::PrintToString(sample) << " " << type;
        }
}

// ---- upload helpers ----------------------------------------------------------------

TEST(UploadNameTest, OnlyTheExtensionLeavesTheMachine) {
    struct Row {
        const char* path;
        const char* name;
        const char* type;
    };
    // The extension is lowered and kept, and the rest of the name is replaced by "file". Both
    // slashes and a drive colon end the directory part, so a dot in "dir.v2" does not count. Just
    // the last extension is taken (a.tar.gz gives .gz), and leading dots do not start one: ".png"
    // and "..png" have none. An extension outside the known types, such as mov, is still kept but
    // sent as application/octet-stream.
    const std::vector<Row> rows = {
        {"/tmp/截图.JPG", "file.jpg", "image/jpeg"},
        {"C:\\Users\\张\\a.jpeg", "file.jpeg", "image/jpeg"},
        {"C:pic.PNG", "file.png", "image/png"},
        {"x.gif", "file.gif", "image/gif"},
        {"x.webp", "file.webp", "image/webp"},
        {"v.MP4", "file.mp4", "video/mp4"},
        {"v.webm", "file.webm", "video/webm"},
        {"clip.MOV", "file.mov", "application/octet-stream"},
        {"a.tar.gz", "file.gz", "application/octet-stream"},
        {"noext", "file", "application/octet-stream"},
        {"/d/.png", "file", "application/octet-stream"},
        {"..png", "file", "application/octet-stream"},
        {"name.", "file.", "application/octet-stream"},
        {"dir.v2/noext", "file", "application/octet-stream"},
        {"", "file", "application/octet-stream"},
    };
    for (const auto& r : rows) {
        auto [name, type] = _upload_name_and_type(QString::fromUtf8(r.path));
        EXPECT_EQ(u8(name), r.name) << r.path;
        EXPECT_EQ(u8(type), r.type) << r.path;
    }
}

TEST(ProgressReaderTest, SeekNeverReportsAndRereadReportsNothing) {
    const std::string data(1000, 'x');
    std::vector<std::pair<long long, long long>> reports;
    _ProgressReader r(data, [&](long long s, long long t) { reports.emplace_back(s, t); });
    EXPECT_EQ(r.length(), 1000);
    // The second argument works as in fseek: 2 counts from the end, 1 from the current position,
    // and without it the offset counts from the start.
    EXPECT_EQ(r.seek(0, 2), 1000);
    // Positions are clamped to the data: -5 ends at 0, and 1010 on the next line ends at 1000.
    EXPECT_EQ(r.seek(-5), 0);
    EXPECT_EQ(r.seek(1010), 1000);
    EXPECT_EQ(r.tell(), 1000);
    // The position has been at the end already, yet moving there is no progress: just reading
    // counts.
    EXPECT_TRUE(reports.empty());
    r.seek(0);
    EXPECT_EQ(r.read(), data);
    // One read that passes all hundred percent marks makes a single report, with the total.
    EXPECT_EQ(reports, (std::vector<std::pair<long long, long long>>{{1000, 1000}}));
    r.seek(0);
    EXPECT_EQ(r.read(), data);
    // The reader remembers the furthest byte it has reported, so sending the body a second time
    // does not make the progress run again.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(r.seek(-10, 1), 990);
    EXPECT_EQ(r.read(3), "xxx");
}

TEST(ProgressReaderTest, OneReportPerWholePercentAndLastIsTotal) {
    const std::string data(10000, 'x');
    std::vector<std::pair<long long, long long>> reports;
    _ProgressReader r(data, [&](long long s, long long t) { reports.emplace_back(s, t); });
    for (int i = 0; i < 200; ++i) r.read(50);  // half-percent steps
    // One percent is 100 bytes, so two reads fall into each. The read to 50 reports 0 percent, 100
    // reports 1, 150 is still 1 and stays silent, and so on to 10000. Percents 0 to 100 make 101
    // reports.
    ASSERT_EQ(reports.size(), 101u);
    EXPECT_EQ(reports.front(), (std::pair<long long, long long>{50, 10000}));
    EXPECT_EQ(reports[1].first, 100);
    EXPECT_EQ(reports.back(), (std::pair<long long, long long>{10000, 10000}));
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
    // Re-reading from the middle reports only beyond the furthest point.
    r.seek(5000);
    // Ends at 5100, well short of the 10000 already reported, so the count must not change.
    r.read(100);
    EXPECT_EQ(reports.size(), 101u);

    const std::string empty;
    std::vector<std::pair<long long, long long>> er;
    _ProgressReader e(empty, [&](long long s, long long t) { er.emplace_back(s, t); });
    // With a total of zero there is no percentage to work out, and the reader stays silent. The
    // plain upload path does report an empty file, as (0, 0).
    EXPECT_EQ(e.read(), "");
    EXPECT_TRUE(er.empty());
}

}  // namespace
