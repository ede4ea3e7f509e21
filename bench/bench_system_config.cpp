// The configuration tab's attribute table: 300 rows of keyword cells with
// 50 tenant keywords and a few default words each, then one resize of the
// keyword column (the row heights re-fitted on the following turn); and
// the same table filled from a record by the page's step runner: the
// longest single turn of the event loop and the time until every chip stands.
//
//   QT_QPA_PLATFORM=offscreen bench_system_config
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
#include <QLineEdit>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace system_config_tab;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = 300;
    {
    SystemConfigTab tab([](const QString&) {});
    tab.resize(1280, 780);
    tab.show();
    tab._inner->setCurrentIndex(5);
    QTableWidget* t = tab._attr_table;
    t->setRowCount(rows);
    int ready = 0;
    for (int r = 0; r < rows; ++r) {
        Json tenant = Json::array(), global = Json::array();
        for (int k = 0; k < 50; ++k) tenant.push_back("词" + std::to_string(r) + "_" + std::to_string(k));
        for (int k = 0; k < 12; ++k) global.push_back("默认" + std::to_string(k));
        auto* cell = new _DualKeywordCell(t);
        t->setCellWidget(r, _ATTR_COL_KEYWORD, cell);
        cell->set_keywords(global, tenant, [&ready] { ++ready; });
    }
    while (ready < rows) QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    const auto t0 = Clock::now();
    t->horizontalHeader()->resizeSection(0, 400);
    QCoreApplication::processEvents();  // the deferred re-fit runs here
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("[ figures ] 300 keyword rows x 50 chips: one column resize with its row re-fit %.1f ms (target < 200)\n",
                ms);
    }

    // The page filled from a record, as after a load, in a tab of its own.
    {
        SystemConfigTab fill_tab([](const QString&) {});
        fill_tab.resize(1280, 780);
        fill_tab.show();
        fill_tab._inner->setCurrentIndex(5);
        QTableWidget* ft = fill_tab._attr_table;
        Json g_rows = Json::array(), t_rows = Json::array();
        for (int r = 0; r < rows; ++r) {
            Json tenant = Json::array(), global = Json::array();
            for (int k = 0; k < 50; ++k) tenant.push_back("词" + std::to_string(r) + "_" + std::to_string(k));
            for (int k = 0; k < 12; ++k) global.push_back("默认" + std::to_string(k));
            g_rows.push_back(Json{{"category", "类"}, {"name", "属性" + std::to_string(r)}, {"keywords", global}});
            t_rows.push_back(Json{{"category", "类"}, {"name", "属性" + std::to_string(r)}, {"keywords", tenant}});
        }
        fill_tab._data = Json{{"keyword_layers",
                               {{"tenant", {{"attributes", {{"rows", t_rows}}}}}, {"global", {{"attributes", {{"rows", g_rows}}}}}}}};
        fill_tab._loaded = true;
        auto all_built = [&] {
            if (ft->rowCount() < rows) return false;
            for (int r = 0; r < rows; ++r) {
                KeywordChipEditor* ed = SystemConfigTab::_table_chip(ft, r, _ATTR_COL_KEYWORD);
                if (!ed || ed->is_building()) return false;
            }
            return true;
        };
        const auto f0 = Clock::now();
        auto since = [&](Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
        fill_tab._apply_panel_async(QStringLiteral("attributes_config"));
        if (std::getenv("BENCH_TRACE")) std::fprintf(stderr, "  the call: %.0f ms\n", since(f0));
        double longest = since(f0), rows_done = -1;
        int turns = 1;
        while (!fill_tab._applied_panels.count(QStringLiteral("attributes_config")) || !all_built()) {
            if (rows_done < 0 && fill_tab._applied_panels.count(QStringLiteral("attributes_config"))) rows_done = since(f0);
            if (since(f0) > 120000) break;
            if (turns % 200 == 0)
                std::fprintf(stderr, "  ... %d turns, %d rows, %.0f ms\n", turns, ft->rowCount(), since(f0));
            const auto s0 = Clock::now();
            QCoreApplication::processEvents();
            if (std::getenv("BENCH_TRACE") && since(s0) > 200)
                std::fprintf(stderr, "  turn %d: %.0f ms, %d rows\n", turns, since(s0), ft->rowCount());
            longest = std::max(longest, since(s0));
            ++turns;
        }
        const bool settled = all_built();
        std::printf("[ figures ] 300-row attribute page filled by the step runner: rows in %.1f ms, every chip "
                    "%s %.1f ms; longest turn %.1f ms over %d turns\n",
                    rows_done, settled ? "standing after" : "NOT standing after", since(f0), longest, turns);
        // The resize re-layouts that follow the fill, up to a bound.
        const auto q0 = Clock::now();
        double longest_after = 0;
        while (since(q0) < 3000) {
            const auto s0 = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            longest_after = std::max(longest_after, since(s0));
        }
        std::printf("[ figures ] then, in the 3 s after: longest turn %.1f ms\n", longest_after);
    }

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
    return EXIT_SUCCESS;
}
