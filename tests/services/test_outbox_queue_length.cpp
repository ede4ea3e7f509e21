// What the window reads of a long queue (the status line's counts, an undo's
// look-up, the recent orders' waiting rows, the risk monitor's waiting
// amounts, a buyer's waiting rows, a created customer's id given to its
// orders, a customer list with its waiting writes) and a cache clear: right
// for every kind and state of entry, and costing what they show. The cost is
// SQLite's own count of the steps its statements ran, with a short queue
// and a long one: no clock involved.
#include "app/atomic_file.h"
#include "app/values.h"
#include "platform/file_ops.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "services/outbox_payloads.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "services/risk_logic.h"
#include "tests/services/support_local_store.h"
#include "tests/support/older_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using local_store::Json;
namespace op = outbox_payloads;

namespace {

// The next open after a crash: the image as `sealed` left it, the records
// written since applied over it.
void reopen_over_image(const fs::path& image, const std::string& sealed, const fs::path& records) {
    // Read while the store is still open, so the text is the one the crash would have left behind,
    // whatever the close does to the files afterwards.
    const std::string written = file_ops::read_whole_file(records);
    local_store::close_store();
    // Both files are put back after the close, which undoes what the close itself wrote. The open
    // that follows then finds the older image with the newer records beside it and has to bring
    // the two together.
    atomic_file::write_file_atomic(image, sealed);
    atomic_file::write_file_atomic(records, written);
    local_store::open_store(QStringLiteral("queue"));
}

// Queues one entry; a null payload stands for one that is not JSON at all.
long long enqueue_case(const std::string& key, const std::string& domain, const std::string& kind, const Json& payload) {
    // The enqueue call takes JSON, so broken text cannot go in through it. An empty object is
    // queued first and its text is overwritten in the table, which also fires the triggers that
    // watch payload_json.
    const long long id = local_store::outbox_enqueue(key, domain, kind, payload.is_null() ? Json::object() : payload);
    if (payload.is_null()) {
        sqlite3* db = local_store::_require_conn();
        const std::string sql = "UPDATE outbox SET payload_json = 'not json' WHERE id = " + std::to_string(id);
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db);
            // Callers assert that the id is above 0, so a failed overwrite stops the case instead
            // of testing a valid payload by mistake.
            return 0;
        }
    }
    return id;
}

// One line on number 05 for 10, so an order made here counts as one waiting order and adds an
// amount that is easy to follow.
Json order_payload(long long customer) {
    op::BetSubmitPayload p;
    p.customer_id = customer;
    p.bet_content = "香港 特码 05 10元";
    p.parsed_data = Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"},
                                      {"amount", 10.0}, {"total", 10.0}}});
    p.customer_name = "张三";
    p.total_amount = 10.0;
    return p.to_json();
}

// The order as its send puts it back before the request: the lines as the
// replay's parse gave them (a field more), the same customer and amounts.
Json as_sent(Json p) {
    // The loop changes the copy taken by value. Customer, amount and total stay as they were, so
    // whatever is derived from them has no reason to change.
    for (Json& line : p["parsed_data"]) line["odds"] = 47.5;
    return p;
}

// The order id is taken as JSON so that a case can pass the text "500" as well as the number 500.
Json undo_payload(const Json& bet_raw_id) {
    return Json{{"bet_raw_id", bet_raw_id}, {"customer_id", 7}, {"customer_type", "buyer"},
                {"parsed_data", Json::array()}, {"raw_content", "香港 特码 05 10元"}, {"total_amount", 10.0}};
}

// Straight into the open store's table, in one transaction: a long queue
// made in a moment (each entry queued for real would wait for its record).
void insert_entries(int n, const std::string& status, const std::string& domain = "bet",
                    const std::string& kind = "submit", const std::function<Json(int)>& payload = nullptr) {
    // Static, so the numbering goes on across calls. Tests fill the same store several times, and
    // a repeated idempotency key would break the column's uniqueness.
    static long long key = 0;
    // The rows skip the store's enqueue call but still fire the table's insert triggers, so the
    // flags, counts and waiting amounts are built as for entries queued normally.
    sqlite3* db = local_store::_require_conn();
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO outbox (idempotency_key, domain, op, payload_json, status, created_at, "
                                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1.0, 1.0)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    for (int i = 0; i < n; ++i) {
        const std::string k = "bulk-" + std::to_string(++key);
        // A payload function receives the row's position, which lets a caller spread customers
        // over the rows. Without one, each row is the standard order of customer 7.
        const std::string text = (payload ? payload(i) : order_payload(7)).dump();
        // SQLITE_TRANSIENT makes SQLite copy the text at once. That is needed for the key and the
        // payload, whose strings end with this pass of the loop.
        sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, domain.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, status.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

// The steps SQLite ran for `fn`, over every statement of the store's connection.
long long vm_steps(const std::function<void()>& fn) {
    sqlite3* db = local_store::_require_conn();
    // The last argument 1 sets each statement's counter back to zero, so steps run before the call
    // do not count. The loop after fn passes 0 and reads the counters without clearing them.
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
        sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
    // A statement first prepared in here and kept by the store starts at zero and is picked up by
    // the second loop. The sum covers the statements that still exist once fn has returned.
    fn();
    long long n = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
        n += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0);
    return n;
}

// Returns the new entry's id, or 0 when an undo of this order already waits. Several tests use
// that 0 as the look-up itself, since in that case nothing is added to the queue.
long long queue_undo(long long bet_raw_id) {
    repository::BetUndoRequest u;
    u.bet_raw_id = bet_raw_id;
    u.customer_id = 7;
    u.raw_content = "香港 特码 05 10元";
    return repository::enqueue_bet_undo(u);
}

// The store's name is the one reopen_over_image and the wiping tests use, so a reopen inside a
// test finds the same files again.
class QueueLength : public ::testing::Test {
protected:
    void SetUp() override { local_store::open_store(QStringLiteral("queue")); }
    testsupport::StoreSandbox sandbox;
};

// The counts kept as entries change, against the entries themselves read
// one by one, as the status line read them before.
void expect_counts_of_the_entries() {
    // This is the slow reference: it decodes each listed entry and adds up by hand, so it does not
    // depend on the triggers and tables behind outbox_waiting_counts. Entries being sent or done
    // are not listed and add nothing.
    long long unsent = 0, unconfirmed = 0, refused = 0;
    for (const char* domain : {"customer", "bet", "odds"})
        for (const local_store::OutboxEntry& e : local_store::outbox_list_domain(domain, {"pending", "failed", "conflict"})) {
            const Json payload = op::decode_payload(e.at("payload_json"));
            // Truthiness decides, not the mere presence of the flag: false and 0 leave the entry
            // unsent, while the text "yes" makes it unconfirmed. The status conflict is tested
            // first below, so a refused entry counts as refused even with the flag set.
            const bool unsure = values::truthy_at(payload, op::kOutcomeUnknown);
            // A multi-buyer order is as many orders as it shows rows.
            const Json items = op::list_field(payload, "items");
            // A batch with two segments adds 2, and one with an empty or unreadable list still
            // adds 1. The operation is tested as well, so a customer write that happens to hold
            // items stays a single entry.
            const long long orders =
                e.at("op") == "submit_multi" && !items.empty() ? static_cast<long long>(items.size()) : 1;
            (e.at("status") == "conflict" ? refused : unsure ? unconfirmed : unsent) += orders;
        }
    const auto n = local_store::outbox_waiting_counts({"customer", "bet", "odds"});
    EXPECT_EQ(n.unsent, unsent);
    EXPECT_EQ(n.unconfirmed, unconfirmed);
    EXPECT_EQ(n.refused, refused);
}

// ---- counts and look-ups over every kind and state ----

struct EntryCase {
    const char* name;
    std::string domain, kind, status;
    // A null payload makes enqueue_case store text that is not JSON.
    Json payload;
    bool deleted;
    // What the entry adds: unsent, unconfirmed, refused; the order whose undo
    // it is while it waits (0: none).
    long long unsent, unconfirmed, refused;
    // Set also for an undo being sent, which adds nothing to the three counts: it still blocks a
    // second undo of the same order.
    long long undo_waits;
};

// Works on a copy, so one payload can appear in the table both with the flag and without it.
Json unsure(Json p) {
    p[op::kOutcomeUnknown] = true;
    return p;
}

const std::vector<EntryCase>& entry_cases() {
    // Declared before the table because several cases copy it while the table is being built. Its
    // two segments are what makes those cases add 2.
    static const Json batch = Json{{"items", Json::array({Json{{"customer_id", 7}, {"bet_content", "一"}},
                                                          Json{{"customer_id", 8}, {"bet_content", "二"}}})}};
    // The expected numbers leave out the neighbour that the test queues itself. Cases with status
    // sending, done or a deletion expect zero counts, and those marked conflict put their orders
    // under refused alone.
    static const std::vector<EntryCase> cases = {
        {"pending order", "bet", "submit", "pending", order_payload(7), false, 1, 0, 0, 0},
        {"failed order", "bet", "submit", "failed", order_payload(7), false, 1, 0, 0, 0},
        {"refused order", "bet", "submit", "conflict", order_payload(7), false, 0, 0, 1, 0},
        {"refused order sent unanswered", "bet", "submit", "conflict", unsure(order_payload(7)), false, 0, 0, 1, 0},
        {"order sent unanswered", "bet", "submit", "pending", unsure(order_payload(7)), false, 0, 1, 0, 0},
        {"failed order sent unanswered", "bet", "submit", "failed", unsure(order_payload(7)), false, 0, 1, 0, 0},
        {"order flag false", "bet", "submit", "pending", [] { Json p = order_payload(7); p[op::kOutcomeUnknown] = false; return p; }(), false, 1, 0, 0, 0},
        {"order flag 0", "bet", "submit", "pending", [] { Json p = order_payload(7); p[op::kOutcomeUnknown] = 0; return p; }(), false, 1, 0, 0, 0},
        {"order flag text", "bet", "submit", "pending", [] { Json p = order_payload(7); p[op::kOutcomeUnknown] = "yes"; return p; }(), false, 0, 1, 0, 0},
        {"order being sent", "bet", "submit", "sending", order_payload(7), false, 0, 0, 0, 0},
        {"order done", "bet", "submit", "done", order_payload(7), false, 0, 0, 0, 0},
        {"order deleted", "bet", "submit", "pending", order_payload(7), true, 0, 0, 0, 0},
        {"batch of two buyers: two orders", "bet", "submit_multi", "pending", batch, false, 2, 0, 0, 0},
        {"batch sent unanswered", "bet", "submit_multi", "failed", unsure(batch), false, 0, 2, 0, 0},
        {"batch refused", "bet", "submit_multi", "conflict", batch, false, 0, 0, 2, 0},
        {"batch done", "bet", "submit_multi", "done", batch, false, 0, 0, 0, 0},
        {"batch of one segment", "bet", "submit_multi", "pending", Json{{"items", Json::array({Json{{"customer_id", 7}}})}}, false, 1, 0, 0, 0},
        {"batch without segments", "bet", "submit_multi", "pending", Json{{"items", Json::array()}}, false, 1, 0, 0, 0},
        {"batch whose items are no list", "bet", "submit_multi", "pending", Json{{"items", "一"}}, false, 1, 0, 0, 0},
        {"a customer write holding items", "customer", "update", "pending", Json{{"id", 5}, {"items", Json::array({1, 2, 3})}}, false, 1, 0, 0, 0},
        {"undo waiting", "bet", "undo", "pending", undo_payload(500), false, 1, 0, 0, 500},
        {"undo failed, id as text", "bet", "undo", "failed", undo_payload("500"), false, 1, 0, 0, 500},
        {"undo being sent", "bet", "undo", "sending", undo_payload(500), false, 0, 0, 0, 500},
        {"undo sent unanswered", "bet", "undo", "pending", unsure(undo_payload(500)), false, 0, 1, 0, 500},
        {"undo done", "bet", "undo", "done", undo_payload(500), false, 0, 0, 0, 0},
        {"undo refused", "bet", "undo", "conflict", undo_payload(500), false, 0, 0, 1, 0},
        {"undo deleted", "bet", "undo", "pending", undo_payload(500), true, 0, 0, 0, 0},
        {"undo of another order", "bet", "undo", "pending", undo_payload(501), false, 1, 0, 0, 501},
        {"customer creation", "customer", "create", "pending", Json{{"temp_id", -5}, {"name", "李四"}}, false, 1, 0, 0, 0},
        {"customer change sent unanswered", "customer", "update", "failed", unsure(Json{{"id", 5}}), false, 0, 1, 0, 0},
        {"customer deletion refused", "customer", "delete", "conflict", Json{{"id", 5}}, false, 0, 0, 1, 0},
        {"odds save", "odds", "save_customer", "pending", Json{{"customer_ids", {5}}}, false, 1, 0, 0, 0},
        {"payload not JSON", "bet", "submit", "pending", nullptr, false, 1, 0, 0, 0},
        {"a domain the window does not count", "other", "submit", "pending", order_payload(7), false, 0, 0, 0, 0},
    };
    return cases;
}

}  // namespace

// Each case runs in an emptied store and is checked four ways: against the entries read one by
// one, the store's counts, the status line's counts, and the three ways of finding a waiting undo.
TEST_F(QueueLength, CountsAndAnUndosLookUpFollowEveryKindAndStateOfEntry) {
    for (const EntryCase& c : entry_cases()) {
        SCOPED_TRACE(c.name);
        // The store is closed before its files are wiped and opened again afterwards, so no count
        // or cached state of the previous case can reach this one.
        local_store::close_store();
        local_store::wipe_store(QStringLiteral("queue"));
        local_store::open_store(QStringLiteral("queue"));
        // A neighbour that stays the same in every case.
        queue_undo(900);
        const long long id = enqueue_case("case-key", c.domain, c.kind, c.payload);
        ASSERT_GT(id, 0);
        // A queued entry is pending already, so that status needs no update, and those cases check
        // what the insert alone sets up.
        if (c.status != "pending") local_store::outbox_update(id, c.status);
        if (c.deleted) local_store::outbox_delete(id);

        expect_counts_of_the_entries();
        const local_store::WaitingCounts n = local_store::outbox_waiting_counts({"customer", "bet", "odds"});
        EXPECT_EQ(n.unsent, 1 + c.unsent);
        EXPECT_EQ(n.unconfirmed, c.unconfirmed);
        EXPECT_EQ(n.refused, c.refused);
        // The status line tells refused entries apart from those not written yet.
        const repository::OfflineQueueCounts shown = repository::offline_queue_counts();
        EXPECT_EQ(shown.unsent, 1 + c.unsent);
        EXPECT_EQ(shown.unconfirmed, c.unconfirmed);
        EXPECT_EQ(shown.refused, c.refused);

        EXPECT_EQ(local_store::outbox_undo_waits(500, {"pending", "failed", "sending"}), c.undo_waits == 500);
        EXPECT_TRUE(local_store::outbox_undo_waits(900, {"pending", "failed", "sending"}));
        std::set<long long> expected = {900};
        // A case may name order 501. It then belongs in the set of waiting undos, although the
        // look-up for 500 has to say no.
        if (c.undo_waits) expected.insert(c.undo_waits);
        EXPECT_EQ(repository::pending_undo_bet_ids(true), expected);
        // Has to stay last: where no undo of 500 waits, this call really queues one and would
        // change the counts and the set checked above.
        EXPECT_EQ(queue_undo(500) == 0, c.undo_waits == 500) << "a second undo of one order is never queued";
    }
}

TEST_F(QueueLength, AnEntrysFlagsFollowItsPayloadAndStatusChanges) {
    const long long order = local_store::outbox_enqueue("k-order", "bet", "submit", order_payload(7));
    const long long undo = local_store::outbox_enqueue("k-undo", "bet", "undo", undo_payload(42));
    auto counts = [] {
        const auto n = local_store::outbox_waiting_counts({"bet"});
        return std::vector<long long>{n.unsent, n.unconfirmed, n.refused};
    };
    EXPECT_EQ(counts(), (std::vector<long long>{2, 0, 0}));
    // A change its flags, amounts and customers do not follow (the lines an
    // order is sent with, put in before its send) writes its own row alone:
    // no flag, no count.
    {
        sqlite3* db = local_store::_require_conn();
        // sqlite3_total_changes also counts rows written by triggers. A difference of 1 therefore
        // means the order's own row was written and no flag or tally row with it.
        const int before = sqlite3_total_changes(db);
        local_store::outbox_replace_payload(order, as_sent(order_payload(7)));
        EXPECT_EQ(sqlite3_total_changes(db) - before, 1);
        EXPECT_EQ(counts(), (std::vector<long long>{2, 0, 0}));
    }
    local_store::outbox_replace_payload(order, unsure(order_payload(7)));
    EXPECT_EQ(counts(), (std::vector<long long>{1, 1, 0}));
    // A send cut off by the end of the program: found "sending" at the next open.
    ASSERT_TRUE(local_store::outbox_try_claim(undo));
    EXPECT_EQ(counts(), (std::vector<long long>{0, 1, 0}));
    EXPECT_TRUE(local_store::outbox_undo_waits(42, {"pending", "failed", "sending"}));
    // The caller names the states that count as waiting. The undo is being sent at this point, so
    // the answer is yes with sending in the list and no without it.
    EXPECT_FALSE(local_store::outbox_undo_waits(42, {"pending", "failed"}));
    EXPECT_EQ(local_store::outbox_reset_sending_to_pending(), 1);
    // An interrupted send may have reached the server, so the reset entry comes back as
    // unconfirmed and not as unsent. Together with the flagged order that makes 2.
    EXPECT_EQ(counts(), (std::vector<long long>{0, 2, 0}));
    // The undo now names another order.
    local_store::outbox_replace_payload(undo, undo_payload(43));
    EXPECT_FALSE(local_store::outbox_undo_waits(42, {"pending"}));
    EXPECT_TRUE(local_store::outbox_undo_waits(43, {"pending"}));
    local_store::outbox_update(order, local_store::kConflict, std::string("拒绝"));
    // The order's payload still holds the flag, but once refused it counts under refused and no
    // longer under unconfirmed.
    EXPECT_EQ(counts(), (std::vector<long long>{1, 0, 1}));
    local_store::outbox_update(undo, local_store::kDone);
    EXPECT_EQ(counts(), (std::vector<long long>{0, 0, 1}));
    EXPECT_TRUE(local_store::outbox_undo_targets({"pending", "failed", "sending"}).empty());

    expect_counts_of_the_entries();

    // The records written since the last seal, applied over that seal at the
    // next open (each one replaces its entry's row), bring the flags along.
    local_store::flush_store();
    const auto [records, image, key] = testsupport::open_store_files();
    // Taken right after the flush and before the next changes, so those changes exist in the
    // records alone when the image is put back.
    const std::string sealed = file_ops::read_whole_file(image);
    // Pending again with the flag still in its payload, the order must come back as unconfirmed.
    // The flagged k-later entry, set to failed below, is the second one behind the expected {0, 2,
    // 0}.
    local_store::outbox_update(order, local_store::kPending);
    const long long later = local_store::outbox_enqueue("k-later", "bet", "submit", unsure(order_payload(7)));
    local_store::outbox_update(later, local_store::kFailed);
    local_store::outbox_enqueue("k-customer", "customer", "create", Json{{"temp_id", -9}});
    reopen_over_image(image, sealed, records);
    ASSERT_TRUE(local_store::last_journal_report());
    // Two enqueues and two status updates were made since the seal, and each has to arrive as at
    // least one applied record.
    EXPECT_GE(local_store::last_journal_report()->applied, 4);
    EXPECT_EQ(counts(), (std::vector<long long>{0, 2, 0}));
    EXPECT_EQ(local_store::outbox_waiting_counts({"customer"}).unsent, 1);
    expect_counts_of_the_entries();
}

// A multi-buyer order counts one per segment as its rows show, as its
// segments leave (a part booked) and as it is refused; records applied at
// the next open bring the counts along.
TEST_F(QueueLength, ABatchCountsItsSegmentsAsTheyLeave) {
    const Json three = Json{{"items", Json::array({Json{{"customer_id", 7}}, Json{{"customer_id", 8}}, Json{{"customer_id", 9}}})}};
    const long long batch = local_store::outbox_enqueue("k-batch", "bet", "submit_multi", three);
    local_store::outbox_enqueue("k-order", "bet", "submit", order_payload(7));
    auto counts = [] {
        const auto n = local_store::outbox_waiting_counts({"bet"});
        return std::vector<long long>{n.unsent, n.unconfirmed, n.refused};
    };
    // Three segments and one plain order make 4, although the queue holds two entries.
    EXPECT_EQ(counts(), (std::vector<long long>{4, 0, 0}));
    Json two = three;
    // Taking the first segment out leaves customers 8 and 9. The batch then stands for 2 orders,
    // and with the single order the count falls from 4 to 3.
    two["items"].erase(two["items"].begin());
    local_store::outbox_replace_payload(batch, two);
    EXPECT_EQ(counts(), (std::vector<long long>{3, 0, 0}));
    local_store::outbox_replace_payload(batch, unsure(two));
    // The flag belongs to the batch's payload as a whole, so both remaining segments move to
    // unconfirmed together and the plain order stays unsent.
    EXPECT_EQ(counts(), (std::vector<long long>{1, 2, 0}));
    local_store::flush_store();
    const auto [records, image, key] = testsupport::open_store_files();
    // The image read here holds the batch as two unconfirmed orders. The records written after it
    // must turn them into two refused ones at the next open, without counting the batch twice.
    const std::string sealed = file_ops::read_whole_file(image);
    local_store::outbox_replace_payload(batch, two);
    local_store::outbox_update(batch, local_store::kConflict, std::string("拒绝"));
    EXPECT_EQ(counts(), (std::vector<long long>{1, 0, 2}));
    reopen_over_image(image, sealed, records);
    EXPECT_EQ(counts(), (std::vector<long long>{1, 0, 2}));
    local_store::outbox_delete(batch);
    // Deleting the batch takes away both of its refused orders in one go and leaves the plain
    // order.
    EXPECT_EQ(counts(), (std::vector<long long>{1, 0, 0}));
    expect_counts_of_the_entries();
}

// A store sealed while the counts were of entries opens with its orders counted.
TEST_F(QueueLength, AStoreSealedWhileCountingEntriesOpensWithItsOrdersCounted) {
    const Json two = Json{{"items", Json::array({Json{{"customer_id", 7}}, Json{{"customer_id", 8}}})}};
    const long long refused = local_store::outbox_enqueue("k-batch-r", "bet", "submit_multi", two);
    // A refused batch is included so that the upgrade has to fill the order counts for more than
    // one status.
    local_store::outbox_update(refused, local_store::kConflict, std::string("拒绝"));
    local_store::outbox_enqueue("k-batch", "bet", "submit_multi", two);
    local_store::outbox_enqueue("k-order", "bet", "submit", order_payload(7));
    // The tables and triggers as that version left them.
    sqlite3* db = local_store::_require_conn();
    // The triggers are dropped before the columns, because SQLite refuses to drop a column that a
    // trigger still uses. The tally triggers created again add or take away 1 per entry, whatever
    // the number of segments.
    const char* before =
        "DROP TRIGGER outbox_tally_on_insert; DROP TRIGGER outbox_tally_on_delete; DROP TRIGGER outbox_tally_on_update;"
        "DROP TRIGGER outbox_flags_put_on_insert; DROP TRIGGER outbox_flags_put_on_change;"
        "ALTER TABLE outbox_flags DROP COLUMN orders; ALTER TABLE outbox_tally DROP COLUMN orders;"
        "UPDATE outbox_tally SET n = n;"
        "CREATE TRIGGER outbox_tally_on_insert AFTER INSERT ON outbox_flags BEGIN "
        "  INSERT INTO outbox_tally (domain, status, unsure, n) VALUES (NEW.domain, NEW.status, NEW.unsure, 1) "
        "  ON CONFLICT (domain, status, unsure) DO UPDATE SET n = n + 1; END;"
        "CREATE TRIGGER outbox_tally_on_delete AFTER DELETE ON outbox_flags BEGIN "
        "  UPDATE outbox_tally SET n = n - 1 WHERE domain = OLD.domain AND status = OLD.status AND unsure = OLD.unsure; END;"
        "CREATE TRIGGER outbox_tally_on_update AFTER UPDATE OF domain, status, unsure ON outbox_flags BEGIN "
        "  UPDATE outbox_tally SET n = n - 1 WHERE domain = OLD.domain AND status = OLD.status AND unsure = OLD.unsure;"
        "  INSERT INTO outbox_tally (domain, status, unsure, n) VALUES (NEW.domain, NEW.status, NEW.unsure, 1) "
        "  ON CONFLICT (domain, status, unsure) DO UPDATE SET n = n + 1; END;";
    ASSERT_EQ(sqlite3_exec(db, before, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // The statements above did not pass through the store's own write calls, so it is told that
    // its contents changed and that the close has something to seal.
    local_store::_mark_dirty();
    local_store::close_store();
    local_store::open_store(QStringLiteral("queue"));
    auto counts = [] {
        const auto n = local_store::outbox_waiting_counts({"bet"});
        return std::vector<long long>{n.unsent, n.unconfirmed, n.refused};
    };
    // The waiting batch adds 2 and the order 1, which makes 3, and the refused batch adds 2.
    // Counted by entries the same queue would read {2, 0, 1}.
    EXPECT_EQ(counts(), (std::vector<long long>{3, 0, 2}));
    // And what keeps them goes on counting orders.
    local_store::outbox_enqueue("k-batch-2", "bet", "submit_multi", two);
    // Shows that the triggers were renewed along with the stored numbers: a further batch of two
    // raises the count from 3 to 5, not to 4.
    EXPECT_EQ(counts(), (std::vector<long long>{5, 0, 2}));
    expect_counts_of_the_entries();
}

// ---- the waiting amounts and a customer's waiting orders ----

namespace {

using Deltas = risk_logic::RiskDeltas;
const std::string HK = "香港", MO = "澳门";

// The amounts are JSON, so a whole number, a fraction or a text can be passed. With the total left
// at 0 the line's value is its amount, as in line(HK, "05", 10).
Json line(const std::string& lottery, const std::string& numbers, const Json& amount, const Json& total = 0) {
    return Json{{"lottery_type", lottery}, {"bet_type", "特码"}, {"bet_data", numbers}, {"amount", amount}, {"total", total}};
}

// The customer is taken as JSON too, which lets cases give the id as the text "8" or as the
// unreadable "x". The same record serves as a whole order and as one segment of a batch.
Json order_of(const Json& customer, const Json& lines, const char* type = "buyer") {
    return Json{{"customer_id", customer}, {"customer_type", type}, {"bet_content", "特码"}, {"parsed_data", lines}};
}

// The amounts as they were read before the tally: every waiting order and
// undo decoded, in the queue's order.
std::optional<Deltas> amounts_of_the_entries(std::optional<long long> customer_id, bool show_all) {
    try {
        Deltas deltas;
        // Without a customer, with customer 0 or with everything shown, no entry is filtered out.
        // Otherwise the entries are narrowed to the one customer.
        const bool filter = !show_all && customer_id && *customer_id != 0;
        // Sums by lottery and number. A line on 05,12 with amount 10 puts 10 on each of the two
        // numbers, and the sign decides whether it adds to the risk or takes from it.
        auto add = [&](const Json& lines, double sign) {
            for (const auto& [key, amount] : risk_logic::collect_teuma_amount_deltas(lines)) deltas[key] += amount * sign;
        };
        // An order being sent still counts here, unlike in the status line's counts, as do failed
        // ones. Refused and done entries are left out.
        for (const auto& entry : local_store::outbox_list_domain("bet", {"pending", "failed", "sending"})) {
            const std::string kind = entry.at("op");
            const Json payload = op::decode_payload(entry.at("payload_json"));
            if (kind == "undo") {
                // The customer is read before the filter is looked at, so an undo whose customer
                // cannot be read fails the unfiltered view as well. For orders it is read under a
                // filter alone, so there the unfiltered view can still succeed.
                const long long customer = op::int_field(payload, "customer_id");
                // An undo that names no customer (0) is kept in every customer's view, whereas an
                // order of customer 0 is dropped from the view of customer 7.
                if (filter && customer != 0 && customer != *customer_id) continue;
                // The signs mirror those of orders: an undo takes a buyer's amounts away (-1) and
                // gives a supplier's back (+1).
                add(op::list_field(payload, "parsed_data"), op::customer_type_field(payload) == "supplier" ? 1 : -1);
                continue;
            }
            std::vector<Json> chunks;
            if (kind == "submit") {
                if (filter && op::int_field(payload, "customer_id") != *customer_id) continue;
                chunks.push_back(payload);
            } else if (kind == "submit_multi") {
                // Segments are filtered one by one, so a batch for customers 7 and 8 contributes a
                // part to each view. Each segment also has its own customer type and therefore its
                // own sign.
                for (const Json& seg : op::list_field(payload, "items"))
                    if (!filter || op::int_field(seg, "customer_id") == *customer_id) chunks.push_back(seg);
            }
            for (const Json& c : chunks)
                add(op::list_field(c, "parsed_data"), op::customer_type_field(c) == "supplier" ? -1 : 1);
        }
        return deltas;
    } catch (const std::exception&) {
        // Empty means that the read failed, which differs from an empty map of amounts. Callers
        // compare the two reads on that point first.
        return std::nullopt;
    }
}

// Wraps the repository's read in the same way as the reference above, so a failure on either side
// turns into a value that can be compared and does not end the test.
std::optional<Deltas> amounts_read(std::optional<long long> customer_id, bool show_all) {
    try {
        return repository::pending_teuma_risk_deltas(customer_id, show_all);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Compares the kept amounts with the decoded entries for several views: nobody in particular, two
// ordinary customers, one with a temporary negative id, everything shown, and customer 0.
void expect_amounts_of_the_entries() {
    struct View {
        std::optional<long long> customer;
        bool show_all;
    };
    for (const View& v : {View{std::nullopt, false}, View{7, false}, View{8, false}, View{-5, false}, View{7, true},
                          View{0, false}}) {
        SCOPED_TRACE("customer " + (v.customer ? std::to_string(*v.customer) : std::string("none")) +
                     (v.show_all ? ", all shown" : ""));
        const auto expected = amounts_of_the_entries(v.customer, v.show_all);
        const auto got = amounts_read(v.customer, v.show_all);
        // Both reads must fail or both must succeed. A tally that returned a number for entries
        // the reference cannot read would be caught here.
        ASSERT_EQ(got.has_value(), expected.has_value()) << "the read fails when the entries cannot be read";
        if (!got) continue;
        // Equal sizes together with the look-up of each expected key prove that both maps hold the
        // same keys. A number whose orders and undos cancel out to 0 keeps its key in the
        // reference and so must be present in the other map.
        ASSERT_EQ(got->size(), expected->size());
        for (const auto& [key, amount] : *expected) {
            ASSERT_TRUE(got->count(key)) << key.first << " " << key.second;
            // A small tolerance is used because the two sides may add fractions such as 2.5 and
            // 1.5 in a different order or form.
            EXPECT_NEAR(got->at(key), amount, 1e-9) << key.first << " " << key.second;
        }
    }
}

// What a read limited to one row should return: the first row, or an empty list when there is
// none.
Json first_of(const Json& rows) { return rows.empty() ? Json::array() : Json::array({rows[0]}); }

// A customer's waiting rows from the customers' index, against the rows of
// every customer with that customer's picked out.
void expect_rows_of_each_customer() {
    // Customer -5 has a temporary id, and 9 has a neighbouring order in the test below. Both
    // settings of sending are tried, because leaving out entries being sent must work the same
    // through the index.
    for (bool sending : {true, false})
        for (long long customer : {7LL, 8LL, -5LL, 9LL}) {
            SCOPED_TRACE("customer " + std::to_string(customer) + (sending ? "" : ", not being sent"));
            Json every;
            try {
                every = repository::pending_bet_display_rows(std::nullopt, sending);
            } catch (const std::exception&) {
                continue;  // an order whose customer cannot be read: no rows of every customer
            }
            Json expected = Json::array();
            // The rows are picked in the order the unfiltered read gave them, so the comparison
            // covers their order as well as their content.
            for (const Json& row : every)
                if (row.at("customer_id") == customer) expected.push_back(row);
            EXPECT_EQ(repository::pending_bet_display_rows(customer, sending), expected);
            // The limit has to be applied after the customer is picked: the result is this
            // customer's first row even when rows of others come earlier in the queue.
            EXPECT_EQ(repository::pending_bet_display_rows(customer, sending, 1), Json(first_of(expected)));
        }
}

}  // namespace

TEST_F(QueueLength, WaitingAmountsAndACustomersRowsFollowEveryKindAndStateOfOrder) {
    // One line covers two numbers by its amount and the other has amount 0 with a total of 2.5, so
    // both ways of stating a line's value go through the tally.
    const Json lines = Json::array({line(HK, "05,12", 10), line(MO, "05", 0, 2.5)});
    // Customer 7 appears twice, as a buyer and as a supplier. A read that judged the batch by its
    // first segment would get the customer or the sign of the others wrong.
    const Json batch = Json{{"items", Json::array({order_of(7, lines), order_of(8, Json::array({line(HK, "05", 3)})),
                                                    order_of(7, Json::array({line(HK, "30", 1)}), "supplier")})}};
    struct Case {
        const char* name;
        std::string kind, status;
        Json payload;
        std::function<void(long long)> then;  // a change made after it was queued
    };
    // The payload is captured by value, because the returned function runs later, when the
    // argument passed in here no longer exists.
    auto replaced = [](Json p) { return [p](long long id) { local_store::outbox_replace_payload(id, p); }; };
    auto status = [](const char* s) { return [s](long long id) { local_store::outbox_update(id, s); }; };
    // Besides the kinds and states, the table holds changes to an entry already counted: moved
    // from customer 7 to 8, cut down to one segment, or refused and put back. Its old share has to
    // leave the amounts before the new one comes in.
    const std::vector<Case> cases = {
        {"buyer order", "submit", "pending", order_of(7, lines), nullptr},
        {"supplier order", "submit", "failed", order_of(7, lines, "supplier"), nullptr},
        {"order being sent", "submit", "sending", order_of(8, lines), nullptr},
        {"order done", "submit", "done", order_of(7, lines), nullptr},
        {"order refused", "submit", "conflict", order_of(7, lines), nullptr},
        {"order taken back", "submit", "pending", order_of(7, lines), [](long long id) { local_store::outbox_delete(id); }},
        {"order of a customer created offline", "submit", "pending", order_of(-5, lines), nullptr},
        {"order whose customer id is text", "submit", "pending", order_of("8", lines), nullptr},
        {"order of no customer", "submit", "pending", order_of(0, lines), nullptr},
        {"order whose customer cannot be read", "submit", "pending", order_of("x", lines), nullptr},
        {"order whose lines cannot be read", "submit", "pending", order_of(8, Json::array({"05"})), nullptr},
        {"order with other bets only", "submit", "pending",
         order_of(7, Json::array({Json{{"lottery_type", HK}, {"bet_type", "平码"}, {"bet_data", "07"}, {"total", 5}}})), nullptr},
        {"batch of two buyers and a supplier", "submit_multi", "pending", batch, nullptr},
        {"batch sent and done", "submit_multi", "sending", batch, status("done")},
        {"batch refused, then put back", "submit_multi", "conflict", batch, status("pending")},
        {"order moved to another customer", "submit", "pending", order_of(7, lines), replaced(order_of(8, lines))},
        {"order's lines as sent", "submit", "sending", order_of(7, lines), replaced(as_sent(order_of(7, lines)))},
        {"batch less a segment", "submit_multi", "pending", batch,
         replaced(Json{{"items", Json::array({batch["items"][1]})}})},
        {"undo of a buyer's order", "undo", "pending", Json{{"bet_raw_id", 5}, {"customer_id", 7}, {"parsed_data", lines}}, nullptr},
        {"undo of a supplier's order", "undo", "sending",
         Json{{"bet_raw_id", 5}, {"customer_id", 8}, {"customer_type", "supplier"}, {"parsed_data", lines}}, nullptr},
        {"undo naming no customer", "undo", "failed", Json{{"bet_raw_id", 5}, {"parsed_data", lines}}, nullptr},
        {"undo done", "undo", "done", Json{{"bet_raw_id", 5}, {"customer_id", 7}, {"parsed_data", lines}}, nullptr},
        {"undo whose customer cannot be read", "undo", "pending",
         Json{{"bet_raw_id", 5}, {"customer_id", "x"}, {"parsed_data", lines}}, nullptr},
        {"payload not JSON", "submit", "pending", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        local_store::close_store();
        local_store::wipe_store(QStringLiteral("queue"));
        local_store::open_store(QStringLiteral("queue"));
        // Neighbours that stay in every case.
        local_store::outbox_enqueue("n-1", "bet", "submit", order_of(7, Json::array({line(HK, "05", 4)})));
        local_store::outbox_enqueue("n-2", "bet", "submit", order_of(9, Json::array({line(MO, "49", 1.5)})));
        local_store::outbox_enqueue("n-3", "bet", "undo", Json{{"bet_raw_id", 1}, {"customer_id", 8},
                                                              {"parsed_data", Json::array({line(HK, "12", 2)})}});
        local_store::outbox_enqueue("n-4", "customer", "create", Json{{"temp_id", -5}, {"name", "新客"}});
        const long long id = enqueue_case("case", "bet", c.kind, c.payload);
        ASSERT_GT(id, 0);
        // The status is set before the extra change, so "batch refused, then put back" really goes
        // through conflict on its way to pending.
        if (c.status != "pending") local_store::outbox_update(id, c.status);
        if (c.then) c.then(id);
        expect_amounts_of_the_entries();
        expect_rows_of_each_customer();

        // The records written since the last seal, applied over an older
        // image at the next open (each replaces its entry's row), bring the
        // amounts and the customers along.
        const auto [records, image, key] = testsupport::open_store_files();
        local_store::flush_store();
        // The image already contains the tested entry and its share of the amounts. The records
        // that follow finish that entry, so applying them has to take the share out again.
        const std::string sealed = file_ops::read_whole_file(image);
        const long long later = local_store::outbox_enqueue("later", "bet", "submit", order_of(8, lines));
        local_store::outbox_update(id, local_store::kDone);
        // Queued for customer 8 and moved to -5 before the reopen. If applying the records kept
        // anything from the first version, the views of 8 or -5 would not match.
        local_store::outbox_replace_payload(later, order_of(-5, lines));
        reopen_over_image(image, sealed, records);
        ASSERT_TRUE(local_store::last_journal_report());
        expect_amounts_of_the_entries();
        expect_rows_of_each_customer();
    }
}

// Amounts as large as a parse reply may give (each line up to 1e12) add up
// past what whole millionths hold on one number: within one batch, in the
// tally of two orders, or in a customer's read of its own and everyone's.
// Such a sum is unreadable, never wrapped nor cut; once its orders leave, the
// amounts are the entries' again.
TEST_F(QueueLength, WaitingAmountsPastWholeMillionthsAreUnreadableNeverWrapped) {
    // Eight lines of 1e12 make 8e12, or 8e18 millionths, which still fits below the signed 64-bit
    // limit of about 9.22e18. Two such orders make 1.6e19 and do not fit.
    Json eight = Json::array();
    for (int i = 0; i < 8; ++i) eight.push_back(line(HK, "05", 1e12));
    // Supplier type gives the undo a plus sign, so it adds to a buyer's order instead of
    // cancelling it. With customer 0 it falls into the view of each customer.
    const Json undo_for_all = Json{{"bet_raw_id", 5}, {"customer_id", 0}, {"customer_type", "supplier"}, {"parsed_data", eight}};
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Json>> entries;  // kind, payload
        // For the batch just the unfiltered view is listed: customers 7 and 8 hold 8e12 each,
        // which can be read, and the sum of the two goes past the limit.
        std::vector<std::optional<long long>> unreadable_for;  // the other views read as the entries
    };
    const std::vector<Case> cases = {
        {"a batch of two buyers", {{"submit_multi", Json{{"items", Json::array({order_of(7, eight), order_of(8, eight)})}}}},
         {std::nullopt}},
        {"two orders of one buyer", {{"submit", order_of(7, eight)}, {"submit", order_of(7, eight)}}, {std::nullopt, 7}},
        {"two orders of one supplier", {{"submit", order_of(8, eight, "supplier")}, {"submit", order_of(8, eight, "supplier")}},
         {std::nullopt, 8}},
        {"a buyer's order and an undo for everyone", {{"submit", order_of(7, eight)}, {"undo", undo_for_all}},
         {std::nullopt, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        local_store::close_store();
        local_store::wipe_store(QStringLiteral("queue"));
        local_store::open_store(QStringLiteral("queue"));
        // A harmless order on another number. It shows after the large entries have left that the
        // remaining amounts are right again.
        local_store::outbox_enqueue("n-1", "bet", "submit", order_of(7, Json::array({line(HK, "12", 4)})));
        std::vector<long long> ids;
        for (const auto& [kind, payload] : c.entries)
            ids.push_back(local_store::outbox_enqueue("e-" + std::to_string(ids.size()), "bet", kind, payload));
        for (const std::optional<long long>& view : {std::optional<long long>(), std::optional<long long>(7),
                                                     std::optional<long long>(8)}) {
            SCOPED_TRACE("customer " + (view ? std::to_string(*view) : std::string("none")));
            const bool unreadable =
                std::find(c.unreadable_for.begin(), c.unreadable_for.end(), view) != c.unreadable_for.end();
            const auto got = amounts_read(view, false);
            if (unreadable) {
                EXPECT_FALSE(got.has_value()) << "read as " << (got && got->count({HK, "05"}) ? got->at({HK, "05"}) : 0.0);
                continue;
            }
            const auto expected = amounts_of_the_entries(view, false);
            ASSERT_TRUE(got && expected);
            // Exact equality holds here, unlike in the general check: the sums are whole numbers
            // such as 8e12 and 4, which a double represents exactly.
            EXPECT_EQ(*got, *expected);
        }
        // Finishing the entries takes their shares out of sums that could not be read. The check
        // afterwards fails if the tally had wrapped or was left marked as unreadable.
        for (const long long id : ids) local_store::outbox_update(id, local_store::kDone);
        expect_amounts_of_the_entries();
    }
}

// Covers what the rewrite must touch and what it must leave: whole orders, one segment inside a
// batch, another temporary customer, and an order already delivered.
TEST_F(QueueLength, ACreatedCustomersOrdersTakeTheServersIdAndLeaveTheTemporaryOnesRows) {
    const Json lines = Json::array({line(HK, "05", 10)});
    const long long a = local_store::outbox_enqueue("a", "bet", "submit", order_of(-5, lines));
    const long long b = local_store::outbox_enqueue(
        "b", "bet", "submit_multi", Json{{"items", Json::array({order_of(7, lines), order_of(-5, lines)})}});
    const long long c = local_store::outbox_enqueue("c", "bet", "submit", order_of(-6, lines));
    const long long sent = local_store::outbox_enqueue("d", "bet", "submit", order_of(-5, lines));
    // Marked done before the rewrite, so this order must keep -5 in its payload although the id
    // matches.
    local_store::outbox_update(sent, local_store::kDone);
    // More than a page of them.
    for (int i = 0; i < 70; ++i) local_store::outbox_enqueue("more-" + std::to_string(i), "bet", "submit", order_of(-5, lines));
    outbox_worker::_remap_temp_customer_id(-5, 57);
    EXPECT_TRUE(repository::pending_bet_display_rows(-5).empty());
    // 72 is the order a, the one matching segment of b and the 70 further orders. The segment of
    // customer 7 in b does not count here.
    EXPECT_EQ(repository::pending_bet_display_rows(57).size(), 72u);
    EXPECT_EQ(op::int_field(op::decode_payload(local_store::outbox_get(a)->at("payload_json")), "customer_id"), 57);
    const Json items = op::decode_payload(local_store::outbox_get(b)->at("payload_json"))["items"];
    EXPECT_EQ(items[0]["customer_id"], 7);
    EXPECT_EQ(items[1]["customer_id"], 57);
    EXPECT_EQ(op::int_field(op::decode_payload(local_store::outbox_get(c)->at("payload_json")), "customer_id"), -6);
    EXPECT_EQ(op::int_field(op::decode_payload(local_store::outbox_get(sent)->at("payload_json")), "customer_id"), -5)
        << "a delivered order is history";
    // Each of the 72 rows bets 10 on number 05, so the new customer's amount is 720. This shows
    // that the tally moved along with the payloads.
    EXPECT_NEAR(repository::pending_teuma_risk_deltas(57).at({HK, "05"}), 72 * 10, 1e-9);
    expect_amounts_of_the_entries();
    expect_rows_of_each_customer();
}

// ---- a store sealed before the flags existed ----

TEST_F(QueueLength, AStoreSealedBeforeTheFlagsOpensWithItsEntriesCounted) {
    // The paths and the key are taken while the store is open, since both are needed after the
    // close to write an image in its place.
    const auto [records, image, key] = testsupport::open_store_files();
    local_store::close_store();

    // The tables as the previous version made them, with a day's entries.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // k1 and k3 are unsent, k2 is flagged and failed, k4 is refused and k5 is done. That gives the
    // expected 2, 1 and 1, and k3 also supplies the waiting undo of order 77.
    const std::string rows = "INSERT INTO outbox (idempotency_key, domain, op, payload_json, status, created_at, "
                             "updated_at) VALUES "
                             "('k1', 'bet', 'submit', '" + order_payload(7).dump() + "', 'pending', 1, 1),"
                             "('k2', 'bet', 'submit', '" + unsure(order_payload(7)).dump() + "', 'failed', 1, 1),"
                             "('k3', 'bet', 'undo', '" + undo_payload(77).dump() + "', 'pending', 1, 1),"
                             "('k4', 'customer', 'create', '{\"temp_id\":-3}', 'conflict', 1, 1),"
                             "('k5', 'bet', 'submit', '" + order_payload(7).dump() + "', 'done', 1, 1);";
    // There is no flags, tally or waiting-order table in this schema and there are no triggers, so
    // the open has to create them and fill them from the rows already there.
    const std::string old_schema =
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at REAL NOT NULL);"
        "CREATE TABLE customers (id INTEGER NOT NULL, customer_type TEXT NOT NULL, sort_key TEXT NOT NULL, "
        "payload_json TEXT NOT NULL, synced_at REAL NOT NULL, PRIMARY KEY (id, customer_type, sort_key));"
        "CREATE TABLE cache_blob (cache_key TEXT PRIMARY KEY, payload_json TEXT NOT NULL, synced_at REAL NOT NULL);"
        "CREATE TABLE outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, idempotency_key TEXT NOT NULL UNIQUE, "
        "domain TEXT NOT NULL, op TEXT NOT NULL, payload_json TEXT NOT NULL, status TEXT NOT NULL, attempts "
        "INTEGER NOT NULL DEFAULT 0, last_error TEXT NULL, created_at REAL NOT NULL, updated_at REAL NOT NULL, "
        "depends_on INTEGER NULL);"
        "CREATE INDEX idx_outbox_status ON outbox (status, id);"
        "INSERT INTO meta VALUES ('schema_version', '1', 1);";
    ASSERT_EQ(sqlite3_exec(db, (old_schema + rows).c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    testsupport::write_sealed(db, image, key);
    sqlite3_close(db);
    // Without this, records left by the store opened in SetUp could be applied over the handmade
    // image.
    fs::remove(records);

    local_store::open_store(QStringLiteral("queue"));
    ASSERT_FALSE(local_store::last_open_recovery()) << "the old image is read, not moved aside";
    auto check = [] {
        const auto n = local_store::outbox_waiting_counts({"customer", "bet", "odds"});
        EXPECT_EQ(n.unsent, 2);
        EXPECT_EQ(n.unconfirmed, 1);
        EXPECT_EQ(n.refused, 1);
        EXPECT_TRUE(local_store::outbox_undo_waits(77, {"pending", "failed", "sending"}));
        // The 0 shows that the undo already waiting was found. As nothing is queued, the same
        // check can run again after the second open with unchanged counts.
        EXPECT_EQ(queue_undo(77), 0);
    };
    check();
    // The added tables do not raise the stored schema version; it reads the same as in the old
    // image.
    EXPECT_EQ(local_store::meta_get("schema_version"), std::optional<std::string>("1"));
    // Sealed again and opened: the flags and what keeps them are in the image.
    local_store::close_store();
    local_store::open_store(QStringLiteral("queue"));
    check();
    // An entry queued after the reopen must be flagged as well, which tests the triggers read back
    // from the image and not just the rows filled in at the first open.
    const long long later = queue_undo(78);
    EXPECT_GT(later, 0);
    EXPECT_TRUE(local_store::outbox_undo_waits(78, {"pending"}));
}

// A store sealed by the version whose flags were put by a deletion and an
// insertion on every change opens with the triggers that write only a change.
TEST_F(QueueLength, AStoreSealedWithTheFirstFlagTriggersOpensWithTheNewOnes) {
    const long long order = local_store::outbox_enqueue("k-order", "bet", "submit", order_payload(7));
    // Lists the trigger names found in the open database, so the test can see which set an open
    // has left in place.
    auto triggers = [] {
        std::set<std::string> names;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(local_store::_require_conn(), "SELECT name FROM sqlite_master WHERE type = 'trigger'", -1,
                           &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return names;
    };
    // This body removes the flag row and inserts it again whenever it fires, even if nothing in it
    // changed. With it, one payload change writes three or more rows.
    const std::string old_put = "DELETE FROM outbox_flags WHERE id = NEW.id; INSERT INTO outbox_flags (id, domain, "
                                "status, unsure, undo_of) VALUES (NEW.id, NEW.domain, NEW.status, 0, NULL); END;";
    {
        // The lock covers the schema change made on the raw connection. The block ends before
        // close_store is called, so the lock is not held across the close.
        std::lock_guard lk(local_store::_lock());
        sqlite3* db = local_store::_require_conn();
        ASSERT_EQ(sqlite3_exec(db, ("DROP TRIGGER outbox_flags_put_on_insert; DROP TRIGGER outbox_flags_put_on_change;"
                                    "CREATE TRIGGER outbox_flags_on_insert AFTER INSERT ON outbox BEGIN " + old_put +
                                    "CREATE TRIGGER outbox_flags_on_change AFTER UPDATE OF payload_json, domain, op "
                                    "ON outbox BEGIN " + old_put).c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        local_store::_mark_dirty();
    }
    // Makes sure that the old triggers are really in place before the close; otherwise the checks
    // after the reopen would pass without an upgrade having happened.
    ASSERT_TRUE(triggers().count("outbox_flags_on_change"));
    local_store::close_store();
    local_store::open_store(QStringLiteral("queue"));
    const auto names = triggers();
    EXPECT_FALSE(names.count("outbox_flags_on_insert") || names.count("outbox_flags_on_change"));
    EXPECT_TRUE(names.count("outbox_flags_put_on_insert") && names.count("outbox_flags_put_on_change"));
    sqlite3* db = local_store::_require_conn();
    const int before = sqlite3_total_changes(db);
    local_store::outbox_replace_payload(order, as_sent(order_payload(7)));
    // Just the order's own row is written. With the old body the removal and the new insertion of
    // the flag row would have been counted too.
    EXPECT_EQ(sqlite3_total_changes(db) - before, 1);
    // Changes both the flag and the customer, so the new triggers also have to show that they
    // still write when there is something to follow.
    local_store::outbox_replace_payload(order, unsure(order_payload(8)));
    EXPECT_EQ(local_store::outbox_waiting_counts({"bet"}).unconfirmed, 1);
    expect_counts_of_the_entries();
}

// ---- cost: what is shown, not what waits ----

namespace {

// Orders of one customer, `n` of them on 05 and 12.
void insert_orders_of(long long customer, int n) {
    insert_entries(n, "pending", "bet", "submit", [customer](int) {
        return order_of(customer, Json::array({line(HK, "05,12", 10)}));
    });
}

}  // namespace

// Runs the same reads with a short queue and with one about a hundred times longer, and requires
// the same number of SQLite steps. A scan over the waiting entries would make the second number
// grow with the queue.
TEST_F(QueueLength, TheWindowsReadsCostTheSameWithAShortAndALongQueue) {
    struct Read {
        const char* name;
        std::function<void()> run;
        // Preparation such as inserting rows runs outside vm_steps, so its steps are not charged
        // to the read.
        std::function<void()> before = nullptr;  // run before the count, once per length
    };
    // Static, so the lambdas below can use it without capturing it and they all see the same
    // current value.
    static long long created = 0;  // the customer created offline whose orders a read rewrites
    const Json customers = Json::array({Json{{"id", 11}, {"name", "甲"}}, Json{{"id", 12}, {"name", "乙"}}});
    // The reads check their results as well, so a cheap but wrong answer fails. Their expected
    // values do not depend on the queue's length: the amounts, for example, cover Hong Kong 05 and
    // 12 and Macau 05 in both.
    const std::vector<Read> reads = {
        {"the status line's counts", [] { repository::offline_queue_counts(); }},
        {"an undo's look-up", [] { EXPECT_EQ(queue_undo(500), 0); }},
        {"the orders whose undo waits", [] { EXPECT_EQ(repository::pending_undo_bet_ids(true), std::set<long long>{500}); }},
        {"the recent orders' waiting rows",
         [] { EXPECT_EQ(repository::pending_bet_display_rows(std::nullopt, true, 20).size(), 20u); }},
        {"a list without the orders whose undo waits",
         [] {
             // Order 500 has the waiting undo and drops out of the list, while 501 stays.
             const Json bets = Json::array({Json{{"id", 500}}, Json{{"id", 501}}});
             EXPECT_EQ(repository::filter_bets_excluding_pending_undos(bets), Json::array({Json{{"id", 501}}}));
         }},
        {"the risk monitor's waiting amounts", [] { EXPECT_EQ(repository::pending_teuma_risk_deltas().size(), 3u); }},
        {"the risk monitor's waiting amounts of a buyer",
         [] { EXPECT_NEAR(repository::pending_teuma_risk_deltas(9).at({HK, "05"}), 3 * 10, 1e-9); }},
        {"the undo dialog's waiting rows of a buyer",
         [] { EXPECT_EQ(repository::pending_bet_display_rows(9).size(), 3u); }},
        {"a created customer's orders given the server's id",
         [] {
             // The ids depend on the counter: with created at 1, the orders of -1001 go to 7001.
             // Two rows must then be found under the new id, whatever else waits.
             outbox_worker::_remap_temp_customer_id(-1000 - created, 7000 + created);
             EXPECT_EQ(repository::pending_bet_display_rows(7000 + created).size(), 2u);
         },
         [] {
             // A fresh temporary customer with two orders is made for each measurement, because
             // the previous remap has left none under the old id. The amount of work is then the
             // same at both lengths.
             ++created;
             insert_orders_of(-1000 - created, 2);
         }},
        {"the same id given again", [] { outbox_worker::_remap_temp_customer_id(-1000 - created, 7000 + created); }},
        {"how many entries wait", [] { EXPECT_GT(local_store::outbox_count_pending(), 0); }},
        {"how many entries are to be sent", [] { EXPECT_GT(local_store::outbox_count_replayable(), 0); }},
        {"a customer list with the waiting customer writes",
         [customers] {
             // The queued writes rename 11 to 丙, delete 12 and create -5. Two listed customers
             // therefore give two rows again, the renamed one and the new one.
             const Json rows = repository::with_queued_customer_writes(customers, "buyer");
             ASSERT_EQ(rows.size(), 2u);
             EXPECT_EQ(rows[0]["name"], "丙");
             EXPECT_EQ(rows[1]["id"], -5);
         }},
    };
    // The same kinds of entry in both queues, each status at least a page of
    // the recent rows deep.
    auto day = [](int scale) {
        insert_entries(36 * scale, "failed", "bet", "submit", [](int) { return unsure(order_payload(7)); });
        insert_entries(3 * scale, "conflict");
        insert_entries(2 * scale, "pending", "bet", "submit_multi", [](int) {
            return Json{{"items", Json::array({order_of(7, Json::array({line(HK, "05", 1)})),
                                               order_of(8, Json::array({line(MO, "05", 2)}), "supplier")})}};
        });
        insert_entries(1 * scale, "done");
        insert_entries(59 * scale, "pending");
    };
    // Queued once, outside day(), as are the three orders of customer 9 and the customer writes.
    // These are the entries the narrow reads show, so their number must not grow with the queue.
    insert_entries(1, "pending", "bet", "undo", [](int) { return undo_payload(500); });
    insert_orders_of(9, 3);
    insert_orders_of(10, 1);  // the buyer's neighbour in the indexes, in both queues
    // The customer writes: a change of one listed, the deletion of the other, a creation.
    insert_entries(1, "pending", "customer", "update", [](int) { return Json{{"id", 11}, {"name", "丙"}}; });
    insert_entries(1, "pending", "customer", "delete", [](int) { return Json{{"id", 12}}; });
    insert_entries(1, "failed", "customer", "create", [](int) { return Json{{"temp_id", -5}, {"name", "丁"}}; });
    day(1);
    std::vector<long long> short_queue;
    for (const Read& r : reads) {
        if (r.before) r.before();
        // Measured for all the reads before the queue is made longer. They run in the same order
        // later, which matters because "the same id given again" uses the customer made for the
        // read before it.
        short_queue.push_back(vm_steps(r.run));
    }
    // An office offline for a long day, some of it refused, some sent unanswered.
    day(100);
    ASSERT_GE(local_store::outbox_count_pending(), 10000);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(reads[i].name);
        if (reads[i].before) reads[i].before();
        const long long long_queue = vm_steps(reads[i].run);
        // Exact equality is possible because the step count is deterministic: the same program
        // over the same shown rows runs the same steps, whatever the speed of the machine.
        EXPECT_EQ(long_queue, short_queue[i]) << "steps with about 100 waiting: " << short_queue[i]
                                              << ", with 10,000 more: " << long_queue;
    }
}

TEST_F(QueueLength, ACacheClearCostsTheEntriesItRemoves) {
    auto fill = [](int from, int to) {
        for (int i = from; i < to; ++i) local_store::put_cache_blob("bets_list:2026-12-30:" + std::to_string(i), Json{{"n", i}});
    };
    fill(0, 40);
    // Puts in the same six replies each time and measures the clear alone, so the two runs differ
    // just in how many other replies lie in the cache.
    auto clear = [] {
        for (int i = 0; i < 3; ++i) {
            local_store::put_cache_blob("settlement:" + std::to_string(i), Json{{"n", i}});
            local_store::put_cache_blob("reconcile:" + std::to_string(i), Json{{"n", i}});
        }
        return vm_steps([] { EXPECT_TRUE(local_store::invalidate_cache_prefixes({"settlement:", "reconcile:"})); });
    };
    const long long few = clear();
    fill(40, 3000);
    const long long many = clear();
    // Leaves a little room: if the first clear took 100 steps, the second may take 140. Walking
    // over the 2,960 further replies would go beyond that.
    EXPECT_LE(many, few + few / 5 + 20) << "steps with 40 other replies cached: " << few << ", with 3,000: " << many;
    EXPECT_FALSE(local_store::get_cache_blob("settlement:0"));
    EXPECT_TRUE(local_store::get_cache_blob("bets_list:2026-12-30:2999"));
}

// ---- a cache clear takes exactly its prefix ----

namespace {
// Some keys contain bytes that are not valid UTF-8, so failure messages show them as hex: the
// letter a becomes 61.
std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Read as unsigned char so that the byte 0xFF shifts to 15. A signed char would be negative
    // and index outside the digits.
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}
}  // namespace

TEST_F(QueueLength, ACacheClearTakesExactlyTheKeysOfItsPrefixes) {
    // Several keys lie just past a prefix: ";" follows ":" in byte order, "settlemenu" follows
    // "settlement", and the last byte of 绔 is one higher than that of 结. The literal before "b" is
    // split because the letter would otherwise be read as part of the hex escape.
    const std::vector<std::string> keys = {
        "a", "ab", "a\xFF", "a\xFF\x01", "a\xFF\xFF", "a\xFF\xFF" "b", "b", "\xFF", "\xFF\xFF", "\x01",
        "settlement:", "settlement:1", "settlement:\xFF", "settlement;", "settlement", "settlemenu",
        "结算:", "结算:甲", "结算;", "结算", "绔", "结", "结\xFF", "%_:", "%_:x", "%a:",
    };
    struct ClearCase {
        const char* name;
        std::vector<std::string> prefixes;
        std::set<std::string> gone;
    };
    // 0xFF cannot be raised by one, so a key range for such a prefix needs its end found another
    // way, and for 0xFF alone there is no higher end. The "%_:" case would also take "%a:" if its
    // characters acted as LIKE wildcards.
    const std::vector<ClearCase> cases = {
        {"everything", {""}, std::set<std::string>(keys.begin(), keys.end())},
        {"everything beside another prefix", {"b", ""}, std::set<std::string>(keys.begin(), keys.end())},
        {"none", {}, {}},
        {"a prefix ending in 0xFF", {"a\xFF"}, {"a\xFF", "a\xFF\x01", "a\xFF\xFF", "a\xFF\xFF" "b"}},
        {"a prefix of 0xFF only", {"\xFF"}, {"\xFF", "\xFF\xFF"}},
        {"a plain prefix", {"settlement:"}, {"settlement:", "settlement:1", "settlement:\xFF"}},
        {"a UTF-8 prefix", {"结算:"}, {"结算:", "结算:甲"}},
        {"a UTF-8 prefix ending inside a character", {"结"}, {"结算:", "结算:甲", "结算;", "结算", "结", "结\xFF"}},
        {"wildcards are plain characters", {"%_:"}, {"%_:", "%_:x"}},
        {"several prefixes, one under another", {"a", "settlement:", "ab"},
         {"a", "ab", "a\xFF", "a\xFF\x01", "a\xFF\xFF", "a\xFF\xFF" "b", "settlement:", "settlement:1", "settlement:\xFF"}},
    };
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back all the keys, since the previous case removed some of them. Putting a key that
        // is still there leaves the set of keys as it is.
        for (const std::string& k : keys) local_store::put_cache_blob(k, Json{{"n", k.size()}});
        ASSERT_TRUE(local_store::invalidate_cache_prefixes(c.prefixes));
        // Goes over the full key list, so a key wrongly kept and a key wrongly removed both fail.
        for (const std::string& k : keys)
            EXPECT_EQ(!local_store::get_cache_blob(k).has_value(), c.gone.count(k) == 1) << "key " << hex(k);
    }
}

// ---- a created customer's remap lets the store go between its steps ----

TEST_F(QueueLength, ACreatedCustomersRemapLetsAnotherThreadInBetweenItsSteps) {
    const Json lines = Json::array({line(HK, "05", 10)});
    constexpr int kOrders = 200;
    insert_entries(kOrders, "pending", "bet", "submit", [&](int) { return order_of(-5, lines); });
    // Orders of another customer lie in the same queue and must not count towards the steps or
    // move to the new id.
    insert_entries(3, "pending", "bet", "submit", [&](int) { return order_of(7, lines); });
    const std::vector<std::string> waiting = {"pending", "failed", "sending"};
    struct Turn {
        // The running total since the remap began, not the size of the last step; the loop below
        // works out the difference.
        long long rewritten;
        bool lock_free;
        long long left;  // orders still under the temporary id, as the other thread read them
    };
    std::vector<Turn> turns;
    outbox_worker::_set_step_hook_for_tests([&](const char* step, long long rewritten) {
        if (std::string(step) != "remap") return;
        // Another thread, as the GUI's status line or a submit would come: it
        // gets the lock here, and reads the store as the remap left it so far.
        Turn t{rewritten, false, -1};
        // Has to be a separate thread: a try from the remap's own thread would not show whether
        // others are able to get in.
        std::thread other([&] {
            // Tries without waiting. If the remap still held the lock here, a waiting lock would
            // never return, because the remap in turn waits for this thread at the join.
            std::unique_lock lk(local_store::_lock(), std::try_to_lock);
            t.lock_free = lk.owns_lock();
            if (t.lock_free)
                t.left = static_cast<long long>(local_store::outbox_list_customer_orders(-5, waiting, 1000).size());
        });
        // The thread writes into t by reference, so it has to be finished before t is copied into
        // the list.
        other.join();
        turns.push_back(t);
    });
    outbox_worker::_remap_temp_customer_id(-5, 57);
    // The hook refers to local variables of this test, so it is taken away before they go out of
    // scope.
    outbox_worker::_set_step_hook_for_tests(nullptr);

    EXPECT_TRUE(repository::pending_bet_display_rows(-5).empty());
    EXPECT_EQ(repository::pending_bet_display_rows(57).size(), static_cast<std::size_t>(kOrders));
    // Each hold of the lock rewrites a few orders, the lock let go after each.
    ASSERT_GE(turns.size(), 10u);
    long long before = 0;
    for (const Turn& t : turns) {
        SCOPED_TRACE("after " + std::to_string(t.rewritten) + " orders");
        EXPECT_TRUE(t.lock_free) << "the store lock is free between two steps";
        EXPECT_GT(t.rewritten, before);
        EXPECT_LE(t.rewritten - before, 16) << "a step holds the lock for a few orders";
        // If the first step rewrites 16 orders, the other thread must still find 184 under -5.
        // Payloads and the customer index thus agree at each point where the lock is let go.
        EXPECT_EQ(t.left, kOrders - t.rewritten);
        before = t.rewritten;
    }
    EXPECT_NEAR(repository::pending_teuma_risk_deltas(57).at({HK, "05"}), kOrders * 10, 1e-9);
    expect_amounts_of_the_entries();
    expect_rows_of_each_customer();
}

// ---- a store sealed before the waiting-order tables ----

TEST_F(QueueLength, AStoreSealedBeforeTheWaitingOrderTablesIsFilledAndSealedOnce) {
    const Json lines = Json::array({line(HK, "05,12", 10), line(MO, "05", 0, 2.5)});
    local_store::outbox_enqueue("a", "bet", "submit", order_of(7, lines));
    local_store::outbox_enqueue("b", "bet", "submit", order_of(-5, lines, "supplier"));
    local_store::outbox_enqueue("c", "bet", "submit_multi",
                                Json{{"items", Json::array({order_of(8, lines), order_of(-5, Json::array({line(HK, "30", 1)}))})}});
    local_store::outbox_enqueue("d", "bet", "undo", Json{{"bet_raw_id", 5}, {"customer_id", 7}, {"parsed_data", lines}});
    // (None "sending": an open seals a store it finds so anyway.)
    local_store::outbox_update(local_store::outbox_enqueue("e", "bet", "submit", order_of(9, lines)), local_store::kFailed);
    local_store::outbox_update(local_store::outbox_enqueue("f", "bet", "submit", order_of(7, lines)), local_store::kDone);
    // Spreads 40 failed orders over customers 10 to 13, which gives the first open a noticeable
    // number of rows to fill in.
    insert_entries(40, "failed", "bet", "submit", [&](int i) { return order_of(10 + i % 4, lines); });
    const auto [records, image, key] = testsupport::open_store_files();
    // Dropped while the store is open, so the close that follows seals an image without these
    // tables.
    testsupport::drop_waiting_order_tables();
    local_store::close_store();

    std::vector<std::string> said;
    local_store::set_open_progress_listener([&](const std::string& words) { said.push_back(words); });
    local_store::_set_open_progress_after_for_tests(0);  // said by any open that fills
    struct Open {
        const char* name;
        bool fills;
    };
    for (const Open& o : {Open{"the first open", true}, Open{"the next open", false}}) {
        SCOPED_TRACE(o.name);
        // Emptied for each open, so words said by the first one cannot be taken for words of the
        // second.
        said.clear();
        local_store::open_store(QStringLiteral("queue"));
        EXPECT_EQ(said, o.fills ? std::vector<std::string>{local_store::kMsgOpenFilling} : std::vector<std::string>{})
            << "the tables are filled by the first open alone";
        // The image on disk holds them filled before anything else seals the
        // store: a kill now leaves nothing to fill again.
        EXPECT_EQ(testsupport::count_in_sealed(image, key, "SELECT COUNT(*) FROM outbox_order_reads"), 45);
        expect_amounts_of_the_entries();
        expect_rows_of_each_customer();
        // The supplier order b and the second segment of c both belong to -5, so the rows come
        // from a whole order and from a part of a batch.
        EXPECT_EQ(repository::pending_bet_display_rows(-5).size(), 2u);
        local_store::close_store();
    }
    // The listener refers to the local list and these settings outlast the test, so they are put
    // back before the list goes away.
    local_store::set_open_progress_listener(nullptr);
    local_store::_set_open_progress_after_for_tests(-1);
}

// ---- what a write of a waiting order costs its triggers ----

namespace {

// The tables SQLite builds for itself (an IN list, an IN subquery, the rows
// of an INSERT from a SELECT) while the statement runs with its triggers:
// each is made anew at every run, pages and all.
int own_tables_of(const std::string& sql) {
    sqlite3* db = local_store::_require_conn();
    sqlite3_stmt* st = nullptr;
    // EXPLAIN lists the program SQLite would run, including that of the triggers, without running
    // it. The text in column 1 is the name of the operation.
    if (sqlite3_prepare_v2(db, ("EXPLAIN " + sql).c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
        // -1 cannot be mistaken for a statement that builds no table, so a statement that does not
        // compile fails the comparison with 0 too.
        return -1;
    }
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        if (std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) == "OpenEphemeral") ++n;
    sqlite3_finalize(st);
    return n;
}

// Goes through the writes an entry meets in its life, from being queued to being taken out. As
// they are only explained, the row with id 1 need not exist and the store is not changed.
void expect_no_table_of_its_own_per_write() {
    const std::vector<std::pair<const char*, std::string>> writes = {
        {"queued", "INSERT INTO outbox (idempotency_key, domain, op, payload_json, status, created_at, updated_at) "
                   "VALUES ('x', 'bet', 'submit', '{}', 'enqueuing', 1, 1)"},
        {"said queued", "UPDATE outbox SET status = 'pending' WHERE id = 1 AND status = 'enqueuing'"},
        {"claimed", "UPDATE outbox SET status = 'sending' WHERE id = 1 AND status IN ('pending', 'failed')"},
        {"its lines put in", "UPDATE outbox SET payload_json = '{}', updated_at = 2 WHERE id = 1"},
        {"done", "UPDATE outbox SET status = 'done', last_error = NULL, updated_at = 2 WHERE id = 1"},
        {"applied at open", "INSERT OR REPLACE INTO outbox (id, idempotency_key, domain, op, payload_json, status, "
                            "created_at, updated_at) VALUES (1, 'x', 'bet', 'submit', '{}', 'pending', 1, 1)"},
        {"taken out", "DELETE FROM outbox WHERE id = 1"},
    };
    for (const auto& [name, sql] : writes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(own_tables_of(sql), 0);
    }
}

}  // namespace

// Checks the new triggers in a fresh store, then puts an older one in their place to see that an
// open replaces it, and finally checks that the amounts and rows they maintain are still right.
TEST_F(QueueLength, AWriteOfAWaitingOrderBuildsNoTableOfItsOwnInItsTriggers) {
    expect_no_table_of_its_own_per_write();
    // A store sealed with the triggers before these opens with these.
    {
        std::lock_guard lk(local_store::_lock());
        sqlite3* db = local_store::_require_conn();
        // The replacement tests the status with IN lists in its WHEN part, and SQLite builds a
        // table of its own for such a list.
        ASSERT_EQ(sqlite3_exec(db,
                               "DROP TRIGGER outbox_reads_on_status;"
                               "CREATE TRIGGER outbox_reads_on_status AFTER UPDATE OF status ON outbox "
                               "WHEN (OLD.status IN ('pending', 'failed', 'sending')) IS NOT "
                               "(NEW.status IN ('pending', 'failed', 'sending')) BEGIN "
                               "DELETE FROM outbox_order_reads WHERE id = NEW.id AND NOT (NEW.status IN "
                               "('pending', 'failed', 'sending')); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        local_store::_mark_dirty();
    }
    // A control for the measurement: the older trigger must show up in the count, otherwise the
    // zeros expected elsewhere would prove nothing.
    EXPECT_GT(own_tables_of("UPDATE outbox SET status = 'done' WHERE id = 1"), 0);
    local_store::close_store();
    local_store::open_store(QStringLiteral("queue"));
    expect_no_table_of_its_own_per_write();
    const Json lines = Json::array({line(HK, "05", 10)});
    const long long id = local_store::outbox_enqueue("a", "bet", "submit", order_of(7, lines));
    // Finishing this order takes its row out through the renewed status trigger, so it must be
    // missing from the count at the end.
    local_store::outbox_update(id, local_store::kDone);
    local_store::outbox_enqueue("b", "bet", "submit", order_of(8, lines));
    local_store::outbox_enqueue("c", "bet", "submit_multi",
                                Json{{"items", Json::array({order_of(9, Json::array({line(HK, "05,12", 2.5)})),
                                                            order_of(-4, Json::array({line(MO, "49", 1)}), "supplier")})}});
    expect_amounts_of_the_entries();
    expect_rows_of_each_customer();
    // What each waiting order adds is written as the store's JSON writer
    // writes it, so a store sealed before reads the same text for the same order.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(local_store::_require_conn(), "SELECT reads FROM outbox_order_reads", -1, &st, nullptr),
              SQLITE_OK);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const std::string reads = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // Parsing and writing again gives the same text only if spacing, key order and number form
        // already match the JSON writer. The amount 2.5 brings a fraction into the comparison.
        EXPECT_EQ(Json::parse(reads).dump(), reads);
        ++rows;
    }
    sqlite3_finalize(st);
    // Order b and batch c are left. The batch has a single row although it holds segments for two
    // customers.
    EXPECT_EQ(rows, 2);
}
