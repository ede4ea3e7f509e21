/*
 * Pairs online reads of settlements, reconciliation overviews and bet pages with blobs in the
 * local store, and keeps local copies of the keyword lists and the zodiac map. A fetch builds the
 * mirror key, notes the store's open generation, asks the service and then stores the reply under
 * that key. The matching local read finds the blob by the same key and asks no service. Store
 * reads and writes run inside _safe_local, while the key building and the service calls stand
 * outside it, so their errors reach the caller. The clear at the end works by key prefix, so the
 * keys and its prefix list must change together.
 */
#include "services/repository.h"

#include "app/values.h"
#include "services/bet_service.h"
#include "services/data_cache.h"
#include "services/lottery_maps.h"
#include "services/reconcile_service.h"

#include <stdexcept>

namespace repository {

namespace {

using values::q;

// The order matters: load_keywords_mirror reads member i into lists[i] and then assigns the five
// lists by position. The names must also equal the keys save_keywords_mirror writes.
const char* const kKeywordMembers[] = {"system_keywords", "buyer_ignore_keywords", "content_ignore_keywords",
                                       "error_prone_keywords", "error_prone_exclusion"};

Json texts(const QStringList& list) {
    Json out = Json::array();
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

}  // namespace

MirrorRepository::MirrorRepository()
    : _bets(std::make_unique<bet_service::BetService>()), _reconcile(std::make_unique<ReconcileService>()) {}

MirrorRepository::~MirrorRepository() = default;

// An absent customer and customer 0 share one key, as both leave the last part empty. Date
// 2024-05-01 without keyword or customer, limit 50 and offset 0, gives
// "bets_list:2024-05-01::50:0:".
std::string MirrorRepository::bets_list_key(const std::string& date, const std::optional<std::string>& keyword,
                                            long long limit, long long offset, std::optional<long long> customer_id) {
    const std::string customer = customer_id && *customer_id != 0 ? std::to_string(*customer_id) : std::string();
    return "bets_list:" + date + ":" + keyword.value_or("") + ":" + std::to_string(limit) + ":" +
           std::to_string(offset) + ":" + customer;
}

std::optional<local_store::Synced> MirrorRepository::get_settlement_local(const Json& customer_id,
                                                                          const std::string& date,
                                                                          const std::string& lottery_type) {
    const std::string key =
        reconcile_service::settlement_mirror_key(values::require_int(customer_id, "customer_id"), q(date), q(lottery_type));
    return _safe_local([&] { return local_store::get_cache_blob(key); });
}

Json MirrorRepository::fetch_settlement(const Json& customer_id, const std::string& date,
                                        const std::string& lottery_type) {
    const std::string key =
        reconcile_service::settlement_mirror_key(values::require_int(customer_id, "customer_id"), q(date), q(lottery_type));
    // Taken before the request, which may run for long, and handed to the write, so the reply is
    // tied to the store that was open when the request began.
    const std::uint64_t open_gen = local_store::open_generation();
    Json sheet = _reconcile->fetch_customer_settlement(customer_id, q(date), q(lottery_type));
    // Reached only when the service returned; if it throws, the blob stored earlier is left as it
    // was.
    _safe_local([&] { local_store::put_cache_blob_on(open_gen, key, sheet); });
    return sheet;
}

std::optional<local_store::Synced> MirrorRepository::get_reconcile_local(const std::string& date,
                                                                         const std::string& lottery_type,
                                                                         const std::string& status) {
    const std::string key = reconcile_service::overview_mirror_key(q(date), q(lottery_type), q(status));
    return _safe_local([&] { return local_store::get_cache_blob(key); });
}

Json MirrorRepository::fetch_reconcile(const std::string& date, const std::string& lottery_type,
                                       const std::string& status) {
    // The status is part of the key, so the overview of one status does not replace that of
    // another.
    const std::string key = reconcile_service::overview_mirror_key(q(date), q(lottery_type), q(status));
    const std::uint64_t open_gen = local_store::open_generation();
    Json reply = _reconcile->fetch(q(date), q(lottery_type), q(status));
    _safe_local([&] { local_store::put_cache_blob_on(open_gen, key, reply); });
    return reply;
}

// The caller passes the finished key. It has to come from bets_list_key with the very values given
// to fetch_bets_page, or the page stored there is not found.
std::optional<local_store::Synced> MirrorRepository::get_bets_local(const std::string& cache_key) {
    return _safe_local([&] { return local_store::get_cache_blob(cache_key); });
}

Json MirrorRepository::fetch_bets_page(const BetsPageQuery& query) {
    const std::string key = bets_list_key(query.date, query.keyword, query.limit, query.offset, query.customer_id);
    bet_service::BetListQuery list;
    list.date = q(query.date);
    list.keyword = q(query.keyword.value_or(""));
    list.limit = query.limit;
    list.offset = query.offset;
    list.customer_id = query.customer_id;
    const std::uint64_t open_gen = local_store::open_generation();
    Json page = _bets->list_bets(list);
    _safe_local([&] { local_store::put_cache_blob_on(open_gen, key, page); });
    return page;
}

void MirrorRepository::save_keywords_mirror(const bet_keywords::BetKeywordsConfig& cfg) {
    Json payload = Json::object();
    payload["system_keywords"] = texts(cfg.system_keywords);
    payload["buyer_ignore_keywords"] = texts(cfg.buyer_ignore_keywords);
    payload["content_ignore_keywords"] = texts(cfg.content_ignore_keywords);
    payload["error_prone_keywords"] = texts(cfg.error_prone_keywords);
    payload["error_prone_exclusion"] = texts(cfg.error_prone_exclusion);
    // The revision is the one bet_keywords holds at this moment and not a part of cfg, so cfg
    // should be the configuration that revision belongs to.
    const std::string revision = bet_keywords::get_bet_keywords_revision().toStdString();
    _safe_local([&] { local_store::put_bet_keywords(payload, revision); });
}

std::optional<bet_keywords::BetKeywordsConfig> MirrorRepository::load_keywords_mirror() {
    auto row = _safe_local([] { return local_store::get_bet_keywords(); });
    // No stored row gives nullopt, which a caller can tell apart from a stored configuration whose
    // lists are all empty.
    if (!row) return std::nullopt;
    const Json& payload = row->value;
    if (!payload.is_object()) throw std::runtime_error("本地关键词镜像格式错误");
    QStringList lists[5];
    for (int i = 0; i < 5; ++i) {
        const Json& v = values::get(payload, kKeywordMembers[i]);
        // A missing or empty member leaves its list empty instead of failing the load.
        if (values::truthy(v)) lists[i] = bet_keywords::keyword_list_from_json(v);
    }
    bet_keywords::BetKeywordsConfig cfg;
    cfg.system_keywords = lists[0];
    cfg.buyer_ignore_keywords = lists[1];
    cfg.content_ignore_keywords = lists[2];
    cfg.error_prone_keywords = lists[3];
    cfg.error_prone_exclusion = lists[4];
    return cfg;
}

void MirrorRepository::save_maps_mirror(const std::map<QString, QString>& zodiac_map) {
    Json map = Json::object();
    for (const auto& [number, sign] : zodiac_map) map[number.toStdString()] = sign.toStdString();
    const std::string revision = lottery_maps::get_lottery_maps_revision().toStdString();
    _safe_local([&] { local_store::put_lottery_maps(map, revision); });
}

std::optional<std::map<QString, QString>> MirrorRepository::load_maps_mirror() {
    auto row = _safe_local([] { return local_store::get_lottery_maps(); });
    // A payload of the wrong shape counts as no mirror here, whereas load_keywords_mirror throws
    // for it. An empty object still gives a map, with no entries.
    if (!row || !row->value.is_object()) return std::nullopt;
    std::map<QString, QString> out;
    for (const auto& [number, sign] : row->value.items())
        out[q(number)] = q(values::text_or_empty(sign));
    return out;
}

void MirrorRepository::invalidate_business_mirrors() {
    // One clear in its place among the mirror writes, for the store open now.
    const std::uint64_t open_gen = local_store::open_generation();
    // "bets_list:" is the start of every key bets_list_key makes. The keyword and map mirrors are
    // written through store calls of their own, not as blobs under these prefixes.
    _safe_local([&] { local_store::invalidate_cache_prefixes({"settlement:", "reconcile:", "bets_list:"}, open_gen); });
    data_cache::bump_business_data();
}

}  // namespace repository
