// GUI-thread cost of applying a customer list on the bet-entry screen:
// 5,000 buyers (list rows, ids, cache and the name index over both types
// with 1,000 suppliers cached), against a 16 ms frame; then a switch back
// to a cached type (no index rebuild) and an edit in place.
//
//   bench_bet_tab
#include "bench/bench_timing.h"
#include "ui/tabs/bet_entry/bet_tab.h"

#include <QApplication>
#include <QListWidget>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using bench::ms_per_call;
using bench::report;

Json customers(int n, const char* type, long long first_id) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back({{"id", first_id + i},
                       {"name", "客户" + std::to_string(i) + (i % 3 ? "号" : "")},
                       {"phone", "1380000" + std::to_string(1000 + i)},
                       {"customer_type", type}});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qputenv("LOTTERY_USE_COMPILED_UI", "1");
    QApplication app(argc, argv);

    BetTab tab([](const QString&) {});
    tab.resize(1280, 780);
    tab.show();
    QApplication::processEvents();

    const Json buyers = customers(5000, "buyer", 100000);
    const Json suppliers = customers(1000, "supplier", 200000);
    // The suppliers are cached first, as after a visit to "上家".
    tab.tab_customer_type->setCurrentIndex(1);
    tab._apply_customers_list(suppliers);
    tab.tab_customer_type->blockSignals(true);
    tab.tab_customer_type->setCurrentIndex(0);
    tab.tab_customer_type->blockSignals(false);

    report("apply 5,000 buyers (rows, cache, name index of 6,000)",
           ms_per_call(3, [&] { tab._apply_customers_list(buyers); }));
    report("  of which the name index alone", ms_per_call(3, [&] { tab._rebuild_customer_name_map(false); }));
    report("apply 5,000 buyers without the index (a cached switch)",
           ms_per_call(3, [&] { tab._apply_customers_list(buyers, nullptr, false); }));
    report("select by id (row 4,999) with its handler",
           ms_per_call(50, [&] { tab._select_customer_by_id(100000 + (tab.customer_list->currentRow() == 4999 ? 0 : 4999)); }));
    std::printf("rows %d, names indexed %lld\n", tab.customer_list->count(),
                static_cast<long long>(tab._customer_name_map()->size()));
    return 0;
}
