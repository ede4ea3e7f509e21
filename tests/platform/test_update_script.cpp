// The apply scripts: the cmd batch text byte for byte, and the POSIX shell
// script run for real against temporary folders.
#include "platform/update_script.h"

#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Checks the update scripts in two ways. The batch text is only compared, while shell quoting and
// the shell script run in a real shell. A ShellScriptRun test fills a stage and an install folder,
// completes plan() with its own lists, calls start() and collects the exit code with wait_exit().
// Where a launch is expected, it polls with wait_for() only after that, because wait_for() reaps
// any child and could take the script's exit status first. The launcher leaves launched.txt behind
// as the sign that it ran.
extern char** environ;

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// ---- batch file ---------------------------------------------------------------

update_script::BatchScript sample_batch() {
    update_script::BatchScript in;
    in.source = QStringLiteral("C:\\Temp\\lottery_upd_stage_ab12\\flat");
    // The non-ASCII letters, the blank and the percent sign are deliberate: they put the UTF-8
    // output, the quoting and the percent doubling to work in each line that names the install
    // folder.
    in.install = QStringLiteral("D:\\Apps\\Tallimer助手 100%");
    in.launch = QStringLiteral("D:\\Apps\\Tallimer助手 100%\\Tallimer助手.exe");
    in.script = QStringLiteral("D:\\Apps\\Tallimer助手 100%\\_apply_update.bat");
    in.parent_pid = 48213;
    return in;
}

TEST(BatchScript, WholeTextWithObsoleteEntriesByteForByte) {
    auto in = sample_batch();
    in.obsolete_files = {QStringLiteral("D:\\Apps\\Tallimer助手 100%\\2.2.0\\old.dll"),
                         QStringLiteral("D:\\Apps\\Tallimer助手 100%\\notes %PATH%.txt")};
    // The inner folder comes first. The script uses rmdir without /S, which removes only empty
    // folders, so 2.2.0 can go only once plugins has gone.
    in.obsolete_folders = {QStringLiteral("D:\\Apps\\Tallimer助手 100%\\2.2.0\\plugins"),
                           QStringLiteral("D:\\Apps\\Tallimer助手 100%\\2.2.0")};
    // The order matters as much as the text: wait for the process, copy, stop on a failed copy,
    // and only then delete, launch and remove the script. The byte order mark and code page 65001
    // go with the UTF-8 paths. The empty "" after start is the window title; without it, start
    // would take the quoted folder or program for one.
    const std::string expected =
        "\xEF\xBB\xBF"
        "@echo off\r\n"
        "chcp 65001 >nul\r\n"
        "setlocal EnableExtensions\r\n"
        "set \"PID=48213\"\r\n"
        ":wait_exit\r\n"
        "tasklist /FI \"PID eq %PID%\" 2>nul | find /I \"%PID%\" >nul\r\n"
        "if not errorlevel 1 (\r\n"
        "  timeout /t 1 /nobreak >nul\r\n"
        "  goto wait_exit\r\n"
        ")\r\n"
        "robocopy \"C:\\Temp\\lottery_upd_stage_ab12\\flat\" \"D:\\Apps\\Tallimer助手 100%%\" /E /IS /IT /R:5 /W:2 "
        "/NFL /NDL /NJH /NJS /NC /NS\r\n"
        "set RC=%ERRORLEVEL%\r\n"
        "if %RC% GEQ 8 exit /b %RC%\r\n"
        "del /F /Q \"D:\\Apps\\Tallimer助手 100%%\\2.2.0\\old.dll\" >nul 2>&1\r\n"
        "del /F /Q \"D:\\Apps\\Tallimer助手 100%%\\notes %%PATH%%.txt\" >nul 2>&1\r\n"
        "rmdir \"D:\\Apps\\Tallimer助手 100%%\\2.2.0\\plugins\" >nul 2>&1\r\n"
        "rmdir \"D:\\Apps\\Tallimer助手 100%%\\2.2.0\" >nul 2>&1\r\n"
        "cd /d \"D:\\Apps\\Tallimer助手 100%%\"\r\n"
        "start \"\" /D \"D:\\Apps\\Tallimer助手 100%%\" \"D:\\Apps\\Tallimer助手 100%%\\Tallimer助手.exe\"\r\n"
        "del /F /Q \"D:\\Apps\\Tallimer助手 100%%\\_apply_update.bat\"\r\n"
        "endlocal\r\n";
    EXPECT_EQ(update_script::batch_script_bytes(in), expected);
}

TEST(BatchScript, NothingObsoleteMakesTheChangeOfFolderFollowTheCopyCheck) {
    const std::string text = update_script::batch_script_bytes(sample_batch());
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
    std::vector<std::string> lines;
    // Starts behind the three bytes of the byte order mark, so that lines[0] is "@echo off".
    std::size_t pos = 3;
    while (pos < text.size()) {
        const auto end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    // Without obsolete entries there are no del or rmdir lines between the copy check and the cd,
    // so the check at index 12 is followed directly by the cd at index 13.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[3], "set \"PID=48213\"");
    EXPECT_EQ(lines[12], "if %RC% GEQ 8 exit /b %RC%");
    EXPECT_EQ(lines[13], "cd /d \"D:\\Apps\\Tallimer助手 100%%\"");
    EXPECT_EQ(text.find('\n', 0), text.find("\r\n") + 1) << "no bare LF";
}

// Inside a batch file %% stands for one literal percent sign, while %TEMP% would be replaced by
// the variable's value. Each sign is doubled by itself, whatever stands next to it, so "%%"
// becomes "%%%%".
TEST(BatchScript, PercentSignsAreDoubled) {
    struct Row {
        const char* name;
        QString in;
        QString out;
    };
    const Row rows[] = {
        {"no percent stays as it is", QStringLiteral("C:\\a b\\c"), QStringLiteral("C:\\a b\\c")},
        {"one percent doubles", QStringLiteral("C:\\100%"), QStringLiteral("C:\\100%%")},
        {"a variable-like name is not expanded", QStringLiteral("C:\\%TEMP%\\x"), QStringLiteral("C:\\%%TEMP%%\\x")},
        {"doubled percent doubles again", QStringLiteral("%%"), QStringLiteral("%%%%")},
    };
    for (const auto& r : rows) EXPECT_EQ(update_script::bat_quote(r.in), r.out) << r.name;
}

// ---- shell quoting ---------------------------------------------------------------

std::string run_capture(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    // This text equals none of the rows, so a pipe that can't be opened shows up as a failed
    // comparison and not as empty output.
    if (!p) return "<popen failed>";
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(ShellQuote, EveryTextReachesTheCommandUnchanged) {
    TempDir tmp;
    // Three rows try to create this file. It must still be missing after the loop, which shows
    // that no quoted text was run as a command.
    const std::string canary = (tmp.path() / "pwned").string();
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"plain", "abc"},
        {"empty", ""},
        {"blanks", "a b  c"},
        {"single quote", "it's"},
        {"only quotes", "'''"},
        {"command substitution", "$(touch " + canary + ")"},
        {"backticks", "`touch " + canary + "`"},
        {"variables and globs", "$HOME/*?[a]"},
        {"semicolon and ampersand", "a; touch " + canary + " & b"},
        {"newline", "line1\nline2"},
        {"backslashes", "a\\'b\\\\"},
        {"chinese", "更新包 助手"},
    };
    for (const auto& r : rows) {
        const std::string quoted = update_script::shell_quote(r.text);
        // printf with '%s' adds no newline and leaves backslashes in its argument alone, so the
        // captured output is exactly the argument the shell passed on.
        EXPECT_EQ(run_capture("printf '%s' " + quoted), r.text) << r.name;
    }
    EXPECT_FALSE(fs::exists(canary)) << "a quoted text ran as a command";
    // A single quote can't stand inside single quotes. The text is closed, an escaped quote is
    // added and the quoting opens again: it's becomes 'it', \' and 's'.
    EXPECT_EQ(update_script::shell_quote("it's"), "'it'\\''s'");
}

// ---- running the shell script ------------------------------------------------------

// Children of the script (the launcher it starts in its own session) are
// re-parented to this process so that the test can reap them.
class ShellScriptRun : public ::testing::Test {
protected:
    // The process becomes a subreaper before any script starts, so the launcher comes to it, and
    // not to init, when its own parent ends. The install folder's name holds blanks, quotes and a
    // command substitution, which makes every script path depend on correct quoting.
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        src = tmp.path() / "stage";
        dst = tmp.path() / "install 'root' $(x)";
        fs::create_directories(src);
        fs::create_directories(dst);
    }
    void TearDown() override {
        // Reaping comes before the subreaper setting is dropped, since a child orphaned after that
        // would no longer be handed to this process.
        reap_all(std::chrono::milliseconds(2000));
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Reaps every child until none is left or the time is up.
    static void reap_all(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int st = 0;
            // Three results: negative means no children remain, 0 means some still run, and a pid
            // means one was reaped and the loop asks again at once. The time limit is looked at
            // only in the second case.
            const pid_t r = waitpid(-1, &st, WNOHANG);
            if (r < 0) return;  // ECHILD: nothing left
            if (r == 0) {
                if (std::chrono::steady_clock::now() > until) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    // Waits for the script process itself and returns its exit code.
    static int wait_exit(long long pid) {
        int st = 0;
        if (waitpid(static_cast<pid_t>(pid), &st, 0) < 0) return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
    }

    static bool wait_for(const fs::path& p, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(p)) return true;
            int st;
            // Collects whatever child has ended while polling, which is why a test must fetch the
            // script's own exit code before it calls this.
            waitpid(-1, &st, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // One last look, in case the file appeared during the final sleep.
        return fs::exists(p);
    }

    static pid_t spawn_sleeper() {
        pid_t pid = 0;
        // posix_spawnp takes pointers to non-const char, so the arguments are arrays and not
        // string literals. Thirty seconds is far longer than the test needs the process to live.
        char a0[] = "sleep", a1[] = "30";
        char* argv[] = {a0, a1, nullptr};
        posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ);
        return pid;
    }

    // The launcher writes its tag and working folder to launched.txt by a relative path. One file
    // thus tells which copy ran, "old" or "new", and where. The tag is put between single quotes
    // and must not contain one.
    void write_launcher(const fs::path& p, const std::string& tag) {
        write_file(p, "#!/bin/sh\nprintf '%s:%s' '" + tag + "' \"$(pwd)\" > launched.txt\n");
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    }

    update_script::ShellScript plan() {
        update_script::ShellScript in;
        in.source = src;
        in.install = dst;
        in.launch = dst / "launcher";
        in.script = dst / "_apply_update.sh";
        // Above the highest pid Linux hands out, so the script's wait ends at once unless a test
        // sets a real pid.
        in.parent_pid = 999999999;  // no such process
        return in;
    }

    // The script is written into the install folder first, then started with that folder as its
    // second argument. The result is the pid that wait_exit() needs.
    long long start(const update_script::ShellScript& in) {
        write_file(in.script, update_script::shell_script_bytes(in));
        return update_script::start_script(in.script, in.install);
    }

    TempDir tmp;
    fs::path src, dst;
};

TEST_F(ShellScriptRun, CopiesRemovesObsoleteStartsTheLauncherAndDeletesItself) {
    // A legal file name, as it has no slash, that would create pwned or pwned2 if a shell ever
    // expanded it.
    const std::string evil = "$(touch pwned) `touch pwned2` it's;x";
    write_launcher(src / "launcher", "new");
    write_file(src / "2.3.0" / "x.dll", "new dll");
    write_file(src / "2.3.0" / evil, "odd name");
    write_file(src / "名字 带空格" / "a\nb.txt", "newline name");
    fs::create_directories(src / "empty");
    write_launcher(dst / "launcher", "old");
    write_file(dst / "2.3.0" / "x.dll", "old dll");
    write_file(dst / "2.2.0" / "sub" / "old.dll", "old");
    write_file(dst / "stale $(id).txt", "stale");
    write_file(dst / "config.json", "{}");

    auto in = plan();
    // Each entry is a path relative to the stage folder and a flag that is true for folders. A
    // folder stands before its contents, and "empty" needs its own entry because no file inside it
    // would cause it to be made.
    in.copy = {{"2.3.0", true},           {"2.3.0/" + evil, false}, {"2.3.0/x.dll", false}, {"empty", true},
               {"launcher", false},       {"名字 带空格", true},    {"名字 带空格/a\nb.txt", false}};
    in.obsolete_files = {dst / "2.2.0" / "sub" / "old.dll", dst / "stale $(id).txt"};
    // Deepest folder first, so that 2.2.0 is empty when its turn comes.
    in.obsolete_folders = {dst / "2.2.0" / "sub", dst / "2.2.0"};
    const long long pid = start(in);
    EXPECT_EQ(wait_exit(pid), 0);
    ASSERT_TRUE(wait_for(dst / "launched.txt", std::chrono::milliseconds(5000)));

    EXPECT_EQ(read_file(dst / "launched.txt"), "new:" + dst.string()) << "the copied launcher ran in the install root";
    EXPECT_EQ(read_file(dst / "2.3.0" / "x.dll"), "new dll");
    EXPECT_EQ(read_file(dst / "2.3.0" / evil), "odd name");
    EXPECT_EQ(read_file(dst / "名字 带空格" / "a\nb.txt"), "newline name");
    EXPECT_TRUE(fs::is_directory(dst / "empty"));
    EXPECT_FALSE(fs::exists(dst / "2.2.0"));
    EXPECT_FALSE(fs::exists(dst / "stale $(id).txt"));
    // The file is in none of the lists, so the update must leave it as it was.
    EXPECT_EQ(read_file(dst / "config.json"), "{}");
    EXPECT_FALSE(fs::exists(in.script)) << "the script deletes itself";
    // rfind with position 0 tests for a prefix. The odd file name contains "pwned" but begins with
    // "$", so it doesn't count as a hit itself.
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().rfind("pwned", 0), std::string::npos) << e.path();
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(ShellScriptRun, WaitsUntilTheOldProcessHasEnded) {
    write_launcher(src / "launcher", "new");
    write_file(dst / "old.txt", "old");
    const pid_t old = spawn_sleeper();
    ASSERT_GT(old, 0);
    auto in = plan();
    in.parent_pid = old;
    in.copy = {{"launcher", false}};
    in.obsolete_files = {dst / "old.txt"};
    const long long pid = start(in);

    // The script polls once a second, so 1.3 seconds gives it time for a second look at the
    // process that is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_FALSE(fs::exists(dst / "launcher")) << "copied while the old process still ran";
    EXPECT_TRUE(fs::exists(dst / "old.txt"));
    EXPECT_TRUE(fs::exists(in.script));

    // Ended but not reaped: a zombie keeps its /proc entry, as an orphan does
    // where nothing reaps (PID 1 of many containers). It counts as gone.
    kill(old, SIGKILL);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits until the kernel reports the killed process as a zombie, for five seconds at most. The
    // plain search for ") Z " is enough here, as the process is named sleep.
    while (read_file("/proc/" + std::to_string(old) + "/stat").find(") Z ") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Waits for the script's pid alone, which leaves the zombie unreaped. The /proc check that
    // follows relies on this, so wait_for(), which reaps any child, has to come later.
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(old))) << "still a zombie while the script went on";
    int st;
    waitpid(old, &st, 0);
    ASSERT_TRUE(wait_for(dst / "launched.txt", std::chrono::milliseconds(5000)));
    EXPECT_FALSE(fs::exists(dst / "old.txt"));
}

TEST(ShellScriptText, TheWaitReadsTheStateAfterTheLastParenthesis) {
    // A process name may hold ") Z " itself: only the field after the last
    // ")" is the state. The wait's own sed line, run on made-up stat lines.
    update_script::ShellScript in;
    in.parent_pid = 1;
    const std::string text = update_script::shell_script_bytes(in);
    const auto from = text.find("sed -n '");
    ASSERT_NE(from, std::string::npos);
    // Cuts the sed command out of the generated text up to the blank before the /proc path, so
    // that the same expression can be run on a file made here.
    const std::string sed = text.substr(from, text.find(" \"/proc/", from) - from);
    struct Case {
        const char* stat;
        const char* state;
    };
    // In the third row the process name is "a) Z (b". Stopping at the first closing parenthesis
    // would give Z and make a running process look ended, while the last one gives R.
    for (const Case& c : {Case{"42 (sleep) S 1 42 42 0", "S"}, Case{"42 (sleep) Z 1 42", "Z"},
                          Case{"42 (a) Z (b) R 1 2", "R"}, Case{"42 (x) X 0", "X"}}) {
        testsupport::TempDir tmp;
        write_file(tmp.path() / "stat", std::string(c.stat) + "\n");
        const std::string cmd = sed + " " + update_script::shell_quote((tmp.path() / "stat").string()) + " > " +
                                update_script::shell_quote((tmp.path() / "out").string());
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(read_file(tmp.path() / "out"), std::string(c.state) + "\n") << c.stat;
    }
}

TEST_F(ShellScriptRun, FailedCopyStopsBeforeDeletingOrStarting) {
    write_launcher(src / "launcher", "new");
    write_file(src / "data.bin", "file in the package");
    // The folder has content, so it can't simply be swapped for the file of the same name, and
    // each attempt to copy data.bin fails.
    fs::create_directories(dst / "data.bin" / "busy");  // a folder where the file must go
    write_file(dst / "old.txt", "old");
    auto in = plan();
    // One retry without a pause keeps the failing run short.
    in.copy_retries = 1;
    in.retry_wait_seconds = 0;
    in.copy = {{"data.bin", false}, {"launcher", false}};
    in.obsolete_files = {dst / "old.txt"};
    const long long pid = start(in);
    // The same figure from which the batch script gives up: robocopy reports failures with codes
    // of 8 and above.
    EXPECT_EQ(wait_exit(pid), 8);
    EXPECT_TRUE(fs::exists(dst / "old.txt")) << "deleted after a failed copy";
    EXPECT_FALSE(fs::exists(dst / "launched.txt"));
    EXPECT_TRUE(fs::exists(in.script)) << "the script stays after a failed copy";
}

TEST_F(ShellScriptRun, ALinkInTheInstallRootIsReplacedNotWrittenThrough) {
    const fs::path outside = tmp.path() / "outside";
    write_file(outside / "x.dll", "outside file");
    fs::create_directory_symlink(outside, dst / "2.3.0");
    // Both links lead to outside/x.dll, one through its folder and one directly. A write through
    // either would change that file, so a single comparison at the end covers both.
    fs::create_symlink(outside / "x.dll", dst / "single.dll");
    write_launcher(src / "launcher", "new");
    write_file(src / "2.3.0" / "x.dll", "package dll");
    write_file(src / "single.dll", "package single");
    auto in = plan();
    // The folder entry comes before the file in it, so the link has been replaced by a real folder
    // by the time x.dll is copied.
    in.copy = {{"2.3.0", true}, {"2.3.0/x.dll", false}, {"launcher", false}, {"single.dll", false}};
    const long long pid = start(in);
    EXPECT_EQ(wait_exit(pid), 0);
    ASSERT_TRUE(wait_for(dst / "launched.txt", std::chrono::milliseconds(5000)));
    EXPECT_EQ(read_file(outside / "x.dll"), "outside file");
    EXPECT_FALSE(fs::is_symlink(dst / "2.3.0"));
    EXPECT_FALSE(fs::is_symlink(dst / "single.dll"));
    EXPECT_EQ(read_file(dst / "2.3.0" / "x.dll"), "package dll");
    EXPECT_EQ(read_file(dst / "single.dll"), "package single");
}

TEST(ShellScriptText, CarriesTheRetryAndPollFigures) {
    // The retry count and pause are left at their defaults, which show up below as 5 and 2, the
    // same figures as /R:5 and /W:2 in the batch script.
    update_script::ShellScript in;
    in.source = "/s";
    in.install = "/i";
    in.launch = "/i/l";
    in.script = "/i/_apply_update.sh";
    in.parent_pid = 4242;
    const std::string text = update_script::shell_script_bytes(in);
    EXPECT_NE(text.find("PID=4242\n"), std::string::npos);
    // The indentation tells the two pauses apart: two blanks for the one-second poll of the old
    // process, four for the two seconds between copy attempts.
    EXPECT_NE(text.find("  sleep 1\n"), std::string::npos);
    EXPECT_NE(text.find("-gt 5 ]"), std::string::npos);
    EXPECT_NE(text.find("    sleep 2\n"), std::string::npos);
    EXPECT_NE(text.find("setsid '/i/l' "), std::string::npos);
    EXPECT_EQ(update_script::script_file_name(), QStringLiteral("_apply_update.sh"));
}

}  // namespace
