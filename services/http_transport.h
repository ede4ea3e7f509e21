// The HTTP layer of the program, over libcurl: requests over a pool of
// kept-alive transfers shared by every thread of one client, the one-shot
// path of a closed client and of the update download, and a raw connection
// for byte-exact uploads. TLS, trust store, protocol and redirect rules are
// set here only.
//
// Every failure of the connection layer is a TransportError; nothing else
// escapes except what a caller's own callback throws.
#pragma once

#include "platform/call_stack.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace http_transport {

enum class FailureKind {
    Timeout,  // any phase: connecting, sending, waiting for or reading the reply
    Connect,  // name resolution, refused, unreachable, TLS handshake or certificate
    Other,    // broken connection, protocol error, too many redirects, ...
};

class TransportError : public std::runtime_error, public call_stack::Traced {
public:
    // `description` is what a user may read (the program's own Chinese
    // wording); `detail` the library's or the system's words, for logs.
    TransportError(FailureKind kind, const std::string& description, bool request_sent, std::string detail = {})
        : std::runtime_error(description), kind_(kind), request_sent_(request_sent), detail_(std::move(detail)) {}
    FailureKind kind() const { return kind_; }
    // The connection was made and the request had started to go out.
    bool request_sent() const { return request_sent_; }
    std::string description() const { return what(); }
    // The detail for logs; the description when there is none.
    std::string detail() const { return detail_.empty() ? description() : detail_; }

private:
    FailureKind kind_;
    bool request_sent_;
    std::string detail_;
};

// Kind of a libcurl result code (CURLcode).
FailureKind classify_curl_code(int code);
// What a user reads of a libcurl failure (the program's own wording), by its
// result code and the system's error number (0: none); `connected`: the
// connection was made and the request went out.
std::string failure_text(int curl_code, long os_errno, bool connected);

using Headers = std::vector<std::pair<std::string, std::string>>;

// A readable, seekable source for the content of a multipart file part.
// Both functions may throw; the exception then ends the request unchanged.
struct FileSource {
    long long size = 0;
    std::function<std::size_t(char* buf, std::size_t max)> read;
    std::function<void(long long offset)> rewind_to;  // from the start
};

struct FilePart {
    std::string name;
    std::string filename;
    std::string content_type;
    const std::string* data = nullptr;  // used when there is no source
    std::optional<FileSource> source;
};

// Takes the final reply as it arrives, instead of Response::body: `begin`
// once with the status and the reply's headers (names as sent) before the
// first body byte (also when there is no body), then `data` per piece. Either
// may throw: the transfer ends and the exception passes on unchanged. The
// bodies of the redirects followed on the way never reach it.
struct BodySink {
    std::function<void(int status, const Headers& headers)> begin;
    std::function<void(const char* data, std::size_t n)> data;
};

struct Request {
    std::string method;  // upper case
    std::string url;
    Headers headers;
    std::optional<std::string> body;  // absent: no body
    std::optional<FilePart> file;     // a multipart/form-data body of one part
    const BodySink* sink = nullptr;   // streams the reply instead of collecting it
    bool path_as_is = false;          // send "/./" and "/../" in the path unchanged
    // A body that ends before its announced Content-Length counts as whole
    // (the caller checks what it got); a cut chunked body stays a failure.
    bool short_body_ok = false;
    // libcurl would send a request again by itself, on a new connection,
    // when the kept-alive one it went out on closed before any reply byte.
    // The server may have acted on the first, and the caller would read the
    // second's answer as if it were the only send: only a GET or HEAD goes
    // twice. Any other request, keyed writes included, fails instead (Other,
    // request sent: outcome unknown), for its caller to settle.
    //
    // Whether a GET or HEAD follows a redirect to another origin (scheme,
    // host, port). Off, a redirect is followed only on the request's own
    // origin: one elsewhere ends the request unanswered (Other, request
    // sent), so nothing another host says passes for the answer. Only a
    // download that may be served from anywhere turns it on.
    bool any_origin = false;
};

struct Timeouts {
    double connect_s = 10;  // establishing the connection (TCP and TLS)
    double stall_s = 60;    // longest wait for progress once connected
};

struct Response {
    int status = 0;
    std::string body;          // raw bytes
    std::string content_type;  // of the final reply
    std::string final_url;
    int redirects = 0;
};

// The shipped CA bundle when the program carries one, else "" (the system's).
// Looked up once; a test that moves the bundle folder calls
// set_pooled_ca_bundle_for_tests("") to have it looked up again.
std::string pooled_ca_bundle();
// Test seam: verify pooled connections against this bundle ("" restores the default).
void set_pooled_ca_bundle_for_tests(const std::string& path);
// Test seam: the trust store of one-shot connections ("" restores the system's).
void set_system_ca_bundle_for_tests(const std::string& path);

// The kept-alive transfers of one client, usable from several threads at
// once. A request borrows an idle transfer (or makes one) with the connection
// it keeps, and gives it back reset; at most kMaxIdle wait. No connection is
// ever shared between two transfers: libcurl's shared connection cache is not
// safe across threads. Only the DNS cache and the TLS sessions are shared.
class Pool {
public:
    static constexpr std::size_t kMaxIdle = 10;
    Pool();
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    std::size_t idle_count() const;
    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

inline constexpr int kMaxRedirects = 20;

// Sends one request. With a pool: over its kept-alive connections, verified
// against pooled_ca_bundle(). Without: over a fresh connection closed after
// the reply, verified against the system's trust store. Only http and https;
// a GET's or HEAD's redirects are followed on its own origin (scheme, host,
// port), and elsewhere too with Request::any_origin (at most kMaxRedirects),
// Authorization then dropped for good once a redirect leaves the request's
// origin. Any other request follows only a 307 or 308 on its own origin,
// with its method, body and headers. Any redirect not followed fails as sent
// without a reply (TransportError Other, request sent). Every final status
// is returned.
Response perform(const Request& req, const Timeouts& timeouts, Pool* pool);

// A raw one-shot connection (TCP, or TLS verified against the system's trust
// store) on which the caller writes the request bytes itself. `timeout_s`
// bounds connecting and every single wait to write or read.
class RawConnection {
public:
    RawConnection(const std::string& scheme, const std::string& host, int port, double timeout_s);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send_all(const char* data, std::size_t len);
    // Reads what is there (at least one byte), or 0 at the end of the stream.
    std::size_t recv_some(char* buf, std::size_t cap);
    void close();

private:
    void wait(bool for_write);
    void* easy_ = nullptr;
    void* waiter_ = nullptr;  // a transfer-less multi handle: libcurl's portable socket wait
    long long fd_ = -1;
    double timeout_s_;
};

// Reads one HTTP/1.1 reply from the connection: status and whole body
// (Content-Length, chunked or up to the end of the stream); 1xx replies are skipped.
Response read_http_response(RawConnection& conn, bool head_request = false);

}  // namespace http_transport
