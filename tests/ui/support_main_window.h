// The main window against the server test double, with test doubles of its
// six tabs and four corner dialogs that record what the window asks of them.
#pragma once

#include "app/api_env.h"
#include "services/api_client.h"
#include "services/api_worker.h"
#include "services/customer_service.h"
#include "services/local_store.h"
#include "services/session.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/app/brindle_app.h"
#include "ui/app/tab_factories.h"
#include "ui/panels/floating_message.h"
#include "ui/update/update_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

using Json = nlohmann::ordered_json;

// What the window asked of its tabs and dialogs, in order.
struct TabLog {
    // Repeated calls are kept, so `count()` can show that something was asked twice. Entries are
    // compared as whole strings, including the "force=1" parts.
    std::vector<std::string> calls;
    // Start-up load callbacks, held until the test fires them (when `hold_startup`).
    bool hold_startup = false;
    // Keyed by "customers", "recent_bets", "keywords" and "results_history". A second load under
    // the same name replaces the callback held before, and firing one does not remove it.
    std::map<std::string, main_tabs::DoneFn> startup_done;
    main_tabs::TabContext context;  // as the window handed it to its tabs
    // `DoubleBetTab::popups()` hands this out at each call, so a test fills it in before the
    // window asks.
    main_tabs::BetTabPopups popups;
    // This and `on_password_changed` stay empty until the window has created the feedback or the
    // password dialog; calling them earlier throws `std::bad_function_call`.
    std::function<void(int)> on_unread_changed;
    main_tabs::DoneFn on_password_changed;
    // When false, `clear_data` is still logged but its success callback is not run, which is how a
    // refused or failed clearing looks to the window.
    bool clear_data_succeeds = true;

    void add(std::string s) { calls.push_back(std::move(s)); }
    bool has(const std::string& s) const { return std::find(calls.begin(), calls.end(), s) != calls.end(); }
    long count(const std::string& s) const { return std::count(calls.begin(), calls.end(), s); }
};

// Finishes a start-up load in one of two ways: kept in `startup_done` for the test to fire, or run
// from a zero-time timer. The timer makes `done` run after the load call has returned, not inside
// it, and `ctx` cancels it if the tab is destroyed first.
inline void answer(TabLog& log, const std::string& name, const main_tabs::DoneFn& done, QObject* ctx) {
    if (!done) return;
    if (log.hold_startup) {
        log.startup_done[name] = done;
        return;
    }
    QTimer::singleShot(0, ctx, done);
}

class DoubleBetTab : public QWidget, public main_tabs::BetTabApi {
public:
    explicit DoubleBetTab(TabLog& log) : log_(log) {}
    QWidget* widget() override { return this; }
    // The entry is written whenever the window fetches the service, so it records the access
    // itself and not what is then called on it. `DoubleCustomersTab::service()` works the same
    // way.
    customer_service::CustomerService& customers() override {
        log_.add("bet.customers.invalidate");
        return service_;
    }
    void set_main_tab_active(bool a) override { log_.add(std::string("bet.active=") + (a ? "1" : "0")); }
    // One log entry stands for all three loads. With `hold_startup` set, each can be finished
    // separately and in any order through `startup_done`.
    void load_initial_data(main_tabs::DoneFn c, main_tabs::DoneFn r, main_tabs::DoneFn k) override {
        log_.add("bet.load_initial_data");
        answer(log_, "customers", c, this);
        answer(log_, "recent_bets", r, this);
        answer(log_, "keywords", k, this);
    }
    void refresh_keywords(bool force) override { log_.add(std::string("bet.refresh_keywords force=") + (force ? "1" : "0")); }
    // The callback is dropped here and in `refresh_recent_bets`, so nothing that waits for these
    // refreshes to finish will run in a test.
    void refresh_customers(bool, main_tabs::DoneFn) override { log_.add("bet.refresh_customers"); }
    // The first flag is left out of the entry: force true and top false give
    // "bet.refresh_recent_bets force=1 top=0".
    void refresh_recent_bets(bool, bool force, bool top, main_tabs::DoneFn) override {
        log_.add(std::string("bet.refresh_recent_bets force=") + (force ? "1" : "0") + " top=" + (top ? "1" : "0"));
    }
    void _refresh_risk_monitor_if_visible() override { log_.add("bet.risk_monitor"); }
    main_tabs::BetTabPopups popups() override { return log_.popups; }

private:
    TabLog& log_;
    customer_service::CustomerService service_;
};

class DoubleCustomersTab : public QWidget, public main_tabs::CustomersTabApi {
public:
    explicit DoubleCustomersTab(TabLog& log) : log_(log) {}
    QWidget* widget() override { return this; }
    customer_service::CustomerService& service() override {
        log_.add("customers.service.invalidate");
        return service_;
    }
    void refresh(bool, bool force) override { log_.add(std::string("customers.refresh force=") + (force ? "1" : "0")); }

private:
    TabLog& log_;
    customer_service::CustomerService service_;
};

class DoubleBetsTab : public QWidget, public main_tabs::BetsTabApi {
public:
    explicit DoubleBetsTab(TabLog& log) : log_(log) {}
    QWidget* widget() override { return this; }
    void on_tab_activated() override { log_.add("bets.activated"); }
    void clear_data(main_tabs::DoneFn ok) override {
        log_.add("bets.clear_data");
        // Runs inside the call, unlike the start-up answers, so the window's follow-up is already
        // done when `clear_data` returns.
        if (log_.clear_data_succeeds && ok) ok();
    }

private:
    TabLog& log_;
};

class DoubleResultsTab : public QWidget, public main_tabs::ResultsTabApi {
public:
    explicit DoubleResultsTab(TabLog& log) : log_(log) {}
    QWidget* widget() override { return this; }
    // A missing page is logged as 0, so a start-up load without a page reads
    // "results.refresh_history page=0 startup=1". `done` is answered only for start-up loads; for
    // others it is dropped.
    void refresh_history(std::optional<int> page, bool startup, main_tabs::DoneFn done) override {
        log_.add("results.refresh_history page=" + std::to_string(page.value_or(0)) + " startup=" + (startup ? "1" : "0"));
        if (startup) answer(log_, "results_history", done, this);
    }

private:
    TabLog& log_;
};

class DoubleReconcileTab : public QWidget, public main_tabs::ReconcileTabApi {
public:
    explicit DoubleReconcileTab(TabLog& log) : log_(log) {}
    QWidget* widget() override { return this; }
    void on_tab_activated() override { log_.add("reconcile.activated"); }
    void refresh_if_needed(bool force) override { log_.add(std::string("reconcile.refresh force=") + (force ? "1" : "0")); }

private:
    TabLog& log_;
};

class DoubleSystemConfigTab : public main_tabs::SystemConfigTabBase {
public:
    explicit DoubleSystemConfigTab(TabLog& log) : log_(log) {}
    void on_tab_activated() override { log_.add("config.activated"); }
    void focus_zodiac_panel() override { log_.add("config.focus_zodiac"); }
    void when_zodiac_panel_ready(main_tabs::DoneFn cb) override {
        log_.add("config.when_zodiac_ready");
        // Not subject to `hold_startup`: the callback comes on the next turn of the event loop,
        // and is cancelled if the tab is gone by then.
        QTimer::singleShot(0, this, cb);
    }
    void _open_wipe_login_password() override { log_.add("config.open_wipe_password"); }

private:
    TabLog& log_;
};

// Two objects under one parent: this one answers the window's calls, and a separate plain widget
// is what appears on screen. `Qt::Window` makes that widget a window of its own although it has a
// parent. The guarded pointer turns null if the widget is deleted first.
class DoubleDialog : public QObject, public main_tabs::CornerDialogApi {
public:
    DoubleDialog(TabLog& log, QWidget* parent, std::string name)
        : QObject(parent), log_(log), name_(std::move(name)), widget_(new QWidget(parent, Qt::Window)) {}
    QWidget* widget() override { return widget_; }
    // Shows without blocking, so the call returns at once and the modal hook is not involved.
    void open_dialog() override {
        log_.add(name_ + ".open");
        widget_->show();
    }

private:
    TabLog& log_;
    std::string name_;
    QPointer<QWidget> widget_;
};

// Every factory keeps a reference to `log`, as do the doubles it makes, so the log must outlive
// both the installed factories and the window. Tabs are created without a parent, dialogs as
// children of the window in the context.
inline main_tabs::Factories double_factories(TabLog& log) {
    main_tabs::Factories f;
    f.bet_tab = [&log](const main_tabs::TabContext& c) -> main_tabs::BetTabApi* {
        // The whole context is taken from the bet tab's factory; the system config factory later
        // overwrites just two fields of it.
        log.context = c;
        return new DoubleBetTab(log);
    };
    f.customers_tab = [&log](const main_tabs::TabContext&) -> main_tabs::CustomersTabApi* { return new DoubleCustomersTab(log); };
    f.bets_tab = [&log](const main_tabs::TabContext&) -> main_tabs::BetsTabApi* { return new DoubleBetsTab(log); };
    f.results_tab = [&log](const main_tabs::TabContext&) -> main_tabs::ResultsTabApi* { return new DoubleResultsTab(log); };
    f.reconcile_tab = [&log](const main_tabs::TabContext&) -> main_tabs::ReconcileTabApi* { return new DoubleReconcileTab(log); };
    f.system_config_tab = [&log](const main_tabs::TabContext& c) -> main_tabs::SystemConfigTabBase* {
        // Only the fields a test needs from this context are copied, so the rest of what the bet
        // tab was given stays in the log.
        log.context.show_wipe_login_button = c.show_wipe_login_button;
        log.context.bet_tab = c.bet_tab;
        return new DoubleSystemConfigTab(log);
    };
    f.tutorial_dialog = [&log](const main_tabs::TabContext& c) -> main_tabs::CornerDialogApi* {
        return new DoubleDialog(log, c.window, "tutorial");
    };
    f.feedback_dialog = [&log](const main_tabs::TabContext& c, std::function<void(int)> unread) -> main_tabs::CornerDialogApi* {
        // Kept so that a test can report an unread count as the feedback dialog would.
        log.on_unread_changed = std::move(unread);
        return new DoubleDialog(log, c.window, "feedback");
    };
    f.operator_management_dialog = [&log](const main_tabs::TabContext& c) -> main_tabs::CornerDialogApi* {
        return new DoubleDialog(log, c.window, "operators");
    };
    f.change_password_dialog = [&log](const main_tabs::TabContext& c, main_tabs::DoneFn changed) -> main_tabs::CornerDialogApi* {
        log.on_password_changed = std::move(changed);
        return new DoubleDialog(log, c.window, "password");
    };
    return f;
}

// Answers the blocking panels and dialogs in turn; unscripted ones are
// rejected. Records titles and texts.
struct WindowModalAnswers {
    struct Seen {
        QString title;
        QString text;
    };
    // Used from the front, one per panel. An answer has to close its panel itself, by a click or
    // by accept or reject, or the panel stays open.
    std::deque<std::function<void(QDialog*)>> answers;
    std::vector<Seen> seen;

    // The hook holds `this`, so the object must stay where it is while panels can appear. The hook
    // is a single global one: a second helper replaces it, and the destructor clears it whoever
    // set it.
    WindowModalAnswers() {
        floating_message::set_modal_hook_for_tests([this](QDialog* d) {
            Seen s;
            s.title = d->windowTitle();
            QStringList texts;
            for (QLabel* l : d->findChildren<QLabel*>())
                if (!l->text().isEmpty()) texts << l->text();
            s.text = texts.join(QStringLiteral(" | "));
            seen.push_back(s);
            // No test failure is raised here, so a test that cares about unplanned panels must
            // look at `seen`.
            if (answers.empty()) {
                d->reject();
                return;
            }
            // Taken off the queue before it runs: if the answer opens another panel, the hook is
            // entered again and must find the next answer, not this one.
            auto a = std::move(answers.front());
            answers.pop_front();
            a(d);
        });
    }
    ~WindowModalAnswers() { floating_message::set_modal_hook_for_tests(nullptr); }
    bool saw_text(const QString& part) const {
        for (const auto& s : seen)
            if (s.text.contains(part) || s.title.contains(part)) return true;
        return false;
    }
    // Counts panels, not occurrences: a panel with the text in both its title and its labels adds
    // 1.
    int count_text(const QString& part) const {
        int n = 0;
        for (const auto& s : seen) n += (s.text.contains(part) || s.title.contains(part)) ? 1 : 0;
        return n;
    }
};

// Keys in `extra` win over the defaults. Passing `{"zodiac_mapping_ready", false}` changes that
// one flag and leaves success, user and the other flag as they are; new keys are added.
inline Json me_reply(Json extra = Json::object(), Json user = Json{{"id", 5}, {"username", "boss"}, {"role", "admin"}}) {
    Json r = {{"success", true}, {"user", user}, {"zodiac_mapping_ready", true}, {"wipe_login_password_ready", true}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// A logged-in session against the double, a window built with the tab
// doubles, the process end replaced.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        // The temporary app folder holds no forms folder.
        qputenv("LOTTERY_USE_COMPILED_UI", "1");
        // Hooks are global to the process, so the earlier ones are kept and put back at the end of
        // `TearDown`.
        saved_hooks_ = session::hooks();
        session::Hooks h;
        // Stands in for closing the store: it counts, then runs the test's own step, which
        // therefore already sees the raised count. `TearDown` closes the store itself.
        h.close_for_session = [this] {
            ++store_closes_;
            if (on_store_close_) on_store_close_();
        };
        h.store_timeout_ms = 120000;
        session::set_hooks(h);
        api_env::set_api_base_for_tests(QString::fromStdString(server_.api_base()));
        // The replacement only records the code and returns, so whatever follows the exit call in
        // the program still runs in a test.
        update_dialog::set_exit_for_tests([this](int code) { exits_.push_back(code); });
        main_tabs::set_factories_for_tests(double_factories(log_));
        // Default replies for a healthy start. They must be set before the window opens; a test
        // that needs another answer sets it between `SetUp` and `open_window()`.
        server_.reply("GET", "me.php", testdouble::Reply::json(me_reply()));
        server_.reply("POST", "logout.php", testdouble::Reply::ok());
        server_.reply("GET", "public_config.php",
                      testdouble::Reply::ok(Json{{"tutorial_enabled", true}, {"feedback_enabled", true}}));
        server_.reply("GET", "feedback.php", testdouble::Reply::ok(Json{{"unread_count", 0}}));
        server_.reply("GET", "check_update.php", testdouble::Reply::ok(Json{{"update_enabled", true}}));
    }
    void TearDown() override {
        // The window goes first, while its session, factories and server are still in place.
        // Workers are waited for before the store closes, and again afterwards for any that
        // closing it started. Only then are the global replacements undone.
        window_.reset();
        session::clear_session(false);
        pump_until([] { return api_worker::live_worker_count() == 0; });
        local_store::close_store();
        pump_until([] { return api_worker::live_worker_count() == 0; });
        main_tabs::set_factories_for_tests(std::nullopt);
        update_dialog::set_exit_for_tests(nullptr);
        api_env::set_api_base_for_tests(QString());
        session::set_hooks(saved_hooks_);
    }

    void login(Json user = Json{{"id", 5}, {"username", "boss"}, {"role", "admin"}, {"tenant_name", "东区"}}) {
        client_ = std::make_shared<ApiClient>(QString::fromStdString(server_.api_base()), QStringLiteral("tok-1"));
        session::init_session(client_, user);
        pump_for(std::chrono::milliseconds(5));
    }
    // Logs in first because the window is built for the current session. The reference is valid
    // until `window_` is reset. A second call builds the new window before the old one is
    // destroyed, so both exist for a moment.
    BrindleApp& open_window(Json user = Json{{"id", 5}, {"username", "boss"}, {"role", "admin"}, {"tenant_name", "东区"}}) {
        login(user);
        window_ = std::make_unique<BrindleApp>();
        return *window_;
    }
    // Runs the event loop until the start-up loading has finished.
    void settle() {
        // With no window the condition stays false, so the wait fails the test instead of reading
        // a null pointer.
        ASSERT_TRUE(pump_until([&] { return window_ && window_->_startup_complete; }));
    }
    // For tests that set the offline mark by hand or keep writes queued: a
    // heartbeat reaching the double (400 ms after the window opens, then
    // every 10 s, every 3 s offline) lifts the mark and replays the queue,
    // which on a loaded machine lands in the middle of the test.
    void hold_heartbeats() {
        window_->_first_heartbeat_timer->stop();
        window_->_session_timer->stop();
    }
    // The timers are stopped after the change of mark; the other way round, the poll it starts
    // would keep running.
    void set_offline_held(bool offline) {
        window_->_set_network_offline(offline);
        hold_heartbeats();  // going offline starts the 3 s poll
    }
    // Fires the heartbeat now and waits until its outcome has been handled.
    void beat() {
        // Calls the check directly, so it also works after `hold_heartbeats()` has stopped the
        // timers.
        window_->_check_session_alive();
        ASSERT_TRUE(pump_until([&] { return !window_->_session_check_busy; }));
    }

    testdouble::FakeServer server_;
    ScopedAppDir app_;
    // Declared before `window_` so that it is destroyed after it: the tab doubles hold a reference
    // to this log.
    TabLog log_;
    std::shared_ptr<ApiClient> client_;
    std::unique_ptr<BrindleApp> window_;
    std::vector<int> exits_;
    int store_closes_ = 0;
    std::function<void()> on_store_close_;
    session::Hooks saved_hooks_;
};

}  // namespace testsupport
