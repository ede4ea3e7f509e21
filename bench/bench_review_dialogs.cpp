// GUI-thread costs of the bet review dialogs, against a 16 ms frame:
//   - one keystroke in a review of 30 blocks: the block's height sync, the
//     coalesced remeasure of all blocks and the dialog, and a repaint
//   - the quick-select pad's first fit (a new pad each time: wraps, body
//     size, frame)
//
//   bench_review_dialogs
#include "bench/bench_timing.h"
#include "ui/look/styles.h"
#include "ui/tabs/review/error_prone_review_dialog.h"
#include "ui/tabs/review/quick_select_dialog.h"
#include "ui/tabs/review/review_segment_block.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace bet_content_check;
using Clock = std::chrono::steady_clock;

namespace {

using bench::ms_per_call;
using bench::report;

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Wraps and block heights follow from font metrics, so the font is set before any widget is
    // built.
    styles::setup_app_font(&app);

    // Parent of the review dialog and of the pads, which are all stack objects. It is declared
    // before them so that they are destroyed first; a parent that went first would try to delete
    // them itself.
    QWidget main;
    main.resize(1200, 900);
    main.show();
    // Passed to the review by pointer, so it is declared before the dialog and outlives it. Its
    // own config stays empty; the keywords to be marked are in cfg.
    multi_segment::MultiSegmentParser parser(bet_keywords::BetKeywordsConfig{},
                                             [](const QString&) { return std::nullopt; });
    bet_keywords::BetKeywordsConfig cfg;
    cfg.error_prone_keywords = {QStringLiteral("各"), QStringLiteral("包")};
    QStringList lines;
    ErrorProneReviewOptions opts;
    opts.is_multi_buyer_format = true;
    for (int b = 0; b < 30; ++b) {
        const int first = int(lines.size());
        lines << QStringLiteral("买家%1:01-10各5 澳门特码 12,13,14各20").arg(b) << QStringLiteral("15,16包3")
              << QStringLiteral("香港 平特一肖 鼠牛虎各10");
        ParseIssueSpan s;
        s.start_line = first;
        s.end_line = first + 2;
        s.label = QStringLiteral("买家%1").arg(b);
        s.parse_hints = {{QStringLiteral("error"), QStringLiteral("下单内容解析失败，请检查格式")}};
        opts.parse_issue_segments.push_back(s);
    }
    BetErrorProneReviewDialog dlg(&main);
    dlg.show_review(lines.join('\n'), opts, cfg, &parser, &main);
    // Handling one round of events can queue more, so several rounds run; work left over from
    // opening would otherwise be charged to the first keystroke.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    // A block from the middle of the review; the index needs at least 16 blocks to have been
    // built.
    QTextEdit* ed = dlg._segment_blocks[15]->editor;
    ed->setFocus();
    // With the cursor at the end, Return adds a last line and the next Backspace removes exactly
    // that line.
    ed->moveCursor(QTextCursor::End);
    int n = 0;
    // Alternating a new line and its removal: every keystroke changes a height.
    report("keystroke in a 30-block review (sync, remeasure, repaint)", ms_per_call(20, [&] {
               const int key = (n++ % 2) ? Qt::Key_Backspace : Qt::Key_Return;
               QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? "\r" : "\b");
               // sendEvent delivers synchronously and takes no ownership, so the event may live on
               // the stack; the coalesced remeasure it queues runs in processEvents, still inside
               // the measured call.
               QApplication::sendEvent(ed, &press);
               QApplication::processEvents();
               dlg.repaint();
           }));
    report("keystroke that changes no height (30 blocks)", ms_per_call(20, [&] {
               // The editor inserts the event's text, not its key code, so the "x" is needed.
               // Nothing removes it again: the line grows by one character per call.
               QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
               QApplication::sendEvent(ed, &press);
               QApplication::processEvents();
               dlg.repaint();
           }));
    // Read after both keystroke loops, so the count is not that of one loop alone.
    std::printf("remeasures run: %d\n", dlg._remeasure_count);

    // The pad is local to the call, so its destruction is part of this figure too; the split
    // timings below leave it out.
    report("quick-select pad: construction and first fit", ms_per_call(5, [&] {
               QuickSelectDialog pad(&main);
               pad.show();
               pad._fit_to_content();
           }));
    {
        // Where the first opening's time goes: building, then showing.
        double build = 1e300, show = 1e300;
        for (int run = 0; run < 5; ++run) {
            const auto t0 = Clock::now();
            QuickSelectDialog fresh(&main);
            const auto t1 = Clock::now();
            // No events are processed after show(), so work it only queues is not in this figure.
            fresh.show();
            const auto t2 = Clock::now();
            build = std::min(build, std::chrono::duration<double, std::milli>(t1 - t0).count());
            show = std::min(show, std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        report("quick-select pad: construction alone", build);
        report("quick-select pad: its first show alone", show);
    }
    {
        double best = 1e300;
        for (int run = 0; run < 5; ++run) {
            // Building and showing happen before the clock starts, which leaves the fit alone in
            // the figure.
            QuickSelectDialog fresh(&main);
            fresh.show();
            const auto t0 = Clock::now();
            fresh._fit_to_content();
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        report("quick-select pad: first fit alone (built and shown)", best);
    }
    // One pad is kept and fitted once beforehand, so the timed calls meet content that has already
    // been fitted.
    QuickSelectDialog pad(&main);
    pad.show();
    pad._fit_to_content();
    report("quick-select pad: a re-fit", ms_per_call(20, [&] { pad._fit_to_content(); }));
    return 0;
}
