/*
 * Turns a customer list into search keys, shown row positions and a name index, without touching
 * widgets. prepare() runs the whole chain: it copies the records, derives their keys, searches
 * them and indexes the names together with the other type's list. Records and keys share one
 * order, so a position found in the keys is also the position of the record.
 */
#include "ui/tabs/bet_entry/bet_customer_rows.h"

#include "app/values.h"
#include "services/unicode_text.h"

#include <algorithm>

namespace bet_customer_rows {

namespace {

// An id that does not read as an integer becomes 0.
long long id_of(const Json& record) { return values::to_int(values::get(record, "id")).value_or(0); }

QString name_of(const Json& record) { return values::q(values::text_or_empty(values::get(record, "name"))); }

}  // namespace

QString search_key(const QString& name) { return unicode_text::trim(name).toCaseFolded(); }

KeysPtr keys_of(const RecordList& records) {
    auto keys = std::make_shared<Keys>();
    keys->ids.reserve(records.size());
    keys->names.reserve(records.size());
    for (const Record& r : records) {
        // A null record still takes a slot, which keeps ids, names and records aligned by
        // position.
        keys->ids.push_back(r ? id_of(*r) : 0);
        keys->names.push_back(r ? search_key(name_of(*r)) : QString());
    }
    return keys;
}

KeysPtr renamed(const Keys& keys, long long id, const QString& name) {
    // Works on a copy, so holders of the old keys go on reading unchanged data. An unknown id
    // gives an identical copy.
    auto next = std::make_shared<Keys>(keys);
    for (std::size_t i = 0; i < next->ids.size(); ++i)
        if (next->ids[i] == id) next->names[i] = search_key(name);
    return next;
}

std::optional<std::size_t> position_of(const Keys& keys, long long id) {
    const auto it = std::find(keys.ids.begin(), keys.ids.end(), id);
    if (it == keys.ids.end()) return std::nullopt;
    return static_cast<std::size_t>(it - keys.ids.begin());
}

Shown search(const Keys& keys, const QString& query, std::size_t keep) {
    Shown out;
    const QString q = search_key(query);
    if (q.isEmpty()) {
        // A blank query matches everybody: with 500 names and a keep of 200, rows are 0 to 199 and
        // matches is 500.
        out.matches = keys.names.size();
        for (std::size_t i = 0; i < std::min(keep, out.matches); ++i) out.rows.push_back(i);
        return out;
    }
    for (std::size_t i = 0; i < keys.names.size(); ++i) {
        if (!keys.names[i].contains(q)) continue;
        // Counting goes on once the rows are full: hits at 1, 4 and 7 with a keep of 2 give rows
        // {1, 4} and matches 3.
        if (out.rows.size() < keep) out.rows.push_back(i);
        ++out.matches;
    }
    return out;
}

Prepared prepare(Json items, const QString& type, const QString& query, const bet_parse_shared::ParseShared* shared) {
    Prepared p;
    p.type = type;
    p.query = query;
    if (!items.is_array()) items = Json::array();
    p.records.reserve(items.size());
    // Each record gets its own copy, so editing one leaves the published list unchanged. This has
    // to happen before items is moved from below.
    for (const Json& item : items) p.records.push_back(std::make_shared<Json>(item));
    p.keys = keys_of(p.records);
    p.shown = search(*p.keys, query);
    auto published = std::make_shared<const Json>(std::move(items));
    if (shared) {
        const QString other = type == QStringLiteral("buyer") ? QStringLiteral("supplier") : QStringLiteral("buyer");
        // Read once and handed back with the index, so that publish() can tell by pointer whether
        // the other list has been replaced since.
        p.other_seen = shared->customer_list(other);
        bet_parse_shared::NameIndex index;
        if (type == QStringLiteral("buyer")) {
            bet_parse_shared::add_to_index(index, type, *published);
            if (p.other_seen) bet_parse_shared::add_to_index(index, other, *p.other_seen);
        } else {
            if (p.other_seen) bet_parse_shared::add_to_index(index, other, *p.other_seen);
            bet_parse_shared::add_to_index(index, type, *published);
        }
        p.names = std::make_shared<const bet_parse_shared::NameIndex>(std::move(index));
    }
    p.published = std::move(published);
    return p;
}

QString row_text(const QString& name) { return reply_bounds::cut_text(name, reply_bounds::CELL_CHARS); }

}  // namespace bet_customer_rows
