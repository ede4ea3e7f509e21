#include "ui/tabs/operators/wipe_login_password_dialog.h"

#include "app/values.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/session.h"
#include "ui/panels/app_message.h"
#include "ui/tabs/operators/operator_text.h"
#include "ui/tabs/operators/panel_parts.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using Json = nlohmann::ordered_json;

const QString kEndpoint = QStringLiteral("wipe_login_password.php");

// The reply when its success is plain, else ApiError with its message, or
// `fallback` when that is empty or absent (an empty refusal says nothing).
Json post_checked(const Json& body, const QString& fallback) {
    ApiRequestOptions opts;
    opts.json_body = body;
    Json reply = session::get_client()->post(kEndpoint, opts);
    if (api_client::reply_succeeded(reply)) return reply;
    const QString message = api_client::reply_message_or(reply, fallback);
    throw ApiError(message.isEmpty() ? fallback : message);
}

void call(const WipeLoginPasswordDialog::Callback& cb) {
    if (cb) cb();
}

}  // namespace

WipeLoginPasswordDialog::WipeLoginPasswordDialog(QWidget* parent, Callback on_saved, Callback on_cleared,
                                                 Callback on_reset_abandoned)
    : FloatingPanel(parent),
      _on_saved(std::move(on_saved)),
      _on_cleared(std::move(on_cleared)),
      _on_reset_abandoned(std::move(on_reset_abandoned)) {
    panel_parts::form_panel_top(this, 460, QStringLiteral("设置清空登录密码"), nullptr, &btn_close);

    _root_layout->addWidget(
        panel_parts::note(QStringLiteral("遇到特殊紧急情况时，为了安全起见，可用此密码登录，会自动清空之前的数据。\n"
                                         "至少 6 位，而且不能和任何操作员的登录密码相同。\n"
                                         "登录后清空数据时不再有任何提示，本页的「设置清空登录密码」按钮也不会显示。"),
                          QStringLiteral("color: #374151; font-size: 10pt;")));

    _form_wrap = new QWidget;
    auto* form = panel_parts::form(_form_wrap);
    edit_password = panel_parts::password_field(QStringLiteral("至少 6 位"));
    edit_password2 = panel_parts::password_field();
    form->addRow(QStringLiteral("密码"), edit_password);
    form->addRow(QStringLiteral("确认密码"), edit_password2);
    _root_layout->addWidget(_form_wrap);

    _set_hint = panel_parts::note(QStringLiteral("已设置清空登录密码。如忘记密码，请点击「清空登录密码」再重新设置。"),
                                  QStringLiteral("color: #374151; font-size: 10pt; font-weight: 600;"));
    _set_hint->hide();
    _root_layout->addWidget(_set_hint);

    btn_clear = panel_parts::footer_button(QStringLiteral("清空登录密码"), QStringLiteral("danger"), true);
    btn_clear->hide();
    btn_save = panel_parts::footer_button(QStringLiteral("保存"), QStringLiteral("primary"), false, true);
    btn_cancel = panel_parts::form_panel_footer(this, {btn_clear, btn_save});

    connect(btn_clear, &QPushButton::clicked, this, [this] { _clear(); });
    connect(btn_save, &QPushButton::clicked, this, [this] { _save(); });
    connect(edit_password, &QLineEdit::returnPressed, this, [this] { _save(); });
    connect(edit_password2, &QLineEdit::returnPressed, this, [this] { _save(); });
}

void WipeLoginPasswordDialog::open_dialog() {
    _awaiting_reset = false;
    QPointer<WipeLoginPasswordDialog> self(this);
    auto show = [this](bool already_set) {
        _apply_mode(already_set);
        QWidget* anchor = parentWidget() ? parentWidget() : window();
        show_centered(anchor);
        if (_form_wrap->isVisible()) edit_password->setFocus();
    };
    api_worker::run_api_task(
        [] {
            // Every refusal of the server counts as "not set"; nobody logged in is an error.
            auto client = session::get_client();
            try {
                const Json user = client->me();
                return user.is_object() && values::truthy(values::get(user, "wipe_login_password_ready"));
            } catch (const ApiError&) {
                return false;
            }
        },
        [show](bool already_set) { show(already_set); }, [show](std::exception_ptr) { show(false); }, this);
}

void WipeLoginPasswordDialog::_apply_mode(bool already_set) {
    _form_wrap->setVisible(!already_set);
    btn_save->setVisible(!already_set);
    btn_save->setDefault(!already_set);
    _set_hint->setVisible(already_set);
    btn_clear->setVisible(already_set);
    if (!already_set) {
        edit_password->clear();
        edit_password2->clear();
    }
    if (isVisible()) _schedule_deferred_centered_geometry();
}

void WipeLoginPasswordDialog::_save() {
    if (_saving || btn_save->isHidden() || !btn_save->isEnabled()) return;
    const QString password = edit_password->text();
    const QString confirm = edit_password2->text();
    const int n = operator_text::code_points(password);
    QString problem;
    if (n < 6)
        problem = QStringLiteral("密码长度不能少于6位");
    else if (n > 50)
        problem = QStringLiteral("密码长度不能超过50位");
    else if (confirm != password)
        problem = QStringLiteral("两次输入的密码不一致");
    if (!problem.isEmpty()) {
        app_message::warning(this, QStringLiteral("提示"), problem);
        return;
    }
    _saving = true;
    btn_save->setEnabled(false);
    Json body = Json::object();
    body["password"] = values::s(password);
    api_worker::run_api_task(
        [body] {
            post_checked(body, QStringLiteral("保存失败"));
            return true;
        },
        [this](bool) {
            _saving = false;
            btn_save->setEnabled(true);
            _awaiting_reset = false;
            hide();
            call(_on_saved);
        },
        [this](std::exception_ptr e) {
            _saving = false;
            btn_save->setEnabled(true);
            app_message::warning(this, QStringLiteral("提示"), operator_text::error_text(e));
        },
        this);
}

void WipeLoginPasswordDialog::_clear() {
    btn_clear->setEnabled(false);
    Json body = Json::object();
    body["action"] = "clear";
    api_worker::run_api_task(
        [body] {
            post_checked(body, QStringLiteral("清除失败"));
            return true;
        },
        [this](bool) {
            btn_clear->setEnabled(true);
            _awaiting_reset = true;
            call(_on_cleared);
            _apply_mode(false);
            edit_password->setFocus();
        },
        [this](std::exception_ptr e) {
            btn_clear->setEnabled(true);
            app_message::warning(this, QStringLiteral("提示"), operator_text::error_text(e));
        },
        this);
}

void WipeLoginPasswordDialog::hideEvent(QHideEvent* event) {
    FloatingPanel::hideEvent(event);
    // Hidden by the close-down, the panel was not left: the window is going.
    if (FloatingPanel::_shutting_down) return;
    if (_awaiting_reset && _on_reset_abandoned) {
        _awaiting_reset = false;
        try {
            _on_reset_abandoned();
        } catch (const std::exception& e) {
            qWarning("wipe-login dialog: abandoned report failed: %s", e.what());
        }
    }
}

