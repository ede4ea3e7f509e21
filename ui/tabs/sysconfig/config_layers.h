#pragma once
// The two keyword layers of the configuration record (the tenant's own words
// and the global defaults) and how the pages' rows are merged from them.
// Pure functions over the record: no widget, no state.

#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

namespace system_config_tab {

using Json = nlohmann::ordered_json;
using AttrKey = std::pair<QString, QString>;  // (category, name), trimmed

// (tenant, global); a missing part, or one of the wrong kind, is an empty map.
std::pair<Json, Json> _keyword_layers(const Json& d);
AttrKey _attr_row_key(const Json& category, const Json& name);

std::map<AttrKey, Json> _global_attr_kw_map(const Json& d);
std::map<AttrKey, Json> _tenant_attr_kw_map(const Json& d);
std::map<QString, Json> _global_bet_kw_map(const Json& d);
std::map<QString, Json> _tenant_bet_kw_map(const Json& d);

// Exactly the global layer's rows, in its order, each with
// keywords {global, tenant} of its key (the last row of a key wins).
Json _merged_attr_rows_for_ui(const Json& d);
Json _merged_bet_rows_for_ui(const Json& d);

// Page maps of "lottery_types", "amount_config" and "ignore_keywords": the
// tenant layer's, else the record's top-level one, else {}; the global one.
Json _tenant_page_map(const Json& d, const std::string& panel_key);
Json _global_page_map(const Json& d, const std::string& panel_key);
// (tenant, global) number separators: the tenant layer's whenever it has the
// key (an empty list stays empty), else the record's top-level list.
std::pair<Json, Json> _number_separator_sources(const Json& d);

// A row's keyword list: a list as it is, a lone text as that one keyword,
// anything else none.
Json _keyword_list_value(const Json& v);

}  // namespace system_config_tab
