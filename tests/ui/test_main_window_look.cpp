// Pictures of the real main window, logged in against the test double, for
// looking at. Skipped unless TALLIMER_SCREENSHOT_DIR names a folder:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_test_main_window_look
#include "tests/ui/support_main_window.h"

#include "ui/look/styles.h"

#include <QDir>
#include <QPushButton>
#include <QTabBar>

using namespace testsupport;

namespace {

class MainWindowLook : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        main_tabs::set_factories_for_tests(std::nullopt);  // the program's own pages
        dir_ = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (!dir_.isEmpty()) QDir().mkpath(dir_);
        styles::setup_app_font();
    }
    void save(QWidget* w, const QString& name) {
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(dir_ + "/" + name + ".png")) << name.toStdString();
    }
    QString dir_;
};

TEST_F(MainWindowLook, TabsBannerAndGate) {
    if (dir_.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    BrindleApp& w = open_window(Json{{"role", "admin"}, {"username", "boss"}, {"tenant_name", "东区总店"}});
    w.resize(1280, 780);
    w.show();
    settle();
    ASSERT_TRUE(pump_until([&] { return !w._support_bar->isHidden(); }));
    const QStringList names = {"bet", "customers", "records", "results", "reconcile", "config"};
    for (int i = 0; i < 6; ++i) {
        w.tab_widget->setCurrentIndex(i);
        save(&w, "main_tab_" + QString::number(i) + "_" + names[i]);
    }
    // Nothing of the corner or the status bar is cut off.
    const QRect bar = w.tab_widget->tabBar()->geometry();
    EXPECT_TRUE(w.tab_widget->rect().contains(w._corner->geometry())) << "corner";
    EXPECT_FALSE(bar.intersects(w._corner->geometry())) << "tabs under the corner";
    w.tab_widget->setCurrentIndex(0);
    w._set_network_offline(true);
    save(&w, "main_offline");
    w._set_network_offline(false);

    WindowModalAnswers modal;
    modal.answers.push_back([&](QDialog* d) {
        save(d, "main_gate_alert");
        d->reject();
    });
    w._enter_zodiac_setup_mode();
    save(&w, "main_gate_locked");
}

}  // namespace
