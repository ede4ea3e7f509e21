// The Windows capture backend under wine on an X display (the host runs it
// under xvfb-run): the low-level mouse hook on its own thread sees presses
// made with SendInput, the presses pair by interval and distance, the window
// queries name the window under them, and the copy worker's Ctrl+C reaches
// an edit field that copies its selection to the clipboard.
#include "platform/dblclick_capture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using dblclick_capture::Press;
using dblclick_capture::PressPairing;

namespace {

// Runs this thread's messages until `done` or the bound.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// A top-level window with an edit field filling it, shown in front with
// `text` selected. One for the whole program: under wine without a window
// manager every window that goes costs about a second.
struct TestWindow {
    HWND top = nullptr;
    HWND edit = nullptr;
};

const TestWindow& window_with(const wchar_t* text) {
    static TestWindow w = [] {
        TestWindow t;
        t.top = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"capture target", WS_POPUP | WS_VISIBLE, 100, 100, 300,
                                200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        t.edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 300, 200, t.top,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        return t;
    }();
    // Clicks of earlier tests still queued would move the selection.
    pump_until([] { return false; }, 150ms);
    SetWindowTextW(w.edit, text);
    SetForegroundWindow(w.top);
    SetFocus(w.edit);
    SendMessageW(w.edit, EM_SETSEL, 0, -1);
    UpdateWindow(w.top);
    pump_until([] { return false; }, 50ms);
    return w;
}

std::wstring clipboard_text(HWND owner) {
    std::wstring got;
    if (!OpenClipboard(owner)) return got;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) got = p;
        GlobalUnlock(h);
    }
    CloseClipboard();
    return got;
}

// Presses the backend reported, each with the time it came (as the hook
// above stamps them), and whether it is in place.
struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    int ready = -1;
    std::vector<Press> presses;
    std::vector<std::int64_t> at_ms;

    bool wait(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, bound, pred);
    }
};

// Left clicks at screen points through SendInput, as another program would.
UINT click_at(const std::vector<POINT>& points) {
    const int w = GetSystemMetrics(SM_CXSCREEN) - 1, h = GetSystemMetrics(SM_CYSCREEN) - 1;
    std::vector<INPUT> in;
    for (const POINT& p : points) {
        INPUT move{};
        move.type = INPUT_MOUSE;
        move.mi.dx = (p.x * 65535 + w / 2) / w;
        move.mi.dy = (p.y * 65535 + h / 2) / h;
        move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        INPUT down{};
        down.type = INPUT_MOUSE;
        down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        INPUT up = down;
        up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
        in.insert(in.end(), {move, down, up});
    }
    return SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = dblclick_capture::make_backend();
        ASSERT_TRUE(backend_);
        ASSERT_TRUE(backend_->start(
            [this](bool ok) {
                std::lock_guard lk(seen_.mu);
                seen_.ready = ok;
                hook_thread_ = GetCurrentThreadId();
                seen_.cv.notify_all();
            },
            [this](const Press& p) {
                std::lock_guard lk(seen_.mu);
                seen_.presses.push_back(p);
                seen_.at_ms.push_back(std::int64_t(GetTickCount64()));
                press_thread_ = GetCurrentThreadId();
                seen_.cv.notify_all();
            }));
        ASSERT_TRUE(seen_.wait([this] { return seen_.ready != -1; }, 5s)) << "the hook thread never reported";
        ASSERT_EQ(seen_.ready, 1) << "SetWindowsHookExW failed";
    }
    void TearDown() override {
        if (backend_) backend_->stop(300ms);
        backend_.reset();
    }
    // Clicks and waits for the hook to see every press: (press, time) pairs.
    std::vector<std::pair<Press, std::int64_t>> clicks(const std::vector<POINT>& points) {
        std::size_t before = 0;
        {
            std::lock_guard lk(seen_.mu);
            before = seen_.presses.size();
        }
        EXPECT_EQ(click_at(points), points.size() * 3);
        const bool all = seen_.wait([&] { return seen_.presses.size() >= before + points.size(); }, 5s);
        EXPECT_TRUE(all) << "the hook saw " << seen_.presses.size() - before << " of " << points.size();
        std::lock_guard lk(seen_.mu);
        std::vector<std::pair<Press, std::int64_t>> out;
        for (std::size_t i = before; i < seen_.presses.size(); ++i) out.emplace_back(seen_.presses[i], seen_.at_ms[i]);
        return out;
    }

    std::unique_ptr<dblclick_capture::Backend> backend_;
    Seen seen_;
    DWORD hook_thread_ = 0, press_thread_ = 0;
};

TEST_F(Capture, TheHookOnItsOwnThreadSeesSyntheticPressesWhereTheyWere) {
    const TestWindow& win = window_with(L"text");
    const auto got = clicks({{150, 140}, {150, 140}});
    ASSERT_EQ(got.size(), 2u);
    for (const auto& [p, at] : got) {
        EXPECT_EQ(p.x, 150);
        EXPECT_EQ(p.y, 140);
        EXPECT_TRUE(p.left);
        EXPECT_TRUE(p.injected) << "SendInput marks its presses";
    }
    EXPECT_NE(hook_thread_, GetCurrentThreadId());
    EXPECT_EQ(press_thread_, hook_thread_) << "presses come on the hook's thread";

    // The queries of the pressed point, as the hook above uses them.
    const auto at = backend_->window_at(150, 140);
    EXPECT_EQ(at, reinterpret_cast<dblclick_capture::WindowId>(win.edit));
    EXPECT_EQ(backend_->parent_of(at), reinterpret_cast<dblclick_capture::WindowId>(win.top));
    EXPECT_EQ(backend_->parent_of(backend_->parent_of(at)), 0u);
    EXPECT_EQ(backend_->window_process(at), dblclick_capture::own_process());
    EXPECT_EQ(backend_->window_process(0), 0);
    EXPECT_GE(backend_->double_click_ms(), 100);
}

TEST_F(Capture, PressesPairByIntervalAndDistance) {
    window_with(L"text");
    const int dbl = backend_->double_click_ms();
    // Each case: the presses sent together, the pause before the last one
    // (none: it goes with them), whether the last completes a double click.
    struct Case {
        const char* name;
        std::vector<POINT> first;
        POINT last;
        std::chrono::milliseconds pause;
        bool pairs;
    } const cases[] = {
        {"same point at once", {{200, 150}}, {200, 150}, 0ms, true},
        {"8 pixels off on both axes", {{200, 150}}, {208, 142}, 0ms, true},
        {"9 pixels off", {{200, 150}}, {209, 150}, 0ms, false},
        {"after the double-click time", {{200, 150}}, {200, 150}, std::chrono::milliseconds(dbl + 150), false},
        {"a third press starts afresh", {{200, 150}, {200, 150}}, {200, 150}, 0ms, false},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<Press, std::int64_t>> got;
        if (c.pause.count()) {
            got = clicks(c.first);
            std::this_thread::sleep_for(c.pause);
            const auto last = clicks({c.last});
            got.insert(got.end(), last.begin(), last.end());
        } else {
            std::vector<POINT> all = c.first;
            all.push_back(c.last);
            got = clicks(all);
        }
        ASSERT_EQ(got.size(), c.first.size() + 1) << c.name;
        PressPairing pairing;
        bool last_paired = false;
        for (const auto& [p, at] : got) {
            last_paired = pairing.add(p, at, dbl);
            if (last_paired) pairing.consume();
        }
        EXPECT_EQ(last_paired, c.pairs) << c.name;
    }
}

TEST(CopyKeys, CtrlCFromTheCopyWorkerReachesTheWindowInFront) {
    const wchar_t* text = L"客户留言 12-34";
    const TestWindow& win = window_with(text);
    ASSERT_EQ(GetFocus(), win.edit);
    const auto before = dblclick_capture::clipboard_stamp();
    ASSERT_TRUE(before);
    std::thread worker([] { dblclick_capture::copy_from_front(std::chrono::duration<double>(0.05), true); });
    // The edit field copies its selection on Ctrl+C; this thread runs its
    // messages meanwhile.
    const bool copied = pump_until(
        [&] { return dblclick_capture::clipboard_stamp() != before && clipboard_text(win.top) == text; }, 5s);
    worker.join();
    EXPECT_TRUE(copied) << "the clipboard holds " << clipboard_text(win.top).size() << " characters";
}

TEST(CopyKeys, WithoutKeysTheWorkerOnlyWaits) {
    window_with(L"not copied");
    const auto before = dblclick_capture::clipboard_stamp();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        dblclick_capture::copy_from_front(std::chrono::duration<double>(0.1), false);
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done.load(); }, 5s));
    worker.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 180ms) << "the delay and the settling wait";
    EXPECT_EQ(dblclick_capture::clipboard_stamp(), before);
}

}  // namespace
