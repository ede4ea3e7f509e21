// The main reads of the screens at the service level, as a table: the
// customers list, the orders list, the draws and the odds pop-up. Each row
// scripts its endpoint's reply listing one row that carries a marker text,
// makes the read as its screen does, and tells what it showed and what the
// local mirror keeps of it.
#pragma once

#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/local_store.h"
#include "services/results_service.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct Shown {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    bool from_mirror = false;  // the local copy stood in for the server's answer
};

struct MainRead {
    const char* name;
    const char* endpoint;
    // A good reply of the endpoint listing one row that carries `marker`.
    std::function<nlohmann::ordered_json(const std::string& marker)> reply;
    // The read as its screen makes it (throws what the screen reports).
    std::function<Shown()> read;
    // What the local mirror keeps of the list ("" when nothing).
    std::function<std::string()> mirrored;
};

inline const char* const kOrdersDay = "2026-06-01";

inline std::vector<MainRead> main_reads() {
    using Json = nlohmann::ordered_json;
    auto orders_query = [] {
        bet_service::BetListQuery q;
        q.date = QString::fromLatin1(kOrdersDay);
        return q;
    };
    return {
        {"CustomersList", "customers.php",
         [](const std::string& m) {
             return Json{{"success", true},
                         {"customers", Json::array({{{"id", 31}, {"name", m}, {"phone", ""}, {"customer_type", "buyer"}}})}};
         },
         [] {
             Shown s;
             s.rows = customer_service::CustomerService().list_customers(QStringLiteral("buyer"));
             for (const Json& r : s.rows) s.from_mirror = s.from_mirror || r.value("_from_mirror", false);
             return s;
         },
         [] {
             const auto kept = local_store::get_customers("buyer", "id_desc");
             return kept ? kept->value.dump() : std::string();
         }},
        {"OrdersList", "bets_list.php",
         [](const std::string& m) {
             return Json{{"success", true},
                         {"bets", Json::array({{{"id", 41}, {"raw_content", m}, {"bet_content", m},
                                                {"customer_name", "张三"}, {"total_amount", 10}}})},
                         {"total", 1}};
         },
         [orders_query] {
             const Json page = bet_service::BetService().list_bets(orders_query());
             return Shown{page.value("bets", Json::array()), page.value("_from_mirror", false)};
         },
         [orders_query] {
             const std::string key = bet_service::BetService::bets_list_cache_key(
                                         QString::fromLatin1(kOrdersDay), orders_query())
                                         .toStdString();
             const auto kept = local_store::get_cache_blob(key);
             return kept ? kept->value.dump() : std::string();
         }},
        {"Draws", "results.php",
         [](const std::string& m) {
             return Json{{"success", true},
                         {"draws", Json::array({{{"id", 51}, {"lottery_type", m}, {"draw_date", kOrdersDay},
                                                 {"winning_numbers", "01-02-03-04-05-06-07"}}})},
                         {"total", 1}};
         },
         [] { return Shown{ResultsService().list_draws_page(1, 20).draws, false}; },
         [] { return std::string(); }},
        {"OddsPopup", "customer_odds.php",
         [](const std::string& m) {
             return Json{{"success", true}, {"bet_types", Json::array({{{"type_name", m}, {"odds", 47.5}}})}};
         },
         [] { return Shown{customer_service::CustomerService().get_customer_odds(31), false}; },
         [] { return std::string(); }},
    };
}

}  // namespace testsupport
