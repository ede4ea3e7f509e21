/*
 * Turns account actions into JSON requests and returns what the server replied. The operator calls
 * share one endpoint: listing is a GET, while each change is a POST whose "action" field selects
 * the operation. Changing one's own password goes to a separate endpoint and yields a text instead
 * of the reply. Replies pass through the same success check, with a fallback text that fits the
 * action.
 */
#include "services/user_service.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/reply_reader.h"
#include "services/session.h"

#include <cmath>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

constexpr double kTimeout = 20;

Json checked(const Json& reply, const QString& fixed_text) { return api_client::require_success(reply, fixed_text); }

Json post(const QString& endpoint, Json body, const QString& fixed_text) {
    ApiRequestOptions opts;
    opts.json_body = std::move(body);
    opts.timeout = kTimeout;
    return checked(session::get_client()->post(endpoint, opts), fixed_text);
}

// Throws std::invalid_argument for an id it cannot convert. Callers convert while building the
// body, so a bad id fails before any request is sent.
long long to_user_id(const Json& v) {
    if (auto i = values::to_int(v)) return *i;
    // The cast drops the fraction: a float 12.9 that to_int gives no value for becomes 12. NaN and
    // infinity have no integer value, so they go on to the throw.
    if (v.is_number_float() && std::isfinite(v.get<double>())) return static_cast<long long>(v.get<double>());
    throw std::invalid_argument("invalid user id: " + values::text_form(v));
}

const QString kOperators = QStringLiteral("operators.php");

}  // namespace

Json UserService::list_operators() {
    ApiRequestOptions opts;
    opts.timeout = kTimeout;
    Json reply = checked(session::get_client()->get(kOperators, opts), QStringLiteral("加载操作员列表失败"));
    reply_reader::rows_at(reply, "operators", {});
    return reply;
}

Json UserService::create_operator(const QString& username, const QString& password, const QString& email) {
    Json body = Json::object();
    body["action"] = "create";
    body["username"] = values::s(username.trimmed());
    // Sent exactly as typed, unlike the trimmed username: blanks count as part of a password.
    body["password"] = values::s(password);
    const QString mail = email.trimmed();
    // A blank address leaves the key out of the body instead of sending "".
    if (!mail.isEmpty()) body["email"] = values::s(mail);
    return post(kOperators, std::move(body), QStringLiteral("创建操作员失败"));
}

Json UserService::set_operator_status(const Json& user_id, const QString& status) {
    Json body = Json::object();
    body["action"] = "set_status";
    body["user_id"] = to_user_id(user_id);
    body["status"] = values::s(status);
    return post(kOperators, std::move(body), QStringLiteral("更新状态失败"));
}

Json UserService::delete_operator(const Json& user_id) {
    Json body = Json::object();
    body["action"] = "delete";
    body["user_id"] = to_user_id(user_id);
    return post(kOperators, std::move(body), QStringLiteral("删除操作员失败"));
}

Json UserService::reset_operator_password(const Json& user_id, const QString& new_password,
                                          const std::optional<QString>& old_password) {
    Json body = Json::object();
    body["action"] = "reset_password";
    body["user_id"] = to_user_id(user_id);
    body["new_password"] = values::s(new_password);
    if (old_password) body["old_password"] = values::s(*old_password);
    return post(kOperators, std::move(body), QStringLiteral("修改密码失败"));
}

QString UserService::change_password(const QString& old_password, const QString& new_password) {
    Json body = Json::object();
    body["old_password"] = values::s(old_password);
    body["new_password"] = values::s(new_password);
    Json reply = post(QStringLiteral("change_password.php"), std::move(body), QStringLiteral("修改密码失败"));
    // Tested before indexing, because operator[] on a mutable JSON object would insert a null for
    // a missing key.
    if (values::truthy_at(reply, "message")) return values::qtext_form(reply["message"]);
    return QStringLiteral("密码修改成功");
}
