// Unpacking, release root, launch file, the written script, and the whole
// update end to end: the test double serves the package, the real script
// runs against a temporary install root with a fake old process and a fake
// launcher.
#include "services/update_service.h"

#include "app/app_paths.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zip.h>

// start_old_process passes this table to posix_spawnp, so the fake old process runs with the
// test's own environment.
extern char** environ;

namespace fs = std::filesystem;
namespace us = update_service;
using testdouble::FakeServer;
using testdouble::Reply;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The same name serves for the launcher in the install root and for the main program in a version
// folder; only the place tells them apart. Its non-ASCII bytes also go through zip entry names,
// shell quoting and path comparisons.
const std::string LAUNCHER = "Tallimer助手";  // the launcher's name on this platform

// One entry of a test archive, filled by position: {"bin/tool", text, false, true} is an
// executable file. For a folder entry make_zip uses the name alone, so data and exec have no
// effect there.
struct ZipItem {
    std::string name;
    std::string data;
    bool dir = false;
    bool exec = false;
};

// Adds the items in order under exactly the names given, so a name such as "../evil.txt" is passed
// to libzip as it stands. The ASSERT macros return from this function only: a failure is recorded,
// but the calling test carries on.
void make_zip(const fs::path& out, const std::vector<ZipItem>& items) {
    int err = 0;
    zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& it : items) {
        if (it.dir) {
            ASSERT_GE(zip_dir_add(z, it.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << it.name;
            continue;
        }
        // The last argument 0 leaves the bytes with their owner. libzip reads them when zip_close
        // writes the archive, so items must stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(z, it.data.data(), it.data.size(), 0);
        ASSERT_NE(src, nullptr);
        // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing, so
        // the last item of that name wins. Once this call succeeds the archive owns src.
        const zip_int64_t idx = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        ASSERT_GE(idx, 0) << it.name << ": " << zip_strerror(z);
        // Unix attributes sit in the upper 16 bits of the external attributes, hence the shift.
        // 0100755 is a regular file that may be executed, 0100644 one that may not.
        const zip_uint32_t mode = it.exec ? 0100755u : 0100644u;
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// Takes the expected digest from the system's sha256sum, so it does not depend on the code under
// test. The tool prints 64 hex digits before the file name, and reading stops there. The result is
// empty if the command cannot be started. The path goes between single quotes and must not contain
// one.
std::string sha256_hex(const fs::path& f) {
    FILE* p = popen(("sha256sum '" + f.string() + "'").c_str(), "r");
    char buf[65] = {0};
    const size_t n = p ? fread(buf, 1, 64, p) : 0;
    if (p) pclose(p);
    return std::string(buf, n);
}

// Lists everything below root as relative paths with "/" between the parts. Folders end in "/", so
// an empty folder shows up and cannot be mistaken for a file. The directory iterator promises no
// order, which is why the list is sorted before tests compare it.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(e.path().lexically_relative(root).generic_string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// Puts an expected list into the order that tree uses, so a list containing LAUNCHER need not be
// written in byte order by hand.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The script records its tag and its working folder, for example "new|/some/root", in
// launched.txt. That target is a relative path, so the file appears in the install root only if
// the launcher was started there. printf adds no newline, which lets the test compare the whole
// content.
std::string launcher_script(const std::string& tag) {
    return "#!/bin/sh\nprintf '%s|%s' '" + tag + "' \"$(pwd)\" > launched.txt\n";
}

// ---- entry names and unpacking ----------------------------------------------------------

TEST(ZipEntryName, NothingLeavesTheUnpackFolder) {
    struct Row {
        const char* name;
        const char* in;
        const char* out;
    };
    // Parent components are dropped, not resolved: "a\..\..\b" must give "a/b", whereas resolving
    // it would give "../b", outside the folder. Both kinds of slash separate components on every
    // platform, and dots that are only part of a name, as in "a..b", are left alone.
    const Row rows[] = {
        {"plain relative name stays", "a/b.txt", "a/b.txt"},
        {"parent components are dropped", "../../etc/passwd", "etc/passwd"},
        {"leading separator is dropped", "/abs/x", "abs/x"},
        {"drive letter and backslashes", "C:\\Windows\\x.dll", "Windows/x.dll"},
        {"drive-relative name", "c:x.dll", "x.dll"},
        {"backslash parent components", "a\\..\\..\\b", "a/b"},
        {"current-folder and empty components", "./a/.//b/", "a/b"},
        {"network share prefix", "\\\\server\\share\\x", "server/share/x"},
        {"only a parent component leaves nothing", "..", ""},
        {"dots inside a name stay", "a..b/..c", "a..b/..c"},
    };
    for (const auto& r : rows) EXPECT_EQ(us::_safe_entry_name(r.in), r.out) << r.name;
}

TEST(ZipUnpack, HostileNamesLandInsideThePayload) {
    TempDir tmp;
    const fs::path zip = tmp.path() / "p.zip";
    make_zip(zip, {{"../evil.txt", "1"},
                   {"/abs.txt", "2"},
                   {"C:\\drive.txt", "3"},
                   {"a\\b\\c.txt", "4"},
                   {"..\\..\\up.txt", "5"},
                   {"empty/", "", true},
                   {"bin/tool", "#!/bin/sh\n", false, true},
                   {"中文/说明.txt", "6"}});
    const fs::path payload = tmp.path() / "stage" / "payload";
    fs::create_directories(payload);
    us::_unpack_zip(zip, payload);
    EXPECT_EQ(tree(tmp.path()), (std::vector<std::string>{
                                    "p.zip", "stage/", "stage/payload/", "stage/payload/a/", "stage/payload/a/b/",
                                    "stage/payload/a/b/c.txt", "stage/payload/abs.txt", "stage/payload/bin/",
                                    "stage/payload/bin/tool", "stage/payload/drive.txt", "stage/payload/empty/",
                                    "stage/payload/evil.txt", "stage/payload/up.txt", "stage/payload/中文/",
                                    "stage/payload/中文/说明.txt"}));
    EXPECT_EQ(read_file(payload / "a" / "b" / "c.txt"), "4");
    // The mode that make_zip stored must reach the disk for the marked entry and only for it. The
    // end-to-end test depends on this, because its new launcher is a script that has to be
    // executable.
    EXPECT_NE(fs::status(payload / "bin" / "tool").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(payload / "evil.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(ZipUnpack, NotAnArchiveFails) {
    TempDir tmp;
    write_file(tmp.path() / "p.zip", "this is not a zip archive");
    // A file that libzip cannot open must surface as UpdateError, the type that the failure tests
    // below catch.
    EXPECT_THROW(us::_unpack_zip(tmp.path() / "p.zip", tmp.path()), us::UpdateError);
}

// ---- release root and launch file ---------------------------------------------------------

TEST(ReleaseRoot, ShallowestLauncherOutsideVersionFoldersDecides) {
    struct Row {
        const char* name;
        std::vector<std::string> files;
        std::string root;  // relative to the unpack folder; "" is the unpack folder itself
    };
    // At equal depth a launcher outside a version folder wins: "Z/2.3.0" and "X/Y" are both two
    // levels down, and X/Y is chosen. A program found only inside a version folder points to the
    // folder above it. Without either, a single top folder is taken, else the unpack folder
    // itself. "2.3-beta" is no version folder, so it is the root itself and not its parent.
    const std::vector<Row> rows = {
        {"launcher and version folder at the top", {LAUNCHER, "2.3.0/" + LAUNCHER, "2.3.0/x.dll"}, ""},
        {"one top folder holding launcher and version folder",
         {"Release/" + LAUNCHER, "Release/2.3.0/" + LAUNCHER}, "Release"},
        {"only a main program in a version folder gives the folder above it",
         {"Release/2.3.0/" + LAUNCHER, "Release/2.3.0/x.dll"}, "Release"},
        {"shallower launcher wins whatever its case",
         {"A/B/" + LAUNCHER, "A/TALLIMER助手", "A/2.3.0/x.dll"}, "A"},
        {"launcher outside a version folder beats one inside at equal depth",
         {"Z/2.3.0/" + LAUNCHER, "X/Y/" + LAUNCHER}, "X/Y"},
        {"no launcher and two top folders", {"a/x.dll", "b/y.dll"}, ""},
        {"no launcher, one top folder beside top files", {"readme.txt", "notes.txt", "pkg/x.dll"}, "pkg"},
        {"a folder named like the launcher is not a launcher", {LAUNCHER + "/x", "other/y"}, ""},
        {"version-like names that are not version folders", {"2.3-beta/" + LAUNCHER, "2/z"}, "2.3-beta"},
    };
    for (const auto& r : rows) {
        TempDir tmp;
        for (const auto& f : r.files) write_file(tmp.path() / f, "x");
        // Appending an empty path would add a trailing separator, and the result would not compare
        // equal to tmp.path(). The empty root is therefore handled apart.
        const fs::path expected = r.root.empty() ? tmp.path() : tmp.path() / r.root;
        EXPECT_EQ(us::find_release_root(tmp.path()), expected) << r.name;
    }
}

TEST(LaunchFile, TheLauncherOfTheInstallRootElseTheRunningProgram) {
    struct Row {
        const char* name;
        std::vector<std::string> files;
        std::string install;
        std::string exe;
        std::string expected;
    };
    // The result need not exist: in the last two rows no launcher is there, yet its place in the
    // install root is returned. In the row whose install root is itself called 2.3.0, the file
    // with the launcher's name is passed over and the running program is chosen.
    const std::vector<Row> rows = {
        {"launcher in the install root, program in a version folder", {"app/" + LAUNCHER, "app/2.3.0/" + LAUNCHER},
         "app", "app/2.3.0/" + LAUNCHER, "app/" + LAUNCHER},
        {"flat install without a launcher starts the program itself", {"app/brindle"}, "app", "app/brindle",
         "app/brindle"},
        {"install root named like a version folder", {"2.3.0/" + LAUNCHER, "tools/prog"}, "2.3.0", "tools/prog",
         "tools/prog"},
        {"program in a version folder and no launcher: the launcher's place anyway", {"app/2.3.0/" + LAUNCHER},
         "app", "app/2.3.0/" + LAUNCHER, "app/" + LAUNCHER},
        {"nothing exists", {}, "app", "app/prog", "app/" + LAUNCHER},
    };
    for (const auto& r : rows) {
        TempDir tmp;
        for (const auto& f : r.files) write_file(tmp.path() / f, "x");
        EXPECT_EQ(us::_resolve_launch_exe(tmp.path() / r.install, tmp.path() / r.exe), tmp.path() / r.expected)
            << r.name;
    }
}

TEST(ApplyScript, ListsWhatTheReleaseNoLongerShips) {
    TempDir tmp;
    const fs::path src = tmp.path() / "flat";
    const fs::path dst = tmp.path() / "app";
    // src plays the new release and dst the installed one. The launcher exists in both and must
    // not be listed for removal. old.dll and ~ZQK1.EXE exist only in dst and are listed.
    // config.json and local_data also exist only in dst, but they are the user's own files and
    // must be kept.
    write_file(src / LAUNCHER, "new launcher");
    write_file(src / "2.3.0" / LAUNCHER, "new main");
    write_file(dst / LAUNCHER, "old launcher");
    write_file(dst / "2.2.0" / "plugins" / "old.dll", "old");
    write_file(dst / "~ZQK1.EXE", "temp");
    write_file(dst / "config.json", "{}");
    write_file(dst / "local_data" / "cache_a_b.key", "k");
    const fs::path script = us::_write_apply_script(src, dst, dst / LAUNCHER, 31337);
    EXPECT_EQ(script, dst / "_apply_update.sh");
    const std::string text = read_file(script);
    // Files come first and folders after them, deepest first, because rmdir removes only empty
    // folders: 2.2.0/plugins has to go before 2.2.0. If something is still inside, rmdir fails
    // quietly and the folder stays. The cd that follows must succeed, or the script stops with
    // status 1.
    const std::string expected_tail = "rm -f -- '" + (dst / "2.2.0/plugins/old.dll").string() +
                                      "' 2>/dev/null\nrm -f -- '" + (dst / "~ZQK1.EXE").string() +
                                      "' 2>/dev/null\nrmdir -- '" + (dst / "2.2.0/plugins").string() +
                                      "' 2>/dev/null\nrmdir -- '" + (dst / "2.2.0").string() + "' 2>/dev/null\ncd '" +
                                      dst.string() + "' || exit 1\n";
    EXPECT_NE(text.find(expected_tail), std::string::npos) << text;
    // This is the process the script waits for. The newline in the searched text keeps a longer
    // number that starts with 31337 from matching.
    EXPECT_NE(text.find("PID=31337\n"), std::string::npos);
    // The user's files must not be named anywhere in the script, neither as something to delete
    // nor as something to copy.
    EXPECT_EQ(text.find("config.json"), std::string::npos);
    EXPECT_EQ(text.find("local_data"), std::string::npos);
    // Copies are named relative to the release root. If the retries do not help, the script ends
    // with status 8 instead of going on with a missing main program.
    EXPECT_NE(text.find("retry copy_file '2.3.0/" + LAUNCHER + "' || exit 8\n"), std::string::npos);
}

// ---- perform_update failures -----------------------------------------------------------------

class UpdateFailure : public ::testing::Test {
protected:
    // Sends the updater's download and staging folders into temp, where temp_entries can show what
    // a call left behind.
    void SetUp() override { us::set_temp_root_for_tests(temp.path()); }
    // The overrides belong to the process, not to this fixture. TearDown also resets those that
    // only some tests set, or they would carry over into later tests.
    void TearDown() override {
        us::set_temp_root_for_tests(std::nullopt);
        app_paths::set_frozen_for_tests(std::nullopt);
        app_paths::set_program_path_for_tests(std::nullopt);
    }
    std::vector<std::string> temp_entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(temp.path())) out.push_back(e.path().filename().string());
        return out;
    }
    TempDir temp;
    FakeServer server;
};

TEST_F(UpdateFailure, MissingDownloadAddressFailsBeforeAnyRequest) {
    // Null and false have to count as missing instead of being turned into text, and an address of
    // blanks only counts as empty. In the last entry a well-formed digest does not make up for the
    // missing address.
    const std::vector<us::Json> infos = {
        us::Json::object(), us::Json{{"download_url", nullptr}}, us::Json{{"download_url", false}},
        us::Json{{"download_url", "   "}}, us::Json{{"download_url", ""}, {"file_sha256", std::string(64, 'a')}}};
    for (const auto& info : infos) {
        try {
            us::perform_update(info);
            ADD_FAILURE() << info.dump();
        } catch (const us::UpdateError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("服务器未提供下载地址")) << info.dump();
        }
    }
    // No request and an empty temp root together show that the address is checked before any
    // network traffic and before a folder is left behind.
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(UpdateFailure, DevelopmentBuildDownloadsThenRefusesAndLeavesNoFolder) {
    // Marks the program as not packaged. The refusal comes only after the download, as the request
    // count of 1 below shows, and even so neither a download folder nor a staging folder may
    // remain.
    app_paths::set_frozen_for_tests(false);
    TempDir pkg;
    make_zip(pkg.path() / "p.zip", {{LAUNCHER, "l"}});
    server.reply("GET", "/p.zip", Reply::raw(200, read_file(pkg.path() / "p.zip"), "application/zip"));
    const us::Json info = {{"download_url", server.base_url() + "/p.zip"},
                           {"file_sha256", sha256_hex(pkg.path() / "p.zip")}};
    try {
        us::perform_update(info);
        ADD_FAILURE() << "a development build applied an update";
    } catch (const us::UpdateError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("仅打包版支持自动应用更新"));
    }
    EXPECT_EQ(server.request_count("/p.zip"), 1u);
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(UpdateFailure, UnreadableArchiveKeepsTheInstallRootAsItWas) {
    app_paths::set_frozen_for_tests(true);
    TempDir install;
    write_file(install.path() / LAUNCHER, "launcher");
    write_file(install.path() / "2.2.0" / LAUNCHER, "main");
    app_paths::set_program_path_for_tests(install.path() / "2.2.0" / LAUNCHER);
    // Begins like a zip file but cannot be opened as one. The digest sent along is the right one
    // for these bytes, so the download is accepted and the failure has to come from unpacking.
    const std::string garbage = "PK\x03\x04 but not really a zip";
    TempDir g;
    write_file(g.path() / "g", garbage);
    server.reply("GET", "/p.zip", Reply::raw(200, garbage, "application/zip"));
    const us::Json info = {{"download_url", server.base_url() + "/p.zip"}, {"file_sha256", sha256_hex(g.path() / "g")}};
    EXPECT_THROW(us::perform_update(info), us::UpdateError);
    const auto left = temp_entries();
    ASSERT_EQ(left.size(), 1u) << "only the staging folder stays";
    // The full prefix matters, because the names of download folders begin with "lottery_upd_" as
    // well. Only the staging folder may be left after a failed unpack.
    EXPECT_EQ(left[0].rfind("lottery_upd_stage_", 0), 0u);
    EXPECT_EQ(tree(install.path()), sorted({LAUNCHER, "2.2.0/", "2.2.0/" + LAUNCHER}));
}

TEST_F(UpdateFailure, APackageWithoutTheLauncherOrTheMainProgramIsNotApplied) {
    app_paths::set_frozen_for_tests(true);
    struct Case {
        const char* name;
        std::vector<ZipItem> items;
    };
    // Every package here is a readable zip that lacks one of the two required files: the launcher
    // as a file in the release root, or the program of the same name in a version folder below it.
    // "bin" is not a version folder, so a program there does not count. In the nested case the
    // release root is Release, and the launcher is missing there.
    const std::vector<Case> cases = {
        {"no launcher", {{"2.3.0/" + LAUNCHER, "main"}, {"2.3.0/x.dll", "x"}}},
        {"no version folder", {{LAUNCHER, "launcher"}, {"x.dll", "x"}}},
        {"a version folder without the program", {{LAUNCHER, "launcher"}, {"2.3.0/x.dll", "x"}}},
        {"the program in a folder that names no version", {{LAUNCHER, "launcher"}, {"bin/" + LAUNCHER, "main"}}},
        {"a folder named like the launcher", {{LAUNCHER + "/a", "a"}, {"2.3.0/" + LAUNCHER, "main"}}},
        {"nested, without the launcher", {{"Release/2.3.0/" + LAUNCHER, "main"}, {"Release/readme.txt", "r"}}},
    };
    for (const Case& c : cases) {
        TempDir install;
        write_file(install.path() / LAUNCHER, "launcher");
        write_file(install.path() / "2.2.0" / LAUNCHER, "main");
        write_file(install.path() / "config.json", "{}");
        const auto before = tree(install.path());
        TempDir pkg;
        make_zip(pkg.path() / "p.zip", c.items);
        try {
            // Starts after the download step with a local file, so neither a server nor a digest
            // takes part. Staging goes to the temp root, which keeps the install tree comparable
            // before and after.
            us::apply_downloaded_zip(pkg.path() / "p.zip", install.path(), install.path() / "2.2.0" / LAUNCHER);
            ADD_FAILURE() << c.name << ": applied";
        } catch (const us::UpdateError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("更新包不完整，已取消更新")) << c.name;
        }
        EXPECT_EQ(tree(install.path()), before) << c.name << ": no script, nothing changed";
    }
    // The whole layout passes (and is applied end to end below).
    TempDir stage;
    // Without this accepted layout, a check that refused every package would pass the cases above.
    write_file(stage.path() / LAUNCHER, "launcher");
    write_file(stage.path() / "2.3.0" / LAUNCHER, "main");
    EXPECT_NO_THROW(us::_require_complete_release(stage.path()));
}

// ---- end to end --------------------------------------------------------------------------------

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Orphans of the script (the launcher it starts) come back to this
        // process, so every child can be reaped.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        us::set_temp_root_for_tests(temp.path());
        app_paths::set_frozen_for_tests(true);
    }
    // The old process is killed first because the script waits for it and would not end otherwise.
    // Children are then reaped for up to three seconds, until waitpid returns -1 because none are
    // left; 0 means that some are still running. Subreaper mode is switched off only after that,
    // so orphans of the script still come back here while they are being collected.
    void TearDown() override {
        // old_pid is -1 when there is nothing to end, and kill with -1 would signal every process
        // this user may signal. The check must stay.
        if (old_pid > 0) {
            kill(old_pid, SIGKILL);
            waitpid(old_pid, nullptr, 0);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            const pid_t r = waitpid(-1, nullptr, WNOHANG);
            if (r < 0) break;
            if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        us::set_script_parent_pid_for_tests(std::nullopt);
        us::set_temp_root_for_tests(std::nullopt);
        app_paths::set_frozen_for_tests(std::nullopt);
        app_paths::set_program_path_for_tests(std::nullopt);
    }

    // A sleep of 30 seconds plays the running program, and the script is told to wait for its pid
    // instead of the test's own. If the test process dies early, the sleep still ends by itself.
    void start_old_process() {
        // posix_spawnp takes pointers to non-const characters, so the arguments are arrays and not
        // string literals.
        char a0[] = "sleep", a1[] = "30";
        char* argv[] = {a0, a1, nullptr};
        ASSERT_EQ(posix_spawnp(&old_pid, "sleep", nullptr, nullptr, argv, environ), 0);
        us::set_script_parent_pid_for_tests(old_pid);
    }
    void end_old_process() {
        kill(old_pid, SIGKILL);
        waitpid(old_pid, nullptr, 0);  // a zombie would keep the script waiting
        // Tells TearDown that there is nothing left to kill. After waitpid the system may give the
        // old number to another process.
        old_pid = -1;
    }
    // Polls every 25 ms and reaps at most one ended child per round. Call it after
    // end_old_process: waitpid(-1) takes any child, so it could otherwise reap the old process
    // while old_pid still holds its number. The last call of done() counts a condition that came
    // true during the final sleep.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            waitpid(-1, nullptr, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return done();
    }

    TempDir temp;
    // Kept apart from temp, so a listing of temp shows only what the updater put there.
    TempDir installs;
    FakeServer server;
    pid_t old_pid = -1;
};

TEST_F(EndToEnd, PackageReplacesTheReleaseKeepsLocalFilesAndStartsTheLauncher) {
    // The name holds blanks, non-ASCII characters, a single quote and $(x). Unless the script
    // quotes it properly, the shell would end the string at the quote or try to run x as a
    // command.
    const fs::path root = installs.path() / "Tallimer 助手 it's $(x)";
    write_file(root / LAUNCHER, launcher_script("old"));
    // The old launcher can be started too, so launching it by mistake would write "old|" and fail
    // the comparison below.
    fs::permissions(root / LAUNCHER, fs::perms::owner_all);
    write_file(root / "2.2.0" / LAUNCHER, "old main program");
    write_file(root / "2.2.0" / "plugins" / "old.dll", "old plugin");
    write_file(root / "2.2.0" / "shared.dll", "old shared");
    write_file(root / "leftover.txt", "not shipped any more");
    write_file(root / "config.json", "{\"last_license_code\": \"T1\"}");
    write_file(root / "startup_error.log", "earlier crash");
    write_file(root / "local_data" / "cache_t_u.db.enc", "sealed store");
    write_file(root / "local_data" / "cache_t_u.key", "wrapped key");
    app_paths::set_program_path_for_tests(root / "2.2.0" / LAUNCHER);

    TempDir pkg;
    const fs::path zip = pkg.path() / "release.zip";
    // All entries lie under Release, so the release root has to be found first. The package also
    // carries config.json and a cache key at the places of the user's own files, where the local
    // copies must win. 2.3.0/config.json is an ordinary shipped file and must be installed: the
    // place decides, not the file name.
    make_zip(zip, {{"Release/" + LAUNCHER, launcher_script("new"), false, true},
                   {"Release/2.3.0/" + LAUNCHER, "new main program", false, true},
                   {"Release/2.3.0/shared.dll", "new shared"},
                   {"Release/2.3.0/config.json", "shipped defaults"},
                   {"Release/_package_files.txt", "_package_files.txt\r\n2.3.0\r\n2.3.0/config.json\r\n2.3.0/shared.dll\r\n2.3.0/" +
                                                     LAUNCHER + "\r\n" + LAUNCHER + "\r\n"},
                   {"Release/config.json", "package tries to replace the settings"},
                   {"Release/local_data/cache_t_u.key", "package tries to replace the key"}});
    // The double is given the escaped target, while the address in info contains a plain blank.
    // The download succeeds only if the updater escapes it.
    server.reply("GET", "/dl/Tallimer%202.3.0.zip", Reply::raw(200, read_file(zip), "application/zip"));
    const us::Json info = {{"has_update", true},
                           {"download_url", server.base_url() + "/dl/Tallimer 2.3.0.zip"},
                           {"file_sha256", sha256_hex(zip)}};

    // Has to come before perform_update, because the script is written with the pid set here.
    // perform_update then returns while the script is still waiting for that process.
    start_old_process();
    std::vector<std::pair<long long, long long>> progress;
    us::perform_update(info, [&](long long d, long long t) { progress.emplace_back(d, t); });

    const auto size = static_cast<long long>(fs::file_size(zip));
    // The package is smaller than one download block, so there is a single progress call in which
    // done equals total.
    EXPECT_EQ(progress, (std::vector<std::pair<long long, long long>>{{size, size}}));
    const fs::path script = root / "_apply_update.sh";
    EXPECT_TRUE(fs::exists(script));
    // Gives a script that does not wait enough time to copy or delete something, which the two
    // checks after the pause would notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(fs::exists(root / "2.3.0")) << "the install root changed while the old program ran";
    EXPECT_TRUE(fs::exists(root / "2.2.0" / "plugins" / "old.dll"));

    end_old_process();
    // launched.txt shows that the launcher ran, and the missing script shows that the cleaning up
    // is over. Looking at the tree after only one of the two could catch the update half done.
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "launched.txt") && !fs::exists(script); },
                           std::chrono::seconds(15)));

    EXPECT_EQ(read_file(root / "launched.txt"), "new|" + root.string()) << "the new launcher ran in the install root";
    EXPECT_EQ(read_file(root / "2.3.0" / LAUNCHER), "new main program");
    EXPECT_EQ(read_file(root / "2.3.0" / "shared.dll"), "new shared");
    EXPECT_EQ(read_file(root / "2.3.0" / "config.json"), "shipped defaults");
    EXPECT_EQ(read_file(root / "config.json"), "{\"last_license_code\": \"T1\"}");
    EXPECT_EQ(read_file(root / "startup_error.log"), "earlier crash");
    EXPECT_EQ(read_file(root / "local_data" / "cache_t_u.key"), "wrapped key");
    EXPECT_EQ(read_file(root / "local_data" / "cache_t_u.db.enc"), "sealed store");
    EXPECT_FALSE(fs::exists(root / "2.2.0")) << "the old version folder is obsolete";
    EXPECT_FALSE(fs::exists(root / "leftover.txt"));
    // The full listing catches extra files that the single checks above would miss. launched.txt
    // is the only entry that comes neither from the package nor from the old install.
    EXPECT_EQ(tree(root), sorted({LAUNCHER, "2.3.0/", "2.3.0/" + LAUNCHER, "2.3.0/config.json",
                                                    "2.3.0/shared.dll", "_package_files.txt", "config.json",
                                                    "launched.txt", "local_data/", "local_data/cache_t_u.db.enc",
                                                    "local_data/cache_t_u.key", "startup_error.log"}));

    // The download folder is gone; the staging folder stays.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(temp.path())) left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("lottery_upd_stage_", 0), 0u);
    // payload keeps the layout of the archive with Release on top, while flat holds the files from
    // the release root down.
    EXPECT_TRUE(fs::exists(temp.path() / left[0] / "flat" / "2.3.0" / "shared.dll"));
    EXPECT_TRUE(fs::exists(temp.path() / left[0] / "payload" / "Release" / LAUNCHER));

    // The first start of the new version finds nothing more to prune.
    us::prune_leftover_files(root);
    EXPECT_TRUE(fs::exists(root / "2.3.0" / "config.json"));
    EXPECT_TRUE(fs::exists(root / "2.3.0" / "shared.dll"));
    EXPECT_TRUE(fs::exists(root / "2.3.0" / LAUNCHER));
    EXPECT_TRUE(fs::exists(root / LAUNCHER));
    EXPECT_FALSE(fs::exists(root / "launched.txt")) << "a file the release does not ship is pruned";
    // The prune leaves a record of its own, here the current version folder followed by a Windows
    // line end.
    EXPECT_EQ(read_file(root / "_package_prune.txt"), "2.3.0\r\n");
}

}  // namespace
