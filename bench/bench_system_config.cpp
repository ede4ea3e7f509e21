// The configuration tab's attribute page with 50 tenant and 12 default
// keywords a row, filled from a record by the page's step runner at 30, 100,
// 300 and 1,000 rows: the longest turn of the event loop, the time until
// every chip stands (per 1,000 chips, to see it grow linearly), the peak
// memory growth, a column resize and a window resize with their re-fits and a scroll down the
// table a wheel step at a time; each beside its floor,
// the same rows as plain text cells in a bare table, in the same run. Then a
// burst of entries against the double and the zodiac page. Last, against the
// double with 1,000 attribute rows: the turn that opens the attribute page
// first after a save on another section, beside the same page opened first
// after the load (its floor), against the 50 ms aimed at.
//
// Each size runs in a process of its own, so that one size's freed memory
// never counts as another's growth.
//
//   QT_QPA_PLATFORM=offscreen bench_system_config [rows ...]
//   QT_QPA_PLATFORM=offscreen bench_system_config after-save   (that part alone)
#include "services/system_config_cache.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_system_config_model.h"
#include "tests/support/service_session.h"
#include "ui/tabs/sysconfig/config_scroll_page.h"
#include "ui/tabs/sysconfig/dual_keyword_cell.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QApplication>
#include <QHeaderView>
#include <QProcess>
#include <QScrollBar>
#include <QLineEdit>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace system_config_tab;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Resident and peak resident size in KB; the peak can be reset (Linux).
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string k;
    while (in >> k) {
        if (k == key) {
            long v = 0;
            in >> v;
            return v;
        }
        std::getline(in, k);
    }
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

constexpr int kTenantWords = 50;
constexpr int kDefaultWords = 12;

Json tenant_words(int r) {
    Json out = Json::array();
    for (int k = 0; k < kTenantWords; ++k) out.push_back("词" + std::to_string(r) + "_" + std::to_string(k));
    return out;
}
Json default_words() {
    Json out = Json::array();
    for (int k = 0; k < kDefaultWords; ++k) out.push_back("默认" + std::to_string(k));
    return out;
}

// Nine resizes: the resize with the turn of its re-fit, the longest turn
// until nothing is left to lay out, and that time.
struct Series {
    std::vector<double> first, longest, settled;
    static double median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    static double max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

struct Figures {
    double first_call = 0;    // the call that starts the fill
    double all_shown = 0;     // until every chip stands
    double longest_turn = 0;  // over the fill
    int turns = 0;
    Series column, window;  // resizes of the name column and of the window
    double peak_mb = 0;
    bool settled = false;
    double scroll_longest = 0;  // one wheel step down the whole table
    int scroll_steps = 0;
};

// Turns until `done`, the longest one measured; false after `bound_ms`.
template <class Done>
bool turns_until(Done done, Figures& f, double& longest, double bound_ms) {
    const auto t0 = Clock::now();
    while (!done()) {
        if (since(t0) > bound_ms) return false;
        const auto s0 = Clock::now();
        QCoreApplication::processEvents();
        // BENCH_TRACE=<ms>: the turns longer than that, on stderr.
        if (const char* trace = std::getenv("BENCH_TRACE"); trace && since(s0) > std::atof(trace))
            std::fprintf(stderr, "  turn %d: %.0f ms\n", f.turns, since(s0));
        longest = std::max(longest, since(s0));
        ++f.turns;
    }
    return true;
}

Figures attribute_page(int rows) {
    Figures f;
    QCoreApplication::processEvents();
    reset_peak();
    const long rss0 = status_kb("VmRSS:");
    {
        SystemConfigTab tab([](const QString&) {});
        tab.resize(1280, 780);
        tab.show();
        tab._inner->setCurrentIndex(5);
        // The page stands painted before its record comes (the load is a
        // round trip away): its first show is not part of the fill.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        QTableWidget* table = tab._attr_table;
        Json g_rows = Json::array(), t_rows = Json::array();
        for (int r = 0; r < rows; ++r) {
            g_rows.push_back(Json{{"category", "类"}, {"name", "属性" + std::to_string(r)}, {"keywords", default_words()}});
            t_rows.push_back(Json{{"category", "类"}, {"name", "属性" + std::to_string(r)}, {"keywords", tenant_words(r)}});
        }
        tab._data = Json{{"keyword_layers",
                          {{"tenant", {{"attributes", {{"rows", t_rows}}}}}, {"global", {{"attributes", {{"rows", g_rows}}}}}}}};
        tab._loaded = true;
        auto all_built = [&] {
            if (!tab._applied_panels.count(QStringLiteral("attributes_config")) || table->rowCount() < rows) return false;
            for (int r = 0; r < rows; ++r) {
                KeywordChipEditor* ed = SystemConfigTab::_table_chip(table, r, _ATTR_COL_KEYWORD);
                if (!ed || ed->is_building()) return false;
            }
            return true;
        };
        const auto f0 = Clock::now();
        tab._apply_panel_async(QStringLiteral("attributes_config"));
        f.first_call = since(f0);
        f.longest_turn = f.first_call;
        f.settled = turns_until(all_built, f, f.longest_turn, 600000);
        f.all_shown = since(f0);
        // What the fill left for later turns (row heights, deferred layouts).
        for (int i = 0; i < 20; ++i) {
            const auto s0 = Clock::now();
            QCoreApplication::processEvents();
            f.longest_turn = std::max(f.longest_turn, since(s0));
        }
        f.peak_mb = (status_kb("VmHWM:") - rss0) / 1024.0;

        // The keyword column follows the name column: narrower, then wider
        // again, nine times; and the window narrower and wider nine times.
        // Each: the resize and the turn of its re-fit, then every turn until
        // nothing is left to lay out.
        auto resizes = [&](const std::function<void(int)>& resize_once, Series& out) {
            for (int i = 0; i < 9; ++i) {
                const auto r0 = Clock::now();
                resize_once(i);
                QCoreApplication::processEvents();  // the deferred row re-fit runs here
                const double resize = since(r0);
                double longest = resize;
                int idle = 0;
                while (idle < 3 && since(r0) < 60000) {
                    const auto s0 = Clock::now();
                    QCoreApplication::processEvents();
                    const double turn = since(s0);
                    longest = std::max(longest, turn);
                    idle = turn < 0.5 ? idle + 1 : 0;
                }
                out.first.push_back(resize);
                out.longest.push_back(longest);
                out.settled.push_back(since(r0));
            }
        };
        resizes([&](int i) { table->horizontalHeader()->resizeSection(_ATTR_COL_NAME, i % 2 ? 120 : 60); }, f.column);
        resizes([&](int i) { tab.resize(i % 2 ? 1280 : 1180, 780); }, f.window);

        // Down the whole table a wheel step (three lines) at a time.
        QScrollBar* bar = table->verticalScrollBar();
        for (int v = 0; v < bar->maximum(); v += 3 * bar->singleStep()) {
            const auto s0 = Clock::now();
            bar->setValue(v);
            QCoreApplication::processEvents();
            f.scroll_longest = std::max(f.scroll_longest, since(s0));
            ++f.scroll_steps;
        }
    }
    QCoreApplication::processEvents();
    return f;
}

// The floor: the same rows as plain text in a bare table (the words of a
// row joined in one cell), filled at once and shown.
Figures plain_table(int rows) {
    Figures f;
    QCoreApplication::processEvents();
    reset_peak();
    const long rss0 = status_kb("VmRSS:");
    {
        QTableWidget table(0, 3);
        table.resize(1280, 700);
        table.horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
        table.show();
        QCoreApplication::processEvents();
        const auto f0 = Clock::now();
        for (int r = 0; r < rows; ++r) {
            table.insertRow(r);
            QStringList words;
            for (const Json& w : default_words()) words << QString::fromStdString(w.get<std::string>());
            for (const Json& w : tenant_words(r)) words << QString::fromStdString(w.get<std::string>());
            table.setItem(r, 0, new QTableWidgetItem(QStringLiteral("属性%1").arg(r)));
            table.setItem(r, 1, new QTableWidgetItem(QStringLiteral("类")));
            table.setItem(r, 2, new QTableWidgetItem(words.join(QLatin1Char(' '))));
            table.setRowHeight(r, 120);
        }
        QCoreApplication::processEvents();
        f.all_shown = since(f0);
        f.longest_turn = f.all_shown;
        f.peak_mb = (status_kb("VmHWM:") - rss0) / 1024.0;
        for (int i = 0; i < 9; ++i) {
            const auto r0 = Clock::now();
            table.horizontalHeader()->resizeSection(0, i % 2 ? 120 : 60);
            QCoreApplication::processEvents();
            f.column.first.push_back(since(r0));
        }
        for (int i = 0; i < 9; ++i) {
            const auto r0 = Clock::now();
            table.resize(i % 2 ? 1280 : 1180, 700);
            QCoreApplication::processEvents();
            f.window.first.push_back(since(r0));
        }
        QScrollBar* bar = table.verticalScrollBar();
        for (int v = 0; v < bar->maximum(); v += 3 * bar->singleStep()) {
            const auto s0 = Clock::now();
            bar->setValue(v);
            QCoreApplication::processEvents();
            f.scroll_longest = std::max(f.scroll_longest, since(s0));
            ++f.scroll_steps;
        }
    }
    QCoreApplication::processEvents();
    return f;
}

// The inner page of `key`.
void show_page(SystemConfigTab& tab, const QString& key) {
    for (int i = 0; i < tab._inner->count(); ++i)
        if (tab._panel_key_for_widget(tab._inner->widget(i)) == key) tab._inner->setCurrentIndex(i);
}

// The opening turn (the call of `start` and what it posted, until the turn
// is done) and the longest of every turn after it until `done`, and 20 more
// (what the fill left for later).
struct Opening {
    double first = 0;
    double later = 0;
};
template <class Start, class Done>
Opening opening_of(Start start, Done done) {
    Opening out;
    auto trace = [](const char* what, double ms) {
        if (const char* t = std::getenv("BENCH_TRACE"); t && ms > std::atof(t)) std::fprintf(stderr, "  %s: %.0f ms\n", what, ms);
    };
    const auto t0 = Clock::now();
    start();
    out.first = since(t0);
    trace("opening", out.first);
    int after = 0;
    while (after < 20 && since(t0) < 120000) {
        const auto s0 = Clock::now();
        QCoreApplication::processEvents();
        trace("turn", since(s0));
        out.later = std::max(out.later, since(s0));
        if (done()) ++after;
    }
    return out;
}

// The attribute page (1,000 rows of 50 own and 12 default words) opened
// first after the load, and opened first after a save on the ignore page:
// the turn of the switch, which starts the fill with the page's rows.
void after_save_figures() {
    constexpr int kRows = 1000;
    system_config_cache::_clear();
    testdouble::FakeServer server;
    testdouble::FakeSystemConfigModel model(server);
    model.bind_token("bench", "DEMO01");
    Json g_rows = Json::array(), t_rows = Json::array();
    for (int r = 0; r < kRows; ++r) {
        g_rows.push_back(Json{{"category", "类"}, {"name", "属性" + std::to_string(r)}, {"keywords", default_words()}});
        t_rows.push_back(Json{{"category", "类"}, {"name", "属性" + std::to_string(r)}, {"keywords", tenant_words(r)}});
    }
    model.set_global(Json{{"attributes", {{"rows", g_rows}}}});
    model.with_tenant("DEMO01", [&](auto& t) { t.layer = Json{{"attributes", {{"rows", t_rows}}}}; });
    testsupport::ServiceSession session(server.api_base(), "bench");
    const QString attrs = QStringLiteral("attributes_config"), ignore = QStringLiteral("ignore_keywords");
    double load_best = 1e300, load_worst = 0, save_best = 1e300, save_worst = 0, later = 0, reply = 0;
    int rows_shown = 0;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        for (const bool save_first : {false, true}) {
            system_config_cache::_clear();
            SystemConfigTab tab([](const QString&) {});
            tab.resize(1280, 780);
            show_page(tab, ignore);
            tab.show();
            tab.on_tab_activated();
            while (!(tab._loaded && tab._applied_panels.count(ignore) && !tab._applying))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
            if (save_first) {
                const int saves = model.save_count("ignore_keywords");
                tab._ig_filter->_input->setText(QStringLiteral("词%1").arg(round));
                tab._ig_filter->_on_enter();
                // The save goes out 400 ms later; its reply's turns are measured too.
                const Opening r = opening_of([] {}, [&] {
                    return model.save_count("ignore_keywords") > saves && tab._save_busy.empty();
                });
                reply = std::max(reply, r.later);
            }
            const Opening o = opening_of([&] { show_page(tab, attrs); },
                                         [&] { return tab._applied_panels.count(attrs) && !tab._applying; });
            rows_shown = tab._attr_table->rowCount();
            (save_first ? save_best : load_best) = std::min(save_first ? save_best : load_best, o.first);
            (save_first ? save_worst : load_worst) = std::max(save_first ? save_worst : load_worst, o.first);
            later = std::max(later, o.later);
            while (!tab._save_busy.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    std::printf("[ figures ] attribute page (%d rows x %d+%d words) opened first after a save on another section: "
                "the opening turn %.1f ms (best of %d; worst %.1f ms), aim < 50 ms; floor, opened first after the "
                "load: %.1f ms (worst %.1f ms); the fill's later turns (8 rows each) at most %.1f ms; the save "
                "reply's turns at most %.1f ms\n",
                rows_shown, kTenantWords, kDefaultWords, save_best, kRounds, save_worst, load_best, load_worst, later,
                reply);
    std::fflush(stdout);
    system_config_cache::_clear();
}

}  // namespace

void one_size(int rows) {
    const Figures floor = plain_table(rows);
    const Figures page = attribute_page(rows);
    const int chips = rows * kTenantWords;
    std::printf("[ figures ] attribute page, %d rows x %d+%d words (%d chips): every chip %s %.0f ms "
                "(%.1f ms per 1,000 chips); the call %.1f ms, longest turn %.1f ms over %d turns (target < 50); "
                "peak growth %.0f MB (target < 300 at 1,000 rows)\n",
                rows, kTenantWords, kDefaultWords, chips, page.settled ? "standing after" : "NOT standing after",
                page.all_shown, page.all_shown / (chips / 1000.0), page.first_call, page.longest_turn, page.turns,
                page.peak_mb);
    std::printf("[ figures ]   floor, the same words as plain text cells: %.1f ms, %.0f MB; ratio %.1fx time, %.1fx "
                "memory\n",
                floor.all_shown, floor.peak_mb, page.all_shown / std::max(floor.all_shown, 0.001),
                page.peak_mb / std::max(floor.peak_mb, 0.1));
    auto resize_line = [&](const char* what, const Series& p, const Series& fl) {
        const double med = Series::median(p.first);
        std::printf("[ figures ]   %s with its re-fit (9 times): median %.1f ms, max %.1f ms (target < 50 at 1,000 "
                    "rows); longest turn until all laid out median %.1f ms, max %.1f ms; all laid out after median "
                    "%.1f ms; floor median %.1f ms; ratio %.1fx\n",
                    what, med, Series::max(p.first), Series::median(p.longest), Series::max(p.longest),
                    Series::median(p.settled), Series::median(fl.first), med / std::max(Series::median(fl.first), 0.001));
    };
    resize_line("column resize", page.column, floor.column);
    resize_line("window resize", page.window, floor.window);
    std::printf("[ figures ]   scrolled down a wheel step at a time: longest step %.1f ms over %d steps; floor "
                "%.1f ms\n",
                page.scroll_longest, page.scroll_steps, floor.scroll_longest);
    std::printf("per_chip_ms %.6f\n", page.all_shown / chips);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--one") {
        one_size(std::atoi(argv[2]));
        return EXIT_SUCCESS;
    }
    if (argc == 2 && std::string(argv[1]) == "after-save") {
        after_save_figures();
        return EXIT_SUCCESS;
    }
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        if (const int n = std::atoi(argv[i]); n > 0) sizes.push_back(n);
    if (sizes.empty()) sizes = {30, 100, 300, 1000};

    std::vector<double> per_chip;
    for (int rows : sizes) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), QString::number(rows)});
        child.waitForFinished(-1);
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("per_chip_ms "))
                per_chip.push_back(line.mid(12).toDouble());
            else if (!line.isEmpty())
                std::printf("%s\n", line.constData());
        }
        std::fflush(stdout);
    }
    if (per_chip.size() > 1)
        std::printf("[ figures ] time per chip at %d rows over %d rows: %.2f (1.00 is linear)\n", sizes.back(),
                    sizes.front(), per_chip.back() / std::max(per_chip.front(), 1e-9));

    // A burst of 50 entries on one section against the double: one POST,
    // 400 ms after the last entry.
    {
        system_config_cache::_clear();
        testdouble::FakeServer server;
        testdouble::FakeSystemConfigModel model(server);
        model.bind_token("bench", "DEMO01");
        testsupport::ServiceSession session(server.api_base(), "bench");
        SystemConfigTab saving([](const QString&) {});
        saving.resize(1280, 780);
        saving.show();
        saving._inner->setCurrentWidget(saving._pages[3]);
        saving.on_tab_activated();
        while (!saving._loaded) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        KeywordChipEditor* ed = saving._ig_filter;
        double longest_edit = 0;
        for (int i = 0; i < 50; ++i) {
            const auto e0 = Clock::now();
            ed->_input->setText(QStringLiteral("词%1").arg(i));
            ed->_on_enter();
            QCoreApplication::processEvents();
            longest_edit = std::max(longest_edit, std::chrono::duration<double, std::milli>(Clock::now() - e0).count());
        }
        const auto last = Clock::now();
        while (model.save_count("ignore_keywords") == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const double after = std::chrono::duration<double, std::milli>(Clock::now() - last).count();
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        std::printf("[ figures ] 50 entries on one section: %d POST, %.0f ms after the last entry (timer 400); "
                    "longest entry %.1f ms\n",
                    model.save_count("ignore_keywords"), after, longest_edit);
        while (!saving._save_busy.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        system_config_cache::_clear();
    }

    // The zodiac page with 200 tenant keywords on each of the twelve signs.
    {
        SystemConfigTab zt([](const QString&) {});
        zt.resize(1280, 780);
        zt.show();
        Json words = Json::object();
        for (const QString& sign : zodiac_order()) {
            Json list = Json::array();
            for (int k = 0; k < 200; ++k) list.push_back(sign.toStdString() + std::to_string(k));
            words[sign.toStdString()] = list;
        }
        zt._data = Json{{"keyword_layers", {{"tenant", {{"zodiac", {{"zodiac_keywords", words}}}}}, {"global", Json::object()}}}};
        zt._loaded = true;
        const auto z0 = Clock::now();
        zt._apply_panel_async(QStringLiteral("zodiac"));
        double longest_turn = std::chrono::duration<double, std::milli>(Clock::now() - z0).count();
        int zturns = 1;
        while (!zt._applied_panels.count(QStringLiteral("zodiac"))) {
            const auto s0 = Clock::now();
            QCoreApplication::processEvents();
            longest_turn = std::max(longest_turn, std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
            ++zturns;
        }
        std::printf("[ figures ] zodiac page, 12 x 200 keywords: longest turn %.1f ms, total %.1f ms over %d turns\n",
                    longest_turn, std::chrono::duration<double, std::milli>(Clock::now() - z0).count(), zturns);
    }
    after_save_figures();
    return EXIT_SUCCESS;
}
