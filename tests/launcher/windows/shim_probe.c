/* Runs the shim's exports under wine and reports every check that fails
 * as a line "FAIL <what>"; the exit code is the number of failures.
 *   shim_probe forward  <apishim.dll>           the system's functions are called
 *   shim_probe fallback <apishim_fallback.dll>  every fall-back, by its rule
 *   shim_probe race     <dll> <export>          32 threads make the first call at once,
 *                                               then each calls 100 times more
 *   shim_probe dpi      <apishim_fallback.dll> <n>  the screen's device context reports n */
#define COBJMACROS
#include <windows.h>
#include <d3d12.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void *ctx;
/* Going through LONG_PTR sign-extends negative values to pointer width: on 64-bit, CTX(-2) is
   0xFFFFFFFFFFFFFFFE, the form Windows gives its pseudo context handles. */
#define CTX(v) ((ctx)(LONG_PTR)(v))
#define E_NOTIMPL_ ((HRESULT)0x80004001L)

/* Becomes the exit code. Only the main thread touches it: the racer threads store their results in
   slots, and race checks those after the threads have ended. */
static int failures;
static void check(int ok, const char *what)
{
    if (!ok) {
        printf("FAIL %s\n", what);
        ++failures;
    }
}

static HMODULE shim;
/* Takes an already loaded module before loading one, and never frees it, so the returned pointer
   stays valid for the run. NULL means that the module or the export is missing, which forward also
   uses to confirm that wine lacks a function. */
static FARPROC sys_fn(const char *module, const char *name)
{
    HMODULE m = GetModuleHandleA(module);
    if (!m) m = LoadLibraryA(module);
    return m ? GetProcAddress(m, name) : NULL;
}
/* Ends the process with 100 at a missing export, so callers may call through the result without a
   test for NULL. */
static FARPROC shim_fn(const char *name)
{
    FARPROC f = GetProcAddress(shim, name);
    if (!f) {
        printf("FAIL export %s missing\n", name);
        ExitProcess(100);
    }
    return f;
}
/* Both macros declare a variable in the current scope. Their casts switch off type checking, so
   the type named must match the export's real signature and calling convention. A BIND variable is
   never NULL; a SYS variable may be. */
#define BIND(type, var, name) type var = (type)(void *)shim_fn(name)
#define SYS(type, var, module, name) type var = (type)(void *)sys_fn(module, name)

typedef BOOL(WINAPI *AdjustFn)(RECT *, DWORD, BOOL, DWORD, UINT);
typedef BOOL(WINAPI *EqualFn)(ctx, ctx);
typedef HRESULT(WINAPI *D3DFn)(const void *, void **, void **);
typedef BOOL(WINAPI *HwndBoolFn)(HWND);
typedef HRESULT(WINAPI *MonitorFn)(HMONITOR, int, UINT *, UINT *);
typedef UINT(WINAPI *DpiWindowFn)(HWND);
typedef BOOL(WINAPI *PointerRectsFn)(HANDLE, RECT *, RECT *);
typedef int(WINAPI *MetricsFn)(int, UINT);
typedef ctx(WINAPI *ThreadCtxFn)(void);
typedef ctx(WINAPI *WindowCtxFn)(HWND);
typedef BOOL(WINAPI *CtxBoolFn)(ctx);
typedef HRESULT(WINAPI *DescFn)(HANDLE, const WCHAR *);
typedef HRESULT(WINAPI *GetDescFn)(HANDLE, WCHAR **);
typedef BOOL(WINAPI *SkipFn)(UINT32);
typedef BOOL(WINAPI *SpiFn)(UINT, UINT, void *, UINT, UINT);
typedef HRESULT(WINAPI *UiaFn)(void *, int, int, WCHAR *, WCHAR *);

/* The pseudo handles -1 to -5, the neighbours -6 and 0 just outside that range, and values that
   are no pseudo handles. The entries must stay distinct, since fallback expects equality exactly
   where the indexes match. */
static const LONG_PTR contexts[] = {-1, -2, -3, -4, -5, -6, 0, 0x11, 0x12, 0x7ffe0000};
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static int same_rect(const RECT *a, const RECT *b) { return memcmp(a, b, sizeof *a) == 0; }

/* The shim gives what the system function gives, where wine has it; the
 * arguments are chosen so that the fall-back would answer otherwise. */
static void forward(void)
{
    BIND(AdjustFn, adjust, "AdjustWindowRectExForDpi");
    SYS(AdjustFn, adjust_sys, "user32.dll", "AdjustWindowRectExForDpi");
    /* Each side gets its own copy of the same rectangle, as the call changes it in place. 192 is
       twice the standard 96 DPI, so on a 96 DPI system a shim that ignored the DPI would give
       thinner borders and fail here. */
    RECT a = {0, 0, 100, 100}, b = a;
    check(adjust(&a, WS_OVERLAPPEDWINDOW, TRUE, 0, 192) == adjust_sys(&b, WS_OVERLAPPEDWINDOW, TRUE, 0, 192) &&
              same_rect(&a, &b),
          "AdjustWindowRectExForDpi forwards");

    BIND(EqualFn, equal, "AreDpiAwarenessContextsEqual");
    SYS(EqualFn, equal_sys, "user32.dll", "AreDpiAwarenessContextsEqual");
    for (size_t i = 0; i < COUNT(contexts); ++i)
        for (size_t j = 0; j < COUNT(contexts); ++j)
            check(equal(CTX(contexts[i]), CTX(contexts[j])) == equal_sys(CTX(contexts[i]), CTX(contexts[j])),
                  "AreDpiAwarenessContextsEqual forwards");

    BIND(D3DFn, d3d, "D3D12SerializeVersionedRootSignature");
    SYS(D3DFn, d3d_sys, "d3d12.dll", "D3D12SerializeVersionedRootSignature");
    check(d3d_sys != NULL, "d3d12 has D3D12SerializeVersionedRootSignature");
    /* A call through NULL would end the program and lose the remaining checks; the check above has
       already recorded the failure. */
    if (d3d_sys) {
        /* An empty root signature: the system serialises it, the stub
         * would refuse. */
        D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc;
        memset(&desc, 0, sizeof desc);
        desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
        ID3DBlob *blob = NULL, *blob2 = NULL;
        void *err = NULL, *err2 = NULL;
        HRESULT got = d3d(&desc, (void **)&blob, &err), want = d3d_sys(&desc, (void **)&blob2, &err2);
        /* Requiring S_OK keeps two equal refusals from passing. Each call makes a blob of its own,
           so the sizes are compared, not the pointers. */
        check(got == want && got == S_OK && blob && blob2 &&
                  ID3D10Blob_GetBufferSize(blob) == ID3D10Blob_GetBufferSize(blob2),
              "D3D12SerializeVersionedRootSignature forwards");
        if (blob) ID3D10Blob_Release(blob);
        if (blob2) ID3D10Blob_Release(blob2);
    }

    BIND(HwndBoolFn, nonclient, "EnableNonClientDpiScaling");
    SYS(HwndBoolFn, nonclient_sys, "user32.dll", "EnableNonClientDpiScaling");
    check(nonclient(NULL) == nonclient_sys(NULL), "EnableNonClientDpiScaling forwards");

    BIND(DpiWindowFn, dpi_window, "GetDpiForWindow");
    SYS(DpiWindowFn, dpi_window_sys, "user32.dll", "GetDpiForWindow");
    HWND desktop = GetDesktopWindow();
    check(dpi_window(NULL) == dpi_window_sys(NULL), "GetDpiForWindow(NULL) forwards");
    check(dpi_window(desktop) == dpi_window_sys(desktop), "GetDpiForWindow(desktop) forwards");

    BIND(MonitorFn, dpi_monitor, "GetDpiForMonitor");
    SYS(MonitorFn, dpi_monitor_sys, "shcore.dll", "GetDpiForMonitor");
    POINT origin = {0, 0};
    HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    /* Types 0 to 2 are the effective, angular and raw DPI; 3 is not a type. Both pairs start at 1,
       so outputs left unwritten on a refusal still compare equal, while a different value written
       by one side only shows. */
    for (int type = 0; type < 4; ++type) {
        UINT x = 1, y = 1, x2 = 1, y2 = 1;
        check(dpi_monitor(monitor, type, &x, &y) == dpi_monitor_sys(monitor, type, &x2, &y2) && x == x2 && y == y2,
              "GetDpiForMonitor forwards");
    }

    BIND(MetricsFn, metrics, "GetSystemMetricsForDpi");
    SYS(MetricsFn, metrics_sys, "user32.dll", "GetSystemMetricsForDpi");
    for (int index = 0; index < 100; ++index)
        check(metrics(index, 192) == metrics_sys(index, 192), "GetSystemMetricsForDpi forwards");

    BIND(ThreadCtxFn, thread_ctx, "GetThreadDpiAwarenessContext");
    SYS(ThreadCtxFn, thread_ctx_sys, "user32.dll", "GetThreadDpiAwarenessContext");
    check(thread_ctx() == thread_ctx_sys(), "GetThreadDpiAwarenessContext forwards");

    BIND(WindowCtxFn, window_ctx, "GetWindowDpiAwarenessContext");
    SYS(WindowCtxFn, window_ctx_sys, "user32.dll", "GetWindowDpiAwarenessContext");
    check(window_ctx(desktop) == window_ctx_sys(desktop), "GetWindowDpiAwarenessContext forwards");

    BIND(CtxBoolFn, valid, "IsValidDpiAwarenessContext");
    SYS(CtxBoolFn, valid_sys, "user32.dll", "IsValidDpiAwarenessContext");
    for (size_t i = 0; i < COUNT(contexts); ++i)
        check(valid(CTX(contexts[i])) == valid_sys(CTX(contexts[i])), "IsValidDpiAwarenessContext forwards");

    /* An invalid context: the system refuses it, the fall-back would not. */
    BIND(CtxBoolFn, set_process, "SetProcessDpiAwarenessContext");
    SYS(CtxBoolFn, set_process_sys, "user32.dll", "SetProcessDpiAwarenessContext");
    check(set_process(CTX(-100)) == set_process_sys(CTX(-100)), "SetProcessDpiAwarenessContext forwards");
    /* Equality alone would also hold if both sides accepted the value, so the refusal itself is
       checked. */
    check(set_process(CTX(-100)) == FALSE, "SetProcessDpiAwarenessContext refuses an invalid context");

    BIND(DescFn, describe, "SetThreadDescription");
    SYS(DescFn, describe_sys, "kernel32.dll", "SetThreadDescription");
    SYS(GetDescFn, read_description, "kernel32.dll", "GetThreadDescription");
    check(describe(GetCurrentThread(), L"direct") == describe_sys(GetCurrentThread(), L"direct"),
          "SetThreadDescription forwards");
    /* Only the shim sets this text. The calls above left "direct" on the thread, so reading back
       "shim probe" proves that this call reached the system. */
    describe(GetCurrentThread(), L"shim probe");
    WCHAR *text = NULL;
    check(read_description && SUCCEEDED(read_description(GetCurrentThread(), &text)) && text &&
              lstrcmpW(text, L"shim probe") == 0,
          "SetThreadDescription reaches the system");
    if (text) LocalFree(text);

    BIND(SpiFn, spi, "SystemParametersInfoForDpi");
    SYS(SpiFn, spi_sys, "user32.dll", "SystemParametersInfoForDpi");
    LOGFONTW f1, f2;
    /* The same fill in both makes memcmp fair over the whole structure: characters of the face
       name after its terminator that a call leaves unwritten stay 0x55 on both sides. */
    memset(&f1, 0x55, sizeof f1);
    memset(&f2, 0x55, sizeof f2);
    check(spi(SPI_GETICONTITLELOGFONT, sizeof f1, &f1, 0, 192) == spi_sys(SPI_GETICONTITLELOGFONT, sizeof f2, &f2, 0, 192) &&
              memcmp(&f1, &f2, sizeof f1) == 0,
          "SystemParametersInfoForDpi forwards");

    /* Wine 8 lacks these three: their stubs answer. */
    check(sys_fn("user32.dll", "GetPointerDeviceRects") == NULL, "wine has no GetPointerDeviceRects");
    check(sys_fn("user32.dll", "SkipPointerFrameMessages") == NULL, "wine has no SkipPointerFrameMessages");
    check(sys_fn("UIAutomationCore.dll", "UiaRaiseNotificationEvent") == NULL, "wine has no UiaRaiseNotificationEvent");
    BIND(PointerRectsFn, pointer_rects, "GetPointerDeviceRects");
    RECT r1 = {1, 2, 3, 4}, r2 = {5, 6, 7, 8};
    /* The eight values all differ, so clearing, copying or swapping the rectangles would show
       against these copies. */
    const RECT r1_was = r1, r2_was = r2;
    check(pointer_rects(NULL, &r1, &r2) == FALSE && same_rect(&r1, &r1_was) && same_rect(&r2, &r2_was),
          "GetPointerDeviceRects stub leaves the rectangles");
    BIND(SkipFn, skip, "SkipPointerFrameMessages");
    check(skip(1) == FALSE, "SkipPointerFrameMessages stub");
    BIND(UiaFn, uia, "UiaRaiseNotificationEvent");
    check(uia(NULL, 0, 0, NULL, NULL) == E_NOTIMPL_, "UiaRaiseNotificationEvent stub");
}

static void fallback(void)
{
    BIND(AdjustFn, adjust, "AdjustWindowRectExForDpi");
    RECT a = {0, 0, 100, 100}, b = a;
    BOOL got = adjust(&a, WS_OVERLAPPEDWINDOW, TRUE, 0, 192);
    check(got == AdjustWindowRectEx(&b, WS_OVERLAPPEDWINDOW, TRUE, 0) && same_rect(&a, &b),
          "AdjustWindowRectExForDpi ignores the DPI");

    BIND(EqualFn, equal, "AreDpiAwarenessContextsEqual");
    for (size_t i = 0; i < COUNT(contexts); ++i)
        for (size_t j = 0; j < COUNT(contexts); ++j)
            check(equal(CTX(contexts[i]), CTX(contexts[j])) == (i == j), "AreDpiAwarenessContextsEqual is identity");

    BIND(D3DFn, d3d, "D3D12SerializeVersionedRootSignature");
    /* Each pointer starts out holding its own address, which is certainly not NULL, so a NULL
       afterwards proves that the stub wrote it. */
    void *blob = &blob, *err = &err;
    check(d3d(NULL, &blob, &err) == E_NOTIMPL_ && blob == NULL && err == NULL, "D3D12 stub clears both outputs");
    check(d3d(NULL, NULL, NULL) == E_NOTIMPL_, "D3D12 stub with null outputs");

    BIND(HwndBoolFn, nonclient, "EnableNonClientDpiScaling");
    check(nonclient(GetDesktopWindow()) == FALSE, "EnableNonClientDpiScaling stub");

    BIND(DpiWindowFn, dpi_window, "GetDpiForWindow");
    /* GetDC(NULL) gives the whole screen's device context, and its horizontal pixels per inch are
       the reference for GetDpiForWindow and GetDpiForMonitor below. It goes back through ReleaseDC
       with the same NULL window. */
    HDC screen = GetDC(NULL);
    int screen_dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(NULL, screen);
    /* The first condition keeps a failed reading of 0 from matching an equally failed 0 of the
       shim. */
    check(screen_dpi > 0 && dpi_window(NULL) == (UINT)screen_dpi, "GetDpiForWindow reads the screen's device context");
    /* A made-up handle, for which no device context is expected; 96 is then the answer whatever
       the screen reports. */
    check(dpi_window((HWND)(LONG_PTR)0x7ffe1234) == 96, "GetDpiForWindow without a device context gives 96");

    BIND(MonitorFn, dpi_monitor, "GetDpiForMonitor");
    UINT x = 1, y = 2;
    check(dpi_monitor(NULL, 0, &x, &y) == S_OK && x == (UINT)screen_dpi && y == (UINT)screen_dpi,
          "GetDpiForMonitor fills both outputs");
    /* The call before left screen_dpi in y; without this reset a call that wrote nothing would
       still pass. */
    y = 7;
    check(dpi_monitor(NULL, 2, NULL, &y) == S_OK && y == (UINT)screen_dpi, "GetDpiForMonitor skips a null output");
    check(dpi_monitor(NULL, 1, NULL, NULL) == S_OK, "GetDpiForMonitor with no outputs");

    BIND(PointerRectsFn, pointer_rects, "GetPointerDeviceRects");
    RECT r1 = {1, 2, 3, 4}, r2 = {5, 6, 7, 8};
    const RECT r1_was = r1, r2_was = r2;
    check(pointer_rects(NULL, &r1, &r2) == FALSE && same_rect(&r1, &r1_was) && same_rect(&r2, &r2_was),
          "GetPointerDeviceRects stub leaves the rectangles");

    BIND(MetricsFn, metrics, "GetSystemMetricsForDpi");
    for (int index = 0; index < 100; ++index)
        check(metrics(index, 192) == GetSystemMetrics(index), "GetSystemMetricsForDpi ignores the DPI");

    BIND(ThreadCtxFn, thread_ctx, "GetThreadDpiAwarenessContext");
    check(thread_ctx() == CTX(-2), "GetThreadDpiAwarenessContext gives system aware");
    BIND(WindowCtxFn, window_ctx, "GetWindowDpiAwarenessContext");
    check(window_ctx(GetDesktopWindow()) == CTX(-2), "GetWindowDpiAwarenessContext gives system aware");

    BIND(CtxBoolFn, valid, "IsValidDpiAwarenessContext");
    for (LONG_PTR v = -5; v <= -1; ++v) check(valid(CTX(v)) == TRUE, "IsValidDpiAwarenessContext takes -1 to -5");
    int local;
    /* -6 and 0 are the values just outside the accepted range; &local is an ordinary non-null
       address, which a test for NULL alone would let through. */
    check(valid(CTX(-6)) == FALSE && valid(CTX(0)) == FALSE && valid(&local) == FALSE && valid(CTX(0x12)) == FALSE,
          "IsValidDpiAwarenessContext refuses other values");

    BIND(DescFn, describe, "SetThreadDescription");
    SYS(GetDescFn, read_description, "kernel32.dll", "GetThreadDescription");
    check(describe(GetCurrentThread(), L"not kept") == S_OK, "SetThreadDescription stub succeeds");
    WCHAR *text = NULL;
    /* The stub reports success without storing anything, so the system must not return the text.
       Where the description cannot be read, this check is left out, not failed. */
    if (read_description && SUCCEEDED(read_description(GetCurrentThread(), &text)) && text) {
        check(lstrcmpW(text, L"not kept") != 0, "SetThreadDescription stub does nothing");
        LocalFree(text);
    }

    BIND(SkipFn, skip, "SkipPointerFrameMessages");
    check(skip(3) == FALSE, "SkipPointerFrameMessages stub");

    BIND(SpiFn, spi, "SystemParametersInfoForDpi");
    LOGFONTW f1, f2;
    memset(&f1, 0x55, sizeof f1);
    memset(&f2, 0x55, sizeof f2);
    check(spi(SPI_GETICONTITLELOGFONT, sizeof f1, &f1, 0, 192) == SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof f2, &f2, 0) &&
              memcmp(&f1, &f2, sizeof f1) == 0,
          "SystemParametersInfoForDpi ignores the DPI");

    BIND(UiaFn, uia, "UiaRaiseNotificationEvent");
    check(uia(NULL, 0, 0, NULL, NULL) == E_NOTIMPL_, "UiaRaiseNotificationEvent stub");

    /* Last: it changes the process. Any context is taken. */
    BIND(CtxBoolFn, set_process, "SetProcessDpiAwarenessContext");
    /* Two calls in a row, both with TRUE expected: the stub neither validates the value, -100
       being no context, nor refuses a second setting. */
    check(set_process(CTX(-100)) == TRUE && set_process(CTX(-4)) == TRUE, "SetProcessDpiAwarenessContext always TRUE");
}

/* Every export takes at most five pointer-sized arguments; the ones the
 * race calls treat all-zero arguments as harmless. */
typedef LONG_PTR(WINAPI *AnyFn)(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR);
static AnyFn race_target;
/* ready counts the threads standing at the gate and go opens it. volatile makes the waiting loops
   read memory again on each turn. */
static volatile LONG ready, go;
static LONG_PTR first_results[32];

/* Each thread spins at the gate, so that all make their first call at the
 * same moment. */
static DWORD WINAPI racer(void *arg)
{
    LONG_PTR *slot = arg;
    InterlockedIncrement(&ready);
    while (!go) YieldProcessor();
    *slot = race_target(0, 0, 0, 0, 0);
    /* Later calls must repeat the thread's first answer. One that differs overwrites the slot with
       a marker, which race then compares with the other threads' slots. */
    for (int i = 0; i < 100; ++i)
        if (race_target(0, 0, 0, 0, 0) != *slot) *slot = 0x7eadbeef;
    return 0;
}

static void race(const char *name)
{
    /* Looking the export up here leaves only its own first call to the race. The five arguments
       suit 64-bit Windows, where the caller clears the stack; 32-bit stdcall would need each
       export's exact count. */
    race_target = (AnyFn)(void *)shim_fn(name);
    /* The test tells this lookup from the shim's own ones by the module. */
    printf("shim %llx\n", (unsigned long long)(ULONG_PTR)shim);
    /* WaitForMultipleObjects takes at most 64 handles, so 32 fit in one wait. The count is
       repeated in first_results and in the loops, and these must change together. */
    HANDLE threads[32];
    for (int i = 0; i < 32; ++i) threads[i] = CreateThread(NULL, 0, racer, &first_results[i], 0, NULL);
    while (ready < 32) SwitchToThread();
    InterlockedExchange(&go, 1);
    WaitForMultipleObjects(32, threads, TRUE, INFINITE);
    for (int i = 0; i < 32; ++i) {
        CloseHandle(threads[i]);
        /* Slot 0 is the reference: if only thread 5 differs, one check fails; if only thread 0
           does, the other 31 fail. */
        check(first_results[i] == first_results[0], "every thread gets the same result");
    }
    printf("result %lld\n", (long long)first_results[0]);
}

/* The fall-backs of GetDpiForWindow and GetDpiForMonitor read what the
 * screen's device context reports. */
static void dpi(UINT expected)
{
    BIND(DpiWindowFn, dpi_window, "GetDpiForWindow");
    BIND(MonitorFn, dpi_monitor, "GetDpiForMonitor");
    check(dpi_window(NULL) == expected, "GetDpiForWindow gives the device context's pixels per inch");
    /* Zero is no DPI, so with a positive expected value both outputs must really have been
       written. */
    UINT x = 0, y = 0;
    check(dpi_monitor(NULL, 0, &x, &y) == S_OK && x == expected && y == expected,
          "GetDpiForMonitor gives the same to both outputs");
    printf("dpi %u\n", dpi_window(NULL));
}

int main(int argc, char **argv)
{
    /* 100 stands for a run that could not be made: too few arguments, a library that does not
       load, an unknown mode, or race and dpi without exactly one extra argument. */
    if (argc < 3) return 100;
    shim = LoadLibraryA(argv[2]);
    if (!shim) {
        printf("FAIL cannot load %s (%lu)\n", argv[2], GetLastError());
        return 100;
    }
    if (strcmp(argv[1], "forward") == 0)
        forward();
    else if (strcmp(argv[1], "fallback") == 0)
        fallback();
    else if (strcmp(argv[1], "race") == 0 && argc == 4)
        race(argv[3]);
    else if (strcmp(argv[1], "dpi") == 0 && argc == 4)
        dpi((UINT)atoi(argv[3]));
    else
        return 100;
    fflush(stdout);
    return failures;
}
