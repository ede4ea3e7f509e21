// The Windows branches of platform/ under wine (a Windows 10 prefix): each
// module's Windows test program (tests/launcher/windows/platform/), with
// what only the host can check: the calls' flags in a WINEDEBUG=+relay
// trace, the prefix's own machine id, files the programs leave behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/machine_code.h"
#include "tests/launcher/support_wine.h"
#include "tests/support/test_paths.h"

namespace fs = std::filesystem;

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
    // Every test of the program passed.
    static void expect_passed(const launchertest::Run& r) {
        ASSERT_TRUE(r.finished) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("[  FAILED  ]"), std::string::npos) << r.out;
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

TEST_F(WinePlatform, KeyProtector) {
    expect_passed(run("key_protector"));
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

}  // namespace
