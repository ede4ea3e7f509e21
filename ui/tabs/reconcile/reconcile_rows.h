// What the reconciliation tab shows of one overview reply, made on the
// worker that read it: the summary's figures as whole numbers, the first
// bet types and the first customers of each page with every text their
// cells show (cut to what a cell holds, the whole in the tool tip), and how
// many rows the reply holds. The GUI thread only puts these into items; it
// never walks, copies or frees the reply.
//
// A day's size stays whole: an office's buyers or suppliers with bets on
// one day are in the hundreds (the tables are tuned for 5,000 + 2,000).
// Beyond CUSTOMERS_SHOWN the first rows show and the rest is counted.
#pragma once

#include <QString>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

#include "services/reply_bounds.h"

namespace reconcile_rows {

using Json = nlohmann::ordered_json;

// Customers a page shows of one reply.
inline constexpr std::size_t CUSTOMERS_SHOWN = 2000;
// Bet types the summary shows of one reply (a day has a few dozen).
inline constexpr std::size_t BET_TYPES_SHOWN = reply_bounds::ROWS_SHOWN;
// Code points of a bet type's name in its cell: the label column is as wide
// as its longest name, and the six figures beside it must stay in view.
inline constexpr int BET_TYPE_CHARS = 24;

// One customer row as its cells show it. Rows that compare equal show the
// same: a refill leaves such a row's cells as they are.
struct CustomerRow {
    long long id = 0;
    QString name;       // whole: what the row's buttons open with
    QString id_text;
    QString name_cell;  // the name and, on a second line, the phone, each cut
    QString name_tip;   // "" when the cell shows both whole
    QString bet_count, total_bet, total_win, total_rebate, profit;
    long long net_profit = 0;  // its sign colours the profit
    bool operator==(const CustomerRow&) const = default;
};

struct CustomerRows {
    std::vector<CustomerRow> rows;  // the first CUSTOMERS_SHOWN of the reply's list
    std::size_t total = 0;          // entries in the reply's list
    // The settlement sheet's walk: `id` and whole `name` of each row shown
    // whose id is above 0, in table order.
    Json nav = Json::array();
};

// One bet-type row of the summary.
struct BetTypeRow {
    bool win = false;
    QString name_cell;
    QString name_tip;  // "" when the cell shows the name whole
    QString total_bet, total_rebate, count, amount, share;
    long long house_profit = 0;
};

struct BetTypeRows {
    // Winning bet types first (in the reply's order), then the others; the first BET_TYPES_SHOWN.
    std::vector<BetTypeRow> rows;
    std::size_t total = 0;  // records in the reply's list
};

// The whole overview as the tab shows it.
struct Overview {
    // Of `summary` and `lottery_summary` the figures the summary tables read, as whole numbers.
    Json summary = Json::object();
    Json lottery_summary = Json::object();
    BetTypeRows bet_types;
    long long house_profit = 0;
    CustomerRows buyers, suppliers;
    // The figures are the local copy kept from an earlier load.
    bool from_mirror = false;
};

CustomerRows customer_rows(const Json& list, std::size_t keep = CUSTOMERS_SHOWN);
// Shares are of the winnings of every winning record of `items`, shown or not.
BetTypeRows bet_type_rows(const Json& items, std::size_t keep = BET_TYPES_SHOWN);
Overview prepare(const Json& reply);

}  // namespace reconcile_rows
