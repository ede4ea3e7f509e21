// The GUI thread during a multi-buyer parse on the bet-entry screen: a
// 100-segment message against the parse double answering each segment in
// 200 ms (five at a time). Reports the worst gap of a 5 ms GUI timer while
// the parse runs (how long the event loop was held), the parse's length and
// how often the overlay's progress line changed per second. Then a paste of a
// 1-buyer and a 10-buyer message (30 lines a buyer) answered at once: the
// longest turn of the event loop from the paste until the preview stands
// painted, beside its floor in the same run (the preview's text set as plain
// text into a bare text box of the same size and painted), against the 50 ms
// aimed at.
//
//   bench_bet_tab_parse [paste]   (paste: the paste figures alone)
#include "services/api_client.h"
#include "services/api_worker.h"
#include "services/bet_keywords.h"
#include "services/data_cache.h"
#include "services/session.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_parse_model.h"
#include "tests/support/test_paths.h"
#include "ui/tabs/bet_entry/bet_tab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using Json = nlohmann::ordered_json;

namespace {

bool pump_until(const std::function<bool()>& done, int bound_ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > bound_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double since_ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// A message of `buyers` segments of `lines` order lines each; `round` makes
// every round's text (and so its parse) new.
QString message_of(int buyers, int lines, int round) {
    QString out;
    for (int b = 0; b < buyers; ++b) {
        out += QStringLiteral("客") + QString::number(1001 + b) + QStringLiteral("：\n");
        for (int l = 0; l < lines; ++l)
            out += QStringLiteral("%1-%2-%3各%4\n")
                       .arg(1 + l % 49, 2, 10, QLatin1Char('0'))
                       .arg(1 + (l + b) % 49, 2, 10, QLatin1Char('0'))
                       .arg(1 + (l + 7) % 49, 2, 10, QLatin1Char('0'))
                       .arg(5 + round * 3 + b);
    }
    return out;
}

struct Paste {
    double longest = 0;  // the longest turn from the paste until the preview stands painted
    double total = 0;
    qsizetype html_chars = 0;
    QString shown;  // what the preview shows, as plain text
};

// Pastes `message` and runs the event loop until the preview stands, then
// paints the tab; the longest turn measured with a 1 ms timer.
Paste paste_once(BetTab& tab, const QString& message) {
    Paste out;
    tab._on_parse_result_for_tests = [&](const Json& payload) {
        const Json& mp = payload.value("multi_payload", Json::object());
        out.html_chars = static_cast<qsizetype>(QString::fromStdString(mp.value("preview_html", std::string())).size());
    };
    QElapsedTimer clock, turn;
    double longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, since_ms(turn));
        turn.restart();
    });
    clock.start();
    turn.start();
    tick.start();
    tab.content_text->setPlainText(message);
    pump_until([&] { return tab._parse_busy_depth == 0 && !tab._bet_content_parsing && !tab.preview_text->document()->isEmpty(); },
               20000);
    // Its paint, and whatever the preview left for later turns.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    longest = std::max(longest, since_ms(turn));
    tick.stop();
    out.longest = longest;
    out.total = since_ms(clock);
    out.shown = tab.preview_text->toPlainText();
    tab._on_parse_result_for_tests = nullptr;
    return out;
}

// The floor: what the preview shows as plain text in a bare text box of the
// same size, set and painted in one turn.
double bare_floor(const QString& shown, QSize size) {
    QTextEdit bare;
    bare.setReadOnly(true);
    bare.resize(size);
    bare.show();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    bare.setPlainText(shown);
    bare.repaint();
    QCoreApplication::processEvents();
    return since_ms(t);
}

void paste_figures(testdouble::FakeParseModel& parse) {
    parse.set_delay(std::chrono::milliseconds(0));
    BetTab tab([](const QString&) {});
    tab.resize(1280, 780);
    tab.show();
    int done = 0;
    tab.load_initial_data([&] { ++done; }, [&] { ++done; }, [&] { ++done; });
    pump_until([&] { return done == 3 && tab.customer_list->count() > 0; }, 20000);
    constexpr int kLines = 30;
    for (const int buyers : {1, 10}) {
        double best = 1e300, worst = 0, floor_best = 1e300, floor_worst = 0;
        qsizetype html = 0;
        int round = 0;
        for (; round < 5; ++round) {
            // One buyer: chosen in the list, the message its lines alone.
            QString message = message_of(buyers, kLines, round + buyers * 10);
            if (buyers == 1) message = message.section(QLatin1Char('\n'), 1);
            const Paste p = paste_once(tab, message);
            best = std::min(best, p.longest);
            worst = std::max(worst, p.longest);
            html = std::max(html, p.html_chars);
            const double floor = bare_floor(p.shown, tab.preview_text->size());
            floor_best = std::min(floor_best, floor);
            floor_worst = std::max(floor_worst, floor);
            tab.content_text->clear();
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        }
        // A one-buyer page is built on the GUI thread: only a multi-buyer one comes with the payload.
        const std::string page =
            html > 0 ? " (" + std::to_string(html) + " characters of preview HTML, read on the parse's worker)" : "";
        std::printf("[ figures ] paste to preview, %d buyer%s x %d lines%s: longest turn %.1f ms (best of %d; worst "
                    "%.1f ms), aim < 50 ms; floor (its text as plain text in a bare box, set and painted) %.1f ms "
                    "(worst %.1f ms)\n",
                    buyers, buyers == 1 ? "" : "s", kLines, page.c_str(), best, round, worst, floor_best, floor_worst);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qputenv("LOTTERY_USE_COMPILED_UI", "1");
    QApplication app(argc, argv);
    testsupport::ScopedAppDir app_dir;

    testdouble::FakeServer server;
    testdouble::FakeCustomersModel customers(server);
    testdouble::FakeParseModel parse(server);
    const int segments = 100;
    for (int i = 1; i <= segments; ++i) customers.seed("客" + std::to_string(1000 + i));
    parse.set_delay(std::chrono::milliseconds(200));

    auto client = std::make_shared<ApiClient>(QString::fromStdString(server.api_base()), QStringLiteral("tok"));
    session::init_session(client, Json{{"id", 5}, {"tenant_id", 9}, {"username", "boss"}});
    data_cache::cache_invalidate();

    const bool paste_only = argc > 1 && std::string(argv[1]) == "paste";
    int runs = paste_only ? 0 : 3;
    double worst_gap_all = 0, parse_ms_all = 0, updates_per_s_all = 0;
    for (int run = 0; run < runs; ++run) {
        BetTab tab([](const QString&) {});
        tab.resize(1280, 780);
        tab.show();
        int done = 0;
        tab.load_initial_data([&] { ++done; }, [&] { ++done; }, [&] { ++done; });
        if (!pump_until([&] { return done == 3 && tab.customer_list->count() == segments; }, 20000)) {
            std::fprintf(stderr, "start-up did not finish\n");
            return 1;
        }
        QString message;
        for (int i = 1; i <= segments; ++i)
            message += QStringLiteral("客") + QString::number(1000 + i) + QStringLiteral("：") + QString::number(run * 1000 + i) +
                       QStringLiteral("号各10\n");

        QElapsedTimer clock;
        qint64 last_tick = -1;
        qint64 worst_gap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last_tick >= 0) worst_gap = std::max(worst_gap, now - last_tick);
            last_tick = now;
        });
        const std::size_t before = parse.parse_count();
        clock.start();
        ticker.start();
        tab.content_text->setPlainText(message);
        const bool ok = pump_until([&] { return tab._parse_busy_depth == 0 && !tab._bet_content_parsing &&
                                                parse.parse_count() - before == static_cast<std::size_t>(segments); },
                                   60000);
        const double parse_ms = clock.nsecsElapsed() / 1e6;
        ticker.stop();
        if (!ok || tab.parsed_data.size() != static_cast<std::size_t>(segments)) {
            std::fprintf(stderr, "parse did not finish (%zu lines)\n", tab.parsed_data.size());
            return 1;
        }
        const double updates_per_s = tab._progress_shown_for_tests / (parse_ms / 1000.0);
        std::printf("run %d: %d segments in %.0f ms, worst 5 ms-timer gap %.2f ms, %d progress updates (%.1f per s)\n",
                    run + 1, segments, parse_ms, worst_gap / 1e6, tab._progress_shown_for_tests, updates_per_s);
        worst_gap_all = std::max(worst_gap_all, worst_gap / 1e6);
        parse_ms_all += parse_ms / runs;
        updates_per_s_all += updates_per_s / runs;
        api_worker::_shutdown_workers(std::chrono::milliseconds(2000));
    }
    if (runs > 0) {
        std::printf("worst gap of a 5 ms GUI timer over %d runs: %.2f ms (a 16 ms frame: %.0f%%)\n", runs, worst_gap_all,
                    worst_gap_all / 16.0 * 100.0);
        std::printf("mean parse %.0f ms; progress line changes %.1f per second\n", parse_ms_all, updates_per_s_all);
    }
    paste_figures(parse);
    api_worker::_shutdown_workers(std::chrono::milliseconds(2000));
    session::clear_session(false);
    server.stop();
    return 0;
}
