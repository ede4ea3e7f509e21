// The mirror writes of the services, each stopped where it has handed its
// copy over and not yet got the store: a logout and a login to another
// tenant, a server list of the same customers, or a clear of the replies
// comes in there. Each store keeps only its own tenant's mirrors, and the
// copy handed over last (or the clear) is what is read back.
#include "services/bet_keywords.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/lottery_maps.h"
#include "services/repository.h"
#include "tests/services/support_store_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using local_store::Json;
using testdouble::Reply;

namespace {

// The hooks are called for writes of the event too, which runs on another thread. This flag lets
// those pass, so the event cannot stop at the point where it is meant to overtake the write.
thread_local bool t_writer = false;  // the thread of the write under test
// Counted per thread, so that writes made by the event do not move the number at which the write
// under test stops.
thread_local int t_handed = 0, t_steps = 0;

// Where the write under test stops for the event.
struct Stop {
    // handed_over stops a write whose copy is with the store but not yet written. step stops
    // between the parts of a long write.
    enum Kind { handed_over, step } kind = handed_over;
    // Counts from 1, so {Stop::step, 2} lets the first step pass and stops at the second.
    int nth = 1;
};

class MirrorWritesTest : public testsupport::StoreSessionTest {
protected:
    void TearDown() override {
        // Both hooks go before the base class tears down, so that no write made there can call
        // into them.
        local_store::_set_mirror_write_hook_for_tests({});
        local_store::_set_mirror_step_hook_for_tests({});
        StoreSessionTest::TearDown();
    }

    static Json customer(long long id, const std::string& name) { return Json{{"id", id}, {"name", name}}; }
    static Json list_of(long long from, long long to, const std::string& word) {
        Json rows = Json::array();
        // Runs from the highest id down, to match the "id_desc" order of the mirror. Id i stands
        // at index to - i, so id 5 of 1 to 9000 is at 8995.
        for (long long i = to; i >= from; --i) rows.push_back(customer(i, word + std::to_string(i)));
        return rows;
    }
    static Json buyers() {
        const auto got = local_store::get_customers("buyer", "id_desc");
        // Without a mirror this is a null value, which differs from an empty list, so a lost
        // mirror does not pass for an empty one.
        return got ? got->value : Json();
    }
    static std::string keywords_revision() {
        const auto got = local_store::get_bet_keywords();
        // Tells a store without the mirror from one whose mirror has an empty revision.
        return got ? got->revision : "<none>";
    }
    static std::string map_revision() {
        const auto got = local_store::get_lottery_maps();
        return got ? got->revision : "<none>";
    }
    static std::optional<Json> page(const std::string& key) {
        const auto got = local_store::get_cache_blob(key);
        return got ? std::optional<Json>(got->value) : std::nullopt;
    }
    static Json keywords_reply(const std::string& revision) {
        return Json{{"success", true}, {"system_keywords", {"香港", revision}}, {"revision", revision}};
    }
    static Json map_reply(const std::string& sign, const std::string& revision) {
        return Json{{"success", true}, {"zodiac_map", {{"01", sign}, {"13", sign}}}, {"revision", revision}};
    }
    static Json bets_reply(const std::string& word) {
        return Json{{"success", true},
                    {"bets", Json::array({Json{{"id", 1}, {"bet_content", word}, {"total_amount", 10}}})},
                    {"total", 1}};
    }
    static const std::string& page_key() {
        // Built by the service from the same query that the listing uses, so the seeded page, the
        // listed reply and the reading back all meet under one key.
        static const std::string key = bet_service::BetService::bets_list_cache_key(QStringLiteral("2026-12-19"), page_query())
                                           .toStdString();
        return key;
    }
    static bet_service::BetListQuery page_query() {
        bet_service::BetListQuery q;
        q.date = QStringLiteral("2026-12-19");
        return q;
    }

    // Each tenant's store with mirrors of its own ("甲": the first tenant, "乙": the next).
    void seed(const QString& scope, const std::string& word, long long id) {
        // The word marks whose data it is: "甲" gives the customer "甲一" and the revision "甲0", so a
        // mirror in the wrong store shows by its text. The store is closed at the end, so both
        // tenants can be seeded one after the other.
        local_store::open_store(scope);
        local_store::put_customers("buyer", "id_desc", Json::array({customer(id, word + "一")}));
        local_store::put_bet_keywords(Json{{"system_keywords", {word}}}, word + "0");
        local_store::put_lottery_maps(Json{{"01", "鼠"}}, word + "0");
        local_store::put_cache_blob(page_key(), Json{{"bets", Json::array()}, {"word", word}});
        local_store::close_store();
    }
    // A logout and a login to the next tenant, whose store then opens.
    void switch_tenant(const QString& next_scope) {
        // The old store is closed before the new session starts and the next one opens after it,
        // so at no point is a store open under the other tenant's session. The stopped write waits
        // through all of these steps.
        session::clear_session(false);
        local_store::close_store();
        session::init_session(std::make_shared<ApiClient>(QString::fromStdString(server_.api_base()), QStringLiteral("tok-2")),
                              Json{{"id", 6}, {"tenant_id", 10}, {"username", "other"}});
        local_store::open_store(next_scope);
    }

    // Runs `write` on a thread of its own; where it reaches `stop`, `event`
    // runs here while it waits. Returns the error text the write raised ("" none).
    std::string run_with(const std::function<void()>& write, Stop stop, const std::function<void()>& event) {
        // The hooks and the thread use these locals by reference, so the thread is joined and the
        // hooks are removed before the function returns.
        std::mutex mu;
        std::condition_variable cv;
        bool stopped = false, resumed = false, finished = false;
        auto maybe_stop = [&](Stop::Kind kind, int n) {
            // Other threads, other kinds of stop and other counts go straight on without touching
            // the lock.
            if (!t_writer || kind != stop.kind || n != stop.nth) return;
            std::unique_lock lk(mu);
            stopped = true;
            cv.notify_all();
            // The wait gives up after 60 seconds, so a test that goes wrong ends with a failure
            // instead of hanging.
            cv.wait_for(lk, std::chrono::seconds(60), [&] { return resumed; });
        };
        local_store::_set_mirror_write_hook_for_tests([&](local_store::MirrorPoint p) {
            // The counter moves only for a hand-over on the writer's thread, since the conditions
            // before it are tested first.
            if (p == local_store::MirrorPoint::handed_over && t_writer) maybe_stop(Stop::handed_over, ++t_handed);
        });
        local_store::_set_mirror_step_hook_for_tests([&] {
            if (t_writer) maybe_stop(Stop::step, ++t_steps);
        });
        std::string raised;
        std::thread writer([&] {
            t_writer = true;
            t_handed = t_steps = 0;
            try {
                write();
            } catch (const std::exception& e) {
                raised = e.what();
            }
            std::lock_guard lk(mu);
            // Set after an error as well, so a write that fails before its stop wakes the waiting
            // test at once.
            finished = true;
            cv.notify_all();
        });
        {
            // Waits for either outcome: the write came to its stop, or it ended without reaching
            // it, which the check below reports.
            std::unique_lock lk(mu);
            cv.wait_for(lk, std::chrono::seconds(60), [&] { return stopped || finished; });
        }
        EXPECT_TRUE(stopped) << "the write never came to its stop";
        // The lock is free by now, and this thread is not the writer, so the event's own writes
        // run to their end while the write under test is held.
        if (stopped) event();
        {
            std::lock_guard lk(mu);
            // Set even when the event was skipped, so a write that reaches its stop late is let go
            // and the join can finish.
            resumed = true;
        }
        cv.notify_all();
        // The error text is written by the other thread and may be read only after this join.
        writer.join();
        local_store::_set_mirror_write_hook_for_tests({});
        local_store::_set_mirror_step_hook_for_tests({});
        return raised;
    }

    customer_service::CustomerService customers_;
    bet_service::BetService bets_;
};

// One row of the table below. An empty next_store means that the event changes no tenant, and the
// checks on the second store are then skipped.
struct Case {
    const char* write;
    const char* event;
    std::function<void()> arrange;             // server replies, the first tenant's mirrors
    std::function<void()> run;                       // the write under test
    Stop stop;
    std::function<void()> event_run;
    std::string raised;                              // the write's error text
    // What each store holds afterwards (the next tenant's only when the event opened it).
    std::function<void()> first_store, next_store;
};

}  // namespace

TEST_F(MirrorWritesTest, EachStoreKeepsItsOwnTenantsMirrorsAndTheCopyHandedOverLastIsReadBack) {
    using T = MirrorWritesTest;
    // Static pointers can be used in lambdas that capture nothing. They are set anew on each run,
    // because the services belong to the fixture of that run.
    static customer_service::CustomerService* svc = nullptr;
    static bet_service::BetService* bets = nullptr;
    svc = &customers_;
    bets = &bets_;
    const QString first_scope = QStringLiteral("9_5"), next_scope = QStringLiteral("10_6");
    auto switching = [&] { switch_tenant(next_scope); };
    auto serve_customers = [this](const Json& rows) {
        server_.reply("GET", "customers.php", Reply::ok({{"customers", rows}}));
    };
    auto list_call = [] { svc->served_customers(QStringLiteral("buyer"), QStringLiteral("id_desc")); };
    // Holds for each event that switches tenants: the first tenant's late write must leave no
    // trace in the store that is open when it goes on, neither in a mirror nor in the queue.
    auto next_keeps_its_own = [] {
        EXPECT_EQ(T::buyers(), Json::array({T::customer(2, "乙一")}));
        EXPECT_EQ(T::keywords_revision(), "乙0");
        EXPECT_EQ(T::map_revision(), "乙0");
        EXPECT_EQ(T::page(T::page_key()), (Json{{"bets", Json::array()}, {"word", "乙"}}));
        EXPECT_TRUE(local_store::outbox_list_domain("customer").empty()) << "the first tenant's change queued here";
    };
    // The write was stopped before it reached its own store, and that store was closed meanwhile,
    // so it must read as it was seeded.
    auto first_as_seeded = [] {
        EXPECT_EQ(T::buyers(), Json::array({T::customer(1, "甲一")}));
        EXPECT_EQ(T::keywords_revision(), "甲0");
        EXPECT_EQ(T::map_revision(), "甲0");
    };
    // Id 12 is in the server's list but not in the mirror put below, so finding it later shows
    // that the server's list did go in.
    const Json served = Json::array({customer(12, "甲十二"), customer(3, "甲三"), customer(1, "甲一")});
    auto with_three = [=, this] {
        local_store::put_customers("buyer", "id_desc", Json::array({customer(3, "甲三"), customer(1, "甲一")}));
        serve_customers(served);
    };
    // Builds the row a local change should leave behind. It works on a copy, so the served row
    // used in the other expectations stays as it was.
    auto pending = [](Json row, const std::string& name, const std::string& phone) {
        row["name"] = name;
        row["phone"] = phone;
        row["_local_pending"] = true;
        return row;
    };
    // Long enough for the store to write it in several steps. The case that uses it stops at the
    // second step and fails if there is none.
    const Json long_list = list_of(1, 9000, "新");

    // Where a row gives {} for its stop, the write is held at its first hand-over. The event then
    // runs to its end, so of two writes the one handed over later goes in first, and the result
    // must still follow the order of the hand-overs.
    const std::vector<Case> cases = {
        // ---- a logout and a login to another tenant between the check and the write ----
        {"the customer list", "a logout and a login to another tenant",
         [=, this] { serve_customers(Json::array({customer(11, "甲新")})); }, list_call, {}, switching, "",
         first_as_seeded, next_keeps_its_own},
        {"the keywords", "a logout and a login to another tenant",
         [this] { server_.reply("GET", "bet_keywords.php", Reply::json(T::keywords_reply("甲1"))); },
         [] { bet_keywords::load_bet_keywords(true); }, {}, switching, "", first_as_seeded, next_keeps_its_own},
        {"the zodiac map", "a logout and a login to another tenant",
         [this] { server_.reply("GET", "lottery_maps.php", Reply::json(T::map_reply("牛", "甲1"))); },
         [] { lottery_maps::load_lottery_maps(true); }, {}, switching, "", first_as_seeded, next_keeps_its_own},
        {"a customer change", "a logout and a login to another tenant", [] {},
         [] { svc->update_customer(1, QStringLiteral("甲改"), QStringLiteral("138"), QStringLiteral("buyer")); }, {},
         switching, local_store::kMsgNotOpen,
         [=] {
             // The change is refused as a whole: the caller gets the error, and neither the mirror
             // nor the queue has it. A queued change without its mirror would be sent although the
             // user was told it failed.
             first_as_seeded();
             EXPECT_TRUE(local_store::outbox_list_domain("customer").empty()) << "queued, its mirror refused";
         },
         next_keeps_its_own},
        {"a cache clear", "a logout and a login to another tenant", [] {},
         [] { data_cache::bump_business_data(); }, {}, switching, "",
         [] { EXPECT_TRUE(T::page(T::page_key()).has_value()) << "the clear was for a store closed before it ran"; },
         next_keeps_its_own},

        // ---- a server list handed over during a change: before it, the change going in first ----
        {"the customer list", "a change handed over after it, going in first", with_three, list_call, {},
         [] { svc->update_customer(3, QStringLiteral("甲三改"), QStringLiteral("137"), QStringLiteral("buyer")); },
         "",
         [=] {
             // Ids 12, 3 and 1 are served and the change was for 3, so the second row carries the
             // new name and phone with the pending mark, although the older list was written after
             // it.
             EXPECT_EQ(T::buyers(), Json::array({served[0], pending(served[1], "甲三改", "137"), served[2]}))
                 << "the server's list with the change made after it was handed over";
         },
         {}},
        {"the customer list", "a creation handed over after it, going in first", with_three, list_call, {},
         [] { svc->create_customer(QStringLiteral("新客"), QStringLiteral("139"), QStringLiteral("buyer")); }, "",
         [=] {
             const Json got = T::buyers();
             // Stops here on a wrong size, because the fourth row is read by index below.
             ASSERT_EQ(got.size(), 4u);
             EXPECT_EQ(Json(std::vector<Json>(got.begin(), got.begin() + 3)), served);
             // The new customer has no id from the server yet. It carries a negative one and
             // stands after the served rows.
             EXPECT_LT(got[3]["id"].get<long long>(), 0);
             EXPECT_EQ(got[3]["name"], "新客");
             EXPECT_EQ(got[3]["_local_pending"], true);
         },
         {}},
        {"the customer list", "a deletion handed over after it, going in first", with_three, list_call, {},
         [] { svc->delete_customer(3, QStringLiteral("buyer")); }, "",
         [=] { EXPECT_EQ(T::buyers(), Json::array({served[0], served[2]})); }, {}},
        {"a long customer list in steps", "a change between two of its steps",
         [=, this] { serve_customers(long_list); }, list_call, {Stop::step, 2},
         [] { svc->update_customer(5, QStringLiteral("改五"), QStringLiteral("135"), QStringLiteral("buyer")); },
         "",
         [=] {
             Json want = long_list;
             // The list runs from 9000 down to 1, so id 5 is at index 8995, far from the start of
             // the list.
             want[9000 - 5] = pending(want[9000 - 5], "改五", "135");
             const Json got = T::buyers();
             EXPECT_EQ(got.size(), want.size());
             // Compared inside EXPECT_TRUE, so a difference prints this message and not two lists
             // of 9000 rows.
             EXPECT_TRUE(got == want) << "the long list with the change";
         },
         {}},

        // ---- a clear after a hand-over ----
        {"a reply", "a clear after its hand-over, going in first",
         [this] { server_.reply("GET", "bets_list.php", Reply::json(T::bets_reply("甲新"))); },
         [] { bets->list_bets(T::page_query()); }, {}, [] { data_cache::bump_business_data(); }, "",
         [] { EXPECT_FALSE(T::page(T::page_key()).has_value()) << "a reply from before the clear came back"; }, {}},
        {"a cache clear", "a reply handed over after it, going in first",
         [this] { server_.reply("GET", "bets_list.php", Reply::json(T::bets_reply("甲新"))); },
         [] { data_cache::bump_business_data(); }, {},
         [] {
             data_cache::cache_invalidate();
             bets->list_bets(T::page_query());
         },
         "",
         [] {
             // The clear was handed over first and runs last. It must take what was there at its
             // hand-over and leave the reply that came later.
             const auto got = T::page(T::page_key());
             ASSERT_TRUE(got.has_value()) << "the clear took a reply handed over after it";
             EXPECT_EQ((*got)["bets"][0]["bet_content"], "甲新");
         },
         {}},
    };

    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(std::string("case ") + std::to_string(n) + ": " + c.write + ", " + c.event);
        // Each case with stores of its own and the first tenant's session.
        // The old sandbox goes first: it puts the folders it replaced back.
        sandbox_.reset();
        // The reset above is needed because this assignment alone would build the new sandbox
        // while the old one still exists.
        sandbox_ = std::make_unique<testsupport::StoreSandbox>();
        // The case before may have ended with the next tenant logged in, so the first tenant's
        // session is set up again each time.
        session::init_session(client_, Json{{"id", 5}, {"tenant_id", 9}, {"username", "boss"}});
        seed(next_scope, "乙", 2);
        seed(first_scope, "甲", 1);
        local_store::open_store(first_scope);
        // Runs with the first tenant's store open, since some cases put a mirror of their own over
        // the seeded one.
        c.arrange();

        const std::string raised = run_with(c.run, c.stop, [&] { c.event_run(); });
        EXPECT_EQ(raised, c.raised) << "the write's error";

        if (c.next_store) {
            // Checked before anything is reopened: the late write must not have closed or changed
            // the store that the event opened.
            EXPECT_EQ(local_store::current_scope(), next_scope) << "the next tenant's store was never opened";
            c.next_store();
        }
        // Read back now and after a seal and reopen.
        for (int pass = 0; pass < 2; ++pass) {
            // The first pass closes whatever the case left open, which may be the next tenant's
            // store. The second closes the store it has just read and opens it once more.
            local_store::close_store();
            local_store::open_store(first_scope);
            c.first_store();
        }
        // The next tenant's store was already checked while open. This second look shows that
        // nothing foreign was sealed into it either.
        if (c.next_store) {
            local_store::close_store();
            local_store::open_store(next_scope);
            c.next_store();
        }
    }
}
