// The test double of the server: a real HTTP server on 127.0.0.1 with a port
// chosen by the system. Tests script replies per endpoint (or install a
// handler that models the endpoint), then assert on the recorded requests.
//
// Endpoints are named as the client names them ("login.php"): a name without
// a leading "/" is taken below "/api/desktop/"; a name with one is a full path.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    std::string body;                                          // raw bytes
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

class FakeServer {
public:
    // Listening when the constructor returns; port 0 lets the system choose.
    explicit FakeServer(int port = 0);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT"
    std::string api_base() const;  // base_url() + "/api/desktop"

    // method "*" matches every method. A later registration replaces an earlier one.
    void on(const std::string& method, const std::string& endpoint, Handler handler);
    void reply(const std::string& method, const std::string& endpoint, Reply reply);
    // Each request takes the next reply; the last one repeats.
    void reply_sequence(const std::string& method, const std::string& endpoint, std::vector<Reply> replies);
    void clear_handlers();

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
    Reply dispatch(const RecordedRequest& req);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::pair<std::string, int>> connections_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> peak_{0};
};

}  // namespace testdouble
