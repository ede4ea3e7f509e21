// Everything about bets on the server: parsing a bet text (one, or the
// segments of a multi-buyer message concurrently), submitting orders singly
// and in batches, the bet lists with their short cache and offline mirror,
// detail lines, edits, undos and clearing the tenant's business data.
//
// Every operation takes the session's client at the moment it is called and
// blocks until the reply or its time-out: call these only from background
// tasks, never on the GUI thread.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class ApiClient;

namespace bet_service {

using Json = nlohmann::ordered_json;

inline constexpr double RISK_CACHE_TTL = 5.0;
inline constexpr double BETS_LIST_CACHE_TTL = 10.0;
inline constexpr int PARSE_UI_TIMEOUT_SEC = 6;
inline constexpr double PARSE_UI_CONNECT_TIMEOUT_SEC = 2.0;
inline constexpr int MULTI_SEGMENT_BATCH_MAX = 100;

// The parse cache keeps at most this many results and forgets the least
// recently used one first. A working day of orders stays far below it.
inline constexpr std::size_t PARSE_CACHE_MAX_ENTRIES = 5000;

// No time-out handed to the client is ever below this: the transport reads
// 0 as "wait for ever".
inline constexpr double MIN_TIMEOUT_SEC = 1.0;

// The calling thread's own client for the current session, rebuilt (and the
// old one closed) when the session's base URL or token has changed.
std::shared_ptr<ApiClient> _get_parse_worker_client();
// Connect time-out of a parse request with that read time-out.
double _parse_connect_timeout(double read_timeout);
// Read time-out of each request when a message has that many segments.
int multi_segment_parse_timeout_sec(int total_segments);
// Pool size of a concurrent parse of that many segments (1 to 5).
int multi_segment_max_concurrent(int total_segments);
// Read time-out of one batch request of that many items.
int multi_segment_submit_timeout_sec(int total_segments);

// A read or connect time-out as handed to the client: at least MIN_TIMEOUT_SEC.
double _floor_timeout(double seconds);
// A read time-out in whole seconds (fraction dropped), at least MIN_TIMEOUT_SEC.
int _whole_timeout(double seconds);


struct ParseOptions {
    double timeout = PARSE_UI_TIMEOUT_SEC;
    std::optional<double> connect_timeout;
};

struct SubmitOptions {
    QString content_hash;
    QString idempotency_key;
    double timeout = 60;
    std::optional<double> connect_timeout;
    // The caller makes the write's one bump (BetService::bump_after_write)
    // once its own record of the write is made.
    bool leave_bump_to_caller = false;
};

struct BatchOptions {
    std::optional<double> timeout;
    std::optional<double> connect_timeout;
    QString idempotency_key;
    bool leave_bump_to_caller = false;  // as in SubmitOptions
};

// One segment of a multi-buyer message: (customer name, text). A null name
// and an empty one are the same.
using SegmentItem = std::pair<QString, QString>;

struct MultiParseOutcome {
    // One entry per item in the order of the items: (BetParseResult, from_cache).
    std::vector<std::pair<Json, bool>> results;
    int max_concurrent = 1;
    int cache_hits = 0;
    int fetch_count = 0;
};

// completed, total, cache_hits, fetch_count
using ProgressCallback = std::function<void(int, int, int, int)>;
// Asked on the calling thread and on the pool's threads: must be thread-safe.
using CancelledCallback = std::function<bool()>;

struct BetListQuery {
    QString date;  // "YYYY-MM-DD"; empty for today
    std::optional<long long> customer_id;
    QString lottery_type;
    QString keyword;
    long long limit = 50;
    long long offset = 0;
};

// Named options of the risk read and of its cache key.
struct TmRiskOptions {
    bool show_all = false;
    QString order = QStringLiteral("risk_desc");
    bool force = false;  // get_tm_risk only: skip a fresh cached reply
    // tm_risk_cache_key only (get_tm_risk takes them as arguments).
    QString bet_date;
    QString lottery_type;
};

class BetService {
public:
    BetService() = default;
    BetService(const BetService&) = delete;
    BetService& operator=(const BetService&) = delete;

    // ---- parsing ----
    static QString multi_segment_cache_key(const QString& customer_name, const QString& content);
    void clear_multi_segment_parse_cache();
    std::optional<Json> _get_cached_parse(const QString& customer_name, const QString& content);
    void _put_cached_parse(const QString& customer_name, const QString& content, const Json& result);
    std::size_t _parse_cache_size() const;

    static Json _normalize_parse_response(const Json& reply);
    static QString bet_content_hash(const QString& content);

    Json parse_bet_with_client(ApiClient& client, const QString& content, const ParseOptions& options = {});
    Json parse_bet(const QString& content, const ParseOptions& options = {});

    MultiParseOutcome parse_multi_segments_concurrent(const std::vector<SegmentItem>& items,
                                                      const ProgressCallback& progress_cb = {},
                                                      const CancelledCallback& cancelled_cb = {});

    // ---- submission ----
    // After a write: the memory-cache drops at once, then (unless the caller
    // makes it later) bump_after_write.
    static void invalidate_after_write(bool leave_bump_to_caller = false);
    // The mirrored entries a write retires and the business-data version,
    // in one go. Never throws.
    static void bump_after_write();
    static Json _bet_submit_payload(long long customer_id, const QString& bet_content, const Json& parsed_data,
                                    const QString& content_hash, const QString& idempotency_key);
    static Json _batch_items(const Json& items);

    Json submit_bet(long long customer_id, const QString& bet_content, const Json& parsed_data,
                    const SubmitOptions& options = {});
    Json submit_multi_bets(const Json& items, const BatchOptions& options = {});

    // ---- lists, details and edits ----
    static QString bets_list_cache_key(const QString& day, const BetListQuery& query);
    Json list_bets(const BetListQuery& query = {}, bool allow_network = true);
    Json get_bet_details(long long bet_raw_id, bool allow_network = true);
    Json get_raw_content(long long bet_raw_id);
    Json update_bet(long long bet_raw_id, const QString& new_content, long long customer_id,
                    const std::optional<Json>& detail_odds = std::nullopt);
    void undo_bet(long long bet_raw_id, double timeout = 30, double connect_timeout = 2.0,
                  bool leave_bump_to_caller = false);
    void clear_business_data();

    // ---- special-number risk and supplier records ----
    // Memory-cache key of the risk reply that get_tm_risk caches for these options.
    static std::string tm_risk_cache_key(std::optional<long long> customer_id = std::nullopt,
                                         const TmRiskOptions& options = {});
    // Both lotteries (no lottery asked) or one, with the amounts of orders
    // still queued added in. Transient failures are answered from the mirror
    // (marked `_from_mirror`) or with zero rows (marked `_fetch_failed`,
    // holding the failure's message).
    Json get_tm_risk(std::optional<long long> customer_id = std::nullopt, const QString& lottery_type = {},
                     const QString& bet_date = {}, const TmRiskOptions& options = {});
    Json get_number_bet_records(const Json& number, const QString& lottery_type,
                                std::optional<long long> customer_id = std::nullopt);
    Json list_supplier_bets(const QString& lottery_type = {}, long long limit = 50);
    // Sends the positive amounts as one special-number order to the
    // supplier, under `idempotency_key` (a new one when empty).
    Json submit_risk_report(long long supplier_id, const QString& lottery_type, const Json& report_items,
                            const QString& idempotency_key = {});

private:
    // Parse cache: most recently used first.
    using CacheList = std::list<std::pair<std::string, Json>>;
    CacheList _lru;
    std::unordered_map<std::string, CacheList::iterator> _multi_segment_parse_cache;
    mutable std::mutex _cache_lock;
};

}  // namespace bet_service

using bet_service::BetService;
