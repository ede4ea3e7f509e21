// The program quits while background tasks still run: the application object
// is destroyed with a worker thread busy. It must end normally (a running
// thread destroyed together with the application aborts the process).
#include "services/api_worker.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    std::atomic<bool> finished_late{false};
    std::atomic<int> callbacks{0};
    {
        QCoreApplication app(argc, argv);
        api_worker::set_quit_wait(150ms);
        // Outlives the quit wait.
        api_worker::run_api_task(
            [&] {
                std::this_thread::sleep_for(1200ms);
                finished_late = true;
            },
            [&] { ++callbacks; });
        // Ends within the quit wait, after the loop is gone.
        api_worker::run_api_task([] { std::this_thread::sleep_for(60ms); }, [&] { ++callbacks; });
        // Ended, its delivery still queued when the loop stops.
        api_worker::run_api_task([] {}, [&] { ++callbacks; });
        QTimer::singleShot(20, &app, [] { QCoreApplication::quit(); });
        app.exec();
    }
    const int at_quit = callbacks.load();
    // The application is gone; the long task ends on its own and must call nothing.
    std::this_thread::sleep_for(1500ms);
    if (!finished_late.load()) {
        std::fprintf(stderr, "the long task did not run to its end\n");
        return 1;
    }
    if (callbacks.load() != at_quit) {
        std::fprintf(stderr, "callbacks ran after the application was destroyed\n");
        return 1;
    }
    std::printf("quit with running tasks: ok\n");
    return 0;
}
