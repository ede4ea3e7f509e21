/*
 * Runs the customer service against a scripted HTTP server and checks both the requests it sends
 * and the value or error its caller gets. The fixture supplies the service, the server, a clock
 * moved by hand and helpers that read error texts and queued outbox entries. A test that calls
 * open_store() gets the local store: lists are then mirrored per type and ordering, and plain
 * writes are queued instead of sent. Without it, writes go straight to the server. Replies are
 * registered before the call that needs them, and request counts tell a cached or mirrored answer
 * from a fetched one.
 */
#include "services/customer_service.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/session.h"
#include "tests/services/support_customer_fixture.h"

#include "tests/services/support_request_log.h"
#include "tests/support/fake_customers_model.h"

#include <gtest/gtest.h>

using testdouble::Reply;
using Json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

namespace {

// The ids run 9, then 4, which is the order of the default id_desc list, so replies, cached lists
// and mirrored lists can all be compared with this value whole.
const Json kBuyers = Json::parse(R"([{"id":9,"name":"张三","phone":"1","customer_type":"buyer"},
                                     {"id":4,"name":"李四","phone":"","customer_type":"buyer"}])");

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class CustomersTest : public testsupport::CustomerServiceTest {};

}  // namespace

// The type and the ordering are both part of the key, so two lists that differ in either one can't
// answer for each other.
TEST(CustomerCacheKey, TypeOrAllThenOrdering) {
    EXPECT_EQ(customer_service::customers_cache_key("buyer", "id_desc"), "customers:buyer:id_desc");
    EXPECT_EQ(customer_service::customers_cache_key("", "name_asc"), "customers:all:name_asc");
    // In seconds. The next test steps its clock by 45 s and then 1 s around this limit, so a
    // change here has to move those steps too.
    EXPECT_EQ(customer_service::CUSTOMERS_CACHE_TTL, 45.0);
}

// The clock is set to exactly the lifetime and then one second past it: at 45 s the entry still
// counts as fresh, at 46 s the list is fetched again. Both answers hold equal rows, so only the
// request count tells them apart.
TEST_F(CustomersTest, ListQueryAndCacheLifetime) {
    server_.reply("GET", "customers.php", Reply::ok({{"customers", kBuyers}}));
    EXPECT_EQ(svc_.list_customers("buyer"), kBuyers);
    now_ += 45s;
    EXPECT_EQ(svc_.list_customers("buyer"), kBuyers);
    EXPECT_EQ(server_.request_count("customers.php"), 1u);
    // The sort is sent even though the caller named none; id_desc is the default.
    EXPECT_EQ(server_.requests("customers.php")[0].query, "sort=id_desc&customer_type=buyer");
    now_ += 1s;
    svc_.list_customers("buyer");
    EXPECT_EQ(server_.request_count("customers.php"), 2u);
    // Each type and ordering is a list of its own; no type asks for both.
    svc_.list_customers("buyer", "name_asc");
    svc_.list_customers();
    auto reqs = server_.requests("customers.php");
    ASSERT_EQ(reqs.size(), 4u);
    // Requests 0 and 1 are the two buyer fetches in id_desc order from above, so the new lists
    // start at index 2. The last one leaves customer_type out of its query altogether.
    EXPECT_EQ(reqs[2].query, "sort=name_asc&customer_type=buyer");
    EXPECT_EQ(reqs[3].query, "sort=id_desc");
}

// Each write runs with two lists cached, one typed and one untyped, and both have to be fetched
// again afterwards. No store is open, so the writes reach the server within the call.
TEST_F(CustomersTest, EveryWriteDropsTheCachedLists) {
    server_.reply("GET", "customers.php", Reply::ok({{"customers", kBuyers}}));
    server_.reply("POST", "customers.php", Reply::ok({{"customer", kBuyers[0]}}));
    server_.reply("PUT", "customers.php", Reply::ok({{"customer", kBuyers[0]}}));
    server_.reply("DELETE", "customers.php", Reply::ok());
    server_.reply("POST", "customer_odds.php", Reply::ok());
    // Saving odds posts to another endpoint and is still held to the same rule; invalidate_cache()
    // is the one entry that sends nothing itself.
    const std::function<void(customer_service::CustomerService&)> writes[] = {
        [](auto& s) { s.create_customer("王五"); },
        [](auto& s) { s.update_customer(9, "张三"); },
        [](auto& s) { s.delete_customer(9); },
        [](auto& s) { s.save_customer_odds(9, Json::array()); },
        [](auto& s) { s.invalidate_cache(); },
    };
    // Counts GETs alone, because create, update and delete use customers.php too and would raise
    // the plain request count.
    auto gets = [&] {
        std::size_t n = 0;
        for (const auto& r : server_.requests("customers.php")) n += r.method == "GET";
        return n;
    };
    int row = 0;
    for (const auto& write : writes) {
        svc_.list_customers("supplier");
        svc_.list_customers();
        // Taken once both lists are loaded. The repeat calls that follow must leave it unchanged,
        // which proves that the cache was filled before the write.
        const std::size_t before = gets();
        svc_.list_customers("supplier");  // both cached now
        svc_.list_customers();
        EXPECT_EQ(gets(), before) << "write " << row;
        write(svc_);
        svc_.list_customers("supplier");
        svc_.list_customers();
        // Two more GETs are one per list. None of the writes names the supplier type, yet its list
        // is dropped as well.
        EXPECT_EQ(gets(), before + 2) << "write " << row;
        ++row;
    }
}

// A message in the refusal becomes the error text as it stands; only a reply with no message key
// gets the built-in text.
TEST_F(CustomersTest, ListRefusalsAndEmptyLists) {
    struct Row {
        const char* name;
        Json reply;
        QString error;
    } rows[] = {
        {"message taken even when empty", {{"success", false}, {"message", ""}}, QString()},
        {"message taken", {{"success", false}, {"message", "无权限"}}, QStringLiteral("无权限")},
        {"no message", {{"success", false}}, QStringLiteral("获取客户失败")},
    };
    // The rows share one cache key and nothing is invalidated between them, so each row also
    // relies on the failure before it having left no cached list.
    for (auto& r : rows) {
        server_.reply("GET", "customers.php", Reply::json(r.reply));
        EXPECT_EQ(error_of([&] { svc_.list_customers("buyer"); }), r.error) << r.name;
    }
    // A successful reply with no `customers` key counts as an empty list, not as an error.
    server_.reply("GET", "customers.php", Reply::ok());
    EXPECT_EQ(svc_.list_customers("buyer"), Json::array());
}

// With the third argument false, a list comes from the mirror alone. What the mirror doesn't hold
// comes back as an empty array, and so does everything once the store is closed.
TEST_F(CustomersTest, MirrorOnlyReads) {
    open_store();
    server_.reply("GET", "customers.php", Reply::ok({{"customers", kBuyers}}));
    svc_.list_customers("buyer");
    svc_.list_customers("supplier");
    const std::size_t sent = server_.requests().size();
    EXPECT_EQ(svc_.list_customers("buyer", "id_desc", false), kBuyers);
    // The buyer and supplier lists are both mirrored by now, but an untyped read doesn't put them
    // together.
    EXPECT_EQ(svc_.list_customers("", "id_desc", false), Json::array());
    EXPECT_EQ(svc_.list_customers("buyer", "name_asc", false), Json::array());
    local_store::close_store();
    EXPECT_EQ(svc_.list_customers("buyer", "id_desc", false), Json::array());
    // Counted over all endpoints, so none of the four mirror reads may have sent a request of any
    // kind.
    EXPECT_EQ(server_.requests().size(), sent);
}

// One good fetch fills the mirror, then a series of failing replies has to bring those same rows
// back. The second half checks what the caller learns about the source through the optional
// MirroredList.
TEST_F(CustomersTest, FailedListIsServedFromTheMirrorOnAnyApiErrorAndMarkedWithWhyAndWhen) {
    open_store();
    server_.reply("GET", "customers.php", Reply::ok({{"customers", kBuyers}}));
    svc_.list_customers("buyer");
    Json marked = kBuyers;
    // The fall-back sets this flag on each row it returns. The stored rows don't carry it, as the
    // last check of this test shows.
    for (auto& r : marked) r["_from_mirror"] = true;
    struct Row {
        const char* name;
        Reply reply;
    } rows[] = {
        {"HTTP 500", Reply::raw(500, "boom")},
        {"refusal", Reply::json({{"success", false}, {"message", "拒绝"}})},
        {"connection dropped", [] {
             Reply r = Reply::ok({{"customers", Json::array()}});
             // The body on its own would be a good, empty list. An empty result here would mean
             // that the service had believed a reply whose connection broke.
             r.reset_mid_body = true;
             return r;
         }()},
    };
    for (auto& r : rows) {
        // Otherwise the list cached in memory would answer and the failing reply would not be
        // asked for.
        svc_.invalidate_cache();
        server_.reply("GET", "customers.php", r.reply);
        EXPECT_EQ(svc_.list_customers("buyer"), marked) << r.name;
    }
    // The caller is told the rows are the mirror's: the failure they stand in for, and when they were written.
    const double written = local_store::get_customers("buyer", "id_desc")->synced_at;
    // Rules out that the later comparisons of synced_at pass merely because both sides are zero.
    ASSERT_GT(written, 0);
    // The first two replies carry status 200 but no usable JSON, so the status alone doesn't
    // decide whether the mirror steps in.
    struct Told {
        const char* name;
        Reply reply;
    } told[] = {
        {"a page at 200", Reply::raw(200, "<html><body>维护中</body></html>", "text/html")},
        {"a body cut mid-JSON", Reply::raw(200, R"({"success": true, "customers": [{"id": 9, "na)", "application/json")},
        {"success false", Reply::json({{"success", false}})},
        {"HTTP 500", Reply::raw(500, "boom")},
    };
    for (auto& r : told) {
        SCOPED_TRACE(r.name);
        server_.reply("GET", "customers.php", r.reply);
        // fetch_customers() lets the error through where list_customers() falls back. Its text is
        // the expected `why`, so the test needn't repeat any wording.
        const QString why = error_of([&] { svc_.fetch_customers("buyer"); });
        // error_of() gives this marker when nothing was thrown, and the marker must not pass for a
        // reason.
        ASSERT_NE(why, QStringLiteral("<no error>"));
        svc_.invalidate_cache();
        std::optional<customer_service::MirroredList> mirrored;
        EXPECT_EQ(svc_.list_customers("buyer", "id_desc", true, nullptr, &mirrored), marked);
        ASSERT_TRUE(mirrored.has_value());
        EXPECT_EQ(mirrored->why, why);
        EXPECT_EQ(mirrored->synced_at, written);
    }
    // The server's list, and no list at all, are no mirror's; a read of the mirror alone is, asking nothing.
    std::optional<customer_service::MirroredList> mirrored = customer_service::MirroredList{};
    server_.reply("GET", "customers.php", Reply::ok({{"customers", kBuyers}}));
    svc_.invalidate_cache();
    EXPECT_EQ(svc_.list_customers("buyer", "id_desc", true, nullptr, &mirrored), kBuyers);
    // The optional held a value before the call, so the service has to reset it; leaving it
    // untouched would fail here.
    EXPECT_FALSE(mirrored.has_value());
    EXPECT_EQ(svc_.list_customers("buyer", "name_asc", false, nullptr, &mirrored), Json::array());
    EXPECT_FALSE(mirrored.has_value());
    EXPECT_EQ(svc_.list_customers("buyer", "id_desc", false, nullptr, &mirrored), kBuyers);
    ASSERT_TRUE(mirrored.has_value());
    // Nothing failed in a read that asked for the mirror, and the empty reason tells it apart from
    // a fall-back.
    EXPECT_TRUE(mirrored->why.isEmpty());
    // Read again instead of compared with `written`, because the successful list above may have
    // stored the mirror anew with a later time.
    EXPECT_EQ(mirrored->synced_at, local_store::get_customers("buyer", "id_desc")->synced_at);
    // Without a type, or for an ordering that has no mirrored list, the error stands.
    server_.reply("GET", "customers.php", Reply::json({{"success", false}, {"message", "拒绝"}}));
    EXPECT_EQ(error_of([&] { svc_.list_customers(); }), "拒绝");
    EXPECT_EQ(error_of([&] { svc_.list_customers("buyer", "name_desc"); }), "拒绝");
    // The fall-back left the mirror as the server gave it.
    EXPECT_EQ(local_store::get_customers("buyer", "id_desc")->value, kBuyers);
}

// A missing session is not answered from the mirror, although the mirror holds exactly the list
// asked for.
TEST_F(CustomersTest, WithoutSessionNoMirrorAnswers) {
    open_store();
    server_.reply("GET", "customers.php", Reply::ok({{"customers", kBuyers}}));
    svc_.list_customers("buyer");
    svc_.invalidate_cache();
    session::clear_session(false);
    try {
        // The error has to be a plain runtime_error: an ApiError is what makes a typed list fall
        // back to the mirror, and that would show the rows to someone who isn't logged in.
        svc_.list_customers("buyer");
        FAIL() << "no error";
    } catch (const ApiError&) {
        FAIL() << "an ApiError";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未登录，请先登录");
    }
}

// With no store open, each write is one request. Create sends name and phone with their spaces,
// while update trims them: \" 赵六 \" goes out as \"赵六\".
TEST_F(CustomersTest, DirectWritesSendTheirRequests) {
    server_.reply("POST", "customers.php", Reply::ok({{"customer", {{"id", 31}, {"name", " 王五 "}}}}));
    server_.reply("PUT", "customers.php", Reply::ok({{"message", "ok"}}));
    server_.reply("DELETE", "customers.php", Reply::ok());

    // The reply's `customer` object is what create returns, so the id is read from it directly.
    EXPECT_EQ(svc_.create_customer(" 王五 ", " 138 ", "supplier")["id"], 31);
    const Json changed = svc_.update_customer(Json("12"), " 赵六 ", " 139 ", "supplier");
    EXPECT_EQ(changed, Json({{"success", true}, {"message", "ok"}}));  // no `customer`: the whole reply
    svc_.delete_customer(Json("12"));

    auto reqs = server_.requests("customers.php");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].method, "POST");
    Json created = reqs[0].json();
    // The key isn't known in advance, so it is only checked for being there and then removed
    // before the rest of the body is compared.
    EXPECT_FALSE(created.value("idempotency_key", std::string()).empty());
    created.erase("idempotency_key");
    EXPECT_EQ(created.dump(), Json({{"name", " 王五 "}, {"phone", " 138 "}, {"customer_type", "supplier"}}).dump());
    EXPECT_EQ(reqs[1].method, "PUT");
    EXPECT_EQ(reqs[1].query, "id=12");
    // The id given as the string \"12\" is sent as the number 12, in the body as well as the
    // query. The type passed to update is not sent. Comparing the dumped text also pins the order
    // of the keys.
    EXPECT_EQ(reqs[1].json().dump(), Json({{"id", 12}, {"name", "赵六"}, {"phone", "139"}}).dump());
    EXPECT_EQ(reqs[2].method, "DELETE");
    EXPECT_EQ(reqs[2].query, "id=12");
    EXPECT_EQ(reqs[2].json().dump(), Json({{"id", 12}}).dump());
}

// A direct creation whose answer is lost keeps its key: the same creation
// sent again is made once. A creation answered either way lets its key go.
TEST_F(CustomersTest, ADirectCreationWithoutItsAnswerIsSentAgainUnderItsKey) {
    testdouble::FakeCustomersModel model{server_};
    model.honour_keys(true);
    // The first POST therefore creates the customer and still ends in an ApiError, the case in
    // which the client can't tell whether anything was made.
    model.lose_replies_after_commit(1);
    EXPECT_THROW(svc_.create_customer("王五"), ApiError);
    EXPECT_EQ(model.ids_named("王五").size(), 1u);
    svc_.create_customer("王五");
    // Still one: the second POST carried the key of the first, so the model didn't make another
    // customer.
    EXPECT_EQ(model.ids_named("王五").size(), 1u);
    svc_.create_customer("赵六");
    std::vector<std::string> keys;
    for (const auto& r : server_.requests("customers.php"))
        if (r.method == "POST") keys.push_back(r.json().value("idempotency_key", std::string()));
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_FALSE(keys[0].empty());
    EXPECT_EQ(keys[1], keys[0]);
    EXPECT_NE(keys[2], keys[0]);  // another creation, another key
}

// Each operation has a fallback text of its own for a refusal without a message; the last row
// shows that the server's reason takes its place when there is one.
TEST_F(CustomersTest, DirectWriteRefusals) {
    struct Row {
        const char* name;
        const char* method;
        Json reply;
        std::function<void(customer_service::CustomerService&)> call;
        QString error;
    } rows[] = {
        {"create without message", "POST", {{"success", false}}, [](auto& s) { s.create_customer("a"); },
         QStringLiteral("添加客户失败")},
        {"update without message", "PUT", {{"success", false}}, [](auto& s) { s.update_customer(1, "a"); },
         QStringLiteral("更新客户失败")},
        {"delete without message", "DELETE", {{"success", false}}, [](auto& s) { s.delete_customer(1); },
         QStringLiteral("删除客户失败")},
        {"delete with the server's reason", "DELETE", {{"success", false}, {"message", "该客户有下单记录"}},
         [](auto& s) { s.delete_customer(1); }, QStringLiteral("该客户有下单记录")},
    };
    for (auto& r : rows) {
        server_.reply(r.method, "customers.php", Reply::json(r.reply));
        EXPECT_EQ(error_of([&] { r.call(svc_); }), r.error) << r.name;
    }
}

// The update would go to the outbox, and the delete, with its last argument true, straight to the
// server. The id is converted before either path begins, so neither a queue entry nor a request
// may be left behind.
TEST_F(CustomersTest, IdThatIsNoNumberFailsBeforeAnythingHappens) {
    open_store();
    EXPECT_THROW(svc_.update_customer(Json("abc"), "a"), values::ValueError);
    EXPECT_THROW(svc_.delete_customer(Json("1.5x"), "buyer", true), values::ValueError);
    EXPECT_EQ(server_.requests().size(), 0u);
    EXPECT_TRUE(queued("customer").empty());
}

TEST_F(CustomersTest, OutboxFirstCreateQueuesAndSendsNothing) {
    open_store();
    server_.reply("GET", "customers.php", Reply::ok({{"customers", kBuyers}}));
    // Puts two server rows into the mirror, to which the pending one is added below. Clearing the
    // requests afterwards lets the later checks expect zero.
    svc_.list_customers("buyer");
    server_.clear_requests();

    const Json rec = svc_.create_customer("王五", "138", "buyer");
    // The temporary id lies between -1000000000 and -1, so it can't be mistaken for a positive id
    // from the server such as 9 or 4.
    EXPECT_LT(rec["id"].get<long long>(), 0);
    EXPECT_GE(rec["id"].get<long long>(), -1000000000);
    EXPECT_EQ(rec["_local_pending"], true);
    EXPECT_EQ(rec["name"], "王五");
    EXPECT_EQ(server_.requests().size(), 0u);

    auto entries = queued("customer");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["op"], "create");
    const Json p = payload_of(entries[0]);
    // The queued entry names the same temporary id as the returned record, which ties the waiting
    // creation to its row in the mirror.
    EXPECT_EQ(p["temp_id"], rec["id"]);
    EXPECT_EQ(p["name"], "王五");

    // The mirror-only read shows the new customer after the server's ones.
    const Json local = svc_.list_customers("buyer", "id_desc", false);
    ASSERT_EQ(local.size(), 3u);
    EXPECT_EQ(local[0]["id"], 9);
    EXPECT_EQ(local[2]["id"], rec["id"]);
    EXPECT_EQ(server_.requests().size(), 0u);
}

// Both writes change the mirror at once and leave one queue entry each. The type travels with the
// delete entry, although a direct delete sends only the id.
TEST_F(CustomersTest, OutboxFirstUpdateAndDelete) {
    open_store();
    server_.reply("GET", "customers.php", Reply::ok({{"customers", kBuyers}}));
    svc_.list_customers("buyer");
    server_.clear_requests();

    const Json rec = svc_.update_customer(Json("9"), " 张三丰 ", "2", "buyer");
    // The id \"9\" becomes a number here too, but the name keeps its spaces, unlike in the body of
    // a direct update.
    EXPECT_EQ(rec, Json({{"id", 9}, {"name", " 张三丰 "}, {"phone", "2"}, {"customer_type", "buyer"},
                         {"_local_pending", true}}));
    svc_.delete_customer(4, "buyer");
    EXPECT_EQ(server_.requests().size(), 0u);

    auto entries = queued("customer");  // newest first
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["op"], "delete");
    EXPECT_EQ(payload_of(entries[0]), Json({{"id", 4}, {"customer_type", "buyer"}}));
    EXPECT_EQ(entries[1]["op"], "update");
    EXPECT_EQ(payload_of(entries[1])["id"], 9);

    const Json local = svc_.list_customers("buyer", "id_desc", false);
    // Of the two mirrored buyers, 4 is gone and 9 stays with its new name and the pending mark.
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0]["name"], " 张三丰 ");
    EXPECT_EQ(local[0]["_local_pending"], true);
}

// The last argument true goes past the outbox even with the store open. As with update, a reply
// without `customer` is returned whole.
TEST_F(CustomersTest, CloudOnlySendsWhileTheStoreIsOpen) {
    open_store();
    server_.reply("POST", "customers.php", Reply::ok({{"message", "已添加"}}));
    const Json reply = svc_.create_customer("王五", "", "buyer", true);
    EXPECT_EQ(reply, Json({{"success", true}, {"message", "已添加"}}));
    EXPECT_EQ(server_.request_count("customers.php"), 1u);
    EXPECT_TRUE(queued("customer").empty());
}

// The result is a pair: how many deletions succeeded and the texts of those refused. Ids 5 and 7
// pass and 6 is refused, which gives 2 and one text.
TEST_F(CustomersTest, BatchDeleteCollectsRefusalsAndGoesOn) {
    server_.on("DELETE", "customers.php", [](const testdouble::RecordedRequest& req) {
        if (req.query == "id=6") return Reply::fail("该客户有下单记录");
        return Reply::ok();
    });
    // An item is either a bare id or an array of id and type; both forms may be mixed in one
    // batch.
    auto [count, texts] = svc_.delete_customers_batch(Json::array({5, Json::array({6, "supplier"}), Json::array({7, ""})}));
    EXPECT_EQ(count, 2);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "该客户有下单记录");
    auto reqs = server_.requests("customers.php");
    ASSERT_EQ(reqs.size(), 3u);
    // The request for 7 comes after the refusal of 6, so a refusal doesn't end the loop.
    EXPECT_EQ(reqs[2].query, "id=7");

    auto [none, no_texts] = svc_.delete_customers_batch(Json::array());
    EXPECT_EQ(none, 0);
    EXPECT_TRUE(no_texts.empty());
}

// On the outbox a queued deletion counts as done, so all three are counted and no refusal can turn
// up yet.
TEST_F(CustomersTest, BatchDeleteOnTheOutboxKeepsEachType) {
    open_store();
    auto [count, texts] = svc_.delete_customers_batch(Json::array({5, Json::array({6, "supplier"}), Json::array({7, ""})}));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(texts.empty());
    auto entries = queued("customer");
    ASSERT_EQ(entries.size(), 3u);
    // Entries come newest first, so index 2 is the first item of the batch. Its bare id was filed
    // under buyer.
    EXPECT_EQ(payload_of(entries[2]), Json({{"id", 5}, {"customer_type", "buyer"}}));
    EXPECT_EQ(payload_of(entries[1]), Json({{"id", 6}, {"customer_type", "supplier"}}));
    EXPECT_EQ(payload_of(entries[0]), Json({{"id", 7}, {"customer_type", "buyer"}}));
    EXPECT_EQ(server_.requests().size(), 0u);
}

// Ids are converted one by one as the loop reaches them. The deletion of 5 has already been sent
// when \"x\" throws, 7 is not tried, and the caller gets the exception instead of a count.
TEST_F(CustomersTest, BatchStopsAtAnIdThatIsNoNumber) {
    server_.reply("DELETE", "customers.php", Reply::ok());
    EXPECT_THROW(svc_.delete_customers_batch(Json::array({5, "x", 7})), values::ValueError);
    EXPECT_EQ(server_.request_count("customers.php"), 1u);
}

// Asked before, during and after one opening, so an answer remembered from the first call would
// fail.
TEST_F(CustomersTest, LocalStoreOpenFollowsTheStore) {
    EXPECT_FALSE(customer_service::_local_store_open());
    open_store();
    EXPECT_TRUE(customer_service::_local_store_open());
    local_store::close_store();
    EXPECT_FALSE(customer_service::_local_store_open());
}

// Each entry names a call, the method and endpoint it must reach and the time-out figures expected
// for it, with nullopt where there is no second figure. The writes pass true last, so they are
// sent and not queued.
TEST_F(CustomersTest, EveryEndpointAsksForItsOwnTimeOuts) {
    testsupport::RequestLog log;
    const Json settings = Json::array();
    const QString buyer = QStringLiteral("buyer");
    testsupport::expect_timeouts(
        log, {
                 {"list",
                  [&] {
                      // A cached list would send no request, leaving no time-outs to compare.
                      svc_.invalidate_cache();
                      svc_.list_customers(buyer);
                  },
                  "GET", "customers.php", 10, 2.0},
                 {"create", [&] { svc_.create_customer(QStringLiteral("王"), {}, buyer, true); }, "POST", "customers.php", 60,
                  std::nullopt},
                 {"update", [&] { svc_.update_customer(3, QStringLiteral("王"), {}, buyer, true); }, "PUT", "customers.php",
                  60, std::nullopt},
                 {"delete", [&] { svc_.delete_customer(3, buyer, true); }, "DELETE", "customers.php", 60, std::nullopt},
                 {"odds", [&] { svc_.get_customer_odds(3); }, "GET", "customer_odds.php", 15, std::nullopt},
                 {"default odds", [&] { svc_.get_default_customer_odds(); }, "GET", "default_customer_odds.php", 15,
                  std::nullopt},
                 {"save odds", [&] { svc_.save_customer_odds(3, settings, true); }, "POST", "customer_odds.php", 30,
                  3.0},
                 {"save default odds", [&] { svc_.save_default_customer_odds(settings, true); }, "POST",
                  "default_customer_odds.php", 30, 3.0},
                 {"bets", [&] { svc_.list_customer_bets(3); }, "GET", "customer_bets.php", 15, std::nullopt},
                 {"clear", [&] { svc_.clear_customer_records(3, true); }, "POST", "clear_customer_records.php", 60,
                  std::nullopt},
             });
}
