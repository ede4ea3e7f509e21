// The sign-up panel, its recovery and the administrator password reset,
// with real widgets against the account model of the test double.
#include "ui/login/register_dialog.h"
#include "ui/login/reset_registration_password_dialog.h"

#include "app/config.h"
#include "services/reply_bounds.h"
#include "tests/ui/support_login_fixture.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/login/login_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include <gtest/gtest.h>
#include <memory>

using namespace testsupport;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

namespace {

const QString kMachine = QStringLiteral("mc-test-1");

struct RegisterTest : ::testing::Test {
    AccountDouble net;
    QWidget host;
    std::unique_ptr<RegisterDialog> dlg;
    std::vector<Json> handed;

    void SetUp() override { host.resize(400, 300); }
    RegisterDialog& open() {
        dlg = std::make_unique<RegisterDialog>(&host, QString::fromStdString(net.server.api_base()) + "//",
                                               [this](const Json& t) { handed.push_back(t); });
        dlg->machine_code_source = [] { return kMachine; };
        dlg->show_register(&host);
        return *dlg;
    }
    bool idle() { return pump_until([&] { return !dlg->_busy; }, milliseconds(8000)); }
    void fill(const QString& inv, const QString& name, const QString& admin, const QString& password) {
        if (!inv.isNull()) dlg->edit_invitation->setText(inv);
        dlg->edit_tenant_name->setText(name);
        dlg->edit_admin->setText(admin);
        dlg->edit_password->setText(password);
    }
};

TEST_F(RegisterTest, TheFirstRequestAsksForTheInvitationAndOnlyItNamesThisComputer) {
    net.model.with([](auto& s) { s.invitation_required = false; });
    RegisterDialog& d = open();
    EXPECT_FALSE(d.btn_submit->isEnabled());
    EXPECT_FALSE(d.btn_refresh_captcha->isEnabled());
    EXPECT_EQ(d.lbl_captcha->text(), QStringLiteral("待获取"));
    EXPECT_TRUE(d._invitation_row_wrap->isVisible());
    EXPECT_TRUE(d.btn_recover->isVisible());
    ASSERT_TRUE(idle());
    EXPECT_FALSE(d._invitation_row_wrap->isVisible());
    EXPECT_EQ(d.lbl_hint->text(), QStringLiteral("请填写客户信息。\n注册成功后将获得授权码，可用于登录。"));
    EXPECT_TRUE(d.btn_submit->isEnabled());

    fill(QString(), QStringLiteral("店"), QStringLiteral("boss"), QStringLiteral("123456"));
    ASSERT_TRUE(pump_until([&] { return d._captcha_loaded; }));
    const auto reqs = net.server.requests("register_captcha.php");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query, "machine_code=" + kMachine.toStdString());
    EXPECT_EQ(reqs[1].query, "");
    EXPECT_EQ(reqs[0].path, "/api/desktop/register_captcha.php");
}

TEST_F(RegisterTest, TheCaptchaIsRequestedWhenTheFieldsBecomeCompleteAndDroppedWhenNot) {
    net.model.with([](auto& s) { s.invitation_required = true; });
    RegisterDialog& d = open();
    ASSERT_TRUE(idle());
    struct Step {
        const char* name;
        std::function<void()> edit;
        bool complete;
    } steps[] = {
        {"name, admin and a 5-character password: not yet", [&] { fill(QString(), "店", "boss", "12345"); }, false},
        {"six code points, one an emoji", [&] { d.edit_password->setText(QStringLiteral("1234\U0001F600x")); }, false},
        {"the invitation completes it", [&] { d.edit_invitation->setText(QStringLiteral("INV2026")); }, true},
        {"a blank name breaks it", [&] { d.edit_tenant_name->setText(QStringLiteral("  ")); }, false},
        {"completing again", [&] { d.edit_tenant_name->setText(QStringLiteral("店")); }, true},
    };
    // "1234😀x" is 6 code points but 7 UTF-16 units; "12345" is 5.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const std::size_t before = net.count("register_captcha.php");
        s.edit();
        if (s.complete) {
            ASSERT_TRUE(pump_until([&] { return d._captcha_loaded; }));
            EXPECT_EQ(net.count("register_captcha.php"), before + 1);
            EXPECT_FALSE(d.lbl_captcha->pixmap().isNull());
            EXPECT_TRUE(d.edit_captcha->isEnabled());
            EXPECT_TRUE(d.btn_refresh_captcha->isEnabled());
            d.edit_captcha->setText(QStringLiteral("ab"));
        } else {
            pump_for(milliseconds(50));
            EXPECT_EQ(net.count("register_captcha.php"), before);
            EXPECT_FALSE(d._captcha_loaded);
            EXPECT_EQ(d.lbl_captcha->text(), QStringLiteral("待获取"));
            EXPECT_EQ(d.edit_captcha->text(), QString());
            EXPECT_FALSE(d.edit_captcha->isEnabled());
            EXPECT_FALSE(d.btn_refresh_captcha->isEnabled());
        }
    }
    // The 5-character password did not count: the request came with the invitation.
    EXPECT_EQ(d._captcha_token.isEmpty(), false);
}

TEST_F(RegisterTest, OnlyADataAddressOfAnImageBecomesThePicture) {
    struct Case {
        const char* name;
        std::string source;
        bool picture;
    } cases[] = {
        {"a PNG data address", testdouble::FakeAccountModel::captcha_data_url(), true},
        {"markup naming a local file", "<img src=\"file:///etc/hostname\">", false},
        {"a file address", "file:///etc/hostname", false},
        {"a data address that is no image", "data:text/html;base64,PGI+eDwvYj4=", false},
        {"an image address whose bytes are no picture", "data:image/png;base64,AAAA", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(register_dialog::_captcha_pixmap(QString::fromStdString(c.source)).has_value(), c.picture);
    }
    net.server.reply("GET", "register_captcha.php",
                     testdouble::Reply::ok({{"captcha_token", "t9"}, {"captcha_image", "<b>x</b>"}}));
    RegisterDialog& d = open();
    ASSERT_TRUE(idle());
    fill(QStringLiteral("INV2026"), QStringLiteral("店"), QStringLiteral("boss"), QStringLiteral("123456"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(d.lbl_captcha->text(), QStringLiteral("加载失败"));
    EXPECT_EQ(d.lbl_captcha->textFormat(), Qt::PlainText);
    EXPECT_FALSE(d._captcha_loaded);
    EXPECT_EQ(d._captcha_token, QStringLiteral("t9"));
    EXPECT_FALSE(d.edit_captcha->isEnabled());
}

TEST_F(RegisterTest, RateLimitedIsStickyOnlyWhenCoded) {
    struct Case {
        const char* name;
        std::string mode;
        bool sticky;
    } cases[] = {{"HTTP error with the code", "coded", true}, {"success false without a code", "plain", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net.model.with([](auto& s) { s = {}; });
        RegisterDialog& d = open();
        ASSERT_TRUE(idle());
        net.model.with([&](auto& s) { s.captcha_rate_limit = c.mode; });
        fill(QString(), QStringLiteral("店"), QStringLiteral("boss"), QStringLiteral("123456"));
        ASSERT_TRUE(idle());
        EXPECT_EQ(d.lbl_status->text(), QStringLiteral("操作过于频繁，请稍后再试"));
        EXPECT_EQ(d._rate_limited, c.sticky);
        EXPECT_EQ(d.btn_submit->isEnabled(), !c.sticky);
        EXPECT_EQ(d.btn_refresh_captcha->isEnabled(), !c.sticky);
        const std::size_t before = net.count("register_captcha.php");
        d.edit_admin->setText(QStringLiteral("boss2"));
        pump_for(milliseconds(50));
        EXPECT_EQ(net.count("register_captcha.php") > before, !c.sticky);
        ASSERT_TRUE(idle());
        // Showing it again lifts the limit.
        net.model.with([](auto& s) { s.captcha_rate_limit.clear(); });
        d.show_register(&host);
        EXPECT_FALSE(d._rate_limited);
        ASSERT_TRUE(idle());
    }
}

TEST_F(RegisterTest, ChecksBeforeTheSignUpInOrder) {
    net.model.with([](auto& s) { s.invitation_required = true; });
    RegisterDialog& d = open();
    ASSERT_TRUE(idle());
    struct Case {
        const char* name;
        QString inv, name_, admin, password, captcha;
        QString want;
    } cases[] = {
        {"invitation", "", "店", "boss", "123456", "x", "请输入邀请码"},
        {"blank customer name", "INV2026", "   ", "boss", "123456", "x", "请输入客户名称"},
        {"administrator", "INV2026", "店", " ", "123456", "x", "请输入管理员用户名"},
        {"five code points with an emoji", "INV2026", "店", "boss", QStringLiteral("12\U0001F600\U0001F600x"), "x",
         "密码至少 6 位"},
        {"captcha", "INV2026", "店", "boss", " 12345", " ", "请输入验证码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.inv, c.name_, c.admin, c.password);
        ASSERT_TRUE(idle());
        d.edit_captcha->setText(c.captcha);
        const std::size_t before = net.count("register.php");
        QTest::mouseClick(d.btn_submit, Qt::LeftButton);
        EXPECT_EQ(d.lbl_status->text(), c.want);
        EXPECT_EQ(d.lbl_status->styleSheet(), QStringLiteral("color: #dc2626; font-size: 9pt;"));
        EXPECT_EQ(net.count("register.php"), before);
    }
}

TEST_F(RegisterTest, ASignUpSendsItsKeysInOrderShowsTheResultAndHandsTheTenantOver) {
    RegisterDialog& d = open();
    ASSERT_TRUE(idle());
    fill(QStringLiteral(" INV2026 "), QStringLiteral(" 新店 "), QStringLiteral(" amy "), QStringLiteral(" pass1 "));
    ASSERT_TRUE(pump_until([&] { return d._captcha_loaded; }));
    d.edit_captcha->setText(QStringLiteral(" 7k3p "));
    ModalAnswers answers;
    answers.click(QStringLiteral("我已保存"));
    QTest::keyClick(d.edit_captcha, Qt::Key_Return);
    EXPECT_EQ(d.lbl_status->text(), QStringLiteral("注册中…"));
    QTest::keyClick(d.edit_captcha, Qt::Key_Return);  // busy: nothing
    ASSERT_TRUE(pump_until([&] { return !handed.empty(); }));
    const auto reqs = net.server.requests("register.php");
    ASSERT_EQ(reqs.size(), 1u);
    const Json body = reqs[0].json();
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"tenant_name", "admin_username", "password", "captcha_token",
                                              "captcha_code", "machine_code", "invitation_code"}));
    EXPECT_EQ(body["tenant_name"], "新店");
    EXPECT_EQ(body["password"], " pass1 ");
    EXPECT_EQ(body["captcha_code"], "7k3p");
    EXPECT_EQ(body["invitation_code"], "INV2026");
    EXPECT_EQ(body["machine_code"], kMachine.toStdString());
    ASSERT_EQ(answers.seen.size(), 1u);
    const auto tenant = net.model.tenants().back();
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("授权码：") + QString::fromStdString(tenant.license_code) +
                                         QStringLiteral("\n客户名称：新店\n登录用户名：amy\n您的邀请码：") +
                                         QString::fromStdString(tenant.invitation_code) +
                                         QStringLiteral("（可分享给他人注册）")));
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0]["license_code"], tenant.license_code);
    EXPECT_FALSE(d.isVisible());
}

TEST_F(RegisterTest, AFailedSignUpReloadsTheCaptchaUnlessRateLimited) {
    struct Case {
        const char* name;
        std::string limit;
        bool reload;
    } cases[] = {{"a wrong captcha", "", true}, {"rate limited", "coded", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net.model.with([](auto& s) { s = {}; });
        RegisterDialog& d = open();
        ASSERT_TRUE(idle());
        fill(QStringLiteral("INV2026"), QStringLiteral("店"), QStringLiteral("amy"), QStringLiteral("123456"));
        ASSERT_TRUE(pump_until([&] { return d._captcha_loaded; }));
        net.model.with([&](auto& s) { s.register_rate_limit = c.limit; });
        d.edit_captcha->setText(QStringLiteral("zzzz"));
        const std::size_t captchas = net.count("register_captcha.php");
        QTest::mouseClick(d.btn_submit, Qt::LeftButton);
        ASSERT_TRUE(pump_until([&] { return net.count("register.php") >= 1 && !d._busy; }));
        ASSERT_TRUE(idle());
        EXPECT_EQ(d.lbl_status->text(), c.reload ? QStringLiteral("验证码错误") : QStringLiteral("操作过于频繁，请稍后再试"));
        EXPECT_EQ(d.edit_captcha->text(), QString());
        EXPECT_EQ(net.count("register_captcha.php") > captchas, c.reload);
        EXPECT_EQ(d.btn_submit->isEnabled(), c.reload);
        net.server.clear_requests();
    }
}

TEST_F(RegisterTest, RecoveryTexts) {
    const Json one = Json::parse(R"([{"license_code":"A1","tenant_name":"甲","admin_username":"amy","invitation_code":0}])");
    EXPECT_EQ(register_dialog::_format_recovery_message(one), QStringLiteral("授权码：A1\n客户名称：甲\n登录用户名：amy"));
    const Json two = Json::parse(R"([{"license_code":"A1","tenant_name":"甲","admin_username":"amy","invitation_code":"I1"},
                                     {"license_code":"B2","tenant_name":null,"admin_username":7}])");
    EXPECT_EQ(register_dialog::_format_recovery_message(two),
              QStringLiteral("账号 1：\n授权码：A1\n客户名称：甲\n登录用户名：amy\n您的邀请码：I1\n\n"
                             "账号 2：\n授权码：B2\n客户名称：\n登录用户名：7"));
}

TEST_F(RegisterTest, RecoveryOfThreeTenantsHandsEachOverInOrderThenHides) {
    net.model.add_tenant("A1", "甲", "amy", "pw1", kMachine.toStdString());
    net.model.add_tenant("B2", "乙", "bob", "pw2", "another-computer");
    net.model.add_tenant("C3", "丙", "cat", "pw3", kMachine.toStdString());
    net.model.add_tenant("D4", "丁", "dan", "pw4", kMachine.toStdString());
    RegisterDialog& d = open();
    ASSERT_TRUE(idle());
    ModalAnswers answers;
    answers.push([&](QDialog* panel) {
        EXPECT_TRUE(button_with_text(panel, QStringLiteral("忘记密码？")));
        EXPECT_TRUE(handed.empty());  // after the panel, not before
        QTest::mouseClick(button_with_text(panel, QStringLiteral("我已保存")), Qt::LeftButton);
    });
    QTest::mouseClick(d.btn_recover, Qt::LeftButton);
    EXPECT_EQ(d.lbl_status->text(), QStringLiteral("正在查询本机注册记录…"));
    ASSERT_TRUE(pump_until([&] { return handed.size() == 3; }));
    EXPECT_EQ(handed[0]["license_code"], "A1");
    EXPECT_EQ(handed[1]["license_code"], "C3");
    EXPECT_EQ(handed[2]["license_code"], "D4");
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("账号 3：\n授权码：D4\n客户名称：丁\n登录用户名：dan")));
    EXPECT_EQ(net.server.requests("register_recover.php").at(0).json(), Json({{"machine_code", kMachine.toStdString()}}));
    EXPECT_FALSE(d.isVisible());
}

TEST_F(RegisterTest, RecoveryFindingNothingKeepsThePanelOpen) {
    RegisterDialog& d = open();
    ASSERT_TRUE(idle());
    QTest::mouseClick(d.btn_recover, Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(d.lbl_status->text(), QStringLiteral("未找到注册记录"));
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(handed.empty());
}

TEST_F(RegisterTest, TheLoginWindowTakesRecoveredTenantsOver) {
    net.model.add_tenant("A1", "甲", "amy", "pw1", "");
    write_file(config::CONFIG_FILE(), R"({"remembered_usernames_by_license":{"B2":["x","bob"]}})");
    LoginDialog login;
    login.window->show();
    login._on_register_success(Json::parse(R"({"license_code":"a1","tenant_name":" 甲 ","admin_username":"amy"})"));
    login._on_register_success(Json::parse(R"({"license_code":"b2","tenant_name":"乙","admin_username":"bob"})"));
    login._on_register_success(Json::object());
    const Json cfg = config::load_config();
    EXPECT_EQ(cfg["remembered_tenants"], Json::parse(R"([{"code":"B2","name":"乙"},{"code":"A1","name":"甲"}])"));
    EXPECT_EQ(cfg["remembered_usernames_by_license"], Json::parse(R"({"B2":["x","bob"],"A1":["amy"]})"));
    EXPECT_EQ(cfg["last_username_by_license"], Json::parse(R"({"A1":"amy","B2":"bob"})"));
    EXPECT_EQ(cfg["last_license_code"], "B2");
    EXPECT_EQ(login.combo_license_code->currentText(), QStringLiteral("B2【乙】"));
    EXPECT_EQ(login.combo_username->currentText(), QStringLiteral("bob"));
    EXPECT_EQ(login.edit_password->text(), QString());
    EXPECT_EQ(login.window->focusWidget(), login.edit_password);
    EXPECT_EQ(login.label_status->text(), QStringLiteral("注册成功，请登录"));
    EXPECT_EQ(login.label_status->styleSheet(), QStringLiteral("color: #2563eb;"));
}

// Sign-up and recovery replies that cannot be read, through the sign-up
// dialog of a login window as the program opens it: the dialog says
// "响应格式错误" in red and stays open, no result panel shows, and the login
// window's tenants and their memory stay as they were. The same recovery
// readable afterwards adds its tenant.
TEST_F(RegisterTest, UnreadableTenantRepliesFailAndAddNoTenantToTheLogin) {
    const Json good = Json::parse(R"({"tenant_id":7,"license_code":"Z9","tenant_name":"丙","admin_username":"cat"})");
    auto with = [&](const char* key, const Json& v) {
        Json t = good;
        if (v.is_discarded())
            t.erase(key);
        else
            t[key] = v;
        return t;
    };
    const Json gone = Json(Json::value_t::discarded);
    struct Case {
        const char* name;
        const char* endpoint;  // "register_recover.php": the recovery; "register.php": a sign-up
        Json reply;
    };
    const std::vector<Case> cases = {
        {"recovery: list as a record", "register_recover.php", {{"success", true}, {"tenants", {{"rows", Json::array({good})}}}}},
        {"recovery: list as a text", "register_recover.php", {{"success", true}, {"tenants", "Z9"}}},
        {"recovery: id as a word", "register_recover.php", {{"success", true}, {"tenants", Json::array({with("tenant_id", "第一")})}}},
        {"recovery: id missing", "register_recover.php", {{"success", true}, {"tenants", Json::array({with("tenant_id", gone)})}}},
        {"recovery: code as a list", "register_recover.php",
         {{"success", true}, {"tenants", Json::array({with("license_code", Json::array({"Z9"}))})}}},
        {"recovery: the one tenant as a list", "register_recover.php", {{"success", true}, {"tenant", Json::array({good})}}},
        {"sign-up: tenant as a list", "register.php", {{"success", true}, {"tenant", Json::array({good})}}},
        {"sign-up: tenant as a text", "register.php", {{"success", true}, {"tenant", "Z9"}}},
        {"sign-up: code as a list", "register.php", {{"success", true}, {"tenant", with("license_code", Json::array({"Z9"}))}}},
        {"sign-up: name as a record", "register.php", {{"success", true}, {"tenant", with("tenant_name", {{"zh", "丙"}})}}},
    };
    const std::string remembered = R"({"remembered_tenants":[{"code":"A1","name":"甲"}],"last_license_code":"A1"})";
    auto combo_items = [](const LoginDialog& l) {
        QStringList out;
        for (int i = 0; i < l.combo_license_code->count(); ++i) out << l.combo_license_code->itemText(i);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(config::CONFIG_FILE(), remembered);
        LoginDialog login;
        login.window->show();
        const QStringList before = combo_items(login);
        ASSERT_EQ(before, QStringList{QStringLiteral("A1【甲】")});
        login._open_register_dialog();
        RegisterDialog& d = *login._register_popup;
        ASSERT_TRUE(pump_until([&] { return !d._busy; }));
        net.server.reply("POST", c.endpoint, testdouble::Reply::json(c.reply));
        ModalAnswers none;  // a result panel would be unexpected
        if (std::string(c.endpoint) == "register.php") {
            d.edit_invitation->setText(QStringLiteral("INV2026"));
            d.edit_tenant_name->setText(QStringLiteral("丙"));
            d.edit_admin->setText(QStringLiteral("cat"));
            d.edit_password->setText(QStringLiteral("123456"));
            ASSERT_TRUE(pump_until([&] { return d._captcha_loaded; }));
            d.edit_captcha->setText(QStringLiteral("7k3p"));
            QTest::mouseClick(d.btn_submit, Qt::LeftButton);
        } else {
            QTest::mouseClick(d.btn_recover, Qt::LeftButton);
        }
        ASSERT_TRUE(pump_until([&] { return net.count(c.endpoint) >= 1 && !d._busy; }));
        EXPECT_EQ(d.lbl_status->text(), QStringLiteral("响应格式错误"));
        EXPECT_EQ(d.lbl_status->styleSheet(), QStringLiteral("color: #dc2626; font-size: 9pt;"));
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(none.seen.empty());
        EXPECT_EQ(combo_items(login), before);
        EXPECT_EQ(config::load_config()["remembered_tenants"], Json::parse(R"([{"code":"A1","name":"甲"}])"));
        EXPECT_EQ(login.label_status->text(), QString());
        net.server.clear_requests();
    }

    // Readable, the same recovery hands its tenant over to the login window.
    write_file(config::CONFIG_FILE(), remembered);
    LoginDialog login;
    login.window->show();
    login._open_register_dialog();
    RegisterDialog& d = *login._register_popup;
    ASSERT_TRUE(pump_until([&] { return !d._busy; }));
    net.server.reply("POST", "register_recover.php", testdouble::Reply::json({{"success", true}, {"tenants", Json::array({good})}}));
    ModalAnswers answers;
    answers.click(QStringLiteral("我已保存"));
    QTest::mouseClick(d.btn_recover, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return combo_items(login).size() == 2; }));
    EXPECT_EQ(combo_items(login), (QStringList{QStringLiteral("Z9【丙】"), QStringLiteral("A1【甲】")}));
    EXPECT_EQ(login.label_status->text(), QStringLiteral("注册成功，请登录"));
}

struct ResetTest : ::testing::Test {
    AccountDouble net;
    QWidget host;
    std::unique_ptr<ResetRegistrationPasswordDialog> dlg;
    ResetRegistrationPasswordDialog& open(const char* tenants) {
        dlg = std::make_unique<ResetRegistrationPasswordDialog>(&host);
        dlg->_fill(Json::parse(tenants), QString::fromStdString(net.server.api_base()), kMachine);
        dlg->show();
        return *dlg;
    }
};

TEST_F(ResetTest, ChooserLabelsAndVisibility) {
    ResetRegistrationPasswordDialog& d = open(R"([{"tenant_id":5,"tenant_name":"甲","admin_username":"amy"},
        {"tenant_id":"6","tenant_name":"","admin_username":"bob"},{"tenant_name":"丙"},{},"not a map"])");
    QStringList labels;
    for (int i = 0; i < d._account_combo->count(); ++i) labels << d._account_combo->itemText(i);
    EXPECT_EQ(labels, (QStringList{"甲（amy）", "bob", "丙（）", "账号"}));
    EXPECT_TRUE(d._account_combo->isVisible());
    EXPECT_EQ(d._selected_tenant_id(), 5);
    d._account_combo->setCurrentIndex(1);
    EXPECT_EQ(d._selected_tenant_id(), 6);
    open(R"([{"tenant_id":9,"tenant_name":"甲","admin_username":"amy"}])");
    EXPECT_FALSE(dlg->_account_combo->isVisible());
    EXPECT_FALSE(dlg->_account_label->isVisible());
}

// More accounts than the box offers: the first ones, the rest counted, a
// search over all of them (on a worker) that keeps the account chosen when
// it lists it; a long name shows its start, the whole in the tool tip; the
// entry chosen sends its own id.
TEST_F(ResetTest, ALongListOffersItsFirstAccountsAndTheSearchReachesEveryOne) {
    using reset_registration_password::ACCOUNTS_OFFERED;
    const int n = int(ACCOUNTS_OFFERED) + 50;
    std::string long_name = "长名";
    while (long_name.size() < 900) long_name += "店";  // 300 code points
    Json tenants = Json::array();
    for (int i = 1; i <= n; ++i)
        tenants.push_back({{"tenant_id", i}, {"tenant_name", i == 2 ? long_name : "门店" + std::to_string(i)},
                           {"admin_username", "a" + std::to_string(i)}});
    const long long id = net.model.add_tenant("A1", "门店149", "a149", "old", kMachine.toStdString());
    tenants[148]["tenant_id"] = id;
    ResetRegistrationPasswordDialog& d = open(tenants.dump().c_str());
    QComboBox* box = d._account_combo;
    ASSERT_TRUE(pump_until([&] { return box->count() > 0; }));
    EXPECT_EQ(box->count(), int(ACCOUNTS_OFFERED));
    EXPECT_TRUE(d._account_search->isVisible());
    EXPECT_TRUE(d._account_rest->isVisible());
    EXPECT_EQ(d._account_rest->text(), QStringLiteral("另有 50 项未显示"));
    EXPECT_EQ(d._selected_tenant_id(), 1);
    const QString whole = QString::fromStdString(long_name) + QStringLiteral("（a2）");
    EXPECT_TRUE(box->itemText(1).endsWith(QStringLiteral("…")));
    EXPECT_LE(box->itemText(1).size(), reply_bounds::CELL_CHARS + 1);
    EXPECT_EQ(plain_tool_tip::plain_of(box->itemData(1, Qt::ToolTipRole).toString()), whole);
    box->setCurrentIndex(1);
    EXPECT_EQ(plain_tool_tip::plain_of(box->toolTip()), whole);
    // The box never grows with the names.
    EXPECT_LE(d.width(), 600);

    box->setCurrentIndex(5);  // 门店6
    struct Search {
        QString query;
        int entries;
        long long chosen;  // after the search
    } searches[] = {
        {QStringLiteral("门店6"), 11, 6},       // 6, 60..69: the choice stays
        {QStringLiteral(" A14 "), 11, 14},      // trimmed, any case; 6 is gone: the first found
        {QStringLiteral("门店149"), 1, id},
    };
    for (const Search& q : searches) {
        SCOPED_TRACE(q.query.toStdString());
        d._account_search->setText(q.query);
        ASSERT_TRUE(pump_until([&] { return !d._searches.loading() && box->count() == q.entries; }));
        EXPECT_EQ(d._selected_tenant_id(), q.chosen);
        EXPECT_FALSE(d._account_rest->isVisible());
    }
    // The one found is the one reset.
    ModalAnswers answers;
    answers.click(QStringLiteral("确定"));
    d.edit_password->setText(QStringLiteral("123456"));
    d.edit_password2->setText(QStringLiteral("123456"));
    QTest::mouseClick(d.btn_ok, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return net.count("register_reset_password.php") == 1; }));
    EXPECT_EQ(net.server.requests("register_reset_password.php").at(0).json().at("tenant_id"), id);

    // Nothing found: nothing chosen, nothing sent.
    ASSERT_TRUE(pump_until([&] { return !d._busy; }));
    d.show();
    d._account_search->setText(QStringLiteral("没有这个"));
    ASSERT_TRUE(pump_until([&] { return !d._searches.loading() && box->count() == 0; }));
    EXPECT_EQ(d._selected_tenant_id(), 0);
    QTest::mouseClick(d.btn_ok, Qt::LeftButton);
    EXPECT_EQ(d.lbl_status->text(), QStringLiteral("请选择要重置的账号"));
    EXPECT_EQ(net.count("register_reset_password.php"), 1u);

    // A list the box holds whole shows no search.
    open(R"([{"tenant_id":5,"tenant_name":"甲"},{"tenant_id":6,"tenant_name":"乙"}])");
    EXPECT_EQ(dlg->_account_combo->count(), 2);
    EXPECT_FALSE(dlg->_account_search->isVisible());
    EXPECT_FALSE(dlg->_account_rest->isVisible());
}

TEST_F(ResetTest, ChecksInOrderThenTheDangerConfirmationThenTheRequest) {
    const long long id = net.model.add_tenant("A1", "甲", "amy", "old", kMachine.toStdString());
    const std::string tenants = "[{\"tenant_id\":" + std::to_string(id) + ",\"tenant_name\":\"甲\"},{\"tenant_id\":0}]";
    ResetRegistrationPasswordDialog& d = open(tenants.c_str());
    struct Case {
        const char* name;
        QString pw, again;
        int row;
        QString want;
    } cases[] = {
        {"five code points with an emoji", QStringLiteral("abc\U0001F600d"), "x", 0, "新密码至少 6 位"},
        {"fifty-one", QString(51, QLatin1Char('a')), QString(51, QLatin1Char('a')), 0, "新密码不能超过 50 位"},
        {"repetition differs", "123456", "123457", 1, "两次输入的密码不一致"},
        {"a tenant without an id", " 23456", " 23456", 1, "请选择要重置的账号"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.edit_password->setText(c.pw);
        d.edit_password2->setText(c.again);
        d._account_combo->setCurrentIndex(c.row);
        QTest::mouseClick(d.btn_ok, Qt::LeftButton);
        EXPECT_EQ(d.lbl_status->text(), c.want);
    }
    EXPECT_EQ(net.count("register_reset_password.php"), 0u);

    ModalAnswers answers;
    answers.click(QStringLiteral("取消"));
    d._account_combo->setCurrentIndex(0);
    const QString fifty(50, QLatin1Char('p'));
    d.edit_password->setText(fifty);
    d.edit_password2->setText(fifty);
    QTest::keyClick(d.edit_password2, Qt::Key_Return);
    EXPECT_TRUE(answers.seen.at(0).contains(QStringLiteral("危险操作")));
    EXPECT_EQ(d.lbl_status->text(), QStringLiteral("请选择要重置的账号"));  // kept after declining
    EXPECT_EQ(net.count("register_reset_password.php"), 0u);

    answers.click(QStringLiteral("确定"));
    QTest::mouseClick(d.btn_ok, Qt::LeftButton);
    EXPECT_EQ(d.lbl_status->text(), QString());
    EXPECT_FALSE(d.btn_ok->isEnabled());
    ASSERT_TRUE(pump_until([&] { return !d.isVisible(); }));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const Json body = net.server.requests("register_reset_password.php").at(0).json();
    EXPECT_EQ(body.dump(), Json({{"machine_code", kMachine.toStdString()}, {"tenant_id", id}, {"password", fifty.toStdString()}}).dump());
    EXPECT_EQ(net.model.tenants().back().passwords.at("amy"), fifty.toStdString());
    ASSERT_TRUE(FloatingTip::_active);
    EXPECT_TRUE(panel_text(FloatingTip::_active).contains(QStringLiteral("密码已重置，业务数据已清空")));
}

TEST_F(ResetTest, ARefusalKeepsThePanelAndBothPasswords) {
    ResetRegistrationPasswordDialog& d = open(R"([{"tenant_id":999}])");
    ModalAnswers answers;
    answers.click(QStringLiteral("确定"));
    d.edit_password->setText(QStringLiteral("123456"));
    d.edit_password2->setText(QStringLiteral("123456"));
    QTest::mouseClick(d.btn_ok, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !d._busy; }));
    EXPECT_EQ(d.lbl_status->text(), QStringLiteral("账号不存在"));
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.btn_ok->isEnabled());
    EXPECT_EQ(d.edit_password2->text(), QStringLiteral("123456"));
}

}  // namespace
