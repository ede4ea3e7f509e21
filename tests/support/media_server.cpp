#include "tests/support/media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testdouble {
namespace {

bool send_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        // send() may take only part of the data, so the rest goes in the next round. MSG_NOSIGNAL
        // turns a client that hung up into a false return instead of a SIGPIPE, which would by
        // default end the test program.
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

MediaServer::MediaServer() {
    _listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (_listen_fd < 0) throw std::runtime_error("media server: socket");
    int one = 1;
    ::setsockopt(_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, read back below with getsockname(), so test programs
    // running side by side don't collide.
    addr.sin_port = 0;
    if (::bind(_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(_listen_fd, 64) != 0)
        throw std::runtime_error("media server: bind");
    socklen_t len = sizeof addr;
    ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    _port = ntohs(addr.sin_port);
    // Started last, since the thread uses the listening socket at once.
    _acceptor = std::thread([this] { _accept_loop(); });
}

MediaServer::~MediaServer() { stop(); }

std::string MediaServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_port) + path;
}

void MediaServer::route(const std::string& path, Route r) {
    std::lock_guard lk(_mu);
    _routes[path] = std::move(r);
}

std::string MediaServer::pattern(std::size_t size) {
    std::string s(size, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is (1792 + 1) & 0xff = 1.
    for (std::size_t i = 0; i < size; ++i) s[i] = char((i * 7 + i / 251) & 0xff);
    return s;
}

std::vector<MediaServer::Seen> MediaServer::seen() const {
    std::lock_guard lk(_mu);
    return _seen;
}

std::size_t MediaServer::request_count() const {
    std::lock_guard lk(_mu);
    return _seen.size();
}

void MediaServer::stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (_stopping.exchange(true)) return;
    _cv.notify_all();
    // With the acceptor gone, no worker can be added after the swap below.
    if (_acceptor.joinable()) _acceptor.join();
    ::close(_listen_fd);
    std::vector<std::thread> workers;
    {
        // The list is taken out under the lock but joined without it, because a worker may still
        // need _mu to finish its request.
        std::lock_guard lk(_mu);
        workers.swap(_workers);
    }
    for (auto& t : workers) t.join();
}

void MediaServer::_accept_loop() {
    while (!_stopping) {
        pollfd p{_listen_fd, POLLIN, 0};
        // The 50 ms limit lets the loop see _stopping even when no client connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(_listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lk(_mu);
        _workers.emplace_back([this, fd] { _serve(fd); });
    }
}

void MediaServer::_serve(int fd) {
    std::string head;
    char buf[4096];
    // Reads until the blank line that ends the head, or until 64 KiB have come in; a body is not
    // waited for.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (_stopping) break;
            continue;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, std::size_t(n));
    }
    Seen seen;
    {
        const auto line_end = head.find("\r\n");
        const std::string request = head.substr(0, line_end);
        const auto s1 = request.find(' ');
        const auto s2 = request.find(' ', s1 + 1);
        if (s1 != std::string::npos && s2 != std::string::npos) {
            seen.method = request.substr(0, s1);
            seen.path = request.substr(s1 + 1, s2 - s1 - 1);
        }
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            const auto e = head.find("\r\n", pos);
            if (e == std::string::npos || e == pos) break;
            const std::string line = head.substr(pos, e - pos);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                // Names are compared in lower case, as HTTP ignores their case; the value keeps
                // its own.
                const std::string name = lower(line.substr(0, colon));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                if (name == "range") seen.range = value;
                if (name == "user-agent") seen.user_agent = value;
                if (name == "accept-encoding") seen.accept_encoding = value;
            }
            pos = e + 2;
        }
    }
    Route r;
    bool found = false;
    {
        // The route is copied so that the reply is sent without the lock and a later route()
        // doesn't change it. The query is cut off for the lookup only: "/a.mp4?x=1" finds "/a.mp4"
        // but is recorded whole.
        std::lock_guard lk(_mu);
        _seen.push_back(seen);
        const std::string path = seen.path.substr(0, seen.path.find('?'));
        if (auto it = _routes.find(path); it != _routes.end()) {
            r = it->second;
            found = true;
        }
    }
    if (!found) {
        r.kind = Kind::Status;
        r.status = 404;
    }
    if (r.delay_ms > 0) {
        std::unique_lock lk(_mu);
        // Waiting on _cv instead of sleeping lets stop() cut the delay short.
        _cv.wait_for(lk, std::chrono::milliseconds(r.delay_ms), [this] { return _stopping.load(); });
    }
    const bool head_only = seen.method == "HEAD";
    auto headers = [&](int status, const std::vector<std::string>& extra) {
        std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n";
        for (const auto& e : extra) h += e + "\r\n";
        return h + "\r\n";
    };
    switch (r.kind) {
    case Kind::File: {
        const std::size_t size = r.data.size();
        std::vector<std::string> extra = {"Content-Type: " + r.content_type};
        if (r.accept_ranges) extra.push_back("Accept-Ranges: bytes");
        // `to` is the last byte, inclusive; size 0 needs its own case because size - 1 would wrap
        // around.
        std::size_t from = 0, to = size == 0 ? 0 : size - 1;
        int status = 200;
        if (seen.range.rfind("bytes=", 0) == 0) {
            const std::string spec = seen.range.substr(6);
            const auto dash = spec.find('-');
            from = std::stoull(spec.substr(0, dash));
            // Of 100 bytes, "bytes=10-19" gives 10 to 19, a count of 10; "bytes=90-" and
            // "bytes=90-500" both end at 99.
            if (dash + 1 < spec.size()) to = std::min<std::size_t>(std::stoull(spec.substr(dash + 1)), to);
            if (from >= size) {
                send_all(fd, headers(416, {"Content-Range: bytes */" + std::to_string(size), "Content-Length: 0"}));
                break;
            }
            status = 206;
            extra.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                            std::to_string(size));
        }
        const std::size_t count = size == 0 ? 0 : to - from + 1;
        extra.push_back("Content-Length: " + std::to_string(count));
        if (!send_all(fd, headers(status, extra)) || head_only) break;
        // Sent in pieces of up to 64 KiB, so that a stop() is noticed between them.
        for (std::size_t off = 0; off < count && !_stopping;) {
            const std::size_t n = std::min<std::size_t>(65536, count - off);
            if (!send_all(fd, r.data.substr(from + off, n))) break;
            off += n;
        }
        break;
    }
    case Kind::NoLength:
        // Without a length, only the closing at the end of _serve() tells the client that the body
        // is over.
        if (send_all(fd, headers(200, {"Content-Type: " + r.content_type})) && !head_only) send_all(fd, r.data);
        break;
    case Kind::BadLength:
        if (send_all(fd, headers(200, {"Content-Type: " + r.content_type,
                                       "Content-Length: " + std::to_string(r.data.size()) + "abc"})) &&
            !head_only)
            send_all(fd, r.data);
        break;
    case Kind::Stall:
    case Kind::Cut: {
        if (!send_all(fd, headers(200, {"Content-Type: " + r.content_type,
                                        "Content-Length: " + std::to_string(r.data.size())})) ||
            head_only)
            break;
        // The headers have promised the whole size: of 5 bytes, 2 are sent.
        send_all(fd, r.data.substr(0, r.data.size() / 2));
        if (r.kind == Kind::Stall) {
            std::unique_lock lk(_mu);
            // The wait gives up _mu, so other connections are still served during the stall.
            _cv.wait(lk, [this] { return _stopping.load(); });
        }
        break;
    }
    case Kind::Generated: {
        if (!send_all(fd, headers(200, {"Content-Type: " + r.content_type, "Accept-Ranges: bytes",
                                        "Content-Length: " + std::to_string(r.size)})) ||
            head_only)
            break;
        // One 1 MiB block is sent over and over, so memory use doesn't grow with r.size; byte
        // 1048576 of the body is byte 0 of the block again.
        const std::string block = pattern(1 << 20);
        for (std::size_t off = 0; off < r.size && !_stopping;) {
            const std::size_t n = std::min<std::size_t>(block.size(), r.size - off);
            if (!send_all(fd, block.substr(0, n))) break;
            off += n;
        }
        break;
    }
    case Kind::Redirect:
        send_all(fd, headers(302, {"Location: " + r.location, "Content-Length: 0"}));
        break;
    case Kind::Status: {
        const std::string body = "status " + std::to_string(r.status);
        // A HEAD reply keeps the Content-Length of the body it leaves out: 10 for "status 404".
        send_all(fd, headers(r.status, {"Content-Type: text/plain", "Content-Length: " + std::to_string(body.size())}) +
                         (head_only ? std::string() : body));
        break;
    }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace testdouble
