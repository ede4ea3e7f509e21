#include "ui/rules/task_failure.h"

#include "services/api_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct Case {
    const char* name;
    std::exception_ptr error;
    QString text;  // with the default fallback
    QString text_with_fallback;
    QString code;
    bool api_error;
};

TEST(TaskFailure, TextCodeAndKindOfEachFailure) {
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
    EXPECT_TRUE(task_failure::error_text(std::make_exception_ptr(42), QString()).isEmpty());
    EXPECT_TRUE(task_failure::error_text(std::exception_ptr(), QString()).isEmpty());
}

}  // namespace
