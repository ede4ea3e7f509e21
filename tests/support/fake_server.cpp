#include "tests/support/fake_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testdouble {
namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Returns -1 for anything that is not a hex digit, which url_decode uses as its validity test.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lenient decoding: a '%' without two hex digits after it is kept as text. "a%20b+c%" becomes "a b
// c%".
std::string url_decode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Keeps order and duplicate names. Splitting comes before decoding, so an encoded %26 or %3D
// inside a value does not split it. "a=1&b&&c=" gives a with "1", then b and c with empty values.
std::vector<std::pair<std::string, std::string>> parse_urlencoded(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    if (text.empty()) return out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t amp = text.find('&', pos);
        if (amp == std::string::npos) amp = text.size();
        std::string pair = text.substr(pos, amp - pos);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            if (eq == std::string::npos)
                out.emplace_back(url_decode(pair), "");
            else
                out.emplace_back(url_decode(pair.substr(0, eq)), url_decode(pair.substr(eq + 1)));
        }
        // When no '&' was left, amp is the text's size and this step ends the loop.
        pos = amp + 1;
    }
    return out;
}

}  // namespace

// Header names are compared without regard to case; of several with the same name the first
// recorded one is returned.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    const std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want) return v;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::query_params() const {
    return parse_urlencoded(query);
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::form_params() const {
    return parse_urlencoded(body);
}

// Throws if the body is not JSON. Inside a handler that ends as the 500 reply made in start().
nlohmann::ordered_json RecordedRequest::json() const { return nlohmann::ordered_json::parse(body); }

Reply Reply::json(const nlohmann::ordered_json& value, int status) {
    Reply r;
    r.status = status;
    r.body = value.dump();
    return r;
}

Reply Reply::raw(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

// Merges the fields of data into the top level beside "success". A "success" in data overrides the
// true set here, and data that is not an object is ignored.
Reply Reply::ok(nlohmann::ordered_json data) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["success"] = true;
    if (data.is_object())
        for (auto it = data.begin(); it != data.end(); ++it) j[it.key()] = it.value();
    return json(j);
}

Reply Reply::fail(const std::string& message, const std::string& error_code, int status) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["success"] = false;
    j["message"] = message;
    // The key is left out altogether when there is no code, rather than sent empty.
    if (!error_code.empty()) j["error_code"] = error_code;
    return json(j, status);
}

// A leading slash marks a complete path; anything else is put under the API prefix. "results.php"
// becomes "/api/desktop/results.php". Registration, holds and lookups share this, so both
// spellings name the same endpoint.
std::string FakeServer::full_path(const std::string& endpoint) {
    if (!endpoint.empty() && endpoint.front() == '/') return endpoint;
    return "/api/desktop/" + endpoint;
}

// The state is shared with the guarded handlers, so a handler still registered on the server can
// find out that the gate is closed after the Gate object is gone.
Gate::Gate() : state_(std::make_shared<State>()) {}

// Checking closed and counting in happen under one lock, so close() cannot slip between them and
// miss a caller.
Gate::Pass::Pass(State& s) : s_(s) {
    std::lock_guard lk(s_.mu);
    if (s_.closed) return;
    ++s_.inside;
    entered_ = true;
}

Gate::Pass::~Pass() {
    // A pass that was turned away never counted itself in and must not count itself out.
    if (!entered_) return;
    std::lock_guard lk(s_.mu);
    if (--s_.inside == 0) s_.cv.notify_all();
}

Handler Gate::guard(Handler handler) const {
    // Captures the state, not the Gate. The pass lives until the handler has returned, which is
    // what close() waits for.
    return [state = state_, handler = std::move(handler)](const RecordedRequest& req) {
        Pass pass(*state);
        if (!pass) return Reply::fail("test double: the model of " + req.path + " is gone", {}, 503);
        return handler(req);
    };
}

void Gate::on(FakeServer& server, const std::string& method, const std::string& endpoint, Handler handler) const {
    server.on(method, endpoint, guard(std::move(handler)));
}

// Turns new callers away first, then waits for those inside to finish; afterwards no guarded
// handler is running. Calling it from within a guarded handler would wait for itself forever.
void Gate::close() {
    std::unique_lock lk(state_->mu);
    state_->closed = true;
    state_->cv.wait(lk, [&] { return state_->inside == 0; });
}

FakeServer::FakeServer(int port) : server_(std::make_unique<httplib::Server>()) { start(port); }

FakeServer::FakeServer(const TlsFiles& tls, int port)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert_pem.c_str(), tls.key_pem.c_str())), tls_(true) {
    // The library only marks itself invalid when the certificate or key cannot be loaded, so this
    // is checked before binding.
    if (!server_->is_valid()) throw std::runtime_error("test double: bad TLS certificate or key");
    start(port);
}

// Sets up the library, builds the one path that all methods go through, binds, and returns only
// when the server is accepting. The callbacks capture this, so the object has to stay at its
// address until stop().
void FakeServer::start(int port) {
    auto& svr = *server_;
    // Enough workers that the client's own limits, not the double's, decide
    // how many requests are in flight.
    svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
    svr.set_keep_alive_max_count(1000);
    // Replies go out in two writes (headers, then body): without this, Nagle
    // and delayed ACKs add ~40 ms to every request on a kept-alive connection.
    svr.set_tcp_nodelay(true);
    svr.set_keep_alive_timeout(30);
    svr.set_read_timeout(30);
    svr.set_write_timeout(30);
    // The port is ours alone: the library's Linux default (SO_REUSEPORT) lets
    // another program listen beside us and take part of the requests.
    // SO_REUSEADDR still binds over what a stopped listener left in TIME_WAIT.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    // Runs on a worker thread. The request stays in the in-flight count until its reply is out or
    // cut off, so each way out below has to lower the count exactly once.
    auto serve = [this](const httplib::Request& hreq, httplib::Response& res, std::string body,
                        std::vector<RecordedRequest::Part> parts) {
        int now = ++in_flight_;
        int prev = peak_.load();
        // Raises the peak without a lock. With now 3 and a peak of 2, another thread may store 4
        // first: the exchange then fails, prev becomes 4 and the loop ends with the higher value
        // kept.
        while (now > prev && !peak_.compare_exchange_weak(prev, now)) {
        }

        RecordedRequest rec;
        rec.method = hreq.method;
        rec.target = hreq.target;
        // Everything after the first '?' is the query, kept in its encoded form; query_params()
        // decodes it on demand.
        auto q = hreq.target.find('?');
        rec.path = hreq.target.substr(0, q);
        rec.query = q == std::string::npos ? std::string() : hreq.target.substr(q + 1);
        for (const auto& [k, v] : hreq.headers) rec.headers.emplace_back(k, v);
        rec.body = std::move(body);
        rec.parts = std::move(parts);
        rec.remote_addr = hreq.remote_addr;
        rec.remote_port = hreq.remote_port;
        {
            // Recorded before the handler runs, so a test can see a request whose reply is still
            // being made or held.
            std::lock_guard lk(mu_);
            requests_.push_back(rec);
            // The client's address and port stand for a connection: requests over one kept-alive
            // connection share them and count once.
            auto key = std::make_pair(rec.remote_addr, rec.remote_port);
            if (std::find(connections_.begin(), connections_.end(), key) == connections_.end())
                connections_.push_back(key);
        }

        Reply reply;
        try {
            reply = dispatch(rec);
        } catch (const std::exception& e) {
            // An exception in a handler becomes a 500 that names it, so the test sees the cause in
            // the reply.
            reply = Reply::raw(500, std::string("test double handler failed: ") + e.what());
        }
        // Copied under the lock and called without it, so the watcher may use the server's own
        // methods. It runs before a hold and so does not see a reply put in by release().
        Watcher watcher;
        {
            std::lock_guard lk(mu_);
            watcher = watcher_;
        }
        if (watcher) watcher(rec, reply);
        // The handler has already run, so its effects are in place while the reply is held. A
        // replacement reply brings its own delay, which is why the sleep comes afterwards.
        wait_if_held(rec, reply);
        if (reply.delay_before_headers.count() > 0) std::this_thread::sleep_for(reply.delay_before_headers);

        // httplib 0.11 cuts every reply to a request's Range while keeping
        // the handler's status (a 200 with part of the body, and it reads
        // past the body for a range beyond it): a handler that serves ranges
        // answers 206 itself, any other reply goes whole, as HTTP allows.
        const_cast<httplib::Request&>(hreq).ranges.clear();
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (reply.body.empty()) {
            // No provider call happens for an empty body.
            res.set_content("", reply.content_type);
            // The other ways out lower the count in a provider callback; here it has to be done by
            // hand.
            --in_flight_;
            return;
        }
        // The providers run after this function has returned, so they share ownership of the body.
        auto payload = std::make_shared<std::string>(std::move(reply.body));
        const auto delay = reply.delay_mid_body;
        const bool reset = reply.reset_mid_body;
        if (reply.chunked) {
            // The library calls a chunked provider again until it reports the end: the first call
            // writes the body, the second finishes it.
            auto sent = std::make_shared<bool>(false);
            res.set_chunked_content_provider(
                reply.content_type,
                [payload, delay, reset, sent](std::size_t, httplib::DataSink& sink) {
                    if (*sent) {
                        sink.done();
                        return true;
                    }
                    *sent = true;
                    // Integer division: a body of 5 bytes is sent as 2 and then 3.
                    const std::size_t half = payload->size() / 2;
                    if (delay.count() > 0 || reset) {
                        sink.write(payload->data(), half);
                        // Returning false makes the library give the connection up, so the client
                        // has half the body and no closing chunk.
                        if (reset) return false;
                        std::this_thread::sleep_for(delay);
                        sink.write(payload->data() + half, payload->size() - half);
                    } else {
                        sink.write(payload->data(), payload->size());
                    }
                    return true;
                },
                [this](bool) { --in_flight_; });
            return;
        }
        // Promises a length other than the body's own. With 100 bytes and 200 announced, the first
        // call writes the 100 and the next, at offset 100, returns false, so the client sees a
        // truncated reply.
        if (reply.announced_length) {
            res.set_content_provider(
                *reply.announced_length, reply.content_type,
                [payload](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < payload->size()) {
                        sink.write(payload->data() + offset, payload->size() - offset);
                        return true;
                    }
                    return false;  // close before the announced end
                },
                [this](bool) { --in_flight_; });
            return;
        }
        // The request leaves the in-flight count just before its last bytes go
        // out: a client that has the whole reply may start its next request at
        // once, before this thread would get to the releaser.
        auto counted = std::make_shared<std::atomic<bool>>(true);
        auto leave = [this, counted] {
            // Both the provider and the releaser call this; the exchange lets only the first of
            // them lower the count.
            if (counted->exchange(false)) --in_flight_;
        };
        res.set_content_provider(
            payload->size(), reply.content_type,
            [payload, delay, reset, leave](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t half = payload->size() / 2;
                // Sends the first half and returns, and the library calls again with offset at
                // half for the rest. A body of 10 goes out as 5, the pause, then 5. A one-byte
                // body has a half of 0, so it goes out whole without delay or reset.
                if ((delay.count() > 0 || reset) && offset < half) {
                    sink.write(payload->data() + offset, half - offset);
                    if (reset) return false;  // drop the connection mid-reply
                    std::this_thread::sleep_for(delay);
                    return true;
                }
                if (offset + length >= payload->size()) leave();
                sink.write(payload->data() + offset, length);
                return true;
            },
            [leave](bool) { leave(); });
    };

    auto plain = [serve](const httplib::Request& req, httplib::Response& res) { serve(req, res, req.body, {}); };
    // Reads the body itself to keep multipart parts apart. For a multipart request the recorded
    // body stays empty and the content is in parts.
    auto reader = [serve](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& cr) {
        std::string body;
        std::vector<RecordedRequest::Part> parts;
        if (req.is_multipart_form_data()) {
            cr(
                [&](const httplib::MultipartFormData& f) {
                    parts.push_back({f.name, f.filename, f.content_type, {}});
                    return true;
                },
                [&](const char* data, std::size_t len) {
                    // The data of one part may arrive in several pieces; each belongs to the part
                    // opened last.
                    if (!parts.empty()) parts.back().content.append(data, len);
                    return true;
                });
        } else {
            cr([&](const char* data, std::size_t len) {
                body.append(data, len);
                return true;
            });
        }
        serve(req, res, std::move(body), std::move(parts));
    };
    // Every path matches, so the choice of reply rests with dispatch(), and an unscripted path is
    // still recorded.
    svr.Get(".*", plain);
    svr.Delete(".*", plain);
    svr.Options(".*", plain);
    svr.Post(".*", reader);
    svr.Put(".*", reader);
    svr.Patch(".*", reader);

    // Port 0 lets the system choose a free one. A given port is for tests that need a known
    // address, for instance to start a server again where one was.
    if (port == 0) {
        port_ = svr.bind_to_any_port("127.0.0.1");
    } else if (svr.bind_to_port("127.0.0.1", port)) {
        port_ = port;
    }
    // Thrown before the thread exists, so there is nothing to join on this path.
    if (port_ <= 0) throw std::runtime_error("test double: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // listen_after_bind accepts only once the loop runs; wait until it does.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() { stop(); }

// Held requests block worker threads, and the server does not finish until its workers do; they
// are woken first, or the join below would hang. A second call finds no thread to join, so the
// destructor may follow an explicit stop().
void FakeServer::stop() {
    {
        std::lock_guard lk(mu_);
        // Set under the mutex so that a thread about to wait in wait_if_held() cannot miss it.
        stopping_ = true;
    }
    held_cv_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeServer::base_url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}
std::string FakeServer::api_base() const { return base_url() + "/api/desktop"; }

// Replaces an earlier handler for the same method and endpoint. The method "*" serves those
// without a handler of their own. Requests already being handled keep the old one.
void FakeServer::on(const std::string& method, const std::string& endpoint, Handler handler) {
    std::lock_guard lk(mu_);
    handlers_[{method, full_path(endpoint)}] = std::move(handler);
}

void FakeServer::watch(Watcher watcher) {
    std::lock_guard lk(mu_);
    watcher_ = std::move(watcher);
}

// Returns a copy, so a test can wrap the current handler in another. Looks up exactly the given
// method without falling back to "*", and gives an empty Handler if there is none.
Handler FakeServer::handler(const std::string& method, const std::string& endpoint) const {
    std::lock_guard lk(mu_);
    auto it = handlers_.find({method, full_path(endpoint)});
    return it == handlers_.end() ? Handler{} : it->second;
}

void FakeServer::reply(const std::string& method, const std::string& endpoint, Reply r) {
    on(method, endpoint, [r](const RecordedRequest&) { return r; });
}

// Replies in order and then repeats the last: with A and B, requests get A, B, B and so on.
void FakeServer::reply_sequence(const std::string& method, const std::string& endpoint, std::vector<Reply> replies) {
    if (replies.empty()) throw std::invalid_argument("reply_sequence needs at least one reply");
    // Shared, because dispatch() copies the handler for each request; a position kept by value
    // would start again at 0 every time.
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    auto list = std::make_shared<std::vector<Reply>>(std::move(replies));
    on(method, endpoint, [state, list](const RecordedRequest&) {
        std::lock_guard lk(state->first);
        std::size_t i = std::min(state->second, list->size() - 1);
        ++state->second;
        return (*list)[i];
    });
}

// Drops only the handlers; recorded requests, the watcher and holds remain.
void FakeServer::clear_handlers() {
    std::lock_guard lk(mu_);
    handlers_.clear();
}

Reply FakeServer::dispatch(const RecordedRequest& req) {
    // Copied under the lock and called after it is released, so handlers can run in parallel, call
    // the server's methods, and even replace themselves.
    Handler h;
    {
        std::lock_guard lk(mu_);
        auto it = handlers_.find({req.method, req.path});
        if (it == handlers_.end()) it = handlers_.find({"*", req.path});
        if (it != handlers_.end()) h = it->second;
    }
    // The 404 names the method and path, so a missing script shows up in the test's own output.
    if (!h) {
        nlohmann::ordered_json j;
        j["success"] = false;
        j["message"] = "test double: no reply scripted for " + req.method + " " + req.path;
        return Reply::json(j, 404);
    }
    return h(req);
}

// Takes effect for replies that reach the hold from now on. Holds go by path alone, whatever the
// method.
void FakeServer::hold(const std::string& endpoint) {
    std::lock_guard lk(mu_);
    const std::string p = full_path(endpoint);
    if (std::find(holding_.begin(), holding_.end(), p) == holding_.end()) holding_.push_back(p);
}

// Stops holding new replies and lets all waiting ones go in one step under the lock, so none can
// slip in between and stay stuck.
void FakeServer::unhold(const std::string& endpoint) {
    {
        std::lock_guard lk(mu_);
        const std::string p = full_path(endpoint);
        holding_.erase(std::remove(holding_.begin(), holding_.end(), p), holding_.end());
        for (auto& h : held_[p]) h->released = true;
    }
    held_cv_.notify_all();
}

// Lets one waiting reply go, optionally swapped for another. The index counts, in order of
// arrival, only those not yet released, so two calls with index 0 free two different requests.
// Returns false if there is no such request.
bool FakeServer::release(const std::string& endpoint, std::size_t index, std::optional<Reply> instead) {
    {
        std::lock_guard lk(mu_);
        auto& list = held_[full_path(endpoint)];
        std::size_t seen = 0;
        std::shared_ptr<Held> target;
        for (auto& h : list) {
            // A released entry stays in the list until its own thread wakes and removes it, so it
            // has to be skipped here and in held_count().
            if (h->released) continue;
            if (seen++ == index) {
                target = h;
                break;
            }
        }
        if (!target) return false;
        target->released = true;
        target->instead = std::move(instead);
    }
    held_cv_.notify_all();
    return true;
}

std::size_t FakeServer::held_count(const std::string& endpoint) const {
    std::lock_guard lk(mu_);
    auto it = held_.find(full_path(endpoint));
    if (it == held_.end()) return 0;
    std::size_t n = 0;
    for (const auto& h : it->second) n += h->released ? 0 : 1;
    return n;
}

std::vector<RecordedRequest> FakeServer::held_requests(const std::string& endpoint) const {
    std::lock_guard lk(mu_);
    std::vector<RecordedRequest> out;
    auto it = held_.find(full_path(endpoint));
    if (it != held_.end())
        for (const auto& h : it->second)
            if (!h->released) out.push_back(h->request);
    return out;
}

// Parks the worker thread until release(), unhold() or stop(). On stop() the reply goes on
// unchanged.
void FakeServer::wait_if_held(const RecordedRequest& req, Reply& reply) {
    std::unique_lock lk(mu_);
    if (std::find(holding_.begin(), holding_.end(), req.path) == holding_.end()) return;
    auto h = std::make_shared<Held>();
    h->id = ++held_ids_;
    h->request = req;
    auto& list = held_[req.path];
    // The entry is shared: release() marks it through the list while this thread waits on its own
    // pointer.
    list.push_back(h);
    held_cv_.wait(lk, [&] { return h->released || stopping_; });
    if (h->instead) reply = std::move(*h->instead);
    // The wait gave up the lock, so the list may have changed; the entry is found again by its
    // pointer, not by an old position.
    auto& now = held_[req.path];
    now.erase(std::remove(now.begin(), now.end(), h), now.end());
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

std::vector<RecordedRequest> FakeServer::requests(const std::string& endpoint) const {
    const std::string p = full_path(endpoint);
    std::lock_guard lk(mu_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.path == p) out.push_back(r);
    return out;
}

std::size_t FakeServer::request_count(const std::string& endpoint) const { return requests(endpoint).size(); }

// Forgets connections too. One that is still open counts again with its next request.
void FakeServer::clear_requests() {
    std::lock_guard lk(mu_);
    requests_.clear();
    connections_.clear();
}

std::size_t FakeServer::connection_count() const {
    std::lock_guard lk(mu_);
    return connections_.size();
}

}  // namespace testdouble

// ---- raw listeners ---------------------------------------------------------

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testdouble {
namespace {

// Opens a listening socket on a port chosen by the system and reports that port. The caller owns
// the descriptor. The backlog is a parameter because BlackholeListener needs the smallest queue.
int listen_local(int backlog, int* port_out) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("test double: socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("test double: cannot listen on 127.0.0.1");
    }
    // With port 0 in the bind, only the socket itself knows which port it got.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port_out = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// The handler runs on a thread of its own for each connection. The descriptor belongs to the
// listener, so a handler may shut it down but must not close it.
RawListener::RawListener(ConnHandler handler) : handler_(std::move(handler)) {
    listen_fd_ = listen_local(64, &port_);
    accept_thread_ = std::thread([this] { accept_loop(); });
}

// The order matters: end accepting so no connection is added, shut the sockets down to wake
// handlers blocked in recv, join them, and close the descriptors last, when no thread uses them.
RawListener::~RawListener() {
    stopping_ = true;
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(mu_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out so that they are joined without mu_, which a handler may need
        // for record().
        threads.swap(conn_threads_);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
    std::lock_guard lk(mu_);
    for (int fd : fds_) ::close(fd);
    ::close(listen_fd_);
}

void RawListener::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 20 ms limit is how often the loop looks at stopping_; a plain accept could block
        // forever and keep the destructor waiting.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        std::lock_guard lk(mu_);
        fds_.push_back(fd);
        // Creates the empty entry, so a connection that never sends anything still shows up in
        // received().
        received_[fd];
        conn_threads_.emplace_back([this, fd] {
            // An exception leaving a thread's function would end the whole test process.
            try {
                handler_(fd);
            } catch (...) {
            }
        });
    }
}

std::string RawListener::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string RawListener::api_base() const { return base_url() + "/api/desktop"; }

std::vector<std::string> RawListener::received() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [fd, bytes] : received_) out.push_back(bytes);
    return out;
}

// Handlers call this for bytes they want shown; nothing is recorded automatically by the recv
// helpers.
void RawListener::record(int fd, const std::string& bytes) {
    std::lock_guard lk(mu_);
    received_[fd] += bytes;
}

// Searches what is already in the buffer first and may read past the marker, so the caller must
// keep the surplus. Searching the whole text again finds a marker split across two reads. On a
// close or error it returns false, with what came so far left in the buffer.
bool RawListener::recv_until(int fd, const std::string& marker, std::string& into) {
    char buf[16384];
    while (into.find(marker) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool RawListener::recv_count(int fd, std::size_t count, std::string& into) {
    char buf[16384];
    while (into.size() < count) {
        // Asks for no more than is missing, so nothing beyond count is read. A buffer that is
        // already longer is left as it is.
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - into.size()), 0);
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Repeats because send may take only part of the data. It gives up silently on an error.
void RawListener::send_all(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the process.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

void RawListener::reset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(fd, SHUT_RD);
    // Closing with a zero linger sends RST; the fd stays registered so that
    // destruction does not close a number the system may have reused: dup2 a
    // dead socket over it instead of closing.
    int dead = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The dup2 closes the connection behind fd, and that close is what sends the RST; fd then
    // refers to an unconnected socket that the destructor can close as usual.
    if (dead >= 0) {
        ::dup2(dead, fd);
        ::close(dead);
    }
}

// Discards input until the peer closes or an error occurs; blocks as long as the peer stays
// silent.
void RawListener::drain(int fd) {
    char buf[16384];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

namespace {

// One whole message (head and body) from `fd`, what came after it left in
// `rest`: a body of its Content-Length, chunked up to its last chunk, or, for
// a reply with neither, up to the end of the connection.
bool read_message(int fd, std::string& rest, std::string& message, bool is_reply) {
    // May bring in more than the head; the surplus is the start of the body or of the next
    // message.
    if (!RawListener::recv_until(fd, "\r\n\r\n", rest)) return false;
    const std::size_t head_end = rest.find("\r\n\r\n") + 4;
    // A lowercase copy only for finding the headers; the message itself is passed on with its
    // original bytes.
    std::string lower = rest.substr(0, head_end);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string body = rest.substr(head_end);
    message = rest.substr(0, head_end);
    rest.clear();
    if (const auto cl = lower.find("\r\ncontent-length:"); cl != std::string::npos) {
        // 17 is the length of the search text, from the line break to the colon; strtoull skips
        // the space that may follow.
        const std::size_t want = std::strtoull(lower.c_str() + cl + 17, nullptr, 10);
        if (!RawListener::recv_count(fd, want, body)) return false;
        message += body.substr(0, want);
        // With a length of 10 and 14 bytes already read, 10 go into the message and 4 wait for the
        // next call.
        rest = body.substr(want);
    } else if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
        if (!RawListener::recv_until(fd, "0\r\n\r\n", body)) return false;
        // The 5 takes in the last chunk itself, which the receiver needs to see the end.
        const std::size_t end = body.find("0\r\n\r\n") + 5;
        message += body.substr(0, end);
        rest = body.substr(end);
    } else if (is_reply) {
        char buf[16384];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) body.append(buf, static_cast<std::size_t>(n));
        message += body;
    } else {
        // A request without either header has no body, so the surplus already belongs to the next
        // request.
        rest = body;
    }
    return true;
}

}  // namespace

DropRelay::DropRelay(int upstream_port)
    : upstream_port_(upstream_port), listener_(std::make_unique<RawListener>([this](int fd) { relay(fd); })) {}

// Replaces any earlier order. The needle is looked for in the request line only, that is in the
// method, target and HTTP version.
void DropRelay::drop_reply_of(const std::string& needle, Drop how, int count) {
    std::lock_guard lk(drop_mu_);
    needle_ = needle;
    how_ = how;
    left_ = count;
}

bool DropRelay::take_drop(const std::string& request_line, Drop* how) {
    // Matching and counting down happen under one lock, so parallel connections cannot drop more
    // than count replies.
    std::lock_guard lk(drop_mu_);
    if (left_ <= 0 || request_line.find(needle_) == std::string::npos) return false;
    --left_;
    *how = how_;
    return true;
}

// Each client connection gets an upstream connection of its own, and requests on it are relayed
// one at a time.
void DropRelay::relay(int fd) {
    int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (up < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(upstream_port_));
    if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(up);
        return;
    }
    // Declared outside the loop because bytes read beyond one message belong to the next on the
    // same connection.
    std::string from_client, from_upstream;
    for (;;) {
        std::string request, reply;
        if (!read_message(fd, from_client, request, /*is_reply=*/false)) break;
        RawListener::send_all(up, request);
        // The whole reply is read before a drop is decided, so the upstream has carried the
        // request out although the client never hears of it.
        if (!read_message(up, from_upstream, reply, /*is_reply=*/true)) break;
        Drop how;
        if (take_drop(request.substr(0, request.find("\r\n")), &how)) {
            ++dropped_;
            // A reset reaches the client as a connection error, a shutdown as an orderly end with
            // no reply.
            if (how == Drop::Reset)
                RawListener::reset(fd);
            else
                ::shutdown(fd, SHUT_RDWR);
            break;
        }
        RawListener::send_all(fd, reply);
    }
    ::close(up);
}

SilentListener::SilentListener()
    : RawListener([this](int fd) {
          char buf[16384];
          for (;;) {
              // Ends when the client closes or when the listener's destructor shuts the socket
              // down; nothing is ever sent back.
              ssize_t n = ::recv(fd, buf, sizeof buf, 0);
              if (n <= 0) return;
              record(fd, std::string(buf, static_cast<std::size_t>(n)));
          }
      }) {}

// Leaves connection attempts hanging: nothing accepts here, so once the queue is full a further
// connect gets neither success nor refusal.
BlackholeListener::BlackholeListener() {
    listen_fd_ = listen_local(0, &port_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    // Fill the accept queue until an attempt is left hanging.
    for (int i = 0; i < 16; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        fillers_.push_back(fd);
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Connected at once, so the queue still had room; try another.
        if (rc == 0) continue;
        if (errno != EINPROGRESS) break;
        pollfd p{fd, POLLOUT, 0};
        // On loopback a connect that can succeed does so almost at once, so 200 ms without an
        // event means it is stuck. The filler sockets stay open for the object's life.
        if (::poll(&p, 1, 200) == 0) return;  // this one hangs: the queue is full
    }
    throw std::runtime_error("test double: could not fill the accept queue");
}

BlackholeListener::~BlackholeListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
}

std::string BlackholeListener::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string BlackholeListener::api_base() const { return base_url() + "/api/desktop"; }

// Gives a port for tests of a refused connection. It is not reserved: another program may take it
// after the close.
int unused_local_port() {
    int port = 0;
    int fd = listen_local(1, &port);
    ::close(fd);  // nothing listens there any more
    return port;
}

}  // namespace testdouble

// ---- test certificate --------------------------------------------------------

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace testdouble {

// Writes a self-signed certificate and its key into dir, which must exist, replacing files of the
// same names.
TlsFiles make_test_certificate(const std::string& dir) {
    TlsFiles out{dir + "/test_cert.pem", dir + "/test_key.pem"};
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("test double: cannot make a key");
    // The version field counts from zero, so 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago, which allows for small clock differences, to 30 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients check the address against subjectAltName, so both the IP and localhost are listed.
    // CA:TRUE with keyCertSign lets a test use the same file as its trusted root.
    const char* exts[][2] = {{"subjectAltName", "IP:127.0.0.1,DNS:localhost"},
                             {"basicConstraints", "critical,CA:TRUE"},
                             {"keyUsage", "critical,digitalSignature,keyCertSign"}};
    for (const auto& e : exts) {
        X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
        if (!ext) throw std::runtime_error("test double: bad certificate extension");
        X509_add_ext(cert, ext, -1);
        // X509_add_ext stored a copy, so this one still has to be freed.
        X509_EXTENSION_free(ext);
    }
    // Signed last, because the signature covers the fields and extensions set above.
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(out.cert_pem.c_str(), "wb");
    if (!f) throw std::runtime_error("test double: cannot write the certificate");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(out.key_pem.c_str(), "wb");
    if (!f) throw std::runtime_error("test double: cannot write the key");
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

}  // namespace testdouble
