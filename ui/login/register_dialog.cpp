#include "ui/login/register_dialog.h"

#include "app/values.h"
#include "platform/machine_code.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/reply_reader.h"
#include "services/short_lived_client.h"
#include "ui/panels/app_message.h"
#include "ui/look/styles.h"
#include "ui/login/reset_registration_password_dialog.h"
#include "ui/rules/free_on_worker.h"

#include <QByteArray>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace register_dialog {

namespace {

QString field_text(const Json& tenant, const char* key) {
    return values::q(values::text_or_empty(values::get(tenant, key)));
}

}  // namespace

QString _format_recovery_message(const Json& tenants) {
    QStringList blocks;
    if (!tenants.is_array()) return {};
    const bool numbered = tenants.size() > 1;
    int n = 0;
    for (const Json& t : tenants) {
        ++n;
        QStringList lines;
        if (numbered) lines << QStringLiteral("账号 ") + QString::number(n) + QStringLiteral("：");
        lines << QStringLiteral("授权码：") + field_text(t, "license_code");
        lines << QStringLiteral("客户名称：") + field_text(t, "tenant_name");
        lines << QStringLiteral("登录用户名：") + field_text(t, "admin_username");
        const QString inv = field_text(t, "invitation_code");
        if (!inv.isEmpty()) lines << QStringLiteral("您的邀请码：") + inv;
        blocks << lines.join(QLatin1Char('\n'));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

namespace {
// The texts of a tenant may be empty, numbers or false; a list or a record there is no text.
void require_text_fields(const Json& tenant) {
    for (const char* key : {"license_code", "tenant_name", "admin_username", "invitation_code"}) {
        const Json& v = values::get(tenant, key);
        if (v.is_array() || v.is_object()) reply_reader::unreadable();
    }
}
}  // namespace

Json _signed_up_tenant(const Json& reply) {
    Json tenant = reply_reader::record_at(reply, "tenant");
    require_text_fields(tenant);
    return tenant;
}

Json _recovery_list(const Json& reply) {
    Json list = reply_reader::list_at(reply, "tenants");
    if (list.empty()) {
        const Json& one = reply_reader::record_at(reply, "tenant");
        if (!one.empty()) list.push_back(one);
    }
    Json tenants = Json::array();
    for (const Json& t : list) {
        // Only maps describe a tenant; anything else in the list is left out.
        if (!t.is_object()) continue;
        (void)reply_reader::id_at(t, "tenant_id");  // the password reset sends it
        require_text_fields(t);
        tenants.push_back(t);
    }
    return tenants;
}

std::optional<QPixmap> _captcha_pixmap(const QString& source) {
    static const QRegularExpression re(QStringLiteral("\\Adata:image/[A-Za-z0-9.+-]+;base64,([A-Za-z0-9+/=\\s]*)\\z"));
    const auto m = re.match(source.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QByteArray bytes = QByteArray::fromBase64(m.captured(1).toLatin1());
    if (bytes.isEmpty()) return std::nullopt;
    QPixmap pm;
    if (!pm.loadFromData(bytes) || pm.isNull()) return std::nullopt;
    return pm;
}

}  // namespace register_dialog

using register_dialog::Json;

namespace {

const QString kIdleStyle =
    QStringLiteral("border: 1px solid #d1d5db; border-radius: 4px; background: #f8fafc; color: #94a3b8; font-size: 9pt;");
const QString kLoadingStyle =
    QStringLiteral("border: 1px solid #d1d5db; border-radius: 4px; background: #f8fafc; color: #64748b; font-size: 9pt;");
const QString kPictureStyle = QStringLiteral("border: 1px solid #d1d5db; border-radius: 4px; background: #f8fafc;");

const QString kHintInvitation = QStringLiteral("请填写邀请码与客户信息。\n注册成功后将获得授权码，可用于登录。");
const QString kHintPlain = QStringLiteral("请填写客户信息。\n注册成功后将获得授权码，可用于登录。");

int code_points(const QString& s) { return int(s.toUcs4().size()); }

bool is_rate_limited(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const ApiError& err) {
        return err.code() == QStringLiteral("RATE_LIMITED");
    } catch (...) {
        return false;
    }
}

// The ApiError's message, or `fallback` for any other failure.
QString failure_text(std::exception_ptr e, const QString& fallback) {
    try {
        std::rethrow_exception(e);
    } catch (const ApiError& err) {
        return err.message();
    } catch (...) {
        return fallback;
    }
}

QString field_text(const Json& tenant, const char* key) {
    return values::q(values::text_or_empty(values::get(tenant, key)));
}

}  // namespace

RegisterDialog::RegisterDialog(QWidget* parent, const QString& api_base, OnSuccess on_success)
    : FloatingPanel(parent), _api_base(api_base), _on_success(std::move(on_success)) {
    while (_api_base.endsWith(QLatin1Char('/'))) _api_base.chop(1);
    _block_outside_dismiss = true;

    _root_layout->setContentsMargins(16, 14, 16, 14);
    _root_layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("注册账号"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt;"));
    header->addWidget(title);
    header->addStretch();
    btn_close = new QPushButton(QStringLiteral("×"));
    styles::IconButtonOptions close_opts;
    close_opts.size = QSize(28, 28);
    styles::style_icon_button(btn_close, QStringLiteral("#6b7280"), close_opts);
    btn_close->setAutoDefault(false);
    btn_close->setDefault(false);
    header->addWidget(btn_close);
    _root_layout->addLayout(header);

    lbl_hint = new QLabel(kHintInvitation);
    lbl_hint->setWordWrap(true);
    lbl_hint->setStyleSheet(QStringLiteral("color: #64748b; font-size: 10pt;"));
    _root_layout->addWidget(lbl_hint);

    edit_invitation = new QLineEdit;
    edit_invitation->setPlaceholderText(QStringLiteral("请输入邀请码"));
    edit_invitation->setMaxLength(16);
    edit_tenant_name = new QLineEdit;
    edit_tenant_name->setPlaceholderText(QStringLiteral("客户显示名称"));
    edit_admin = new QLineEdit;
    edit_admin->setPlaceholderText(QStringLiteral("登录用户名"));
    edit_password = new QLineEdit;
    edit_password->setEchoMode(QLineEdit::Password);
    edit_password->setPlaceholderText(QStringLiteral("至少 6 位"));
    edit_captcha = new QLineEdit;
    edit_captcha->setPlaceholderText(QStringLiteral("验证码"));
    edit_captcha->setMaxLength(8);
    edit_captcha->setFixedWidth(58);
    edit_captcha->setEnabled(false);
    lbl_captcha = new QLabel(QStringLiteral("待获取"));
    lbl_captcha->setFixedSize(88, 32);
    lbl_captcha->setAlignment(Qt::AlignCenter);
    lbl_captcha->setTextFormat(Qt::PlainText);
    lbl_captcha->setStyleSheet(kIdleStyle);
    btn_refresh_captcha = new QPushButton(QStringLiteral("换一张"));
    styles::ButtonOptions refresh_opts;
    refresh_opts.padding = QStringLiteral("3px 6px");
    styles::style_button(btn_refresh_captcha, QStringLiteral("secondary"), refresh_opts);
    btn_refresh_captcha->setAutoDefault(false);
    btn_refresh_captcha->setEnabled(false);

    auto* form = new QWidget;
    auto* form_layout = new QVBoxLayout(form);
    form_layout->setContentsMargins(0, 0, 0, 0);
    form_layout->setSpacing(8);
    _invitation_row_wrap = new QWidget;
    _invitation_row_wrap->setLayout(_form_field_row(QStringLiteral("邀请码"), edit_invitation));
    form_layout->addWidget(_invitation_row_wrap);
    form_layout->addLayout(_form_field_row(QStringLiteral("客户名称"), edit_tenant_name));
    form_layout->addLayout(_form_field_row(QStringLiteral("管理员"), edit_admin));
    form_layout->addLayout(_form_field_row(QStringLiteral("密码"), edit_password));
    auto* captcha_block = new QWidget;
    captcha_block->setFixedWidth(_FORM_FIELD_WIDTH);
    auto* captcha_layout = new QHBoxLayout(captcha_block);
    captcha_layout->setContentsMargins(0, 0, 0, 0);
    captcha_layout->setSpacing(4);
    captcha_layout->addWidget(edit_captcha);
    captcha_layout->addWidget(lbl_captcha);
    captcha_layout->addWidget(btn_refresh_captcha);
    form_layout->addLayout(_form_field_row(QStringLiteral("验证码"), captcha_block));
    _root_layout->addWidget(form, 0, Qt::AlignLeft);

    lbl_status = new QLabel;
    lbl_status->setWordWrap(true);
    lbl_status->setTextFormat(Qt::PlainText);
    lbl_status->setStyleSheet(QStringLiteral("color: #dc2626; font-size: 9pt;"));
    _root_layout->addWidget(lbl_status);

    auto* footer = new QHBoxLayout;
    btn_submit = new QPushButton(QStringLiteral("注 册"));
    styles::ButtonOptions submit_opts;
    submit_opts.padding = QStringLiteral("8px 24px");
    submit_opts.bold = true;
    styles::style_button(btn_submit, QStringLiteral("primary"), submit_opts);
    btn_submit->setDefault(true);
    btn_recover = new QPushButton(QStringLiteral("找回授权信息"));
    styles::ButtonOptions recover_opts;
    recover_opts.padding = QStringLiteral("8px 20px");
    styles::style_button(btn_recover, QStringLiteral("secondary"), recover_opts);
    btn_recover->setAutoDefault(false);
    btn_recover->hide();
    footer->addWidget(btn_submit);
    footer->addWidget(btn_recover);
    footer->addStretch();
    _root_layout->addLayout(footer);

    connect(btn_close, &QPushButton::clicked, this, &QWidget::hide);
    connect(btn_refresh_captcha, &QPushButton::clicked, this, [this] { _load_captcha(true); });
    connect(btn_submit, &QPushButton::clicked, this, [this] { _submit(); });
    connect(btn_recover, &QPushButton::clicked, this, [this] { _recover_registration(); });
    for (QLineEdit* e : {edit_invitation, edit_tenant_name, edit_admin, edit_password, edit_captcha})
        connect(e, &QLineEdit::returnPressed, this, [this] { _submit(); });
    for (QLineEdit* e : {edit_invitation, edit_tenant_name, edit_admin, edit_password})
        connect(e, &QLineEdit::textChanged, this, [this] { _on_prerequisite_fields_changed(); });
}

QString RegisterDialog::machine_code() const {
    return machine_code_source ? machine_code_source() : machine_code::current();
}

QHBoxLayout* RegisterDialog::_form_field_row(const QString& label, QWidget* field) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* lbl = new QLabel(label);
    lbl->setFixedWidth(_FORM_LABEL_WIDTH);
    lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(lbl);
    if (qobject_cast<QLineEdit*>(field) || field->width() <= 0) field->setFixedWidth(_FORM_FIELD_WIDTH);
    row->addWidget(field, 0, Qt::AlignLeft);
    row->addStretch(1);
    return row;
}

void RegisterDialog::_update_submit_enabled() { btn_submit->setEnabled(!_busy && !_rate_limited); }

void RegisterDialog::_update_form_inputs_enabled() {
    for (QLineEdit* e : {edit_invitation, edit_tenant_name, edit_admin, edit_password}) e->setEnabled(true);
    _update_captcha_input_enabled();
    _update_captcha_refresh_enabled();
}

void RegisterDialog::_update_captcha_refresh_enabled() {
    btn_refresh_captcha->setEnabled(_prerequisite_fields_complete() && !_busy && !_rate_limited);
}

void RegisterDialog::_update_captcha_input_enabled() { edit_captcha->setEnabled(_captcha_loaded && !_busy); }

bool RegisterDialog::_prerequisite_fields_complete() const {
    if (_invitation_required && edit_invitation->text().trimmed().isEmpty()) return false;
    if (edit_tenant_name->text().trimmed().isEmpty()) return false;
    if (edit_admin->text().trimmed().isEmpty()) return false;
    return code_points(edit_password->text()) >= 6;
}

void RegisterDialog::_reset_captcha_ui() {
    _captcha_loaded = false;
    _captcha_token.clear();
    lbl_captcha->clear();
    lbl_captcha->setTextFormat(Qt::PlainText);
    lbl_captcha->setText(QStringLiteral("待获取"));
    lbl_captcha->setStyleSheet(kIdleStyle);
    edit_captcha->clear();
    _update_captcha_input_enabled();
    _update_captcha_refresh_enabled();
}

void RegisterDialog::_on_prerequisite_fields_changed() {
    if (!_prerequisite_fields_complete()) {
        if (_captcha_loaded || !_captcha_token.isEmpty())
            _reset_captcha_ui();
        else
            _update_captcha_refresh_enabled();
        return;
    }
    if (!_captcha_loaded && !_busy && !_rate_limited)
        _load_captcha(true);
    else
        _update_captcha_refresh_enabled();
}

void RegisterDialog::_set_busy(bool busy) {
    _busy = busy;
    _update_submit_enabled();
    _update_captcha_refresh_enabled();
    _update_captcha_input_enabled();
}

void RegisterDialog::_apply_invitation_required(bool required) {
    _invitation_required = required;
    _invitation_row_wrap->setVisible(required);
    if (required) {
        lbl_hint->setText(kHintInvitation);
    } else {
        lbl_hint->setText(kHintPlain);
        edit_invitation->clear();
    }
}

void RegisterDialog::_set_status(const QString& text, bool error) {
    const QString colour = error ? QStringLiteral("#dc2626") : QStringLiteral("#2563eb");
    lbl_status->setStyleSheet(QStringLiteral("color: ") + colour + QStringLiteral("; font-size: 9pt;"));
    lbl_status->setText(text);
}

void RegisterDialog::_clear_form() {
    for (QLineEdit* e : {edit_invitation, edit_tenant_name, edit_admin, edit_password, edit_captcha}) e->clear();
}

void RegisterDialog::show_register(QWidget* anchor) {
    _set_status(QString());
    _rate_limited = false;
    btn_recover->show();
    _update_submit_enabled();
    _reset_captcha_ui();
    _clear_form();
    _update_form_inputs_enabled();
    show_centered_with_size(368, 480, anchor);
    _load_captcha(false);
}

void RegisterDialog::_load_captcha(bool show_captcha) {
    if (_busy || _rate_limited) return;
    if (show_captcha) {
        if (!_prerequisite_fields_complete()) {
            _reset_captcha_ui();
            return;
        }
        lbl_captcha->clear();
        lbl_captcha->setTextFormat(Qt::PlainText);
        lbl_captcha->setText(QStringLiteral("加载中…"));
        lbl_captcha->setStyleSheet(kLoadingStyle);
    }
    _set_busy(true);
    // Only the request that asks whether an invitation is needed names this computer.
    const QString mc = show_captcha ? QString() : machine_code();
    const QString base = _api_base;
    api_worker::run_api_task(
        [base, mc] {
            return short_lived_client::with_client(base, [&](ApiClient& c) { return c.fetch_register_captcha(mc, 10); });
        },
        [this, show_captcha](Json reply) {
            _rate_limited = false;
            _set_busy(false);
            if (!show_captcha) {
                const Json& req = values::get(reply, "registration_invitation_required");
                _apply_invitation_required(reply.contains("registration_invitation_required") ? values::truthy(req)
                                                                                               : true);
                return;
            }
            _captcha_token = values::q(values::text_or_empty(values::get(reply, "captcha_token")));
            const QString source =
                values::q(values::text_or_empty(values::get(reply, "captcha_image"))).trimmed();
            // Decoded here from a data address only: the server's text never
            // reaches a rich-text label, where it could name local files.
            const std::optional<QPixmap> pm = register_dialog::_captcha_pixmap(source);
            if (pm) {
                lbl_captcha->setText(QString());
                lbl_captcha->setPixmap(pm->scaled(88, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                lbl_captcha->setStyleSheet(kPictureStyle);
                _captcha_loaded = true;
            } else {
                lbl_captcha->clear();
                lbl_captcha->setTextFormat(Qt::PlainText);
                lbl_captcha->setText(QStringLiteral("加载失败"));
                _captcha_loaded = false;
            }
            _update_captcha_input_enabled();
            _update_captcha_refresh_enabled();
        },
        [this, show_captcha](std::exception_ptr e) {
            if (is_rate_limited(e)) _rate_limited = true;
            _set_busy(false);
            if (show_captcha) {
                _captcha_loaded = false;
                _captcha_token.clear();
                lbl_captcha->clear();
                lbl_captcha->setTextFormat(Qt::PlainText);
                lbl_captcha->setText(QStringLiteral("待获取"));
                _update_captcha_input_enabled();
                _update_captcha_refresh_enabled();
            }
            _set_status(failure_text(e, QStringLiteral("验证码加载失败")));
        },
        this);
}

void RegisterDialog::_submit() {
    if (_busy || _rate_limited) return;
    const QString invitation = edit_invitation->text().trimmed();
    const QString tenant_name = edit_tenant_name->text().trimmed();
    const QString admin = edit_admin->text().trimmed();
    const QString password = edit_password->text();
    const QString captcha = edit_captcha->text().trimmed();
    if (_invitation_required && invitation.isEmpty()) return _set_status(QStringLiteral("请输入邀请码"));
    if (tenant_name.isEmpty()) return _set_status(QStringLiteral("请输入客户名称"));
    if (admin.isEmpty()) return _set_status(QStringLiteral("请输入管理员用户名"));
    if (code_points(password) < 6) return _set_status(QStringLiteral("密码至少 6 位"));
    if (captcha.isEmpty()) return _set_status(QStringLiteral("请输入验证码"));
    if (_captcha_token.isEmpty()) {
        _set_status(QStringLiteral("请先加载验证码"));
        _load_captcha(true);
        return;
    }
    _set_busy(true);
    _set_status(QStringLiteral("注册中…"), false);

    Json body = Json::object();
    body["tenant_name"] = tenant_name.toStdString();
    body["admin_username"] = admin.toStdString();
    body["password"] = password.toStdString();
    body["captcha_token"] = _captcha_token.toStdString();
    body["captcha_code"] = captcha.toStdString();
    body["machine_code"] = machine_code().toStdString();
    if (_invitation_required || !invitation.isEmpty()) body["invitation_code"] = invitation.toStdString();

    const QString base = _api_base;
    api_worker::run_api_task(
        [base, body] {
            return register_dialog::_signed_up_tenant(
                short_lived_client::with_client(base, [&](ApiClient& c) { return c.register_tenant(body, 30); }));
        },
        [this, tenant_name, admin](Json tenant) {
            _set_busy(false);
            QStringList lines;
            lines << QStringLiteral("授权码：") + field_text(tenant, "license_code");
            const QString name = field_text(tenant, "tenant_name");
            lines << QStringLiteral("客户名称：") + (name.isEmpty() ? tenant_name : name);
            const QString user = field_text(tenant, "admin_username");
            lines << QStringLiteral("登录用户名：") + (user.isEmpty() ? admin : user);
            const QString inv = field_text(tenant, "invitation_code");
            if (!inv.isEmpty()) lines << QStringLiteral("您的邀请码：") + inv + QStringLiteral("（可分享给他人注册）");
            QPointer<RegisterDialog> self(this);
            app_message::register_success(this, QStringLiteral("注册成功"), lines.join(QLatin1Char('\n')));
            if (!self) return;
            if (_on_success) _on_success(tenant);
            if (self) hide();
        },
        [this](std::exception_ptr e) {
            if (is_rate_limited(e)) _rate_limited = true;
            _set_busy(false);
            _set_status(failure_text(e, QStringLiteral("注册失败")));
            if (!_rate_limited) {
                _captcha_loaded = false;
                _load_captcha(true);
            }
            edit_captcha->clear();
        },
        this);
}

void RegisterDialog::_recover_registration() {
    if (_busy) return;
    Json body = Json::object();
    body["machine_code"] = machine_code().toStdString();
    _set_busy(true);
    _set_status(QStringLiteral("正在查询本机注册记录…"), false);
    const QString base = _api_base;
    api_worker::run_api_task(
        [base, body] {
            return register_dialog::_recovery_list(short_lived_client::with_client(
                base, [&](ApiClient& c) { return c.recover_registration(body, 15); }));
        },
        [this](Json list) {
            // Shared with the reset panel, which may be opened more than once, never copied.
            const auto all = free_on_worker::shared(std::move(list));
            const Json& tenants = *all;
            _set_busy(false);
            _set_status(QString());
            if (tenants.empty()) {
                _set_status(QStringLiteral("未找到注册记录"));
                return;
            }
            QPointer<RegisterDialog> self(this);
            app_message::register_success(this, QStringLiteral("找回授权信息"),
                                          register_dialog::_format_recovery_message(tenants),
                                          [this, self, all](FloatingRegisterSuccessDialog* panel) {
                                              if (self) _reset_recovered_password(all, panel);
                                          });
            if (!self) return;
            if (_on_success)
                for (const Json& t : tenants) _on_success(t);
            if (self) hide();
        },
        [this](std::exception_ptr e) {
            _set_busy(false);
            _set_status(failure_text(e, QStringLiteral("查询失败")));
        },
        this);
}

void RegisterDialog::_reset_recovered_password(std::shared_ptr<const Json> tenants, QWidget* parent) {
    ResetRegistrationPasswordDialog::ask(parent, std::move(tenants), _api_base, machine_code());
}
