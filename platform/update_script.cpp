#include "platform/update_script.h"

#include <cerrno>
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

QString bat_quote(const QString& path) {
    QString out = path;
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return out;
}

std::string batch_script_bytes(const BatchScript& in) {
    const QString src = bat_quote(in.source);
    const QString dst = bat_quote(in.install);
    QStringList lines;
    lines << QStringLiteral("@echo off")
          << QStringLiteral("chcp 65001 >nul")
          << QStringLiteral("setlocal EnableExtensions")
          << QStringLiteral("set \"PID=%1\"").arg(in.parent_pid)
          << QStringLiteral(":wait_exit")
          << QStringLiteral("tasklist /FI \"PID eq %PID%\" 2>nul | find /I \"%PID%\" >nul")
          << QStringLiteral("if not errorlevel 1 (")
          << QStringLiteral("  timeout /t 1 /nobreak >nul")
          << QStringLiteral("  goto wait_exit")
          << QStringLiteral(")")
          << QStringLiteral("robocopy \"") + src + QStringLiteral("\" \"") + dst +
                 QStringLiteral("\" /E /IS /IT /R:5 /W:2 /NFL /NDL /NJH /NJS /NC /NS")
          << QStringLiteral("set RC=%ERRORLEVEL%")
          << QStringLiteral("if %RC% GEQ 8 exit /b %RC%");
    for (const QString& f : in.obsolete_files)
        lines << QStringLiteral("del /F /Q \"") + bat_quote(f) + QStringLiteral("\" >nul 2>&1");
    for (const QString& d : in.obsolete_folders)
        lines << QStringLiteral("rmdir \"") + bat_quote(d) + QStringLiteral("\" >nul 2>&1");
    lines << QStringLiteral("cd /d \"") + dst + QStringLiteral("\"")
          << QStringLiteral("start \"\" /D \"") + dst + QStringLiteral("\" \"") + bat_quote(in.launch) +
                 QStringLiteral("\"")
          << QStringLiteral("del /F /Q \"") + bat_quote(in.script) + QStringLiteral("\"")
          << QStringLiteral("endlocal");

    std::string out = "\xEF\xBB\xBF";
    for (const QString& line : lines) {
        out += line.toStdString();
        out += "\r\n";
    }
    return out;
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string shell_script_bytes(const ShellScript& in) {
    const auto q = [](const fs::path& p) { return shell_quote(p.string()); };
    std::string s;
    s += "#!/bin/sh\n";
    s += "PID=" + std::to_string(in.parent_pid) + "\n";
    s += "SRC=" + q(in.source) + "\n";
    s += "DST=" + q(in.install) + "\n";
    // The old program must be gone before anything of the install root changes.
    // An ended process that nobody has reaped yet keeps its /proc entry
    // (state Z, or X while it goes): it counts as gone. The state is the
    // field after the last ")" of /proc/PID/stat (the name may hold any).
    s += "running() {\n";
    s += "  [ -d \"/proc/$PID\" ] || return 1\n";
    s += "  state=$(sed -n '1s/^.*) \\([A-Za-z]\\).*$/\\1/p' \"/proc/$PID/stat\" 2>/dev/null)\n";
    s += "  case \"$state\" in Z|X) return 1 ;; esac\n";
    s += "  return 0\n";
    s += "}\n";
    s += "while running; do\n";
    s += "  sleep " + std::to_string(in.poll_seconds) + "\n";
    s += "done\n";
    // A link in the install root is replaced, never written through.
    s += "copy_dir() {\n";
    s += "  if [ -L \"$DST/$1\" ]; then rm -f -- \"$DST/$1\" || return 1; fi\n";
    s += "  [ -d \"$DST/$1\" ] || mkdir -- \"$DST/$1\"\n";
    s += "}\n";
    s += "copy_file() {\n";
    s += "  if [ -L \"$DST/$1\" ]; then rm -f -- \"$DST/$1\" || return 1; fi\n";
    // cp would copy into a folder of the same name instead of failing.
    s += "  if [ -d \"$DST/$1\" ]; then return 1; fi\n";
    s += "  cp -f -- \"$SRC/$1\" \"$DST/$1\"\n";
    s += "}\n";
    s += "retry() {\n";
    s += "  n=0\n";
    s += "  until \"$@\"; do\n";
    s += "    n=$((n + 1))\n";
    s += "    if [ \"$n\" -gt " + std::to_string(in.copy_retries) + " ]; then return 1; fi\n";
    s += "    sleep " + std::to_string(in.retry_wait_seconds) + "\n";
    s += "  done\n";
    s += "}\n";
    for (const CopyEntry& e : in.copy)
        s += std::string(e.is_dir ? "retry copy_dir " : "retry copy_file ") + shell_quote(e.rel.generic_string()) +
             " || exit 8\n";
    for (const fs::path& f : in.obsolete_files) s += "rm -f -- " + q(f) + " 2>/dev/null\n";
    for (const fs::path& d : in.obsolete_folders) s += "rmdir -- " + q(d) + " 2>/dev/null\n";
    s += "cd " + q(in.install) + " || exit 1\n";
    s += "setsid " + q(in.launch) + " </dev/null >/dev/null 2>&1 &\n";
    s += "rm -f -- " + q(in.script) + "\n";
    return s;
}

QString script_file_name() {
#ifdef _WIN32
    return QStringLiteral("_apply_update.bat");
#else
    return QStringLiteral("_apply_update.sh");
#endif
}

#ifdef _WIN32

long long start_script(const fs::path& script, const fs::path& install) {
    std::wstring cmd = L"cmd /c \"" + script.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const std::wstring cwd = install.wstring();
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, cwd.c_str(), &si,
                        &pi))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot start the update script");
    const long long pid = static_cast<long long>(pi.dwProcessId);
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
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start the update script");
    return static_cast<long long>(pid);
}

#endif

}  // namespace update_script
