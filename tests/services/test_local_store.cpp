/*
 * Runs the scoped, encrypted local store through its free functions and checks both what they
 * return and what bytes reach the disk. The store is shared state with one open scope at a time:
 * open_store selects the scope, writes mark it dirty, flush_store or close_store seals it, and a
 * reopen or a count inside the sealed file shows what survived. A sandbox supplies the data folder
 * and the identity that wraps the keys, so a test that swaps the identity has to put it back
 * before reading files made under the old one. The later tests damage the sealed file, the key
 * file or the user secret, and separate failures that move the pair aside from those that leave it
 * alone.
 */
#include "services/local_store.h"

#include "app/atomic_file.h"
#include "tests/services/support_local_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using local_store::Json;
using local_store::LocalCryptoError;

namespace {

// GoogleTest builds a new fixture for each test, so the sandbox exists before the body runs and is
// destroyed after it.
class LocalStoreTest : public ::testing::Test {
protected:
    testsupport::StoreSandbox sandbox;

    // Goes by the cleaned name alone. Two scopes that clean to the same name get the same path
    // here, and the second one's real files are then found with _own_paths_for_scope.
    fs::path sealed(const QString& scope) { return local_store::_paths_for_scope(scope).first; }
    fs::path keyfile(const QString& scope) { return local_store::_paths_for_scope(scope).second; }
    // Counts rows in the sealed file instead of asking the open store, so the result shows what
    // was sealed and not what is only in memory.
    long long on_disk(const QString& scope, const std::string& sql) {
        return testsupport::count_in_sealed(sealed(scope), keyfile(scope), sql);
    }
    // Returns the row id of the new entry. The payload is the same each time, so tests tell
    // entries apart by the idempotency key.
    static long long add_entry(const std::string& key) {
        return local_store::outbox_enqueue(key, "bet", "submit", Json{{"bet_content", "特码 01 10元"}});
    }
    // Sorted because directory_iterator gives no fixed order, and the callers compare whole lists.
    // It throws if the folder does not exist.
    std::vector<std::string> files_in_local_data() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(sandbox.local_data())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Gives the message of a std::exception, or an empty string when fn returns normally, so comparing
// with an expected message also catches a call that failed to throw.
std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST_F(LocalStoreTest, FileNamesOfAScope) {
    struct Case {
        QString scope;
        QString part;
    };
    // Letters (Chinese ones too), digits, '-' and '_' stay and other characters become '_'. The
    // result is cut at 64 characters, not UTF-8 bytes: 60 dots and 6 Chinese characters give 60
    // underscores and the first 4 characters.
    const Case cases[] = {
        {QStringLiteral("12_7"), QStringLiteral("12_7")},
        {QStringLiteral("a b.c/d"), QStringLiteral("a_b_c_d")},
        {QStringLiteral("t-1_u:2"), QStringLiteral("t-1_u_2")},
        {QStringLiteral("张三_7"), QStringLiteral("张三_7")},
        {QStringLiteral("x😀y"), QStringLiteral("x_y")},  // one character, one underscore
        {QString(70, QLatin1Char('a')), QString(64, QLatin1Char('a'))},
        {QString(60, QLatin1Char('.')) + QStringLiteral("中文中文中文"),
         QString(60, QLatin1Char('_')) + QStringLiteral("中文中文")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope.toStdString());
        EXPECT_EQ(local_store::_file_name_part(c.scope), c.part);
        const auto [db, key] = local_store::_paths_for_scope(c.scope);
        EXPECT_EQ(db, sandbox.local_data() / ("cache_" + c.part.toStdString() + ".db.enc"));
        EXPECT_EQ(key, sandbox.local_data() / ("cache_" + c.part.toStdString() + ".key"));
    }
}

TEST_F(LocalStoreTest, NullEmptyOrBlankScopeOpensDefault) {
    // QString() is null while "" is empty but not null, so both are listed. The close in each pass
    // matters: with default still open, the next open would do nothing and prove nothing.
    for (const QString& s : {QString(), QStringLiteral(""), QStringLiteral("   "), QStringLiteral(" \t ")}) {
        local_store::open_store(s);
        EXPECT_TRUE(local_store::is_open());
        EXPECT_EQ(local_store::current_scope(), QStringLiteral("default"));
        local_store::close_store();
        EXPECT_FALSE(local_store::is_open());
        EXPECT_EQ(local_store::current_scope(), QString());
    }
    // All four spellings used one pair of files, and none left a file with a blank name.
    EXPECT_EQ(files_in_local_data(), (std::vector<std::string>{"cache_default.db.enc", "cache_default.key"}));
    local_store::open_store(QStringLiteral("  7_15  "));
    EXPECT_EQ(local_store::current_scope(), QStringLiteral("7_15"));
}

TEST_F(LocalStoreTest, OpenWritesSchemaVersionAndStartsClean) {
    local_store::open_store(QStringLiteral("s"));
    EXPECT_EQ(local_store::meta_get("schema_version"), std::optional<std::string>("1"));
    // Opening writes rows of its own, such as the schema version, yet it must not leave them as
    // unsaved changes.
    EXPECT_FALSE(local_store::is_dirty());
}

// Two kinds of data with different durability: outbox entries survive a failed seal, cached blobs
// fall back to the last good one. k1 and the value 1 are sealed; k2 and the value 2 come after it.
TEST_F(LocalStoreTest, ReopenGivesBackTheLastSuccessfulSealAndTheOutboxRecordsAfterIt) {
    local_store::open_store(QStringLiteral("s"));
    add_entry("k1");
    local_store::put_cache_blob("bets_list:x", Json{{"a", 1}});
    local_store::flush_store();
    add_entry("k2");
    local_store::put_cache_blob("bets_list:x", Json{{"a", 2}});
    // Installed only after both writes, so the fault hits the seal made by close_store and not the
    // writes themselves.
    atomic_file::set_fault_hook_for_tests([](std::string_view stage, const fs::path&) {
        if (stage == "write") throw fs::filesystem_error("no space", std::error_code(ENOSPC, std::generic_category()));
    });
    local_store::close_store();  // its flush fails: the mirror's change is lost, the close still happens
    // Cleared before the reopen, so that the close alone meets the fault.
    atomic_file::set_fault_hook_for_tests(nullptr);
    EXPECT_FALSE(local_store::is_open());
    // The failed flush must not leave its dirty mark behind for whichever scope is opened next.
    EXPECT_FALSE(local_store::is_dirty());
    local_store::open_store(QStringLiteral("s"));
    // The queued write has its own record; the mirror waits for the next seal.
    EXPECT_EQ(local_store::outbox_count_pending(), 2);
    EXPECT_EQ(local_store::outbox_get(1)->at("idempotency_key"), "k1");
    // k2 keeps id 2 although the sealed image held only the first row.
    EXPECT_EQ(local_store::outbox_get(2)->at("idempotency_key"), "k2");
    EXPECT_EQ(local_store::get_cache_blob("bets_list:x")->value, (Json{{"a", 1}}));
}

TEST_F(LocalStoreTest, CloseSealsChangesSinceTheLastFlush) {
    local_store::open_store(QStringLiteral("s"));
    add_entry("k1");
    // No flush_store comes before this, so the row gets into the sealed file through the close.
    local_store::close_store();
    EXPECT_EQ(on_disk(QStringLiteral("s"), "SELECT COUNT(*) FROM outbox"), 1);
}

// A real open would turn "sending" back into "pending", so a claimed entry that is still "sending"
// shows that the second open was skipped.
TEST_F(LocalStoreTest, OpeningTheOpenScopeAgainDoesNothing) {
    local_store::open_store(QStringLiteral("s"));
    const long long id = add_entry("k1");
    ASSERT_TRUE(local_store::outbox_try_claim(id));
    local_store::flush_store();
    ASSERT_FALSE(local_store::is_dirty());
    // The scope is trimmed before it is compared with the open one, so " s " counts as the same
    // scope.
    local_store::open_store(QStringLiteral(" s "));
    EXPECT_EQ(local_store::outbox_get(id)->at("status"), "sending") << "no outbox reset";
    EXPECT_FALSE(local_store::is_dirty());
    // Not flushed on purpose: the next open then meets a dirty store and must neither clear the
    // mark nor drop the change.
    local_store::outbox_update(id, "done");
    local_store::open_store(QStringLiteral("s"));
    EXPECT_TRUE(local_store::is_dirty()) << "the dirty mark stays as it was";
    EXPECT_EQ(local_store::outbox_get(id)->at("status"), "done") << "no reload from disk";
}

// Entry a is left in "sending", as if the program had stopped during delivery; b was never claimed
// and serves as the control.
TEST_F(LocalStoreTest, OpenResetsInterruptedDeliveries) {
    local_store::open_store(QStringLiteral("s"));
    const long long a = add_entry("a");
    const long long b = add_entry("b");
    local_store::outbox_try_claim(a);
    local_store::outbox_update(a, "sending", std::nullopt, true);
    local_store::close_store();
    local_store::open_store(QStringLiteral("s"));
    const auto ea = local_store::outbox_get(a);
    EXPECT_EQ(ea->at("status"), "pending");
    EXPECT_EQ(ea->at("last_error"), "写入中断，已恢复待重试");
    // The reset changes the status and the error text but does not set the attempt count back to
    // 0.
    EXPECT_EQ(ea->at("attempts"), 1);
    EXPECT_EQ(local_store::outbox_get(b)->at("last_error"), nullptr);
    // Sealed at once: the mark outlives the next crash.
    EXPECT_FALSE(local_store::is_dirty());
    // Both rows are pending by now, but b has no error text, so the count is 1 and not 2.
    EXPECT_EQ(on_disk(QStringLiteral("s"), "SELECT COUNT(*) FROM outbox WHERE status = 'pending' AND last_error IS NOT NULL"), 1);
}

TEST_F(LocalStoreTest, OpeningAnotherScopeSealsTheFirstAndAFailedOpenLeavesNoneOpen) {
    local_store::open_store(QStringLiteral("first"));
    add_entry("k1");
    // The second scope needs a new key, which cannot be wrapped.
    testsupport::write_file(sandbox.root() / "blocker", "x");
    // The secret's folder would have to lie beneath "blocker", which is a regular file, so it
    // cannot be created and wrapping the new key fails.
    sandbox.use_identity(key_protector::Identity{sandbox.root() / "blocker" / "secret", "m", 1});
    EXPECT_EQ(error_of([] { local_store::open_store(QStringLiteral("second")); }), local_crypto::kMsgProtectFailed);
    // The first scope was closed before the second one failed and is not reopened, so callers must
    // expect no open store after a failed switch.
    EXPECT_FALSE(local_store::is_open());
    EXPECT_EQ(local_store::current_scope(), QString());
    // A failed first open must leave neither half of a pair, or the next open of this scope would
    // find a key or a sealed file without its partner.
    EXPECT_FALSE(fs::exists(sealed(QStringLiteral("second"))));
    EXPECT_FALSE(fs::exists(keyfile(QStringLiteral("second"))));
    // The first scope's key was wrapped under the sandbox's own identity, so that is restored
    // before its file is read.
    sandbox.use_identity(sandbox.identity());
    EXPECT_EQ(on_disk(QStringLiteral("first"), "SELECT COUNT(*) FROM outbox"), 1);
}

TEST_F(LocalStoreTest, NewScopeIsWrittenAtItsOpenThenOnlyWhenChanged) {
    local_store::open_store(QStringLiteral("s"));
    // Sealed at once, so that the records of its first writes have an image to follow.
    ASSERT_TRUE(fs::is_regular_file(sealed(QStringLiteral("s"))));
    // Nothing has changed since the open, so this flush writes nothing; the bytes read next serve
    // as the reference.
    local_store::flush_store();
    const std::string first = testsupport::read_file(sealed(QStringLiteral("s")));
    local_store::flush_store();
    // Every seal takes a fresh nonce, so an unchanged file proves no write.
    EXPECT_EQ(testsupport::read_file(sealed(QStringLiteral("s"))), first);
    local_store::meta_set("k", "v");
    local_store::flush_store();
    EXPECT_NE(testsupport::read_file(sealed(QStringLiteral("s"))), first);
    // The temporary file used while sealing must be gone once the seal is done.
    EXPECT_FALSE(fs::exists(sealed(QStringLiteral("s")).string() + ".tmp"));
    EXPECT_FALSE(local_store::is_dirty());
}

// A zero-byte file counts as an empty store, not as a damaged one, so there is no recovery and
// nothing is moved aside. Unlike a missing file, it is not sealed at the open: its size stays 0
// until the first real change is flushed.
TEST_F(LocalStoreTest, ZeroByteSealedFileOpensEmptyAndStaysUntilAChange) {
    testsupport::write_file(sealed(QStringLiteral("s")), "");
    local_store::open_store(QStringLiteral("s"));
    EXPECT_FALSE(local_store::last_open_recovery());
    EXPECT_EQ(local_store::outbox_count_pending(), 0);
    local_store::flush_store();
    EXPECT_EQ(fs::file_size(sealed(QStringLiteral("s"))), 0u);
    add_entry("k");
    local_store::flush_store();
    EXPECT_EQ(on_disk(QStringLiteral("s"), "SELECT COUNT(*) FROM outbox"), 1);
}

TEST_F(LocalStoreTest, FlushWithNoStoreOpenDoesNothing) {
    EXPECT_NO_THROW(local_store::flush_store());
    EXPECT_NO_THROW(local_store::close_store());
    // Accepts a folder that is missing or one that is empty. The exists test has to come first,
    // since is_empty throws on a missing path.
    EXPECT_FALSE(fs::exists(sandbox.local_data()) && !fs::is_empty(sandbox.local_data()));
}

TEST_F(LocalStoreTest, NothingInClearReachesTheDisk) {
    local_store::open_store(QStringLiteral("s"));
    // The marker goes in through two tables, the outbox and the drafts, so both routes to the disk
    // are covered.
    const std::string marker = "PLAINTEXT-MARKER-下单-4711";
    local_store::outbox_enqueue("k", "bet", "submit", Json{{"bet_content", marker}});
    local_store::draft_save("bet_content", marker);
    local_store::flush_store();
    local_store::close_store();
    // Walks the whole sandbox root and not just the data folder, so copies written elsewhere in it
    // are found too.
    for (const auto& e : fs::recursive_directory_iterator(sandbox.root())) {
        if (!e.is_regular_file()) continue;
        SCOPED_TRACE(e.path().string());
        const std::string bytes = testsupport::read_file(e.path());
        EXPECT_EQ(bytes.find(marker), std::string::npos);
        // Plain SQLite database files begin with this text, so finding it would mean that an
        // unencrypted image was written, even one without the marker.
        EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
    }
}

TEST_F(LocalStoreTest, EveryTableOperationNeedsAnOpenStore) {
    using namespace local_store;
    // Each call is wrapped in a lambda so that it runs inside the try block below. The entry with
    // no statuses is separate because an empty filter could be answered without the database, and
    // it must still insist on an open store. A new table operation belongs in this list.
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"outbox_enqueue", [] { outbox_enqueue("k", "bet", "submit", Json::object()); }},
        {"outbox_list_pending", [] { outbox_list_pending(); }},
        {"outbox_list_pending_ids", [] { outbox_list_pending_ids(); }},
        {"outbox_try_claim", [] { outbox_try_claim(1); }},
        {"outbox_reset_sending_to_pending", [] { outbox_reset_sending_to_pending(); }},
        {"outbox_get", [] { outbox_get(1); }},
        {"outbox_list_domain", [] { outbox_list_domain("bet"); }},
        {"outbox_list_domain, no statuses", [] { outbox_list_domain("bet", {}); }},
        {"outbox_count_pending", [] { outbox_count_pending(); }},
        {"outbox_count_replayable", [] { outbox_count_replayable(); }},
        {"outbox_update", [] { outbox_update(1, "done"); }},
        {"outbox_replace_payload", [] { outbox_replace_payload(1, Json::object()); }},
        {"outbox_delete", [] { outbox_delete(1); }},
        {"draft_save", [] { draft_save("bet_content", "x"); }},
        {"draft_list", [] { draft_list(); }},
        {"draft_delete", [] { draft_delete(1); }},
        {"meta_get", [] { meta_get("k"); }},
        {"meta_set", [] { meta_set("k", "v"); }},
        {"put_customers", [] { put_customers("buyer", "id_desc", Json::array()); }},
        {"get_customers", [] { get_customers("buyer", "id_desc"); }},
        {"put_cache_blob", [] { put_cache_blob("k", 1); }},
        {"get_cache_blob", [] { get_cache_blob("k"); }},
        {"invalidate_cache_prefix", [] { invalidate_cache_prefix("x"); }},
        {"put_bet_keywords", [] { put_bet_keywords(Json::object(), ""); }},
        {"get_bet_keywords", [] { get_bet_keywords(); }},
        {"put_lottery_maps", [] { put_lottery_maps(Json::object(), ""); }},
        {"get_lottery_maps", [] { get_lottery_maps(); }},
        {"put_system_config", [] { put_system_config(Json::object()); }},
        {"get_system_config", [] { get_system_config(); }},
        {"_require_conn", [] { _require_conn(); }},
    };
    for (const auto& [name, fn] : ops) {
        SCOPED_TRACE(name);
        try {
            fn();
            // ADD_FAILURE records the failure without throwing, so the remaining operations are
            // still checked. An exception of another type leaves the loop and fails the test.
            ADD_FAILURE() << "ran with no store open";
        } catch (const LocalCryptoError& e) {
            EXPECT_STREQ(e.what(), "本地库未打开");
        }
    }
    // A refused write must not set the dirty mark.
    EXPECT_FALSE(is_dirty());
}

TEST_F(LocalStoreTest, WipeDeletesTheScopesFiles) {
    local_store::open_store(QStringLiteral("a"));
    local_store::flush_store();
    // Opening b closes a, so from here on a exists only as files.
    local_store::open_store(QStringLiteral("b"));
    local_store::flush_store();
    // wipe_store takes the scope as given, while open_store trims it. " a" cleans to "_a", which
    // names other files than "a".
    local_store::wipe_store(QStringLiteral(" a"));  // not trimmed: another scope, nothing to delete
    EXPECT_TRUE(fs::exists(sealed(QStringLiteral("a"))));
    local_store::wipe_store(QStringLiteral("a"));  // not the open one: it stays open
    EXPECT_FALSE(fs::exists(sealed(QStringLiteral("a"))));
    EXPECT_FALSE(fs::exists(keyfile(QStringLiteral("a"))));
    EXPECT_TRUE(local_store::is_open());
    local_store::wipe_store();  // the open scope: closed, then deleted
    EXPECT_FALSE(local_store::is_open());
    EXPECT_TRUE(files_in_local_data().empty());
    EXPECT_NO_THROW(local_store::wipe_store());  // nothing open, no scope: nothing to do
}

// Writers and a constantly running flusher share one store. A write that lands during a seal must
// still reach a later one.
TEST_F(LocalStoreTest, ConcurrentOperationsAndFlushesLoseNothing) {
    local_store::open_store(QStringLiteral("s"));
    std::atomic<bool> stop{false};
    std::thread flusher([&] {
        while (!stop) local_store::flush_store();
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                local_store::outbox_enqueue("k" + std::to_string(t) + "_" + std::to_string(i), "bet", "submit",
                                            Json{{"i", i}});
                // Each thread keeps overwriting its own single key, which mixes replacements with
                // the outbox inserts.
                local_store::put_cache_blob("bets_list:" + std::to_string(t), i);
            }
        });
    for (auto& w : writers) w.join();
    // Set only after the writers have finished, so flushes overlap with the whole run of writes.
    // The flusher is joined before the close, which leaves the last seal to close_store.
    stop = true;
    flusher.join();
    local_store::close_store();
    // 4 writers with 100 keys each make 400 rows; the distinct count below shows that no id was
    // handed out twice.
    EXPECT_EQ(on_disk(QStringLiteral("s"), "SELECT COUNT(*) FROM outbox"), 400);
    EXPECT_EQ(on_disk(QStringLiteral("s"), "SELECT COUNT(DISTINCT id) FROM outbox"), 400);
}

// ---- sealed pairs that cannot be read ----

namespace {

// One way to spoil a closed store, with the outcome that the next open must report.
struct Damage {
    const char* name;
    // Receives the sandbox as well as the two paths, because some cases leave the pair untouched
    // and change the user, the machine or the secret.
    std::function<void(const fs::path& sealed, const fs::path& key, testsupport::StoreSandbox&)> apply;
    const char* message;
    bool key_moved;  // whether a key file stands beside the moved sealed file
};

// Flips a single bit, so the length stays the same and the byte is sure to differ: 0x41 becomes
// 0x01. The index must lie inside the string, as operator[] does not check it.
std::string flip(std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x40);
    return s;
}

}  // namespace

TEST_F(LocalStoreTest, UnreadablePairIsMovedAsideAndAFreshStoreOpens) {
    // The expected message tells which step failed. A key file that cannot be unwrapped gives
    // kMsgUnprotectFailed, a lost key or one that unwraps but does not fit the data gives
    // kMsgDecryptFailed, and a file that is not in the sealed format gives kMsgBadFormat.
    const Damage cases[] = {
        {"key file of another user",
         [](const fs::path&, const fs::path&, testsupport::StoreSandbox& s) { s.use_identity(s.other_user()); },
         local_crypto::kMsgUnprotectFailed, true},
        {"key file of another machine",
         [](const fs::path&, const fs::path&, testsupport::StoreSandbox& s) { s.use_identity(s.other_machine()); },
         local_crypto::kMsgUnprotectFailed, true},
        {"key file truncated",
         [](const fs::path&, const fs::path& k, testsupport::StoreSandbox&) {
             testsupport::write_file(k, testsupport::read_file(k).substr(0, 20));
         },
         local_crypto::kMsgUnprotectFailed, true},
        {"key file lost",
         [](const fs::path&, const fs::path& k, testsupport::StoreSandbox&) { fs::remove(k); },
         local_crypto::kMsgDecryptFailed, false},
        {"key file of another scope",
         [](const fs::path&, const fs::path& k, testsupport::StoreSandbox&) {
             // This key was wrapped under the same identity, so unwrapping succeeds and the
             // mismatch shows only when the data is decrypted.
             fs::copy_file(k.parent_path() / "cache_other.key", k, fs::copy_options::overwrite_existing);
         },
         local_crypto::kMsgDecryptFailed, true},
        {"sealed file with a flipped byte",
         [](const fs::path& db, const fs::path&, testsupport::StoreSandbox&) {
             testsupport::write_file(db, flip(testsupport::read_file(db), 100));
         },
         local_crypto::kMsgDecryptFailed, true},
        {"sealed file truncated",
         [](const fs::path& db, const fs::path&, testsupport::StoreSandbox&) {
             testsupport::write_file(db, testsupport::read_file(db).substr(0, 32));
         },
         local_crypto::kMsgDecryptFailed, true},
        {"user secret truncated",
         [](const fs::path&, const fs::path&, testsupport::StoreSandbox& s) {
             const fs::path secret = s.identity().secret_dir / key_protector::UserKeyProtector::kSecretFileName;
             testsupport::write_file(secret, testsupport::read_file(secret).substr(0, 7));
         },
         local_crypto::kMsgUnprotectFailed, true},
        {"user secret too long",
         [](const fs::path&, const fs::path&, testsupport::StoreSandbox& s) {
             const fs::path secret = s.identity().secret_dir / key_protector::UserKeyProtector::kSecretFileName;
             // A single extra byte is enough: a secret that is too long is refused, not cut to
             // size.
             testsupport::write_file(secret, testsupport::read_file(secret) + "x");
         },
         local_crypto::kMsgUnprotectFailed, true},
        {"sealed file is a plain SQLite file",
         [](const fs::path& db, const fs::path&, testsupport::StoreSandbox&) {
             // The explicit length 16 keeps the NUL that ends the SQLite header; without it the
             // string would stop after 15 characters. With 4080 zero bytes the file has 4096.
             testsupport::write_file(db, std::string("SQLite format 3\0", 16) + std::string(4080, '\0'));
         },
         local_crypto::kMsgBadFormat, true},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        const QString scope = QStringLiteral("victim");
        // Creates cache_other.key, which the case with another scope's key copies over the
        // victim's.
        local_store::open_store(QStringLiteral("other"));
        local_store::close_store();
        local_store::open_store(scope);
        add_entry("queued-order");
        local_store::close_store();
        const fs::path db = sealed(scope), key = keyfile(scope);
        c.apply(db, key, sandbox);
        // Read after the damage, since the files moved aside must match the damaged state byte for
        // byte.
        const std::string db_bytes = testsupport::read_file(db);
        const std::string key_bytes = fs::exists(key) ? testsupport::read_file(key) : std::string();

        const auto rec = local_store::open_store(scope);
        ASSERT_TRUE(rec.has_value());
        EXPECT_EQ(rec->error, c.message);
        EXPECT_TRUE(local_store::is_open());
        EXPECT_EQ(local_store::outbox_count_pending(), 0) << "a fresh store";
        // The sealed file comes first in the list and the key file second; the indexes below rely
        // on that order.
        ASSERT_EQ(rec->moved_aside.size(), c.key_moved ? 2u : 1u);
        EXPECT_EQ(testsupport::read_file(rec->moved_aside[0]), db_bytes) << "moved, not changed";
        EXPECT_EQ(rec->moved_aside[0].parent_path(), sandbox.local_data());
        // rfind with position 0 tests for a prefix. What follows "unreadable-" is left open.
        EXPECT_EQ(rec->moved_aside[0].filename().string().rfind("cache_victim.db.enc.unreadable-", 0), 0u);
        if (c.key_moved) EXPECT_EQ(testsupport::read_file(rec->moved_aside[1]), key_bytes);
        EXPECT_EQ(local_store::last_open_recovery()->moved_aside, rec->moved_aside);

        // The fresh store works and a later open (same identity) reads it without recovery.
        add_entry("after");
        local_store::close_store();
        // No recovery this time: the fresh store was sealed with a key that the current identity
        // can unwrap.
        EXPECT_FALSE(local_store::open_store(scope).has_value());
        EXPECT_EQ(local_store::outbox_count_pending(), 1);
        local_store::close_store();
        // The identity goes back only after the reopen above, which needed the changed one.
        // Removing the moved files and wiping the scope lets the next case start without
        // leftovers.
        sandbox.use_identity(sandbox.identity());
        for (const auto& p : rec->moved_aside) fs::remove(p);
        local_store::wipe_store(scope);
    }
}

// Same message as for a damaged secret, but a different outcome. While the secret cannot be read,
// nothing shows that the key is bad, so the open throws and must not move a pair that may be
// readable later.
TEST_F(LocalStoreTest, KeyThatCannotBeCheckedNowLeavesThePairAlone) {
    local_store::open_store(QStringLiteral("s"));
    add_entry("k");
    local_store::close_store();
    const fs::path secret = sandbox.identity().secret_dir / key_protector::UserKeyProtector::kSecretFileName;
    const std::string saved = testsupport::read_file(secret);
    fs::remove(secret);
    // A folder under the secret's name makes reading it fail without changing its content, which
    // was saved above.
    fs::create_directory(secret);  // unreadable for now
    const auto before = files_in_local_data();
    EXPECT_EQ(error_of([] { local_store::open_store(QStringLiteral("s")); }), local_crypto::kMsgUnprotectFailed);
    EXPECT_FALSE(local_store::is_open());
    // An unchanged list of names means that nothing was moved aside and no new pair was created.
    EXPECT_EQ(files_in_local_data(), before);
    fs::remove(secret);
    testsupport::write_file(secret, saved);
    // With the secret back, the same pair opens without recovery and still holds its entry.
    EXPECT_FALSE(local_store::open_store(QStringLiteral("s")).has_value());
    EXPECT_EQ(local_store::outbox_count_pending(), 1);
}

TEST_F(LocalStoreTest, FolderInPlaceOfTheSealedFileIsMovedAsideAndTheStoreWorks) {
    const QString scope = QStringLiteral("folder");
    local_store::open_store(scope);
    local_store::close_store();
    // The file has to go first, because a directory cannot be created under a name that a file
    // holds.
    fs::remove(sealed(scope));
    // The inner folder makes the outer one non-empty, so the check below can tell a move of the
    // whole tree from a new empty folder.
    fs::create_directories(sealed(scope) / "inside");
    const auto rec = local_store::open_store(scope);
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->error, local_crypto::kMsgBadFormat);
    ASSERT_FALSE(rec->moved_aside.empty());
    EXPECT_TRUE(fs::is_directory(rec->moved_aside[0] / "inside")) << "moved whole";
    add_entry("k");
    // Sealing writes to the path where the folder stood, so this works only if the folder is
    // really out of the way.
    EXPECT_NO_THROW(local_store::flush_store());
    EXPECT_EQ(on_disk(scope, "SELECT COUNT(*) FROM outbox"), 1);
}

// A store records the scope it belongs to. When a second scope arrives at the same file name, it
// gets a file of its own and does not open or displace the first one's store.
TEST_F(LocalStoreTest, ScopesThatCleanToOneNameKeepStoresOfTheirOwn) {
    // The cut at 64 characters removes the only part in which the two names differ, leaving 64
    // times 'z' for both.
    const std::string long_a = std::string(64, 'z') + "-tenant-a";
    const std::string long_b = std::string(64, 'z') + "-tenant-b";
    const std::pair<QString, QString> pairs[] = {
        {QStringLiteral("a.b_7"), QStringLiteral("a/b_7")},
        {QString::fromStdString(long_a), QString::fromStdString(long_b)},
    };
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first.toStdString());
        // The precondition of the test: without a shared path there would be no collision to
        // check.
        ASSERT_EQ(sealed(first), sealed(second));
        local_store::open_store(first);
        add_entry("first-order");
        local_store::close_store();
        // Finding another scope's store at the shared path is not damage, so no recovery is
        // reported and nothing is moved.
        EXPECT_FALSE(local_store::open_store(second).has_value());
        EXPECT_EQ(local_store::outbox_count_pending(), 0) << "the other scope's orders are not this one's";
        add_entry("second-order");
        add_entry("second-order-2");
        local_store::close_store();
        // The first scope keeps the shared path; only the later one moves to its own.
        EXPECT_TRUE(fs::exists(local_store::_own_paths_for_scope(second).first));
        EXPECT_FALSE(fs::exists(local_store::_own_paths_for_scope(first).first));

        // Different counts, 1 and 2, show which store was opened, so a mix-up in either direction
        // is noticed.
        for (const auto& [scope, count] : {std::pair{first, 1LL}, std::pair{second, 2LL}}) {
            local_store::open_store(scope);
            EXPECT_EQ(local_store::outbox_count_pending(), count) << scope.toStdString();
            local_store::close_store();
        }
        // Wiping one leaves the other's store alone.
        local_store::wipe_store(second);
        EXPECT_FALSE(fs::exists(local_store::_own_paths_for_scope(second).first));
        local_store::open_store(first);
        EXPECT_EQ(local_store::outbox_count_pending(), 1);
        local_store::close_store();
    }
}

TEST_F(LocalStoreTest, StoreWithoutARecordedScopeOpensAsBefore) {
    // A store sealed before scopes were recorded: the meta row is missing.
    local_store::open_store(QStringLiteral("a.b_7"));
    add_entry("old-order");
    {
        // The raw connection is used directly here, so the test takes the store's lock itself. The
        // inner block releases it before close_store.
        std::lock_guard lk(local_store::_lock());
        ASSERT_EQ(sqlite3_exec(local_store::_require_conn(), "DELETE FROM meta WHERE key = 'store_scope'", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        // SQL run directly on the connection does not set the dirty mark. Without this call the
        // close would have no reason to seal the deletion.
        local_store::_mark_dirty();
    }
    local_store::close_store();
    // The other spelling goes first: with no recorded scope it is let in, and it must not claim
    // the file, because "a.b_7" has to open the same store afterwards.
    for (const QString& scope : {QStringLiteral("a/b_7"), QStringLiteral("a.b_7")}) {
        local_store::open_store(scope);
        EXPECT_EQ(local_store::outbox_count_pending(), 1) << scope.toStdString();
        local_store::close_store();
        EXPECT_FALSE(fs::exists(local_store::_own_paths_for_scope(scope).first));
    }
}
