// The login window with real widgets and events against the account model
// of the test double on 127.0.0.1.
#include "ui/login/login_window.h"

#include "app/config.h"
#include "services/api_worker.h"
#include "platform/key_protector.h"
#include "platform/machine_code.h"
#include "tests/ui/support_login_fixture.h"
#include "ui/panels/floating_message.h"
#include "ui/update/update_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QMenu>
#include <QShortcut>
#include "app/app_paths.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using namespace testsupport;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

namespace {

// Writes the text as it stands, without going through the config module. The tests call it before
// open(), so the window starts with these entries.
void write_config(const char* json) { write_file(config::CONFIG_FILE(), json); }

Json saved_config() { return config::load_config(); }

// Gives each test its own account double and login window. net is declared first and so outlives
// dlg, and TearDown closes the window while the double is still there.
struct LoginWindowTest : ::testing::Test {
    AccountDouble net;
    std::unique_ptr<LoginDialog> dlg;

    // The one account of these tests; a login with other values is expected to fail.
    void SetUp() override { net.model.add_tenant("AB12", "一号店", "boss", "secret1"); }
    void TearDown() override { dlg.reset(); }
    // The returned reference is valid until dlg is reset or open() is called again. A second call
    // would build the new window before destroying the old one, so the loops reset dlg at the end
    // of a row.
    LoginDialog& open() {
        dlg = std::make_unique<LoginDialog>();
        dlg->window->show();
        return *dlg;
    }
    // Sets the texts without key events. The code still passes through the box's normalising, so
    // "ab-12" is sent as "AB12".
    void fill(const QString& code, const QString& user, const QString& password) {
        dlg->combo_license_code->lineEdit()->setText(code);
        dlg->combo_username->setEditText(user);
        dlg->edit_password->setText(password);
    }
    // Runs events until f holds or the time is up. The result tells which, so callers have to
    // check it.
    bool wait(const std::function<bool()>& f, milliseconds bound = milliseconds(8000)) { return pump_until(f, bound); }
    QString status() const { return dlg->label_status->text(); }
    QString status_style() const { return dlg->label_status->styleSheet(); }
};

// Each row is a stored configuration with the boxes and the focus it must lead to. In the second
// row "zz-9" becomes ZZ9 and is put before the remembered tenant; with no user known for it, the
// focus goes to the user box.
TEST_F(LoginWindowTest, BoxesAndFocusFollowTheRememberedEntries) {
    struct Case {
        const char* name;
        const char* cfg;
        QString code_text;
        QStringList codes;
        QString user_text;
        const char* focus;
    } cases[] = {
        {"nothing remembered: both empty, the tenant box", "{}", "", {}, "", "license"},
        {"a last code not remembered comes first, current; its user is missing",
         R"({"remembered_tenants":[{"code":"B2","name":"乙"}],"last_license_code":"zz-9"})", "ZZ9",
         {"ZZ9", "B2【乙】"}, "", "user"},
        {"tenants without a last code: the newest, with its last user",
         R"({"remembered_tenants":[{"code":"AB12","name":"一号店"},{"code":"B2","name":""}],
             "remembered_usernames_by_license":{"AB12":["amy","boss"]},"last_username_by_license":{"AB12":"boss"}})",
         "AB12【一号店】", {"AB12【一号店】", "B2"}, "boss", "password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_config(c.cfg);
        LoginDialog& d = open();
        QStringList codes;
        // Reads the rows as displayed, so a tenant with a name appears as "B2【乙】" and one without
        // as the bare code.
        for (int i = 0; i < d.combo_license_code->count(); ++i) codes << d.combo_license_code->itemText(i);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(d.combo_license_code->currentText(), c.code_text);
        EXPECT_EQ(d.combo_username->currentText(), c.user_text);
        QWidget* want = std::string(c.focus) == "license" ? static_cast<QWidget*>(d.combo_license_code)
                        : std::string(c.focus) == "user"  ? static_cast<QWidget*>(d.combo_username)
                                                          : static_cast<QWidget*>(d.edit_password);
        QWidget* got = d.window->focusWidget();
        // An editable combo box can hand its focus to the line edit inside it, so a focused child
        // of the wanted box counts too.
        EXPECT_TRUE(got == want || (got && got->parentWidget() == want)) << (got ? got->objectName().toStdString() : "none");
        EXPECT_FALSE(d.edit_api->isVisibleTo(d.window));
        EXPECT_FALSE(d.label_api->isVisibleTo(d.window));
        EXPECT_EQ(d.window->windowTitle(), QStringLiteral("Tallimer助手 beta - 登录"));
        // Closes the window before the next row writes its configuration.
        dlg.reset();
    }
}

TEST_F(LoginWindowTest, TypedTenantCodesAreNormalisedKeepingTheCursor) {
    write_config(R"({"remembered_usernames_by_license":{"AB12":["boss"]},"last_username_by_license":{"AB12":"boss"}})");
    LoginDialog& d = open();
    QLineEdit* le = d.combo_license_code->lineEdit();
    le->setFocus();
    // The dash is dropped and the letters are raised, so four keys leave three characters and the
    // cursor at 3.
    QTest::keyClicks(le, QStringLiteral("ab-1"));
    EXPECT_EQ(le->text(), QStringLiteral("AB1"));
    EXPECT_EQ(le->cursorPosition(), 3);
    // AB1 is not a remembered code, so no names are offered yet; the next key completes AB12.
    EXPECT_EQ(d.combo_username->count(), 0);
    QTest::keyClick(le, Qt::Key_2);
    EXPECT_EQ(le->text(), QStringLiteral("AB12"));
    // The tenant's last user arrives as soon as the code is complete.
    EXPECT_EQ(d.combo_username->currentText(), QStringLiteral("boss"));

    // From A|B12 the space moves the cursor to 2 and is then removed. The x goes in at 2, giving
    // ABX12 with the cursor at 3.
    le->setCursorPosition(1);
    // The space vanishes but the cursor keeps its place after it, so the
    // next letter lands one further on.
    QTest::keyClicks(le, QStringLiteral(" x"));
    EXPECT_EQ(le->text(), QStringLiteral("ABX12"));
    EXPECT_EQ(le->cursorPosition(), 3);
    le->selectAll();
    QTest::keyClicks(le, QStringLiteral("q"));
    // The four inserted characters are all dropped, so the cursor must fall back from 5 to 1, the
    // length of the remaining text.
    le->insert(QStringLiteral("--  "));
    EXPECT_EQ(le->text(), QStringLiteral("Q"));
    EXPECT_EQ(le->cursorPosition(), 1);
}

TEST_F(LoginWindowTest, UserNameBoxFollowsTheTenantCode) {
    write_config(R"({"remembered_tenants":[{"code":"A1","name":"甲"},{"code":"B2","name":""},{"code":"C3","name":""}],
                     "remembered_usernames_by_license":{"A1":["x","y"],"B2":["z"]},
                     "last_username_by_license":{"A1":"ghost","B2":"z"},"last_license_code":"A1"})");
    LoginDialog& d = open();
    // Lists the names as offered, apart from the text being edited, because the two can differ.
    auto names = [&] {
        QStringList out;
        for (int i = 0; i < d.combo_username->count(); ++i) out << d.combo_username->itemText(i);
        return out;
    };
    // The last user "ghost" is missing from the remembered names and is therefore put in front of
    // them.
    EXPECT_EQ(names(), (QStringList{"ghost", "x", "y"}));
    EXPECT_EQ(d.combo_username->currentText(), QStringLiteral("ghost"));

    // Choosing a row keeps its display text and picks that tenant's last user.
    d.combo_license_code->setCurrentIndex(1);
    // Setting the index from code does not emit activated, so the signal a user's choice would
    // send is emitted by hand.
    emit d.combo_license_code->activated(1);
    EXPECT_EQ(d.combo_license_code->currentText(), QStringLiteral("B2"));
    EXPECT_EQ(names(), QStringList{"z"});
    EXPECT_EQ(d.combo_username->currentText(), QStringLiteral("z"));

    // A code without a last user keeps the typed name.
    d.combo_username->setEditText(QStringLiteral("typed"));
    d.combo_license_code->lineEdit()->setText(QStringLiteral("C3"));
    // C3 has no names, so the list empties while the typed text stays.
    EXPECT_EQ(names(), QStringList{});
    EXPECT_EQ(d.combo_username->currentText(), QStringLiteral("typed"));
    // A code with one replaces it.
    d.combo_license_code->lineEdit()->setText(QStringLiteral("A1【甲】"));
    EXPECT_EQ(d.combo_username->currentText(), QStringLiteral("ghost"));
}

// Presses on the cross of `row` without its release reaching the list (the
// list closes under the mouse), as a real click on a cross does.
void press_cross(QComboBox* box, int row) {
    // The popup has to be open before the row's rectangle is asked for, as the list is laid out
    // for showing.
    box->showPopup();
    QAbstractItemView* view = box->view();
    const QRect r = view->visualRect(view->model()->index(row, 0));
    // Ten pixels in from the right edge lies on the cross; the position is relative to the
    // viewport, like the rectangle.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 10, r.center().y()));
}

TEST_F(LoginWindowTest, RemovingATenantAfterConfirmationForgetsItAndTheListStaysClickable) {
    write_config(R"({"remembered_tenants":[{"code":"A1","name":"甲"},{"code":"B2","name":"乙"},{"code":"C3","name":""}],
                     "remembered_usernames_by_license":{"A1":["x"],"B2":["y"]},
                     "last_username_by_license":{"A1":"x"},"last_license_code":"A1"})");
    LoginDialog& d = open();
    ModalAnswers answers;
    // The answer has to be prepared before the press, because the question opens and is closed
    // again inside press_cross.
    answers.click(QStringLiteral("取消"));
    press_cross(d.combo_license_code, 1);
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("删除授权码")));
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("确定要删除授权码「B2【乙】」吗？\n\n请自行备份授权码，谨慎操作。")));
    // Declining leaves all three rows.
    EXPECT_EQ(d.combo_license_code->count(), 3);

    answers.click(QStringLiteral("确定"));
    press_cross(d.combo_license_code, 0);
    EXPECT_EQ(d.combo_license_code->count(), 2);
    // Removing A1 clears it from the tenant list, the names and the last users, and the last code
    // moves on to B2, which took its place.
    const Json cfg = saved_config();
    EXPECT_EQ(cfg["remembered_tenants"], Json::parse(R"([{"code":"B2","name":"乙"},{"code":"C3","name":""}])"));
    EXPECT_EQ(cfg["remembered_usernames_by_license"], Json::parse(R"({"B2":["y"]})"));
    EXPECT_EQ(cfg["last_username_by_license"], Json::object());
    EXPECT_EQ(cfg["last_license_code"], "B2");
    // The row in its place became current with its names; it has no last
    // user, so the name shown before stays.
    EXPECT_EQ(d._license_code_text(), QStringLiteral("B2"));
    ASSERT_EQ(d.combo_username->count(), 1);
    EXPECT_EQ(d.combo_username->itemText(0), QStringLiteral("y"));
    EXPECT_EQ(d.combo_username->currentText(), QStringLiteral("x"));

    // The reopened list takes the next single click on a row.
    ASSERT_TRUE(d.combo_license_code->view()->isVisible());
    QAbstractItemView* view = d.combo_license_code->view();
    const QRect r = view->visualRect(view->model()->index(1, 0));
    // Ten pixels in from the left edge is clear of the cross, so this click chooses the row
    // instead of removing it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 10, r.center().y()));
    EXPECT_EQ(d.combo_license_code->currentIndex(), 1);
    EXPECT_FALSE(view->isVisible());
}

// Row 1 goes first, so row 0 is still x for the second press. Removing y leaves the shown x alone;
// removing x empties the box.
TEST_F(LoginWindowTest, RemovingAUserNameClearsItOnlyWhenShown) {
    write_config(R"({"remembered_tenants":[{"code":"A1","name":""}],"last_license_code":"A1",
                     "remembered_usernames_by_license":{"A1":["x","y"]},"last_username_by_license":{"A1":"x"}})");
    LoginDialog& d = open();
    ModalAnswers answers;
    answers.click(QStringLiteral("确定"));
    press_cross(d.combo_username, 1);  // y, not shown
    EXPECT_EQ(d.combo_username->currentText(), QStringLiteral("x"));
    answers.click(QStringLiteral("确定"));
    press_cross(d.combo_username, 0);  // x, shown
    EXPECT_EQ(d.combo_username->currentText(), QString());
    EXPECT_TRUE(answers.seen[1].contains(QStringLiteral("确定要删除已记住的用户名「x」吗？")));
    const Json cfg = saved_config();
    // With its last name gone the tenant's key disappears too, instead of keeping an empty list.
    EXPECT_EQ(cfg["remembered_usernames_by_license"], Json::object());
    EXPECT_EQ(cfg["last_username_by_license"], Json::object());
}

TEST_F(LoginWindowTest, AFailedWriteDuringARemovalKeepsTheRowAndSaysSo) {
    write_config(R"({"remembered_tenants":[{"code":"A1","name":""},{"code":"B2","name":""}]})");
    LoginDialog& d = open();
    // A folder where the file should go: the write cannot replace it.
    std::filesystem::remove(config::CONFIG_FILE());
    std::filesystem::create_directory(config::CONFIG_FILE());
    ModalAnswers answers;
    answers.click(QStringLiteral("确定"));
    press_cross(d.combo_license_code, 0);
    // The row stays because the removal could not be stored; the list must match the
    // configuration.
    EXPECT_EQ(d.combo_license_code->count(), 2);
    // Asserted, not just expected, because the next line uses the pointer.
    ASSERT_TRUE(FloatingTip::_active);
    EXPECT_TRUE(panel_text(FloatingTip::_active).contains(QStringLiteral("删除失败")));
    // Takes the folder away so that the path is free again for a normal file.
    std::filesystem::remove(config::CONFIG_FILE());
}

// The checks run in the order code, user name, password, and the first gap is the one reported.
// Return in a filled box only moves on, while in the password box it starts the login.
TEST_F(LoginWindowTest, ChecksComeInOrderAndReturnMovesOn) {
    LoginDialog& d = open();
    QTest::mouseClick(d.btn_login, Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("请输入授权码"));
    EXPECT_EQ(status_style(), QStringLiteral("color: #dc2626;"));
    QTest::keyClick(d.combo_license_code->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("请输入授权码"));
    QTest::keyClicks(d.combo_license_code->lineEdit(), QStringLiteral("ab12"));
    QTest::keyClick(d.combo_license_code->lineEdit(), Qt::Key_Return);
    // An empty status shows that Return passed the code box and cleared the earlier message.
    EXPECT_EQ(status(), QString());
    QTest::keyClick(d.combo_username->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("请输入用户名"));
    QTest::keyClicks(d.combo_username->lineEdit(), QStringLiteral("boss"));
    QTest::keyClick(d.combo_username->lineEdit(), Qt::Key_Return);
    QTest::keyClick(d.edit_password, Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("请输入密码"));
    // The missing fields were caught in the window, so no request reached the server.
    EXPECT_EQ(net.count("login.php"), 0u);
    EXPECT_TRUE(d.btn_login->isEnabled());
}

TEST_F(LoginWindowTest, ALoginSendsItsFieldsInOrderAndRemembersTheTenant) {
    // Starts from a configuration with two old top-level keys, which a successful login must
    // remove while leaving ui_scale alone.
    write_config(R"({"ui_scale":1.0,"license_code":"old9","username":"legacy"})");
    LoginDialog& d = open();
    fill(QStringLiteral("ab-12"), QStringLiteral(" boss "), QStringLiteral("secret1"));
    QTest::keyClick(d.edit_password, Qt::Key_Return);
    // Read before any events are pumped, so the text and the disabled button must be set by the
    // key press itself.
    EXPECT_EQ(status(), QStringLiteral("正在登录..."));
    EXPECT_EQ(status_style(), QStringLiteral("color: #2563eb;"));
    EXPECT_FALSE(d.btn_login->isEnabled());
    ASSERT_TRUE(wait([&] { return d.accepted(); }));

    const auto reqs = net.server.requests("login.php");
    ASSERT_EQ(reqs.size(), 1u);
    const Json body = reqs[0].json();
    std::vector<std::string> keys;
    // Json is the ordered variant, so this loop sees the keys in the order in which they were
    // sent; a sorting type would hide a changed order.
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"license_code", "username", "password", "kick_other_sessions", "machine_code"}));
    EXPECT_EQ(body["license_code"], "AB12");
    // The user name was filled in with spaces around it and must be sent without them.
    EXPECT_EQ(body["username"], "boss");
    EXPECT_EQ(body["kick_other_sessions"], false);
    // The identifier of this computer, never the machine id itself.
    const std::string raw = key_protector::Identity::current().machine_id;
    EXPECT_EQ(body["machine_code"], machine_code::current().toStdString());
    // Searches the raw body, so the id is noticed in whichever field it might appear. An empty id
    // would be found at 0 and fail the check as well.
    EXPECT_EQ(reqs[0].body.find(raw), std::string::npos);

    ASSERT_TRUE(d.result_client);
    EXPECT_TRUE(d.result_client->token().has_value());
    EXPECT_EQ((*d.result_user)["tenant_name"], "一号店");
    const Json cfg = saved_config();
    // The tenant just used comes first, with the name taken from the server's reply.
    EXPECT_EQ(cfg["remembered_tenants"][0], Json::parse(R"({"code":"AB12","name":"一号店"})"));
    EXPECT_EQ(cfg["last_username_by_license"]["AB12"], "boss");
    EXPECT_FALSE(cfg.contains("license_code"));
    EXPECT_FALSE(cfg.contains("username"));
    // The untouched setting is still the first key, so saving did not reorder the file.
    EXPECT_EQ(cfg.begin().key(), "ui_scale");
}

// A first login meets an open session and is refused; after the prompt is confirmed, a second one
// ends that session.
TEST_F(LoginWindowTest, AnotherDevicesSessionIsEndedAfterThePromptFromANewClient) {
    net.model.open_session("AB12", "boss");
    // The double then gives the number of sessions as text, and the prompt must still show it as
    // 1.
    net.model.with([](auto& s) { s.active_sessions_as_text = true; });
    LoginDialog& d = open();
    ModalAnswers answers;
    answers.click(QStringLiteral("确定"));
    fill(QStringLiteral("AB12"), QStringLiteral("boss"), QStringLiteral("secret1"));
    QTest::mouseClick(d.btn_login, Qt::LeftButton);
    ASSERT_TRUE(wait([&] { return d.accepted(); }));
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("账号已在其他设备登录")));
    EXPECT_TRUE(answers.seen[0].contains(
        QStringLiteral("该账号当前在其他设备有 1 个在线客户端。\n确认登录将踢下线其他设备，是否继续？")));
    const auto reqs = net.server.requests("login.php");
    ASSERT_EQ(reqs.size(), 2u);
    // The first request carried false here; the flag becomes true only after the confirmation,
    // with the same password sent again.
    EXPECT_EQ(reqs[1].json()["kick_other_sessions"], true);
    EXPECT_EQ(reqs[1].json()["password"], "secret1");
    // Different ports mean separate connections.
    EXPECT_NE(reqs[0].remote_port, reqs[1].remote_port);  // a client of its own
    // One session is left, and its token is the one the window hands on, so the old session is
    // gone.
    ASSERT_EQ(net.model.sessions().size(), 1u);
    EXPECT_EQ(net.model.sessions()[0].token, d.result_client->token()->toStdString());
}

// Covers the conflicts that end without a login. Each row allows a single prompt: when the
// confirmed second attempt meets a conflict again, the status line reports it and no further
// question is asked.
TEST_F(LoginWindowTest, ConflictOutcomes) {
    struct Case {
        const char* name;
        bool same_machine;
        bool kick_fails;
        QString answer;
        QString prompt_title;
        QString final_status;
    } cases[] = {
        {"declined", false, false, QStringLiteral("取消"), QStringLiteral("账号已在其他设备登录"),
         QStringLiteral("已取消登录")},
        {"a second conflict asks nothing more", false, true, QStringLiteral("确定"),
         QStringLiteral("账号已在其他设备登录"), QStringLiteral("无法结束旧会话，请稍后重试或联系管理员")},
        {"this computer's own session", true, true, QStringLiteral("确定"), QStringLiteral("本机已有登录会话"),
         QStringLiteral("无法结束旧会话，请稍后重试或联系管理员")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net.server.clear_requests();
        // The session is opened either under this computer's own code or under a foreign one, and
        // that decides which prompt title appears.
        net.model.open_session("AB12", "boss", c.same_machine ? machine_code::current().toStdString() : "elsewhere");
        net.model.with([&](auto& s) { s.kick_fails = c.kick_fails; });
        LoginDialog& d = open();
        ModalAnswers answers;
        answers.click(c.answer);
        fill(QStringLiteral("AB12"), QStringLiteral("boss"), QStringLiteral("secret1"));
        QTest::mouseClick(d.btn_login, Qt::LeftButton);
        // The button is disabled as soon as a login starts, so finding it enabled again means that
        // the attempt has ended.
        ASSERT_TRUE(wait([&] { return d.btn_login->isEnabled(); }));
        EXPECT_EQ(answers.seen.size(), 1u);
        // at() throws on an empty list, so a missing prompt fails the test instead of reading out
        // of range.
        EXPECT_TRUE(answers.seen.at(0).contains(c.prompt_title));
        EXPECT_EQ(status(), c.final_status);
        EXPECT_EQ(status_style(), QStringLiteral("color: #dc2626;"));
        EXPECT_FALSE(d.accepted());
        dlg.reset();
    }
}

// In the second row the login succeeds but its reply has no user, and the request for the user
// then fails. A session already exists on the server by that time, so the client has to end it:
// one logout.
TEST_F(LoginWindowTest, FailuresLeaveTheFormUsable) {
    struct Case {
        const char* name;
        std::function<void(testdouble::FakeAccountModel::Settings&)> set;
        QString password;
        QString want;
        int logouts;  // sessions the client ended again
    } cases[] = {
        {"wrong password", [](auto&) {}, QStringLiteral("nope"), QStringLiteral("用户名或密码错误"), 0},
        {"logged in but me failed: that session is ended", [](auto& s) {
             s.login_omits_user = true;
             s.me_fails = true;
         },
         QStringLiteral("secret1"), QStringLiteral("服务器内部错误"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net.model.with(c.set);
        // The double keeps counting across rows, so the difference is compared.
        const int before = net.model.logout_count();
        LoginDialog& d = open();
        fill(QStringLiteral("AB12"), QStringLiteral("boss"), c.password);
        QTest::mouseClick(d.btn_login, Qt::LeftButton);
        ASSERT_TRUE(wait([&] { return d.btn_login->isEnabled(); }));
        EXPECT_EQ(status(), c.want);
        // The failed password stays in the box fully selected, so typing replaces it.
        EXPECT_EQ(d.edit_password->selectedText(), c.password);
        EXPECT_FALSE(d.accepted());
        EXPECT_EQ(net.model.logout_count() - before, c.logouts);
        EXPECT_TRUE(net.model.sessions().empty());
        dlg.reset();
        // Puts the double's settings back to their defaults before the next row.
        net.model.with([](auto& s) { s = {}; });
    }
}

// The user record comes from me.php, while the flag stands beside it at the top level of the login
// reply; the result must combine both.
TEST_F(LoginWindowTest, AUserRecordFromMeAndPrivacyWipeFromTheTopLevel) {
    net.model.with([](auto& s) { s.login_omits_user = true; });
    net.server.on("POST", "login.php", [&](const testdouble::RecordedRequest& req) {
        // Lets the model answer as usual and then adds the flag to its reply, so the session and
        // the token remain real.
        testdouble::Reply r = net.model.serve("login.php", req);
        Json j = Json::parse(r.body);
        j["privacy_wipe"] = 1;
        r.body = j.dump();
        return r;
    });
    LoginDialog& d = open();
    fill(QStringLiteral("AB12"), QStringLiteral("boss"), QStringLiteral("secret1"));
    QTest::mouseClick(d.btn_login, Qt::LeftButton);
    ASSERT_TRUE(wait([&] { return d.accepted(); }));
    EXPECT_EQ(net.count("me.php"), 1u);
    EXPECT_EQ((*d.result_user)["username"], "boss");
    // The reply holds the number 1 and the result must hold a real boolean, as the two do not
    // compare equal in this JSON library.
    EXPECT_EQ((*d.result_user)["privacy_wipe"], true);
}

TEST_F(LoginWindowTest, AForcedUpdateShowsTheForcedDialogAndEndsTheProgram) {
    net.model.with([](auto& s) { s.force_update = true; });
    std::vector<int> exits;
    // Replaces the program's exit by a recorder; otherwise the forced update would end the test
    // run.
    update_dialog::set_exit_for_tests([&](int code) { exits.push_back(code); });
    LoginDialog& d = open();
    ModalAnswers answers;
    answers.click(QStringLiteral("退出"));
    fill(QStringLiteral("AB12"), QStringLiteral("boss"), QStringLiteral("secret1"));
    QTest::mouseClick(d.btn_login, Qt::LeftButton);
    ASSERT_TRUE(wait([&] { return !exits.empty(); }));
    // The recorder refers to the local vector, so it is taken out before that vector goes away.
    update_dialog::set_exit_for_tests({});
    EXPECT_EQ(exits, std::vector<int>{0});
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("9.9.9")));
    // The form shows nothing of the error.
    EXPECT_EQ(status(), QStringLiteral("正在登录..."));
    EXPECT_FALSE(d.accepted());
}

TEST_F(LoginWindowTest, ASecondLoginCannotStartWhileOneRuns) {
    // The delay keeps the first login running while the second Return is pressed.
    net.model.with([](auto& s) { s.delays["login.php"] = milliseconds(300); });
    LoginDialog& d = open();
    fill(QStringLiteral("AB12"), QStringLiteral("boss"), QStringLiteral("secret1"));
    QTest::keyClick(d.edit_password, Qt::Key_Return);
    QTest::keyClick(d.edit_password, Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return d.accepted(); }));
    // A second login, had one started, gets time to reach the server before the requests are
    // counted.
    pump_for(milliseconds(200));
    EXPECT_EQ(net.count("login.php"), 1u);
    EXPECT_EQ(net.model.sessions().size(), 1u);
}

TEST_F(LoginWindowTest, AReplyAfterTheWindowIsGoneRunsNothingAndItsSessionIsEnded) {
    net.model.with([](auto& s) { s.delays["login.php"] = milliseconds(300); });
    LoginDialog& d = open();
    fill(QStringLiteral("AB12"), QStringLiteral("boss"), QStringLiteral("secret1"));
    QTest::mouseClick(d.btn_login, Qt::LeftButton);
    // The window goes while the login is still held at the server; from here on d refers to a
    // destroyed object and must not be used.
    dlg.reset();
    // The late reply carries a new session that nobody will use, so it has to be logged out
    // although the window is gone.
    ASSERT_TRUE(wait([&] { return net.model.logout_count() == 1; }));
    EXPECT_TRUE(net.model.sessions().empty());
    // Nothing was remembered, so the success path of the window did not run.
    EXPECT_FALSE(config::load_config().contains("remembered_tenants"));
}

TEST_F(LoginWindowTest, AFailedConfigWriteStillAcceptsWithAWarning) {
    LoginDialog& d = open();
    // The folder is made after the window has read its configuration, so only the write after the
    // login fails.
    std::filesystem::create_directory(config::CONFIG_FILE());
    fill(QStringLiteral("AB12"), QStringLiteral("boss"), QStringLiteral("secret1"));
    QTest::mouseClick(d.btn_login, Qt::LeftButton);
    // The failed write costs the remembered entries but not the login itself.
    ASSERT_TRUE(wait([&] { return d.accepted(); }));
    ASSERT_TRUE(FloatingTip::_active);
    EXPECT_TRUE(panel_text(FloatingTip::_active).contains(QStringLiteral("登录信息未能保存")));
    std::filesystem::remove(config::CONFIG_FILE());
}

TEST_F(LoginWindowTest, AGuiTimerKeepsFiringDuringAStalledLogin) {
    testdouble::SilentListener stalled;
    // Redirected before the window is opened, so its requests go to the listener that gives no
    // reply.
    api_env::set_api_base_for_tests(QString::fromStdString(stalled.api_base()));
    LoginDialog& d = open();
    fill(QStringLiteral("AB12"), QStringLiteral("boss"), QStringLiteral("secret1"));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QTest::mouseClick(d.btn_login, Qt::LeftButton);
    // Ten ticks while the login still waits, however slowly this build runs.
    EXPECT_TRUE(wait([&] { return ticks >= 10; })) << ticks;
    // Still disabled, so the ticks were counted during the wait and not after a quick failure.
    EXPECT_FALSE(d.btn_login->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("正在登录..."));
    // The window is closed here because TearDown runs only after the local listener has been
    // destroyed.
    dlg.reset();
}

// The first reply is held for 400 ms and says that registration is on; the second comes at once
// and says that it is off. The older one arrives last and must not replace the newer values.
TEST_F(LoginWindowTest, OnlyTheLatestPublicConfigurationCounts) {
    std::atomic<int> calls{0};
    net.server.on("GET", "public_config.php", [&](const testdouble::RecordedRequest&) {
        const int n = ++calls;
        testdouble::Reply r = testdouble::Reply::json(
            Json{{"success", true}, {"registration_enabled", n == 1}, {"contact_us", n == 1 ? "旧" : " 新联系人 "}});
        // Only the first reply is slowed, which turns the order of arrival around.
        if (n == 1) r.delay_before_headers = milliseconds(400);
        return r;
    });
    LoginDialog& d = open();
    ASSERT_TRUE(wait([&] { return calls == 1; }));  // the first fetch is held at the double
    // Switching the environment starts the second fetch.
    d._switch_api_env(QStringLiteral("dev"));
    EXPECT_EQ(status(), QStringLiteral("已切换到开发环境"));
    EXPECT_EQ(status_style(), QStringLiteral("color: #2563eb;"));
    // The contact text was sent with a space at either end and is stored trimmed.
    ASSERT_TRUE(wait([&] { return calls == 2 && d._contact_us == QStringLiteral("新联系人"); }));
    // The first, older reply lands and is handled.
    ASSERT_TRUE(wait([] { return api_worker::live_worker_count() == 0; }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(d._contact_us, QStringLiteral("新联系人"));
    // The older reply would have set this to true, so false proves that it was ignored.
    EXPECT_FALSE(d._registration_enabled);
}

TEST_F(LoginWindowTest, SignUpEntryWaitsForTheConfigurationOrShowsTheContact) {
    net.model.with([](auto& s) {
        s.registration_enabled = false;
        s.contact_us = "请联系 400-000";
        // Holds the configuration back long enough for the click to come before it.
        s.delays["public_config.php"] = milliseconds(150);
    });
    LoginDialog& d = open();
    ModalAnswers answers;
    answers.click(QStringLiteral("确定"));
    QTest::mouseClick(d.btn_register, Qt::LeftButton);  // before the first reply
    EXPECT_EQ(status(), QStringLiteral("正在获取注册配置…"));
    // The click is remembered: the contact appears once the reply is in, without a second click.
    ASSERT_TRUE(wait([&] { return answers.seen.size() == 1; }));
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("请联系 400-000")));
    EXPECT_EQ(status(), QStringLiteral("正在获取注册配置…"));
}

TEST_F(LoginWindowTest, TheEnvironmentMenuExistsOnlyWhereSwitchingIsAllowed) {
    {
        SCOPED_TRACE("development run: Ctrl+F12 opens both environments, the current one checked");
        LoginDialog& d = open();
        const auto shortcuts = d.window->findChildren<QShortcut*>();
        ASSERT_EQ(shortcuts.size(), 1);
        EXPECT_EQ(shortcuts[0]->key(), QKeySequence(QStringLiteral("Ctrl+F12")));
        EXPECT_EQ(shortcuts[0]->context(), Qt::WindowShortcut);
        QStringList labels;
        QList<bool> checked;
        // Queued before the shortcut fires, because the menu runs its own event loop and the emit
        // returns only when it closes. This code runs inside that loop, reads the menu and closes
        // it.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Without a menu the lists stay empty, and the size check after the emit fails instead
            // of a null pointer being used.
            if (!menu) return;
            for (QAction* a : menu->actions()) {
                labels << a->text();
                checked << a->isChecked();
            }
            menu->actions().at(0)->trigger();  // prod, then the menu closes
            menu->close();
        });
        emit shortcuts[0]->activated();
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels[0], QStringLiteral("正式环境\n") + api_env::API_BASE_PROD);
        EXPECT_EQ(labels[1], QStringLiteral("开发环境\n") + api_env::API_BASE_DEV);
        // A development run starts on the second entry, so that one is checked when the menu
        // opens.
        EXPECT_EQ(checked, (QList<bool>{false, true}));
        EXPECT_EQ(status(), QStringLiteral("已切换到正式环境"));
        // The menu switched to production above; this undoes it for the block that follows.
        api_env::reset_environment_for_tests();
        dlg.reset();
    }
    {
        SCOPED_TRACE("release build: no shortcut, no beta in the title");
        // Must come before open(), since the title and the shortcut are settled when the window is
        // built.
        app_paths::set_frozen_for_tests(true);
        LoginDialog& d = open();
        EXPECT_TRUE(d.window->findChildren<QShortcut*>().isEmpty());
        EXPECT_EQ(d.window->windowTitle(), QStringLiteral("Tallimer助手 - 登录"));
        // Called directly because no shortcut leads to it here; it must refuse by itself.
        d._show_api_env_menu();  // tested again inside: nothing opens
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        dlg.reset();
        app_paths::set_frozen_for_tests(std::nullopt);
        api_env::reset_environment_for_tests();
    }
}

// The server takes the request but does not answer. The waiting click must still get a message in
// the end, and both buttons stay usable.
TEST_F(LoginWindowTest, AStalledPublicConfigurationFailsWithinItsBoundAndTheSignUpEntrySaysSo) {
    testdouble::SilentListener stalled;
    api_env::set_api_base_for_tests(QString::fromStdString(stalled.api_base()));
    LoginDialog& d = open();
    ModalAnswers answers;
    answers.click(QStringLiteral("确定"));
    const auto t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(d.btn_register, Qt::LeftButton);
    // The limit is raised above the usual 8000 ms to leave room for the request's own time limit.
    ASSERT_TRUE(wait([&] { return answers.seen.size() == 1; }, milliseconds(9500)));
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LT(took, milliseconds(9500));
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("无法连接服务器，请检查网络（可能需要能访问国外网络）")));
    EXPECT_EQ(status(), QStringLiteral("正在获取注册配置…"));
    EXPECT_TRUE(d.btn_login->isEnabled());
    EXPECT_TRUE(d.btn_register->isEnabled());
    // Closed before the local listener goes away, as in the stalled login above.
    dlg.reset();
}

// The failure text contains tags, and the label must show them letter by letter.
TEST_F(LoginWindowTest, ServerTextsInTheStatusLineAreNeverMarkup) {
    net.server.reply("POST", "login.php", testdouble::Reply::fail("<img src=\"file:///etc/hostname\"><b>坏</b>"));
    LoginDialog& d = open();
    fill(QStringLiteral("AB12"), QStringLiteral("boss"), QStringLiteral("secret1"));
    QTest::mouseClick(d.btn_login, Qt::LeftButton);
    ASSERT_TRUE(wait([&] { return d.btn_login->isEnabled(); }));
    EXPECT_EQ(status(), QStringLiteral("<img src=\"file:///etc/hostname\"><b>坏</b>"));
    // A label's default format guesses from the content and would render these tags, so plain text
    // has to be set explicitly.
    EXPECT_EQ(d.label_status->textFormat(), Qt::PlainText);
}

}  // namespace
