/*
 * Checks outbox payload records as plain JSON values and as rows that went into a local store and
 * came back. The table-driven tests compare dumped text character by character and feed the
 * decoders missing, null or mistyped fields. The fixture tests enqueue to_json() output, read the
 * row again by its id and decode it, so encoder, store and decoder run as one path. They depend on
 * SetUp having opened a store in the fixture's sandbox before the first outbox call. The last test
 * sums line amounts straight from parsed JSON, with neither a payload type nor a store.
 */
#include "services/outbox_payloads.h"

#include "services/local_store.h"
#include "tests/services/support_local_store.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace op = outbox_payloads;
using op::Json;

namespace {

// The keys are assigned in the order the expected texts list them. Those texts are compared with
// dump() output, so moving an assignment here breaks the comparison. The amount is a double, which
// is why 10 is written as 10.0.
Json line(const std::string& bet_data, double amount) {
    Json l = Json::object();
    l["lottery_type"] = "香港";
    l["bet_type"] = "特码";
    l["bet_data"] = bet_data;
    l["amount"] = amount;
    l["count"] = 1;
    l["total"] = amount;
    return l;
}

// Index and customer are also worked into the hash and the name: segment(2, -6, "b") carries hash2
// and 客户-6. A segment that is lost, swapped or renumbered can therefore be told from its
// neighbours.
op::BatchSegmentItem segment(long long index, long long customer, const std::string& text) {
    op::BatchSegmentItem s;
    s.index = index;
    s.customer_id = customer;
    s.customer_name = "客户" + std::to_string(customer);
    s.customer_type = "buyer";
    s.bet_content = text;
    s.parsed_data = Json::array({line("01", 10)});
    s.content_hash = "hash" + std::to_string(index);
    return s;
}

}  // namespace

// The comparison is made on text, so key order, the form of numbers and the unescaped Chinese
// characters are part of what is checked, not just the values.
TEST(OutboxPayloads, EveryKindIsWrittenWithItsKeysInOrder) {
    op::BetSubmitPayload submit;
    submit.customer_id = -3;
    submit.bet_content = "特码 01 10元";
    submit.parsed_data = Json::array({line("01", 10)});
    submit.content_hash = "9e107d9d372bb6826bd81d3542a419d6";
    submit.customer_name = "张三";
    submit.customer_type = "supplier";
    // Differs on purpose from the single line's total of 10: the encoder has to write the field as
    // given, 10.5, and not a sum worked out from the lines.
    submit.total_amount = 10.5;
    op::BetUndoPayload undo;
    undo.bet_raw_id = 88;
    // An undo writes this unknown type as buyer, while the customer create case below keeps vip.
    // The undo fields left unset here show that defaults are written out too: customer 0, an empty
    // list and a total of 0.0.
    undo.customer_type = "vip";
    struct Case {
        const char* name;
        Json payload;
        const char* text;
    };
    const Case cases[] = {
        {"customer create", op::CustomerCreatePayload{-17, "王五", "", "vip"}.to_json(),
         R"({"temp_id":-17,"name":"王五","phone":"","customer_type":"vip"})"},
        {"customer update", op::CustomerUpdatePayload{-17, "王五二", "138", "supplier"}.to_json(),
         R"({"id":-17,"name":"王五二","phone":"138","customer_type":"supplier"})"},
        {"customer delete", op::CustomerDeletePayload{12, "buyer"}.to_json(), R"({"id":12,"customer_type":"buyer"})"},
        {"bet submit", submit.to_json(),
         R"({"customer_id":-3,"bet_content":"特码 01 10元","parsed_data":[{"lottery_type":"香港","bet_type":"特码","bet_data":"01","amount":10.0,"count":1,"total":10.0}],"content_hash":"9e107d9d372bb6826bd81d3542a419d6","customer_name":"张三","customer_type":"supplier","total_amount":10.5})"},
        {"bet submit_multi", op::BetSubmitMultiPayload{{segment(1, 5, "a"), segment(2, -6, "b")}}.to_json(),
         R"({"items":[{"index":1,"customer_id":5,"customer_name":"客户5","customer_type":"buyer","bet_content":"a","parsed_data":[{"lottery_type":"香港","bet_type":"特码","bet_data":"01","amount":10.0,"count":1,"total":10.0}],"content_hash":"hash1"},{"index":2,"customer_id":-6,"customer_name":"客户-6","customer_type":"buyer","bet_content":"b","parsed_data":[{"lottery_type":"香港","bet_type":"特码","bet_data":"01","amount":10.0,"count":1,"total":10.0}],"content_hash":"hash2"}]})"},
        {"bet undo, unknown type stored as buyer", undo.to_json(),
         R"({"bet_raw_id":88,"customer_id":0,"customer_type":"buyer","parsed_data":[],"raw_content":"","total_amount":0.0})"},
        {"odds save_customer", op::OddsSavePayload{{7}, Json::array({Json{{"type_name", "特码"}, {"odds", 47.5}}})}.to_json(),
         R"({"customer_ids":[7],"settings":[{"type_name":"特码","odds":47.5}]})"},
        {"odds save_default", op::OddsSavePayload{{}, Json::array()}.to_json(), R"({"customer_ids":[],"settings":[]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.payload.dump(), c.text);
    }
}

TEST(OutboxPayloads, IdempotencyKeysAreFreshUuidVersion4Texts) {
    // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant bits of a random UUID. With 32 hex digits and 4 hyphens the text is 36 characters
    // long.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string k = op::new_idempotency_key();
        ASSERT_EQ(k.size(), 36u);
        ASSERT_TRUE(std::regex_match(k, form)) << k;
        seen.insert(k);
    }
    // The set drops duplicates, so a single repeated key among the 2000 would leave it smaller.
    EXPECT_EQ(seen.size(), 2000u);
}

// Whatever does not decode to a JSON object becomes an empty record instead of an error. The text
// 5 is valid JSON and still gives {}, and a value that is already an object passes through
// unchanged.
TEST(OutboxPayloads, DecodingTakesOnlyRecords) {
    struct Case {
        const char* name;
        Json stored;
        Json decoded;
    };
    const Case cases[] = {
        {"empty text", "", Json::object()},
        {"not JSON", "{broken", Json::object()},
        {"a list", "[1,2]", Json::object()},
        {"a number", "5", Json::object()},
        {"null", nullptr, Json::object()},
        {"a record as text", R"({"customer_id":7,"bet_content":"x"})", Json{{"customer_id", 7}, {"bet_content", "x"}}},
        {"a record already", Json{{"a", 1}}, Json{{"a", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(op::decode_payload(c.stored), c.decoded);
    }
}

TEST(OutboxPayloads, MissingOrEmptyFieldsReadAsDefaults) {
    const auto empty = op::BetSubmitPayload::from_json(Json::object());
    EXPECT_EQ(empty.customer_id, 0);
    EXPECT_EQ(empty.bet_content, "");
    EXPECT_EQ(empty.parsed_data, Json::array());
    EXPECT_EQ(empty.customer_type, "buyer");
    EXPECT_EQ(empty.total_amount, 0.0);
    // Here the keys are present but hold nothing usable, unlike the empty object above. A null
    // list has to read as [] so that code walking the lines needs no null check.
    Json blanks = Json::object();
    blanks["customer_id"] = "";
    blanks["bet_content"] = nullptr;
    blanks["parsed_data"] = nullptr;
    blanks["customer_type"] = "";
    blanks["total_amount"] = "";
    const auto b = op::BetSubmitPayload::from_json(blanks);
    EXPECT_EQ(b.customer_id, 0);
    EXPECT_EQ(b.bet_content, "");
    EXPECT_EQ(b.parsed_data, Json::array());
    EXPECT_EQ(b.customer_type, "buyer");
    EXPECT_EQ(op::CustomerDeletePayload::from_json(Json{{"id", "12"}}).id, 12) << "an id given as text";
    EXPECT_EQ(op::BetUndoPayload::from_json(Json{{"customer_type", "supplier"}}).customer_type, "supplier");
    EXPECT_TRUE(op::BetSubmitMultiPayload::from_json(Json::object()).items.empty());
    // Text that is not a number is an error and not the default 0, which would otherwise turn a
    // damaged id into customer 0.
    EXPECT_THROW(op::CustomerDeletePayload::from_json(Json{{"id", "abc"}}), std::invalid_argument);
    // One unreadable element fails the whole record; the valid 1 before it is not returned as a
    // shortened list.
    EXPECT_THROW(op::OddsSavePayload::from_json(Json{{"customer_ids", Json::array({1, "x"})}}), std::invalid_argument);
}

TEST(OutboxPayloads, KnownKindsAreExactlyTheEightPairs) {
    const std::pair<const char*, const char*> known[] = {
        {"customer", "create"}, {"customer", "update"}, {"customer", "delete"},       {"bet", "submit"},
        {"bet", "submit_multi"}, {"bet", "undo"},       {"odds", "save_customer"}, {"odds", "save_default"}};
    for (const auto& [d, o] : known) EXPECT_TRUE(op::is_known_kind(d, o)) << d << "/" << o;
    // These pairs cross a known domain with an operation of another one, or differ in letter case,
    // so checking the two parts separately would let some of them through.
    for (const auto& [d, o] : {std::pair{"bet", "create"}, std::pair{"customer", "submit"}, std::pair{"odds", "undo"},
                               std::pair{"", ""}, std::pair{"Bet", "submit"}})
        EXPECT_FALSE(op::is_known_kind(d, o)) << d << "/" << o;
}

class StoredPayloadTest : public ::testing::Test {
protected:
    void SetUp() override { local_store::open_store(QStringLiteral("payloads")); }
    // The id must belong to an existing row, because the looked-up entry is dereferenced directly.
    static Json stored(long long id) { return op::decode_payload(local_store::outbox_get(id)->at("payload_json")); }
    // Constructed with the fixture object, so it is in place before SetUp opens the store, and
    // destroyed after the test body has ended.
    testsupport::StoreSandbox sandbox;
};

TEST_F(StoredPayloadTest, OrderSurvivesTheStoreUnchanged) {
    op::BetSubmitPayload p;
    p.customer_id = 9;
    p.bet_content = "澳门 特码 12,13 各5元";
    p.parsed_data = Json::array({line("12,13", 5)});
    p.customer_name = "李四";
    p.total_amount = 10.0;
    const long long id = local_store::outbox_enqueue(op::new_idempotency_key(), op::kBet, op::kSubmit, p.to_json());
    // The raw column text is compared before decoding, since a decode followed by an encode could
    // hide a reordering made by the store.
    const std::string text = local_store::outbox_get(id)->at("payload_json");
    EXPECT_EQ(text, p.to_json().dump()) << "key order and raw Chinese text kept";
    const auto back = op::BetSubmitPayload::from_json(stored(id));
    EXPECT_EQ(back.to_json(), p.to_json());
}

TEST_F(StoredPayloadTest, TwoIdenticalOrdersAreTwoEntriesWithTheirOwnKeys) {
    op::BetSubmitPayload p;
    p.customer_id = 1;
    p.bet_content = "特码 01 10元";
    // Both entries carry the same payload and differ in the key alone, so equal content must not
    // make the store merge two orders.
    const long long a = local_store::outbox_enqueue(op::new_idempotency_key(), op::kBet, op::kSubmit, p.to_json());
    const long long b = local_store::outbox_enqueue(op::new_idempotency_key(), op::kBet, op::kSubmit, p.to_json());
    EXPECT_NE(local_store::outbox_get(a)->at("idempotency_key"), local_store::outbox_get(b)->at("idempotency_key"));
    EXPECT_EQ(local_store::outbox_list_domain("bet").size(), 2u);
}

TEST_F(StoredPayloadTest, CancellingAMiddleSegmentKeepsTheOtherIndexes) {
    op::BetSubmitMultiPayload m{{segment(1, 1, "a"), segment(2, 2, "b"), segment(3, 3, "c")}};
    const long long id = local_store::outbox_enqueue(op::new_idempotency_key(), op::kBet, op::kSubmitMulti, m.to_json());
    auto back = op::BetSubmitMultiPayload::from_json(stored(id));
    // Removes segment 2. The others must keep indexes 1 and 3: position 1 of the shortened list
    // then holds index 3 with its own text and hash.
    back.items.erase(back.items.begin() + 1);
    local_store::outbox_replace_payload(id, back.to_json());
    const auto after = op::BetSubmitMultiPayload::from_json(stored(id));
    ASSERT_EQ(after.items.size(), 2u);
    EXPECT_EQ(after.items[0].index, 1);
    EXPECT_EQ(after.items[1].index, 3);
    EXPECT_EQ(after.items[1].bet_content, "c");
    EXPECT_EQ(after.items[1].content_hash, "hash3");
}

TEST_F(StoredPayloadTest, OfflineCreateThenRenameGivesCreateThenUpdateOfTheTemporaryId) {
    const long long t = -123456;
    const long long c = local_store::outbox_enqueue(op::new_idempotency_key(), op::kCustomer, op::kCreate,
                                                    op::CustomerCreatePayload{t, "新客", "", "buyer"}.to_json());
    const long long u = local_store::outbox_enqueue(op::new_idempotency_key(), op::kCustomer, op::kUpdate,
                                                    op::CustomerUpdatePayload{t, "新客改名", "", "buyer"}.to_json());
    // Ids grow in the order of queueing, so going by id the creation comes before the rename that
    // needs it.
    EXPECT_LT(c, u);
    EXPECT_EQ(op::CustomerCreatePayload::from_json(stored(c)).temp_id, t);
    EXPECT_EQ(op::CustomerUpdatePayload::from_json(stored(u)).id, t);
    const auto odds = local_store::outbox_enqueue(op::new_idempotency_key(), op::kOdds, op::kSaveDefault,
                                                  op::OddsSavePayload{{}, Json::array()}.to_json());
    EXPECT_TRUE(op::OddsSavePayload::from_json(stored(odds)).customer_ids.empty());
    EXPECT_EQ(local_store::outbox_get(odds)->at("op"), "save_default");
}

TEST(LinesTotal, EachLineCountsItsTotalElseItsAmount) {
    struct Case {
        const char* name;
        const char* lines;
        double sum;
    };
    // In the first case 10 + 3.5 gives 13.5 and the amount 2 is ignored, because that line has a
    // total. In the second the amounts step in for totals that are 0, absent or null: 5 + 2 + 1 =
    // 8.
    const std::vector<Case> cases = {
        {"totals", R"([{"total":10,"amount":2},{"total":3.5}])", 13.5},
        {"amount where the total is 0 or missing",
         R"([{"total":0,"amount":5},{"amount":2},{"total":null,"amount":1}])", 8},
        {"texts of numbers", R"([{"total":"12.5"},{"total":"","amount":"0.5"}])", 13},
        {"neither", R"([{"bet_type":"特码"}])", 0},
        {"no lines", R"([])", 0},
        {"no list", R"({"total":9})", 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(op::lines_total(Json::parse(c.lines)), c.sum) << c.name;
    // An unreadable total is an error; it does not fall back to the amount or count as 0.
    EXPECT_THROW(op::lines_total(Json::parse(R"([{"total":"abc"}])")), std::invalid_argument);
}
