/* Starts START_APP with exactly the command line START_LINE (both from the
 * environment), waits for it and ends with its exit code: the launcher's
 * tests need command lines that wine's own quoting of arguments would not
 * produce. */
#include <windows.h>

int main(void)
{
    static WCHAR app[32768], line[32768];
    if (!GetEnvironmentVariableW(L"START_APP", app, 32768)) return 200;
    if (!GetEnvironmentVariableW(L"START_LINE", line, 32768)) return 201;
    STARTUPINFOW si = {0};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {0};
    if (!CreateProcessW(app, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return 202;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 203;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}
