// The start-up loop: passes, the update check of the first login only, the
// exit codes; and the real sequence run as a child process against the
// account model of the test double, with the start-up log of the release build.
#include "ui/app/start_loop.h"

#include "app/api_env.h"
#include "app/app_paths.h"
#include "app/version.h"
#include "services/api_worker.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_account_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"
#include "ui/app/brindle_app.h"
#include "ui/login/register_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>
#include <gtest/gtest.h>

using namespace testsupport;
using Json = nlohmann::ordered_json;

namespace {

// One scripted pass: what the login returns and how the window's loop ends.
struct Pass {
    // When false, run_passes returns a LoginResult with no client, which the loop takes as a
    // cancelled login; the two fields below are then never read.
    bool login_ok;
    int loop_result = 0;
    bool relogin = false;
};

// What one run of the loop did. The code starts at -1, which no case expects, so a result that was
// never set cannot pass for an exit with 0.
struct LoopRun {
    // One entry per login shown, in order, so its length also tells how often the login came up.
    std::vector<bool> check_update;
    int sessions = 0;
    int windows = 0;
    int code = -1;
};

// Runs the loop on fake steps that share the index i. Login and window read the pass at i, and
// only the end of the event loop moves it on. With {{true, 5, true}, {false}}: login and window
// use pass 0, the loop returns 5 and i becomes 1, the next login reads pass 1 and is cancelled,
// and the run ends with 5.
LoopRun run_passes(const std::vector<Pass>& passes) {
    LoopRun run;
    std::size_t i = 0;
    start_loop::Steps steps;
    steps.show_login = [&](bool check) {
        run.check_update.push_back(check);
        login_window::LoginResult r;
        // The bounds check turns a login beyond the script into a cancelled one, so a loop that
        // asks once too often ends and shows up in check_update instead of reading past the
        // vector.
        if (i < passes.size() && passes[i].login_ok) {
            r.client = std::make_shared<ApiClient>(QStringLiteral("http://127.0.0.1:9/api/desktop"));
            r.user = Json{{"username", "boss"}};
        }
        return r;
    };
    steps.init_session = [&](std::shared_ptr<ApiClient>, SessionUser) { ++run.sessions; };
    steps.make_window = [&] {
        ++run.windows;
        start_loop::SessionWindow w;
        w.widget = std::make_unique<QWidget>();
        // Taken by value now: once the event loop has returned, i already points at the next pass,
        // so a lambda reading passes[i] would answer for the wrong window.
        const bool again = passes[i].relogin;
        w.relogin_after_close = [again] { return again; };
        return w;
    };
    // The only place that advances the script; the result is read from the old index before the
    // increment.
    steps.run_event_loop = [&] { return passes[i++].loop_result; };
    run.code = start_loop::run_login_loop(steps);
    return run;
}

// Each row gives the script, then the expected update-check flags, windows and exit code. The rows
// with a second login expect {true, false}: a re-login must not ask for the update check again.
TEST(StartLoop, PassesAndExitCodes) {
    struct Case {
        const char* name;
        std::vector<Pass> passes;
        std::vector<bool> check_update;
        int windows;
        int code;
    } cases[] = {
        {"the first login cancelled ends with 0 and builds nothing", {{false}}, {true}, 0, 0},
        {"a window closed without a re-login gives its loop's result", {{true, 3, false}}, {true}, 1, 3},
        {"a re-login cancelled gives the last loop's result, not 0", {{true, 5, true}, {false}}, {true, false}, 1, 5},
        {"two sessions, then a quit", {{true, 1, true}, {true, 0, false}}, {true, false}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exit request outlives a single run, so it is cleared before each row to keep the
        // rows independent of each other and of earlier tests.
        api_worker::reset_exit_request_for_tests();
        const LoopRun r = run_passes(c.passes);
        EXPECT_EQ(r.check_update, c.check_update);
        EXPECT_EQ(r.windows, c.windows);
        // Sessions are compared with the window count on purpose: each window must have had
        // exactly one init_session, and a cancelled login none.
        EXPECT_EQ(r.sessions, c.windows);
        EXPECT_EQ(r.code, c.code);
    }
}

// ---- the real sequence in a child process ---------------------------------

const char* kChildEnv = "TALLIMER_LOOP_CHILD";

// Matches by Qt class name including base classes, so "QDialog" also finds a RegisterDialog.
// Callers that need one particular dialog must check further, as drive does with the object name.
QWidget* visible_top(const char* class_name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits(class_name)) return w;
    return nullptr;
}

// Drives the windows of the child the way a user would, one step per tick.
void drive(const std::string& scenario, std::function<std::size_t()> update_checks) {
    // Created before run_main starts, so the ticks arrive only once an event loop is running, be
    // it that of the login or that of the main window.
    auto* timer = new QTimer(qApp);
    // Shared pointers, because the lambda goes on using the counters long after drive has
    // returned.
    auto logins = std::make_shared<int>(0);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [scenario, logins, ticks, update_checks] {
        if (auto* win = qobject_cast<BrindleApp*>(visible_top("BrindleApp"))) {
            // A re-login, and a loop result that is not 0.
            win->_relogin_after_close = true;
            win->close();
            QCoreApplication::exit(7);
            return;
        }
        QWidget* w = visible_top("QDialog");
        auto* login = qobject_cast<QDialog*>(w);
        // With no login on screen the count starts over, so the six ticks below (about 300 ms at
        // 50 ms each) are counted with the login up. The first login also waits until the server
        // has seen an update check; after a login was sent, that condition no longer applies.
        if (!login || login->objectName() != QStringLiteral("LoginDialog")) {
            *ticks = 0;
            return;
        }
        // Long enough on screen for an update check to have gone out.
        if (++*ticks < 6 || (*logins == 0 && update_checks() == 0)) return;
        // Only the first login of "relogin" is filled in. Raising the count sends later ticks past
        // this block, to the part that waits and then closes the login. The values match the
        // tenant added in StartLoopChild.Run.
        if (scenario == "relogin" && *logins == 0) {
            ++*logins;
            login->findChild<QComboBox*>(QStringLiteral("comboLicenseCode"))->lineEdit()->setText("AB12");
            login->findChild<QComboBox*>(QStringLiteral("comboUsername"))->setEditText("boss");
            login->findChild<QLineEdit*>(QStringLiteral("editPassword"))->setText("secret1");
            login->findChild<QPushButton*>(QStringLiteral("btnLogin"))->click();
            return;
        }
        // A disabled button means the login just sent is still being handled. Rejecting the dialog
        // now would cancel it, and the main window would never be reached.
        if (scenario == "relogin" && login->findChild<QPushButton*>(QStringLiteral("btnLogin"))->isEnabled() == false)
            return;
        // The parent counts this line in the "relogin" scenario and expects it exactly once, for
        // the second login.
        std::printf("login window shown and closed\n");
        std::fflush(stdout);
        login->reject();
    });
    timer->start(50);
}

// ---- a new user's way through, with real clicks -----------------------------

QWidget* visible_panel_with_button(const QString& text) {
    // Panels are recognised by the exact caption of a button. If a caption changes in the program,
    // the walk stays at its step until the parent's time limit ends the child.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        // Only its own buttons, not those of panels on top of it.
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->window() == w && b->isVisible() && b->text() == text) return w;
    }
    return nullptr;
}

QPushButton* visible_button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == text) return b;
    return nullptr;
}

// With TALLIMER_WALK_SHOTS set, each screen on the way is saved there as a PNG.
void shot(QWidget* w, const char* name) {
    // The folder must already exist: saving does not create it, and the result is not checked, so
    // a missing folder just gives no pictures.
    const char* dir = std::getenv("TALLIMER_WALK_SHOTS");
    if (dir && w) w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + ".png");
}

// Signs up, copies the result, logs in (ending the session another device
// holds), reaches the window, asks for a re-login, then closes the login.
void walk(testdouble::FakeAccountModel* model) {
    auto* timer = new QTimer(qApp);
    // Number of the step to do next. A step that finds its window not ready returns without
    // raising it and is tried again on the next tick, so no step depends on how fast the server
    // answers.
    auto step = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [model, step] {
        auto say = [](const char* what) {
            std::printf("step: %s\n", what);
            // Flushed at once: the output goes to a pipe, and lines still in the buffer would be
            // lost if the parent kills a child that hangs.
            std::fflush(stdout);
        };
        QDialog* login = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == QStringLiteral("LoginDialog")) login = qobject_cast<QDialog*>(w);
        // The login can stay visible beneath other dialogs, so being visible is not enough: it
        // must also be the active modal window, with no sign-up dialog showing.
        const bool login_up = login && login->objectName() == QStringLiteral("LoginDialog") &&
                              QApplication::activeModalWidget() == login && !visible_top("RegisterDialog");
        switch (*step) {
        case 0:
            if (!login || login->objectName() != QStringLiteral("LoginDialog")) return;
            login->findChild<QPushButton*>(QStringLiteral("btnRegister"))->click();
            say("sign-up asked");
            ++*step;
            return;
        case 1: {
            auto* reg = qobject_cast<RegisterDialog*>(visible_top("RegisterDialog"));
            if (!reg || reg->_busy) return;
            reg->edit_tenant_name->setFocus();
            reg->edit_tenant_name->insert(QStringLiteral("新手门店"));  // as an input method commits it
            QTest::keyClicks(reg->edit_admin, QStringLiteral("newbie"));
            QTest::keyClicks(reg->edit_password, QStringLiteral("start123"));
            say("sign-up form filled");
            ++*step;
            return;
        }
        case 2: {
            auto* reg = qobject_cast<RegisterDialog*>(visible_top("RegisterDialog"));
            // The captcha is fetched separately from the form, so typing waits until it has
            // arrived.
            if (!reg || !reg->_captcha_loaded) return;
            QTest::keyClicks(reg->edit_captcha, QStringLiteral("7k3p"));
            shot(reg, "walk_sign_up");
            QTest::mouseClick(reg->btn_submit, Qt::LeftButton);
            say("sign-up sent with the captcha");
            ++*step;
            return;
        }
        case 3: {
            QWidget* panel = visible_panel_with_button(QStringLiteral("复制全部"));
            if (!panel) return;
            shot(panel, "walk_result");
            QTest::mouseClick(visible_button(panel, QStringLiteral("复制全部")), Qt::LeftButton);
            // Read right after the click, so the button has to fill the clipboard before its
            // handler returns. The parent checks how the printed text begins.
            const QString copied = QGuiApplication::clipboard()->text();
            std::printf("copied: %s\n", copied.toUtf8().constData());
            QTest::mouseClick(visible_button(panel, QStringLiteral("我已保存")), Qt::LeftButton);
            ++*step;
            return;
        }
        case 4: {
            if (!login_up) return;
            shot(login, "walk_login_filled");
            auto* code = login->findChild<QComboBox*>(QStringLiteral("comboLicenseCode"));
            auto* user = login->findChild<QComboBox*>(QStringLiteral("comboUsername"));
            auto* pw = login->findChild<QLineEdit*>(QStringLiteral("editPassword"));
            // Printed before anything is typed, to show what the sign-up left in the form: the
            // parent expects the new code, the shop name, the user "newbie", and the focus in the
            // password field.
            std::printf("login form: %s / %s, password focused %d\n", code->currentText().toUtf8().constData(),
                        user->currentText().toUtf8().constData(), int(login->focusWidget() == pw));
            // Meanwhile the new account is in use on another device.
            const auto tenant = model->tenants().back();
            // Has to come before the password is sent: the open session is what makes the server
            // report a conflict and brings up the prompt that step 5 waits for.
            model->open_session(tenant.license_code, "newbie");
            QTest::keyClicks(pw, QStringLiteral("start123"));
            QTest::keyClick(pw, Qt::Key_Return);
            say("login sent");
            ++*step;
            return;
        }
        case 5: {
            QWidget* prompt = visible_panel_with_button(QStringLiteral("确定"));
            if (!prompt) return;
            shot(prompt, "walk_conflict");
            QTest::mouseClick(visible_button(prompt, QStringLiteral("确定")), Qt::LeftButton);
            say("other session ended");
            ++*step;
            return;
        }
        case 6: {
            auto* win = qobject_cast<BrindleApp*>(visible_top("BrindleApp"));
            if (!win) return;
            // Two sessions would be open here if confirming the prompt had not ended the one on
            // the other device; the parent expects 1.
            std::printf("window reached, sessions on the server: %zu\n", model->sessions().size());
            shot(win, "walk_main_window");
            win->request_relogin();
            ++*step;
            return;
        }
        case 7:
            if (!login_up) return;
            std::printf("login again: %s\n",
                        login->findChild<QComboBox*>(QStringLiteral("comboLicenseCode"))->currentText().toUtf8().constData());
            // Cancels the second login, so the child exits with the result of the window's loop,
            // which the parent expects to be 0.
            login->reject();
            say("login closed");
            ++*step;
            return;
        default:
            return;
        }
    });
    timer->start(60);
}

#if defined(TALLIMER_PLANT_CHILD_RACE)
// The canary build of this program (ui_race_start_loop_child): a race
// planted in the child beside the real sequence, which the parent must fail
// on. Relaxed: the flag orders nothing for the tool, only the two writes.
alignas(64) int planted_value = 0;
alignas(64) std::atomic<bool> planted_wrote{false};
__attribute__((noinline)) void child_writes_shared_value(int v) { planted_value = v; }
// Waiting for the flag fixes the order of the two writes in time, yet relaxed access creates no
// happens-before between them, so they still count as a data race. The caller must join the
// returned thread.
std::thread plant_race() {
    std::thread t([] {
        planted_value = 1;
        planted_wrote.store(true, std::memory_order_relaxed);
    });
    while (!planted_wrote.load(std::memory_order_relaxed)) std::this_thread::yield();
    child_writes_shared_value(2);
    return t;
}
#endif

// Skipped in a normal run of the test program; run_child_process starts the same program again
// with the variable set and a filter for this test.
TEST(StartLoopChild, Run) {
    const char* scenario = std::getenv(kChildEnv);
    if (!scenario) GTEST_SKIP() << "runs only as the child of StartLoop tests";
    const std::string s = scenario;
    setenv("LOTTERY_USE_COMPILED_UI", "1", 1);
    const std::string root = std::getenv("TALLIMER_LOOP_ROOT");
    // The server and the models must outlive run_main, since the timer lambdas of walk and drive
    // hold a pointer or reference to them.
    testdouble::FakeServer server;
    testdouble::FakeAccountModel model(server);
    model.add_tenant("AB12", "一号店", "boss", "secret1");
    // The bet-entry tab lists the buyers as the window opens.
    testdouble::FakeCustomersModel customers(server);
    api_env::set_api_base_for_tests(QString::fromStdString(server.api_base()));
    // The program sits in a version folder below root, so the launcher and the prune list that the
    // parent writes to root lie one level above it.
    if (s == "release") {
        app_paths::set_frozen_for_tests(true);
        app_paths::set_program_path_for_tests(std::filesystem::path(root) / "2.3.0" / "Tallimer助手");
    } else {
        app_paths::set_project_dir_for_tests(std::filesystem::path(root));
    }
    // Must follow the path settings above, or a folder cached earlier would still be used.
    app_paths::reset_app_dir_cache_for_tests();
    if (s == "walk")
        walk(&model);
    else
        drive(s, [&server] { return server.request_count("check_update.php"); });
#if defined(TALLIMER_PLANT_CHILD_RACE)
    std::thread planted = plant_race();
#endif
    char arg0[] = "tallimer";
    char* argv[] = {arg0, nullptr};
    int argc = 1;
    const int code = start_loop::run_main(argc, argv);
#if defined(TALLIMER_PLANT_CHILD_RACE)
    planted.join();
    std::printf("shared value %d\n", planted_value);
#endif
    std::printf("update checks: %zu\n", server.request_count("check_update.php"));
    std::printf("sessions left: %zu\n", model.sessions().size());
    // _exit does not flush the stdio buffers, so without these two calls the last lines could be
    // missing from what the parent reads.
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructors after the loop's own ends, but _exit: the thread check
    // (which intercepts it, not _Exit) still ends the child with its exit
    // code when it reported something.
    _exit(code);
}

// Besides the child's own exit code, -1 stands for a child that did not finish in time and -2 for
// one that crashed.
struct ChildResult {
    int code = -1;
    QString out;
};

ChildResult run_child_process(const std::string& scenario, const std::filesystem::path& root) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildEnv, QString::fromStdString(scenario));
    env.insert("TALLIMER_LOOP_ROOT", QString::fromStdString(root.string()));
    p.setProcessEnvironment(env);
    // Sanitizers write their reports to stderr; merging the channels brings them into the output
    // that holds_report searches.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=StartLoopChild.Run")});
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("(timed out)\n") + QString::fromLocal8Bit(p.readAll())};
    }
    // After a crash exitCode() has no meaning, hence the separate value.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, QString::fromLocal8Bit(p.readAll())};
}

// What the thread check (or the other sanitizers) writes when it reports.
bool holds_report(const QString& out) {
    // "thread check: " counts only at the start of a line, so the same words in the middle of
    // other output are not taken for a report.
    return out.contains(QStringLiteral("WARNING: ThreadSanitizer: ")) ||
           out.contains(QStringLiteral("SUMMARY: ThreadSanitizer: ")) ||
           out.contains(QStringLiteral("\nthread check: ")) || out.startsWith(QStringLiteral("thread check: ")) ||
           out.contains(QStringLiteral("ERROR: AddressSanitizer: ")) ||
           out.contains(QStringLiteral("ERROR: LeakSanitizer: "));
}

// Runs the child; a report in its output fails the test, whatever its exit
// code (the output is shown with it).
ChildResult run_child(const std::string& scenario, const std::filesystem::path& root) {
    ChildResult r = run_child_process(scenario, root);
    // ADD_FAILURE rather than a fatal assertion, which cannot be used in a function that returns a
    // value; the caller still gets the result and checks it.
    if (holds_report(r.out)) ADD_FAILURE() << "the child " << scenario << " reported:\n" << r.out.toStdString();
    return r;
}

TEST(StartLoop, TheRealSequenceEndsWithTheCodesOfItsTable) {
    {
        SCOPED_TRACE("the first login cancelled: 0, and no log in a development build");
        // A fresh folder for each block, so a log written by one scenario cannot be found by
        // another.
        TempDir root;
        const ChildResult r = run_child("cancel", root.path());
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        EXPECT_FALSE(std::filesystem::exists(root.path() / "startup_error.log"));
    }
    {
        SCOPED_TRACE("logged in, re-login asked with a loop result of 7, then cancelled: 7");
        TempDir root;
        // The first login succeeds, drive closes the window and ends its loop with 7, then the
        // second login is rejected: the 7 must survive that cancel.
        const ChildResult r = run_child("relogin", root.path());
        EXPECT_EQ(r.code, 7) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("update checks: 1\n"))) << r.out.toStdString();
        // The second login window stayed up until the user closed it.
        EXPECT_EQ(r.out.count(QStringLiteral("login window shown and closed")), 1) << r.out.toStdString();
    }
    {
        SCOPED_TRACE("release build whose pruning fails: logged, the login still shown");
        TempDir root;
        std::filesystem::create_directories(root.path() / "2.3.0");
        write_file(root.path() / app_paths::from_qstring(version::launcher_file_name()), "launcher");
        // The byte 0xFF never occurs in UTF-8, so reading this list as text has to fail, and the
        // log must then name the encoding.
        write_file(root.path() / "_package_prune.txt", "\xff\xfe not text");
        const ChildResult r = run_child("release", root.path());
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        // Fatal, because the checks below need the file's contents.
        ASSERT_TRUE(std::filesystem::exists(root.path() / "startup_error.log"));
        const std::string log = read_file(root.path() / "startup_error.log");
        EXPECT_NE(log.find("UTF-8"), std::string::npos);
        EXPECT_NE(log.find("\r\n"), std::string::npos);
    }
}

TEST(StartLoop, ANewUserSignsUpLogsInEndsTheOtherSessionAndLogsInAgain) {
    TempDir root;
    const ChildResult r = run_child("walk", root.path());
    const std::string out = r.out.toStdString();
    // The code alone would not show how far the walk came, so the printed lines are checked as
    // well; "step: login closed" appears only after all earlier steps.
    EXPECT_EQ(r.code, 0) << out;
    EXPECT_TRUE(r.out.contains(QStringLiteral("step: login closed"))) << out;
    EXPECT_TRUE(r.out.contains(QStringLiteral("copied: 授权码：TL"))) << out;
    EXPECT_TRUE(r.out.contains(QStringLiteral("login form: TL"))) << out;
    EXPECT_TRUE(r.out.contains(QStringLiteral("【新手门店】 / newbie, password focused 1"))) << out;
    // Only this client's session is left once the window is reached.
    EXPECT_TRUE(r.out.contains(QStringLiteral("window reached, sessions on the server: 1"))) << out;
    EXPECT_TRUE(r.out.contains(QStringLiteral("login again: TL"))) << out;
    // Closing the window for the re-login ended that session on the server.
    EXPECT_TRUE(r.out.contains(QStringLiteral("sessions left: 0"))) << out;
}

}  // namespace
