// GUI-thread costs of the customer screens, against a 16 ms frame:
//   - the customers tab at 300 and 2,000 customers (against the double): the
//     buyer list's fill, the fill with its first paint, and the longest turn
//     of a reload until the list stands; each beside its floor, the same
//     texts as plain cells in a bare table, in the same run
//   - a customer list panel filled with 2,000 customers, and the re-sync of
//     its name and phone columns on one resize event
//   - a win detail filled with 500 bets, and its relayout on one resize event
//
//   bench_customers
#include "bench/bench_timing.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customers_tab.h"

#include "services/customer_service.h"

#include <QApplication>
#include <QHeaderView>
#include <QResizeEvent>
#include <QTableWidget>
#include <QVBoxLayout>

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

double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The floor: the same texts as plain cells in a bare table of the panel's
// size, filled and painted.
double plain_fill_and_paint(const Json& rows) {
    QTableWidget table(0, 5);
    table.resize(1180, 600);
    table.show();
    QApplication::processEvents();
    return ms_per_call(1, [&] {
        const int n = static_cast<int>(rows.size());
        table.setRowCount(0);
        table.setRowCount(n);
        for (int i = 0; i < n; ++i) {
            const Json& r = rows[static_cast<std::size_t>(i)];
            table.setItem(i, 0, new QTableWidgetItem(QString::number(r["id"].get<long long>())));
            table.setItem(i, 1, new QTableWidgetItem(QString::fromStdString(r["name"].get<std::string>())));
            table.setItem(i, 2, new QTableWidgetItem(QString::fromStdString(r["phone"].get<std::string>())));
            table.setItem(i, 3, new QTableWidgetItem(QString::fromStdString(r["created_at"].get<std::string>())));
            table.setItem(i, 4, new QTableWidgetItem(QStringLiteral("查看下单 赔率设置 删除 清空记录")));
        }
        QApplication::processEvents();
        table.viewport()->repaint();
    });
}

void customers_tab(int n) {
    testdouble::FakeServer server;
    testdouble::FakeCustomersModel model(server);
    testsupport::ServiceSession session(server.api_base(), "bench");
    const Json rows = customers_of(n);
    model.list_override(rows);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    CustomersTab tab([](const QString&) {});
    layout->addWidget(&tab);
    window.resize(1200, 700);
    window.show();
    _CustomerListPanel* panel = tab.panel_buyer;
    auto idle = [&] { return !panel->_loads.loading() && !tab.panel_supplier->_loads.loading(); };
    const auto w0 = Clock::now();
    while ((!idle() || panel->table->rowCount() != n) && since(w0) < 30000) QApplication::processEvents();

    // A new tab's first load: every turn after it is shown until both lists
    // stand and are painted; the longest of them, best of 3.
    double first_longest = 1e300;
    for (int run = 0; run < 3; ++run) {
        QWidget w;
        auto* l = new QVBoxLayout(&w);
        auto* t = new CustomersTab([](const QString&) {});
        l->addWidget(t);
        w.resize(1200, 700);
        w.show();
        double longest = 0;
        const auto r0 = Clock::now();
        while ((t->panel_buyer->_loads.loading() || t->panel_supplier->_loads.loading() ||
                t->panel_buyer->table->rowCount() != n) &&
               since(r0) < 30000) {
            const auto s0 = Clock::now();
            QApplication::processEvents();
            longest = std::max(longest, since(s0));
        }
        const auto p0 = Clock::now();
        QApplication::processEvents();
        t->panel_buyer->table->viewport()->repaint();
        first_longest = std::min(first_longest, std::max(longest, since(p0)));
    }
    const double fill = ms_per_call(1, [&] { panel->_fill(rows); });
    const double fill_paint = ms_per_call(1, [&] {
        panel->_fill(rows);
        QApplication::processEvents();
        panel->table->viewport()->repaint();
    });
    // A reload through the tab (cache dropped): every turn from the request
    // until the list stands and is painted; the longest of them, best of 3.
    double reload_longest = 1e300;
    for (int run = 0; run < 3; ++run) {
        tab.refresh(true, true);
        double longest = 0;
        const auto r0 = Clock::now();
        while (!idle() && since(r0) < 30000) {
            const auto s0 = Clock::now();
            QApplication::processEvents();
            longest = std::max(longest, since(s0));
        }
        const auto p0 = Clock::now();
        QApplication::processEvents();
        panel->table->viewport()->repaint();
        reload_longest = std::min(reload_longest, std::max(longest, since(p0)));
    }
    const double floor = plain_fill_and_paint(rows);
    std::printf("[ figures ] customers tab, %d customers: a new tab's first load, longest turn %.1f ms; a refill %.1f "
                "ms, with its paint %.1f ms (target < 50 at 2,000); a reload, longest turn %.1f ms; floor (plain "
                "cells, filled and painted) %.1f ms; ratio %.1fx (first load), %.1fx (refill and paint)\n",
                n, first_longest, fill, fill_paint, reload_longest, floor, first_longest / std::max(floor, 0.001),
                fill_paint / std::max(floor, 0.001));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    for (const int n : {300, 2000}) customers_tab(n);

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
