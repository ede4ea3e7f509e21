/*
 * Turns HTTP error bodies, refused replies and connection failures into ApiError, and decides
 * whether a reply counts as a success. Raw text passes decode_json_strict before anything is read
 * from it; replies already decoded go to require_success, which hands them back or throws. Both
 * routes judge `success` through plain_success, so the success test and the envelope test agree on
 * what a plain answer is. The functions keep no state between calls.
 */
#include "services/api_error.h"

#include "app/json_depth.h"
#include "app/values.h"
#include "services/http_transport.h"

#include <QDebug>
#include <QStringDecoder>

// The text is held as UTF-8 bytes so that what() can return a pointer into the object without
// converting or allocating.
ApiError::ApiError(const QString& message, int status, const QString& code, const Json& extra)
    : message_(message.toStdString()), status_(status), code_(code),
      extra_(extra.is_object() ? extra : Json::object()) {}

QString ApiError::message() const { return api_client::utf8_text(message_); }

namespace api_client {

QString utf8_text(const std::string& s) {
    // By default the decoder drops a leading byte-order mark; ConvertInitialBom keeps it in the
    // text.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return dec.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
}

namespace {

QString q(const std::string& s) { return utf8_text(s); }

// A text under the reply's truth test: absent, null, false, 0 and "" give nothing.
std::optional<std::string> truthy_text(const Json& payload, const char* key) {
    const Json& v = values::get(payload, key);
    if (!values::truthy(v)) return std::nullopt;
    return values::text_form(v);
}

// The envelope's words besides its `message`.
QString other_words(const Json& payload) {
    // Each text ends with a newline, which keeps the two apart: error "a" and msg "b" give
    // "a\nb\n".
    QString words;
    for (const char* key : {"error", "msg"})
        if (auto text = truthy_text(payload, key)) words += q(*text) + u'\n';
    return words;
}

}  // namespace

StrictJson decode_json_strict(const std::string& raw) {
    // The JSON parser would skip a byte-order mark by itself, so it has to be refused here. The
    // casts matter where char is signed: 0xEF would otherwise compare as a negative number.
    if (raw.size() >= 3 && static_cast<unsigned char>(raw[0]) == 0xEF && static_cast<unsigned char>(raw[1]) == 0xBB &&
        static_cast<unsigned char>(raw[2]) == 0xBF)
        return {};
    if (json_depth::deeper_than(raw)) return {std::nullopt, true};
    // With exceptions off, a syntax error comes back as a discarded value.
    Json out = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
    if (out.is_discarded()) return {};
    return {std::move(out)};
}

// Too deep and not JSON both end as no value here; a caller that must tell them apart needs
// decode_json_strict.
std::optional<Json> parse_json_strict(const std::string& raw) { return decode_json_strict(raw).value; }

namespace {
// A plain yes or no of `success`, or nothing when its value says neither.
std::optional<bool> plain_success(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) {
        // Integers and fractions are compared alike: 1 and 1.0 are yes, 2 and 0.5 are neither.
        const double d = v.get<double>();
        if (d == 1.0) return true;
        if (d == 0.0) return false;
        return std::nullopt;
    }
    if (v.is_string()) {
        // Trimming comes first, so " TRUE " is yes and a text of blanks only counts as empty,
        // which is no.
        const QString text = q(v.get_ref<const std::string&>()).trimmed().toLower();
        if (text.isEmpty()) return false;
        if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    }
    return std::nullopt;
}
}  // namespace

bool reply_succeeded(const Json& reply) {
    // No `success` at all: not the endpoint's envelope, and no success.
    if (!reply.is_object() || !reply.contains("success")) return false;
    // The condition tests whether there is an answer, not what it is: a plain no also returns
    // here, as false.
    if (const auto plain = plain_success(*reply.find("success"))) return *plain;
    throw ApiError(kMalformedReplyText);
}

Json _extra_from_payload(const Json& payload) {
    Json extra = Json::object();
    if (!payload.is_object()) return extra;
    auto copy = [&](const char* key) {
        auto it = payload.find(key);
        if (it != payload.end()) extra[key] = *it;
    };
    copy("active_sessions");
    copy("same_machine");
    for (const char* key : _UPDATE_ERROR_KEYS) copy(key);
    return extra;
}

// A refusal is an envelope too: {"success": false} gives true, {"success": "no"} gives false.
// Unlike reply_succeeded, an odd value does not throw.
bool is_envelope(const Json& reply) {
    if (!reply.is_object()) return false;
    const auto it = reply.find("success");
    return it != reply.end() && plain_success(*it).has_value();
}

ApiError _api_error_from_http_body(const std::string& raw, int status) {
    const StrictJson strict = decode_json_strict(raw);
    if (strict.too_deep) return ApiError(kMalformedReplyText, status).set_foreign_reply();
    const std::optional<Json>& decoded = strict.value;
    // The whole body becomes the message, as with a proxy's page; an empty body at 502 reads "HTTP
    // 502".
    if (!decoded)
        return ApiError(raw.empty() ? QStringLiteral("HTTP %1").arg(status) : q(raw), status).set_foreign_reply();
    if (!decoded->is_object()) return ApiError(q(raw), status).set_foreign_reply();
    const Json& payload = *decoded;
    // An empty `message` falls through to `error`, and without either the raw JSON text is shown.
    std::string message = truthy_text(payload, "message").value_or(truthy_text(payload, "error").value_or(raw));
    std::string code = truthy_text(payload, "error_code").value_or(std::string());
    ApiError e(q(message), status, q(code), _extra_from_payload(payload));
    e.set_other_words(other_words(payload));
    // A gateway's or a firewall's JSON is no answer of the endpoint.
    return is_envelope(payload) ? e.set_endpoint_answered() : e.set_foreign_reply();
}

// Presence of the key decides, so an empty `message` stays empty instead of falling back.
QString reply_message_or(const Json& reply, const QString& fixed_text) {
    if (reply.is_object())
        if (auto it = reply.find("message"); it != reply.end()) return q(values::message_text(*it));
    return fixed_text;
}

// Returns the reference it was given, so the result lives only as long as the caller's reply.
const Json& require_success(const Json& reply, const QString& fixed_text) {
    if (!reply_succeeded(reply)) {
        // The code goes with a refusal at 200 as with one at 400: it is the
        // endpoint's own word on the request.
        const std::string code = truthy_text(reply, "error_code").value_or(std::string());
        ApiError e(reply_message_or(reply, fixed_text), 0, q(code));
        e.set_other_words(other_words(reply));
        throw is_envelope(reply) ? e.set_endpoint_answered() : e.set_foreign_reply();
    }
    return reply;
}

ApiError _login_error_from_payload(const Json& payload, int status) {
    const QString message = reply_message_or(payload, QStringLiteral("登录失败"));
    std::string code = truthy_text(payload, "error_code").value_or(std::string());
    return ApiError(message, status, q(code), _extra_from_payload(payload));
}

void _log_transport_failure(const http_transport::TransportError& exc) {
    qInfo("network failure: %s (%s)", exc.description().c_str(), exc.detail().c_str());
}

ApiError _transport_error_to_api_error(const http_transport::TransportError& exc) {
    _log_transport_failure(exc);
    // Whether the server may have the request: a write whose reply was lost
    // after it went out may have been carried out.
    const Json extra = exc.request_sent() ? Json{{kRequestSentKey, true}} : Json::object();
    switch (exc.kind()) {
        case http_transport::FailureKind::Timeout: return ApiError(kTimeoutText, 0, {}, extra);
        case http_transport::FailureKind::Connect: return ApiError(kCannotConnectText, 0, {}, extra);
        case http_transport::FailureKind::Other: break;
    }
    return ApiError(kRequestFailedPrefix + q(exc.description()), 0, {}, extra);
}

bool reply_unreadable(const ApiError& e) {
    // Recognition goes by status and text: the malformed text with status 500 does not match.
    return e.status() == 0 && e.code().isEmpty() &&
           (e.message() == kMalformedReplyText || e.message().startsWith(kNotJsonReplyPrefix));
}

bool sent_without_reply(const ApiError& e) {
    // value() throws on anything but an object, hence the check before it.
    return e.status() == 0 && e.extra().is_object() && e.extra().value(kRequestSentKey, false) == true;
}

}  // namespace api_client
