// The HTTP layer under ApiClient, over libcurl: requests over a pool of
// keep-alive connections shared by every thread of one client, the one-shot
// path of a closed client, and a raw connection for byte-exact uploads.
//
// Every failure of the connection layer is a TransportError; nothing else
// escapes except what a caller's own callback throws.
#pragma once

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

class TransportError : public std::runtime_error {
public:
    TransportError(FailureKind kind, const std::string& description, bool request_sent)
        : std::runtime_error(description), kind_(kind), request_sent_(request_sent) {}
    FailureKind kind() const { return kind_; }
    // The connection was made and the request had started to go out.
    bool request_sent() const { return request_sent_; }
    std::string description() const { return what(); }

private:
    FailureKind kind_;
    bool request_sent_;
};

// Kind of a libcurl result code (CURLcode).
FailureKind classify_curl_code(int code);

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

struct Request {
    std::string method;  // upper case
    std::string url;
    Headers headers;
    std::optional<std::string> body;  // absent: no body
    std::optional<FilePart> file;     // a multipart/form-data body of one part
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

// The shipped CA bundle when the program carries one, else the system's.
std::string pooled_ca_bundle();
// Test seam: verify pooled connections against this bundle ("" restores the default).
void set_pooled_ca_bundle_for_tests(const std::string& path);
// Test seam: the trust store of one-shot connections ("" restores the system's).
void set_system_ca_bundle_for_tests(const std::string& path);

// The keep-alive connections, DNS cache and TLS sessions of one client,
// usable from several threads at once.
class Pool {
public:
    Pool();
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    void* share_handle() const;
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

inline constexpr int kMaxRedirects = 20;

// Sends one request. With a pool: over its keep-alive connections, verified
// against pooled_ca_bundle(). Without: over a fresh connection closed after
// the reply, verified against the system's trust store. Redirects are
// followed; Authorization is dropped for good once a redirect leaves the
// request's origin (scheme, host, port). Every final status is returned.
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
    long long fd_ = -1;
    double timeout_s_;
};

// Reads one HTTP/1.1 reply from the connection: status and whole body
// (Content-Length, chunked or up to the end of the stream); 1xx replies are skipped.
Response read_http_response(RawConnection& conn, bool head_request = false);

}  // namespace http_transport
