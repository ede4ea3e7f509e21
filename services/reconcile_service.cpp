/*
 * Asks the server for three kinds of reconciliation data and checks each reply's shape before
 * handing it on. A request goes through a fixed order: the success check, the reply_reader checks,
 * then the mirror write where there is one, so a reply that fails a check is not stored. When a
 * mirrored load ends in an ApiError, the stored copy is served if it exists, except for the
 * unreadable-reply error. The settlement also sits behind the memory cache, whose loader does both
 * the request and the mirror write. The customer detail uses neither cache nor mirror.
 */
#include "services/reconcile_service.h"

#include "app/values.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/reply_reader.h"
#include "services/repository.h"
#include "services/session.h"

#include <functional>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

// The reply's message when it is not empty, else the fixed text.
[[noreturn]] void refuse(const Json& reply, const QString& fixed_text) {
    const std::string m = values::message_text(values::get(reply, "message"));
    throw ApiError(m.empty() ? fixed_text : values::q(m));
}

// An empty lottery_type leaves its key out of the request instead of sending an empty filter.
Json customer_query(long long customer_id, const QString& date, const QString& lottery_type) {
    Json q{{"customer_id", customer_id}, {"date", values::s(date)}};
    if (!lottery_type.isEmpty()) q["lottery_type"] = values::s(lottery_type);
    return q;
}

// Mirror writes are a convenience: a closed or failing store never fails a read.
// `open_gen`: the store's generation when the request began.
void mirror_put(std::uint64_t open_gen, const std::string& key, const Json& value) {
    repository::_safe_local([&] { local_store::put_cache_blob_on(open_gen, key, value); });
}

// Gives nullopt when the store yields no row. The mark is put on the copy taken here, not on what
// is stored, and only an object can hold it.
std::optional<Json> mirror_get(const std::string& key) {
    auto row = repository::_safe_local([&] { return local_store::get_cache_blob(key); });
    if (!row) return std::nullopt;
    Json value = row->value;
    if (value.is_object()) value["_from_mirror"] = true;
    return value;
}

// A customer row of the overview: its id and figures, numbers where given.
const reply_reader::RowShape kOverviewCustomerRow{
    .numbers = {"id", "bet_count", "total_bet", "total_win", "total_rebate", "net_profit"}};

// The figures a win-detail row shows.
const reply_reader::RowShape kDetailBetRow{
    .numbers = {"win_amount", "bet_amount", "rebate_amount", "net_profit", "odds_used", "rebate_used",
                "single_bet_amount"}};

}  // namespace

namespace reconcile_service {

// The places are fixed: for date D, no lottery type and status "profit" the key is
// "reconcile:D::profit". Dropping an empty place would let a lone lottery type and a lone status
// share a form.
std::string overview_mirror_key(const QString& date, const QString& lottery_type, const QString& status) {
    return "reconcile:" + values::s(date) + ":" + values::s(lottery_type) + ":" + values::s(status);
}

std::string settlement_mirror_key(long long customer_id, const QString& date, const QString& lottery_type) {
    return "settlement:" + std::to_string(customer_id) + ":" + values::s(date) + ":" + values::s(lottery_type);
}

// Customer 7, date D, no lottery type and version 3 give "settlement:7:D::v3". The version is kept
// out of the mirror key, so the last good sheet can still be found after the version has moved on.
std::string settlement_cache_key(long long customer_id, const QString& date, const QString& lottery_type,
                                 long long version) {
    return settlement_mirror_key(customer_id, date, lottery_type) + ":v" + std::to_string(version);
}

}  // namespace reconcile_service

Json ReconcileService::fetch(const QString& date, const QString& lottery_type, const QString& status) {
    Json query{{"date", values::s(date)}};
    if (!lottery_type.isEmpty()) query["lottery_type"] = values::s(lottery_type);
    if (!status.isEmpty()) query["status"] = values::s(status);
    const std::string mirror_key = reconcile_service::overview_mirror_key(date, lottery_type, status);

    auto client = session::get_client();  // no session: not an ApiError, no mirror
    try {
        // Taken before the request goes out. Read after the reply, it could name a store opened in
        // the meantime, and this reply would be filed there.
        const std::uint64_t open_gen = local_store::open_generation();
        ApiClient::Options opt;
        opt.params = query;
        opt.timeout = 60;
        Json reply = client->get(QStringLiteral("customers_data.php"), opt);
        if (!api_client::reply_succeeded(reply)) refuse(reply, QStringLiteral("获取对单数据失败"));
        // Read before it is mirrored: an unreadable overview keeps the last good copy.
        reply_reader::record_at(reply, "summary");
        // The results of these reads are dropped; the calls matter for what they throw.
        reply_reader::record_at(reply, "lottery_summary");
        reply_reader::list_at(reply, "bet_type_wins");
        // An absent side passes as no rows, but one customer row with a figure such as "abc"
        // rejects the whole overview.
        for (const char* side : {"buyers", "suppliers"}) reply_reader::rows_at(reply, side, kOverviewCustomerRow);
        mirror_put(open_gen, mirror_key, reply);
        return reply;
    } catch (const ApiError& e) {
        // Must come before the mirror is tried, or an old copy would hide that the server's answer
        // was garbled. Other ApiErrors, those from refuse included, go on to the mirror, and
        // without a copy the first error is thrown again.
        if (reply_reader::is_unreadable(e)) throw;
        if (auto copy = mirror_get(mirror_key)) return *copy;
        throw;
    }
}

Json ReconcileService::fetch_customer_detail(const Json& customer_id, const QString& date,
                                             const QString& lottery_type) {
    // Converted before the request, so an id that is no whole number fails without reaching the
    // server.
    const long long id = values::require_int(customer_id, "customer_id");
    ApiClient::Options opt;
    opt.params = customer_query(id, date, lottery_type);
    opt.timeout = 60;
    Json reply = session::get_client()->get(QStringLiteral("customer_detail.php"), opt);
    if (!api_client::reply_succeeded(reply)) refuse(reply, QStringLiteral("获取客户详情失败"));
    const Json& data = reply_reader::record_at(reply, "data");
    reply_reader::rows_at(data, "bets", kDetailBetRow);
    // `data` refers into `reply` or to the shared empty record; returning by value copies it
    // before `reply` is destroyed.
    return data;
}

Json ReconcileService::fetch_customer_settlement(const Json& customer_id, const QString& date,
                                                 const QString& lottery_type) {
    const long long id = values::require_int(customer_id, "customer_id");
    const Json query = customer_query(id, date, lottery_type);
    // Read before the load. If the business data changes while the request is under way, the sheet
    // lands under the old version's key, and the next call looks under the new one.
    const long long version = data_cache::business_data_version();
    const std::string cache_key = reconcile_service::settlement_cache_key(id, date, lottery_type, version);
    const std::string mirror_key = reconcile_service::settlement_mirror_key(id, date, lottery_type);

    // Outside the try and ahead of the cache, so a missing session ends the call even when a
    // cached or mirrored sheet exists.
    auto client = session::get_client();
    // Captures the locals above by reference, so it may run only while this call is still on the
    // stack.
    std::function<Json()> loader = [&]() -> Json {
        const std::uint64_t open_gen = local_store::open_generation();
        ApiClient::Options opt;
        opt.params = query;
        opt.timeout = 90;
        Json reply = client->get(QStringLiteral("customer_settlement.php"), opt);
        if (!api_client::reply_succeeded(reply)) refuse(reply, QStringLiteral("获取结算单失败"));
        Json data = reply_reader::record_at(reply, "data");
        reply_reader::list_at(data, "bet_records");  // its rows the sheet reads by its own rules
        // Only the `data` record is mirrored, whereas fetch stores the whole reply.
        mirror_put(open_gen, mirror_key, data);
        return data;
    };
    try {
        return data_cache::cache_get<Json>(cache_key, loader, reconcile_service::_SETTLEMENT_CACHE_TTL);
    } catch (const ApiError& e) {
        if (reply_reader::is_unreadable(e)) throw;
        // Returned past cache_get, so the mirrored copy does not enter the memory cache here and
        // the next call can try the server again.
        if (auto copy = mirror_get(mirror_key)) return *copy;
        throw;
    }
}
