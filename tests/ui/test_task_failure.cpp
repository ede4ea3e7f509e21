/*
 * Checks how a failed task's exception becomes the words, title and flags shown to the user.
 * Errors travel as std::exception_ptr, so an ApiError, another std::exception, a thrown int and no
 * error at all go through the same functions. The first tests cover the plain text, code and kind;
 * the later ones cover direct_write_failure, which separates a write that failed from one whose
 * outcome is unknown and from one that may still be queued.
 */
#include "ui/rules/task_failure.h"

#include "services/api_error.h"
#include "services/local_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

// gtest finds PrintTo through the namespace of the argument's type. QString lives in the global
// one, so this must stay outside the anonymous namespace below, or a failed check would not print
// the text this way.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct Case {
    const char* name;
    std::exception_ptr error;
    QString text;  // with the default fallback
    // Differs from text just where there is no message to take: a thrown value that is no
    // std::exception, or a null pointer.
    QString text_with_fallback;
    QString code;
    bool api_error;
};

TEST(TaskFailure, TextCodeAndKindOfEachFailure) {
    // Unlike the built-in fallback 未知错误, so the two calls below can be told apart. An ApiError
    // with an empty message uses neither: its text stays empty.
    const QString fallback = QStringLiteral("操作失败");
    const Case cases[] = {
        {"ApiError gives its message and code",
         std::make_exception_ptr(ApiError(QStringLiteral("账号已停用"), 403, QStringLiteral("ACCOUNT_DISABLED"))),
         QStringLiteral("账号已停用"), QStringLiteral("账号已停用"), QStringLiteral("ACCOUNT_DISABLED"), true},
        {"ApiError with an empty message keeps it empty", std::make_exception_ptr(ApiError(QString())), QString(),
         QString(), QString(), true},
        {"other std::exception gives what(), no code", std::make_exception_ptr(std::runtime_error("磁盘已满")),
         QStringLiteral("磁盘已满"), QStringLiteral("磁盘已满"), QString(), false},
        {"a leading byte-order mark of what() stays a character",
         std::make_exception_ptr(std::runtime_error("\xEF\xBB\xBFx")), QStringLiteral("\uFEFFx"),
         QStringLiteral("\uFEFFx"), QString(), false},
        {"no std::exception gives the fallback", std::make_exception_ptr(42), QStringLiteral("未知错误"), fallback,
         QString(), false},
        {"no error at all gives the fallback", std::exception_ptr(), QStringLiteral("未知错误"), fallback, QString(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(task_failure::error_text(c.error), c.text);
        EXPECT_EQ(task_failure::error_text(c.error, fallback), c.text_with_fallback);
        EXPECT_EQ(task_failure::error_code(c.error), c.code);
        EXPECT_EQ(task_failure::is_api_error(c.error), c.api_error);
    }
}

TEST(TaskFailure, EmptyFallbackStaysEmpty) {
    // An empty fallback given by the caller is taken as it is and not replaced by 未知错误.
    EXPECT_TRUE(task_failure::error_text(std::make_exception_ptr(42), QString()).isEmpty());
    EXPECT_TRUE(task_failure::error_text(std::exception_ptr(), QString()).isEmpty());
}

// A direct write's failure: the error's own words, or, when its request went
// out with no answer of the endpoint's own, "…结果未知" and what to check.
TEST(TaskFailure, ADirectWriteWithoutItsEndpointsAnswerIsUnknownNotFailed) {
    // Status 0 stands for no HTTP answer; _request_sent records that the request had left, so the
    // server may have done the write. not_sent below lacks the mark and counts as a failure.
    const auto lost = std::make_exception_ptr(
        ApiError(QStringLiteral("网络请求失败: 连接被重置"), 0, {}, nlohmann::ordered_json{{"_request_sent", true}}));
    // The body is not the endpoint's JSON, so it tells nothing about the write.
    const auto gateway = std::make_exception_ptr(api_client::_api_error_from_http_body("<html>Bad Gateway</html>", 502));
    const auto refused = std::make_exception_ptr(
        api_client::_api_error_from_http_body(R"({"success":false,"message":"客户名称已存在"})", 400));
    const auto not_sent = std::make_exception_ptr(ApiError(QStringLiteral("无法连接服务器，请检查网络（可能需要能访问国外网络）")));
    const auto store = std::make_exception_ptr(std::runtime_error("database or disk is full"));
    // Has the same status 404 and code NOT_FOUND as customer_gone, yet this one is unknown and the
    // other a refusal. The message is what differs: 接口不存在 speaks of the route, 客户不存在 is the
    // endpoint's own word.
    const auto route_missing = std::make_exception_ptr(api_client::_api_error_from_http_body(
        R"({"success":false,"message":"接口不存在: customers.php","error_code":"NOT_FOUND"})", 404));
    const auto method_missing = std::make_exception_ptr(api_client::_api_error_from_http_body(
        R"({"success":false,"message":"不支持的请求方法: PUT","error_code":"METHOD_NOT_ALLOWED"})", 405));
    const auto customer_gone = std::make_exception_ptr(
        api_client::_api_error_from_http_body(R"({"success":false,"message":"客户不存在","error_code":"NOT_FOUND"})", 404));
    struct Row {
        const char* what;
        std::exception_ptr error;
        bool unknown;
    } rows[] = {
        {"the reply lost after the send", lost, true},
        {"a gateway's page", gateway, true},
        {"the endpoint's refusal", refused, false},
        {"a route missing, with a code", route_missing, true},
        {"a method missing, with a code", method_missing, true},
        {"the endpoint's own word of its customer", customer_gone, false},
        {"no connection made", not_sent, false},
        {"a step of the program's own before any request", store, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(task_failure::write_unknown(r.error), r.unknown);
        const auto shown = task_failure::direct_write_failure(r.error, QStringLiteral("保存失败"), QStringLiteral("修改客户"),
                                                              QStringLiteral("修改可能已保存"));
        EXPECT_EQ(shown.unknown, r.unknown);
        if (r.unknown) {
            // Built from the action: 修改客户 followed by 结果未知.
            EXPECT_EQ(shown.title, QStringLiteral("修改客户结果未知"));
            EXPECT_TRUE(shown.text.contains(QStringLiteral("修改可能已保存"))) << shown.text.toStdString();
            // The lost reply's own message contains 失败 (网络请求失败), so this shows that such words are
            // not passed on; the next check does the same for the gateway's page.
            EXPECT_FALSE(shown.text.contains(QStringLiteral("失败"))) << shown.text.toStdString();
            EXPECT_FALSE(shown.text.contains(QStringLiteral("html"))) << shown.text.toStdString();
        } else {
            EXPECT_EQ(shown.title, QStringLiteral("保存失败"));
            EXPECT_EQ(shown.text, task_failure::error_text(r.error));
        }
    }
}

// A queued write whose enqueue could not be made sure stays queued and may
// still go: each screen's write is titled so, never as failed, with the
// store's words, and is not unknown (nothing was sent).
TEST(TaskFailure, AWriteThatMayStillBeQueuedIsTitledSoOnEveryScreen) {
    // The detail about fsync must not reach the user: the text is expected to be kMsgMaybeQueued
    // and nothing more.
    const auto unsure = std::make_exception_ptr(local_store::QueuedUnsure(7, "fsync: 输入/输出错误"));
    struct Row {
        const char* where;
        // The expected title is what followed by ，本地保存未确认. failed_title must not show up in it,
        // and maybe_done has no place in the text either.
        QString failed_title, what, maybe_done, title;
    } rows[] = {
        {"customers tab, bet tab: a creation", QStringLiteral("错误"), QStringLiteral("添加客户"),
         QStringLiteral("客户可能已添加"), QStringLiteral("添加客户，本地保存未确认")},
        {"customers tab, bet tab: a change", QStringLiteral("保存失败"), QStringLiteral("修改客户"),
         QStringLiteral("修改可能已保存"), QStringLiteral("修改客户，本地保存未确认")},
        {"customers tab, bet tab: a deletion", QStringLiteral("删除失败"), QStringLiteral("删除客户"),
         QStringLiteral("客户可能已删除"), QStringLiteral("删除客户，本地保存未确认")},
        {"odds dialog", QStringLiteral("保存失败"), QStringLiteral("保存赔率"), QStringLiteral("赔率可能已保存"),
         QStringLiteral("保存赔率，本地保存未确认")},
        {"default odds dialog", QStringLiteral("保存失败"), QStringLiteral("保存默认赔率"),
         QStringLiteral("赔率可能已保存"), QStringLiteral("保存默认赔率，本地保存未确认")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.where);
        const auto shown = task_failure::direct_write_failure(unsure, r.failed_title, r.what, r.maybe_done);
        EXPECT_EQ(shown.title, r.title);
        // The first row's failed title is 错误, which a search for 失败 would miss, hence the second
        // comparison.
        EXPECT_FALSE(shown.title.contains(QStringLiteral("失败")) || shown.title == QStringLiteral("错误"));
        EXPECT_EQ(shown.text, QString::fromUtf8(local_store::kMsgMaybeQueued));
        EXPECT_TRUE(shown.maybe_queued);
        EXPECT_FALSE(shown.unknown);
        // Any other store failure is a failure, under the caller's title.
        const auto refused = task_failure::direct_write_failure(
            std::make_exception_ptr(std::runtime_error("database or disk is full")), r.failed_title, r.what, r.maybe_done);
        EXPECT_EQ(refused.title, r.failed_title);
        EXPECT_FALSE(refused.maybe_queued);
    }
}

}  // namespace
