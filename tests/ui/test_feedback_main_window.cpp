// The feedback window through the real main window against the double: the
// button's own unread count, the window's groups and marks, a staff reply
// arriving within one poll, and the count back on the button after closing.
#include "tests/support/fake_feedback_model.h"
#include "tests/ui/support_main_window.h"
#include "ui/tabs/feedback_dialog.h"

#include <QListWidget>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

using namespace testsupport;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

QStringList entries(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

}  // namespace

TEST_F(MainWindowTest, FeedbackUnreadMarksFromTheButtonThroughThePollAndBack) {
    testdouble::FakeFeedbackModel model(server_);
    const long long a = model.add_ticket("登录后白屏");
    const long long b = model.add_ticket("开奖号码不对");
    const long long c = model.add_ticket("已经好了", "closed");
    model.staff_reply(a, "请清一下缓存");
    model.staff_reply(b, "已更正");
    main_tabs::Factories f = double_factories(log_);
    f.feedback_dialog = nullptr;  // the real window
    main_tabs::set_factories_for_tests(f);
    BrindleApp& w = open_window();
    w.show();
    settle();
    ASSERT_TRUE(pump_until([&] { return w._btn_feedback->text() == u8("问题反馈 (2)"); }));
    EXPECT_TRUE(w._btn_feedback->styleSheet().contains(u8("#dc2626")));
    auto* d = dynamic_cast<FeedbackDialog*>(w._feedback_dialog);
    ASSERT_TRUE(d);

    QTest::mouseClick(w._btn_feedback, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return d->isVisible() && d->_order.size() == 3; }));
    EXPECT_EQ(d->_status_bar->tabText(1), u8("处理中 (2)"));
    EXPECT_EQ(d->_status_bar->tabText(2), u8("已完成 (1)"));
    QTest::mouseClick(d->_status_bar, Qt::LeftButton, {}, d->_status_bar->tabRect(1).center());
    QStringList shown = entries(d->_list);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].startsWith(u8("● ")));
    EXPECT_TRUE(shown[1].startsWith(u8("● ")));

    // Read one ticket; the other stays marked.
    QTest::mouseClick(d->_list->viewport(), Qt::LeftButton, {}, d->_list->visualItemRect(d->_list->item(0)).center());
    ASSERT_TRUE(pump_until([&] { return !d->_list->item(0)->text().startsWith(u8("● ")); }));
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));

    // A staff answer on the read ticket shows within one poll (fired here,
    // the timer runs at 10 s while the window is shown).
    EXPECT_TRUE(d->_list_poll->isActive());
    model.staff_reply(a, "还有问题吗？");
    d->_poll_list();
    ASSERT_TRUE(pump_until([&] { return d->_list->item(0)->text().startsWith(u8("● ")); }));
    EXPECT_EQ(d->_list->item(0)->foreground().color(), QColor(u8("#dc2626")));
    EXPECT_EQ(d->_list->currentRow(), 0);  // still selected
    EXPECT_EQ(w._btn_feedback->text(), u8("问题反馈 (2)"));  // nothing handed over while shown

    // Closing hands the last count to the button.
    model.staff_reply(c, "补充一句");  // the server now counts three
    d->_poll_list();
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    for (QPushButton* btn : d->findChildren<QPushButton*>())
        if (btn->text() == u8("×")) QTest::mouseClick(btn, Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(d->_list_poll->isActive());
    EXPECT_EQ(w._btn_feedback->text(), u8("问题反馈 (3)"));
    EXPECT_TRUE(w._btn_feedback->styleSheet().contains(u8("#dc2626")));
}
