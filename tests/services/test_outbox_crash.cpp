// Crash safety of the replay: a child process queues orders (or a customer
// created offline with its order) and replays them against the server double
// of this process, and dies by SIGKILL at a chosen step. The next open of the
// same store replays what is left, and the double ends with every order (and
// customer) exactly once.
#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "platform/key_protector.h"
#include "services/api_client.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "services/outbox_payloads.h"
#include "services/outbox_worker.h"
#include "app/values.h"
#include "services/repository.h"
#include "services/session.h"
#include "tests/services/support_local_store.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <csignal>
#include <memory>
#include <signal.h>
#include <map>

using Json = nlohmann::ordered_json;

namespace {

constexpr int kOrders = 5;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

Json lines() {
    return Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"}, {"amount", 10}, {"total", 10}}});
}

testdouble::Reply parse_reply(const testdouble::RecordedRequest&) { return testdouble::Reply::ok({{"parsed_data", lines()}}); }

// The child: runs only when started by a crash test.
TEST(OutboxCrashChild, Run) {
    const std::string kill_at = env("OUTBOX_CRASH_KILL_AT");
    if (kill_at.empty()) GTEST_SKIP() << "started only by the crash tests";
    app_paths::set_frozen_for_tests(false);
    app_paths::set_project_dir_for_tests(std::filesystem::path(env("OUTBOX_CRASH_APP_DIR")));
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{env("OUTBOX_CRASH_SECRET_DIR"), env("OUTBOX_CRASH_MACHINE"), 1000}));
    session::set_hooks(session::Hooks{});
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(env("OUTBOX_CRASH_API")), QStringLiteral("t")),
                          Json{{"tenant_id", 1}, {"id", 1}});
    local_store::open_store(QStringLiteral("crash"));
    for (int i = 0; i < kOrders; ++i) {
        repository::BetSubmitRequest r;
        r.customer_id = 7;
        r.bet_content = "单" + std::to_string(i);
        r.parsed_data = lines();
        repository::enqueue_bet_submit(r);
    }
    local_store::flush_store();
    // A first pass of two entries completes and is sealed.
    outbox_worker::process_pending_sync(2);

    int seen = 0;
    outbox_worker::_set_step_hook_for_tests([&](const char* step, long long) {
        if (kill_at == step && ++seen == 1) std::raise(SIGKILL);
    });
    // An entry's "sending" goes as its record just before its submit; the
    // pass's flush at its end is the first seal of the store's file from here on.
    if (kill_at == "flush")
        atomic_file::set_fault_hook_for_tests([](std::string_view stage, const std::filesystem::path& target) {
            if (stage == "rename" && target.extension() == ".enc") std::raise(SIGKILL);
        });
    outbox_worker::process_pending_sync(10);
    ADD_FAILURE() << "the child should have died at " << kill_at;
}

class OutboxCrashTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OutboxCrashTest, NextOpenReplaysAndEveryOrderIsOnTheServerOnce) {
    testsupport::StoreSandbox sandbox;
    testdouble::FakeServer server;
    testdouble::FakeBetsModel model(server);
    server.on("POST", "parse_bet.php", parse_reply);

    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("OUTBOX_CRASH_KILL_AT", GetParam());
    e.insert("OUTBOX_CRASH_APP_DIR", QString::fromStdString(sandbox.root().string()));
    e.insert("OUTBOX_CRASH_SECRET_DIR", QString::fromStdString(sandbox.identity().secret_dir.string()));
    e.insert("OUTBOX_CRASH_MACHINE", QString::fromStdString(sandbox.identity().machine_id));
    e.insert("OUTBOX_CRASH_API", QString::fromStdString(server.api_base()));
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=OutboxCrashChild.Run")});
    ASSERT_TRUE(child.waitForFinished(25000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

    // The next session of the same user.
    session::Hooks saved = session::hooks();
    session::set_hooks(session::Hooks{});
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(server.api_base()), QStringLiteral("t")),
                          Json{{"tenant_id", 1}, {"id", 1}});
    local_store::open_store(QStringLiteral("crash"));
    EXPECT_EQ(local_store::outbox_list_domain("bet", {"sending"}).size(), 0u);
    // Only an order whose submit went out waits as perhaps on the server: one
    // killed after its claim had sent nothing.
    int unsure = 0;
    for (const auto& row : local_store::outbox_list_domain("bet", {"pending"}))
        if (values::truthy_at(outbox_worker::_payload(row), outbox_payloads::kOutcomeUnknown)) ++unsure;
    const std::map<std::string, int> unsure_after = {{"claimed", 0}, {"sent", 1}, {"flush", 0}};
    EXPECT_EQ(unsure, unsure_after.at(GetParam()));
    for (int pass = 0; pass < 5 && local_store::outbox_count_replayable() > 0; ++pass) outbox_worker::process_pending_sync(10);
    EXPECT_EQ(local_store::outbox_count_replayable(), 0);

    std::map<std::string, int> booked;
    for (const auto& o : model.orders()) ++booked[o.bet_content];
    EXPECT_EQ(model.order_count(), static_cast<std::size_t>(kOrders));
    for (int i = 0; i < kOrders; ++i) EXPECT_EQ(booked["单" + std::to_string(i)], 1) << i;
    // What the dead child had sent but not recorded came again under its key:
    // only an order killed between its submit and its "done" record; at the
    // pass's seal every order's record is in the file.
    const std::map<std::string, int> resent = {{"claimed", 0}, {"sent", 1}, {"flush", 0}};
    EXPECT_EQ(model.duplicate_count(), resent.at(GetParam()));

    local_store::close_store();
    session::clear_session(false);
    server.stop();
    session::set_hooks(saved);
}

INSTANTIATE_TEST_SUITE_P(KilledAt, OutboxCrashTest, ::testing::Values("claimed", "sent", "flush"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

// ---- a customer created offline, with its order ----

namespace {

constexpr const char* kNewCustomer = "新客户";

// The child: queues the creation and an order for it, then replays and dies
// at the chosen point (the parent kills it itself for "in_flight").
TEST(CreationCrashChild, Run) {
    const std::string kill_at = env("CREATION_CRASH_KILL_AT");
    if (kill_at.empty()) GTEST_SKIP() << "started only by the creation crash tests";
    app_paths::set_frozen_for_tests(false);
    app_paths::set_project_dir_for_tests(std::filesystem::path(env("OUTBOX_CRASH_APP_DIR")));
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{env("OUTBOX_CRASH_SECRET_DIR"), env("OUTBOX_CRASH_MACHINE"), 1000}));
    session::set_hooks(session::Hooks{});
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(env("OUTBOX_CRASH_API")), QStringLiteral("t")),
                          Json{{"tenant_id", 1}, {"id", 1}});
    local_store::open_store(QStringLiteral("crash"));
    repository::CustomerRepository repo;
    const long long temp = repo.create_customer_outbox(kNewCustomer).at("id");
    repository::BetSubmitRequest r;
    r.customer_id = temp;
    r.bet_content = "新客户的单";
    r.parsed_data = lines();
    repository::enqueue_bet_submit(r);
    local_store::flush_store();

    outbox_worker::_set_step_hook_for_tests([&](const char* step, long long) {
        if (kill_at == step) std::raise(SIGKILL);  // "sent": the creation is done on the server, not yet here
    });
    // Put on disk in the pass, each by its own record: the mark that the
    // creation goes out, the customer's id once known, the order's going
    // out; then the pass's end seals the whole store.
    if (kill_at == "flush_after_reply") {
        auto syncs = std::make_shared<int>(0);
        local_store::_set_journal_fault_hook_for_tests([syncs](std::string_view stage) {
            if (stage == "sync" && ++*syncs == 2) std::raise(SIGKILL);
        });
    }
    if (kill_at == "flush_at_pass_end")
        atomic_file::set_fault_hook_for_tests([](std::string_view stage, const std::filesystem::path& target) {
            if (stage == "rename" && target.extension() == ".enc") std::raise(SIGKILL);
        });
    outbox_worker::process_pending_sync(10);
    if (kill_at == "lost_reply") std::raise(SIGKILL);  // the program ends without a clean close
    ADD_FAILURE() << "the child should have died at " << kill_at;
}

class CreationCrashTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CreationCrashTest, RestartGivesOneCustomerWithItsOrderOnceAndNoConflict) {
    const std::string kill_at = GetParam();
    testsupport::StoreSandbox sandbox;
    testdouble::FakeServer server;
    testdouble::FakeBetsModel orders(server);
    testdouble::FakeCustomersModel customers(server);
    customers.honour_keys(false);  // the worst case: only the client keeps the creation single
    server.on("POST", "parse_bet.php", parse_reply);

    QProcess child;
    std::atomic<qint64> child_pid{0};
    if (kill_at == "lost_reply") customers.lose_replies_after_commit(1);
    if (kill_at == "in_flight")
        customers.on_commit([&](long long) {
            if (const qint64 pid = child_pid.load()) ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("CREATION_CRASH_KILL_AT", QString::fromStdString(kill_at));
    e.insert("OUTBOX_CRASH_APP_DIR", QString::fromStdString(sandbox.root().string()));
    e.insert("OUTBOX_CRASH_SECRET_DIR", QString::fromStdString(sandbox.identity().secret_dir.string()));
    e.insert("OUTBOX_CRASH_MACHINE", QString::fromStdString(sandbox.identity().machine_id));
    e.insert("OUTBOX_CRASH_API", QString::fromStdString(server.api_base()));
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CreationCrashChild.Run")});
    ASSERT_TRUE(child.waitForStarted(5000));
    child_pid.store(child.processId());
    ASSERT_TRUE(child.waitForFinished(25000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
    customers.on_commit(nullptr);
    ASSERT_EQ(customers.ids_named(kNewCustomer).size(), 1u) << "the creation reached the server before the end";

    // The restart: the next session of the same user replays everything.
    session::Hooks saved = session::hooks();
    session::set_hooks(session::Hooks{});
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(server.api_base()), QStringLiteral("t")),
                          Json{{"tenant_id", 1}, {"id", 1}});
    local_store::open_store(QStringLiteral("crash"));
    for (int pass = 0; pass < 5 && local_store::outbox_count_replayable() > 0; ++pass) outbox_worker::process_pending_sync(10);
    EXPECT_EQ(local_store::outbox_count_replayable(), 0);

    const auto made = customers.ids_named(kNewCustomer);
    ASSERT_EQ(made.size(), 1u) << "one customer for one creation";
    EXPECT_EQ(customers.creation_requests(), 1) << "never sent again";
    ASSERT_EQ(orders.order_count(), 1u);
    EXPECT_EQ(orders.orders()[0].customer_id, made[0]);
    for (const char* domain : {"customer", "bet"}) {
        EXPECT_TRUE(local_store::outbox_list_domain(domain, {"conflict", "failed", "pending", "sending"}).empty())
            << domain;
        EXPECT_EQ(local_store::outbox_list_domain(domain, {"done"}).size(), 1u) << domain;
    }

    local_store::close_store();
    session::clear_session(false);
    server.stop();
    session::set_hooks(saved);
}

INSTANTIATE_TEST_SUITE_P(EndedAt, CreationCrashTest,
                         ::testing::Values("lost_reply", "in_flight", "sent", "flush_after_reply", "flush_at_pass_end"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
