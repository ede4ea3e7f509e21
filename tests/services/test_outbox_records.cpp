// A queued write's own durable record: every outbox change goes as a small
// sealed record to the store's records file, so a write is on disk the moment
// outbox_enqueue returns ("下单成功") and its claim before its request goes,
// whatever the size of the store. These tests kill a child process at chosen
// and at random moments, damage the records file in every way an open can
// meet, read the sealed file of a clean close as before, and make the disk
// refuse every write before a send.
#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/values.h"
#include "platform/file_ops.h"
#include "platform/key_protector.h"
#include "services/api_client.h"
#include "services/customer_service.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "services/outbox_payloads.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "services/session.h"
#include "services/store_journal.h"
#include "tests/services/support_local_store.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <signal.h>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testdouble::RecordedRequest;
using testdouble::Reply;
using namespace std::chrono_literals;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

Json lines(const std::string& number, double amount) {
    return Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", number}, {"amount", amount},
                             {"total", amount}}});
}

// A single order of `text`, queued as the bet entry queues it.
long long queue_order(const std::string& text) {
    repository::BetSubmitRequest r;
    r.customer_id = 7;
    r.bet_content = text;
    r.parsed_data = lines("05", 10);
    return repository::enqueue_bet_submit(r);
}

std::string status_of(long long entry) {
    const auto e = local_store::outbox_get(entry);
    return e ? values::text_or_empty(values::get(*e, "status")) : "<gone>";
}

std::string key_of(long long entry) {
    const auto e = local_store::outbox_get(entry);
    return e ? values::text_or_empty(values::get(*e, "idempotency_key")) : "";
}

// The kinds of write a child queues, in turn.
enum class Kind { Order, Multi, Undo, Create };
constexpr Kind kKinds[] = {Kind::Order, Kind::Multi, Kind::Undo, Kind::Create};

// The n-th write of a child (from 0): texts and names of its own, so the
// double can tell every write apart; `undo_ids` are the server's orders the
// undos take back, one each.
long long queue_nth(int n, const std::vector<long long>& undo_ids) {
    const std::string tag = std::to_string(n);
    switch (kKinds[n % 4]) {
        case Kind::Order: {
            repository::BetSubmitRequest r;
            r.customer_id = 7;
            r.bet_content = "单" + tag;
            r.parsed_data = lines("05", 10);
            r.total_amount = 10;
            return repository::enqueue_bet_submit(r);
        }
        case Kind::Multi: {
            Json items = Json::array();
            items.push_back(Json{{"index", 1}, {"customer_id", 7}, {"bet_content", "批" + tag + "甲"},
                                 {"parsed_data", lines("06", 10)}});
            items.push_back(Json{{"index", 2}, {"customer_id", 8}, {"bet_content", "批" + tag + "乙"},
                                 {"parsed_data", lines("07", 20)}});
            return repository::enqueue_bet_submit_multi(items);
        }
        case Kind::Undo: {
            repository::BetUndoRequest u;
            u.bet_raw_id = undo_ids.at(static_cast<std::size_t>(n / 4));
            u.customer_id = 7;
            u.parsed_data = lines("09", 5);
            u.raw_content = "09各5";
            u.total_amount = 5;
            return repository::enqueue_bet_undo(u);
        }
        case Kind::Create: {
            customer_service::CustomerService cs;
            cs.create_customer(QString::fromStdString("买家" + tag));
            const auto queued = local_store::outbox_list_domain("customer");
            return queued.empty() ? 0 : values::int_or(values::get(queued.front(), "id"), 0);
        }
    }
    return 0;
}

std::vector<long long> ids_from(const std::string& text) {
    std::vector<long long> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = text.find(',', at);
        out.push_back(std::stoll(text.substr(at, comma - at)));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

void child_session(const char* scope) {
    app_paths::set_frozen_for_tests(false);
    app_paths::set_project_dir_for_tests(fs::path(env("RECORDS_APP_DIR")));
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{env("RECORDS_SECRET_DIR"), env("RECORDS_MACHINE"), 1000}));
    session::set_hooks(session::Hooks{});
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(env("RECORDS_API")), QStringLiteral("t")),
                          Json{{"tenant_id", 1}, {"id", 1}});
    local_store::open_store(QString::fromLatin1(scope));
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The child of the kill tests: queues writes one after the other, each
// reported ("QUEUED <key>") the moment outbox_enqueue returned, as the screen
// says "下单成功"; a replay pass runs after every other write. It dies by
// SIGKILL right after the report of write RECORDS_KILL_AFTER, or whenever
// the parent kills it.
TEST(OutboxRecordsChild, Run) {
    if (env("RECORDS_CHILD") != "queue") GTEST_SKIP() << "started only by the records tests";
    child_session("records");
    const int kill_after = std::stoi(env("RECORDS_KILL_AFTER"));
    const int writes = std::stoi(env("RECORDS_WRITES"));
    const std::vector<long long> undo_ids = ids_from(env("RECORDS_UNDO_IDS"));
    for (int n = 0; n < writes; ++n) {
        const long long entry = queue_nth(n, undo_ids);
        say("QUEUED " + key_of(entry));
        if (n == kill_after) std::raise(SIGKILL);
        if (n % 2 == 1) outbox_worker::process_pending_sync(2);
    }
    say("ALL QUEUED");
    // Waits for the parent's kill, replaying meanwhile.
    for (int i = 0; i < 500; ++i) {
        outbox_worker::process_pending_sync(2);
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the child should have been killed";
}

class Fixture {
public:
    Fixture() {
        saved_hooks_ = session::hooks();
        server_.on("POST", "parse_bet.php", [](const RecordedRequest&) { return Reply::ok({{"parsed_data", lines("05", 10)}}); });
        session::set_hooks(session::Hooks{});
        session::init_session(std::make_shared<ApiClient>(QString::fromStdString(server_.api_base()), QStringLiteral("t")),
                              Json{{"tenant_id", 1}, {"id", 1}});
    }
    ~Fixture() {
        atomic_file::set_fault_hook_for_tests(nullptr);
        local_store::_set_journal_fault_hook_for_tests(nullptr);
        local_store::set_save_problem_listener(nullptr);
        local_store::close_store();
        session::clear_session(false);
        session::set_hooks(saved_hooks_);
        server_.stop();
    }

    std::vector<long long> seed_orders_to_undo(int n) {
        std::vector<long long> ids;
        for (int i = 0; i < n; ++i) ids.push_back(orders_.seed(7, "撤" + std::to_string(i), lines("09", 5)));
        return ids;
    }

    QProcessEnvironment child_env(const char* role) const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("RECORDS_CHILD", role);
        e.insert("RECORDS_APP_DIR", QString::fromStdString(sandbox_.root().string()));
        e.insert("RECORDS_SECRET_DIR", QString::fromStdString(sandbox_.identity().secret_dir.string()));
        e.insert("RECORDS_MACHINE", QString::fromStdString(sandbox_.identity().machine_id));
        e.insert("RECORDS_API", QString::fromStdString(server_.api_base()));
        return e;
    }

    // Replays until nothing waits.
    void replay_all() {
        for (int pass = 0; pass < 20 && local_store::outbox_count_replayable() > 0; ++pass)
            outbox_worker::process_pending_sync(20);
        EXPECT_EQ(local_store::outbox_count_replayable(), 0);
    }

    // How often the double holds the n-th write (0 when it never came).
    int held(int n, const std::vector<long long>& undo_ids) {
        const std::string tag = std::to_string(n);
        std::map<std::string, int> booked;
        for (const auto& o : orders_.orders()) ++booked[o.bet_content];
        switch (kKinds[n % 4]) {
            case Kind::Order: return booked["单" + tag];
            case Kind::Multi: {
                const int a = booked["批" + tag + "甲"], b = booked["批" + tag + "乙"];
                EXPECT_EQ(a, b) << "a batch is booked whole";
                return a;
            }
            case Kind::Undo: return booked["撤" + std::to_string(n / 4)] == 0 ? 1 : 0;
            case Kind::Create: return static_cast<int>(customers_.ids_named("买家" + tag).size());
        }
        (void)undo_ids;
        return 0;
    }

    testsupport::StoreSandbox sandbox_;
    testdouble::FakeServer server_;
    testdouble::FakeBetsModel orders_{server_, "2026-06-01"};
    testdouble::FakeCustomersModel customers_{server_};
    session::Hooks saved_hooks_;
};

// ---- a child killed at chosen and at random moments ----

struct KillCase {
    std::string name;
    int kill_after;    // the child dies right after reporting this write; -1: the parent kills it
    int random_delay;  // ms after the first report, for the parent's kill
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledChild : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledChild, EveryWriteItReportedQueuedIsThereOnceAndIsDeliveredOnce) {
    const KillCase& c = GetParam();
    constexpr int kWrites = 12;
    Fixture f;
    const std::vector<long long> undo_ids = f.seed_orders_to_undo(kWrites / 4 + 1);
    std::string undo_text;
    for (long long id : undo_ids) undo_text += (undo_text.empty() ? "" : ",") + std::to_string(id);

    QProcess child;
    QProcessEnvironment e = f.child_env("queue");
    e.insert("RECORDS_KILL_AFTER", QString::number(c.kill_after));
    e.insert("RECORDS_WRITES", QString::number(kWrites));
    e.insert("RECORDS_UNDO_IDS", QString::fromStdString(undo_text));
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);  // its reports reach the log
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=OutboxRecordsChild.Run")});
    ASSERT_TRUE(child.waitForStarted(10000));

    std::set<std::string> reported;
    std::string out;
    auto read_reports = [&] {
        out += child.readAllStandardOutput().toStdString();
        std::size_t at = 0;
        while (true) {
            const std::size_t nl = out.find('\n', at);
            if (nl == std::string::npos) break;
            const std::string line = out.substr(at, nl - at);
            if (line.rfind("QUEUED ", 0) == 0) reported.insert(line.substr(7));
            at = nl + 1;
        }
        out.erase(0, at);
    };
    if (c.kill_after < 0) {
        // The first report, then a kill at the case's moment.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (reported.empty() && child.state() == QProcess::Running && std::chrono::steady_clock::now() < until) {
            child.waitForReadyRead(100);
            read_reports();
        }
        ASSERT_FALSE(reported.empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(c.random_delay));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    }
    ASSERT_TRUE(child.waitForFinished(60000));
    read_reports();
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    if (c.kill_after >= 0) EXPECT_EQ(reported.size(), static_cast<std::size_t>(c.kill_after + 1));

    local_store::open_store(QStringLiteral("records"));
    std::map<std::string, int> keys;
    for (const char* domain : {"bet", "customer"})
        for (const auto& entry : local_store::outbox_list_domain(
                 domain, {local_store::kPending, local_store::kFailed, local_store::kSending, local_store::kDone,
                          local_store::kConflict}))
            ++keys[values::text_or_empty(values::get(entry, "idempotency_key"))];
    for (const std::string& key : reported) EXPECT_EQ(keys[key], 1) << "reported queued: " << key;
    EXPECT_TRUE(local_store::outbox_list_domain("bet", {local_store::kSending}).empty());

    f.replay_all();
    int n_reported = 0;
    for (int n = 0; n < kWrites; ++n) {
        const int times = f.held(n, undo_ids);
        EXPECT_LE(times, 1) << "write " << n;
        if (n < static_cast<int>(reported.size())) {
            ++n_reported;
            EXPECT_EQ(times, 1) << "write " << n << " was reported queued";
        }
    }
    // A write the child sent without recording the answer comes again under
    // its key: the double answers it from its memory, it is not booked again.
    EXPECT_LE(f.orders_.duplicate_count(), 1);
    EXPECT_GT(n_reported, 0);
}

std::vector<KillCase> kill_cases() {
    std::vector<KillCase> out;
    // Right after each "下单成功" of the first kinds, before anything else runs.
    for (int n = 0; n < 8; ++n) out.push_back({"RightAfterWrite" + std::to_string(n), n, 0});
    // At moments of the queueing and the replay the seed picks (printed in the name).
    std::mt19937 pick(20261230);
    for (int i = 0; i < 6; ++i) {
        const int delay = static_cast<int>(pick() % 400);
        out.push_back({"At" + std::to_string(delay) + "ms", -1, delay});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledChild, ::testing::ValuesIn(kill_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- what an open meets in the records file ----

// Three orders: the first in the sealed image, the other two in records only,
// with the files as a crash would leave them (copied while the store is open).
struct Left {
    long long sealed = 0, second = 0, third = 0;
    fs::path image, records, key;
    std::string records_bytes;
};

Left leave_three_orders_as_a_crash(const char* scope) {
    Left l;
    local_store::open_store(QString::fromLatin1(scope));
    l.sealed = queue_order("一");
    local_store::flush_store();
    l.second = queue_order("二");
    l.third = queue_order("三");
    const testsupport::StoreFiles files = testsupport::open_store_files();
    l.records = files.records;
    l.image = files.image;
    l.key = files.key;
    l.records_bytes = file_ops::read_whole_file(l.records);
    const std::string image_bytes = file_ops::read_whole_file(l.image);
    local_store::close_store();
    // What the disk held at the crash.
    atomic_file::write_file_atomic(l.image, image_bytes);
    atomic_file::write_file_atomic(l.records, l.records_bytes);
    return l;
}

std::set<std::string> contents_queued() {
    std::set<std::string> out;
    for (const auto& e : local_store::outbox_list_domain("bet"))
        out.insert(outbox_payloads::text_field(outbox_payloads::decode_payload(values::get(e, "payload_json")), "bet_content"));
    return out;
}

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& p : fs::directory_iterator(dir)) out.insert(p.path().filename().string());
    return out;
}

// The offsets of each frame in a records file.
std::vector<std::size_t> frame_starts(const std::string& bytes) {
    std::vector<std::size_t> out;
    std::size_t at = 0;
    while (at + store_journal::kHeaderLen <= bytes.size()) {
        out.push_back(at);
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 4 + i])) << (8 * i);
        at += store_journal::kHeaderLen + n;
    }
    return out;
}

struct DamageCase {
    std::string name;
    // Changes the files the crash left; returns what the open must hold.
    std::function<std::set<std::string>(Left&)> damage;
    int dropped_lines;       // lines in the open's report of what it dropped (-1: no report at all)
    const char* kept_aside;  // the name part of a file kept aside for a look, or null
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class RecordsAtOpen : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RecordsAtOpen, TheStoreOpensWithTheImageAndEveryWholeRecordAndSaysWhatItDropped) {
    const DamageCase& c = GetParam();
    Fixture f;
    Left left = leave_three_orders_as_a_crash("damage");
    const std::set<std::string> want = c.damage(left);
    const std::set<std::string> before = files_in(left.image.parent_path());

    local_store::open_store(QStringLiteral("damage"));
    EXPECT_EQ(contents_queued(), want);
    const auto report = local_store::last_journal_report();
    if (c.dropped_lines < 0) {
        EXPECT_FALSE(report && !report->dropped.empty());
    } else {
        ASSERT_TRUE(report);
        EXPECT_EQ(static_cast<int>(report->dropped.size()), c.dropped_lines);
    }
    // Nothing the open did not read is gone; what it could not use is kept beside.
    const std::set<std::string> after = files_in(left.image.parent_path());
    EXPECT_TRUE(after.count(left.image.filename().string()));
    EXPECT_TRUE(after.count(left.key.filename().string()));
    for (const std::string& name : before)
        if (name != left.records.filename().string()) EXPECT_TRUE(after.count(name)) << name << " was deleted";
    if (c.kept_aside) {
        bool found = false;
        for (const std::string& name : after) found = found || name.find(c.kept_aside) != std::string::npos;
        EXPECT_TRUE(found) << "no file kept aside as " << c.kept_aside;
    }
    // The store goes on: a write queued now survives the next crash too.
    queue_order("四");
    const std::string records_now = file_ops::read_whole_file(local_store::_journal_path());
    const std::string image_now = file_ops::read_whole_file(left.image);
    local_store::close_store();
    atomic_file::write_file_atomic(left.image, image_now);
    atomic_file::write_file_atomic(left.records, records_now);
    local_store::open_store(QStringLiteral("damage"));
    std::set<std::string> with_fourth = want;
    with_fourth.insert("四");
    EXPECT_EQ(contents_queued(), with_fourth);
}

std::vector<DamageCase> damage_cases() {
    const std::set<std::string> all{"一", "二", "三"};
    return {
        {"Whole", [all](Left&) { return all; }, 0, nullptr},
        {"TornLastRecord",
         [](Left& l) {
             const std::string b = l.records_bytes.substr(0, l.records_bytes.size() - 7);
             atomic_file::write_file_atomic(l.records, b);
             return std::set<std::string>{"一", "二"};
         },
         1, nullptr},
        {"TornHeader",
         [](Left& l) {
             const auto starts = frame_starts(l.records_bytes);
             atomic_file::write_file_atomic(l.records, l.records_bytes.substr(0, starts.back() + 3));
             return std::set<std::string>{"一", "二"};
         },
         1, nullptr},
        {"DamagedRecord",
         [](Left& l) {
             // A byte inside the second order's record (the first one of the file).
             std::string b = l.records_bytes;
             b[frame_starts(b)[0] + store_journal::kHeaderLen + 30] ^= 0x5a;
             atomic_file::write_file_atomic(l.records, b);
             return std::set<std::string>{"一", "三"};
         },
         1, ".damaged-"},
        {"RecordsOfAnotherStore",
         [](Left& l) {
             // The records of another store sealed under the same key.
             std::string other;
             for (int i = 0; i < 2; ++i) {
                 Json rec{{"store", "0123456789abcdef0123456789abcdef"}, {"seq", 100 + i}, {"table", "outbox"},
                          {"delete", 1}};
                 auto key = local_crypto::load_or_create_data_key(l.key);
                 other += store_journal::frame(key.view(), rec);
             }
             atomic_file::write_file_atomic(l.records, l.records_bytes + other);
             return std::set<std::string>{"一", "二", "三"};
         },
         1, nullptr},
        {"RecordsFileMissing",
         [](Left& l) {
             fs::remove(l.records);
             return std::set<std::string>{"一"};
         },
         -1, nullptr},
        {"RecordsFileUnreadable",
         [](Left& l) {
             fs::remove(l.records);
             fs::create_directory(l.records);
             std::ofstream(l.records / "inside") << "x";
             return std::set<std::string>{"一"};
         },
         1, ".unreadable-"},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, RecordsAtOpen, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.name; });

// A kill between a whole seal's rename and the cut of the records it made
// redundant: the records still there are older than the image and are not
// applied over it (the image has the second order done and the third one
// taken out since).
TEST(RecordsAtOpenOrder, RecordsTheImageAlreadyHoldsAreNotAppliedAgain) {
    Fixture f;
    local_store::open_store(QStringLiteral("order"));
    const long long first = queue_order("一");
    const long long second = queue_order("二");
    const long long third = queue_order("三");
    const fs::path records = local_store::_journal_path();
    const std::string before_seal = file_ops::read_whole_file(records);
    local_store::outbox_update(second, local_store::kDone);
    local_store::outbox_delete(third);
    local_store::flush_store();
    EXPECT_EQ(fs::file_size(records), 0u) << "the seal cuts the records it holds";
    const fs::path image = testsupport::open_store_files().image;
    const std::string sealed = file_ops::read_whole_file(image);
    local_store::close_store();
    atomic_file::write_file_atomic(image, sealed);
    atomic_file::write_file_atomic(records, before_seal);  // the cut never happened

    local_store::open_store(QStringLiteral("order"));
    EXPECT_EQ(status_of(first), "pending");
    EXPECT_EQ(status_of(second), "done");
    EXPECT_EQ(status_of(third), "<gone>");
    const auto report = local_store::last_journal_report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->applied, 0);
    EXPECT_TRUE(report->dropped.empty());
}

// ---- the sealed file of a clean close ----

long long count_rows(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    long long n = -1;
    if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

TEST(RecordsFormat, ACleanCloseLeavesTheSealedFileAloneAndAStoreOfBeforeOpens) {
    Fixture f;
    local_store::open_store(QStringLiteral("format"));
    queue_order("一");
    const auto [records, image, key] = testsupport::open_store_files();
    EXPECT_TRUE(fs::exists(records));
    local_store::close_store();
    EXPECT_FALSE(fs::exists(records)) << "after a clean close the sealed file alone holds the store";
    EXPECT_EQ(testsupport::count_in_sealed(image, key, "SELECT COUNT(*) FROM outbox"), 1);

    // A store sealed before records existed: a plain image, no record meta.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, idempotency_key TEXT NOT NULL UNIQUE, "
                 "domain TEXT NOT NULL, op TEXT NOT NULL, payload_json TEXT NOT NULL, status TEXT NOT NULL, attempts "
                 "INTEGER NOT NULL DEFAULT 0, last_error TEXT NULL, created_at REAL NOT NULL, updated_at REAL NOT NULL, "
                 "depends_on INTEGER NULL);"
                 "INSERT INTO outbox (idempotency_key, domain, op, payload_json, status, created_at, updated_at) VALUES "
                 "('old-key', 'bet', 'submit', '{\"customer_id\":7,\"bet_content\":\"旧\"}', 'pending', 1, 1);",
                 nullptr, nullptr, nullptr);
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM outbox"), 1);
    testsupport::write_sealed(db, image, key);
    sqlite3_close(db);

    local_store::open_store(QStringLiteral("format"));
    EXPECT_EQ(contents_queued(), (std::set<std::string>{"旧"}));
    // From this open on its writes have records too: one queued now outlives a crash.
    queue_order("新");
    const std::string records_now = file_ops::read_whole_file(records);
    const std::string image_now = file_ops::read_whole_file(image);
    local_store::close_store();
    atomic_file::write_file_atomic(image, image_now);
    atomic_file::write_file_atomic(records, records_now);
    local_store::open_store(QStringLiteral("format"));
    EXPECT_EQ(contents_queued(), (std::set<std::string>{"旧", "新"}));
}

// ---- a disk that takes no write before a send ----

enum class Then { Killed, Quit };

struct UnsavedCase {
    std::string name;
    int write;  // index into kKinds
    Then then;
};

// Makes every seal and every record step fail, as a full or read-only disk would.
void refuse_every_write() {
    atomic_file::set_fault_hook_for_tests([](std::string_view stage, const fs::path& target) {
        if (stage == "write") throw fs::filesystem_error("磁盘已满", target, std::make_error_code(std::errc::no_space_on_device));
    });
    local_store::_set_journal_fault_hook_for_tests([](std::string_view stage) {
        if (stage == "append" || stage == "sync" || stage == "cut")
            throw fs::filesystem_error("磁盘已满", std::make_error_code(std::errc::no_space_on_device));
    });
}

// The child of the unsaved-disk cases: queues the write while the disk takes
// it, then the disk refuses everything; three passes; it reports how often
// it was told, and is killed or quits.
TEST(OutboxRecordsUnsavedChild, Run) {
    if (env("RECORDS_CHILD") != "unsaved") GTEST_SKIP() << "started only by the records tests";
    child_session("unsaved");
    std::atomic<int> told{0};
    local_store::set_save_problem_listener([&told](const std::string&) { ++told; });
    queue_nth(std::stoi(env("RECORDS_WRITE")), ids_from(env("RECORDS_UNDO_IDS")));
    refuse_every_write();
    for (int pass = 0; pass < 3; ++pass) outbox_worker::process_pending_sync(10);
    say("TOLD " + std::to_string(told.load()));
    if (env("RECORDS_THEN") == "kill") std::raise(SIGKILL);
    local_store::close_store();  // its seal fails too
    say("QUIT");
}

void PrintTo(const UnsavedCase& c, std::ostream* os) { *os << c.name; }

class UnsavedDisk : public ::testing::TestWithParam<UnsavedCase> {};

TEST_P(UnsavedDisk, NothingGoesOutTheWindowIsToldOnceAndTheNextSessionDeliversOnce) {
    const UnsavedCase& c = GetParam();
    Fixture f;
    const std::vector<long long> undo_ids = f.seed_orders_to_undo(1);
    // The write is the case's kind: its index among the child's writes.
    const int n = c.write;
    QProcess child;
    QProcessEnvironment e = f.child_env("unsaved");
    e.insert("RECORDS_WRITE", QString::number(n));
    e.insert("RECORDS_UNDO_IDS", QString::number(undo_ids[0]));
    e.insert("RECORDS_THEN", c.then == Then::Killed ? "kill" : "quit");
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=OutboxRecordsUnsavedChild.Run")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string out = child.readAllStandardOutput().toStdString();
    EXPECT_NE(out.find("TOLD 1\n"), std::string::npos) << out;
    if (c.then == Then::Quit) EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out;
    else EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << out;

    // Nothing of the write reached the server.
    for (const char* ep : {"bets.php", "bets_batch.php", "undo_bet.php"}) EXPECT_EQ(f.server_.request_count(ep), 0u) << ep;
    for (const auto& req : f.server_.requests("customers.php")) EXPECT_EQ(req.method, "GET") << req.target;
    EXPECT_EQ(f.held(n, undo_ids), 0);

    // The next session, with a disk that takes writes: the write is unsent, not doubted, and goes once.
    local_store::open_store(QStringLiteral("unsaved"));
    const auto waiting = local_store::outbox_list_domain(kKinds[n % 4] == Kind::Create ? "customer" : "bet");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(values::text_or_empty(values::get(waiting[0], "status")), "pending");
    EXPECT_FALSE(values::truthy_at(outbox_payloads::decode_payload(values::get(waiting[0], "payload_json")),
                                   outbox_payloads::kOutcomeUnknown));
    f.replay_all();
    EXPECT_EQ(f.held(n, undo_ids), 1);
}

std::vector<UnsavedCase> unsaved_cases() {
    std::vector<UnsavedCase> out;
    const char* names[] = {"Order", "Multi", "Undo", "Create"};
    for (int k = 0; k < 4; ++k)
        for (Then t : {Then::Killed, Then::Quit})
            out.push_back({std::string(names[k]) + (t == Then::Killed ? "_Killed" : "_Quit"), k, t});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Writes, UnsavedDisk, ::testing::ValuesIn(unsaved_cases()),
                         [](const auto& info) { return info.param.name; });

// In one session: the disk refuses, passes go by, the window hears it once;
// once a seal succeeds it is no longer said, and the entry goes out.
TEST(UnsavedDiskInSession, SaidOnceUntilASealSucceedsAndTheEntryThenGoes) {
    Fixture f;
    local_store::open_store(QStringLiteral("session"));
    std::vector<std::string> told;
    local_store::set_save_problem_listener([&told](const std::string& why) { told.push_back(why); });
    const long long entry = queue_order("单");
    refuse_every_write();
    for (int pass = 0; pass < 3; ++pass) outbox_worker::process_pending_sync(10);
    EXPECT_EQ(told.size(), 1u);
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told[0].find("磁盘已满"), std::string::npos) << told[0];
    EXPECT_TRUE(local_store::save_problem());
    EXPECT_EQ(status_of(entry), "pending");
    EXPECT_EQ(f.server_.request_count("bets.php"), 0u);
    // An order queued now is refused plainly: it could not be kept.
    try {
        queue_order("单");
        ADD_FAILURE() << "an order that cannot be kept was queued";
    } catch (const local_crypto::LocalCryptoError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(local_store::kMsgNotSaved, 0), 0u) << e.what();
    }
    EXPECT_EQ(local_store::outbox_list_domain("bet").size(), 1u);

    atomic_file::set_fault_hook_for_tests(nullptr);
    local_store::_set_journal_fault_hook_for_tests(nullptr);
    outbox_worker::process_pending_sync(10);
    EXPECT_EQ(status_of(entry), "done");
    EXPECT_FALSE(local_store::save_problem());
    EXPECT_EQ(f.server_.request_count("bets.php"), 1u);
    EXPECT_EQ(told.size(), 1u);
    refuse_every_write();
    local_store::_mark_dirty();
    EXPECT_ANY_THROW(local_store::flush_store());
    EXPECT_EQ(told.size(), 1u) << "a failed seal alone, while the records take writes, is not said";
    EXPECT_ANY_THROW(queue_order("单"));
    EXPECT_EQ(told.size(), 2u) << "a new failure of records and seal after a good seal is said again";
}

// ---- what the screen was told is what the next start finds ----

enum class Crash { Kill, PowerCut };

// What a power cut leaves of the open store: the bytes of the records file
// its last fsync covered, and the image its folder's last flush named (a
// kill keeps every byte written and every rename). `folder`, when given,
// runs before each folder flush: a non-zero result fails that flush.
class SyncedLength {
public:
    explicit SyncedLength(std::function<void(std::string_view)> also = {},
                          std::function<int(const fs::path&)> folder = {})
        : also_(std::move(also)), folder_(std::move(folder)) {
        const testsupport::StoreFiles files = testsupport::open_store_files();
        std::error_code ec;
        const auto n = fs::file_size(files.records, ec);
        length_ = ec ? 0 : n;
        image_path_ = files.image;
        image_ = file_ops::read_whole_file(image_path_);
        local_store::_set_journal_fault_hook_for_tests([this](std::string_view stage) {
            if (stage == "synced") {
                std::error_code ec;
                const auto n = fs::file_size(local_store::_journal_path(), ec);
                length_ = ec ? 0 : n;
            }
            if (also_) also_(stage);
        });
        file_ops::set_folder_sync_hook_for_tests([this](const fs::path& dir) {
            if (const int err = folder_ ? folder_(dir) : 0) return err;
            if (dir == image_path_.parent_path()) {
                std::lock_guard lk(mu_);
                image_ = file_ops::read_whole_file(image_path_);
            }
            return 0;
        });
    }
    ~SyncedLength() {
        local_store::_set_journal_fault_hook_for_tests(nullptr);
        file_ops::set_folder_sync_hook_for_tests(nullptr);
    }
    std::uint64_t length() const { return length_; }
    std::string image() const {
        std::lock_guard lk(mu_);
        return image_;
    }

private:
    std::function<void(std::string_view)> also_;
    std::function<int(const fs::path&)> folder_;
    std::atomic<std::uint64_t> length_{0};
    fs::path image_path_;
    mutable std::mutex mu_;
    std::string image_;  // guarded by mu_
};

// Ends the store as the crash would and opens it again. `durable_image`: the
// image a power cut leaves (none: the one in place).
void crash_and_reopen(const char* scope, Crash crash, std::uint64_t synced,
                      const std::optional<std::string>& durable_image = std::nullopt) {
    const auto [records, image, key] = testsupport::open_store_files();
    std::string records_bytes = file_ops::read_whole_file(records);
    std::string image_bytes = file_ops::read_whole_file(image);
    if (crash == Crash::PowerCut) {
        records_bytes.resize(std::min<std::uint64_t>(synced, records_bytes.size()));
        if (durable_image) image_bytes = *durable_image;
    }
    local_store::_set_journal_fault_hook_for_tests(nullptr);
    atomic_file::set_fault_hook_for_tests(nullptr);
    file_ops::set_folder_sync_hook_for_tests(nullptr);
    local_store::close_store();
    atomic_file::write_file_atomic(image, image_bytes);
    atomic_file::write_file_atomic(records, records_bytes);
    local_store::open_store(QString::fromLatin1(scope));
}

void refuse_seals() {
    atomic_file::set_fault_hook_for_tests([](std::string_view stage, const fs::path& target) {
        if (stage == "write" && target.extension() == ".enc")
            throw fs::filesystem_error("磁盘已满", target, std::make_error_code(std::errc::no_space_on_device));
    });
}

std::multiset<std::string> bet_texts_waiting() {
    std::multiset<std::string> out;
    for (const auto& e : local_store::outbox_list_domain("bet")) {
        const Json p = outbox_payloads::decode_payload(values::get(e, "payload_json"));
        if (p.contains("items"))
            for (const Json& seg : p["items"]) out.insert(outbox_payloads::text_field(seg, "bet_content"));
        else if (values::text_or_empty(values::get(e, "op")) == "undo")
            out.insert("撤销" + std::to_string(outbox_payloads::int_field(p, "bet_raw_id")));
        else
            out.insert(outbox_payloads::text_field(p, "bet_content"));
    }
    return out;
}

// What the screen was told.
struct Told {
    std::multiset<std::string> bets;      // waiting: bet contents, "撤销<id>" for an undo ("下单成功")
    std::set<std::string> customers;      // customers told queued
    std::multiset<std::string> maybe{};   // told "下单未确认保存": kept or not, never twice
    std::multiset<std::string> reenter{};  // told "下单失败": the clerk enters them again at the next start
};

struct ToldCase {
    std::string name;
    // Does the write with the faults it needs; returns what the screen was told.
    std::function<Told(Fixture&, SyncedLength*&)> write;
    // The waiting orders the next open marks as perhaps on the server.
    std::multiset<std::string> unsure = {};
};

struct ToldParam {
    ToldCase c;
    Crash crash;
};

void PrintTo(const ToldParam& p, std::ostream* os) { *os << p.c.name; }

class ToldIsFound : public ::testing::TestWithParam<ToldParam> {};

TEST_P(ToldIsFound, TheNextOpenHoldsWhatTheScreenWasToldAndTheDoubleEachWriteAsOftenAsSaid) {
    const ToldParam& p = GetParam();
    Fixture f;
    local_store::open_store(QStringLiteral("told"));
    SyncedLength* synced = nullptr;
    const auto [bets, customers, maybe, reenter] = p.c.write(f, synced);
    ASSERT_TRUE(synced);
    // What went out before the end, delivered already: it is found on the server.
    std::multiset<std::string> found;
    for (const auto& o : f.orders_.orders())
        if (o.bet_content == "甲" || o.bet_content == "乙" || o.bet_content == "丙") found.insert(o.bet_content);
    crash_and_reopen("told", p.crash, synced->length(), synced->image());
    delete synced;

    for (const std::string& t : bet_texts_waiting()) found.insert(t);
    // Those told "未确认" may be found, at most once.
    std::map<std::string, int> maybe_found;
    for (const std::string& t : maybe)
        if (const auto it = found.find(t); it != found.end()) {
            found.erase(it);
            ++maybe_found[t];
        }
    EXPECT_EQ(found, bets);
    std::multiset<std::string> unsure;
    for (const auto& e : local_store::outbox_list_domain("bet")) {
        const Json payload = outbox_payloads::decode_payload(values::get(e, "payload_json"));
        if (values::truthy_at(payload, outbox_payloads::kOutcomeUnknown))
            unsure.insert(outbox_payloads::text_field(payload, "bet_content"));
    }
    EXPECT_EQ(unsure, p.c.unsure);
    // The clerk enters again what the screen said had failed.
    for (const std::string& t : reenter) queue_order(t);
    f.replay_all();
    std::map<std::string, int> booked;
    for (const auto& o : f.orders_.orders()) ++booked[o.bet_content];
    for (const std::string& text : {"甲", "乙", "丙"})
        EXPECT_EQ(booked[text], static_cast<int>(bets.count(text) + reenter.count(text)) + maybe_found[text]) << text;
    for (const std::string& name : {std::string("买家甲")})
        EXPECT_EQ(f.customers_.ids_named(name).size(), customers.count(name)) << name;
}

std::vector<ToldCase> told_cases() {
    using Out = Told;
    return {
        {"EnqueueWhoseSyncAndSealFail",
         [](Fixture&, SyncedLength*& s) {
             s = new SyncedLength([](std::string_view stage) {
                 if (stage == "sync") throw fs::filesystem_error("输入/输出错误", std::make_error_code(std::errc::io_error));
             });
             refuse_seals();
             bool failed = false;
             try {
                 queue_order("甲");
             } catch (const local_store::QueuedUnsure&) {
                 ADD_FAILURE() << "the cut of the refused record could be synced";
             } catch (const local_crypto::LocalCryptoError&) {
                 failed = true;
             }
             EXPECT_TRUE(failed);
             return Out{{}, {}};
         }},
        {"EnqueueWhoseAppendFails",
         [](Fixture&, SyncedLength*& s) {
             s = new SyncedLength([](std::string_view stage) {
                 if (stage == "append") throw fs::filesystem_error("磁盘已满", std::make_error_code(std::errc::no_space_on_device));
             });
             refuse_seals();
             EXPECT_THROW(queue_order("甲"), local_crypto::LocalCryptoError);
             return Out{{}, {}};
         }},
        {"CancelOfAQueuedOrder",
         [](Fixture&, SyncedLength*& s) {
             s = new SyncedLength();
             const long long a = queue_order("甲");
             queue_order("乙");
             repository::cancel_pending_bet_outbox(a, std::nullopt);
             return Out{{"乙"}, {}};
         }},
        {"CancelOfOneSegmentOfABatch",
         [](Fixture&, SyncedLength*& s) {
             s = new SyncedLength();
             Json items = Json::array();
             items.push_back(Json{{"index", 1}, {"customer_id", 7}, {"bet_content", "甲"}, {"parsed_data", lines("06", 10)}});
             items.push_back(Json{{"index", 2}, {"customer_id", 8}, {"bet_content", "乙"}, {"parsed_data", lines("07", 20)}});
             const long long entry = repository::enqueue_bet_submit_multi(items);
             repository::cancel_pending_bet_outbox(entry, repository::display_id_of_segment(entry, 1));
             return Out{{"乙"}, {}};
         }},
        {"QueuedUndo",
         [](Fixture& f, SyncedLength*& s) {
             const long long order = f.seed_orders_to_undo(1)[0];
             s = new SyncedLength();
             repository::BetUndoRequest u;
             u.bet_raw_id = order;
             u.customer_id = 7;
             u.parsed_data = lines("09", 5);
             u.raw_content = "09各5";
             u.total_amount = 5;
             EXPECT_GT(repository::enqueue_bet_undo(u), 0);
             return Out{{"撤销" + std::to_string(order)}, {}};
         }},
        // The replay ends between an order's claim and its send: nothing went
        // out, so it waits as unsent.
        {"ReplayEndedAfterItsClaim",
         [](Fixture&, SyncedLength*& s) {
             s = new SyncedLength();
             queue_order("甲");
             outbox_worker::_set_step_hook_for_tests([](const char* step, long long) {
                 if (std::string_view(step) == "claimed") throw std::runtime_error("the program ends here");
             });
             EXPECT_THROW(outbox_worker::process_pending_sync(20), std::runtime_error);
             outbox_worker::_set_step_hook_for_tests(nullptr);
             return Out{{"甲"}, {}};
         }},
        {"CustomerChange",
         [](Fixture&, SyncedLength*& s) {
             s = new SyncedLength();
             customer_service::CustomerService cs;
             cs.create_customer(QStringLiteral("买家甲"));
             return Out{{}, {"买家甲"}};
         }},
    };
}

// ---- a refused order beside the store's other work ----

// The enqueue's own steps that fail (on its thread alone: the rest of the
// store works): its record's sync; that and its seal; those and the cut.
enum class Refuse { Sync, SyncAndSeal, SyncSealAndCut };
// A pass on another thread, kicked while the enqueue's record fails to sync,
// or before the cut of its record.
enum class Kick { None, DuringSync, BeforeCut };
enum class Said { Queued, Failed, Unsure };  // "下单成功", "下单失败", "下单未确认保存"

struct RefusedRow {
    Refuse refuse;
    Kick kick = Kick::None;
    bool earlier = false;     // an earlier run's records that no image holds are in the file
    bool other_seal = false;  // another thread's seal copies after the insert and renames before the cut
};

thread_local bool t_other_seal = false;

// The hooks' shared state: who enqueues, and the threads its steps start.
struct Beside {
    std::thread::id enqueuer = std::this_thread::get_id();
    std::atomic<bool> on{true};
    std::mutex mu;
    std::condition_variable cv;
    bool pass_seen = false;  // guarded by mu: the pass claimed, began writing a seal, or ended
    bool said = false;       // guarded by mu: the enqueue returned
    std::thread pass, other;

    bool mine() const { return on && std::this_thread::get_id() == enqueuer; }
    void note_pass() {
        std::lock_guard lk(mu);
        pass_seen = true;
        cv.notify_all();
    }
    // A pass of its own thread, waited for until it claims, seals or ends.
    void kick_pass() {
        pass = std::thread([this] {
            try {
                outbox_worker::process_pending_sync(10);
            } catch (...) {
            }
            note_pass();
        });
        std::unique_lock lk(mu);
        EXPECT_TRUE(cv.wait_for(lk, 20s, [this] { return pass_seen; })) << "the pass neither claimed nor ended";
    }
    // Another seal, begun now: returns once it has copied the store.
    void start_other_seal() {
        local_store::_mark_dirty();
        other = std::thread([] {
            t_other_seal = true;
            try {
                local_store::flush_store();
            } catch (...) {
            }
        });
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (local_store::is_dirty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(local_store::is_dirty()) << "the other seal took no copy";
    }
    // The other seal's image is in place: it holds there until the enqueue has
    // said its word (or a while has passed: the enqueue may wait for it).
    void hold_other_seal() {
        std::unique_lock lk(mu);
        cv.wait_for(lk, 1s, [this] { return said; });
    }
    void enqueue_said() {
        on = false;
        {
            std::lock_guard lk(mu);
            said = true;
            cv.notify_all();
        }
        if (pass.joinable()) pass.join();
        if (other.joinable()) other.join();
    }
};

Said say_of(const std::string& text) {
    try {
        queue_order(text);
        return Said::Queued;
    } catch (const local_store::QueuedUnsure&) {
        return Said::Unsure;
    } catch (const local_crypto::LocalCryptoError&) {
        return Said::Failed;
    }
}

void tell(Told& out, Said said, const std::string& text) {
    if (said == Said::Queued) out.bets.insert(text);
    if (said == Said::Failed) out.reenter.insert(text);
    if (said == Said::Unsure) out.maybe.insert(text);
}

// The last run queued "乙" on its records alone (the disk took no seal), the
// server refused it once, and the run was killed; this open's seal fails as
// well: the records file holds 乙, no image does. A failed entry comes after
// the new ones in a pass.
void leave_an_earlier_runs_record() {
    refuse_seals();
    long long entry = 0;
    EXPECT_NO_THROW(entry = queue_order("乙"));
    local_store::outbox_update(entry, local_store::kFailed, std::string("服务器繁忙，稍后重试"), true);
    local_store::make_outbox_durable();
    const auto [records, image, key] = testsupport::open_store_files();
    const std::string records_bytes = file_ops::read_whole_file(records);
    const std::string image_bytes = file_ops::read_whole_file(image);
    local_store::close_store();
    atomic_file::set_fault_hook_for_tests(nullptr);
    atomic_file::write_file_atomic(image, image_bytes);
    atomic_file::write_file_atomic(records, records_bytes);
    refuse_seals();
    local_store::open_store(QStringLiteral("told"));
    atomic_file::set_fault_hook_for_tests(nullptr);
    EXPECT_EQ(fs::file_size(records), records_bytes.size()) << "the seal at open was refused";
}

ToldCase refused_case(const RefusedRow& r) {
    const char* refuse[] = {"RecordSyncFails", "SyncAndSealFail", "SyncSealAndCutFail"};
    const char* kick[] = {"", "_PassDuringSync", "_PassBeforeCut"};
    std::string name = std::string(refuse[static_cast<int>(r.refuse)]) + kick[static_cast<int>(r.kick)] +
                       (r.other_seal ? "_OtherSealBeforeCut" : "") + (r.earlier ? "_EarlierRecords" : "");
    return {name, [r](Fixture&, SyncedLength*& s) {
                Told out;
                if (r.earlier) {
                    leave_an_earlier_runs_record();
                    out.bets.insert("乙");
                }
                auto b = std::make_shared<Beside>();
                outbox_worker::_set_step_hook_for_tests([b](const char* step, long long) {
                    if (std::string_view(step) == "claimed") b->note_pass();
                });
                atomic_file::set_fault_hook_for_tests([b, r](std::string_view stage, const fs::path& target) {
                    if (stage != "write" || target.extension() != ".enc") return;
                    if (std::this_thread::get_id() != b->enqueuer) {
                        b->note_pass();  // a seal of another thread writes its image
                        return;
                    }
                    if (!b->mine()) return;
                    if (r.other_seal) b->start_other_seal();
                    if (r.refuse != Refuse::Sync)
                        throw fs::filesystem_error("磁盘已满", target, std::make_error_code(std::errc::no_space_on_device));
                });
                s = new SyncedLength(
                    [b, r](std::string_view stage) {
                        if (!b->mine()) return;
                        if (stage == "sync") {
                            if (r.kick == Kick::DuringSync) b->kick_pass();
                            throw fs::filesystem_error("输入/输出错误", std::make_error_code(std::errc::io_error));
                        }
                        if (stage == "cut") {
                            if (r.kick == Kick::BeforeCut) b->kick_pass();
                            if (r.refuse == Refuse::SyncSealAndCut)
                                throw fs::filesystem_error("输入/输出错误", std::make_error_code(std::errc::io_error));
                        }
                    },
                    [b](const fs::path&) {
                        if (t_other_seal) b->hold_other_seal();
                        return 0;
                    });
                const Said said = say_of("甲");
                b->enqueue_said();
                outbox_worker::_set_step_hook_for_tests(nullptr);
                atomic_file::set_fault_hook_for_tests(nullptr);
                // Alone, each fault has one answer; beside a pass or a seal the
                // answer depends on which lands first, and is checked as told.
                if (r.kick == Kick::None && !r.other_seal) {
                    const Said alone[] = {Said::Queued, Said::Failed, Said::Unsure};
                    EXPECT_EQ(static_cast<int>(said), static_cast<int>(alone[static_cast<int>(r.refuse)]));
                }
                tell(out, said, "甲");
                return out;
            }};
}

std::vector<ToldCase> refused_cases() {
    std::vector<ToldCase> out;
    for (bool earlier : {false, true}) {
        for (Refuse refuse : {Refuse::Sync, Refuse::SyncAndSeal, Refuse::SyncSealAndCut})
            for (Kick kick : {Kick::None, Kick::DuringSync, Kick::BeforeCut})
                // A record whose seal works is never cut.
                if (!(refuse == Refuse::Sync && kick == Kick::BeforeCut)) out.push_back(refused_case({refuse, kick, earlier}));
        out.push_back(refused_case({Refuse::SyncAndSeal, Kick::None, earlier, true}));
    }
    // A seal whose folder's flush fails: the records it would make redundant
    // stay, and what they hold is found.
    out.push_back({"SealWhoseFolderFlushFails", [](Fixture&, SyncedLength*& s) {
                       Told told;
                       queue_order("甲");
                       told.bets.insert("甲");
                       s = new SyncedLength({}, [](const fs::path&) { return EIO; });
                       EXPECT_THROW(local_store::flush_store(), std::exception);
                       tell(told, say_of("乙"), "乙");
                       EXPECT_EQ(told.bets.count("乙"), 1u);
                       return told;
                   }});
    // The enqueue's own seal is put in place, but its folder's flush fails.
    out.push_back({"EnqueueWhoseSealsFolderFlushFails", [](Fixture&, SyncedLength*& s) {
                       Told told;
                       s = new SyncedLength(
                           [](std::string_view stage) {
                               if (stage == "sync")
                                   throw fs::filesystem_error("输入/输出错误", std::make_error_code(std::errc::io_error));
                           },
                           [](const fs::path&) { return EIO; });
                       const Said said = say_of("甲");
                       EXPECT_EQ(static_cast<int>(said), static_cast<int>(Said::Unsure));
                       tell(told, said, "甲");
                       return told;
                   }});
    return out;
}

std::vector<ToldParam> told_params() {
    std::vector<ToldParam> out;
    std::vector<ToldCase> cases = told_cases();
    for (ToldCase& c : refused_cases()) cases.push_back(std::move(c));
    for (const ToldCase& c : cases)
        for (Crash crash : {Crash::Kill, Crash::PowerCut})
            out.push_back({{c.name + (crash == Crash::Kill ? "_Kill" : "_PowerCut"), c.write, c.unsure}, crash});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Writes, ToldIsFound, ::testing::ValuesIn(told_params()),
                         [](const auto& info) { return info.param.c.name; });

// ---- damage inside the records file ----

enum class Damage { Magic, Length, Blob };
enum class Where { First, Middle, Last };

struct DamageAt {
    std::string name;
    Damage damage;
    Where where;
};

void PrintTo(const DamageAt& c, std::ostream* os) { *os << c.name; }

class DamagedRecord : public ::testing::TestWithParam<DamageAt> {};

std::size_t count_named(const fs::path& dir, const std::string& part) {
    std::size_t n = 0;
    for (const auto& name : files_in(dir)) n += name.find(part) != std::string::npos;
    return n;
}

TEST_P(DamagedRecord, EveryWholeRecordIsAppliedOneCopyIsKeptAndTheNoticeSpeaksOfOrders) {
    const DamageAt& c = GetParam();
    Fixture f;
    // One order in the image, three in records only, as a crash left them.
    local_store::open_store(QStringLiteral("damage3"));
    queue_order("一");
    local_store::flush_store();
    for (const char* t : {"二", "三", "四"}) queue_order(t);
    const fs::path records = local_store::_journal_path();
    const fs::path image = fs::path(records.string().substr(0, records.string().size() - 8));
    const fs::path dir = records.parent_path();
    std::string bytes = file_ops::read_whole_file(records);
    const std::string image_then = file_ops::read_whole_file(image);
    local_store::close_store();
    atomic_file::write_file_atomic(image, image_then);

    const auto starts = frame_starts(bytes);
    ASSERT_EQ(starts.size(), 3u);
    const std::size_t k = c.where == Where::First ? 0 : c.where == Where::Middle ? 1 : 2;
    const char* lost = k == 0 ? "二" : k == 1 ? "三" : "四";
    switch (c.damage) {
        case Damage::Magic: bytes[starts[k]] ^= 0x20; break;
        case Damage::Length: bytes[starts[k] + 7] = static_cast<char>(0x7f); break;
        case Damage::Blob: bytes[starts[k] + store_journal::kHeaderLen + 30] ^= 0x5a; break;
    }
    atomic_file::write_file_atomic(records, bytes);
    // The seal at open fails: the records file is what the next open reads.
    refuse_seals();
    local_store::open_store(QStringLiteral("damage3"));
    std::set<std::string> want{"一", "二", "三", "四"};
    want.erase(lost);
    EXPECT_EQ(contents_queued(), want);
    EXPECT_EQ(count_named(dir, ".damaged-"), 1u) << "a copy is kept before anything is dropped";
    ASSERT_TRUE(local_store::last_journal_report());
    const auto notice = local_store::journal_report_notice(*local_store::last_journal_report());
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("已恢复 2 笔待写入的订单"), std::string::npos) << *notice;
    EXPECT_NE(notice->find("「记录」"), std::string::npos) << *notice;
    for (const char* word : {"条记录", "第 ", "字节", "record", "frame"})
        EXPECT_EQ(notice->find(word), std::string::npos) << word << " in: " << *notice;

    // The damage has left the file: a crash now and the next open keeps no second copy.
    const std::string after = file_ops::read_whole_file(records);
    const std::string image_now = file_ops::read_whole_file(image);
    local_store::close_store();
    atomic_file::set_fault_hook_for_tests(nullptr);
    atomic_file::write_file_atomic(image, image_now);
    atomic_file::write_file_atomic(records, after);
    local_store::open_store(QStringLiteral("damage3"));
    EXPECT_EQ(contents_queued(), want);
    EXPECT_EQ(count_named(dir, ".damaged-"), 1u) << "a second open keeps no second copy";
}

std::vector<DamageAt> damage_at_cases() {
    std::vector<DamageAt> out;
    const std::pair<Damage, const char*> kinds[] = {{Damage::Magic, "Magic"}, {Damage::Length, "Length"}, {Damage::Blob, "SealedBlob"}};
    const std::pair<Where, const char*> places[] = {{Where::First, "First"}, {Where::Middle, "Middle"}, {Where::Last, "Last"}};
    for (const auto& [d, dn] : kinds)
        for (const auto& [w, wn] : places) out.push_back({std::string(dn) + "Of" + wn + "Record", d, w});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedRecord, ::testing::ValuesIn(damage_at_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- the file a record goes to ----

// The records file cannot be opened again after its rewrite (records came
// in between a seal's copy and its cut): no record goes to the replaced
// file; the store seals whole until it has a file an open reads.
TEST(RecordsFileReopen, AFailedReopenAfterTheRewriteSendsNoRecordToAFileNoOpenReads) {
    Fixture f;
    local_store::open_store(QStringLiteral("reopen"));
    queue_order("一");
    bool queued_during_seal = false;
    atomic_file::set_fault_hook_for_tests([&](std::string_view stage, const fs::path& target) {
        if (stage == "write" && target.extension() == ".enc" && !queued_during_seal) {
            queued_during_seal = true;
            // After the seal's copy, before its cut; from another thread, as a
            // write comes while a seal runs (the seal holds its file lock here).
            std::thread([] { queue_order("二"); }).join();
        }
    });
    int reopens = 0;
    local_store::_set_journal_fault_hook_for_tests([&](std::string_view stage) {
        if (stage == "reopen" && reopens++ == 0)
            throw fs::filesystem_error("打开的文件过多", std::make_error_code(std::errc::too_many_files_open));
    });
    local_store::flush_store();
    atomic_file::set_fault_hook_for_tests(nullptr);
    EXPECT_TRUE(queued_during_seal);
    EXPECT_EQ(reopens, 1);
    local_store::flush_store();  // a seal, then records again
    queue_order("三");
    crash_and_reopen("reopen", Crash::Kill, 0);
    EXPECT_EQ(contents_queued(), (std::set<std::string>{"一", "二", "三"}));
}

TEST(RecordsFileLink, ALinkAtTheRecordsPathIsMovedAsideNotFollowed) {
    Fixture f;
    local_store::open_store(QStringLiteral("link"));
    queue_order("一");
    const fs::path records = local_store::_journal_path();
    local_store::close_store();
    const fs::path target = records.parent_path() / "someone_elses_file.txt";
    { std::ofstream(target) << "not the store's"; }
    fs::remove(records);
    fs::create_symlink(target, records);

    local_store::open_store(QStringLiteral("link"));
    EXPECT_EQ(file_ops::read_whole_file(target), "not the store's");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(records)));
    EXPECT_EQ(count_named(records.parent_path(), ".journal.link-"), 1u);
    queue_order("二");
    EXPECT_EQ(file_ops::read_whole_file(target), "not the store's");
    crash_and_reopen("link", Crash::Kill, 0);
    EXPECT_EQ(contents_queued(), (std::set<std::string>{"一", "二"}));
}

// ---- no store read waits for a record's sync ----

// Holds every sync of the records file until opened, and says when one waits.
class HeldSync {
public:
    HeldSync() {
        local_store::_set_journal_fault_hook_for_tests([this](std::string_view stage) {
            if (stage != "sync") return;
            std::unique_lock lk(mu_);
            waiting_ = true;
            cv_.notify_all();
            cv_.wait_for(lk, 60s, [this] { return open_; });
        });
    }
    ~HeldSync() {
        release();
        local_store::_set_journal_fault_hook_for_tests(nullptr);
    }
    bool wait_until_held() {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, 20s, [this] { return waiting_; });
    }
    void release() {
        std::lock_guard lk(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool waiting_ = false, open_ = false;
};

struct HeldCase {
    std::string name;
    std::function<std::function<void()>(Fixture&)> prepare;  // returns the write, run on a worker
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class SyncHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(SyncHeld, TheWindowsStoreReadsDoNotWaitForAQueuedWritesSync) {
    Fixture f;
    local_store::open_store(QStringLiteral("held"));
    std::function<void()> write = GetParam().prepare(f);
    HeldSync held;
    std::thread writer([&] {
        try {
            write();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    struct Join {
        HeldSync& held;
        std::thread& t;
        ~Join() {
            held.release();
            if (t.joinable()) t.join();
        }
    } join{held, writer};
    ASSERT_TRUE(held.wait_until_held()) << "the write made no record durable";
    // What the window reads on its thread while the sync waits.
    auto reads = std::async(std::launch::async, [] {
        local_store::outbox_count_pending();
        local_store::outbox_list_domain("bet");
        local_store::outbox_list_domain("customer");
        return true;
    });
    EXPECT_EQ(reads.wait_for(10s), std::future_status::ready) << "a store read waited for the disk";
    held.release();
    reads.wait();
}

std::vector<HeldCase> held_cases() {
    return {
        {"Order", [](Fixture&) { return std::function<void()>([] { queue_order("甲"); }); }},
        {"Undo",
         [](Fixture& f) {
             const long long order = f.seed_orders_to_undo(1)[0];
             return std::function<void()>([order] {
                 repository::BetUndoRequest u;
                 u.bet_raw_id = order;
                 u.customer_id = 7;
                 u.parsed_data = lines("09", 5);
                 u.raw_content = "09各5";
                 u.total_amount = 5;
                 repository::enqueue_bet_undo(u);
             });
         }},
        {"CustomerCreation",
         [](Fixture&) {
             return std::function<void()>([] { customer_service::CustomerService().create_customer(QStringLiteral("买家甲")); });
         }},
        {"CustomerChange",
         [](Fixture& f) {
             const long long id = f.customers_.seed("买家乙");
             return std::function<void()>(
                 [id] { customer_service::CustomerService().update_customer(Json(id), QStringLiteral("买家丙")); });
         }},
        {"CustomerDeletion",
         [](Fixture& f) {
             const long long id = f.customers_.seed("买家丁");
             return std::function<void()>([id] { customer_service::CustomerService().delete_customer(Json(id)); });
         }},
        {"OddsSave",
         [](Fixture&) {
             return std::function<void()>([] { repository::enqueue_odds_save({7}, Json{{"特码", 40}}, false); });
         }},
        {"Cancel",
         [](Fixture&) {
             const long long entry = queue_order("甲");
             return std::function<void()>([entry] { repository::cancel_pending_bet_outbox(entry, std::nullopt); });
         }},
    };
}

INSTANTIATE_TEST_SUITE_P(Writes, SyncHeld, ::testing::ValuesIn(held_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- a records file the open could not use ----

// An earlier run's records file holds an order no image has; this start can
// neither use it nor keep it aside (the move fails). The seal of the next
// order writes a records file anew: the old one is kept aside first, never
// written over, and its bytes are there after the restart.
TEST(RecordsLeftInPlace, AFileTheOpenCouldNotUseIsKeptAsideBeforeASealWritesOneAnew) {
    enum class Why { Unreadable, DamagedWithNoCopy };
    for (const Why why : {Why::Unreadable, Why::DamagedWithNoCopy}) {
        SCOPED_TRACE(why == Why::Unreadable ? "unreadable" : "damaged, no copy");
        Fixture f;
        const QString scope = QStringLiteral("left");
        local_store::open_store(scope);
        refuse_seals();
        queue_order("旧");
        const auto [rec, image, key] = testsupport::open_store_files();
        const std::string rec_bytes = file_ops::read_whole_file(rec) + "torn or damaged";
        const std::string image_bytes = file_ops::read_whole_file(image);
        atomic_file::set_fault_hook_for_tests(nullptr);
        local_store::close_store();
        atomic_file::write_file_atomic(image, image_bytes);
        atomic_file::write_file_atomic(rec, rec_bytes);

        std::atomic<bool> read_failed{false}, aside_failed{false};
        local_store::_set_journal_fault_hook_for_tests([&](std::string_view stage) {
            if ((stage == "read" && why == Why::Unreadable && !read_failed.exchange(true)) ||
                (stage == "aside" && !aside_failed.exchange(true)))
                throw fs::filesystem_error("输入/输出错误", std::make_error_code(std::errc::io_error));
        });
        local_store::open_store(scope);
        EXPECT_TRUE(aside_failed) << "the open tried to keep it aside";
        EXPECT_EQ(read_failed.load(), why == Why::Unreadable);
        queue_order("甲");
        local_store::_set_journal_fault_hook_for_tests(nullptr);
        local_store::close_store();
        int kept = 0;
        for (const auto& e : fs::directory_iterator(f.sandbox_.local_data()))
            if (e.is_regular_file() && file_ops::read_whole_file(e.path()) == rec_bytes) ++kept;
        EXPECT_EQ(kept, 1) << "the records no open could take were written over";
    }
}

// ---- a power cut right after "下单成功", however the start began ----

// What the store met at the start of the run the power cut ends.
// KilledUnnamed: a fresh user's run killed after making its folders, before naming them.
enum class Before { FreshUser, CleanClose, UnreadableRecords, DamagedRecords, Killed, KilledUnnamed };

// Beside the orders: nothing; a replay pass; a pass whose server is down.
enum class Alongside { Alone, LoggedIn, ServerStopped };

struct CutCase {
    Before before;
    Alongside beside;
    int cut_ms;  // after "下单成功"
    // The folder whose first flush in this start fails: none, the secret's, the store's.
    enum class Fails { None, SecretFolder, DataFolder } fails = Fails::None;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << static_cast<int>(c.before); }

class CutAfterTold : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutAfterTold, EveryOrderToldQueuedIsBookedOnceAfterTheRestart) {
    const CutCase& c = GetParam();
    Fixture f;
    const QString scope = QStringLiteral("cut");
    std::multiset<std::string> told;
    const fs::path records = store_journal::path_for(local_store::_paths_for_scope(scope).first);
    switch (c.before) {
        case Before::FreshUser:
        case Before::KilledUnnamed: break;
        case Before::CleanClose:
        case Before::UnreadableRecords:
        case Before::DamagedRecords:
            local_store::open_store(scope);
            queue_order("旧");
            told.insert("旧");
            local_store::close_store();
            ASSERT_FALSE(fs::exists(records)) << "a clean close leaves no records file";
            if (c.before != Before::CleanClose) testsupport::write_file(records, "no record at all, torn or damaged");
            break;
        case Before::Killed: {
            // Its last order is in the records file alone.
            local_store::open_store(scope);
            refuse_seals();
            queue_order("旧");
            told.insert("旧");
            const auto [rec, image, key] = testsupport::open_store_files();
            const std::string rec_bytes = file_ops::read_whole_file(rec);
            const std::string image_bytes = file_ops::read_whole_file(image);
            atomic_file::set_fault_hook_for_tests(nullptr);
            local_store::close_store();
            atomic_file::write_file_atomic(image, image_bytes);
            atomic_file::write_file_atomic(rec, rec_bytes);
            break;
        }
    }
    const fs::path failing = c.fails == CutCase::Fails::SecretFolder ? f.sandbox_.identity().secret_dir
                             : c.fails == CutCase::Fails::DataFolder ? f.sandbox_.local_data()
                                                                     : fs::path();
    std::atomic<bool> flush_failed{false};
    std::atomic<bool> read_failed{false};
    testsupport::PowerCutDisk disk(
        {f.sandbox_.root(), f.sandbox_.home()},
        [&](const fs::path& dir) {
            if (!failing.empty() && dir == failing && !flush_failed.exchange(true)) return EIO;
            return 0;
        },
        [&](std::string_view stage) {
            if (stage == "read" && c.before == Before::UnreadableRecords && !read_failed.exchange(true))
                throw fs::filesystem_error("输入/输出错误", std::make_error_code(std::errc::io_error));
        });
    if (c.before == Before::KilledUnnamed) {
        // Made since the disk was as it stands: a power cut takes them back unless they are named.
        fs::create_directories(f.sandbox_.identity().secret_dir);
        fs::create_directories(f.sandbox_.local_data());
    }
    // A start the disk refused says so, and nothing is told kept; the clerk starts again.
    try {
        local_store::open_store(scope);
    } catch (const std::exception& e) {
        ASSERT_NE(c.fails, CutCase::Fails::None) << e.what();
        local_store::open_store(scope);
    }
    if (c.fails != CutCase::Fails::None) EXPECT_TRUE(flush_failed) << "the folder was flushed in this start";
    if (c.before == Before::UnreadableRecords) EXPECT_TRUE(read_failed);

    auto log_in_at = [](const std::string& base) {
        session::init_session(std::make_shared<ApiClient>(QString::fromStdString(base), QStringLiteral("t")),
                              Json{{"tenant_id", 1}, {"id", 1}});
    };
    if (c.beside == Alongside::ServerStopped)
        log_in_at("http://127.0.0.1:" + std::to_string(testdouble::unused_local_port()) + "/api/");
    std::atomic<bool> stop{false};
    std::thread pass;
    if (c.beside != Alongside::Alone)
        pass = std::thread([&] {
            while (!stop) {
                try {
                    outbox_worker::process_pending_sync(10);
                } catch (...) {
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    try {
        queue_order("甲");
        told.insert("甲");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the order was refused: " << e.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.cut_ms));
    disk.cut();
    stop = true;
    if (pass.joinable()) pass.join();
    std::multiset<std::string> sent;
    for (const auto& o : f.orders_.orders()) sent.insert(o.bet_content);

    local_store::close_store();
    disk.restore_after_cut();
    local_store::open_store(scope);
    if (c.beside == Alongside::ServerStopped) log_in_at(f.server_.api_base());
    const std::multiset<std::string> waiting = bet_texts_waiting();
    for (const std::string& t : told)
        EXPECT_GE(waiting.count(t) + sent.count(t), 1u) << "told queued, gone after the power cut: " << t;
    f.replay_all();
    std::map<std::string, int> booked;
    for (const auto& o : f.orders_.orders()) ++booked[o.bet_content];
    for (const std::string& t : told) EXPECT_EQ(booked[t], 1) << t;
}

std::vector<CutCase> cut_cases() {
    std::vector<CutCase> out;
    for (Before b : {Before::FreshUser, Before::CleanClose, Before::UnreadableRecords, Before::DamagedRecords,
                     Before::Killed, Before::KilledUnnamed})
        for (Alongside beside : {Alongside::Alone, Alongside::LoggedIn, Alongside::ServerStopped})
            for (int ms : {0, 20}) {
                out.push_back({b, beside, ms});
                // The secret is made only by a fresh user's start.
                if (b == Before::FreshUser || b == Before::KilledUnnamed) out.push_back({b, beside, ms, CutCase::Fails::SecretFolder});
                out.push_back({b, beside, ms, CutCase::Fails::DataFolder});
            }
    return out;
}

std::string cut_name(const CutCase& c) {
    const char* before[] = {"FreshUser", "AfterCleanClose", "AfterUnreadableRecords", "AfterDamagedRecords",
                            "AfterKill", "AfterKillBeforeFoldersNamed"};
    const char* beside[] = {"_StoreAlone", "_LoggedIn", "_LoggedInServerStopped"};
    return std::string(before[static_cast<int>(c.before)]) + beside[static_cast<int>(c.beside)] + "_Cut" +
           std::to_string(c.cut_ms) + "ms" +
           (c.fails == CutCase::Fails::SecretFolder ? "_SecretFolderFlushFailsOnce"
            : c.fails == CutCase::Fails::DataFolder ? "_DataFolderFlushFailsOnce"
                                                    : "");
}

INSTANTIATE_TEST_SUITE_P(Starts, CutAfterTold, ::testing::ValuesIn(cut_cases()),
                         [](const auto& info) { return cut_name(info.param); });

}  // namespace
