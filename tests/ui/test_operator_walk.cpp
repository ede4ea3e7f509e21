// Through the start-up loop and the real main window against the account
// double: the administrator adds an operator; in a second run the operator
// changes the password, lands on the login again and logs in with the new one.
#include "app/values.h"
#include "tests/ui/support_operator_fixture.h"
#include "ui/app/brindle_app.h"
#include "ui/app/tab_factories.h"
#include "ui/app/start_loop.h"
#include "ui/tabs/operators/change_password_dialog.h"
#include "ui/tabs/operators/create_operator_dialog.h"
#include "ui/tabs/operators/operator_management_dialog.h"

#include <QTableWidget>

using namespace testsupport;

namespace {

class OperatorWalk : public OperatorFixture {
protected:
    login_window::LoginResult login(const QString& user, const QString& password) {
        auto client = std::make_shared<ApiClient>(QString::fromStdString(acc_.server.api_base()));
        try {
            Json reply = client->login(QStringLiteral("DEMO01"), user, password, false, QStringLiteral("this-machine"));
            logins_ << user + "/" + password + ":ok";
            return {client, std::optional<SessionUser>(values::get(reply, "user"))};
        } catch (const std::exception&) {
            logins_ << user + "/" + password + ":refused";
            return {};
        }
    }
    start_loop::Steps steps(std::vector<std::function<login_window::LoginResult()>> logins,
                            std::vector<std::function<void(BrindleApp&)>> passes) {
        auto s = start_loop::default_steps();
        auto login_queue = std::make_shared<decltype(logins)>(std::move(logins));
        auto pass_queue = std::make_shared<decltype(passes)>(std::move(passes));
        s.show_login = [login_queue](bool) -> login_window::LoginResult {
            if (login_queue->empty()) return {};
            auto f = login_queue->front();
            login_queue->erase(login_queue->begin());
            return f();
        };
        auto make = s.make_window;
        s.make_window = [this, make] {
            start_loop::SessionWindow w = make();
            window_ = qobject_cast<BrindleApp*>(w.widget.get());
            return w;
        };
        s.run_event_loop = [this, pass_queue] {
            if (!window_ || pass_queue->empty()) return 1;
            auto f = pass_queue->front();
            pass_queue->erase(pass_queue->begin());
            QPointer<BrindleApp> w = window_.data();
            pump_until([&] { return w && w->_startup_complete; });
            if (w) f(*w);
            pump_until([&] { return !w || !w->isVisible(); });
            return 0;
        };
        return s;
    }
    QStringList logins_;
    QPointer<BrindleApp> window_;
};

TEST_F(OperatorWalk, AnAddedOperatorChangesThePasswordAndLogsInWithTheNewOne) {
    acc_.model.with([](auto& s) { s.me_reports_wipe_ready = true; });
    acc_.model.with([](auto&) {});
    main_tabs::set_factories_for_tests(std::nullopt);
    log_.answer_questions(true);

    // First run: the administrator adds "amy".
    auto first = steps({[&] { return login("demo", "demo123"); }}, {[&](BrindleApp& w) {
                           ASSERT_TRUE(w._btn_operator_mgmt);
                           click(w._btn_operator_mgmt);
                           auto* ops = w.findChild<OperatorManagementDialog*>();
                           ASSERT_TRUE(ops);
                           ASSERT_TRUE(pump_until([&] { return ops->_table->rowCount() == 2; }));
                           click(ops->_btn_new);
                           type(ops->_create_dialog->edit_username, QStringLiteral("amy"));
                           type(ops->_create_dialog->edit_password, QStringLiteral("amy123"));
                           type(ops->_create_dialog->edit_password2, QStringLiteral("amy123"));
                           click(ops->_create_dialog->_btn_ok);
                           ASSERT_TRUE(pump_until([&] { return ops->_table->rowCount() == 3; }));
                           w.close();
                       }});
    start_loop::run_login_loop(first);
    ASSERT_EQ(acc_.model.password_of("DEMO01", "amy"), "amy123");

    // Second run: amy changes her password and the loop shows the login again.
    floating_message::set_modal_hook_for_tests([](QDialog* d) { d->accept(); });
    auto second = steps({[&] { return login("amy", "amy123"); }, [&] { return login("amy", "amy123"); },
                         [&] { return login("amy", "amy-new-1"); }},
                        {[&](BrindleApp& w) {
                             EXPECT_FALSE(w._btn_operator_mgmt);
                             click(w._btn_change_password);
                             auto* pw = w.findChild<ChangePasswordDialog*>();
                             ASSERT_TRUE(pw);
                             type(pw->edit_old, QStringLiteral("amy123"));
                             type(pw->edit_new, QStringLiteral("amy-new-1"));
                             type(pw->edit_new2, QStringLiteral("amy-new-1"));
                             click(pw->_btn_ok);
                             ASSERT_TRUE(pump_until([&] { return w._relogin_after_close; }));
                         }});
    // The old password is refused, so the scripted login goes on to the new one.
    auto login_again = second.show_login;
    int shown = 0;
    second.show_login = [&](bool cu) {
        ++shown;
        auto r = login_again(cu);
        while (!r.client && shown < 3) {
            ++shown;
            r = login_again(cu);
        }
        return r;
    };
    start_loop::run_login_loop(second);
    floating_message::set_modal_hook_for_tests({});
    EXPECT_EQ(logins_, (QStringList{"demo/demo123:ok", "amy/amy123:ok", "amy/amy123:refused", "amy/amy-new-1:ok"}));
    EXPECT_EQ(acc_.model.password_of("DEMO01", "amy"), "amy-new-1");
    EXPECT_GE(acc_.model.logout_count(), 1);
}

}  // namespace
