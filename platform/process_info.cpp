/*
 * Answers which program file is running and under which process id, with one branch for Windows
 * and one for systems that have /proc.
 */
#include "platform/process_info.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace process_info {

#ifdef _WIN32

fs::path running_program_file() {
    // The buffer grows until the whole name fits (long paths exceed MAX_PATH).
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A count equal to the buffer size means the name was cut, so only a smaller count is a
        // whole name.
        if (n < buf.size()) return fs::path(std::wstring(buf.data(), n));
        // Doubling from 260 reaches 33280 on the seventh step, the last size tried.
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

long long current_process_id() { return static_cast<long long>(GetCurrentProcessId()); }

#else

fs::path running_program_file() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

long long current_process_id() { return static_cast<long long>(::getpid()); }

#endif

}  // namespace process_info
