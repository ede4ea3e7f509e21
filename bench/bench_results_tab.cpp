// GUI-thread costs of the draw results tab, against a 16 ms frame:
//   - rendering a history page of 50 draws (rows, ball cells, action cells)
//   - one keystroke's evaluation in the seven-box input (filter, range,
//     repeat test, attribute line)
//
//   bench_results_tab
#include "bench/bench_timing.h"
#include "ui/order_table/order_table.h"
#include "ui/tabs/results/draw_history_widgets.h"
#include "ui/tabs/results/results_tab.h"
#include "ui/tabs/results/settlement_numbers_input.h"

#include <QApplication>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using bench::ms_per_call;
using bench::report;

Json page_of(int n) {
    Json draws = Json::array();
    for (int i = 0; i < n; ++i) {
        Json nums = Json::array();
        for (int k = 0; k < 7; ++k) {
            const int v = (i + k * 7) % 49 + 1;
            nums.push_back({{"number", (v < 10 ? "0" : "") + std::to_string(v)}, {"zodiac", "马"}, {"color", "blue"}});
        }
        draws.push_back({{"id", 1000 + i}, {"draw_date", "2026-01-01"}, {"lottery_type", "澳门"},
                         {"winning_numbers", nums.dump()}});
    }
    return draws;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ResultsTab tab([](const QString&) {});
    tab.resize(1000, 700);
    tab.show();
    QApplication::processEvents();

    tab._draws = page_of(50);
    report("history page of 50 draws: render", ms_per_call(5, [&] { tab._render_history_table(); }));
    report("history page of 50 draws: render and lay out", ms_per_call(5, [&] {
               tab._render_history_table();
               QApplication::processEvents();
               tab.history_table->viewport()->repaint();
           }));

    // Where the time goes: the ball cells and the action cells built alone.
    const QString raw = QString::fromStdString(tab._draws[0]["winning_numbers"].get<std::string>());
    report("50 ball cells, built without a table", ms_per_call(5, [&] {
               for (int i = 0; i < 50; ++i)
                   delete draw_history_widgets::wrap_history_numbers_cell(new draw_history_widgets::WinningNumbersCell(raw));
           }));
    report("50 action cells, built without a table", ms_per_call(5, [&] {
               for (int i = 0; i < 50; ++i)
                   delete order_table::create_table_action_cell(
                       {{QStringLiteral("改"), QStringLiteral("#eab308"), [] {}}, {QStringLiteral("×"), QStringLiteral("#dc2626"), [] {}}});
           }));

    SettlementNumbersInput* in = tab._numbers_input;
    in->fill_numbers({"01", "02", "03", "04", "05", "06", ""});
    QLineEdit* special = in->_number_cells[6].edit;
    int k = 0;
    report("one keystroke's evaluation (valid number, attributes)", ms_per_call(200, [&] {
               const bool was = special->blockSignals(true);
               special->setText(QString::number(10 + (k++ % 39)));
               special->blockSignals(was);
               in->_on_number_input(6);
           }));
    report("one keystroke's evaluation (repeat)", ms_per_call(200, [&] {
               const bool was = special->blockSignals(true);
               special->setText(QStringLiteral("03"));
               special->blockSignals(was);
               in->_on_number_input(6);
           }));
    return 0;
}
