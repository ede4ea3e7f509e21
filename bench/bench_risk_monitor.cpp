// GUI-thread costs of the risk monitor, against a 16 ms frame:
//   - a forced repaint of both 49-row tables, as every poll makes it
//   - the first opening's sizing passes (off-screen show, fit, place)
//   - items and widgets after an hour of polls (720 forced repaints)
//
//   bench_risk_monitor
#include "bench/bench_timing.h"
#include <QApplication>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "services/bet_service.h"
#include "ui/tabs/risk/risk_monitor_dialog.h"

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using bench::ms_per_call;
using bench::report;

// The two lists use different keys for the same columns: amount and risk_value for macau,
// total_amount and risk_amount for hong_kong. At tick 0 the totals are the sums of the rows, 10 *
// 1225 = 12250 and 7 * 1225 = 8575. A new tick changes the amounts, so the reply differs from the
// one before.
Json payload(int tick) {
    Json mo = Json::array(), hk = Json::array();
    for (int n = 1; n <= 49; ++n) {
        const std::string num = (n < 10 ? "0" : "") + std::to_string(n);
        // The risk turns negative from number 46 on at tick 0 (500 - 506 = -6), so rows of both
        // signs are drawn.
        mo.push_back({{"number", num}, {"amount", n * 10.0 + tick}, {"risk_value", 500.0 - n * 11 - tick}});
        hk.push_back({{"number", num}, {"total_amount", n * 7.0 + tick}, {"risk_amount", 300.0 - n * 5}});
    }
    return Json{{"macau", mo}, {"hong_kong", hk}, {"mo_total", 12250 + tick}, {"hk_total", 8575 + tick}};
}

// findChildren searches the whole tree below w, without w itself, so widgets left behind at any
// depth raise the count.
int widget_count(QWidget* w) {
    return int(w->findChildren<QWidget*>().size());
}

int item_count(RiskMonitorDialog& w) {
    int n = 0;
    // item() is null for a cell without an item, so only cells that hold one are counted.
    for (QTableWidget* t : {w.panel_mo->table, w.panel_hk->table})
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c) n += t->item(r, c) ? 1 : 0;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QWidget main_window;
    main_window.resize(1200, 800);
    main_window.show();
    auto bets = std::make_shared<BetService>();
    RiskMonitorDialog w(&main_window, bets);
    // Filled before the opening is timed, so the fit has rows to measure.
    w._apply_risk_data(payload(0), true);

    // Run once, as only one opening is the first. The saved position is cleared so that the window
    // is placed afresh instead of where it last stood.
    const double first_open = ms_per_call(1, [&] {
        w.hide();
        w._saved_frame_pos.reset();
        w.show_centered(&main_window);
    });
    report("first opening: off-screen show, fit, reflow, place", first_open);

    int tick = 0;
    report("forced repaint of both tables (one poll)",
           ms_per_call(20, [&] { w._apply_risk_data(payload(++tick), true); }));
    // Repeats the last tick applied by the loop above, so the reply is identical; this depends on
    // the order of the three measurements.
    report("unchanged reply, not forced (fingerprint only)",
           ms_per_call(20, [&] { w._apply_risk_data(payload(tick), false); }));
    report("changed reply, not forced (fingerprint differs)",
           ms_per_call(20, [&] { w._apply_risk_data(payload(++tick), false); }));

    const int widgets_before = widget_count(&w);
    const int items_before = item_count(w);
    for (int i = 0; i < 720; ++i) {
        w._apply_risk_data(payload(++tick), true);
        // Events are handled on every 60th poll only, 12 times in all, so queued work can pile up
        // in between.
        if (i % 60 == 0) QCoreApplication::processEvents();
    }
    // No exec() loop runs here, so deferred deletions are delivered explicitly; widgets waiting
    // for deletion would otherwise still count as children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("after 720 polls: widgets %d -> %d, table items %d -> %d\n", widgets_before, widget_count(&w),
                items_before, item_count(w));
    return 0;
}
