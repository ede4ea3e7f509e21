/*
 * Composes the text of the update script from a filled-in struct, once for cmd and once for a
 * POSIX shell; nothing is written or run here. A copy that fails for good ends either script
 * before it deletes or launches anything. Paths pass through the quoting helper of their dialect,
 * bat_quote or shell_quote, on their way into the text.
 */
#include "platform/update_script.h"

namespace fs = std::filesystem;

namespace update_script {

// Inside a batch file cmd reads "%%" as one percent sign, so C:\50%off is written as C:\50%%off.
// The double quotes around the path are added by the caller.
QString bat_quote(const QString& path) {
    QString out = path;
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return out;
}

std::string batch_script_bytes(const BatchScript& in) {
    const QString src = bat_quote(in.source);
    const QString dst = bat_quote(in.install);
    QStringList lines;
    // The switch to code page 65001 has to come before the lines with paths, which are UTF-8. In
    // the PID line "%1" is Qt's placeholder, filled by arg(), not a batch argument. The loop goes
    // on while find still sees the id. robocopy returns a bit mask in which values below 8 are no
    // failure: 1 means files were copied, 3 that extra files were found as well, so only 8 and
    // above stop the script.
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
    // Without /S rmdir takes only an empty folder, so the files go first and a nested folder must
    // be listed before its parent.
    for (const QString& d : in.obsolete_folders)
        lines << QStringLiteral("rmdir \"") + bat_quote(d) + QStringLiteral("\" >nul 2>&1");
    // start takes its first quoted argument as a window title, so an empty title stands before the
    // quoted launch path.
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

// The quote is closed, an escaped quote added and the quote opened again: it's becomes 'it'\''s'.
// An empty text gives '' and so still counts as one argument.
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
    // The greedy match runs to the last ") ": "42 (a) b) S 1" gives S. If the entry vanishes
    // before sed reads it, the state is empty, running reports yes, and the next round finds the
    // folder gone.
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
    // Runs its arguments as a command until it succeeds. With copy_retries at 5 and a wait of 2
    // seconds, that is one try plus five more, with at most 10 seconds of sleep between them.
    s += "retry() {\n";
    s += "  n=0\n";
    s += "  until \"$@\"; do\n";
    s += "    n=$((n + 1))\n";
    s += "    if [ \"$n\" -gt " + std::to_string(in.copy_retries) + " ]; then return 1; fi\n";
    s += "    sleep " + std::to_string(in.retry_wait_seconds) + "\n";
    s += "  done\n";
    s += "}\n";
    // mkdir runs without -p, so a folder must be listed before its contents. Exit code 8 is also
    // the lowest at which the batch file gives up.
    for (const CopyEntry& e : in.copy)
        s += std::string(e.is_dir ? "retry copy_dir " : "retry copy_file ") + shell_quote(e.rel.generic_string()) +
             " || exit 8\n";
    for (const fs::path& f : in.obsolete_files) s += "rm -f -- " + q(f) + " 2>/dev/null\n";
    for (const fs::path& d : in.obsolete_folders) s += "rmdir -- " + q(d) + " 2>/dev/null\n";
    s += "cd " + q(in.install) + " || exit 1\n";
    // A session of its own and null streams let the program outlive the script and its terminal.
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

}  // namespace update_script
