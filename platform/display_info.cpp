/*
 * Answers two questions about the primary display, its applied DPI and its width, from the Windows
 * registry and system metrics or from X libraries opened at run time. Callers go through
 * current_display, which prefers a display put in place by a test and otherwise hands out one
 * system object per process. The system classes cache nothing, so each call reads the platform
 * again. Raw settings pass through the dpi_from_ functions, which turn unusable text into nullopt.
 */
#include "platform/display_info.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace display_info {

namespace {

std::atomic<const DisplayInfo*> g_test_display{nullptr};

// [b, e) shrinks from both ends; text of blanks alone ends with b == e and gives an empty string.
// The casts matter because std::isspace is undefined for negative char values.
std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

#ifdef _WIN32

class WindowsDisplay final : public DisplayInfo {
public:
    std::optional<long long> applied_dpi() const override {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop\\WindowMetrics", 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return std::nullopt;
        DWORD type = 0;
        BYTE data[256] = {};
        // One wchar_t of the zeroed buffer is held back from the query, so a registry string
        // stored without its terminator still ends in a zero for the loop below.
        DWORD size = sizeof(data) - sizeof(wchar_t);
        const LONG rc = RegQueryValueExW(key, L"AppliedDPI", nullptr, &type, data, &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return std::nullopt;
        if (type == REG_DWORD && size == sizeof(DWORD)) return dpi_from_dword(*reinterpret_cast<DWORD*>(data));
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            const wchar_t* w = reinterpret_cast<const wchar_t*>(data);
            std::string text;
            // Anything outside ASCII becomes '?', which dpi_from_text then rejects, so a damaged
            // value cannot pass as a number.
            for (; *w; ++w) text += (*w < 128) ? static_cast<char>(*w) : '?';
            return dpi_from_text(text);
        }
        return std::nullopt;
    }
    std::optional<long long> primary_width() const override {
        // The metric depends on the DPI awareness the process has at this moment: unaware, a 3840
        // pixel screen at 200% reports 1920. Zero means the call failed.
        const int w = GetSystemMetrics(SM_CXSCREEN);
        if (w == 0) return std::nullopt;
        return w;
    }
};

#else

// libX11 and libXrandr are opened at run time: a machine without X (or a
// build without its headers) still starts, on the defaults. Neither is ever
// unloaded: Xrandr hooks itself into the display's close, and libX11 keeps
// state of its own.
struct XRRMonitorInfo {
    // Field order and types must match the struct libXrandr fills, since the array it returns is
    // indexed with this size.
    unsigned long name;
    int primary;
    int automatic;
    int noutput;
    int x, y, width, height, mwidth, mheight;
    unsigned long* outputs;
};

class XDisplay final : public DisplayInfo {
public:
    std::optional<long long> applied_dpi() const override { return read().dpi; }
    std::optional<long long> primary_width() const override { return read().width; }

private:
    struct Reading {
        std::optional<long long> dpi;
        std::optional<long long> width;
    };

    // Opens its own connection, takes both values and closes it again. No reachable display leaves
    // both empty; a reachable one has a DPI, while the width may still be missing.
    static Reading read() {
        Reading out;
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return out;
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!x11) return out;
        using OpenFn = void* (*)(const char*);
        using CloseFn = int (*)(void*);
        using ScreenFn = int (*)(void*);
        using WidthFn = int (*)(void*, int);
        using RootFn = unsigned long (*)(void*);
        using DefaultFn = char* (*)(void*, const char*, const char*);
        auto open = reinterpret_cast<OpenFn>(dlsym(x11, "XOpenDisplay"));
        auto close = reinterpret_cast<CloseFn>(dlsym(x11, "XCloseDisplay"));
        auto screen = reinterpret_cast<ScreenFn>(dlsym(x11, "XDefaultScreen"));
        auto width = reinterpret_cast<WidthFn>(dlsym(x11, "XDisplayWidth"));
        auto root = reinterpret_cast<RootFn>(dlsym(x11, "XDefaultRootWindow"));
        auto get_default = reinterpret_cast<DefaultFn>(dlsym(x11, "XGetDefault"));
        // Without both functions no connection is opened, as it could not be closed again.
        void* dpy = (open && close) ? open(name) : nullptr;
        if (!dpy) {
            dlclose(x11);
            return out;
        }
        long long physical = 0;
        // The X screen can span several monitors, so this width is only the fallback for when the
        // primary monitor's cannot be had.
        if (screen && width) physical = width(dpy, screen(dpy));
        if (root) {
            if (auto p = primary_monitor_width(dpy, root(dpy))) physical = *p;
        }
        long long dpi = 96;
        if (get_default) {
            // The text belongs to Xlib, so it is parsed before the display is closed and never
            // freed here.
            if (const char* v = get_default(dpy, "Xft", "dpi")) {
                if (auto d = dpi_from_xft(v)) {
                    dpi = *d;
                    out.dpi = d;
                }
            }
        }
        if (!out.dpi) out.dpi = 96;  // X applies no scale of its own
        // Scales physical pixels back to 96 DPI: 3840 at 192 gives 1920, and 2560 at 120 gives
        // 2048.
        if (physical > 0) out.width = std::llround(static_cast<double>(physical) * 96.0 / static_cast<double>(dpi));
        close(dpy);
        // With RTLD_NODELETE this gives back the handle but leaves the library mapped.
        dlclose(x11);
        return out;
    }

    static std::optional<long long> primary_monitor_width(void* dpy, unsigned long root_window) {
        void* xrandr = dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!xrandr) return std::nullopt;
        using MonitorsFn = XRRMonitorInfo* (*)(void*, unsigned long, int, int*);
        using FreeFn = void (*)(XRRMonitorInfo*);
        auto get = reinterpret_cast<MonitorsFn>(dlsym(xrandr, "XRRGetMonitors"));
        auto free_monitors = reinterpret_cast<FreeFn>(dlsym(xrandr, "XRRFreeMonitors"));
        std::optional<long long> result;
        if (get && free_monitors) {
            int n = 0;
            // The 1 asks for active monitors only.
            if (XRRMonitorInfo* monitors = get(dpy, root_window, 1, &n)) {
                for (int i = 0; i < n; ++i)
                    if (monitors[i].primary && monitors[i].width > 0) result = monitors[i].width;
                // With no usable monitor flagged primary, the first one listed stands in.
                if (!result && n > 0 && monitors[0].width > 0) result = monitors[0].width;
                free_monitors(monitors);
            }
        }
        dlclose(xrandr);
        return result;
    }
};

#endif

}  // namespace

const DisplayInfo& system_display() {
#ifdef _WIN32
    static const WindowsDisplay d;
#else
    static const XDisplay d;
#endif
    return d;
}

const DisplayInfo& current_display() {
    // Loaded once into a local, so a reset from another thread cannot turn the pointer null
    // between the test and the return.
    if (const DisplayInfo* d = g_test_display.load()) return *d;
    return system_display();
}

void set_display_for_tests(const DisplayInfo* d) { g_test_display.store(d); }

std::optional<long long> dpi_from_dword(unsigned long value) { return static_cast<long long>(value); }

std::optional<long long> dpi_from_text(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    const char* b = t.data();
    const char* e = b + t.size();
    // std::from_chars takes no leading plus sign, so "+120" is read from the '1'.
    if (*b == '+') ++b;
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(b, e, v);
    // The whole text has to be consumed: "96.0" stops at the point and is refused, as are a lone
    // "+" and a number too large for long long.
    if (ec != std::errc() || ptr != e || b == e) return std::nullopt;
    return v;
}

std::optional<long long> dpi_from_xft(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // std::from_chars also accepts "inf" and "nan", and a NaN would slip past both comparisons,
    // hence the isfinite test. "120.5" passes and rounds to 121; "96dpi" fails on the leftover
    // letters.
    if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v) || v <= 0 || v > 10000)
        return std::nullopt;
    return std::llround(v);
}

}  // namespace display_info
