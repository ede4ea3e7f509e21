// The loopback video relay against a loopback file server, spoken to over
// raw sockets the way a media player does.
#include "tests/support/media_server.h"
#include "ui/tabs/tutorials/video_proxy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

using testdouble::MediaServer;
using video_proxy::LocalVideoProxy;
using video_proxy::proxied_video_url;

namespace {

// Returns a connected TCP socket that the caller has to close, or -1 when nothing accepts, with
// the descriptor already closed. CloseReleasesThePortAndLeavesOtherRelaysAlone uses that -1 as its
// proof that the relay no longer listens.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What one client connection saw. When no complete head arrived, status_line and headers stay
// empty and body holds the raw bytes.
struct Exchange {
    std::string status_line;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool closed = false;  // the relay ended the connection
    // Gives an empty string both for a missing header and for one with an empty value; where the
    // difference matters, the tests count in headers directly. The name must be passed in lower
    // case.
    std::string h(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends `request` and reads until the relay closes (or `give_up_ms` passes,
// or `stop_after` body bytes arrived: the player then hangs up).
Exchange exchange(int port, const std::string& request, int give_up_ms = 8000, long long stop_after = -1) {
    Exchange ex;
    const int fd = connect_to(port);
    if (fd < 0) return ex;
    // An empty request sends nothing, which plays the silent client. MSG_NOSIGNAL turns a write to
    // an already closed connection into an error return; without it SIGPIPE would end the whole
    // test program.
    if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    QElapsedTimer t;
    t.start();
    char buf[65536];
    std::size_t head_end = std::string::npos;
    while (t.elapsed() < give_up_ms) {
        pollfd p{fd, POLLIN, 0};
        // The short poll brings the loop back to its deadline about every 20 ms even when no bytes
        // come, so a silent relay cannot hold the test in recv.
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly end and a negative value is an error such as a reset; both count as
        // closed. Leaving the loop by the deadline or by stop_after keeps closed false.
        if (n <= 0) {
            ex.closed = true;
            break;
        }
        raw.append(buf, std::size_t(n));
        // The blank line may be split over two reads, so the collected bytes are searched rather
        // than the last chunk, until it is found once.
        if (head_end == std::string::npos) head_end = raw.find("\r\n\r\n");
        // The 4 is the length of the blank-line marker, so the difference counts body bytes. The
        // last read can carry more than was asked for, so a caller gets at least stop_after bytes,
        // not exactly that many.
        if (stop_after >= 0 && head_end != std::string::npos &&
            (long long)(raw.size() - head_end - 4) >= stop_after)
            break;
    }
    ::close(fd);
    if (head_end == std::string::npos) {
        ex.body = raw;
        return ex;
    }
    const std::string head = raw.substr(0, head_end);
    ex.body = raw.substr(head_end + 4);
    std::size_t pos = head.find("\r\n");
    ex.status_line = head.substr(0, pos);
    // pos stands on the line break before the next header line. The last line has no break after
    // it, since head was cut before the blank line; e is then npos, which also ends the loop.
    while (pos != std::string::npos && pos < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t e = head.find("\r\n", start);
        const std::string line = head.substr(start, e == std::string::npos ? std::string::npos : e - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // The cast matters because tolower is undefined for negative char values.
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            // Skips the colon and one space: in "Content-Length: 300000" the colon is at 14 and
            // the value starts at 16. A repeated header keeps its last value.
            ex.headers[name] = line.substr(colon + 2);
        }
        pos = e;
    }
    return ex;
}

// extra must consist of whole header lines with their own line ends, such as "Range:
// bytes=100000-\r\n", because the last line end added here forms the blank line that closes the
// head.
std::string get(const std::string& path, const std::string& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Runs the Qt event loop between checks so that work queued for this thread can happen while
// waiting. The check after the deadline catches a condition that came true during the last sleep.
bool wait_until(const std::function<bool()>& cond, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond()) return true;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return cond();
}

// Every test starts with default limits and its own upstream server. Relays are locals of the test
// bodies, so they are gone before TearDown stops the server and waits for the handler count to
// reach zero.
class VideoProxyTest : public ::testing::Test {
protected:
    void SetUp() override { video_proxy::set_limits_for_tests({}); }
    // Limits and the connection count are reached through free functions and not through one
    // relay, so a shortened timeout or a lingering handler would carry over into the next test.
    void TearDown() override {
        video_proxy::set_limits_for_tests({});
        server.stop();
        EXPECT_TRUE(wait_until([] { return video_proxy::active_connections() == 0; }));
    }
    MediaServer server;
};

}  // namespace

TEST_F(VideoProxyTest, AddressesGetARelayOnlyWhenTheyAreWebAddresses) {
    // Surrounding blanks and the line end go, the scheme matches in any case, and the spelling of
    // the address is kept.
    auto [local, proxy] = proxied_video_url(QStringLiteral("  HTTPS://Cdn.Example/V.mp4 \n"));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->remote_url(), QStringLiteral("HTTPS://Cdn.Example/V.mp4"));
    EXPECT_EQ(local, proxy->local_url());
    EXPECT_EQ(local, QStringLiteral("http://127.0.0.1:%1/video").arg(proxy->port()));

    // The first relay is still listening, so a second one for the same address must have a port of
    // its own.
    auto [local2, proxy2] = proxied_video_url(QStringLiteral("HTTPS://Cdn.Example/V.mp4"));
    ASSERT_TRUE(proxy2);
    EXPECT_NE(proxy2->port(), proxy->port());

    // Other schemes and plain paths come back trimmed but otherwise unchanged, with no relay.
    for (const char* other : {" C:\\videos\\a.mp4 ", "file:///tmp/a.mp4", "ftp://h/a.mp4", "rtsp://h/a"}) {
        auto [value, none] = proxied_video_url(QString::fromUtf8(other));
        EXPECT_FALSE(none) << other;
        EXPECT_EQ(value, QString::fromUtf8(other).trimmed());
    }
    auto [empty, none] = proxied_video_url(QString());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(none);
}

// Makes five requests in a fixed order: two whole files, a range, a range past the end and a HEAD.
// The checks on server.seen() at the end index into that order.
TEST_F(VideoProxyTest, RelaysWholeFilesRangesAndHeadWithTheUpstreamHeaders) {
    const std::string data = MediaServer::pattern(300000);
    server.route("/v.mp4", {MediaServer::Kind::File, data});
    LocalVideoProxy proxy(QString::fromStdString(server.url("/v.mp4")));

    // The path the player asks for has no influence; both requests must reach the upstream as
    // /v.mp4.
    for (const char* path : {"/video", "/other/path?x=1"}) {
        SCOPED_TRACE(path);
        const Exchange whole = exchange(proxy.port(), get(path));
        EXPECT_EQ(whole.status_line, "HTTP/1.0 200 OK");
        EXPECT_EQ(whole.h("connection"), "close");
        EXPECT_EQ(whole.h("content-type"), "video/mp4");
        EXPECT_EQ(whole.h("content-length"), "300000");
        EXPECT_EQ(whole.h("accept-ranges"), "bytes");
        // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 bytes twice.
        EXPECT_TRUE(whole.body == data);
        EXPECT_TRUE(whole.closed);
    }

    // An open range from 100000 leaves 300000 - 100000 = 200000 bytes, the last one at index
    // 299999.
    const Exchange part = exchange(proxy.port(), get("/video", "Range: bytes=100000-\r\n"));
    EXPECT_EQ(part.status_line, "HTTP/1.0 206 Partial Content");
    EXPECT_EQ(part.h("content-range"), "bytes 100000-299999/300000");
    EXPECT_EQ(part.h("content-length"), "200000");
    EXPECT_TRUE(part.body == data.substr(100000));

    const Exchange past = exchange(proxy.port(), get("/video", "Range: bytes=400000-\r\n"));
    EXPECT_EQ(past.status_line, "HTTP/1.0 416 Requested Range Not Satisfiable");

    const Exchange head = exchange(proxy.port(), "HEAD /video HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(head.h("content-length"), "300000");
    EXPECT_TRUE(head.body.empty());

    const auto seen = server.seen();
    // Stops the test here on a wrong count, since seen[2] below would otherwise read past the end.
    ASSERT_EQ(seen.size(), 5u);
    for (const auto& s : seen) {
        EXPECT_EQ(s.method, "GET");  // HEAD too costs one GET upstream
        EXPECT_EQ(s.path, "/v.mp4");
        EXPECT_EQ(s.accept_encoding, "identity");
        EXPECT_NE(s.user_agent.find("Chrome/120.0.0.0"), std::string::npos);
    }
    // The player's Range goes upstream as written, and a request without one gets none added.
    EXPECT_EQ(seen[2].range, "bytes=100000-");
    EXPECT_EQ(seen[0].range, "");
}

TEST_F(VideoProxyTest, UpstreamShapesAndFailures) {
    const std::string data = MediaServer::pattern(150000);
    server.route("/nolen", {MediaServer::Kind::NoLength, data});
    server.route("/badlen", {MediaServer::Kind::BadLength, data});
    MediaServer::Route no_ranges{MediaServer::Kind::File, data};
    // The upstream does not announce ranges here, yet the loop below expects an accept-ranges
    // header on every reply that carries the video.
    no_ranges.accept_ranges = false;
    server.route("/noranges", no_ranges);
    MediaServer::Route to_http{MediaServer::Kind::Redirect};
    to_http.location = server.url("/noranges");
    server.route("/to-http", to_http);
    MediaServer::Route to_file{MediaServer::Kind::Redirect};
    // A redirect that leaves the web schemes must end in 502 and not in the content of a local
    // file.
    to_file.location = "file:///etc/passwd";
    server.route("/to-file", to_file);
    MediaServer::Route gone{MediaServer::Kind::Status};
    gone.status = 404;
    server.route("/gone", gone);
    MediaServer::Route broken{MediaServer::Kind::Status};
    broken.status = 500;
    server.route("/broken", broken);

    // A port nobody listens on.
    int closed_port = 0;
    {
        // Takes a free port and gives it up again at the end of the block, so that connecting to
        // it is refused.
        MediaServer gone_server;
        closed_port = gone_server.port();
    }

    // One upstream behaviour and the reply the player must get. A missing length is checked just
    // for the rows that deliver the data; "150000abc" shows that an unreadable length is passed on
    // as it stands while the body still arrives whole.
    struct Case {
        std::string remote;
        std::string status_line;
        std::optional<std::string> length;  // nullopt: no Content-Length header
        bool body_is_data;
    };
    const std::vector<Case> cases = {
        {server.url("/nolen"), "HTTP/1.0 200 OK", std::nullopt, true},
        {server.url("/badlen"), "HTTP/1.0 200 OK", "150000abc", true},
        {server.url("/noranges"), "HTTP/1.0 200 OK", "150000", true},
        {server.url("/to-http"), "HTTP/1.0 200 OK", "150000", true},
        {server.url("/to-file"), "HTTP/1.0 502 Bad Gateway", std::nullopt, false},
        {server.url("/gone"), "HTTP/1.0 404 Not Found", std::nullopt, false},
        {server.url("/broken"), "HTTP/1.0 500 Internal Server Error", std::nullopt, false},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/v.mp4", "HTTP/1.0 502 Bad Gateway", std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        LocalVideoProxy proxy(QString::fromStdString(c.remote));
        const Exchange ex = exchange(proxy.port(), get("/video"));
        EXPECT_EQ(ex.status_line, c.status_line);
        EXPECT_EQ(ex.h("accept-ranges").empty(), !c.body_is_data);
        if (c.length)
            EXPECT_EQ(ex.h("content-length"), *c.length);
        else if (c.body_is_data)
            EXPECT_EQ(ex.headers.count("content-length"), 0u);
        if (c.body_is_data)
            EXPECT_TRUE(ex.body == data);
        else
            EXPECT_EQ(ex.body.find("status "), std::string::npos);  // the remote's error body is not passed on
        EXPECT_TRUE(ex.closed);
    }

    // A relay without an address still listens and answers 404 itself. The braces are needed: with
    // round ones this line would declare a function.
    LocalVideoProxy empty{QString()};
    EXPECT_EQ(exchange(empty.port(), get("/video")).status_line, "HTTP/1.0 404 Not Found");
}

TEST_F(VideoProxyTest, RequestHeadsAndMethods) {
    server.route("/v.mp4", {MediaServer::Kind::File, "abc"});
    video_proxy::Limits limits;
    // Shortened so that the silent client at the end is dropped after 300 ms; it is set before the
    // relay is built.
    limits.head_timeout_ms = 300;
    video_proxy::set_limits_for_tests(limits);
    LocalVideoProxy proxy(QString::fromStdString(server.url("/v.mp4")));

    EXPECT_EQ(exchange(proxy.port(), "POST /video HTTP/1.1\r\nContent-Length: 0\r\n\r\n").status_line,
              "HTTP/1.0 501 Not Implemented");
    EXPECT_EQ(exchange(proxy.port(), "garbage\r\n\r\n").status_line, "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(exchange(proxy.port(), "GET /video HTTP/1.1\r\nno colon here\r\n\r\n").status_line,
              "HTTP/1.0 400 Bad Request");
    // A well-formed head that is simply too long: 20000 filler bytes are more than the relay takes
    // for a head.
    const std::string huge = "GET /video HTTP/1.1\r\nX-Fill: " + std::string(20000, 'x') + "\r\n\r\n";
    EXPECT_EQ(exchange(proxy.port(), huge).status_line, "HTTP/1.0 400 Bad Request");

    // A client that sends nothing is closed once the head's time is up.
    QElapsedTimer t;
    // The client would wait 5000 ms, so closed being true within 3000 ms shows that the relay
    // ended the connection.
    t.start();
    const Exchange silent = exchange(proxy.port(), "", 5000);
    EXPECT_TRUE(silent.closed);
    EXPECT_TRUE(silent.status_line.empty());
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(server.request_count(), 0u);  // none of these reached the upstream
}

TEST_F(VideoProxyTest, StallsAndDisconnectsEndTheirHandlerOnly) {
    const std::string big = MediaServer::pattern(8 * 1024 * 1024);
    server.route("/big", {MediaServer::Kind::File, big});
    server.route("/stall", {MediaServer::Kind::Stall, MediaServer::pattern(200000)});
    server.route("/cut", {MediaServer::Kind::Cut, MediaServer::pattern(200000)});
    video_proxy::Limits limits;
    // One second without upstream data counts as a stall; the time bounds below leave room around
    // that second for a slow machine.
    limits.stall_timeout_s = 1;
    video_proxy::set_limits_for_tests(limits);

    LocalVideoProxy stall(QString::fromStdString(server.url("/stall")));
    QElapsedTimer t;
    t.start();
    const Exchange stalled = exchange(stall.port(), get("/video"), 8000);
    // The head had gone out before the upstream stalled, so the status stays 200 and the failure
    // shows as a short body, 100000 of 200000 bytes, and a closed connection.
    EXPECT_EQ(stalled.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(stalled.body.size(), 100000u);
    EXPECT_TRUE(stalled.closed);
    EXPECT_LT(t.elapsed(), 6000);

    // An upstream that accepts and then says nothing at all.
    MediaServer::Route silent{MediaServer::Kind::File, "late"};
    // Far longer than the one-second limit. No head has been passed on yet, so the relay can still
    // answer 502, and doing so within 4000 ms shows that it did not wait for the late reply.
    silent.delay_ms = 6000;
    server.route("/silent", silent);
    LocalVideoProxy quiet(QString::fromStdString(server.url("/silent")));
    t.restart();
    EXPECT_EQ(exchange(quiet.port(), get("/video"), 8000).status_line, "HTTP/1.0 502 Bad Gateway");
    EXPECT_LT(t.elapsed(), 4000);

    LocalVideoProxy cut(QString::fromStdString(server.url("/cut")));
    const Exchange cut_ex = exchange(cut.port(), get("/video"));
    EXPECT_EQ(cut_ex.body.size(), 100000u);
    EXPECT_TRUE(cut_ex.closed);

    // The player hangs up early on one connection; another one of the same
    // relay goes on to the end.
    LocalVideoProxy relay(QString::fromStdString(server.url("/big")));
    Exchange full;
    // The thread writes full and this thread reads it after join, so no lock is needed.
    std::thread other([&] { full = exchange(relay.port(), get("/video"), 8000); });
    const Exchange early = exchange(relay.port(), get("/video"), 8000, 200000);
    // At least 200000 bytes because the last read may overshoot, and fewer than 8388608 because
    // the client left midway.
    EXPECT_GE(early.body.size(), 200000u);
    EXPECT_LT(early.body.size(), big.size());
    other.join();
    EXPECT_TRUE(full.body == big);
    EXPECT_TRUE(wait_until([] { return video_proxy::active_connections() == 0; }, 8000));
}

TEST_F(VideoProxyTest, CloseReleasesThePortAndLeavesOtherRelaysAlone) {
    server.route("/a", {MediaServer::Kind::File, "first video"});
    server.route("/b", {MediaServer::Kind::File, "second video"});
    LocalVideoProxy a(QString::fromStdString(server.url("/a")));
    LocalVideoProxy b(QString::fromStdString(server.url("/b")));

    Exchange ea, eb;
    // Both relays are asked at the same time, so a mix-up of their upstream addresses would show
    // in the bodies.
    std::thread ta([&] { ea = exchange(a.port(), get("/video")); });
    std::thread tb([&] { eb = exchange(b.port(), get("/video")); });
    ta.join();
    tb.join();
    EXPECT_EQ(ea.body, "first video");
    EXPECT_EQ(eb.body, "second video");

    QElapsedTimer t;
    t.start();
    a.close();
    EXPECT_LT(t.elapsed(), 100);  // never waits
    a.close();
    // close() returns at once and the listener may go away a little later, so the port is probed
    // until a connection is refused. A probe that still gets through is closed again right away.
    EXPECT_TRUE(wait_until([&] {
        const int fd = connect_to(a.port());
        if (fd >= 0) ::close(fd);
        return fd < 0;
    }));
    EXPECT_EQ(exchange(b.port(), get("/video")).body, "second video");
}
