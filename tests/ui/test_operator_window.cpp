// The main window's corner buttons open the real operator and own-password
// dialogs; a changed password leads the window to the re-login.
#include "tests/ui/support_login_fixture.h"
#include "tests/ui/support_main_window.h"
#include "ui/tabs/operators/change_password_dialog.h"
#include "ui/tabs/operators/operator_management_dialog.h"

#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

using namespace testsupport;

namespace {

class OperatorWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        auto f = double_factories(log_);
        f.operator_management_dialog = nullptr;  // the program's own dialogs
        f.change_password_dialog = nullptr;
        main_tabs::set_factories_for_tests(f);
        server_.reply("GET", "operators.php",
                      testdouble::Reply::ok(Json{{"operators", Json::array({Json{{"id", 5}, {"username", "boss"}, {"is_admin", true}},
                                                                           Json{{"id", 6}, {"username", "amy"}, {"status", "inactive"}}})}}));
        server_.reply("POST", "change_password.php", testdouble::Reply::ok(Json{{"message", ""}}));
    }
};

TEST_F(OperatorWindow, CornerButtonsOpenTheDialogsAndAChangedPasswordRelogsIn) {
    BrindleApp& w = open_window();
    w.show();
    settle();
    ASSERT_TRUE(w._btn_operator_mgmt);
    QTest::mouseClick(w._btn_operator_mgmt, Qt::LeftButton);
    auto* ops = w.findChild<OperatorManagementDialog*>();
    ASSERT_TRUE(ops);
    ASSERT_TRUE(pump_until([&] { return ops->_table->rowCount() == 2; }));
    EXPECT_TRUE(ops->isVisible());
    EXPECT_EQ(ops->_table->item(1, 2)->text(), QStringLiteral("禁用"));
    ops->hide();

    QTest::mouseClick(w._btn_change_password, Qt::LeftButton);
    auto* pw = w.findChild<ChangePasswordDialog*>();
    ASSERT_TRUE(pw);
    EXPECT_TRUE(pw->isVisible());
    QStringList alerts;
    floating_message::set_modal_hook_for_tests([&](QDialog* d) {
        alerts << panel_text(d);
        d->accept();
    });
    pw->edit_old->setText(QStringLiteral("old-pass"));
    pw->edit_new->setText(QStringLiteral("new-pass"));
    pw->edit_new2->setText(QStringLiteral("new-pass"));
    QTest::mouseClick(pw->_btn_ok, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return w._relogin_after_close; }));
    floating_message::set_modal_hook_for_tests({});
    ASSERT_EQ(alerts.size(), 1);
    // An empty message of the server gives the service's own text.
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("密码修改成功\n\n点击确定后将返回登录界面"))) << alerts[0].toStdString();
    EXPECT_EQ(server_.request_count("logout.php"), 1u);
    EXPECT_THROW(session::get_client(), std::exception);
}

TEST_F(OperatorWindow, AnOperatorGetsNoManagementButton) {
    BrindleApp& w = open_window(Json{{"id", 6}, {"username", "amy"}, {"role", "operator"}});
    settle();
    EXPECT_FALSE(w._btn_operator_mgmt);
    EXPECT_FALSE(w.findChild<OperatorManagementDialog*>());
    EXPECT_TRUE(w.findChild<ChangePasswordDialog*>());
}

}  // namespace
