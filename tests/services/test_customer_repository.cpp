// The customer repository's reads and online writes against the server double.
#include "services/repository.h"

#include "services/customer_service.h"
#include "services/data_cache.h"
#include "tests/services/support_customer_fixture.h"

#include <gtest/gtest.h>

using testdouble::Reply;
using Json = nlohmann::ordered_json;

namespace {

// Ids fall from 9 to 2, as in an id_desc answer. Tests pick rows by index: 0 and 2 are buyers and
// 1 is a supplier. Row 2 has an extra member and row 3 no type, to show what the mirror does with
// each.
const Json kAnswer = Json::parse(R"([{"id":9,"name":"张三","customer_type":"buyer"},
                                     {"id":7,"name":"供一","customer_type":"supplier"},
                                     {"id":5,"name":"李四","customer_type":"buyer","vip":true},
                                     {"id":2,"name":"无类型"}])");

class CustomerRepositoryTest : public testsupport::CustomerServiceTest {
protected:
    // Reads the store directly, so checking the mirror sends no request and changes nothing. A
    // list that was never stored gives an empty result, just like a stored list without rows.
    std::vector<long long> mirrored_ids(const std::string& type, const std::string& sort = "id_desc") {
        std::vector<long long> ids;
        auto got = local_store::get_customers(type, sort);
        if (got)
            for (const Json& r : got->value) ids.push_back(r.value("id", 0LL));
        return ids;
    }
    // Reads, creations and updates share customers.php, so requests are told apart by method; each
    // comparison adds 0 or 1.
    std::size_t sent(const std::string& method) {
        std::size_t n = 0;
        for (const auto& r : server_.requests("customers.php")) n += r.method == method;
        return n;
    }
    // Works on the fixture's own service. svc_ belongs to the base class, so it is built before
    // repo_ and destroyed after it.
    repository::CustomerRepository repo_{&svc_};
};

TEST_F(CustomerRepositoryTest, ATypesMirroredListAnswersWithoutTheServerUnlessFreshIsAsked) {
    open_store();
    server_.reply("GET", "customers.php", Reply::ok({{"customers", Json::array({kAnswer[0]})}}));
    // The mirror holds customer 5 and the server offers customer 9, so the returned id shows which
    // of them answered.
    local_store::put_customers("buyer", "id_desc", Json::array({kAnswer[2]}));

    EXPECT_EQ(repo_.list_customers("buyer"), Json::array({kAnswer[2]})) << "however old the list is";
    EXPECT_EQ(sent("GET"), 0u);

    // The last argument set to false refuses the mirrored list, so the server is asked and its
    // answer is stored.
    EXPECT_EQ(repo_.list_customers("buyer", "id_desc", false), Json::array({kAnswer[0]}));
    EXPECT_EQ(sent("GET"), 1u);
    EXPECT_EQ(mirrored_ids("buyer"), std::vector<long long>{9}) << "the answer replaces the list";

    // Another sort word is a list of its own.
    data_cache::cache_invalidate();
    // The default call may use a mirrored list, but none exists for this sort word, so it goes to
    // the server and stores the answer under that word.
    EXPECT_EQ(repo_.list_customers("buyer", "name_asc"), Json::array({kAnswer[0]}));
    EXPECT_EQ(sent("GET"), 2u);
    EXPECT_EQ(mirrored_ids("buyer", "name_asc"), std::vector<long long>{9});
}

TEST_F(CustomerRepositoryTest, AllTypesAlwaysAskTheServerAndFillOneListPerType) {
    open_store();
    // The server's answer has no agent, so this list shows whether a type without rows is left
    // alone or emptied.
    local_store::put_customers("agent", "id_desc", Json::array({{{"id", 40}, {"customer_type", "agent"}}}));
    server_.reply("GET", "customers.php", Reply::ok({{"customers", kAnswer}}));
    // A missing type and an empty one both mean all types.
    for (const auto& type : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        // Without this the second round could be served from the service's cached list and the GET
        // count would stay at 1.
        data_cache::cache_invalidate();
        EXPECT_EQ(repo_.list_customers(type), kAnswer) << "the answer as the service gave it";
    }
    EXPECT_EQ(sent("GET"), 2u);
    const auto req = server_.requests("customers.php").back();
    EXPECT_EQ(req.query_params(), (std::vector<std::pair<std::string, std::string>>{{"sort", "id_desc"}}));
    EXPECT_EQ(mirrored_ids("buyer"), (std::vector<long long>{9, 5, 2})) << "a row without a type is a buyer";
    EXPECT_EQ(mirrored_ids("supplier"), std::vector<long long>{7});
    EXPECT_EQ(mirrored_ids("agent"), std::vector<long long>{40}) << "a type missing from the answer keeps its list";
    // Index 1 of the buyers is customer 5, the row with the extra member.
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value[1]["vip"], true) << "rows are stored whole";
}

TEST_F(CustomerRepositoryTest, WithoutAStoreListsComeFromTheServerAndFailuresReachTheCaller) {
    server_.reply("GET", "customers.php", Reply::ok({{"customers", kAnswer}}));
    // The answer is not filtered by type on the client: the supplier in it is returned too.
    EXPECT_EQ(repo_.list_customers("buyer"), kAnswer);
    EXPECT_EQ(repo_.refresh_customers("buyer"), kAnswer);
    // Removes the good list from memory, so the refusal that follows cannot be hidden by it.
    data_cache::cache_invalidate();
    server_.reply("GET", "customers.php", Reply::fail("没有权限"));
    EXPECT_EQ(error_of([&] { repo_.list_customers("buyer"); }), QStringLiteral("没有权限"));
    EXPECT_EQ(error_of([&] { repo_.refresh_customers("supplier"); }), QStringLiteral("没有权限"));
    EXPECT_EQ(error_of([&] { repo_.list_customers(); }), QStringLiteral("没有权限"));
}

TEST_F(CustomerRepositoryTest, RefreshWritesTheTypesListAndReturnsIt) {
    open_store();
    // A mirrored list like this one would satisfy list_customers; refresh_customers must ask the
    // server anyway and replace it whole instead of merging.
    local_store::put_customers("supplier", "id_desc", Json::array({{{"id", -5}, {"_local_pending", true}}}));
    server_.reply("GET", "customers.php", Reply::ok({{"customers", Json::array({kAnswer[1]})}}));
    EXPECT_EQ(repo_.refresh_customers("supplier"), Json::array({kAnswer[1]}));
    EXPECT_EQ(mirrored_ids("supplier"), std::vector<long long>{7}) << "pending rows go with the old list";
    EXPECT_EQ(server_.requests("customers.php").back().query_params(),
              (std::vector<std::pair<std::string, std::string>>{{"sort", "id_desc"}, {"customer_type", "supplier"}}));
}

TEST_F(CustomerRepositoryTest, OnlineCreationGoesToTheServerAndRefreshesTheList) {
    open_store();
    // A cached list of all types, planted to be dropped. The closing refresh fetches buyers only,
    // so it does not fill this key again.
    data_cache::cache_set<Json>("customers:all:id_desc", Json::array());
    const Json created = {{"id", 31}, {"name", "王五"}, {"customer_type", "buyer"}};
    server_.reply("POST", "customers.php", Reply::ok({{"customer", created}}));
    server_.reply("GET", "customers.php", Reply::ok({{"customers", Json::array({created, kAnswer[0]})}}));

    EXPECT_EQ(repo_.create_customer_online("王五", "139"), created);
    // Index 0 is the creation, because the refresh follows it. No type was passed, so the body
    // names buyer.
    Json sent = server_.requests("customers.php")[0].json();
    EXPECT_FALSE(sent.value("idempotency_key", std::string()).empty()) << "a direct creation carries its key";
    // The generated key differs from run to run, so it is removed before the exact comparison.
    sent.erase("idempotency_key");
    EXPECT_EQ(sent, (Json{{"name", "王五"}, {"phone", "139"}, {"customer_type", "buyer"}}));
    EXPECT_TRUE(queued("customer").empty()) << "online: nothing is queued although a store is open";
    EXPECT_FALSE(data_cache::cache_peek<Json>("customers:all:id_desc", 1000)) << "cached lists dropped";
    EXPECT_EQ(mirrored_ids("buyer"), (std::vector<long long>{31, 9}));
}

TEST_F(CustomerRepositoryTest, OnlineCreationStandsWhenTheClosingRefreshFails) {
    open_store();
    server_.reply("POST", "customers.php", Reply::ok({{"customer", {{"id", 32}, {"name", "赵六"}}}}));
    // The customer already exists on the server when this refresh fails. Raising the error would
    // report a failed creation and could lead the caller to create the customer twice.
    server_.reply("GET", "customers.php", Reply::raw(500, "down"));
    EXPECT_EQ(repo_.create_customer_online("赵六", "", "supplier")["id"], 32);
    EXPECT_EQ(sent("GET"), 1u);
    EXPECT_TRUE(mirrored_ids("supplier").empty());

    server_.reply("POST", "customers.php", Reply::fail("名称重复"));
    // The refusal is thrown before the refresh step, so the only GET remains the one from the
    // first creation.
    EXPECT_EQ(error_of([&] { repo_.create_customer_online("赵六"); }), QStringLiteral("名称重复"));
    EXPECT_EQ(sent("GET"), 1u) << "a refused creation refreshes nothing";
}

TEST_F(CustomerRepositoryTest, OnlineUpdateLeavesTheMirrorAlone) {
    open_store();
    local_store::put_customers("buyer", "id_desc", Json::array({kAnswer[0]}));
    server_.reply("PUT", "customers.php", Reply::ok({{"customer", {{"id", 9}, {"name", "张三丰"}}}}));
    EXPECT_EQ(repo_.update_customer_online("9", "张三丰", "1")["name"], "张三丰");
    const auto req = server_.requests("customers.php").back();
    EXPECT_EQ(req.method, "PUT");
    // The text id "9" is sent as a number and, unlike a creation, the update carries no
    // idempotency key.
    EXPECT_EQ(req.json(), (Json{{"id", 9}, {"name", "张三丰"}, {"phone", "1"}}));
    EXPECT_TRUE(queued("customer").empty());
    // The stored row keeps the old name; the update neither edits the mirror nor fetches the list
    // again.
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, Json::array({kAnswer[0]}));

    server_.reply("PUT", "customers.php", Reply::fail("客户不存在"));
    EXPECT_EQ(error_of([&] { repo_.update_customer_online(9, "x"); }), QStringLiteral("客户不存在"));
}

// Needs no fixture: nothing is sent, and only the service made by the default constructor is
// checked.
TEST(CustomerRepositoryOwnService, ARepositoryWithoutAServiceMakesItsOwn) {
    repository::CustomerRepository repo;
    EXPECT_NE(repo.service(), nullptr);
}

}  // namespace
