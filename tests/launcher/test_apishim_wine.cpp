// The shim under wine 8 (a Windows 10 prefix): forwarding where wine has the
// function, every fall-back through the test build whose module names point
// at a missing DLL, and the first call from 32 threads at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/launcher/support_wine.h"

namespace fs = std::filesystem;

namespace {

const fs::path kProbe = fs::path(WINDOWS_X86_64_DIR) / "shim_probe.exe";
const std::string kShim = WINDOWS_X86_64_DIR "/apishim.dll";
const std::string kFallback = WINDOWS_X86_64_DIR "/apishim_fallback.dll";

class WineShim : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = winetest::unusable_reason("win10");
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(fs::exists(winetest::prefix("win10") / "ready"));
    }
    void TearDown() override { winetest::end_session("win10"); }

    static void set_log_pixels(int pixels) {
        winetest::Options o;
        const auto r = winetest::run("win10", "reg",
                                     {"add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                                      QString::number(pixels), "/f"},
                                     o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        winetest::end_session("win10");
    }
    launchertest::Run probe(const QStringList& args, bool relay = false) {
        winetest::Options o;
        o.relay = relay;
        return winetest::run("win10", kProbe, args, o);
    }
};

TEST_F(WineShim, ForwardsToTheSystemAndStubsWhatWineLacks) {
    const auto r = probe({"forward", QString::fromStdString(kShim)});
    ASSERT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

TEST_F(WineShim, EveryFallBackFollowsItsRule) {
    const auto r = probe({"fallback", QString::fromStdString(kFallback)});
    ASSERT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

// The screen's pixels per inch come from the prefix's LogPixels setting,
// read when the wine server starts.
TEST_F(WineShim, FallBackDpiIsWhatTheDeviceContextReports) {
    struct Restore {
        ~Restore() { set_log_pixels(96); }
    } restore;
    for (int pixels : {120, 96}) {
        set_log_pixels(pixels);
        const auto r = probe({"dpi", QString::fromStdString(kFallback), QString::number(pixels)});
        ASSERT_TRUE(r.finished) << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("dpi " + std::to_string(pixels) + "\n"), std::string::npos) << r.out;
    }
}

// Calls the shim made (the probe's own lookup of the export names the
// shim's module handle, which the probe prints).
std::vector<std::string> shim_calls(const launchertest::Run& r, const std::string& function,
                                    const std::string& argument) {
    std::smatch m;
    const bool has_base = std::regex_search(r.out, m, std::regex("shim ([0-9a-f]+)"));
    EXPECT_TRUE(has_base) << r.out;
    auto all = winetest::calls(r.err, function, argument);
    std::vector<std::string> own;
    for (const auto& line : all)
        if (!has_base || line.find("(" + m[1].str() + ",") == std::string::npos) own.push_back(line);
    return own;
}

TEST_F(WineShim, FirstCallFrom32ThreadsLooksUpAndLoadsOnce) {
    struct Case {
        const char* name;
        std::string dll, export_name, module, result;
        size_t loads, lookups;
    } const cases[] = {
        // Wine has the module but not the function: loaded once, looked up
        // once, the stub's E_NOTIMPL on every call after.
        {"missing function", kShim, "UiaRaiseNotificationEvent", "L\"UIAutomationCore.dll\"", "2147500033", 1, 1},
        // Found in a module that is already loaded.
        {"found function", kShim, "IsValidDpiAwarenessContext", "L\"user32.dll\"", "0", 0, 1},
        // The module is missing: one attempt to load it, no lookup.
        {"missing module", kFallback, "GetSystemMetricsForDpi", "L\"tallimer_missing.dll\"", "", 1, 0},
    };
    for (const auto& c : cases) {
        const auto r = probe({"race", QString::fromStdString(c.dll), QString::fromStdString(c.export_name)}, true);
        ASSERT_TRUE(r.finished) << c.name;
        EXPECT_EQ(r.exit_code, 0) << c.name << r.out;
        if (!c.result.empty()) EXPECT_NE(r.out.find("result " + c.result + "\n"), std::string::npos) << c.name << r.out;
        EXPECT_EQ(shim_calls(r, "GetModuleHandleW", c.module).size(), 1u) << c.name;
        EXPECT_EQ(shim_calls(r, "LoadLibraryW", c.module).size(), c.loads) << c.name;
        EXPECT_EQ(shim_calls(r, "GetProcAddress", "\"" + c.export_name + "\"").size(), c.lookups) << c.name;
    }
}

}  // namespace
