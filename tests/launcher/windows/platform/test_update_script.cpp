// The update script's start on Windows: the batch file the host wrote (with
// the Linux build's batch text) is started through CreateProcessW and run
// by wine's cmd; this program waits for it and prints its exit code
// ("script exit N"), and the host checks what the script did.
#include "platform/update_script_start.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <system_error>

#include "tests/launcher/windows/platform/wine_main.h"

namespace fs = std::filesystem;

namespace {

TEST(UpdateScript, StartsTheBatchFileInTheInstallRoot) {
    const fs::path script = winemain::arg(0);
    const fs::path install = winemain::arg(1);
    ASSERT_TRUE(fs::is_regular_file(script)) << "the host passes the script and the install root";
    const long long pid = update_script::start_script(script, install);
    ASSERT_GT(pid, 0);
    // Not waited for by the start; this test waits to report how it ended.
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    ASSERT_TRUE(h) << "the script's process ended before it could be watched";
    ASSERT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    CloseHandle(h);
    std::printf("script exit %lu\n", static_cast<unsigned long>(code));
}

TEST(UpdateScript, AScriptThatCannotStartIsReported) {
    winemain::TempFolder tmp;
    // A working folder that does not exist: CreateProcessW refuses.
    try {
        update_script::start_script(tmp.path() / "_apply_update.bat", tmp.path() / "missing");
        ADD_FAILURE() << "started";
    } catch (const std::system_error& e) {
        EXPECT_NE(e.code().value(), 0);
        EXPECT_NE(std::string(e.what()).find("cannot start the update script"), std::string::npos) << e.what();
    }
}

}  // namespace
