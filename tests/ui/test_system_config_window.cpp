// The system configuration tab inside the real main window against the test
// double: opening and walking it sends nothing; the scale chosen there is
// the one the next start applies. With TALLIMER_SCREENSHOT_DIR set, the
// pages are saved as pictures:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_test_system_config_window
#include "tests/ui/support_main_window.h"

#include "app/config.h"
#include "ui/display_scale.h"
#include "ui/styles.h"
#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QComboBox>
#include <QDir>
#include <QTabBar>
#include <QTableWidget>

using namespace testsupport;

namespace {

// Default words by hand (loading comes later) to see the grey hints.
void fill_hints(SystemConfigTab* tab, int page) {
    using system_config_tab::_apply_tenant_global_hint;
    using system_config_tab::_GlobalKeywordsHint;
    const Json hk = Json::array({"香", "港", "香港", "HK"});
    _apply_tenant_global_hint(tab->_lt_hk, hk, tab->_lt_hk_hint);
    _apply_tenant_global_hint(tab->_lt_mo, Json::array({"澳", "门", "奥", "澳门"}), tab->_lt_mo_hint);
    _apply_tenant_global_hint(tab->_amt_sep, Json::array({"各", "各数", "各码", "每个"}), tab->_amt_sep_hint);
    _apply_tenant_global_hint(tab->_num_sep, Json::array({",", "，", ".", "。", " "}), tab->_num_sep_hint, true);
    Json many = Json::array();
    for (int i = 0; i < 40; ++i) many.push_back("共" + std::to_string(i) + "码");
    _apply_tenant_global_hint(tab->_ig_filter, many, tab->_ig_filter_hint);
    if (page == 1) tab->_lt_hk->set_keywords(QStringList{QStringLiteral("巷"), QStringLiteral("港港")});
    if (page == 1) tab->_lt_mo->set_keywords(QStringList{});
    if (page == 3) tab->_num_sep->set_keywords(QStringList{QStringLiteral(" "), QStringLiteral("、")});
}

class SystemConfigWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        auto f = double_factories(log_);
        f.system_config_tab = nullptr;  // the program's own tab
        main_tabs::set_factories_for_tests(f);
    }
    SystemConfigTab* open_config(BrindleApp& w) {
        w.resize(1280, 780);
        w.show();
        settle();
        auto* tab = dynamic_cast<SystemConfigTab*>(w.system_config_tab);
        if (!tab) return nullptr;
        w.tab_widget->setCurrentWidget(tab);
        QCoreApplication::processEvents();
        return tab;
    }
};

TEST_F(SystemConfigWindow, WalkingThePagesSendsNothingAndTheScaleAppliesAtTheNextStart) {
    BrindleApp& w = open_window();
    SystemConfigTab* tab = open_config(w);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(w.tab_widget->tabText(w.tab_widget->indexOf(tab)), QStringLiteral("系统配置"));
    EXPECT_EQ(w.tab_widget->indexOf(tab), w.tab_widget->count() - 1) << "last of the six";
    server_.clear_requests();
    for (int i = 0; i < tab->_inner->count(); ++i) {
        tab->_inner->tabBar()->setCurrentIndex(i);
        QCoreApplication::processEvents();
    }
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(server_.request_count("system_config.php"), 0u);

    QComboBox* scale = tab->_scale_combo;
    const int idx = scale->findText(QStringLiteral("较大 125%"));
    ASSERT_GE(idx, 0);
    scale->setCurrentIndex(idx);
    EXPECT_EQ(w.label_status->text(), QStringLiteral("界面比例已保存，重新启动客户端后生效"));
    window_.reset();

    // The next start reads the stored mode before its application object.
    const QByteArray old = qgetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCALE_FACTOR");
    EXPECT_EQ(display_scale::scale_mode(), QStringLiteral("125"));
    EXPECT_DOUBLE_EQ(display_scale::install_ui_scale(), 1.25);
    EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), QByteArray("1.25"));
    if (old.isEmpty())
        qunsetenv("QT_SCALE_FACTOR");
    else
        qputenv("QT_SCALE_FACTOR", old);
}

TEST_F(SystemConfigWindow, Pictures) {
    const QString dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    QDir().mkpath(dir);
    styles::setup_app_font();
    BrindleApp& w = open_window();
    SystemConfigTab* tab = open_config(w);
    ASSERT_NE(tab, nullptr);
    const QStringList names = {"zodiac", "lottery_types", "amount", "separators", "ignore",
                               "attributes", "bet_types", "combo", "shortcuts"};
    for (int i = 0; i < tab->_inner->count(); ++i) {
        tab->_inner->setCurrentIndex(i);
        QCoreApplication::processEvents();
        // Filled while shown, as the loader fills the current page.
        if (i == 1 || i == 2 || i == 3 || i == 4) fill_hints(tab, i);
        pump_for(std::chrono::milliseconds(150));
        EXPECT_TRUE(w.grab().save(dir + "/config_" + names[i] + ".png"));
    }
}

}  // namespace
