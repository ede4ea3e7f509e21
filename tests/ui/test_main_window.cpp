// The main window through its real widgets and timers, with test doubles of
// its tabs, against the server test double over 127.0.0.1.
#include "tests/ui/support_main_window.h"

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/config.h"
#include "app/version.h"
#include "services/local_store.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "ui/panels/app_message.h"
#include "ui/screen_api/main_window_link.h"
#include "ui/panels/floating_panel.h"
#include "ui/tabs/operators/change_password_dialog.h"
#include "ui/tabs/operators/wipe_login_password_dialog.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

using namespace testsupport;
using namespace brindle_app;
using testdouble::Reply;

namespace {

// Opens real main windows and checks what timers, server replies, tab signals and clicks do to
// their visible state. The tab doubles write their calls into one shared log and the server double
// gives scripted replies, so a typical case sets a reply, runs the window, pumps the event loop
// and compares labels, flags, log entries and request counts. Table-driven tests that open a
// window per case destroy it before the next one. Start-up work has to settle before a reply is
// swapped for a heartbeat test, or a request still under way could take the new reply.
QStringList tab_titles(const BrindleApp& w) {
    QStringList out;
    for (int i = 0; i < w.tab_widget->count(); ++i) out << w.tab_widget->tabText(i);
    return out;
}

// ---- construction, title, shell ------------------------------------------------

TEST_F(MainWindowTest, BuildsSixTabsInOrderAndArmsItsTimers) {
    BrindleApp& w = open_window();
    EXPECT_EQ(tab_titles(w), (QStringList{"下单", "客户", "记录", "开奖结算", "Tallimer", "系统配置"}));
    // The index is pinned because the setup gates send the user to this tab and leave it as the
    // only enabled one.
    EXPECT_EQ(w._system_config_tab_index, 5);
    EXPECT_EQ(w.tab_widget->currentIndex(), 0);
    // Told once that it is the active tab; adding the tabs reached no tab's refresh.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"bet.active=1"}));
    EXPECT_TRUE(w._session_timer->isActive());
    EXPECT_EQ(w._session_timer->interval(), _SESSION_POLL_ONLINE_MS);
    // A repeating timer keeps the heartbeat going without having to be armed again after each
    // reply.
    EXPECT_FALSE(w._session_timer->isSingleShot());
    EXPECT_TRUE(w._local_flush_timer->isActive());
    EXPECT_EQ(w._local_flush_timer->interval(), 60000);
    EXPECT_EQ(w.label_status->textFormat(), Qt::PlainText);
    auto* disclaimer = w.findChild<QLabel*>(QStringLiteral("labelDisclaimer"));
    ASSERT_NE(disclaimer, nullptr);
    EXPECT_EQ(disclaimer->text(), DISCLAIMER_TEXT);
    ASSERT_NE(w._network_banner, nullptr);
    EXPECT_TRUE(w._network_banner->isHidden());
    // The banner stands above the tabs in the central layout.
    auto* box = qobject_cast<QBoxLayout*>(w.tab_widget->parentWidget()->layout());
    EXPECT_EQ(box->indexOf(w._network_banner), 0);
    EXPECT_LT(box->indexOf(w._network_banner), box->indexOf(w.tab_widget));
    // Status line: markup from a server text stays text.
    w._set_status(QStringLiteral("<b>粗</b>"));
    // The tags must come back unchanged and the format must still be plain, so a server message
    // cannot style the line or insert links into it.
    EXPECT_EQ(w.label_status->text(), QStringLiteral("<b>粗</b>"));
    EXPECT_EQ(w.label_status->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowTest, TitleNamesProgramVersionTenantUserAndRole) {
    struct Case {
        const char* name;
        Json user;
        QString tail;
    };
    // Built from the same name and version sources the window uses, so a new version number does
    // not break the table; only the tails are spelled out.
    const QString head = api_env::window_app_name() + QStringLiteral(" v") + version::APP_VERSION;
    // The role is compared exactly, so "Admin" is titled as an ordinary user, as is a user with no
    // role at all. An absent tenant name leaves an empty place between the dash and the dot, which
    // is why those tails have two spaces in a row.
    const std::vector<Case> cases = {
        {"administrator", Json{{"role", "admin"}, {"tenant_name", "东区"}, {"username", "boss"}},
         QStringLiteral(" - 东区 · boss (管理员)")},
        {"operator", Json{{"role", "operator"}, {"tenant_name", "东区"}, {"username", "小王"}},
         QStringLiteral(" - 东区 · 小王 (普通用户)")},
        {"no tenant name, no role", Json{{"username", "u1"}}, QStringLiteral(" -  · u1 (普通用户)")},
        {"Admin is not admin", Json{{"role", "Admin"}, {"username", "x"}}, QStringLiteral(" -  · x (普通用户)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrindleApp& w = open_window(c.user);
        EXPECT_EQ(w.windowTitle(), head + c.tail);
        // The fixture holds one window at a time; dropping it here lets the next case start with a
        // fresh one.
        window_.reset();
    }
    EXPECT_TRUE(api_env::window_app_name().endsWith(QStringLiteral(" beta")));  // a development build
    // The installed program: the name alone.
    app_paths::set_frozen_for_tests(true);
    BrindleApp& released = open_window(Json{{"role", "operator"}, {"username", "小王"}});
    app_paths::set_frozen_for_tests(std::nullopt);
    // The override is already withdrawn at this point. The title still shows the released name
    // because it was composed while the window was being built, under the override.
    EXPECT_EQ(released.windowTitle(),
              version::APP_NAME + QStringLiteral(" v") + version::APP_VERSION + QStringLiteral(" -  · 小王 (普通用户)"));
}

TEST_F(MainWindowTest, WipeLoginButtonOnlyForAnAdministratorWithoutPrivacyWipe) {
    struct Case {
        Json user;
        bool button;
        bool admin_corner;
    };
    // Two rules meet here. The corner buttons and the operator dialog follow the role alone, while
    // the wipe button also needs privacy_wipe to be absent or false. The second row separates
    // them: an administrator with privacy_wipe keeps the corner but loses the wipe button.
    const std::vector<Case> cases = {
        {Json{{"role", "admin"}}, true, true},
        {Json{{"role", "admin"}, {"privacy_wipe", true}}, false, true},
        {Json{{"role", "operator"}}, false, false},
        {Json{{"role", "operator"}, {"privacy_wipe", false}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.dump());
        BrindleApp& w = open_window(c.user);
        // Read from the context handed to the tab double, which shows the decision was made by the
        // window before the tab was given its settings.
        EXPECT_EQ(log_.context.show_wipe_login_button, c.button);
        EXPECT_EQ(log_.context.bet_tab, w.bet_tab);
        EXPECT_EQ(w._btn_operator_mgmt != nullptr, c.admin_corner);
        EXPECT_EQ(w._btn_clear_data != nullptr, c.admin_corner);
        EXPECT_EQ(w._operator_mgmt_dialog != nullptr, c.admin_corner);
        ASSERT_NE(w._btn_change_password, nullptr);
        window_.reset();
    }
}

TEST_F(MainWindowTest, OpensMaximisedOnceWhenClosedMaximised) {
    // The stored configuration is loaded and changed in one key, so the other settings survive; it
    // has to be saved before the window is built, which is when the flag is picked up.
    auto cfg = config::load_config();
    cfg["window_maximized"] = true;
    config::save_config(cfg);
    BrindleApp& w = open_window();
    EXPECT_TRUE(w._start_maximized);
    // QWidget::show is not virtual, so a call through the base pointer does not reach a show()
    // declared in the subclass. Maximising therefore has to work from something that runs on this
    // path as well.
    QWidget* as_widget = &w;
    as_widget->show();  // the start-up loop shows it through a QWidget pointer
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    // The request is used up by the first show, so a later hide and show does not maximise a
    // window the user has since restored.
    EXPECT_FALSE(w._start_maximized);
}

// ---- offline state --------------------------------------------------------------

TEST_F(MainWindowTest, OfflineStateHoldsAndRestoresTheStatusLine) {
    // Each row gives the text before the outage, whether start-up loading had finished, the texts
    // written during the outage and the text expected once the connection is back.
    struct Case {
        const char* name;
        QString before;
        bool startup_complete;
        std::vector<QString> while_offline;
        QString after;
    };
    // The line returns to the last non-empty text. In the last row "甲" is remembered first, "乙"
    // replaces it and the empty text is passed over, so "乙" comes back. With nothing to restore,
    // the ready text is used only if loading has finished; otherwise the offline message stays
    // until something else is written.
    const std::vector<Case> cases = {
        {"ready, then another text meanwhile", READY_TEXT, true, {QStringLiteral("写入完成：成功 2，失败 0，剩余 0")},
         QStringLiteral("写入完成：成功 2，失败 0，剩余 0")},
        {"nothing written meanwhile", QStringLiteral("已保存"), true, {}, QStringLiteral("已保存")},
        {"loading, back before the loading ended", LOADING_TEXT, false, {}, LOADING_TEXT},
        {"empty before, loading not done: offline text stays", QString(), false, {}, _NETWORK_OFFLINE_MSG},
        {"empty before, loading done: ready", QString(), true, {}, READY_TEXT},
        {"an empty text meanwhile keeps the remembered one", QStringLiteral("甲"), true,
         {QStringLiteral("乙"), QString()}, QStringLiteral("乙")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrindleApp& w = open_window();
        // Set by hand after construction so that a row does not depend on how far the real
        // start-up loading has got.
        w._startup_complete = c.startup_complete;
        w.label_status->setText(c.before);
        w._set_network_offline(true);
        EXPECT_EQ(w.label_status->text(), _NETWORK_OFFLINE_MSG);
        EXPECT_FALSE(w._network_banner->isHidden());
        EXPECT_EQ(w._session_timer->interval(), _SESSION_POLL_OFFLINE_MS);
        for (const QString& t : c.while_offline) {
            w._set_status(t);
            // A text written during an outage is stored for later and must not cover the offline
            // message, whatever its content.
            EXPECT_EQ(w.label_status->text(), _NETWORK_OFFLINE_MSG);
        }
        w._set_network_offline(false);
        EXPECT_EQ(w.label_status->text(), c.after);
        EXPECT_TRUE(w._network_banner->isHidden());
        EXPECT_EQ(w._session_timer->interval(), _SESSION_POLL_ONLINE_MS);
        window_.reset();
    }
}

// A pop-up of the bet-entry screen that records its network notices.
class RecordingPopup : public QWidget, public main_tabs::NetworkAwarePopup {
public:
    // The list is held by reference, so several pop-ups write into one log and their relative
    // order can be checked. The list must outlive the pop-ups; here it is declared before them.
    explicit RecordingPopup(std::vector<std::string>& out, std::string name) : out_(out), name_(std::move(name)) {}
    void set_network_available(bool a) override { out_.push_back(name_ + (a ? ".online" : ".offline")); }
    void reload() override { out_.push_back(name_ + ".reload"); }

private:
    std::vector<std::string>& out_;
    std::string name_;
};

TEST_F(MainWindowTest, OfflineEdgesOfTimerBannerAndPopups) {
    BrindleApp& w = open_window();
    std::vector<std::string> notices;
    RecordingPopup edit(notices, "edit"), detail(notices, "detail"), undo(notices, "undo");
    edit.show();
    undo.show();  // the detail pop-up stays hidden
    // The window finds the bet screen's pop-ups through these pointers, so the three must be set
    // before the first change of the offline flag.
    log_.popups.edit_popup = &edit;
    log_.popups.detail_popup = &detail;
    log_.popups.undo_popup = &undo;

    // Going offline while the bet screen paused the heartbeat starts it at 3 s.
    w.label_status->setText(QStringLiteral("甲"));
    // Pausing first makes the timer's state meaningful: going offline has to start a stopped
    // timer, not merely change the interval of a running one.
    w._pause_session_poll();
    ASSERT_FALSE(w._session_timer->isActive());
    w._set_network_offline(true);
    EXPECT_TRUE(w._session_timer->isActive());
    EXPECT_EQ(w._session_timer->interval(), _SESSION_POLL_OFFLINE_MS);
    // A second call remembers nothing new; it only re-shows a hidden banner.
    w._set_status(QStringLiteral("乙"));
    w._network_banner->hide();
    w._set_network_offline(true);
    EXPECT_FALSE(w._network_banner->isHidden());
    // If the second call had stored the visible text again, this would hold the offline message,
    // and the status line could not return to "乙" after the outage.
    EXPECT_EQ(w._status_before_offline, QStringLiteral("乙"));
    // Going online while paused leaves the timer stopped, set for the resume.
    w._pause_session_poll();
    w._set_network_offline(false);
    // Coming back online does not override the pause. Only the interval changes here, so the
    // heartbeat stays quiet until the bet screen resumes it.
    EXPECT_FALSE(w._session_timer->isActive());
    EXPECT_EQ(w._session_timer->interval(), _SESSION_POLL_ONLINE_MS);
    // The hidden detail pop-up gets no notice at either edge. Both visible ones hear of the new
    // state before any reload starts, and only the undo pop-up is reloaded when the connection
    // returns.
    EXPECT_EQ(notices, (std::vector<std::string>{"edit.offline", "undo.offline", "edit.online", "undo.online",
                                                 "undo.reload"}));

    // Screens reach the flag through their own window (a pop-up through the window it was opened over).
    auto* popup = new QWidget(&w, Qt::Tool);
    // The pop-up is a window of its own, so the lookup has to climb past it to the window it was
    // opened over.
    EXPECT_FALSE(main_window_link::network_offline(popup));
    main_window_link::set_network_offline(popup, true);
    EXPECT_TRUE(w._network_offline);
    EXPECT_TRUE(main_window_link::network_offline(w.bet_tab->widget()));
    QWidget stray;
    // A widget with no main window above it reads as online, and setting the flag through it must
    // change nothing.
    EXPECT_FALSE(main_window_link::network_offline(&stray));
    main_window_link::set_network_offline(&stray, false);  // harmless
}

TEST_F(MainWindowTest, ResumeGivesAFullIntervalAtTheStateRate) {
    BrindleApp& w = open_window();
    w._pause_session_poll();
    w._resume_session_poll();
    EXPECT_TRUE(w._session_timer->isActive());
    EXPECT_EQ(w._session_timer->interval(), _SESSION_POLL_ONLINE_MS);
    // Less than a second may have gone from the interval. A timer that carried on with the
    // remainder from before the pause could fall below this bound.
    EXPECT_GT(w._session_timer->remainingTime(), _SESSION_POLL_ONLINE_MS - 1000);  // a full interval, not the rest of one
    // Only the flag is changed, without the usual transition, to show that resuming picks the
    // interval from the current state and not from the one the timer last had.
    w._network_offline = true;
    w._pause_session_poll();
    w._resume_session_poll();
    EXPECT_EQ(w._session_timer->interval(), _SESSION_POLL_OFFLINE_MS);
    // Through the callbacks the bet screen was given.
    log_.context.on_parse_busy_start();
    // The bet screen holds plain callbacks and not the window, so this also checks that the
    // context was wired to pause and resume.
    EXPECT_FALSE(w._session_timer->isActive());
    log_.context.on_parse_busy_end();
    EXPECT_TRUE(w._session_timer->isActive());
}

// ---- start-up loading and the gates -------------------------------------------------

TEST_F(MainWindowTest, FinalStartupTextOnceAfterAllFiveInAnyOrder) {
    struct Case {
        const char* name;
        Json me;
        QString final_text;
    };
    const std::vector<Case> cases = {
        {"no gate", me_reply(), READY_TEXT},
        {"zodiac gate", me_reply(Json{{"zodiac_mapping_ready", false}}), ZODIAC_GATE_STATUS},
        {"wipe gate", me_reply(Json{{"wipe_login_password_ready", false}}), WIPE_GATE_STATUS},
    };
    // These are the four loads reported by the tab doubles; the setup-flag check through me.php is
    // the fifth. The list is kept outside the loops so that each round continues from the previous
    // order.
    std::vector<std::string> names = {"customers", "recent_bets", "keywords", "results_history"};
    int permutation = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.reply("GET", "me.php", Reply::json(c.me));
        for (int round = 0; round < 3; ++round, ++permutation) {
            std::next_permutation(names.begin(), names.end());
            // With this set the doubles keep their completion callbacks in startup_done instead of
            // reporting at once, which lets the test choose the order of the reports.
            log_.hold_startup = true;
            log_.startup_done.clear();
            // The two gate cases open alerts; without something to answer them, the blocking
            // panels would hold up the test.
            WindowModalAnswers modal;
            BrindleApp& w = open_window();
            // The setup-flag check answers first or in the middle.
            ASSERT_TRUE(pump_until([&] { return log_.startup_done.size() == 4; }));
            EXPECT_EQ(w.label_status->text(), LOADING_TEXT);
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i == 1 && round % 2 == 0) ASSERT_TRUE(pump_until([&] { return w._startup_pending.size() == 4; }));
                log_.startup_done[names[i]]();
                if (i == 0) log_.startup_done[names[0]]();  // the same name twice changes nothing
                // The last name is left out because the final text may appear with that very
                // report when the setup check has already answered.
                if (i < names.size() - 1) EXPECT_EQ(w.label_status->text(), LOADING_TEXT);
            }
            // Waits instead of checking directly, since the setup check may be the last of the
            // five to finish.
            ASSERT_TRUE(pump_until([&] { return w._startup_complete; }));
            EXPECT_EQ(w.label_status->text(), c.final_text);
            // Later reports change nothing.
            w.label_status->setText(QStringLiteral("其他"));
            log_.startup_done["customers"]();
            // Completion happens once. A late report of "customers" must not write the final text
            // over a message the user is reading.
            EXPECT_EQ(w.label_status->text(), QStringLiteral("其他"));
            window_.reset();
        }
    }
}

TEST_F(MainWindowTest, SetupGatesAtStartup) {
    struct Case {
        const char* name;
        Reply me;
        Json user;
        bool zodiac_gate;
        bool wipe_gate;
        const char* alert_part;  // nullptr: no alert
        bool opens_wipe_dialog;
    };
    const Json admin = {{"role", "admin"}, {"username", "boss"}};
    const Json operator_ = {{"role", "operator"}, {"username", "op"}};
    const Json privacy = {{"role", "admin"}, {"privacy_wipe", true}};
    // A successful reply that carries neither flag. The first row expects the zodiac gate from it,
    // so at start-up an absent zodiac flag counts as not configured.
    Json no_flags = {{"success", true}, {"user", admin}};
    // With both flags false only the zodiac gate may open; the wipe gate has to wait for it, or
    // two locks and two prompts would compete.
    Json both_false = me_reply(Json{{"zodiac_mapping_ready", false}, {"wipe_login_password_ready", false}});
    Json wipe_false = me_reply(Json{{"wipe_login_password_ready", false}});
    // A failed or refused check opens no gate, so a server problem does not lock the user out of
    // the tabs. For the wipe gate the user matters too: an administrator is led to the settings
    // dialog, an operator is told to ask the administrator, and a user with privacy_wipe is not
    // gated.
    const std::vector<Case> cases = {
        {"flags missing: zodiac gate", Reply::json(no_flags), admin, true, false, "首次使用须配置生肖", false},
        {"both false: only the zodiac gate", Reply::json(both_false), admin, true, false, "首次使用须配置生肖", false},
        {"both true: none", Reply::json(me_reply()), admin, false, false, nullptr, false},
        {"wipe false: wipe gate, admin prompt", Reply::json(wipe_false), admin, false, true, "关闭本提示后将打开设置窗口",
         true},
        {"wipe false, operator: asks the administrator", Reply::json(wipe_false), operator_, false, true,
         "请联系管理员设置", false},
        {"wipe false, privacy_wipe: none", Reply::json(wipe_false), privacy, false, false, nullptr, false},
        {"success false: none", Reply::fail("x"), admin, false, false, nullptr, false},
        {"server error: none", Reply::raw(500, "oops"), admin, false, false, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log belongs to the fixture and outlives each window, so an entry from an earlier row
        // would otherwise satisfy the checks below.
        log_.calls.clear();
        server_.reply("GET", "me.php", c.me);
        WindowModalAnswers modal;
        BrindleApp& w = open_window(c.user);
        settle();
        // The wipe prompt is scheduled and not run directly, so the event loop needs a little more
        // time after the replies are in.
        pump_for(std::chrono::milliseconds(20));
        EXPECT_EQ(w._zodiac_setup_mode, c.zodiac_gate);
        EXPECT_EQ(w._wipe_password_setup_mode, c.wipe_gate);
        // Exactly one alert per gate; a count of 2 would mean the prompt was scheduled twice.
        EXPECT_EQ(modal.seen.size(), c.alert_part ? 1u : 0u);
        if (c.alert_part) EXPECT_TRUE(modal.saw_text(QString::fromUtf8(c.alert_part)));
        EXPECT_EQ(log_.has("config.open_wipe_password"), c.opens_wipe_dialog);
        EXPECT_EQ(log_.has("config.focus_zodiac"), c.zodiac_gate);
        const bool locked = c.zodiac_gate || c.wipe_gate;
        // While a gate is open only the configuration tab at index 5 stays enabled, because that
        // is where the setup is completed.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(w.tab_widget->isTabEnabled(i), !locked || i == 5) << i;
        if (locked) EXPECT_EQ(w.tab_widget->currentIndex(), 5);
        window_.reset();
    }
}

TEST_F(MainWindowTest, GateRedirectsTabChangesAndClosesInItsOrder) {
    // Both flags stay false in this reply for the whole test, which is what makes the wipe gate
    // follow when the check is repeated after the zodiac mapping is saved.
    server_.reply("GET", "me.php",
                  Reply::json(me_reply(Json{{"zodiac_mapping_ready", false}, {"wipe_login_password_ready", false}})));
    WindowModalAnswers modal;
    BrindleApp& w = open_window();
    settle();
    ASSERT_TRUE(w._zodiac_setup_mode);
    log_.calls.clear();
    // From code: back to the configuration tab at once, no refresh, no active flag.
    w.tab_widget->setCurrentIndex(1);
    EXPECT_EQ(w.tab_widget->currentIndex(), 5);
    EXPECT_EQ(w.label_status->text(), ZODIAC_GATE_STATUS);
    // The redirect passes through tab 1 and back, and neither step may be reported to the tabs. A
    // refresh or an active notice here would start work behind a closed gate.
    EXPECT_TRUE(log_.calls.empty());

    // A false ready or a heartbeat's zodiac code while open change nothing.
    emit w.system_config_tab->zodiac_mapping_ready(false);
    EXPECT_TRUE(w._zodiac_setup_mode);
    // Saved: the flag drops, the tabs stay locked until the second check says
    // the wipe password is missing: the wipe gate follows, one prompt.
    emit w.system_config_tab->zodiac_mapping_ready(true);
    EXPECT_FALSE(w._zodiac_setup_mode);
    // Waits for both conditions: the gate flag is set before its prompt has run, so checking the
    // flag alone could look for the alert too early.
    ASSERT_TRUE(pump_until([&] { return w._wipe_password_setup_mode && !w._wipe_prompt_scheduled; }));
    EXPECT_EQ(log_.count("config.when_zodiac_ready"), 1);
    EXPECT_TRUE(modal.saw_text(QStringLiteral("须设置清空登录密码")));
    EXPECT_EQ(w.label_status->text(), WIPE_GATE_STATUS);
    w.tab_widget->setCurrentIndex(0);
    EXPECT_EQ(w.tab_widget->currentIndex(), 5);
    EXPECT_EQ(w.label_status->text(), WIPE_GATE_STATUS);

    // Cleared, then abandoned: locked again and prompted again.
    emit w.system_config_tab->wipe_login_password_cleared();
    // This flag marks a password that was cleared on purpose and is about to be entered again.
    // Abandoning the entry drops the flag and leads to a second prompt.
    EXPECT_TRUE(w._wipe_password_reenter);
    emit w.system_config_tab->wipe_login_password_reset_abandoned();
    EXPECT_FALSE(w._wipe_password_reenter);
    ASSERT_TRUE(pump_until([&] { return log_.count("config.open_wipe_password") == 2; }));
    // Saved: the gate is left, every tab enabled, the tabs switch again.
    emit w.system_config_tab->wipe_login_password_ready();
    EXPECT_FALSE(w._wipe_password_setup_mode);
    EXPECT_EQ(w.label_status->text(), READY_TEXT);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(w.tab_widget->isTabEnabled(i));
    log_.calls.clear();
    w.tab_widget->setCurrentIndex(3);
    EXPECT_EQ(w.tab_widget->currentIndex(), 3);
    // An ordinary switch reports to the bet tab again, in contrast to the empty log of the
    // redirected switch above.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"bet.active=0"}));
}

TEST_F(MainWindowTest, WipePromptIsSkippedWhenTheGateClosedMeanwhile) {
    BrindleApp& w = open_window();
    settle();
    WindowModalAnswers modal;
    w._enter_wipe_password_setup_mode();
    // The second call arrives while the first prompt is still pending and must join it, as the
    // single when_zodiac_ready entry below shows.
    w._enter_wipe_password_setup_mode();  // one pending prompt
    EXPECT_EQ(log_.count("config.when_zodiac_ready"), 1);
    w._wipe_password_setup_mode = false;  // e.g. a heartbeat saw the password set
    pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(modal.seen.empty());
    // The pending mark has to be cleared even though the prompt was skipped, or the next opening
    // of the gate would find a prompt supposedly on its way and show none.
    EXPECT_FALSE(w._wipe_prompt_scheduled);
    // A gate closed while the alert ran: no dialog afterwards.
    w._wipe_password_setup_mode = true;
    // The alert runs its own event loop, so the gate can close while it is open. This answer does
    // exactly that from inside the alert, and the prompt has to look at the flag again before it
    // opens the dialog.
    modal.answers.push_back([&](QDialog* d) {
        w._wipe_password_setup_mode = false;
        d->reject();
    });
    w._prompt_wipe_password();
    EXPECT_FALSE(log_.has("config.open_wipe_password"));
}

// ---- tabs, customers, clearing --------------------------------------------------------

TEST_F(MainWindowTest, TabSwitchesCustomerChangesAndClearing) {
    BrindleApp& w = open_window();
    settle();
    struct Case {
        int index;
        std::vector<std::string> calls;
    };
    // The rows walk 0, 1, 2, 3, 4, 5 and back to 0, and their order matters: a tab widget sends no
    // change signal when the current index is set again, so starting with 0 would log nothing. The
    // bet tab is told it is inactive on each move to another tab, not only on the move away from
    // it.
    const std::vector<Case> cases = {
        {1, {"bet.active=0", "customers.refresh force=1"}},
        {2, {"bet.active=0", "bets.activated"}},
        {3, {"bet.active=0"}},
        {4, {"bet.active=0", "reconcile.activated"}},
        {5, {"bet.active=0", "config.activated"}},
        {0, {"bet.active=1", "bet.customers.invalidate", "bet.refresh_keywords force=0", "bet.refresh_customers"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        log_.calls.clear();
        w.tab_widget->setCurrentIndex(c.index);
        EXPECT_EQ(log_.calls, c.calls);
    }
    log_.calls.clear();
    log_.context.on_customers_changed(QStringLiteral("bet"));
    // Both caches are dropped first, so the refresh that follows cannot be served old customers. A
    // change made on the bet tab refreshes the customers tab.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"bet.customers.invalidate", "customers.service.invalidate",
                                                    "customers.refresh force=1"}));
    log_.calls.clear();
    w._on_customers_changed(QStringLiteral("customers"));
    // The same two invalidations, but now the bet tab is refreshed. The side that made the change
    // is not asked to load again.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"bet.customers.invalidate", "customers.service.invalidate",
                                                    "bet.refresh_customers"}));
    log_.calls.clear();
    QTest::mouseClick(w._btn_clear_data, Qt::LeftButton);
    // The three views are reloaded only after the clearing itself, as they would otherwise fetch
    // the records about to be removed.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"bets.clear_data", "bet.refresh_recent_bets force=1 top=0",
                                                    "results.refresh_history page=1 startup=0",
                                                    "reconcile.refresh force=1"}));
    log_.calls.clear();
    // When the clearing does not succeed the views are left alone, since their contents have not
    // changed.
    log_.clear_data_succeeds = false;
    w._clear_business_data();
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"bets.clear_data"}));
}

// ---- corner actions ---------------------------------------------------------------

TEST_F(MainWindowTest, SupportSwitchRule) {
    struct Case {
        Json value;  // null json with `missing` true: key absent
        bool missing;
        bool on;
    };
    // A switch is off only for an explicit off value. An absent key counts as on, while a key
    // present with null counts as off. Strings are trimmed and compared without regard to case: "
    // OFF " becomes "off" and switches the feature off, "yes" leaves it on, and the empty string
    // is off.
    const std::vector<Case> cases = {
        {nullptr, true, true},      {true, false, true},      {1, false, true},       {"on", false, true},
        {"yes", false, true},       {"true", false, true},    {"1", false, true},     {"", false, false},
        {" OFF ", false, false},    {"No", false, false},     {"0", false, false},    {"FALSE", false, false},
        {false, false, false},      {0, false, false},        {nullptr, false, false},
    };
    for (const auto& c : cases) {
        Json reply = {{"success", true}};
        // The key is left out altogether for the first row. Assigning null would test the last row
        // a second time, and the two have opposite results.
        if (!c.missing) reply["tutorial_enabled"] = c.value;
        EXPECT_EQ(_support_flag(reply, "tutorial_enabled"), c.on) << reply.dump();
    }
}

TEST_F(MainWindowTest, SupportButtonsConfirmTheirSwitchAndTheLastClickWins) {
    server_.reply("GET", "public_config.php",
                  Reply::ok(Json{{"tutorial_enabled", true}, {"feedback_enabled", true}}));
    server_.reply("GET", "feedback.php", Reply::ok(Json{{"unread_count", 3}}));
    BrindleApp& w = open_window();
    w.show();
    // The request count shows that the switches were confirmed by the server; the visible bar
    // alone could be a state from before the reply.
    ASSERT_TRUE(pump_until([&] { return !w._support_bar->isHidden() && server_.request_count("public_config.php") == 1; }));
    EXPECT_TRUE(w._btn_tutorial->isVisible());
    EXPECT_TRUE(w._btn_feedback->isVisible());
    // The one unread request, 1.2 s after the first confirmation.
    ASSERT_TRUE(pump_until([&] { return w._btn_feedback->text() == QStringLiteral("问题反馈 (3)"); }));
    EXPECT_TRUE(w._btn_feedback->styleSheet().contains(QStringLiteral("#dc2626")));

    // Two clicks while a confirmation runs: one more request, the feedback window opens, not the tutorial.
    server_.reply("GET", "public_config.php",
                  [] {
                      Reply r = Reply::ok(Json{{"tutorial_enabled", true}, {"feedback_enabled", "yes"}});
                      r.delay_before_headers = std::chrono::milliseconds(150);
                      return r;
                  }());
    // The reply is held back for 150 ms, so the second click falls into the running confirmation.
    // It replaces the wanted feature instead of sending another request.
    QTest::mouseClick(w._btn_tutorial, Qt::LeftButton);
    QTest::mouseClick(w._btn_feedback, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return log_.has("feedback.open"); }));
    pump_for(std::chrono::milliseconds(50));
    // One request at start-up and one shared by both clicks.
    EXPECT_EQ(server_.request_count("public_config.php"), 2u);
    EXPECT_FALSE(log_.has("tutorial.open"));
    // Counts while the feedback window is visible change nothing.
    log_.on_unread_changed(12);
    // While its window is open the user is reading the replies, so a count of 12 leaves the badge
    // at 3. Once it is hidden, the next count is applied again.
    EXPECT_EQ(w._btn_feedback->text(), QStringLiteral("问题反馈 (3)"));
    w._feedback_dialog->widget()->hide();
    log_.on_unread_changed(0);
    EXPECT_EQ(w._btn_feedback->text(), QStringLiteral("问题反馈"));
    // A negative count is treated like zero: no number is shown in the button text.
    log_.on_unread_changed(-4);
    EXPECT_EQ(w._btn_feedback->text(), QStringLiteral("问题反馈"));

    // Feedback switched off on the server: the next click hides button, window and badge.
    log_.on_unread_changed(5);
    w._feedback_dialog->widget()->show();
    server_.reply("GET", "public_config.php", Reply::ok(Json{{"tutorial_enabled", true}, {"feedback_enabled", "off"}}));
    // The tutorial button is clicked although feedback was switched off. One reply carries both
    // switches, so confirming either feature updates both.
    QTest::mouseClick(w._btn_tutorial, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return log_.has("tutorial.open"); }));
    EXPECT_FALSE(w._btn_feedback->isVisible());
    EXPECT_FALSE(w._feedback_dialog->widget()->isVisible());
    EXPECT_EQ(w._btn_feedback->text(), QStringLiteral("问题反馈"));
    // Still the one unread request from start-up: opening, hiding and switching off feedback have
    // sent no further one from the window.
    EXPECT_EQ(server_.request_count("feedback.php"), 1u);

    // A failed confirmation after a click: the alert of that feature, nothing opened.
    WindowModalAnswers modal;
    server_.reply("GET", "public_config.php", Reply::fail("维护中"));
    log_.calls.clear();
    QTest::mouseClick(w._btn_tutorial, Qt::LeftButton);
    // The user asked for this feature, so a failed confirmation has to be answered with an alert
    // instead of leaving the click without effect.
    ASSERT_TRUE(pump_until([&] { return !modal.seen.empty(); }));
    EXPECT_TRUE(modal.saw_text(QStringLiteral("新手教程")));
    EXPECT_TRUE(modal.saw_text(QStringLiteral("暂时无法确认是否开启，请稍后再试")));
    EXPECT_FALSE(log_.has("tutorial.open"));
    // A failed confirmation is not a switch-off, so the button stays and the user can try again.
    EXPECT_TRUE(w._btn_tutorial->isVisible());
}

TEST_F(MainWindowTest, BothSwitchesOffHideTheSupportBarOnly) {
    // A numeric 0 and a null both count as off, so this reply switches off the two features
    // through different values.
    server_.reply("GET", "public_config.php", Reply::ok(Json{{"tutorial_enabled", 0}, {"feedback_enabled", nullptr}}));
    BrindleApp& w = open_window(Json{{"role", "operator"}, {"username", "op"}});
    w.show();
    // The busy flag is part of the wait because the request is counted when it reaches the server,
    // before the window has handled the reply.
    ASSERT_TRUE(pump_until([&] { return server_.request_count("public_config.php") == 1 && !w._support_busy; }));
    pump_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(w._support_bar->isVisible());
    EXPECT_FALSE(w._support_sep->isVisible());
    // The password button shares the corner with the support buttons and must not disappear with
    // them.
    EXPECT_TRUE(w._btn_change_password->isVisible());
    EXPECT_EQ(w._btn_operator_mgmt, nullptr);
    EXPECT_EQ(server_.request_count("feedback.php"), 0u);
}

// ---- heartbeat ------------------------------------------------------------------------

enum class Outcome { Offline, Ignored, ZodiacGate, SessionLost, ForceUpdate };

TEST_F(MainWindowTest, HeartbeatFailuresAreSortedFirstMatchWins) {
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // nullopt: connection refused
        Outcome outcome;
    };
    // Without a second argument the body is an empty object, so those rows are sorted by HTTP
    // status alone.
    const auto status = [](int s, Json body = Json::object()) { return Reply::json(body, s); };
    // A known error code decides first. After that, a 401 or a reply with success false ends the
    // session, even with an unknown code such as MAINTENANCE. Time-outs, rate limiting, gateway
    // errors, an uncoded 500 and a refused connection only mean offline. A coded 400 is ignored:
    // the server is reachable and has said nothing about the session.
    const std::vector<Case> cases = {
        {"FORCE_UPDATE", Reply::fail("请升级", "FORCE_UPDATE"), Outcome::ForceUpdate},
        {"ZODIAC_NOT_CONFIGURED", Reply::fail("未配置", "ZODIAC_NOT_CONFIGURED"), Outcome::ZodiacGate},
        {"SESSION_INVALID", Reply::fail("已下线", "SESSION_INVALID"), Outcome::SessionLost},
        {"401 without code", status(401, Json{{"message", "unauthorized"}}), Outcome::SessionLost},
        {"success false, no code", Reply::fail("获取失败"), Outcome::SessionLost},
        {"success false with another code", Reply::fail("维护", "MAINTENANCE"), Outcome::SessionLost},
        {"408", status(408), Outcome::Offline},
        {"429", status(429), Outcome::Offline},
        {"502", status(502), Outcome::Offline},
        {"503", status(503), Outcome::Offline},
        {"504", status(504), Outcome::Offline},
        {"500 without code", status(500, Json{{"message", "内部错误"}}), Outcome::Offline},
        {"400 with code", status(400, Json{{"success", false}, {"message", "参数错误"}, {"error_code", "BAD_INPUT"}}),
         Outcome::Ignored},
        {"refused connection", std::nullopt, Outcome::Offline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each window starts on a healthy reply, so the failure under test is met by the heartbeat
        // and not by the setup check at start-up.
        server_.reply("GET", "me.php", Reply::json(me_reply()));
        WindowModalAnswers modal;
        exits_.clear();
        BrindleApp& w = open_window();
        w.show();
        settle();
        // Lets the start-up requests to me.php finish first. A check still in flight would make
        // the heartbeat below return without sending anything, since only one runs at a time.
        ASSERT_TRUE(pump_until([&] { return server_.request_count("me.php") >= 2 && !w._session_check_busy; }));
        server_.clear_requests();
        if (c.reply) {
            server_.reply("GET", "me.php", *c.reply);
        } else {
            // A scripted reply cannot imitate a refused connection, so the session gets a new
            // client aimed at a port where no server is expected to listen. The same user is kept
            // so that nothing else changes.
            session::clear_session(false);
            session::init_session(std::make_shared<ApiClient>(QStringLiteral("http://127.0.0.1:1/api/desktop"),
                                                              QStringLiteral("tok-1")),
                                  *w.user);
        }
        w.label_status->setText(QStringLiteral("之前"));
        beat();
        // Waits only for a lost session, which closes the window after its logout and alert; for
        // the other outcomes the condition holds at once. The result is not needed, as visibility
        // is checked further down.
        pump_until([&] { return c.outcome != Outcome::SessionLost || !w.isVisible(); });
        pump_for(std::chrono::milliseconds(20));
        EXPECT_EQ(w._network_offline, c.outcome == Outcome::Offline);
        EXPECT_EQ(w._zodiac_setup_mode, c.outcome == Outcome::ZodiacGate);
        // A lost session and a forced update both log out once, stop the timer and drop the
        // client. They differ in what follows: the first asks for a new login, the second exits
        // with code 0.
        const bool ended = c.outcome == Outcome::SessionLost || c.outcome == Outcome::ForceUpdate;
        EXPECT_EQ(server_.request_count("logout.php"), ended ? 1u : 0u);
        EXPECT_EQ(w._session_timer->isActive(), !ended);
        EXPECT_EQ(modal.count_text(QStringLiteral("登录已失效")), c.outcome == Outcome::SessionLost ? 1 : 0);
        EXPECT_EQ(w._relogin_after_close, c.outcome == Outcome::SessionLost);
        EXPECT_EQ(exits_, c.outcome == Outcome::ForceUpdate ? std::vector<int>{0} : std::vector<int>{});
        if (c.outcome == Outcome::SessionLost) {
            EXPECT_FALSE(w.isVisible());
            EXPECT_TRUE(modal.saw_text(SESSION_INVALID_TEXT));
            EXPECT_EQ(server_.request_count("check_update.php"), 1u);
        }
        if (c.outcome == Outcome::ForceUpdate) EXPECT_TRUE(modal.saw_text(QStringLiteral("发现新版本")));
        // An ignored failure must leave no trace on the status line, so the marker written before
        // the heartbeat is still there.
        if (c.outcome == Outcome::Ignored) EXPECT_EQ(w.label_status->text(), QStringLiteral("之前"));
        if (ended) EXPECT_THROW(session::get_client(), std::runtime_error);
        window_.reset();
    }
}

TEST_F(MainWindowTest, OneHeartbeatInFlightWhileTheServerHangsThenOffline) {
    BrindleApp& w = open_window();
    settle();
    ASSERT_TRUE(pump_until([&] { return server_.request_count("me.php") >= 2 && !w._session_check_busy; }));
    Reply hang = Reply::json(me_reply());
    // Longer than the client's read time-out, so the heartbeat ends by its own limit and not by a
    // late answer.
    hang.delay_before_headers = std::chrono::milliseconds(9000);
    server_.reply("GET", "me.php", hang);
    server_.clear_requests();
    const auto t0 = std::chrono::steady_clock::now();
    w._check_session_alive();
    ASSERT_TRUE(pump_until([&] { return server_.request_count("me.php") == 1; }));
    // These calls stand for timer ticks during the hang. Each has to return without a request, or
    // a slow server would be given a growing pile of them.
    for (int i = 0; i < 5; ++i) {
        w._check_session_alive();
        pump_for(std::chrono::milliseconds(20));
    }
    // The wait gets a limit of its own, longer than the read time-out being measured.
    ASSERT_TRUE(pump_until([&] { return !w._session_check_busy; }, std::chrono::seconds(10)));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(server_.request_count("me.php"), 1u);
    EXPECT_GE(took, std::chrono::milliseconds(7500));  // the 8 s read time-out, not the server's 9 s
    EXPECT_LT(took, std::chrono::milliseconds(8900));
    EXPECT_TRUE(w._network_offline);
}

TEST_F(MainWindowTest, FirstReplyAfterAnOutageBringsTheWindowBackAndHandsOverToTheOutbox) {
    BrindleApp& w = open_window();
    settle();
    // A 503 is enough to count as offline, so the outage needs no broken connection.
    server_.reply("GET", "me.php", Reply::json(Json::object(), 503));
    beat();
    ASSERT_TRUE(w._network_offline);
    EXPECT_EQ(w._session_timer->interval(), _SESSION_POLL_OFFLINE_MS);
    // Another window's handlers, to see that the reply registers this one's again.
    outbox_worker::set_status_handler([](const QString&) {}, nullptr);
    server_.reply("GET", "me.php", Reply::json(me_reply()));
    beat();
    EXPECT_FALSE(w._network_offline);
    EXPECT_TRUE(w._network_banner->isHidden());
    EXPECT_EQ(w._session_timer->interval(), _SESSION_POLL_ONLINE_MS);
    // The worker's status is sent directly. It reaches this window's label only if the successful
    // heartbeat replaced the empty handler installed above.
    outbox_worker::_status(QStringLiteral("已准备就绪"));
    EXPECT_EQ(w.label_status->text(), QStringLiteral("已准备就绪"));
    // A status text for a destroyed window is dropped.
    window_.reset();
    // There is no value to compare here: the call must simply come back without touching the label
    // of the destroyed window.
    outbox_worker::_status(QStringLiteral("写入完成"));
}

TEST_F(MainWindowTest, RepeatedRefusalsGiveOneSessionLossSequence) {
    WindowModalAnswers modal;
    BrindleApp& w = open_window();
    w.show();
    settle();
    Reply slow_logout = Reply::ok();
    // The logout lasts 200 ms and the extra checks fire after 50 ms, so they fall into the middle
    // of the closing sequence.
    slow_logout.delay_before_headers = std::chrono::milliseconds(200);
    server_.reply("POST", "logout.php", slow_logout);
    server_.reply("GET", "me.php", Reply::json(Json{{"message", "expired"}}, 401));
    server_.clear_requests();
    w._check_session_alive();
    // While the logout runs, more ticks come (first heartbeat, timer, screens).
    QTimer::singleShot(50, &w, [&] {
        w._check_session_alive();
        w._check_session_alive();
    });
    ASSERT_TRUE(pump_until([&] { return !w.isVisible(); }));
    pump_for(std::chrono::milliseconds(50));
    // The first check is the only one that reached the server. Had the later ones been sent, each
    // 401 could have started another logout, update check and alert.
    EXPECT_EQ(server_.request_count("me.php"), 1u);
    EXPECT_EQ(server_.request_count("logout.php"), 1u);
    EXPECT_EQ(server_.request_count("check_update.php"), 1u);
    EXPECT_EQ(modal.count_text(QStringLiteral("登录已失效")), 1);
    EXPECT_TRUE(w._relogin_after_close);
    // Close-down after the loss: no second logout, the store close is a no-op.
    EXPECT_EQ(server_.request_count("logout.php"), 1u);
}

TEST_F(MainWindowTest, TheSessionEndsQuietlyAfterAPasswordChangeAndAtACloseAfterTheWipeClear) {
    // The password changed: a heartbeat falling due under the blocking notice
    // would meet the dropped token (401) and stack a session-loss alert.
    {
        // An empty factory entry makes the window build its real panel, which this half needs for
        // its submit logic. The factories must be set before the window opens, because the panel
        // is created with it.
        main_tabs::Factories f = double_factories(log_);
        f.change_password_dialog = nullptr;  // the real panel
        main_tabs::set_factories_for_tests(f);
        server_.reply("POST", "change_password.php", Reply::ok(Json{{"message", "密码修改成功"}}));
        WindowModalAnswers modal;
        BrindleApp& w = open_window();
        w.show();
        settle();
        auto* panel = dynamic_cast<ChangePasswordDialog*>(w._change_password_dialog);
        ASSERT_NE(panel, nullptr);
        panel->open_dialog();
        panel->edit_old->setText(QStringLiteral("old-pass"));
        panel->edit_new->setText(QStringLiteral("new-pass-1"));
        panel->edit_new2->setText(QStringLiteral("new-pass-1"));
        server_.reply("GET", "me.php", Reply::json(Json{{"message", "expired"}}, 401));
        // Taken after start-up has settled, so any later request to me.php shows up as a
        // difference.
        const std::size_t beats = server_.request_count("me.php");
        // Runs while the notice is open. The timer must already be stopped, and even a direct
        // check has to end without a request; otherwise it would meet the prepared 401 and open a
        // second alert.
        modal.answers.push_back([&](QDialog* notice) {
            EXPECT_FALSE(w._session_timer->isActive());
            w._check_session_alive();
            EXPECT_TRUE(pump_until([&] { return !w._session_check_busy; }));
            notice->accept();
        });
        panel->_on_submit();
        ASSERT_TRUE(pump_until([&] { return !w.isVisible(); }));
        // Closing can leave workers running, and they have to finish before the window is
        // destroyed.
        pump_until([] { return api_worker::live_worker_count() == 0; });
        EXPECT_EQ(modal.seen.size(), 1u);
        EXPECT_EQ(modal.count_text(QStringLiteral("密码已修改")), 1);
        EXPECT_EQ(modal.count_text(QStringLiteral("登录已失效")), 0);
        EXPECT_EQ(server_.request_count("me.php"), beats);
        EXPECT_TRUE(w._relogin_after_close);
        window_.reset();
        // Puts the doubles back, so the second half opens a window without the real password
        // panel.
        main_tabs::set_factories_for_tests(double_factories(log_));
    }
    // Closed after "清空登录密码": the panel hidden by the close-down was not
    // abandoned, and no wipe gate opens over the closing window.
    {
        server_.reply("GET", "me.php", Reply::json(me_reply()));
        WindowModalAnswers modal;
        BrindleApp& w = open_window();
        w.show();
        settle();
        log_.calls.clear();
        int abandoned = 0;
        // The window is its parent and destroys it with the other children. The second callback
        // counts before it passes the call on, so a wrong report is seen even if the window would
        // ignore it.
        auto* wipe = new WipeLoginPasswordDialog(
            &w, {}, [&] { w._on_wipe_login_password_cleared(); },
            [&] {
                ++abandoned;
                w._on_wipe_login_password_reset_abandoned();
            });
        w._on_wipe_login_password_cleared();
        // In this state a hidden panel normally means that the user gave up setting the new
        // password. The close-down hides it too and must not be taken for that.
        wipe->_awaiting_reset = true;
        wipe->show();
        ASSERT_TRUE(pump_until([&] { return wipe->isVisible(); }));
        w.close();
        pump_until([] { return api_worker::live_worker_count() == 0; });
        EXPECT_EQ(abandoned, 0);
        EXPECT_FALSE(w._wipe_password_setup_mode);
        EXPECT_TRUE(modal.seen.empty()) << (modal.seen.empty() ? "" : modal.seen[0].text.toStdString());
        EXPECT_FALSE(log_.has("config.open_wipe_password"));
        window_.reset();
    }
}

TEST_F(MainWindowTest, KeywordRevisionRules) {
    BrindleApp& w = open_window();
    settle();
    struct Step {
        const char* via;  // "beat" or "note"
        Json revision;    // null: key absent
        bool reload;
    };
    // The first non-empty revision, "r1", is only remembered; a reload needs a change from a known
    // one, as with "r2". A revision noted by a screen is trimmed and adopted without a reload, so
    // the heartbeat's "r3" is no news. Empty values are passed over. The number 7 is compared as
    // text: it differs from "r3" and reloads once, and the later string "7" equals it.
    const std::vector<Step> steps = {
        {"beat", nullptr, false}, {"beat", "", false},     {"beat", "r1", false}, {"beat", "r1", false},
        {"beat", "r2", true},     {"note", " r3 ", false}, {"beat", "r3", false}, {"beat", 7, true},
        {"beat", 7, false},       {"note", "", false},     {"beat", "7", false},
    };
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        log_.calls.clear();
        if (std::string(s.via) == "note") {
            main_window_link::note_keyword_server_revision(w.bet_tab->widget(), QString::fromStdString(s.revision.get<std::string>()));
        } else {
            Json extra = Json::object();
            // A null step sends the reply without the key, to show that an older or shorter reply
            // does not disturb the remembered revision.
            if (!s.revision.is_null()) extra["keyword_revision"] = s.revision;
            server_.reply("GET", "me.php", Reply::json(me_reply(extra)));
            beat();
        }
        EXPECT_EQ(log_.has("bet.refresh_keywords force=1"), s.reload);
    }
}

TEST_F(MainWindowTest, HeartbeatOpensAndClosesTheWipeGateAndOffersATestReleaseOncePerRun) {
    // The set of releases already offered belongs to the process and not to a window, so an entry
    // from another test would suppress the offer expected here.
    update_dialog::_seen_optional_beta().clear();
    WindowModalAnswers modal;
    BrindleApp& w = open_window();
    settle();
    // A reply without the key never opens the gate; with it false it does.
    server_.reply("GET", "me.php", Reply::json(Json{{"success", true}, {"user", {{"role", "admin"}}}}));
    beat();
    // This differs from the zodiac flag at start-up, where an absent key does open a gate: during
    // a heartbeat only an explicit false opens the wipe gate.
    EXPECT_FALSE(w._wipe_password_setup_mode);
    server_.reply("GET", "me.php", Reply::json(me_reply(Json{{"wipe_login_password_ready", false}})));
    beat();
    EXPECT_TRUE(w._wipe_password_setup_mode);
    // No offer while a gate is open.
    const Json beta = {{"channel", "beta"}, {"has_update", true}, {"latest_version", "2.4.0"}};
    server_.reply("GET", "me.php", Reply::json(me_reply(Json{{"wipe_login_password_ready", false}, {"optional_update", beta}})));
    // Drops the alert of the gate itself, so that the check looks only at what the next heartbeat
    // opens.
    modal.seen.clear();
    beat();
    pump_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(modal.saw_text(QStringLiteral("发现新版本")));
    // The password set: the gate closes; the test release is offered once.
    server_.reply("GET", "me.php", Reply::json(me_reply(Json{{"optional_update", beta}})));
    beat();
    EXPECT_FALSE(w._wipe_password_setup_mode);
    // The offer held back by the gate appears with the same heartbeat that closes it, so being
    // suppressed earlier did not mark the release as seen.
    EXPECT_EQ(modal.count_text(QStringLiteral("发现新版本 2.4.0（测试版）")), 1);
    beat();
    EXPECT_EQ(modal.count_text(QStringLiteral("发现新版本 2.4.0（测试版）")), 1);
    // Across a re-login: the next window does not offer it again.
    window_.reset();
    // Ends the first login before the next window opens, so that the second window stands for a
    // new login in the same run.
    session::clear_session(false);
    BrindleApp& again = open_window();
    settle();
    (void)again;
    beat();
    EXPECT_EQ(modal.count_text(QStringLiteral("发现新版本 2.4.0（测试版）")), 1);
    // A test release is optional: unlike a forced update, its offer must not end the program.
    EXPECT_TRUE(exits_.empty());
}

TEST_F(MainWindowTest, SessionLostTextByCode) {
    // The function under test takes an exception pointer, as a failed worker delivers it, so each
    // error is wrapped before the call.
    const auto msg = [](const ApiError& e, const QString& code = {}) {
        return BrindleApp::_session_invalid_message(std::make_exception_ptr(e), code);
    };
    // A 401 or the code SESSION_INVALID gives the fixed text and hides the server's own "x". With
    // another code the server's message is shown, and if that is empty, a general text takes its
    // place.
    EXPECT_EQ(msg(ApiError("x", 401)), SESSION_INVALID_TEXT);
    EXPECT_EQ(msg(ApiError("x", 200, "SESSION_INVALID")), SESSION_INVALID_TEXT);
    EXPECT_EQ(msg(ApiError("服务器说", 403, "OTHER")), QStringLiteral("服务器说"));
    EXPECT_EQ(msg(ApiError("", 403, "OTHER")), QStringLiteral("登录已过期，请重新登录。"));
    // A code passed separately takes precedence over the one inside the error, here "OTHER".
    EXPECT_EQ(msg(ApiError("x", 403, "OTHER"), QStringLiteral("SESSION_INVALID")), SESSION_INVALID_TEXT);
    // An exception that is not an ApiError has no message meant for the user, so its "r" is not
    // shown.
    EXPECT_EQ(BrindleApp::_session_invalid_message(std::make_exception_ptr(std::runtime_error("r"))),
              QStringLiteral("登录已过期，请重新登录。"));
}

// ---- close-down -------------------------------------------------------------------------

TEST_F(MainWindowTest, CloseDownRunsItsStepsInOrder) {
    using Clock = std::chrono::steady_clock;
    BrindleApp& w = open_window();
    w.show();
    settle();
    auto* panel = new FloatingPanel(&w);
    panel->show();
    auto* popup = new QWidget(nullptr, Qt::Window);  // a pop-up that is no tool window
    popup->show();
    // This window has no parent, so closing the main window would not hide it by itself; it is
    // found through the bet screen's pop-up list.
    log_.popups.risk_monitor_popup = popup;
    std::mutex mu;
    std::map<std::string, Clock::time_point> at;
    auto mark = [&](const std::string& step) {
        std::lock_guard lk(mu);
        // emplace keeps the first time of a step, so a second hide of the same widget cannot move
        // it. The lock allows marks from a thread other than the window's.
        at.emplace(step, Clock::now());
    };
    bool geometry_saved_first = false, timers_stopped_first = false;
    on_store_close_ = [&] {
        // Looked at from inside the store close, because after the whole close-down both
        // conditions would hold in any order.
        geometry_saved_first = config::load_config().contains("window_w");
        timers_stopped_first = !w._session_timer->isActive() && !w._local_flush_timer->isActive();
        mark("store");
    };
    struct HideSpy : QObject {
        std::function<void(QObject*)> on_hide;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Hide) on_hide(o);
            // Returning false lets the event go on to the widget; the filter only notes the time.
            return false;
        }
    } hide_spy;
    hide_spy.on_hide = [&](QObject* o) { mark(o == panel ? "panels" : "pop-ups"); };
    popup->installEventFilter(&hide_spy);
    panel->installEventFilter(&hide_spy);
    std::string token;
    server_.on("POST", "logout.php", [&](const testdouble::RecordedRequest& r) {
        // Keeps the header as the server saw it. Had the session dropped its client before the
        // logout, the token could not have been sent.
        token = r.header("Authorization").value_or("");
        mark("logout");
        return Reply::ok();
    });
    w.close();
    mark("closed");
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(geometry_saved_first);
    EXPECT_TRUE(timers_stopped_first);
    const std::vector<std::string> order = {"store", "panels", "pop-ups", "logout", "closed"};
    // Checks presence first, because operator[] in the next loop would insert an empty time for an
    // absent step and hide the failure.
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_TRUE(at.count(order[i])) << order[i];
    // Neighbouring steps may fall on the same clock tick, so equal times are accepted.
    for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LE(at[order[i - 1]], at[order[i]]) << order[i];
    EXPECT_EQ(token, "Bearer tok-1");  // logged out before the session dropped the client
    EXPECT_EQ(store_closes_, 1);
    EXPECT_THROW(session::get_client(), std::runtime_error);
    EXPECT_FALSE(w._relogin_after_close);
    // The spy is a local object while the panel lives on with the window, and deleting the pop-up
    // may hide it once more; both are detached before either can happen.
    popup->removeEventFilter(&hide_spy);
    panel->removeEventFilter(&hide_spy);
    delete popup;
}

TEST_F(MainWindowTest, LogoutThatNeverAnswersIsBoundedThenRetriedOnce) {
    BrindleApp& w = open_window();
    w.show();
    settle();
    Reply stall = Reply::ok();
    stall.delay_before_headers = std::chrono::milliseconds(9000);
    // Only the first logout stalls. The second answers at once, so the time measured below is
    // almost entirely the bounded wait.
    server_.reply_sequence("POST", "logout.php", {stall, Reply::ok()});
    server_.clear_requests();
    const auto t0 = std::chrono::steady_clock::now();
    w.close();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(server_.request_count("logout.php"), 2u);  // the bounded wait, then one direct attempt
    // The lower bound shows that the window did wait for the logout; the upper one shows that the
    // second attempt added little and was not held up as well.
    EXPECT_GE(took, std::chrono::milliseconds(7800));
    EXPECT_LT(took, std::chrono::milliseconds(9500));
}

TEST_F(MainWindowTest, StoreCloseOutlastingItsBoundThenARelogin) {
    // A real store: what the window queued survives a close that runs past
    // its wait, and the next login's open waits for it.
    session::Hooks h = session::hooks();
    // The wait is set to 200 ms against a close that takes 700 ms, so the window is sure to give
    // up waiting first.
    h.store_timeout_ms = 200;
    h.close_for_session = [] {
        // The lock is held over the pause and the close itself. A login that opens the store
        // meanwhile has to wait until everything is sealed, instead of reading a half-finished
        // state.
        std::lock_guard lk(local_store::_lock());
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        local_store::close_store();
    };
    session::set_hooks(h);
    local_store::open_store(QStringLiteral("t9_u5"));
    local_store::meta_set("queued", "one");
    BrindleApp& w = open_window();
    w.show();
    settle();
    const auto t0 = std::chrono::steady_clock::now();
    w.close();
    // Less than the 700 ms the store close needs, so the window cannot have waited for it to
    // finish.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(650));
    // The re-login's open takes the store's lock after the close has sealed.
    local_store::open_store(QStringLiteral("t9_u5"));
    // The value was written before the slow close began. Reading it back shows that the close
    // completed in the background and that the new open came after it.
    EXPECT_EQ(local_store::meta_get("queued"), std::optional<std::string>("one"));
    // A second round of writing, closing and opening shows that the store reopened after the late
    // close still saves normally.
    local_store::meta_set("queued", "two");
    local_store::close_store();
    local_store::open_store(QStringLiteral("t9_u5"));
    EXPECT_EQ(local_store::meta_get("queued"), std::optional<std::string>("two"));
    local_store::close_store();
}

TEST_F(MainWindowTest, RequestReloginClosesAndAsksForTheLoginAgain) {
    BrindleApp& w = open_window();
    w.show();
    settle();
    // Uses the callback given to the password panel, so the wiring is checked together with the
    // request to log in again.
    log_.on_password_changed();
    EXPECT_TRUE(w._relogin_after_close);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w._session_timer->isActive());
}

// ---- flush and queue notice -----------------------------------------------------------------

TEST_F(MainWindowTest, QueueNoticeCountsConflictsAndFlushSkipsWhileBusy) {
    local_store::open_store(QStringLiteral("t9_u6"));
    BrindleApp& w = open_window();
    settle();
    w.label_status->setText(QStringLiteral("原样"));
    w._notify_offline_queue();
    EXPECT_EQ(w.label_status->text(), QStringLiteral("原样"));  // nothing waits: nothing shown
    // Entries only in conflict: the notice counts them as refused, not as unsent; the kick finds nothing to replay.
    for (const char* key : {"k1", "k2", "k3"})
        local_store::outbox_update(local_store::outbox_enqueue(key, "bet", "submit", Json{{"content", key}}),
                                   "conflict");
    w._notify_offline_queue();
    // The three entries appear only as refused; the notice has no part for waiting orders, since
    // none of them will be sent again.
    EXPECT_EQ(w.label_status->text(), QStringLiteral("已拒绝 3 条"));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(w.label_status->text(), QStringLiteral("已拒绝 3 条"));
    // Takes away the requests a window makes by itself. What remains would be replayed orders, and
    // there must be none.
    EXPECT_EQ(server_.requests().size() - server_.request_count("me.php") - server_.request_count("public_config.php") -
                  server_.request_count("feedback.php"),
              0u);
    // Offline: the status line keeps its offline text, the notice is remembered.
    w._set_network_offline(true);
    w._notify_offline_queue();
    EXPECT_EQ(w.label_status->text(), _NETWORK_OFFLINE_MSG);
    EXPECT_EQ(w._status_before_offline, QStringLiteral("已拒绝 3 条"));
    // Lets the kicked workers finish before the flush checks, so that they do not use the store
    // while it is being closed.
    pump_until([] { return api_worker::live_worker_count() == 0; });

    // One flush at a time; a tick while it runs does nothing.
    w._flush_local_store();
    EXPECT_TRUE(w._local_flush_busy);
    // The second call comes while the first is still busy and must leave it alone; the flag then
    // drops once for both.
    w._flush_local_store();
    ASSERT_TRUE(pump_until([&] { return !w._local_flush_busy; }));
    local_store::close_store();
    w._flush_local_store();
    EXPECT_FALSE(w._local_flush_busy);  // no store, no flush

    // Bet-synced handler: both steps.
    log_.calls.clear();
    w._on_bet_outbox_synced();
    // The recent bets are reloaded before the risk monitor is updated, and both must happen.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"bet.refresh_recent_bets force=1 top=1", "bet.risk_monitor"}));
}

TEST_F(MainWindowTest, AnUnreadableStoreIsToldOnceAfterTheLogin) {
    const auto paths = local_store::_paths_for_scope(QStringLiteral("t9_u7"));
    // The store has not been opened yet, so its folder may not exist and the stream below would
    // fail to create the file.
    std::filesystem::create_directories(paths.first.parent_path());
    {
        // The block closes the stream, so the junk is on disk before the store is opened.
        std::ofstream junk(paths.first, std::ios::binary);
        junk << "not a sealed store";
    }
    // A value from the open is the report of the damaged store; the window opened afterwards turns
    // it into the alert.
    ASSERT_TRUE(local_store::open_store(QStringLiteral("t9_u7")).has_value());
    WindowModalAnswers modal;
    open_window();
    settle();
    ASSERT_TRUE(pump_until([&] { return !modal.seen.empty(); }));
    EXPECT_TRUE(modal.saw_text(QStringLiteral("本地数据已重置")));
    // The file name in the alert lets the user or support find the file concerned.
    EXPECT_TRUE(modal.saw_text(QString::fromStdString(paths.first.filename().string())));
    EXPECT_TRUE(modal.saw_text(QStringLiteral("没有发送到服务器")));
    // The next window of the same open says nothing more.
    window_.reset();
    // The answers object stays in place for the second window, so the first alert has to be
    // removed from its list.
    modal.seen.clear();
    open_window();
    settle();
    pump_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(modal.saw_text(QStringLiteral("本地数据已重置")));
}

TEST_F(MainWindowTest, TheFirstReplyAfterAnOutageKicksTheOutbox) {
    local_store::open_store(QStringLiteral("t9_u8"));
    BrindleApp& w = open_window();
    settle();
    pump_for(std::chrono::milliseconds(1600));  // the queue notice has run (nothing waited)
    // Counts the requests outside the three addresses a window calls by itself, so a replayed
    // order stands out.
    const auto replays = [&] {
        std::size_t n = 0;
        for (const auto& r : server_.requests())
            if (r.path.find("me.php") == std::string::npos && r.path.find("public_config.php") == std::string::npos &&
                r.path.find("feedback.php") == std::string::npos)
                ++n;
        return n;
    };
    server_.reply("GET", "me.php", Reply::json(Json::object(), 502));
    beat();
    ASSERT_TRUE(w._network_offline);
    // Queued during the outage, so it can leave only through the handover that follows a
    // successful heartbeat.
    local_store::outbox_enqueue("k-offline", "bet", "submit", Json{{"content", "01=10"}, {"customer_id", 3}});
    server_.clear_requests();
    beat();  // still down: nothing is handed over
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(replays(), 0u);
    EXPECT_EQ(w.label_status->text(), _NETWORK_OFFLINE_MSG);
    // The remembered text is checked as well, because a pass during the outage would report there
    // and not on the visible line.
    EXPECT_FALSE(w._status_before_offline.contains(QStringLiteral("写入")));  // no pass while offline
    server_.reply("GET", "me.php", Reply::json(me_reply()));
    beat();
    EXPECT_FALSE(w._network_offline);
    // A replay pass ran and reported on the status line through this window.
    ASSERT_TRUE(pump_until([&] { return w.label_status->text().startsWith(QStringLiteral("写入")); }))
        << w.label_status->text().toStdString();
    EXPECT_EQ(local_store::outbox_count_pending(), 1);  // the double knows no orders: it stays queued
    (void)replays;
}

}  // namespace

// A local copy that cannot be saved is told once, plainly and with its
// cause in the clerk's words (the system's text and the path go to the log),
// however many seals fail after it, and only when neither the records nor a
// seal can be written (a failed seal alone keeps the queued writes going
// through their records); once saving works again the window says so once,
// and a new failure is told again.
TEST_F(MainWindowTest, AStoreThatCannotBeSavedIsToldOnceUntilASealWorksAgain) {
    local_store::open_store(QStringLiteral("t9_u5"));
    WindowModalAnswers modal;
    BrindleApp& w = open_window();
    settle();
    pump_for(std::chrono::milliseconds(50));
    // Start-up alerts are dropped, so the later check that nothing blocked the user covers only
    // the saving failures.
    modal.seen.clear();
    // The standing notice's title and words, empty when none shows.
    auto notice_title = [] {
        FloatingTip* t = app_message::current_notice();
        return t && t->_title_label ? t->_title_label->text() : QString();
    };
    auto notice_text = [] {
        FloatingTip* t = app_message::current_notice();
        return t && t->_message_label ? t->_message_label->text() : QString();
    };
    const QString not_saved = QStringLiteral("本地数据无法保存");
    const QString saved_again = QStringLiteral("本地数据已恢复保存");
    // The clerk closes the notice once read.
    auto read_it = [] {
        FloatingTip* t = app_message::current_notice();
        // A fatal assertion returns from the lambda only, so the checks after a call still run.
        ASSERT_TRUE(t && t->_close_button);
        QTest::mouseClick(t->_close_button, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_FALSE(app_message::current_notice());
    };
    auto flush_once = [&] {
        // Marks a change so that the flush has something to write; with an unchanged store the
        // fault hook might not be reached.
        local_store::_mark_dirty();
        w._flush_local_store();
        ASSERT_TRUE(pump_until([&] { return !w._local_flush_busy; }));
        pump_for(std::chrono::milliseconds(20));
    };
    // Makes each sealed write fail at its "write" stage with a disk-full error, while the records
    // beside it can still be written.
    auto refuse_seals = [] {
        atomic_file::set_fault_hook_for_tests([](std::string_view stage, const std::filesystem::path& target) {
            if (stage == "write")
                throw std::filesystem::filesystem_error("磁盘已满", target, std::make_error_code(std::errc::no_space_on_device));
        });
    };
    // A queued write's durable step when its record cannot be synced either.
    auto refuse_records_too = [&] {
        local_store::_set_journal_fault_hook_for_tests([](std::string_view stage) {
            if (stage == "sync" || stage == "cut")
                throw std::filesystem::filesystem_error("磁盘已满", std::make_error_code(std::errc::no_space_on_device));
        });
        local_store::_mark_dirty();  // a change waits to be on disk
        // With both hooks set, neither the record nor the seal can reach the disk. Only then does
        // the durable step fail, and the window learns of it a moment later through the event
        // loop.
        EXPECT_ANY_THROW(local_store::make_outbox_durable());
        pump_for(std::chrono::milliseconds(20));
    };
    auto take_all = [] {
        atomic_file::set_fault_hook_for_tests(nullptr);
        local_store::_set_journal_fault_hook_for_tests(nullptr);
    };
    refuse_seals();
    flush_once();
    // One failed seal is not yet a loss: queued writes are still kept by their records, so the
    // user is not alarmed.
    EXPECT_TRUE(notice_title().isEmpty()) << "the records still take the queued writes";
    refuse_records_too();
    EXPECT_EQ(notice_title(), not_saved);
    EXPECT_TRUE(notice_text().contains(QStringLiteral("磁盘空间不足，本地数据无法保存。请清理磁盘后重试。")));
    // These fragments come from the system error and the path. If one appears, the raw exception
    // text has leaked into the notice.
    for (const char* technical : {"磁盘已满", "filesystem error", "No space left", "local_data"})
        EXPECT_FALSE(notice_text().contains(QString::fromUtf8(technical))) << technical;
    // TALLIMER_SCREENSHOT_DIR: the notice as it shows, for a look.
    const QString dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    if (!dir.isEmpty()) app_message::current_notice()->grab().save(dir + QStringLiteral("/store_not_saved.png"));
    // It stands (no timer closes it) and blocks nothing; read, it is not told again by the next failures.
    ASSERT_TRUE(app_message::current_notice());
    // An idle or absent timer means that the notice stays until it is closed by hand.
    EXPECT_FALSE(app_message::current_notice()->_timer && app_message::current_notice()->_timer->isActive());
    EXPECT_TRUE(modal.seen.empty());
    read_it();
    // Three more failures in the same bad period; the notice the user closed must not come back
    // for them.
    for (int i = 0; i < 3; ++i) flush_once();
    EXPECT_TRUE(notice_title().isEmpty());
    take_all();
    // The first flush that works after the reported failure ends the bad period and gives the good
    // news.
    flush_once();
    EXPECT_EQ(notice_title(), saved_again);
    // Said once: the next seals that work say nothing more.
    read_it();
    flush_once();
    flush_once();
    EXPECT_TRUE(notice_title().isEmpty());
    // A new failure is told again, and the notice that stands changes its words when saving works.
    refuse_seals();
    refuse_records_too();
    // The recovery has armed the warning again, so a new double failure is reported like the
    // first.
    EXPECT_EQ(notice_title(), not_saved);
    take_all();
    flush_once();
    // The old notice was left open this time. It has to take the new words, or a warning that no
    // longer applies would stay on the screen.
    EXPECT_EQ(notice_title(), saved_again);
    read_it();
    // Once the session is ending, a failed seal (its last) opens nothing.
    flush_once();
    // Set by hand to reach the state of a closing window without closing it, since the notice has
    // to be looked up afterwards.
    w._session_ending = true;
    refuse_seals();
    refuse_records_too();
    take_all();
    pump_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(notice_title().isEmpty());
    // Withdrawn again so that the window is taken down from its normal state.
    w._session_ending = false;
}

// What the status line shows of the outbox worker's words: the refused
// orders after what is being written, never inside it; while the store
// cannot be saved, one steady line for each pass that starts, delivers
// nothing or breaks off.
TEST(OutboxStatusText, RefusedOrdersStandApartAndAFailingDiskShowsOneSteadyLine) {
    // Each row pairs the worker's text and the state of the disk with the exact text expected on
    // the line; the function needs no window.
    struct Case {
        const char* name;
        const char* worker;
        bool saving_fails;
        const char* shown;
    };
    // During a pass the refused count is taken out of the brackets and put after a semicolon, as
    // orders that are not sent again. On a failing disk, a pass that starts, delivers 0 or breaks
    // off turns into the same steady line, so it does not flicker with each retry. "成功 1" is real
    // news and is shown unchanged, and a break-off on a working disk keeps its own reason.
    const Case cases[] = {
        {"a pass of unsent orders", "正在写入（待写入 2 条）…", false, "正在写入（待写入 2 条）…"},
        {"a pass beside a refused order", "正在写入（待写入 1 条，待确认 1 条，已拒绝 1 条）…", false,
         "正在写入（待写入 1 条，待确认 1 条）…；已拒绝 1 条不再自动发送"},
        {"a pass's end leaves the refused counted", "写入完成：成功 2，已拒绝 1 条", false, "写入完成：成功 2，已拒绝 1 条"},
        {"ready", "已准备就绪", false, "已准备就绪"},
        {"a pass on a failing disk", "正在写入（待写入 1 条）…", true, "本地数据无法保存：待写入 1 条暂不发送，能保存后自动继续"},
        {"its end, nothing delivered", "写入完成：成功 0，待写入 1 条", true,
         "本地数据无法保存：待写入 1 条暂不发送，能保存后自动继续"},
        {"a refused order beside it", "正在写入（待写入 1 条，已拒绝 1 条）…", true,
         "本地数据无法保存：待写入 1 条暂不发送，能保存后自动继续；已拒绝 1 条不再自动发送"},
        {"a pass that broke off", "写入中断：本地库无法保存", true,
         "本地数据无法保存：待写入的订单和修改暂不发送，能保存后自动继续"},
        {"a pass that delivered all the same", "写入完成：成功 1，待写入 1 条", true, "写入完成：成功 1，待写入 1 条"},
        {"a pass that broke off on a disk that saves", "写入中断：网络请求失败", false, "写入中断：网络请求失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brindle_app::_outbox_status_text(QString::fromUtf8(c.worker), c.saving_fails).toStdString(),
                  std::string(c.shown));
    }
}

// Records of the outbox that an open could not read back are named after the login.
TEST_F(MainWindowTest, RecordsTheOpenDroppedAreToldAfterTheLogin) {
    local_store::open_store(QStringLiteral("t9_u7"));
    repository::BetSubmitRequest r;
    r.customer_id = 7;
    r.bet_content = "香港 05各10";
    r.parsed_data = Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"}, {"amount", 10}}});
    repository::enqueue_bet_submit(r);
    // Both files are read while the store is still open, because closing it may fold the records
    // into the sealed file and leave nothing to damage.
    const std::filesystem::path records = local_store::_journal_path();
    std::string bytes;
    {
        std::ifstream in(records, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto sealed = local_store::_paths_for_scope(QStringLiteral("t9_u7")).first;
    std::string image;
    {
        std::ifstream in(sealed, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), {});
    }
    local_store::close_store();
    // As a crash in the middle of the record's write leaves them.
    atomic_file::write_file_atomic(sealed, image);
    // The last five bytes are cut off, so the record starts properly but has no valid end. The
    // older sealed image is put back with it, as it would otherwise already contain the order.
    atomic_file::write_file_atomic(records, bytes.substr(0, bytes.size() - 5));
    local_store::open_store(QStringLiteral("t9_u7"));
    WindowModalAnswers modal;
    // Queued before the window opens, because the alert comes during start-up and has to be
    // answered while it blocks.
    modal.answers.push_back([](QDialog* d) {
        const QString dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (!dir.isEmpty()) d->grab().save(dir + QStringLiteral("/records_not_restored.png"));
        d->reject();
    });
    open_window();
    settle();
    ASSERT_TRUE(pump_until([&] { return !modal.seen.empty(); }));
    EXPECT_TRUE(modal.saw_text(QStringLiteral("部分本地记录未恢复")));
    // In orders, and where to look; no record numbers, no bytes.
    EXPECT_TRUE(modal.saw_text(QStringLiteral("无法读取")));
    EXPECT_TRUE(modal.saw_text(QStringLiteral("待写入的订单")));
    EXPECT_TRUE(modal.saw_text(QStringLiteral("「记录」页核对")));
    // The alert speaks of orders the user knows; counts of internal records or bytes would tell
    // the user nothing about what to check.
    EXPECT_FALSE(modal.saw_text(QStringLiteral("条记录")));
    EXPECT_FALSE(modal.saw_text(QStringLiteral("字节")));
}
