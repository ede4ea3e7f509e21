// Costs of a large settlement sheet: 5,000 bets with three win lines each.
//   - preparation (bets, win lines, statistics, first page's layout), on a worker thread
//   - apply and render of page 1 on the GUI thread (the success handler's work)
//   - a page flip to a page never shown (laid out on the GUI thread)
//   - a page flip to a page shown before (from the layout cache)
//
//   bench_settlement_sheet
#include "bench/bench_timing.h"
#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "ui/tabs/settlement/customer_settlement_dialog.h"
#include "ui/tabs/settlement/settlement_column.h"

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace customer_settlement_dialog;

namespace {

void report(const char* what, double ms) { bench::report(what, ms, 62); }

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Each bet has three lines in two groups, two under 特码 and one under 平码. The forms are mixed on
// purpose of coverage: single_bet_amount is a number or the string "5.00", and one line wins 0.
// The stake cycles from 10 to 970 every 97 bets, and the summary holds fixed figures that are not
// added up from the records.
Json sheet(int bets) {
    Json records = Json::array();
    for (int i = 0; i < bets; ++i) {
        Json grouped = Json::object();
        grouped["特码"] = Json::array({{{"win_amount", 470}, {"win_info", "特码中奖"}, {"odds_used", 47},
                                        {"single_bet_amount", 10}},
                                       {{"win_amount", 0}, {"win_info", "特别赔率 连肖 鼠"}, {"odds_used", 3},
                                        {"single_bet_amount", "5.00"}}});
        // line_odds is a string and alternates between bets: "9.5" for even i, "9" for odd.
        grouped["平码"] = Json::array({{{"win_amount", 90}, {"win_info", "平码中"}, {"odds_used", 9},
                                        {"single_bet_amount", 10}, {"line_odds", i % 2 ? "9" : "9.5"}}});
        records.push_back({{"id", i + 1}, {"total_bet_amount", 10.0 * (i % 97 + 1)}, {"grouped_details", grouped}});
    }
    return Json{{"bet_records", records}, {"summary", {{"total_bet", 123456.5}, {"total_rebate", 321}}}};
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Json data = sheet(5000);

    // The worker writes both variables by reference without a lock. That holds because main
    // touches them only after join().
    double prep_best = 1e300;
    SettlementPayload payload;
    for (int run = 0; run < 5; ++run) {
        std::thread worker([&] {
            // The clock starts inside the thread, so creating the thread is not counted.
            const auto t0 = Clock::now();
            payload = _prepare_settlement_payload(data, QStringLiteral("鼠"));
            prep_best = std::min(prep_best, ms_since(t0));
        });
        worker.join();
    }
    std::printf("5000 bets, %zu win lines on bet 1, %zu statistics entries\n", payload.all_items[0].win_info_list.size(),
                payload.sorted_stats.size());
    report("prepare on the worker (best of 5)", prep_best);

    double apply_best = 1e300, first_flip_best = 1e300, cached_flip_best = 1e300;
    for (int run = 0; run < 5; ++run) {
        // A new dialog for each run starts without laid-out pages, so the first flip really meets
        // a page never shown.
        CustomerSettlementDialog sheet_dlg;
        sheet_dlg.show();
        QCoreApplication::processEvents();
        // Prepared again for each run, outside the timing, because _apply_prepared takes the
        // payload by move and leaves nothing to reuse.
        SettlementPayload p = _prepare_settlement_payload(data, QStringLiteral("鼠"));
        auto t0 = Clock::now();
        sheet_dlg._apply_prepared(std::move(p), false);
        apply_best = std::min(apply_best, ms_since(t0));
        // Work queued by the step before is finished between the clocks, so it counts towards
        // neither that step nor the next.
        QCoreApplication::processEvents();

        t0 = Clock::now();
        // From page 1 to page 2, which this dialog has not shown yet.
        sheet_dlg._next_page();
        first_flip_best = std::min(first_flip_best, ms_since(t0));
        QCoreApplication::processEvents();
        // Back to page 1 untimed, so that the next flip returns to page 2, now already laid out.
        sheet_dlg._prev_page();
        QCoreApplication::processEvents();
        t0 = Clock::now();
        sheet_dlg._next_page();
        cached_flip_best = std::min(cached_flip_best, ms_since(t0));
        QCoreApplication::processEvents();
        // Printed for the first run only, while page 2 is showing after the last flip; the later
        // runs use the same data.
        if (run == 0)
            std::printf("page 2: %d columns, pager \"%s\"\n", static_cast<int>(sheet_dlg._page_columns.size()),
                        sheet_dlg._lbl_page->text().toUtf8().constData());
    }
    report("apply and render page 1 on the GUI thread (best of 5)", apply_best);
    report("flip to a page never shown (best of 5)", first_flip_best);
    report("flip to a page shown before (best of 5)", cached_flip_best);
    return 0;
}
