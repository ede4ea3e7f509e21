/* Stands in for the program in the version folder when the launcher runs
 * under wine. It writes its command line and working folder, as UTF-16
 * units, to the file named by STAND_IN_OUT (each followed by a zero unit).
 * With STAND_IN_HOLD set it then waits (at most 20 s) for the file
 * <out>.release before it writes <out>.done and ends. */
#include <windows.h>

static void append(WCHAR *dst, const WCHAR *src) { lstrcatW(dst, src); }

int main(void)
{
    WCHAR out[MAX_PATH];
    if (!GetEnvironmentVariableW(L"STAND_IN_OUT", out, MAX_PATH)) return 3;
    WCHAR cwd[MAX_PATH];
    DWORD cwd_len = GetCurrentDirectoryW(MAX_PATH, cwd);
    const WCHAR *line = GetCommandLineW();

    WCHAR tmp[MAX_PATH + 8];
    lstrcpyW(tmp, out);
    append(tmp, L".tmp");
    HANDLE f = CreateFileW(tmp, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return 4;
    DWORD written;
    WriteFile(f, line, (lstrlenW(line) + 1) * sizeof(WCHAR), &written, NULL);
    WriteFile(f, cwd, (cwd_len + 1) * sizeof(WCHAR), &written, NULL);
    CloseHandle(f);
    /* Appears whole or not at all. */
    if (!MoveFileExW(tmp, out, MOVEFILE_REPLACE_EXISTING)) return 5;

    WCHAR hold[8];
    if (!GetEnvironmentVariableW(L"STAND_IN_HOLD", hold, 8)) return 0;
    WCHAR release[MAX_PATH + 16], done[MAX_PATH + 16];
    lstrcpyW(release, out);
    append(release, L".release");
    lstrcpyW(done, out);
    append(done, L".done");
    for (int i = 0; i < 400 && GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    f = CreateFileW(done, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    return 0;
}
