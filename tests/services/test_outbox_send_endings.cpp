// Every way a queued write's send can end without its answer, for every kind
// of write the outbox replays (orders, batches, undos, odds, customers): the server double takes the write, then the
// answer is lost (cut, reset, stalled, a server error, an unreadable reply),
// or the send is cut off (a logout, the store closed, the process killed).
// After the reopen of the store and the replay under the entry's key, the
// double holds the write once; meanwhile no list reads "待写入" or "已拒绝"
// for it and "×" cannot remove it.
#include "app/app_paths.h"
#include "platform/key_protector.h"
#include "services/api_client.h"
#include "services/customer_service.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "services/outbox_payloads.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "services/session.h"
#include "app/values.h"
#include "tests/services/support_deep_reply.h"
#include "tests/services/support_local_store.h"
#include "tests/services/support_small_stack.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <signal.h>
#include <string>
#include <thread>

using Json = nlohmann::ordered_json;
using testdouble::RecordedRequest;
using testdouble::Reply;
using namespace std::chrono_literals;

namespace {

enum class Kind { Order, Multi, Undo, Odds, Create, Rename, Delete };
enum class Ending { Dropped, Reset, Stalled, ServerError, Unreadable, Logout, StoreClosed, Killed };

const char* endpoint_of(Kind k) {
    switch (k) {
        case Kind::Order: return "bets.php";
        case Kind::Multi: return "bets_batch.php";
        case Kind::Undo: return "undo_bet.php";
        case Kind::Odds: return "customer_odds.php";
        case Kind::Create:
        case Kind::Rename:
        case Kind::Delete: return "customers.php";
    }
    return "";
}

const char* method_of(Kind k) {
    switch (k) {
        case Kind::Rename: return "PUT";
        case Kind::Delete: return "DELETE";
        default: return "POST";
    }
}

bool is_customer_write(Kind k) { return k == Kind::Create || k == Kind::Rename || k == Kind::Delete; }

const char* domain_of(Kind k) {
    if (k == Kind::Odds) return "odds";
    return is_customer_write(k) ? "customer" : "bet";
}

constexpr const char* kNewBuyer = "李四";
constexpr const char* kNewName = "张三丰";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

Json lines(const std::string& number, double amount) {
    return Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", number}, {"amount", amount},
                             {"total", amount}}});
}

Json odds_settings() { return Json::array({Json{{"type_name", "特码"}, {"odds", 47.5}, {"rebate", 3}}}); }

// Queues one write of the kind, as the screens do; `order_to_undo` is the
// server's order an undo takes back, `customer` the one whose odds are saved.
long long queue_write(Kind kind, long long order_to_undo, long long customer) {
    switch (kind) {
        case Kind::Order: {
            repository::BetSubmitRequest r;
            r.customer_id = 7;
            r.bet_content = "香港 05各10";
            r.parsed_data = lines("05", 10);
            r.total_amount = 10;
            return repository::enqueue_bet_submit(r);
        }
        case Kind::Multi: {
            Json items = Json::array();
            items.push_back(Json{{"index", 1}, {"customer_id", 7}, {"bet_content", "05各10"}, {"parsed_data", lines("05", 10)}});
            items.push_back(Json{{"index", 2}, {"customer_id", 8}, {"bet_content", "06各20"}, {"parsed_data", lines("06", 20)}});
            return repository::enqueue_bet_submit_multi(items);
        }
        case Kind::Undo: {
            repository::BetUndoRequest u;
            u.bet_raw_id = order_to_undo;
            u.customer_id = 7;
            u.parsed_data = lines("09", 5);
            u.raw_content = "09各5";
            u.total_amount = 5;
            return repository::enqueue_bet_undo(u);
        }
        case Kind::Odds: return repository::enqueue_odds_save({customer}, odds_settings());
        case Kind::Create:
        case Kind::Rename:
        case Kind::Delete: {
            // As the customers tab queues them, while a store is open.
            customer_service::CustomerService cs;
            if (kind == Kind::Create) cs.create_customer(QString::fromUtf8(kNewBuyer));
            if (kind == Kind::Rename) cs.update_customer(Json(customer), QString::fromUtf8(kNewName));
            if (kind == Kind::Delete) cs.delete_customer(Json(customer));
            const auto queued = local_store::outbox_list_domain("customer");
            return queued.empty() ? 0 : values::int_or(values::get(queued.back(), "id"), 0);
        }
    }
    return 0;
}

std::string status_of(long long entry) {
    const auto e = local_store::outbox_get(entry);
    return e ? values::text_or_empty(values::get(*e, "status")) : "<gone>";
}

bool marked_unknown(long long entry) {
    const auto e = local_store::outbox_get(entry);
    return e && values::truthy_at(outbox_payloads::decode_payload(values::get(*e, "payload_json")),
                                  outbox_payloads::kOutcomeUnknown);
}

// The day the double books orders for; the refused lists are asked for the day
// each entry was queued on, read off the entry, so no case depends on the clock.
const char* const kDay = "2026-06-01";

std::string queued_day(long long entry) {
    const auto e = local_store::outbox_get(entry);
    const double secs = e ? values::double_or(values::get(*e, "created_at"), 0.0) : 0.0;
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(secs)).date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

// What the order lists would show of `entry`, and what "×" does to it.
void expect_unconfirmed_everywhere(Kind kind, long long entry, long long customer, const std::string& when) {
    SCOPED_TRACE(when);
    const auto stored = local_store::outbox_get(entry);
    ASSERT_TRUE(stored);
    EXPECT_EQ(status_of(entry), "pending") << values::text_or_empty(values::get(*stored, "last_error"));
    EXPECT_TRUE(marked_unknown(entry));
    if (is_customer_write(kind)) {
        // The customers lists over the served row of the customer changed:
        // a creation or a change reads "待确认", a deletion stays hidden.
        const Json served = Json::array({Json{{"id", customer}, {"name", "张三"}, {"customer_type", "buyer"}}});
        const Json rows = repository::with_queued_customer_writes(served, "buyer");
        int waiting = 0;
        for (const Json& row : rows) {
            if (!values::truthy_at(row, "_local_pending")) continue;
            ++waiting;
            EXPECT_TRUE(values::truthy_at(row, "_outcome_unknown")) << row.dump();
            EXPECT_STREQ(repository::waiting_label(row), "待确认");
        }
        EXPECT_EQ(waiting, kind == Kind::Delete ? 0 : 1) << rows.dump();
        EXPECT_EQ(rows.size(), kind == Kind::Delete ? 0u : kind == Kind::Create ? 2u : 1u) << rows.dump();
        return;
    }
    if (kind != Kind::Order && kind != Kind::Multi) return;
    const Json rows = repository::pending_bet_display_rows();
    ASSERT_EQ(rows.size(), kind == Kind::Multi ? 2u : 1u);
    for (const Json& row : rows) {
        EXPECT_EQ(values::text_or_empty(values::get(row, "lottery_type")), "待确认");
        EXPECT_TRUE(values::truthy_at(row, "_outcome_unknown"));
        EXPECT_STREQ(repository::waiting_label(row), "待确认");
    }
    EXPECT_TRUE(repository::refused_bet_display_rows(queued_day(entry), 10).empty());
    // "×" on the order, or on one buyer of the batch, refuses.
    const long long display = kind == Kind::Multi ? repository::display_id_of_segment(entry, 1)
                                                  : repository::display_id_of_order(entry);
    EXPECT_THROW(repository::cancel_pending_bet_outbox(entry, display), ApiError);
    EXPECT_EQ(status_of(entry), "pending");
    EXPECT_EQ(repository::pending_bet_display_rows().size(), kind == Kind::Multi ? 2u : 1u);
}

// The child of the "killed" ending: queues the write and replays it; the
// server double of the parent kills it once the write is booked.
TEST(SendEndingsChild, Run) {
    const std::string kind = env("SEND_ENDINGS_KIND");
    if (kind.empty()) GTEST_SKIP() << "started only by the send-endings tests";
    app_paths::set_frozen_for_tests(false);
    app_paths::set_project_dir_for_tests(std::filesystem::path(env("SEND_ENDINGS_APP_DIR")));
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{env("SEND_ENDINGS_SECRET_DIR"), env("SEND_ENDINGS_MACHINE"), 1000}));
    session::set_hooks(session::Hooks{});
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(env("SEND_ENDINGS_API")), QStringLiteral("t")),
                          Json{{"tenant_id", 1}, {"id", 1}});
    local_store::open_store(QStringLiteral("endings"));
    queue_write(static_cast<Kind>(std::stoi(kind)), std::stoll(env("SEND_ENDINGS_UNDO_ID")),
                std::stoll(env("SEND_ENDINGS_CUSTOMER")));
    local_store::flush_store();
    outbox_worker::process_pending_sync(10);
    ADD_FAILURE() << "the child should have been killed during its send";
}

struct Case {
    Kind kind;
    Ending ending;
    std::string name;
};

std::string name_of(Kind k) {
    const char* n[] = {"Order", "Multi", "Undo", "Odds", "Create", "Rename", "Delete"};
    return n[static_cast<int>(k)];
}
std::string name_of(Ending e) {
    const char* n[] = {"Dropped", "Reset", "Stalled", "ServerError", "Unreadable", "Logout", "StoreClosed", "Killed"};
    return n[static_cast<int>(e)];
}

std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (Kind k : {Kind::Order, Kind::Multi, Kind::Undo, Kind::Odds, Kind::Create, Kind::Rename, Kind::Delete})
        for (Ending e : {Ending::Dropped, Ending::Reset, Ending::Stalled, Ending::ServerError, Ending::Unreadable,
                         Ending::Logout, Ending::StoreClosed, Ending::Killed})
            out.push_back({k, e, name_of(k) + "_" + name_of(e)});
    return out;
}

// A row of a table over every kind of write and one other axis (an answer,
// an outage), named "<Kind>_<name of the other>".
template <class Answer>
struct KindCase {
    Kind kind;
    Answer answer;
    std::string name;
};

template <class Answer>
void PrintTo(const KindCase<Answer>& c, std::ostream* os) {
    *os << c.name;
}

// Every kind with every value of `Answer`, whose names are given in its order.
template <class Answer, std::size_t N>
std::vector<KindCase<Answer>> every_kind_with(const char* const (&names)[N]) {
    std::vector<KindCase<Answer>> out;
    for (Kind k : {Kind::Order, Kind::Multi, Kind::Undo, Kind::Odds, Kind::Create, Kind::Rename, Kind::Delete})
        for (std::size_t a = 0; a < N; ++a) out.push_back({k, static_cast<Answer>(a), name_of(k) + "_" + names[a]});
    return out;
}

// The doubles, the session and the ways to end a send, for one kind of write
// (`kind_`, set by the table's fixture).
class SendEndingsBase : public ::testing::Test {
protected:
    void SetUp() override {
        saved_hooks_ = session::hooks();
        server_.on("POST", "parse_bet.php", [this](const RecordedRequest&) {
            ++parses_;
            if (parse_refuses_.load()) return Reply::fail("本期已封盘");
            return Reply::ok({{"parsed_data", lines("05", 10)}});
        });
        customer_ = customers_.seed("张三");
        customers_.set_odds(customer_, Json::array({Json{{"type_name", "特码"}, {"odds", 40}, {"rebate", 0}}}));
        start_session();
    }
    void TearDown() override {
        api_client::_set_read_timeout_cap_for_tests(0);
        server_.unhold(endpoint_of(kind_));
        local_store::close_store();
        session::clear_session(false);
        session::set_hooks(saved_hooks_);
        server_.stop();
    }
    void start_session() {
        session::Hooks h;
        h.close_for_session = [] { repository::close_for_session(); };
        session::set_hooks(h);
        session::init_session(std::make_shared<ApiClient>(QString::fromStdString(relay_.api_base()), QStringLiteral("t")),
                              Json{{"tenant_id", 1}, {"id", 1}});
    }
    // The server's answer is replaced once the model has booked the write.
    void answer_after_booking(Reply answer) {
        const std::string ep = endpoint_of(kind_);
        const std::string method = method_of(kind_);
        testdouble::Handler booked = server_.handler(method, ep);
        server_.on(method, ep, [booked, answer](const RecordedRequest& r) {
            booked(r);
            return answer;
        });
        restore_ = [this, method, ep, booked] { server_.on(method, ep, booked); };
    }
    // A replay pass on a thread of its own, cut off by `cut` while the
    // double holds its booked write.
    void cut_off_during_send(const std::function<void()>& cut) {
        const std::string ep = endpoint_of(kind_);
        server_.hold(ep);
        std::thread pass([] {
            try {
                outbox_worker::process_pending_sync(10);
            } catch (...) {
            }
        });
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (server_.held_count(ep) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
        EXPECT_EQ(server_.held_count(ep), 1u);
        cut();
        server_.unhold(ep);
        pass.join();
    }
    void killed_child(Kind kind) {
        const std::string ep = endpoint_of(kind);
        const std::string method = method_of(kind);
        testdouble::Handler booked = server_.handler(method, ep);
        std::atomic<qint64> pid{0};
        server_.on(method, ep, [booked, &pid](const RecordedRequest& r) {
            Reply reply = booked(r);
            for (int i = 0; i < 500 && pid.load() == 0; ++i) std::this_thread::sleep_for(1ms);
            if (pid.load() > 0) ::kill(static_cast<pid_t>(pid.load()), SIGKILL);
            return reply;
        });
        QProcess child;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("SEND_ENDINGS_KIND", QString::number(static_cast<int>(kind)));
        e.insert("SEND_ENDINGS_UNDO_ID", QString::number(undo_target_));
        e.insert("SEND_ENDINGS_CUSTOMER", QString::number(customer_));
        e.insert("SEND_ENDINGS_APP_DIR", QString::fromStdString(sandbox_.root().string()));
        e.insert("SEND_ENDINGS_SECRET_DIR", QString::fromStdString(sandbox_.identity().secret_dir.string()));
        e.insert("SEND_ENDINGS_MACHINE", QString::fromStdString(sandbox_.identity().machine_id));
        e.insert("SEND_ENDINGS_API", QString::fromStdString(server_.api_base()));
        child.setProcessEnvironment(e);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SendEndingsChild.Run")});
        ASSERT_TRUE(child.waitForStarted(10000));
        pid.store(child.processId());
        ASSERT_TRUE(child.waitForFinished(60000));
        server_.on(method, ep, booked);  // before `pid` goes
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
    }
    // Every request of the write's endpoint gets `answer`; the model never
    // sees it. With `model_first`, the first request still reaches the model
    // (which does the write) and only the later ones get `answer`.
    void answer_unheard(Reply answer, bool model_first = false) {
        const std::string ep = endpoint_of(kind_);
        const std::string method = method_of(kind_);
        testdouble::Handler model = server_.handler(method, ep);
        auto first = std::make_shared<std::atomic<bool>>(model_first);
        server_.on(method, ep, [answer, model, first](const RecordedRequest& r) {
            return first->exchange(false) ? model(r) : answer;
        });
        restore_ = [this, method, ep, model] { server_.on(method, ep, model); };
    }
    static long long attempts_of(long long entry) {
        const auto e = local_store::outbox_get(entry);
        return e ? values::int_or(values::get(*e, "attempts"), 0) : -1;
    }
    static bool flagged_refused_by_server(long long entry) {
        const auto e = local_store::outbox_get(entry);
        return e && values::truthy_at(outbox_payloads::decode_payload(values::get(*e, "payload_json")),
                                      outbox_payloads::kRefusedByServer);
    }
    // The order an undo takes back on the server, the store open, and one
    // write of the row's kind queued and on disk.
    long long open_and_queue() {
        undo_target_ = orders_.seed(7, "09各5", lines("09", 5));
        local_store::open_store(QStringLiteral("endings"));
        const long long entry = queue_write(kind_, undo_target_, customer_);
        local_store::flush_store();
        return entry;
    }
    // A new login after the session ended; the store of the same scope again.
    void log_in_again() {
        session::clear_session(true);
        EXPECT_FALSE(local_store::is_open());
        start_session();
        local_store::open_store(QStringLiteral("endings"));
    }
    // The keyed replay settles the write: done, on no list of waiting or
    // refused orders, and the double holds it exactly once.
    void expect_settled_and_held_once(Kind kind, long long entry) {
        for (int pass = 0; pass < 4 && local_store::outbox_count_replayable() > 0; ++pass)
            outbox_worker::process_pending_sync(10);
        EXPECT_EQ(status_of(entry), "done");
        EXPECT_TRUE(repository::pending_bet_display_rows().empty());
        EXPECT_TRUE(repository::refused_bet_display_rows(queued_day(entry), 10).empty());
        expect_held_once(kind);
    }
    // The double holds the write exactly once.
    void expect_held_once(Kind kind) {
        std::map<std::string, int> booked;
        for (const auto& o : orders_.orders()) ++booked[o.bet_content];
        switch (kind) {
            case Kind::Order:
                EXPECT_EQ(orders_.order_count(), 2u);  // the order to undo (seeded) and this one
                EXPECT_EQ(booked["香港 05各10"], 1);
                break;
            case Kind::Multi:
                EXPECT_EQ(orders_.order_count(), 3u);
                EXPECT_EQ(booked["05各10"], 1);
                EXPECT_EQ(booked["06各20"], 1);
                break;
            case Kind::Undo:
                EXPECT_EQ(orders_.order_count(), 0u);
                break;
            case Kind::Create:
                EXPECT_EQ(customers_.ids_named(kNewBuyer).size(), 1u);
                break;
            case Kind::Rename:
                EXPECT_EQ(customers_.rows().at(customer_)["name"], kNewName);
                break;
            case Kind::Delete:
                EXPECT_EQ(customers_.rows().count(customer_), 0u);
                break;
            case Kind::Odds: {
                const Json saved = customers_.saved_odds(customer_);
                ASSERT_TRUE(saved.is_array()) << saved.dump();
                ASSERT_EQ(saved.size(), 1u) << saved.dump();
                EXPECT_EQ(values::double_or(values::get(saved[0], "odds"), 0.0), 47.5) << saved.dump();
                break;
            }
        }
    }

    testsupport::StoreSandbox sandbox_;
    testdouble::FakeServer server_;
    testdouble::FakeBetsModel orders_{server_, kDay};
    testdouble::FakeCustomersModel customers_{server_};
    testdouble::DropRelay relay_{server_.port()};
    session::Hooks saved_hooks_;
    std::function<void()> restore_;
    std::atomic<int> parses_{0};
    std::atomic<bool> parse_refuses_{false};
    long long undo_target_ = 0;
    long long customer_ = 0;
    Kind kind_ = Kind::Order;
};

// A table's fixture: the base set up for its row's kind of write.
template <class Row>
class KindTable : public SendEndingsBase, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        kind_ = this->GetParam().kind;
        SendEndingsBase::SetUp();
    }
};

class SendEndings : public KindTable<Case> {};

TEST_P(SendEndings, TheWriteStaysUnconfirmedUntilItsKeyedReplayAndTheServerHoldsItOnce) {
    const Case& c = GetParam();
    undo_target_ = orders_.seed(7, "09各5", lines("09", 5));
    const std::string submit = std::string(method_of(c.kind)) + " /api/desktop/" + endpoint_of(c.kind);
    long long entry = 0;
    const bool live = c.ending != Ending::Killed;
    if (live) {
        local_store::open_store(QStringLiteral("endings"));
        entry = queue_write(c.kind, undo_target_, customer_);
        local_store::flush_store();
        EXPECT_FALSE(marked_unknown(entry));  // never sent: nothing to doubt yet
    }

    switch (c.ending) {
        case Ending::Dropped:
        case Ending::Reset:
            // The reply is lost; the transport never sends a write twice by itself.
            relay_.drop_reply_of(submit, c.ending == Ending::Dropped ? testdouble::DropRelay::Drop::Close
                                                                      : testdouble::DropRelay::Drop::Reset, 2);
            outbox_worker::process_pending_sync(10);
            relay_.drop_reply_of(submit, testdouble::DropRelay::Drop::Close, 0);
            break;
        case Ending::Stalled:
            api_client::_set_read_timeout_cap_for_tests(1.0);
            server_.hold(endpoint_of(c.kind));
            outbox_worker::process_pending_sync(10);
            api_client::_set_read_timeout_cap_for_tests(0);
            server_.unhold(endpoint_of(c.kind));
            break;
        case Ending::ServerError:
            answer_after_booking(Reply::raw(500, "Internal Server Error"));
            outbox_worker::process_pending_sync(10);
            restore_();
            break;
        case Ending::Unreadable:
            answer_after_booking(Reply::raw(200, "<html>系统维护中</html>", "text/html"));
            outbox_worker::process_pending_sync(10);
            restore_();
            break;
        case Ending::Logout:
            cut_off_during_send([] { session::clear_session(true); });
            EXPECT_FALSE(local_store::is_open());
            start_session();
            break;
        case Ending::StoreClosed:
            cut_off_during_send([] { local_store::close_store(); });
            break;
        case Ending::Killed:
            killed_child(c.kind);
            break;
    }
    if (HasFailure()) return;

    if (live && local_store::is_open()) expect_unconfirmed_everywhere(c.kind, entry, customer_, "in the session of the send");

    // The next open of the same store: nothing is taken for unsent.
    local_store::close_store();
    local_store::open_store(QStringLiteral("endings"));
    if (!live) {
        const auto found = local_store::outbox_list_domain(domain_of(c.kind));
        ASSERT_EQ(found.size(), 1u);
        entry = values::int_or(values::get(found.front(), "id"), 0);
    }
    expect_unconfirmed_everywhere(c.kind, entry, customer_, "after the reopen");
    if (!live || c.ending == Ending::Logout || c.ending == Ending::StoreClosed)
        EXPECT_EQ(values::text_or_empty(values::get(local_store::outbox_get(entry).value(), "last_error")),
                  local_store::kMsgSendInterrupted);

    // The draw has closed meanwhile: a re-parse would refuse the text. The
    // replay under the key is the only answer that counts.
    parse_refuses_ = true;
    const int parses_before = parses_.load();
    expect_settled_and_held_once(c.kind, entry);
    EXPECT_EQ(parses_.load(), parses_before);
}

INSTANTIATE_TEST_SUITE_P(EveryKindAndEnding, SendEndings, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- answers nested too deep to read ----

using DeepCase = KindCase<std::size_t>;  // the index of the shape in testsupport::kDeepShapes

std::vector<DeepCase> every_kind_with_deep_shapes() {
    std::vector<DeepCase> out;
    for (Kind k : {Kind::Order, Kind::Multi, Kind::Undo, Kind::Odds, Kind::Create, Kind::Rename, Kind::Delete})
        for (std::size_t s = 0; s < std::size(testsupport::kDeepShapes); ++s)
            out.push_back({k, s, name_of(k) + "_" + testsupport::kDeepShapes[s].name});
    return out;
}

class DeepReplies : public KindTable<DeepCase> {};

// The double does the write and answers 200 with `success` true beside
// lists or records nested tens of thousands deep: the program lives, the
// write stays "待确认" (an unreadable reply, never the endpoint's answer),
// and its keyed replay settles it: held once.
TEST_P(DeepReplies, LeaveTheWriteUnconfirmedUntilItsKeyedReplay) {
    const DeepCase& c = GetParam();
    const long long entry = open_and_queue();
    answer_after_booking(Reply::raw(200, testsupport::deep_reply(testsupport::kDeepShapes[c.answer]),
                                    "application/json; charset=utf-8"));
    // The pass on the stack of a Windows task thread.
    testsupport::on_small_stack([] {
        outbox_worker::process_pending_sync(10);
        return 0;
    });
    restore_();
    expect_unconfirmed_everywhere(c.kind, entry, customer_, "after the deep reply");
    EXPECT_EQ(attempts_of(entry), 0);
    EXPECT_FALSE(flagged_refused_by_server(entry));
    if (HasFailure()) return;
    expect_settled_and_held_once(c.kind, entry);
}

INSTANTIATE_TEST_SUITE_P(EveryKindAndDeepReply, DeepReplies, ::testing::ValuesIn(every_kind_with_deep_shapes()),
                         [](const auto& info) { return info.param.name; });

// ---- answers that never read the key ----

// What a replay of a write the server may hold can hear instead of its
// endpoint's answer: the session gone (a 401, with the API's code or
// without), a proxy's or host's page (403, a 404 and a 503 whose text says
// "不存在", a 400), a 200 whose body is such a page, or a router's or a
// framework's word that the route or the method is missing, with a code or
// without (as during an upgrade, or behind a wrong base path), at 200 too, in
// the envelope's `error`, or naming the route's path; a 410 of the address.
enum class Unheard { Expired401Coded, Expired401Bare, Forbidden403Page, NotFound404Page, BadRequest400Page,
                     Unavailable503Page, UnreadableBody, RouteMissingCoded, MethodNotAllowed, BetRouteMissing,
                     RouterNotFound, RouteMissingInError200, RouterNotFoundOnItsPath200, AddressGone410 };

Reply unheard_reply(Unheard a, Kind kind) {
    switch (a) {
        case Unheard::RouteMissingCoded:
            return Reply::fail(std::string("接口不存在: ") + endpoint_of(kind), "NOT_FOUND", 404);
        case Unheard::MethodNotAllowed:
            return Reply::fail(std::string("不支持的请求方法: ") + method_of(kind), "METHOD_NOT_ALLOWED", 405);
        case Unheard::BetRouteMissing: return Reply::fail("投注接口不存在", "", 404);
        case Unheard::RouterNotFound: return Reply::fail("Not Found", "", 404);
        case Unheard::RouteMissingInError200:
            return Reply::json(Json{{"success", false},
                                    {"error", std::string("接口不存在: ") + endpoint_of(kind)},
                                    {"error_code", "NOT_FOUND"}});
        case Unheard::RouterNotFoundOnItsPath200:
            return Reply::fail(std::string("Not Found: /api/") + endpoint_of(kind), "NOT_FOUND");
        case Unheard::AddressGone410: return Reply::json(Json{{"success", false}, {"message", "Gone"}}, 410);
        case Unheard::Expired401Coded: return Reply::fail("登录已失效，请重新登录", "SESSION_INVALID", 401);
        case Unheard::Expired401Bare: return Reply::json(Json{{"success", false}, {"message", "登录已失效"}}, 401);
        case Unheard::Forbidden403Page: return Reply::raw(403, "<html><body><h1>403 Forbidden</h1></body></html>", "text/html");
        case Unheard::NotFound404Page: return Reply::raw(404, "<html><body>您访问的页面不存在</body></html>", "text/html");
        case Unheard::BadRequest400Page: return Reply::raw(400, "<html><h1>400 Bad Request</h1><hr>nginx</html>", "text/html");
        case Unheard::Unavailable503Page: return Reply::raw(503, "<html><body>接口不存在或维护中</body></html>", "text/html");
        case Unheard::UnreadableBody: return Reply::raw(200, "<html><body>您访问的页面不存在</body></html>", "text/html");
    }
    return Reply::raw(500, "");
}

bool ends_session(Unheard a) { return a == Unheard::Expired401Coded || a == Unheard::Expired401Bare; }

using UnheardCase = KindCase<Unheard>;
const char* const kUnheardNames[] = {"Expired401Coded",   "Expired401Bare",     "Forbidden403Page", "NotFound404Page",
                                     "BadRequest400Page", "Unavailable503Page", "UnreadableBody",   "RouteMissingCoded",
                                     "MethodNotAllowed",  "BetRouteMissing",    "RouterNotFound",   "RouteMissingInError200",
                                     "RouterNotFoundOnItsPath200", "AddressGone410"};

class UnheardAnswers : public KindTable<UnheardCase> {};

// The first send's answer is lost; a pass of the outage after it; then
// answers that never read the key, twice: the write stays "待确认" with no
// attempt counted, nowhere "待写入" or "已拒绝", "×" cannot take it; after
// them (and a new login after a 401) the keyed replay settles it, once.
TEST_P(UnheardAnswers, LeaveTheUnconfirmedWriteWaitingUntilItsKeyedReplaySettlesIt) {
    const UnheardCase& c = GetParam();
    const long long entry = open_and_queue();

    // A creation, an undo and a deletion are lost before the server did them:
    // a page saying "不存在" must not pass for the server's "already gone",
    // and a creation's replay posts again (it finds no customer to adopt).
    // The others are lost after the server did them: the replay is deduplicated.
    const bool booked_first = c.kind != Kind::Create && c.kind != Kind::Undo && c.kind != Kind::Delete;
    if (booked_first)
        answer_after_booking(Reply::raw(500, "Internal Server Error"));
    else
        answer_unheard(Reply::raw(502, "<html>Bad Gateway</html>", "text/html"));
    outbox_worker::process_pending_sync(10);
    restore_();
    ASSERT_TRUE(marked_unknown(entry)) << status_of(entry);
    // The outage goes on for a pass: a gateway's page, the model not reached.
    answer_unheard(Reply::raw(502, "<html>Bad Gateway</html>", "text/html"));
    outbox_worker::process_pending_sync(10);
    restore_();
    // Neither the lost answer nor the outage is a refusal: no attempt counted.
    const long long attempts = attempts_of(entry);
    ASSERT_EQ(attempts, 0);

    answer_unheard(unheard_reply(c.answer, c.kind));
    for (int pass = 0; pass < 2; ++pass) outbox_worker::process_pending_sync(10);
    restore_();
    expect_unconfirmed_everywhere(c.kind, entry, customer_, "after the answers that did not read the key");
    EXPECT_EQ(attempts_of(entry), attempts);
    EXPECT_FALSE(flagged_refused_by_server(entry));
    // What the undo and the deletion are about is still on the double.
    if (c.kind == Kind::Undo) EXPECT_EQ(orders_.order_count(), 1u);
    if (c.kind == Kind::Delete) EXPECT_EQ(customers_.rows().count(customer_), 1u);
    if (HasFailure()) return;

    if (ends_session(c.answer)) {
        // The operator logs in again; the replay goes on in the new session.
        log_in_again();
        expect_unconfirmed_everywhere(c.kind, entry, customer_, "after the new login");
    }

    expect_settled_and_held_once(c.kind, entry);
}

INSTANTIATE_TEST_SUITE_P(EveryKindAndAnswer, UnheardAnswers, ::testing::ValuesIn(every_kind_with<Unheard>(kUnheardNames)),
                         [](const auto& info) { return info.param.name; });

// ---- the resend of a write whose reply was lost, heard by something else ----

// What a send of a write the server already did can hear instead of its
// endpoint's answer: the session gone (a 401, with the API's code or
// without), a proxy's 403 or a host's 404 page, a gateway's JSON 404, a
// firewall's JSON 400, an empty 200, a route not deployed ("接口不存在").
enum class Foreign { Expired401Coded, Expired401Bare, Forbidden403Page, NotFound404Page, GatewayJson404,
                     FirewallJson400, Empty200, RouteMissing, RouterNotFound, RouterApiNotFound, RouterAddressMissing,
                     SuccessNull, SuccessObject, SuccessTwo };

Reply foreign_reply(Foreign a) {
    switch (a) {
        case Foreign::Expired401Coded: return Reply::fail("登录已失效，请重新登录", "SESSION_INVALID", 401);
        case Foreign::Expired401Bare: return Reply::json(Json{{"success", false}, {"message", "登录已失效"}}, 401);
        case Foreign::Forbidden403Page: return Reply::raw(403, "<html><body><h1>403 Forbidden</h1></body></html>", "text/html");
        case Foreign::NotFound404Page: return Reply::raw(404, "<html><body>您访问的页面不存在</body></html>", "text/html");
        case Foreign::GatewayJson404: return Reply::json(Json{{"message", "no Route matched with those values"}}, 404);
        case Foreign::FirewallJson400: return Reply::json(Json{{"error", "request blocked by policy"}}, 400);
        case Foreign::Empty200: return Reply::raw(200, "", "application/json");
        case Foreign::RouteMissing: return Reply::fail("接口不存在", "", 404);
        // A router's or framework's 404 in the envelope's shape, in other words.
        case Foreign::RouterNotFound: return Reply::fail("Not Found", "", 404);
        case Foreign::RouterApiNotFound: return Reply::fail("API not found", "", 404);
        case Foreign::RouterAddressMissing: return Reply::fail("请求地址不存在", "", 404);
        // A relay's answer whose `success` is no plain yes or no.
        case Foreign::SuccessNull: return Reply::json(Json{{"success", nullptr}, {"message", "处理中"}});
        case Foreign::SuccessObject: return Reply::json(Json{{"success", Json::object()}, {"message", "处理中"}});
        case Foreign::SuccessTwo: return Reply::json(Json{{"success", 2}, {"message", "处理中"}});
    }
    return Reply::raw(500, "");
}

using ForeignCase = KindCase<Foreign>;
const char* const kForeignNames[] = {"Expired401Coded",   "Expired401Bare",       "Forbidden403Page", "NotFound404Page",
                                     "GatewayJson404",    "FirewallJson400",      "Empty200",         "RouteMissing",
                                     "RouterNotFound",    "RouterApiNotFound",    "RouterAddressMissing",
                                     "SuccessNull",       "SuccessObject",        "SuccessTwo"};

class ResentWrites : public KindTable<ForeignCase> {};

// The double does the write; its reply is lost on the kept connection before
// any byte of it, where libcurl would send the request again by itself on a
// new one; that send and every later one hear the foreign answer, past the
// attempt limit. The write the server holds is never "已拒绝", never
// "待写入" nor removable, and counts no attempt; once the endpoint answers
// again (after a new login, for a 401) its keyed replay settles it: held once.
TEST_P(ResentWrites, NeitherRefuseNorUnsendAWriteTheServerHolds) {
    const ForeignCase& c = GetParam();
    const long long entry = open_and_queue();
    // The connection the write goes out on is a kept one.
    (void)session::get_client()->get(QStringLiteral("customers.php"));

    answer_unheard(foreign_reply(c.answer), /*model_first=*/true);
    testdouble::Handler listing = server_.handler("GET", "customers.php");
    if (c.kind == Kind::Create)  // the lookup of a creation's customer hears the same
        server_.on("GET", "customers.php", [answer = foreign_reply(c.answer)](const RecordedRequest&) { return answer; });
    relay_.drop_reply_of(std::string(method_of(c.kind)) + " /api/desktop/" + endpoint_of(c.kind),
                         testdouble::DropRelay::Drop::Close, 1);
    for (int pass = 0; pass <= outbox_worker::ATTEMPT_LIMIT; ++pass) {
        outbox_worker::process_pending_sync(10);
        expect_unconfirmed_everywhere(c.kind, entry, customer_, "after pass " + std::to_string(pass + 1));
        EXPECT_EQ(attempts_of(entry), 0);
        EXPECT_FALSE(flagged_refused_by_server(entry));
        if (HasFailure()) return;
    }
    EXPECT_EQ(relay_.dropped(), 1);
    restore_();
    server_.on("GET", "customers.php", listing);

    if (c.answer == Foreign::Expired401Coded || c.answer == Foreign::Expired401Bare) {
        log_in_again();
        expect_unconfirmed_everywhere(c.kind, entry, customer_, "after the new login");
    }
    expect_settled_and_held_once(c.kind, entry);
}

INSTANTIATE_TEST_SUITE_P(EveryKindAndForeignAnswer, ResentWrites, ::testing::ValuesIn(every_kind_with<Foreign>(kForeignNames)),
                         [](const auto& info) { return info.param.name; });

// ---- redirects: only the write's own request answers it ----

enum class Redirect { Moved301, Found302, SeeOther303, Temporary307, Permanent308, OtherHost307, OtherHost308 };

using RedirectCase = KindCase<Redirect>;
const char* const kRedirectNames[] = {"Moved301",     "Found302",     "SeeOther303", "Temporary307",
                                      "Permanent308", "OtherHost307", "OtherHost308"};

int redirect_status(Redirect r) {
    switch (r) {
        case Redirect::Moved301: return 301;
        case Redirect::Found302: return 302;
        case Redirect::SeeOther303: return 303;
        case Redirect::Temporary307:
        case Redirect::OtherHost307: return 307;
        case Redirect::Permanent308:
        case Redirect::OtherHost308: return 308;
    }
    return 0;
}

bool to_other_host(Redirect r) { return r == Redirect::OtherHost307 || r == Redirect::OtherHost308; }

class Redirects : public KindTable<RedirectCase> {
protected:
    testdouble::FakeServer other_;
};

// The write's endpoint answers with a redirect to a new address, where a GET
// answers success. A write repeated there with its method, body and key (a
// 307 or 308 on its own host) is done once; any other redirect leaves it
// "待确认" with no attempt counted, the GET settles nothing, and nothing of it
// (body, token) reaches another host; once the endpoint answers again its
// keyed replay settles it: held once.
TEST_P(Redirects, NeverSettleAWriteByAnotherRequest) {
    const RedirectCase& c = GetParam();
    const long long entry = open_and_queue();

    const std::string ep = endpoint_of(c.kind);
    const std::string method = method_of(c.kind);
    const int status = redirect_status(c.answer);
    const std::string base = to_other_host(c.answer) ? other_.api_base() : std::string("/api/desktop");
    const testdouble::Handler model = server_.handler(method, ep);
    server_.on(method, ep, [status, base, ep](const RecordedRequest& r) {
        Reply moved = Reply::raw(status, "", "text/plain");
        moved.headers.emplace_back("Location", base + "/moved/" + ep + (r.query.empty() ? "" : "?" + r.query));
        return moved;
    });
    // A GET of the new address answers success, wherever it is; a write
    // repeated at its own host reaches the model.
    const Reply listed = Reply::ok({{"data", Json::array()}});
    server_.reply("GET", "moved/" + ep, listed);
    server_.on(method, "moved/" + ep, model);
    other_.reply("GET", "moved/" + ep, listed);
    other_.reply(method, "moved/" + ep, listed);
    restore_ = [this, method, ep, model] { server_.on(method, ep, model); };

    const bool repeated = !to_other_host(c.answer) && (status == 307 || status == 308);
    for (int pass = 0; pass <= outbox_worker::ATTEMPT_LIMIT && local_store::outbox_count_replayable() > 0; ++pass)
        outbox_worker::process_pending_sync(10);
    if (repeated) {
        EXPECT_EQ(status_of(entry), "done");
        const auto moved = server_.requests("moved/" + ep);
        ASSERT_FALSE(moved.empty());
        EXPECT_EQ(moved.back().method, method);
        expect_held_once(c.kind);
    } else {
        expect_unconfirmed_everywhere(c.kind, entry, customer_, "after the redirected sends");
        EXPECT_EQ(attempts_of(entry), 0);
        EXPECT_TRUE(server_.requests("moved/" + ep).empty()) << "the redirect was followed";
    }
    EXPECT_TRUE(other_.requests().empty()) << "the write went to another host";
    if (HasFailure()) return;
    restore_();
    expect_settled_and_held_once(c.kind, entry);
}

INSTANTIATE_TEST_SUITE_P(EveryKindAndRedirect, Redirects, ::testing::ValuesIn(every_kind_with<Redirect>(kRedirectNames)),
                         [](const auto& info) { return info.param.name; });

// ---- the customers list read after a customer write ----

enum class ListAnswer { Refused200, Refused400, Page, Unreadable };

using ListCase = KindCase<ListAnswer>;
const char* const kListNames[] = {"Refused200", "Refused400", "Page", "Unreadable"};

Reply list_answer(ListAnswer a) {
    switch (a) {
        case ListAnswer::Refused200: return Reply::fail("查询客户失败，请稍后重试");
        case ListAnswer::Refused400: return Reply::fail("参数错误", "", 400);
        case ListAnswer::Page: return Reply::raw(200, "<html><body>系统维护中</body></html>", "text/html");
        case ListAnswer::Unreadable: return Reply::json(Json{{"success", true}, {"customers", "x"}});
    }
    return Reply::raw(500, "");
}

std::vector<ListCase> customer_writes_with_list_answers() {
    std::vector<ListCase> out;
    for (Kind k : {Kind::Create, Kind::Rename, Kind::Delete})
        for (std::size_t a = 0; a < std::size(kListNames); ++a)
            out.push_back({k, static_cast<ListAnswer>(a), name_of(k) + "_" + kListNames[a]});
    return out;
}

class ListAfterWrite : public KindTable<ListCase> {};

// The server takes the customer write; the list the mirror reads after it
// answers a refusal, a page or something unreadable. That says nothing of
// the write: it is done at once, never sent again, never "已拒绝".
TEST_P(ListAfterWrite, SaysNothingOfTheWrite) {
    const ListCase& c = GetParam();
    local_store::open_store(QStringLiteral("endings"));
    const long long entry = queue_write(c.kind, 0, customer_);
    local_store::flush_store();
    const testdouble::Handler listing = server_.handler("GET", "customers.php");
    server_.reply("GET", "customers.php", list_answer(c.answer));
    for (int pass = 0; pass <= outbox_worker::ATTEMPT_LIMIT && local_store::outbox_count_replayable() > 0; ++pass)
        outbox_worker::process_pending_sync(10);
    server_.on("GET", "customers.php", listing);
    EXPECT_EQ(status_of(entry), "done");
    EXPECT_FALSE(marked_unknown(entry));
    EXPECT_FALSE(flagged_refused_by_server(entry));
    EXPECT_EQ(attempts_of(entry), 0);
    expect_held_once(c.kind);
    // Sent once: no pass sent it again.
    std::size_t writes = 0;
    for (const auto& r : server_.requests("customers.php"))
        if (r.method == method_of(c.kind)) ++writes;
    EXPECT_EQ(writes, 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryCustomerWriteAndListAnswer, ListAfterWrite,
                         ::testing::ValuesIn(customer_writes_with_list_answers()),
                         [](const auto& info) { return info.param.name; });

// ---- entries never sent, meeting a login that lapsed or a host that is down ----

enum class Outage { Expired401, Forbidden403Page, Unavailable503 };

using OutageCase = KindCase<Outage>;
const char* const kOutageNames[] = {"Expired401", "Forbidden403Page", "Unavailable503"};

class OutageBeforeAnySend : public KindTable<OutageCase> {};

// Passes past the attempt limit all meet the outage; none is the endpoint's
// refusal: the entry waits (unsent or unconfirmed), never "已拒绝" nor
// flagged as refused by the server, and goes once the endpoint answers again
// (after a new login, for the 401): held once.
TEST_P(OutageBeforeAnySend, TheWriteWaitsAndGoesOnceTheEndpointAnswers) {
    const OutageCase& c = GetParam();
    const long long entry = open_and_queue();
    const Reply answer = c.answer == Outage::Expired401 ? Reply::fail("登录已失效，请重新登录", "SESSION_INVALID", 401)
                         : c.answer == Outage::Forbidden403Page
                             ? Reply::raw(403, "<html><body><h1>403 Forbidden</h1></body></html>", "text/html")
                             : Reply::raw(503, "<html>Service Unavailable</html>", "text/html");
    answer_unheard(answer);
    for (int pass = 0; pass <= outbox_worker::ATTEMPT_LIMIT; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass + 1));
        outbox_worker::process_pending_sync(10);
        EXPECT_EQ(status_of(entry), "pending");
        EXPECT_EQ(attempts_of(entry), 0);
        EXPECT_FALSE(flagged_refused_by_server(entry));
        EXPECT_TRUE(repository::refused_bet_display_rows(queued_day(entry), 10).empty());
        if (HasFailure()) return;
    }
    restore_();
    if (c.answer == Outage::Expired401) log_in_again();
    expect_settled_and_held_once(c.kind, entry);
}

INSTANTIATE_TEST_SUITE_P(EveryKindAndOutage, OutageBeforeAnySend, ::testing::ValuesIn(every_kind_with<Outage>(kOutageNames)),
                         [](const auto& info) { return info.param.name; });

// ---- the endpoint's own refusal still settles ----

class EndpointRefusal : public SendEndingsBase {};

TEST_F(EndpointRefusal, StillSettlesTheWrite) {
    struct Row {
        const char* what;
        Kind kind;
        Reply answer;  // none: the model answers
        bool model;
        const char* status;
        bool refused_row;  // an order shown "已拒绝", flagged the server's word
    };
    const std::vector<Row> rows = {
        {"an order the endpoint refuses as a conflict", Kind::Order, Reply::fail("重复订单", "CONFLICT", 409), false,
         "conflict", true},
        {"an order the endpoint keeps refusing, up to the limit", Kind::Order, Reply::fail("本期已封盘"), false,
         "conflict", true},
        {"an undo of an order the server does not have", Kind::Undo, Reply::ok(), true, "done", false},
        {"an order the endpoint answers at 404 with its own code", Kind::Order, Reply::fail("客户不存在", "NOT_FOUND", 404),
         false, "conflict", true},
        {"an order the endpoint answers at 404 in words of its customer", Kind::Order, Reply::fail("客户不存在", "", 404),
         false, "conflict", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        kind_ = r.kind;
        local_store::open_store(QStringLiteral("refusal"));
        // The undo's order is not on the server: its endpoint answers NOT_FOUND.
        const long long entry = queue_write(r.kind, 990001, customer_);
        local_store::flush_store();
        if (!r.model) answer_unheard(r.answer);
        for (int pass = 0; pass < outbox_worker::ATTEMPT_LIMIT && local_store::outbox_count_replayable() > 0; ++pass)
            outbox_worker::process_pending_sync(10);
        EXPECT_EQ(status_of(entry), r.status);
        EXPECT_FALSE(marked_unknown(entry));
        EXPECT_EQ(flagged_refused_by_server(entry), r.refused_row);
        const Json refused = repository::refused_bet_display_rows(queued_day(entry), 10);
        EXPECT_EQ(refused.size(), r.refused_row ? 1u : 0u);
        if (!refused.empty()) EXPECT_TRUE(values::truthy_at(refused[0], "_refused_by_server"));
        if (!r.model) restore_();
        local_store::outbox_delete(entry);
        local_store::close_store();
    }
}

// The controls of the route-missing answers: an undo or a deletion left
// "待确认", whose endpoint then says in its own words that its order or its
// customer is not there, is done (the earlier send may have done it).
TEST_F(EndpointRefusal, TheEndpointsOwnWordThatTheTargetIsGoneEndsAnUnconfirmedUndoOrDeletionDone) {
    const struct {
        const char* what;
        Kind kind;
        Reply answer;
    } rows[] = {
        {"the undo's NOT_FOUND 订单不存在 at 404", Kind::Undo, Reply::fail("订单不存在", "NOT_FOUND", 404)},
        {"the undo's NOT_FOUND 订单不存在", Kind::Undo, Reply::fail("订单不存在", "NOT_FOUND")},
        {"the deletion's 客户不存在 at 404", Kind::Delete, Reply::fail("客户不存在", "", 404)},
        {"the deletion's NOT_FOUND 客户不存在", Kind::Delete, Reply::fail("客户不存在", "NOT_FOUND")},
        {"the undo's NOT_FOUND, with advice to refresh the page", Kind::Undo,
         Reply::fail("订单不存在，请刷新页面后重试", "NOT_FOUND", 404)},
        {"the deletion's 客户不存在 with advice, beside its `error`", Kind::Delete,
         Reply::json(Json{{"success", false}, {"message", "客户不存在，请刷新页面"}, {"error", "删除失败"}}, 404)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        kind_ = r.kind;
        const long long entry = open_and_queue();
        answer_unheard(Reply::raw(502, "<html>Bad Gateway</html>", "text/html"));
        outbox_worker::process_pending_sync(10);
        restore_();
        ASSERT_TRUE(marked_unknown(entry)) << status_of(entry);
        answer_unheard(r.answer);
        outbox_worker::process_pending_sync(10);
        restore_();
        EXPECT_EQ(status_of(entry), "done");
        EXPECT_FALSE(flagged_refused_by_server(entry));
        local_store::outbox_delete(entry);
        local_store::close_store();
    }
}

// An order marked outcome-unknown without lines of its own (queued so by an
// older version): a re-parse the server refuses cannot refuse it; it waits,
// "待确认", until the parse lets its keyed submit go, and the server's answer
// to that submit settles it.
TEST(SendEndingsParse, AnUnconfirmedOrderWithoutLinesWaitsForItsKeyedSubmit) {
    testsupport::StoreSandbox sandbox;
    testdouble::FakeServer server;
    testdouble::FakeBetsModel orders(server, kDay);
    std::atomic<bool> refuse{true};
    server.on("POST", "parse_bet.php", [&refuse](const RecordedRequest&) {
        if (refuse.load()) return Reply::fail("本期已封盘");
        return Reply::ok({{"parsed_data", lines("05", 10)}});
    });
    const session::Hooks saved = session::hooks();
    session::set_hooks(session::Hooks{});
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(server.api_base()), QStringLiteral("t")),
                          Json{{"tenant_id", 1}, {"id", 1}});
    local_store::open_store(QStringLiteral("parse"));
    repository::BetSubmitRequest r;
    r.customer_id = 7;
    r.bet_content = "香港 05各10";
    r.parsed_data = Json::array();
    const long long entry = repository::enqueue_bet_submit(r);
    Json payload = outbox_payloads::decode_payload(values::get(local_store::outbox_get(entry).value(), "payload_json"));
    payload[outbox_payloads::kOutcomeUnknown] = true;
    local_store::outbox_replace_payload(entry, payload);

    for (int pass = 0; pass < 4; ++pass) outbox_worker::process_pending_sync(10);
    EXPECT_EQ(status_of(entry), "pending");
    EXPECT_TRUE(repository::refused_bet_display_rows(queued_day(entry), 10).empty());
    ASSERT_EQ(repository::pending_bet_display_rows().size(), 1u);
    EXPECT_EQ(values::text_or_empty(values::get(repository::pending_bet_display_rows()[0], "lottery_type")), "待确认");
    EXPECT_EQ(orders.order_count(), 0u);

    refuse = false;
    outbox_worker::process_pending_sync(10);
    EXPECT_EQ(status_of(entry), "done");
    EXPECT_EQ(orders.order_count(), 1u);

    local_store::close_store();
    session::clear_session(false);
    session::set_hooks(saved);
    server.stop();
}

}  // namespace
