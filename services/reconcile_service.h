// The reconciliation figures of a business day, read from the server: the
// day's overview, one customer's bets of the day and one customer's
// settlement sheet. Read only. The overview and the sheet are mirrored into
// the local store after each successful read and served from there when a
// later read fails; figures served so carry `_from_mirror` true.
// Blocking; called on worker threads.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace reconcile_service {

// Lifetime of a settlement sheet in the memory cache, seconds. The cache key
// carries the business-data version, so any known change reloads at once.
inline constexpr double _SETTLEMENT_CACHE_TTL = 120.0;

// Keys of the memory cache and the mirror ("" filters leave their place empty).
std::string overview_mirror_key(const QString& date, const QString& lottery_type, const QString& status);
std::string settlement_cache_key(long long customer_id, const QString& date, const QString& lottery_type,
                                 long long version);
std::string settlement_mirror_key(long long customer_id, const QString& date, const QString& lottery_type);

}  // namespace reconcile_service

class ReconcileService {
public:
    using Json = nlohmann::ordered_json;

    // The whole reply of the overview; lottery_type "香港"/"澳门"/"" and
    // status "profit"/"loss"/"" filter it.
    Json fetch(const QString& date, const QString& lottery_type = {}, const QString& status = {});
    // The reply's `data` (an empty map when it has none). `customer_id`: an
    // integer or a text holding one.
    Json fetch_customer_detail(const Json& customer_id, const QString& date, const QString& lottery_type = {});
    Json fetch_customer_settlement(const Json& customer_id, const QString& date, const QString& lottery_type = {});
};
