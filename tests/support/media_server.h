// A loopback file server for pictures and videos, on raw sockets so that
// every byte of a reply is under the test's control: byte ranges (206, 416),
// replies without or with a non-digit Content-Length, stalls, a cut in the
// middle of a body, and redirects. HTTP/1.1 replies, one request per
// connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testdouble {

class MediaServer {
public:
    enum class Kind {
        File,        // whole file or a range; 416 past the end
        NoLength,    // 200 without Content-Length, ends by closing
        BadLength,   // "Content-Length: <digits>abc", then the body, then close
        Stall,       // the headers and half the body, then nothing until stopped
        Cut,         // the headers and half the body, then the connection drops
        Redirect,    // 302 to `location`
        Status,      // `status` with a short body
        Generated,   // `size` bytes of pattern() made on the fly (for big files)
    };
    struct Route {
        Kind kind = Kind::File;
        std::string data;
        std::string content_type = "video/mp4";
        bool accept_ranges = true;
        std::string location;  // Redirect
        int status = 404;      // Status
        int delay_ms = 0;      // before the reply
        std::size_t size = 0;  // Generated
    };
    struct Seen {
        std::string method;
        std::string path;
        std::string range;
        std::string user_agent;
        std::string accept_encoding;
    };

    MediaServer();
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    int port() const { return _port; }
    std::string url(const std::string& path) const;
    void route(const std::string& path, Route r);
    // A file of `size` bytes whose byte i is (i * 7 + i / 251) & 0xff.
    static std::string pattern(std::size_t size);

    std::vector<Seen> seen() const;
    std::size_t request_count() const;
    // Ends stalls and joins every connection thread.
    void stop();

private:
    void _accept_loop();
    void _serve(int fd);

    int _listen_fd = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::thread _acceptor;
    mutable std::mutex _mu;
    std::condition_variable _cv;
    std::map<std::string, Route> _routes;
    std::vector<Seen> _seen;
    std::vector<std::thread> _workers;
};

}  // namespace testdouble
