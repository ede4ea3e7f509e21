#include "services/ui_io.h"

#include "services/api_worker.h"
#include "services/local_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>

namespace ui_io {

namespace {

int depth = 0;  // GUI thread only

struct Box {
    bool done = false;
    std::any result;
    std::exception_ptr exc;
    QEventLoop loop;
};

}  // namespace

int waiting_depth() { return depth; }

std::any run_io_with_events_any(std::function<std::any()> fn, std::int64_t timeout_ms) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return fn();

    auto box = std::make_shared<Box>();
    // The handlers hold the record weakly: after a time-out the caller has
    // returned and a late end of the job must touch nothing of it.
    std::weak_ptr<Box> weak = box;
    api_worker::run_api_task_any(
        std::move(fn),
        [weak](std::any& value) {
            if (auto b = weak.lock()) {
                b->result = std::move(value);
                b->done = true;
                b->loop.quit();
            }
        },
        [weak](std::exception_ptr error) {
            if (auto b = weak.lock()) {
                b->exc = std::move(error);
                b->done = true;
                b->loop.quit();
            }
        });

    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &box->loop, &QEventLoop::quit);
    timer.start(static_cast<int>(std::clamp<std::int64_t>(timeout_ms, 1, INT_MAX)));

    ++depth;
    box->loop.exec();
    --depth;
    timer.stop();

    if (!box->done) throw IoTimeoutError();
    if (box->exc) std::rethrow_exception(box->exc);
    return std::move(box->result);
}

void flush_local_store_async(QObject* parent, std::function<void()> on_done) {
    auto done = [on_done] {
        if (on_done) on_done();
    };
    api_worker::run_api_task(
        [] {
            if (local_store::is_open()) local_store::flush_store();
        },
        done, [done](std::exception_ptr) { done(); }, parent);
}

}  // namespace ui_io
