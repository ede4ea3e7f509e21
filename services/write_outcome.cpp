#include "services/write_outcome.h"

#include "services/api_error.h"

#include <QRegularExpression>
#include <QString>

#include <array>

namespace write_outcome {

namespace {

bool has(const QString& text, const char* words) { return text.contains(QString::fromUtf8(words)); }
bool contains(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

// Texts of gateway and transport failures, as the client and the usual
// proxies word them.
constexpr std::array<const char*, 11> kTransientTexts = {
    "无法连接", "超时",     "网络请求失败", "连接服务器",          "HTTP 502",       "HTTP 503",
    "HTTP 504", "HTTP 408", "Bad Gateway",  "Service Unavailable", "Gateway Timeout"};

bool names_order(const QString& m) {
    return has(m, "订单") || has(m, "注单") || has(m, "该单") || has(m, "投注") || has(m, "记录");
}
bool names_customer(const QString& m) { return has(m, "客户"); }

// Whether the words are about what the write is about.
bool names_target(const QString& m, Target target) {
    switch (target) {
        case Target::Order: return names_order(m);
        case Target::Customer: return names_customer(m);
        case Target::None: return names_order(m) || names_customer(m);
    }
    return false;
}

// Words or a code that say the address or the method is missing: a route
// not deployed ("接口不存在", "投注接口不存在"), a wrong base path, a page not
// found, a method the router does not take. A router or a framework says so
// in the envelope's shape and with any code beside it ("NOT_FOUND" too), in
// any of its keys, casing or width: it speaks of the route, never of the write.
bool route_missing(const ApiError& e) {
    if (e.code().compare(QLatin1String("METHOD_NOT_ALLOWED"), Qt::CaseInsensitive) == 0) return true;
    const QString m = (e.message() + u'\n' + e.other_words()).normalized(QString::NormalizationForm_KC);
    for (const char* w : {"接口", "路由", "请求方法", "路径", "请求地址"})
        if (has(m, w)) return true;
    // A page only when it is what is missing: "请刷新页面" is the endpoint's
    // advice beside its own answer.
    static const QRegularExpression page_missing(
        QStringLiteral("页面\\s*(不存在|未找到|找不到|无法找到|无法访问|走丢|不见|丢失|错误|404)"));
    if (m.contains(page_missing)) return true;
    for (const char* w : {"route", "method not allowed"})
        if (m.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
    if (!m.contains(QLatin1String("not found"), Qt::CaseInsensitive)) return false;
    // "Not Found" that names nothing the write is about; a path it names
    // ("/api/customers.php") is the route's name, not the write's target.
    static const QRegularExpression path(
        QStringLiteral(R"([\x21-\x7E]*[/\\][\x21-\x7E]*|[A-Za-z0-9_-]+\.[A-Za-z]{2,5}\b)"));
    const QString words = QString(m).remove(path);
    return !(names_order(words) || names_customer(words) ||
             words.contains(QLatin1String("order"), Qt::CaseInsensitive) ||
             words.contains(QLatin1String("customer"), Qt::CaseInsensitive));
}

// The statuses of an address not there: a router's or a host's as readily
// as the endpoint's.
bool address_status(int status) { return status == 404 || status == 405 || status == 410; }

// The envelope, from the endpoint itself about this write: not about the
// session (401, SESSION_ codes), access (403), the server's load or health
// (408, 429, 5xx, the network's words), nor the route or the method being
// missing, whatever its code. At 404, 405 or 410 a router or a framework answers
// as readily as the endpoint, in any words and with any code: only words
// about the write's own target make it the endpoint's answer.
bool own_answer(const ApiError& e, Target target) {
    if (!e.endpoint_answered()) return false;
    const int status = e.status();
    if (status == 401 || status == 403 || status == 408 || status == 429 || status >= 500) return false;
    if (e.code().startsWith(QLatin1String("SESSION_"))) return false;
    if (transient_failure(e)) return false;
    if (route_missing(e)) return false;
    // 410: the address gone for good, as a 404 says it is not there.
    if (address_status(status)) return names_target(e.message(), target);
    return true;
}

// Whether the endpoint's answer says the order or the customer is not there
// (or, for an order, is past undoing). Its NOT_FOUND is about the write's
// target unless its words name only the other kind of thing.
bool says_gone(const ApiError& e, Target target) {
    if (target == Target::None) return false;
    const QString m = e.message();
    const bool other_only = target == Target::Order ? names_customer(m) && !names_order(m)
                                                    : names_order(m) && !names_customer(m);
    if (e.code() == QLatin1String("NOT_FOUND")) return !other_only;
    if (target == Target::Order) {
        if (has(m, "无法撤销") || has(m, "已撤销")) return true;
        return has(m, "不存在") && names_order(m);
    }
    return has(m, "不存在") && names_customer(m);
}

// An answer that no later send changes.
bool refused_for_good(const ApiError& e) {
    const QString& c = e.code();
    return c == QLatin1String("CONFLICT") || c == QLatin1String("NOT_FOUND") ||
           c == QLatin1String(kCodeParseRefused) || has(e.message(), "无法删除");
}

// Something came back from the far end: the request had gone out.
bool reply_came(const ApiError& e) {
    return e.status() > 0 || e.endpoint_answered() || e.foreign_reply() || api_client::reply_unreadable(e);
}

}  // namespace

bool transient_failure(const std::string& text, int status, const std::string& code) {
    for (const char* c : FINAL_ERROR_CODES)
        if (code == c) return false;
    if (status == 408 || status == 429 || status == 502 || status == 503 || status == 504) return true;
    // A server error without a code of its own is a crash or an overload,
    // not an answer to the request.
    if (status >= 500 && code.empty()) return true;
    for (const char* t : kTransientTexts)
        if (contains(text, t)) return true;
    // Status 0 is also what a refused business request carries, so the
    // loose words count only when nothing else speaks against them.
    return status == 0 && code.empty() && (contains(text, "网络") || contains(text, "连接"));
}

bool transient_failure(const ApiError& e) {
    return transient_failure(e.message_utf8(), e.status(), e.code().toStdString());
}

Reading read(const ApiError& e, bool request_out, Target target) {
    if (own_answer(e, target)) {
        const Fate fate = says_gone(e, target) ? Fate::TargetGone : Fate::Refused;
        return {fate, false, fate == Fate::TargetGone || refused_for_good(e)};
    }
    // The program's own codes: set on errors it made itself, never on a reply.
    if (!e.endpoint_answered() && !e.foreign_reply()) {
        const QString& c = e.code();
        if (c == QLatin1String(kCodeOutcomeUnconfirmed)) return {Fate::Unknown, true};
        if (c == QLatin1String(kCodeDependencyPending) || c == QLatin1String(kCodeCreationUnsure))
            return {Fate::Waits, false};
    }
    if (api_client::sent_without_reply(e) || reply_came(e)) return {Fate::Unknown, request_out};
    // No connection made, nothing sent: the server cannot hold it.
    if (transient_failure(e)) return {Fate::Unknown, false};
    return {Fate::Own, false, refused_for_good(e)};
}

bool no_endpoint(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        return address_status(e.status()) && !endpoint_said(read(e, true));
    } catch (...) {
    }
    return false;
}

Reading read(const std::exception_ptr& failure, bool request_out, Target target) {
    if (!failure) return {Fate::Taken};
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        return read(e, request_out, target);
    } catch (...) {
        // A step of the program's own failed: before the request, nothing
        // went; after it, the server may hold the write all the same.
        if (request_out) return {Fate::Unknown, true};
        return {Fate::Own, false};
    }
}

}  // namespace write_outcome
