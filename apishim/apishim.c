/* apishim: newer Windows functions for libraries that import them from
 * here instead of from the system modules, so that they load on older
 * Windows releases too. Each export calls the system's own function when
 * the running Windows has it, else a fall-back built on older functions.
 * No C run-time and no state but one resolution record per export. */
#include <windows.h>

/* The exports carry internal names here (the system headers declare the
 * real ones); apishim.def gives them their Windows names. */
typedef void *shim_context; /* DPI_AWARENESS_CONTEXT */

#define SHIM_E_NOTIMPL ((HRESULT)0x80004001L)
#define SHIM_SYSTEM_AWARE ((shim_context)(LONG_PTR)-2)

/* A test build points every module name at one that does not exist, so
 * that each fall-back runs. */
#ifdef APISHIM_TEST_MODULE
#define MODULE(name) APISHIM_TEST_MODULE
#else
#define MODULE(name) name
#endif

struct shim_record {
    LONG state; /* 0 not resolved, 1 being resolved, 2 resolved */
    void *target;
};

enum { NOT_RESOLVED = 0, RESOLVING = 1, RESOLVED = 2 };

BOOL WINAPI ShimEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

/* A module loaded here stays loaded: its function may be called at any
 * later time. */
static void *ResolveSystemFunction(const WCHAR *module_name, const char *function)
{
    HMODULE module = GetModuleHandleW(module_name);
    if (!module) module = LoadLibraryW(module_name);
    if (!module) return NULL;
    return (void *)GetProcAddress(module, function);
}

static __attribute__((noinline)) void *ResolveSlow(struct shim_record *r, const WCHAR *module,
                                                   const char *function)
{
    LONG expected = NOT_RESOLVED;
    if (__atomic_compare_exchange_n(&r->state, &expected, RESOLVING, 0, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&r->target, ResolveSystemFunction(module, function), __ATOMIC_RELAXED);
        /* Publishes the target: whoever reads RESOLVED sees it. */
        __atomic_exchange_n(&r->state, RESOLVED, __ATOMIC_RELEASE);
    } else {
        while (__atomic_load_n(&r->state, __ATOMIC_ACQUIRE) != RESOLVED) SwitchToThread();
    }
    return __atomic_load_n(&r->target, __ATOMIC_RELAXED);
}

/* After the first call: one read of the state, one of the target. A plain
 * read would let the compiler keep the state in a register. */
static inline __attribute__((always_inline)) void *Resolve(struct shim_record *r, const WCHAR *module,
                                                           const char *function)
{
    if (__atomic_load_n(&r->state, __ATOMIC_ACQUIRE) == RESOLVED)
        return __atomic_load_n(&r->target, __ATOMIC_RELAXED);
    return ResolveSlow(r, module, function);
}

#define SYSTEM_FUNCTION(type, module, name)                                        \
    static struct shim_record record_##name;                                       \
    static inline type system_##name(void)                                         \
    {                                                                              \
        return (type)Resolve(&record_##name, MODULE(module), #name);               \
    }

typedef BOOL(WINAPI *AdjustWindowRectExForDpiFn)(RECT *, DWORD, BOOL, DWORD, UINT);
typedef BOOL(WINAPI *AreDpiAwarenessContextsEqualFn)(shim_context, shim_context);
typedef HRESULT(WINAPI *D3D12SerializeVersionedRootSignatureFn)(const void *, void **, void **);
typedef BOOL(WINAPI *EnableNonClientDpiScalingFn)(HWND);
typedef HRESULT(WINAPI *GetDpiForMonitorFn)(HMONITOR, int, UINT *, UINT *);
typedef UINT(WINAPI *GetDpiForWindowFn)(HWND);
typedef BOOL(WINAPI *GetPointerDeviceRectsFn)(HANDLE, RECT *, RECT *);
typedef int(WINAPI *GetSystemMetricsForDpiFn)(int, UINT);
typedef shim_context(WINAPI *GetThreadDpiAwarenessContextFn)(void);
typedef shim_context(WINAPI *GetWindowDpiAwarenessContextFn)(HWND);
typedef BOOL(WINAPI *IsValidDpiAwarenessContextFn)(shim_context);
typedef BOOL(WINAPI *SetProcessDpiAwarenessContextFn)(shim_context);
typedef HRESULT(WINAPI *SetThreadDescriptionFn)(HANDLE, const WCHAR *);
typedef BOOL(WINAPI *SkipPointerFrameMessagesFn)(UINT32);
typedef BOOL(WINAPI *SystemParametersInfoForDpiFn)(UINT, UINT, void *, UINT, UINT);
typedef HRESULT(WINAPI *UiaRaiseNotificationEventFn)(void *, int, int, WCHAR *, WCHAR *);

SYSTEM_FUNCTION(AdjustWindowRectExForDpiFn, L"user32.dll", AdjustWindowRectExForDpi)
SYSTEM_FUNCTION(AreDpiAwarenessContextsEqualFn, L"user32.dll", AreDpiAwarenessContextsEqual)
SYSTEM_FUNCTION(D3D12SerializeVersionedRootSignatureFn, L"d3d12.dll", D3D12SerializeVersionedRootSignature)
SYSTEM_FUNCTION(EnableNonClientDpiScalingFn, L"user32.dll", EnableNonClientDpiScaling)
SYSTEM_FUNCTION(GetDpiForMonitorFn, L"shcore.dll", GetDpiForMonitor)
SYSTEM_FUNCTION(GetDpiForWindowFn, L"user32.dll", GetDpiForWindow)
SYSTEM_FUNCTION(GetPointerDeviceRectsFn, L"user32.dll", GetPointerDeviceRects)
SYSTEM_FUNCTION(GetSystemMetricsForDpiFn, L"user32.dll", GetSystemMetricsForDpi)
SYSTEM_FUNCTION(GetThreadDpiAwarenessContextFn, L"user32.dll", GetThreadDpiAwarenessContext)
SYSTEM_FUNCTION(GetWindowDpiAwarenessContextFn, L"user32.dll", GetWindowDpiAwarenessContext)
SYSTEM_FUNCTION(IsValidDpiAwarenessContextFn, L"user32.dll", IsValidDpiAwarenessContext)
SYSTEM_FUNCTION(SetProcessDpiAwarenessContextFn, L"user32.dll", SetProcessDpiAwarenessContext)
SYSTEM_FUNCTION(SetThreadDescriptionFn, L"kernel32.dll", SetThreadDescription)
SYSTEM_FUNCTION(SkipPointerFrameMessagesFn, L"user32.dll", SkipPointerFrameMessages)
SYSTEM_FUNCTION(SystemParametersInfoForDpiFn, L"user32.dll", SystemParametersInfoForDpi)
SYSTEM_FUNCTION(UiaRaiseNotificationEventFn, L"UIAutomationCore.dll", UiaRaiseNotificationEvent)

BOOL WINAPI shim_AdjustWindowRectExForDpi(RECT *rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi)
{
    AdjustWindowRectExForDpiFn f = system_AdjustWindowRectExForDpi();
    if (f) return f(rect, style, menu, ex_style, dpi);
    return AdjustWindowRectEx(rect, style, menu, ex_style);
}

BOOL WINAPI shim_AreDpiAwarenessContextsEqual(shim_context a, shim_context b)
{
    AreDpiAwarenessContextsEqualFn f = system_AreDpiAwarenessContextsEqual();
    if (f) return f(a, b);
    return a == b;
}

HRESULT WINAPI shim_D3D12SerializeVersionedRootSignature(const void *desc, void **blob, void **error_blob)
{
    D3D12SerializeVersionedRootSignatureFn f = system_D3D12SerializeVersionedRootSignature();
    if (f) return f(desc, blob, error_blob);
    if (blob) *blob = NULL;
    if (error_blob) *error_blob = NULL;
    return SHIM_E_NOTIMPL;
}

BOOL WINAPI shim_EnableNonClientDpiScaling(HWND window)
{
    EnableNonClientDpiScalingFn f = system_EnableNonClientDpiScaling();
    if (f) return f(window);
    return FALSE;
}

UINT WINAPI shim_GetDpiForWindow(HWND window)
{
    GetDpiForWindowFn f = system_GetDpiForWindow();
    if (f) return f(window);
    HDC dc = GetDC(window);
    if (!dc) return 96;
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(window, dc);
    return dpi > 0 ? (UINT)dpi : 96;
}

HRESULT WINAPI shim_GetDpiForMonitor(HMONITOR monitor, int type, UINT *dpi_x, UINT *dpi_y)
{
    GetDpiForMonitorFn f = system_GetDpiForMonitor();
    if (f) return f(monitor, type, dpi_x, dpi_y);
    UINT dpi = shim_GetDpiForWindow(NULL);
    if (dpi_x) *dpi_x = dpi;
    if (dpi_y) *dpi_y = dpi;
    return S_OK;
}

BOOL WINAPI shim_GetPointerDeviceRects(HANDLE device, RECT *device_rect, RECT *display_rect)
{
    GetPointerDeviceRectsFn f = system_GetPointerDeviceRects();
    if (f) return f(device, device_rect, display_rect);
    return FALSE;
}

int WINAPI shim_GetSystemMetricsForDpi(int index, UINT dpi)
{
    GetSystemMetricsForDpiFn f = system_GetSystemMetricsForDpi();
    if (f) return f(index, dpi);
    return GetSystemMetrics(index);
}

shim_context WINAPI shim_GetThreadDpiAwarenessContext(void)
{
    GetThreadDpiAwarenessContextFn f = system_GetThreadDpiAwarenessContext();
    if (f) return f();
    return SHIM_SYSTEM_AWARE;
}

shim_context WINAPI shim_GetWindowDpiAwarenessContext(HWND window)
{
    GetWindowDpiAwarenessContextFn f = system_GetWindowDpiAwarenessContext();
    if (f) return f(window);
    return SHIM_SYSTEM_AWARE;
}

BOOL WINAPI shim_IsValidDpiAwarenessContext(shim_context value)
{
    IsValidDpiAwarenessContextFn f = system_IsValidDpiAwarenessContext();
    if (f) return f(value);
    /* The predefined contexts -1 to -5. */
    LONG_PTR v = (LONG_PTR)value;
    return v <= -1 && v >= -5;
}

BOOL WINAPI shim_SetProcessDpiAwarenessContext(shim_context value)
{
    SetProcessDpiAwarenessContextFn f = system_SetProcessDpiAwarenessContext();
    if (f) return f(value);
    SetProcessDPIAware();
    return TRUE;
}

HRESULT WINAPI shim_SetThreadDescription(HANDLE thread, const WCHAR *description)
{
    SetThreadDescriptionFn f = system_SetThreadDescription();
    if (f) return f(thread, description);
    return S_OK;
}

BOOL WINAPI shim_SkipPointerFrameMessages(UINT32 pointer_id)
{
    SkipPointerFrameMessagesFn f = system_SkipPointerFrameMessages();
    if (f) return f(pointer_id);
    return FALSE;
}

BOOL WINAPI shim_SystemParametersInfoForDpi(UINT action, UINT param, void *data, UINT win_ini, UINT dpi)
{
    SystemParametersInfoForDpiFn f = system_SystemParametersInfoForDpi();
    if (f) return f(action, param, data, win_ini, dpi);
    return SystemParametersInfoW(action, param, data, win_ini);
}

HRESULT WINAPI shim_UiaRaiseNotificationEvent(void *provider, int kind, int processing, WCHAR *display,
                                              WCHAR *activity)
{
    UiaRaiseNotificationEventFn f = system_UiaRaiseNotificationEvent();
    if (f) return f(provider, kind, processing, display, activity);
    return SHIM_E_NOTIMPL;
}
