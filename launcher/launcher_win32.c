/* The Windows launcher: a 32-bit GUI program without C run-time. Its entry
 * point is LauncherEntry, and every path ends in ExitProcess. */
#include <windows.h>

#include "launcher_core.h"

/* Both functions are looked up at run time, so these types must match the system's signatures and
   calling convention. */
typedef LONG(WINAPI *RtlGetVersionFn)(RTL_OSVERSIONINFOW *info);
typedef BOOL(WINAPI *IsWow64ProcessFn)(HANDLE process, PBOOL wow64);

#define WARNING_STYLE (MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST)
#define ERROR_STYLE (MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST)

static void ShowLauncherError(const WCHAR *text)
{
    MessageBoxW(NULL, text, lc_app_name, ERROR_STYLE);
}

static void ShowVersionWarning(enum lc_text format, const struct lc_decision *d)
{
    WCHAR text[LC_MESSAGE_UNITS];
    /* wsprintfW is not told the size of the buffer: the text with its three numbers must stay
       below LC_MESSAGE_UNITS. */
    wsprintfW(text, lc_text(format), d->major, d->minor, d->build);
    MessageBoxW(NULL, text, lc_app_name, WARNING_STYLE);
}

/* Neither module is loaded here: both are in every process already. */
static BOOL IsWow64(void)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return FALSE;
    IsWow64ProcessFn is_wow64 = (IsWow64ProcessFn)(void *)GetProcAddress(kernel, "IsWow64Process");
    BOOL wow64 = FALSE;
    /* A failed lookup or call counts as not 64-bit, which lc_decide answers with a warning, not a
       start. */
    if (!is_wow64 || !is_wow64(GetCurrentProcess(), &wow64)) return FALSE;
    return wow64 != FALSE;
}

/* RtlGetVersion, unlike GetVersionEx, is not capped at 6.2 for programs
 * without a manifest. */
static BOOL ReadOsVersion(struct lc_probe *probe)
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return FALSE;
    RtlGetVersionFn get_version = (RtlGetVersionFn)(void *)GetProcAddress(ntdll, "RtlGetVersion");
    if (!get_version) return FALSE;
    RTL_OSVERSIONINFOW info = {0};
    /* The function expects the size of the structure to be filled in before the call. */
    info.dwOSVersionInfoSize = sizeof info;
    /* The result is an NTSTATUS, where 0 is success; the probe is left untouched on failure. */
    if (get_version(&info) != 0) return FALSE;
    probe->major = info.dwMajorVersion;
    probe->minor = info.dwMinorVersion;
    probe->build = info.dwBuildNumber;
    return TRUE;
}

/* `path` must hold LC_PATH_UNITS units. On failure the message has already been shown, so callers
   only have to give up. */
static BOOL ReadOwnPath(WCHAR *path)
{
    DWORD n = GetModuleFileNameW(NULL, path, LC_PATH_UNITS);
    /* A path that does not fit is cut and reported with the full buffer size, so n equal to the
       limit is a failure too. */
    if (n == 0 || n >= LC_PATH_UNITS) {
        ShowLauncherError(lc_text(LC_TEXT_NO_OWN_PATH));
        return FALSE;
    }
    return TRUE;
}

/* The main program carries the launcher's own file name: C:\App\run.exe with the version folder
   2.3.0 starts C:\App\2.3.0\run.exe. The own path is read again here because the caller has cut
   its copy down to the folder. */
static BOOL StartMainProgram(const WCHAR *install_folder)
{
    WCHAR own_path[LC_PATH_UNITS];
    WCHAR work_folder[LC_PATH_UNITS];
    WCHAR target[LC_PATH_UNITS];
    if (!ReadOwnPath(own_path)) return FALSE;
    const WCHAR *name = lc_file_name_part(own_path);
    /* Must come before the copies below, since lstrcpyW and lstrcatW do not check any bounds. */
    if (!lc_target_fits(lstrlenW(install_folder), lstrlenW(lc_version_folder), lstrlenW(name),
                        LC_PATH_UNITS)) {
        ShowLauncherError(lc_text(LC_TEXT_PATH_TOO_LONG));
        return FALSE;
    }
    lstrcpyW(work_folder, install_folder);
    lstrcatW(work_folder, L"\\");
    lstrcatW(work_folder, lc_version_folder);
    lstrcpyW(target, work_folder);
    lstrcatW(target, L"\\");
    lstrcatW(target, name);
    if (GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES) {
        ShowLauncherError(lc_text(LC_TEXT_NO_MAIN_PROGRAM));
        return FALSE;
    }

    const WCHAR *tail = lc_skip_program_name(GetCommandLineW());
    HANDLE heap = GetProcessHeap();
    /* CreateProcessW may write into the command line, so it gets a buffer of its own. The length
       of the tail is not bound by LC_PATH_UNITS, hence the heap. */
    WCHAR *command_line =
        HeapAlloc(heap, HEAP_ZERO_MEMORY, lc_command_line_bytes(lstrlenW(target), lstrlenW(tail)));
    if (!command_line) return FALSE;
    lc_compose_command_line(command_line, target, tail);

    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {0};
    /* The full path as application name: no search path is used. */
    if (CreateProcessW(target, command_line, NULL, NULL, FALSE, 0, NULL, work_folder, &startup,
                       &process)) {
        HeapFree(heap, 0, command_line);
        /* Closing the handles does not end the child; it runs on while the launcher exits. */
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return TRUE;
    }
    /* Read before HeapFree, which could replace the error code. */
    DWORD error = GetLastError();
    HeapFree(heap, 0, command_line);
    /* own_path serves as the text buffer from here on; `name` points into it, but the target has
       already been built. */
    wsprintfW(own_path, lc_text(LC_TEXT_START_FAILED), (unsigned long)error);
    ShowLauncherError(own_path);
    return FALSE;
}

void WINAPI LauncherEntry(void)
{
    WCHAR install_folder[LC_PATH_UNITS];
    if (!ReadOwnPath(install_folder)) ExitProcess(1);
    lc_cut_at_last_backslash(install_folder);

    struct lc_probe probe = {0};
    probe.is_64bit = IsWow64();
    /* If the query fails, version_known is 0 and the zeroed numbers stay, and lc_decide chooses
       the unsupported warning. */
    probe.version_known = ReadOsVersion(&probe);
    struct lc_decision d = lc_decide(&probe);
    switch (d.action) {
    case LC_WARN_UNSUPPORTED:
        ShowVersionWarning(LC_TEXT_UNSUPPORTED, &d);
        /* A refused system still ends with exit code 0; 1 means that the own path or the start
           failed. */
        ExitProcess(0);
    case LC_WARN_NOT_64BIT:
        ShowVersionWarning(LC_TEXT_NOT_64BIT, &d);
        ExitProcess(0);
    case LC_START_PROGRAM:
        break;
    }
    ExitProcess(StartMainProgram(install_folder) ? 0 : 1);
}
