// The client of the server API: every server call of the program goes
// through ApiClient. It builds URL, headers and body, holds one of five
// process-wide permits while the request is on the wire, and turns every
// server and network failure into ApiError.
#pragma once

#include "services/api_error.h"
#include "services/http_transport.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// The logged-in user: the `user` object of the login reply as the server
// sent it (keys such as id, user_id, username, role, tenant_id, license_code,
// tenant_name), with `privacy_wipe` added by the login dialog; `me` adds
// zodiac_mapping_ready, wipe_login_password_ready, keyword_revision and
// optional_update when its reply carries them.
using SessionUser = nlohmann::ordered_json;
// Update information: the reply of the update check, `optional_update` of
// `me`, or the `extra` of a FORCE_UPDATE error (the keys of
// api_client::_UPDATE_ERROR_KEYS, plus `channel` in the first two).
using UpdateInfo = nlohmann::ordered_json;

namespace api_client {

inline constexpr double _DEFAULT_TIMEOUT = 60.0;

// Test seam: told of every request of every client just before it is sent
// (method, path, read time-out, connect time-out), so tests see the
// time-outs each operation asks for. Empty to remove.
using RequestObserver =
    std::function<void(const std::string&, const std::string&, double, std::optional<double>)>;
void _set_request_observer_for_tests(RequestObserver observer);
// Test seam: no request of any client waits longer than this for its reply
// (seconds; 0 or less: no cap), so a stalled server ends a send in a test.
void _set_read_timeout_cap_for_tests(double seconds);

// Process-wide limit of requests on the wire, shared by every client.
std::counting_semaphore<5>& _HTTP_CONCURRENCY();

// Holds one permit of _HTTP_CONCURRENCY for its lifetime.
class HttpPermit {
public:
    HttpPermit() { _HTTP_CONCURRENCY().acquire(); }
    ~HttpPermit() { _HTTP_CONCURRENCY().release(); }
    HttpPermit(const HttpPermit&) = delete;
    HttpPermit& operator=(const HttpPermit&) = delete;
};

// Text form of a query or form value ("True", "5.0", "None", ...).
std::string _value_text(const Json& v);
// application/x-www-form-urlencoded text of the pairs of an object, in order;
// with `drop_empty`, null and "" values are left out.
std::string _encode_form(const Json& fields, bool drop_empty);
// Percent-encoding of the UTF-8 bytes, keeping letters, digits and "_.-~", space as "+".
std::string _quote_plus(const std::string& text);

// The time-outs of a pooled request with read time-out `timeout` (seconds).
http_transport::Timeouts _to_pooled_timeout(double timeout, std::optional<double> connect = std::nullopt);
// The one time-out (seconds) of a plain connection; `connect` is ignored.
double _to_plain_timeout_sec(double timeout, std::optional<double> connect = std::nullopt);

// Body bytes decoded with the charset of a content type (UTF-8 when it names
// none), undecodable bytes replaced by U+FFFD; the result is UTF-8.
std::string _decode_lenient(const std::string& bytes, const std::string& content_type = {});
// The same; bytes that need no decoding are moved to the result as they are.
std::string _decode_lenient(std::string&& bytes, const std::string& content_type = {});
// Strict UTF-8 check.
bool _is_valid_utf8(const std::string& bytes);

// Readable, seekable view of a file's bytes that reports upload progress.
class _ProgressReader {
public:
    using Callback = std::function<void(long long sent, long long total)>;
    _ProgressReader(const std::string& data, Callback on_progress);

    // size < 0: everything from the position to the end.
    std::string read(long long size = -1);
    // Copying form of read for the transport; returns the bytes copied.
    std::size_t read_into(char* buf, std::size_t max);
    // whence: 0 from the start, 1 from the position, 2 from the end.
    long long seek(long long offset, int whence = 0);
    long long tell() const { return pos_; }
    long long length() const { return static_cast<long long>(data_.size()); }
    void _report();

private:
    const std::string& data_;
    long long pos_ = 0;
    long long sent_ = 0;
    Callback on_progress_;
    int last_pct_ = -1;
};

// POSTs prefix + body + suffix over a one-shot connection written by hand,
// reporting progress per 64 KiB slice of `body`; returns the reply text.
std::string _post_plain_file(const std::string& url, const http_transport::Headers& headers, const std::string& prefix,
                             const std::string& body, const std::string& suffix, double timeout,
                             const _ProgressReader::Callback& on_progress);

// Part file name ("file" + lower-cased extension) and content type of an upload.
std::pair<QString, QString> _upload_name_and_type(const QString& file_path);

}  // namespace api_client

// Named options of ApiClient::request and of its four verbs.
struct ApiRequestOptions {
    std::optional<nlohmann::ordered_json> params;     // query parameters (object), in order
    std::optional<nlohmann::ordered_json> json_body;  // sent as JSON; wins over form
    std::optional<nlohmann::ordered_json> form;       // sent as form fields
    double timeout = api_client::_DEFAULT_TIMEOUT;    // read time-out, seconds
    std::optional<double> connect_timeout;            // seconds
};

class ApiClient {
public:
    using Json = nlohmann::ordered_json;
    using Headers = http_transport::Headers;
    using ProgressCallback = api_client::_ProgressReader::Callback;

    using Options = ApiRequestOptions;

    explicit ApiClient(const QString& base_url, std::optional<QString> token = std::nullopt);
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const QString& base_url() const { return base_url_; }
    std::optional<QString> token() const;
    void set_token(std::optional<QString> token);

    // Closes the connection pool; later calls go over one-shot connections.
    void close();
    bool is_pool_open() const;

    Json request(const QString& method, const QString& path, const Options& options = {});
    Json get(const QString& path, const Options& options = {}) { return request(QStringLiteral("GET"), path, options); }
    Json post(const QString& path, const Options& options = {}) { return request(QStringLiteral("POST"), path, options); }
    Json put(const QString& path, const Options& options = {}) { return request(QStringLiteral("PUT"), path, options); }
    Json delete_(const QString& path, const Options& options = {}) {
        return request(QStringLiteral("DELETE"), path, options);
    }

    // (body text, HTTP status) for every status; transport failures raise.
    std::pair<std::string, int> _request_raw(const QString& method, const QString& path, const Options& options = {});

    Headers _headers() const;
    QString _url(const QString& path, const std::optional<Json>& params = std::nullopt) const;
    static Json _parse_response(const std::string& raw, int status = 0);

    // Sends one file as a multipart POST with a single part "file".
    Json upload_file(const QString& path, const QString& file_path, int timeout = 180,
                     const ProgressCallback& on_progress = {});

    // Account, update and sign-up endpoints.
    Json fetch_public_config(double timeout = 10);
    UpdateInfo check_update(const QString& current_version, const QString& license_code = {}, double timeout = 10);
    Json fetch_register_captcha(const QString& machine_code = {}, double timeout = 10);
    Json register_tenant(const Json& body, double timeout = 30);
    Json recover_registration(const Json& body, double timeout = 15);
    Json reset_registration_password(const Json& body, double timeout = 15);
    Json login(const QString& license_code, const QString& username, const QString& password,
               bool kick_other_sessions = false, const QString& machine_code = {});
    void logout();
    SessionUser me();

private:
    struct Prepared {
        std::string url;
        Headers headers;
        std::optional<std::string> body;
    };
    Prepared prepare(const QString& path, const Options& options) const;
    // Over the pool: (body text, status) for every final status.
    static std::pair<std::string, int> _request_pooled(http_transport::Pool& pool, const std::string& method,
                                                       const Prepared& p, double timeout,
                                                       std::optional<double> connect_timeout);
    // Over a one-shot connection: (body text, status); a status outside
    // 200-299 raises when `raise_on_status`.
    static std::pair<std::string, int> _request_plain(const std::string& method, const Prepared& p, double timeout,
                                                      std::optional<double> connect_timeout, bool raise_on_status);
    std::shared_ptr<http_transport::Pool> pool() const;
    Json call_checked(const QString& method, const QString& path, const Options& options, const QString& default_text);

    QString base_url_;
    mutable std::mutex mu_;  // guards token_ and http_
    std::optional<QString> token_;
    // The pooled client (`_http`); in-flight requests keep their own reference.
    std::shared_ptr<http_transport::Pool> http_;
};
