// GUI-thread cost of applying one reconciliation overview at several sizes
// (buyers + suppliers), beside its floor measured in the same run: the same
// cells put into two bare tables of eight columns. Per size: `_apply_data`
// (every table refilled, what the previous fill leaves to deferred deletion
// included) with the same reply again, with its figures and names changed,
// and after an empty day (every cell made anew); the longest turn of the
// event loop after it (the row passes of the fill) and one paint of the
// buyer page. Goals: under 30 ms at 300+120, and ten times the rows at most
// twelve times the time. Last, 100,000 + 100,000 rows with texts of a
// megabyte, made into rows beforehand as a load's worker makes them: what
// the GUI thread then spends on the first 2,000 of each, and its longest turn.
//
//   bench_reconcile_tab
#include "bench/bench_timing.h"
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "ui/tabs/reconcile/reconcile_tab.h"

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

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

// The floor: the same texts into a bare table, one item per cell.
void bare_fill(QTableWidget* t, const Json& list) {
    t->setUpdatesEnabled(false);
    t->setRowCount(0);
    t->setRowCount(static_cast<int>(list.size()));
    int r = 0;
    for (const Json& e : list) {
        const std::string phone = e["phone"].get<std::string>();
        const QString name = QString::fromStdString(e["name"].get<std::string>());
        t->setItem(r, 0, new QTableWidgetItem(QString::number(e["id"].get<long long>())));
        t->setItem(r, 1, new QTableWidgetItem(phone.empty() ? name : name + u'\n' + QString::fromStdString(phone)));
        t->setItem(r, 2, new QTableWidgetItem(QString::number(e["bet_count"].get<long long>())));
        for (int c = 3; c < 8; ++c) t->setItem(r, c, new QTableWidgetItem(QString::number(1000 + r)));
        ++r;
    }
    t->setUpdatesEnabled(true);
}

// Runs the event loop until nothing is left for a while; the longest single turn.
double longest_turn_ms(int quiet_ms = 120) {
    double longest = 0;
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < quiet_ms) {
        const auto t0 = Clock::now();
        const bool did = QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        longest = std::max(longest, ms);
        if (did && ms > 0.5) idle.restart();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ReconcileTab tab([](const QString&) {});
    tab._no_loads_for_tests = true;  // no server here: page moves must not load
    tab.resize(1200, 800);
    tab.show();
    tab.inner_tabs->setCurrentIndex(1);
    QApplication::processEvents();

    QTableWidget bare_a(0, 8), bare_b(0, 8);
    bare_a.resize(1000, 700);
    bare_a.show();

    struct Size {
        int buyers, suppliers;
    };
    const Size sizes[] = {{50, 20}, {300, 120}, {500, 200}, {5000, 2000}};
    double apply_at[4] = {}, floor_at[4] = {}, changed_at[4] = {}, fresh_at[4] = {};
    const Json empty_day = reply(0, 0);
    std::printf("%-12s %10s %10s %10s %10s %8s %14s %10s\n", "rows", "apply_ms", "changed_ms", "fresh_ms", "floor_ms",
                "x floor", "longest turn", "paint_ms");
    for (int i = 0; i < 4; ++i) {
        const Size s = sizes[i];
        const Json data = reply(s.buyers, s.suppliers);
        // Another reply for the same customers: stakes, profits (and their colours) and names changed.
        Json changed = data;
        for (const char* side : {"buyers", "suppliers"})
            for (Json& e : changed[side]) {
                e["total_bet"] = e["total_bet"].get<double>() + 7;
                e["net_profit"] = -e["net_profit"].get<double>();
                e["name"] = e["name"].get<std::string>() + "乙";
            }
        const int runs = s.buyers >= 5000 ? 3 : 5;
        tab._apply_data(data);
        longest_turn_ms();
        auto refill = [&] {
            tab._apply_data(data);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        const double apply = best_ms(runs, refill);
        int flip = 0;
        const double changed_ms = best_ms(runs, [&] {
            tab._apply_data(++flip % 2 ? changed : data);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        double fresh = 1e300;
        for (int run = 0; run < runs; ++run) {
            tab._apply_data(empty_day);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            fresh = std::min(fresh, best_ms(1, refill));
        }
        // The turns after one more fill: the row passes it left behind.
        tab._apply_data(data);
        const double turn = longest_turn_ms();
        const double floor = best_ms(runs, [&] {
            bare_fill(&bare_a, data["buyers"]);
            bare_fill(&bare_b, data["suppliers"]);
        });
        const double paint = best_ms(5, [&] { tab.buyers_table->viewport()->repaint(); });
        apply_at[i] = apply;
        floor_at[i] = floor;
        changed_at[i] = changed_ms;
        fresh_at[i] = fresh;
        char label[32];
        std::snprintf(label, sizeof label, "%d+%d", s.buyers, s.suppliers);
        std::printf("%-12s %10.2f %10.2f %10.2f %10.2f %8.2f %11.2f ms %10.2f\n", label, apply, changed_ms, fresh,
                    floor, apply / floor, turn, paint);
        std::fflush(stdout);
    }
    // A reply far past a day's size, made into rows as the load's worker does
    // (here, untimed): what showing them costs the GUI thread as a load shows
    // them (the buyer page now, the hidden supplier page a turn later), and
    // the longest turn after it (that fill, the row pass, the paint).
    {
        Json huge = reply(100000, 100000);
        const std::string megabyte = [] {
            std::string t;
            while (t.size() < 1024 * 1024) t += "长文本";
            return t;
        }();
        for (const char* side : {"buyers", "suppliers"})
            for (const char* key : {"name", "phone"}) huge[side][0][key] = megabyte;
        tab._apply_data(empty_day);
        longest_turn_ms();
        double apply = 1e300, turn = 0, paint = 1e300;
        int shown = 0;
        for (int run = 0; run < 3; ++run) {
            reconcile_rows::Overview o = reconcile_rows::prepare(huge);
            const auto t0 = Clock::now();
            tab._apply_overview(o, true);
            apply = std::min(apply, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            turn = std::max(turn, longest_turn_ms());
            paint = std::min(paint, best_ms(1, [&] { tab.repaint(); }));
            shown = tab.buyers_table->rowCount();
            reconcile_rows::Overview none = reconcile_rows::prepare(empty_day);
            tab._apply_overview(none);
            longest_turn_ms();
        }
        std::printf("100000+100000 made into rows beforehand (%d shown each): apply %.2f ms (best of 3), "
                    "longest turn after %.2f ms (worst of 3), the tab repainted in %.2f ms\n",
                    shown, apply, turn, paint);
    }
    std::printf("300+120: %.2f ms (goal < 30 ms)\n", apply_at[1]);
    std::printf("5000+2000 / 500+200 (10x the rows): time x%.1f (goal at most x12), floor x%.1f\n",
                apply_at[3] / apply_at[2], floor_at[3] / floor_at[2]);
    std::printf("  changed figures x%.1f, after an empty day x%.1f\n", changed_at[3] / changed_at[2],
                fresh_at[3] / fresh_at[2]);
    std::printf("5000+2000 / 300+120 (x16.7 the rows): time x%.1f, floor x%.1f\n", apply_at[3] / apply_at[1],
                floor_at[3] / floor_at[1]);
    std::printf("  changed figures x%.1f, after an empty day x%.1f\n", changed_at[3] / changed_at[1],
                fresh_at[3] / fresh_at[1]);
    return 0;
}
