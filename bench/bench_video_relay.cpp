// Relays 300 MB from a loopback upstream through the video relay and reports
// the throughput, the time to the first byte and the resident memory during
// the run (it must stay flat: the relay holds one chunk at a time).
#include "tests/support/media_server.h"
#include "ui/tabs/tutorials/video_proxy.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Current resident memory, read as the number after the "VmRSS:" key; -1 when no such line is
// found. Unlike a peak value it can also fall, which is why the sampler can keep a minimum.
long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long v = 0;
            in >> v;
            return v;
        }
        // Drops the rest of the line, so that the next word read is again a key at the start of a
        // line.
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The optional argument is in units of 1048576 bytes; the default of 300 gives 314572800
    // bytes.
    const std::size_t total = (argc > 1 ? std::stoul(argv[1]) : 300) * 1024 * 1024;
    testdouble::MediaServer upstream;
    testdouble::MediaServer::Route route;
    route.kind = testdouble::MediaServer::Kind::Generated;
    route.size = total;
    upstream.route("/big.mp4", route);
    video_proxy::LocalVideoProxy relay(QString::fromStdString(upstream.url("/big.mp4")));

    std::atomic<bool> running{true};
    // The minimum starts far above any real figure, so that the first sample replaces it.
    std::atomic<long> rss_min{1L << 40}, rss_max{0};
    // Only this thread writes the two limits, so a plain compare and store is enough; the main
    // thread reads them after the join.
    std::thread sampler([&] {
        while (running) {
            const long r = rss_kib();
            if (r < rss_min) rss_min = r;
            if (r > rss_max) rss_max = r;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(relay.port()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    // The connection already stands, so the time to the first byte covers the request and the
    // relay's own fetch, not the connect.
    const auto start = std::chrono::steady_clock::now();
    const std::string req = "GET /video HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, req.data(), req.size(), 0);
    std::size_t received = 0;
    std::chrono::steady_clock::duration first{};
    bool got_first = false;
    static char buf[1 << 16];
    const long rss_start = rss_kib();
    while (true) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means that the relay has closed the connection, a negative value an error; both end
        // the run.
        if (n <= 0) break;
        if (!got_first) {
            got_first = true;
            first = std::chrono::steady_clock::now() - start;
        }
        // The bytes of the response header are counted too, so a full run ends a little above
        // `total`.
        received += std::size_t(n);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    running = false;
    // Waits for the last sample, so that the limits printed below are final.
    sampler.join();
    std::printf("relay: %.1f MB in %.2f s = %.1f MB/s; first byte after %.2f ms\n", received / 1048576.0, secs,
                received / 1048576.0 / secs, std::chrono::duration<double, std::milli>(first).count());
    std::printf("resident memory: %ld KiB at the start, %ld..%ld KiB during the run\n", rss_start, rss_min.load(),
                rss_max.load());
    // The relay goes first, while the upstream it reads from is still there.
    relay.close();
    upstream.stop();
    return received >= total ? 0 : 2;
}
