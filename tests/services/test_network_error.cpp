// Which failures count as "offline, try again" and which as final.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "services/api_error.h"
#include "services/customer_service.h"
#include "services/local_store.h"
#include "tests/services/support_local_store.h"

using customer_service::_is_network_api_error;

namespace {

// Checks the rule that sorts failures into transient and final, then the switch that tells whether
// the local store is open. Each Case row becomes one ApiError built from text, status and code,
// and is judged as itself, as a general exception and as an exception pointer; TextCase rows do
// the same for errors that carry text alone. The rule looks at the code first, then the status,
// then the text, so a row tests its step only if the earlier steps do not decide it.
struct Case {
    const char* name;
    // Matched with regard to case: "Bad Gateway" makes a status 400 transient, "bad gateway" does
    // not. The looser words for network and connection count only with status 0 and no code, so
    // "网络不稳定" is transient alone but final with the code RATE.
    const char* text;
    // 0 means that no HTTP status is known. 408, 429, 502, 503 and 504 are transient unless a
    // final code is set; the other 5xx rows are transient by status only while the code is empty.
    int status;
    // Empty means no code. An unlisted code such as MAINTENANCE does not make a 503 final, and the
    // lower-case "conflict" is not a final code.
    const char* code;
    bool transient;
};

// Rows are in the order of the rule's steps; the name says which step decides.
const Case kCases[] = {
    // Final codes come first, whatever the status or text says.
    {"conflict_with_503_is_final", "HTTP 503", 503, "CONFLICT", false},
    {"not_found_is_final", "订单不存在", 404, "NOT_FOUND", false},
    {"sync_parse_failed_is_final", "同步解析失败", 0, "SYNC_PARSE_FAILED", false},
    {"outbox_busy_with_503_is_final", "服务器忙", 503, "OUTBOX_BUSY", false},
    {"outbox_busy_with_timeout_text_is_final", "连接服务器超时，请稍后重试", 0, "OUTBOX_BUSY", false},
    {"insufficient_is_final", "网络余额不足", 0, "INSUFFICIENT", false},
    {"dependency_pending_with_503_and_timeout_text_is_final", "超时", 503, "DEPENDENCY_PENDING", false},
    {"final_code_compared_case_sensitively", "x", 503, "conflict", true},
    // Gateway statuses.
    {"status_408_is_transient", "", 408, "", true},
    {"status_429_is_transient", "Too Many Requests", 429, "", true},
    {"status_502_is_transient_by_status", "HTTP 502", 502, "", true},
    {"status_503_with_other_code_is_transient", "down", 503, "MAINTENANCE", true},
    {"status_504_is_transient", "", 504, "", true},
    // Server errors without a code.
    {"status_500_without_code_is_transient_whatever_the_text", "数据库错误", 500, "", true},
    {"status_501_without_code_is_transient", "", 501, "", true},
    {"status_505_without_code_is_transient", "", 505, "", true},
    {"status_500_with_code_and_plain_text_is_final", "内部错误", 500, "DB_ERROR", false},
    {"status_500_with_code_and_transient_text_is_transient", "Gateway Timeout upstream", 500, "DB_ERROR", true},
    // The client's own network failures, status 0 and no code.
    {"client_timeout_text_is_transient", "连接服务器超时，请稍后重试", 0, "", true},
    {"client_cannot_connect_text_is_transient", "无法连接服务器，请检查网络（可能需要能访问国外网络）", 0, "", true},
    {"bare_request_failed_is_transient", "网络请求失败", 0, "", true},
    {"request_failed_with_detail_is_transient", "网络请求失败: Connection reset by peer", 0, "", true},
    {"http_502_text_with_status_0_is_transient", "HTTP 502", 0, "", true},
    {"http_503_text_is_transient", "HTTP 503", 400, "", true},
    {"http_504_text_is_transient", "HTTP 504", 0, "", true},
    {"http_408_text_is_transient", "HTTP 408", 0, "", true},
    {"bad_gateway_text_is_transient", "502 Bad Gateway", 400, "", true},
    {"service_unavailable_text_is_transient", "Service Unavailable", 0, "X", true},
    {"gateway_timeout_text_is_transient", "Gateway Timeout", 0, "", true},
    {"timeout_word_with_client_error_status_is_transient", "请求超时", 400, "", true},
    {"transient_text_is_case_sensitive", "bad gateway", 400, "", false},
    // Client errors and refusals.
    {"status_404_without_code_is_final", "Not Found", 404, "", false},
    {"status_400_without_code_is_final", "参数错误", 400, "", false},
    {"status_400_with_network_word_is_final", "网络参数错误", 400, "", false},
    {"status_401_is_final", "登录已过期", 401, "", false},
    // Step 8: status 0, no code, loose words.
    {"service_refusal_is_final", "添加客户失败", 0, "", false},
    {"service_refusal_with_network_word_is_transient", "网络不稳定", 0, "", true},
    {"service_refusal_with_connect_word_is_transient", "连接被重置", 0, "", true},
    {"other_code_with_network_word_is_final", "网络不稳定", 0, "RATE", false},
    {"other_code_with_transient_text_is_transient", "网络请求失败", 0, "RATE", true},
    {"empty_failure_is_final", "", 0, "", false},
};

class TransientRule : public ::testing::TestWithParam<Case> {};

TEST_P(TransientRule, ApiErrorIsJudgedByCodeStatusAndText) {
    const Case& c = GetParam();
    ApiError e(QString::fromUtf8(c.text), c.status, QString::fromUtf8(c.code));
    EXPECT_EQ(_is_network_api_error(e), c.transient);
    // The same failure seen through the general error type and across threads.
    const std::exception& general = e;
    // The static type is now std::exception, so the code must be reached through the dynamic type.
    // The CONFLICT row shows it: its text "HTTP 503" alone would be transient, yet final is
    // expected.
    EXPECT_EQ(_is_network_api_error(general), c.transient);
    // The pointer is made from e and not from general, because make_exception_ptr copies by static
    // type and would slice the ApiError away.
    EXPECT_EQ(_is_network_api_error(std::make_exception_ptr(e)), c.transient);
}

// The row's name becomes part of the test name, so it must be unique and hold only ASCII letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TransientRule, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    const char* text;
    bool transient;
};

// A failure that is not an ApiError has neither status nor code.
const TextCase kOtherFailures[] = {
    {"transient_text_is_transient", "连接服务器超时", true},
    {"network_word_is_transient", "网络断开", true},
    {"connect_word_is_transient", "连接失败", true},
    {"plain_text_is_final", "未登录，请先登录", false},
    {"empty_text_is_final", "", false},
};

class OtherFailures : public ::testing::TestWithParam<TextCase> {};

TEST_P(OtherFailures, AreJudgedByTheirTextAlone) {
    const TextCase& c = GetParam();
    // what() carries the UTF-8 bytes of the row, so the Chinese words must still be recognised in
    // a plain byte string.
    std::runtime_error e(c.text);
    EXPECT_EQ(_is_network_api_error(e), c.transient);
    EXPECT_EQ(_is_network_api_error(std::make_exception_ptr(e)), c.transient);
}

INSTANTIATE_TEST_SUITE_P(Rows, OtherFailures, ::testing::ValuesIn(kOtherFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterised rows run under the suite name Rows/TransientRule, so this plain test of the
// same name does not clash with their fixture.
TEST(TransientRule, NoFailureAndUnknownThrowablesAreFinal) {
    EXPECT_FALSE(_is_network_api_error(std::exception_ptr()));
    // A thrown int has no text to judge, so it is final, as is the null pointer above.
    EXPECT_FALSE(_is_network_api_error(std::make_exception_ptr(42)));
}

}  // namespace

namespace {

TEST(LocalStoreOpen, FollowsTheStoreLifeCycle) {
    // This holds only while no earlier test in the same process has left a store open.
    EXPECT_FALSE(customer_service::_local_store_open()) << "no store opened yet";
    {
        // Declared before the store is opened and destroyed at the end of the block, so the store
        // is closed while the sandbox still exists.
        testsupport::StoreSandbox sandbox;
        local_store::open_store(QStringLiteral("probe"));
        EXPECT_TRUE(customer_service::_local_store_open());
        local_store::close_store();
        EXPECT_FALSE(customer_service::_local_store_open());
    }
}

}  // namespace
