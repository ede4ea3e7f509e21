// Double-click capture: the cost of the hook's work per press on the watch
// thread (a lone press, and the second press of a pair with its window
// queries against the X server), and the time from the second press of an
// xdotool double-click over another program to the text being on hand.
// Needs X11: run under `xvfb-run -a env QT_QPA_PLATFORM=xcb`.
#include "platform/dblclick_capture.h"
#include "services/external_double_click_paste.h"
#include "ui/tabs/bet_entry/entry_aids.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {

void pump_until(const std::function<bool()>& done, int max_ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < max_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::usleep(100);
    }
}

class SelectAllLine : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void mouseDoubleClickEvent(QMouseEvent*) override { selectAll(); }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("BENCH_FOREIGN")) {
        SelectAllLine line(QStringLiteral("3/5/7各10"));
        line.setGeometry(40, 40, 520, 60);
        line.show();
        line.activateWindow();
        std::printf("READY\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (!dblclick_capture::available()) {
        std::fprintf(stderr, "no capture backend: run under xvfb-run with QT_QPA_PLATFORM=xcb\n");
        return 1;
    }
    dblclick_capture::set_accept_injected_for_tests(true);
    QProcess foreign;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BENCH_FOREIGN"), QStringLiteral("1"));
    foreign.setProcessEnvironment(env);
    foreign.start(QCoreApplication::applicationFilePath(), {});
    pump_until([&] { return foreign.readAllStandardOutput().contains("READY"); }, 10000);

    {
        // The watch thread's work, fed directly: the clock and the queries
        // are the real ones.
        ExternalDoubleClickPasteHook hook([] {});
        const int lone = 200000;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < lone; ++i) hook.record_press({(i % 2) * 500, 100, true, false});
        std::printf("a lone press: %.1f ns\n", double(t.nsecsElapsed()) / lone);
        const int pairs = 2000;
        std::int64_t pair_ns = 0;
        for (int i = 0; i < pairs; ++i) {
            hook.record_press({300, 70, true, false});
            t.restart();
            hook.record_press({300, 70, true, false});  // over the other program
            pair_ns += t.nsecsElapsed();
        }
        std::printf("the second press of a pair, window queries included: %.1f us\n", pair_ns / 1e3 / pairs);
    }

    std::int64_t worst = 0, total = 0;
    const int rounds = 5;
    int got = 0;
    QElapsedTimer since;
    auto hook = entry_aids::capture_hook_factory()(
        [&] {
            entry_aids::external_copy()([&] {
                if (!entry_aids::read_clipboard_text().isEmpty()) {
                    const std::int64_t ms = since.elapsed();
                    total += ms;
                    worst = std::max(worst, ms);
                    ++got;
                    entry_aids::clear_clipboard_text();
                }
            });
        },
        nullptr);
    bool started = false;
    hook->start([&](bool ok) { started = ok; });
    pump_until([&] { return started; }, 5000);
    for (int i = 0; i < rounds; ++i) {
        const int before = got;
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("300"),
                                                       QStringLiteral("70"), QStringLiteral("click"),
                                                       QStringLiteral("1")});
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
        since.start();  // the second press has been sent
        pump_until([&] { return got > before; }, 5000);
        pump_until([] { return false; }, 800);  // past the 0.7 s between captures
    }
    hook->stop();
    foreign.kill();
    foreign.waitForFinished(3000);
    if (got == 0) {
        std::fprintf(stderr, "no capture arrived\n");
        return 1;
    }
    std::printf("second press to the copied text (%d of %d): mean %.0f ms, worst %lld ms\n", got, rounds,
                double(total) / got, static_cast<long long>(worst));
    return 0;
}
