// The Windows backend: a low-level mouse hook on a thread of its own with
// its message loop. Windows calls the hook procedure on the installing
// thread and gives it no user pointer: the thread reaches its watch through
// a thread-local pointer it sets itself.
#include "platform/dblclick_capture.h"

#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace dblclick_capture {

namespace {

struct Watch {
    std::atomic<bool> stop{false};
    std::atomic<DWORD> thread_id{0};
    HHOOK hook = nullptr;
    std::function<void(bool)> on_ready;
    std::function<void(const Press&)> on_press;
};

thread_local Watch* t_watch = nullptr;

LRESULT CALLBACK low_level_mouse_proc(int n_code, WPARAM w_param, LPARAM l_param) {
    Watch* watch = t_watch;
    if (watch && n_code >= 0 && w_param == WM_LBUTTONDOWN && l_param) {
        try {
            const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(l_param);
            if (!watch->stop.load()) {
                Press p;
                p.x = info->pt.x;
                p.y = info->pt.y;
                p.left = true;
                p.injected = (info->flags & LLMHF_INJECTED) != 0;
                watch->on_press(p);
            }
        } catch (...) {
            // The event is passed on whatever happened here.
        }
    }
    return CallNextHookEx(watch ? watch->hook : nullptr, n_code, w_param, l_param);
}

void run(Watch& watch) {
    bool reported = false;
    try {
        t_watch = &watch;
        watch.thread_id.store(GetCurrentThreadId());
        // The message queue exists before anyone can post the quit to it.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        watch.hook = SetWindowsHookExW(WH_MOUSE_LL, low_level_mouse_proc, nullptr, 0);
        reported = true;
        watch.on_ready(watch.hook != nullptr);
        if (watch.hook) {
            while (!watch.stop.load()) {
                const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
                if (got == 0 || got == -1) break;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    } catch (...) {
        // Ends the loop as a failed GetMessageW does.
        if (!reported) {
            try {
                watch.on_ready(false);
            } catch (...) {
            }
        }
    }
    if (watch.hook) UnhookWindowsHookEx(watch.hook);
    watch.hook = nullptr;
    t_watch = nullptr;
}

DWORD WINAPI thread_main(LPVOID param) {
    // The thread's own reference keeps the watch alive past its backend.
    std::unique_ptr<std::shared_ptr<Watch>> watch(static_cast<std::shared_ptr<Watch>*>(param));
    run(**watch);
    return 0;
}

class WindowsBackend : public Backend {
public:
    ~WindowsBackend() override {
        stop(std::chrono::milliseconds(0));
        // A thread that outlived stop may still call into its owner.
        // A quit posted before the thread had its queue is lost: post again.
        for (auto& [h, watch] : _threads) {
            while (WaitForSingleObject(h, 50) == WAIT_TIMEOUT)
                if (const DWORD id = watch->thread_id.load()) PostThreadMessageW(id, WM_QUIT, 0, 0);
            CloseHandle(h);
        }
    }

    bool start(std::function<void(bool)> on_ready, std::function<void(const Press&)> on_press) override {
        if (_watch) return false;
        auto watch = std::make_shared<Watch>();
        watch->on_ready = std::move(on_ready);
        watch->on_press = std::move(on_press);
        auto* param = new std::shared_ptr<Watch>(watch);
        HANDLE h = CreateThread(nullptr, 0, thread_main, param, 0, nullptr);
        if (!h) {
            delete param;
            return false;
        }
        _threads.emplace_back(h, watch);
        _watch = watch;
        return true;
    }

    void stop(std::chrono::milliseconds wait) override {
        if (!_watch) return;
        _watch->stop.store(true);
        if (const DWORD id = _watch->thread_id.load()) PostThreadMessageW(id, WM_QUIT, 0, 0);
        WaitForSingleObject(_threads.back().first, static_cast<DWORD>(wait.count()));
        _watch.reset();
    }

    WindowId window_at(int x, int y) override {
        POINT p{x, y};
        return reinterpret_cast<WindowId>(WindowFromPoint(p));
    }

    std::int64_t window_process(WindowId window) override {
        DWORD pid = 0;
        GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &pid);
        return pid;
    }

    WindowId parent_of(WindowId window) override {
        return reinterpret_cast<WindowId>(GetParent(reinterpret_cast<HWND>(window)));
    }

    int double_click_ms() override { return static_cast<int>(GetDoubleClickTime()); }

private:
    std::shared_ptr<Watch> _watch;
    std::vector<std::pair<HANDLE, std::shared_ptr<Watch>>> _threads;
};

}  // namespace

std::unique_ptr<Backend> make_windows_backend() { return std::make_unique<WindowsBackend>(); }

bool windows_send_copy_keys() {
    INPUT keys[4] = {};
    for (INPUT& k : keys) k.type = INPUT_KEYBOARD;
    keys[0].ki.wVk = VK_CONTROL;
    keys[1].ki.wVk = 'C';
    keys[2].ki.wVk = 'C';
    keys[2].ki.dwFlags = KEYEVENTF_KEYUP;
    keys[3].ki.wVk = VK_CONTROL;
    keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
    if (SendInput(4, keys, sizeof(INPUT)) == 4) return true;
    keybd_event(VK_CONTROL, 0, 0, 0);
    keybd_event('C', 0, 0, 0);
    keybd_event('C', 0, KEYEVENTF_KEYUP, 0);
    keybd_event(VK_CONTROL, 0, KEYEVENTF_KEYUP, 0);
    return true;
}

}  // namespace dblclick_capture

#endif
