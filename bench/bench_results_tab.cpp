// GUI-thread costs of the draw results tab, against a 16 ms frame:
//   - rendering a history page of 50 draws (rows, painted balls and buttons),
//     beside its floor: the same rows as plain text cells in a bare table
//   - one keystroke's evaluation in the seven-box input (filter, range,
//     repeat test, attribute line)
//
//   bench_results_tab
#include "bench/bench_timing.h"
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

// Seven numbers step by 7 from the row index and wrap at 49, so no draw repeats a number: row 0
// gives 01, 08, 15, 22, 29, 36, 43 and row 48 gives 49, 07, 14 and so on.
Json page_of(int n) {
    Json draws = Json::array();
    for (int i = 0; i < n; ++i) {
        Json nums = Json::array();
        for (int k = 0; k < 7; ++k) {
            const int v = (i + k * 7) % 49 + 1;
            nums.push_back({{"number", (v < 10 ? "0" : "") + std::to_string(v)}, {"zodiac", "马"}, {"color", "blue"}});
        }
        // The numbers are stored as a string of dumped JSON, not as a nested array; the plain
        // table in main reads them with get<std::string>(), which would throw on an array.
        draws.push_back({{"id", 1000 + i}, {"draw_date", "2026-01-01"}, {"lottery_type", "澳门"},
                         {"winning_numbers", nums.dump()}});
    }
    return draws;
}

}  // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen while QApplication is constructed, so the default has to be
    // set before it; a value already in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ResultsTab tab([](const QString&) {});
    tab.resize(1000, 700);
    tab.show();
    QApplication::processEvents();

    // The page is put straight into the tab's state. _rows is derived from _draws, so the draws
    // are assigned first and both are in place before the first render.
    tab._draws = page_of(50);
    tab._rows = ResultsTab::_history_rows(tab._draws);
    report("history page of 50 draws: render", ms_per_call(5, [&] { tab._render_history_table(); }));
    const double page_ms = ms_per_call(5, [&] {
        tab._render_history_table();
        // Posted layout work runs here, and repaint() then paints at once instead of queueing a
        // paint, so both costs fall inside the measured call.
        QApplication::processEvents();
        tab.history_table->viewport()->repaint();
    });
    report("history page of 50 draws: render and lay out", page_ms);

    // The floor: the same rows as plain text in a bare table of the same size.
    QTableWidget bare(0, 4);
    bare.resize(tab.history_table->size());
    bare.show();
    QApplication::processEvents();
    const double floor_ms = ms_per_call(5, [&] {
        // Dropping to zero rows deletes the old items, which the table owns, so each run pays for
        // 200 new cells (50 rows of 4).
        bare.setRowCount(0);
        bare.setRowCount(static_cast<int>(tab._draws.size()));
        int row = 0;
        for (const Json& d : tab._draws) {
            bare.setItem(row, 0, new QTableWidgetItem(QString::fromStdString(d["draw_date"].get<std::string>())));
            bare.setItem(row, 1, new QTableWidgetItem(QString::fromStdString(d["lottery_type"].get<std::string>())));
            bare.setItem(row, 2, new QTableWidgetItem(QString::fromStdString(d["winning_numbers"].get<std::string>())));
            bare.setItem(row, 3, new QTableWidgetItem(QStringLiteral("改 ×")));
            ++row;
        }
        QApplication::processEvents();
        bare.viewport()->repaint();
    });
    report("floor: 50 rows of plain text cells in a bare table", floor_ms);
    // The ratio compares the two figures that include layout and painting. It is only printed: a
    // missed goal does not change the exit code.
    std::printf("history page / floor: x%.2f (goal: under 50 ms and at most x3)\n", page_ms / floor_ms);

    SettlementNumbersInput* in = tab._numbers_input;
    // Six boxes are filled and the seventh, index 6, is left empty for the simulated typing.
    in->fill_numbers({"01", "02", "03", "04", "05", "06", ""});
    QLineEdit* special = in->_number_cells[6].edit;
    int k = 0;
    report("one keystroke's evaluation (valid number, attributes)", ms_per_call(200, [&] {
               // With signals blocked, setText cannot trigger the handler through textChanged, so
               // the direct call below is the one evaluation measured. The previous blocking state
               // is restored, not simply cleared.
               const bool was = special->blockSignals(true);
               // The value runs from 10 to 48 and then starts again (k = 38 gives 48, k = 39 gives
               // 10), so it never equals one of 01 to 06 and the repeat case stays out of this
               // figure.
               special->setText(QString::number(10 + (k++ % 39)));
               special->blockSignals(was);
               in->_on_number_input(6);
           }));
    report("one keystroke's evaluation (repeat)", ms_per_call(200, [&] {
               const bool was = special->blockSignals(true);
               // 03 already stands in the third box, so this takes the repeat case.
               special->setText(QStringLiteral("03"));
               special->blockSignals(was);
               in->_on_number_input(6);
           }));
    return 0;
}
