#include "services/write_outcome.h"

#include "services/api_error.h"
#include "services/customer_service.h"

#include <QString>

namespace write_outcome {

namespace {

bool has(const QString& text, const char* words) { return text.contains(QString::fromUtf8(words)); }

// Words that speak of the endpoint or the host, not of the write: a route
// not deployed ("接口不存在"), a page not found.
bool about_the_endpoint(const QString& m) {
    return has(m, "接口") || has(m, "页面") || has(m, "路由") || m.contains(QLatin1String("route"), Qt::CaseInsensitive);
}

// The envelope, from the endpoint itself about this write: not about the
// session (401, SESSION_ codes), access (403), the server's load or health
// (408, 429, 5xx, the network's words), nor the endpoint being missing.
bool own_answer(const ApiError& e) {
    if (!e.endpoint_answered()) return false;
    const int status = e.status();
    if (status == 401 || status == 403 || status == 408 || status == 429 || status >= 500) return false;
    if (e.code().startsWith(QLatin1String("SESSION_"))) return false;
    if (customer_service::_is_network_api_error(e)) return false;
    return !about_the_endpoint(e.message());
}

// Whether the endpoint's answer says the order or the customer is not there
// (or, for an order, is past undoing).
bool says_gone(const ApiError& e, Target target) {
    if (target == Target::None) return false;
    if (e.code() == QLatin1String("NOT_FOUND")) return true;
    const QString m = e.message();
    if (target == Target::Order) {
        if (has(m, "无法撤销") || has(m, "已撤销")) return true;
        return has(m, "不存在") && (has(m, "订单") || has(m, "注单") || has(m, "该单") || has(m, "投注") || has(m, "记录"));
    }
    return has(m, "不存在") && has(m, "客户");
}

// Something came back from the far end: the request had gone out.
bool reply_came(const ApiError& e) {
    return e.status() > 0 || e.endpoint_answered() || e.foreign_reply() || api_client::reply_unreadable(e);
}

}  // namespace

bool endpoint_refused(const ApiError& e) { return own_answer(e); }

Reading read(const ApiError& e, bool request_out, Target target) {
    if (own_answer(e)) return {says_gone(e, target) ? Fate::TargetGone : Fate::Refused, false};
    if (api_client::sent_without_reply(e) || reply_came(e)) return {Fate::Unknown, request_out};
    // No connection made, nothing sent: the server cannot hold it.
    if (customer_service::_is_network_api_error(e)) return {Fate::Unknown, false};
    return {Fate::Own, false};
}

Reading read(const std::exception_ptr& failure, bool request_out, Target target) {
    if (!failure) return {Fate::Taken, false};
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        return read(e, request_out, target);
    } catch (...) {
        return {Fate::Own, false};
    }
}

}  // namespace write_outcome
