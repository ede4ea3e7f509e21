// The configuration tab's attribute table: 300 rows of keyword cells with
// 50 tenant keywords and a few default words each, then one resize of the
// keyword column (the row heights re-fitted on the following turn).
//
//   QT_QPA_PLATFORM=offscreen bench_system_config
#include "ui/tabs/sysconfig/dual_keyword_cell.h"
#include "ui/tabs/sysconfig/system_config_tab.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace system_config_tab;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SystemConfigTab tab([](const QString&) {});
    tab.resize(1280, 780);
    tab.show();
    tab._inner->setCurrentIndex(5);
    QTableWidget* t = tab._attr_table;
    const int rows = 300;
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
    return EXIT_SUCCESS;
}
