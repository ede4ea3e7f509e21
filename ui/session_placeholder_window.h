// Stand-in for the main window until it exists: shows who is logged in and
// offers a re-login. Plainly labelled as temporary.
#pragma once

#include <QMainWindow>

class QPushButton;

class SessionPlaceholderWindow : public QMainWindow {
    Q_OBJECT
public:
    SessionPlaceholderWindow();

    // Asks the start-up loop for another login once the window has closed.
    bool _relogin_after_close = false;
    QPushButton* btn_relogin = nullptr;

    void _request_relogin();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool _session_ended = false;
};
