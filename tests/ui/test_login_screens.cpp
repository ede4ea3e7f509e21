// The login, sign-up (with its captcha), result and reset panels grabbed with
// the application font, saved under the build folder ("login_screens/") to be
// looked at; every label and button must have the room its text needs.
#include "ui/login/login_window.h"
#include "ui/login/register_dialog.h"
#include "ui/login/reset_registration_password_dialog.h"

#include "app/config.h"
#include "tests/ui/support_login_fixture.h"
#include "ui/look/styles.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Drives the login window, sign-up dialog, result panel and password reset dialog through one
// continuous run and stores a PNG of each state. A scan compares the width of visible labels and
// buttons with what their texts need, and the test expects it to find nothing on the four panels.
// The steps build on each other: the login window opens the sign-up dialog, submitting that brings
// up the result panel, and the reset dialog is centred on the same login window.
QString save(QWidget* w, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/login_screens");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
    return path;
}

// Texts that do not fit their widget (cut off on screen).
QStringList clipped(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        // Wrapped labels break their text instead of cutting it, and the raw text of a rich label
        // contains markup that would be measured as if it were shown.
        if (!l->isVisibleTo(root) || l->text().isEmpty() || l->wordWrap() || l->textFormat() == Qt::RichText) continue;
        // Judges a label by its first line alone: for "ab\nabcdef" only the width of "ab" counts.
        if (l->width() < l->fontMetrics().horizontalAdvance(l->text().split('\n').first())) out << l->text();
    }
    // The minimum size hint includes the style's padding, which a bare text width would leave out.
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(root) && b->width() < b->minimumSizeHint().width()) out << b->text();
    return out;
}

struct LoginScreens : ::testing::Test {
    AccountDouble net;
    // The font has to be set before any panel is built, because the measured widths depend on it.
    void SetUp() override { styles::setup_app_font(); }
};

TEST_F(LoginScreens, LoginSignUpResultAndResetPanels) {
    write_file(config::CONFIG_FILE(), R"({"remembered_tenants":[{"code":"AB12","name":"一号店"}],"last_license_code":"AB12",
        "remembered_usernames_by_license":{"AB12":["boss"]},"last_username_by_license":{"AB12":"boss"}})");
    net.model.with([](auto& s) { s.invitation_required = true; });
    LoginDialog login;
    login.window->show();
    login._set_status(QStringLiteral("用户名或密码错误"));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(clipped(login.window), QStringList());
    save(login.window, QStringLiteral("login"));
    login._set_status(QStringLiteral("正在登录..."), false);
    save(login.window, QStringLiteral("login_busy"));

    login._registration_enabled = true;
    login._open_register_dialog();
    RegisterDialog* reg = login._register_popup;
    ASSERT_TRUE(reg);
    ASSERT_TRUE(pump_until([&] { return !reg->_busy; }));
    reg->edit_invitation->setText(QStringLiteral("INV2026"));
    reg->edit_tenant_name->setText(QStringLiteral("二号门店"));
    reg->edit_admin->setText(QStringLiteral("amy"));
    reg->edit_password->setText(QStringLiteral("secret9"));
    // The captcha arrives asynchronously, so its answer is typed only once it has loaded.
    ASSERT_TRUE(pump_until([&] { return reg->_captcha_loaded; }));
    reg->edit_captcha->setText(QStringLiteral("7K3P"));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(clipped(reg), QStringList());
    save(reg, QStringLiteral("sign_up"));

    ModalAnswers answers;
    // Queued before the submit click, because the panel is answered while it is still open;
    // answers.next reaching 1 shows that this answer was used.
    answers.push([&](QDialog* panel) {
        EXPECT_EQ(clipped(panel), QStringList());
        save(panel, QStringLiteral("sign_up_result"));
        QTest::mouseClick(button_with_text(panel, QStringLiteral("我已保存")), Qt::LeftButton);
    });
    QTest::mouseClick(reg->btn_submit, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return answers.next == 1 && !reg->isVisible(); }));
    save(login.window, QStringLiteral("login_after_sign_up"));

    const auto tenant = net.model.tenants().back();
    ResetRegistrationPasswordDialog reset(login.window);
    reset._fill(nlohmann::ordered_json::parse(R"([{"tenant_id":1,"tenant_name":"二号门店","admin_username":"amy"},
                                               {"tenant_id":2,"tenant_name":"一号店","admin_username":"boss"}])"),
                QString::fromStdString(net.server.api_base()), QStringLiteral("x"));
    reset.show_centered(login.window);
    reset.lbl_status->setText(QStringLiteral("两次输入的密码不一致"));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(clipped(&reset), QStringList());
    save(&reset, QStringLiteral("reset_password"));
    (void)tenant;
}

}  // namespace
