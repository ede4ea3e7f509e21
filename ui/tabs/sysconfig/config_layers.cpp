/*
 * Reads the tenant and global keyword layers out of a loosely typed configuration record and
 * merges them into rows for the pages. The small readers at the top turn missing or wrongly typed
 * parts into null, an empty map or no rows, so the functions built on them need few checks of
 * their own. Keyword maps are keyed by trimmed names; the merges use maps of pointers into the
 * record and copy the lists only into their result. The record must therefore stay alive and
 * unchanged during a call.
 */
#include "ui/tabs/sysconfig/config_layers.h"

#include "app/values.h"
#include "services/unicode_text.h"

namespace system_config_tab {

namespace {

const Json& empty_map() {
    static const Json m = Json::object();
    return m;
}

// Returns a reference into obj, or to a shared null when obj is no map or lacks the key, so
// lookups can be nested without checks. The result must not outlive obj.
const Json& member(const Json& obj, const char* key) {
    static const Json null_value;
    if (!obj.is_object()) return null_value;
    auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

// A map that is present and not empty; a value of another kind counts as empty.
Json map_or_empty(const Json& v) { return v.is_object() && !v.empty() ? v : Json::object(); }

// Rows are matched by this text, so names differing only in surrounding spaces share a key. An
// empty result makes the callers skip the row when it stands for the name.
QString key_text(const Json& v) {
    if (!values::truthy(v)) return {};
    if (v.is_string()) return unicode_text::trim(values::q(v.get_ref<const std::string&>()));
    return unicode_text::trim(values::qtext_form(v));
}

// The `rows` list of a layer's section; wrong kinds count as no rows. A
// reference into the record: a tenant's rows are copied once, into the merge.
const Json& section_rows(const Json& layer, const char* section) {
    static const Json none = Json::array();
    const Json& rows = member(member(layer, section), "rows");
    return rows.is_array() ? rows : none;
}

// One layer of the record as `_keyword_layers` gives it, without copying it.
const Json& layer_of(const Json& d, const char* which) {
    const Json& layer = member(member(d, "keyword_layers"), which);
    return layer.is_object() ? layer : empty_map();
}

// Assignment through the key lets a later row replace an earlier one with the same category and
// name. An empty category is allowed, an empty name is not.
std::map<AttrKey, Json> attr_map(const Json& layer) {
    std::map<AttrKey, Json> out;
    for (const Json& row : section_rows(layer, "attributes")) {
        if (!row.is_object()) continue;
        const AttrKey key = _attr_row_key(member(row, "category"), member(row, "name"));
        if (key.second.isEmpty()) continue;
        out[key] = _keyword_list_value(member(row, "keywords"));
    }
    return out;
}

// The same as references into the record: the merge copies each list once.
std::map<AttrKey, const Json*> attr_refs(const Json& layer) {
    std::map<AttrKey, const Json*> out;
    for (const Json& row : section_rows(layer, "attributes")) {
        if (!row.is_object()) continue;
        const AttrKey key = _attr_row_key(member(row, "category"), member(row, "name"));
        if (key.second.isEmpty()) continue;
        // Never a null pointer: a row without keywords points at the static null in member(),
        // which _keyword_list_value later turns into an empty list.
        out[key] = &member(row, "keywords");
    }
    return out;
}

// Bet types have no category, so the name alone is the key.
std::map<QString, const Json*> bet_refs(const Json& layer) {
    std::map<QString, const Json*> out;
    for (const Json& row : section_rows(layer, "bet_types")) {
        if (!row.is_object()) continue;
        const QString key = key_text(member(row, "name"));
        if (key.isEmpty()) continue;
        out[key] = &member(row, "keywords");
    }
    return out;
}

std::map<QString, Json> bet_map(const Json& layer) {
    std::map<QString, Json> out;
    for (const Json& row : section_rows(layer, "bet_types")) {
        if (!row.is_object()) continue;
        const QString key = key_text(member(row, "name"));
        if (key.isEmpty()) continue;
        out[key] = _keyword_list_value(member(row, "keywords"));
    }
    return out;
}

}  // namespace

// The entries of a list are passed on unchecked. The text "a" gives ["a"], while an empty text
// gives [] rather than a list with one blank keyword.
Json _keyword_list_value(const Json& v) {
    if (v.is_array()) return v;
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) return Json::array({v});
    return Json::array();
}

std::pair<Json, Json> _keyword_layers(const Json& d) {
    const Json layers = map_or_empty(member(d, "keyword_layers"));
    const Json& tenant = member(layers, "tenant");
    const Json& global = member(layers, "global");
    // Both parts are copied into the pair, because the references point into the local `layers`,
    // which ends with this call.
    return {tenant.is_object() ? tenant : empty_map(), global.is_object() ? global : empty_map()};
}

AttrKey _attr_row_key(const Json& category, const Json& name) { return {key_text(category), key_text(name)}; }

std::map<AttrKey, Json> _global_attr_kw_map(const Json& d) { return attr_map(layer_of(d, "global")); }
std::map<AttrKey, Json> _tenant_attr_kw_map(const Json& d) { return attr_map(layer_of(d, "tenant")); }
std::map<QString, Json> _global_bet_kw_map(const Json& d) { return bet_map(layer_of(d, "global")); }
std::map<QString, Json> _tenant_bet_kw_map(const Json& d) { return bet_map(layer_of(d, "tenant")); }

// The global rows decide what appears: a key found only in the tenant layer gives no row. A key
// repeated in the global layer gives a row each time, both with the last lists: keywords ["x"]
// then ["y"] under one key yield two rows showing ["y"].
Json _merged_attr_rows_for_ui(const Json& d) {
    const Json& global = layer_of(d, "global");
    const auto g = attr_refs(global);
    const auto t = attr_refs(layer_of(d, "tenant"));
    Json out = Json::array();
    for (const Json& row : section_rows(global, "attributes")) {
        if (!row.is_object()) continue;
        const AttrKey key = _attr_row_key(member(row, "category"), member(row, "name"));
        if (key.second.isEmpty()) continue;
        auto gi = g.find(key);
        auto ti = t.find(key);
        // nlohmann reads a brace list of pairs that start with a text as an object, so this builds
        // a map with the keys in the written order.
        out.push_back(Json{{"category", key.first.toStdString()},
                           {"name", key.second.toStdString()},
                           {"keywords",
                            Json{{"global", gi != g.end() ? _keyword_list_value(*gi->second) : Json::array()},
                                 {"tenant", ti != t.end() ? _keyword_list_value(*ti->second) : Json::array()}}}});
    }
    return out;
}

Json _merged_bet_rows_for_ui(const Json& d) {
    const Json& global = layer_of(d, "global");
    const auto g = bet_refs(global);
    const auto t = bet_refs(layer_of(d, "tenant"));
    Json out = Json::array();
    for (const Json& row : section_rows(global, "bet_types")) {
        if (!row.is_object()) continue;
        const QString key = key_text(member(row, "name"));
        if (key.isEmpty()) continue;
        auto gi = g.find(key);
        auto ti = t.find(key);
        out.push_back(Json{{"name", key.toStdString()},
                           {"keywords",
                            Json{{"global", gi != g.end() ? _keyword_list_value(*gi->second) : Json::array()},
                                 {"tenant", ti != t.end() ? _keyword_list_value(*ti->second) : Json::array()}}}});
    }
    return out;
}

Json _tenant_page_map(const Json& d, const std::string& panel_key) {
    const Json tenant = _keyword_layers(d).first;
    Json m = map_or_empty(member(tenant, panel_key.c_str()));
    // An empty tenant map counts as absent and falls through to the record's top level, unlike an
    // empty separator list in _number_separator_sources.
    if (!m.empty()) return m;
    return map_or_empty(member(d, panel_key.c_str()));
}

Json _global_page_map(const Json& d, const std::string& panel_key) {
    // The layer pair is a temporary that lives until the end of this statement; map_or_empty
    // returns a copy, so nothing refers to it afterwards.
    return map_or_empty(member(_keyword_layers(d).second, panel_key.c_str()));
}

std::pair<Json, Json> _number_separator_sources(const Json& d) {
    const auto [tenant, global] = _keyword_layers(d);
    // The test is for the key, not for content: a tenant value of [] wins over a top-level [","],
    // so a tenant can have no separators at all.
    Json t = tenant.contains("number_separators") ? tenant.at("number_separators") : member(d, "number_separators");
    // Without a global entry the second part is null, not an empty list.
    return {t, member(global, "number_separators")};
}

}  // namespace system_config_tab
