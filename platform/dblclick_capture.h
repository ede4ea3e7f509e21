// Capture of text double-clicked in other programs' windows. The watch of
// every button press on the desktop and the window queries live here, one
// backend per windowing system; the pairing of presses and the decision
// what counts as foreign live above, in the hook that owns a backend.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace dblclick_capture {

// A native window handle as an integer; 0 is none.
using WindowId = std::uint64_t;

// One button press somewhere on the desktop, in screen pixels.
struct Press {
    int x = 0;
    int y = 0;
    bool left = true;
    // Synthetic input (another program, or our own copy keys' helpers).
    bool injected = false;
};

// The watch and the window queries. Everything except start and stop may be
// called from the watch thread, inside `on_press`: those calls must not
// wait on the GUI thread.
class Backend {
public:
    virtual ~Backend() = default;
    // Starts the watch thread. `on_ready` is called once on that thread with
    // whether the watch is in place; then `on_press` for every press until
    // stop. Returns false when no thread could be made.
    virtual bool start(std::function<void(bool ok)> on_ready, std::function<void(const Press&)> on_press) = 0;
    // Ends the watch, waiting at most `wait` for its thread; a thread still
    // running ends by itself and calls nothing afterwards.
    virtual void stop(std::chrono::milliseconds wait) = 0;
    virtual WindowId window_at(int x, int y) = 0;
    // The process that shows the window; 0 when it cannot be told.
    virtual std::int64_t window_process(WindowId window) = 0;
    // The parent (or owner) window; 0 at the top.
    virtual WindowId parent_of(WindowId window) = 0;
    // The system's double-click time in milliseconds.
    virtual int double_click_ms() = 0;
    // Where the system's double-click time is read on the GUI thread, it is
    // published here for the watch thread.
    virtual void publish_double_click_ms(int ms) { (void)ms; }
};

// This process's id.
std::int64_t own_process();

// The backend of this machine's windowing system, or null when there is
// none (Wayland, an X server without XInput 2, other systems).
std::unique_ptr<Backend> make_backend();

// True when make_backend() would give a backend.
bool available();

// Presses made by XTEST count as injected and are ignored; the tests drive
// their clicks with it and switch this on.
void set_accept_injected_for_tests(bool accept);
bool accept_injected_for_tests();

// Sends Ctrl+C to the window in front. False when this system has no way.
bool send_copy_keys();

// Who put the clipboard's content there and when, to tell afterwards
// whether a copy changed it. Null when this system cannot tell. On X11 a
// clipboard held by this process is not asked (its answer would need the
// GUI thread that asks): the caller tells that case apart itself.
struct ClipboardStamp {
    std::uint64_t owner = 0;
    std::uint64_t stamp = 0;
    bool operator==(const ClipboardStamp&) const = default;
};
std::optional<ClipboardStamp> clipboard_stamp();

// The pairing of left presses into double clicks: the second press of a
// pair comes within the double-click time (at least kMinDoubleClickMs) of
// the one before and at most kMaxDistance pixels from it on each axis.
// Watch-thread state: one instance per watch, no lock.
class PressPairing {
public:
    static constexpr int kMinDoubleClickMs = 100;
    static constexpr int kMaxDistance = 8;

    // Records `press`, made at `now_ms` (a wall clock in ms); true when it
    // completes a double click with the press before it.
    bool add(const Press& press, std::int64_t now_ms, int double_click_ms);
    // A completed pair was used: the next press starts a new one.
    void consume() { last_ms_ = 0; }
    void reset() { last_ms_ = 0; }

private:
    std::int64_t last_ms_ = 0;
    int last_x_ = 0;
    int last_y_ = 0;
};

// The copy worker's steps on its own thread: waits `delay`, sends Ctrl+C to
// the window in front when `send_keys` (a failure costs only the keys),
// then waits 80 ms for the other program to fill the clipboard.
void copy_from_front(std::chrono::duration<double> delay, bool send_keys);

}  // namespace dblclick_capture
