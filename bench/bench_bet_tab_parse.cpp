// The GUI thread during a multi-buyer parse on the bet-entry screen: a
// 100-segment message against the parse double answering each segment in
// 200 ms (five at a time). Reports the worst gap of a 5 ms GUI timer while
// the parse runs (how long the event loop was held), the parse's length and
// how often the overlay's progress line changed per second.
//
//   bench_bet_tab_parse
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

    int runs = 3;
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
    std::printf("worst gap of a 5 ms GUI timer over %d runs: %.2f ms (a 16 ms frame: %.0f%%)\n", runs, worst_gap_all,
                worst_gap_all / 16.0 * 100.0);
    std::printf("mean parse %.0f ms; progress line changes %.1f per second\n", parse_ms_all, updates_per_s_all);
    session::clear_session(false);
    server.stop();
    return 0;
}
