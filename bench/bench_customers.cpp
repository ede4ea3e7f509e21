// GUI-thread costs of the customer screens, against a 16 ms frame:
//   - a customer list panel filled with 2,000 customers, and the re-sync of
//     its name and phone columns on one resize event
//   - a win detail filled with 500 bets, and its relayout on one resize event
//
//   bench_customers
#include "bench/bench_timing.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"

#include "services/customer_service.h"

#include <QApplication>
#include <QResizeEvent>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

double ms_per_call(int calls, const std::function<void()>& f, int runs = 3) { return bench::ms_per_call(calls, f, runs); }
using bench::report;

Json customers_of(int n) {
    Json rows = Json::array();
    for (int i = 0; i < n; ++i)
        rows.push_back({{"id", 100000 - i},
                        {"name", "客户" + std::to_string(i)},
                        {"phone", "138 0000 " + std::to_string(1000 + i % 9000)},
                        {"customer_type", "buyer"},
                        {"created_at", "2026-03-05 08:09:10"}});
    return rows;
}

Json bets_of(int n) {
    Json bets = Json::array();
    for (int i = 0; i < n; ++i)
        bets.push_back({{"created_at", "2026-12-16 10:00:00"},
                        {"lottery_type", i % 2 ? "香港" : "澳门"},
                        {"bet_type", "特码"},
                        {"bet_data", "01,02,03,04,05"},
                        {"bet_amount", 50 + i},
                        {"single_bet_amount", 10},
                        {"odds_used", 47.5},
                        {"rebate_used", 1.5},
                        {"win_amount", i % 7 ? 0 : 475},
                        {"rebate_amount", 0.75},
                        {"net_profit", i % 7 ? -49.25 : 425.75},
                        {"win_info", i % 7 ? "" : "特码 01 中"}});
    return Json{{"bets", bets}};
}

// One resize event of `w` between two widths, as a drag would send it.
void resize_step(QWidget* w, int& flip, int a, int b) {
    const QSize old = w->size();
    const QSize next(flip++ % 2 ? a : b, old.height());
    w->resize(next);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    auto service = std::make_shared<customer_service::CustomerService>();
    _CustomerListPanel panel(QStringLiteral("buyer"), service, nullptr);
    panel.resize(1000, 700);
    panel.show();
    QApplication::processEvents();
    const Json rows = customers_of(2000);
    report("customer list: fill 2,000 customers", ms_per_call(1, [&] { panel._fill(rows); }));
    report("customer list: fill 2,000 customers and paint", ms_per_call(1, [&] {
               panel._fill(rows);
               QApplication::processEvents();
               panel.table->viewport()->repaint();
           }));
    int flip = 0;
    report("customer list: one resize event (column re-sync)", ms_per_call(10, [&] {
               resize_step(&panel, flip, 1000, 1012);
           }));

    CustomerDetailDialog detail;
    detail.show_centered_with_size(1080, 700);
    QApplication::processEvents();
    const Json data = bets_of(500);
    report("win detail: fill 500 bets", ms_per_call(1, [&] { detail._apply(data); }));
    report("win detail: fill 500 bets and paint", ms_per_call(1, [&] {
               detail._apply(data);
               QApplication::processEvents();
               detail._table->viewport()->repaint();
           }));
    flip = 0;
    report("win detail: one resize event (13 column widths)", ms_per_call(10, [&] {
               resize_step(&detail, flip, 760, 780);
           }));
    return 0;
}
