#include "ui/tabs/reconcile/reconcile_rows.h"

#include "app/money.h"
#include "app/values.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/reconcile/reconcile_summary.h"

namespace reconcile_rows {

namespace {

using reconcile_summary::whole;
using reconcile_summary::whole_text;

const Json& list_or_empty(const Json& v) {
    static const Json empty = Json::array();
    return v.is_array() ? v : empty;
}

const Json& map_or_empty(const Json& v) {
    static const Json empty = Json::object();
    return v.is_object() ? v : empty;
}

// The figures under `keys` of `record` as whole numbers (0 where missing):
// what the summary tables show of them, whatever else the record carries.
Json whole_figures(const Json& record, std::initializer_list<const char*> keys) {
    Json out = Json::object();
    for (const char* k : keys) out[k] = whole(values::get(record, k));
    return out;
}

Json region_figures(const Json& block) {
    Json out = Json::object();
    for (const char* side : {"buyer", "supplier"})
        out[side] = whole_figures(map_or_empty(values::get(block, side)),
                                  {"total_bet", "total_win", "total_rebate", "net_profit"});
    out["house_profit"] = whole(values::get(block, "house_profit"));
    return out;
}

bool winning(const Json& rec) {
    if (rec.is_object() && rec.contains("has_wins")) return values::truthy(rec["has_wins"]);
    return whole(values::get(rec, "win_count")) > 0;
}

}  // namespace

CustomerRows customer_rows(const Json& list, std::size_t keep) {
    CustomerRows out;
    const Json& rows = list_or_empty(list);
    out.total = rows.size();
    const std::size_t n = std::min(keep, rows.size());
    out.rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& entry = rows[i];
        CustomerRow r;
        r.id = whole(values::get(entry, "id"));
        const std::string name = values::text_or_empty(values::get(entry, "name"));
        r.name = values::q(name);
        const QString phone = values::q(values::text_or_empty(values::get(entry, "phone")));
        r.id_text = QString::number(r.id);
        // Each line shows what a cell holds of it; the tool tip has both whole.
        const QString name_cell = reply_bounds::cut_text(r.name);
        r.name_cell = phone.isEmpty() ? name_cell : name_cell + u'\n' + reply_bounds::cut_text(phone);
        if (reply_bounds::longer_than(r.name) || reply_bounds::longer_than(phone))
            r.name_tip = plain_tool_tip::tip_for(phone.isEmpty() ? r.name : r.name + u'\n' + phone);
        r.bet_count = whole_text(values::get(entry, "bet_count"));
        r.total_bet = whole_text(values::get(entry, "total_bet"));
        r.total_win = whole_text(values::get(entry, "total_win"));
        r.total_rebate = whole_text(values::get(entry, "total_rebate"));
        r.profit = reconcile_summary::_profit_text(values::get(entry, "net_profit"));
        r.net_profit = whole(values::get(entry, "net_profit"));
        if (r.id > 0) out.nav.push_back(Json{{"id", r.id}, {"name", name}});
        out.rows.push_back(std::move(r));
    }
    return out;
}

BetTypeRows bet_type_rows(const Json& items, std::size_t keep) {
    BetTypeRows out;
    const Json& list = list_or_empty(items);
    out.total = list.size();
    // The base is every winning record's, the rows past those shown included.
    std::vector<const Json*> order;
    std::vector<const Json*> rest;
    double sum = 0.0;
    for (const Json& rec : list) {
        if (winning(rec)) {
            if (order.size() < keep) order.push_back(&rec);
            sum += reconcile_summary::number(values::get(rec, "total_win_amount"));
        } else if (rest.size() < keep) {
            rest.push_back(&rec);
        }
    }
    const double base = sum == 0.0 ? 1.0 : sum;
    order.insert(order.end(), rest.begin(), rest.end());
    if (order.size() > keep) order.resize(keep);

    const QString dash(QChar(0x2014));
    out.rows.reserve(order.size());
    for (const Json* rec : order) {
        BetTypeRow r;
        r.win = winning(*rec);
        const QString name = values::q(values::text_or_empty(values::get(*rec, "bet_type")));
        r.name_cell = reply_bounds::cut_text(name, BET_TYPE_CHARS);
        if (reply_bounds::longer_than(name, BET_TYPE_CHARS)) r.name_tip = plain_tool_tip::tip_for(name);
        r.total_bet = whole_text(values::get(*rec, "total_bet"));
        r.total_rebate = whole_text(values::get(*rec, "total_rebate"));
        if (r.win) {
            const long long count = whole(values::get(*rec, "win_count"));
            const long long amount = whole(values::get(*rec, "total_win_amount"));
            const double share = amount > 0 ? static_cast<double>(amount) / base * 100.0 : 0.0;
            r.count = QString::number(count) + QStringLiteral(" 次");
            r.amount = QChar(0x00A5) + QString::number(amount);
            r.share = values::q(money::format_fixed(share, 1)) + u'%';
        } else {
            r.count = r.amount = r.share = dash;
        }
        r.house_profit = whole(values::get(*rec, "house_profit"));
        out.rows.push_back(std::move(r));
    }
    return out;
}

Overview prepare(const Json& reply) {
    Overview out;
    const Json& summary = map_or_empty(values::get(reply, "summary"));
    out.summary = whole_figures(summary, {"buyer_total_bet", "buyer_total_win", "buyer_total_rebate", "buyer_profit",
                                          "supplier_total_bet", "supplier_total_win", "supplier_total_rebate",
                                          "supplier_profit", "house_profit"});
    const Json& lottery = map_or_empty(values::get(reply, "lottery_summary"));
    for (const char* region : {"香港", "澳门"})
        out.lottery_summary[region] = region_figures(map_or_empty(values::get(lottery, region)));
    out.bet_types = bet_type_rows(values::get(reply, "bet_type_wins"));
    out.house_profit = whole(values::get(summary, "house_profit"));
    out.buyers = customer_rows(values::get(reply, "buyers"));
    out.suppliers = customer_rows(values::get(reply, "suppliers"));
    out.from_mirror = values::truthy_at(reply, "_from_mirror");
    return out;
}

}  // namespace reconcile_rows
