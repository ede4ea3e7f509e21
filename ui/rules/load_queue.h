// The background loads of one list on a screen, all through one rule.
//
// Loads are numbered as they are sent; only the newest load's reply or
// failure reaches the screen, so a late answer never paints over a newer
// one and an older failure never puts "加载失败" over the list now shown.
// One load runs at a time: a load asked for while one runs is kept (the
// newest asked replaces an older kept one) and sent when the running one
// ends, never dropped. A reply is applied with the parameters its own
// request carried, never with what the widgets hold when it lands. A reply
// for the same parameters as the request kept behind it is shown too (it is
// newer than what the screen shows), and the kept request still goes, so a
// list reloaded faster than its round trip still moves; a reply for other
// parameters is dropped, and so is a failure while any request is kept (the
// kept one answers it). Parameters compare with their `operator==`.
//
// `fetch` runs on a worker thread: it must capture nothing of the screen
// (services by shared_ptr, values by copy). `apply` and `fail` run on the
// GUI thread, only while the owner lives.
#pragma once

#include "services/api_worker.h"

#include <QObject>
#include <QPointer>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace load_queue {

template <class P, class R>
class LoadQueue {
    static_assert(std::equality_comparable<P>, "a load's parameters must compare with ==");

public:
    using Fetch = std::function<R(const P&)>;
    using Apply = std::function<void(const P&, R&)>;
    using Fail = std::function<void(const P&, std::exception_ptr)>;
    using Started = std::function<void(const P&)>;

    LoadQueue(QObject* owner, Fetch fetch, Apply apply, Fail fail = {})
        : _st(std::make_shared<State>()) {
        _st->owner = owner;
        _st->fetch = std::move(fetch);
        _st->apply = std::move(apply);
        _st->fail = std::move(fail);
    }
    LoadQueue(const LoadQueue&) = delete;
    LoadQueue& operator=(const LoadQueue&) = delete;
    ~LoadQueue() { _st->owner = nullptr; }

    // Told with the parameters of every load as it is sent (a busy state, a spinner).
    void on_started(Started started) { _st->started = std::move(started); }

    // A load with `p`: sent now when none runs, else kept and sent once the running one ends.
    void request(P p) {
        _st->kept = std::move(p);
        send_kept(_st);
    }

    // The running load's reply and failure are dropped (what it read predates a
    // change the screen made); a kept request still goes.
    void drop_running() {
        if (_st->running) _st->dropped = _st->number;
    }

    // Nothing of the running or the kept load reaches the screen (it moved on or closed).
    void cancel() {
        _st->kept.reset();
        drop_running();
    }

    bool loading() const { return _st->running; }
    // Whether a load waits to go next. Inside `apply` it is one for the same
    // parameters as the reply applied: what waits for a burst's end waits on.
    bool has_kept() const { return _st->kept.has_value(); }
    // How many loads were sent so far (the newest one's number).
    long long sent() const { return _st->number; }
    // The parameters of the load kept to go next, if any (a screen may fold a new request into them).
    const std::optional<P>& kept() const { return _st->kept; }
    // The parameters of the running load, if one runs.
    const std::optional<P>& running_params() const { return _st->running_params; }

private:
    struct State {
        QPointer<QObject> owner;
        Fetch fetch;
        Apply apply;
        Fail fail;
        Started started;
        std::optional<P> kept;
        std::optional<P> running_params;
        bool running = false;
        long long number = 0;
        long long dropped = 0;
    };

    static void send_kept(const std::shared_ptr<State>& st) {
        if (st->running || !st->kept || !st->owner) return;
        P p = std::move(*st->kept);
        st->kept.reset();
        const long long n = ++st->number;
        st->running = true;
        st->running_params = p;
        if (st->started) st->started(p);
        std::weak_ptr<State> weak = st;
        Fetch fetch = st->fetch;
        api_worker::run_api_task(
            [fetch, p] { return fetch(p); },
            [weak, n, p](R result) {
                const std::shared_ptr<State> s = weak.lock();
                if (!s) return;
                if (!finish(s, n, &p)) return;
                try {
                    if (s->apply) s->apply(p, result);
                } catch (...) {
                    send_kept(s);
                    throw;
                }
                send_kept(s);
            },
            [weak, n, p](std::exception_ptr error) {
                const std::shared_ptr<State> s = weak.lock();
                if (!s) return;
                if (!finish(s, n, nullptr)) return;
                try {
                    if (s->fail) s->fail(p, error);
                } catch (...) {
                    send_kept(s);
                    throw;
                }
                send_kept(s);
            },
            st->owner.data());
    }

    // Ends load `n`; whether its answer may reach the screen. `replied` holds
    // the parameters of a reply (null: a failure). A dropped load, a failure
    // or a reply with a request for other parameters kept behind it is
    // superseded: the kept one goes. A reply with the same parameters kept
    // behind it is shown first; the caller sends the kept one after it.
    static bool finish(const std::shared_ptr<State>& st, long long n, const P* replied) {
        if (n != st->number) return false;
        st->running = false;
        st->running_params.reset();
        if (st->dropped == n || (st->kept && !(replied && *st->kept == *replied))) {
            send_kept(st);
            return false;
        }
        return true;
    }

    std::shared_ptr<State> _st;
};

}  // namespace load_queue
