/*
 * Calls are routed at compile time to the X11 or Windows backend; a build with neither gets null,
 * false or no stamp. PressPairing::add() compares each press with the one before it.
 * copy_from_front() sends the copy keys between two waits, so it blocks the thread it runs on.
 */
#include "platform/dblclick_capture.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace dblclick_capture {

#if defined(__linux__) && defined(TALLIMER_HAVE_XCB_CAPTURE)
// Defined in the backend's own source file under the same condition; no header checks these
// signatures, so change both together.
std::unique_ptr<Backend> make_x11_backend();
bool x11_send_copy_keys();
std::optional<ClipboardStamp> x11_clipboard_stamp();
#elif defined(_WIN32)
std::unique_ptr<Backend> make_windows_backend();
bool windows_send_copy_keys();
#endif

std::int64_t own_process() {
#ifdef _WIN32
    return static_cast<std::int64_t>(GetCurrentProcessId());
#else
    return static_cast<std::int64_t>(getpid());
#endif
}

std::unique_ptr<Backend> make_backend() {
#if defined(__linux__) && defined(TALLIMER_HAVE_XCB_CAPTURE)
    return make_x11_backend();
#elif defined(_WIN32)
    return make_windows_backend();
#else
    return nullptr;
#endif
}

bool available() { return make_backend() != nullptr; }

namespace {
std::atomic<bool>& accept_injected() {
    static std::atomic<bool> value{false};
    return value;
}
}  // namespace

void set_accept_injected_for_tests(bool accept) { accept_injected().store(accept); }
bool accept_injected_for_tests() { return accept_injected().load(); }

bool send_copy_keys() {
#if defined(__linux__) && defined(TALLIMER_HAVE_XCB_CAPTURE)
    return x11_send_copy_keys();
#elif defined(_WIN32)
    return windows_send_copy_keys();
#else
    return false;
#endif
}

std::optional<ClipboardStamp> clipboard_stamp() {
#if defined(__linux__) && defined(TALLIMER_HAVE_XCB_CAPTURE)
    return x11_clipboard_stamp();
#elif defined(_WIN32)
    return ClipboardStamp{0, static_cast<std::uint64_t>(GetClipboardSequenceNumber())};
#else
    return std::nullopt;
#endif
}

bool PressPairing::add(const Press& press, std::int64_t now_ms, int double_click_ms) {
    const std::int64_t dbl_ms = std::max(kMinDoubleClickMs, double_click_ms);
    const int dx = std::abs(press.x - last_x_);
    const int dy = std::abs(press.y - last_y_);
    // A last_ms_ of 0 means no earlier press. With 400 ms allowed, presses at 1000 ms (100, 100)
    // and 1300 ms (105, 108) pair: 300 ms, 5 and 8 pixels. At (109, 100) the second would not.
    const bool pair = last_ms_ > 0 && now_ms - last_ms_ <= dbl_ms && dx <= kMaxDistance && dy <= kMaxDistance;
    // Recorded even when it completes a pair: without consume() a third quick press would pair
    // with the second.
    last_ms_ = now_ms;
    last_x_ = press.x;
    last_y_ = press.y;
    return pair;
}

void copy_from_front(std::chrono::duration<double> delay, bool send_keys) {
    std::this_thread::sleep_for(delay < delay.zero() ? delay.zero() : delay);
    try {
        if (send_keys) send_copy_keys();
    } catch (...) {
        // The wait still passes: the owner's completion comes after it.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
}

}  // namespace dblclick_capture
