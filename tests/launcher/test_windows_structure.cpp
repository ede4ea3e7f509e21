// The Windows builds as files, without wine: what `objdump -p` lists of the
// launcher and the shim (machine, subsystem, entry point, imports, exports,
// resources).
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/version.h"
#include "tests/launcher/support_launcher.h"
#include "tests/support/test_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kLauncher = fs::path(WINDOWS_I686_DIR) / (version::APP_NAME.toStdString() + ".exe");
const fs::path kShim = fs::path(WINDOWS_X86_64_DIR) / "apishim.dll";

std::string tool(const std::string& name, const QStringList& args) {
    const auto r = launchertest::run(QString::fromStdString(name), args, QProcessEnvironment::systemEnvironment(), 30s);
    EXPECT_TRUE(r.finished && r.exit_code == 0) << name << " " << r.err;
    return r.out;
}
std::string objdump_p(const std::string& prefix, const fs::path& file) {
    return tool(prefix + "-objdump", {"-p", QString::fromStdString(file.string())});
}

// DLL name (upper case) -> imported names.
std::map<std::string, std::set<std::string>> imports(const std::string& dump) {
    std::map<std::string, std::set<std::string>> out;
    std::istringstream lines(dump);
    std::string line, dll;
    const std::regex dll_line("^\\s*DLL Name: (\\S+)"), entry("^\\s+[0-9a-f]+\\s+\\d+\\s+(\\S+)$");
    std::smatch m;
    bool in_imports = false;
    while (std::getline(lines, line)) {
        if (line.find("The Import Tables") != std::string::npos) in_imports = true;
        if (line.find("The Export Tables") != std::string::npos ||
            line.find("Resource Directory") != std::string::npos || line.find("Base Relocations") != std::string::npos)
            in_imports = false;
        if (!in_imports) continue;
        if (std::regex_search(line, m, dll_line)) {
            dll = QString::fromStdString(m[1]).toUpper().toStdString();
            out[dll];
        } else if (!dll.empty() && std::regex_search(line, m, entry)) {
            out[dll].insert(m[1]);
        }
    }
    return out;
}

std::string field(const std::string& dump, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(dump, m, std::regex("\\n" + name + "\\s+(\\S+)"))) return "";
    return m[1];
}

TEST(WindowsStructure, LauncherIsA32BitGuiProgramWithOnlyItsImportsAndEntry) {
    const std::string dump = objdump_p("i686-w64-mingw32", kLauncher);
    EXPECT_NE(dump.find("file format pei-i386"), std::string::npos);
    EXPECT_NE(dump.find("(Windows GUI)"), std::string::npos);
    const std::map<std::string, std::set<std::string>> want = {
        {"KERNEL32.DLL",
         {"GetModuleFileNameW", "GetModuleHandleW", "GetProcAddress", "GetCurrentProcess", "GetProcessHeap",
          "HeapAlloc", "HeapFree", "lstrlenW", "lstrcpyW", "lstrcatW", "GetFileAttributesW", "GetCommandLineW",
          "CreateProcessW", "CloseHandle", "GetLastError", "ExitProcess"}},
        {"USER32.DLL", {"MessageBoxW", "wsprintfW"}},
    };
    EXPECT_EQ(imports(dump), want);
    // The entry point is LauncherEntry itself: no run-time start-up code.
    const std::string nm = tool("i686-w64-mingw32-nm", {QString::fromStdString(kLauncher.string())});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(nm, m, std::regex("([0-9a-f]+) T _LauncherEntry@0"))) << nm;
    const unsigned long entry = std::stoul(field(dump, "AddressOfEntryPoint"), nullptr, 16);
    const unsigned long base = std::stoul(field(dump, "ImageBase"), nullptr, 16);
    EXPECT_EQ(std::stoul(m[1], nullptr, 16), base + entry);
    EXPECT_EQ(nm.find("___chkstk_ms"), std::string::npos);
}

// Type, name and size of each resource leaf.
struct Leaf {
    int type, id;
    unsigned long size;
};
std::vector<Leaf> resources(const std::string& dump) {
    std::vector<Leaf> out;
    std::istringstream lines(dump);
    std::string line;
    int depth_type = -1, depth_id = -1;
    const std::regex entry("^(\\d{3})(\\s+)Entry: ID: 0x([0-9a-f]+)"),
        leaf("Leaf: Addr: 0x[0-9a-f]+, Size: 0x([0-9a-f]+)");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, entry)) {
            const size_t indent = m[2].length();
            const int id = std::stoi(m[3], nullptr, 16);
            if (indent <= 3)
                depth_type = id;
            else if (indent <= 5)
                depth_id = id;
        } else if (std::regex_search(line, m, leaf)) {
            out.push_back({depth_type, depth_id, std::stoul(m[1], nullptr, 16)});
        }
    }
    return out;
}

// The launcher's resources, and the program's icon resource (linked into a
// DLL of nothing else by the build): the shipped .ico's one image as icon
// group 1, nothing more.
TEST(WindowsStructure, LauncherAndProgramHoldOneIconGroupWithThe256PixelImageAndNothingElse) {
    for (const auto& [tools, file] :
         {std::pair{"i686-w64-mingw32", kLauncher},
          std::pair{"x86_64-w64-mingw32", fs::path(WINDOWS_X86_64_DIR) / "app_icon_check.dll"}}) {
        SCOPED_TRACE(file.string());
        const std::string dump = objdump_p(tools, file);
        const auto leaves = resources(dump);
        ASSERT_EQ(leaves.size(), 2u) << "one icon image and one icon group, no version block, no manifest";
        const std::string ico = testsupport::read_file(TALLIMER_SOURCE_DIR "/ui/assets/app_icon.ico");
        // The shipped .ico holds one image: 6 bytes of header, one 16-byte entry.
        ASSERT_GE(ico.size(), 22u);
        EXPECT_EQ(static_cast<unsigned char>(ico[4]), 1u);
        EXPECT_EQ(static_cast<unsigned char>(ico[6]), 0u) << "width 256";
        EXPECT_EQ(static_cast<unsigned char>(ico[7]), 0u) << "height 256";
        EXPECT_EQ(static_cast<unsigned char>(ico[12]), 32u) << "32 bits per pixel";
        const int RT_ICON = 3, RT_GROUP_ICON = 14;
        EXPECT_EQ(leaves[0].type, RT_ICON);
        EXPECT_EQ(leaves[0].size, ico.size() - 22);
        EXPECT_EQ(leaves[1].type, RT_GROUP_ICON);
        EXPECT_EQ(leaves[1].id, 1);
        EXPECT_EQ(leaves[1].size, 6u + 14u) << "a group of one image";
    }
}

TEST(WindowsStructure, ShimExportsItsSixteenNamesInOrderWithOnlyItsImports) {
    const std::string dump = objdump_p("x86_64-w64-mingw32", kShim);
    EXPECT_NE(dump.find("file format pei-x86-64"), std::string::npos);
    const std::map<std::string, std::set<std::string>> want = {
        {"KERNEL32.DLL", {"GetModuleHandleW", "LoadLibraryW", "GetProcAddress", "SwitchToThread"}},
        {"USER32.DLL",
         {"AdjustWindowRectEx", "SystemParametersInfoW", "SetProcessDPIAware", "GetSystemMetrics", "GetDC",
          "ReleaseDC"}},
        {"GDI32.DLL", {"GetDeviceCaps"}},
    };
    EXPECT_EQ(imports(dump), want);
    EXPECT_TRUE(std::regex_search(dump, std::regex("Name\\s+[0-9a-f]+ apishim\\.dll")));
    EXPECT_TRUE(std::regex_search(dump, std::regex("Ordinal Base\\s+1\\b")));
    EXPECT_EQ(dump.find("Forwarder RVA"), std::string::npos) << "no forwarders";
    EXPECT_TRUE(std::regex_search(dump, std::regex("Entry 2 0+ 0+ Resource Directory"))) << "no resources";
    EXPECT_EQ(dump.find("The .rsrc Resource Directory section"), std::string::npos) << "no resources";
    const char* names[] = {"AdjustWindowRectExForDpi",
                           "AreDpiAwarenessContextsEqual",
                           "D3D12SerializeVersionedRootSignature",
                           "EnableNonClientDpiScaling",
                           "GetDpiForMonitor",
                           "GetDpiForWindow",
                           "GetPointerDeviceRects",
                           "GetSystemMetricsForDpi",
                           "GetThreadDpiAwarenessContext",
                           "GetWindowDpiAwarenessContext",
                           "IsValidDpiAwarenessContext",
                           "SetProcessDpiAwarenessContext",
                           "SetThreadDescription",
                           "SkipPointerFrameMessages",
                           "SystemParametersInfoForDpi",
                           "UiaRaiseNotificationEvent"};
    // [Ordinal/Name Pointer] Table: "[   i] Name" with i the slot in the
    // export address table, so the ordinal is i + 1.
    std::vector<std::string> listed(16);
    const std::regex row("\\[\\s*(\\d+)\\] ([A-Za-z0-9]+)\\n");
    const size_t table = dump.find("[Ordinal/Name Pointer] Table");
    ASSERT_NE(table, std::string::npos);
    std::string rest = dump.substr(table);
    size_t rows = 0;
    for (std::sregex_iterator it(rest.begin(), rest.end(), row), end; it != end; ++it, ++rows) {
        const size_t slot = std::stoul((*it)[1]);
        ASSERT_LT(slot, 16u);
        listed[slot] = (*it)[2];
    }
    EXPECT_EQ(rows, 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(listed[i], names[i]) << "ordinal " << i + 1;
    EXPECT_TRUE(std::is_sorted(std::begin(names), std::end(names),
                               [](const char* a, const char* b) { return std::string(a) < std::string(b); }));
}

}  // namespace
