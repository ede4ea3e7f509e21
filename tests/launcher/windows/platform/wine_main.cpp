/*
 * Gives the Windows test programs their main, their arguments and their file helpers. GoogleTest
 * takes its flags first; main then fills g_args from the wide command line before RUN_ALL_TESTS,
 * so tests and environments can call arg() while they run, whereas a static initialiser would find
 * it empty.
 */
#include "tests/launcher/windows/platform/wine_main.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace winemain {
namespace {
std::vector<std::wstring> g_args;
}

const std::vector<std::wstring>& args() { return g_args; }

std::wstring arg(std::size_t i) { return i < g_args.size() ? g_args[i] : std::wstring(); }

TempFolder::TempFolder() {
    // The process id keeps parallel programs apart, the serial folders within one process;
    // remove_all clears leftovers of an earlier process with the same id.
    static int serial = 0;
    path_ = fs::temp_directory_path() /
            ("wine_test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(serial++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace winemain

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The wide form of what GoogleTest left: paths may hold any character.
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; wide && i < n; ++i) {
        const std::wstring a = wide[i];
        if (a.rfind(L"--gtest_", 0) != 0) winemain::g_args.push_back(a);
    }
    if (wide) LocalFree(wide);
    return RUN_ALL_TESTS();
}
