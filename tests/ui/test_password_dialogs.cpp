// The own-password and wipe-login password dialogs against the account model
// of the test double, through real widgets.
#include "tests/services/support_request_log.h"
#include "tests/ui/support_operator_fixture.h"
#include "ui/tabs/operators/change_password_dialog.h"
#include "ui/tabs/operators/wipe_login_password_dialog.h"

#include <QKeyEvent>
#include <QLabel>

using namespace testsupport;

namespace {

// Drives the real change-password and wipe-login dialogs with typed text, clicks and keys, then
// checks what the user sees and what reaches the server double. Tips, logged as "tip:title|text",
// and the wipe dialog's callbacks, logged as single words, share one event list, so a test can
// compare their order as well as their content. A typical test opens a dialog, fills it, submits,
// waits with idle() for the answer and then reads the widgets, the log, the request counts and the
// stored password. The last tests also open the create, reset and operator-table dialogs, and can
// write pictures of them.
const QString kEmoji5 = QString::fromUtf8("😀😀😀😀😀");  // 5 code points, 10 UTF-16 units

class PasswordDialogs : public OperatorFixture {
protected:
    void SetUp() override {
        OperatorFixture::SetUp();
        // With this flag off, a stored wipe password is not reported and the dialog opens on the
        // entry form, as the "key absent" case below shows. Tests that need the set mode rely on
        // it being on.
        acc_.model.with([](auto& s) { s.me_reports_wipe_ready = true; });
        login_as("demo");
    }
    // A wipe-login dialog whose callbacks go to the event log.
    std::unique_ptr<WipeLoginPasswordDialog> wipe_dialog() {
        return std::make_unique<WipeLoginPasswordDialog>(
            nullptr, [this] { log_.add(QStringLiteral("saved")); }, [this] { log_.add(QStringLiteral("cleared")); },
            [this] { log_.add(QStringLiteral("abandoned")); });
    }
    // The dialog shows itself only after me.php has answered, hence the wait. A failed ASSERT here
    // returns from this helper only; the calling test goes on.
    void open(WipeLoginPasswordDialog& d) {
        d.open_dialog();
        ASSERT_TRUE(pump_until([&] { return d.isVisible(); }));
    }
    // Stores a password through a dialog of its own, which must open on the entry form, so call it
    // only while no password is stored. The log is emptied at the end to hide the "saved" event,
    // but the request stays in the count of wipe_login_password.php.
    void set_wipe(const std::string& pw) {
        acc_.model.with([](auto&) {});
        auto d = wipe_dialog();
        open(*d);
        type(d->edit_password, QString::fromStdString(pw));
        type(d->edit_password2, QString::fromStdString(pw));
        click(d->btn_save);
        ASSERT_TRUE(idle());
        ASSERT_EQ(acc_.model.wipe_password_of("DEMO01"), pw);
        log_.events.clear();
    }
    // Delivers the key straight to the widget, whatever has the focus. QWidget's own handler
    // ignores keys it does not know, so the accepted flag shows that the dialog handled this one.
    static void press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent ev(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w, &ev);
        EXPECT_TRUE(ev.isAccepted());
    }
};

// Checks that the dialog stays hidden until me.php answers, then picks its mode from that answer.
// The password stored for the second case remains for the later ones, so "not set" has to run
// first.
TEST_F(PasswordDialogs, WipeModeFollowsTheStatusAndShowsNothingBeforeIt) {
    struct Case {
        const char* name;
        // `already_set` is the expected mode, the other three are the conditions. With a stored
        // password but no report of it, or a failing me.php, the entry form is expected.
        bool set, reports, me_fails, already_set;
    };
    const Case cases[] = {{"not set", false, true, false, false},
                          {"set", true, true, false, true},
                          {"key absent", true, false, false, false},
                          {"me fails", true, true, true, false}};
    for (const Case& c : cases) {
        // Runs under the previous case's flags and before me.php is held, because set_wipe opens a
        // dialog that needs its answer. Only the "set" case gets here with nothing stored; the two
        // after it find the password and skip this.
        if (c.set && acc_.model.wipe_password_of("DEMO01").empty()) set_wipe("wipe-secret-1");
        acc_.model.with([&](auto& s) {
            s.me_reports_wipe_ready = c.reports;
            s.me_fails = c.me_fails;
        });
        // Held, not delayed: a loaded machine would outlast any delay here.
        acc_.server.hold("me.php");
        auto d = wipe_dialog();
        d->open_dialog();
        // Once the request is known to be held, a hidden dialog means it is waiting for the
        // status, not that it has yet to ask.
        ASSERT_TRUE(pump_until([&] { return acc_.server.held_count("me.php") >= 1; })) << c.name;
        pump_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(d->isVisible()) << c.name;
        acc_.server.unhold("me.php");
        ASSERT_TRUE(pump_until([&] { return d->isVisible(); })) << c.name;
        EXPECT_EQ(d->_form_wrap->isVisible(), !c.already_set) << c.name;
        EXPECT_EQ(d->btn_save->isVisible(), !c.already_set) << c.name;
        EXPECT_EQ(d->btn_clear->isVisible(), c.already_set) << c.name;
        EXPECT_EQ(d->_set_hint->isVisible(), c.already_set) << c.name;
        if (!c.already_set) EXPECT_EQ(d->focusWidget(), d->edit_password) << c.name;
        // Holds for the failing me.php as well: the dialog falls back to the entry form without a
        // tip.
        EXPECT_TRUE(log_.tips().isEmpty()) << c.name;
    }
}

TEST_F(PasswordDialogs, WipeChecksLengthsThenEqualityAndTheDoubleRefusesALoginPassword) {
    auto d = wipe_dialog();
    open(*d);
    const QString p50(50, QLatin1Char('x'));
    struct Case {
        QString pw, pw2, tip;
    };
    // Each row breaks one check while tempting another. The emoji are 10 UTF-16 units but 5
    // characters, so they are too short, and the differing "other" is not mentioned because length
    // is checked first. 50 + 1 letters exceed the upper limit. " wipe1 " and "wipe1 " have 7 and 6
    // characters and would match if trimmed, so spaces must count.
    const Case cases[] = {
        {kEmoji5, QStringLiteral("other"), QStringLiteral("密码长度不能少于6位")},
        {QStringLiteral("abc"), QStringLiteral("abd"), QStringLiteral("密码长度不能少于6位")},
        {p50 + QLatin1Char('x'), p50 + QLatin1Char('x'), QStringLiteral("密码长度不能超过50位")},
        {QStringLiteral(" wipe1 "), QStringLiteral("wipe1 "), QStringLiteral("两次输入的密码不一致")},
    };
    for (const Case& c : cases) {
        log_.events.clear();
        type(d->edit_password, c.pw);
        type(d->edit_password2, c.pw2);
        click(d->btn_save);
        EXPECT_EQ(log_.tips(), QStringList{"tip:提示|" + c.tip}) << c.tip.toStdString();
        EXPECT_EQ(d->focusWidget(), d->btn_save);  // no field is given the focus
        // The refused text stays as typed; for the 51-letter row this also shows that the field
        // does not cut input at 50.
        EXPECT_EQ(d->edit_password->text(), c.pw);
    }
    // All four refusals were local: nothing was sent.
    EXPECT_EQ(acc_.count("wipe_login_password.php"), 0u);

    log_.events.clear();
    // Eight equal characters pass the local checks, so this refusal can only come from the
    // server's reply, which is why idle() is needed before looking at the log.
    type(d->edit_password, QStringLiteral("clerk123"));
    type(d->edit_password2, QStringLiteral("clerk123"));
    click(d->btn_save);
    ASSERT_TRUE(idle());
    EXPECT_EQ(log_.events, QStringList{"tip:提示|清空登录密码不能与操作员的登录密码相同"});
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->btn_save->isEnabled());

    // Fifty characters pass, and the dialog is hidden before `on_saved`.
    log_.events.clear();
    // Starts false, so the test also fails if the callback never runs.
    bool hidden_at_save = false;
    // Replaces the logging callback, so the empty log at the end means that a successful save
    // shows no tip.
    d->_on_saved = [&] { hidden_at_save = !d->isVisible(); };
    type(d->edit_password, p50);
    type(d->edit_password2, p50);
    click(d->btn_save);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(hidden_at_save);
    EXPECT_EQ(acc_.model.wipe_password_of("DEMO01"), p50.toStdString());
    EXPECT_TRUE(log_.events.isEmpty());
}

TEST_F(PasswordDialogs, WipeClearStaysOpenAndAHideAfterItIsReportedOnce) {
    set_wipe("wipe-secret-1");
    auto d = wipe_dialog();
    open(*d);
    ASSERT_TRUE(d->btn_clear->isVisible());
    // In the set mode Return is accepted but must send nothing. The request count of 1 below is
    // the save made by set_wipe.
    press(d.get(), Qt::Key_Return);  // nothing to save in this mode
    pump_for(std::chrono::milliseconds(10));
    EXPECT_EQ(acc_.count("wipe_login_password.php"), 1u);  // the set-up's save only

    click(d->btn_clear);
    ASSERT_TRUE(idle());
    EXPECT_EQ(acc_.model.wipe_password_of("DEMO01"), "");
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->_form_wrap->isVisible());
    EXPECT_FALSE(d->btn_clear->isVisible());
    // Clearing turns the same open dialog back into the entry form, ready for a new password.
    EXPECT_EQ(d->focusWidget(), d->edit_password);
    press(d.get(), Qt::Key_Escape, Qt::NoModifier);
    pump_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(d->isVisible());
    // Hiding after a clear without a new save is reported as "abandoned". The extra parentheses
    // keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(log_.events, (QStringList{"cleared", "abandoned"}));

    // Opening again ends the waiting: a plain close reports nothing.
    open(*d);
    click(d->btn_cancel);
    EXPECT_EQ(log_.events, (QStringList{"cleared", "abandoned"}));
}

TEST_F(PasswordDialogs, WipeHideWhileTheNewSaveRunsReportsAbandonedThenSaved) {
    set_wipe("wipe-secret-1");
    auto d = wipe_dialog();
    open(*d);
    click(d->btn_clear);
    ASSERT_TRUE(idle());
    // Set only after the clear has finished, so that just the new save is slow and is still
    // running when the dialog is closed below.
    acc_.model.with([](auto& s) { s.delays["wipe_login_password.php"] = std::chrono::milliseconds(300); });
    type(d->edit_password, QStringLiteral("wipe-secret-2"));
    type(d->edit_password2, QStringLiteral("wipe-secret-2"));
    // Return and keypad Enter on the dialog: one save, the second press finds it running.
    press(d.get(), Qt::Key_Enter, Qt::KeypadModifier);
    press(d.get(), Qt::Key_Return);
    EXPECT_FALSE(d->btn_save->isEnabled());
    // Closing does not wait for the running save: "abandoned" is logged at once, and the late
    // success still adds "saved" after it.
    click(d->btn_close);
    EXPECT_EQ(log_.events, (QStringList{"cleared", "abandoned"}));
    ASSERT_TRUE(idle());
    pump_for(std::chrono::milliseconds(10));
    EXPECT_EQ(log_.events, (QStringList{"cleared", "abandoned", "saved"}));
    // One save from set_wipe, one clear and one new save make 3; a second save from the repeated
    // key press would make it 4.
    EXPECT_EQ(acc_.count("wipe_login_password.php"), 3u);
    EXPECT_EQ(acc_.model.wipe_password_of("DEMO01"), "wipe-secret-2");
}

TEST_F(PasswordDialogs, WipeFailedClearKeepsTheSetModeAndSaysWhy) {
    // A refusal without a reason (no "message", an empty or a null one)
    // shows the panel's own text; one with a reason shows it.
    struct Case {
        const char* name;
        Json refusal;
        QString tip;
    };
    const Case cases[] = {
        {"no message", Json{{"success", false}}, QStringLiteral("清除失败")},
        {"empty message", Json{{"success", false}, {"message", ""}}, QStringLiteral("清除失败")},
        {"null message", Json{{"success", false}, {"message", nullptr}}, QStringLiteral("清除失败")},
        {"a reason", Json{{"success", false}, {"message", "暂不可清除"}}, QStringLiteral("暂不可清除")},
    };
    // Once is enough for all the cases: a refused clear leaves the password stored, so each new
    // dialog opens in the set mode again.
    set_wipe("wipe-secret-1");
    for (const Case& c : cases) {
        auto d = wipe_dialog();
        open(*d);
        log_.events.clear();
        // Queued after the dialog is open, so the canned refusal meets the clear request.
        acc_.server.reply("POST", "wipe_login_password.php", testdouble::Reply::json(c.refusal));
        click(d->btn_clear);
        ASSERT_TRUE(idle()) << c.name;
        EXPECT_EQ(log_.events, QStringList{"tip:提示|" + c.tip}) << c.name;
        EXPECT_TRUE(d->btn_clear->isVisible()) << c.name;
        EXPECT_TRUE(d->btn_clear->isEnabled()) << c.name;
        EXPECT_EQ(acc_.model.wipe_password_of("DEMO01"), "wipe-secret-1") << c.name;
    }
}

// The counterpart of the refused clear: the dialog stays open with the typed text, so the user can
// try again without retyping it.
TEST_F(PasswordDialogs, WipeRefusedSaveKeepsTheFieldsAndSaysWhy) {
    struct Case {
        const char* name;
        Json refusal;
        QString tip;
    };
    const Case cases[] = {
        {"no message", Json{{"success", false}}, QStringLiteral("保存失败")},
        {"empty message", Json{{"success", false}, {"message", ""}}, QStringLiteral("保存失败")},
        {"a reason", Json{{"success", false}, {"message", "不能与操作员密码相同"}}, QStringLiteral("不能与操作员密码相同")},
    };
    for (const Case& c : cases) {
        auto d = wipe_dialog();
        open(*d);
        log_.events.clear();
        acc_.server.reply("POST", "wipe_login_password.php", testdouble::Reply::json(c.refusal));
        // Long enough and equal in both fields, so the local checks let it through to the canned
        // refusal.
        type(d->edit_password, QStringLiteral("wipe-secret-9"));
        type(d->edit_password2, QStringLiteral("wipe-secret-9"));
        click(d->btn_save);
        ASSERT_TRUE(idle()) << c.name;
        EXPECT_EQ(log_.events, QStringList{"tip:提示|" + c.tip}) << c.name;
        EXPECT_TRUE(d->isVisible()) << c.name;
        EXPECT_EQ(d->edit_password->text(), QStringLiteral("wipe-secret-9")) << c.name;
        EXPECT_TRUE(d->btn_save->isEnabled()) << c.name;
        // Nothing gets stored in any round, which is also why every new dialog opens on the entry
        // form.
        EXPECT_EQ(acc_.model.wipe_password_of("DEMO01"), "") << c.name;
        d->hide();
    }
}

TEST_F(PasswordDialogs, ChangeChecksInOrderWithoutComparingOldAndNew) {
    ChangePasswordDialog d;
    d.open_dialog();
    struct Case {
        QString old_pw, pw, pw2, tip;
        // Unlike the wipe dialog, this one moves the focus to the field at fault.
        QLineEdit* focus;
    };
    // The rows follow the order of the checks. With everything empty the old password is asked for
    // first. Five emoji count as 5 characters, so the length is reported although "x" differs too.
    // "abcdef" and "abcdef " pass the length and fail only on the trailing space.
    const Case cases[] = {
        {QString(), QString(), QString(), QStringLiteral("请输入原密码"), d.edit_old},
        {QStringLiteral("demo123"), kEmoji5, QStringLiteral("x"), QStringLiteral("新密码至少 6 位"), d.edit_new},
        {QStringLiteral("demo123"), QStringLiteral("abcdef"), QStringLiteral("abcdef "), QStringLiteral("两次输入的新密码不一致"),
         d.edit_new2},
    };
    for (const Case& c : cases) {
        log_.events.clear();
        type(d.edit_old, c.old_pw);
        type(d.edit_new, c.pw);
        type(d.edit_new2, c.pw2);
        click(d._btn_ok);
        EXPECT_EQ(log_.tips(), QStringList{"tip:提示|" + c.tip}) << c.tip.toStdString();
        EXPECT_EQ(d.focusWidget(), c.focus) << c.tip.toStdString();
    }
    EXPECT_EQ(acc_.count("change_password.php"), 0u);

    // The same password again goes to the server, which refuses nothing here
    // but the wrong old one: the session and the store stay.
    log_.events.clear();
    type(d.edit_old, QStringLiteral("wrong"));
    type(d.edit_new, QStringLiteral("wrong"));
    type(d.edit_new2, QStringLiteral("wrong"));
    // Six spaces replace the five-letter "wrong", which would be too short. They pass the length
    // check because they are not trimmed, so the request goes out with a wrong old password.
    type(d.edit_new, QStringLiteral("      "));
    type(d.edit_new2, QStringLiteral("      "));
    QTest::keyClick(d.edit_new2, Qt::Key_Return);
    ASSERT_TRUE(idle());
    EXPECT_EQ(acc_.count("change_password.php"), 1u);
    // The server's refusal has the title "错误", while the local checks above use "提示".
    EXPECT_EQ(log_.events, QStringList{"tip:错误|原密码错误"});
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d._btn_ok->isEnabled());
    EXPECT_EQ(d.edit_old->text(), QStringLiteral("wrong"));
    EXPECT_EQ(store_closes_, 0);
    EXPECT_NO_THROW(session::get_client());
    EXPECT_EQ(acc_.model.logout_count(), 0);
}

TEST_F(PasswordDialogs, ChangeSuccessHidesAlertsClosesTheStoreThenCallsBack) {
    RequestLog sent;
    QWidget owner;
    owner.resize(800, 600);
    owner.show();
    // Filled by both the alert hook and the dialog's callback, so its two entries show which came
    // first and what state each one saw.
    QStringList order;
    ChangePasswordDialog d(&owner, [&] {
        bool gone = false;
        try {
            session::get_client();
        } catch (...) {
            gone = true;
        }
        order << QStringLiteral("callback store_closes=%1 session_gone=%2").arg(store_closes_).arg(gone);
    });
    // Receives the alert in place of a user. At that moment the dialog must be hidden and the
    // store still open; accepting the alert lets the closing and the callback follow.
    floating_message::set_modal_hook_for_tests([&](QDialog* alert) {
        order << QStringLiteral("alert dialog_visible=%1 store_closes=%2|%3")
                     .arg(d.isVisible())
                     .arg(store_closes_)
                     .arg(panel_text(alert).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
        alert->accept();
    });
    d.open_dialog();
    type(d.edit_old, QStringLiteral("demo123"));
    type(d.edit_new, QStringLiteral("demo456"));
    type(d.edit_new2, QStringLiteral("demo456"));
    click(d._btn_ok);
    ASSERT_TRUE(pump_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order[0], QStringLiteral("alert dialog_visible=0 store_closes=0|密码已修改\\n密码修改成功\\n\\n"
                                       "点击确定后将返回登录界面，请使用新密码登录。"));
    EXPECT_EQ(order[1], QStringLiteral("callback store_closes=1 session_gone=1"));
    EXPECT_EQ(acc_.model.password_of("DEMO01", "demo"), "demo456");
    EXPECT_EQ(acc_.model.logout_count(), 1);
    // The logout follows the change, with its own bounds.
    const auto reqs = sent.take();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "change_password.php");
    EXPECT_EQ(reqs[0].timeout, 20);
    EXPECT_EQ(reqs[1].path, "logout.php");
    EXPECT_EQ(reqs[1].timeout, 10);
    EXPECT_EQ(reqs[1].connect, std::optional<double>(3));
}

TEST_F(PasswordDialogs, ALogoutRefusedOrDroppedStillEndsInTheRelogin) {
    // Two ways for the logout to fail: a complete answer with status 500, and a connection reset
    // in the middle of the body.
    const testdouble::Reply broken[] = {testdouble::Reply::fail("服务器内部错误", {}, 500),
                                        [] {
                                            testdouble::Reply r = testdouble::Reply::ok();
                                            r.reset_mid_body = true;
                                            return r;
                                        }()};
    int round = 0;
    for (const testdouble::Reply& r : broken) {
        // The first round uses the login from SetUp. That round ends its session, so the second
        // has to log in again; the increment makes `round` 1 and then 2 for the rest of the body.
        if (round++) login_as("demo");
        acc_.server.reply("POST", "logout.php", r);
        int called = 0;
        floating_message::set_modal_hook_for_tests([](QDialog* a) { a->accept(); });
        ChangePasswordDialog d(nullptr, [&] { ++called; });
        d.open_dialog();
        // The first round has already changed the password to demo456, so the second submits the
        // same text as old and new, which is allowed.
        const QString old_pw = round == 1 ? QStringLiteral("demo123") : QStringLiteral("demo456");
        type(d.edit_old, old_pw);
        type(d.edit_new, QStringLiteral("demo456"));
        type(d.edit_new2, QStringLiteral("demo456"));
        click(d._btn_ok);
        ASSERT_TRUE(pump_until([&] { return called == 1; })) << round;
        // The count runs on across rounds: 1 after the first, 2 after the second, one close for
        // each relogin.
        EXPECT_EQ(store_closes_, round) << round;
    }
    floating_message::set_modal_hook_for_tests({});
}

}  // namespace

#include "ui/look/styles.h"
#include "ui/tabs/operators/create_operator_dialog.h"
#include "ui/tabs/operators/operator_management_dialog.h"
#include "ui/tabs/operators/reset_operator_password_dialog.h"

#include <QDir>
#include <QTableWidget>

#include <functional>

namespace {

// The small panels share their frame: "×" and "取消" hide each of them and send nothing.
TEST_F(PasswordDialogs, CloseAndCancelHideEverySmallPanel) {
    ChangePasswordDialog change;
    CreateOperatorDialog create;
    ResetOperatorPasswordDialog reset;
    auto wipe = wipe_dialog();
    struct Case {
        const char* name;
        QWidget* panel;
        // A function, because the panels open differently: reset needs a user, and wipe has to
        // wait for me.php, while the others must be visible as soon as their call returns.
        std::function<void()> open;
        QPushButton* close;
        QPushButton* cancel;
    };
    const Case cases[] = {
        {"change", &change, [&] { change.open_dialog(); }, change.btn_close, change.btn_cancel},
        {"create", &create, [&] { create.open_dialog(); }, create.btn_close, create.btn_cancel},
        {"reset", &reset, [&] { reset.open_for_user(2, QStringLiteral("clerk"), false); }, reset.btn_close,
         reset.btn_cancel},
        {"wipe", wipe.get(), [&] { open(*wipe); }, wipe->btn_close, wipe->btn_cancel},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cancel->text(), QStringLiteral("取消")) << c.name;
        // Each panel is opened afresh for each button, so this also covers opening a panel again
        // after it was hidden.
        for (QPushButton* b : {c.close, c.cancel}) {
            c.open();
            ASSERT_TRUE(c.panel->isVisible()) << c.name;
            click(b);
            EXPECT_FALSE(c.panel->isVisible()) << c.name << " " << b->text().toStdString();
        }
    }
    // Lets any request still on its way arrive before the counts are read. me.php is not in the
    // list below, since opening the wipe dialog asks for it.
    ASSERT_TRUE(idle());
    for (const char* endpoint : {"change_password.php", "operators.php", "wipe_login_password.php"})
        EXPECT_EQ(acc_.count(endpoint), 0u) << endpoint;
    EXPECT_TRUE(log_.tips().isEmpty());
}

// Pictures for looking at; skipped unless TALLIMER_SCREENSHOT_DIR names a folder.
TEST_F(PasswordDialogs, Look) {
    const QString dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    QDir().mkpath(dir);
    styles::setup_app_font();
    auto save = [&](QWidget* w, const QString& name) {
        pump_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(w->grab().save(dir + "/" + name + ".png")) << name.toStdString();
    };
    acc_.model.add_user("DEMO01", "amy", "amy123");
    log_.answer_questions(true);
    OperatorManagementDialog ops;
    ops.open_dialog();
    // The operator list must have loaded before `_operators[1]` is read.
    ASSERT_TRUE(idle());
    ops._set_status(ops._operators[1].id, QStringLiteral("inactive"));
    ASSERT_TRUE(idle());
    save(&ops, "operators_table");
    ops._create_dialog->open_dialog();
    save(ops._create_dialog, "create_operator");
    ops._reset_pwd_dialog->open_for_user(ops._operators[0].id, QStringLiteral("demo"), true);
    save(ops._reset_pwd_dialog, "reset_password_admin");
    ops._reset_pwd_dialog->open_for_user(ops._operators[1].id, QStringLiteral("clerk"), false);
    save(ops._reset_pwd_dialog, "reset_password_operator");
    ChangePasswordDialog change;
    change.open_dialog();
    save(&change, "change_password");
    auto wipe = wipe_dialog();
    open(*wipe);
    save(wipe.get(), "wipe_entry");
    // The same dialog is hidden and opened again after a password is stored: it asks for the
    // status at each opening, so the second picture shows the set mode.
    wipe->hide();
    set_wipe("wipe-secret-1");
    open(*wipe);
    save(wipe.get(), "wipe_set");
}

}  // namespace
