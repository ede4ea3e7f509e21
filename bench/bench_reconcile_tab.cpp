// GUI-thread cost of applying one reconciliation overview, against a 16 ms
// frame: a reply of 500 buyers and 200 suppliers (every table refilled, the
// action cells made, the previous ones deleted), then the row passes that follow a fill, and one
// paint of the buyer page.
//
//   bench_reconcile_tab
#include "bench/bench_timing.h"
#include <QApplication>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "ui/tabs/reconcile/customer_action_cell.h"
#include "ui/tabs/reconcile/reconcile_tab.h"

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using bench::report;

double best_ms(int runs, const std::function<void()>& f) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

Json rows(int n, int first_id, bool phones) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back({{"id", first_id + i},
                       {"name", "客户" + std::to_string(i)},
                       {"phone", phones && i % 2 ? "1380000" + std::to_string(1000 + i) : ""},
                       {"bet_count", i % 17},
                       {"total_bet", 1000.5 + i},
                       {"total_win", 300.25 * (i % 3)},
                       {"total_rebate", 12.75},
                       {"net_profit", (i % 3 - 1) * 250.5}});
    return out;
}

Json reply(int buyers, int suppliers) {
    Json wins = Json::array();
    for (int i = 0; i < 20; ++i)
        wins.push_back({{"bet_type", "类型" + std::to_string(i)},
                        {"total_bet", 100 * i},
                        {"win_count", i % 3},
                        {"total_win_amount", 47.5 * (i % 3)},
                        {"house_profit", 10 - i}});
    Json side{{"total_bet", 5000}, {"total_win", 1200}, {"total_rebate", 80}, {"net_profit", -300}};
    return Json{
        {"success", true},
        {"summary", {{"buyer_total_bet", 5000}, {"buyer_profit", 120}, {"supplier_profit", -80}, {"house_profit", 40}}},
        {"lottery_summary",
         {{"香港", {{"buyer", side}, {"supplier", side}, {"house_profit", 5}}},
          {"澳门", {{"buyer", side}, {"supplier", side}, {"house_profit", -5}}}}},
        {"bet_type_wins", wins},
        {"buyers", rows(buyers, 1, true)},
        {"suppliers", rows(suppliers, 10001, false)}};
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ReconcileTab tab([](const QString&) {});
    tab._loading = true;  // no server here: page moves must not load
    tab.resize(1200, 800);
    tab.show();
    QApplication::processEvents();

    const Json big = reply(500, 200);
    const Json small = reply(20, 5);
    // The cells of the previous fill go by deferred deletion: counted with the fill.
    auto apply = [&](const Json& reply) {
        tab._apply_data(reply);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    report("_apply_data, 500 buyers + 200 suppliers", best_ms(5, [&] { apply(big); }));
    report("_apply_data, 20 buyers + 5 suppliers", best_ms(5, [&] { apply(small); }));
    tab._apply_data(big);
    report("row pass of the buyer table (500 rows)",
           best_ms(5, [&] { reconcile_tab::_finalize_customer_action_cells(tab.buyers_table, 7); }));
    tab.inner_tabs->setCurrentIndex(1);
    QApplication::processEvents();
    report("500 action cells, built without a table", best_ms(3, [&] {
               for (int i = 0; i < 500; ++i) delete new _CustomerActionCell(nullptr, i, {}, {});
           }));
    report("buyer table alone, 500 rows", best_ms(3, [&] {
               tab._fill_customer_table(tab.buyers_table, big["buyers"], QStringLiteral("买家"));
               QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
           }));
    report("paint of the buyer page", best_ms(5, [&] { tab.buyers_table->viewport()->repaint(); }));
    return 0;
}
