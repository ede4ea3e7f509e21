// Environment every test program runs with, whatever started it: tests never
// write a key secret into the real home folder, and they can find the shipped
// files of the source tree.
#pragma once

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
    static const auto real = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return real(fn, stack, flags, arg, parent_tid, tls, child_tid);
}

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

// Threads Qt starts for itself hand work over under Qt's own locks (futexes
// of an uninstrumented library), so what they touch looks unordered with the
// thread that handed it over: the image conversions of Qt Gui's global pool,
// Qt Network's HTTP thread, the D-Bus connection thread, the xcb event
// reader; and GStreamer's streaming threads under the media players. None of
// our code runs on them (the build refuses QThreadPool and QtConcurrent in
// our sources; the players' signals reach us on the GUI thread), so the tool
// leaves their memory accesses alone; their locks are still seen. Qt and
// GStreamer name each such thread, from the thread itself, as it starts.
extern "C" __attribute__((used, visibility("default"))) int prctl(int option, ...) {
    va_list ap;
    va_start(ap, option);
    const unsigned long a2 = va_arg(ap, unsigned long), a3 = va_arg(ap, unsigned long),
                        a4 = va_arg(ap, unsigned long), a5 = va_arg(ap, unsigned long);
    va_end(ap);
    if (option == PR_SET_NAME && a2) {
        static const char* const qt_own[] = {"Thread (pooled)", "QNetworkAccessManager thread",
                                             "QDBusConnectionManager", "QXcbEventQueue"};
        // Ended as the thread exits (its thread-local objects go before the
        // tool's end of the thread): a thread may not end with ignores on.
        struct Ignored {
            bool on = false;
            ~Ignored() {
                if (on) __tsan_ignore_thread_end();
            }
        };
        static thread_local Ignored ignored;
        bool theirs = false;
        for (const char* name : qt_own) theirs = theirs || strcmp(reinterpret_cast<const char*>(a2), name) == 0;
        // GStreamer names each streaming thread of a pipeline after its
        // element ("queue0:src"); Qt Multimedia's back end runs there too.
        Dl_info caller{};
        theirs = theirs || (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
                            strstr(caller.dli_fname, "libgstreamer-1.0.so"));
        if (theirs && !ignored.on) {
            ignored.on = true;
            __tsan_ignore_thread_begin();
        }
    }
    using Prctl = int (*)(int, ...);
    static const auto real = reinterpret_cast<Prctl>(dlsym(RTLD_NEXT, "prctl"));
    return real(option, a2, a3, a4, a5);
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
