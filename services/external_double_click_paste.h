// The watch of double-clicks in other programs' windows: left presses of the
// whole desktop are paired here on the backend's watch thread, a pair whose
// second press lies over a window not of ours becomes a token, and a 30 ms
// GUI timer turns the tokens into at most one call of the owner's callback
// per 0.7 s.
#pragma once

#include "platform/dblclick_capture.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

class ExternalDoubleClickPasteHook : public QObject {
    Q_OBJECT
public:
    using WindowId = dblclick_capture::WindowId;
    using WindowSet = std::unordered_set<WindowId>;

    // What the hook reads of the world; the defaults are the real ones.
    struct Options {
        Options();
        std::unique_ptr<dblclick_capture::Backend> backend;  // null: none
        std::int64_t own_process = 0;
        std::function<std::int64_t()> wall_ms;          // pairing
        std::function<double()> monotonic_seconds;      // the 0.7 s between captures
        std::function<std::vector<WindowId>()> own_windows;  // our top-level windows (GUI thread)
        std::function<int()> double_click_ms;           // read on the GUI thread, published
    };

    static constexpr int kPollMs = 30;
    static constexpr int kRefreshMs = 1500;
    static constexpr std::chrono::milliseconds kStopWait{300};
    static constexpr double kMinGapSeconds = 0.7;
    static constexpr int kMinDoubleClickMs = dblclick_capture::PressPairing::kMinDoubleClickMs;
    static constexpr int kMaxDistance = dblclick_capture::PressPairing::kMaxDistance;
    static constexpr int kMaxAncestors = 32;

    explicit ExternalDoubleClickPasteHook(std::function<void()> on_external_double_click,
                                          QObject* parent = nullptr, Options options = Options());
    ~ExternalDoubleClickPasteHook() override;

    // Starts the watch without blocking; the outcome comes through started.
    void start();
    // Ends the watch and discards captures not yet delivered.
    void stop();
    void set_enabled(bool enabled);
    // Busy also disables; not busy enables.
    void set_busy(bool busy);

    bool enabled() const;
    bool busy() const;
    bool running() const { return _running; }

    // What the backend's watch thread calls for every press.
    void record_press(const dblclick_capture::Press& press);
    // The poll timer's work: at most one callback for every token waiting.
    void drain_click_queue();
    // The window-set timer's work.
    void refresh_app_windows();
    // Whether a window counts as not ours for the given set.
    bool is_external_window(WindowId window, const WindowSet& own) const;

signals:
    void started(bool ok);

private:
    bool _is_external_point(int x, int y) const;
    void _on_ready(bool ok, unsigned generation);
    void _emit_started(unsigned generation);

    std::function<void()> _on_external;
    Options _options;
    QTimer _poll_timer;
    QTimer _refresh_timer;
    bool _running = false;       // a watch was started and not stopped
    bool _started_emitted = false;
    unsigned _generation = 0;    // of the start whose outcome is awaited
    double _last_trigger_s = 0.0;

    // Shared with the watch thread.
    std::atomic<bool> _enabled{true};
    std::atomic<bool> _busy{false};
    std::atomic<bool> _install_ok{false};
    std::atomic<unsigned> _tokens{0};
    std::atomic<int> _double_click_ms{500};
    // Guarded by _own_windows_mu, held only to copy or swap the pointer: the
    // library's atomic shared_ptr leaves a reader's copy unordered with the
    // next store (its reader unlocks relaxed), which the thread check reports.
    mutable std::mutex _own_windows_mu;
    std::shared_ptr<const WindowSet> _own_windows;

    // The watch thread's alone.
    dblclick_capture::PressPairing _pairing;
};

namespace external_double_click_paste {

// Whether this machine has a capture backend (the switch is offered only
// then).
bool capture_supported();

// Sends Ctrl+C to the program in front from the worker "external-ctrl-c"
// (after `delay_before_copy` seconds, then 0.08 s for the other program to
// fill the clipboard) and calls `on_done` on the GUI thread, unless the
// application object is gone by then. `clipboard_changed` is false when
// the clipboard is provably as it was at the call: the other program
// ignored the keys or had nothing selected, and what is there is someone
// else's older text. Without a backend the waits still pass.
void run_external_copy_async(std::function<void(bool clipboard_changed)> on_done, double delay_before_copy = 0.12);

}  // namespace external_double_click_paste
