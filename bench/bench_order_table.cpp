// GUI-thread costs of the order tables, the preview and the red marks,
// against a 16 ms frame:
//   - hover restyle per mouse move on a 50-row list with action cells
//   - filling 1,000 detail lines, and the re-parse path (snapshot + refill)
//   - a highlight pass on 20 KB of text with 50 fragments and a 2,000-digit odd run
//   - a 100-segment preview of 50 lines each
//
//   bench_order_table
#include "bench/bench_timing.h"
#include "ui/tabs/bet_entry/bet_preview_html.h"
#include "ui/order_table/order_table.h"
#include "ui/look/text_highlight.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace order_table;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using bench::ms_per_call;
using bench::report;

// Rows are a pure function of the index, so repeated runs fill the same data. Index 0 gives 澳门,
// number 01, amount 10, id 1; the number wraps back to 01 at index 49 and the amount cycles
// through 10 to 16. With a count of 1, total equals amount.
Json detail_lines(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back({{"lottery_type", i % 2 ? "香港" : "澳门"}, {"bet_type", "特码"},
                       {"bet_data", QString::number(i % 49 + 1).rightJustified(2, '0').toStdString()},
                       {"amount", 10 + i % 7}, {"count", 1}, {"total", 10 + i % 7}, {"odds", 47.5}, {"id", i + 1}});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, whose constructor picks the platform plugin. A value
    // already set in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    {
        // The block scope destroys the table before the next measure starts, and before the
        // QApplication goes.
        QTableWidget t(50, 7);
        setup_order_table_widget(&t, {.content_col = 3, .fixed_cols = {{6, 100}}, .stretch_cols = {3}, .lottery_col = 2});
        for (int r = 0; r < 50; ++r) {
            for (int c = 0; c < 6; ++c) t.setItem(r, c, new QTableWidgetItem(QStringLiteral("特码 01 各10")));
            t.setCellWidget(r, 6, create_bet_action_cell(r + 1, QStringLiteral("x"), {}, {}, {}));
        }
        new TableRowHoverController(&t, 6);
        t.resize(800, 600);
        t.show();
        // Lets the show and layout events run first, since the points below are taken from the
        // laid-out rows.
        QApplication::processEvents();
        QWidget* vp = t.viewport();
        // Neighbouring rows 3 and 4. visualRect answers in viewport coordinates, so the points go
        // to the viewport unchanged.
        const QPoint a = t.visualRect(t.model()->index(3, 1)).center();
        const QPoint b = t.visualRect(t.model()->index(4, 1)).center();
        bool flip = false;
        // sendEvent runs the handlers before it returns, so their cost falls inside the timed
        // call; a repaint they ask for with update() is only posted and is not counted here.
        auto move = [&](QPoint p) {
            QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(vp->mapToGlobal(p)), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
            QApplication::sendEvent(vp, &e);
        };
        // The flip outlives each call: the first goes to row 3, the next to row 4, so every move
        // changes row.
        report("hover: mouse move onto another row (50 action cells)", ms_per_call(200, [&] {
                   move((flip = !flip) ? a : b);
               }));
        report("hover: mouse move within the same row", ms_per_call(2000, [&] { move(a); }));
        report("hover: row change incl. the repaint it asks for", ms_per_call(50, [&] {
                   move((flip = !flip) ? a : b);
                   // Delivers the posted repaint inside the timed call.
                   QApplication::processEvents();
               }));
    }

    {
        QTableWidget t;
        setup_bet_detail_table(&t, true);
        const Json lines = detail_lines(1000);
        report("fill 1,000 stored detail lines", ms_per_call(5, [&] { fill_bet_detail_rows(&t, lines); }));
        report("re-parse path: snapshot + refill 1,000 lines with odds", ms_per_call(5, [&] {
                   // The odds are read before the refill touches the rows; the lines they come
                   // from are those the fill measure above left in the table.
                   const CarriedOdds carried = snapshot_detail_odds(&t);
                   fill_parsed_preview_rows(&t, lines, carried);
               }));
    }

    {
        QString text;
        QStringList fragments;
        // A line is 26 UTF-16 units, so the loop stops after 770 lines. Fragments come from every
        // seventh line until there are 50; as numbers repeat every 49 lines, those hold only seven
        // distinct texts.
        for (int i = 0; text.size() < 20000; ++i) {
            const QString line = QStringLiteral("香港特码 %1,%2 各10 澳门平码 %3 各5\n")
                                     .arg(i % 49 + 1, 2, 10, QLatin1Char('0'))
                                     .arg((i + 7) % 49 + 1, 2, 10, QLatin1Char('0'))
                                     .arg((i + 3) % 49 + 1, 2, 10, QLatin1Char('0'));
            text += line;
            if (fragments.size() < 50 && i % 7 == 0) fragments << line.trimmed().mid(2, 12);
        }
        QString odd_run;
        // 1,000 two-digit numbers make 2,000 digits, the last pair being 20. Cut to 2 and followed
        // by 5 and 7, the run ends in 257: paired from the left, 25 and a lone 7.
        for (int i = 0; i < 1000; ++i) odd_run += QStringLiteral("%1").arg(i % 49 + 1, 2, 10, QLatin1Char('0'));
        odd_run.chop(1);  // 1,999 digits
        odd_run += QLatin1Char('5');
        odd_run += QLatin1Char('7');  // 2,001: odd
        text += QStringLiteral("特码 ") + odd_run + QStringLiteral(" 各1\n");
        // The very string put in the text, so it can be found there; it makes 51 fragments in all.
        fragments << odd_run;
        const QStringList warnings = {QStringLiteral("数字串") + odd_run + QStringLiteral("长度为奇数"),
                                      QStringLiteral("数字50无效")};
        // Never shown, so the pass is timed without painting.
        QTextEdit editor;
        editor.setPlainText(text);
        std::printf("highlight text: %lld characters, %lld fragments, odd run of %lld digits\n",
                    static_cast<long long>(text.size()), static_cast<long long>(fragments.size()),
                    static_cast<long long>(odd_run.size()));
        report("highlight pass (20 KB, 50 fragments, 2,001-digit odd run)", ms_per_call(5, [&] {
                   text_highlight::apply_error_highlights_to_text_edit(&editor, fragments, warnings);
               }));
        report("suspect digits of the 2,001-digit run alone",
               ms_per_call(20, [&] { text_highlight::continuous_digit_suspect_offsets(odd_run); }));
    }

    {
        Json segments = Json::array();
        for (int s = 0; s < 100; ++s) {
            // Kept in step: one parsed total for each formatted line.
            Json lines = Json::array(), parsed = Json::array();
            for (int i = 0; i < 50; ++i) {
                // The angle brackets are literal text on its way into HTML.
                lines.push_back("【香港】特码 " + std::to_string(i % 49 + 1) + " 各10 <共10>");
                parsed.push_back({{"total", 10}});
            }
            segments.push_back({{"customer_name", "客户" + std::to_string(s)}, {"formatted_results", lines},
                                {"parsed_data", parsed}});
        }
        report("preview of 100 segments x 50 lines", ms_per_call(5, [&] {
                   bet_preview_html::build_multi_bet_preview_html(segments);
               }));
    }
    return 0;
}
