// The test double of the server: a real HTTP server on 127.0.0.1 with a port
// chosen by the system. Tests script replies per endpoint (or install a
// handler that models the endpoint), then assert on the recorded requests.
//
// Endpoints are named as the client names them ("login.php"): a name without
// a leading "/" is taken below "/api/desktop/"; a name with one is a full path.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace testdouble {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and raw query, exactly as sent
    std::string path;    // decoded by nothing: the part of target before '?'
    std::string query;   // raw, without '?'
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;                                          // raw bytes (empty for multipart)
    // The parts of a multipart/form-data body, in order.
    struct Part {
        std::string name;
        std::string filename;
        std::string content_type;
        std::string content;
    };
    std::vector<Part> parts;
    std::string remote_addr;
    int remote_port = 0;

    // First header of that name (case-insensitive), or nullopt.
    std::optional<std::string> header(const std::string& name) const;
    // Decoded query / form parameters (application/x-www-form-urlencoded).
    std::vector<std::pair<std::string, std::string>> query_params() const;
    std::vector<std::pair<std::string, std::string>> form_params() const;
    // Body parsed as JSON (throws nlohmann::json::parse_error if it is not).
    nlohmann::ordered_json json() const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // Wait before anything of the reply is sent.
    std::chrono::milliseconds delay_before_headers{0};
    // Send the headers and the first half of the body, wait, then the rest.
    std::chrono::milliseconds delay_mid_body{0};
    // Send the headers and the first half of the body, then drop the connection.
    bool reset_mid_body = false;
    // Send the body with chunked transfer encoding (no Content-Length).
    bool chunked = false;
    // Announce this Content-Length, send only `body`, then close the connection
    // (a body that ends before its announced length).
    std::optional<std::size_t> announced_length;

    static Reply json(const nlohmann::ordered_json& value, int status = 200);
    static Reply raw(int status, std::string body, std::string content_type = "text/plain");
    static Reply ok(nlohmann::ordered_json data = nlohmann::ordered_json::object());  // {"success":true,...data}
    static Reply fail(const std::string& message, const std::string& error_code = {}, int status = 200);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeServer;

// Certificate and key (PEM files) of an HTTPS double.
struct TlsFiles {
    std::string cert_pem;  // path; also the CA file that trusts it (self-signed)
    std::string key_pem;   // path
};

// A self-signed certificate for 127.0.0.1 and localhost, written into `dir`.
TlsFiles make_test_certificate(const std::string& dir);

// The door between the double's serving threads and a model of it (or
// anything else its handlers read). A model installs its handlers, and the
// callbacks it hands to other models, behind its gate, which is its last
// member: destroyed first, it waits for the calls in progress and turns
// later ones away, so no serving thread touches a model that is going or
// gone, in a test body's scope or a fixture's. Its lock also orders every
// call before the destruction: a reply read over the socket does not, as
// far as ThreadSanitizer can see.
class Gate {
public:
    Gate();
    ~Gate() { close(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // `handler` behind the gate; once closed, it answers 503 without calling it.
    Handler guard(Handler handler) const;
    // server.on() of the handler behind the gate.
    void on(FakeServer& server, const std::string& method, const std::string& endpoint, Handler handler) const;
    // A callback behind the gate; once closed, it returns a value-initialised
    // result without calling it.
    template <class F>
    auto guard_callback(F fn) const {
        return [state = state_, fn = std::move(fn)](auto&&... args) {
            using R = decltype(fn(std::forward<decltype(args)>(args)...));
            Pass pass(*state);
            if constexpr (std::is_void_v<R>) {
                if (pass) fn(std::forward<decltype(args)>(args)...);
            } else {
                return pass ? fn(std::forward<decltype(args)>(args)...) : R{};
            }
        };
    }
    // Waits for the calls in progress; every later call is turned away.
    // A model whose handlers can block (held replies) releases them first.
    void close();

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        int inside = 0;
        bool closed = false;
    };
    // One call's stay inside the gate (false: the gate was closed).
    class Pass {
    public:
        explicit Pass(State& s);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        State& s_;
        bool entered_ = false;
    };
    std::shared_ptr<State> state_;
};

class FakeServer {
public:
    // Listening when the constructor returns; port 0 lets the system choose.
    explicit FakeServer(int port = 0);
    // The same double over HTTPS with the given certificate.
    explicit FakeServer(const TlsFiles& tls, int port = 0);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT" ("https://" for TLS)
    std::string api_base() const;  // base_url() + "/api/desktop"

    // method "*" matches every method. A later registration replaces an earlier one.
    void on(const std::string& method, const std::string& endpoint, Handler handler);
    void reply(const std::string& method, const std::string& endpoint, Reply reply);
    // The handler registered for exactly that method and endpoint (empty when
    // none), for a handler that adds to what a model answers.
    Handler handler(const std::string& method, const std::string& endpoint) const;
    // Called with every request and the reply made for it (before any hold
    // or delay), on the serving thread: the program's log of what it served.
    using Watcher = std::function<void(const RecordedRequest&, const Reply&)>;
    void watch(Watcher watcher);
    // Each request takes the next reply; the last one repeats.
    void reply_sequence(const std::string& method, const std::string& endpoint, std::vector<Reply> replies);
    void clear_handlers();

    // Held replies: while `endpoint` is held, each of its replies is made on
    // arrival (the model's state of that moment) and sent only when released,
    // so a test decides the order in which answers land.
    void hold(const std::string& endpoint);
    // Ends the hold of `endpoint` and lets everything held on it go.
    void unhold(const std::string& endpoint);
    // Lets the `index`-th waiting reply of `endpoint` (in arrival order) go,
    // as made or replaced by `instead`; false when there is no such reply.
    bool release(const std::string& endpoint, std::size_t index = 0, std::optional<Reply> instead = {});
    // Replies of `endpoint` waiting for release().
    std::size_t held_count(const std::string& endpoint) const;
    // The requests whose replies wait on `endpoint`, in arrival order.
    std::vector<RecordedRequest> held_requests(const std::string& endpoint) const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& endpoint) const;
    std::size_t request_count(const std::string& endpoint) const;
    void clear_requests();

    // Requests being served (handler entered, reply not yet fully written).
    int in_flight() const { return in_flight_.load(); }
    int peak_in_flight() const { return peak_.load(); }
    void reset_peak() { peak_.store(in_flight_.load()); }
    // Distinct TCP connections seen since the last clear_requests().
    std::size_t connection_count() const;

    void stop();

    static std::string full_path(const std::string& endpoint);

private:
    void start(int port);
    Reply dispatch(const RecordedRequest& req);
    void wait_if_held(const RecordedRequest& req, Reply& reply);
    bool tls_ = false;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    Watcher watcher_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::pair<std::string, int>> connections_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> peak_{0};
    struct Held {
        long long id = 0;
        RecordedRequest request;
        bool released = false;
        std::optional<Reply> instead;
    };
    std::condition_variable held_cv_;
    std::map<std::string, std::vector<std::shared_ptr<Held>>> held_;
    std::vector<std::string> holding_;
    long long held_ids_ = 0;
    bool stopping_ = false;
};

// A TCP listener on 127.0.0.1 that hands every accepted connection to a
// handler of raw bytes, each on its own thread: for the faults that the HTTP
// double cannot script (a reply that never comes, a reset in the middle of an
// upload, hand-made replies). Destruction shuts every connection down first,
// so a handler blocked in recv() returns.
class RawListener {
public:
    using ConnHandler = std::function<void(int fd)>;
    explicit RawListener(ConnHandler handler);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT"
    std::string api_base() const;  // base_url() + "/api/desktop"
    int accepted() const { return accepted_.load(); }
    // Everything received on all connections so far, in arrival order per connection.
    std::vector<std::string> received() const;

    // Helpers for handlers.
    // Reads until `marker` has arrived (true) or the peer closed (false); keeps what came in `into`.
    static bool recv_until(int fd, const std::string& marker, std::string& into);
    // Reads until `count` bytes are in `into` or the peer closed.
    static bool recv_count(int fd, std::size_t count, std::string& into);
    static void send_all(int fd, const std::string& bytes);
    // Drops the connection with a reset (RST) instead of an orderly close.
    static void reset(int fd);
    // Reads and discards until the peer closes or the listener shuts down.
    static void drain(int fd);

protected:
    void record(int fd, const std::string& bytes);

private:
    void accept_loop();

    ConnHandler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread accept_thread_;
    mutable std::mutex mu_;
    std::vector<int> fds_;
    std::vector<std::thread> conn_threads_;
    std::map<int, std::string> received_;
};

// A relay in front of a FakeServer, for faults of a kept-alive connection
// that the double cannot script: each client connection gets a connection of
// its own to the double, and requests and replies pass through whole. A
// request the relay is told to drop still reaches the double (which acts on
// it); its reply is read and then, instead of any byte of it, the client's
// connection is closed, or reset.
class DropRelay {
public:
    enum class Drop { Close, Reset };
    explicit DropRelay(int upstream_port);
    DropRelay(const DropRelay&) = delete;
    DropRelay& operator=(const DropRelay&) = delete;
    std::string api_base() const { return listener_->api_base(); }
    int accepted() const { return listener_->accepted(); }
    // The next `count` requests whose request line contains `needle` (for
    // example "POST /api/desktop/customers.php") are dropped so.
    void drop_reply_of(const std::string& needle, Drop how, int count = 1);
    int dropped() const { return dropped_.load(); }

private:
    void relay(int fd);
    bool take_drop(const std::string& request_line, Drop* how);
    int upstream_port_;
    std::mutex drop_mu_;
    std::string needle_;
    Drop how_ = Drop::Close;
    int left_ = 0;
    std::atomic<int> dropped_{0};
    // Last: it goes first, its connection threads ended before the rest.
    std::unique_ptr<RawListener> listener_;
};

// Accepts, reads whatever the client sends and never answers: a stalled server.
class SilentListener : public RawListener {
public:
    SilentListener();
};

// A listener whose accept queue is full, so the system drops every further
// connection attempt: connecting to it never completes (a connect time-out).
class BlackholeListener {
public:
    BlackholeListener();
    ~BlackholeListener();
    BlackholeListener(const BlackholeListener&) = delete;
    BlackholeListener& operator=(const BlackholeListener&) = delete;
    int port() const { return port_; }
    std::string base_url() const;
    std::string api_base() const;

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
int unused_local_port();

}  // namespace testdouble
