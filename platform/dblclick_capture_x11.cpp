// The X11 backend: raw button presses of XInput 2 on the root window, read
// on a connection of its own by a thread that polls it together with a
// wake-up pipe (so that stop ends it at once, not at the next press). The
// thread calls nothing of Qt; the double-click time is published to it.
#include "platform/dblclick_capture.h"

#if defined(__linux__) && defined(TALLIMER_HAVE_XCB_CAPTURE)

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <poll.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

namespace dblclick_capture {

namespace {

// Frees a reply or event that xcb allocated with malloc when the scope ends, on early returns and
// breaks too. Copying is off so that no pointer is freed twice; a null reply, meaning a failed
// request, is allowed and tests false.
template <typename T>
struct FreeReply {
    T* p;
    explicit FreeReply(T* reply) : p(reply) {}
    ~FreeReply() { std::free(p); }
    FreeReply(const FreeReply&) = delete;
    FreeReply& operator=(const FreeReply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    FreeReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The XInput major opcode when the server speaks XInput 2.2 or later.
std::optional<uint8_t> xinput2_opcode(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) return std::nullopt;
    // The version request also announces 2.2 as what this client speaks, which XInput 2 expects
    // before its other requests. Answers of 2.1 or lower are refused, 2.2 and 3.0 accepted.
    FreeReply<xcb_input_xi_query_version_reply_t> v(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!v || v->major_version < 2 || (v->major_version == 2 && v->minor_version < 2)) return std::nullopt;
    return ext->major_opcode;
}

// Only the X11 platform of Qt gives our windows X window ids.
bool on_x11() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && QGuiApplication::platformName() == QLatin1String("xcb");
}

// start(), stop() and the destructor share _watch, _finished and _thread_running without a lock,
// so they must not run at the same time; the watch thread works on its own reference to the Watch
// instead. Two connections are in use: one local to run() for the events, and the one from query()
// for the window lookups.
class X11Backend : public Backend {
public:
    ~X11Backend() override {
        stop(std::chrono::milliseconds(0));
        // A thread that outlived stop still calls into its owner's fields
        // until it has seen the flag: wait for it before they go.
        for (auto& f : _finished) f.wait();
        if (_query) xcb_disconnect(_query);
    }

    bool start(std::function<void(bool)> on_ready, std::function<void(const Press&)> on_press) override {
        // A watch that failed to get in place still counts as running: stop() must come before the
        // next start().
        if (_thread_running) return false;
        auto state = std::make_shared<Watch>();
        if (pipe2(state->wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        state->on_ready = std::move(on_ready);
        state->on_press = std::move(on_press);
        _watch = state;
        std::promise<void> done;
        _finished.push_back(done.get_future().share());
        try {
            // Detached, so that stop() can give up waiting; the shared future tells the destructor
            // when run() is over. The thread uses `this` through query(), hence the wait there.
            // on_ready may run before start() has returned.
            std::thread([this, state, done = std::move(done)]() mutable {
                run(*state);
                done.set_value();
            }).detach();
        } catch (...) {
            _finished.pop_back();
            _watch.reset();
            return false;
        }
        _thread_running = true;
        return true;
    }

    void stop(std::chrono::milliseconds wait) override {
        if (!_watch) return;
        // Flag first, then the byte: the poll woken by it finds the flag set. The byte is never
        // read, so the pipe stays readable and a later poll returns at once as well.
        _watch->stop.store(true);
        const char byte = 1;
        (void)!write(_watch->wake[1], &byte, 1);
        if (!_finished.empty()) _finished.back().wait_for(wait);
        // Drops only this reference: a thread that outlasted the wait keeps its Watch and the pipe
        // open, and a new start() gets a Watch of its own.
        _watch.reset();
        _thread_running = false;
    }

    // The queries run on the watch thread inside on_press, on its own
    // connection (xcb is thread-safe; this keeps them off the GUI's).
    WindowId window_at(int x, int y) override {
        xcb_connection_t* c = query();
        if (!c) return 0;
        xcb_window_t root = _root;
        xcb_window_t w = root;
        // Each step asks which child of w lies under the point and goes down into it, from a
        // top-level frame through the client to the innermost window. 64 steps bound the walk. A
        // window that vanishes on the way ends it at the last one found.
        for (int depth = 0; depth < 64; ++depth) {
            FreeReply<xcb_translate_coordinates_reply_t> r(xcb_translate_coordinates_reply(
                c, xcb_translate_coordinates(c, root, w, static_cast<int16_t>(x), static_cast<int16_t>(y)), nullptr));
            if (!r || r->child == XCB_WINDOW_NONE) break;
            w = r->child;
        }
        return w == root ? 0 : w;
    }

    std::int64_t window_process(WindowId window) override {
        xcb_connection_t* c = query();
        if (!c || !window) return 0;
        // Only top-level client windows carry the process: read it from the
        // nearest ancestor that has it.
        xcb_window_t w = static_cast<xcb_window_t>(window);
        // For a click in a button whose own window has no pid, the first round finds nothing,
        // parent_of() gives the window around it, and the second round reads the property there.
        // parent_of() returns 0 for a top-level window, which ends the loop.
        for (int depth = 0; depth < 64 && w && w != _root; ++depth) {
            FreeReply<xcb_get_property_reply_t> p(xcb_get_property_reply(
                c, xcb_get_property(c, 0, w, _net_wm_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
            if (p && p->format == 32 && xcb_get_property_value_length(p.p) >= 4) {
                std::uint32_t pid = 0;
                std::memcpy(&pid, xcb_get_property_value(p.p), 4);
                return pid;
            }
            w = static_cast<xcb_window_t>(parent_of(w));
        }
        return 0;
    }

    WindowId parent_of(WindowId window) override {
        xcb_connection_t* c = query();
        if (!c || !window) return 0;
        FreeReply<xcb_query_tree_reply_t> t(
            xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(window)), nullptr));
        // A direct child of the root counts as the top, so callers never get the root itself.
        if (!t || t->parent == _root) return 0;
        return t->parent;
    }

    int double_click_ms() override { return _double_click_ms.load(); }
    void publish_double_click_ms(int ms) override { _double_click_ms.store(ms); }

private:
    // Shared by the backend and its thread; the pipe closes with the last reference, so neither
    // side writes to or polls a closed descriptor.
    struct Watch {
        std::atomic<bool> stop{false};
        int wake[2] = {-1, -1};
        std::function<void(bool)> on_ready;
        std::function<void(const Press&)> on_press;
        ~Watch() {
            for (int fd : wake)
                if (fd >= 0) close(fd);
        }
    };

    xcb_connection_t* query() {
        // Runs once even when threads ask together, and sets _root and _net_wm_pid before any
        // caller goes on. A failed connect is not retried: _query stays null and the lookups
        // return 0.
        std::call_once(_query_once, [this] {
            xcb_connection_t* c = xcb_connect(nullptr, nullptr);
            if (xcb_connection_has_error(c)) {
                xcb_disconnect(c);
                return;
            }
            _root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            _net_wm_pid = intern(c, "_NET_WM_PID");
            _query = c;
        });
        return _query;
    }

    // Ids of the devices the server uses for XTEST input, known by their names. Without an answer
    // the set is empty and no press counts as injected.
    static std::unordered_set<uint16_t> xtest_devices(xcb_connection_t* c) {
        std::unordered_set<uint16_t> ids;
        FreeReply<xcb_input_xi_query_device_reply_t> r(
            xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
        if (!r) return ids;
        for (auto it = xcb_input_xi_query_device_infos_iterator(r.p); it.rem; xcb_input_xi_device_info_next(&it)) {
            const std::string name(xcb_input_xi_device_info_name(it.data),
                                   static_cast<size_t>(xcb_input_xi_device_info_name_length(it.data)));
            if (name.find("XTEST") != std::string::npos) ids.insert(it.data->deviceid);
        }
        return ids;
    }

    void run(Watch& watch) {
        // Set before on_ready is called, so that an exception thrown by the callback itself does
        // not cause a second report below.
        bool reported = false;
        xcb_connection_t* c = nullptr;
        try {
            c = xcb_connect(nullptr, nullptr);
            const std::optional<uint8_t> opcode =
                xcb_connection_has_error(c) ? std::nullopt : xinput2_opcode(c);
            // query() is opened here already: without it the lookups made inside on_press would
            // find nothing, so the watch reports failure.
            if (!opcode || !query()) {
                reported = true;
                watch.on_ready(false);
                xcb_disconnect(c);
                return;
            }
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            // The request wants its mask words right behind the head; the 1 is the number of those
            // words.
            struct {
                xcb_input_event_mask_t head;
                uint32_t mask;
            } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
            // The check waits for the server's verdict, so on_ready(true) means the selection is
            // really in place.
            xcb_generic_error_t* err = xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 1, &select.head));
            const std::unordered_set<uint16_t> xtest = xtest_devices(c);
            reported = true;
            watch.on_ready(err == nullptr);
            if (err) {
                std::free(err);
                xcb_disconnect(c);
                return;
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {watch.wake[0], POLLIN, 0}};
            while (!watch.stop.load() && !xcb_connection_has_error(c)) {
                // Ask xcb before poll(): waiting for a reply can move events from the socket into
                // xcb's own queue, where poll() does not see them.
                xcb_generic_event_t* ev = xcb_poll_for_event(c);
                if (!ev) {
                    // No timeout: the loop sleeps until the server or stop() has something. A
                    // signal only repeats the round.
                    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
                    continue;
                }
                FreeReply<xcb_generic_event_t> hold(ev);
                // The top bit only marks events sent by a client. Events of many extensions share
                // the generic type, so the opcode has to match as well.
                if ((ev->response_type & 0x7f) != XCB_GE_GENERIC) continue;
                auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
                if (ge->extension != *opcode || ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS) continue;
                auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(ev);
                if (raw->detail != 1) continue;  // left button only
                // A raw event has no position: where the pointer is now.
                FreeReply<xcb_query_pointer_reply_t> ptr(
                    xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
                if (!ptr || watch.stop.load()) continue;
                Press p;
                p.x = ptr->root_x;
                p.y = ptr->root_y;
                p.left = true;
                // Master devices were selected, so deviceid would name the master; sourceid is the
                // device behind it, which the XTEST set lists.
                p.injected = xtest.count(raw->sourceid) > 0;
                watch.on_press(p);
            }
        } catch (...) {
            // Ends this watch quietly; the owner hears of it only if it had
            // heard nothing yet.
            if (!reported) {
                try {
                    watch.on_ready(false);
                } catch (...) {
                }
            }
        }
        if (c) xcb_disconnect(c);
    }

    std::shared_ptr<Watch> _watch;
    std::vector<std::shared_future<void>> _finished;
    bool _thread_running = false;
    std::once_flag _query_once;
    xcb_connection_t* _query = nullptr;
    xcb_window_t _root = XCB_WINDOW_NONE;
    xcb_atom_t _net_wm_pid = XCB_ATOM_NONE;
    std::atomic<int> _double_click_ms{400};
};

bool probe() {
    if (!on_x11()) return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = !xcb_connection_has_error(c) && xinput2_opcode(c).has_value();
    xcb_disconnect(c);
    return ok;
}

// Looks the symbol up in the server's current layout, row by row: keycodes 8 to 255 give 248 rows,
// and with 7 symbols a row a match at index 322 is row 46, keycode 54. Any column counts, and 0
// means the layout has no such key.
xcb_keycode_t keycode_of(xcb_connection_t* c, xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    FreeReply<xcb_get_keyboard_mapping_reply_t> m(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr));
    if (!m) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m.p);
    const int per = m->keysyms_per_keycode;
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < per; ++i)
            if (syms[k * per + i] == sym) return static_cast<xcb_keycode_t>(setup->min_keycode + k);
    return 0;
}

}  // namespace

std::unique_ptr<Backend> make_x11_backend() {
    // One look at the server per run: the screens ask often.
    static const bool present = probe();
    if (!present || !on_x11()) return nullptr;
    return std::make_unique<X11Backend>();
}

bool x11_send_copy_keys() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    bool ok = false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
    if (ext && ext->present) {
        const xcb_keycode_t ctrl = keycode_of(c, 0xffe3);  // Control_L
        const xcb_keycode_t key_c = keycode_of(c, 0x0063);  // c
        if (ctrl && key_c) {
            const xcb_window_t none = XCB_WINDOW_NONE;
            // Ctrl goes down first and comes up last, so that c arrives as Ctrl+C and no key stays
            // pressed.
            xcb_test_fake_input(c, XCB_KEY_PRESS, ctrl, XCB_CURRENT_TIME, none, 0, 0, 0);
            xcb_test_fake_input(c, XCB_KEY_PRESS, key_c, XCB_CURRENT_TIME, none, 0, 0, 0);
            xcb_test_fake_input(c, XCB_KEY_RELEASE, key_c, XCB_CURRENT_TIME, none, 0, 0, 0);
            xcb_test_fake_input(c, XCB_KEY_RELEASE, ctrl, XCB_CURRENT_TIME, none, 0, 0, 0);
            // The requests above may still sit in xcb's buffer. This round trip sends them and
            // waits until the server has handled them before the connection closes; true tells
            // that the server answered, not that anything was copied.
            FreeReply<xcb_get_input_focus_reply_t> sync(
                xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            ok = static_cast<bool>(sync);
        }
    }
    xcb_disconnect(c);
    return ok;
}

std::optional<ClipboardStamp> x11_clipboard_stamp() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    std::optional<ClipboardStamp> out;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
    const xcb_atom_t timestamp = intern(c, "TIMESTAMP");
    const xcb_atom_t property = intern(c, "TALLIMER_CLIPBOARD_STAMP");
    FreeReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    if (owner) {
        // Already a valid answer: no owner gives {0, 0}, and an owner that refuses or is late
        // keeps stamp 0.
        out = ClipboardStamp{owner->owner, 0};
        if (owner->owner != XCB_WINDOW_NONE) {
            // The owner's own time of taking the clipboard: the same
            // program copying again keeps its window but not its time.
            const xcb_window_t win = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, win, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                              XCB_COPY_FROM_PARENT, 0, nullptr);
            // The owner writes the time into `property` on win and then sends SelectionNotify; a
            // property of NONE in that event is a refusal.
            xcb_convert_selection(c, win, clipboard, timestamp, property, XCB_CURRENT_TIME);
            xcb_flush(c);
            // An owner that does not answer soon leaves the window alone
            // to tell the copies apart.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            bool answered = false;
            while (!answered && !xcb_connection_has_error(c)) {
                xcb_generic_event_t* ev = xcb_poll_for_event(c);
                if (!ev) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count();
                    if (left <= 0) break;
                    poll(&fd, 1, static_cast<int>(left));
                    continue;
                }
                FreeReply<xcb_generic_event_t> hold(ev);
                if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
                answered = true;
                auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
                if (n->property == XCB_ATOM_NONE) break;
                FreeReply<xcb_get_property_reply_t> p(xcb_get_property_reply(
                    c, xcb_get_property(c, 1, win, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
                if (p && p->format == 32 && xcb_get_property_value_length(p.p) >= 4) {
                    std::uint32_t t = 0;
                    std::memcpy(&t, xcb_get_property_value(p.p), 4);
                    out->stamp = t;
                }
            }
        }
    }
    xcb_disconnect(c);
    return out;
}

}  // namespace dblclick_capture

#endif
