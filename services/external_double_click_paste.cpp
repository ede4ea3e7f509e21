#include "services/external_double_click_paste.h"

#include "services/handover.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#endif

namespace {

std::vector<dblclick_capture::WindowId> collect_own_windows() {
    std::vector<dblclick_capture::WindowId> out;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        // winId() would make a native window for one that has none yet; a
        // window without one cannot be under the pointer anyway.
        if (!w || !w->handle()) continue;
        const WId id = w->winId();
        if (id) out.push_back(static_cast<dblclick_capture::WindowId>(id));
    }
    return out;
}

int system_double_click_ms() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 500;
    return QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

}  // namespace

ExternalDoubleClickPasteHook::Options::Options()
    : backend(dblclick_capture::make_backend()),
      own_process(dblclick_capture::own_process()),
      wall_ms([] {
          return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
      }),
      monotonic_seconds([] {
          return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      }),
      own_windows(collect_own_windows),
      double_click_ms(system_double_click_ms) {}

ExternalDoubleClickPasteHook::ExternalDoubleClickPasteHook(std::function<void()> on_external_double_click,
                                                           QObject* parent, Options options)
    : QObject(parent), _on_external(std::move(on_external_double_click)), _options(std::move(options)) {
    _own_windows = std::make_shared<const WindowSet>();  // before the watch thread starts
    _poll_timer.setInterval(kPollMs);
    _refresh_timer.setInterval(kRefreshMs);
    connect(&_poll_timer, &QTimer::timeout, this, &ExternalDoubleClickPasteHook::drain_click_queue);
    connect(&_refresh_timer, &QTimer::timeout, this, &ExternalDoubleClickPasteHook::refresh_app_windows);
}

ExternalDoubleClickPasteHook::~ExternalDoubleClickPasteHook() {
    stop();
    // The backend joins its watch thread before the fields it calls into go.
    _options.backend.reset();
}

bool ExternalDoubleClickPasteHook::enabled() const { return _enabled.load(); }
bool ExternalDoubleClickPasteHook::busy() const { return _busy.load(); }

void ExternalDoubleClickPasteHook::set_enabled(bool enabled) { _enabled.store(enabled); }

void ExternalDoubleClickPasteHook::set_busy(bool busy) {
    _busy.store(busy);
    _enabled.store(!busy);
}

void ExternalDoubleClickPasteHook::start() {
    if (!_options.backend) {
        QTimer::singleShot(0, this, [this] { emit started(false); });
        return;
    }
    if (_running) {
        // A watch is there: its outcome once more, or, while it is still
        // awaited, the notice on its way answers this start too.
        if (_started_emitted) {
            const unsigned generation = _generation;
            QTimer::singleShot(0, this, [this, generation] {
                if (generation == _generation) emit started(_install_ok.load());
            });
        }
        return;
    }
    _running = true;
    _started_emitted = false;
    const unsigned generation = ++_generation;
    _install_ok.store(false);
    _pairing.reset();
    refresh_app_windows();
    _refresh_timer.start();
    _poll_timer.start();
    const bool thread_made = _options.backend->start(
        [this, generation](bool ok) { _on_ready(ok, generation); },
        [this](const dblclick_capture::Press& press) { record_press(press); });
    if (!thread_made) QTimer::singleShot(0, this, [this, generation] { _emit_started(generation); });
}

void ExternalDoubleClickPasteHook::_on_ready(bool ok, unsigned generation) {
    // Watch thread: one posted call, nothing else of Qt.
    _install_ok.store(ok);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        handover::post(this, [this, generation] { _emit_started(generation); });
        (void)app;
    } else {
        _emit_started(generation);
    }
}

void ExternalDoubleClickPasteHook::_emit_started(unsigned generation) {
    // A notice of a watch stopped since, or a second one of the same start.
    if (generation != _generation || _started_emitted) return;
    _started_emitted = true;
    refresh_app_windows();
    emit started(_running && _install_ok.load());
}

void ExternalDoubleClickPasteHook::stop() {
    if (!_options.backend) return;
    _poll_timer.stop();
    _refresh_timer.stop();
    if (_running) _options.backend->stop(kStopWait);
    _running = false;
    ++_generation;  // a late outcome of this watch is not reported
    _install_ok.store(false);
    _tokens.store(0);
}

void ExternalDoubleClickPasteHook::refresh_app_windows() {
    const std::vector<WindowId> ids = _options.own_windows ? _options.own_windows() : std::vector<WindowId>{};
    std::shared_ptr<const WindowSet> fresh = std::make_shared<const WindowSet>(ids.begin(), ids.end());
    {
        std::lock_guard lk(_own_windows_mu);
        _own_windows.swap(fresh);
    }  // the old set is freed here, outside the lock
    if (_options.double_click_ms) {
        const int ms = _options.double_click_ms();
        _double_click_ms.store(ms);
        if (_options.backend) _options.backend->publish_double_click_ms(ms);
    }
}

void ExternalDoubleClickPasteHook::record_press(const dblclick_capture::Press& press) {
    // Watch thread, every press of the desktop: no wait, no Qt (the one lock
    // is held for a pointer's copy).
    try {
        if (!press.left) return;
        if (press.injected && !dblclick_capture::accept_injected_for_tests()) return;
        if (_busy.load() || !_enabled.load()) return;
        const std::int64_t now_ms = _options.wall_ms();
        int system_ms = _double_click_ms.load();
        if (_options.backend) system_ms = _options.backend->double_click_ms();
        if (_pairing.add(press, now_ms, system_ms) && _is_external_point(press.x, press.y)) {
            _pairing.consume();
            _tokens.fetch_add(1);
        }
    } catch (...) {
        // A failing query costs this press, never the watch.
    }
}

bool ExternalDoubleClickPasteHook::_is_external_point(int x, int y) const {
    if (!_options.backend) return true;
    std::shared_ptr<const WindowSet> own;
    {
        std::lock_guard lk(_own_windows_mu);
        own = _own_windows;
    }
    return is_external_window(_options.backend->window_at(x, y), *own);
}

bool ExternalDoubleClickPasteHook::is_external_window(WindowId window, const WindowSet& own) const {
    if (window == 0 || !_options.backend) return true;
    const std::int64_t pid = _options.backend->window_process(window);
    if (pid == 0 || pid != _options.own_process) return true;
    if (own.count(window)) return false;
    WindowId w = window;
    for (int i = 0; i < kMaxAncestors; ++i) {
        w = _options.backend->parent_of(w);
        if (w == 0) return true;
        if (own.count(w)) return false;
    }
    return true;
}

void ExternalDoubleClickPasteHook::drain_click_queue() {
    if (_busy.load() || !_enabled.load()) {
        _tokens.store(0);
        return;
    }
    // Any number of double-clicks waiting at one tick make one capture.
    if (_tokens.exchange(0) == 0) return;
    const double now = _options.monotonic_seconds();
    // A gap of exactly the minimum counts as enough, whatever the rounding.
    if (now - _last_trigger_s < kMinGapSeconds - 1e-9) return;
    _last_trigger_s = now;
    if (_on_external) _on_external();
}

namespace external_double_click_paste {

bool capture_supported() { return dblclick_capture::available(); }

namespace {

// The clipboard's state, read on the GUI thread. Held by us counts as one
// state of its own (asking the system would need this very thread).
struct ClipboardState {
    bool ours = false;
    std::optional<dblclick_capture::ClipboardStamp> stamp;
};

ClipboardState clipboard_state() {
    ClipboardState state;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return state;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return state;
    state.ours = clipboard->ownsClipboard();
    if (!state.ours && dblclick_capture::available()) state.stamp = dblclick_capture::clipboard_stamp();
    return state;
}

bool changed_between(const ClipboardState& before, const ClipboardState& after) {
    if (before.ours && after.ours) return false;
    if (before.ours != after.ours) return true;
    // Not ours either time: unchanged only when the system says so.
    if (!before.stamp || !after.stamp) return true;
    return !(*before.stamp == *after.stamp);
}

}  // namespace

namespace {

void post_completion(std::function<void(bool)> on_done, const ClipboardState& before) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    handover::post(app, [on_done = std::move(on_done), before] {
        // Read again now, not from a change notice that may come later.
        const bool changed = changed_between(before, clipboard_state());
        if (on_done) on_done(changed);
    });
}

}  // namespace

void run_external_copy_async(std::function<void(bool clipboard_changed)> on_done, double delay_before_copy) {
    const ClipboardState before = clipboard_state();
    // Decided here: the keys go only to the windowing system we watch.
    const bool send_keys = dblclick_capture::available();
    const auto delay = std::chrono::duration<double>(delay_before_copy < 0 ? 0 : delay_before_copy);
    auto work = [on_done, before, delay, send_keys]() mutable {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "external-ctrl-c");
#endif
        // The completion still comes after it: the owner's busy mark ends there.
        dblclick_capture::copy_from_front(delay, send_keys);
        post_completion(std::move(on_done), before);
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (...) {
        // No thread: nothing was sent, and the owner still hears back.
        post_completion(std::move(on_done), before);
    }
}

}  // namespace external_double_click_paste
