// The demo office of the test double (`fake_server --demo`), walked over real
// HTTP by the program's own client and services the way a newcomer walks the
// program: log in as DEMO01 / demo, no zodiac gate, the configuration loads,
// a pasted message parses, the order books, the day's draw settles, and the
// sheet and the reconciliation show that order and its win. Then the joins:
// what one screen shows of the office agrees with what another shows.
#include "tests/support/demo_office.h"

#include "services/api_client.h"
#include "services/bet_service.h"
#include "services/reconcile_service.h"
#include "services/results_service.h"
#include "services/system_config_service.h"
#include "tests/support/service_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

using Json = nlohmann::ordered_json;
using testdouble::BookedOrder;
using testdouble::DemoOffice;

namespace {

// The single day these tests live on: offices are built for it, the clocks start on it, and draws,
// sheets and reconciliations are asked for it. The first test also expects 2026 as the attribute
// year, so moving this date to another year means looking at that check too.
const std::string kDay = "2026-12-18";

QString q(const std::string& s) { return QString::fromStdString(s); }

// The sheet's record of an order, or null.
Json record_of(const Json& sheet, long long order_id) {
    // The fallbacks let a sheet without bet_records, or a record without an id, fall through to
    // the null below instead of throwing.
    for (const Json& r : sheet.value("bet_records", Json::array()))
        if (r.value("id", 0LL) == order_id) return r;
    // nullptr becomes a JSON null, which callers test with is_null(); a record that exists comes
    // back as a copy, so it outlives the sheet it was found in.
    return nullptr;
}

// The office's clock, set by the test.
class TestClock {
public:
    explicit TestClock(std::string now) : now_(std::move(now)) {}
    void set(std::string now) {
        std::lock_guard lk(mu_);
        now_ = std::move(now);
    }
    std::string operator()() const {
        // The copy is made while the lock is held, so a thread asking for the time while the test
        // moves it gets the old or the new string whole.
        std::lock_guard lk(mu_);
        return now_;
    }

private:
    // mutable because the const call operator has to lock it as well.
    mutable std::mutex mu_;
    std::string now_;
};

// Built from kDay during static initialisation, which runs in order of definition within a file,
// so it must stay below kDay.
const std::string kOpened = kDay + " 08:30:00";

// Every test gets a fresh office on a fresh server, since gtest constructs the fixture anew for
// each. Member order matters: office_ is built from server_ and its callback reads clock_, so both
// must be declared before it and are destroyed after it.
class DemoOfficeTest : public ::testing::Test {
protected:
    TestClock clock_{kOpened};
    testdouble::FakeServer server_;
    DemoOffice office_{server_, kDay, [this] { return clock_(); }};
};

// One continuous walk in which each step feeds the next: token, parsed lines, order id, drawn
// numbers, settled win. The steps cannot be reordered, and the ASSERTs stop the walk where a later
// step would have nothing to work on.
TEST_F(DemoOfficeTest, MainPathFromLoginToReconciliation) {
    // Login with the README's account, then me.php as the window's zodiac check reads it.
    ApiClient login_client(q(server_.api_base()));
    const Json login = login_client.login(DemoOffice::kLicense, DemoOffice::kUser, DemoOffice::kPassword);
    ASSERT_TRUE(login.value("success", false)) << login.dump();
    const std::string token = login.value("token", std::string());
    ASSERT_FALSE(token.empty());
    // The session carries the token just issued, so the requests from here on also show that the
    // login produced a usable one.
    testsupport::ServiceSession session(server_.api_base(), token);
    const Json me = session.client()->get(QStringLiteral("me.php"));
    EXPECT_EQ(me.value("zodiac_mapping_ready", false), true) << me.dump();
    EXPECT_EQ(me["user"].value("username", std::string()), "demo");

    // The configuration: zodiac year done, keyword layers readable.
    const Json config = SystemConfigService().load();
    EXPECT_EQ(config["zodiac"].value("lottery_attribute_year", 0), 2026);
    // The first number goes to the year's own sign, so 01 under 马 ties this table to the year 2026
    // checked above.
    EXPECT_EQ(config["zodiac"]["zodiac_numbers"]["马"].front(), "01");
    EXPECT_TRUE(config["keyword_layers"]["global"].contains("bet_types"));

    // The README's message parses into one line per number.
    bet_service::BetService bets;
    const Json parsed = bets.parse_bet(q(DemoOffice::kSampleMessage));
    ASSERT_EQ(parsed.value("success", false), true) << parsed.dump();
    ASSERT_EQ(parsed["parsed_data"].size(), 2u);
    EXPECT_EQ(parsed["parsed_data"][0]["bet_data"], "07");
    EXPECT_EQ(parsed["parsed_data"][1]["bet_data"], "19");

    // Submitted for the first buyer: one more order of the day.
    const std::size_t before = office_.bets.order_count();
    const Json booked = bets.submit_bet(office_.buyer(0), q(DemoOffice::kSampleMessage), parsed["parsed_data"]);
    ASSERT_EQ(booked.value("success", false), true) << booked.dump();
    ASSERT_EQ(office_.bets.order_count(), before + 1);
    // A new order is appended, so the last one is ours; the ASSERT above has just shown that
    // exactly one was added.
    const long long order = office_.bets.orders().back().id;
    EXPECT_EQ(office_.bets.orders().back().bet_date, kDay);

    // Before the draw the sheet lists the order without a win.
    ReconcileService reconcile;
    Json sheet = reconcile.fetch_customer_settlement(Json(office_.buyer(0)), q(kDay));
    ASSERT_FALSE(record_of(sheet, order).is_null()) << sheet.dump();
    // grouped_details holds winning lines, so an order that is listed but not yet drawn has an
    // empty one. The same field is read again after the settlement.
    EXPECT_TRUE(record_of(sheet, order)["grouped_details"].empty());

    // The day's Macau draw: fetched, then settled; it is stored for the day.
    ResultsService results;
    const Json numbers = results.fetch_external(QStringLiteral("macau"), q(kDay));
    ASSERT_EQ(numbers.size(), 7u);
    // The last of the seven is the special number, the one a 特码 line is paid on. It is 07, so one
    // of the two booked lines wins.
    EXPECT_EQ(numbers.back(), "07");
    // The fetched numbers are handed on unchanged, so what is settled is the draw that was just
    // read.
    const Json settled = results.settlement(QStringLiteral("澳门"), q(kDay), numbers);
    EXPECT_EQ(settled.value("success", false), true) << settled.dump();
    bool stored = false;
    for (const auto& d : office_.results.draws()) stored |= d.draw_date == kDay && d.lottery_type == "澳门";
    EXPECT_TRUE(stored);

    // The sheet now pays the 07 line: 20 x 47.5; 19 did not come.
    data_cache::cache_invalidate();
    sheet = reconcile.fetch_customer_settlement(Json(office_.buyer(0)), q(kDay));
    const Json rec = record_of(sheet, order);
    ASSERT_FALSE(rec.is_null()) << sheet.dump();
    // Both lines count towards the stake, won or lost: 20 on 07 plus 20 on 19 makes 40.
    EXPECT_EQ(rec.value("total_bet_amount", 0.0), 40.0);
    // Winning lines are grouped by bet type. One entry under 特码 means the 19 line was left out,
    // not listed with a win of zero.
    ASSERT_EQ(rec["grouped_details"]["特码"].size(), 1u) << rec.dump();
    EXPECT_EQ(rec["grouped_details"]["特码"][0].value("win_amount", 0.0), 20 * DemoOffice::kOdds);
    // A sheet of the other lottery leaves the Macau order out.
    EXPECT_TRUE(record_of(reconcile.fetch_customer_settlement(Json(office_.buyer(0)), q(kDay), QStringLiteral("香港")),
                          order)
                    .is_null());

    // The day's reconciliation: every buyer with orders, and the supplier.
    const Json day = reconcile.fetch(q(kDay));
    // Sets, because the order of the rows is not part of what is checked. A missing or an extra
    // name still fails the comparison.
    std::set<std::string> buyers, suppliers;
    for (const Json& b : day.value("buyers", Json::array())) buyers.insert(b.value("name", std::string()));
    for (const Json& s : day.value("suppliers", Json::array())) suppliers.insert(s.value("name", std::string()));
    EXPECT_EQ(buyers, (std::set<std::string>{"张三", "李四", "王五"})) << day.dump();
    EXPECT_EQ(suppliers, (std::set<std::string>{"大华"})) << day.dump();
    // Its wins come from the settled draw: 张三's two 07 lines of 20.
    for (const Json& b : day["buyers"]) {
        if (b.value("name", std::string()) != "张三") continue;
        // One of his 07 orders was there from the start, the other was submitted above; each
        // stakes 40. The win is 2 x 20 x 47.5 = 1900, and the net is seen from the buyer's side:
        // 1900 - 80 = 1820.
        EXPECT_EQ(b.value("total_bet", 0.0), 80.0);
        EXPECT_EQ(b.value("total_win", 0.0), 2 * 20 * DemoOffice::kOdds);
        EXPECT_EQ(b.value("net_profit", 0.0), 2 * 20 * DemoOffice::kOdds - 80);
    }
    // 张三's 40 on 07 plus 10 staked on it by the other buyers: 50 x 47.5 = 2375. The supplier's
    // side is added up separately, 15 x 47.5 = 712.5.
    EXPECT_EQ(day["summary"].value("buyer_total_win", 0.0), (2 * 20 + 10) * DemoOffice::kOdds) << day.dump();
    EXPECT_EQ(day["summary"].value("supplier_total_win", 0.0), 15 * DemoOffice::kOdds);
}

// The two writes look alike from the client but must land in different places: a settlement adds a
// draw, a resettlement is recorded with the orders and leaves the draws alone. The draw count is
// taken first and compared after both.
TEST_F(DemoOfficeTest, DrawWritesGoToTheDrawsAndResettlementsToTheOrders) {
    // No login here: the demo server takes a fixed token, which keeps this test to the writes.
    testsupport::ServiceSession session(server_.api_base(), "tok");
    ResultsService results;
    const std::size_t draws = office_.results.draws().size();
    EXPECT_EQ(results.settlement(QStringLiteral("香港"), q(kDay),
                                 Json::array({"05", "12", "18", "24", "33", "41", "09"}))
                  .value("success", false),
              true);
    EXPECT_EQ(office_.results.draws().size(), draws + 1);

    const long long order = office_.bets.orders().front().id;
    // The inner braces make one object with two members, so the first argument is a list holding a
    // single draw. The order is an existing one, taken from the front of the office's list.
    const Json again = results.resettlement(
        Json::array({{{"lottery_type", "澳门"}, {"draw_date", kDay}}}), q(kDay), Json(order), Json::array({1}));
    EXPECT_EQ(again.value("success", false), true) << again.dump();
    ASSERT_EQ(office_.bets.resettlements().size(), 1u);
    // The order id must arrive under bet_raw_id as the same JSON number, not as text.
    EXPECT_EQ(office_.bets.resettlements()[0].value("bet_raw_id", Json()), Json(order));
    // Still one more than at the start, so the resettlement did not store a second draw.
    EXPECT_EQ(office_.results.draws().size(), draws + 1);
}

// A customer created over HTTP must be known to the parts of the office that list orders. The name
// is therefore looked for in two independent answers, the reconciliation and the order list.
TEST_F(DemoOfficeTest, CustomerMadeInTheProgramIsNamedInItsOrders) {
    testsupport::ServiceSession session(server_.api_base(), "tok");
    ApiRequestOptions make;
    make.json_body = Json{{"name", "新客户"}, {"phone", ""}, {"customer_type", "buyer"}};
    const Json made = session.client()->post(QStringLiteral("customers.php"), make);
    ASSERT_EQ(made.value("success", false), true) << made.dump();
    // The id is looked up in the office itself, and exactly one match shows that the post created
    // the customer once.
    const auto ids = office_.customers.ids_named("新客户");
    ASSERT_EQ(ids.size(), 1u);
    // Seeded straight into the office, past parsing and submitting, because only the naming of the
    // order is tested here. The amounts are consistent: 5 x 1 = 5.
    office_.bets.seed(ids[0], "澳门 01各5", Json::array({{{"lottery_type", "澳门"}, {"bet_type", "特码"},
                                                          {"bet_data", "01"}, {"amount", 5}, {"count", 1},
                                                          {"total", 5}}}));
    const Json day = ReconcileService().fetch(q(kDay));
    std::set<std::string> buyers;
    for (const Json& b : day.value("buyers", Json::array())) buyers.insert(b.value("name", std::string()));
    EXPECT_TRUE(buyers.count("新客户")) << day.dump();
    ApiRequestOptions list;
    list.params = Json{{"date", kDay}, {"limit", 50}};
    const Json orders = session.client()->get(QStringLiteral("bets_list.php"), list);
    bool named = false;
    for (const Json& o : orders.value("bets", Json::array()))
        named |= o.value("customer_name", std::string()) == "新客户";
    EXPECT_TRUE(named) << orders.dump();
}

// ---- the joins ----

Json numbers_of(std::initializer_list<const char*> numbers) {
    // Starting from an explicit array keeps an empty list as [] and not as null.
    Json out = Json::array();
    for (const char* n : numbers) out.push_back(n);
    return out;
}

// The day's Macau draw with 07 as its special number, Hong Kong's with 33.
const Json kMacauDraw = numbers_of({"03", "11", "19", "27", "35", "43", "07"});
// As in the Macau draw, the special number stands last. The two differ, 33 here and 07 there, so
// wins credited to the wrong lottery would change the sums.
const Json kHongKongDraw = numbers_of({"05", "12", "18", "24", "41", "09", "33"});

// number -> sign of the configuration's year table, as 系统配置 loads it.
std::map<std::string, std::string> year_table() {
    // The configuration maps a sign to its numbers; this turns it round so that a number can be
    // looked up directly. It is loaded anew on each call, so a caller that has just saved a new
    // year sees that year.
    std::map<std::string, std::string> out;
    const Json config = SystemConfigService().load();
    for (const auto& [sign, numbers] : config["zodiac"]["zodiac_numbers"].items())
        for (const Json& n : numbers) out[n.get<std::string>()] = sign;
    return out;
}

// ordered_json compares objects member by member in their stored order. Filling both sides from a
// sorted std::map gives equal tables the same order, so a mismatch means a different sign or
// number and not a different sequence.
Json table_of(const std::map<std::string, std::string>& m) {
    Json out = Json::object();
    for (const auto& [k, v] : m) out[k] = v;
    return out;
}

// Sum of the win lines of a customer's sheet (of one lottery) and their count.
std::pair<double, int> sheet_wins(long long customer, const std::string& lottery) {
    // Asking for one lottery at a time lets the caller compare each lottery's sum with its own
    // block in the reconciliation.
    const Json sheet = ReconcileService().fetch_customer_settlement(Json(customer), q(kDay), q(lottery));
    double sum = 0;
    int count = 0;
    for (const Json& rec : sheet.value("bet_records", Json::array()))
        for (const auto& [type, lines] : rec["grouped_details"].items())
            for (const Json& line : lines) {
                sum += line.value("win_amount", 0.0);
                ++count;
            }
    return {sum, count};
}

// What one screen shows, and what the office's other screen (or its clock)
// says it must be.
struct Agreement {
    Json shown;
    // Must not be empty or zero: the loop at the end rejects such a value, because two empty
    // screens would agree without proving anything.
    Json expected;
};

// One comparison between two screens. look receives an office of its own, may book, draw or move
// the clock in it, and returns both sides instead of comparing them itself; name labels a failure.
struct JoinCase {
    const char* name;
    std::function<Agreement(DemoOffice&, TestClock&, ApiClient&)> look;
};

// Null, zero, an empty string and an empty list or object count as trivial. The test is shallow: a
// list such as [0, 0] passes as content, so a case returning a list has to make sure itself that
// the values mean something.
bool trivial(const Json& v) {
    return v.is_null() || (v.is_number() && v.get<double>() == 0) || (v.is_structured() && v.empty()) ||
           (v.is_string() && v.get<std::string>().empty());
}

// Table of joins, each run by the loop at the end against a new server, office and clock. Cases
// can therefore be added, removed or reordered without affecting each other.
TEST_F(DemoOfficeTest, EveryScreenAgreesWithTheOthers) {
    const std::vector<JoinCase> cases = {
        {"the draws listed, a new one too, take their signs from the year table",
         [](DemoOffice&, TestClock&, ApiClient&) {
             ResultsService results;
             // Written before the list is read, so the page holds a draw made through the program
             // beside those the office opened with.
             EXPECT_TRUE(results.settlement(QStringLiteral("澳门"), q(kDay), kMacauDraw).value("success", false));
             const auto table = year_table();
             std::map<std::string, std::string> shown, expected;
             const DrawPage page = results.list_draws_page(1, 50);
             for (const Json& draw : page.draws) {
                 const Json& text = draw["winning_numbers"];
                 // winning_numbers may arrive as JSON text or as a real array; text is parsed
                 // first, so both forms go through the same loop.
                 for (const Json& n : text.is_string() ? Json::parse(text.get<std::string>()) : text) {
                     shown[n.value("number", std::string())] = n.value("zodiac", std::string());
                     // at() throws for a number the year table does not know, so a draw with a
                     // missing or malformed number fails the case instead of adding an empty sign
                     // to both sides.
                     expected[n.value("number", std::string())] = table.at(n.value("number", std::string()));
                 }
             }
             EXPECT_TRUE(shown.count("07"));  // the written draw is listed
             return Agreement{table_of(shown), table_of(expected)};
         }},
        {"the zodiac map follows a year synchronised in 系统配置",
         [](DemoOffice&, TestClock&, ApiClient& client) {
             // Saved before either side is read, so the table and the map both have to answer for
             // 2027. The change stays in this case's own server.
             SystemConfigService().save(QStringLiteral("lottery_year_sync"), Json{{"lottery_attribute_year", 2027}});
             const auto table = year_table();
             EXPECT_EQ(table.at("01"), "羊");  // 2027's own sign
             const Json maps = client.get(QStringLiteral("lottery_maps.php"));
             return Agreement{maps.value("zodiac_map", Json::object()), table_of(table)};
         }},
        {"香港统计, 澳门统计 and the bet-type wins carry the wins of the sheets",
         [](DemoOffice& office, TestClock&, ApiClient&) {
             ResultsService results;
             results.settlement(QStringLiteral("澳门"), q(kDay), kMacauDraw);
             results.settlement(QStringLiteral("香港"), q(kDay), kHongKongDraw);
             // Both draws are settled first and the cache is dropped after them, so the day and
             // the sheets below are read in the same, final state.
             data_cache::cache_invalidate();
             const Json day = ReconcileService().fetch(q(kDay));
             Json shown, expected;
             double buyers_won = 0;
             int buyer_wins = 0;
             for (const char* lottery : {"香港", "澳门"}) {
                 const Json block = day.value("lottery_summary", Json::object()).value(lottery, Json::object());
                 double buyers = 0;
                 // The three buyers are added up from their own sheets, which gives a total that
                 // does not come from the summary being checked.
                 for (int b = 0; b < 3; ++b) {
                     const auto [sum, count] = sheet_wins(office.buyer(b), lottery);
                     buyers += sum;
                     buyer_wins += count;
                 }
                 buyers_won += buyers;
                 // Each lottery is compared as a pair, buyers' wins first and the supplier's
                 // second. Both objects receive their keys in the same order, which the comparison
                 // of ordered_json needs.
                 shown[lottery] = {block.value("buyer", Json::object()).value("total_win", 0.0),
                                   block.value("supplier", Json::object()).value("total_win", 0.0)};
                 expected[lottery] = {buyers, sheet_wins(office.supplier(), lottery).first};
             }
             const Json types = day.value("bet_type_wins", Json::array());
             // An empty list becomes null here, which shows up as a mismatch instead of an access
             // past the end.
             shown["特码"] = types.empty() ? Json() : Json{types[0].value("bet_type", std::string()),
                                                          types[0].value("total_win_amount", 0.0),
                                                          types[0].value("win_count", 0)};
             expected["特码"] = {"特码", buyers_won, buyer_wins};
             shown["汇总"] = day["summary"].value("buyer_total_win", 0.0);
             expected["汇总"] = buyers_won;
             return Agreement{shown, expected};
         }},
        {"张三's 下单中奖详情 lists the lines of his orders with the wins of his sheet",
         [](DemoOffice& office, TestClock&, ApiClient&) {
             bet_service::BetService bets;
             const Json parsed = bets.parse_bet(q(DemoOffice::kSampleMessage));
             // Booked before the draw is settled, so he has a winning line from this order as well
             // as from those he started with.
             bets.submit_bet(office.buyer(0), q(DemoOffice::kSampleMessage), parsed["parsed_data"]);
             ResultsService().settlement(QStringLiteral("澳门"), q(kDay), kMacauDraw);
             const Json detail = ReconcileService().fetch_customer_detail(Json(office.buyer(0)), q(kDay));
             Json shown = Json::array(), expected = Json::array();
             for (const Json& row : detail.value("bets", Json::array()))
                 shown.push_back({row.value("bet_data", std::string()), row.value("win_amount", 0.0)});
             const Json sheet = ReconcileService().fetch_customer_settlement(Json(office.buyer(0)), q(kDay));
             // The expected rows follow the booking order and, inside an order, the order of its
             // lines. The detail must list them in that same sequence, because arrays are compared
             // position by position.
             for (const BookedOrder& o : office.bets.orders()) {
                 if (o.customer_id != office.buyer(0)) continue;
                 double won = 0;
                 for (const Json& rec : sheet["bet_records"])
                     if (rec.value("id", 0LL) == o.id)
                         for (const Json& line : rec["grouped_details"].value("特码", Json::array()))
                             won += line.value("win_amount", 0.0);
                 // The sheet's win of an order is its 07 line's.
                 for (const Json& line : o.parsed_data)
                     expected.push_back({line.value("bet_data", std::string()), line["bet_data"] == "07" ? won : 0.0});
             }
             return Agreement{shown, expected};
         }},
        {"reading the staff's reply clears 问题反馈's unread count",
         [](DemoOffice&, TestClock&, ApiClient& client) {
             ApiRequestOptions summary;
             summary.params = Json{{"summary", 1}};
             const Json before = client.get(QStringLiteral("feedback.php"), summary);
             // Stays 0 if no thread is unread; the count of 1 expected before reading would fail
             // in that case too.
             long long replied = 0;
             for (const Json& t : client.get(QStringLiteral("feedback.php")).value("feedbacks", Json::array()))
                 if (t.value("unread", 0) == 1) replied = t.value("id", 0LL);
             ApiRequestOptions thread;
             thread.params = Json{{"id", replied}};
             const Json read = client.get(QStringLiteral("feedback.php"), thread);
             const Json after = client.get(QStringLiteral("feedback.php"), summary);
             // Three readings in order: one unread before, none in the answer that delivers the
             // thread, none in the summary afterwards. The middle one shows that the reading
             // itself already clears the count.
             return Agreement{{before.value("unread_count", -1), read.value("unread_count", -1),
                               after.value("unread_count", -1)},
                              {1, 0, 0}};
         }},
        {"orders are stamped by the office's clock, a new one when it is booked",
         [](DemoOffice& office, TestClock& clock, ApiClient& client) {
             // Moved before the booking, so the new order gets 14:05:09 while those made at
             // opening keep 08:30:00.
             clock.set(kDay + " 14:05:09");
             const Json parsed = bet_service::BetService().parse_bet(QStringLiteral("09各10"));
             bet_service::BetService().submit_bet(office.buyer(1), QStringLiteral("09各10"), parsed["parsed_data"]);
             ApiRequestOptions list;
             list.params = Json{{"date", kDay}, {"limit", 50}};
             Json shown = Json::array();
             for (const Json& o : client.get(QStringLiteral("bets_list.php"), list).value("bets", Json::array()))
                 shown.push_back(o.value("created_at", std::string()));
             // The new order is expected first in the list. The rest is padded to the length
             // shown, so the number of seeded orders is not fixed here, yet each of them must
             // carry the opening time.
             Json expected = Json::array({kDay + " 14:05:09"});
             while (expected.size() < shown.size()) expected.push_back(kOpened);  // the seeded ones
             return Agreement{shown, expected};
         }},
        {"a buyer made in the program has its 注册时间",
         [](DemoOffice&, TestClock& clock, ApiClient& client) {
             clock.set(kDay + " 15:20:00");
             ApiRequestOptions make;
             make.json_body = Json{{"name", "新客户"}, {"phone", ""}, {"customer_type", "buyer"}};
             client.post(QStringLiteral("customers.php"), make);
             // Remains null if the new customer is not listed, which cannot equal the expected
             // time.
             Json shown;
             for (const Json& c : client.get(QStringLiteral("customers.php")).value("customers", Json::array()))
                 if (c.value("name", std::string()) == "新客户") shown = c.value("created_at", Json());
             return Agreement{shown, kDay + " 15:20:00"};
         }},
        {"the settlement's tip counts the orders it settled",
         [](DemoOffice& office, TestClock&, ApiClient&) {
             bet_service::BetService bets;
             const Json parsed = bets.parse_bet(q(DemoOffice::kSampleMessage));
             bets.submit_bet(office.buyer(0), q(DemoOffice::kSampleMessage), parsed["parsed_data"]);
             const Json settled = ResultsService().settlement(QStringLiteral("澳门"), q(kDay), kMacauDraw);
             int macau = 0;
             for (const BookedOrder& o : office.bets.orders()) {
                 // An order counts once however many Macau lines it has: the sample order has two
                 // lines but adds 1 to the number in the message.
                 bool of_macau = false;
                 for (const Json& line : o.parsed_data) of_macau |= line["lottery_type"] == "澳门";
                 macau += of_macau ? 1 : 0;
             }
             return Agreement{settled.value("message", std::string()),
                              "结算成功，共结算 " + std::to_string(macau) + " 笔"};
         }},
        {"a typed 号码各金额 line is read as its numbers and pays when drawn",
         [](DemoOffice& office, TestClock&, ApiClient&) {
             bet_service::BetService bets;
             Json shown = Json::object();
             // Three forms: a single number, two numbers sharing one amount, and a line that is
             // not of the plain number form and must come through whole.
             for (const char* text : {"09各10", "07、19各20", "快02各7"}) {
                 Json lines = Json::array();
                 const Json parsed = bets.parse_bet(QString::fromUtf8(text));
                 for (const Json& l : parsed["parsed_data"])
                     lines.push_back({l.value("bet_data", std::string()), l.value("amount", 0.0)});
                 shown[text] = lines;
             }
             const Json typed = bets.parse_bet(QStringLiteral("09各10"));
             bets.submit_bet(office.buyer(1), QStringLiteral("09各10"), typed["parsed_data"]);
             // 09 stands last, so it is the special number of this Hong Kong draw and the line
             // booked just above wins 10 x 47.5 = 475.
             ResultsService().settlement(QStringLiteral("香港"), q(kDay), numbers_of({"05", "12", "18", "24", "33", "41", "09"}));
             shown["李四's 香港 wins"] = sheet_wins(office.buyer(1), "香港").first;
             Json expected = Json::object();
             expected["09各10"] = Json::array({Json::array({"09", 10})});
             // The explicit Json::array calls matter: bare braces around two pairs that start with
             // a string would be read as an object {"07": 20, "19": 20}. The whole numbers still
             // equal the amounts read as doubles, since JSON numbers compare by value.
             expected["07、19各20"] = Json::array({Json::array({"07", 20}), Json::array({"19", 20})});
             expected["快02各7"] = Json::array({Json::array({"快02各7", 7})});  // any other line as before
             expected["李四's 香港 wins"] = 10 * DemoOffice::kOdds;
             return Agreement{shown, expected};
         }},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        // These locals take the place of the fixture's members. The clock comes first because the
        // office's callback holds a reference to it.
        TestClock clock(kOpened);
        testdouble::FakeServer server;
        DemoOffice office(server, kDay, [&clock] { return clock(); });
        testsupport::ServiceSession session(server.api_base(), "tok");
        // The cache belongs to the process and not to a server, so answers kept from the previous
        // case's office have to go before this one is read.
        data_cache::cache_invalidate();
        const Agreement a = c.look(office, clock, *session.client());
        // Checked before the comparison, so a case whose expected side came out empty fails even
        // when both sides are equal.
        EXPECT_FALSE(trivial(a.expected)) << a.expected.dump();
        EXPECT_EQ(a.shown, a.expected) << "shown:    " << a.shown.dump() << "\nexpected: " << a.expected.dump();
    }
}

}  // namespace
