// The Windows launcher under wine: the start path in a 64-bit Windows 10
// prefix (with a stand-in program in the version folder), its error boxes,
// and the refusals of Windows 8.1 and of 32-bit Windows. Box texts and
// styles are read from a WINEDEBUG=+relay trace; the boxes are dismissed
// with xdotool.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/version.h"
#include "tests/launcher/support_launcher.h"
#include "tests/launcher/support_wine.h"
#include "tests/support/test_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using winetest::windows_path;

namespace {

const std::string kExe = version::APP_NAME.toStdString() + ".exe";
const std::string kVersion = version::APP_VERSION.toStdString();
const std::u16string kTitle = version::APP_NAME.toStdU16String();
constexpr unsigned long kWarning = 0x50030, kError = 0x50010;

std::u16string u16(const std::string& s) {
    return QString::fromStdString(s).toStdU16String();
}

class WineLauncher : public ::testing::Test {
protected:
    virtual std::string kind() const { return "win10"; }
    void SetUp() override {
        const std::string why = winetest::unusable_reason(kind());
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(fs::exists(winetest::prefix(kind()) / "ready")) << "no wine prefix " << kind();
        lay_out(tmp_.path() / "root");
    }
    void TearDown() override { winetest::end_session(kind()); }

    void lay_out(const fs::path& root) {
        root_ = root;
        fs::create_directories(root_ / kVersion);
        launchertest::place_file(fs::path(WINDOWS_I686_DIR) / kExe, launcher());
        launchertest::place_file(fs::path(WINDOWS_X86_64_DIR) / "stand_in_program.exe", program());
    }
    fs::path launcher() const { return root_ / kExe; }
    fs::path program() const { return root_ / kVersion / kExe; }
    fs::path out() const { return tmp_.path() / "child.out"; }

    winetest::Options options(int seconds = 20) const {
        winetest::Options o;
        o.seconds = seconds;
        o.extra_env = {"STAND_IN_OUT=" + QString::fromStdU16String(windows_path(out()))};
        return o;
    }
    // The launcher started with exactly `line` as its command line.
    launchertest::Run start_with_line(const std::u16string& line, bool hold = false) const {
        auto o = options();
        o.extra_env << "START_APP=" + QString::fromStdU16String(windows_path(launcher()))
                    << "START_LINE=" + QString::fromStdU16String(line);
        if (hold) o.extra_env << "STAND_IN_HOLD=1";
        return winetest::run(kind(), fs::path(WINDOWS_X86_64_DIR) / "start_with_line.exe", {}, o);
    }
    // The launcher run directly, its one box read from the trace.
    winetest::MessageBoxCall run_to_box(int expected_exit) const {
        auto o = options();
        o.relay = true;
        o.dismiss_title = version::APP_NAME;
        const auto r = winetest::run(kind(), launcher(), {"arg"}, o);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, expected_exit);
        const auto boxes = winetest::message_boxes(r.err);
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_FALSE(fs::exists(out())) << "no program started";
        if (boxes.empty()) return {};
        EXPECT_EQ(boxes[0].title, kTitle);
        return boxes[0];
    }
    // (command line, working folder) the stand-in program wrote.
    std::pair<std::u16string, std::u16string> child_record() const {
        EXPECT_TRUE(launchertest::wait_for_file(out(), 10s));
        const std::string bytes = testsupport::read_file(out());
        std::u16string units(bytes.size() / 2, u'\0');
        std::memcpy(units.data(), bytes.data(), units.size() * 2);
        const size_t end = units.find(u'\0');
        if (end == std::u16string::npos) return {};
        return {units.substr(0, end), units.substr(end + 1, units.find(u'\0', end + 1) - end - 1)};
    }

    testsupport::TempDir tmp_;
    fs::path root_;
};

TEST_F(WineLauncher, StartsTheProgramWithTheTailOfItsCommandLineByteForByte) {
    const std::u16string self = windows_path(launcher());
    const std::u16string target = u"\"" + windows_path(program()) + u"\"";
    struct Case {
        const char* name;
        std::u16string line, child_line;
    } const cases[] = {
        {"only the quoted program path", u"\"" + self + u"\"", target},
        {"blanks, inner quotes and trailing blanks kept", u"\"" + self + u"\"   --x \"two words\" \"a\\\"b\" 中文  ",
         target + u" --x \"two words\" \"a\\\"b\" 中文  "},
        {"unquoted path and a tab", self + u"\targ", target + u" arg"},
        {"closing quote followed by text", u"\"" + self + u"\"next", target + u" next"},
        {"unclosed quote", u"\"" + self + u" --lost", target},
    };
    for (const auto& c : cases) {
        fs::remove(out());
        const auto r = start_with_line(c.line);
        ASSERT_TRUE(r.finished) << c.name << r.err;
        EXPECT_EQ(r.exit_code, 0) << c.name;
        const auto [line, folder] = child_record();
        EXPECT_EQ(line, c.child_line) << c.name << ": " << winetest::utf8(line);
        EXPECT_EQ(folder, windows_path(root_ / kVersion)) << c.name;
    }
}

TEST_F(WineLauncher, EndsBeforeTheProgramDoes) {
    const auto r = start_with_line(u"\"" + windows_path(launcher()) + u"\" x", /*hold=*/true);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_TRUE(launchertest::wait_for_file(out(), 10s));
    EXPECT_FALSE(fs::exists(out().string() + ".done")) << "the program was still running";
    testsupport::write_file(out().string() + ".release", "");
    EXPECT_TRUE(launchertest::wait_for_file(out().string() + ".done", 10s));
}

TEST_F(WineLauncher, MissingVersionFolderShowsTheErrorBox) {
    fs::remove_all(root_ / kVersion);
    const auto box = run_to_box(1);
    EXPECT_EQ(box.text, u"找不到主程序。请保持整个软件目录完整，不要删掉版本号文件夹。");
    EXPECT_EQ(box.style, kError);
}

TEST_F(WineLauncher, AFolderInPlaceOfTheProgramFailsToStartWithTheSystemsCode) {
    fs::remove(program());
    fs::create_directory(program());
    const auto box = run_to_box(1);
    const std::string text = winetest::utf8(box.text);
    EXPECT_TRUE(text.starts_with("主程序启动失败（错误码 ") && text.ends_with("）。")) << text;
    const std::string code = text.substr(std::string("主程序启动失败（错误码 ").size());
    EXPECT_GT(std::stoul(code), 0u) << text;
    EXPECT_EQ(box.style, kError);
}

// Install folder + "\2.3.0\" + file name: 258 units start, 259 are refused.
TEST_F(WineLauncher, ProgramPathOf258UnitsStartsAnd259AreRefused) {
    const size_t name = u16(kExe).size(), version = kVersion.size();
    for (size_t target : {258u, 259u}) {
        testsupport::TempDir tree;
        fs::remove(out());
        // windows_path adds "Z:" to the Linux path.
        const size_t folder = target - 2 - version - name - 2;
        lay_out(launchertest::make_folder_of_length(tree.path(), folder));
        ASSERT_EQ(windows_path(program()).size(), target);
        if (target == 258) {
            const auto r = start_with_line(u"\"" + windows_path(launcher()) + u"\" long");
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(child_record().first, u"\"" + windows_path(program()) + u"\" long");
        } else {
            const auto box = run_to_box(1);
            EXPECT_EQ(box.text, u"程序路径过长，无法启动。");
            EXPECT_EQ(box.style, kError);
        }
    }
}

// The launcher's own path must fit 260 units with its end: 259 are read
// (and then fail the length rule), 260 are not.
TEST_F(WineLauncher, OwnPathOf260UnitsCannotBeRead) {
    const size_t name = u16(kExe).size();
    for (size_t own : {259u, 260u}) {
        testsupport::TempDir tree;
        lay_out(launchertest::make_folder_of_length(tree.path(), own - 1 - name - 2));
        ASSERT_EQ(windows_path(launcher()).size(), own);
        const auto box = run_to_box(1);
        EXPECT_EQ(box.text, own == 259 ? u"程序路径过长，无法启动。" : u"无法确定程序位置。") << own;
        EXPECT_EQ(box.style, kError);
    }
}

class WineLauncherWin81 : public WineLauncher {
    std::string kind() const override { return "win81"; }
};

TEST_F(WineLauncherWin81, RefusesWindows81WithItsVersionAndExitCode0) {
    const auto box = run_to_box(0);
    EXPECT_EQ(
        box.text,
        u"当前系统不受支持。\r\n请升级到 Windows 10 或更高版本后再使用本软件。\r\n\r\n当前版本：6.3（内部版本 9600）");
    EXPECT_EQ(box.style, kWarning);
}

class WineLauncherWin32 : public WineLauncher {
    std::string kind() const override { return "win32"; }
};

TEST_F(WineLauncherWin32, RefusesA32BitWindows10WithExitCode0) {
    const auto box = run_to_box(0);
    const std::string text = winetest::utf8(box.text);
    const std::string head =
        "本软件需要 64 位 Windows 10 或更高版本。\r\n请更换为 64 位系统后再使用。\r\n\r\n当前版本：10.0（内部版本 ";
    EXPECT_TRUE(text.starts_with(head) && text.ends_with("）")) << text;
    EXPECT_GT(std::stoul(text.substr(head.size())), 0u) << "the build number";
    EXPECT_EQ(box.style, kWarning);
}

}  // namespace
