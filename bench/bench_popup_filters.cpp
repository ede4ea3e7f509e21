// Cost per event of the application-wide pop-up filters (Esc and close hint,
// outside clicks) with 0, 10 and 1000 registered pop-ups: the filters see
// every event of the program, so the figure must stay flat.
//
//   bench_popup_filters [events-per-run]   (default 1000000)
#include "ui/rules/popup_close.h"
#include "ui/panels/floating_panel.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Best of three runs of `n` deliveries.
double ns_per_event(QObject* to, QEvent* ev, long n) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        for (long i = 0; i < n; ++i) QCoreApplication::sendEvent(to, ev);
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;

    QWidget target;
    auto* button = new QPushButton(QStringLiteral("保存"), &target);
    target.show();
    QEvent user(QEvent::User);
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), QPointF(3, 3), Qt::NoButton, Qt::NoButton, Qt::NoModifier);

    ns_per_event(button, &move, n / 10);  // warm-up
    const double base_user = ns_per_event(&target, &user, n);
    const double base_move = ns_per_event(button, &move, n);
    std::printf("without filters: other event %.1f ns, mouse move %.1f ns\n", base_user, base_move);

    // A shown panel installs both application filters.
    FloatingPanel panel;
    panel._suppress_deferred_center = true;
    panel.show();
    std::vector<std::unique_ptr<QDialog>> popups;
    for (int count : {0, 10, 1000}) {
        while (int(popups.size()) < count) {
            popups.push_back(std::make_unique<QDialog>());
            popup_close::install_popup_esc(popups.back().get());
        }
        const double u = ns_per_event(&target, &user, n);
        const double m = ns_per_event(button, &move, n);
        std::printf("%4d pop-ups: other event %.1f ns (+%.1f), mouse move %.1f ns (+%.1f)\n", count, u, u - base_user,
                    m, m - base_move);
    }
    return 0;
}
