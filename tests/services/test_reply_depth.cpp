// Replies nested tens of thousands deep, at 200 with `success` true: the
// program lives (the reads run on a thread with the 1 MB stack of a Windows
// task), a read says "响应格式错误" and keeps its mirror as it was, and a
// direct write that went out is of unknown outcome, booked once when sent
// again under its key.
#include "app/json_depth.h"
#include "app/values.h"
#include "services/api_error.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/write_outcome.h"
#include "tests/services/support_deep_reply.h"
#include "tests/services/support_main_reads.h"
#include "tests/services/support_small_stack.h"
#include "tests/services/support_store_session.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using testdouble::RecordedRequest;
using testdouble::Reply;
using testsupport::DeepShape;
using testsupport::MainRead;

namespace {

using Json = nlohmann::ordered_json;

Reply deep(const DeepShape& s) { return Reply::raw(200, testsupport::deep_reply(s), "application/json; charset=utf-8"); }

template <class Other>
struct Row {
    Other what;
    DeepShape shape;
    std::string name;
};

template <class Other>
void PrintTo(const Row<Other>& r, std::ostream* os) {
    *os << r.name;
}

// ---- reads ----

using ReadRow = Row<std::size_t>;  // the index of the read in main_reads()

std::vector<ReadRow> reads_by_shape() {
    std::vector<ReadRow> out;
    const auto reads = testsupport::main_reads();
    for (std::size_t i = 0; i < reads.size(); ++i)
        for (const DeepShape& s : testsupport::kDeepShapes)
            out.push_back({i, s, std::string(reads[i].name) + "_" + s.name});
    return out;
}

class DeepReads : public testsupport::StoreSessionTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(DeepReads, AreUnreadableAndLeaveTheMirrorAsItWas) {
    const MainRead read = testsupport::main_reads().at(GetParam().what);
    open_store();
    server_.reply("GET", read.endpoint, Reply::json(read.reply("本店数据")));
    ASSERT_NE(read.read().rows.dump().find("本店数据"), std::string::npos);
    const std::string kept = read.mirrored();

    data_cache::cache_invalidate();
    server_.reply("GET", read.endpoint, deep(GetParam().shape));
    EXPECT_EQ(error_of([&] { testsupport::on_small_stack(read.read); }), api_client::kMalformedReplyText);
    EXPECT_EQ(read.mirrored(), kept);

    // The next good answer is read as usual.
    data_cache::cache_invalidate();
    server_.reply("GET", read.endpoint, Reply::json(read.reply("新的数据")));
    const testsupport::Shown shown = testsupport::on_small_stack(read.read);
    EXPECT_NE(shown.rows.dump().find("新的数据"), std::string::npos);
    EXPECT_FALSE(shown.from_mirror);
}

INSTANTIATE_TEST_SUITE_P(MainReadsByShape, DeepReads, ::testing::ValuesIn(reads_by_shape()),
                         [](const auto& info) { return info.param.name; });

// The bound itself, on the same stack: a reply nesting 512 deep is read,
// one nesting 513 deep is not.
class ReadsAtTheBound : public testsupport::StoreSessionTest {};

TEST_F(ReadsAtTheBound, AreReadJustWithinItAndRefusedJustPast) {
    for (const MainRead& read : testsupport::main_reads()) {
        SCOPED_TRACE(read.name);
        for (const std::size_t depth : {json_depth::kMaxDepth, json_depth::kMaxDepth + 1}) {
            SCOPED_TRACE(depth);
            // The envelope is the first level; the lists beside the rows the rest.
            std::string body = read.reply("本店数据").dump();
            body.pop_back();
            body += ",\"deep\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
            data_cache::cache_invalidate();
            server_.reply("GET", read.endpoint, Reply::raw(200, body, "application/json"));
            if (depth <= json_depth::kMaxDepth) {
                EXPECT_NE(testsupport::on_small_stack(read.read).rows.dump().find("本店数据"), std::string::npos);
            } else {
                EXPECT_EQ(error_of([&] { testsupport::on_small_stack(read.read); }), api_client::kMalformedReplyText);
            }
        }
    }
}

// ---- every path of the client ----

// Every request of the client reads its reply the one way: the update
// check, a login, the session's user, the bet tab's parse, the feedback and
// tutorial bodies, an upload, over the pool and over a closed client's
// one-shot connection.
class DeepRepliesOfTheClient : public ::testing::Test {
protected:
    testdouble::FakeServer server_;
    testsupport::TempDir dir_;
};

TEST_F(DeepRepliesOfTheClient, AreUnreadableOnEveryPath) {
    const std::string file = (dir_.path() / "a.png").string();
    testsupport::write_file(file, "png");
    struct Call {
        const char* what;
        const char* method;
        const char* endpoint;
        std::function<void(ApiClient&)> call;
    };
    const Call calls[] = {
        {"the update check", "GET", "check_update.php",
         [](ApiClient& c) { c.check_update(QStringLiteral("2.3.0"), QString()); }},
        {"a login", "POST", "login.php",
         [](ApiClient& c) { c.login(QStringLiteral("T1"), QStringLiteral("boss"), QStringLiteral("pw")); }},
        {"the session's user", "GET", "me.php", [](ApiClient& c) { c.me(); }},
        {"the bet tab's parse", "POST", "parse_bet.php",
         [](ApiClient& c) { bet_service::BetService().parse_bet_with_client(c, QStringLiteral("05各10")); }},
        {"the feedback list", "GET", "feedback.php", [](ApiClient& c) { c.get(QStringLiteral("feedback.php")); }},
        {"a tutorial", "GET", "tutorials.php", [](ApiClient& c) { c.get(QStringLiteral("tutorials.php")); }},
        {"an upload", "POST", "upload.php",
         [file](ApiClient& c) { c.upload_file(QStringLiteral("upload.php"), QString::fromStdString(file)); }},
    };
    for (const DeepShape& shape : {testsupport::kDeepShapes[0], testsupport::kDeepShapes[5]}) {
        for (const Call& call : calls) {
            server_.reply(call.method, call.endpoint, deep(shape));
            for (const bool closed : {false, true}) {
                SCOPED_TRACE(std::string(call.what) + ", " + shape.name + (closed ? ", closed client" : ", pooled"));
                ApiClient c(QString::fromStdString(server_.api_base()), QStringLiteral("tok"));
                if (closed) c.close();
                try {
                    testsupport::on_small_stack([&] {
                        call.call(c);
                        return 0;
                    });
                    ADD_FAILURE() << "a reply too deep to read was taken";
                } catch (const ApiError& e) {
                    EXPECT_EQ(e.message(), api_client::kMalformedReplyText);
                    EXPECT_TRUE(api_client::reply_unreadable(e));
                }
            }
        }
    }
}

// At an error status too, a body nested too deep is read as nothing: not
// the endpoint's refusal, so a direct order that went out is of unknown
// outcome, not refused.
TEST_F(DeepRepliesOfTheClient, AtAnErrorStatusAreNoRefusal) {
    struct Row {
        int status;
        const char* code;
    } rows[] = {{409, "CONFLICT"}, {400, ""}, {404, "NOT_FOUND"}};
    std::string inner = std::string(100000, '[') + std::string(100000, ']');
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        const std::string body = std::string(R"({"success":false,"message":"重复订单","error_code":")") + r.code +
                                 R"(","deep":)" + inner + "}";
        server_.reply("POST", "bets.php", Reply::raw(r.status, body, "application/json"));
        ApiClient c(QString::fromStdString(server_.api_base()), QStringLiteral("tok"));
        ApiClient::Options o;
        o.json_body = Json{{"customer_id", 7}, {"idempotency_key", "k"}};
        try {
            testsupport::on_small_stack([&] { return c.post(QStringLiteral("bets.php"), o); });
            ADD_FAILURE() << "an error status was taken for success";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.message(), api_client::kMalformedReplyText);
            EXPECT_EQ(e.status(), r.status);
            EXPECT_TRUE(e.code().isEmpty());
            EXPECT_TRUE(write_outcome::unknown_held(write_outcome::read(e, /*request_out=*/true)));
        }
    }
}

// ---- direct writes ----

enum class Direct { SingleOrder, Batch, CustomerCreation };
const char* const kDirectNames[] = {"SingleOrder", "Batch", "CustomerCreation"};

using WriteRow = Row<Direct>;

std::vector<WriteRow> writes_by_shape() {
    std::vector<WriteRow> out;
    for (std::size_t d = 0; d < std::size(kDirectNames); ++d)
        for (const DeepShape& s : testsupport::kDeepShapes)
            out.push_back({static_cast<Direct>(d), s, std::string(kDirectNames[d]) + "_" + s.name});
    return out;
}

Json line(const char* number, double total) {
    return Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", number},
                {"amount", total},        {"count", 1},         {"total", total}};
}

class DeepWriteReplies : public testsupport::StoreSessionTest, public ::testing::WithParamInterface<WriteRow> {
protected:
    const char* endpoint() const {
        switch (GetParam().what) {
            case Direct::SingleOrder: return "bets.php";
            case Direct::Batch: return "bets_batch.php";
            case Direct::CustomerCreation: return "customers.php";
        }
        return "";
    }
    // The write as its screen sends it, under one key for every send.
    Json send() {
        switch (GetParam().what) {
            case Direct::SingleOrder: {
                bet_service::SubmitOptions o;
                o.idempotency_key = QStringLiteral("direct-1");
                return bet_service::BetService().submit_bet(7, QStringLiteral("05各10"), Json::array({line("05", 10)}), o);
            }
            case Direct::Batch: {
                bet_service::BatchOptions o;
                o.idempotency_key = QStringLiteral("direct-batch-1");
                const Json items = Json::array({{{"customer_id", 7}, {"bet_content", "05各10"}},
                                                {{"customer_id", 8}, {"bet_content", "06各20"}}});
                return bet_service::BetService().submit_multi_bets(items, o);
            }
            case Direct::CustomerCreation:
                return customer_service::CustomerService().create_customer(QStringLiteral("李四"), {}, QStringLiteral("buyer"),
                                                                           /*cloud_only=*/true);
        }
        return {};
    }
    std::size_t held() const {
        return GetParam().what == Direct::CustomerCreation ? customers_.ids_named("李四").size() : orders_.order_count();
    }

    testdouble::FakeBetsModel orders_{server_};
    testdouble::FakeCustomersModel customers_{server_};
};

TEST_P(DeepWriteReplies, LeaveTheWriteUnknownUntilItsKeyedSendIsAnswered) {
    const testdouble::Handler model = server_.handler("POST", endpoint());
    ASSERT_TRUE(model);
    const Reply answer = deep(GetParam().shape);
    server_.on("POST", endpoint(), [model, answer](const RecordedRequest& r) {
        model(r);  // booked, then answered too deep to read
        return answer;
    });
    try {
        testsupport::on_small_stack([this] { return send(); });
        ADD_FAILURE() << "a reply too deep to read was taken for the answer";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message(), api_client::kMalformedReplyText);
        EXPECT_TRUE(write_outcome::unknown_held(write_outcome::read(e, /*request_out=*/true)))
            << "the write went out: its outcome is unknown";
    }
    const std::size_t expected = GetParam().what == Direct::Batch ? 2u : 1u;
    EXPECT_EQ(held(), expected);

    server_.on("POST", endpoint(), model);
    const Json reply = testsupport::on_small_stack([this] { return send(); });
    // The model's answer: the booking it remembers under the key (a
    // creation answers with the customer it made).
    EXPECT_TRUE(values::truthy_at(reply, GetParam().what == Direct::CustomerCreation ? "id" : "success")) << reply.dump();
    EXPECT_EQ(held(), expected) << "booked twice";
}

INSTANTIATE_TEST_SUITE_P(DirectWritesByShape, DeepWriteReplies, ::testing::ValuesIn(writes_by_shape()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
