#include "services/api_client.h"

#include "app/api_env.h"
#include "app/values.h"
#include "app/version.h"
#include "platform/file_ops.h"

#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

using http_transport::TransportError;

namespace api_client {

std::counting_semaphore<5>& _HTTP_CONCURRENCY() {
    static std::counting_semaphore<5> permits(5);
    return permits;
}

std::string _value_text(const Json& v) { return values::text_form(v); }

std::string _quote_plus(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string _encode_form(const Json& fields, bool drop_empty) {
    std::string out;
    if (!fields.is_object()) return out;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const Json& v = it.value();
        if (drop_empty && (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()))) continue;
        if (!out.empty()) out += '&';
        out += _quote_plus(it.key());
        out += '=';
        out += _quote_plus(_value_text(v));
    }
    return out;
}

http_transport::Timeouts _to_pooled_timeout(double timeout, std::optional<double> connect) {
    const double t = timeout;
    const double c = connect ? *connect : std::min(8.0, t);
    return http_transport::Timeouts{std::max(1.0, c), t};
}

double _to_plain_timeout_sec(double timeout, std::optional<double>) { return timeout; }

bool _is_valid_utf8(const std::string& bytes) {
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString s = dec.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !dec.hasError();
}

namespace {

std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string charset_of(const std::string& content_type) {
    const std::string ct = lower_ascii(content_type);
    auto p = ct.find("charset=");
    if (p == std::string::npos) return {};
    std::string cs = content_type.substr(p + 8);
    auto end = cs.find(';');
    if (end != std::string::npos) cs.resize(end);
    while (!cs.empty() && (cs.back() == ' ' || cs.back() == '\t')) cs.pop_back();
    while (!cs.empty() && (cs.front() == ' ' || cs.front() == '\t')) cs.erase(0, 1);
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
    return cs;
}

// The first `n` code points of a UTF-8 text.
std::string first_code_points(const std::string& s, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

QString q(const std::string& s) { return utf8_text(s); }

}  // namespace

namespace {

// True when every byte sequence is a well-formed UTF-8 code point that the
// lenient decoding would give back as it is: no overlong form, no surrogate,
// nothing above U+10FFFF, no noncharacter. Anything else takes the decoder.
bool plain_utf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n = 0;
        char32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
        p += n + 1;
    }
    return true;
}

bool names_utf8(const std::string& content_type) {
    const std::string cs = lower_ascii(charset_of(content_type));
    return cs.empty() || cs == "utf-8" || cs == "utf8";
}

}  // namespace

std::string _decode_lenient(std::string&& bytes, const std::string& content_type) {
    // The usual reply is UTF-8 already: given back without a round trip through QString.
    if (names_utf8(content_type) && plain_utf8(bytes)) return std::move(bytes);
    return _decode_lenient(static_cast<const std::string&>(bytes), content_type);
}

std::string _decode_lenient(const std::string& bytes, const std::string& content_type) {
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const std::string cs = lower_ascii(charset_of(content_type));
    // A byte-order mark stays in the text: a reply that starts with one is not JSON.
    if (!cs.empty() && cs != "utf-8" && cs != "utf8") {
        QStringDecoder dec(cs.c_str(), QStringDecoder::Flag::ConvertInitialBom);
        if (dec.isValid()) {
            QString text = dec.decode(view);
            return text.toStdString();
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(view);
    return text.toStdString();
}

// ---- _ProgressReader -----------------------------------------------------

_ProgressReader::_ProgressReader(const std::string& data, Callback on_progress)
    : data_(data), on_progress_(std::move(on_progress)) {}

std::string _ProgressReader::read(long long size) {
    const long long len = length();
    const long long end = size < 0 ? len : std::min(len, pos_ + size);
    std::string out = end > pos_ ? data_.substr(static_cast<std::size_t>(pos_), static_cast<std::size_t>(end - pos_))
                                 : std::string();
    pos_ = std::max(pos_, end);
    if (pos_ > sent_) {
        sent_ = pos_;
        _report();
    }
    return out;
}

std::size_t _ProgressReader::read_into(char* buf, std::size_t max) {
    const long long len = length();
    const long long end = std::min(len, pos_ + static_cast<long long>(max));
    const std::size_t n = end > pos_ ? static_cast<std::size_t>(end - pos_) : 0;
    if (n) std::memcpy(buf, data_.data() + pos_, n);
    pos_ += static_cast<long long>(n);
    if (pos_ > sent_) {
        sent_ = pos_;
        _report();
    }
    return n;
}

long long _ProgressReader::seek(long long offset, int whence) {
    long long target = whence == 2 ? length() + offset : whence == 1 ? pos_ + offset : offset;
    pos_ = std::clamp(target, 0LL, length());
    return pos_;
}

void _ProgressReader::_report() {
    if (!on_progress_) return;
    const long long total = length();
    const int pct = total == 0 ? 100 : static_cast<int>(sent_ * 100 / total);
    if (pct == last_pct_ && sent_ != total) return;
    last_pct_ = pct;
    on_progress_(sent_, total);
}

// ---- upload helpers ------------------------------------------------------

std::pair<QString, QString> _upload_name_and_type(const QString& file_path) {
    QString path = file_path;
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter()) path = path.mid(2);
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString base = path.mid(cut + 1);
    QString ext;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        bool only_dots_before = true;
        for (qsizetype i = 0; i < dot; ++i)
            if (base[i] != QLatin1Char('.')) only_dots_before = false;
        if (!only_dots_before) ext = base.mid(dot).toLower();
    }
    static const std::pair<const char*, const char*> kTypes[] = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},   {".gif", "image/gif"},
        {".webp", "image/webp"}, {".mp4", "video/mp4"},  {".webm", "video/webm"},
    };
    QString type = QStringLiteral("application/octet-stream");
    for (const auto& [e, t] : kTypes)
        if (ext == QLatin1String(e)) type = QLatin1String(t);
    return {QStringLiteral("file") + ext, type};
}

namespace {

struct SplitUrl {
    std::string scheme, host, target;
    int port = 0;
};

// Splits an absolute http(s) URL; nullopt when it has another scheme or no host.
std::optional<SplitUrl> split_upload_url(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos) return std::nullopt;
    SplitUrl out;
    out.scheme = lower_ascii(url.substr(0, colon));
    if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
    std::string rest = url.substr(colon + 3);
    auto auth_end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, auth_end);
    std::string tail = auth_end == std::string::npos ? std::string() : rest.substr(auth_end);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    std::string port_text;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            port_text = authority.substr(close + 2);
        }
    } else {
        auto c = authority.rfind(':');
        out.host = authority.substr(0, c);
        if (c != std::string::npos) port_text = authority.substr(c + 1);
    }
    if (out.host.empty()) return std::nullopt;
    if (port_text.empty()) {
        out.port = out.scheme == "https" ? 443 : 80;
    } else {
        if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(), ::isdigit)) return std::nullopt;
        out.port = std::stoi(port_text);
        if (out.port > 65535) return std::nullopt;
    }
    if (auto hash = tail.find('#'); hash != std::string::npos) tail.resize(hash);
    auto qm = tail.find('?');
    std::string path = tail.substr(0, qm);
    std::string query = qm == std::string::npos ? std::string() : tail.substr(qm + 1);
    out.target = (path.empty() ? std::string("/") : path) + (query.empty() ? std::string() : "?" + query);
    return out;
}

}  // namespace

std::string _post_plain_file(const std::string& url, const http_transport::Headers& headers, const std::string& prefix,
                             const std::string& body, const std::string& suffix, double timeout,
                             const _ProgressReader::Callback& on_progress) {
    const auto u = split_upload_url(url);
    if (!u) throw ApiError(QStringLiteral("上传地址无效"));
    try {
        http_transport::RawConnection conn(u->scheme, u->host, u->port, timeout);
        const bool default_port = u->port == (u->scheme == "https" ? 443 : 80);
        std::string host = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
        if (!default_port) host += ":" + std::to_string(u->port);
        std::string head = "POST " + u->target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept-Encoding: identity\r\n";
        for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
        head += "Content-Length: " + std::to_string(prefix.size() + body.size() + suffix.size()) + "\r\n\r\n";
        head += prefix;
        conn.send_all(head.data(), head.size());

        constexpr std::size_t kSlice = 65536;
        int last_pct = -1;
        const std::size_t total = body.size();
        for (std::size_t off = 0; off < total; off += kSlice) {
            const std::size_t n = std::min(kSlice, total - off);
            conn.send_all(body.data() + off, n);
            if (on_progress) {
                const std::size_t sent = off + n;
                const int pct = static_cast<int>(sent * 100 / total);
                if (pct != last_pct || sent == total) {
                    last_pct = pct;
                    on_progress(static_cast<long long>(sent), static_cast<long long>(total));
                }
            }
        }
        if (on_progress && total == 0) on_progress(0, 0);
        conn.send_all(suffix.data(), suffix.size());
        http_transport::Response resp = http_transport::read_http_response(conn);
        conn.close();
        std::string text = _decode_lenient(resp.body);
        if (resp.status >= 400) throw _api_error_from_http_body(text, resp.status);
        return text;
    } catch (const TransportError& e) {
        _log_transport_failure(e);
        if (e.kind() == http_transport::FailureKind::Timeout) throw ApiError(kTimeoutText);
        throw ApiError(kPlainCannotConnectPrefix + q(e.description()));
    }
}

}  // namespace api_client

// ---- ApiClient -------------------------------------------------------------

using api_client::HttpPermit;
using values::Json;

ApiClient::ApiClient(const QString& base_url, std::optional<QString> token) : token_(std::move(token)) {
    QString b = base_url;
    while (b.endsWith(QLatin1Char('/'))) b.chop(1);
    base_url_ = b;
    http_ = std::make_shared<http_transport::Pool>();
}

ApiClient::~ApiClient() = default;

std::optional<QString> ApiClient::token() const {
    std::lock_guard lk(mu_);
    return token_;
}

void ApiClient::set_token(std::optional<QString> token) {
    std::lock_guard lk(mu_);
    token_ = std::move(token);
}

void ApiClient::close() {
    std::shared_ptr<http_transport::Pool> old;
    {
        std::lock_guard lk(mu_);
        old = std::move(http_);
        http_.reset();
    }
    // Requests still on the wire keep their own reference; the pool goes with the last one.
}

bool ApiClient::is_pool_open() const { return pool() != nullptr; }

std::shared_ptr<http_transport::Pool> ApiClient::pool() const {
    std::lock_guard lk(mu_);
    return http_;
}

ApiClient::Headers ApiClient::_headers() const {
    Headers h;
    h.emplace_back("Accept", "application/json");
    if (auto t = token(); t && !t->isEmpty()) h.emplace_back("Authorization", "Bearer " + t->toStdString());
    h.emplace_back("X-Desktop-Environment", api_env::get_environment().toStdString());
    h.emplace_back("X-Desktop-Version", version::APP_VERSION.toStdString());
    return h;
}

QString ApiClient::_url(const QString& path, const std::optional<Json>& params) const {
    QString p = path;
    while (p.startsWith(QLatin1Char('/'))) p.remove(0, 1);
    QString url = base_url_ + QLatin1Char('/') + p;
    if (!params || !params->is_object() || params->empty()) return url;
    const std::string query = api_client::_encode_form(*params, /*drop_empty=*/true);
    if (!query.empty()) url += QLatin1Char('?') + values::q(query);
    return url;
}

Json ApiClient::_parse_response(const std::string& raw, int) {
    if (raw.empty()) return Json::object();
    api_client::StrictJson strict = api_client::decode_json_strict(raw);
    // Too deep to read safely: unreadable like any reply that is no envelope.
    if (strict.too_deep) throw ApiError(api_client::kMalformedReplyText).set_foreign_reply();
    std::optional<Json>& decoded = strict.value;
    if (!decoded)
        throw ApiError(api_client::kNotJsonReplyPrefix + api_client::utf8_text(api_client::first_code_points(raw, 200)))
            .set_foreign_reply();
    if (!decoded->is_object()) throw ApiError(api_client::kMalformedReplyText).set_foreign_reply();
    return std::move(*decoded);
}

ApiClient::Prepared ApiClient::prepare(const QString& path, const Options& options) const {
    Prepared p;
    p.url = _url(path, options.params).toStdString();
    p.headers = _headers();
    if (options.json_body) {
        p.body = options.json_body->dump();
        p.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    } else if (options.form) {
        p.body = api_client::_encode_form(*options.form, /*drop_empty=*/false);
        p.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    return p;
}

std::pair<std::string, int> ApiClient::_request_pooled(http_transport::Pool& pool, const std::string& method,
                                                       const Prepared& p, double timeout,
                                                       std::optional<double> connect_timeout) {
    http_transport::Request req;
    req.method = method;
    req.url = p.url;
    req.headers = p.headers;
    req.body = p.body;
    http_transport::Response resp;
    try {
        resp = http_transport::perform(req, api_client::_to_pooled_timeout(timeout, connect_timeout), &pool);
    } catch (const TransportError& e) {
        throw api_client::_transport_error_to_api_error(e);
    }
    return {api_client::_decode_lenient(std::move(resp.body), resp.content_type), resp.status};
}

std::pair<std::string, int> ApiClient::_request_plain(const std::string& method, const Prepared& p, double timeout,
                                                      std::optional<double> connect_timeout, bool raise_on_status) {
    const double t = api_client::_to_plain_timeout_sec(timeout, connect_timeout);
    http_transport::Request req;
    req.method = method;
    req.url = p.url;
    req.headers = p.headers;
    req.body = p.body;
    http_transport::Response resp;
    try {
        resp = http_transport::perform(req, http_transport::Timeouts{t, t}, nullptr);
    } catch (const TransportError& e) {
        // Before the request went out the server was not reached; after, the
        // connection broke or stalled while the reply was awaited.
        api_client::_log_transport_failure(e);
        if (!e.request_sent()) throw ApiError(api_client::kPlainCannotConnectPrefix + values::q(e.description()));
        throw ApiError(api_client::kRequestFailedPrefix + values::q(e.description()), 0, {},
                       api_client::Json{{api_client::kRequestSentKey, true}});
    }
    if (resp.status < 200 || resp.status > 299) {
        std::string text = api_client::_decode_lenient(resp.body);
        if (raise_on_status) throw api_client::_api_error_from_http_body(text, resp.status);
        return {std::move(text), resp.status};
    }
    if (!api_client::_is_valid_utf8(resp.body))
        throw ApiError(api_client::kRequestFailedPrefix + QStringLiteral("响应不是有效的 UTF-8 文本"));
    return {std::move(resp.body), resp.status};
}

namespace {
std::mutex g_observer_mu;
api_client::RequestObserver g_observer;

void tell_observer(const std::string& method, const QString& path, const ApiRequestOptions& o) {
    api_client::RequestObserver observer;
    {
        std::lock_guard lk(g_observer_mu);
        observer = g_observer;
    }
    if (observer) observer(method, path.toStdString(), o.timeout, o.connect_timeout);
}
}  // namespace

namespace {
std::atomic<double> g_read_timeout_cap{0};
double capped(double timeout) {
    const double cap = g_read_timeout_cap.load();
    return cap > 0 ? std::min(timeout, cap) : timeout;
}
}  // namespace

void api_client::_set_read_timeout_cap_for_tests(double seconds) { g_read_timeout_cap.store(seconds); }

void api_client::_set_request_observer_for_tests(RequestObserver observer) {
    std::lock_guard lk(g_observer_mu);
    g_observer = std::move(observer);
}

Json ApiClient::request(const QString& method, const QString& path, const Options& options) {
    const Prepared p = prepare(path, options);
    const std::string m = method.toUpper().toStdString();
    tell_observer(m, path, options);
    std::string text;
    {
        HttpPermit permit;
        if (auto pool = this->pool()) {
            auto [body, status] = _request_pooled(*pool, m, p, capped(options.timeout), options.connect_timeout);
            if (status >= 400) throw api_client::_api_error_from_http_body(body, status);
            text = std::move(body);
        } else {
            text = _request_plain(m, p, capped(options.timeout), options.connect_timeout, /*raise_on_status=*/true).first;
        }
    }
    return _parse_response(text);
}

std::pair<std::string, int> ApiClient::_request_raw(const QString& method, const QString& path,
                                                    const Options& options) {
    const Prepared p = prepare(path, options);
    const std::string m = method.toUpper().toStdString();
    tell_observer(m, path, options);
    HttpPermit permit;
    if (auto pool = this->pool()) return _request_pooled(*pool, m, p, capped(options.timeout), options.connect_timeout);
    return _request_plain(m, p, capped(options.timeout), options.connect_timeout, /*raise_on_status=*/false);
}

// ---- upload ----------------------------------------------------------------

namespace {

std::string read_whole_file(const QString& file_path) {
    return file_ops::read_whole_file(std::filesystem::path(file_path.toStdU16String()), "cannot read file");
}

}  // namespace

Json ApiClient::upload_file(const QString& path, const QString& file_path, int timeout,
                            const ProgressCallback& on_progress) {
    const auto [safe_name, content_type] = api_client::_upload_name_and_type(file_path);
    const std::string data = read_whole_file(file_path);
    const std::string url = _url(path).toStdString();
    Headers headers = _headers();
    const double t = timeout;

    Json reply;
    {
        HttpPermit permit;
        if (auto pool = this->pool()) {
            http_transport::Request req;
            req.method = "POST";
            req.url = url;
            req.headers = headers;
            http_transport::FilePart part;
            part.name = "file";
            part.filename = safe_name.toStdString();
            part.content_type = content_type.toStdString();
            std::optional<api_client::_ProgressReader> reader;
            if (on_progress) {
                reader.emplace(data, on_progress);
                part.source = http_transport::FileSource{
                    reader->length(), [&reader](char* buf, std::size_t max) { return reader->read_into(buf, max); },
                    [&reader](long long off) { reader->seek(off, 0); }};
            } else {
                part.data = &data;
            }
            req.file = std::move(part);
            http_transport::Response resp;
            try {
                resp = http_transport::perform(req, http_transport::Timeouts{t, t}, pool.get());
            } catch (const TransportError& e) {
                throw api_client::_transport_error_to_api_error(e);
            }
            std::string text = api_client::_decode_lenient(std::move(resp.body), resp.content_type);
            if (resp.status >= 400) throw api_client::_api_error_from_http_body(text, resp.status);
            reply = _parse_response(text);
        } else {
            const std::string boundary =
                "----Brindle" + QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
            const std::string prefix = "--" + boundary + "\r\n" +
                                       "Content-Disposition: form-data; name=\"file\"; filename=\"" +
                                       safe_name.toStdString() + "\"\r\n" + "Content-Type: " +
                                       content_type.toStdString() + "\r\n\r\n";
            const std::string suffix = "\r\n--" + boundary + "--\r\n";
            headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
            reply = _parse_response(api_client::_post_plain_file(url, headers, prefix, data, suffix, t, on_progress));
        }
    }
    if (!api_client::reply_succeeded(reply)) {
        const Json& m = values::get(reply, "message");
        throw ApiError(values::truthy(m) ? values::qtext_form(m) : QStringLiteral("上传失败"));
    }
    return reply;
}

// ---- endpoints ---------------------------------------------------------------

Json ApiClient::call_checked(const QString& method, const QString& path, const Options& options,
                             const QString& default_text) {
    Json reply = request(method, path, options);
    api_client::require_success(reply, default_text);
    return reply;
}

Json ApiClient::fetch_public_config(double timeout) {
    Options o;
    o.timeout = timeout;
    return call_checked(QStringLiteral("GET"), QStringLiteral("public_config.php"), o, QStringLiteral("获取配置失败"));
}

UpdateInfo ApiClient::check_update(const QString& current_version, const QString& license_code, double timeout) {
    Options o;
    o.timeout = timeout;
    Json params = Json::object();
    params["current_version"] = current_version.toStdString();
    const QString code = license_code.trimmed();
    if (!code.isEmpty()) params["license_code"] = code.toStdString();
    o.params = std::move(params);
    return call_checked(QStringLiteral("GET"), QStringLiteral("check_update.php"), o, QStringLiteral("检查更新失败"));
}

Json ApiClient::fetch_register_captcha(const QString& machine_code, double timeout) {
    Options o;
    o.timeout = timeout;
    if (!machine_code.isEmpty()) {
        Json params = Json::object();
        params["machine_code"] = machine_code.toStdString();
        o.params = std::move(params);
    }
    return call_checked(QStringLiteral("GET"), QStringLiteral("register_captcha.php"), o,
                        QStringLiteral("获取验证码失败"));
}

Json ApiClient::register_tenant(const Json& body, double timeout) {
    Options o;
    o.timeout = timeout;
    o.json_body = body;
    return call_checked(QStringLiteral("POST"), QStringLiteral("register.php"), o, QStringLiteral("注册失败"));
}

Json ApiClient::recover_registration(const Json& body, double timeout) {
    Options o;
    o.timeout = timeout;
    o.json_body = body;
    return call_checked(QStringLiteral("POST"), QStringLiteral("register_recover.php"), o, QStringLiteral("找回失败"));
}

Json ApiClient::reset_registration_password(const Json& body, double timeout) {
    Options o;
    o.timeout = timeout;
    o.json_body = body;
    return call_checked(QStringLiteral("POST"), QStringLiteral("register_reset_password.php"), o,
                        QStringLiteral("重置失败"));
}

Json ApiClient::login(const QString& license_code, const QString& username, const QString& password,
                      bool kick_other_sessions, const QString& machine_code) {
    Json body = Json::object();
    body["license_code"] = license_code.toStdString();
    body["username"] = username.toStdString();
    body["password"] = password.toStdString();
    body["kick_other_sessions"] = kick_other_sessions;
    if (!machine_code.isEmpty()) body["machine_code"] = machine_code.toStdString();
    Options o;
    o.timeout = 15;
    o.json_body = std::move(body);
    auto [raw, status] = _request_raw(QStringLiteral("POST"), QStringLiteral("login.php"), o);
    Json reply = _parse_response(raw, status);
    if (!api_client::reply_succeeded(reply)) throw api_client::_login_error_from_payload(reply, status);
    const Json& tok = values::get(reply, "token");
    set_token(tok.is_null() ? std::nullopt : std::optional<QString>(values::qtext_form(tok)));
    return reply;
}

void ApiClient::logout() {
    const std::optional<QString> t = token();
    if (t && !t->isEmpty()) {
        try {
            {
                std::lock_guard lk(mu_);
                if (!http_) http_ = std::make_shared<http_transport::Pool>();
            }
            Options o;
            o.timeout = 10;
            o.connect_timeout = 3;
            request(QStringLiteral("POST"), QStringLiteral("logout.php"), o);
        } catch (...) {
            // Logging out is best effort: the session ends here whatever the server says.
        }
    }
    set_token(std::nullopt);
}

SessionUser ApiClient::me() {
    Options o;
    o.timeout = 8;
    o.connect_timeout = 2;
    Json reply;
    try {
        reply = request(QStringLiteral("GET"), QStringLiteral("me.php"), o);
    } catch (const ApiError& e) {
        if (e.status() == 401 && e.code().isEmpty()) {
            const QString text = e.message().isEmpty() ? QStringLiteral("登录已失效") : e.message();
            throw ApiError(text, 401, QStringLiteral("SESSION_INVALID"));
        }
        throw;
    }
    if (!api_client::reply_succeeded(reply)) {
        const QString text = api_client::reply_message_or(reply, QStringLiteral("获取用户信息失败"));
        const Json& code = values::get(reply, "error_code");
        throw ApiError(text, 401, values::truthy(code) ? values::qtext_form(code) : QStringLiteral("SESSION_INVALID"));
    }
    const Json& user = values::get(reply, "user");
    if (!user.is_object()) return Json::object();
    SessionUser out = user;
    if (reply.contains("zodiac_mapping_ready")) out["zodiac_mapping_ready"] = values::truthy(reply["zodiac_mapping_ready"]);
    if (reply.contains("wipe_login_password_ready"))
        out["wipe_login_password_ready"] = values::truthy(reply["wipe_login_password_ready"]);
    if (reply.contains("keyword_revision")) {
        const Json& rev = reply["keyword_revision"];
        out["keyword_revision"] = values::truthy(rev) ? values::text_form(rev) : std::string();
    }
    if (reply.contains("optional_update") && reply["optional_update"].is_object())
        out["optional_update"] = reply["optional_update"];
    return out;
}
