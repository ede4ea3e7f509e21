// The buyer or supplier list of the bet-entry panel as the worker that read
// it prepares it: every record (for the panel's actions and its search),
// the list the parse reads with the name index over it, and which rows the
// panel shows, the first of those its search matches. Nothing here touches a
// widget, so a reply of any length is walked on that worker; the GUI thread
// only takes the pieces over and fills the rows shown.
#pragma once

#include "services/reply_bounds.h"
#include "ui/tabs/bet_entry/bet_parse_shared.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace bet_customer_rows {

using Json = nlohmann::ordered_json;
using Record = std::shared_ptr<Json>;
using RecordList = std::vector<Record>;

// Rows the panel shows of one list or one search.
inline constexpr std::size_t ROWS_SHOWN = reply_bounds::ROWS_SHOWN;

// What a search reads of a list, in its order: the ids and the names as a
// search compares them. Never changed once made (an edit makes a new one).
struct Keys {
    std::vector<long long> ids;
    std::vector<QString> names;
};
using KeysPtr = std::shared_ptr<const Keys>;

// A name as a search compares it: trimmed, case folded.
QString search_key(const QString& name);
KeysPtr keys_of(const RecordList& records);
// `keys` with the name of customer `id` changed.
KeysPtr renamed(const Keys& keys, long long id, const QString& name);
// Where customer `id` is in the list, if it is.
std::optional<std::size_t> position_of(const Keys& keys, long long id);

// The rows a list shows for a search: positions in the list of the first
// `keep` customers whose name holds `query` (every customer for a blank
// one), and how many there are in all.
struct Shown {
    std::vector<std::size_t> rows;
    std::size_t matches = 0;
};
Shown search(const Keys& keys, const QString& query, std::size_t keep = ROWS_SHOWN);

struct Prepared {
    QString type;
    QString query;
    RecordList records;
    KeysPtr keys;
    // The list as the parse reads it, and the name index over it and the
    // other type's list as published when this was made (`other_seen`).
    std::shared_ptr<const Json> published;
    bet_parse_shared::NameIndexPtr names;
    std::shared_ptr<const Json> other_seen;
    Shown shown;
};
// Reads `items` (a customer list reply's rows) for the panel of `type`
// searching `query`. For the worker that read them; `shared` may be null
// (no index is built then).
Prepared prepare(Json items, const QString& type, const QString& query, const bet_parse_shared::ParseShared* shared);

// What a row shows of a name: the name cut to a list entry.
QString row_text(const QString& name);

}  // namespace bet_customer_rows
