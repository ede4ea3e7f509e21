/*
 * Checks how error texts are turned into what a user gets to read. The result depends on a
 * process-wide build switch: a release build replaces technical texts with general messages, while
 * a development build shows them trimmed. One function tests for a busy server, one words general
 * messages, one words a single parse error, and one joins several parse errors up to a limit. Most
 * tests are tables of deferred calls that run_rows executes while the wanted build is set.
 */
#include "services/safe_error.h"

#include "app/app_paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using safe_error::format_parse_errors_display;
using safe_error::is_parse_server_busy_error;
using safe_error::parse_error_display;
using safe_error::safe_user_message;
using values::Json;

namespace {

// Taken from the tested code, so a new wording of the messages does not break the tables below.
const QString BUSY = safe_error::PARSE_SERVER_BUSY_USER_MESSAGE;
const QString DEF = safe_error::DEFAULT_USER_MESSAGE;

enum class Build { Release, Dev };

// The build setting is shared by the whole process. The destructor puts it back to nullopt however
// the scope ends, so no test passes its build on to the next. Two of these must not overlap,
// because the inner one would clear the setting of the outer.
class ScopedBuild {
public:
    explicit ScopedBuild(Build b) { app_paths::set_frozen_for_tests(b == Build::Release); }
    ~ScopedBuild() { app_paths::set_frozen_for_tests(std::nullopt); }
};

// The call is stored and not its result, because a table is built before run_rows sets the build.
// A result computed inside the table would come from whatever build was in force then.
struct Row {
    const char* name;
    std::function<QString()> call;
    QString expected;
};

void run_rows(Build build, const std::vector<Row>& rows) {
    ScopedBuild scoped(build);
    for (const Row& r : rows) EXPECT_EQ(r.call(), r.expected) << r.name;
}

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

QStringList items(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* i : list) out << QString::fromUtf8(i);
    return out;
}

}  // namespace

// Each block closes before the next opens, so the first setting is cleared before the second is
// made.
TEST(SafeErrorTest, BuildSwitchFollowsTheInstalledState) {
    {
        ScopedBuild b(Build::Release);
        EXPECT_TRUE(safe_error::_should_sanitize_for_user());
    }
    {
        ScopedBuild b(Build::Dev);
        EXPECT_FALSE(safe_error::_should_sanitize_for_user());
    }
}

// A status of 500 or more decides alone, even with no text. Below that, absent or blank text is
// not busy, and otherwise keywords are searched regardless of case. The keyword for a failed parse
// includes the ASCII colon, so the same words with a full-width colon do not match.
TEST(SafeErrorTest, BusyTestDoesNotDependOnTheBuild) {
    struct BusyRow {
        const char* name;
        std::optional<QString> message;
        int status;
        bool busy;
    };
    const std::vector<BusyRow> rows = {
        {"status 500 is busy whatever the text", s("金额格式错误"), 500, true},
        {"status 502 with an empty text is busy", s(""), 502, true},
        {"status 503 with no text is busy", std::nullopt, 503, true},
        {"status 499 with a harmless text is not busy", s("金额格式错误"), 499, false},
        {"blank text at status 0 is not busy", s(" \u3000 "), 0, false},
        {"no text at status 0 is not busy", std::nullopt, 0, false},
        {"timed out in capitals", s("Read TIMED OUT after 30s"), 0, true},
        {"sqlstate in mixed case", s("SqlState[HY000] boom"), 0, true},
        {"http 503 in capitals", s("HTTP 503 Service Unavailable"), 0, true},
        {"network word", s("网络异常"), 0, true},
        {"parse-failure prefix with an ASCII colon", s("解析失败:第3行"), 0, true},
        {"parse-failure prefix with a full-width colon is not the keyword", s("解析失败：第3行"), 0, false},
        {"gone away", s("MySQL server has gone away"), 0, true},
        {"harmless text", s("未知玩法: 平特"), 0, false},
    };
    // Every row runs under both settings, since this test must give the same answer whether or not
    // texts are reworded.
    for (Build b : {Build::Release, Build::Dev}) {
        ScopedBuild scoped(b);
        for (const auto& r : rows)
            EXPECT_EQ(is_parse_server_busy_error(r.message, r.status), r.busy)
                << r.name << (b == Build::Release ? " (release)" : " (dev)");
    }
}

// One technical sign anywhere replaces the whole text; otherwise it comes back trimmed, the
// full-width blank U+3000 included. Addresses and host names count only where they stand apart:
// digits right behind a Chinese character are no address, and example.com right before one is no
// host. A listed ending must also end there, so "x.community" is not taken for ".com", while a
// port may follow, as in "db.local:3306".
TEST(SafeErrorTest, ReleaseBuildRewordsTechnicalTexts) {
    run_rows(Build::Release, {
        {"plain text comes back trimmed", [] { return safe_user_message(s("  用户名已存在\u3000")); }, s("用户名已存在")},
        {"blank text gives the default", [] { return safe_user_message(s("   ")); }, DEF},
        {"absent text gives the default", [] { return safe_user_message(std::nullopt); }, DEF},
        {"a given default is used", [] { return safe_user_message(s(""), s("保存失败")); }, s("保存失败")},
        {"library prefix ssl_ in any case", [] { return safe_user_message(s("SSL_Connect: reset")); }, DEF},
        {"library name curl", [] { return safe_user_message(s("cURL error 7")); }, DEF},
        {"errno", [] { return safe_user_message(s("Errno 111")); }, DEF},
        {"certificate", [] { return safe_user_message(s("Certificate verify failed")); }, DEF},
        {"gateway", [] { return safe_user_message(s("Gateway 错误")); }, DEF},
        {"url", [] { return safe_user_message(s("打开 HTTPS://a.b/c 失败")); }, DEF},
        {"scheme separator of any scheme", [] { return safe_user_message(s("ftp://files 不可用")); }, DEF},
        {"dotted address set off by blanks", [] { return safe_user_message(s("连接 10.0.12.1 失败")); }, DEF},
        {"dotted address at the end", [] { return safe_user_message(s("目标 192.168.1.20")); }, DEF},
        {"dotted digits right behind a Chinese character are no address",
         [] { return safe_user_message(s("中1.2.3.4")); }, s("中1.2.3.4")},
        {"full-width digits with ASCII dots are an address",
         [] { return safe_user_message(s("地址 １２.３.４.５ 错")); }, DEF},
        {"host name followed by a blank", [] { return safe_user_message(s("访问 api.Example.COM 失败")); }, DEF},
        {"host name at the end with a port", [] { return safe_user_message(s("访问 db.local:3306")); }, DEF},
        {"host ending right before a Chinese character is none",
         [] { return safe_user_message(s("请看example.com中的说明")); }, s("请看example.com中的说明")},
        {"listed ending continuing with letters is none",
         [] { return safe_user_message(s("见 x.community 版块")); }, s("见 x.community 版块")},
    });
}

// Nothing is reworded here, not even a busy error. An empty list shows the bare status from 500
// on, as "HTTP 500", and nothing at 499. Blank items count as no errors, so a list of " " and ""
// gives the same result as an empty one.
TEST(SafeErrorTest, DevelopmentBuildShowsTextsTrimmed) {
    run_rows(Build::Dev, {
        {"technical text kept", [] { return safe_user_message(s(" SSL_connect 10.0.0.1 ")); }, s("SSL_connect 10.0.0.1")},
        {"url kept", [] { return safe_user_message(s("https://x.com/a")); }, s("https://x.com/a")},
        {"blank still gives the default", [] { return safe_user_message(s("\t")); }, DEF},
        {"parse error trimmed", [] { return parse_error_display(s("  金额格式错误 ")); }, s("金额格式错误")},
        {"busy parse error shown as it is", [] { return parse_error_display(s(" SQLSTATE[HY000] "), 500); },
         s("SQLSTATE[HY000]")},
        {"blank parse error is empty", [] { return parse_error_display(s(" "), 503); }, s("")},
        {"no errors at 503 show the status", [] { return format_parse_errors_display(QStringList{}, 503); },
         s("HTTP 503")},
        {"no errors at 500 show the status", [] { return format_parse_errors_display(items({" ", ""}), 500); },
         s("HTTP 500")},
        {"no errors at 499 show nothing", [] { return format_parse_errors_display(QStringList{}, 499); }, s("")},
        {"no errors at 0 show nothing", [] { return format_parse_errors_display(QStringList{}, 0); }, s("")},
        {"busy piece among many is shown unchanged",
         [] { return format_parse_errors_display(items({"a", "timeout", "c"})); }, s("a | timeout | c")},
    });
}

// Technical parse errors get the busy message, not the default one that safe_user_message gives.
// Blank text is settled before the status is looked at and stays empty even at 503, and an empty
// list shows nothing, where a development build would show the status.
TEST(SafeErrorTest, ReleaseBuildParseErrors) {
    run_rows(Build::Release, {
        {"harmless text at 502 is busy", [] { return parse_error_display(s("金额格式错误"), 502); }, BUSY},
        {"harmless text at 0 is trimmed", [] { return parse_error_display(s(" 金额格式错误 ")); }, s("金额格式错误")},
        {"busy keyword is busy", [] { return parse_error_display(s("Connection refused")); }, BUSY},
        {"technical text is busy too", [] { return parse_error_display(s("curl: (6)")); }, BUSY},
        {"host name is busy too", [] { return parse_error_display(s("parse.tallimer.net 拒绝")); }, BUSY},
        {"blank stays empty even at 503", [] { return parse_error_display(s("  "), 503); }, s("")},
        {"no errors show nothing whatever the status",
         [] { return format_parse_errors_display(QStringList{}, 503); }, s("")},
        {"status alone turns the list busy", [] { return format_parse_errors_display(items({"a"}), 504); }, BUSY},
        {"busy piece among the first six turns the whole display busy",
         [] { return format_parse_errors_display(items({"e1", "HTTP 502 bad", "e3"})); }, BUSY},
        {"busy piece beyond the limit is not examined",
         [] {
             // "timeout" is the seventh item. Only the six to be shown are tested for being busy,
             // so it does not change the display, but it still counts towards the total of 8.
             return format_parse_errors_display(items({"e1", "e2", "e3", "e4", "e5", "e6", "timeout", "e8"}));
         },
         s("e1 | e2 | e3 | e4 | e5 | e6 ...共8处")},
    });
}

// Blank items are dropped first, and both the limit and the count work on what is left: "a", a
// blank and "b" are two errors. The suffix with the full count appears only when there are more
// errors than the limit. A limit of 0 still shows one item, and as 1 is more than 0 the suffix
// follows it. In a Json list null is not blank: it is shown as "None", while "" is dropped.
TEST(SafeErrorTest, JoiningAndCountingInBothBuilds) {
    for (Build b : {Build::Release, Build::Dev}) {
        run_rows(b, {
            {"blank items are dropped and not counted",
             [] { return format_parse_errors_display(items({"a", " \u3000", "b"})); }, s("a | b")},
            {"one item is shown alone", [] { return format_parse_errors_display(items({" 第2段 金额缺失 "})); },
             s("第2段 金额缺失")},
            {"exactly six have no suffix",
             [] { return format_parse_errors_display(items({"1", "2", "3", "4", "5", "6"})); },
             s("1 | 2 | 3 | 4 | 5 | 6")},
            {"eight show six and the count",
             [] { return format_parse_errors_display(items({"1", "2", "3", "4", "5", "6", "7", "8"})); },
             s("1 | 2 | 3 | 4 | 5 | 6 ...共8处")},
            {"a smaller limit", [] { return format_parse_errors_display(items({"a", "b", "c"}), 0, 2); },
             s("a | b ...共3处")},
            {"one item over a limit of zero keeps the item",
             [] { return format_parse_errors_display(items({"a"}), 0, 0); }, s("a ...共1处")},
            {"non-text items in their text form",
             [] { return format_parse_errors_display(Json::parse(R"([7, null, " x ", 2.5, ""])")); },
             s("7 | None | x | 2.5")},
            {"not a list shows nothing", [] { return format_parse_errors_display(Json::object()); }, s("")},
        });
    }
}
