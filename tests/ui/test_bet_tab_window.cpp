// The bet-entry screen in the real main window against the double, and its
// pictures. The pictures are written only when TALLIMER_SCREENSHOT_DIR names a folder:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_test_bet_tab_window
#include "tests/ui/support_main_window.h"

#include "tests/support/fake_customers_model.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/bet_entry/content_find_bar.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

using namespace testsupport;

namespace {

// Drives the bet-entry tab inside the real main window against a double of the server, first with
// simulated clicks and keys, then to write pictures of its states. The fixture seeds two buyers
// and a supplier before a window exists, and open() hands back the widget of tab 0, or null when
// it is of another type, so both tests assert it before use. Replies arrive through the event
// loop, which is why the tests poll with pump_until before they read a list that a load fills. The
// picture fixture extends the same setup and skips its test when no folder is named.
class BetTabWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        main_tabs::set_factories_for_tests(std::nullopt);  // the program's own tabs
        jia_ = customers_.seed("甲");
        yi_ = customers_.seed("乙");
        customers_.seed("丙", "supplier");
    }
    BetTab* open() {
        BrindleApp& w = open_window();
        w.resize(1280, 780);
        w.show();
        settle();
        auto* tab = dynamic_cast<BetTab*>(w.tab_widget->widget(0));
        return tab;
    }
    static void click_type(BetTab* tab, int index) {
        QTabBar* bar = tab->tab_customer_type->tabBar();
        // The click lands in the middle of the tab's own rectangle, so the type changes the way a
        // user changes it: index 0 shows the buyers, index 1 the suppliers.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
    static QStringList rows(BetTab* tab) {
        QStringList out;
        for (int i = 0; i < tab->customer_list->count(); ++i) out << tab->customer_list->item(i)->text();
        return out;
    }

    testdouble::FakeCustomersModel customers_{server_};
    long long jia_ = 0, yi_ = 0;
};

TEST_F(BetTabWindow, EnteringAnOrderThroughTheRealWindow) {
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    BrindleApp& w = *window_;
    // The supplier 丙 must not appear among the buyers. 甲 stands second, which is why the click
    // below takes item 1.
    ASSERT_TRUE(pump_until([&] { return rows(tab) == QStringList{"乙", "甲"}; }));
    // Pick a buyer.
    QTest::mouseClick(tab->customer_list->viewport(), Qt::LeftButton, {},
                      tab->customer_list->visualItemRect(tab->customer_list->item(1)).center());
    EXPECT_EQ(tab->selected_customer_id, jia_);
    EXPECT_TRUE(tab->content_text->isEnabled());
    // Suppliers, and back to the buyers with 甲 still chosen.
    click_type(tab, 1);
    ASSERT_TRUE(pump_until([&] { return rows(tab) == QStringList{"丙"}; }));
    click_type(tab, 0);
    // Read without a wait: the buyers have to stand again in the same turn as the click.
    EXPECT_EQ(rows(tab), (QStringList{"乙", "甲"}));
    EXPECT_EQ(tab->selected_customer_id, jia_);
    // Type, paste, F3 (the keys of the tab need its window active, as a user's is).
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    tab->content_text->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(tab->content_text, QStringLiteral("01 02 x5 "));
    EXPECT_TRUE(tab->_parse_timer->isActive());
    QApplication::clipboard()->setText(QStringLiteral("02各10"));
    QTest::keyClick(tab->content_text, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(tab->_parse_immediate_timer->isActive());
    // After the paste the text ends in "02各10". F3 then adds "3岁 " at the cursor, which gives the
    // "02各103岁 " checked below.
    QTest::keyClick(tab->content_text, Qt::Key_F3);
    EXPECT_EQ(tab->content_text->toPlainText(), QStringLiteral("01 02 x5 02各103岁 "));
    // The find bar, for finding and then for replacing.
    QTest::keyClick(tab->content_text, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(tab->_content_find_bar->isVisible());
    EXPECT_TRUE(tab->_content_find_bar->_edit_find->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(tab->_content_find_bar->_edit_replace->hasFocus());
    // Ctrl+S lives only while this tab is current.
    EXPECT_TRUE(tab->_submit_shortcut->isEnabled());
    w.tab_widget->setCurrentIndex(1);
    EXPECT_FALSE(tab->_submit_shortcut->isEnabled());
    // Counted before the switch back, so that the wait below can tell the new request from the
    // earlier ones.
    const std::size_t lists = server_.request_count("customers.php");
    w.tab_widget->setCurrentIndex(0);
    EXPECT_TRUE(tab->_submit_shortcut->isEnabled());
    // Coming back to the tab reloads the buyers and keeps the one chosen.
    ASSERT_TRUE(pump_until([&] {
        return server_.request_count("customers.php") > lists && api_worker::live_worker_count() == 0;
    }));
    EXPECT_EQ(tab->selected_customer_id, jia_);
    EXPECT_EQ(tab->label_customer_badge->text(), QStringLiteral("[甲]"));
}

// ---- pictures ----

class BetTabLook : public BetTabWindow {
protected:
    void SetUp() override {
        BetTabWindow::SetUp();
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

TEST_F(BetTabLook, TabWithCustomerErrorFindBarAndMenu) {
    if (dir_.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    for (int i = 0; i < 14; ++i) customers_.seed(("客户" + std::to_string(i)).c_str());
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    BrindleApp& w = *window_;
    // The fourteen customers seeded here and the fixture's two buyers make sixteen; the supplier
    // is not in this list.
    ASSERT_TRUE(pump_until([&] { return tab->customer_list->count() == 16; }));
    QTest::mouseClick(tab->customer_list->viewport(), Qt::LeftButton, {},
                      tab->customer_list->visualItemRect(tab->customer_list->item(2)).center());
    tab->content_text->setPlainText(QStringLiteral("甲\n01 02 03各5\n特码 10各20"));
    tab->_set_parse_error(QStringLiteral("第2行：号码格式有误"));
    save(&w, "bet_tab_1280x780");
    tab->_set_parse_error(QStringLiteral("请求超时"), 504);
    tab->_show_content_find(false);  // (no window manager under Xvfb: the window may not be active)
    tab->_content_find_bar->_edit_find->setText(QStringLiteral("各5"));
    tab->_content_find_bar->set_status(QStringLiteral("未找到"), true);
    save(&w, "bet_tab_find_bar_retry");
    // Armed before the event is sent: if the menu runs an event loop of its own, sendEvent does
    // not return until the menu closes, and this timer then fires inside that loop to take the
    // pictures and close it.
    QTimer::singleShot(50, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            save(menu, "bet_tab_menu");
            save(&w, "bet_tab_with_menu");
            menu->close();
        }
    });
    const QPoint at = tab->customer_list->visualItemRect(tab->customer_list->item(1)).center();
    QContextMenuEvent ev(QContextMenuEvent::Mouse, at, tab->customer_list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tab->customer_list->viewport(), &ev);
    // The smallest the window lets itself be made.
    w.resize(w.minimumSizeHint().expandedTo(w.minimumSize()));
    QApplication::processEvents();
    save(&w, "bet_tab_minimum");
    const QSize min = w.size();
    EXPECT_GE(tab->content_text->height(), bet_tab::BET_CONTENT_MIN_HEIGHT) << min.width() << "x" << min.height();
    EXPECT_GE(tab->table_recent->height(), bet_tab::RECENT_TABLE_MIN_HEIGHT);
}

}  // namespace
