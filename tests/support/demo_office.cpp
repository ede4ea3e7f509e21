/*
 * Builds a working demo office by seeding a group of fake models and then wrapping some of their
 * server endpoints so that the replies agree with each other. Seeding puts the tenant, customers,
 * orders and past draws into the models. join() then takes the handler already installed for an
 * endpoint and registers one through gate_ that adjusts the request, the model or the reply around
 * it. No win is stored with an order here: settled_lines() matches orders against the stored draws
 * at each request, and the settlement sheet, win detail and overview are all computed from its
 * lines.
 */
#include "tests/support/demo_office.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace testdouble {

using Json = nlohmann::ordered_json;

// The tenant's key: the constructor hands it to the configuration model, seed() opens the account
// under it, and the joined handlers look the configuration up by it.
const char* const DemoOffice::kLicense = "DEMO01";
const char* const DemoOffice::kUser = "demo";
const char* const DemoOffice::kPassword = "demo123";
// The scripted parse in seed() answers this exact text with two lines of 20 each, so a change here
// needs the same change in that reply. The first seeded order repeats the text as a literal.
const char* const DemoOffice::kSampleMessage = "澳门 07、19各20";

namespace {

// The day `days` before `date` ("YYYY-MM-DD").
std::string days_before(const std::string& date, int days) {
    using namespace std::chrono;
    // The fields are cut by position, so the month and day must be zero-padded; a text shorter
    // than eight characters makes substr throw.
    const int y = std::atoi(date.substr(0, 4).c_str());
    const unsigned m = static_cast<unsigned>(std::atoi(date.substr(5, 2).c_str()));
    const unsigned d = static_cast<unsigned>(std::atoi(date.substr(8, 2).c_str()));
    // Going through sys_days makes the subtraction cross month and year ends correctly:
    // "2026-03-01" less 1 day gives "2026-02-28".
    const year_month_day ymd{sys_days{year{y} / month{m} / day{d}} - std::chrono::days{days}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

// One bet on one number, so the count is 1 and the total equals the amount. settled_lines() reads
// these same keys back.
Json special_line(const std::string& lottery, const std::string& number, double amount) {
    return Json{{"lottery_type", lottery}, {"bet_type", "特码"}, {"bet_data", number},
                {"amount", amount},       {"count", 1},          {"total", amount}};
}

// Both spellings of a lottery the client sends.
bool same_lottery(const std::string& asked, const std::string& line) {
    // An empty request means both lotteries. Otherwise the line's own Chinese name matches, and so
    // do the Latin codes below: "hk" accepts a line of "香港" but not one of "澳门".
    if (asked.empty() || asked == line) return true;
    if (line == "澳门") return asked == "macau";
    if (line == "香港") return asked == "hong_kong" || asked == "hk";
    return false;
}

// The first parameter of that name wins. A missing parameter and an empty one both come back as
// "", which callers take as "not asked for".
std::string param(const RecordedRequest& req, const std::string& key) {
    for (const auto& [k, v] : req.query_params())
        if (k == key) return v;
    return {};
}

// Serves as the default odds and as each seeded customer's own odds. Settlement does not read
// these rows: it pays kOdds, which equals the 特码 figure here, so the two have to be changed
// together.
Json odds_rows() {
    Json rows = Json::array();
    const std::pair<const char*, double> types[] = {{"特码", 47.5}, {"平码", 9.5}, {"生肖", 11.0}, {"连码", 60.0}};
    for (const auto& [name, odds] : types)
        rows.push_back(Json{{"type_name", name}, {"odds", odds}, {"rebate", 3}, {"default_odds", odds}, {"default_rebate", 3}});
    return rows;
}

}  // namespace

// Members are initialised in the order the header declares them, so bets already exists when risk
// is given its address.
DemoOffice::DemoOffice(FakeServer& server_, const std::string& today, Clock now)
    : server(server_),
      settlement(server_),
      accounts(server_),
      config(server_, kLicense),
      customers(server_),
      bets(server_, today),
      results(server_),
      risk(server_, &bets),
      reconcile(server_),
      parse(server_),
      feedback(server_),
      tutorials(server_),
      today_(today) {
    // The clocks and the sign lookup are set before seed() stores orders and draws, and join()
    // comes last because it adds its wrappers on top of a filled office.
    bets.set_clock(now);
    customers.set_clock(now);
    // The callback captures this, so it goes through gate_, as do the other callbacks given to the
    // models in join().
    results.set_zodiac_of(gate_.guard_callback([this](int number) { return sign_of(number); }));
    seed();
    join();
}

// Searches the year table backwards: the table lists numbers under each sign, as two-digit
// strings, so 7 has to be looked up as "07". The configuration is read at each call, so a newly
// synchronised year takes effect at once. A number found under no sign gives "".
std::string DemoOffice::sign_of(int number) const {
    char key[4];
    std::snprintf(key, sizeof key, "%02d", number);
    const Json table = config.record(kLicense)["zodiac"].value("zodiac_numbers", Json::object());
    for (const auto& [sign, numbers] : table.items())
        for (const Json& n : numbers)
            if (n.is_string() && n.get<std::string>() == key) return sign;
    return {};
}

long long DemoOffice::add_customer(const std::string& name, const std::string& type) {
    // The number varies with the count of buyers so far: the three buyers end in 1000, 1001 and
    // 1002. The supplier is added after them and ends in 1003, though it is not itself put into
    // buyers_.
    const std::string phone = "1380000" + std::to_string(1000 + buyers_.size());
    const long long id = customers.seed_full(name, type, phone, days_before(today_, 30) + " 10:00:00");
    // Registers the name with the orders model by hand; for customers made later, the commit
    // callback set in join() does this.
    bets.name_customer(id, name, type);
    customers.set_odds(id, odds_rows());
    return id;
}

// Order matters in places: the zodiac table is set before the draws are stored, and customers are
// created before the orders that use their ids.
void DemoOffice::seed() {
    accounts.add_tenant(kLicense, "演示门店", kUser, kPassword);

    config.set_global(Json{
        {"lottery_types", {{"hk_keywords", {"香港", "港", "HK"}}, {"mo_keywords", {"澳门", "澳", "奥"}}}},
        {"amount_config", {{"amount_separators", {"各", "各数", "每个"}}, {"amount_suffixes", {"元", "块"}}}},
        {"number_separators", {",", "，", "、", ".", " "}},
        {"ignore_keywords", {{"content_filter_patterns", {"谢谢"}}, {"buyer_ignore_keywords", {"老板", "哥"}}}},
        {"attributes", {{"rows", {{{"category", "波色"}, {"name", "红波"}, {"keywords", {"红", "红波"}}},
                                  {{"category", "单双"}, {"name", "单"}, {"keywords", {"单数"}}},
                                  {{"category", "大小"}, {"name", "大"}, {"keywords", {"大数"}}}}}}},
        {"bet_types", {{"rows", {{{"name", "特码"}, {"keywords", {"特", "特码"}}},
                                 {{"name", "平码"}, {"keywords", {"平", "平码"}}},
                                 {{"name", "连码"}, {"keywords", {"连", "三中二"}}}}}}},
        {"zodiac", {{"zodiac_keywords", {{"鼠", {"老鼠"}}, {"马", {"午马"}}}}}}});
    // Marks the tenant's mapping as ready along with its table; the me.php wrapper in join()
    // reports this flag to the client.
    config.with_tenant(kLicense, [](FakeSystemConfigModel::Tenant& t) {
        // 01 is 马; the draws and lottery_maps.php follow this table, and a
        // year synchronised in the program.
        t.zodiac = FakeSystemConfigModel::zodiac_for_year(2026);
        t.zodiac_mapping_ready = true;
    });

    customers.set_default_odds(odds_rows());
    for (const char* name : {"张三", "李四", "王五"}) buyers_.push_back(add_customer(name, "buyer"));
    supplier_ = add_customer("大华", "supplier");
    // Replaces the whole supplier set, so every supplier id has to be in the argument.
    risk.set_suppliers({supplier_});

    // Two lines of 20, a stake of 40. Against a draw whose special number is 07, the first line
    // pays 20 * 47.5 = 950 and the second nothing, a net of 910.
    bets.seed(buyers_[0], "澳门 07、19各20", Json::array({special_line("澳门", "07", 20), special_line("澳门", "19", 20)}));
    bets.seed(buyers_[1], "香港 12各50", Json::array({special_line("香港", "12", 50)}));
    bets.seed(buyers_[2], "澳门 07各10\n香港 33各10",
              Json::array({special_line("澳门", "07", 10), special_line("香港", "33", 10)}));
    // A supplier's order on the same number as two of the buyers, so a draw of 07 moves the house
    // result both ways.
    bets.seed(supplier_, "澳门 07各15", Json::array({special_line("澳门", "07", 15)}));

    // A week of draws before today; today's is left to settle.
    for (int back = 7; back >= 1; --back) {
        const std::string day = days_before(today_, back);
        std::vector<std::string> macau, hk;
        for (int k = 0; k < 7; ++k) {
            char a[4], b[4];
            // For a fixed day, k * 7 runs from 0 to 42, so the seven numbers differ modulo 49, and
            // the + 1 brings them into 1..49. Seven days back gives 36, 43, 01, 08, 15, 22, 29;
            // the last is the special number.
            std::snprintf(a, sizeof a, "%02d", (back * 5 + k * 7) % 49 + 1);
            // Steps of 6 stay below 49 as well, so these seven also differ: seven days back gives
            // 29, 35, 41, 47, 04, 10, 16.
            std::snprintf(b, sizeof b, "%02d", (back * 11 + k * 6) % 49 + 1);
            macau.push_back(a);
            hk.push_back(b);
        }
        results.seed(day, "澳门", macau);
        results.seed(day, "香港", hk);
    }
    // The last number is the special one. Once stored for today, 07 makes three of the seeded
    // orders win; the 香港 draw ends in 09, which none of them holds.
    results.set_official("macau", {"03", "11", "19", "27", "35", "43", "07"});
    results.set_official("hk", {"05", "12", "18", "24", "33", "41", "09"});

    // The display lines, the structured lines and the total of 40 describe the same two bets and
    // must stay in step.
    parse.script(ParseScript{kSampleMessage, 200,
                             FakeParseModel::lines_reply({"澳门 特码 07 共1注 ¥20", "澳门 特码 19 共1注 ¥20"},
                                                         Json::array({special_line("澳门", "07", 20),
                                                                      special_line("澳门", "19", 20)}),
                                                         40),
                             {}, {}});
    parse.serve_keywords(Json{{"system_keywords", {"澳门", "香港", "特码", "平码", "各"}},
                              {"buyer_ignore_keywords", {"老板", "哥"}},
                              {"content_ignore_keywords", {"谢谢"}},
                              {"bet_content_error_prone_keywords", Json::array()},
                              {"bet_content_error_prone_exclusion_keywords", Json::array()}},
                         "demo-1");

    feedback.set_categories(Json::array({Json{{"id", 1}, {"name", "账号登录"}}, Json{{"id", 2}, {"name", "开奖结算"}},
                                         Json{{"id", 3}, {"name", "其他"}}}));
    // The last argument repeats a category name from the list set just above.
    const long long ticket = feedback.add_ticket("结算单可以按彩种分开看吗？", "pending", 0, "开奖结算");
    feedback.staff_reply(ticket, "可以：结算单上方选「澳门」或「香港」即可。");
    feedback.add_ticket("登录时提示会话冲突", "pending", 0, "账号登录");

    tutorials.add_picture("demo.png", 480, 240);
    tutorials.set_tutorials(Json::array(
        {Json{{"id", 1}, {"title", "第一步：下单"}, {"updated_at", today_ + " 09:00"},
              {"content", "<h2>下单</h2><p>选择客户，粘贴客户的消息，核对解析后点「提交」。</p>"
                          "<p><img src='" + tutorials.picture_path("demo.png") + "' style='width:50%'></p>"}},
         Json{{"id", 2}, {"title", "第二步：开奖与结算"}, {"updated_at", today_ + " 09:00"},
              {"content", "<p>在「开奖」页填写或获取当天号码，点「结算」；之后可在「对账」页打开结算单。</p>"}}}));

    // No newer version: the login window's update check stays quiet.
    server.reply("GET", "check_update.php", Reply::ok(Json{{"has_update", false}}));
}

void DemoOffice::join() {
    // The window opens its zodiac gate unless me.php says the mapping is ready.
    Handler me = server.handler("GET", "me.php");
    // The model's handler is fetched before this one is registered and is kept by value; fetched
    // afterwards, it would be this wrapper calling itself.
    gate_.on(server, "GET", "me.php", [this, me](const RecordedRequest& req) {
        Reply r = me(req);
        try {
            Json body = Json::parse(r.body);
            if (body.value("success", false))
                body["zodiac_mapping_ready"] = config.record(kLicense).value("zodiac_mapping_ready", false);
            // The body is replaced only after every change has succeeded, so a reply that is not
            // the expected JSON goes out just as the model wrote it. The other wrappers that edit
            // a reply do the same.
            r.body = body.dump();
        } catch (const Json::exception&) {
        }
        return r;
    });

    // The office's zodiac table is the configuration's year table.
    Handler maps = server.handler("GET", "lottery_maps.php");
    gate_.on(server, "GET", "lottery_maps.php", [this, maps](const RecordedRequest& req) {
        Reply r = maps(req);
        try {
            Json body = Json::parse(r.body);
            if (!body.value("success", false)) return r;
            const Json zodiac = config.record(kLicense)["zodiac"];
            Json table = Json::object();
            for (int n = 1; n <= 49; ++n) {
                char key[4];
                std::snprintf(key, sizeof key, "%02d", n);
                // Uses the same lookup as the draws' sign callback, so the map sent to the client
                // and the signs of the draws come from one table.
                table[key] = sign_of(n);
            }
            body["zodiac_map"] = table;
            // The revision is derived from the table's year, so synchronising another year changes
            // it; without a year it reads "year-0".
            body["revision"] = "year-" + std::to_string(zodiac.value("lottery_attribute_year", 0LL));
            r.body = body.dump();
        } catch (const Json::exception&) {
        }
        return r;
    });

    // Draw writes (form fields) go to the draws, re-settlements (JSON) to the
    // orders; a settlement counts the orders of its day and lottery.
    Handler draws = server.handler("POST", "results.php");
    gate_.on(server, "POST", "results.php", [this, draws](const RecordedRequest& req) {
        const auto type = req.header("Content-Type");
        // JSON bodies bypass the draws model entirely. The search is for a part of the header, so
        // a charset after the type does not matter.
        if (type && type->find("application/json") != std::string::npos) return bets.serve(req);
        Reply r = draws(req);
        std::string action, date, lottery;
        for (const auto& [k, v] : req.form_params()) {
            if (k == "action") action = v;
            if (k == "draw_date") date = v;
            if (k == "lottery_type") lottery = v;
        }
        // Other form writes keep the model's reply; only a settlement has its message rewritten.
        if (action != "settlement") return r;
        try {
            Json body = Json::parse(r.body);
            if (!body.value("success", false)) return r;
            int count = 0;
            for (const BookedOrder& o : bets.orders()) {
                if (o.bet_date != date) continue;
                bool of_lottery = false;
                // The flag makes an order count once however many of its lines match. With the
                // seeded orders, today's 澳门 settlement reports 3 and 香港 reports 2, the mixed order
                // being counted in both.
                for (const Json& line : o.parsed_data)
                    of_lottery |= line.is_object() && line.value("lottery_type", std::string()) == lottery;
                count += of_lottery ? 1 : 0;
            }
            body["message"] = "结算成功，共结算 " + std::to_string(count) + " 笔";
            r.body = body.dump();
        } catch (const Json::exception&) {
        }
        return r;
    });

    // The sheet of the moment: made from the orders and draws as asked.
    Handler sheets = server.handler("GET", "customer_settlement.php");
    gate_.on(server, "GET", "customer_settlement.php", [this, sheets](const RecordedRequest& req) {
        const long long id = std::atoll(param(req, "customer_id").c_str());
        // The sheet is stored before the model's handler runs, so that handler answers with fresh
        // figures. A missing customer id becomes 0.
        settlement.set_sheet(id, sheet(id, param(req, "date"), param(req, "lottery_type")));
        return sheets(req);
    });

    // A customer's win detail, made as the sheet is.
    Handler details = server.handler("GET", "customer_detail.php");
    gate_.on(server, "GET", "customer_detail.php", [this, details](const RecordedRequest& req) {
        const long long id = std::atoll(param(req, "customer_id").c_str());
        customers.set_detail(id, detail(id, param(req, "date"), param(req, "lottery_type")));
        return details(req);
    });

    // The day's overview with the wins of the settled draws (the model alone
    // knows only the stakes). The profit filter applies to the rows as won,
    // so the model is asked for every row.
    Handler overview = server.handler("GET", "customers_data.php");
    gate_.on(server, "GET", "customers_data.php", [this, overview](const RecordedRequest& req) {
        RecordedRequest all = req;
        std::string query;
        // Copies the raw query pair by pair without its status, so nothing needs encoding again:
        // "date=D&status=loss&page=1" becomes "date=D&page=1". With no "&" left, amp is set to the
        // end, which makes this the last round.
        for (std::size_t from = 0; from <= req.query.size();) {
            std::size_t amp = req.query.find('&', from);
            if (amp == std::string::npos) amp = req.query.size();
            const std::string pair = req.query.substr(from, amp - from);
            if (!pair.empty() && pair.rfind("status=", 0) != 0) query += (query.empty() ? "" : "&") + pair;
            from = amp + 1;
        }
        all.query = query;
        Reply r = overview(all);
        try {
            Json body = Json::parse(r.body);
            if (!body.value("success", false)) return r;
            // Runs on the unfiltered rows, so the summary and the blocks cover all customers
            // returned even when the filter below hides some.
            settle_overview(body, param(req, "date"), param(req, "lottery_type"));
            const std::string status = param(req, "status");
            for (const char* key : {"buyers", "suppliers"}) {
                if (status.empty() || !body[key].is_array()) continue;
                Json kept = Json::array();
                for (const Json& row : body[key]) {
                    const double p = row.value("net_profit", 0.0);
                    // A row that breaks even belongs to neither filter, and an unrecognised status
                    // keeps no row.
                    if ((status == "profit" && p > 0) || (status == "loss" && p < 0)) kept.push_back(row);
                }
                body[key] = kept;
            }
            r.body = body.dump();
        } catch (const Json::exception&) {
        }
        return r;
    });

    // Reading a ticket (its thread) marks the staff's replies read.
    Handler tickets = server.handler("GET", "feedback.php");
    gate_.on(server, "GET", "feedback.php", [this, tickets](const RecordedRequest& req) {
        const std::string id = param(req, "id");
        if (!id.empty()) {
            const long long ticket = std::atoll(id.c_str());
            // The mark is cleared before the model answers, so the thread it returns is already
            // read. An unknown id is skipped here and left for the model to answer; a request
            // without an id changes nothing.
            if (!feedback.ticket(ticket).is_null()) feedback.set_field(ticket, "unread", 0);
        }
        return tickets(req);
    });

    // Customers made in the program are named in the order lists and risk.
    customers.on_commit(gate_.guard_callback([this](long long id) {
        const auto rows = customers.rows();
        auto it = rows.find(id);
        if (it == rows.end()) return;
        const std::string type = it->second.value("customer_type", std::string("buyer"));
        bets.name_customer(id, it->second.value("name", std::string()), type);
        if (type == "supplier") {
            std::set<long long> suppliers;
            // The set is rebuilt from all customers because set_suppliers() takes the full list,
            // not an addition.
            for (const auto& [cid, row] : rows)
                if (row.value("customer_type", std::string()) == "supplier") suppliers.insert(cid);
            risk.set_suppliers(suppliers);
        }
    }));
    risk.set_customer_names(gate_.guard_callback([this](long long id) {
        const auto rows = customers.rows();
        auto it = rows.find(id);
        // An id without a customer row still gets a readable label, such as "客户12".
        return it == rows.end() ? "客户" + std::to_string(id) : it->second.value("name", std::string());
    }));
    reconcile.derive_from(&bets, &customers);
}

// The common source of the sheet, the detail and the overview. Lines keep the order of
// bets.orders(), so the lines of one order stay next to each other, which sheet() relies on.
std::vector<DemoOffice::SettledLine> DemoOffice::settled_lines(long long customer_id, const std::string& date,
                                                              const std::string& lottery) const {
    const std::vector<StoredDraw> draws = results.draws();
    auto special_of = [&](const std::string& lottery_type) -> std::string {
        // Only a complete draw of seven numbers counts. Without one the result is "", and the
        // day's lines are still returned with their stakes but no win.
        for (const StoredDraw& d : draws)
            if (d.draw_date == date && d.lottery_type == lottery_type && d.numbers.size() == 7) return d.numbers.back();
        return {};
    };
    std::vector<SettledLine> out;
    for (const BookedOrder& o : bets.orders()) {
        if (o.customer_id != customer_id || o.bet_date != date) continue;
        for (const Json& line : o.parsed_data) {
            if (!line.is_object()) continue;
            SettledLine s;
            s.order_id = o.id;
            s.created_at = o.created_at;
            s.lottery = line.value("lottery_type", std::string());
            if (!same_lottery(lottery, s.lottery)) continue;
            s.bet_type = line.value("bet_type", std::string());
            s.number = line.value("bet_data", std::string());
            s.stake = line.value("total", 0.0);
            // A line without a per-bet amount is treated as a single bet of the whole stake.
            s.single = line.value("amount", s.stake);
            const std::string drawn = special_of(s.lottery);
            // The comparison is on text, so both sides need the two-digit form. Other bet types
            // are listed but do not win here.
            if (s.bet_type == "特码" && !drawn.empty() && s.number == drawn) {
                s.won = s.single * kOdds;
                s.info = s.lottery + "特码" + drawn + "中奖";
            }
            out.push_back(std::move(s));
        }
    }
    return out;
}

Json DemoOffice::sheet(long long customer_id, const std::string& date, const std::string& lottery) const {
    Json records = Json::array();
    double total = 0;
    const std::vector<SettledLine> lines = settled_lines(customer_id, date, lottery);
    // There is no step in this header: the inner loop moves i past all lines of the current order,
    // at least one each time, and so ends the outer loop too.
    for (std::size_t i = 0; i < lines.size();) {
        const long long order = lines[i].order_id;
        double amount = 0;
        Json wins = Json::array();
        for (; i < lines.size() && lines[i].order_id == order; ++i) {
            amount += lines[i].stake;
            if (lines[i].won > 0) wins.push_back(FakeSettlementModel::win_line(lines[i].single, kOdds, lines[i].info));
        }
        // An order with no stake gets no record.
        if (amount == 0) continue;
        total += amount;
        Json grouped = Json::object();
        if (!wins.empty()) grouped["特码"] = wins;
        records.push_back(FakeSettlementModel::bet_record(order, amount, grouped));
    }
    return Json{{"bet_records", records}, {"summary", {{"total_bet", total}, {"total_rebate", 0}}}};
}

// A single bet of 20 that wins gives a win_amount of 950 and a net_profit of 930; a losing one
// gives 0 and -20. Losing 特码 lines still show the odds they were placed at.
Json DemoOffice::detail(long long customer_id, const std::string& date, const std::string& lottery) const {
    Json rows = Json::array();
    for (const SettledLine& l : settled_lines(customer_id, date, lottery))
        rows.push_back(Json{{"created_at", l.created_at},
                            {"lottery_type", l.lottery},
                            {"bet_type", l.bet_type},
                            {"bet_data", l.number},
                            {"bet_amount", l.stake},
                            {"single_bet_amount", l.single},
                            {"odds_used", l.bet_type == "特码" ? kOdds : 0.0},
                            {"rebate_used", 0},
                            {"win_amount", l.won},
                            {"rebate_amount", 0},
                            {"net_profit", l.won - l.stake},
                            {"win_info", l.info}});
    return Json{{"bets", rows}};
}

// Rewrites a successful overview reply in place. Only customers listed in the body are settled, so
// its rows decide which orders enter the sums.
void DemoOffice::settle_overview(Json& body, const std::string& date, const std::string& lottery) const {
    // Per lottery and side, and per bet type: the stakes and wins of the settled lines.
    struct Sums {
        double bet = 0, win = 0;
    };
    std::map<std::string, std::map<std::string, Sums>> regions;
    struct Type {
        Sums buyers;
        long long wins = 0;
        double house = 0;
    };
    // A vector keeps the bet types in the order they first appear, where a map would sort them by
    // name.
    std::vector<std::pair<std::string, Type>> types;
    // Adding a type may move the others in memory, so a returned reference is good only until the
    // next call.
    auto type_of = [&](const std::string& name) -> Type& {
        for (auto& [n, t] : types)
            if (n == name) return t;
        return types.emplace_back(name, Type{}).second;
    };
    Json& summary = body["summary"];
    if (!summary.is_object()) summary = Json::object();
    // The side's name also builds the keys: "buyer" reads the rows in "buyers" and writes
    // "buyer_total_win" and "buyer_profit".
    for (const std::string side : {"buyer", "supplier"}) {
        Json& rows = body[side + "s"];
        if (!rows.is_array()) continue;
        double bet = 0, win = 0;
        for (Json& row : rows) {
            double won = 0;
            for (const SettledLine& l : settled_lines(row.value("id", 0LL), date, lottery)) {
                won += l.won;
                Sums& region = regions[l.lottery][side];
                region.bet += l.stake;
                region.win += l.won;
                Type& t = type_of(l.bet_type);
                // The house pays its buyers' wins and is paid its suppliers'.
                if (side == "buyer") {
                    t.buyers.bet += l.stake;
                    t.buyers.win += l.won;
                    t.wins += l.won > 0 ? 1 : 0;
                    t.house += l.stake - l.won;
                } else {
                    t.house += l.won - l.stake;
                }
            }
            row["total_win"] = won;
            // Seen from the customer: positive when the customer is ahead.
            row["net_profit"] = won - row.value("total_bet", 0.0) + row.value("total_rebate", 0.0);
            bet += row.value("total_bet", 0.0);
            win += won;
        }
        summary[side + "_total_win"] = win;
        summary[side + "_profit"] = win - bet;
    }
    // The house keeps what its buyers lose and pays what it loses to its suppliers.
    summary["house_profit"] = -summary.value("buyer_profit", 0.0) + summary.value("supplier_profit", 0.0);

    Json blocks = Json::object();
    // Both blocks are written even on a day without bets, because looking up a missing entry in
    // regions creates zero sums.
    for (const char* name : {"香港", "澳门"}) {
        Json block = Json::object();
        double house = 0;
        for (const std::string side : {"buyer", "supplier"}) {
            const Sums s = regions[name][side];
            block[side] = Json{{"total_bet", s.bet}, {"total_win", s.win}, {"total_rebate", 0}, {"net_profit", s.win - s.bet}};
            // With the seeded orders and a special number of 07, 澳门 gives 50 - 1425 from the
            // buyers and 712.5 - 15 from the supplier, so the house stands at -677.5. 香港 without a
            // win gives +60.
            house += side == "buyer" ? s.bet - s.win : s.win - s.bet;
        }
        block["house_profit"] = house;
        blocks[name] = block;
    }
    body["lottery_summary"] = blocks;

    Json wins = Json::array();
    // Stakes, wins and the win count are the buyers' alone, while house_profit also includes the
    // suppliers. In the same example 特码 shows a stake of 110, 2 wins and a house result of -617.5,
    // the sum of the two blocks.
    for (const auto& [name, t] : types)
        wins.push_back(Json{{"bet_type", name},
                            {"total_bet", t.buyers.bet},
                            {"total_rebate", 0},
                            {"win_count", t.wins},
                            {"has_wins", t.wins > 0},
                            {"total_win_amount", t.buyers.win},
                            {"house_profit", t.house}});
    body["bet_type_wins"] = wins;
}

}  // namespace testdouble
