/*
 * Runs the program from the interface scale to the last window's close. run_main prepares the
 * application object and hands over to run_login_loop, which goes through each pass by way of the
 * replaceable Steps. A requested exit is looked for after the login and after the event loop, and
 * its code then wins over theirs.
 */
#include "ui/app/start_loop.h"

#include "app/app_paths.h"
#include "app/startup.h"
#include "services/api_worker.h"
#include "services/session.h"
#include "services/update_service.h"
#include "ui/look/app_icon.h"
#include "ui/look/display_scale.h"
#include "ui/app/brindle_app.h"
#include "ui/app/open_words.h"
#include "ui/look/styles.h"

#include <QPointer>
#include <iostream>

namespace start_loop {

TallimerApplication::TallimerApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TallimerApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const api_worker::ExitRequest& e) {
        // exit() only tells the running event loop to return; the login loop then asks
        // exit_requested() before it considers a re-login.
        exit(e.code());
        return false;
    } catch (...) {
        const QString report = startup::describe_current_exception();
        startup::_write_startup_error(report);
        std::cerr << report.toStdString() << std::endl;
        return false;
    }
}

Steps default_steps() {
    Steps s;
    s.show_login = [](bool check_update) { return login_window::show_login(check_update); };
    s.init_session = [](std::shared_ptr<ApiClient> client, SessionUser user) {
        // No window is up while the store opens: a long open says why.
        open_words::OpenWords words;
        // `words` lives until this call returns or throws, so the tip goes with the end of the
        // open.
        session::init_session(std::move(client), std::move(user));
    };
    s.make_window = [] {
        // A new main window per login.
        auto win = std::make_unique<BrindleApp>();
        // Reads null once the window is deleted, so the question below then answers false instead
        // of touching a freed object.
        QPointer<BrindleApp> guard = win.get();
        SessionWindow out;
        out.relogin_after_close = [guard] { return guard && guard->_relogin_after_close; };
        out.widget = std::move(win);
        return out;
    };
    s.run_event_loop = [] { return QApplication::exec(); };
    return s;
}

int run_login_loop(const Steps& steps) {
    int exit_code = 0;
    bool check_update = true;
    for (;;) {
        login_window::LoginResult login = steps.show_login(check_update);
        // Only the first login checks for an update; every re-login passes false.
        check_update = false;
        if (auto code = api_worker::exit_requested()) return *code;
        if (!login.client || !login.user || login.user->empty()) break;
        steps.init_session(login.client, *login.user);
        SessionWindow win = steps.make_window();
        win.widget->show();
        exit_code = steps.run_event_loop();
        if (auto code = api_worker::exit_requested()) return *code;
        // The answer is kept in the window, so it is read before reset() destroys it. The old
        // window is gone before the next login shows.
        const bool again = win.relogin_after_close && win.relogin_after_close();
        win.widget.reset();
        if (!again) break;
    }
    return exit_code;
}

int run_main(int& argc, char** argv, const Steps& steps) {
    if (app_paths::is_frozen()) {
        try {
            update_service::prune_leftover_files(app_paths::APP_DIR());
        } catch (...) {
            // Leftovers of an update never stop the start.
            startup::_write_startup_error(startup::describe_current_exception());
        }
    }
    display_scale::install_ui_scale();
    // An application object that exists already is used but not owned; one made here is deleted
    // when run_main returns.
    std::unique_ptr<QApplication> owned;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        owned = std::make_unique<TallimerApplication>(argc, argv);
        app = owned.get();
    }
    styles::setup_app_font();
    app_icon::setup_application_icon(app);
    return run_login_loop(steps);
}

}  // namespace start_loop
