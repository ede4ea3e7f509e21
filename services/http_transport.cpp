#include "services/http_transport.h"

#include "app/app_paths.h"
#include "app/money.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>

namespace http_transport {
namespace {

using Clock = std::chrono::steady_clock;

void ensure_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex g_ca_mu;
std::string g_pooled_ca_override;
std::string g_system_ca_override;
std::optional<std::string> g_pooled_ca_found;  // the shipped bundle's path, once looked up

long to_ms(double seconds) {
    if (!(seconds > 0)) return 1;
    double ms = std::ceil(seconds * 1000.0);
    return ms > 2.0e9 ? 2000000000L : std::max(1L, static_cast<long>(ms));
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool same_name(const std::string& a, const char* b) { return lower(a) == lower(b); }

struct Origin {
    std::string scheme, host;
    long port = 0;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<Origin> out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            out = Origin{lower(scheme), lower(host), std::strtol(port, nullptr, 10)};
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool is_redirect_status(long st) { return st == 301 || st == 302 || st == 303 || st == 307 || st == 308; }

// State of one transfer shared with libcurl's callbacks. A pooled transfer
// keeps one for all its requests (libcurl holds its address); `start` makes
// it new for each.
struct Transfer {
    CURL* easy = nullptr;
    std::string body;
    Clock::time_point last_activity = Clock::now();
    bool connected = false;
    curl_off_t dl = 0, ul = 0;
    const FileSource* source = nullptr;
    std::exception_ptr callback_error;
    // Streaming: the headers of the current reply, and whether its body goes
    // to the sink (decided at its first byte; a redirect's body does not).
    const BodySink* sink = nullptr;
    Headers reply_headers;
    bool chunked = false;
    bool sink_begun = false;
    bool discard_body = false;
    // libcurl sends a request once more, on a new connection, when the kept
    // one closed before any reply byte. Only reads (`resend_ok`); else
    // the second send is stopped before it goes out (`resend_refused`).
    bool resend_ok = true;
    int sends = 0;
    bool resend_refused = false;

    void start(const BodySink* s, bool may_resend) {
        body.clear();
        last_activity = Clock::now();
        connected = false;
        dl = ul = 0;
        source = nullptr;
        callback_error = nullptr;
        sink = s;
        reply_headers.clear();
        chunked = sink_begun = discard_body = false;
        resend_ok = may_resend;
        sends = 0;
        resend_refused = false;
    }
};

void begin_sink(Transfer* t) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // libcurl tells the redirect's target only at the end: a Location header decides here.
    t->discard_body = false;
    if (is_redirect_status(status))
        for (const auto& [name, value] : t->reply_headers)
            if (same_name(name, "Location") && !value.empty()) t->discard_body = true;
    t->sink_begun = true;
    if (!t->discard_body && t->sink->begin) t->sink->begin(static_cast<int>(status), t->reply_headers);
}

size_t on_write(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * nmemb;
    t->last_activity = Clock::now();
    if (!t->sink) {
        t->body.append(ptr, n);
        return n;
    }
    try {
        if (!t->sink_begun) begin_sink(t);
        if (!t->discard_body && t->sink->data) t->sink->data(ptr, n);
    } catch (...) {
        t->callback_error = std::current_exception();
        return 0;  // ends the transfer
    }
    return n;
}

size_t on_header(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = Clock::now();
    const size_t n = size * nmemb;
    if (!t->sink) return n;
    const std::string line(ptr, n);
    if (line.rfind("HTTP/", 0) == 0) {  // a new reply (interim or after a redirect)
        t->reply_headers.clear();
        t->chunked = false;
        t->sink_begun = false;
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (same_name(name, "Transfer-Encoding") && lower(value).find("chunked") != std::string::npos) t->chunked = true;
    t->reply_headers.emplace_back(std::move(name), std::move(value));
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (dlnow != t->dl || ulnow != t->ul) {
        t->dl = dlnow;
        t->ul = ulnow;
        t->last_activity = Clock::now();
    }
    return 0;
}

int on_prereq(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    // Called before every send of the request: a second call is libcurl
    // repeating it by itself (this layer follows redirects itself).
    if (++t->sends > 1 && !t->resend_ok) {
        t->resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    t->connected = true;
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

size_t on_source_read(char* buf, size_t size, size_t nitems, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    try {
        size_t n = t->source->read(buf, size * nitems);
        t->last_activity = Clock::now();
        return n;
    } catch (...) {
        t->callback_error = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

int on_source_seek(void* arg, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(arg);
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    try {
        t->source->rewind_to(offset);
        return CURL_SEEKFUNC_OK;
    } catch (...) {
        t->callback_error = std::current_exception();
        return CURL_SEEKFUNC_FAIL;
    }
}

struct HopResult {
    Response response;
    std::string redirect_url;
};

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// libcurl's own words of a failure, for logs.
std::string describe(CURLcode code, const char* errbuf) {
    if (errbuf && errbuf[0]) return errbuf;
    return curl_easy_strerror(code);
}

// What a user reads of a failure the system reports by its error number.
std::string errno_text(int err, bool sending) {
    switch (err) {
        case ECONNREFUSED: return "服务器拒绝连接";
        case ECONNRESET: return "连接被服务器重置";
        case EPIPE: return "连接已被服务器关闭";
        case ETIMEDOUT: return "连接超时";
        case ENETUNREACH:
        case ENETDOWN: return "网络不可达";
        case EHOSTUNREACH: return "服务器不可达";
        default: return sending ? "发送请求时连接中断" : "接收回复时连接中断";
    }
}

long os_errno_of(CURL* e) {
    long err = 0;
    if (curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &err) != CURLE_OK) return 0;
    return err;
}

}  // namespace

std::string failure_text(int curl_code, long os_errno, bool connected) {
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_COULDNT_RESOLVE_HOST: return "无法解析服务器地址";
        case CURLE_COULDNT_RESOLVE_PROXY: return "无法解析代理服务器地址";
        case CURLE_COULDNT_CONNECT:
            if (os_errno == ECONNREFUSED || os_errno == ENETUNREACH || os_errno == ENETDOWN || os_errno == EHOSTUNREACH)
                return errno_text(static_cast<int>(os_errno), false);
            return "无法建立连接";
        case CURLE_OPERATION_TIMEDOUT: return connected ? "等待服务器回复超时" : "连接服务器超时";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE: return "服务器证书验证失败";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED: return "安全连接（TLS）建立失败";
        case CURLE_SEND_ERROR: return errno_text(static_cast<int>(os_errno), true);
        case CURLE_RECV_ERROR: return errno_text(static_cast<int>(os_errno), false);
        case CURLE_GOT_NOTHING: return "服务器未回复即关闭了连接";
        case CURLE_PARTIAL_FILE: return "回复未收完连接即已断开";
        case CURLE_TOO_MANY_REDIRECTS: return "重定向次数过多";
        // Once connected: a reply in no HTTP form (libcurl takes it for HTTP/0.9).
        case CURLE_UNSUPPORTED_PROTOCOL: return connected ? "服务器的回复无法识别" : "不支持的协议（只支持 http 和 https）";
        case CURLE_URL_MALFORMAT: return "服务器地址格式错误";
        case CURLE_WEIRD_SERVER_REPLY: return "服务器的回复无法识别";
        case CURLE_BAD_CONTENT_ENCODING: return "回复的压缩格式无法解码";
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return "HTTP/2 传输出错";
        case CURLE_OUT_OF_MEMORY: return "内存不足";
        case CURLE_FILESIZE_EXCEEDED: return "回复过大";
        case CURLE_SEND_FAIL_REWIND: return "请求内容无法重新发送";
        default: return "网络传输出错（错误码 " + std::to_string(curl_code) + "）";
    }
}

namespace {

// "%g" without the process locale: "2.5", never "2,5".
std::string seconds_text(double s) { return money::format_g(s); }

}  // namespace

// One reusable transfer: an easy handle and the multi handle that drives it
// (and keeps its connection between requests). Only one thread uses it at a
// time: the one that borrowed it.
//
// What every request sets alike (protocols, TLS checks, callbacks and their
// data) is set once per handle; a request sets only what is its own and
// undoes what the one before may have set. A request of an unusual make (a
// file part) and the one-shot transfer reset the handle afterwards.
struct Slot {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    Transfer tr;
    char errbuf[CURL_ERROR_SIZE] = {0};
    bool set_up = false;      // the shared options are on the handle
    bool reset_after = false;  // reset when the request ends
    std::string ca;           // CAINFO as set ("" for libcurl's default)
    long connect_ms = -1;
    bool path_as_is = false;
    // The request header list of the last request, kept while the next one
    // sends the same headers.
    Headers header_key;
    bool header_key_blank_type = false;
    curl_slist* hlist = nullptr;

    Slot() {
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (!easy || !multi) {
            cleanup();
            throw TransportError(FailureKind::Other, "无法创建网络传输", false, "cannot create a transfer");
        }
        tr.easy = easy;
        // One kept connection per transfer: the pool bounds the idle ones.
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    }
    ~Slot() { cleanup(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    void cleanup() {
        if (multi) curl_multi_cleanup(multi);  // closes the kept connection
        if (easy) curl_easy_cleanup(easy);
        multi = nullptr;
        easy = nullptr;
        drop_headers();
    }
    void drop_headers() {
        if (hlist) curl_slist_free_all(hlist);
        hlist = nullptr;
        header_key.clear();
    }
    // Back to libcurl's defaults (the share handle stays): set up again by the next request.
    void reset() {
        curl_easy_reset(easy);
        drop_headers();
        set_up = false;
        reset_after = false;
    }
    void set_up_shared() {
        CURL* e = easy;
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, to control the headers
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &tr);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &tr);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &tr);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, &tr);
        ca.clear();
        connect_ms = -1;
        path_as_is = false;
        set_up = true;
    }
};

struct Pool::Impl {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    mutable std::mutex idle_mu;
    std::vector<std::unique_ptr<Slot>> idle;  // most recently used last

    std::unique_ptr<Slot> borrow() {
        {
            std::lock_guard lk(idle_mu);
            if (!idle.empty()) {
                std::unique_ptr<Slot> s = std::move(idle.back());
                idle.pop_back();
                return s;
            }
        }
        auto s = std::make_unique<Slot>();
        curl_easy_setopt(s->easy, CURLOPT_SHARE, share);  // kept across curl_easy_reset
        return s;
    }
    void give_back(std::unique_ptr<Slot> s) {
        {
            std::lock_guard lk(idle_mu);
            if (idle.size() < kMaxIdle) {
                idle.push_back(std::move(s));
                return;
            }
        }
        // s closes its connection here, outside the lock.
    }
};

namespace {

// The transfer of one request: borrowed from the pool and given back reset,
// or, without a pool, this thread's one-shot transfer.
class SlotLease {
public:
    explicit SlotLease(Pool* pool) : pool_(pool) {
        if (pool_) {
            slot_ = pool_->impl().borrow();
        } else {
            thread_local std::unique_ptr<Slot> one_shot;
            if (!one_shot) one_shot = std::make_unique<Slot>();
            slot_.reset(one_shot.release());
            one_shot_ = &one_shot;
        }
    }
    ~SlotLease() {
        // The one-shot transfer keeps nothing for the next request; a pooled
        // one keeps its shared options (what points into this request is
        // set anew by the next one before it runs).
        if (!pool_ || slot_->reset_after) slot_->reset();
        if (pool_)
            pool_->impl().give_back(std::move(slot_));
        else
            *one_shot_ = std::move(slot_);
    }
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;
    Slot& slot() { return *slot_; }

private:
    Pool* pool_;
    std::unique_ptr<Slot> slot_;
    std::unique_ptr<Slot>* one_shot_ = nullptr;
};

HopResult perform_hop(const std::string& method, const std::string& url, const Headers& headers,
                      const std::string* body, const FilePart* file, const Request& req, const Timeouts& t,
                      Pool* pool) {
    SlotLease lease(pool);
    Slot& slot = lease.slot();
    std::string ca;
    if (pool) {
        ca = pooled_ca_bundle();
    } else {
        std::lock_guard lk(g_ca_mu);
        ca = g_system_ca_override;
    }
    if (slot.set_up && ca != slot.ca && ca.empty()) slot.reset();  // only a reset gives libcurl's default back
    if (!slot.set_up) slot.set_up_shared();
    CURL* e = slot.easy;
    CURLM* multi = slot.multi;
    Transfer& tr = slot.tr;
    const bool resend_ok = method == "GET" || method == "HEAD";
    tr.start(req.sink, resend_ok);
    char* errbuf = slot.errbuf;
    errbuf[0] = 0;

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    const long connect_ms = to_ms(t.connect_s);
    if (connect_ms != slot.connect_ms) {
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
        slot.connect_ms = connect_ms;
    }
    if (req.path_as_is != slot.path_as_is) {
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, req.path_as_is ? 1L : 0L);
        slot.path_as_is = req.path_as_is;
    }
    if (!pool) {
        // The thread's one-shot transfer keeps nothing for the next request.
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    }
    if (ca != slot.ca) {
        curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
        slot.ca = ca;
    }

    bool has_content_type = false;
    for (const auto& [k, v] : headers)
        if (same_name(k, "Content-Type")) has_content_type = true;
    const bool blank_type = !file && method != "GET" && method != "HEAD" &&
                            (body || method == "POST" || method == "PUT" || method == "PATCH") && !has_content_type;
    if (!slot.hlist || slot.header_key != headers || slot.header_key_blank_type != blank_type) {
        slot.drop_headers();
        std::unique_ptr<curl_slist, SlistDeleter> hlist;
        auto add_header = [&](const std::string& line) {
            curl_slist* n = curl_slist_append(hlist.get(), line.c_str());
            if (!n) throw TransportError(FailureKind::Other, "无法生成请求头", false, "cannot build the request headers");
            hlist.release();
            hlist.reset(n);
        };
        for (const auto& [k, v] : headers) add_header(k + ": " + v);
        add_header("Expect:");  // no 100-continue round trip before large bodies
        // libcurl would otherwise label every such body as a form.
        if (blank_type) add_header("Content-Type:");
        slot.hlist = hlist.release();
        slot.header_key = headers;
        slot.header_key_blank_type = blank_type;
    }

    // Back to a plain GET first: nothing of the previous request's method stays.
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (file) {
        slot.reset_after = true;
        mime.reset(curl_mime_init(e));
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, file->name.c_str());
        curl_mime_filename(part, file->filename.c_str());
        curl_mime_type(part, file->content_type.c_str());
        if (file->source) {
            tr.source = &*file->source;
            curl_mime_data_cb(part, file->source->size, on_source_read, on_source_seek, nullptr, &tr);
        } else {
            const std::string& d = file->data ? *file->data : std::string();
            curl_mime_data(part, d.data(), d.size());
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        if (body) {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body->size());
        }
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (body || method == "POST" || method == "PUT" || method == "PATCH") {
        static const char kEmpty[] = "";
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body ? body->data() : kEmpty);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)(body ? body->size() : 0));
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, slot.hlist);

    if (curl_multi_add_handle(multi, e) != CURLM_OK)
        throw TransportError(FailureKind::Other, "无法开始网络传输", false, "cannot start a transfer");

    const auto stall = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t.stall_s));
    bool stalled = false;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            std::snprintf(errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(mc));
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done) break;
        if (tr.callback_error) break;
        const auto now = Clock::now();
        int wait_ms = 200;
        if (tr.connected) {
            const auto deadline = tr.last_activity + stall;
            if (now >= deadline) {
                stalled = true;
                break;
            }
            auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            wait_ms = static_cast<int>(std::clamp<long long>(rest, 1, 200));
        }
        curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    // A transfer taken off before its end has its connection closed.
    curl_multi_remove_handle(multi, e);

    if (tr.callback_error) std::rethrow_exception(tr.callback_error);
    if (tr.resend_refused)
        throw TransportError(FailureKind::Other, "连接在服务器回复前断开，请求可能已被执行", true,
                             "the connection closed before any reply; the request may have been carried out");
    if (stalled)
        throw TransportError(FailureKind::Timeout, "服务器 " + seconds_text(t.stall_s) + " 秒无回复", true,
                             "no data from the server for " + seconds_text(t.stall_s) + " s");
    if (result == CURLE_PARTIAL_FILE && req.short_body_ok && !tr.chunked) result = CURLE_OK;
    if (result != CURLE_OK) {
        FailureKind kind = classify_curl_code(result);
        throw TransportError(kind, failure_text(result, os_errno_of(e), tr.connected), tr.connected,
                             describe(result, errbuf));
    }

    HopResult out;
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    out.response.status = static_cast<int>(status);
    out.response.body = std::move(tr.body);
    char* ct = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) out.response.content_type = ct;
    char* redir = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &redir) == CURLE_OK && redir) out.redirect_url = redir;
    out.response.final_url = url;
    if (tr.sink && !(is_redirect_status(status) && !out.redirect_url.empty())) {
        // A final reply without a body byte still opens the sink.
        if (!tr.sink_begun) begin_sink(&tr);
        if (tr.discard_body)
            throw TransportError(FailureKind::Other, "重定向的地址无效", true, "redirect to a location that is not a URL");
    }
    return out;
}

}  // namespace

FailureKind classify_curl_code(int code) {
    switch (static_cast<CURLcode>(code)) {
        case CURLE_OPERATION_TIMEDOUT: return FailureKind::Timeout;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED: return FailureKind::Connect;
        default: return FailureKind::Other;
    }
}

std::string pooled_ca_bundle() {
    std::lock_guard lk(g_ca_mu);
    if (!g_pooled_ca_override.empty()) return g_pooled_ca_override;
    if (!g_pooled_ca_found) {
        std::error_code ec;
        const auto shipped = app_paths::bundle_dir() / "certs" / "cacert.pem";
        g_pooled_ca_found = std::filesystem::is_regular_file(shipped, ec) ? shipped.string() : std::string();
    }
    return *g_pooled_ca_found;
}

void set_pooled_ca_bundle_for_tests(const std::string& path) {
    std::lock_guard lk(g_ca_mu);
    g_pooled_ca_override = path;
    g_pooled_ca_found.reset();
}

void set_system_ca_bundle_for_tests(const std::string& path) {
    std::lock_guard lk(g_ca_mu);
    g_system_ca_override = path;
}

namespace {
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool::Impl*>(user)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) { static_cast<Pool::Impl*>(user)->locks[data].unlock(); }
}  // namespace

Pool::Pool() : impl_(std::make_unique<Impl>()) {
    ensure_global_init();
    impl_->share = curl_share_init();
    if (!impl_->share)
        throw TransportError(FailureKind::Other, "无法创建连接池", false, "cannot create the connection pool");
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Pool::~Pool() {
    if (!impl_) return;
    impl_->idle.clear();  // every transfer lets go of the share before it goes
    if (impl_->share) curl_share_cleanup(impl_->share);
}

std::size_t Pool::idle_count() const {
    std::lock_guard lk(impl_->idle_mu);
    return impl_->idle.size();
}

Response perform(const Request& req, const Timeouts& timeouts, Pool* pool) {
    ensure_global_init();
    std::optional<std::optional<Origin>> first_origin;  // parsed at the first redirect only
    std::string method = req.method;
    std::string url = req.url;
    Headers headers = req.headers;
    const std::string* body = req.body ? &*req.body : nullptr;
    const FilePart* file = req.file ? &*req.file : nullptr;

    for (int hop = 0;; ++hop) {
        if (file && file->source) file->source->rewind_to(0);
        HopResult r = perform_hop(method, url, headers, body, file, req, timeouts, pool);
        const int st = r.response.status;
        const bool redirect = is_redirect_status(st) && !r.redirect_url.empty();
        if (!redirect) {
            r.response.redirects = hop;
            return std::move(r.response);
        }
        if (hop >= kMaxRedirects)
            throw TransportError(FailureKind::Other, "重定向次数过多（超过 " + std::to_string(kMaxRedirects) + " 次）", true,
                                 "too many redirects (more than " + std::to_string(kMaxRedirects) + ")");
        if (!first_origin) first_origin = origin_of(req.url);
        const auto next_origin = origin_of(r.redirect_url);
        const bool same_origin = *first_origin && next_origin && **first_origin == *next_origin;
        if (method != "GET" && method != "HEAD") {
            // A write is answered only by its own request: the GET a 301, 302
            // or 303 would make says nothing of it, and its body and token go
            // to no other host. Only a 307 or 308 on its own origin repeats it
            // (method, body and key); otherwise it went out with no answer.
            if ((st != 307 && st != 308) || !same_origin)
                throw TransportError(FailureKind::Other, "写入请求被重定向（HTTP " + std::to_string(st) + "），未收到答复", true,
                                     "a " + method + " redirected with " + std::to_string(st) +
                                         (same_origin ? "" : " to another origin") + ": not followed");
        } else if (!same_origin && !req.any_origin) {
            // Another host's answer is none of the server's: not shown, not kept.
            throw TransportError(FailureKind::Other, "服务器把请求转到了其他地址（HTTP " + std::to_string(st) + "），未跟随",
                                 true, "a " + method + " redirected with " + std::to_string(st) +
                                           " to another origin: not followed");
        }
        url = r.redirect_url;
        if (!same_origin) {
            // The token is for our server only: never to another host, nor in clear text.
            std::erase_if(headers, [](const auto& h) { return same_name(h.first, "Authorization"); });
        }
        const bool to_get = (st == 303 && method != "HEAD") || ((st == 301 || st == 302) && method == "POST");
        if (to_get) {
            method = "GET";
            body = nullptr;
            file = nullptr;
            std::erase_if(headers, [](const auto& h) {
                return same_name(h.first, "Content-Type") || same_name(h.first, "Content-Length");
            });
        }
    }
}

// ---- Raw connection ----------------------------------------------------

RawConnection::RawConnection(const std::string& scheme, const std::string& host, int port, double timeout_s)
    : timeout_s_(timeout_s) {
    ensure_global_init();
    CURL* e = curl_easy_init();
    if (!e) throw TransportError(FailureKind::Other, "无法创建连接", false, "cannot create a connection");
    easy_ = e;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string h = host;
    if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
    const std::string url = scheme + "://" + h + ":" + std::to_string(port) + "/";
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, to_ms(timeout_s));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    // A handle of its own: the connection dies with it (FORBID_REUSE would
    // close it right after connecting).
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    std::string ca;
    {
        std::lock_guard lk(g_ca_mu);
        ca = g_system_ca_override;
    }
    if (!ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    CURLcode rc = curl_easy_perform(e);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
        std::string why = describe(rc, errbuf);
        std::string text = failure_text(rc, os_errno_of(e), false);
        close();
        throw TransportError(classify_curl_code(rc), text, false, why);
    }
    curl_socket_t sock = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK || sock == CURL_SOCKET_BAD) {
        close();
        throw TransportError(FailureKind::Other, "连接不可用", false, "the connection has no socket");
    }
    fd_ = sock;
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
    if (waiter_) curl_multi_cleanup(static_cast<CURLM*>(waiter_));
    waiter_ = nullptr;
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
    easy_ = nullptr;
    fd_ = -1;
}

void RawConnection::wait(bool for_write) {
    if (!waiter_) {
        waiter_ = curl_multi_init();
        if (!waiter_) throw TransportError(FailureKind::Other, "无法等待连接", true, "cannot wait on the connection");
    }
    curl_waitfd w{};
    w.fd = static_cast<curl_socket_t>(fd_);
    w.events = for_write ? CURL_WAIT_POLLOUT : CURL_WAIT_POLLIN;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s_));
    for (;;) {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (rest <= 0)
            throw TransportError(FailureKind::Timeout,
                                 std::string(for_write ? "发送请求超时（" : "等待服务器回复超时（") +
                                     seconds_text(timeout_s_) + " 秒）",
                                 true,
                                 std::string(for_write ? "writing" : "reading") + " timed out after " +
                                     seconds_text(timeout_s_) + " s");
        w.revents = 0;
        int ready = 0;
        const CURLMcode mc = curl_multi_wait(static_cast<CURLM*>(waiter_), &w, 1,
                                             static_cast<int>(std::min<long long>(rest, 1000)), &ready);
        if (mc != CURLM_OK) throw TransportError(FailureKind::Other, "无法等待连接", true, curl_multi_strerror(mc));
        if (ready > 0) return;  // readable, writable, or an error that the next call reports
    }
}

void RawConnection::send_all(const char* data, std::size_t len) {
    if (!easy_) throw TransportError(FailureKind::Other, "连接已关闭", true, "the connection is closed");
    std::size_t off = 0;
    while (off < len) {
        size_t n = 0;
        CURLcode rc = curl_easy_send(static_cast<CURL*>(easy_), data + off, len - off, &n);
        if (rc == CURLE_AGAIN) {
            wait(true);
            continue;
        }
        if (rc != CURLE_OK) {
            int err = errno;
            std::string why = err ? std::strerror(err) : curl_easy_strerror(rc);
            throw TransportError(FailureKind::Other, errno_text(err, true), true, why);
        }
        off += n;
    }
}

std::size_t RawConnection::recv_some(char* buf, std::size_t cap) {
    if (!easy_) throw TransportError(FailureKind::Other, "连接已关闭", true, "the connection is closed");
    for (;;) {
        size_t n = 0;
        errno = 0;
        CURLcode rc = curl_easy_recv(static_cast<CURL*>(easy_), buf, cap, &n);
        if (rc == CURLE_AGAIN) {
            wait(false);
            continue;
        }
        if (rc != CURLE_OK) {
            int err = errno;
            std::string why = err ? std::strerror(err) : curl_easy_strerror(rc);
            throw TransportError(FailureKind::Other, errno_text(err, false), true, why);
        }
        return n;
    }
}

// ---- HTTP/1.1 reply reader ----------------------------------------------

namespace {

class Reader {
public:
    explicit Reader(RawConnection& c) : conn_(c) {}

    bool fill() {
        char tmp[16384];
        std::size_t n = conn_.recv_some(tmp, sizeof tmp);
        if (n == 0) return false;
        buf_.append(tmp, n);
        return true;
    }
    std::string line() {
        for (;;) {
            auto p = buf_.find("\r\n", pos_);
            if (p != std::string::npos) {
                std::string l = buf_.substr(pos_, p - pos_);
                pos_ = p + 2;
                compact();
                return l;
            }
            if (buf_.size() - pos_ > 65536)
                throw TransportError(FailureKind::Other, "回复头过长", true, "reply header line too long");
            if (!fill())
                throw TransportError(FailureKind::Other, "回复未收完连接即已断开", true,
                                     "connection closed before the reply was complete");
        }
    }
    std::string take(std::size_t n) {
        while (buf_.size() - pos_ < n)
            if (!fill())
                throw TransportError(FailureKind::Other, "回复未收完连接即已断开", true,
                                     "connection closed before the reply was complete");
        std::string out = buf_.substr(pos_, n);
        pos_ += n;
        compact();
        return out;
    }
    std::string rest() {
        while (fill()) {
        }
        std::string out = buf_.substr(pos_);
        pos_ = buf_.size();
        return out;
    }

private:
    void compact() {
        if (pos_ > 65536) {
            buf_.erase(0, pos_);
            pos_ = 0;
        }
    }
    RawConnection& conn_;
    std::string buf_;
    std::size_t pos_ = 0;
};

}  // namespace

Response read_http_response(RawConnection& conn, bool head_request) {
    Reader rd(conn);
    for (;;) {
        std::string status_line = rd.line();
        // "HTTP/1.1 200 OK"
        if (status_line.rfind("HTTP/", 0) != 0)
            throw TransportError(FailureKind::Other, "服务器的回复无法识别", true,
                                 "not an HTTP reply: " + status_line.substr(0, 80));
        auto sp = status_line.find(' ');
        int status = sp == std::string::npos ? 0 : std::atoi(status_line.c_str() + sp + 1);
        if (status < 100 || status > 999)
            throw TransportError(FailureKind::Other, "服务器的回复无法识别", true, "bad status line: " + status_line);

        Response resp;
        resp.status = status;
        std::optional<long long> length;
        bool chunked = false;
        for (;;) {
            std::string l = rd.line();
            if (l.empty()) break;
            auto c = l.find(':');
            if (c == std::string::npos) continue;
            std::string name = lower(trim(l.substr(0, c)));
            std::string value = trim(l.substr(c + 1));
            if (name == "content-length") {
                char* end = nullptr;
                long long v = std::strtoll(value.c_str(), &end, 10);
                if (end == value.c_str() || *end != '\0' || v < 0)
                    throw TransportError(FailureKind::Other, "回复长度无效", true, "bad Content-Length: " + value);
                length = v;
            } else if (name == "transfer-encoding") {
                chunked = lower(value).find("chunked") != std::string::npos;
            } else if (name == "content-type") {
                resp.content_type = value;
            }
        }
        if (status < 200) continue;  // interim reply
        if (head_request || status == 204 || status == 304) return resp;
        if (chunked) {
            for (;;) {
                std::string size_line = rd.line();
                long long n = std::strtoll(size_line.c_str(), nullptr, 16);
                if (n < 0) throw TransportError(FailureKind::Other, "回复分块格式无效", true, "bad chunk size");
                if (n == 0) {
                    while (!rd.line().empty()) {
                    }
                    break;
                }
                resp.body += rd.take(static_cast<std::size_t>(n));
                rd.line();
            }
        } else if (length) {
            resp.body = rd.take(static_cast<std::size_t>(*length));
        } else {
            resp.body = rd.rest();
        }
        return resp;
    }
}

}  // namespace http_transport
