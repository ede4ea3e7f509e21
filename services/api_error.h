// The one error type of server and network failures, and the builders that
// turn an HTTP error body, a failed login reply or a transport failure into it.
#pragma once

#include "platform/call_stack.h"

#include <QString>
#include <array>
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace http_transport {
class TransportError;
}

class ApiError : public std::exception, public call_stack::Traced {
public:
    using Json = nlohmann::ordered_json;

    // `extra` that is not a JSON object (null included) is taken as an empty map.
    explicit ApiError(const QString& message, int status = 0, const QString& code = {},
                      const Json& extra = Json::object());

    QString message() const;
    // The message as UTF-8; also what what() returns.
    const std::string& message_utf8() const { return message_; }
    int status() const { return status_; }
    const QString& code() const { return code_; }
    const Json& extra() const { return extra_; }
    // Whether the error is the endpoint's own answer: its envelope (a JSON
    // object carrying `success`), with or without an error status; not a
    // proxy's or a host's page, another JSON object, an empty or unreadable
    // body or a failed connection.
    bool endpoint_answered() const { return endpoint_answered_; }
    ApiError& set_endpoint_answered(bool answered = true) {
        endpoint_answered_ = answered;
        return *this;
    }
    // A reply came that is not the endpoint's envelope (a page, another JSON
    // object, an empty or unreadable body): the request went out, and what
    // came back says nothing of it.
    bool foreign_reply() const { return foreign_reply_; }
    ApiError& set_foreign_reply(bool foreign = true) {
        foreign_reply_ = foreign;
        return *this;
    }

    // The texts of the envelope's `error` and `msg` keys, which the message
    // may not show (at 200 it is then the operation's own default text): for
    // the reading of a write's answer, never shown.
    const QString& other_words() const { return other_words_; }
    ApiError& set_other_words(const QString& words) {
        other_words_ = words;
        return *this;
    }

    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    QString other_words_;
    int status_ = 0;
    QString code_;
    Json extra_;
    bool endpoint_answered_ = false;
    bool foreign_reply_ = false;
};

namespace api_client {

using Json = nlohmann::ordered_json;

// Keys of the update information that an error reply can carry, in order.
inline constexpr std::array<const char*, 13> _UPDATE_ERROR_KEYS = {
    "update_enabled", "current_version", "latest_version", "has_update",     "force_update",
    "below_min_version", "min_supported_version", "download_url", "release_notes", "file_size",
    "file_sha256", "published_at", "kicked_for_update"};

// Texts by which the rest of the client recognises network failures.
inline const QString kTimeoutText = QStringLiteral("连接服务器超时，请稍后重试");
inline const QString kCannotConnectText = QStringLiteral("无法连接服务器，请检查网络（可能需要能访问国外网络）");
inline const QString kRequestFailedPrefix = QStringLiteral("网络请求失败: ");
inline const QString kPlainCannotConnectPrefix = QStringLiteral("无法连接服务器: ");

// UTF-8 text to QString, keeping a leading byte-order mark as a character.
QString utf8_text(const std::string& s);

// JSON text decoded the way the server's replies are read: a byte-order mark,
// an empty or blank text and trailing garbage are not JSON. A text nested
// deeper than json_depth::kMaxDepth gives no value either, and is never parsed.
struct StrictJson {
    std::optional<Json> value;
    bool too_deep = false;  // unreadable however well formed: no value was built
};
StrictJson decode_json_strict(const std::string& raw);
std::optional<Json> parse_json_strict(const std::string& raw);

inline const QString kMalformedReplyText = QStringLiteral("响应格式错误");

// A reply's "success", read so that no failure passes for success: true for
// JSON true, the number 1, or a text that reads "true" or "1" (trimmed, any
// case); false for false, the number 0, the empty text, and a reply without
// the key (no envelope). Any other value (null, another number, "false",
// "no", "0" as text, a list, a map) throws ApiError "响应格式错误": it is no
// plain answer. (The loose truth rule of values::truthy stays for every
// other field.)
bool reply_succeeded(const Json& reply);

// The session and update keys of an error reply, copied with their values
// (present keys are copied even when null, false, 0 or empty).
Json _extra_from_payload(const Json& payload);

// Whether a decoded reply is the endpoint's envelope: a JSON object whose
// `success` is a plain yes or no (as reply_succeeded reads it). Nothing else
// is the endpoint's answer.
bool is_envelope(const Json& reply);

// The error of a reply whose HTTP status is 400 or more; `raw` is the body
// text (UTF-8). Only an envelope is marked endpoint_answered; any other body
// is a foreign reply.
ApiError _api_error_from_http_body(const std::string& raw, int status);

// The text of a refused reply: its "message" whenever the reply has that key
// (null and an empty one give the empty text), else `fixed_text`.
QString reply_message_or(const Json& reply, const QString& fixed_text);
// The reply when reply_succeeded; otherwise ApiError with
// reply_message_or(reply, fixed_text) and the reply's `error_code`, endpoint_answered when the reply is
// an envelope and a foreign reply when it is not (`{}`, what an empty body
// reads as, included). The envelope check of every service.
const Json& require_success(const Json& reply, const QString& fixed_text);

// The error of a login reply whose `success` is not true.
ApiError _login_error_from_payload(const Json& payload, int status = 0);

// The error of a failure of the connection layer (its detail goes to the log).
ApiError _transport_error_to_api_error(const http_transport::TransportError& exc);
// The log line of a failure of the connection layer: its text and the library's own words.
void _log_transport_failure(const http_transport::TransportError& exc);
// The key of an error's `extra` that says the request had gone out before the
// connection failed (its outcome on the server is unknown).
inline constexpr const char* kRequestSentKey = "_request_sent";
// A failure of the connection after the request had gone out: no reply, so
// the server may have done what was asked.
bool sent_without_reply(const ApiError& e);
// The start of the error of a reply whose body is not JSON.
inline const QString kNotJsonReplyPrefix = QStringLiteral("响应不是有效 JSON: ");
// A reply came but cannot be read (not JSON, or not the shape asked for):
// it says nothing of what the server did.
bool reply_unreadable(const ApiError& e);

}  // namespace api_client
