// Special-number ("特码") exposure: the amounts of queued bet lines per
// lottery and number, the risk figures of the server's payload after those
// amounts are added, the rows of the risk screens, and the report that
// passes the excess of a lottery on to a supplier.
//
// Everything here is a pure function over records (ordered_json maps and
// lists as the server sends them): no state, any thread. Inputs are never
// changed, except the rows handed to recalc_risk_with_manual_reports.
// Values are read by the loose rules of app/values.h; a value that cannot be
// read as the rule needs throws values::ValueError and nothing is caught.
//
// The risk value of a number is
//     lottery total x risk coefficient - amount on the number x odds,
// rounded to two decimals (half to even on the exact binary value).
#pragma once

#include "app/values.h"

#include <QString>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace risk_logic {

using Json = values::Json;

// (lottery "香港"/"澳门", number text such as "07") -> summed amount.
using RiskDeltas = std::map<std::pair<std::string, std::string>, double>;

// The two factors of the risk formula. Every caller passes both (the
// payload's fall-backs 47.5 and 0.97 are applied by the merge only).
struct RiskFactors {
    double teuma_odds;
    double risk_coefficient;
};

inline constexpr double DEFAULT_TEUMA_ODDS = 47.5;
inline constexpr double DEFAULT_RISK_COEFFICIENT = 0.97;
inline constexpr double EMPTY_PAYLOAD_TEUMA_REBATE = 3.0;

// ---- amounts of bet lines ----

// "特码" or "特" once trimmed.
bool _is_teuma_bet_type(const Json& bet_type);

// Special-number amounts of parsed bet lines (a list of maps, or null),
// summed per (lottery, number). A line of several numbers puts its unit
// amount on each (its total when the unit is 0); a line of one number puts
// its total (its unit when the total is 0). Zero contributions are left out.
RiskDeltas collect_teuma_amount_deltas(const Json& parsed_items);

// One special-number line per number of the special-number rows of a bet's
// stored details: {lottery_type, bet_type "特码", bet_data NN, amount, total}.
// A row's amount goes on each number, or its total shared out when the amount is 0.
Json teuma_parsed_from_bet_details(const Json& details);

// The special-number lines that can be read from a raw bet text alone
// ("01各10", "02=20.5", region words switching the lottery). A text holding
// other bet types (平特, 二连...) and no special-number marker yields none.
Json teuma_parsed_from_raw_content(const QString& content);
Json teuma_parsed_from_raw_content(const Json& content);

// ---- amounts of queued orders ----

// Whom a queued entry's amounts count for: one customer's view (and the
// total), every customer's view (an undo that names no customer), or the
// total alone (an order whose customer cannot be read: a view of one
// customer cannot tell whether it is theirs).
enum class QueuedFor { customer = 1, every_customer = 2, unknown_customer = 3 };

// One (who, lottery, number) of a queued entry; lottery and number both
// empty: lines of that `who` that cannot be read (any view they count in
// cannot be made).
struct QueuedAmount {
    QueuedFor who = QueuedFor::customer;
    long long customer = 0;
    std::string lottery, number;
    double amount = 0;
};

// The signed special-number amounts a queued bet entry adds to the waiting
// amounts, by `op` ("submit", "submit_multi", "undo") and its payload: a
// buyer's order raises a number, a supplier's lowers it, an undo does the
// reverse of its order. Each (who, customer, lottery, number) once, in that
// order. Never throws: what cannot be read is a line of its own.
std::vector<QueuedAmount> queued_entry_amounts(const std::string& op, const Json& payload);

// ---- risk payload ----

// New rows: a copy of each row with amount, risk_value, risk_amount and
// total_amount (= amount) set from the formula.
Json apply_risk_values(const Json& numbers, double lottery_total, const RiskFactors& factors);

// "01".."49" -> {number, amount, risk_value} taken from payload rows
// (amount before total_amount, risk_value before risk_amount).
Json _index_numbers(const Json& items);

// The payload with the queued amounts added and every risk recomputed: a
// new payload whose region lists hold 49 rows in number order and whose
// totals are recomputed. Empty deltas give the payload unchanged (the
// server's rows as they are). The given payload is never changed.
Json merge_teuma_deltas_into_risk_payload(const Json& payload, const RiskDeltas& deltas);

// Both lotteries, 49 zero rows each, default odds, rebate and coefficient.
Json empty_dual_risk_payload();

// ---- rows of the risk screens ----

// {number (padded text), amount, risk_value, lottery_type} per row, in order
// (total_amount before amount, risk_amount before risk_value).
Json normalize_risk_items(const Json& items);
// Stable sort by the integer number (field "number") or by risk_value (any
// other field); descending only when order is exactly "desc".
Json sort_risk_items(const Json& items, const QString& field, const QString& order);
// Compensated sum of the rows' amounts (a missing amount counts 0).
double region_total(const Json& items);
// The 49 table rows {number, amount, risk_value, has_data, sequence},
// ordered by "number", "amount" or "risk"; ties stay in number order.
Json prepare_table_rows(const Json& items, const QString& field, const QString& order);

// ---- risk report ----

// {preview_data, report_data, total_original_amount, total_limited_amount,
// total_report_amount} of a risk limit: every amount above the limit is
// reported, and each risk recomputed on the limited amounts.
Json calculate_report_preview(const Json& data, double risk_limit, const RiskFactors& factors);

// Recomputes amount and risk_value of the rows in place after typed report
// amounts (number -> amount or its text); adds _actual_amount to each row.
// Starts from original_amount when a row has it, so it can be run again.
void recalc_risk_with_manual_reports(Json& preview_rows, const Json& manual_amounts, const RiskFactors& factors);

struct RiskReportSubmit {
    QString content;  // "澳门 07各120 03各12.5"
    Json parsed;      // special-number lines with count 1
    double total = 0.0;
};
// The order text, parsed lines and total of the report items
// ({number, report_amount}); items of 0 or less are left out.
RiskReportSubmit build_risk_report_submit(const QString& lottery_type, const Json& report_items);

}  // namespace risk_logic
