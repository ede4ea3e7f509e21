/*
 * Carries bet operations to the server endpoints and keeps the local copies in step with the
 * answers. Parsing turns each reply into a map of fixed shape; many segments are parsed by a
 * short-lived pool of threads that shares an LRU cache guarded by a lock. Submitting, editing and
 * undoing check the reply first and only then drop cached lists and signal the change, so a failed
 * write leaves the caches alone. List and detail reads store checked replies in the local mirror
 * and fall back to it offline. Requests made without a pool use the session's client, while each
 * pool thread has its own.
 */
#include "services/bet_service.h"

#include <QDate>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>

#include "app/values.h"
#include "app/wall_clock.h"
#include "services/api_client.h"
#include "services/reply_reader.h"
#include "services/api_error.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/repository.h"
#include "services/session.h"
#include "services/unicode_text.h"

namespace bet_service {

namespace {

using values::truthy;

// The shared white-space rule of bet text (Unicode White_Space).
QString strip(const QString& s) { return unicode_text::trim(s); }

std::string utf8(const QString& s) { return s.toStdString(); }

std::shared_ptr<ApiClient> session_client() { return session::get_client(); }

Json call(ApiClient& client, const char* method, const char* endpoint, const ApiClient::Options& o) {
    return client.request(QString::fromLatin1(method), QString::fromLatin1(endpoint), o);
}

// A listed order must carry the id its row actions use.
const reply_reader::RowShape kListedBetRow{
    .ids = {"id"}, .numbers = {"total_amount"}, .plain_texts = {"raw_content", "bet_content", "customer_name"}};

Json checked(const Json& reply, const char* fallback) {
    // The fallback texts are Chinese literals and need UTF-8 decoding, unlike the ASCII method and
    // endpoint names in call().
    return api_client::require_success(reply, QString::fromUtf8(fallback));
}

// Only the connect time-out is raised to the minimum here. The read time-out is taken as given, so
// callers with a variable value pass it through _floor_timeout or _whole_timeout first. Without a
// connect value the client's own setting stays.
ApiClient::Options opts(double timeout, std::optional<double> connect) {
    ApiClient::Options o;
    o.timeout = timeout;
    if (connect) o.connect_timeout = _floor_timeout(*connect);
    return o;
}

// Mirror reads never fail: a closed store, a missing entry, a value of the
// wrong shape or an error of the store all count as no copy.
std::optional<Json> mirror_read(const std::string& key, bool want_object) {
    auto hit = repository::_safe_local([&] { return local_store::get_cache_blob(key); });
    if (!hit) return std::nullopt;
    const Json& v = hit->value;
    // List pages are mirrored as objects and detail lines as arrays; a stored value of the other
    // shape is treated as a miss.
    if (want_object ? !v.is_object() : !v.is_array()) return std::nullopt;
    return v;
}

// `open_gen`: the store's generation when the request began.
void mirror_write(std::uint64_t open_gen, const std::string& key, const Json& payload) {
    repository::_safe_local([&] { local_store::put_cache_blob_on(open_gen, key, payload); });
}

// total_amount of a parse reply: empty values are 0; anything else must be a
// sum of money (decimal text included).
double read_total(const Json& v) {
    if (!truthy(v)) return 0.0;
    // A boolean is not a sum, so it is turned away before the figure reader sees it.
    if (v.is_boolean()) reply_reader::unreadable();
    // figure_at looks a value up by name, so the bare value is wrapped in a one-field object.
    return reply_reader::figure_at(Json{{"total_amount", v}}, "total_amount").value_or(0.0);
}

QString text_of(const Json& v) {
    if (v.is_null()) return QString();
    if (v.is_string()) return values::q(v.get<std::string>());
    return values::qtext_form(v);
}

// The result has no formatted_results, and that is what makes _put_cached_parse leave it out of
// the cache.
Json failure_result(const QString& error) {
    return Json{{"success", false}, {"error", utf8(error)}};
}

// Per-thread client of segment parsing; released with its thread.
struct ParseWorkerLocal {
    std::shared_ptr<ApiClient> client;
    // Base URL and token that the client was built with; a difference from the current session
    // means the client must be replaced.
    std::pair<QString, QString> key;
};
thread_local ParseWorkerLocal _parse_worker_local;

// The worker threads of one concurrent parse. Workers take the indexes in
// order; withdraw() leaves the ones not yet started undone; shutdown() waits
// for the running ones (and, unless withdrawn, for the rest of the queue).
class SegmentPool {
public:
    // One finished index. Either result or error is set, or neither when the task returned nullopt
    // because of a cancellation.
    struct Outcome {
        int index = -1;
        std::optional<Json> result;
        std::exception_ptr error;
    };
    using Task = std::function<std::optional<Json>(int)>;

    SegmentPool(int workers, std::vector<int> indexes, Task task) : indexes_(std::move(indexes)), task_(std::move(task)) {
        // No more threads than indexes: 5 workers for 2 indexes start 2 threads.
        const int n = std::min<int>(workers, static_cast<int>(indexes_.size()));
        for (int i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
    }
    ~SegmentPool() { shutdown(); }

    // Outcomes arrive in the order they finish, not in index order, so use the index they carry.
    // Each index yields one outcome, and a call beyond that number, or one for an index withdrawn
    // before it started, would wait forever.
    Outcome take() {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return !done_.empty(); });
        Outcome o = std::move(done_.front());
        done_.pop_front();
        return o;
    }
    void withdraw() {
        std::lock_guard lk(mu_);
        withdrawn_ = true;
    }
    // Can be called twice: joined threads are no longer joinable, so the destructor does nothing
    // after an explicit call. The mutex must not be held here, since the workers need it to
    // finish.
    void shutdown() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void run() {
        for (;;) {
            int index;
            {
                std::lock_guard lk(mu_);
                if (withdrawn_ || next_ >= indexes_.size()) return;
                // Claiming the index under the lock gives each one to exactly one worker. The task
                // itself runs after the lock is released, otherwise the requests would run one
                // after another.
                index = indexes_[next_++];
            }
            Outcome o;
            o.index = index;
            try {
                o.result = task_(index);
            } catch (...) {
                // An exception that left the thread function would end the process through
                // std::terminate, so it is stored and raised again by the thread that takes the
                // outcome.
                o.error = std::current_exception();
            }
            {
                std::lock_guard lk(mu_);
                done_.push_back(std::move(o));
            }
            cv_.notify_one();
        }
    }

    std::vector<int> indexes_;
    Task task_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t next_ = 0;
    bool withdrawn_ = false;
    std::deque<Outcome> done_;
    std::vector<std::thread> threads_;
};

}  // namespace


// ---- time-outs and sizes ----

double _floor_timeout(double seconds) {
    if (!(seconds >= MIN_TIMEOUT_SEC)) return MIN_TIMEOUT_SEC;  // NaN included
    return seconds;
}

// Both ends are settled before the cast, because converting NaN or a value too large for int is
// undefined behaviour. The fraction is dropped, not rounded, and 2e9 becomes 1000000000.
int _whole_timeout(double seconds) {
    if (!(seconds >= MIN_TIMEOUT_SEC)) return static_cast<int>(MIN_TIMEOUT_SEC);
    if (seconds > 1e9) return 1000000000;
    return static_cast<int>(std::trunc(seconds));
}

// A read time-out of 20 seconds or less gets the short connect limit; 30 seconds gets 8.
double _parse_connect_timeout(double read_timeout) {
    if (read_timeout <= 20.0) return PARSE_UI_CONNECT_TIMEOUT_SEC;
    return std::min(8.0, read_timeout);
}

// Grows by 0.8 seconds per segment within 6 to 20 seconds, rounded down: 1 segment gives 5800 ms,
// raised to 6 s; 3 give 7400 ms, so 7 s; 10 give 13 s; from 19 on it stays at 20 s. Because 20 is
// the upper limit, _parse_connect_timeout picks the short connect limit for these requests.
int multi_segment_parse_timeout_sec(int total_segments) {
    long long ms = 5000LL + 800LL * total_segments;
    ms = std::clamp<long long>(ms, 6000, 20000);
    return std::max(6, static_cast<int>(ms / 1000));
}

// Number of requests in flight at once: 3 for 3 to 8 segments, 4 for 9 to 24, and 5 above that.
// Zero or a negative count gives 1.
int multi_segment_max_concurrent(int total_segments) {
    if (total_segments <= 0) return 1;
    if (total_segments <= 3) return total_segments;
    if (total_segments <= 8) return 3;
    if (total_segments <= 24) return 4;
    return 5;
}

// 30 seconds plus 3 per segment, held between 60 and 180: 10 segments give 60, 11 give 63, and 50
// or more give 180. The sum is done in long long so that a large count cannot overflow before the
// clamp.
int multi_segment_submit_timeout_sec(int total_segments) {
    long long t = 30LL + 3LL * total_segments;
    return static_cast<int>(std::clamp<long long>(t, 60, 180));
}

// Gives the calling thread a client of its own, built from the session's address and token. Since
// the pool starts new threads for each parse, a client is reused for the segments its thread takes
// in that one parse.
std::shared_ptr<ApiClient> _get_parse_worker_client() {
    std::shared_ptr<ApiClient> session = session_client();
    std::pair<QString, QString> key{session->base_url(), session->token().value_or(QString())};
    ParseWorkerLocal& local = _parse_worker_local;
    if (local.client && local.key == key) return local.client;
    // The new client is built before the old one is closed, so if construction throws, the stored
    // client and its key still belong together.
    auto fresh = std::make_shared<ApiClient>(session->base_url(), session->token());
    if (local.client) local.client->close();
    local.client = fresh;
    local.key = std::move(key);
    return fresh;
}

// ---- parse results and cache ----

QString BetService::multi_segment_cache_key(const QString& customer_name, const QString& content) {
    // The NUL keeps name and content apart: "ab" with "c" and "a" with "bc" would otherwise share
    // a key. White space around the content makes no difference to the key, but around the name it
    // does.
    return customer_name + QChar(u'\0') + strip(content);
}

std::optional<Json> BetService::_get_cached_parse(const QString& customer_name, const QString& content) {
    const std::string key = utf8(multi_segment_cache_key(customer_name, content));
    std::lock_guard lk(_cache_lock);
    auto it = _multi_segment_parse_cache.find(key);
    if (it == _multi_segment_parse_cache.end()) return std::nullopt;
    // splice relinks the node without invalidating iterators, so the iterator held by the map
    // stays valid while the entry moves to the front as the most recently used.
    _lru.splice(_lru.begin(), _lru, it->second);
    return it->second->second;  // a copy
}

void BetService::_put_cached_parse(const QString& customer_name, const QString& content, const Json& result) {
    // A bare failure (a failed request) is asked again next time; a refusal
    // with display lines is an answer worth keeping.
    if (!values::truthy_at(result, "success") && !values::truthy_at(result, "formatted_results")) return;
    const std::string key = utf8(multi_segment_cache_key(customer_name, content));
    std::lock_guard lk(_cache_lock);
    auto it = _multi_segment_parse_cache.find(key);
    if (it != _multi_segment_parse_cache.end()) {
        // A known key is updated in place. Adding a second list node would leave one that no map
        // entry points to.
        it->second->second = result;
        _lru.splice(_lru.begin(), _lru, it->second);
        return;
    }
    _lru.emplace_front(key, result);
    _multi_segment_parse_cache.emplace(key, _lru.begin());
    while (_lru.size() > PARSE_CACHE_MAX_ENTRIES) {
        // The map entry is erased first because its key is read from the list node that the next
        // line destroys.
        _multi_segment_parse_cache.erase(_lru.back().first);
        _lru.pop_back();
    }
}

void BetService::clear_multi_segment_parse_cache() {
    // Both containers are emptied under one lock, since the map holds iterators into the list and
    // must not outlive its nodes.
    std::lock_guard lk(_cache_lock);
    _multi_segment_parse_cache.clear();
    _lru.clear();
}

std::size_t BetService::_parse_cache_size() const {
    std::lock_guard lk(_cache_lock);
    return _lru.size();
}

// Builds the result map used for single and multi-segment parses. A refusal is returned, not
// thrown, and carries the same four data fields as a success plus an error text. An unreadable
// reply throws instead.
Json BetService::_normalize_parse_response(const Json& reply) {
    // Read whole before anything of it is used: one field of the wrong type or
    // one garbled figure makes the reply unreadable, never half a result.
    Json formatted = reply_reader::texts_at(reply, "formatted_results");
    Json segments = reply_reader::texts_at(reply, "error_segments");
    Json parsed = reply_reader::list_at(reply, "parsed_data");
    for (const Json& line : parsed) {
        if (!line.is_object()) reply_reader::unreadable();
        // The values are discarded; the calls are made because they throw on a field that cannot
        // be read. The line itself is passed on unchanged.
        for (const char* key : {"amount", "count", "total", "odds"}) (void)reply_reader::figure_at(line, key);
        for (const char* key : {"lottery_type", "bet_type", "bet_data"}) (void)reply_reader::text_at(line, key);
    }
    const double total = read_total(values::get(reply, "total_amount"));

    Json out = Json::object();
    if (!api_client::reply_succeeded(reply)) {
        out["success"] = false;
        // Not the endpoint's envelope (an empty body, an object without
        // `success`): a queued order's replay must not take it for a refusal.
        if (!api_client::is_envelope(reply)) out["not_envelope"] = true;
        QString err;
        // `message` is preferred over `error`, and the fixed text is used when both are empty, so
        // a refusal has an explanation in each case.
        if (values::truthy_at(reply, "message"))
            err = values::q(reply_reader::text_at(reply, "message"));
        else if (values::truthy_at(reply, "error"))
            err = values::q(reply_reader::text_at(reply, "error"));
        else
            err = QStringLiteral("解析失败");
        out["error"] = utf8(err);
    } else {
        out["success"] = true;
    }
    out["formatted_results"] = std::move(formatted);
    out["error_segments"] = std::move(segments);
    out["parsed_data"] = std::move(parsed);
    out["total_amount"] = total;
    return out;
}

// MD5 of the trimmed text in UTF-8, written as 32 lower-case hex digits. Two texts that differ
// only in outer white space have the same hash.
QString BetService::bet_content_hash(const QString& content) {
    const QByteArray bytes = strip(content).toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.constData(), static_cast<std::size_t>(bytes.size()), digest, &len, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 unavailable");
    static const char* hex = "0123456789abcdef";
    QString out;
    out.reserve(static_cast<int>(len) * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first and a leading zero kept: the byte 0x0a is written as "0a".
        out.append(QLatin1Char(hex[digest[i] >> 4]));
        out.append(QLatin1Char(hex[digest[i] & 0x0f]));
    }
    return out;
}

// ---- parsing ----

Json BetService::parse_bet_with_client(ApiClient& client, const QString& content, const ParseOptions& options) {
    // A connect time-out given by the caller wins; otherwise it follows from the read time-out.
    const double connect = options.connect_timeout ? *options.connect_timeout : _parse_connect_timeout(options.timeout);
    ApiClient::Options o = opts(_floor_timeout(options.timeout), connect);
    o.json_body = Json{{"content", utf8(content)}};
    // A failed request throws ApiError from here, while a refusal by the server comes back as a
    // map with success false. Callers have to handle both.
    return _normalize_parse_response(call(client, "POST", "parse_bet.php", o));
}

// Sends one request on the session's client and neither reads nor fills the segment cache.
Json BetService::parse_bet(const QString& content, const ParseOptions& options) {
    std::shared_ptr<ApiClient> client = session_client();
    return parse_bet_with_client(*client, content, options);
}

// Returns one result per item in item order, whatever order the replies come in. progress_cb runs
// on the calling thread only, but cancelled_cb is also called from the workers, so it must
// tolerate concurrent calls.
MultiParseOutcome BetService::parse_multi_segments_concurrent(const std::vector<SegmentItem>& items,
                                                              const ProgressCallback& progress_cb,
                                                              const CancelledCallback& cancelled_cb) {
    MultiParseOutcome out;
    const int total = static_cast<int>(items.size());
    if (total == 0) return out;
    out.max_concurrent = multi_segment_max_concurrent(total);
    const int read_timeout = multi_segment_parse_timeout_sec(total);

    // One slot per item, the flag telling whether the result came from the cache. A slot still
    // empty at the end is filled with a failure by finish.
    std::vector<std::optional<std::pair<Json, bool>>> entries(items.size());
    std::vector<int> to_fetch;
    bool cancelled = false;

    auto finish = [&] {
        const QString left = cancelled ? QStringLiteral("解析已取消") : QStringLiteral("解析未完成");
        out.results.reserve(entries.size());
        // The slots are moved from, so finish may run only once per call.
        for (auto& s : entries) out.results.push_back(s ? std::move(*s) : std::make_pair(failure_result(left), false));
        out.fetch_count = static_cast<int>(to_fetch.size());
        return out;
    };

    for (int i = 0; i < total; ++i) {
        // Cancelling during the cache scan skips the network altogether. Hits found so far are
        // still returned, and the remaining items get the cancelled text.
        if (cancelled_cb && cancelled_cb()) {
            cancelled = true;
            break;
        }
        if (auto hit = _get_cached_parse(items[i].first, items[i].second)) {
            entries[i] = std::make_pair(std::move(*hit), true);
            ++out.cache_hits;
        } else {
            to_fetch.push_back(i);
        }
    }
    if (cancelled) return finish();

    // Cache hits count as done from the start: 10 items with 4 hits report 4 of 10 before the
    // first reply and can then rise to 10.
    int completed = out.cache_hits;
    const int fetch_count = static_cast<int>(to_fetch.size());
    if (progress_cb) progress_cb(completed, total, out.cache_hits, fetch_count);

    if (!to_fetch.empty()) {
        // Captures locals by reference, which holds only because the pool joins its threads before
        // this scope is left. An empty result means the segment was cancelled.
        auto fetch_one = [&, read_timeout](int index) -> std::optional<Json> {
            if (cancelled_cb && cancelled_cb()) return std::nullopt;
            const QString& name = items[index].first;
            const QString text = strip(items[index].second);
            // Fetched outside the try, so an error raised while getting the session's client fails
            // the whole parse and is not recorded as the failure of one segment.
            std::shared_ptr<ApiClient> client = _get_parse_worker_client();
            Json result;
            try {
                ParseOptions po;
                po.timeout = read_timeout;
                result = parse_bet_with_client(*client, text, po);
            } catch (const ApiError& e) {
                // An ApiError costs only this segment; the others go on. Exceptions of other types
                // travel through the outcome and end the whole call.
                result = failure_result(e.message());
                // Nothing of an unreadable reply is used; the segment may be asked again.
                if (reply_reader::is_unreadable(e)) result["retryable"] = true;
            }
            // Asked again after the reply, so an answer that arrives after cancellation is neither
            // returned nor cached.
            if (cancelled_cb && cancelled_cb()) return std::nullopt;
            _put_cached_parse(name, text, result);
            return result;
        };
        SegmentPool pool(out.max_concurrent, to_fetch, fetch_one);
        try {
            // Takes one outcome for each queued index, which matches what the pool delivers as
            // long as nothing is withdrawn.
            for (int taken = 0; taken < fetch_count; ++taken) {
                SegmentPool::Outcome o = pool.take();
                if (cancelled_cb && cancelled_cb()) {
                    cancelled = true;
                    // Leaves unstarted segments undone. The outcome just taken is dropped as well,
                    // though its worker may already have cached it.
                    pool.withdraw();
                    break;
                }
                if (o.error) std::rethrow_exception(o.error);
                // The worker saw a cancellation. The slot stays empty and the segment is not
                // counted as completed.
                if (!o.result) continue;
                entries[o.index] = std::make_pair(std::move(*o.result), false);
                ++completed;
                if (progress_cb) progress_cb(completed, total, out.cache_hits, fetch_count);
            }
        } catch (...) {
            // The queue is not withdrawn here: the rest still runs (and fills
            // the cache) before the failure leaves the call.
            pool.shutdown();
            throw;
        }
        // Waits for requests already running, so a cancelled parse returns only once they have
        // ended or timed out.
        pool.shutdown();
    }
    return finish();
}

// ---- submission ----

void BetService::invalidate_after_write(bool leave_bump_to_caller) {
    data_cache::cache_invalidate(std::string("bets_list:"));
    data_cache::cache_invalidate(std::string("tm_risk:"));
    if (!leave_bump_to_caller) bump_after_write();
}

void BetService::bump_after_write() {
    data_cache::BumpOptions o;
    // "bet_details:" is the prefix under which get_bet_details mirrors its lines; the two must
    // stay the same.
    o.also_drop = {"tm_risk_mirror:", "bet_details:"};
    data_cache::bump_business_data(std::move(o));
}

Json BetService::_bet_submit_payload(long long customer_id, const QString& bet_content, const Json& parsed_data,
                                     const QString& content_hash, const QString& idempotency_key) {
    Json body = Json::object();
    body["customer_id"] = customer_id;
    body["bet_content"] = utf8(bet_content);
    // Missing parse data is sent as an empty array, so the field is a list even when there is
    // none.
    body["parsed_data"] = parsed_data.is_null() ? Json::array() : parsed_data;
    // A hash supplied by the caller is sent unchanged and not compared with the content.
    body["content_hash"] = utf8(content_hash.isEmpty() ? bet_content_hash(bet_content) : content_hash);
    const QString key = strip(idempotency_key);
    // A key that is blank after trimming is left out of the body altogether.
    if (!key.isEmpty()) body["idempotency_key"] = utf8(key);
    return body;
}

// Checks and reshapes the whole batch before anything is sent. One item with a bad index or
// customer id throws std::invalid_argument, not ApiError, so handlers that catch only ApiError do
// not see it.
Json BetService::_batch_items(const Json& items) {
    Json out = Json::array();
    long long position = 0;
    for (const Json& item : items) {
        // Counts from 1 and advances for each item, so a third item without an index gets 3 even
        // if the first two brought their own.
        ++position;
        const Json& idx = values::get(item, "index");
        long long index = position;
        if (truthy(idx)) {
            auto v = values::to_int(idx);
            if (!v) throw std::invalid_argument("batch item index is not an integer: " + idx.dump());
            index = *v;
        }
        const Json& cid = values::get(item, "customer_id");
        auto customer_id = values::to_int(cid);
        if (!customer_id) throw std::invalid_argument("batch item without a customer id: " + cid.dump());
        const Json& bc = values::get(item, "bet_content");
        const QString text = strip(truthy(bc) ? text_of(bc) : QString());
        const Json& pd = values::get(item, "parsed_data");
        const Json& ch = values::get(item, "content_hash");
        QString hash = strip(truthy(ch) ? text_of(ch) : QString());
        // Computed from the trimmed text, the same text that goes into the row. An item with
        // neither text nor hash is sent with an empty hash.
        if (hash.isEmpty() && !text.isEmpty()) hash = bet_content_hash(text);

        Json row = Json::object();
        row["index"] = index;
        row["customer_id"] = *customer_id;
        row["bet_content"] = utf8(text);
        row["parsed_data"] = truthy(pd) ? pd : Json::array();
        row["content_hash"] = utf8(hash);
        out.push_back(std::move(row));
    }
    return out;
}

Json BetService::submit_bet(long long customer_id, const QString& bet_content, const Json& parsed_data,
                            const SubmitOptions& options) {
    Json body = _bet_submit_payload(customer_id, bet_content, parsed_data, options.content_hash,
                                    options.idempotency_key);
    ApiClient::Options o = opts(_whole_timeout(options.timeout), options.connect_timeout);
    o.json_body = std::move(body);
    std::shared_ptr<ApiClient> client = session_client();
    // Throws on a failed request or a refusal, so the line below runs only after the order was
    // accepted.
    Json reply = checked(call(*client, "POST", "bets.php", o), "下单失败");
    invalidate_after_write(options.leave_bump_to_caller);
    return reply;
}

Json BetService::submit_multi_bets(const Json& items, const BatchOptions& options) {
    // Raised locally as an ApiError, so an empty batch reaches the caller like a server refusal
    // and no request is made.
    if (!items.is_array() || items.empty()) throw ApiError(QStringLiteral("没有可提交的段"));
    Json rows = _batch_items(items);
    // A time-out of 0 counts as not given. The limit then depends on the number of items: 20 items
    // get 90 seconds.
    const double timeout = (options.timeout && *options.timeout != 0)
                               ? *options.timeout
                               : multi_segment_submit_timeout_sec(static_cast<int>(items.size()));
    Json body = Json::object();
    body["items"] = std::move(rows);
    const QString key = strip(options.idempotency_key);
    if (!key.isEmpty()) body["idempotency_key"] = utf8(key);
    ApiClient::Options o = opts(_whole_timeout(timeout), options.connect_timeout);
    o.json_body = std::move(body);
    std::shared_ptr<ApiClient> client = session_client();
    Json reply = checked(call(*client, "POST", "bets_batch.php", o), "批量下单失败");
    invalidate_after_write(options.leave_bump_to_caller);
    return reply;
}

// ---- lists, details and edits ----

QString BetService::bets_list_cache_key(const QString& day, const BetListQuery& q) {
    // Identifies a page by every filter that goes into the request. A customer id of 0 means no
    // customer, as in list_bets. With no customer, type or keyword, limit 50 and offset 0, the day
    // is followed by "::::50:0". A new request filter must be added here too, or different pages
    // would share an entry.
    const QString cid =
        (q.customer_id && *q.customer_id != 0) ? QString::number(*q.customer_id) : QString();
    return QStringLiteral("bets_list:") + day + u':' + cid + u':' + q.lottery_type + u':' + strip(q.keyword) + u':' +
           QString::number(q.limit) + u':' + QString::number(q.offset);
}

Json BetService::list_bets(const BetListQuery& query, bool allow_network) {
    // The day is resolved before the key is built, so a page cached for today is not served as
    // today's once the date has changed.
    const QString day = query.date.isEmpty() ? wall_clock::today_text() : query.date;
    Json params = Json::object();
    params["date"] = utf8(day);
    params["limit"] = query.limit;
    params["offset"] = query.offset;
    if (query.customer_id && *query.customer_id != 0) params["customer_id"] = *query.customer_id;
    if (!query.lottery_type.isEmpty()) params["lottery_type"] = utf8(query.lottery_type);
    const QString kw = strip(query.keyword);
    if (!kw.isEmpty()) params["keyword"] = utf8(kw);
    const std::string key = utf8(bets_list_cache_key(day, query));

    auto from_mirror = [&]() -> std::optional<Json> {
        auto page = mirror_read(key, true);
        // Set on the copy that was read, so the stored page does not carry the mark and callers
        // can tell an old copy from a live answer.
        if (page) (*page)["_from_mirror"] = true;
        return page;
    };

    if (!allow_network) {
        if (auto page = from_mirror()) return *page;
        // With no copy offline, the caller gets an empty page of the usual shape instead of an
        // error.
        return Json{{"bets", Json::array()},
                    {"total", 0},
                    {"limit", query.limit},
                    {"offset", query.offset},
                    {"_from_mirror", true}};
    }

    auto loader = [&]() -> Json {
        // Noted before the request so that mirror_write can name the store that was open when the
        // request began, not one opened while it was running.
        const std::uint64_t open_gen = local_store::open_generation();
        std::shared_ptr<ApiClient> client = session_client();
        ApiClient::Options o = opts(8, 2.0);
        o.params = params;
        Json reply = checked(call(*client, "GET", "bets_list.php", o), "查询失败");
        // An unreadable page throws here, before the mirror could keep it.
        Json bets = reply_reader::rows_at(reply, "bets", kListedBetRow);
        reply_reader::require_whole_numbers(reply, {"total"});
        const Json& limit = values::get(reply, "limit");
        const Json& offset = values::get(reply, "offset");
        Json page = Json::object();
        page["bets"] = std::move(bets);
        page["total"] = values::int_or(values::get(reply, "total"), 0);
        // If the reply leaves out limit or offset, the requested values are filled in, so the page
        // has both.
        page["limit"] = limit.is_null() ? Json(query.limit) : limit;
        page["offset"] = offset.is_null() ? Json(query.offset) : offset;
        mirror_write(open_gen, key, page);
        return page;
    };
    try {
        return data_cache::cache_get<Json>(key, loader, BETS_LIST_CACHE_TTL);
    } catch (const ApiError& e) {
        // An unreadable reply is reported and not covered up with an old copy. Other ApiErrors,
        // refusals included, give way to the mirror if it holds this page.
        if (reply_reader::is_unreadable(e)) throw;
        if (auto page = from_mirror()) return *page;
        throw;
    }
}

Json BetService::get_bet_details(long long bet_raw_id, bool allow_network) {
    const std::string key = "bet_details:" + std::to_string(bet_raw_id);
    // Offline, a missing copy and an order without lines look the same: both give an empty array.
    if (!allow_network) return mirror_read(key, false).value_or(Json::array());
    try {
        const std::uint64_t open_gen = local_store::open_generation();
        std::shared_ptr<ApiClient> client = session_client();
        ApiClient::Options o = opts(8, 2.0);
        o.params = Json{{"bet_raw_id", bet_raw_id}};
        Json reply = checked(call(*client, "GET", "bet_details.php", o), "查询明细失败");
        Json details = reply_reader::rows_at(reply, "details", {});  // unreadable lines replace no copy
        mirror_write(open_gen, key, details);
        return details;
    } catch (const ApiError& e) {
        // Narrower than list_bets: only a network error may be answered from the mirror. A refusal
        // by the server goes to the caller even when a copy exists.
        if (customer_service::_is_network_api_error(e)) {
            if (auto kept = mirror_read(key, false)) return *kept;
        }
        throw;
    }
}

// Returns the reply whole once its fields have been checked. There is no mirror copy for this
// text, so offline calls fail.
Json BetService::get_raw_content(long long bet_raw_id) {
    std::shared_ptr<ApiClient> client = session_client();
    ApiClient::Options o = opts(8, 2.0);
    o.params = Json{{"raw_id", bet_raw_id}};
    Json reply = checked(call(*client, "GET", "get_raw_content.php", o), "获取下单内容失败");
    // Its text becomes the editor's content: a list or a record there is no bet text.
    reply_reader::text_at(reply, "raw_content");
    reply_reader::text_at(reply, "customer_name");
    reply_reader::require_whole_numbers(reply, {"customer_id"});
    return reply;
}

Json BetService::update_bet(long long bet_raw_id, const QString& new_content, long long customer_id,
                            const std::optional<Json>& detail_odds) {
    Json body = Json::object();
    body["raw_id"] = bet_raw_id;
    body["new_content"] = utf8(new_content);
    body["customer_id"] = customer_id;
    // Null odds are treated like absent ones, and the field is left out of the body.
    if (detail_odds && !detail_odds->is_null()) body["detail_odds"] = *detail_odds;
    ApiClient::Options o = opts(120, std::nullopt);
    o.json_body = std::move(body);
    std::shared_ptr<ApiClient> client = session_client();
    Json reply = checked(call(*client, "POST", "update_bet.php", o), "修改失败");
    // Edits have no option to defer the signal: lists are dropped and the change is announced at
    // once.
    invalidate_after_write();
    return reply;
}

void BetService::undo_bet(long long bet_raw_id, double timeout, double connect_timeout, bool leave_bump_to_caller) {
    ApiClient::Options o = opts(_floor_timeout(timeout), connect_timeout);
    o.json_body = Json{{"raw_id", bet_raw_id}};
    std::shared_ptr<ApiClient> client = session_client();
    // The reply itself is not needed; checked is called because it throws when the server refuses,
    // which keeps the caches as they were.
    checked(call(*client, "POST", "undo_bet.php", o), "撤销失败");
    invalidate_after_write(leave_bump_to_caller);
}

void BetService::clear_business_data() {
    std::shared_ptr<ApiClient> client = session_client();
    checked(call(*client, "POST", "clear_data.php", opts(60, std::nullopt)), "清空失败");
    // Local copies are cleared only after the server has confirmed. The segment cache is separate
    // from data_cache and has to be emptied by its own call.
    clear_multi_segment_parse_cache();
    // No prefix is given here, unlike in invalidate_after_write, which names the two groups it
    // drops.
    data_cache::cache_invalidate(std::nullopt);
    // The cleared orders must not come back offline through their mirrored
    // detail lines or exposure figures.
    bump_after_write();
}

}  // namespace bet_service
