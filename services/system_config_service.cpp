#include "services/system_config_service.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/session.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr double kLoadTimeout = 60;
constexpr double kSaveTimeout = 90;

}  // namespace

Json SystemConfigService::load() {
    ApiRequestOptions opts;
    opts.timeout = kLoadTimeout;
    Json reply = session::get_client()->get(QStringLiteral("system_config.php"), opts);
    api_client::require_success(reply, QStringLiteral("加载系统配置失败"));
    const Json& data = values::get(reply, "data");
    if (!data.is_object()) throw ApiError(QStringLiteral("配置数据格式错误"));
    return data;
}

Json SystemConfigService::save(const QString& save_type, const Json& payload) {
    Json body = Json::object();
    body["save_type"] = values::s(save_type);
    body["data"] = payload;
    ApiRequestOptions opts;
    opts.json_body = std::move(body);
    opts.timeout = kSaveTimeout;
    Json reply = session::get_client()->post(QStringLiteral("system_config.php"), opts);
    api_client::require_success(reply, QStringLiteral("保存失败"));
    return reply;
}
