// Customer lists and odds read with the writes that wait in the outbox
// shown over them, against the server double and the mirror.
#include "services/repository.h"

#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "tests/services/support_customer_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using testdouble::Reply;
using Json = nlohmann::ordered_json;

namespace {

const Json kServer = Json::parse(R"([{"id":9,"name":"张三","phone":"1","customer_type":"buyer","vip":true},
                                     {"id":7,"name":"供一","customer_type":"supplier"},
                                     {"id":5,"name":"李四","phone":"","customer_type":"buyer"}])");

class QueuedWritesSeen : public testsupport::CustomerServiceTest {
protected:
    void SetUp() override {
        testsupport::CustomerServiceTest::SetUp();
        serve_the_list();
    }
    void serve_the_list() {
        server_.on("GET", "customers.php", [](const testdouble::RecordedRequest& r) {
            std::string type;
            for (const auto& [k, v] : r.query_params())
                if (k == "customer_type") type = v;
            Json rows = Json::array();
            for (const Json& c : kServer)
                if (type.empty() || c.at("customer_type") == type) rows.push_back(c);
            return Reply::ok({{"customers", rows}});
        });
    }
    // (id, name) of each row, in order.
    static std::vector<std::pair<long long, std::string>> shown(const Json& rows) {
        std::vector<std::pair<long long, std::string>> out;
        for (const Json& r : rows) out.emplace_back(r.value("id", 0LL), r.value("name", std::string()));
        return out;
    }
    repository::CustomerRepository repo_{&svc_};
};

TEST_F(QueuedWritesSeen, CustomerListsShowWhatWaitsInTheOutbox) {
    using Rows = std::vector<std::pair<long long, std::string>>;
    struct Case {
        const char* name;
        std::function<void()> queue;  // writes queued after the store is open
        std::string type;             // "" lists both types
        bool from_mirror;             // the server is down: the mirror answers
        std::function<Rows()> expect;
    };
    long long temp = 0;
    const std::vector<Case> cases = {
        {"a creation follows the server's rows under its temporary id",
         [&] { temp = repo_.create_customer_outbox("王五", "9", "buyer").at("id"); }, "buyer", false,
         [&] { return Rows{{9, "张三"}, {5, "李四"}, {temp, "王五"}}; }},
        {"a change renames its row", [&] { repo_.update_customer_outbox(Json(5), "李四丰", "", "buyer"); }, "buyer", false,
         [] { return Rows{{9, "张三"}, {5, "李四丰"}}; }},
        {"a deletion takes its row out", [&] { repo_.delete_customer_outbox(Json(9), "buyer"); }, "buyer", false,
         [] { return Rows{{5, "李四"}}; }},
        {"writes of the other type leave a list alone",
         [&] {
             repo_.create_customer_outbox("供二", "", "supplier");
             repo_.delete_customer_outbox(Json(7), "supplier");
         },
         "buyer", false, [] { return Rows{{9, "张三"}, {5, "李四"}}; }},
        {"both types see every write",
         [&] {
             temp = repo_.create_customer_outbox("供二", "", "supplier").at("id");
             repo_.delete_customer_outbox(Json(9), "buyer");
         },
         "", false, [&] { return Rows{{7, "供一"}, {5, "李四"}, {temp, "供二"}}; }},
        {"a customer created, renamed and deleted before delivery is not shown",
         [&] {
             temp = repo_.create_customer_outbox("赵六", "", "buyer").at("id");
             repo_.update_customer_outbox(Json(temp), "赵七", "", "buyer");
             repo_.delete_customer_outbox(Json(temp), "buyer");
         },
         "buyer", false, [] { return Rows{{9, "张三"}, {5, "李四"}}; }},
        {"a rename of a temporary id whose creation went out reaches the server's row",
         [&] {
             repository::remember_real_customer_id(-44, 5);
             repo_.update_customer_outbox(Json(-44), "李四改", "", "buyer");
         },
         "buyer", false, [] { return Rows{{9, "张三"}, {5, "李四改"}}; }},
        {"the mirror in the server's place shows the same, the creation once",
         [&] {
             local_store::put_customers("buyer", "id_desc", Json::array({kServer[0], kServer[2]}));
             temp = repo_.create_customer_outbox("王五", "", "buyer").at("id");
             repo_.update_customer_outbox(Json(5), "李四丰", "", "buyer");
         },
         "buyer", true, [&] { return Rows{{9, "张三"}, {5, "李四丰"}, {temp, "王五"}}; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        sandbox_.reset();  // a sandbox made over another would restore the real folder when that one goes
        testsupport::StoreSessionTest::open_store(QStringLiteral("seen") + QString::number(++n));
        data_cache::cache_invalidate();
        c.queue();
        if (c.from_mirror) server_.reply("GET", "customers.php", Reply::raw(502, "down"));
        const Json rows = svc_.list_customers(QString::fromStdString(c.type));
        EXPECT_EQ(shown(rows), c.expect()) << c.name;
        // The mirror keeps what the server said (or its own rows), never the overlay.
        if (!c.from_mirror && !c.type.empty()) {
            const auto mirrored = local_store::get_customers(c.type, "id_desc");
            ASSERT_TRUE(mirrored) << c.name;
            for (const Json& r : mirrored->value) EXPECT_FALSE(r.contains("_local_pending")) << c.name;
        }
        local_store::close_store();
        serve_the_list();
    }
}

TEST_F(QueuedWritesSeen, RowsShownFromTheOutboxAreMarkedPendingAndKeepTheirOtherFields) {
    open_store();
    const long long temp = repo_.create_customer_outbox("王五", "9", "buyer").at("id");
    repo_.update_customer_outbox(Json(9), "张三丰", "2", "buyer");
    const Json rows = svc_.list_customers(QStringLiteral("buyer"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], Json::parse(R"({"id":9,"name":"张三丰","phone":"2","customer_type":"buyer","vip":true,
                                      "_local_pending":true})"));
    EXPECT_EQ(rows[1], kServer[2]);
    EXPECT_EQ(rows[2], (Json{{"id", temp}, {"name", "王五"}, {"phone", "9"}, {"customer_type", "buyer"},
                             {"_local_pending", true}}));
}

TEST_F(QueuedWritesSeen, DeliveredOrRefusedWritesAndAClosedStoreShowTheListAsServed) {
    open_store();
    repo_.create_customer_outbox("王五", "", "buyer");
    repo_.update_customer_outbox(Json(5), "李四丰", "", "buyer");
    for (const auto& e : local_store::outbox_list_domain("customer"))
        local_store::outbox_update(e.at("id").get<long long>(), e.at("op") == "create" ? "done" : "conflict");
    EXPECT_EQ(shown(svc_.list_customers(QStringLiteral("buyer"))), shown(Json::array({kServer[0], kServer[2]})));
    local_store::close_store();
    data_cache::cache_invalidate();
    EXPECT_EQ(svc_.list_customers(QStringLiteral("buyer")), Json::array({kServer[0], kServer[2]}));
    // Without a store the overlay is the rows themselves.
    EXPECT_EQ(repository::with_queued_customer_writes(kServer, "buyer"), kServer);
}

TEST_F(QueuedWritesSeen, OddsReadsShowTheNewestWaitingSaveOfThatCustomerOrOfTheDefaults) {
    const Json served = Json::parse(R"([{"type_name":"特码","odds":46,"rebate":2,"special_odds":48,"default_odds":47},
                                       {"type_name":"平码","odds":7,"rebate":1}])");
    server_.reply("GET", "customer_odds.php", Reply::ok({{"bet_types", served}}));
    server_.reply("GET", "default_customer_odds.php", Reply::ok({{"bet_types", served}}));
    open_store();
    const Json first = Json::parse(R"([{"type_name":"特码","odds":47,"rebate":3}])");
    const Json newest = Json::parse(R"([{"type_name":"特码","odds":47.5,"rebate":3,"special_rebate":1}])");
    repository::enqueue_odds_save({8, 5}, first, false);
    repository::enqueue_odds_save({5}, newest, false);
    repository::enqueue_odds_save({}, Json::parse(R"([{"type_name":"平码","odds":8,"rebate":0.5}])"), true);

    const Json five = svc_.get_customer_odds(5);
    EXPECT_EQ(five[0], Json::parse(R"({"type_name":"特码","odds":47.5,"rebate":3,"special_odds":null,"default_odds":47,
                                       "special_rebate":1})"));
    EXPECT_EQ(five[1], served[1]) << "a type the save does not name keeps the server's values";
    EXPECT_EQ(svc_.get_customer_odds(8)[0]["odds"], 47) << "a save of several customers names each";
    EXPECT_EQ(svc_.get_customer_odds(3), served) << "another customer's save";
    const Json defaults = svc_.get_default_customer_odds();
    EXPECT_EQ(defaults[0], served[0]);
    EXPECT_EQ(defaults[1]["odds"], 8);
    EXPECT_EQ(defaults[1]["rebate"], 0.5);

    // Delivered, the server's values stand alone.
    for (const auto& e : local_store::outbox_list_domain("odds")) local_store::outbox_update(e.at("id").get<long long>(), "done");
    EXPECT_EQ(svc_.get_customer_odds(5), served);
}

}  // namespace
