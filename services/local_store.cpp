#include "services/local_store.h"

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/values.h"
#include "app/wall_clock.h"
#include "platform/file_ops.h"
#include "services/outbox_payloads.h"
#include "services/risk_logic.h"
#include "services/store_journal.h"
#include "services/store_records.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QStringView>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <cstdio>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;

namespace local_store {
namespace {

using key_protector::SecretBytes;

// ---- state ----

std::recursive_mutex g_lock;
std::atomic<sqlite3*> g_conn{nullptr};
fs::path g_db_path;  // guarded by g_lock
SecretBytes g_key;   // guarded by g_lock
std::atomic<bool> g_dirty{false};
std::mutex g_scope_mu;
QString g_scope;  // guarded by g_scope_mu
std::optional<OpenRecovery> g_last_recovery;  // guarded by g_scope_mu

double now_seconds() { return wall_clock::now_seconds(); }

// ---- SQLite helpers ----

[[noreturn]] void throw_sqlite(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    throw SqliteError(code, msg ? msg : "sqlite error");
}

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string m = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqliteError(sqlite3_extended_errcode(db), m);
    }
}

// The prepared statements of each open connection, made once and reused:
// preparing costs more than most of the store's statements take to run.
// Finalised when the connection closes (close_connection).
class StatementCache {
public:
    struct Entry {
        sqlite3_stmt* st = nullptr;
        bool busy = false;
    };
    // A statement for `sql`, marked busy; `cached` false when it is a one-off
    // (the cached one is in use further up the stack).
    sqlite3_stmt* acquire(sqlite3* db, std::string_view sql, Entry** entry) {
        std::lock_guard lk(mu_);
        auto& per_conn = by_conn_[db];
        auto it = per_conn.find(sql);
        if (it != per_conn.end() && !it->second.busy) {
            it->second.busy = true;
            *entry = &it->second;
            return it->second.st;
        }
        const bool keep = it == per_conn.end();
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                          keep ? SQLITE_PREPARE_PERSISTENT : 0, &st, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(st);
            throw_sqlite(db, rc);
        }
        *entry = nullptr;
        if (keep) {
            Entry& e = per_conn.emplace(std::string(sql), Entry{st, true}).first->second;
            *entry = &e;
        }
        return st;
    }
    void release(Entry* entry) {
        std::lock_guard lk(mu_);
        entry->busy = false;
    }
    void finalize_all(sqlite3* db) {
        std::lock_guard lk(mu_);
        auto it = by_conn_.find(db);
        if (it == by_conn_.end()) return;
        for (auto& [sql, e] : it->second) sqlite3_finalize(e.st);
        by_conn_.erase(it);
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::mutex mu_;
    std::unordered_map<sqlite3*, std::unordered_map<std::string, Entry, Hash, std::equal_to<>>> by_conn_;
};

StatementCache g_statements;

// Every connection of the store closes here, so that no statement of it
// outlives it (a later connection may get the same address).
void close_connection(sqlite3* db) {
    if (!db) return;
    g_statements.finalize_all(db);
    sqlite3_close_v2(db);
}

class Stmt {
public:
    Stmt(sqlite3* db, std::string_view sql) : db_(db) { st_ = g_statements.acquire(db, sql, &entry_); }
    ~Stmt() {
        if (!entry_) {
            sqlite3_finalize(st_);
            return;
        }
        // Ready for the next use, also after a failed step.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        g_statements.release(entry_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, long long v) { return check(sqlite3_bind_int64(st_, i, v)); }
    Stmt& bind(int i, double v) { return check(sqlite3_bind_double(st_, i, v)); }
    Stmt& bind(int i, const std::string& v) {
        return check(sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    Stmt& bind(int i, std::nullptr_t) { return check(sqlite3_bind_null(st_, i)); }
    Stmt& bind(int i, const std::optional<long long>& v) { return v ? bind(i, *v) : bind(i, nullptr); }
    Stmt& bind(int i, const std::optional<std::string>& v) { return v ? bind(i, *v) : bind(i, nullptr); }

    // True for a row, false when done.
    bool step() {
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw_sqlite(db_, rc);
    }
    void run() {
        while (step()) {
        }
    }
    void reset() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }

    long long int_at(int c) const { return sqlite3_column_int64(st_, c); }
    double real_at(int c) const { return sqlite3_column_double(st_, c); }
    bool null_at(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
    std::string text_at(int c) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, c))) : std::string();
    }
    // The current row as a record keyed by column name.
    Json record() const {
        Json r = Json::object();
        const int n = sqlite3_column_count(st_);
        for (int c = 0; c < n; ++c) {
            const char* name = sqlite3_column_name(st_, c);
            switch (sqlite3_column_type(st_, c)) {
                case SQLITE_INTEGER: r[name] = int_at(c); break;
                case SQLITE_FLOAT: r[name] = real_at(c); break;
                case SQLITE_NULL: r[name] = nullptr; break;
                default: r[name] = text_at(c); break;
            }
        }
        return r;
    }

private:
    Stmt& check(int rc) {
        if (rc != SQLITE_OK) throw_sqlite(db_, rc);
        return *this;
    }
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
    StatementCache::Entry* entry_ = nullptr;  // null: a one-off, finalised here
};

// JSON text with non-ASCII characters as themselves. Throws for text that is
// not UTF-8, before anything is written.
std::string to_json_text(const Json& v) { return v.dump(); }

class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { Stmt(db_, "BEGIN IMMEDIATE").run(); }
    ~Transaction() {
        if (done_) return;
        try {
            Stmt(db_, "ROLLBACK").run();
        } catch (...) {
            // SQLite rolls back on its own after some failures: nothing is left to undo.
        }
    }
    void commit() {
        Stmt(db_, "COMMIT").run();
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

// ---- schema ----

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS customers (
  id INTEGER NOT NULL,
  customer_type TEXT NOT NULL,
  sort_key TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  synced_at REAL NOT NULL,
  PRIMARY KEY (id, customer_type, sort_key)
);
CREATE TABLE IF NOT EXISTS cache_blob (
  cache_key TEXT PRIMARY KEY,
  payload_json TEXT NOT NULL,
  synced_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS system_config (
  scope TEXT PRIMARY KEY,
  payload_json TEXT NOT NULL,
  synced_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS bet_keywords (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  payload_json TEXT NOT NULL,
  revision TEXT NOT NULL,
  synced_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS lottery_maps (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  zodiac_map_json TEXT NOT NULL,
  revision TEXT NOT NULL,
  synced_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  idempotency_key TEXT NOT NULL UNIQUE,
  domain TEXT NOT NULL,
  op TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  status TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NULL,
  created_at REAL NOT NULL,
  updated_at REAL NOT NULL,
  depends_on INTEGER NULL
);
CREATE TABLE IF NOT EXISTS local_drafts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  customer_id INTEGER NULL,
  customer_name TEXT NULL,
  content TEXT NOT NULL,
  updated_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outbox_status ON outbox (status, id);
)SQL";

// What the window asks of every waiting entry (was its send perhaps
// received, which order does an undo take back, how many orders it holds) is kept beside it in a table
// of its own, filled by triggers whatever writes the outbox (a change, a
// record applied at open): a count or an undo's look-up reads an index of
// that table, never the payloads. `row`: "" or "NEW.".
// How many orders an entry holds as the rows show them: a multi-buyer
// order one per segment, every other write one.
std::string outbox_orders_value(const std::string& row) {
    const std::string p = row + "payload_json";
    return "CASE WHEN " + row + "domain = 'bet' AND " + row + "op = 'submit_multi' AND json_valid(" + p + ") "
           "THEN MAX(1, COALESCE(json_array_length(" + p + ", '$.items'), 1)) ELSE 1 END";
}

std::string outbox_flag_values(const std::string& row) {
    const std::string p = row + "payload_json";
    const std::string v = "json_extract(" + p + ", '$.outcome_unknown')";
    // Truthy as the payload's readers take it (values::truthy).
    return row + "id, " + row + "domain, " + row + "status, "
           "CASE WHEN json_valid(" + p + ") THEN CASE json_type(" + p + ", '$.outcome_unknown') "
           "WHEN 'true' THEN 1 WHEN 'integer' THEN " + v + " <> 0 WHEN 'real' THEN " + v + " <> 0 "
           "WHEN 'text' THEN " + v + " <> '' WHEN 'array' THEN json_array_length(" + p + ", '$.outcome_unknown') > 0 "
           "WHEN 'object' THEN " + v + " <> '{}' ELSE 0 END ELSE 0 END, "
           "CASE WHEN " + row + "domain = 'bet' AND " + row + "op = 'undo' AND json_valid(" + p + ") "
           "THEN json_extract(" + p + ", '$.bet_raw_id') END, " + outbox_orders_value(row);
}

bool has_table(sqlite3* db, const char* name) {
    Stmt st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    st.bind(1, std::string(name));
    return st.step();
}

// A store sealed before the flags existed gets them at its open, from its
// entries. The flags' rows are counted in outbox_tally as they change, so
// that the status line's counts read a few rows however long the queue.
bool has_column(sqlite3* db, const char* table, const char* column) {
    Stmt st(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    st.bind(1, std::string(table)).bind(2, std::string(column));
    return st.step();
}

// True when it filled the flags or the tally from the entries.
bool set_up_outbox_flags(sqlite3* db) {
    const bool had_flags = has_table(db, "outbox_flags");
    const bool had_tally = has_table(db, "outbox_tally");
    exec(db,
         "CREATE TABLE IF NOT EXISTS outbox_flags ("
         "  id INTEGER PRIMARY KEY, domain TEXT NOT NULL, status TEXT NOT NULL,"
         "  unsure INTEGER NOT NULL, undo_of INTEGER NULL, orders INTEGER NOT NULL DEFAULT 1);"
         "CREATE TABLE IF NOT EXISTS outbox_tally ("
         "  domain TEXT NOT NULL, status TEXT NOT NULL, unsure INTEGER NOT NULL, n INTEGER NOT NULL,"
         "  orders INTEGER NOT NULL DEFAULT 0,"
         "  PRIMARY KEY (domain, status, unsure)) WITHOUT ROWID;"
         // The waiting undo of an order.
         "CREATE INDEX IF NOT EXISTS idx_outbox_flags_undo ON outbox_flags (undo_of, status) WHERE undo_of IS NOT NULL;"
         // A domain's page of one status, newest first.
         "CREATE INDEX IF NOT EXISTS idx_outbox_domain_status ON outbox (domain, status, id);");
    // The flags and the tally of a store sealed before they counted orders
    // get them from its entries.
    const bool flags_count_orders = !had_flags || has_column(db, "outbox_flags", "orders");
    if (!flags_count_orders) {
        exec(db, "ALTER TABLE outbox_flags ADD COLUMN orders INTEGER NOT NULL DEFAULT 1;");
        exec(db, ("UPDATE outbox_flags SET orders = (SELECT " + outbox_orders_value("outbox.") +
                  " FROM outbox WHERE outbox.id = outbox_flags.id) WHERE id IN (SELECT id FROM outbox);").c_str());
    }
    const bool tally_counts_orders = !had_tally || has_column(db, "outbox_tally", "orders");
    if (!tally_counts_orders) exec(db, "ALTER TABLE outbox_tally ADD COLUMN orders INTEGER NOT NULL DEFAULT 0;");
    // The tally's triggers as they are now (a store sealed with older ones gets these).
    exec(db,
         "DROP TRIGGER IF EXISTS outbox_tally_on_insert; DROP TRIGGER IF EXISTS outbox_tally_on_delete;"
         "DROP TRIGGER IF EXISTS outbox_tally_on_update;"
         "CREATE TRIGGER outbox_tally_on_insert AFTER INSERT ON outbox_flags BEGIN "
         "  INSERT INTO outbox_tally (domain, status, unsure, n, orders) VALUES (NEW.domain, NEW.status, NEW.unsure, 1, NEW.orders) "
         "  ON CONFLICT (domain, status, unsure) DO UPDATE SET n = n + 1, orders = orders + excluded.orders; END;"
         "CREATE TRIGGER outbox_tally_on_delete AFTER DELETE ON outbox_flags BEGIN "
         "  UPDATE outbox_tally SET n = n - 1, orders = orders - OLD.orders "
         "  WHERE domain = OLD.domain AND status = OLD.status AND unsure = OLD.unsure;"
         "  END;"
         "CREATE TRIGGER outbox_tally_on_update AFTER UPDATE OF domain, status, unsure, orders ON outbox_flags BEGIN "
         "  UPDATE outbox_tally SET n = n - 1, orders = orders - OLD.orders "
         "  WHERE domain = OLD.domain AND status = OLD.status AND unsure = OLD.unsure;"
         "  INSERT INTO outbox_tally (domain, status, unsure, n, orders) VALUES (NEW.domain, NEW.status, NEW.unsure, 1, NEW.orders) "
         "  ON CONFLICT (domain, status, unsure) DO UPDATE SET n = n + 1, orders = orders + excluded.orders; END;");
    // Never a REPLACE on the flags: its deletion would not be counted.
    const std::string put = "INSERT INTO outbox_flags (id, domain, status, unsure, undo_of, orders) ";
    if (!had_flags) exec(db, (put + "SELECT " + outbox_flag_values("") + " FROM outbox").c_str());
    if (!had_tally || !tally_counts_orders || !flags_count_orders)
        exec(db, "DELETE FROM outbox_tally;"
                 "INSERT INTO outbox_tally (domain, status, unsure, n, orders) "
                 "SELECT domain, status, unsure, COUNT(*), SUM(orders) FROM outbox_flags GROUP BY domain, status, unsure;");
    // An entry written again (a record applied at open replaces its row) is
    // put anew; a change that leaves its flags as they were (an order's lines
    // put in before its send) writes nothing, and its count stays untouched.
    const std::string put_new =
        put + "VALUES (" + outbox_flag_values("NEW.") + ") ON CONFLICT (id) DO UPDATE SET "
        "domain = excluded.domain, status = excluded.status, unsure = excluded.unsure, undo_of = excluded.undo_of, "
        "orders = excluded.orders "
        "WHERE domain IS NOT excluded.domain OR status IS NOT excluded.status OR unsure IS NOT excluded.unsure "
        "OR undo_of IS NOT excluded.undo_of OR orders IS NOT excluded.orders; END;";
    // (The first stores with flags put them by a deletion and an insertion;
    // the next ones left out the orders.)
    exec(db, "DROP TRIGGER IF EXISTS outbox_flags_on_insert; DROP TRIGGER IF EXISTS outbox_flags_on_change;"
             "DROP TRIGGER IF EXISTS outbox_flags_put_on_insert; DROP TRIGGER IF EXISTS outbox_flags_put_on_change;");
    exec(db, ("CREATE TRIGGER outbox_flags_put_on_insert AFTER INSERT ON outbox BEGIN " + put_new).c_str());
    exec(db, ("CREATE TRIGGER outbox_flags_put_on_change AFTER UPDATE OF payload_json, domain, op ON outbox "
              "BEGIN " + put_new).c_str());
    exec(db,
         "CREATE TRIGGER IF NOT EXISTS outbox_flags_on_status AFTER UPDATE OF status ON outbox "
         "BEGIN UPDATE outbox_flags SET status = NEW.status WHERE id = NEW.id; END;"
         "CREATE TRIGGER IF NOT EXISTS outbox_flags_on_delete AFTER DELETE ON outbox "
         "BEGIN DELETE FROM outbox_flags WHERE id = OLD.id; END;");
    return !had_flags || !had_tally || !tally_counts_orders || !flags_count_orders;
}

// ---- what the window reads of the waiting orders, kept with them ----
//
// The risk monitor's waiting amounts and a customer's waiting orders are
// read from tables kept by triggers as the orders wait and leave (a change,
// a record applied at open): a read costs the lottery's numbers or that
// customer's orders, never the queue. What an order holds is read by the
// two functions below, registered on the store's connection.

// The statuses an order waits in for these reads.
constexpr const char* kWaitingOrder = "('pending', 'failed', 'sending')";

// Amounts kept to the millionth as whole numbers: a sum is then the same
// whatever order the orders came and went in.
constexpr double kMicro = 1e6;
constexpr double kLargestAmount = 9e12;

std::string sql_text(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string();
}

// JSON text of `s` as the store's JSON writer gives it (UTF-8 as itself).
void put_json_text(std::string& out, const std::string& s) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[(c >> 4) & 15]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// outbox_entry_reads(op, payload_json): what an order adds to these reads,
// {"a": [[who, customer, lottery, number, micro], ...], "c": [customer, ...]}:
// its amounts, each key once (who 0 is the total), and the customers it
// names (its own or its segments', none and 0 left out), each once.
void sql_entry_reads(sqlite3_context* ctx, int, sqlite3_value** argv) {
    namespace ops = outbox_payloads;
    try {
        const std::string op = sql_text(argv[0]);
        // The payload read straight from SQLite's text (decode_payload's rule:
        // anything but a JSON record reads as an empty one).
        Json payload;
        {
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
            const std::size_t n = p ? static_cast<std::size_t>(sqlite3_value_bytes(argv[1])) : 0;
            if (n > 0) payload = Json::parse(p, p + n, nullptr, /*allow_exceptions=*/false);
            if (!payload.is_object()) payload = Json::object();
        }
        using Key = std::tuple<int, long long, std::string, std::string>;
        std::map<Key, long long> lines;
        std::set<Key> too_large;  // sums beyond a whole number of millionths: unreadable, never wrapped
        auto put = [&](int who, long long customer, const std::string& lottery, const std::string& number,
                       long long micro) {
            Key key{who, customer, lottery, number};
            long long& sum = lines[key];
            if (__builtin_add_overflow(sum, micro, &sum)) too_large.insert(std::move(key));
        };
        for (const risk_logic::QueuedAmount& a : risk_logic::queued_entry_amounts(op, payload)) {
            const int who = static_cast<int>(a.who);
            const bool readable = !a.lottery.empty() && std::isfinite(a.amount) && std::fabs(a.amount) < kLargestAmount;
            if (!readable) {
                put(who, a.customer, "", "", 0);
                put(0, 0, "", "", 0);
                continue;
            }
            const long long micro = std::llround(a.amount * kMicro);
            put(who, a.customer, a.lottery, a.number, micro);
            put(0, 0, a.lottery, a.number, micro);
        }
        for (const Key& key : too_large) {
            lines.erase(key);
            put(std::get<0>(key), std::get<1>(key), "", "", 0);
        }
        std::set<long long> ids;
        auto name = [&](const Json& record) {
            try {
                if (const long long id = ops::int_field(record, "customer_id"); id != 0) ids.insert(id);
            } catch (...) {
                // An id that is no whole number names no customer.
            }
        };
        if (op == ops::kSubmit) name(payload);
        if (const Json& items = values::get(payload, "items"); op == ops::kSubmitMulti && items.is_array())
            for (const Json& seg : items) name(seg);
        // Written out by hand, as the JSON writer would (this runs for every
        // write of a waiting order, and a tree of records costs more than its text).
        std::string text = "{\"a\":[";
        bool first = true;
        for (const auto& [key, micro] : lines) {
            if (!first) text.push_back(',');
            first = false;
            text += '[' + std::to_string(std::get<0>(key)) + ',' + std::to_string(std::get<1>(key)) + ',';
            put_json_text(text, std::get<2>(key));
            text.push_back(',');
            put_json_text(text, std::get<3>(key));
            text += ',' + std::to_string(micro) + ']';
        }
        text += "],\"c\":[";
        first = true;
        for (const long long id : ids) {
            if (!first) text.push_back(',');
            first = false;
            text += std::to_string(id);
        }
        text += "]}";
        sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (...) {
        sqlite3_result_error_nomem(ctx);
    }
}

void register_functions(sqlite3* db) {
    const int rc = sqlite3_create_function_v2(db, "outbox_entry_reads", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                              sql_entry_reads, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw_sqlite(db, rc);
}

// ---- what an open says while it fills tables ----

std::mutex g_open_words_mu;
std::function<void(const std::string&)> g_open_words_listener;  // guarded by g_open_words_mu
double g_open_words_after = 1.0;                                 // guarded by g_open_words_mu

// While it lives, the fill statements of an open on `db`: once the open has
// run a second (g_open_words_after), the listener hears what it is doing,
// once. A store sealed by an earlier version is filled so at its first open
// only: the open seals what it filled.
class FillWords {
public:
    explicit FillWords(sqlite3* db) : db_(db), start_(std::chrono::steady_clock::now()) {
        std::lock_guard lk(g_open_words_mu);
        after_ = g_open_words_after;
        listener_ = g_open_words_listener;
    }
    ~FillWords() {
        if (handler_set_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
    FillWords(const FillWords&) = delete;
    FillWords& operator=(const FillWords&) = delete;

    // Before each fill statement.
    void filling() {
        if (!listener_ || said_) return;
        check();
        if (!said_ && !handler_set_) {
            sqlite3_progress_handler(db_, 10000, &FillWords::on_progress, this);
            handler_set_ = true;
        }
    }

private:
    static int on_progress(void* self) {
        static_cast<FillWords*>(self)->check();
        return 0;
    }
    void check() {
        if (said_ || !listener_) return;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() < after_) return;
        said_ = true;
        try {
            listener_(kMsgOpenFilling);
        } catch (...) {
            // Words only: the open goes on.
        }
    }
    sqlite3* db_;
    std::chrono::steady_clock::time_point start_;
    double after_ = 1.0;
    std::function<void(const std::string&)> listener_;
    bool said_ = false;
    bool handler_set_ = false;
};

// A store sealed before these tables gets them at its open, from its
// entries; true when it did.
bool set_up_outbox_reads(sqlite3* db, FillWords& words) {
    const bool had_tables = has_table(db, "outbox_order_reads");
    const std::string w = kWaitingOrder;
    exec(db,
         // What each waiting order adds; the amounts' sums by (who, customer,
         // lottery, number) with how many orders add to each; the customers
         // each waiting order names.
         "CREATE TABLE IF NOT EXISTS outbox_order_reads (id INTEGER PRIMARY KEY, reads TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS outbox_amount_tally ("
         "  who INTEGER NOT NULL, customer INTEGER NOT NULL, lottery TEXT NOT NULL, number TEXT NOT NULL,"
         "  micro INTEGER NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (who, customer, lottery, number)) WITHOUT ROWID;"
         "CREATE TABLE IF NOT EXISTS outbox_order_customers ("
         "  customer INTEGER NOT NULL, id INTEGER NOT NULL, PRIMARY KEY (customer, id)) WITHOUT ROWID;"
         "CREATE INDEX IF NOT EXISTS idx_outbox_order_customers_id ON outbox_order_customers (id);");
    const std::string v = "json_extract(value, '$[";
    const std::string key = v + "0]'), " + v + "1]'), " + v + "2]'), " + v + "3]')";
    // SQLite gives a sum past 64 bits as a float: it is kept so (the key
    // reads as unreadable) until the key's last order leaves, never rounded back.
    auto count = [&](const char* row, const char* sign) {
        return std::string("INSERT INTO outbox_amount_tally (who, customer, lottery, number, micro, n) SELECT ") +
               key + ", " + sign + "json_extract(value, '$[4]'), " + sign + "1 FROM json_each(" + row +
               ".reads, '$.a') WHERE true ON CONFLICT (who, customer, lottery, number) DO UPDATE SET "
               "micro = CASE WHEN typeof(micro) = 'integer' THEN micro + excluded.micro ELSE micro END, "
               "n = n + excluded.n;";
    };
    // (A conflict clause inside a trigger gives way to the outer statement's: none is used.)
    const std::string put_customers = "DELETE FROM outbox_order_customers WHERE id = NEW.id; "
                                      "INSERT INTO outbox_order_customers (customer, id) SELECT value, NEW.id "
                                      "FROM json_each(NEW.reads, '$.c');";
    const std::string amounts_changed = "json_extract(OLD.reads, '$.a') IS NOT json_extract(NEW.reads, '$.a')";
    // The triggers as they are now: a store sealed with older ones gets these.
    // Each runs for every write of a waiting order, so none holds an IN list
    // or an IN subquery (each of which builds a table of its own at every
    // run) nor an INSERT from a SELECT into a table with triggers (which
    // copies the rows first): a sum that falls to nothing is deleted by its
    // own row's trigger (on its update alone: one on its insertion would
    // make each count an INSERT from a SELECT into a table with triggers),
    // and whether an entry waits is a WHEN of plain comparisons.
    std::string drops;
    for (const char* name : {"outbox_order_reads_in", "outbox_order_reads_out", "outbox_order_reads_amounts",
                             "outbox_order_reads_customers", "outbox_amount_tally_empty",
                             "outbox_reads_on_insert", "outbox_reads_on_change", "outbox_reads_on_status",
                             "outbox_reads_on_delete", "outbox_reads_put_on_insert", "outbox_reads_put_on_change",
                             "outbox_reads_drop_on_insert", "outbox_reads_drop_on_change", "outbox_reads_off_status"})
        drops += std::string("DROP TRIGGER IF EXISTS ") + name + ";";
    exec(db, drops.c_str());
    const std::string tally_key = "who = NEW.who AND customer = NEW.customer AND lottery = NEW.lottery AND number = NEW.number";
    exec(db, ("CREATE TRIGGER outbox_amount_tally_empty AFTER UPDATE OF n ON outbox_amount_tally WHEN NEW.n <= 0 BEGIN "
              "DELETE FROM outbox_amount_tally WHERE " + tally_key + "; END;"
              "CREATE TRIGGER outbox_order_reads_in AFTER INSERT ON outbox_order_reads BEGIN " + count("NEW", "") +
              " " + put_customers + " END;"
              "CREATE TRIGGER outbox_order_reads_out AFTER DELETE ON outbox_order_reads BEGIN " + count("OLD", "-") +
              " DELETE FROM outbox_order_customers WHERE id = OLD.id; END;"
              // Only what changed: an order's lines put in before its send, the same as queued, write nothing here.
              "CREATE TRIGGER outbox_order_reads_amounts AFTER UPDATE OF reads ON outbox_order_reads "
              "WHEN " + amounts_changed + " BEGIN " + count("OLD", "-") + " " + count("NEW", "") + " END;"
              "CREATE TRIGGER outbox_order_reads_customers AFTER UPDATE OF reads ON outbox_order_reads "
              "WHEN json_extract(OLD.reads, '$.c') IS NOT json_extract(NEW.reads, '$.c') BEGIN " + put_customers + " END;")
                 .c_str());
    auto waiting = [](const std::string& status) {
        return "(" + status + " = 'pending' OR " + status + " = 'failed' OR " + status + " = 'sending')";
    };
    // An entry written again (a record applied at open replaces its row,
    // which fires no deletion) is put over what it had.
    const std::string waits = "NEW.domain = 'bet' AND " + waiting("NEW.status");
    const std::string put = "BEGIN INSERT INTO outbox_order_reads (id, reads) VALUES (NEW.id, "
                            "outbox_entry_reads(NEW.op, NEW.payload_json)) ON CONFLICT (id) DO UPDATE SET "
                            "reads = excluded.reads WHERE reads IS NOT excluded.reads; END;";
    const std::string drop = "BEGIN DELETE FROM outbox_order_reads WHERE id = NEW.id; END;";
    // A claim or a send that fails leaves the order waiting: nothing to write.
    const std::string moved = "(" + waiting("OLD.status") + ") IS NOT (" + waiting("NEW.status") + ")";
    exec(db, ("CREATE TRIGGER outbox_reads_put_on_insert AFTER INSERT ON outbox WHEN " + waits + " " + put +
              "CREATE TRIGGER outbox_reads_drop_on_insert AFTER INSERT ON outbox WHEN NOT (" + waits + ") " + drop +
              "CREATE TRIGGER outbox_reads_put_on_change AFTER UPDATE OF payload_json, domain, op ON outbox "
              "WHEN " + waits + " " + put +
              "CREATE TRIGGER outbox_reads_drop_on_change AFTER UPDATE OF payload_json, domain, op ON outbox "
              "WHEN NOT (" + waits + ") " + drop +
              "CREATE TRIGGER outbox_reads_on_status AFTER UPDATE OF status ON outbox "
              "WHEN " + moved + " AND " + waits + " " + put +
              "CREATE TRIGGER outbox_reads_off_status AFTER UPDATE OF status ON outbox "
              "WHEN " + moved + " AND NOT (" + waits + ") " + drop +
              "CREATE TRIGGER outbox_reads_on_delete AFTER DELETE ON outbox BEGIN "
              "DELETE FROM outbox_order_reads WHERE id = OLD.id; END;")
                 .c_str());
    if (!had_tables) {
        words.filling();
        exec(db, ("INSERT INTO outbox_order_reads (id, reads) SELECT id, outbox_entry_reads(op, payload_json) FROM outbox "
                  "WHERE domain = 'bet' AND status IN " + w + ";")
                     .c_str());
    }
    return !had_tables;
}

// Guarded by g_lock: the last open filled tables from its entries (the image
// is then sealed at that open, so that the next one does not fill them again).
bool g_filled_at_open = false;

void _migrate(sqlite3* db) {
    FillWords words(db);
    Transaction tx(db);
    exec(db, kSchema);
    // Filled: rows were put in from the entries (tables made in a store with
    // nothing to fill them from change nothing to seal: such an image stays
    // as it is until a change).
    const int changes = sqlite3_total_changes(db);
    const bool made = set_up_outbox_flags(db);
    const bool made_reads = set_up_outbox_reads(db, words);
    if ((made || made_reads) && sqlite3_total_changes(db) != changes) g_filled_at_open = true;
    Stmt(db, "INSERT OR REPLACE INTO meta (key, value, updated_at) VALUES ('schema_version', ?1, ?2)")
        .bind(1, std::to_string(_SCHEMA_VERSION))
        .bind(2, now_seconds())
        .run();
    tx.commit();
}

// ---- loading ----

struct ConnCloser {
    void operator()(sqlite3* db) const { close_connection(db); }
};
using ConnPtr = std::unique_ptr<sqlite3, ConnCloser>;

std::string read_file_bytes(const fs::path& p) { return file_ops::read_whole_file(p, "cannot read sealed store"); }

// Hands `size` bytes from sqlite3_malloc64 (filled by `fill`) to the main
// database as its own resizable image.
template <class Fill>
void deserialize_into(sqlite3* db, std::size_t size, Fill fill) {
    // One spare byte so that even an empty image has a buffer of its own.
    auto* buf = static_cast<unsigned char*>(sqlite3_malloc64(size + 1));
    if (!buf) throw SqliteError(SQLITE_NOMEM, "out of memory loading the store");
    try {
        fill(buf);
    } catch (...) {
        OPENSSL_cleanse(buf, size);
        sqlite3_free(buf);
        throw;
    }
    int rc = sqlite3_deserialize(db, "main", buf, static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(size + 1),
                                 SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK) throw_sqlite(db, rc);  // SQLite has freed buf
}

ConnPtr _connect_memory_from_disk(const fs::path& sealed, const SecretBytes& key) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    ConnPtr db(raw);
    if (rc != SQLITE_OK) throw_sqlite(raw, rc);
    std::error_code ec;
    const bool has_image = fs::is_regular_file(sealed, ec) && fs::file_size(sealed, ec) > 0 && !ec;
    if (has_image) {
        const std::string blob = read_file_bytes(sealed);
        deserialize_into(db.get(), local_crypto::plaintext_size(blob), [&](unsigned char* out) {
            local_crypto::decrypt_blob_into(key.view(), blob, out);
        });
    } else {
        // An empty image: the store is then always a single buffer, which a
        // flush can seal without copying it first.
        deserialize_into(db.get(), 0, [](unsigned char*) {});
    }
    register_functions(db.get());
    _migrate(db.get());
    return db;
}

bool is_unreadable_image(const SqliteError& e) {
    const int primary = e.code() & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::string utc_stamp() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
}

// Renames the files of a pair that cannot be read (and its records file) to
// "<name>.unreadable-<time>" (one suffix for all, so they stay together).
// Returns the new paths.
std::vector<fs::path> move_pair_aside(const fs::path& sealed, const fs::path& key) {
    const std::string stamp = utc_stamp();
    std::string suffix;
    for (int n = 0;; ++n) {
        suffix = ".unreadable-" + stamp + (n ? "-" + std::to_string(n) : "");
        if (!fs::exists(sealed.string() + suffix) && !fs::exists(key.string() + suffix) &&
            !fs::exists(store_journal::path_for(sealed).string() + suffix))
            break;
    }
    std::vector<fs::path> moved;
    for (const fs::path& p : {sealed, key, store_journal::path_for(sealed)}) {
        if (!fs::exists(fs::symlink_status(p))) continue;
        fs::path to = p.string() + suffix;
        fs::rename(p, to);  // throws: then nothing fresh is opened over it
        moved.push_back(to);
    }
    if (const std::error_code ec = file_ops::sync_folder(sealed.parent_path()))
        qWarning("local store: the pair moved aside may be back after a power cut: %s", ec.message().c_str());
    return moved;
}

void set_scope(const QString& s) {
    std::lock_guard lk(g_scope_mu);
    g_scope = s;
}

std::atomic<std::uint64_t> g_generation{0};

constexpr const char* kEntryColumns =
    "id, idempotency_key, domain, op, payload_json, status, attempts, last_error, created_at, updated_at, depends_on";

std::string select_entries(const std::string& tail) {
    return std::string("SELECT ") + kEntryColumns + " FROM outbox " + tail;
}

// ---- the records file (store_records) ----
//
// The store numbers and frames the records under the store lock;
// store_records keeps the file, and syncs it with no store lock held.

constexpr const char* kJournalStoreKey = "journal_store";  // meta: whose records the image follows
constexpr const char* kJournalSeqKey = "journal_seq";      // meta: the last record the image holds

std::uint64_t g_journal_seq = 0;  // guarded by g_lock: the last record's number
std::string g_store_id;           // guarded by g_lock
std::optional<JournalReport> g_last_journal_report;     // guarded by g_scope_mu

std::string new_store_id() {
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) throw LocalCryptoError(kMsgNotSaved);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

// Under the store lock: the record of one change goes to the file (written,
// not yet synced); returns its number. Never throws: a record that cannot be
// written leaves the change to the next seal, and make_outbox_durable seals
// instead.
std::uint64_t journal_write(Json record) {
    if (g_store_id.empty() || g_key.empty()) return 0;
    const std::uint64_t seq = ++g_journal_seq;
    Json framed = Json::object();
    framed["store"] = g_store_id;
    framed["seq"] = seq;
    for (auto it = record.begin(); it != record.end(); ++it) framed[it.key()] = std::move(it.value());
    std::string bytes;
    try {
        bytes = store_journal::frame(g_key.view(), framed);
    } catch (const std::exception&) {
        bytes.clear();  // an empty frame is refused below, closing the file to records
    }
    store_records::append(seq, std::move(bytes));
    return seq;
}

// `status_as`: the status the record gives the entry in place of its own.
std::uint64_t journal_outbox_row(sqlite3* db, long long id, const char* status_as = nullptr) {
    static const std::string sql = select_entries("WHERE id = ?1");
    Stmt st(db, sql);
    st.bind(1, id);
    Json record = Json::object();
    record["table"] = "outbox";
    if (st.step()) {
        Json row = st.record();
        if (status_as) row["status"] = status_as;
        record["row"] = std::move(row);
    } else {
        record["delete"] = id;
    }
    return journal_write(std::move(record));
}

// ---- entries whose enqueue has not said yet ----
//
// From its insert until its enqueue says queued or failed, an entry waits as
// "enqueuing", which no claim and no listing takes: no pass sends what may
// yet be called failed. Its record and every image hold it as pending. An
// enqueue that finds no image holding it withdraws it first: no image holds
// it from then on (a seal that copied it before is copied again).

constexpr const char* kEnqueuing = "enqueuing";

std::mutex g_undecided_mu;  // taken last (under the store lock or the image write lock), nothing under it
std::set<std::pair<std::uint64_t, long long>> g_withdrawn;  // guarded by g_undecided_mu: (open, entry)
std::uint64_t g_withdrawals = 0;                            // guarded by g_undecided_mu

// Under the store lock, in the copy a seal writes: the undecided entries as
// pending, the withdrawn ones left out. Returns the withdrawals so far.
std::uint64_t settle_undecided_in(sqlite3* copy, std::uint64_t generation) {
    std::lock_guard u(g_undecided_mu);
    for (const auto& [gen, id] : g_withdrawn)
        if (gen == generation) Stmt(copy, "DELETE FROM outbox WHERE id = ?1").bind(1, id).run();
    Stmt(copy, "UPDATE outbox SET status = ?1 WHERE status = ?2")
        .bind(1, std::string(kPending))
        .bind(2, std::string(kEnqueuing))
        .run();
    return g_withdrawals;
}

void bind_value(Stmt& st, int at, const Json& v) {
    if (v.is_number_integer())
        st.bind(at, v.get<long long>());
    else if (v.is_number())
        st.bind(at, v.get<double>());
    else if (v.is_string())
        st.bind(at, v.get<std::string>());
    else
        st.bind(at, nullptr);
}

// One record applied to the image being opened; false when it names nothing known.
bool apply_record(sqlite3* db, const Json& r) {
    const std::string table = values::text_or_empty(values::get(r, "table"));
    if (table == "outbox") {
        if (r.contains("delete")) {
            Stmt(db, "DELETE FROM outbox WHERE id = ?1").bind(1, values::int_or(r["delete"], 0)).run();
            return true;
        }
        const Json& row = values::get(r, "row");
        if (!row.is_object() || !values::get(row, "id").is_number_integer()) return false;
        static const std::string sql = std::string("INSERT OR REPLACE INTO outbox (") + kEntryColumns +
                                       ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
        Stmt st(db, sql);
        int at = 1;
        for (const char* c : {"id", "idempotency_key", "domain", "op", "payload_json", "status", "attempts",
                              "last_error", "created_at", "updated_at", "depends_on"})
            bind_value(st, at++, values::get(row, c));
        st.run();
        return true;
    }
    if (table == "meta") {
        Stmt st(db, "INSERT OR REPLACE INTO meta (key, value, updated_at) VALUES (?1, ?2, ?3)");
        bind_value(st, 1, values::get(r, "key"));
        bind_value(st, 2, values::get(r, "value"));
        bind_value(st, 3, values::get(r, "updated_at"));
        st.run();
        return true;
    }
    return false;
}

std::optional<std::string> meta_text(sqlite3* db, const char* key) {
    Stmt st(db, "SELECT value FROM meta WHERE key = ?1");
    st.bind(1, std::string(key));
    if (!st.step()) return std::nullopt;
    return st.text_at(0);
}

// In the copy a seal writes: whose records it follows and the last one it holds.
void stamp_image(sqlite3* copy, const std::string& store_id, std::uint64_t seq) {
    const double now = now_seconds();
    for (const auto& [k, v] : {std::pair<const char*, std::string>{kJournalStoreKey, store_id},
                               std::pair<const char*, std::string>{kJournalSeqKey, std::to_string(seq)}})
        Stmt(copy, "INSERT OR REPLACE INTO meta (key, value, updated_at) VALUES (?1, ?2, ?3)")
            .bind(1, std::string(k))
            .bind(2, v)
            .bind(3, now)
            .run();
}

struct JournalAtOpen {
    JournalReport report;
    std::uint64_t last_seq = 0;
    bool usable = true;  // the file (if any) stays in use
    bool had_file = false;
};

// The records of `path` newer than the image in `db`, applied in order.
JournalAtOpen apply_journal(sqlite3* db, std::string_view key, const fs::path& path) {
    JournalAtOpen out;
    const std::string store = meta_text(db, kJournalStoreKey).value_or("");
    const std::uint64_t in_image = std::strtoull(meta_text(db, kJournalSeqKey).value_or("0").c_str(), nullptr, 10);
    out.last_seq = in_image;
    store_records::Found found = store_records::read_at_open(path, key);
    out.had_file = found.had_file;
    out.usable = found.usable;
    out.report.dropped = std::move(found.log);
    out.report.kept_aside = std::move(found.kept_aside);
    out.report.damaged = found.damaged_parts;
    std::vector<std::pair<std::uint64_t, const Json*>> newer;
    int foreign = 0;
    for (const Json& r : found.records) {
        const std::uint64_t seq = static_cast<std::uint64_t>(std::max<long long>(0, values::int_or(values::get(r, "seq"), 0)));
        if (store.empty() || values::text_or_empty(values::get(r, "store")) != store || seq == 0) {
            ++foreign;
            continue;
        }
        out.last_seq = std::max(out.last_seq, seq);
        if (seq > in_image) newer.emplace_back(seq, &r);  // the image holds the others already
    }
    if (foreign) out.report.dropped.push_back(std::to_string(foreign) + " records of another store left out");
    std::stable_sort(newer.begin(), newer.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!newer.empty()) {
        std::set<long long> entries;
        Transaction tx(db);
        for (const auto& [seq, r] : newer) {
            if (apply_record(db, *r)) {
                ++out.report.applied;
                if (values::text_or_empty(values::get(*r, "table")) == "outbox")
                    entries.insert(values::int_or(values::get(values::get(*r, "row"), "id"), 0));
            } else {
                out.report.dropped.push_back("record " + std::to_string(seq) + " names nothing known, left out");
            }
        }
        tx.commit();
        // The writes the records brought back that still wait to go.
        for (long long id : entries) {
            Stmt st(db, "SELECT 1 FROM outbox WHERE id = ?1 AND status IN ('pending', 'failed', 'sending')");
            st.bind(1, id);
            if (id > 0 && st.step()) ++out.report.queued_restored;
        }
    }
    return out;
}

// ---- saving trouble, said once ----

std::mutex g_problem_mu;
std::optional<std::string> g_save_problem;                   // guarded by g_problem_mu
std::function<void(const std::string&)> g_problem_listener;  // guarded by g_problem_mu

void note_save_failure(const std::string& why) {
    std::function<void(const std::string&)> tell;
    {
        std::lock_guard lk(g_problem_mu);
        if (g_save_problem) return;
        g_save_problem = why;
        tell = g_problem_listener;
    }
    if (tell) tell(why);
}

void note_saved() {
    std::lock_guard lk(g_problem_mu);
    g_save_problem.reset();
}

void reset_state() {
    g_conn.store(nullptr);
    g_generation.fetch_add(1);
    g_db_path.clear();
    g_key.wipe();
    g_dirty.store(false);
    g_store_id.clear();
    g_journal_seq = 0;
    store_records::stop(false);
    set_scope(QString());
}

std::vector<OutboxEntry> entries_of(Stmt& st) {
    std::vector<OutboxEntry> out;
    while (st.step()) out.push_back(st.record());
    return out;
}

long long count_where(const char* sql) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    Stmt st(db, sql);
    return st.step() ? st.int_at(0) : 0;
}

std::function<void(MirrorPoint)> g_write_hook;  // tests: see _set_mirror_write_hook_for_tests
void write_hook(MirrorPoint at) {
    if (g_write_hook) g_write_hook(at);
}

// The order of the writes of one mirror key is the order in which callers
// hand them over, whichever then gets a lock first: a write takes its place
// (a number) on entry, before any lock, and the copy in use of a key carries
// the place of the write that put it there. A write never replaces a copy
// of a later place; a write refused (made for an earlier open) never puts
// its place in use, so it cannot make a later write give way.
std::mutex g_places_mu;                                // guards the two below; taken after g_lock, never before
std::uint64_t g_places_given = 0;
int g_places_held = 0;                                 // writes under way
std::map<std::string, std::uint64_t> g_place_in_use;  // guarded by g_lock: order key -> place of its copy
// Guarded by g_lock: cache key prefix -> place of the latest clear of it.
std::map<std::string, std::uint64_t> g_clear_places;
// Guarded by g_lock: the changes of single rows made in a customer list
// (order key of the list) with their places, in the order they went in; a
// copy of the list handed over before one of them applies it when it goes in.
struct ListEdit {
    std::uint64_t place;
    std::function<void(sqlite3*, const std::string& half)> apply;
};
std::map<std::string, std::vector<ListEdit>> g_list_edits;

class Place {
public:
    Place() {
        {
            std::lock_guard lk(g_places_mu);
            number_ = ++g_places_given;
            ++g_places_held;
        }
        write_hook(MirrorPoint::handed_over);
    }
    ~Place() {
        std::lock_guard store(g_lock);
        std::lock_guard lk(g_places_mu);
        // With no write under way every later one comes after all kept here.
        if (--g_places_held == 0) {
            g_place_in_use.clear();
            g_clear_places.clear();
            g_list_edits.clear();
        }
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    std::uint64_t number() const { return number_; }
    // Under the store lock: the copy in use came from a write handed over
    // later, or (`cleared`: the cache key) a clear handed over later took it.
    bool superseded(const std::string& key, const std::string* cleared = nullptr) const {
        const auto it = g_place_in_use.find(key);
        if (it != g_place_in_use.end() && it->second > number_) return true;
        if (cleared)
            for (const auto& [prefix, place] : g_clear_places)
                if (place > number_ && cleared->compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    // Under the store lock, as this write's copy goes in use.
    void in_use(const std::string& key) const { g_place_in_use[key] = number_; }

private:
    std::uint64_t number_ = 0;
};

// One row written whole under the store lock, unless a later copy is in use
// or (`open_gen`) the store is no longer that open's: false then.
bool put_row(const std::string& order_key, const Place& place, std::optional<std::uint64_t> open_gen,
             const std::function<void(sqlite3*)>& write) {
    write_hook(MirrorPoint::before_store_lock);
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    if (open_gen && *open_gen != g_generation.load()) return false;
    if (place.superseded(order_key)) return true;
    write(db);
    place.in_use(order_key);
    _mark_dirty();
    return true;
}

bool put_single(const char* sql, const std::string& order_key, const std::string& key, const Json& payload,
                std::optional<std::uint64_t> open_gen) {
    // A copy for a store no longer open takes no place.
    if (open_gen && *open_gen != g_generation.load()) return false;
    const Place place;
    // Written out before the lock: a large reply takes long to turn into text.
    const std::string text = to_json_text(payload);
    return put_row(order_key, place, open_gen,
                   [&](sqlite3* db) { Stmt(db, sql).bind(1, key).bind(2, text).bind(3, now_seconds()).run(); });
}

std::optional<Synced> get_single(const char* sql, const std::string& key) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    Stmt st(db, sql);
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return Synced{Json::parse(st.text_at(0)), st.real_at(1)};
}

// `order_key`: the table's one row.
bool put_revisioned(const char* sql, const char* order_key, const Json& payload, const std::string& revision,
                    std::optional<std::uint64_t> open_gen) {
    if (open_gen && *open_gen != g_generation.load()) return false;
    const Place place;
    const std::string text = to_json_text(payload);
    return put_row(order_key, place, open_gen,
                   [&](sqlite3* db) { Stmt(db, sql).bind(1, text).bind(2, revision).bind(3, now_seconds()).run(); });
}

std::optional<SyncedRevision> get_revisioned(const char* sql) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    Stmt st(db, sql);
    if (!st.step()) return std::nullopt;
    return SyncedRevision{Json::parse(st.text_at(0)), st.null_at(1) ? std::string() : st.text_at(1), st.real_at(2)};
}

}  // namespace

// ---- life cycle ----

std::recursive_mutex& _lock() { return g_lock; }

bool is_open() { return g_conn.load() != nullptr; }
bool is_dirty() { return g_dirty.load(); }
std::uint64_t open_generation() { return g_generation.load(); }

QString current_scope() {
    std::lock_guard lk(g_scope_mu);
    return g_scope;
}

std::optional<OpenRecovery> last_open_recovery() {
    std::lock_guard lk(g_scope_mu);
    return g_last_recovery;
}

sqlite3* _require_conn() {
    sqlite3* db = g_conn.load();
    if (!db) throw LocalCryptoError(kMsgNotOpen);
    return db;
}

void _mark_dirty() { g_dirty.store(true); }

fs::path local_data_dir() {
    fs::path d = app_paths::app_dir() / "local_data";
    // Named durably: a store file in a folder a power cut takes back is lost with it.
    file_ops::create_folders_durably(d);
    return d;
}

QString _file_name_part(const QString& scope) {
    const QList<uint> cps = scope.toUcs4();
    std::u32string out;
    for (uint cp : cps) {
        if (out.size() == 64) break;
        const char32_t c = static_cast<char32_t>(cp);
        out.push_back(QChar::isLetterOrNumber(c) || c == U'-' || c == U'_' ? c : U'_');
    }
    return values::q(out);
}

std::pair<fs::path, fs::path> _paths_for_scope(const QString& scope) {
    const fs::path dir = local_data_dir();
    const QString part = _file_name_part(scope);
    return {dir / app_paths::from_qstring(QStringLiteral("cache_") + part + QStringLiteral(".db.enc")),
            dir / app_paths::from_qstring(QStringLiteral("cache_") + part + QStringLiteral(".key"))};
}

namespace {

constexpr const char* kScopeMetaKey = "store_scope";

bool has_image(const fs::path& sealed) {
    std::error_code ec;
    return fs::is_regular_file(sealed, ec) && fs::file_size(sealed, ec) > 0 && !ec;
}

// A store pair opened: its key and connection, what was done with an
// unreadable pair, and whether the store is new (nothing was in it).
struct OpenedPair {
    SecretBytes key;
    ConnPtr conn;
    std::optional<OpenRecovery> recovery;
    bool fresh = false;
};

OpenedPair open_pair(const fs::path& sealed, const fs::path& key_path) {
    OpenedPair out;
    auto attempt = [&] {
        out.key = local_crypto::load_or_create_data_key(key_path);
        out.conn = _connect_memory_from_disk(sealed, out.key);
    };
    auto recover = [&](const std::string& message) {
        out.key.wipe();
        out.conn.reset();
        OpenRecovery r;
        r.error = message;
        r.moved_aside = move_pair_aside(sealed, key_path);
        out.recovery = std::move(r);
        out.fresh = true;
        attempt();
    };

    std::error_code ec;
    const bool sealed_exists = fs::exists(fs::symlink_status(sealed, ec));
    const bool sealed_has_data = has_image(sealed);
    out.fresh = !sealed_has_data;
    if (sealed_exists && !fs::is_regular_file(sealed, ec)) {
        // A folder (or the like) in its place is no store; taking it for a
        // missing one would make every flush fail.
        recover(local_crypto::kMsgBadFormat);
    } else if (sealed_has_data && !fs::exists(fs::symlink_status(key_path))) {
        // The key of this file is gone: a new key would never open it.
        recover(local_crypto::kMsgDecryptFailed);
    } else {
        try {
            attempt();
        } catch (const LocalCryptoError& e) {
            if (!e.unreadable()) throw;
            recover(e.what());
        } catch (const SqliteError& e) {
            if (!is_unreadable_image(e)) throw;
            recover(e.what());
        }
    }
    return out;
}

std::optional<std::string> recorded_scope(sqlite3* db) { return meta_text(db, kScopeMetaKey); }

void record_scope(sqlite3* db, const QString& scope) {
    Stmt(db, "INSERT OR REPLACE INTO meta (key, value, updated_at) VALUES (?1, ?2, ?3)")
        .bind(1, std::string(kScopeMetaKey))
        .bind(2, scope.toStdString())
        .bind(3, now_seconds())
        .run();
}

}  // namespace

std::pair<fs::path, fs::path> _own_paths_for_scope(const QString& scope) {
    const fs::path dir = local_data_dir();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(scope.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString stem = QStringLiteral("cache_") + _file_name_part(scope) + QLatin1Char('_') + hash;
    return {dir / app_paths::from_qstring(stem + QStringLiteral(".db.enc")),
            dir / app_paths::from_qstring(stem + QStringLiteral(".key"))};
}

std::optional<OpenRecovery> open_store(const QString& scope_in) {
    QString scope = scope_in.isEmpty() ? QStringLiteral("default") : scope_in;
    scope = scope.trimmed();
    if (scope.isEmpty()) scope = QStringLiteral("default");

    std::lock_guard lk(g_lock);
    if (is_open() && current_scope() == scope) return std::nullopt;
    close_store();
    g_filled_at_open = false;
    // A saving trouble is the closed store's: this one starts with none, and
    // its own first failure is told (at its open's seal too).
    {
        std::lock_guard plk(g_problem_mu);
        g_save_problem.reset();
    }

    auto [sealed, key_path] = _paths_for_scope(scope);
    OpenedPair opened = open_pair(sealed, key_path);
    // Another scope that cleans to the same name owns that pair: this one
    // gets a pair of its own, named with a hash of the exact scope.
    if (auto owner = recorded_scope(opened.conn.get()); owner && *owner != scope.toStdString()) {
        opened = OpenedPair{};
        std::tie(sealed, key_path) = _own_paths_for_scope(scope);
        opened = open_pair(sealed, key_path);
    }
    // A store made now records whose it is; one made before stores recorded
    // their scope opens as it always did.
    if (opened.fresh && !recorded_scope(opened.conn.get())) record_scope(opened.conn.get(), scope);

    // The records written after the image was sealed, applied over it.
    const fs::path journal_path = store_journal::path_for(sealed);
    JournalAtOpen journal;
    try {
        journal = apply_journal(opened.conn.get(), opened.key.view(), journal_path);
    } catch (const std::exception& e) {
        journal = JournalAtOpen{};
        journal.usable = false;
        journal.had_file = true;
        journal.report.damaged = 1;
        journal.report.dropped.push_back(std::string("records not applied: ") + e.what());
        try {
            journal.report.kept_aside.push_back(store_records::keep_aside(journal_path, "unapplied", false));
        } catch (const std::exception&) {
        }
    }
    const std::optional<std::string> image_store = meta_text(opened.conn.get(), kJournalStoreKey);

    std::optional<OpenRecovery> recovery = std::move(opened.recovery);
    g_db_path = sealed;
    g_key = std::move(opened.key);
    // What the open filled is sealed at once, with what the records added.
    g_dirty.store(journal.report.applied > 0 || std::exchange(g_filled_at_open, false));
    set_scope(scope);
    g_conn.store(opened.conn.release());
    g_generation.fetch_add(1);
    g_store_id = image_store ? *image_store : new_store_id();
    g_journal_seq = journal.last_seq;
    // Records are read back only beside an image that names this store.
    store_records::start(journal_path, g_generation.load(), journal.usable, g_journal_seq,
                         image_store ? std::nullopt : std::optional<std::string>("本地库尚未封存"));
    {
        std::lock_guard slk(g_scope_mu);
        g_last_recovery = recovery;
        g_last_journal_report = journal.had_file ? std::optional<JournalReport>(journal.report) : std::nullopt;
    }
    if (recovery) {
        qWarning("local store: unreadable store of scope %s moved aside (%s)", qUtf8Printable(scope),
                 recovery->error.c_str());
    }
    for (const std::string& line : journal.report.dropped)
        qWarning("local store: records of scope %s: %s", qUtf8Printable(scope), line.c_str());
    try {
        outbox_reset_sending_to_pending();
    } catch (...) {
    }
    // An image that names its records, and holds what they added, at once:
    // from here on a queued write's own record is durable enough.
    if (!image_store || g_dirty.load()) {
        try {
            flush_store();
        } catch (const std::exception& e) {
            qWarning("local store: not sealed at open: %s", e.what());
        }
    }
    return recovery;
}

void set_open_progress_listener(std::function<void(const std::string&)> listener) {
    std::lock_guard lk(g_open_words_mu);
    g_open_words_listener = std::move(listener);
}

void _set_open_progress_after_for_tests(double seconds) {
    std::lock_guard lk(g_open_words_mu);
    g_open_words_after = seconds < 0 ? 1.0 : seconds;
}

std::optional<std::string> journal_report_notice(const JournalReport& report) {
    if (report.damaged == 0) return std::nullopt;
    std::string out = "上次退出前未封存的本地记录有一部分无法读取（原文件已另存一份在本地数据文件夹中）。\n";
    if (report.queued_restored > 0)
        out += "已恢复 " + std::to_string(report.queued_restored) + " 笔待写入的订单和修改，会照常发送。\n";
    else
        out += "没有恢复出待写入的订单或修改。\n";
    out += "无法读取的部分里可能有别的订单、撤销或修改：它们可能没有恢复，已撤销的订单也可能重新出现在待写入中。"
           "请到「记录」页核对今日最新的订单，再决定是否重新录入或撤销。";
    return out;
}

std::optional<JournalReport> last_journal_report() {
    std::lock_guard slk(g_scope_mu);
    return g_last_journal_report;
}

namespace {

// Sealed writes, one at a time and never an older image over a newer one.
// Lock order: the store lock may be held when taking g_write_mu, never the
// other way round (a writer holds no store lock while it writes).
std::mutex g_write_mu;
std::condition_variable g_write_cv;
std::mutex g_file_mu;  // held through one durable write
int g_writes_pending = 0;         // guarded by g_write_mu: images taken, not yet written or given up
std::uint64_t g_written_seq = 0;  // guarded by g_write_mu: the newest image on disk
std::uint64_t g_image_seq = 0;    // guarded by g_lock
std::uint64_t g_closed_sealed = 0;  // guarded by g_lock: the last open closed with all of it on disk

// Pages copied per turn of the store lock: about 2 MB, a millisecond or two.
constexpr int kPagesPerStep = 512;
constexpr std::chrono::microseconds kPauseBetweenSteps{1000};

// Waits until no image taken by a flush is still being sealed or written.
void wait_for_writes() {
    std::unique_lock w(g_write_mu);
    g_write_cv.wait(w, [] { return g_writes_pending == 0; });
}

// The image of the open store, copied into a connection of its own in
// bounded steps: the store lock is let go between two steps, so that a flush
// of a large store keeps other callers waiting for one step, not for the
// whole copy. Writes made between steps reach the copy too (same connection),
// so what it holds at the end is the store at that moment. Null when the
// store was closed meanwhile. `lk` holds the store lock on entry and on return.
ConnPtr copy_image(std::unique_lock<std::recursive_mutex>& lk, sqlite3* db) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    ConnPtr copy(raw);
    if (rc != SQLITE_OK) throw_sqlite(raw, rc);
    // The image's own triggers run on it too (a seal's changes to its copy).
    register_functions(copy.get());
    deserialize_into(copy.get(), 0, [](unsigned char*) {});  // one buffer, serialised without a copy
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", db, "main");
    if (!backup) throw_sqlite(copy.get(), sqlite3_errcode(copy.get()));
    struct Finish {
        sqlite3_backup*& b;
        ~Finish() {
            if (b) sqlite3_backup_finish(b);
        }
    } finish{backup};
    const std::uint64_t generation = g_generation.load();
    for (int steps = 0;; ++steps) {
        // A store written faster than it is copied would restart the copy
        // for ever: after enough steps the rest goes in one.
        const int pages = steps < 4096 ? kPagesPerStep : -1;
        rc = sqlite3_backup_step(backup, pages);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            sqlite3_backup_finish(backup);
            backup = nullptr;
            throw_sqlite(copy.get(), rc);
        }
        // Long enough for a caller woken by the unlock to take the lock: a
        // mutex is not handed over, an unlock and an at once lock again
        // would keep it.
        lk.unlock();
        std::this_thread::sleep_for(kPauseBetweenSteps);
        lk.lock();
        if (g_generation.load() != generation || g_conn.load() != db) return nullptr;  // closed meanwhile
    }
    rc = sqlite3_backup_finish(backup);
    backup = nullptr;
    if (rc != SQLITE_OK) throw_sqlite(copy.get(), rc);
    return copy;
}

}  // namespace

namespace {

std::function<void(const char*)> g_seal_step;  // tests: see _set_seal_step_hook_for_tests

void seal_step(const char* step) {
    if (g_seal_step) g_seal_step(step);
}

// A flush whose store was closed before it was sealed whole: the close has
// said so already (the window hears of it from a store open now, not this).
struct ClosedUnsealed : LocalCryptoError {
    using LocalCryptoError::LocalCryptoError;
};

// `of`: the open whose store is to be on disk (0: the one open at the call).
void seal_image(std::uint64_t of = 0) {
#ifdef SQLITE_OMIT_DESERIALIZE
    throw LocalCryptoError(kMsgNoSerialize);
#else
    // Closed since: only a close that sealed it whole leaves it on disk.
    auto closed_meanwhile = [&] {
        if (g_closed_sealed != of) throw ClosedUnsealed(kMsgNotOpen);
    };
    for (;;) {
        std::unique_lock lk(g_lock);
        sqlite3* db = g_conn.load();
        if (of == 0) {
            if (!db) return;
            of = g_generation.load();
        }
        if (!db || g_generation.load() != of) return closed_meanwhile();
        if (g_db_path.empty() || g_key.empty()) return;
        std::error_code ec;
        if (!g_dirty.load() && fs::is_regular_file(g_db_path, ec)) {
            seal_step("clean");
            // Nothing new since the last image; one still being written must
            // be on disk before this returns (a failed one marks the store
            // dirty again, and this flush then writes it). Decided under the
            // write lock, which a failed write marks the store dirty under.
            std::unique_lock w(g_write_mu);
            if (!g_dirty.load()) {
                if (g_writes_pending == 0) return;
                w.unlock();
                lk.unlock();
                wait_for_writes();
                continue;
            }
        }
        ConnPtr copy = copy_image(lk, db);
        if (!copy) return closed_meanwhile();
        // The image holds every record numbered up to here: they leave the
        // records file once it is on disk.
        const std::uint64_t journal_upto = g_journal_seq;
        const std::uint64_t generation = g_generation.load();
        stamp_image(copy.get(), g_store_id, journal_upto);
        const std::uint64_t withdrawals = settle_undecided_in(copy.get(), generation);
        // The copy is the store as of now: a change from here on marks it again.
        g_dirty.store(false);
        const std::uint64_t seq = ++g_image_seq;
        const fs::path path = g_db_path;
        const SecretBytes key(std::string(g_key.view()));
        {
            std::lock_guard w(g_write_mu);
            ++g_writes_pending;
        }
        lk.unlock();  // the caller may still hold it (close_store): then nothing interleaves anyway

        bool written = false;
        struct Done {
            std::uint64_t seq;
            bool& written;
            ~Done() {
                std::lock_guard w(g_write_mu);
                // A failed image that nothing newer replaced is still to be written.
                if (!written && seq > g_written_seq) g_dirty.store(true);
                --g_writes_pending;
                g_write_cv.notify_all();
            }
        } done{seq, written};
        sqlite3_int64 size = 0;
        unsigned char* image = sqlite3_serialize(copy.get(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
        unsigned char* own = nullptr;
        if (!image) {
            own = sqlite3_serialize(copy.get(), "main", &size, 0);
            if (!own) throw LocalCryptoError(kMsgSerializeFailed);
            image = own;
        }
        struct Wipe {
            unsigned char* p;
            sqlite3_int64 n;
            unsigned char* own;
            ~Wipe() {
                if (p) OPENSSL_cleanse(p, static_cast<std::size_t>(n));
                if (own) sqlite3_free(own);
            }
        } wipe{image, size, own};
        const std::string sealed = local_crypto::encrypt_blob(
            key.view(), std::string_view(reinterpret_cast<const char*>(image), static_cast<std::size_t>(size)));
        std::lock_guard file(g_file_mu);
        {
            std::lock_guard wl(g_write_mu);
            if (seq <= g_written_seq) {
                written = true;  // a newer image is on disk already
                return;
            }
        }
        {
            // An entry withdrawn since the copy may be in it: copied again
            // (this image counts as failed, and marks the store dirty).
            std::lock_guard u(g_undecided_mu);
            if (g_withdrawals != withdrawals) continue;
        }
        try {
            atomic_file::write_file_atomic(path, sealed, fs::path(path.string() + ".tmp"));
        } catch (const file_ops::NotDurable&) {
            // In place, perhaps not for good: the records it holds stay in their file.
            store_records::after_rename(generation, journal_upto);
            throw;
        }
        {
            std::lock_guard wl(g_write_mu);
            g_written_seq = std::max(g_written_seq, seq);
        }
        written = true;
        store_records::after_seal(generation, journal_upto);
        note_saved();
        return;
    }
#endif
}

}  // namespace

namespace {

void flush_open(std::uint64_t of) {
    try {
        seal_image(of);
    } catch (const ClosedUnsealed&) {
        throw;
    } catch (const std::exception& e) {
        // While the records take the queued writes, a failed seal keeps
        // nothing from the disk: the window hears of it when neither can.
        if (!store_records::takes_records()) note_save_failure(e.what());
        throw;
    }
}

}  // namespace

void flush_store() { flush_open(0); }

void make_outbox_durable() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lk(g_lock);
        if (!is_open()) throw LocalCryptoError(kMsgNotOpen);
        generation = g_generation.load();
    }
    if (store_records::sync(generation)) return;
    // The records cannot carry it now: the whole store is sealed instead (the
    // store of this open: a close meanwhile may not have sealed it).
    try {
        flush_open(generation);
    } catch (const std::exception& e) {
        throw LocalCryptoError(std::string(kMsgNotSaved) + "：" + e.what());
    }
}

std::optional<std::string> save_problem() {
    std::lock_guard lk(g_problem_mu);
    return g_save_problem;
}

void set_save_problem_listener(std::function<void(const std::string&)> listener) {
    std::lock_guard lk(g_problem_mu);
    g_problem_listener = std::move(listener);
}

void _set_journal_fault_hook_for_tests(std::function<void(std::string_view)> hook) {
    store_records::set_fault_hook(std::move(hook));
}

std::filesystem::path _journal_path() { return store_records::path(); }

void _set_seal_step_hook_for_tests(std::function<void(const char*)> hook) { g_seal_step = std::move(hook); }

void close_store() {
    std::lock_guard lk(g_lock);
    sqlite3* db = g_conn.load();
    if (db) {
        try {
            flush_store();
        } catch (const std::exception& e) {
            qWarning("local store: changes since the last seal are lost at close: %s", e.what());
        } catch (...) {
            qWarning("local store: changes since the last seal are lost at close");
        }
        // Another thread's image may still be on its way to the same file.
        wait_for_writes();
        // Sealed whole: the image alone holds everything, as before records existed.
        if (!g_dirty.load()) g_closed_sealed = g_generation.load();
        store_records::stop(!g_dirty.load());
        g_conn.store(nullptr);
        close_connection(db);
    }
    reset_state();
}

void wipe_store(const QString& scope) {
    std::lock_guard lk(g_lock);
    const QString target = scope.isEmpty() ? current_scope() : scope;
    if (is_open() && target == current_scope()) close_store();
    if (target.isEmpty()) return;
    // A scope that has a pair of its own (a colliding scope holds the pair of
    // the cleaned name) wipes only that one.
    auto [sealed, key_path] = _own_paths_for_scope(target);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(sealed, ec)) && !fs::exists(fs::symlink_status(key_path, ec)))
        std::tie(sealed, key_path) = _paths_for_scope(target);
    fs::remove(sealed, ec);
    fs::remove(key_path, ec);
    fs::remove(store_journal::path_for(sealed), ec);
}

// ---- outbox ----

namespace {
std::string status_marks(std::size_t n, int first) {
    std::string marks;
    for (std::size_t i = 0; i < n; ++i) marks += (i ? ", ?" : "?") + std::to_string(first + static_cast<int>(i));
    return marks;
}
}  // namespace

long long outbox_enqueue(const std::string& idempotency_key, const std::string& domain, const std::string& op,
                         const Json& payload, std::optional<long long> depends_on, const std::function<bool()>& admit) {
    const double now = now_seconds();
    std::unique_lock lk(g_lock);
    sqlite3* db = _require_conn();
    if (admit && !admit()) return 0;
    const std::string text = to_json_text(payload);
    // Seen by no pass until this says what became of it.
    Stmt(db,
         "INSERT INTO outbox (idempotency_key, domain, op, payload_json, status, attempts, last_error, created_at, "
         "updated_at, depends_on) VALUES (?1, ?2, ?3, ?4, ?7, 0, NULL, ?5, ?5, ?6)")
        .bind(1, idempotency_key)
        .bind(2, domain)
        .bind(3, op)
        .bind(4, text)
        .bind(5, now)
        .bind(6, depends_on)
        .bind(7, std::string(kEnqueuing))
        .run();
    const long long id = sqlite3_last_insert_rowid(db);
    _mark_dirty();
    const std::uint64_t seq = journal_outbox_row(db, id, kPending);
    const std::uint64_t generation = g_generation.load();
    // Under the store lock: the entry waits to go, or is gone.
    auto settle = [&](bool keep) {
        {
            std::lock_guard relock(g_lock);
            if (g_generation.load() == generation && g_conn.load() == db) {
                if (keep)
                    Stmt(db, "UPDATE outbox SET status = ?1 WHERE id = ?2 AND status = ?3")
                        .bind(1, std::string(kPending))
                        .bind(2, id)
                        .bind(3, std::string(kEnqueuing))
                        .run();
                else
                    Stmt(db, "DELETE FROM outbox WHERE id = ?1").bind(1, id).run();
                // Its record and the images say pending already; a removal
                // is no record: the file takes none until a seal, which holds
                // it. Either way the next seal writes it (an image of the
                // meantime may have left it out).
                _mark_dirty();
            }
            std::lock_guard u(g_undecided_mu);
            g_withdrawn.erase({generation, id});
        }
    };
    // On disk before the caller says it is queued; a write that cannot be
    // kept is not queued at all (it would be lost with the program).
    lk.unlock();
    std::string said;
    try {
        make_outbox_durable();
    } catch (const std::exception& e) {
        const std::string why = e.what();
        said = why.rfind(kMsgNotSaved, 0) == 0 ? why : std::string(kMsgNotSaved) + "：" + why;
    }
    if (said.empty()) {
        settle(true);
        return id;
    }
    // Another seal may have put an image holding it in place: then it is
    // queued (or may be). Asked with no image being written, and, when none
    // holds it, withdrawn before any other image can be.
    store_records::ImageHolds holds = store_records::ImageHolds::no;
    {
        std::lock_guard file(g_file_mu);
        holds = store_records::image_holds(generation, seq);
        if (holds == store_records::ImageHolds::no) {
            std::lock_guard u(g_undecided_mu);
            g_withdrawn.insert({generation, id});
            ++g_withdrawals;
        }
    }
    if (holds == store_records::ImageHolds::yes) {
        settle(true);
        return id;
    }
    if (holds == store_records::ImageHolds::perhaps) {
        settle(true);
        throw QueuedUnsure(id, said);
    }
    // Its record may be on the file: it is cut out first, and the entry goes
    // only once that cut is on disk (else the next open would bring back a
    // write the caller was told failed). "sealed": an image written since it
    // was withdrawn holds its record's place, without it.
    if (store_records::take_back(generation, seq) == store_records::TakenBack::unsure) {
        settle(true);
        throw QueuedUnsure(id, said);
    }
    settle(false);
    throw LocalCryptoError(said);
}

std::vector<OutboxEntry> outbox_list_pending(long long limit) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    static const std::string sql = select_entries("WHERE status IN ('pending', 'failed') ORDER BY id ASC LIMIT ?1");
    Stmt st(db, sql);
    st.bind(1, std::max(1LL, limit));
    return entries_of(st);
}

std::vector<long long> outbox_list_pending_ids(long long limit) {
    const long long lim = std::max(1LL, limit);
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    std::vector<long long> ids;
    {
        Stmt st(db, "SELECT id FROM outbox WHERE status = 'pending' ORDER BY id ASC LIMIT ?1");
        st.bind(1, lim);
        while (st.step()) ids.push_back(st.int_at(0));
    }
    if (static_cast<long long>(ids.size()) >= lim) return ids;
    Stmt st(db, "SELECT id FROM outbox WHERE status = 'failed' ORDER BY id ASC LIMIT ?1");
    st.bind(1, lim - static_cast<long long>(ids.size()));
    while (st.step()) ids.push_back(st.int_at(0));
    return ids;
}

bool outbox_try_claim(long long row_id, std::string* was) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    if (was) {
        Stmt st(db, "SELECT status FROM outbox WHERE id = ?1");
        st.bind(1, row_id);
        *was = st.step() ? st.text_at(0) : std::string();
    }
    Stmt(db, "UPDATE outbox SET status = 'sending', updated_at = ?1 WHERE id = ?2 AND status IN ('pending', 'failed')")
        .bind(1, now_seconds())
        .bind(2, row_id)
        .run();
    const bool claimed = sqlite3_changes(db) == 1;
    _mark_dirty();
    return claimed;
}

void outbox_record_entry(long long row_id) {
    std::lock_guard lk(g_lock);
    journal_outbox_row(_require_conn(), row_id);
}

int outbox_reset_sending_to_pending() {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    // An entry is sealed "sending" before its request goes out, so one found
    // so at open may be on the server: it waits marked as such, for its
    // replay under its key, and is never taken for unsent.
    std::vector<std::pair<long long, std::string>> found;
    {
        Stmt st(db, "SELECT id, payload_json FROM outbox WHERE status = 'sending'");
        while (st.step()) found.emplace_back(st.int_at(0), st.text_at(1));
    }
    if (found.empty()) return 0;
    const double now = now_seconds();
    for (const auto& [id, text] : found) {
        // A payload that is no JSON record is kept as it is: its replay fails on it anyway.
        Json payload = text.empty() ? Json::object() : Json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (payload.is_object()) payload[outbox_payloads::kOutcomeUnknown] = true;
        Stmt(db, "UPDATE outbox SET status = 'pending', last_error = ?1, payload_json = ?2, updated_at = ?3 "
                 "WHERE id = ?4")
            .bind(1, std::string(kMsgSendInterrupted))
            .bind(2, payload.is_object() ? to_json_text(payload) : text)
            .bind(3, now)
            .bind(4, id)
            .run();
        journal_outbox_row(db, id);
    }
    _mark_dirty();
    return static_cast<int>(found.size());
}

std::optional<OutboxEntry> outbox_get(long long row_id) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    static const std::string sql = select_entries("WHERE id = ?1");
    Stmt st(db, sql);
    st.bind(1, row_id);
    if (!st.step()) return std::nullopt;
    return st.record();
}

std::vector<OutboxEntry> outbox_list_domain(const std::string& domain, const std::vector<std::string>& statuses) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    if (statuses.empty()) return {};
    // The domain's index: the customer writes cost themselves, not the orders queued beside them.
    Stmt st(db, select_entries("INDEXED BY idx_outbox_domain_status WHERE domain = ?1 AND status IN (" +
                               status_marks(statuses.size(), 2) + ") ORDER BY id DESC"));
    st.bind(1, domain);
    for (std::size_t i = 0; i < statuses.size(); ++i) st.bind(static_cast<int>(i) + 2, statuses[i]);
    return entries_of(st);
}

std::vector<OutboxEntry> outbox_list_domain_page(const std::string& domain, const std::vector<std::string>& statuses,
                                                 std::size_t limit, std::optional<long long> before_id) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    if (statuses.empty() || limit == 0) return {};
    const long long lim = static_cast<long long>(std::min<std::size_t>(limit, std::size_t(1) << 62));
    // One status at a time, each read newest first from its index and only
    // as far as the page goes: a page costs its rows, not the queue behind it.
    std::vector<long long> ids;
    std::vector<std::string> seen;
    for (const std::string& status : statuses) {
        if (std::find(seen.begin(), seen.end(), status) != seen.end()) continue;
        seen.push_back(status);
        Stmt st(db, "SELECT id FROM outbox WHERE domain = ?1 AND status = ?2 AND id < ?3 ORDER BY id DESC LIMIT ?4");
        st.bind(1, domain).bind(2, status).bind(3, before_id.value_or(std::numeric_limits<long long>::max())).bind(4, lim);
        while (st.step()) ids.push_back(st.int_at(0));
    }
    std::sort(ids.begin(), ids.end(), std::greater<>());
    if (static_cast<long long>(ids.size()) > lim) ids.resize(static_cast<std::size_t>(lim));
    static const std::string sql = select_entries("WHERE id = ?1");
    std::vector<OutboxEntry> out;
    out.reserve(ids.size());
    for (long long id : ids) {
        Stmt st(db, sql);
        st.bind(1, id);
        if (st.step()) out.push_back(st.record());
    }
    return out;
}

WaitingCounts outbox_waiting_counts(const std::vector<std::string>& domains) {
    WaitingCounts counts;
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    if (domains.empty()) return counts;
    std::string marks;
    for (std::size_t i = 0; i < domains.size(); ++i) marks += i ? ", ?" : "?";
    // The tally's few rows, not the entries; orders as the rows show them.
    Stmt st(db, "SELECT status, unsure, SUM(orders) FROM outbox_tally WHERE status IN ('pending', 'failed', 'conflict') "
                "AND domain IN (" + marks + ") GROUP BY status, unsure");
    for (std::size_t i = 0; i < domains.size(); ++i) st.bind(static_cast<int>(i) + 1, domains[i]);
    while (st.step()) {
        const long long n = st.int_at(2);
        if (st.text_at(0) == kConflict)
            counts.refused += n;
        else if (st.int_at(1) != 0)
            counts.unconfirmed += n;
        else
            counts.unsent += n;
    }
    return counts;
}

bool outbox_undo_waits(long long bet_raw_id, const std::vector<std::string>& statuses) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    if (statuses.empty()) return false;
    Stmt st(db, "SELECT 1 FROM outbox_flags INDEXED BY idx_outbox_flags_undo WHERE undo_of = ?1 AND status IN (" + status_marks(statuses.size(), 2) +
                    ") LIMIT 1");
    st.bind(1, bet_raw_id);
    for (std::size_t i = 0; i < statuses.size(); ++i) st.bind(static_cast<int>(i) + 2, statuses[i]);
    return st.step();
}

std::vector<long long> outbox_undo_targets(const std::vector<std::string>& statuses) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    std::vector<long long> out;
    if (statuses.empty()) return out;
    // The undos' index alone: the planner, left to itself, would walk every waiting entry by status.
    Stmt st(db, "SELECT DISTINCT undo_of FROM outbox_flags INDEXED BY idx_outbox_flags_undo "
                "WHERE undo_of IS NOT NULL AND undo_of > 0 AND status IN (" +
                    status_marks(statuses.size(), 1) + ") ORDER BY undo_of");
    for (std::size_t i = 0; i < statuses.size(); ++i) st.bind(static_cast<int>(i) + 1, statuses[i]);
    while (st.step()) out.push_back(st.int_at(0));
    return out;
}

// From the tally the status line reads: its few rows, not the entries.
long long outbox_count_pending() {
    return count_where("SELECT TOTAL(n) FROM outbox_tally WHERE status IN ('pending', 'failed', 'conflict')");
}

long long outbox_count_replayable() {
    return count_where("SELECT TOTAL(n) FROM outbox_tally WHERE status IN ('pending', 'failed')");
}

std::vector<OutboxEntry> outbox_list_customer_orders(long long customer_id, const std::vector<std::string>& statuses,
                                                     std::size_t limit, std::optional<long long> before_id) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    if (statuses.empty() || limit == 0) return {};
    const long long lim = static_cast<long long>(std::min<std::size_t>(limit, std::size_t(1) << 62));
    std::string cols;
    for (std::string_view rest = kEntryColumns; !rest.empty();) {
        const std::size_t comma = rest.find(", ");
        cols += (cols.empty() ? "o." : ", o.") + std::string(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    // The customer's index first, newest first, each entry then by its id.
    Stmt st(db, "SELECT " + cols + " FROM outbox_order_customers AS c CROSS JOIN outbox AS o ON o.id = c.id "
                "WHERE c.customer = ?1 AND c.id < ?2 AND o.status IN (" + status_marks(statuses.size(), 4) +
                ") ORDER BY c.id DESC LIMIT ?3");
    st.bind(1, customer_id).bind(2, before_id.value_or(std::numeric_limits<long long>::max())).bind(3, lim);
    for (std::size_t i = 0; i < statuses.size(); ++i) st.bind(static_cast<int>(i) + 4, statuses[i]);
    return entries_of(st);
}

WaitingAmounts outbox_waiting_amounts(std::optional<long long> customer_id) {
    WaitingAmounts out;
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    std::map<std::pair<std::string, std::string>, long long> sums;
    auto read = [&](int who, long long customer) {
        Stmt st(db, "SELECT lottery, number, micro, typeof(micro) = 'integer' FROM outbox_amount_tally "
                    "WHERE who = ?1 AND customer = ?2");
        st.bind(1, static_cast<long long>(who)).bind(2, customer);
        while (st.step()) {
            std::string lottery = st.text_at(0);
            // A sum past what a whole number of millionths holds (the tally's
            // own is kept as SQLite's float then) is unreadable, never wrapped.
            if (lottery.empty() || st.int_at(3) == 0) {
                out.unreadable = true;
                continue;
            }
            long long& sum = sums[{std::move(lottery), st.text_at(1)}];
            if (__builtin_add_overflow(sum, st.int_at(2), &sum)) out.unreadable = true;
        }
    };
    if (!customer_id) {
        read(0, 0);
    } else {
        read(static_cast<int>(risk_logic::QueuedFor::customer), *customer_id);
        read(static_cast<int>(risk_logic::QueuedFor::every_customer), 0);
        // An order whose customer cannot be read may be this one's.
        Stmt st(db, "SELECT 1 FROM outbox_amount_tally WHERE who = ?1 LIMIT 1");
        st.bind(1, static_cast<long long>(risk_logic::QueuedFor::unknown_customer));
        if (st.step()) out.unreadable = true;
    }
    out.amounts.reserve(sums.size());
    for (const auto& [key, micro] : sums)
        out.amounts.push_back(WaitingAmount{key.first, key.second, static_cast<double>(micro) / kMicro});
    return out;
}

void outbox_update(long long row_id, const std::string& status, const std::optional<std::string>& last_error,
                   bool bump_attempts) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    const char* sql = bump_attempts
                          ? "UPDATE outbox SET status = ?1, last_error = ?2, updated_at = ?3, attempts = attempts + 1 "
                            "WHERE id = ?4"
                          : "UPDATE outbox SET status = ?1, last_error = ?2, updated_at = ?3 WHERE id = ?4";
    Stmt(db, sql).bind(1, status).bind(2, last_error).bind(3, now_seconds()).bind(4, row_id).run();
    _mark_dirty();
    journal_outbox_row(db, row_id);
}

void outbox_replace_payload(long long row_id, const Json& payload) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    const std::string text = to_json_text(payload);
    Stmt(db, "UPDATE outbox SET payload_json = ?1, updated_at = ?2 WHERE id = ?3")
        .bind(1, text)
        .bind(2, now_seconds())
        .bind(3, row_id)
        .run();
    _mark_dirty();
    journal_outbox_row(db, row_id);
}

void outbox_delete(long long row_id) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    Stmt(db, "DELETE FROM outbox WHERE id = ?1").bind(1, row_id).run();
    _mark_dirty();
    journal_outbox_row(db, row_id);
}

// ---- drafts ----

long long draft_save(const std::string& kind, const std::string& content, std::optional<long long> customer_id,
                     const std::string& customer_name, std::optional<long long> draft_id) {
    const double now = now_seconds();
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    if (draft_id && *draft_id != 0) {
        Stmt(db,
             "UPDATE local_drafts SET kind = ?1, customer_id = ?2, customer_name = ?3, content = ?4, updated_at = ?5 "
             "WHERE id = ?6")
            .bind(1, kind)
            .bind(2, customer_id)
            .bind(3, customer_name)
            .bind(4, content)
            .bind(5, now)
            .bind(6, *draft_id)
            .run();
        _mark_dirty();
        return *draft_id;
    }
    Stmt(db,
         "INSERT INTO local_drafts (kind, customer_id, customer_name, content, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, kind)
        .bind(2, customer_id)
        .bind(3, customer_name)
        .bind(4, content)
        .bind(5, now)
        .run();
    const long long id = sqlite3_last_insert_rowid(db);
    _mark_dirty();
    return id;
}

std::vector<Json> draft_list(const std::string& kind) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    // Same instant: the later draft first.
    Stmt st(db,
            "SELECT id, kind, customer_id, customer_name, content, updated_at FROM local_drafts WHERE kind = ?1 "
            "ORDER BY updated_at DESC, id DESC");
    st.bind(1, kind);
    std::vector<Json> out;
    while (st.step()) out.push_back(st.record());
    return out;
}

void draft_delete(long long draft_id) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    Stmt(db, "DELETE FROM local_drafts WHERE id = ?1").bind(1, draft_id).run();
    _mark_dirty();
}

// ---- mirrors ----

std::optional<std::string> meta_get(const std::string& key) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    Stmt st(db, "SELECT value FROM meta WHERE key = ?1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return st.text_at(0);
}

std::vector<std::pair<std::string, std::string>> meta_with_prefix(const std::string& prefix) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    // substr instead of LIKE: "_" and "%" in the prefix are plain characters.
    Stmt st(db, "SELECT key, value FROM meta WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key");
    st.bind(1, prefix);
    std::vector<std::pair<std::string, std::string>> out;
    while (st.step()) out.emplace_back(st.text_at(0), st.text_at(1));
    return out;
}

void meta_set(const std::string& key, const std::string& value) {
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    const double now = now_seconds();
    Stmt(db, "INSERT OR REPLACE INTO meta (key, value, updated_at) VALUES (?1, ?2, ?3)")
        .bind(1, key)
        .bind(2, value)
        .bind(3, now)
        .run();
    _mark_dirty();
    // The outbox reads some (a customer's server id): kept with its records.
    journal_write(Json{{"table", "meta"}, {"key", key}, {"value", value}, {"updated_at", now}});
}

namespace {

// A large mirror is kept under one of two keys: its own (a customer list's
// `sort_key`, a cache entry's key) or that with kOtherHalf; a meta row names
// the one in use (none: its own, as stores made before had it). A new copy is
// written into the other one a step at a time and then named in one small
// statement, so that a list of 100,000 customers or a 10 MB reply never holds
// the store lock for long and readers see the old copy or the new one, whole.
constexpr const char* kOtherHalf = "\x1f" "b";
constexpr int kMirrorRowsPerStep = 4000;
// Bytes of a text written per step; a shorter text goes in one statement.
constexpr std::size_t kMirrorBytesPerStep = std::size_t{1} << 20;
// The mirror write that goes a step at a time; one at a time.
std::mutex g_mirror_mu;
// Bumped (under the store lock) when a customer list in use changes or
// another one takes over: a read in steps then starts again.
std::atomic<std::uint64_t> g_list_changes{0};

std::string half_in_use(sqlite3* db, const std::string& meta_key, const std::string& own) {
    Stmt st(db, "SELECT value FROM meta WHERE key = ?1");
    st.bind(1, meta_key);
    return st.step() ? st.text_at(0) : own;
}

std::function<void()> g_step_hook;  // tests: runs between two steps, without the store lock

// Guarded by g_lock: the writes in steps under way, by order key, with their
// places (a clear handed over before one of them leaves its rows alone).
std::multimap<std::string, std::uint64_t> g_stepping;

// One write of a large mirror, holding the store lock from its start. When
// another such write is under way it cannot go in steps (that one needs the
// lock this caller may hold, so it is never waited for) and goes whole into
// the half in use. A copy goes in use only over one handed over before it
// (`Place`): a write in steps gives way to a later one that went in whole
// meanwhile, and an earlier one that goes in whole meanwhile gives way to it.
class HalfWrite {
public:
    // `cleared`: the cache key of an entry, whose clears count as later copies.
    HalfWrite(const Place& place, std::string meta_key, const std::string& own,
              std::optional<std::string> cleared = std::nullopt)
        : place_(place),
          mirror_(g_mirror_mu, std::try_to_lock),
          hooked_((write_hook(MirrorPoint::before_store_lock), true)),
          lk_(g_lock),
          db_(_require_conn()),
          generation_(g_generation.load()),
          meta_key_(std::move(meta_key)),
          in_use_(half_in_use(db_, meta_key_, own)),
          target_(in_use_ == own ? own + kOtherHalf : own),
          cleared_(std::move(cleared)) {
        if (stepped()) stepping_ = g_stepping.emplace(meta_key_, place_.number());
    }
    ~HalfWrite() {
        if (stepping_) g_stepping.erase(*stepping_);  // the store lock is still held here
    }
    HalfWrite(const HalfWrite&) = delete;
    HalfWrite& operator=(const HalfWrite&) = delete;

    sqlite3* db() const { return db_; }
    std::uint64_t generation() const { return generation_; }
    bool stepped() const { return mirror_.owns_lock(); }
    const std::string& in_use() const { return in_use_; }
    // The half a stepped write fills.
    const std::string& target() const { return target_; }

    // The lock let go between two steps (a pause, so that a waiting caller
    // gets it); false when the store was closed or replaced meanwhile.
    bool next_step() {
        lk_.unlock();
        if (g_step_hook) g_step_hook();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        lk_.lock();
        return g_generation.load() == generation_ && g_conn.load() == db_;
    }
    // A copy handed over after this one is in use: this one never goes in.
    bool superseded() const { return place_.superseded(meta_key_, cleared_ ? &*cleared_ : nullptr); }
    const Place& place() const { return place_; }
    const std::string& meta_key() const { return meta_key_; }
    // This copy went whole into the half in use.
    void went_in_whole() const { place_.in_use(meta_key_); }
    // The new copy takes over here, whole.
    void take_over(double now) {
        place_.in_use(meta_key_);
        g_list_changes.fetch_add(1);
        Stmt(db_, "INSERT OR REPLACE INTO meta (key, value, updated_at) VALUES (?1, ?2, ?3)")
            .bind(1, meta_key_)
            .bind(2, target_)
            .bind(3, now)
            .run();
        _mark_dirty();
    }

private:
    const Place& place_;
    std::unique_lock<std::mutex> mirror_;
    bool hooked_;  // the test hook ran before the store lock
    std::unique_lock<std::recursive_mutex> lk_;
    sqlite3* db_;
    std::uint64_t generation_;
    std::string meta_key_, in_use_, target_;
    std::optional<std::string> cleared_;
    std::optional<std::multimap<std::string, std::uint64_t>::iterator> stepping_;
};

// Applies to `half` the row changes of the list that were handed over after
// `place`, in the order of their places: the copy going in is older than them.
void apply_later_edits(sqlite3* db, const std::string& meta_key, const Place& place, const std::string& half) {
    const auto it = g_list_edits.find(meta_key);
    if (it == g_list_edits.end()) return;
    std::vector<const ListEdit*> later;
    for (const ListEdit& e : it->second)
        if (e.place > place.number()) later.push_back(&e);
    std::sort(later.begin(), later.end(), [](const ListEdit* a, const ListEdit* b) { return a->place < b->place; });
    for (const ListEdit* e : later) e->apply(db, half);
}

std::string list_meta_key(const std::string& customer_type, const std::string& sort_key) {
    return "customers_list:" + customer_type + "\x1f" + sort_key;
}

std::string stored_sort_key(sqlite3* db, const std::string& customer_type, const std::string& sort_key) {
    return half_in_use(db, list_meta_key(customer_type, sort_key), sort_key);
}

constexpr const char* kCacheMetaPrefix = "cache_blob:";

}  // namespace

void _set_mirror_step_hook_for_tests(std::function<void()> hook) { g_step_hook = std::move(hook); }
void _set_mirror_write_hook_for_tests(std::function<void(MirrorPoint)> hook) { g_write_hook = std::move(hook); }

bool put_customers(const std::string& customer_type, const std::string& sort_key, const Json& rows,
                   std::optional<std::uint64_t> open_gen) {
    // A list for a store no longer open takes no place.
    if (open_gen && *open_gen != g_generation.load()) return false;
    const Place place;
    const double now = now_seconds();
    if (!rows.is_array() && !rows.is_null()) throw std::invalid_argument("customer rows must be a list");
    // Read and written out before the lock: a list of 100,000 customers takes
    // longer to turn into text than to store.
    std::vector<std::pair<long long, std::string>> records;
    if (rows.is_array()) records.reserve(rows.size());
    for (const Json& rec : rows.is_array() ? rows : Json::array()) {
        if (!rec.is_object()) throw std::invalid_argument("customer row is not a record");
        const Json& idv = values::get(rec, "id");
        long long id = 0;
        if (!idv.is_null() && !(idv.is_string() && idv.get_ref<const std::string&>().empty())) {
            auto parsed = values::to_int(idv);
            if (!parsed) throw std::invalid_argument("customer id is not a whole number: " + values::text_form(idv));
            id = *parsed;
        }
        if (id == 0) continue;
        records.emplace_back(id, to_json_text(rec));
    }

    HalfWrite w(place, list_meta_key(customer_type, sort_key), sort_key);
    sqlite3* db = w.db();
    if (open_gen && *open_gen != w.generation()) return false;
    // A list handed over later is in use already: this one is dropped.
    if (w.superseded()) return true;
    auto insert_into = [&](const std::string& key, std::size_t from, std::size_t to) {
        Stmt ins(db,
                 "INSERT OR REPLACE INTO customers (id, customer_type, sort_key, payload_json, synced_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)");
        for (std::size_t at = from; at < to; ++at) {
            ins.reset();
            ins.bind(1, records[at].first).bind(2, customer_type).bind(3, key).bind(4, records[at].second).bind(5, now);
            ins.run();
        }
    };
    if (!w.stepped()) {
        Transaction tx(db);
        Stmt(db, "DELETE FROM customers WHERE customer_type = ?1 AND sort_key = ?2")
            .bind(1, customer_type)
            .bind(2, w.in_use())
            .run();
        insert_into(w.in_use(), 0, records.size());
        apply_later_edits(db, w.meta_key(), place, w.in_use());
        tx.commit();
        w.went_in_whole();
        g_list_changes.fetch_add(1);
        _mark_dirty();
        return true;
    }
    auto clear = [&](const std::string& key) {
        for (;;) {
            Stmt(db,
                 "DELETE FROM customers WHERE rowid IN (SELECT rowid FROM customers WHERE customer_type = ?1 AND "
                 "sort_key = ?2 LIMIT ?3)")
                .bind(1, customer_type)
                .bind(2, key)
                .bind(3, static_cast<long long>(kMirrorRowsPerStep))
                .run();
            _mark_dirty();
            if (sqlite3_changes(db) < kMirrorRowsPerStep) return true;
            if (!w.next_step()) return false;
        }
    };
    if (!clear(w.target())) return false;
    for (std::size_t at = 0; at < records.size();) {
        if (!w.next_step()) return false;
        if (w.superseded()) break;
        const std::size_t end = std::min(records.size(), at + kMirrorRowsPerStep);
        Transaction tx(db);
        insert_into(w.target(), at, end);
        tx.commit();
        _mark_dirty();
        at = end;
    }
    if (!w.next_step()) return false;
    if (w.superseded()) {
        // A newer list went in whole meanwhile: it stays in use, this one goes.
        clear(w.target());
        return true;
    }
    {
        Transaction tx(db);
        apply_later_edits(db, w.meta_key(), place, w.target());
        tx.commit();
    }
    w.take_over(now);
    // The old list's rows go too, again a step at a time.
    if (w.next_step()) clear(w.in_use());
    return true;
}

bool edit_customer(const std::string& customer_type, const std::string& sort_key, long long id, CustomerEdit edit,
                   std::optional<std::uint64_t> open_gen) {
    if (open_gen && *open_gen != g_generation.load()) return false;
    const Place place;
    const double now = now_seconds();
    write_hook(MirrorPoint::before_store_lock);
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    if (open_gen && *open_gen != g_generation.load()) return false;
    const std::string meta_key = list_meta_key(customer_type, sort_key);
    // A list handed over after this change is in use: the change is older than it.
    if (place.superseded(meta_key)) return true;
    auto apply = [customer_type, id, edit = std::move(edit), now](sqlite3* db, const std::string& half) {
        std::optional<Json> row;
        {
            Stmt st(db, "SELECT payload_json FROM customers WHERE id = ?1 AND customer_type = ?2 AND sort_key = ?3");
            st.bind(1, id).bind(2, customer_type).bind(3, half);
            if (st.step()) row = Json::parse(st.text_at(0));
        }
        const std::optional<Json> next = edit(row);
        if (next == row) return;
        if (!next) {
            Stmt(db, "DELETE FROM customers WHERE id = ?1 AND customer_type = ?2 AND sort_key = ?3")
                .bind(1, id)
                .bind(2, customer_type)
                .bind(3, half)
                .run();
            return;
        }
        Stmt(db,
             "INSERT OR REPLACE INTO customers (id, customer_type, sort_key, payload_json, synced_at) "
             "VALUES (?1, ?2, ?3, ?4, ?5)")
            .bind(1, id)
            .bind(2, customer_type)
            .bind(3, half)
            .bind(4, to_json_text(*next))
            .bind(5, now)
            .run();
    };
    // A later change of the same row went in already: this one stays only
    // for the copies older than both, which apply the two in their order.
    const std::string row_key = meta_key + "\x1f#" + std::to_string(id);
    if (!place.superseded(row_key)) {
        Transaction tx(db);
        apply(db, stored_sort_key(db, customer_type, sort_key));
        tx.commit();
        place.in_use(row_key);
        g_list_changes.fetch_add(1);
        _mark_dirty();
    }
    g_list_edits[meta_key].push_back(ListEdit{place.number(), std::move(apply)});
    return true;
}

std::optional<Synced> get_customers(const std::string& customer_type, const std::string& sort_key) {
    std::vector<std::string> texts;
    double synced = 0;
    // A few thousand rows per turn of the store lock; read again from the
    // start when the list in use changed meanwhile, and after a few such
    // restarts in one go.
    for (int attempt = 0;; ++attempt) {
        texts.clear();
        std::unique_lock lk(g_lock);
        sqlite3* db = _require_conn();
        const std::uint64_t generation = g_generation.load();
        const std::uint64_t changes = g_list_changes.load();
        const std::string half = stored_sort_key(db, customer_type, sort_key);
        const long long per_turn = attempt < 3 ? kMirrorRowsPerStep : -1;
        std::optional<long long> below;
        bool again = false;
        for (;;) {
            Stmt st(db, below ? "SELECT id, payload_json, synced_at FROM customers WHERE customer_type = ?1 AND "
                                "sort_key = ?2 AND id < ?3 ORDER BY id DESC LIMIT ?4"
                              : "SELECT id, payload_json, synced_at FROM customers WHERE customer_type = ?1 AND "
                                "sort_key = ?2 ORDER BY id DESC LIMIT ?4");
            st.bind(1, customer_type).bind(2, half).bind(4, per_turn);
            if (below) st.bind(3, *below);
            long long n = 0;
            while (st.step()) {
                if (texts.empty()) synced = st.real_at(2);
                below = st.int_at(0);
                texts.push_back(st.text_at(1));
                ++n;
            }
            if (per_turn < 0 || n < per_turn) break;
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // so that a waiting caller gets it
            lk.lock();
            if (g_generation.load() != generation || g_conn.load() != db) return std::nullopt;
            if (g_list_changes.load() != changes) {
                again = true;
                break;
            }
        }
        if (!again) break;
    }
    if (texts.empty()) return std::nullopt;
    // Read after the lock: 100,000 records take far longer to read than to fetch.
    Json list = Json::array();
    for (const std::string& t : texts) list.push_back(Json::parse(t));
    return Synced{std::move(list), synced};
}

namespace {

// A long entry is kept in its half as pieces of kMirrorBytesPerStep bytes
// under "<half>\x1fp<six digits>", in order; a short one as one row under
// the half itself.
std::string piece_key(const std::string& half, std::size_t i) {
    char n[8];
    std::snprintf(n, sizeof n, "%06zu", i);
    return half + "\x1fp" + n;
}
// The pieces of a half lie between these two keys (a plain byte order).
std::string pieces_from(const std::string& half) { return half + "\x1fp"; }
std::string pieces_to(const std::string& half) { return half + "\x1fq"; }

long long piece_count(sqlite3* db, const std::string& half) {
    Stmt st(db, "SELECT COUNT(*) FROM cache_blob WHERE cache_key >= ?1 AND cache_key < ?2");
    st.bind(1, pieces_from(half)).bind(2, pieces_to(half));
    return st.step() ? st.int_at(0) : 0;
}

// Deletes a half, its row and then its pieces one per step (all at once
// without `w`); false when the store went meanwhile.
bool clear_half(sqlite3* db, const std::string& half, HalfWrite* w) {
    Stmt(db, "DELETE FROM cache_blob WHERE cache_key = ?1").bind(1, half).run();
    _mark_dirty();
    for (;;) {
        Stmt(db,
             w ? "DELETE FROM cache_blob WHERE rowid IN "
                 "(SELECT rowid FROM cache_blob WHERE cache_key >= ?1 AND cache_key < ?2 LIMIT 1)"
               : "DELETE FROM cache_blob WHERE cache_key >= ?1 AND cache_key < ?2")
            .bind(1, pieces_from(half))
            .bind(2, pieces_to(half))
            .run();
        _mark_dirty();
        if (!w || sqlite3_changes(db) == 0) return true;
        if (!w->next_step()) return false;
    }
}

void put_whole(sqlite3* db, const std::string& key, const std::string& text, double now) {
    Stmt(db, "INSERT OR REPLACE INTO cache_blob (cache_key, payload_json, synced_at) VALUES (?1, ?2, ?3)")
        .bind(1, key)
        .bind(2, text)
        .bind(3, now)
        .run();
    _mark_dirty();
}

// Opens and closes change the generation under the store lock, which every
// path here holds when it compares.
bool put_cache_text(const Place& place, std::optional<std::uint64_t> open_gen, const std::string& cache_key,
                    const std::string& text) {
    const double now = now_seconds();
    const std::string meta_key = kCacheMetaPrefix + cache_key;
    const bool short_text = text.size() < kMirrorBytesPerStep;
    if (short_text) {
        // The common case: one row under the key, which no long entry ever split.
        write_hook(MirrorPoint::before_store_lock);
        std::lock_guard lk(g_lock);
        sqlite3* db = _require_conn();
        if (open_gen && *open_gen != g_generation.load()) return false;
        Stmt st(db, "SELECT 1 FROM meta WHERE key = ?1");
        st.bind(1, meta_key);
        if (!st.step()) {
            if (place.superseded(meta_key, &cache_key)) return false;
            put_whole(db, cache_key, text, now);
            place.in_use(meta_key);
            return true;
        }
    }
    HalfWrite w(place, meta_key, cache_key, cache_key);
    sqlite3* db = w.db();
    if (open_gen && *open_gen != w.generation()) return false;
    // A copy (or a clear) handed over later is in use already.
    if (w.superseded()) return false;
    if (!w.stepped()) {
        Transaction tx(db);
        clear_half(db, w.in_use(), nullptr);
        put_whole(db, w.in_use(), text, now);
        tx.commit();
        w.went_in_whole();
        return true;
    }
    if (!clear_half(db, w.target(), &w)) return false;
    std::size_t pieces = 0;
    if (short_text) {
        if (!w.next_step()) return false;
        put_whole(db, w.target(), text, now);
    } else {
        for (std::size_t at = 0; at < text.size(); at += kMirrorBytesPerStep, ++pieces) {
            const std::string piece = text.substr(at, kMirrorBytesPerStep);
            if (!w.next_step()) return false;
            // A deletion of the prefix meanwhile took the pieces so far: the rest would be no reply.
            // A newer copy that went in whole meanwhile stays in use.
            if (w.superseded() || piece_count(db, w.target()) != static_cast<long long>(pieces)) {
                clear_half(db, w.target(), &w);
                return false;
            }
            put_whole(db, piece_key(w.target(), pieces), piece, now);
        }
    }
    if (!w.next_step()) return false;
    if (w.superseded() || piece_count(db, w.target()) != static_cast<long long>(pieces)) {
        clear_half(db, w.target(), &w);
        return false;
    }
    w.take_over(now);
    // The old copy goes too, a piece at a time.
    if (w.next_step()) clear_half(db, w.in_use(), &w);
    return true;
}

}  // namespace

void put_cache_blob(const std::string& cache_key, const Json& payload) {
    const Place place;
    put_cache_text(place, std::nullopt, cache_key, to_json_text(payload));
}

bool put_cache_blob_on(std::uint64_t open_gen, const std::string& cache_key, const Json& payload) {
    // A reply for a store no longer open takes no place.
    if (g_generation.load() != open_gen) return false;
    const Place place;
    return put_cache_text(place, open_gen, cache_key, to_json_text(payload));  // the text made before the lock
}

std::optional<Synced> get_cache_blob(const std::string& cache_key) {
    std::string text;
    double synced = 0;
    {
        std::lock_guard lk(g_lock);
        sqlite3* db = _require_conn();
        const std::string half = half_in_use(db, kCacheMetaPrefix + cache_key, cache_key);
        Stmt st(db, "SELECT payload_json, synced_at FROM cache_blob WHERE cache_key = ?1");
        st.bind(1, half);
        if (st.step()) {
            text = st.text_at(0);
            synced = st.real_at(1);
        } else {
            Stmt pieces(db,
                        "SELECT payload_json, synced_at FROM cache_blob WHERE cache_key >= ?1 AND cache_key < ?2 "
                        "ORDER BY cache_key");
            pieces.bind(1, pieces_from(half)).bind(2, pieces_to(half));
            bool any = false;
            while (pieces.step()) {
                if (!any) synced = pieces.real_at(1);
                any = true;
                text += pieces.text_at(0);
            }
            if (!any) return std::nullopt;
        }
    }
    // Read after the lock: a large entry takes longer to read than to fetch.
    return Synced{Json::parse(text), synced};
}

namespace {

// The first text after every text that begins with `prefix`, in byte order:
// the prefix without its trailing 0xFF bytes, its last byte then raised by
// one. None when every byte is 0xFF (or there is none): no key lies above.
std::optional<std::string> key_range_end(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    if (prefix.empty()) return std::nullopt;
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

}  // namespace

bool invalidate_cache_prefix(const std::string& prefix, std::optional<std::uint64_t> open_gen) {
    return invalidate_cache_prefixes({prefix}, open_gen);
}

bool invalidate_cache_prefixes(const std::vector<std::string>& prefixes, std::optional<std::uint64_t> open_gen) {
    if (open_gen && *open_gen != g_generation.load()) return false;
    // A clear takes its place among the writes like one of them.
    const Place place;
    write_hook(MirrorPoint::before_store_lock);
    std::lock_guard lk(g_lock);
    sqlite3* db = _require_conn();
    if (open_gen && *open_gen != g_generation.load()) return false;
    if (prefixes.empty()) return true;
    auto under = [](const std::string& key, const std::string& prefix) { return key.compare(0, prefix.size(), prefix) == 0; };
    auto cleared = [&](const std::string& key) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return under(key, p); });
    };
    // The entries whose copy in use, or under way in steps, was handed over
    // after this clear stay (both halves and the pieces of an entry lie
    // under its key and "\x1f").
    const std::string meta_prefix = kCacheMetaPrefix;
    std::vector<std::string> later;
    auto note_later = [&](const std::string& meta_key, std::uint64_t at) {
        if (at <= place.number() || !under(meta_key, meta_prefix)) return;
        std::string key = meta_key.substr(meta_prefix.size());
        if (cleared(key)) later.push_back(std::move(key));
    };
    // Only the places under the cleared prefixes are looked at.
    for (const std::string& p : prefixes) {
        const std::string from = meta_prefix + p;
        for (auto it = g_place_in_use.lower_bound(from); it != g_place_in_use.end() && under(it->first, from); ++it)
            note_later(it->first, it->second);
        for (auto it = g_stepping.lower_bound(from); it != g_stepping.end() && under(it->first, from); ++it)
            note_later(it->first, it->second);
    }
    auto kept = [&](const std::string& row_key) {
        return std::any_of(later.begin(), later.end(),
                           [&](const std::string& k) { return row_key == k || under(row_key, k + "\x1f"); });
    };

    // Both halves of an entry begin with its key. A meta row naming a half
    // stays: a later write goes into that half and readers look there. Each
    // prefix is a range of the key's index (a plain byte order: "_" and "%"
    // are no wildcards), so a clear reads the entries it removes, not every
    // cached reply.
    auto in_range = [&](const char* head, const std::string& prefix, const std::function<void(Stmt&)>& use) {
        const std::optional<std::string> end = key_range_end(prefix);
        Stmt st(db, std::string(head) + (end ? " WHERE cache_key >= ?1 AND cache_key < ?2" : " WHERE cache_key >= ?1"));
        st.bind(1, prefix);
        if (end) st.bind(2, *end);
        use(st);
    };
    auto distinct = [&] {
        // A prefix under another one is cleared with it.
        std::vector<std::string> out(prefixes.begin(), prefixes.end());
        std::sort(out.begin(), out.end());
        std::vector<std::string> kept_prefixes;
        for (const std::string& p : out)
            if (kept_prefixes.empty() || !under(p, kept_prefixes.back())) kept_prefixes.push_back(p);
        return kept_prefixes;
    }();
    Transaction tx(db);
    if (later.empty()) {
        for (const std::string& p : distinct) in_range("DELETE FROM cache_blob", p, [](Stmt& st) { st.run(); });
    } else {
        std::vector<std::string> gone;
        for (const std::string& p : distinct)
            in_range("SELECT cache_key FROM cache_blob", p, [&](Stmt& st) {
                while (st.step()) {
                    std::string key = st.text_at(0);
                    if (!kept(key)) gone.push_back(std::move(key));
                }
            });
        Stmt del(db, "DELETE FROM cache_blob WHERE cache_key = ?1");
        for (const std::string& key : gone) {
            del.reset();
            del.bind(1, key);
            del.run();
        }
    }
    tx.commit();
    // A copy handed over before this clear that has not gone in yet never will.
    for (const std::string& p : distinct) {
        std::uint64_t& at = g_clear_places[p];
        at = std::max(at, place.number());
    }
    _mark_dirty();
    return true;
}

bool put_bet_keywords(const Json& payload, const std::string& revision, std::optional<std::uint64_t> open_gen) {
    return put_revisioned(
        "INSERT OR REPLACE INTO bet_keywords (id, payload_json, revision, synced_at) VALUES (1, ?1, ?2, ?3)",
        "bet_keywords", payload, revision, open_gen);
}

std::optional<SyncedRevision> get_bet_keywords() {
    return get_revisioned("SELECT payload_json, revision, synced_at FROM bet_keywords WHERE id = 1");
}

bool put_lottery_maps(const Json& zodiac_map, const std::string& revision, std::optional<std::uint64_t> open_gen) {
    return put_revisioned(
        "INSERT OR REPLACE INTO lottery_maps (id, zodiac_map_json, revision, synced_at) VALUES (1, ?1, ?2, ?3)",
        "lottery_maps", zodiac_map, revision, open_gen);
}

std::optional<SyncedRevision> get_lottery_maps() {
    auto row = get_revisioned("SELECT zodiac_map_json, revision, synced_at FROM lottery_maps WHERE id = 1");
    if (!row) return row;
    Json as_text = Json::object();
    if (row->value.is_object())
        for (auto it = row->value.begin(); it != row->value.end(); ++it) as_text[it.key()] = values::text_form(it.value());
    row->value = std::move(as_text);
    return row;
}

bool put_system_config(const Json& payload, const std::string& scope, std::optional<std::uint64_t> open_gen) {
    return put_single("INSERT OR REPLACE INTO system_config (scope, payload_json, synced_at) VALUES (?1, ?2, ?3)",
                      "system_config:" + scope, scope, payload, open_gen);
}

std::optional<Synced> get_system_config(const std::string& scope) {
    return get_single("SELECT payload_json, synced_at FROM system_config WHERE scope = ?1", scope);
}

}  // namespace local_store
