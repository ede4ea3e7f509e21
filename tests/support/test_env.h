// Environment every test program runs with, whatever started it: tests never
// write a key secret into the real home folder, and they can find the shipped
// files of the source tree.
#pragma once

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
// The thread-sanitized build kind: a report fails the test at once. Qt, libcurl,
// SQLite and OpenSSL are not instrumented; their own locking is seen through
// the intercepted pthread calls. Included by the test mains only.
extern "C" __attribute__((used, visibility("default"))) const char* __tsan_default_options() {
    // The crash tests fork a child of a process that has threads already.
    // What is not our code's own is suppressed in the one file, tests/tsan.supp.
    return "halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=" TALLIMER_TSAN_SUPPRESSIONS;
}

#include <QMetaMethod>
#include <QObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tsan_mains {
// The next definition (Qt's, libc's) of what is redefined here, looked up at
// its first call and kept in `slot`. Relaxed: a thread-safe static would
// order every later caller after the first one, for the tool as well, and
// hide a race between what they did before and after the call.
template <typename Fn>
inline Fn next_definition(std::atomic<void*>& slot, const char* name) {
    void* fn = slot.load(std::memory_order_relaxed);
    if (!fn) {
        fn = dlsym(RTLD_NEXT, name);
        slot.store(fn, std::memory_order_relaxed);
    }
    return reinterpret_cast<Fn>(fn);
}
}  // namespace tsan_mains

// Qt starts a QProcess child with clone(CLONE_VM | CLONE_VFORK): the child
// runs in the parent's memory and on its thread's tool state until it execs,
// which the tool does not intercept, and the thread that started it is seen
// out of order from then on. Here such a clone is a fork(), which the tool
// handles, with the pidfd Qt asked for opened after it; the child does the
// same as before (Qt starts it this way where pidfds are missing).
extern "C" __attribute__((used, visibility("default"))) int clone(int (*fn)(void*), void* stack, int flags,
                                                                    void* arg, ...) {
    va_list ap;
    va_start(ap, arg);
    pid_t* parent_tid = va_arg(ap, pid_t*);
    void* tls = va_arg(ap, void*);
    pid_t* child_tid = va_arg(ap, pid_t*);
    va_end(ap);
    if ((flags & (CLONE_VM | CLONE_VFORK)) == (CLONE_VM | CLONE_VFORK) && !(flags & CLONE_THREAD) &&
        (flags & 0xff) == SIGCHLD) {
        const pid_t pid = fork();
        if (pid == 0) _exit(fn(arg));
        if (pid < 0) return -1;
        if (flags & CLONE_PIDFD) {
            const int fd = int(syscall(SYS_pidfd_open, pid, 0));
            if (fd < 0) {
                const int error = errno;
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                errno = error;
                return -1;
            }
            *reinterpret_cast<int*>(parent_tid) = fd;
        }
        return pid;
    }
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static std::atomic<void*> real;
    return tsan_mains::next_definition<Clone>(real, "clone")(fn, stack, flags, arg, parent_tid, tls, child_tid);
}

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace tsan_mains {

// Threads started in this process, and how many of them were left alone;
// written out as it exits, so a run shows which programs start threads.
inline std::atomic<int> threads_started{0};
inline std::atomic<int> threads_left_alone{0};
inline const pid_t main_pid = getpid();

// Whether the code at `pc` is Qt's own (one of its libraries or plug-ins).
inline bool in_qt(const void* pc) {
    Dl_info where{};
    return dladdr(pc, &where) && where.dli_fname && strstr(where.dli_fname, "/libQt6");
}

// This thread's accesses are left alone (one of Qt's or GStreamer's own);
// ended as the thread exits (its thread-local objects go before the tool's
// end of the thread): a thread may not end with ignores on.
struct LeftAlone {
    bool on = false;
    ~LeftAlone() {
        if (on) __tsan_ignore_thread_end();
    }
};
inline thread_local LeftAlone left_alone;

// Our code on such a thread (a test's work on Qt's pool, a slot without a
// context object on a media object's signal) is checked as anywhere else.
struct Checked {
    const bool lifted = left_alone.on;
    Checked() {
        if (lifted) __tsan_ignore_thread_end();
    }
    ~Checked() {
        if (lifted) __tsan_ignore_thread_begin();
    }
    Checked(const Checked&) = delete;
    Checked& operator=(const Checked&) = delete;
};

// Qt hands a runnable or a slot over to the thread that runs it under its
// own locks; the wrappers below keep that order as the tool sees it, each
// on its own: what was done before a wrapper was made is released on the
// wrapper and acquired where it runs (so what the work's captures hold is
// seen as written before). Nothing else is ordered, unrelated work and two
// calls of one slot among them: one lock for all would order any checked
// work after any other, and hide a race between them.
class Order {
public:
    Order() = default;
    Order(const Order&) = delete;
    Order& operator=(const Order&) = delete;
    void made() { __tsan_release(&_made); }
    void run() { __tsan_acquire(&_made); }
    // A call's end, seen where the wrapper goes.
    void ran() { __tsan_release(&_ran); }
    void gone() { __tsan_acquire(&_ran); }

private:
    char _made = 0;
    char _ran = 0;
};

class CheckedRunnable final : public QRunnable {
public:
    explicit CheckedRunnable(QRunnable* inner) : _inner(inner) {
        setAutoDelete(true);
        _order.made();
    }
    void run() override {
        Checked checked;
        _order.run();
        const bool own = _inner->autoDelete();
        _inner->run();
        if (own) delete _inner;
    }

private:
    QRunnable* _inner;
    Order _order;
};

inline QRunnable* checked(QRunnable* r, const void* caller) {
    return r && !in_qt(caller) ? new CheckedRunnable(r) : r;
}
inline std::function<void()> checked(std::function<void()> fn, const void* caller) {
    if (!fn || in_qt(caller)) return fn;
    auto order = std::make_shared<Order>();
    std::function<void()> wrapped = [fn = std::move(fn), order] {
        Checked checked;
        order->run();
        fn();
    };
    order->made();
    return wrapped;
}

// A slot object whose calls are checked.
class CheckedSlot final : public QtPrivate::QSlotObjectBase {
public:
    explicit CheckedSlot(QtPrivate::QSlotObjectBase* inner) : QSlotObjectBase(&impl), _inner(inner) {
        _order.made();
    }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret) {
        auto* me = static_cast<CheckedSlot*>(self);
        switch (which) {
        case Destroy:
            me->_order.gone();  // after the calls, wherever they ran
            me->_inner->destroyIfLastRef();
            delete me;
            break;
        case Call: {
            Checked checked;
            me->_order.run();
            me->_inner->call(receiver, args);
            me->_order.ran();
            break;
        }
        case Compare:
            *ret = me->_inner->compare(args);
            break;
        }
    }
    QtPrivate::QSlotObjectBase* _inner;
    Order _order;
};

// An object of Qt Multimedia (a player, an audio output, a video sink):
// their back end emits some signals on GStreamer's threads.
inline bool media_object(const QMetaObject* mo) {
    for (; mo; mo = mo->superClass()) {
        Dl_info where{};
        if (dladdr(mo, &where) && where.dli_fname && strstr(where.dli_fname, "/libQt6Multimedia")) return true;
    }
    return false;
}

// Whether the QThread::start under way on this thread was asked for by Qt's
// own code (-1: none is), and whether this thread was started so. Handed to
// the new thread with its start (which orders them), never through anything
// shared: a lock taken by every start would order each start after the one
// before for the tool, and hide a race between two threads that each start
// a thread.
inline thread_local int starting_for_qt = -1;
inline thread_local bool started_for_qt = false;
struct QtStart {
    void* (*start)(void*);
    void* arg;
};
inline void* run_qt_start(void* p) {
    const QtStart start = *static_cast<QtStart*>(p);
    delete static_cast<QtStart*>(p);
    started_for_qt = true;
    return start.start(start.arg);
}
}  // namespace tsan_mains

// Every thread start, counted (the tool's own interceptor starts it).
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern "C" __attribute__((used, visibility("default"))) int pthread_create(pthread_t* thread,
                                                                           const pthread_attr_t* attr,
                                                                           void* (*start)(void*), void* arg) noexcept {
    tsan_mains::threads_started.fetch_add(1, std::memory_order_relaxed);
    if (tsan_mains::starting_for_qt == 1) {
        auto* qt_start = new tsan_mains::QtStart{start, arg};
        const int rc = __interceptor_pthread_create(thread, attr, &tsan_mains::run_qt_start, qt_start);
        if (rc != 0) delete qt_start;
        return rc;
    }
    return __interceptor_pthread_create(thread, attr, start, arg);
}

namespace tsan_mains {
struct ThreadCount {
    ~ThreadCount() {
        if (getpid() != main_pid) return;
        fprintf(stderr, "tsan: threads started: %d, left alone: %d\n", threads_started.load(),
                threads_left_alone.load());
    }
};
inline ThreadCount thread_count;
}  // namespace tsan_mains

// Every start of a thread object, with who started it: the thread it starts
// is told whether Qt's own code did. (Qt Core starts its pool's threads from
// inside itself, out of reach: those are told by their class.)
void QThread::start(Priority priority) {
    static std::atomic<void*> real;
    const int outer = tsan_mains::starting_for_qt;
    tsan_mains::starting_for_qt = tsan_mains::in_qt(__builtin_return_address(0)) ? 1 : 0;
    tsan_mains::next_definition<void (*)(QThread*, Priority)>(real, "_ZN7QThread5startENS_8PriorityE")(this, priority);
    tsan_mains::starting_for_qt = outer;
}

// Threads Qt starts for itself hand work over under Qt's own locks (futexes
// of an uninstrumented library), so what they touch looks unordered with the
// thread that handed it over: the image conversions of Qt Gui's global pool,
// Qt Network's HTTP thread, the D-Bus connection thread, the xcb event
// reader; and GStreamer's streaming threads under the media players. The
// tool leaves their memory accesses alone; their locks are still seen. Qt and
// GStreamer name each such thread, from the thread itself, as it starts. A
// name of Qt's counts only for the thread object Qt makes under it: one of
// the class Qt's own meta-object names for it (so neither a plain QThread
// nor QThread::create's of ours, nor a class of ours), and for the network
// thread, a plain QThread, one that Qt's code started. Ours are named
// "tm: ...". A streaming thread counts only when GStreamer names it. Our code
// that still reaches such a thread is checked there (the pool's starts and
// the media objects' connections below).
extern "C" __attribute__((used, visibility("default"))) int prctl(int option, ...) {
    va_list ap;
    va_start(ap, option);
    const unsigned long a2 = va_arg(ap, unsigned long), a3 = va_arg(ap, unsigned long),
                        a4 = va_arg(ap, unsigned long), a5 = va_arg(ap, unsigned long);
    va_end(ap);
    if (option == PR_SET_NAME && a2) {
        struct Own {
            const char* name;
            const char* class_name;
        };
        static const Own qt_own[] = {{"Thread (pooled)", "QThreadPoolThread"},
                                     {"QNetworkAccessManager thread", "QThread"},
                                     {"QDBusConnectionManager", "QDBusConnectionManager"},
                                     {"QXcbEventQueue", "QXcbEventQueue"}};
        const char* name = reinterpret_cast<const char*>(a2);
        const void* caller = __builtin_return_address(0);
        // What is read to tell is Qt's (the thread object, its name), written
        // and freed under Qt's own locks.
        __tsan_ignore_thread_begin();
        const Own* own = nullptr;
        for (const Own& o : qt_own)
            if (strcmp(name, o.name) == 0) own = &o;
        // Qt's thread start names a QThread after its object.
        const QThread* thread = own && tsan_mains::in_qt(caller) ? QThread::currentThread() : nullptr;
        const QMetaObject* meta = thread ? thread->metaObject() : nullptr;
        bool theirs = thread && tsan_mains::in_qt(*reinterpret_cast<void* const*>(thread)) && tsan_mains::in_qt(meta) &&
                      strcmp(meta->className(), own->class_name) == 0 &&
                      (strcmp(own->class_name, "QThread") != 0 || tsan_mains::started_for_qt);
        // GStreamer names each streaming thread of a pipeline after its
        // element ("queue0:src"); Qt Multimedia's back end runs there too.
        Dl_info where{};
        theirs = theirs || (dladdr(caller, &where) && where.dli_fname && strstr(where.dli_fname, "libgstreamer-1.0.so"));
        __tsan_ignore_thread_end();
        if (theirs && !tsan_mains::left_alone.on) {
            tsan_mains::left_alone.on = true;
            tsan_mains::threads_left_alone.fetch_add(1, std::memory_order_relaxed);
            __tsan_ignore_thread_begin();
        }
    }
    static std::atomic<void*> real;
    return tsan_mains::next_definition<int (*)(int, ...)>(real, "prctl")(option, a2, a3, a4, a5);
}

// Work our code puts on one of Qt's pools runs checked; the pool's threads
// stay left alone for Qt's own work (the image conversions).
void QThreadPool::start(QRunnable* runnable, int priority) {
    static std::atomic<void*> real_slot;
    const auto real = tsan_mains::next_definition<void (*)(QThreadPool*, QRunnable*, int)>(
        real_slot, "_ZN11QThreadPool5startEP9QRunnablei");
    real(this, tsan_mains::checked(runnable, __builtin_return_address(0)), priority);
}
void QThreadPool::start(std::function<void()> fn, int priority) {
    static std::atomic<void*> real_slot;
    const auto real = tsan_mains::next_definition<void (*)(QThreadPool*, std::function<void()>, int)>(
        real_slot, "_ZN11QThreadPool5startESt8functionIFvvEEi");
    real(this, tsan_mains::checked(std::move(fn), __builtin_return_address(0)), priority);
}
bool QThreadPool::tryStart(QRunnable* runnable) {
    static std::atomic<void*> real_slot;
    const auto real = tsan_mains::next_definition<bool (*)(QThreadPool*, QRunnable*)>(
        real_slot, "_ZN11QThreadPool8tryStartEP9QRunnable");
    QRunnable* run = tsan_mains::checked(runnable, __builtin_return_address(0));
    if (real(this, run)) return true;
    if (run != runnable) delete run;  // not taken: the caller keeps its runnable
    return false;
}
bool QThreadPool::tryStart(std::function<void()> fn) {
    static std::atomic<void*> real_slot;
    const auto real = tsan_mains::next_definition<bool (*)(QThreadPool*, std::function<void()>)>(
        real_slot, "_ZN11QThreadPool8tryStartESt8functionIFvvEE");
    return real(this, tsan_mains::checked(std::move(fn), __builtin_return_address(0)));
}
void QThreadPool::startOnReservedThread(QRunnable* runnable) {
    static std::atomic<void*> real_slot;
    const auto real = tsan_mains::next_definition<void (*)(QThreadPool*, QRunnable*)>(
        real_slot, "_ZN11QThreadPool21startOnReservedThreadEP9QRunnable");
    real(this, tsan_mains::checked(runnable, __builtin_return_address(0)));
}
void QThreadPool::startOnReservedThread(std::function<void()> fn) {
    static std::atomic<void*> real_slot;
    const auto real = tsan_mains::next_definition<void (*)(QThreadPool*, std::function<void()>)>(
        real_slot, "_ZN11QThreadPool21startOnReservedThreadESt8functionIFvvEE");
    real(this, tsan_mains::checked(std::move(fn), __builtin_return_address(0)));
}

extern "C" void __sanitizer_print_stack_trace();
namespace tsan_mains {
// The task runner's thread class (services/api_worker.h) when `mo` is it or
// derives from it. A task emits its result (succeeded, failed) on its own
// thread while Qt queues it, and the tool leaves that thread's accesses
// alone meanwhile (handover::QtQueuing): a slot run by the emit itself would
// run there unchecked.
inline const QMetaObject* task_class(const QMetaObject* mo) {
    for (; mo; mo = mo->superClass())
        if (strcmp(mo->className(), "api_worker::ApiWorker") == 0) return mo;
    return nullptr;
}

// Ends the program as a report of the tool does (its exit code), after the
// report and the stack of the connect.
[[noreturn]] inline void end_at_connect() {
    __sanitizer_print_stack_trace();
    _exit(66);
}

// A connect to a task's own signal (`signal`, of the task class) whose slot
// would run on the task's thread: a direct one, or an automatic one whose
// receiver lives there. Reported whoever connects (a spy of Qt Test's as
// well); a queued one runs on its receiver's thread, checked there.
inline void report_task_connect(const QObject* sender, const QMetaMethod& signal, const QObject* receiver,
                                int type) {
    if (!sender || signal.methodType() != QMetaMethod::Signal || !task_class(signal.enclosingMetaObject())) return;
    const int how = type & 3;
    const bool on_task = how == Qt::DirectConnection ||
                         (how == Qt::AutoConnection && receiver && receiver->thread() == sender);
    if (!on_task) return;
    fflush(stdout);
    fprintf(stderr,
            "thread check: a slot connected to a task's signal (%s::%s, %s) would run on the task's thread "
            "inside the emit, whose accesses the tool leaves alone while Qt queues the result: connect it "
            "queued, with a context object on the GUI thread\n",
            signal.enclosingMetaObject()->className(), signal.methodSignature().constData(),
            how == Qt::DirectConnection ? "Qt::DirectConnection" : "automatic, its receiver on the task's thread");
    end_at_connect();
}
}  // namespace tsan_mains

// A slot of ours connected to a media object's signal runs on whichever
// thread emits when the connection is direct (without a context object, or
// with one and Qt::DirectConnection), a streaming thread of GStreamer among
// them: its calls are checked, whatever the connection (one that is queued
// runs on its receiver's thread, checked there anyway). One to a task's
// signal that would run on the task's thread is reported (see above).
QMetaObject::Connection QObject::connectImpl(const QObject* sender, void** signal, const QObject* receiver,
                                             void** slot, QtPrivate::QSlotObjectBase* slot_object,
                                             Qt::ConnectionType type, const int* types,
                                             const QMetaObject* sender_meta_object) {
    using Real = QMetaObject::Connection (*)(const QObject*, void**, const QObject*, void**,
                                             QtPrivate::QSlotObjectBase*, Qt::ConnectionType, const int*,
                                             const QMetaObject*);
    static std::atomic<void*> real_slot;
    const auto real = tsan_mains::next_definition<Real>(
        real_slot,
        "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
    if (const QMetaObject* task = tsan_mains::task_class(sender_meta_object)) {
        // moc's lookup of a member function's signal, as Qt's connect does it.
        int index = -1;
        void* args[] = {&index, signal};
        task->static_metacall(QMetaObject::IndexOfMethod, 0, args);
        if (index >= 0)
            tsan_mains::report_task_connect(sender, task->method(task->methodOffset() + index), receiver, type);
    }
    if (slot_object && !tsan_mains::in_qt(__builtin_return_address(0)) &&
        tsan_mains::media_object(sender_meta_object))
        slot_object = new tsan_mains::CheckedSlot(slot_object);
    return real(sender, signal, receiver, slot, slot_object, type, types, sender_meta_object);
}

// A slot connected by name (SIGNAL() and SLOT(), two QMetaMethods, or
// QMetaObject::connect's indexes) to a task's signal is reported as above.
// Such a slot runs through its receiver's meta-object,
// with no slot object to check it by: with Qt::DirectConnection to a media
// object's signal it would run on a streaming thread, left alone, unchecked.
// Our code's connects of that kind are reported, and end the program as a
// report of the tool does (its exit code); a queued or automatic one runs
// on the receiver's thread, checked there.
namespace tsan_mains {
inline void report_unchecked_connect(const QObject* sender, const QByteArray& signal, const QObject* receiver,
                                     const QByteArray& method, int type, const void* caller) {
    if (!sender || !receiver || (type & 3) != Qt::DirectConnection || in_qt(caller) ||
        !media_object(sender->metaObject()))
        return;
    fflush(stdout);
    fprintf(stderr,
            "thread check: a slot connected by name with Qt::DirectConnection to a media object's signal "
            "(%s::%s to %s::%s) would run on the back end's streaming thread, unchecked: connect a function "
            "with a context object on the GUI thread, or leave the connection to Qt\n",
            sender->metaObject()->className(), signal.constData(), receiver->metaObject()->className(),
            method.constData());
    end_at_connect();
}
// SIGNAL() and SLOT() put a digit before the signature.
inline QByteArray signature_by_name(const char* coded) {
    return coded && *coded >= '0' && *coded <= '9' ? QByteArray(coded + 1) : QByteArray(coded);
}
}  // namespace tsan_mains

QMetaObject::Connection QObject::connect(const QObject* sender, const char* signal, const QObject* receiver,
                                         const char* method, Qt::ConnectionType type) {
    using Real =
        QMetaObject::Connection (*)(const QObject*, const char*, const QObject*, const char*, Qt::ConnectionType);
    static std::atomic<void*> real_slot;
    const auto real =
        tsan_mains::next_definition<Real>(real_slot, "_ZN7QObject7connectEPKS_PKcS1_S3_N2Qt14ConnectionTypeE");
    if (sender && signal) {
        const QMetaObject* mo = sender->metaObject();
        const int index =
            mo->indexOfSignal(QMetaObject::normalizedSignature(tsan_mains::signature_by_name(signal).constData()));
        if (index >= 0) tsan_mains::report_task_connect(sender, mo->method(index), receiver, type);
    }
    tsan_mains::report_unchecked_connect(sender, tsan_mains::signature_by_name(signal), receiver,
                                         tsan_mains::signature_by_name(method), type, __builtin_return_address(0));
    return real(sender, signal, receiver, method, type);
}
QMetaObject::Connection QObject::connect(const QObject* sender, const QMetaMethod& signal, const QObject* receiver,
                                         const QMetaMethod& method, Qt::ConnectionType type) {
    using Real = QMetaObject::Connection (*)(const QObject*, const QMetaMethod&, const QObject*, const QMetaMethod&,
                                             Qt::ConnectionType);
    static std::atomic<void*> real_slot;
    const auto real = tsan_mains::next_definition<Real>(
        real_slot, "_ZN7QObject7connectEPKS_RK11QMetaMethodS1_S4_N2Qt14ConnectionTypeE");
    tsan_mains::report_task_connect(sender, signal, receiver, type);
    tsan_mains::report_unchecked_connect(sender, signal.methodSignature(), receiver, method.methodSignature(), type,
                                         __builtin_return_address(0));
    return real(sender, signal, receiver, method, type);
}
QMetaObject::Connection QMetaObject::connect(const QObject* sender, int signal_index, const QObject* receiver,
                                             int method_index, int type, int* types) {
    using Real = QMetaObject::Connection (*)(const QObject*, int, const QObject*, int, int, int*);
    static std::atomic<void*> real_slot;
    const auto real = tsan_mains::next_definition<Real>(real_slot, "_ZN11QMetaObject7connectEPK7QObjectiS2_iiPi");
    if (sender) tsan_mains::report_task_connect(sender, sender->metaObject()->method(signal_index), receiver, type);
    if (sender && receiver)
        tsan_mains::report_unchecked_connect(sender, sender->metaObject()->method(signal_index).methodSignature(),
                                             receiver, receiver->metaObject()->method(method_index).methodSignature(),
                                             type, __builtin_return_address(0));
    return real(sender, signal_index, receiver, method_index, type, types);
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The media back end's libraries (PulseAudio, GLib under GStreamer, the
// audio probes' formatted device names) keep allocations for the process
// that LeakSanitizer reports at exit. Our code formats no text with vasprintf
// and allocates nothing through libc's own functions. Under xcb, libdbus
// (the accessibility bus) keeps a connection buffer to the end.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgstreamer-1.0.so\n"
           "leak:libasound.so\n"
           "leak:libdbus-1.so\n"
           "leak:__vasprintf_internal\n"
           // the same without libc's symbols (a fresh system): a frame in libc
           "leak:libc.so.6\n";
}
#endif

namespace testsupport {

inline void set_test_environment() {
    setenv("XDG_DATA_HOME", TALLIMER_TEST_XDG_DATA_HOME, 1);
    setenv("TALLIMER_TEST_SOURCE_DIR", TALLIMER_TEST_SOURCE_DIR_DEFAULT, 0);
#if defined(__SANITIZE_THREAD__)
    // Qt's own event dispatcher: GLib's keeps memory TSan cannot follow.
    setenv("QT_NO_GLIB", "1", 1);
#endif
}

}  // namespace testsupport
