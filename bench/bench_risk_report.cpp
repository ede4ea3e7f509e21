// GUI-thread costs of the risk report, against a 16 ms frame:
//   - one typed amount: all 49 risks recomputed, the visible cells and the
//     report text rebuilt (every keystroke does this, without delay)
//   - one rendering of the grid (a sort button, new rows)
//
//   bench_risk_report
#include "bench/bench_timing.h"
#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "ui/tabs/risk/risk_report_dialog.h"

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using bench::ms_per_call;
using bench::report;

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QWidget main_window;
    main_window.resize(1300, 800);
    main_window.show();
    RiskReportDialog d(&main_window, nullptr, nullptr, [] { return RiskReportDialog::Scope{std::nullopt, true}; });
    for (int n = 1; n <= 49; ++n) {
        const double amount = 100.0 * n + 0.5;
        d._preview_rows.push_back(Json{{"number", QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')).toStdString()},
                                       {"original_amount", amount},
                                       {"amount", amount},
                                       {"risk_value", 120000.0 - amount * 47.5},
                                       {"risk_amount", 120000.0 - amount * 47.5}});
    }
    d.show_centered_with_size(1080, 640, &main_window);
    d._set_loading(false);
    d._render_grid();
    QCoreApplication::processEvents();

    // Typing into one box runs the whole handling per keystroke.
    QLineEdit* box = d._cells.value(QStringLiteral("25"))->input_report;
    int v = 0;
    report("one typed amount (49 risks, visible cells, report text)", ms_per_call(50, [&] {
               box->setText(QString::number(100 + (++v % 900)));
           }));
    // Several amounts held: the report text and summary carry them all.
    for (int n = 1; n <= 49; n += 4)
        d._cells.value(QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')))->input_report->setText(QStringLiteral("50"));
    report("one typed amount with 13 amounts held", ms_per_call(50, [&] {
               box->setText(QString::number(100 + (++v % 900)));
           }));
    int flips = 0;
    report("_render_grid of 49 rows (sort toggled)", ms_per_call(20, [&] {
               d._report_sort_order = (++flips % 2) ? QStringLiteral("desc") : QStringLiteral("asc");
               d._render_grid();
           }));
    report("_render_grid with a paint of the panel", ms_per_call(10, [&] {
               d._report_sort_order = (++flips % 2) ? QStringLiteral("desc") : QStringLiteral("asc");
               d._render_grid();
               d.repaint();
           }));
    d.hide();
    return 0;
}
