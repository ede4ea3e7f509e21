#include "tests/support/demo_office.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace testdouble {

using Json = nlohmann::ordered_json;

const char* const DemoOffice::kLicense = "DEMO01";
const char* const DemoOffice::kUser = "demo";
const char* const DemoOffice::kPassword = "demo123";
const char* const DemoOffice::kSampleMessage = "澳门 07、19各20";

namespace {

// The day `days` before `date` ("YYYY-MM-DD").
std::string days_before(const std::string& date, int days) {
    using namespace std::chrono;
    const int y = std::atoi(date.substr(0, 4).c_str());
    const unsigned m = static_cast<unsigned>(std::atoi(date.substr(5, 2).c_str()));
    const unsigned d = static_cast<unsigned>(std::atoi(date.substr(8, 2).c_str()));
    const year_month_day ymd{sys_days{year{y} / month{m} / day{d}} - std::chrono::days{days}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

Json special_line(const std::string& lottery, const std::string& number, double amount) {
    return Json{{"lottery_type", lottery}, {"bet_type", "特码"}, {"bet_data", number},
                {"amount", amount},       {"count", 1},          {"total", amount}};
}

// Both spellings of a lottery the client sends.
bool same_lottery(const std::string& asked, const std::string& line) {
    if (asked.empty() || asked == line) return true;
    if (line == "澳门") return asked == "macau";
    if (line == "香港") return asked == "hong_kong" || asked == "hk";
    return false;
}

std::string param(const RecordedRequest& req, const std::string& key) {
    for (const auto& [k, v] : req.query_params())
        if (k == key) return v;
    return {};
}

Json odds_rows() {
    Json rows = Json::array();
    const std::pair<const char*, double> types[] = {{"特码", 47.5}, {"平码", 9.5}, {"生肖", 11.0}, {"连码", 60.0}};
    for (const auto& [name, odds] : types)
        rows.push_back(Json{{"type_name", name}, {"odds", odds}, {"rebate", 3}, {"default_odds", odds}, {"default_rebate", 3}});
    return rows;
}

}  // namespace

DemoOffice::DemoOffice(FakeServer& server_, const std::string& today)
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
    seed();
    join();
}

long long DemoOffice::add_customer(const std::string& name, const std::string& type) {
    const std::string phone = "1380000" + std::to_string(1000 + buyers_.size());
    const long long id = customers.seed_full(name, type, phone, days_before(today_, 30) + " 10:00:00");
    bets.name_customer(id, name, type);
    customers.set_odds(id, odds_rows());
    return id;
}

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
    config.with_tenant(kLicense, [](FakeSystemConfigModel::Tenant& t) {
        // The year the risk model's zodiac table is of (01 is 马).
        t.zodiac = FakeSystemConfigModel::zodiac_for_year(2026);
        t.zodiac_mapping_ready = true;
    });

    customers.set_default_odds(odds_rows());
    for (const char* name : {"张三", "李四", "王五"}) buyers_.push_back(add_customer(name, "buyer"));
    supplier_ = add_customer("大华", "supplier");
    risk.set_suppliers({supplier_});

    bets.seed(buyers_[0], "澳门 07、19各20", Json::array({special_line("澳门", "07", 20), special_line("澳门", "19", 20)}));
    bets.seed(buyers_[1], "香港 12各50", Json::array({special_line("香港", "12", 50)}));
    bets.seed(buyers_[2], "澳门 07各10\n香港 33各10",
              Json::array({special_line("澳门", "07", 10), special_line("香港", "33", 10)}));
    bets.seed(supplier_, "澳门 07各15", Json::array({special_line("澳门", "07", 15)}));

    // A week of draws before today; today's is left to settle.
    for (int back = 7; back >= 1; --back) {
        const std::string day = days_before(today_, back);
        std::vector<std::string> macau, hk;
        for (int k = 0; k < 7; ++k) {
            char a[4], b[4];
            std::snprintf(a, sizeof a, "%02d", (back * 5 + k * 7) % 49 + 1);
            std::snprintf(b, sizeof b, "%02d", (back * 11 + k * 6) % 49 + 1);
            macau.push_back(a);
            hk.push_back(b);
        }
        results.seed(day, "澳门", macau);
        results.seed(day, "香港", hk);
    }
    results.set_official("macau", {"03", "11", "19", "27", "35", "43", "07"});
    results.set_official("hk", {"05", "12", "18", "24", "33", "41", "09"});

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
    server.on("GET", "me.php", [this, me](const RecordedRequest& req) {
        Reply r = me(req);
        try {
            Json body = Json::parse(r.body);
            if (body.value("success", false))
                body["zodiac_mapping_ready"] = config.record(kLicense).value("zodiac_mapping_ready", false);
            r.body = body.dump();
        } catch (const Json::exception&) {
        }
        return r;
    });

    // Draw writes (form fields) go to the draws, re-settlements (JSON) to the orders.
    Handler draws = server.handler("POST", "results.php");
    server.on("POST", "results.php", [this, draws](const RecordedRequest& req) {
        const auto type = req.header("Content-Type");
        if (type && type->find("application/json") != std::string::npos) return bets.serve(req);
        return draws(req);
    });

    // The sheet of the moment: made from the orders and draws as asked.
    Handler sheets = server.handler("GET", "customer_settlement.php");
    server.on("GET", "customer_settlement.php", [this, sheets](const RecordedRequest& req) {
        const long long id = std::atoll(param(req, "customer_id").c_str());
        settlement.set_sheet(id, sheet(id, param(req, "date"), param(req, "lottery_type")));
        return sheets(req);
    });

    // The day's overview with the wins of the settled draws (the model alone
    // knows only the stakes).
    Handler overview = server.handler("GET", "customers_data.php");
    server.on("GET", "customers_data.php", [this, overview](const RecordedRequest& req) {
        Reply r = overview(req);
        try {
            Json body = Json::parse(r.body);
            if (!body.value("success", false)) return r;
            const std::string date = param(req, "date"), lottery = param(req, "lottery_type");
            for (const char* side : {"buyer", "supplier"}) {
                Json& rows = body[std::string(side) + "s"];
                if (!rows.is_array()) continue;
                double bet = 0, win = 0;
                for (Json& row : rows) {
                    double won = 0;
                    const Json of_row = sheet(row.value("id", 0LL), date, lottery);
                    for (const Json& rec : of_row["bet_records"])
                        for (const auto& [type, lines] : rec["grouped_details"].items())
                            for (const Json& line : lines) won += line.value("win_amount", 0.0);
                    row["total_win"] = won;
                    row["net_profit"] = won - row.value("total_bet", 0.0) + row.value("total_rebate", 0.0);
                    bet += row.value("total_bet", 0.0);
                    win += won;
                }
                Json& summary = body["summary"];
                if (!summary.is_object()) continue;
                summary[std::string(side) + "_total_win"] = win;
                summary[std::string(side) + "_profit"] = win - bet;
            }
            if (body["summary"].is_object()) {
                Json& s = body["summary"];
                // The house keeps what its buyers lose and pays what it loses to its suppliers.
                s["house_profit"] = -s.value("buyer_profit", 0.0) + s.value("supplier_profit", 0.0);
            }
            r.body = body.dump();
        } catch (const Json::exception&) {
        }
        return r;
    });

    // Customers made in the program are named in the order lists and risk.
    customers.on_commit([this](long long id) {
        const auto rows = customers.rows();
        auto it = rows.find(id);
        if (it == rows.end()) return;
        const std::string type = it->second.value("customer_type", std::string("buyer"));
        bets.name_customer(id, it->second.value("name", std::string()), type);
        if (type == "supplier") {
            std::set<long long> suppliers;
            for (const auto& [cid, row] : rows)
                if (row.value("customer_type", std::string()) == "supplier") suppliers.insert(cid);
            risk.set_suppliers(suppliers);
        }
    });
    risk.set_customer_names([this](long long id) {
        const auto rows = customers.rows();
        auto it = rows.find(id);
        return it == rows.end() ? "客户" + std::to_string(id) : it->second.value("name", std::string());
    });
    reconcile.derive_from(&bets, &customers);
}

Json DemoOffice::sheet(long long customer_id, const std::string& date, const std::string& lottery) const {
    const std::vector<StoredDraw> draws = results.draws();
    auto special_of = [&](const std::string& lottery_type) -> std::string {
        for (const StoredDraw& d : draws)
            if (d.draw_date == date && d.lottery_type == lottery_type && d.numbers.size() == 7) return d.numbers.back();
        return {};
    };
    Json records = Json::array();
    double total = 0;
    for (const BookedOrder& o : bets.orders()) {
        if (o.customer_id != customer_id || o.bet_date != date) continue;
        double amount = 0;
        Json wins = Json::array();
        for (const Json& line : o.parsed_data) {
            const std::string type = line.value("lottery_type", std::string());
            if (!same_lottery(lottery, type)) continue;
            const double stake = line.value("total", 0.0);
            amount += stake;
            const std::string drawn = special_of(type);
            if (line.value("bet_type", std::string()) == "特码" && !drawn.empty() &&
                line.value("bet_data", std::string()) == drawn)
                wins.push_back(FakeSettlementModel::win_line(line.value("amount", stake), kOdds,
                                                             type + "特码" + drawn + "中奖"));
        }
        if (amount == 0) continue;
        total += amount;
        Json grouped = Json::object();
        if (!wins.empty()) grouped["特码"] = wins;
        records.push_back(FakeSettlementModel::bet_record(o.id, amount, grouped));
    }
    return Json{{"bet_records", records}, {"summary", {{"total_bet", total}, {"total_rebate", 0}}}};
}

}  // namespace testdouble
