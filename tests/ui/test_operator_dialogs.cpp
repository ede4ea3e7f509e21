// The operator management, create-operator and reset-password dialogs
// against the account model of the test double, through real widgets.
#include "tests/services/support_request_log.h"
#include "tests/ui/support_operator_fixture.h"
#include "ui/tabs/operators/create_operator_dialog.h"
#include "ui/tabs/operators/operator_management_dialog.h"
#include "ui/tabs/operators/operator_text.h"
#include "ui/tabs/operators/reset_operator_password_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTableWidget>

using namespace testsupport;
using operator_text::Json;

namespace {

const QString kEmoji5 = QString::fromUtf8("😀😀😀😀😀");  // 5 code points, 10 UTF-16 units
// One control character and one wide space. QString::trimmed() leaves U+001F in place, so this
// padding tells the user name rule apart from Qt's own trimming.
const QString kPadded = QString(QChar(0x1F)) + QChar(0x3000);

TEST(OperatorText, UserNameTrimTakesEveryBlankOfTheRule) {
    struct Case {
        QString in, out;
    };
    // Blanks go only from the two ends: "a b" keeps its inner space, and a name made of nothing
    // but blanks becomes empty. U+FEFF is not a blank under this rule and stays.
    const Case cases[] = {
        {kPadded + QStringLiteral("bob") + kPadded, QStringLiteral("bob")},
        {QStringLiteral("\t\n\x0b\x0c\r") + QChar(0x85) + QStringLiteral("amy") + QChar(0x2028) + QChar(0x2029),
         QStringLiteral("amy")},
        {QString(QChar(0x1C)) + QChar(0x1D) + QChar(0x1E) + QChar(0xA0) + QStringLiteral("a b") + QChar(0x2003),
         QStringLiteral("a b")},
        {kPadded, QString()},
        {QString(QChar(0xFEFF)) + QStringLiteral("x"), QString(QChar(0xFEFF)) + QStringLiteral("x")},
    };
    for (const Case& c : cases) EXPECT_EQ(operator_text::trim_user_name(c.in), c.out) << c.in.toStdString();
    // Length counts code points, not UTF-16 units. The dialogs below rely on it: these five emoji
    // must fail a minimum of six, though QString::size() would say 10.
    EXPECT_EQ(operator_text::code_points(kEmoji5), 5);
}

TEST(OperatorText, RecordsReadLenientlyAndTimesCut) {
    // The records mix types on purpose. The id "12" is read as a number and a missing id as 0, a
    // null name becomes empty, and is_admin is true for "yes" but false for 0 and for an empty
    // string.
    const Json reply = Json::parse(R"({"operators":[
        {"id":"12","username":"amy","status":"inactive","is_admin":0,"last_login":"2026-12-19T08:01:02.123+08:00"},
        {"username":null,"is_admin":"yes","last_login":""},
        {"id":7,"is_admin":"","last_login":"2026-12-19 08:01:02"}]})");
    const auto ops = operator_text::read_operators(reply);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].id, 12);
    EXPECT_FALSE(ops[0].is_admin);
    // The time is cut, not converted: the fraction and the +08:00 offset are dropped and the hour
    // stays 08.
    EXPECT_EQ(operator_text::fmt_time(ops[0].last_login), QStringLiteral("2026-12-19 08:01:02"));
    EXPECT_EQ(ops[1].id, 0);
    EXPECT_TRUE(ops[1].is_admin);
    EXPECT_EQ(ops[1].username, QString());
    EXPECT_EQ(operator_text::fmt_time(ops[1].last_login), QStringLiteral("—"));
    EXPECT_FALSE(ops[2].is_admin);
    EXPECT_EQ(operator_text::fmt_time(ops[2].last_login), QStringLiteral("2026-12-19 08:01:02"));
    EXPECT_TRUE(operator_text::read_operators(Json{{"operators", nullptr}}).empty());
    // A message that is present but empty is kept as it is; the fallback is used only when the key
    // is absent.
    EXPECT_EQ(operator_text::reply_message_or(Json{{"message", ""}}, QStringLiteral("x")), QString());
    EXPECT_EQ(operator_text::reply_message_or(Json::object(), QStringLiteral("x")), QStringLiteral("x"));
}

class OperatorDialogs : public OperatorFixture {
protected:
    void SetUp() override {
        OperatorFixture::SetUp();
        login_as("demo");
    }
    // Joins the name in column 0 with the status in column 2, one entry per row, so a single
    // comparison checks content, order and row count.
    QStringList names(QTableWidget* t) {
        QStringList out;
        for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, 0)->text() + "/" + t->item(r, 2)->text();
        return out;
    }
    // Finds the button by its text among the widgets in column 4. It gives nullptr both for an
    // unlisted user and for a row without that action. The tests call it anew for each click
    // instead of keeping a pointer across a reload of the table.
    QPushButton* row_button(QTableWidget* t, const QString& user, const QString& text) {
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->text() == user)
                for (QPushButton* b : t->cellWidget(r, 4)->findChildren<QPushButton*>())
                    if (b->text() == text) return b;
        return nullptr;
    }
};

TEST_F(OperatorDialogs, CreateChecksInOrderFirstFailureOnlyWithItsFocus) {
    CreateOperatorDialog dlg;
    dlg.open_dialog();
    struct Case {
        QString name, pw, pw2, tip;
        QLineEdit* focus;
    };
    // The first two cases break later rules too, so the single tip shows which check ran first.
    // With a blank name, a password of three characters and a mismatch, only the name is reported.
    // The third differs just in the case of one letter.
    const Case cases[] = {
        {kPadded + kPadded, QStringLiteral("abc"), QStringLiteral("x"), QStringLiteral("请输入用户名"), dlg.edit_username},
        {kPadded + QStringLiteral("amy"), kEmoji5, QStringLiteral("other"), QStringLiteral("密码至少 6 位"), dlg.edit_password},
        {QStringLiteral("amy"), QStringLiteral("secret1"), QStringLiteral("Secret1"), QStringLiteral("两次输入的密码不一致"),
         dlg.edit_password2},
    };
    for (const Case& c : cases) {
        log_.events.clear();
        type(dlg.edit_username, c.name);
        type(dlg.edit_password, c.pw);
        type(dlg.edit_password2, c.pw2);
        // Focus starts on the name, so in the second and third cases it can only reach the
        // password fields if the failed check moves it there.
        dlg.edit_username->setFocus();
        click(dlg._btn_ok);
        EXPECT_EQ(log_.tips(), QStringList{"tip:提示|" + c.tip}) << c.tip.toStdString();
        EXPECT_EQ(dlg.focusWidget(), c.focus) << c.tip.toStdString();
    }
    // All three failures were caught in the dialog, before anything went to the server.
    EXPECT_EQ(acc_.count("operators.php"), 0u);

    // Valid: the name goes trimmed, the password as typed (blanks and all); Return submits once.
    type(dlg.edit_username, kPadded + QStringLiteral("amy") + kPadded);
    type(dlg.edit_password, QStringLiteral(" pass1 "));
    type(dlg.edit_password2, QStringLiteral(" pass1 "));
    QTest::keyClick(dlg.edit_password2, Qt::Key_Return);
    ASSERT_TRUE(idle());
    EXPECT_EQ(acc_.count("operators.php"), 1u);
    EXPECT_EQ(last_body("operators.php"), Json::parse(R"({"action":"create","username":"amy","password":" pass1 "})"));
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(acc_.model.password_of("DEMO01", "amy"), " pass1 ");
}

TEST_F(OperatorDialogs, ResetChecksInOrderAndTheAdministratorsOwnNeedsTheOldPassword) {
    ResetOperatorPasswordDialog dlg;
    // The last argument marks the administrator's own account, which brings up the row for the old
    // password. The padded name must show up trimmed in the title.
    dlg.open_for_user(42, kPadded + QStringLiteral("demo") + kPadded, true);
    EXPECT_EQ(dlg._lbl_title->text(), QStringLiteral("修改密码 · demo"));
    EXPECT_EQ(dlg.size(), QSize(400, 300));
    EXPECT_TRUE(dlg.edit_old->isVisible());
    EXPECT_EQ(dlg.focusWidget(), dlg.edit_old);
    struct Case {
        QString old_pw, pw, pw2, tip;
        QLineEdit* focus;
    };
    // The order is old password present, length, match, then new against old. The first case
    // breaks three rules and reports the first. In the last one "demo123" is long enough and
    // repeated correctly, so only the equality check is left to refuse it.
    const Case cases[] = {
        {QString(), kEmoji5, QStringLiteral("x"), QStringLiteral("请输入原密码"), dlg.edit_old},
        {QStringLiteral("demo123"), kEmoji5, QStringLiteral("x"), QStringLiteral("密码至少 6 位"), dlg.edit_password},
        {QStringLiteral("demo123"), QStringLiteral("newpass"), QStringLiteral("newpas"), QStringLiteral("两次输入的密码不一致"),
         dlg.edit_password2},
        {QStringLiteral("demo123"), QStringLiteral("demo123"), QStringLiteral("demo123"), QStringLiteral("新密码不能与原密码相同"),
         dlg.edit_password},
    };
    for (const Case& c : cases) {
        log_.events.clear();
        type(dlg.edit_old, c.old_pw);
        type(dlg.edit_password, c.pw);
        type(dlg.edit_password2, c.pw2);
        click(dlg._btn_ok);
        EXPECT_EQ(log_.tips(), QStringList{"tip:提示|" + c.tip}) << c.tip.toStdString();
        EXPECT_EQ(dlg.focusWidget(), c.focus) << c.tip.toStdString();
    }
    EXPECT_EQ(acc_.count("operators.php"), 0u);

    // Return in the old field only moves on; nothing is sent, no tip.
    log_.events.clear();
    type(dlg.edit_old, QStringLiteral("demo123"));
    type(dlg.edit_password, QStringLiteral("newpass1"));
    type(dlg.edit_password2, QStringLiteral("newpass1"));
    dlg.edit_old->setFocus();
    QTest::keyClick(dlg.edit_old, Qt::Key_Return);
    EXPECT_EQ(dlg.focusWidget(), dlg.edit_password);
    EXPECT_TRUE(log_.tips().isEmpty());
    EXPECT_EQ(acc_.count("operators.php"), 0u);

    // An operator's account: no old row, smaller, no old_password sent, no equality check.
    dlg.open_for_user(7, QStringLiteral("clerk"), false);
    EXPECT_EQ(dlg.size(), QSize(400, 260));
    EXPECT_FALSE(dlg.edit_old->isVisible());
    // The same dialog object is opened a second time, so what was typed for the previous account
    // must be gone.
    EXPECT_TRUE(dlg.edit_password->text().isEmpty());
    EXPECT_EQ(dlg.focusWidget(), dlg.edit_password);
}

TEST_F(OperatorDialogs, ManagementCreatesDisablesEnablesResetsAndDeletesAgainstTheDouble) {
    // Disabling, enabling and deleting each ask first; the log answers yes so that the requests go
    // out.
    log_.answer_questions(true);
    OperatorManagementDialog dlg;
    dlg.open_dialog();
    // The list arrives asynchronously, so the table is read only after the requests have settled.
    // The same wait follows each change below.
    ASSERT_TRUE(idle());
    EXPECT_EQ(dlg.size(), QSize(720, 480));
    // The administrator's status is a dash, while operators show a word that changes with the
    // account.
    EXPECT_EQ(names(dlg._table), (QStringList{"demo/—", "clerk/启用"}));
    EXPECT_EQ(dlg._table->item(0, 1)->text(), QStringLiteral("管理员"));
    EXPECT_EQ(dlg._table->item(0, 1)->foreground().color(), QColor("#1d4ed8"));
    EXPECT_EQ(dlg._table->item(0, 3)->text(), QStringLiteral("—"));
    // The administrator's row offers only the password.
    EXPECT_EQ(dlg._table->cellWidget(0, 4)->findChildren<QPushButton*>().size(), 1);

    click(dlg._btn_new);
    type(dlg._create_dialog->edit_username, QStringLiteral("amy"));
    type(dlg._create_dialog->edit_password, QStringLiteral("amy123"));
    type(dlg._create_dialog->edit_password2, QStringLiteral("amy123"));
    click(dlg._create_dialog->_btn_ok);
    ASSERT_TRUE(idle());
    EXPECT_EQ(names(dlg._table), (QStringList{"demo/—", "clerk/启用", "amy/启用"}));

    // The button names the action, not the state: an enabled row offers 禁用, and after the change
    // the same row offers 启用.
    click(row_button(dlg._table, "amy", "禁用"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(names(dlg._table), (QStringList{"demo/—", "clerk/启用", "amy/禁用"}));
    EXPECT_EQ(dlg._table->item(2, 2)->foreground().color(), QColor("#b91c1c"));
    click(row_button(dlg._table, "amy", "启用"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(names(dlg._table).last(), QStringLiteral("amy/启用"));

    click(row_button(dlg._table, "clerk", "改密"));
    type(dlg._reset_pwd_dialog->edit_password, QStringLiteral("clerk456"));
    type(dlg._reset_pwd_dialog->edit_password2, QStringLiteral("clerk456"));
    QTest::keyClick(dlg._reset_pwd_dialog->edit_password2, Qt::Key_Return);
    ASSERT_TRUE(idle());
    // The clerk is not the administrator, so the key must be absent altogether, not sent empty.
    EXPECT_FALSE(last_body("operators.php").contains("old_password"));
    EXPECT_EQ(acc_.model.password_of("DEMO01", "clerk"), "clerk456");

    click(row_button(dlg._table, "amy", "删除"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(names(dlg._table), (QStringList{"demo/—", "clerk/启用"}));
    // The double gives an empty string for an account it no longer has, which shows the delete
    // reached its model and not just the table.
    EXPECT_EQ(acc_.model.password_of("DEMO01", "amy"), "");

    // The full sequence in order: creating an operator and changing a password go ahead without a
    // question, the other three actions ask before their result is shown. The log writes a line
    // break as a backslash followed by n, hence the doubled backslash.
    const QStringList want{"tip:成功|操作员「amy」已创建",
                           "ask:确认\\n确定要禁用操作员「amy」吗？*",
                           "tip:完成|已禁用",
                           "ask:确认\\n确定要启用操作员「amy」吗？*",
                           "tip:完成|已启用",
                           "tip:完成|密码已更新",
                           "ask:删除操作员\\n确定删除操作员「amy」？此操作不可恢复。*",
                           "tip:完成|已删除"};
    expect_events(log_.events, want);
}

TEST_F(OperatorDialogs, DeclinedQuestionsSendNothing) {
    log_.answer_questions(false);
    OperatorManagementDialog dlg;
    dlg.open_dialog();
    ASSERT_TRUE(idle());
    // Forgets the list request made on opening, so the count below covers only the two declined
    // actions.
    acc_.server.clear_requests();
    click(row_button(dlg._table, "clerk", "禁用"));
    click(row_button(dlg._table, "clerk", "删除"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(acc_.count("operators.php"), 0u);
    // An id no longer listed is named by its number.
    dlg._set_status(999, QStringLiteral("active"));
    EXPECT_TRUE(log_.events.last().startsWith(QStringLiteral("ask:确认\\n确定要启用操作员「999」吗？")));
}

TEST_F(OperatorDialogs, AdministratorsWrongOldPasswordIsRefusedAndTheFieldsKept) {
    OperatorManagementDialog dlg;
    dlg.open_dialog();
    ASSERT_TRUE(idle());
    click(row_button(dlg._table, "demo", "改密"));
    auto* r = dlg._reset_pwd_dialog;
    type(r->edit_old, QStringLiteral("wrong-old"));
    type(r->edit_password, QStringLiteral("fresh123"));
    type(r->edit_password2, QStringLiteral("fresh123"));
    click(r->_btn_ok);
    ASSERT_TRUE(idle());
    // The dialog cannot tell that the old password is wrong; it sends what was typed and the
    // server decides.
    EXPECT_EQ(last_body("operators.php")["old_password"], "wrong-old");
    EXPECT_EQ(log_.tips().last(), QStringLiteral("tip:错误|原密码错误"));
    EXPECT_TRUE(r->isVisible());
    // The button has to come back after a refusal, or the administrator could not try again
    // without reopening the dialog.
    EXPECT_TRUE(r->_btn_ok->isEnabled());
    EXPECT_EQ(r->edit_old->text(), QStringLiteral("wrong-old"));
    EXPECT_EQ(acc_.model.password_of("DEMO01", "demo"), "demo123");

    // Only the old password is typed again. The second attempt works because both new password
    // fields kept their text.
    type(r->edit_old, QStringLiteral("demo123"));
    click(r->_btn_ok);
    ASSERT_TRUE(idle());
    EXPECT_EQ(acc_.model.password_of("DEMO01", "demo"), "fresh123");
    EXPECT_FALSE(r->isVisible());
}

// Two answers arrive in the opposite order to their requests. The refresh is asked first but
// answered after about 400 ms with clerk in it, while the delete is answered earlier. Filling the
// table from whichever answer comes last would show clerk again, so the older list has to be
// ignored.
TEST_F(OperatorDialogs, ASlowEarlierListDoesNotBringBackADeletedOperator) {
    log_.answer_questions(true);
    OperatorManagementDialog dlg;
    dlg.open_dialog();
    ASSERT_TRUE(idle());
    acc_.model.with([](auto& s) { s.operators_list_delay = std::chrono::milliseconds(400); });
    click(dlg.btn_refresh);                        // slow list, still holding clerk
    pump_for(std::chrono::milliseconds(50));       // reaches the double first
    click(row_button(dlg._table, "clerk", "删除"));  // fast write answering without clerk
    ASSERT_TRUE(idle());
    EXPECT_EQ(names(dlg._table), (QStringList{"demo/—"}));
}

TEST_F(OperatorDialogs, ARefreshAskedWhileAChangeRunsIsSentAfterItAndShowsTheChange) {
    log_.answer_questions(true);
    OperatorManagementDialog dlg;
    dlg.open_dialog();
    ASSERT_TRUE(idle());
    // Counts the GET requests only, because lists and changes go to the same path.
    auto lists = [&] {
        std::size_t n = 0;
        for (const auto& r : acc_.server.requests("operators.php")) n += r.method == "GET" ? 1 : 0;
        return n;
    };
    const std::size_t before = lists();
    acc_.server.hold("operators.php");
    click(row_button(dlg._table, "clerk", "删除"));
    // Waits until the delete has reached the server and is held there, so the refresh is certain
    // to fall inside the running change.
    ASSERT_TRUE(pump_until([&] { return acc_.server.held_count("operators.php") == 1; }));
    click(dlg.btn_refresh);  // just after the write, before its answer
    // Gives a list request sent too early time to arrive; without this pause the next check could
    // pass before it was seen.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lists(), before) << "not read while the change runs";
    acc_.server.unhold("operators.php");
    ASSERT_TRUE(idle());
    // Exactly one more: the refresh is put off, not lost, and the finished change does not add a
    // second read of its own.
    EXPECT_EQ(lists(), before + 1) << "read once the change has ended";
    EXPECT_EQ(names(dlg._table), (QStringList{"demo/—"}));
}

TEST_F(OperatorDialogs, AHeldCreateKeepsItsButtonDisabledAndARefusalLeavesAUsableForm) {
    // Created before the dialog sends anything, so that it records the one request checked further
    // down.
    RequestLog sent;
    CreateOperatorDialog dlg;
    dlg.open_dialog();
    acc_.model.with([](auto& s) {
        // The delay keeps the request running long enough to see the disabled button and to click
        // it again.
        s.delays["operators.php"] = std::chrono::milliseconds(300);
        // This refusal carries no text, so the dialog shows its own 创建操作员失败. The later "message"
        // refusal brings the server's words, which are shown instead.
        s.operators_refusal = "bare";
    });
    type(dlg.edit_username, QStringLiteral("amy"));
    type(dlg.edit_password, QStringLiteral("amy123"));
    type(dlg.edit_password2, QStringLiteral("amy123"));
    click(dlg._btn_ok);
    EXPECT_FALSE(dlg._btn_ok->isEnabled());
    click(dlg._btn_ok);  // nothing while it runs
    ASSERT_TRUE(idle());
    // Still one request after two clicks. The button is usable again and the name is kept, so the
    // form can be sent once more as it stands.
    EXPECT_EQ(acc_.count("operators.php"), 1u);
    EXPECT_TRUE(dlg._btn_ok->isEnabled());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.edit_username->text(), QStringLiteral("amy"));
    EXPECT_EQ(log_.tips().last(), QStringLiteral("tip:错误|创建操作员失败"));
    const auto reqs = sent.take();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "operators.php");
    EXPECT_EQ(reqs[0].timeout, 20);

    acc_.model.with([](auto& s) { s.operators_refusal = "message"; s.delays.clear(); });
    click(dlg._btn_ok);
    ASSERT_TRUE(idle());
    EXPECT_EQ(log_.tips().last(), QStringLiteral("tip:错误|服务器拒绝了此操作"));
}

TEST_F(OperatorDialogs, AResultForADestroyedDialogIsDropped) {
    int created = 0;
    // Allocated on the heap so that the test can destroy it while its request is under way. The
    // callback would count a creation that was reported after that.
    auto* dlg = new CreateOperatorDialog(nullptr, [&](const Json&) { ++created; });
    dlg->open_dialog();
    acc_.model.with([](auto& s) { s.delays["operators.php"] = std::chrono::milliseconds(200); });
    type(dlg->edit_username, QStringLiteral("amy"));
    type(dlg->edit_password, QStringLiteral("amy123"));
    type(dlg->edit_password2, QStringLiteral("amy123"));
    click(dlg->_btn_ok);
    // The answer is still about 200 ms away, so it finds no dialog when it comes.
    delete dlg;
    ASSERT_TRUE(idle());
    // Lets calls still queued for the GUI thread run, so that a late callback or tip would be
    // noticed by the two checks below.
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(log_.tips().isEmpty());
}

}  // namespace
