// The update dialog and its four prompts: real dialogs answered through the
// modal hook, update checks and package downloads against the test double.
#include "ui/update/update_dialog.h"

#include "app/api_env.h"
#include "app/version.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/local_store.h"
#include "services/session.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/panels/floating_message.h"
#include "ui/look/styles.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

using update_dialog::Json;
using testdouble::FakeServer;
using testdouble::Reply;
using testsupport::pump_until;

namespace {

QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Answers every modal run in turn; a run without a scripted answer is
// rejected. Records what was shown.
struct ModalScript {
    struct Seen {
        QString title;
        QString text;  // message box text, or the dialog's version label
        bool update_dialog = false;
        bool forced = false;
        QPointer<QWidget> parent;
    };
    std::deque<std::function<void(QDialog*)>> answers;
    std::vector<Seen> seen;

    ModalScript() {
        floating_message::set_modal_hook_for_tests([this](QDialog* d) {
            Seen s;
            s.title = d->windowTitle();
            s.parent = d->parentWidget();
            if (auto* box = qobject_cast<QMessageBox*>(d)) s.text = box->text();
            if (auto* u = qobject_cast<UpdateDialog*>(d)) {
                s.update_dialog = true;
                s.forced = u->_force;
                s.text = u->_versions->text();
            }
            seen.push_back(s);
            if (answers.empty()) {
                d->reject();
                return;
            }
            auto a = std::move(answers.front());
            answers.pop_front();
            a(d);
        });
    }
    ~ModalScript() { floating_message::set_modal_hook_for_tests(nullptr); }
    int dialogs() const {
        int n = 0;
        for (const auto& s : seen) n += s.update_dialog ? 1 : 0;
        return n;
    }
};

void click(QDialog* d, const QString& text) {
    QPushButton* b = button(d, text);
    ASSERT_NE(b, nullptr) << text.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

std::function<void(QDialog*)> clicks(const QString& text) {
    return [text](QDialog* d) { click(d, text); };
}

std::function<void(QDialog*)> presses_esc() {
    return [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); };
}

// Closes the warning box, then presses Esc in the dialog behind it.
std::function<void(QDialog*)> accepts_box_then_esc() {
    return [](QDialog* box) {
        QPointer<QWidget> dlg = box->parentWidget();
        QTimer::singleShot(0, [dlg] {
            if (dlg) QTest::keyClick(dlg, Qt::Key_Escape);
        });
        box->accept();
    };
}

class UpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool quiet = (testsupport::quiet_offscreen_notes(), true);
        (void)quiet;
        update_dialog::set_exit_for_tests([this](int code) { exits.push_back(code); });
        update_service::set_temp_root_for_tests(temp.path());
        api_env::set_api_base_for_tests(QString::fromStdString(server.api_base()));
        update_dialog::_seen_optional_beta().clear();
    }
    void TearDown() override {
        pump_until([] { return api_worker::live_worker_count() == 0; });
        update_dialog::set_exit_for_tests(nullptr);
        update_dialog::set_perform_update_for_tests(nullptr);
        update_service::set_temp_root_for_tests(std::nullopt);
        api_env::set_api_base_for_tests(QString());
    }

    void reply_check(const Json& fields) {
        Json body = {{"success", true}};
        for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
        server.reply("GET", "check_update.php", Reply::json(body));
    }

    testsupport::ScopedAppDir app;
    testsupport::TempDir temp;
    FakeServer server;
    std::vector<int> exits;
};

// ---- the dialog ---------------------------------------------------------------

TEST_F(UpdateDialogTest, ShowsVersionsNotesAndModeAsTheOfferSays) {
    struct Case {
        const char* name;
        Json info;
        QString title;
        QString versions;
        QString notes;
        bool notice;
        bool forced;
    };
    const QString cur = QStringLiteral("当前版本：") + version::APP_VERSION + QStringLiteral("\n最新版本：");
    const std::vector<Case> cases = {
        {"no latest version, beta channel: no mark", Json{{"channel", "beta"}}, QStringLiteral("发现新版本 "), cur,
         QStringLiteral("（无更新说明）"), false, false},
        {"beta 2.4.0 is marked", Json{{"channel", "beta"}, {"latest_version", "2.4.0"}, {"release_notes", "修复"}},
         QStringLiteral("发现新版本 2.4.0（测试版）"), cur + QStringLiteral("2.4.0（测试版）"), QStringLiteral("修复"),
         false, false},
        {"signed out: fixed title and notice", Json{{"kicked_for_update", 1}, {"latest_version", "3.0"}},
         QStringLiteral("有新版本需要升级"), cur + QStringLiteral("3.0"), QStringLiteral("（无更新说明）"), true,
         false},
        {"forced, null notes", Json{{"force_update", "yes"}, {"latest_version", "2.5"}, {"release_notes", nullptr}},
         QStringLiteral("发现新版本 2.5"), cur + QStringLiteral("2.5"), QStringLiteral("（无更新说明）"), false, true},
        {"false-like values are not forced", Json{{"force_update", ""}, {"kicked_for_update", 0}},
         QStringLiteral("发现新版本 "), cur, QStringLiteral("（无更新说明）"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateDialog d(c.info);
        d.show();
        EXPECT_EQ(d.windowTitle(), c.title);
        EXPECT_EQ(d._versions->text(), c.versions);
        EXPECT_EQ(d._notes->toPlainText(), c.notes);
        EXPECT_TRUE(d._notes->isReadOnly());
        EXPECT_EQ(d._kicked_notice != nullptr, c.notice);
        if (c.notice)
            EXPECT_EQ(d._kicked_notice->text(),
                      QStringLiteral("发现最新版本 3.0，您已被下线。\n请升级至最新版本后重新登录。"));
        EXPECT_EQ(d._force, c.forced);
        EXPECT_EQ(d._btn_later->isVisible(), !c.forced);
        EXPECT_EQ(bool(d.windowFlags() & Qt::WindowCloseButtonHint), !c.forced);
        EXPECT_TRUE(d._btn_update->isVisible());
        EXPECT_TRUE(d._btn_exit->isVisible());
        EXPECT_FALSE(d._progress->isVisible());
        EXPECT_TRUE(d._status->text().isEmpty());
        EXPECT_GE(d.minimumWidth(), 420);
    }
}

TEST_F(UpdateDialogTest, ProgressCrossesFromTheWorkerIn64Bits) {
    struct Case {
        qint64 done, total;
        int max;
        int value;
    };
    const qint64 GiB = 1024LL * 1024 * 1024;
    const std::vector<Case> cases = {
        {0, 0, 0, -1},  // no size announced: busy indicator
        {150, 100, 100, 100},
        {1, 3, 100, 33},
        {3 * GiB, 4 * GiB, 100, 75},
        {30'000'000, 40'000'000, 100, 75},  // done × 100 above 2^31
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << "/" << c.total);
        UpdateDialog d(Json::object());
        std::thread worker([&] { emit d._progress_bridge->progress(c.done, c.total); });
        worker.join();
        pump_until([&] { return d._progress->maximum() == c.max && (c.value < 0 || d._progress->value() == c.value); },
                   std::chrono::seconds(2));
        EXPECT_EQ(d._progress->minimum(), 0);
        EXPECT_EQ(d._progress->maximum(), c.max);
        if (c.value >= 0) EXPECT_EQ(d._progress->value(), c.value);
    }
    EXPECT_EQ(UpdateDialog::_percent(LLONG_MAX - 1, LLONG_MAX), 99);
}

TEST_F(UpdateDialogTest, FailedDownloadWarnsAndARetryCanSucceed) {
    const std::string package(600 * 1024, 'z');  // three blocks
    server.reply("GET", "/pkg/update.zip", Reply::raw(200, package, "application/zip"));
    Json info = {{"latest_version", "2.4.0"},
                 {"download_url", server.base_url() + "/pkg/update.zip"},
                 {"file_sha256", std::string(64, 'a')}};
    auto* d = new UpdateDialog(info);
    std::vector<int> values;
    QObject::connect(d->_progress, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });

    std::atomic<int> performs{0};
    ModalScript script;
    script.answers.push_back(clicks(QStringLiteral("立即更新")));
    script.answers.push_back([&](QDialog* box) {
        // The dialog is idle again behind the warning box.
        EXPECT_FALSE(d->_updating);
        EXPECT_TRUE(d->_btn_update->isEnabled());
        EXPECT_TRUE(d->_btn_later->isEnabled());
        EXPECT_FALSE(d->_progress->isVisible());
        EXPECT_TRUE(d->_status->text().isEmpty());
        EXPECT_EQ(qobject_cast<QMessageBox*>(box)->icon(), QMessageBox::Warning);
        update_dialog::set_perform_update_for_tests([&](const Json& got, const update_service::ProgressCb& cb) {
            EXPECT_EQ(got, info);  // the same map for the retry
            ++performs;
            cb(50, 100);
        });
        QTimer::singleShot(0, d, [d] { click(d, QStringLiteral("立即更新")); });
        box->accept();
    });
    floating_message::_run_modal(d);

    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].title, version::APP_NAME);
    EXPECT_EQ(script.seen[1].text, QStringLiteral("更新失败：更新包校验失败（SHA256 不匹配）"));
    EXPECT_EQ(server.request_count("/pkg/update.zip"), 1u);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 50);                              // the retry's report
    EXPECT_NE(std::find(values.begin(), values.end(), 100), values.end());  // the real download ran to its end
    EXPECT_EQ(performs.load(), 1);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->_status->text(), QStringLiteral("更新包已就绪，即将自动重新打开…"));
    EXPECT_EQ(exits, std::vector<int>{0});
    delete d;
}

TEST_F(UpdateDialogTest, ForcedDialogWithoutUrlFailsAndKeepsLaterHidden) {
    UpdateDialog d(Json{{"force_update", true}});
    ModalScript script;
    script.answers.push_back(clicks(QStringLiteral("立即更新")));
    script.answers.push_back([&](QDialog* box) {
        EXPECT_TRUE(d._btn_update->isEnabled());
        EXPECT_FALSE(d._btn_later->isVisibleTo(&d));
        QTimer::singleShot(0, &d, [&d] { QTest::keyClick(&d, Qt::Key_Escape); });
        box->accept();
    });
    floating_message::_run_modal(&d);
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].text, QStringLiteral("更新失败：服务器未提供下载地址"));
    // Esc still closes a forced dialog; the prompts decide what follows.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(exits.empty());
}

TEST_F(UpdateDialogTest, OneDownloadAtATimeAndExitEndsTheProgramDuringIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> performs{0};
    update_dialog::set_perform_update_for_tests([&, released](const Json&, const update_service::ProgressCb&) {
        ++performs;
        released.wait();
        throw update_service::UpdateError(std::string("stopped"));
    });
    auto* d = new UpdateDialog(Json{{"latest_version", "2.4.0"}});
    d->show();
    click(d, QStringLiteral("立即更新"));
    d->_start_update();
    EXPECT_TRUE(d->_updating);
    EXPECT_FALSE(d->_btn_update->isEnabled());
    EXPECT_FALSE(d->_btn_later->isEnabled());
    EXPECT_TRUE(d->_btn_exit->isEnabled());
    EXPECT_TRUE(d->_progress->isVisible());
    EXPECT_EQ(d->_status->text(), QStringLiteral("正在下载更新包…"));
    pump_until([&] { return performs.load() == 1; });
    click(d, QStringLiteral("退出"));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(performs.load(), 1);
    // The download's failure step still runs for the closed dialog.
    ModalScript script;
    release.set_value();
    pump_until([&] { return !d->_updating; });
    EXPECT_EQ(script.seen.size(), 1u);
    delete d;
}

// ---- the prompts ----------------------------------------------------------------

TEST_F(UpdateDialogTest, StartupCheckOffersWhatTheRuleAllows) {
    struct Case {
        const char* name;
        std::optional<Json> reply;  // nullopt: the check fails
        int status;
        std::function<void(QDialog*)> answer;
        int dialogs;
        bool forced;
        std::vector<int> exits;
    };
    const std::vector<Case> cases = {
        {"updates off, even forced", Json{{"update_enabled", false}, {"force_update", true}, {"has_update", true}}, 200,
         {}, 0, false, {}},
        {"forced without a newer version", Json{{"update_enabled", true}, {"force_update", true}}, 200, {}, 0, false,
         {}},
        {"below minimum only: optional, postponed",
         Json{{"update_enabled", true}, {"below_min_version", true}, {"latest_version", "2.9"}}, 200,
         clicks(QStringLiteral("稍后")), 1, false, {}},
        {"forced, closed with Esc", Json{{"update_enabled", 1}, {"has_update", 1}, {"force_update", 1}}, 200,
         presses_esc(), 1, true, {0}},
        {"optional, 退出", Json{{"update_enabled", true}, {"has_update", true}}, 200, clicks(QStringLiteral("退出")), 1,
         false, {0}},
        {"server error", std::nullopt, 500, {}, 0, false, {}},
        {"refusal", Json{{"success", false}, {"message", "no"}}, 200, {}, 0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exits.clear();
        if (c.reply && c.status == 200) {
            Json body = {{"success", true}};
            for (auto it = c.reply->begin(); it != c.reply->end(); ++it) body[it.key()] = it.value();
            server.reply("GET", "check_update.php", Reply::json(body));
        } else {
            server.reply("GET", "check_update.php", Reply::raw(c.status, "oops"));
        }
        server.clear_requests();
        QWidget login;
        login.show();
        ModalScript script;
        if (c.answer) script.answers.push_back(c.answer);
        update_dialog::schedule_startup_update_check(&login);
        ASSERT_TRUE(pump_until([&] { return api_worker::live_worker_count() == 0; }));
        pump_until([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(script.dialogs(), c.dialogs);
        if (c.dialogs) {
            EXPECT_EQ(script.seen[0].forced, c.forced);
            EXPECT_EQ(script.seen[0].parent.data(), &login);
        }
        EXPECT_EQ(exits, c.exits);
        ASSERT_EQ(server.request_count("check_update.php"), 1u);
        const auto params = server.requests("check_update.php")[0].query_params();
        EXPECT_NE(std::find(params.begin(), params.end(), std::make_pair(std::string("current_version"),
                                                                         version::APP_VERSION.toStdString())),
                  params.end());
    }
}

TEST_F(UpdateDialogTest, StartupCheckAnsweringAfterTheLoginWindowWentUsesNoDeadParent) {
    reply_check(Json{{"update_enabled", true}, {"has_update", true}});
    auto* login = new QWidget;
    ModalScript script;
    update_dialog::schedule_startup_update_check(login);
    delete login;  // before the reply is handled
    ASSERT_TRUE(pump_until([&] { return script.dialogs() == 1; }));
    EXPECT_TRUE(script.seen[0].parent.isNull());  // no active window offscreen
    EXPECT_TRUE(exits.empty());

    QPointer<QWidget> gone = new QWidget;
    delete gone.data();
    EXPECT_EQ(update_dialog::_live_widget(gone), nullptr);
    QWidget hidden;
    EXPECT_EQ(update_dialog::_live_widget(QPointer<QWidget>(&hidden)), &hidden);
}

TEST_F(UpdateDialogTest, CheckAfterAKickForcesOrSkips) {
    struct Case {
        const char* name;
        std::optional<Json> reply;
        bool dialog;
    };
    const std::vector<Case> cases = {
        {"check fails", std::nullopt, false},
        {"not forced", Json{{"has_update", true}, {"update_enabled", true}}, false},
        {"forced, nothing newer", Json{{"force_update", true}}, false},
        {"forced below minimum, updates off", Json{{"force_update", true}, {"below_min_version", true},
                                                   {"update_enabled", false}, {"latest_version", "3.1"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exits.clear();
        if (c.reply)
            reply_check(*c.reply);
        else
            server.reply("GET", "check_update.php", Reply::raw(502, "bad gateway"));
        QWidget win;
        int skips = 0;
        ModalScript script;
        script.answers.push_back(clicks(QStringLiteral("立即更新")));  // fails: no download address
        script.answers.push_back(accepts_box_then_esc());
        update_dialog::try_prompt_force_update_after_kick(&win, [&] { ++skips; });
        ASSERT_TRUE(pump_until([&] { return api_worker::live_worker_count() == 0; }));
        pump_until([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(skips, c.dialog ? 0 : 1);
        EXPECT_EQ(script.dialogs(), c.dialog ? 1 : 0);
        if (c.dialog) {
            EXPECT_EQ(script.seen[0].title, QStringLiteral("有新版本需要升级"));
            EXPECT_TRUE(script.seen[0].forced);
            EXPECT_EQ(script.seen[0].parent.data(), &win);
            EXPECT_EQ(exits, std::vector<int>{0});
        } else {
            EXPECT_TRUE(exits.empty());
        }
    }
    // Owned by the window: once it is gone neither outcome runs.
    exits.clear();
    reply_check(Json{{"force_update", true}, {"has_update", true}});
    ModalScript script;
    int skips = 0;
    auto* win = new QWidget;
    update_dialog::try_prompt_force_update_after_kick(win, [&] { ++skips; });
    delete win;
    ASSERT_TRUE(pump_until([&] { return api_worker::live_worker_count() == 0; }));
    pump_until([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(skips, 0);
    EXPECT_EQ(script.dialogs(), 0);
    // Without on_skip nothing happens.
    reply_check(Json{{"has_update", true}});
    update_dialog::try_prompt_force_update_after_kick(nullptr);
    ASSERT_TRUE(pump_until([&] { return api_worker::live_worker_count() == 0; }));
    EXPECT_TRUE(exits.empty());
}

TEST_F(UpdateDialogTest, ForcedUpdateFromAnErrorOnlyForItsCode) {
    ModalScript script;
    EXPECT_FALSE(update_dialog::prompt_force_update_from_error(std::runtime_error("无法连接服务器")));
    EXPECT_FALSE(update_dialog::prompt_force_update_from_error(ApiError("登录已失效", 401, "SESSION_INVALID")));
    EXPECT_FALSE(update_dialog::prompt_force_update_from_error(std::exception_ptr()));
    EXPECT_EQ(script.seen.size(), 0u);

    // Empty extra: the forced dialog still opens; the download fails; the
    // program ends whatever the user does.
    script.answers.push_back(clicks(QStringLiteral("立即更新")));
    script.answers.push_back(accepts_box_then_esc());
    const ApiError force("请升级", 426, "FORCE_UPDATE");
    EXPECT_TRUE(update_dialog::prompt_force_update_from_error(std::make_exception_ptr(force)));
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[0].title, QStringLiteral("发现新版本 "));
    EXPECT_TRUE(script.seen[0].forced);
    EXPECT_EQ(script.seen[1].text, QStringLiteral("更新失败：服务器未提供下载地址"));
    EXPECT_EQ(exits, std::vector<int>{0});

    // The error's own map: signed out when it says so; never a test-release mark.
    exits.clear();
    script.seen.clear();
    const ApiError kicked("请升级", 200, "FORCE_UPDATE",
                          Json{{"latest_version", "2.6"}, {"kicked_for_update", true}, {"channel", "beta"}});
    EXPECT_TRUE(update_dialog::prompt_force_update_from_error(kicked));
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, QStringLiteral("有新版本需要升级"));
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(UpdateDialogTest, TestReleaseIsOfferedOncePerRun) {
    ModalScript script;
    // Offered at start-up and postponed: the heartbeat does not offer it again.
    reply_check(Json{{"update_enabled", true}, {"has_update", true}, {"channel", "beta"}, {"latest_version", "2.4.0"}});
    update_dialog::schedule_startup_update_check(nullptr);
    ASSERT_TRUE(pump_until([&] { return script.dialogs() == 1; }));
    const Json beta = {{"channel", "beta"}, {"has_update", true}, {"latest_version", "2.4.0"}};
    update_dialog::offer_optional_beta_update(beta);
    EXPECT_EQ(script.dialogs(), 1);

    struct Case {
        const char* name;
        Json info;
        int dialogs_after;
    };
    const std::vector<Case> cases = {
        {"later version", Json{{"channel", "beta"}, {"has_update", true}, {"latest_version", "2.4.1"}}, 2},
        {"same later version again", Json{{"channel", "beta"}, {"has_update", true}, {"latest_version", "2.4.1"}}, 2},
        {"empty version", Json{{"channel", "beta"}, {"has_update", true}, {"latest_version", ""}}, 2},
        {"not beta", Json{{"channel", "stable"}, {"has_update", true}, {"latest_version", "2.5"}}, 2},
        {"forced", Json{{"channel", "beta"}, {"has_update", true}, {"force_update", true}, {"latest_version", "2.6"}},
         2},
        {"below minimum only",
         Json{{"channel", "beta"}, {"below_min_version", true}, {"latest_version", "2.7"}}, 2},
        {"updates off does not matter",
         Json{{"channel", "beta"}, {"has_update", true}, {"update_enabled", false}, {"latest_version", "2.8"}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget win;
        update_dialog::offer_optional_beta_update(c.info, &win);
        EXPECT_EQ(script.dialogs(), c.dialogs_after);
    }
    EXPECT_TRUE(exits.empty());
    // A forced start-up offer of a test release is not remembered as seen.
    update_dialog::_remember_optional_beta(
        Json{{"channel", "beta"}, {"force_update", true}, {"latest_version", "9.0"}});
    EXPECT_FALSE(update_dialog::_seen_optional_beta().contains(QStringLiteral("9.0")));
}

TEST_F(UpdateDialogTest, EndingTheProgramSealsTheOpenStoreFirst) {
    local_store::open_store(QStringLiteral("t1_u1"));
    ASSERT_TRUE(local_store::is_open());
    local_store::meta_set("queued_since_flush", "kept");
    bool store_open_at_exit = true;
    update_dialog::set_exit_for_tests([&](int code) {
        exits.push_back(code);
        store_open_at_exit = local_store::is_open();
    });
    UpdateDialog d(Json::object());
    d.show();
    click(&d, QStringLiteral("退出"));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(store_open_at_exit);
    // What was written before the end is in the sealed file.
    local_store::open_store(QStringLiteral("t1_u1"));
    EXPECT_EQ(local_store::meta_get("queued_since_flush"), std::optional<std::string>("kept"));
    local_store::close_store();
}

}  // namespace

namespace {

// TALLIMER_SCREENSHOT_DIR=/tmp/shots ./ui_test_update_dialog --gtest_filter=*Pictures*
TEST_F(UpdateDialogTest, PicturesOfTheThreeVariants) {
    const QString dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    styles::setup_app_font();
    const std::vector<std::pair<QString, Json>> variants = {
        {"update_optional", Json{{"latest_version", "2.4.0"}, {"channel", "beta"},
                                 {"release_notes", "1. 下单页支持离线排队\n2. 修复对账页合计"}}},
        {"update_forced", Json{{"latest_version", "2.5.0"}, {"force_update", true}, {"release_notes", "必须升级"}}},
        {"update_signed_out", Json{{"latest_version", "2.5.0"}, {"force_update", true}, {"kicked_for_update", true}}},
    };
    for (const auto& [name, info] : variants) {
        UpdateDialog d(info);
        d.show();
        d.adjustSize();
        if (name == "update_optional") {
            d._progress->setVisible(true);
            d._progress->setValue(42);
            d._status->setText(QStringLiteral("正在下载更新包…"));
        }
        QCoreApplication::processEvents();
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->isVisible()) EXPECT_TRUE(d.rect().contains(b->geometry())) << b->text().toStdString();
        EXPECT_TRUE(d.grab().save(dir + "/" + name + ".png"));
    }
}

}  // namespace
