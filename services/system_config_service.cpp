#include "services/system_config_service.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/reply_reader.h"
#include "services/session.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr double kLoadTimeout = 60;
constexpr double kSaveTimeout = 90;

using reply_reader::list_at;
using reply_reader::record_at;

// A text the pages show (a name, a category, a logic): a list or a map
// there would be shown as its JSON.
void require_plain(const Json& row, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        const Json& v = values::get(row, k);
        if (v.is_array() || v.is_object()) reply_reader::unreadable();
    }
}

// The rows of a table section: a list; rows that are no maps are left out by the pages.
void require_rows(const Json& section, const char* key, std::initializer_list<const char*> texts) {
    for (const Json& row : list_at(section, key))
        if (row.is_object()) require_plain(row, texts);
}

// A map of lists of numbers (sign or element to its numbers).
void require_number_lists(const Json& map) {
    for (const auto& [name, list] : map.items()) {
        (void)name;
        if (list.is_null()) continue;
        if (!list.is_array()) reply_reader::unreadable();
        for (const Json& n : list)
            if (!values::to_double(n)) reply_reader::unreadable();
    }
}

// The pages of one keyword layer.
void require_pages(const Json& layer) {
    for (const char* page : {"lottery_types", "amount_config", "ignore_keywords"}) record_at(layer, page);
    require_rows(record_at(layer, "attributes"), "rows", {"name", "category"});
    require_rows(record_at(layer, "bet_types"), "rows", {"name"});
    for (const Json& group : list_at(record_at(layer, "combo_attributes"), "groups")) {
        if (!group.is_object()) continue;
        require_plain(group, {"logic"});
        // The names as a list or one text.
        if (values::get(group, "attributes").is_object()) reply_reader::unreadable();
    }
    record_at(record_at(layer, "zodiac"), "zodiac_keywords");
}

}  // namespace

void SystemConfigService::require_readable(const Json& record) {
    if (!record.is_object()) reply_reader::unreadable();
    const Json& layers = record_at(record, "keyword_layers");
    require_pages(record_at(layers, "tenant"));
    require_pages(record_at(layers, "global"));
    // Of the record's own values, the attribute names the picker offers and
    // the zodiac page's values (the other top-level pages are an older
    // server's copy, read only when a layer lacks them, and stay as loose).
    require_rows(record_at(record, "attributes"), "rows", {"name"});
    const Json& z = record_at(record, "zodiac");
    // A year as a number (a fraction is cut off) or the text of a whole one;
    // an empty one means "not set".
    const Json& year = values::get(z, "lottery_attribute_year");
    if (values::truthy(year) && !year.is_number() && !values::to_int(year)) reply_reader::unreadable();
    list_at(z, "zodiac_order");
    require_number_lists(record_at(z, "zodiac_numbers"));
    require_number_lists(record_at(z, "wuxing_numbers"));
}

Json SystemConfigService::load() {
    ApiRequestOptions opts;
    opts.timeout = kLoadTimeout;
    Json reply = session::get_client()->get(QStringLiteral("system_config.php"), opts);
    api_client::require_success(reply, QStringLiteral("加载系统配置失败"));
    const Json& data = values::get(reply, "data");
    if (!data.is_object()) throw ApiError(QStringLiteral("配置数据格式错误"));
    require_readable(data);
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
