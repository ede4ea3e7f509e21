// The main window's housekeeping as the user feels it:
//  1. the worst gap of a 5 ms GUI timer while the window's background flush
//     seals a large store (and the same without a flush, for comparison);
//  2. the close-down wall time when the server never answers the logout.
//   bench_main_window [store size in MB]   (default: 50)
#include "platform/key_protector.h"
#include "services/api_client.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "services/session.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"
#include "ui/app/brindle_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::string filler(std::size_t n) {
    std::string s(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
    static const char hex[] = "0123456789abcdef";
    for (auto& ch : s) ch = hex[static_cast<unsigned char>(ch) & 15];
    return s;
}

// Worst gap between the ticks of a 5 ms timer while `busy` holds (at least `min_ms`).
double worst_gap_ms(const std::function<bool()>& busy, int min_ms) {
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QElapsedTimer since;
    double worst = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, since.nsecsElapsed() / 1e6);
        since.restart();
    });
    QElapsedTimer total;
    total.start();
    since.start();
    tick.start();
    while (busy() || total.elapsed() < min_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qputenv("LOTTERY_USE_COMPILED_UI", "1");
    QApplication app(argc, argv);
    const int mb = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

    testsupport::ScopedAppDir dir;
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{dir.path() / "secret", "bench-machine", 1}));
    testdouble::FakeServer server;
    server.reply("GET", "me.php",
                 testdouble::Reply::json(Json{{"success", true},
                                              {"user", {{"role", "admin"}, {"username", "boss"}}},
                                              {"zodiac_mapping_ready", true},
                                              {"wipe_login_password_ready", true}}));
    server.reply("GET", "public_config.php", testdouble::Reply::ok());
    server.reply("GET", "feedback.php", testdouble::Reply::ok(Json{{"unread_count", 0}}));

    session::Hooks h = session::default_hooks();
    h.open_for_user = nullptr;  // the store below is opened by hand
    h.load_lottery_maps = nullptr;
    session::set_hooks(h);
    local_store::open_store(QStringLiteral("bench_window"));
    const std::string chunk = filler(1 << 20);
    for (int i = 0; i < mb; ++i) local_store::put_cache_blob("bets_list:" + std::to_string(i), chunk);
    local_store::flush_store();

    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(server.api_base()), QStringLiteral("t")),
                          Json{{"role", "admin"}, {"username", "boss"}, {"tenant_name", "基准"}});
    auto* w = new BrindleApp;
    w->show();
    pump_until([&] { return w->_startup_complete; }, std::chrono::seconds(10));

    const double idle = worst_gap_ms([] { return false; }, 1000);
    local_store::meta_set("bench", "dirty");  // the flush must seal and write
    const auto f0 = Clock::now();
    w->_flush_local_store();
    const double during = worst_gap_ms([&] { return w->_local_flush_busy; }, 0);
    const double flush_ms = std::chrono::duration<double, std::milli>(Clock::now() - f0).count();
    std::printf("store %d MB: background flush %.0f ms; worst 5 ms-timer gap %.1f ms during it, %.1f ms idle\n", mb,
                flush_ms, during, idle);

    // A server that accepts the logout and never answers it.
    testdouble::SilentListener silent;
    session::clear_session(false);
    session::init_session(std::make_shared<ApiClient>(QString::fromStdString(silent.api_base()), QStringLiteral("t")),
                          Json{{"role", "admin"}, {"username", "boss"}});
    local_store::meta_set("bench", "dirty again");
    const auto c0 = Clock::now();
    w->close();
    const double close_s = std::chrono::duration<double>(Clock::now() - c0).count();
    int logouts = 0;
    for (const std::string& r : silent.received()) logouts += r.find("logout.php") != std::string::npos ? 1 : 0;
    std::printf("close-down with a silent logout: %.1f s (store seal + 8 s bounded logout + one direct attempt "
                "bounded by the client's 10 s read time-out); logout attempts seen: %d\n",
                close_s, logouts);
    std::fflush(stdout);
    delete w;
    local_store::close_store();
    local_store::wipe_store(QStringLiteral("bench_window"));
    return 0;
}
