#include "services/api_worker.h"

#include "platform/call_stack.h"

#include <QCoreApplication>
#include <QMetaType>

#include <cxxabi.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace api_worker {

namespace {

struct Registry {
    std::mutex mu;
    std::unordered_set<ApiWorker*> live;
    QCoreApplication* hooked_app = nullptr;
    std::chrono::milliseconds quit_wait{5000};
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static destructor
    return *r;
}

std::mutex exit_mu;
std::optional<int> exit_code;

void on_app_destroyed() {
    std::chrono::milliseconds wait;
    {
        auto& r = registry();
        std::lock_guard lk(r.mu);
        wait = r.quit_wait;
        r.hooked_app = nullptr;
    }
    _shutdown_workers(wait);
}

// Hooks the quit handling into the current application object, once per object.
void hook_app(QCoreApplication* app) {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    if (r.hooked_app == app) return;
    r.hooked_app = app;
    qAddPostRoutine(&on_app_destroyed);
}

// Writes what escaped a callback to standard error.
void report_callback_error(const char* which) {
    std::string kind = call_stack::current_exception_type_name();
    if (kind.empty()) kind = "unknown";
    std::string what;
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "Traceback (background task %s callback):\n  %s: %s\n", which, kind.c_str(), what.c_str());
    std::fflush(stderr);
}

void request_exit(int code) {
    {
        std::lock_guard lk(exit_mu);
        if (!exit_code) exit_code = code;
    }
    QCoreApplication::exit(code);
}

// Runs one callback: ordinary errors are reported and swallowed, an exit
// request ends the program's event loops.
template <class Call>
void guarded(const char* which, Call&& call) {
    try {
        call();
    } catch (const ExitRequest& e) {
        request_exit(e.code());
    } catch (...) {
        report_callback_error(which);
    }
}

const int registered_types = [] {
    qRegisterMetaType<std::shared_ptr<std::any>>();
    qRegisterMetaType<std::exception_ptr>();
    return 0;
}();

}  // namespace

std::optional<int> exit_requested() {
    std::lock_guard lk(exit_mu);
    return exit_code;
}

void reset_exit_request_for_tests() {
    std::lock_guard lk(exit_mu);
    exit_code.reset();
}

ApiWorker::ApiWorker(TaskFn fn, QObject* parent) : QThread(parent), _fn(std::move(fn)) {
    (void)registered_types;
    // Our threads' names stay apart from Qt's own (the sanitized test mains
    // leave threads of Qt's alone).
    setObjectName(QStringLiteral("tm: task"));
    // Last: the lock publishes the finished object (event()).
    auto& r = registry();
    std::lock_guard lk(r.mu);
    r.live.insert(this);
}

ApiWorker::~ApiWorker() {
    // Ended, or in its last steps (Qt's end of the thread).
    wait();
    _end.reached();
    auto& r = registry();
    std::lock_guard lk(r.mu);
    r.live.erase(this);
}

bool ApiWorker::event(QEvent* e) {
    // A worker made on a task's own thread reaches this thread only through
    // Qt's queue; the constructor published it under the registry's lock,
    // taken here before anything of the object is read (the lock of
    // _handover reads its mutex before it orders anything).
    { std::lock_guard published(registry().mu); }
    { std::lock_guard lk(_handover); }
    return QThread::event(e);
}

void ApiWorker::run() {
    // Deleted once the thread is through (its last step posts it), unless
    // the quit handling has left it behind meanwhile.
    _end.mark_at_exit([this] {
        handover::post(this, [this] {
            auto& r = registry();
            std::lock_guard lk(r.mu);
            if (r.live.count(this)) deleteLater();
        });
    });
    std::shared_ptr<std::any> value;
    std::exception_ptr error;
    try {
        value = std::make_shared<std::any>(_fn());
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    // The work's captures go with the thread, not with the GUI thread's
    // deferred deletion.
    try {
        _fn = nullptr;
    } catch (...) {
    }
    std::lock_guard lk(_handover);
    handover::QtQueuing queuing;
    if (error)
        emit failed(std::move(error));
    else
        emit succeeded(std::move(value));
}

bool _widget_alive(const std::optional<QPointer<QObject>>& obj) {
    if (!obj) return true;
    return !obj->isNull();
}

ApiWorker* run_api_task_any(TaskFn fn, SuccessFn on_success, ErrorFn on_error, QObject* parent) {
    QCoreApplication* app = QCoreApplication::instance();
    std::optional<QPointer<QObject>> owner;
    if (parent) owner = QPointer<QObject>(parent);

    auto* worker = new ApiWorker(std::move(fn));
    if (app) {
        hook_app(app);
        // The worker object always lives on the GUI thread, whichever thread
        // starts the task, so its queued callbacks and its deletion run there.
        if (worker->thread() != app->thread()) worker->moveToThread(app->thread());
    } else if (parent && parent->thread() == worker->thread()) {
        worker->setParent(parent);
    }

    QObject::connect(
        worker, &ApiWorker::succeeded, worker,
        [worker, owner, cb = std::move(on_success)](std::shared_ptr<std::any> value) {
            if (!_widget_alive(owner) || !cb) return;
            guarded("success", [&] { cb(*value); });
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &ApiWorker::failed, worker,
        [worker, owner, cb = std::move(on_error)](std::exception_ptr error) {
            if (!_widget_alive(owner) || !cb) return;
            guarded("error", [&] { cb(error); });
        },
        Qt::QueuedConnection);
    worker->start();
    return worker;
}

std::size_t live_worker_count() {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    return r.live.size();
}

void set_quit_wait(std::chrono::milliseconds wait) {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    r.quit_wait = wait;
}

std::size_t _shutdown_workers(std::chrono::milliseconds wait) {
    std::vector<ApiWorker*> workers;
    {
        auto& r = registry();
        std::lock_guard lk(r.mu);
        workers.assign(r.live.begin(), r.live.end());
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t left = 0;
    for (ApiWorker* w : workers) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() < 0) remaining = std::chrono::milliseconds(0);
        if (w->wait(QDeadlineTimer(remaining.count()))) {
            // Ended: its callbacks can no longer be delivered anyway.
            delete w;
            continue;
        }
        // Still running: cut it off from its callbacks and its deletion and
        // let it end with the process. Destroying it would abort.
        QObject::disconnect(w, nullptr, nullptr, nullptr);
        if (w->parent() && w->thread() == QThread::currentThread()) w->setParent(nullptr);
        {
            auto& r = registry();
            std::lock_guard lk(r.mu);
            r.live.erase(w);
        }
        ++left;
    }
    return left;
}

}  // namespace api_worker
