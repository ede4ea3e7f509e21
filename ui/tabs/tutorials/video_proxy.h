// Loopback relay for remote videos: the media player is given
// http://127.0.0.1:PORT/video and never speaks TLS itself. One relay per
// video; every connection is answered in HTTP/1.0 on a thread of its own, byte
// ranges passed upstream so that the player can seek.
#pragma once

#include <QString>

#include <memory>
#include <utility>

namespace video_proxy {

struct RelayState;

class LocalVideoProxy {
public:
    // Bound and accepting when it returns; std::system_error when the
    // loopback socket cannot be had.
    explicit LocalVideoProxy(const QString& remote_url);
    ~LocalVideoProxy();
    LocalVideoProxy(const LocalVideoProxy&) = delete;
    LocalVideoProxy& operator=(const LocalVideoProxy&) = delete;

    QString local_url() const;
    int port() const { return _port; }
    const QString& remote_url() const;
    // Returns at once; the port is released shortly after. Relays in
    // progress end on their own. Safe to call more than once.
    void close();

private:
    std::shared_ptr<RelayState> _state;
    int _port = 0;
};

// http(s) addresses (any letter case, trimmed) get a relay of their own;
// anything else comes back trimmed, without one.
std::pair<QString, std::shared_ptr<LocalVideoProxy>> proxied_video_url(const QString& url);

// Bounds of one relay; tests shorten them.
struct Limits {
    int connect_timeout_s = 120;
    int stall_timeout_s = 120;   // each wait for upstream data
    int head_timeout_ms = 10000; // the player's request head
    int head_max_bytes = 16 * 1024;
};
void set_limits_for_tests(const Limits& limits);
Limits current_limits();

// Connections being served, over all relays, until their threads are deleted.
int active_connections();

}  // namespace video_proxy
