// The Linux launcher as a child process: an install tree with the launcher
// at its root and a stand-in program in the version folder that writes its
// working folder and arguments to a file.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <climits>
#include <filesystem>
#include <fstream>

#include "app/version.h"
#include "platform/update_script.h"
#include "tests/launcher/support_launcher.h"
#include "tests/support/test_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launchertest::run;
using launchertest::split_at_zeros;
using launchertest::wait_for_file;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const std::string kName = version::APP_NAME.toStdString();
const std::string kVersion = version::APP_VERSION.toStdString();

// Writes "<marker>\0<working folder>\0<argv0>\0<arg>\0...".
std::string stand_in_script(const std::string& marker) {
    return "#!/bin/sh\n"
           "out=\"$STAND_IN_OUT\"\n"
           "{ printf '%s\\0' '" +
           marker +
           "' \"$(pwd -P)\" \"$0\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; }"
           " > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n"
           "if [ -n \"$STAND_IN_HOLD\" ]; then\n"
           "  i=0; while [ ! -e \"$out.release\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
           "  : > \"$out.done\"\n"
           "fi\n";
}

void write_program(const fs::path& file, const std::string& marker) {
    write_file(file, stand_in_script(marker));
    fs::permissions(file, fs::perms::owner_all);
}

class LinuxLauncher : public ::testing::Test {
protected:
    void lay_out(const fs::path& root) {
        root_ = root;
        fs::create_directories(root_ / kVersion);
        launchertest::place_file(TALLIMER_LAUNCHER_POSIX, launcher());
        write_program(program(), "old");
    }
    void SetUp() override { lay_out(tmp_.path() / "install root"); }

    fs::path launcher() const { return root_ / kName; }
    fs::path program() const { return root_ / kVersion / kName; }
    fs::path out() const { return tmp_.path() / "child.out"; }

    QProcessEnvironment env(bool hold = false) const {
        auto e = QProcessEnvironment::systemEnvironment();
        e.insert("STAND_IN_OUT", QString::fromStdString(out().string()));
        if (hold) e.insert("STAND_IN_HOLD", "1");
        e.insert("ASAN_OPTIONS", "detect_leaks=0");
        return e;
    }
    launchertest::Run start(const QStringList& args, bool hold = false) const {
        return run(QString::fromStdString(launcher().string()), args, env(hold), 10s,
                   QString::fromStdString(tmp_.path().string()));
    }
    std::vector<std::string> child_record() const {
        EXPECT_TRUE(wait_for_file(out(), 10s));
        return split_at_zeros(read_file(out()));
    }

    testsupport::TempDir tmp_;
    fs::path root_;
};

TEST_F(LinuxLauncher, StartsTheProgramInTheVersionFolderWithTheArgumentsUnchanged) {
    const QStringList cases[] = {
        {},
        {"one"},
        {"two words", "", "quote\"inside", "'single'", "trailing  ", "  leading", "中文参数", "--flag=a b",
         "back\\slash", "$HOME", "*"},
    };
    for (const auto& args : cases) {
        fs::remove(out());
        const auto r = start(args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto rec = child_record();
        ASSERT_EQ(rec.size(), 3u + args.size());
        EXPECT_EQ(rec[0], "old");
        EXPECT_EQ(rec[1], fs::canonical(root_ / kVersion).string()) << "working folder";
        EXPECT_EQ(rec[2], program().string()) << "the program is named by its full path";
        for (int i = 0; i < args.size(); ++i) EXPECT_EQ(rec[3 + i], args[i].toStdString());
    }
}

TEST_F(LinuxLauncher, EndsWithoutWaitingForTheProgram) {
    const auto r = start({"x"}, /*hold=*/true);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_TRUE(wait_for_file(out(), 10s));
    // The program holds until released: the launcher ended before it.
    EXPECT_FALSE(fs::exists(out().string() + ".done"));
    write_file(out().string() + ".release", "");
    EXPECT_TRUE(wait_for_file(out().string() + ".done", 10s));
}

TEST_F(LinuxLauncher, RefusalsGoToTheErrorStreamWithExitCode1) {
    struct Case {
        const char* name;
        void (*break_tree)(const fs::path& root);
        std::string text;
    } const cases[] = {
        {"version folder removed", [](const fs::path& root) { fs::remove_all(root / kVersion); },
         "找不到主程序。请保持整个软件目录完整，不要删掉版本号文件夹。\n"},
        {"program removed", [](const fs::path& root) { fs::remove(root / kVersion / kName); },
         "找不到主程序。请保持整个软件目录完整，不要删掉版本号文件夹。\n"},
        // A folder passes the existence test; starting it fails with EACCES.
        {"a folder in place of the program",
         [](const fs::path& root) {
             fs::remove(root / kVersion / kName);
             fs::create_directory(root / kVersion / kName);
         },
         "主程序启动失败（错误码 13）。\n"},
        {"program not executable",
         [](const fs::path& root) {
             fs::permissions(root / kVersion / kName, fs::perms::owner_read | fs::perms::owner_write);
         },
         "主程序启动失败（错误码 13）。\n"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir tree;
        lay_out(tree.path() / "root");
        c.break_tree(root_);
        const auto r = start({"a"});
        ASSERT_TRUE(r.finished) << c.name;
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.err, c.text) << c.name;
        EXPECT_FALSE(fs::exists(out())) << c.name;
    }
}

// The full path of the program may have PATH_MAX - 2 bytes, as the Windows
// launcher allows 258 of its 260 units.
TEST_F(LinuxLauncher, ProgramPathOfPathMaxMinus2BytesStartsAndOneMoreIsRefused) {
    const size_t fits = PATH_MAX - 4 - kVersion.size() - kName.size();
    for (size_t folder : {fits, fits + 1}) {
        testsupport::TempDir tree;
        fs::remove(out());
        lay_out(launchertest::make_folder_of_length(tree.path(), folder));
        ASSERT_EQ(program().string().size(), folder == fits ? size_t(PATH_MAX - 2) : size_t(PATH_MAX - 1));
        const auto r = start({"p"});
        ASSERT_TRUE(r.finished);
        if (folder == fits) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(child_record().back(), "p");
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "程序路径过长，无法启动。\n");
        }
    }
}

// The update script copies the new release over the install root and
// starts it again through the launcher.
TEST_F(LinuxLauncher, UpdateScriptRestartReachesTheNewProgram) {
    const fs::path staged = tmp_.path() / "staged";
    fs::create_directories(staged / kVersion);
    write_program(staged / kVersion / kName, "new");

    update_script::ShellScript in;
    in.source = staged;
    in.install = root_;
    in.launch = launcher();
    in.script = root_ / "_apply_update.sh";
    in.parent_pid = 0;  // no old program to wait for
    in.copy = {{kVersion, true}, {fs::path(kVersion) / kName, false}};
    in.retry_wait_seconds = 0;
    write_file(in.script, update_script::shell_script_bytes(in));

    const auto r = run("/bin/sh", {QString::fromStdString(in.script.string())}, env(), 10s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto rec = child_record();
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0], "new");
    EXPECT_EQ(rec[1], fs::canonical(root_ / kVersion).string());
}

}  // namespace
