// One feedback attachment of 50 MB through ApiClient::upload_file to the
// double's "upload.php", with a progress callback as the upload queue gives
// it. The double runs in a child process, so the peak resident memory printed
// for the client is the client's own. Prints the time, both peaks, the tick
// count and the ticks' spacing.
//
//   bench_feedback_upload [megabytes]   (default 50)
#include "services/api_client.h"
#include "tests/support/fake_feedback_model.h"
#include "tests/support/fake_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The double in a child: the port goes up the pipe, then it serves until killed.
pid_t start_double(int& port) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        testdouble::FakeServer server;
        testdouble::FakeFeedbackModel model(server);
        const int p = server.port();
        if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
        close(fds[1]);
        for (;;) pause();
    }
    close(fds[1]);
    if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
    close(fds[0]);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    const long long mb = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    int port = 0;
    const pid_t child = start_double(port);
    if (child <= 0 || port == 0) {
        std::fprintf(stderr, "the double did not start\n");
        return 1;
    }
    QCoreApplication app(argc, argv);

    const QString path = QDir::temp().filePath(QStringLiteral("bench_feedback_upload_%1.mp4").arg(getpid()));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
        for (long long i = 0; i < mb; ++i) {
            block[0] = char(i);
            f.write(block);
        }
    }
    const long before_kb = peak_kb();

    ApiClient client(QStringLiteral("http://127.0.0.1:%1/api/desktop").arg(port), QStringLiteral("tok"));
    std::vector<double> tick_ms;
    long long last_sent = 0, last_total = 0;
    bool monotonic = true;
    const auto t0 = Clock::now();
    int rc = 0;
    try {
        const auto reply = client.upload_file(QStringLiteral("upload.php"), path, 180,
                                              [&](long long sent, long long total) {
                                                  tick_ms.push_back(
                                                      std::chrono::duration<double, std::milli>(Clock::now() - t0)
                                                          .count());
                                                  if (sent < last_sent) monotonic = false;
                                                  last_sent = sent;
                                                  last_total = total;
                                              });
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::vector<double> gaps;
        for (std::size_t i = 1; i < tick_ms.size(); ++i) gaps.push_back(tick_ms[i] - tick_ms[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        std::printf("upload of %lld MB: %.0f ms (%.1f MB/s), reply url %s\n", mb, ms, mb * 1000.0 / ms,
                    reply.value("url", std::string("(none)")).c_str());
        std::printf("progress: %zu ticks, last %lld of %lld bytes, %s; gap median %.2f ms, worst %.2f ms\n",
                    tick_ms.size(), last_sent, last_total, monotonic ? "never backwards" : "WENT BACKWARDS",
                    gaps.empty() ? 0.0 : gaps[gaps.size() / 2], gaps.empty() ? 0.0 : gaps.back());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload failed: %s\n", e.what());
        rc = 1;
    }
    const long after_kb = peak_kb();
    std::printf("client peak resident: %.1f MB before the upload, %.1f MB after (+%.1f MB)\n", before_kb / 1024.0,
                after_kb / 1024.0, (after_kb - before_kb) / 1024.0);

    kill(child, SIGTERM);
    int status = 0;
    rusage child_usage{};
    wait4(child, &status, 0, &child_usage);
    std::printf("double peak resident: %.1f MB\n", child_usage.ru_maxrss / 1024.0);
    QFile::remove(path);
    return rc;
}
