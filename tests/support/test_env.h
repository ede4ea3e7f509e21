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
