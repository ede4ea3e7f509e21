/*
 * Shows who is logged in and offers a re-login, with the whole layout built once in the
 * constructor. The button and an ordinary window close both end in closeEvent, which starts a
 * logout, clears the session and calls the floating panels' quit hook. The button differs by
 * setting _relogin_after_close first, so the flag tells the two ways of closing apart afterwards.
 */
#include "ui/session_placeholder_window.h"

#include "app/api_env.h"
#include "app/values.h"
#include "services/api_worker.h"
#include "services/session.h"
#include "ui/styles.h"
#include "ui/tabs/floating_panel.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SessionPlaceholderWindow::SessionPlaceholderWindow() {
    setWindowTitle(api_env::window_app_name() + QStringLiteral(" - 临时窗口"));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(14);

    auto* notice = new QLabel(QStringLiteral("临时窗口：主窗口尚未完成，这里只显示当前登录。"));
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("color: #b45309; font-size: 11pt; font-weight: bold;"));
    layout->addWidget(notice);

    QString who;
    try {
        // If reading the user throws at any point, the catch replaces the whole text, so no
        // half-built one is shown.
        const auto user = session::get_user();
        const QString name = values::q(values::text_or_empty(values::get(*user, "username")));
        const QString tenant = values::q(values::text_or_empty(values::get(*user, "tenant_name")));
        const QString role = values::q(values::text_or_empty(values::get(*user, "role")));
        who = QStringLiteral("用户：") + name;
        if (!tenant.isEmpty()) who += QStringLiteral("\n客户名称：") + tenant;
        if (!role.isEmpty()) who += QStringLiteral("\n角色：") + role;
    } catch (...) {
        who = QStringLiteral("未登录");
    }
    auto* user_label = new QLabel(who);
    user_label->setObjectName(QStringLiteral("labelSessionUser"));
    // The values come from session data: as plain text, markup in them is shown literally and "\n"
    // still breaks lines.
    user_label->setTextFormat(Qt::PlainText);
    user_label->setStyleSheet(QStringLiteral("color: #111827; font-size: 11pt;"));
    layout->addWidget(user_label);
    layout->addStretch();

    btn_relogin = new QPushButton(QStringLiteral("重新登录"));
    styles::ButtonOptions opts;
    opts.padding = QStringLiteral("8px 24px");
    opts.bold = true;
    styles::style_button(btn_relogin, QStringLiteral("primary"), opts);
    layout->addWidget(btn_relogin, 0, Qt::AlignLeft);
    connect(btn_relogin, &QPushButton::clicked, this, &SessionPlaceholderWindow::_request_relogin);

    setCentralWidget(central);
    resize(480, 300);
}

void SessionPlaceholderWindow::_request_relogin() {
    // Must precede close(), since closeEvent can run inside that call.
    _relogin_after_close = true;
    close();
}

void SessionPlaceholderWindow::closeEvent(QCloseEvent* event) {
    // A window can receive more than one close event; the session is ended on the first one.
    if (!_session_ended) {
        _session_ended = true;
        // The session ends with its window; logging out on a worker keeps the
        // next login from meeting this one as a conflict.
        try {
            // Fetched before clear_session() and captured by value, so the task shares ownership
            // of the client after the window has gone. The empty callbacks ignore the outcome, and
            // a failure here does not stop the close.
            std::shared_ptr<ApiClient> client = session::get_client();
            api_worker::run_api_task([client] { client->logout(); }, [] {}, [](std::exception_ptr) {});
        } catch (...) {
        }
        session::clear_session();
        FloatingPanel::_on_application_quit();
    }
    event->accept();
}
