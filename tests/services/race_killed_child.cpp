// A report of a child that is killed on purpose fails the thread check,
// though the child ends without the tool's exit code and its parent exits 0.
// The child runs as the crash tests' children do (its standard error
// forwarded to the parent's, standard output read by the parent) and is
// killed where they are (SIGKILL, after its work). Built in the thread-
// sanitized build only; scripts/tsan.sh runs it both ways and expects:
//   race_killed_child          the child's thread and its main thread write
//                              one variable, nothing orders them: a data race
//                              in the child is reported.
//   race_killed_child ordered  the child's main thread writes after joining
//                              the thread: nothing is reported.
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Apart from the flag: the tool keeps a few accesses per 8 bytes, and a
// flag's spinning loads beside the value could push out the first write.
alignas(64) int shared_value = 0;
// Relaxed: orders nothing for the tool, only the two writes in time.
alignas(64) std::atomic<bool> thread_wrote{false};

// The racing write, named so the report can be checked for it.
__attribute__((noinline)) void killed_child_writes_shared_value(int v) { shared_value = v; }

[[noreturn]] void child(bool ordered) {
    std::thread t([] {
        shared_value = 1;
        thread_wrote.store(true, std::memory_order_relaxed);
    });
    if (ordered) t.join();
    while (!thread_wrote.load(std::memory_order_relaxed)) std::this_thread::yield();
    killed_child_writes_shared_value(2);
    if (!ordered) t.join();
    std::printf("child wrote %d\n", shared_value);
    std::fflush(stdout);
    std::raise(SIGKILL);
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::set_test_environment();
    QCoreApplication app(argc, argv);
    const bool ordered = argc > 1 && std::strcmp(argv[1], "ordered") == 0;
    if (argc > 2 && std::strcmp(argv[2], "child") == 0) child(ordered);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(ordered ? "ordered" : "race"), QStringLiteral("child")});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::CrashExit) {
        std::fprintf(stderr, "the child was not killed\n");
        return 1;
    }
    std::printf("%s", p.readAllStandardOutput().constData());
    std::printf("shared value %d\n", shared_value);
    return 0;
}
