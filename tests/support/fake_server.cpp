#include "tests/support/fake_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testdouble {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
        pos = amp + 1;
    }
    return out;
}

}  // namespace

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
    if (!error_code.empty()) j["error_code"] = error_code;
    return json(j, status);
}

std::string FakeServer::full_path(const std::string& endpoint) {
    if (!endpoint.empty() && endpoint.front() == '/') return endpoint;
    return "/api/desktop/" + endpoint;
}

FakeServer::FakeServer(int port) : server_(std::make_unique<httplib::Server>()) {
    auto& svr = *server_;
    // Enough workers that the client's own limits, not the double's, decide
    // how many requests are in flight.
    svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
    svr.set_keep_alive_max_count(1000);
    svr.set_keep_alive_timeout(30);
    svr.set_read_timeout(30);
    svr.set_write_timeout(30);

    auto serve = [this](const httplib::Request& hreq, httplib::Response& res, std::string body) {
        int now = ++in_flight_;
        int prev = peak_.load();
        while (now > prev && !peak_.compare_exchange_weak(prev, now)) {
        }

        RecordedRequest rec;
        rec.method = hreq.method;
        rec.target = hreq.target;
        auto q = hreq.target.find('?');
        rec.path = hreq.target.substr(0, q);
        rec.query = q == std::string::npos ? std::string() : hreq.target.substr(q + 1);
        for (const auto& [k, v] : hreq.headers) rec.headers.emplace_back(k, v);
        rec.body = std::move(body);
        rec.remote_addr = hreq.remote_addr;
        rec.remote_port = hreq.remote_port;
        {
            std::lock_guard lk(mu_);
            requests_.push_back(rec);
            auto key = std::make_pair(rec.remote_addr, rec.remote_port);
            if (std::find(connections_.begin(), connections_.end(), key) == connections_.end())
                connections_.push_back(key);
        }

        Reply reply;
        try {
            reply = dispatch(rec);
        } catch (const std::exception& e) {
            reply = Reply::raw(500, std::string("test double handler failed: ") + e.what());
        }
        if (reply.delay_before_headers.count() > 0) std::this_thread::sleep_for(reply.delay_before_headers);

        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (reply.body.empty()) {
            // No provider call happens for an empty body.
            res.set_content("", reply.content_type);
            --in_flight_;
            return;
        }
        auto payload = std::make_shared<std::string>(std::move(reply.body));
        const auto delay = reply.delay_mid_body;
        const bool reset = reply.reset_mid_body;
        if (reply.chunked) {
            auto sent = std::make_shared<bool>(false);
            res.set_chunked_content_provider(
                reply.content_type,
                [payload, delay, reset, sent](std::size_t, httplib::DataSink& sink) {
                    if (*sent) {
                        sink.done();
                        return true;
                    }
                    *sent = true;
                    const std::size_t half = payload->size() / 2;
                    if (delay.count() > 0 || reset) {
                        sink.write(payload->data(), half);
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
        res.set_content_provider(
            payload->size(), reply.content_type,
            [payload, delay, reset](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t half = payload->size() / 2;
                if ((delay.count() > 0 || reset) && offset < half) {
                    sink.write(payload->data() + offset, half - offset);
                    if (reset) return false;  // drop the connection mid-reply
                    std::this_thread::sleep_for(delay);
                    return true;
                }
                sink.write(payload->data() + offset, length);
                return true;
            },
            [this](bool) { --in_flight_; });
    };

    auto plain = [serve](const httplib::Request& req, httplib::Response& res) { serve(req, res, req.body); };
    auto reader = [serve](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& cr) {
        std::string body;
        cr([&](const char* data, std::size_t len) {
            body.append(data, len);
            return true;
        });
        serve(req, res, std::move(body));
    };
    svr.Get(".*", plain);
    svr.Delete(".*", plain);
    svr.Options(".*", plain);
    svr.Post(".*", reader);
    svr.Put(".*", reader);
    svr.Patch(".*", reader);

    if (port == 0) {
        port_ = svr.bind_to_any_port("127.0.0.1");
    } else if (svr.bind_to_port("127.0.0.1", port)) {
        port_ = port;
    }
    if (port_ <= 0) throw std::runtime_error("test double: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // listen_after_bind accepts only once the loop runs; wait until it does.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeServer::api_base() const { return base_url() + "/api/desktop"; }

void FakeServer::on(const std::string& method, const std::string& endpoint, Handler handler) {
    std::lock_guard lk(mu_);
    handlers_[{method, full_path(endpoint)}] = std::move(handler);
}

void FakeServer::reply(const std::string& method, const std::string& endpoint, Reply r) {
    on(method, endpoint, [r](const RecordedRequest&) { return r; });
}

void FakeServer::reply_sequence(const std::string& method, const std::string& endpoint, std::vector<Reply> replies) {
    if (replies.empty()) throw std::invalid_argument("reply_sequence needs at least one reply");
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    auto list = std::make_shared<std::vector<Reply>>(std::move(replies));
    on(method, endpoint, [state, list](const RecordedRequest&) {
        std::lock_guard lk(state->first);
        std::size_t i = std::min(state->second, list->size() - 1);
        ++state->second;
        return (*list)[i];
    });
}

void FakeServer::clear_handlers() {
    std::lock_guard lk(mu_);
    handlers_.clear();
}

Reply FakeServer::dispatch(const RecordedRequest& req) {
    Handler h;
    {
        std::lock_guard lk(mu_);
        auto it = handlers_.find({req.method, req.path});
        if (it == handlers_.end()) it = handlers_.find({"*", req.path});
        if (it != handlers_.end()) h = it->second;
    }
    if (!h) {
        nlohmann::ordered_json j;
        j["success"] = false;
        j["message"] = "test double: no reply scripted for " + req.method + " " + req.path;
        return Reply::json(j, 404);
    }
    return h(req);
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
