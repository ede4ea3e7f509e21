/*
 * Launches the finished script as a separate process and hands back its id, through CreateProcessW
 * on Windows and posix_spawn elsewhere. Only a failed launch is reported; the script's own exit
 * code is not collected here.
 */
#include "platform/update_script_start.h"

#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace update_script {

#ifdef _WIN32

long long start_script(const fs::path& script, const fs::path& install) {
    std::wstring cmd = L"cmd /c \"" + script.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const std::wstring cwd = install.wstring();
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, cwd.c_str(), &si,
                        &pi))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot start the update script");
    const long long pid = static_cast<long long>(pi.dwProcessId);
    // Closing the handles gives up our references and does not end the process.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pid;
}

#else

long long start_script(const fs::path& script, const fs::path& install) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // The child carries these actions out in the order they were added: the null streams take 0 to
    // 2, then everything from 3 up is closed, then the folder changes. The shell opens the script
    // after that, so a relative script path would be looked up from the install folder.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawn_file_actions_addchdir_np(&fa, install.c_str());
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const std::string path = script.string();
    char arg0[] = "sh";
    std::string arg1 = path;
    char* argv[] = {arg0, arg1.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start the update script");
    return static_cast<long long>(pid);
}

#endif

}  // namespace update_script
