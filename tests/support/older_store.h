// The open store made as a version before the waiting-order tables left it:
// their tables and triggers dropped, so that the next open fills them.
#pragma once

#include "services/local_store.h"

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Collects the names first and then drops them one by one, holding the store's lock throughout.
// Throws when the query can't be prepared or a drop fails; drops already made are not undone here.
inline void drop_waiting_order_tables() {
    std::lock_guard lk(local_store::_lock());
    sqlite3* db = local_store::_require_conn();
    std::vector<std::pair<std::string, std::string>> found;
    sqlite3_stmt* st = nullptr;
    // The sort key is 0 for a trigger and 1 for a table, so triggers go first: dropping a table
    // also removes its triggers, and their own DROP would then fail.
    if (sqlite3_prepare_v2(db,
                           "SELECT type, name FROM sqlite_master WHERE (type = 'trigger' AND (name LIKE "
                           "'outbox_reads_%' OR name LIKE 'outbox_order_%' OR name LIKE 'outbox_amount_%')) OR "
                           "(type = 'table' AND name IN ('outbox_order_reads', 'outbox_amount_tally', "
                           "'outbox_order_customers', 'outbox_order_lines')) ORDER BY type = 'table'",
                           -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    while (sqlite3_step(st) == SQLITE_ROW)
        found.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                           reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    // Finalized before the drops, as SQLite refuses to drop a table while a SELECT is still
    // running.
    sqlite3_finalize(st);
    if (found.size() < 3) throw std::runtime_error("the waiting-order tables are not there");
    for (const auto& [type, name] : found)
        if (sqlite3_exec(db, ("DROP " + type + " " + name).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    local_store::_mark_dirty();
}

}  // namespace testsupport
