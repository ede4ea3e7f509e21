/*
 * Checks the steps around process start: the value chosen for the Qt platform variable, the merged
 * logging rules, the process set-up, and the wording and storage of start-up error reports. The
 * two value functions are tested purely by result, an empty optional meaning that the variable
 * stays as it is. Tests that touch the app folder create a ScopedAppDir first, because the
 * environment, the current folder and the app_paths overrides belong to the whole process.
 */
#include "app/startup.h"

#include "app/app_paths.h"
#include "app/values.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace fs = std::filesystem;

// Outside any anonymous namespace and never inlined, so that the chains name them.
__attribute__((noinline)) void tallimer_test_fail_reading_a_value() { throw values::ValueError("不是数字"); }
// Throws a standard type, whereas the function above throws one of the program's own; the last
// test needs both to compare the two kinds of report.
__attribute__((noinline)) void tallimer_test_fail_in_the_library() { throw std::out_of_range("索引越界"); }

namespace {

struct EnvCase {
    const char* label;
    const char* current;
    const char* expected;  // nullptr: left unchanged
};

TEST(StartupEnvironment, QpaPlatformValue) {
    // The engine option decides, not the plugin name: "windows" alone is replaced, while
    // "offscreen:fontengine=freetype" is kept.
    const EnvCase cases[] = {
        {"unset_or_empty", "", "windows:fontengine=freetype"},
        {"other_plugin_replaced", "xcb", "windows:fontengine=freetype"},
        {"windows_without_engine_replaced", "windows", "windows:fontengine=freetype"},
        {"engine_named_kept", "windows:fontengine=directwrite", nullptr},
        {"engine_anywhere_kept", "offscreen:fontengine=freetype", nullptr},
    };
    for (const auto& c : cases) {
        auto got = startup::qpa_platform_value(QString::fromUtf8(c.current));
        if (c.expected) {
            // Has to be fatal, since the next line dereferences the optional.
            ASSERT_TRUE(got.has_value()) << c.label;
            EXPECT_EQ(*got, QString::fromUtf8(c.expected)) << c.label;
        } else {
            EXPECT_FALSE(got.has_value()) << c.label;
        }
    }
}

TEST(StartupEnvironment, LoggingRulesValue) {
    const QString rule = startup::_ffmpeg_log_rule;
    EXPECT_EQ(rule, "qt.multimedia.ffmpeg=false;qt.multimedia.ffmpeg.*=false");
    EXPECT_EQ(startup::logging_rules_value(""), rule);
    // The rule goes after the user's text because Qt lets a later matching rule win.
    EXPECT_EQ(startup::logging_rules_value("qt.foo=true"), "qt.foo=true;" + rule);
    // Half of the rule already being there is not enough; only the complete text, as in the next
    // case, makes the result empty.
    EXPECT_EQ(startup::logging_rules_value("qt.multimedia.ffmpeg=false"), "qt.multimedia.ffmpeg=false;" + rule);
    EXPECT_FALSE(startup::logging_rules_value("a=1;" + rule + ";b=2").has_value());
}

TEST(StartupEnvironment, PreparingTheProcessOnLinuxLeavesThePlatformPluginAlone) {
    testsupport::ScopedAppDir dir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_LOGGING_RULES");
    // prepare_process() moves the current folder, so the old one is put back at the end. The
    // checks between are EXPECTs, which lets a failing test still reach that line.
    const fs::path before = fs::current_path();
    startup::prepare_process();
    EXPECT_EQ(qEnvironmentVariable("QT_QPA_PLATFORM"), "offscreen");
    EXPECT_EQ(qEnvironmentVariable("QT_LOGGING_RULES"), startup::_ffmpeg_log_rule);
    EXPECT_EQ(fs::current_path(), dir.path());
    fs::current_path(before);
}

TEST(StartupLog, ReleaseBuildReplacesTheLogWithCrLfLines) {
    testsupport::ScopedAppDir dir;
    app_paths::set_frozen_for_tests(true);
    app_paths::set_program_path_for_tests(dir.path() / "prog");  // no version folder: root is dir
    // The app folder is cached, so this comes after both overrides for them to take effect.
    app_paths::reset_app_dir_cache_for_tests();
    startup::_write_startup_error("first\nerror");
    startup::_write_startup_error("second\nline 2");
    EXPECT_EQ(testsupport::read_file(dir.path() / "startup_error.log"), "second\r\nline 2");
    app_paths::set_program_path_for_tests(std::nullopt);
}

TEST(StartupLog, DevelopmentBuildNeverWritesTheLog) {
    testsupport::ScopedAppDir dir;
    startup::_write_startup_error("boom");
    EXPECT_FALSE(fs::exists(dir.path() / "startup_error.log"));
}

TEST(StartupLog, ReportNamesTheErrorKindAndMessage) {
    try {
        throw std::runtime_error("磁盘已满");
    } catch (...) {
        // Takes no argument and reads the exception being handled, so it must be called inside the
        // catch block.
        const QString report = startup::describe_current_exception();
        EXPECT_TRUE(report.contains("std::runtime_error: 磁盘已满")) << report.toStdString();
        EXPECT_TRUE(report.startsWith("Traceback"));
    }
}

TEST(StartupLog, ReportShowsTheChainWhereOurErrorsAreMadeAndTheCatchSiteForOthers) {
    try {
        tallimer_test_fail_reading_a_value();
    } catch (...) {
        const QString report = startup::describe_current_exception();
        // The throwing function has already left the stack here, so its name can only come from a
        // chain recorded when the ValueError was made.
        EXPECT_TRUE(report.contains("tallimer_test_fail_reading_a_value()")) << report.toStdString();
        EXPECT_TRUE(report.endsWith("values::ValueError: 不是数字")) << report.toStdString();
    }
    try {
        tallimer_test_fail_in_the_library();
    } catch (...) {
        const QString report = startup::describe_current_exception();
        EXPECT_FALSE(report.contains("tallimer_test_fail_in_the_library()")) << "gone from the stack at the catch";
        // With no chain from the throw, the report shows the stack at the catch, which includes
        // the reporting function itself.
        EXPECT_TRUE(report.contains("describe_current_exception")) << report.toStdString();
        EXPECT_TRUE(report.endsWith("std::out_of_range: 索引越界")) << report.toStdString();
    }
}

}  // namespace
