// The program's start-up sequence after the process is prepared: pruning
// (release build), interface scale, application object, font and icon, then
// the loop of login window, session, main window and event loop that goes
// round again while the window asks for a re-login.
#pragma once

#include "ui/login/login_window.h"

#include <QApplication>
#include <QWidget>
#include <functional>
#include <memory>

namespace start_loop {

// The window of one pass and whether it asked for another login.
struct SessionWindow {
    std::unique_ptr<QWidget> widget;
    std::function<bool()> relogin_after_close;
};

// The steps of one pass; tests replace them.
struct Steps {
    std::function<login_window::LoginResult(bool check_update)> show_login;
    std::function<void(std::shared_ptr<ApiClient>, SessionUser)> init_session;
    std::function<SessionWindow()> make_window;
    std::function<int()> run_event_loop;
};
Steps default_steps();

// The loop: returns the code the process ends with (0 when the first login
// is cancelled; otherwise the last event loop's result, or the code of an
// exit that a callback asked for).
int run_login_loop(const Steps& steps);

// Everything `main` does after the process is prepared. Errors escape.
int run_main(int& argc, char** argv, const Steps& steps = default_steps());

// The application object: an exception that escapes an event handler is
// reported (and written to the start-up log in the release build) and the
// event loop goes on, so the open store is still sealed at the end.
class TallimerApplication : public QApplication {
    Q_OBJECT
public:
    TallimerApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace start_loop
