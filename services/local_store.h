// The local store: one SQLite database per store scope (tenant and user),
// held in memory while open and written to disk only sealed (local_crypto).
// At most one store is open in the process. Every operation below holds the
// one re-entrant store lock for its whole run; the connection may be used
// from any thread, the lock being its only guard.
//
// Texts at this boundary are UTF-8 std::string (they go straight into SQLite
// and JSON); only the scope is a QString, for its Unicode file-name rule.
#pragma once

#include "platform/call_stack.h"
#include "services/local_crypto.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace local_store {

using Json = nlohmann::ordered_json;
using local_crypto::LocalCryptoError;

// A record of the eleven outbox columns by name; `payload_json` is JSON text.
using OutboxEntry = Json;

// A failure reported by SQLite (constraint, malformed image, ...).
class SqliteError : public std::runtime_error, public call_stack::Traced {
public:
    SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }  // extended result code

private:
    int code_;
};

inline constexpr int _SCHEMA_VERSION = 1;

inline constexpr const char* kMsgNotOpen = "本地库未打开";
inline constexpr const char* kMsgNoSerialize = "当前运行环境不支持 SQLite 序列化，无法加密写入本地库";
inline constexpr const char* kMsgSerializeFailed = "本地库序列化失败";
inline constexpr const char* kMsgSendInterrupted = "写入中断，已恢复待重试";
inline constexpr const char* kMsgNotSaved = "本地库无法保存";
inline constexpr const char* kMsgMaybeQueued =
    "本地磁盘出错，无法确认这笔写入是否已保存：它留在待写入中，可能仍会发送。请勿重新录入，稍后在「记录」页核对。";

// A queued write whose durable step failed and whose removal could not be
// made durable either: the entry stays (and may go), the caller must not
// call it failed. what(): kMsgMaybeQueued; why(): the technical cause.
class QueuedUnsure : public LocalCryptoError {
public:
    QueuedUnsure(long long id, std::string why) : LocalCryptoError(kMsgMaybeQueued), id_(id), why_(std::move(why)) {}
    long long id() const { return id_; }
    const std::string& why() const { return why_; }

private:
    long long id_;
    std::string why_;
};

// Outbox status words.
inline constexpr const char* kPending = "pending";
inline constexpr const char* kSending = "sending";
inline constexpr const char* kDone = "done";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kConflict = "conflict";

// ---- life cycle -----------------------------------------------------------

// What an open did with a sealed pair that can never be read here (key file
// of another user or machine, lost or damaged key file, wrong key, damaged or
// foreign sealed file): the pair was renamed aside in local_data, nothing was
// deleted, and a fresh store was opened. `error` is the failure's message.
struct OpenRecovery {
    std::string error;
    std::vector<std::filesystem::path> moved_aside;
};

// Opens the store of `scope` (null, empty or blank: "default"). Returns the
// recovery made, if any: the store is open then, but the old content is not
// in it and the user should be told. Throws when no store could be opened
// (for example the key cannot be wrapped, a file cannot be read); no store is
// open then.
//
// A store records its exact scope when it is made. A scope whose cleaned
// file name holds the store of another scope ("a.b_7" and "a/b_7") leaves
// that pair alone and uses a pair of its own (_own_paths_for_scope); a store
// made before scopes were recorded opens as always.
std::optional<OpenRecovery> open_store(const QString& scope);
// The recovery of the last successful open, if it made one.
std::optional<OpenRecovery> last_open_recovery();

// What an open is doing when it takes long: a store sealed by an earlier
// version gets the tables the window reads filled from its entries at its
// first open (and sealed then, so that the next open is as quick as any).
// Once such a fill has run a second, `listener` hears kMsgOpenFilling, once
// per open, on the opening thread, under the store lock: it must not call
// the store (none: nobody is told).
inline constexpr const char* kMsgOpenFilling = "正在整理本地数据…";
void set_open_progress_listener(std::function<void(const std::string&)> listener);
// Tests: after how many seconds a fill says so (negative: the default, 1).
void _set_open_progress_after_for_tests(double seconds);

// Seals the memory database to the sealed file when it changed or the file
// does not exist yet. Writes "<sealed>.tmp", fsyncs, renames over the sealed
// file, fsyncs the folder. On failure the store stays dirty and the previous
// sealed file is whole. The store lock is held only while the image is
// copied (in steps of a few milliseconds), not through sealing and writing:
// a change made meanwhile keeps the store dirty for the next flush. Writes go
// one at a time and never put an older image over a newer one; a flush that
// finds nothing new returns once the images other flushes took are written.
void flush_store();
// Flushes (failure ignored: the loss is logged) and closes; never throws.
// After a clean close the sealed file alone holds the store.
void close_store();

// Between two seals, the outbox's changes (and meta_set) also go as small
// sealed records to "<sealed file>.journal", written as they are made; this
// waits until those made so far are on the disk: what a queued write must
// have there before its request goes out costs its own record, not a seal of
// the store. When the records cannot carry them (the file failed, or no
// image names it yet) the whole store is sealed instead. Throws
// LocalCryptoError "本地库无法保存：<why>" when neither can be done; no
// store lock is held while it waits on the disk. outbox_enqueue calls it
// itself: an entry it returns is on disk.
void make_outbox_durable();

// What the last open did with the records file: how many records it applied
// over the image, what it dropped (a torn or damaged record, a record of
// another store, an unreadable file), and the files it kept aside for a look
// (a copy of a file with damaged records, an unreadable one renamed). None
// when there was no records file.
struct JournalReport {
    int applied = 0;
    int queued_restored = 0;  // entries the records brought back that wait to go
    int damaged = 0;          // stretches of the file that could not be read
    std::vector<std::string> dropped;
    std::vector<std::filesystem::path> kept_aside;
};
std::optional<JournalReport> last_journal_report();
// What a clerk is told of such an open, in orders (none when nothing was lost).
std::optional<std::string> journal_report_notice(const JournalReport& report);

// Why the store cannot be saved now (a seal, or a durable step, failed), until
// a seal succeeds. The listener is called, on the thread that saw it, when
// such a failure begins (not at each failure that follows it).
std::optional<std::string> save_problem();
void set_save_problem_listener(std::function<void(const std::string&)> listener);

// Tests: `hook` runs before each step on the records file ("read" at open,
// "append", "sync", "cut" after a seal); one that throws fails that step.
void _set_journal_fault_hook_for_tests(std::function<void(std::string_view)> hook);
std::filesystem::path _journal_path();
// Tests: `hook` runs at a seal's steps: "clean" when it finds nothing new to
// copy, before it decides whether an image still being written is waited for.
void _set_seal_step_hook_for_tests(std::function<void(const char*)> hook);
// Deletes the sealed file and the key file of `scope` (empty: the open one).
void wipe_store(const QString& scope = QString());

bool is_open();
bool is_dirty();
// Changes at every open and every close: work that began on one open store
// compares it (under the store lock) to be sure it still acts on that store.
std::uint64_t open_generation();
QString current_scope();

// The open store's connection; LocalCryptoError "本地库未打开" when none.
sqlite3* _require_conn();
void _mark_dirty();
// The store lock, for callers that must keep a check and a change together.
std::recursive_mutex& _lock();

// "<app_dir>/local_data", created (with its parents) on every call.
std::filesystem::path local_data_dir();
// (sealed file, key file) of a scope.
std::pair<std::filesystem::path, std::filesystem::path> _paths_for_scope(const QString& scope);
// The pair a scope uses when the pair of its cleaned name records another
// scope: the cleaned name, "_" and the first 16 hex digits of the SHA-256 of
// the exact scope.
std::pair<std::filesystem::path, std::filesystem::path> _own_paths_for_scope(const QString& scope);
// Letters and digits (Unicode), "-" and "_" kept, anything else "_"; at most
// 64 characters.
QString _file_name_part(const QString& scope);

// ---- outbox -----------------------------------------------------------------

// The new entry's id, once its record is on disk (make_outbox_durable) or an
// image that holds it is (another seal's); when neither is, the entry is
// taken out again (its record cut out of the records file, that cut on disk,
// no image holding it) and LocalCryptoError "本地库无法保存：<why>" is
// thrown: nothing is queued. When that cut cannot be made durable, or an
// image holding it was put in place but may not survive a power cut,
// QueuedUnsure is thrown and the entry stays. Until it returns no claim and
// no listing sees the entry. `admit`, when given,
// runs under the store lock before the insert (a check kept with it); false:
// nothing is queued and 0 returned. No store lock is held across the disk
// step: a caller must not hold `_lock()`.
long long outbox_enqueue(const std::string& idempotency_key, const std::string& domain, const std::string& op,
                         const Json& payload, std::optional<long long> depends_on = std::nullopt,
                         const std::function<bool()>& admit = {});
std::vector<OutboxEntry> outbox_list_pending(long long limit = 20);
// Pending ids first, then failed ones, each in ascending id; at most max(1, limit).
std::vector<long long> outbox_list_pending_ids(long long limit = 20);
// pending/failed -> sending in one conditional update; true when this call
// took it. `was`, when given, gets the status the entry had before. The claim
// writes no record of its own: until the entry's next record (the one made
// durable before its request goes out, outbox_record_entry or any change) a
// crash brings it back as it was, which is what it then is, since nothing
// was sent.
bool outbox_try_claim(long long row_id, std::string* was = nullptr);
// The entry's record as it now is, written for the next make_outbox_durable.
void outbox_record_entry(long long row_id);
// Every "sending" entry (at open: its send was cut off) -> pending, with
// last_error kMsgSendInterrupted and its payload marked "outcome_unknown":
// its request may have reached the server. Returns how many moved.
int outbox_reset_sending_to_pending();
std::optional<OutboxEntry> outbox_get(long long row_id);
// Newest first. An empty `statuses` selects nothing.
std::vector<OutboxEntry> outbox_list_domain(const std::string& domain,
                                            const std::vector<std::string>& statuses = {kPending, kFailed, kSending});
// The same, at most `limit` entries with ids below `before_id` (none: from the newest).
std::vector<OutboxEntry> outbox_list_domain_page(const std::string& domain, const std::vector<std::string>& statuses,
                                                 std::size_t limit, std::optional<long long> before_id = std::nullopt);
// The waiting entries (pending, failed, conflict) of `domains` told apart:
// unsent (pending or failed, their send not perhaps received), unconfirmed
// (pending or failed, their send may have reached the server: the payload's
// "outcome_unknown"), refused (conflict). Read from counts kept as the
// entries change: a few rows, however many wait.
struct WaitingCounts {
    long long unsent = 0;
    long long unconfirmed = 0;
    long long refused = 0;
};
WaitingCounts outbox_waiting_counts(const std::vector<std::string>& domains);
// Whether an undo of the order `bet_raw_id` (a "bet"/"undo" entry's
// payload field) is in one of `statuses`: one look-up in an index.
bool outbox_undo_waits(long long bet_raw_id, const std::vector<std::string>& statuses);
// The orders (ids above 0, ascending, each once) whose undo is in one of `statuses`.
std::vector<long long> outbox_undo_targets(const std::vector<std::string>& statuses);
// pending + failed + conflict, from the counts kept as the entries change.
long long outbox_count_pending();
// pending + failed, the same way.
long long outbox_count_replayable();
// The orders ("bet" entries "submit" and "submit_multi") waiting in
// `statuses` (of pending, failed, sending) that name `customer_id` (theirs
// or a segment's), newest first, at most `limit` with ids below `before_id`:
// from an index kept with the entries, costing those orders alone.
std::vector<OutboxEntry> outbox_list_customer_orders(long long customer_id, const std::vector<std::string>& statuses,
                                                     std::size_t limit,
                                                     std::optional<long long> before_id = std::nullopt);
// The signed special-number amounts of the waiting orders and undos
// (pending, failed, sending; risk_logic::queued_entry_amounts), summed by
// (lottery, number) from a tally kept as they change: the numbers' few rows,
// however many wait. With `customer_id`, those that count for that customer
// alone. `unreadable`: some of them could not be read (the amounts are then
// not to be shown).
struct WaitingAmount {
    std::string lottery, number;
    double amount = 0;
};
struct WaitingAmounts {
    std::vector<WaitingAmount> amounts;  // by lottery, then number
    bool unreadable = false;
};
WaitingAmounts outbox_waiting_amounts(std::optional<long long> customer_id = std::nullopt);
void outbox_update(long long row_id, const std::string& status, const std::optional<std::string>& last_error = std::nullopt,
                   bool bump_attempts = false);
void outbox_replace_payload(long long row_id, const Json& payload);
void outbox_delete(long long row_id);

// ---- drafts -----------------------------------------------------------------

// With a draft_id other than none and 0 the draft is rewritten (and the id
// returned even if no such draft exists); otherwise a new one is made.
long long draft_save(const std::string& kind, const std::string& content,
                     std::optional<long long> customer_id = std::nullopt, const std::string& customer_name = "",
                     std::optional<long long> draft_id = std::nullopt);
// Records of the six columns, most recently saved first.
std::vector<Json> draft_list(const std::string& kind = "bet_content");
void draft_delete(long long draft_id);

// ---- mirrors ----------------------------------------------------------------
//
// The writes of one mirror key (a customer list, a cache entry, the keyword
// configuration, the zodiac map, a system configuration scope) count in the
// order the callers hand them over, before any lock: whichever then gets a
// lock first, a copy never replaces one handed over after it, so the copy
// handed over last is the one read back. A clear of cache entries and a
// change of one customer row take their places the same way. A write refused
// because it was made for an earlier open of the store takes no place and
// disturbs no other one.
//
// `open_gen`: an `open_generation()` taken together with the caller's own
// check (a session, a request begun): the write goes only into the store of
// that open and returns false for any other, so that a reply or a change that
// outlived its store, across a logout and a login to another tenant, never
// lands in the next one.

// A stored value with the time it was written (seconds since the epoch).
struct Synced {
    Json value;
    double synced_at = 0;
};
struct SyncedRevision {
    Json value;
    std::string revision;
    double synced_at = 0;
};

std::optional<std::string> meta_get(const std::string& key);
void meta_set(const std::string& key, const std::string& value);
// (key, value) of every meta row whose key begins with `prefix`, by key.
std::vector<std::pair<std::string, std::string>> meta_with_prefix(const std::string& prefix);

// Replaces the list (customer_type, sort_key) by `rows` (a JSON array of
// customer records); records with no id (or id 0) are left out, the last
// record of an id wins. All or nothing: the list is replaced whole (readers see the old or the new one), a few
// thousand rows per turn of the store lock. With `open_gen`, only into the
// store of that open generation; false when that store (or the one it began
// on) is not open any more, and nothing of the list is then in use. A list
// handed over before another one of the same list never replaces it: when the
// later one went in first, the earlier one is dropped (true: the store is fine).
bool put_customers(const std::string& customer_type, const std::string& sort_key, const Json& rows,
                   std::optional<std::uint64_t> open_gen = std::nullopt);
// A change of one row of a list, made in the store in one step on the copy
// in use: `edit` gets the record of `id` (none: no such row) and returns the
// record to keep under `id` (none: no row). A list handed over before the
// change that goes in after it gets the change too; one handed over after it
// replaces the list with the change. `edit` runs under the store lock, once
// per copy it is applied to: it must be quick and depend on nothing but its
// argument. False only for a store of another open.
using CustomerEdit = std::function<std::optional<Json>(const std::optional<Json>& row)>;
bool edit_customer(const std::string& customer_type, const std::string& sort_key, long long id, CustomerEdit edit,
                   std::optional<std::uint64_t> open_gen = std::nullopt);
// Tests: `hook` runs between two steps of a long write, without the store
// lock (empty: none). Set it while no such write runs.
void _set_mirror_step_hook_for_tests(std::function<void()> hook);
// Where a mirror write stands when the write hook runs, without any lock:
// handed over (its place among the writes of its key taken), or about to
// wait for the store lock (a long mirror's write having tried the step lock).
enum class MirrorPoint { handed_over, before_store_lock };
// Tests: `hook` runs at those points, on the writer's thread (empty: none).
// Set it while no mirror write runs.
void _set_mirror_write_hook_for_tests(std::function<void(MirrorPoint)> hook);
// The records (a JSON array) in descending id with the list's time; none when
// the list has no row.
std::optional<Synced> get_customers(const std::string& customer_type, const std::string& sort_key);

void put_cache_blob(const std::string& cache_key, const Json& payload);
// The same, only while the store is still the one of `open_gen` (an
// `open_generation()` taken before the request): a reply that outlived its
// store, across a logout or a re-login to another tenant, is dropped, and so
// is a reply when one of the same key handed over later went in first.
// Returns whether it was kept.
bool put_cache_blob_on(std::uint64_t open_gen, const std::string& cache_key, const Json& payload);
std::optional<Synced> get_cache_blob(const std::string& cache_key);
// Deletes the entries whose key begins with `prefix` (all for ""), in its
// place among the writes: a copy of such an entry handed over before the
// clear never comes back after it, one handed over after it stays. False
// only for a store of another open.
bool invalidate_cache_prefix(const std::string& prefix = "", std::optional<std::uint64_t> open_gen = std::nullopt);
// The same for several prefixes of one write, in one transaction: all or none.
bool invalidate_cache_prefixes(const std::vector<std::string>& prefixes,
                               std::optional<std::uint64_t> open_gen = std::nullopt);

// False when refused for a store of another open.
bool put_bet_keywords(const Json& payload, const std::string& revision,
                      std::optional<std::uint64_t> open_gen = std::nullopt);
std::optional<SyncedRevision> get_bet_keywords();
// `zodiac_map`: a JSON object "01".."49" -> sign.
bool put_lottery_maps(const Json& zodiac_map, const std::string& revision,
                      std::optional<std::uint64_t> open_gen = std::nullopt);
// The map with every key and value as text.
std::optional<SyncedRevision> get_lottery_maps();
bool put_system_config(const Json& payload, const std::string& scope = "full",
                       std::optional<std::uint64_t> open_gen = std::nullopt);
std::optional<Synced> get_system_config(const std::string& scope = "full");

}  // namespace local_store
