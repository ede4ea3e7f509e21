// The special-number risk operations of the bet service: the risk monitor's
// and the risk report's reads, the orders on one number, the orders passed
// on to suppliers, and the risk report sent as an order.
#include "services/bet_service.h"

#include "app/values.h"
#include "app/wall_clock.h"
#include "services/api_client.h"
#include "services/reply_reader.h"
#include "services/api_error.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/repository.h"
#include "services/risk_logic.h"
#include "services/session.h"

#include <QDate>
#include <QUuid>

#include <functional>

namespace bet_service {

namespace {

bool all_scope(std::optional<long long> customer_id, bool show_all) {
    return show_all || !customer_id || *customer_id == 0;
}

std::string scope_text(std::optional<long long> customer_id, bool show_all) {
    return all_scope(customer_id, show_all) ? std::string("all") : std::to_string(*customer_id);
}

std::string day_text(const QString& bet_date) {
    return values::s(bet_date.isEmpty() ? wall_clock::today_text() : bet_date);
}

std::string lottery_part(const QString& lottery_type) {
    return lottery_type.isEmpty() ? std::string("dual") : values::s(lottery_type);
}


double figure(const Json& payload, const char* key, double fallback) {
    return values::double_or(values::get(payload, key), fallback);
}

// The zero payload of one lottery, so that queued amounts still show.
Json empty_single_risk_payload(const QString& lottery_type) {
    const Json dual = risk_logic::empty_dual_risk_payload();
    return Json{{"success", true},
                {"lottery_type", values::s(lottery_type)},
                {"numbers", dual["hong_kong"]},
                {"total_amount", 0.0},
                {"teuma_odds", dual["teuma_odds"]},
                {"teuma_rebate", dual["teuma_rebate"]},
                {"risk_coefficient", dual["risk_coefficient"]}};
}

// A row of the exposure: its number one of 01-49, its figures numbers. A row
// read as zeros ("<b>07</b>" matches no number, "<b>30</b>" is no amount)
// would show every number at ¥0 beside a region total that counts it.
void require_risk_rows(const Json& rows) {
    for (const Json& row : rows) {
        if (!row.is_object()) reply_reader::unreadable();
        const long long number = reply_reader::id_at(row, "number");
        if (number < 1 || number > 49) reply_reader::unreadable();
        reply_reader::require_numbers(row, {"amount", "total_amount", "risk_value", "risk_amount"});
    }
}

std::optional<Json> mirrored_risk(const std::string& key) {
    auto row = repository::_safe_local([&] { return local_store::get_cache_blob(key); });
    if (!row || !row->value.is_object()) return std::nullopt;
    return row->value;
}

}  // namespace

std::string BetService::tm_risk_cache_key(std::optional<long long> customer_id, const TmRiskOptions& options) {
    return "tm_risk:" + scope_text(customer_id, options.show_all) + ":" + day_text(options.bet_date) + ":" +
           lottery_part(options.lottery_type) + ":" + values::s(options.order);
}

Json BetService::get_tm_risk(std::optional<long long> customer_id, const QString& lottery_type, const QString& bet_date,
                             const TmRiskOptions& options) {
    const bool everyone = all_scope(customer_id, options.show_all);
    const std::string scope = scope_text(customer_id, options.show_all);
    const std::string day = day_text(bet_date);
    const std::string cache_key =
        "tm_risk:" + scope + ":" + day + ":" + lottery_part(lottery_type) + ":" + values::s(options.order);
    const std::string mirror_key = "tm_risk_mirror:" + scope + ":" + day + ":" + lottery_part(lottery_type);

    Json params{{"bet_date", day}, {"order", values::s(options.order)}};
    if (everyone)
        params["show_all"] = "1";
    else
        params["customer_id"] = *customer_id;
    if (!lottery_type.isEmpty()) params["lottery_type"] = values::s(lottery_type);

    auto client = session::get_client();  // no session: not an ApiError, no fall-back
    std::function<Json()> load = [&]() -> Json {
        const std::uint64_t open_gen = local_store::open_generation();
        ApiClient::Options o;
        o.params = params;
        o.timeout = 8;
        o.connect_timeout = 2.0;
        Json reply = client->get(QStringLiteral("customer_tm_risk.php"), o);
        api_client::require_success(reply, QStringLiteral("风险查询失败"));
        // Read before it is mirrored: an unreadable exposure keeps the last good copy.
        for (const char* key : {"numbers", "hong_kong", "macau"}) require_risk_rows(reply_reader::list_at(reply, key));
        reply_reader::require_numbers(reply, {"total_amount", "hk_total", "mo_total", "teuma_odds", "teuma_rebate",
                                              "risk_coefficient"});
        repository::_safe_local([&] { local_store::put_cache_blob_on(open_gen, mirror_key, reply); });
        return reply;
    };

    Json payload;
    try {
        if (options.force) {
            payload = load();
            data_cache::cache_set<Json>(cache_key, payload);
        } else {
            payload = data_cache::cache_get<Json>(cache_key, load, RISK_CACHE_TTL);
        }
    } catch (const ApiError& e) {
        if (!customer_service::_is_network_api_error(e)) throw;
        if (auto mirrored = mirrored_risk(mirror_key)) {
            payload = *mirrored;
            payload["_from_mirror"] = true;
        } else {
            payload = lottery_type.isEmpty() ? risk_logic::empty_dual_risk_payload()
                                             : empty_single_risk_payload(lottery_type);
            // Marked, so that a screen can tell "no exposure" from "not loaded".
            payload["_fetch_failed"] = values::s(e.message());
        }
    }

    const auto deltas = everyone ? repository::pending_teuma_risk_deltas(std::nullopt, true)
                                 : repository::pending_teuma_risk_deltas(*customer_id, false);
    const Json merged = risk_logic::merge_teuma_deltas_into_risk_payload(payload, deltas);

    auto list_of = [&](const char* key) {
        const Json& v = values::get(merged, key);
        return v.is_array() ? v : Json::array();
    };
    Json out = Json::object();
    if (!lottery_type.isEmpty()) {
        out["lottery_type"] = values::s(lottery_type);
        out["numbers"] = list_of("numbers");
        out["total_amount"] = values::double_or(values::get(merged, "total_amount"), 0.0);
    } else {
        out["hong_kong"] = list_of("hong_kong");
        out["macau"] = list_of("macau");
        out["hk_total"] = values::double_or(values::get(merged, "hk_total"), 0.0);
        out["mo_total"] = values::double_or(values::get(merged, "mo_total"), 0.0);
    }
    out["teuma_odds"] = figure(merged, "teuma_odds", 47.5);
    out["teuma_rebate"] = figure(merged, "teuma_rebate", 3.0);
    out["risk_coefficient"] = figure(merged, "risk_coefficient", 0.97);
    if (values::truthy_at(payload, "_from_mirror")) out["_from_mirror"] = true;
    if (payload.contains("_fetch_failed")) out["_fetch_failed"] = payload["_fetch_failed"];
    return out;
}

Json BetService::get_number_bet_records(const Json& number, const QString& lottery_type,
                                        std::optional<long long> customer_id) {
    Json params{{"number", values::s(values::qtext_form(number).trimmed())}, {"lottery_type", values::s(lottery_type)}};
    if (customer_id && *customer_id != 0) params["customer_id"] = *customer_id;
    ApiClient::Options o;
    o.params = params;
    o.timeout = 15;
    Json reply = session::get_client()->get(QStringLiteral("number_bet_records.php"), o);
    api_client::require_success(reply, QStringLiteral("查询失败"));
    reply_reader::list_at(reply, "records");  // no list is no "暂无下单记录"
    return reply;
}

Json BetService::list_supplier_bets(const QString& lottery_type, long long limit) {
    Json params{{"limit", limit}};
    if (!lottery_type.isEmpty()) params["lottery_type"] = values::s(lottery_type);
    ApiClient::Options o;
    o.params = params;
    Json reply = session::get_client()->get(QStringLiteral("supplier_bets.php"), o);
    if (!api_client::reply_succeeded(reply)) {
        const std::string error = values::message_text(values::get(reply, "error"));
        if (!error.empty()) throw ApiError(values::q(error));
        const std::string message = values::message_text(values::get(reply, "message"));
        throw ApiError(message.empty() ? QStringLiteral("加载失败") : values::q(message));
    }
    return reply_reader::rows_at(reply, "bets", {});
}

Json BetService::submit_risk_report(long long supplier_id, const QString& lottery_type, const Json& report_items,
                                    const QString& idempotency_key) {
    const risk_logic::RiskReportSubmit order = risk_logic::build_risk_report_submit(lottery_type, report_items);
    if (!order.parsed.is_array() || order.parsed.empty()) throw ApiError(QStringLiteral("没有可上报的数据"));
    SubmitOptions options;
    options.content_hash = bet_content_hash(order.content);
    // Every report carries a key: a retry with the same key after a
    // time-out cannot book it twice.
    options.idempotency_key = idempotency_key.trimmed().isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                                  : idempotency_key.trimmed();
    return submit_bet(supplier_id, order.content, order.parsed, options);
}

}  // namespace bet_service
