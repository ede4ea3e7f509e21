#include "ui/tabs/tutorials/video_proxy.h"

#include "services/handover.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace video_proxy {

struct RelayState {
    QString remote_url;
    std::atomic<bool> closing{false};
    QPointer<QTcpServer> server;  // lives on the relay's own thread
};

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
constexpr std::size_t kChunk = 65536;

std::mutex g_limits_mu;
Limits g_limits;
std::atomic<int> g_active{0};

void ensure_curl() {
    // Never cleaned up: relay threads may still run at exit.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* reason_phrase(long status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
    }
}

bool write_all(QTcpSocket& sock, const char* data, qint64 size, int timeout_ms) {
    qint64 done = 0;
    while (done < size) {
        const qint64 n = sock.write(data + done, size - done);
        if (n < 0) return false;
        done += n;
        while (sock.bytesToWrite() > 0)
            if (!sock.waitForBytesWritten(timeout_ms)) return false;
    }
    return sock.state() == QAbstractSocket::ConnectedState;
}

bool write_all(QTcpSocket& sock, const std::string& s, int timeout_ms) {
    return write_all(sock, s.data(), qint64(s.size()), timeout_ms);
}

std::string status_line(long status) {
    return "HTTP/1.0 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
}

void send_error(QTcpSocket& sock, long status, bool include_body, int timeout_ms) {
    const std::string reason = reason_phrase(status);
    const std::string body = "<!DOCTYPE html>\n<html><head><title>Error response</title></head><body>"
                             "<h1>Error response</h1><p>Error code: " +
                             std::to_string(status) + "</p><p>Message: " + reason + ".</p></body></html>\n";
    std::string head = status_line(status) + "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\n" +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    write_all(sock, include_body ? head + body : head, timeout_ms);
}

std::string trim(std::string s) {
    const auto not_space = [](unsigned char c) { return !(c == ' ' || c == '\t' || c == '\r' || c == '\n'); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    return s;
}

bool iequals(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct Upstream {
    QTcpSocket* sock = nullptr;
    CURL* curl = nullptr;
    bool include_body = true;
    int write_timeout_ms = 120000;
    std::vector<std::pair<std::string, std::string>> headers;  // of the latest response
    long parsed_status = 0;
    bool started = false;      // status line and headers sent to the player
    bool refused = false;      // an error reply was sent in their place
    bool player_gone = false;
    std::optional<long long> remaining;
    qint64 stall_ms = 120000;
    QElapsedTimer since_data;
    curl_off_t last_received = -1;
    bool connected = false;
};

std::string header_value(const Upstream& up, const char* name) {
    for (const auto& [n, v] : up.headers)
        if (iequals(n, name)) return v;
    return {};
}

long final_status(Upstream& up) {
    long code = 0;
    curl_easy_getinfo(up.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code <= 0) code = up.parsed_status;
    return code > 0 ? code : 200;
}

// Sends the final response's status and headers, or the error reply that
// stands for a status of 400 or more. False when no body is to follow.
bool begin_reply(Upstream& up) {
    const long status = final_status(up);
    if (status >= 400) {
        send_error(*up.sock, status, up.include_body, up.write_timeout_ms);
        up.refused = true;
        return false;
    }
    const std::string length = header_value(up, "Content-Length");
    if (!length.empty() && std::all_of(length.begin(), length.end(), [](unsigned char c) { return std::isdigit(c); })) {
        try {
            up.remaining = std::stoll(length);
        } catch (...) {
            up.remaining.reset();
        }
    }
    std::string head = status_line(status) + "Connection: close\r\n";
    for (const char* name : {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges"}) {
        const std::string v = header_value(up, name);
        if (!v.empty()) head += std::string(name) + ": " + v + "\r\n";
    }
    if (header_value(up, "Accept-Ranges").empty()) head += "Accept-Ranges: bytes\r\n";
    head += "\r\n";
    up.started = true;
    if (!write_all(*up.sock, head, up.write_timeout_ms)) {
        up.player_gone = true;
        return false;
    }
    return up.include_body;
}

size_t on_header(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto& up = *static_cast<Upstream*>(userdata);
    const std::string line(ptr, size * nmemb);
    if (line.rfind("HTTP/", 0) == 0) {  // a new response of the redirect chain
        up.headers.clear();
        const auto sp = line.find(' ');
        up.parsed_status = sp == std::string::npos ? 0 : std::atol(line.c_str() + sp + 1);
        return size * nmemb;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos && colon > 0)
        up.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return size * nmemb;
}

size_t on_body(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto& up = *static_cast<Upstream*>(userdata);
    const size_t n = size * nmemb;
    if (!up.started && !up.refused && !begin_reply(up)) return 0;  // ends the transfer
    if (up.refused || !up.include_body) return 0;
    size_t take = n;
    if (up.remaining) take = size_t(std::min<long long>(*up.remaining, (long long)n));
    if (take > 0 && !write_all(*up.sock, ptr, qint64(take), up.write_timeout_ms)) {
        up.player_gone = true;
        return 0;
    }
    if (up.remaining) {
        *up.remaining -= (long long)take;
        if (*up.remaining <= 0 && take < n) return 0;  // the length is reached: stop reading
    }
    return n;
}

int on_progress(void* userdata, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto& up = *static_cast<Upstream*>(userdata);
    if (dlnow != up.last_received) {
        up.last_received = dlnow;
        up.since_data.restart();
        return 0;
    }
    // Connecting has its own time-out; this one counts from the connection on.
    if (!up.connected) {
        curl_off_t connect_us = 0;
        curl_easy_getinfo(up.curl, CURLINFO_CONNECT_TIME_T, &connect_us);
        if (connect_us <= 0) return 0;
        up.connected = true;
        up.since_data.restart();
        return 0;
    }
    return up.since_data.elapsed() > up.stall_ms ? 1 : 0;
}

void relay(QTcpSocket& sock, const QString& remote, const std::string& range, bool include_body) {
    const Limits limits = current_limits();
    const int write_timeout_ms = limits.stall_timeout_s * 1000;
    if (remote.isEmpty()) {
        send_error(sock, 404, include_body, write_timeout_ms);
        return;
    }
    ensure_curl();
    CURL* curl = curl_easy_init();
    if (!curl) {
        send_error(sock, 502, include_body, write_timeout_ms);
        return;
    }
    Upstream up;
    up.sock = &sock;
    up.curl = curl;
    up.include_body = include_body;
    up.write_timeout_ms = write_timeout_ms;

    const QByteArray url = remote.toUtf8();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept-Encoding: identity");
    if (!range.empty()) headers = curl_slist_append(headers, ("Range: " + range).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(limits.connect_timeout_s));
    // A bound on every wait for data, never on the whole video. libcurl's
    // low-speed limit averages over several seconds; this counts from the
    // last byte.
    up.stall_ms = qint64(limits.stall_timeout_s) * 1000;
    up.since_data.start();
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &up);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(kChunk));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &up);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &up);

    const CURLcode rc = curl_easy_perform(curl);
    if (!up.started && !up.refused && !up.player_gone) {
        if (rc == CURLE_OK) {
            begin_reply(up);  // an empty body: status and headers only
        } else {
            long code = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
            send_error(sock, code >= 400 ? code : 502, include_body, write_timeout_ms);
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

struct RequestHead {
    std::string method;
    std::string range;
};

enum class HeadResult { Ok, Bad, Gone };

HeadResult read_head(QTcpSocket& sock, const Limits& limits, RequestHead& out) {
    QByteArray head;
    QElapsedTimer timer;
    timer.start();
    qsizetype end = -1;
    while (true) {
        end = head.indexOf("\r\n\r\n");
        if (end < 0) end = head.indexOf("\n\n");
        if (end >= 0) break;
        if (head.size() > limits.head_max_bytes) return HeadResult::Bad;
        const qint64 left = limits.head_timeout_ms - timer.elapsed();
        if (left <= 0) return HeadResult::Gone;  // a silent client is just closed
        if (sock.bytesAvailable() == 0 && !sock.waitForReadyRead(int(left))) return HeadResult::Gone;
        head += sock.read(limits.head_max_bytes + 1 - head.size() + 4);
    }
    if (end > limits.head_max_bytes) return HeadResult::Bad;
    const QList<QByteArray> lines = head.left(end).replace("\r\n", "\n").split('\n');
    const QList<QByteArray> request = lines.value(0).split(' ');
    if (request.size() != 3 || request[0].isEmpty() || request[1].isEmpty() || !request[2].startsWith("HTTP/"))
        return HeadResult::Bad;
    for (char c : request[0])
        if (!(c >= 'A' && c <= 'Z')) return HeadResult::Bad;
    out.method = request[0].toStdString();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return HeadResult::Bad;
        const std::string name = line.left(colon).trimmed().toStdString();
        if (iequals(name, "Range")) out.range = line.mid(colon + 1).trimmed().toStdString();
    }
    return HeadResult::Ok;
}

void serve(qintptr descriptor, std::shared_ptr<RelayState> state) {
    {
        QTcpSocket sock;
        if (sock.setSocketDescriptor(descriptor)) {
            const Limits limits = current_limits();
            RequestHead head;
            switch (read_head(sock, limits, head)) {
            case HeadResult::Gone: break;
            case HeadResult::Bad: send_error(sock, 400, true, limits.stall_timeout_s * 1000); break;
            case HeadResult::Ok:
                if (head.method == "GET" || head.method == "HEAD")
                    relay(sock, state->remote_url, head.range, head.method == "GET");
                else
                    send_error(sock, 501, true, limits.stall_timeout_s * 1000);
                break;
            }
            sock.flush();
            sock.disconnectFromHost();
            if (sock.state() != QAbstractSocket::UnconnectedState) sock.waitForDisconnected(1000);
        }
    }
}

// A thread of the relay (its listener, or one connection). The object lives
// on the application's thread, which outlives the relay's own, and is deleted
// there once the thread is through: the thread itself posts that as it ends.
// Qt's finished() is emitted on the ending thread under Qt's own locks, which
// a thread checker does not see, so it would not order the deletion.
class RelayWorker final : public QThread {
public:
    using Body = std::function<void(RelayWorker&)>;
    RelayWorker(const QString& name, Body body) : _body(std::move(body)) {
        setObjectName(name);
        if (auto* app = QCoreApplication::instance()) moveToThread(app->thread());
    }
    ~RelayWorker() override {
        wait();
        _end.reached();
    }
    // The thread's event loop, for the body.
    int loop() { return exec(); }

protected:
    void run() override {
        _end.mark_at_exit([this] { handover::post(this, [this] { deleteLater(); }); });
        _body(*this);
        _body = nullptr;  // its captures go with the thread
    }

private:
    Body _body;
    handover::ThreadEnd _end;
};

class RelayServer : public QTcpServer {
public:
    explicit RelayServer(std::shared_ptr<RelayState> state) : _state(std::move(state)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* t = new RelayWorker(QStringLiteral("tm: video relay connection"),
                                  [descriptor, state = _state](RelayWorker&) { serve(descriptor, state); });
        // Counted until its thread object is gone, not only its serve: a
        // connection that ended but was never deleted is still held.
        g_active.fetch_add(1);
        QObject::connect(t, &QObject::destroyed, [] { g_active.fetch_sub(1); });
        t->start();
    }

private:
    std::shared_ptr<RelayState> _state;
};

// The listener's thread: serves until close() quits its loop.
void listen_and_serve(RelayWorker& thread, const std::shared_ptr<RelayState>& state, std::promise<int>& started) {
    RelayServer server(state);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        started.set_exception(
            std::make_exception_ptr(std::system_error(std::error_code(EADDRNOTAVAIL, std::generic_category()),
                                                      server.errorString().toStdString())));
        return;
    }
    state->server = &server;
    started.set_value(int(server.serverPort()));
    if (!state->closing.load()) thread.loop();
    server.close();  // frees the port; connections in progress go on
}

}  // namespace

LocalVideoProxy::LocalVideoProxy(const QString& remote_url) : _state(std::make_shared<RelayState>()) {
    _state->remote_url = remote_url;
    auto started = std::make_shared<std::promise<int>>();
    std::future<int> port = started->get_future();
    auto* thread = new RelayWorker(QStringLiteral("tm: video relay"), [state = _state, started](RelayWorker& self) {
        listen_and_serve(self, state, *started);
    });
    thread->start();
    try {
        _port = port.get();
    } catch (...) {
        _state->closing = true;
        throw;
    }
}

LocalVideoProxy::~LocalVideoProxy() { close(); }

QString LocalVideoProxy::local_url() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(_port) + QStringLiteral("/video");
}

const QString& LocalVideoProxy::remote_url() const { return _state->remote_url; }

void LocalVideoProxy::close() {
    if (_state->closing.exchange(true)) return;
    // Posted to the relay's thread: the caller never waits for it.
    if (QTcpServer* server = _state->server.data())
        handover::post(server, [] { QThread::currentThread()->quit(); });
}

std::pair<QString, std::shared_ptr<LocalVideoProxy>> proxied_video_url(const QString& url) {
    const QString value = url.trimmed();
    if (value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        auto proxy = std::make_shared<LocalVideoProxy>(value);
        return {proxy->local_url(), proxy};
    }
    return {value, nullptr};
}

void set_limits_for_tests(const Limits& limits) {
    std::lock_guard lk(g_limits_mu);
    g_limits = limits;
}

Limits current_limits() {
    std::lock_guard lk(g_limits_mu);
    return g_limits;
}

int active_connections() { return g_active.load(); }

}  // namespace video_proxy
