// The Windows branches of platform/ under wine (a Windows 10 prefix): each
// module's Windows test program (tests/launcher/windows/platform/), with
// what only the host can check: the calls' flags in a WINEDEBUG=+relay
// trace, the prefix's own machine id, files the programs leave behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/machine_code.h"
#include "platform/update_script.h"
#include "tests/launcher/support_wine.h"
#include "tests/support/test_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kKind = "win10";

fs::path program(const std::string& name) {
    return fs::path(WINDOWS_X86_64_DIR) / ("wine_" + name + ".exe");
}

QString windows_text(const fs::path& p) {
    return QString::fromStdU16String(winetest::windows_path(p));
}

class WinePlatform : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = winetest::unusable_reason(kKind);
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(fs::exists(winetest::prefix(kKind) / "ready")) << "no wine prefix " << kKind;
    }
    void TearDown() override { winetest::end_session(kKind); }

    static launchertest::Run run(const std::string& name, const QStringList& args = {},
                                 winetest::Options options = {}) {
        return winetest::run(kKind, program(name), args, options);
    }
    // Every test of the program passed, the named ones among them (not
    // skipped).
    static void expect_passed(const launchertest::Run& r, const std::vector<std::string>& ran = {}) {
        ASSERT_TRUE(r.finished) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("[  FAILED  ]"), std::string::npos) << r.out;
        for (const auto& name : ran) EXPECT_NE(r.out.find("[       OK ] " + name + " ("), std::string::npos) << r.out;
    }
};

TEST_F(WinePlatform, FileOperations) {
    winetest::Options o;
    o.relay = true;
    const auto r = run("file_ops", {}, o);
    expect_passed(r);
    // Every replace asks for MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
    const auto moves = winetest::calls(r.err, "MoveFileExW", "\\\\config.json\"");
    ASSERT_EQ(moves.size(), 2u) << r.err.substr(0, 4000);
    for (const auto& line : moves) EXPECT_NE(line.find(",00000009)"), std::string::npos) << line;
}

// The arguments after `from` in a traced call, as printed.
std::vector<std::string> traced_args(const std::string& line, const std::string& from) {
    std::vector<std::string> out;
    size_t i = line.find(from);
    if (i == std::string::npos) return out;
    i += from.size();
    const size_t end = line.find(')', i);
    std::stringstream rest(line.substr(i, end - i));
    for (std::string a; std::getline(rest, a, ',');) out.push_back(a);
    return out;
}

// A DWORD argument: a 64-bit slot whose upper half may hold anything.
unsigned long dword(const std::string& printed) {
    return static_cast<unsigned long>(std::stoull(printed, nullptr, 16) & 0xffffffffu);
}

std::vector<std::string> crypt_calls(const std::string& trace, const std::string& function) {
    std::vector<std::string> out;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Call crypt32." + function + "(") != std::string::npos) out.push_back(line);
    return out;
}

TEST_F(WinePlatform, KeyProtector) {
    winetest::Options o;
    o.relay = true;
    const auto r = run("key_protector", {}, o);
    expect_passed(r);
    // The store's wraps: its description, no entropy, no prompt, flags 0
    // (bound to the user, not to the machine alone).
    int wraps = 0;
    for (const auto& line : crypt_calls(r.err, "CryptProtectData")) {
        const auto a = traced_args(line, "L\"BrindleLocalKey\",");
        if (a.size() < 4) continue;
        ++wraps;
        EXPECT_EQ(a[0] + a[1] + a[2], "000000000000000000000000") << line;
        EXPECT_EQ(dword(a[3]), 0u) << line;
    }
    EXPECT_GE(wraps, 3) << r.err.substr(0, 3000);
    // The unwraps ask for no description (the test's own look at the
    // description does), no entropy, flags 0.
    int unwraps = 0;
    for (const auto& line : crypt_calls(r.err, "CryptUnprotectData")) {
        const auto a = traced_args(line, "(");
        if (a.size() < 7 || a[1] != "00000000") continue;
        ++unwraps;
        EXPECT_EQ(a[2] + a[3] + a[4], "000000000000000000000000") << line;
        EXPECT_EQ(dword(a[5]), 0u) << line;
    }
    EXPECT_GE(unwraps, 7);
}

TEST_F(WinePlatform, ProcessInformationAndChainOfCalls) {
    expect_passed(run("process_info", {windows_text(program("process_info"))}));
}

// The prefix's MachineGuid, read from its registry file.
std::string prefix_machine_guid() {
    const std::string reg = testsupport::read_file(winetest::prefix(kKind) / "system.reg");
    std::smatch m;
    const std::regex key(R"re(\[Software\\\\Microsoft\\\\Cryptography\][^\[]*"MachineGuid"="([^"]+)")re");
    if (!std::regex_search(reg, m, key)) return {};
    return m[1].str();
}

TEST_F(WinePlatform, MachineIdentifierIsTheLinuxHashOfTheMachineGuid) {
    const std::string guid = prefix_machine_guid();
    ASSERT_FALSE(guid.empty()) << "no MachineGuid in the prefix";
    const QString hash = machine_code::hash_machine_id(guid);
    ASSERT_EQ(hash.size(), 64);
    // Two runs, two wine sessions: the same identifier each time.
    for (int i = 0; i < 2; ++i) {
        const auto r = run("machine_code", {hash});
        expect_passed(r);
        EXPECT_EQ(r.out.find(guid), std::string::npos) << "the id was printed";
        EXPECT_EQ(r.out.find(hash.toStdString()), std::string::npos) << "the identifier was printed";
        winetest::end_session(kKind);
    }
}

TEST_F(WinePlatform, WaveOutWithoutADeviceAndWithTheNullDevice) {
    expect_passed(run("wave_out", {"none"}), {"WaveOut.WithoutADeviceNothingPlaysAndTheCallEndsAtOnce"});
    winetest::end_session(kKind);
    // ALSA's null device as the default one, through a home of its own.
    testsupport::TempDir home;
    std::ofstream(home.path() / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
    winetest::Options o;
    o.extra_env = {"HOME=" + QString::fromStdString(home.path().string())};
    expect_passed(run("wave_out", {"null"}, o), {"WaveOut.ClipsPlayToTheEndOnTheirOwnDevicesAndTogether",
                                               "WaveOut.StopSilencesEveryClipAndEachStillReportsItsEnd"});
}

TEST_F(WinePlatform, DoubleClickCaptureAndCopyKeysOnAnXDisplay) {
    winetest::Options o;
    o.display = true;
    o.seconds = 60;
    expect_passed(run("dblclick_capture", {}, o),
                  {"Capture.TheHookOnItsOwnThreadSeesSyntheticPressesWhereTheyWere",
                   "Capture.PressesPairByIntervalAndDistance",
                   "CopyKeys.CtrlCFromTheCopyWorkerReachesTheWindowInFront"});
}

TEST_F(WinePlatform, SpeechScriptAndClipFolder) {
    expect_passed(run("speech_script"));
}

TEST_F(WinePlatform, FfmpegLogLevelReachesThePickedLibrary) {
    expect_passed(run("ffmpeg_log", {windows_text(fs::path(WINDOWS_X86_64_DIR) / "fake_avutil.dll")}));
}

// An install root with what the new release no longer ships, a staged
// release, and the batch file the Linux build writes for them.
class WineUpdateScript : public WinePlatform {
protected:
    void SetUp() override {
        WinePlatform::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(install() / "old_dir");
        fs::create_directories(stage() / "data");
        std::ofstream(install() / "obsolete.txt") << "old";
        std::ofstream(install() / "config.json") << "{}";
        std::ofstream(stage() / "data" / "new.txt") << "new";
        launchertest::place_file(fs::path(WINDOWS_X86_64_DIR) / "stand_in_program.exe", stage() / "Tallimer.exe");
        update_script::BatchScript in;
        in.source = windows_text(stage());
        in.install = windows_text(install());
        in.launch = windows_text(install() / "Tallimer.exe");
        in.script = windows_text(script());
        // A process that is gone: wine's tasklist ignores /FI and its find
        // has no /I, so the wait for the old program is not run here anyway.
        in.parent_pid = 999999;
        in.obsolete_files = {windows_text(install() / "obsolete.txt")};
        in.obsolete_folders = {windows_text(install() / "old_dir")};
        std::ofstream(script(), std::ios::binary) << update_script::batch_script_bytes(in);
    }
    fs::path install() const { return tmp_.path() / "install"; }
    fs::path stage() const { return tmp_.path() / "stage"; }
    fs::path script() const { return install() / "_apply_update.bat"; }
    fs::path child_out() const { return tmp_.path() / "child.out"; }
    launchertest::Run start(winetest::Options o) const {
        o.extra_env << "STAND_IN_OUT=" + windows_text(child_out());
        return run("update_script", {windows_text(script()), windows_text(install())}, o);
    }
    testsupport::TempDir tmp_;
};

TEST_F(WineUpdateScript, ACopyThatFailsStopsBeforeDeletingOrStarting) {
    // Wine's own robocopy is a stub that exits 16.
    const auto r = start({});
    expect_passed(r);
    EXPECT_NE(r.out.find("script exit 16\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(install() / "obsolete.txt"));
    EXPECT_TRUE(fs::exists(install() / "old_dir"));
    EXPECT_TRUE(fs::exists(script())) << "the script deletes itself only at the end";
    EXPECT_FALSE(fs::exists(install() / "data"));
    EXPECT_FALSE(fs::exists(child_out())) << "nothing was started";
}

TEST_F(WineUpdateScript, RunsToTheEndUnderCmdAndStartsTheNewRelease) {
    // A robocopy that copies, first on the search path.
    winetest::Options o;
    o.relay = true;
    o.extra_env << "WINEPATH=" + windows_text(fs::path(WINDOWS_X86_64_DIR) / "stand-in-tools")
                << "ROBOCOPY_LOG=" + windows_text(tmp_.path() / "robocopy.log");
    const auto r = start(o);
    expect_passed(r);
    EXPECT_NE(r.out.find("script exit 0\n"), std::string::npos) << r.out;

    // Started as "cmd /c <script>" in the install root, without a window
    // (the trace doubles every backslash).
    const auto traced = [](const fs::path& p) {
        std::string t = winetest::utf8(winetest::windows_path(p));
        for (size_t i = 0; (i = t.find('\\', i)) != std::string::npos; i += 2) t.insert(i, 1, '\\');
        return t;
    };
    const auto starts = winetest::calls(r.err, "CreateProcessW", "L\"cmd /c \\\"" + traced(script()) + "\\\"\"");
    std::string all;
    for (const auto& line : starts) all += line + "\n";
    ASSERT_EQ(starts.size(), 1u) << all;
    EXPECT_NE(starts[0].find(",08000000,00000000,"), std::string::npos) << "CREATE_NO_WINDOW, no environment of its own"
                                                                         << starts[0];
    EXPECT_NE(starts[0].find(" L\"" + traced(install()) + "\","), std::string::npos) << starts[0];

    const std::string log = testsupport::read_file(tmp_.path() / "robocopy.log");
    EXPECT_EQ(log, winetest::utf8(winetest::windows_path(stage())) + "\n" +
                       winetest::utf8(winetest::windows_path(install())) +
                       "\n/E\n/IS\n/IT\n/R:5\n/W:2\n/NFL\n/NDL\n/NJH\n/NJS\n/NC\n/NS\n");
    EXPECT_EQ(testsupport::read_file(install() / "data" / "new.txt"), "new");
    EXPECT_FALSE(fs::exists(install() / "obsolete.txt"));
    EXPECT_FALSE(fs::exists(install() / "old_dir"));
    EXPECT_TRUE(fs::exists(install() / "config.json")) << "what is not obsolete stays";
    EXPECT_FALSE(fs::exists(script())) << "the script deleted itself";

    // The new release's program, started in the install root.
    ASSERT_TRUE(launchertest::wait_for_file(child_out(), 20s));
    const std::string bytes = testsupport::read_file(child_out());
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    const size_t end = units.find(u'\0');
    ASSERT_NE(end, std::u16string::npos);
    EXPECT_EQ(units.substr(0, end), u"\"" + winetest::windows_path(install() / "Tallimer.exe") + u"\" ");
    EXPECT_EQ(units.substr(end + 1, units.find(u'\0', end + 1) - end - 1), winetest::windows_path(install()));
}

}  // namespace
