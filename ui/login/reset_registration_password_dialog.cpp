#include "ui/login/reset_registration_password_dialog.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/short_lived_client.h"
#include "ui/panels/app_message.h"
#include "ui/panels/floating_message.h"
#include "ui/look/styles.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

int code_points(const QString& s) { return int(s.toUcs4().size()); }

QString text_of(const nlohmann::ordered_json& t, const char* key) {
    return values::q(values::text_or_empty(values::get(t, key)));
}

// A tenant id as the dialog keeps it: a whole number, 0 for none.
long long tenant_id_of(const nlohmann::ordered_json& t) {
    const auto& v = values::get(t, "tenant_id");
    if (!values::truthy(v) || v.is_boolean()) return 0;
    return values::to_int(v).value_or(0);
}

}  // namespace

ResetRegistrationPasswordDialog::ResetRegistrationPasswordDialog(QWidget* parent) : FloatingPanel(parent) {
    _block_outside_dismiss = true;
    setMinimumWidth(420);
    _root_layout->setContentsMargins(16, 14, 16, 14);
    _root_layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("重置密码"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt; color: #b45309;"));
    header->addWidget(title, 1);
    btn_close = new QPushButton(QStringLiteral("×"));
    styles::IconButtonOptions close_opts;
    close_opts.size = QSize(28, 28);
    styles::style_icon_button(btn_close, QStringLiteral("#6b7280"), close_opts);
    btn_close->setAutoDefault(false);
    header->addWidget(btn_close);
    _root_layout->addLayout(header);

    auto* warning = new QLabel(
        QStringLiteral("重置后将使用新密码登录，并清空所有下单、特码汇总、开奖结算数据，保留客户与配置。"));
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: #b45309; font-size: 10pt; font-weight: bold;"));
    _root_layout->addWidget(warning);

    auto* chooser = new QHBoxLayout;
    _account_label = new QLabel(QStringLiteral("账号"));
    _account_combo = new QComboBox;
    _account_combo->setMinimumWidth(280);
    // On the panel's see-through window the style draws a plain combo box as
    // a black bar; a painted background of its own keeps it readable.
    _account_combo->setStyleSheet(QStringLiteral(
        "QComboBox { background: #ffffff; color: #111827; border: 1px solid #d1d5db; border-radius: 4px;"
        " padding: 3px 8px; }"));
    chooser->addWidget(_account_label);
    chooser->addWidget(_account_combo, 1);
    _root_layout->addLayout(chooser);

    edit_password = new QLineEdit;
    edit_password->setEchoMode(QLineEdit::Password);
    edit_password->setPlaceholderText(QStringLiteral("至少 6 位"));
    edit_password2 = new QLineEdit;
    edit_password2->setEchoMode(QLineEdit::Password);
    edit_password2->setPlaceholderText(QStringLiteral("再次输入新密码"));
    _root_layout->addLayout(_field_row(QStringLiteral("新密码"), edit_password));
    _root_layout->addLayout(_field_row(QStringLiteral("确认密码"), edit_password2));

    lbl_status = new QLabel;
    lbl_status->setWordWrap(true);
    lbl_status->setTextFormat(Qt::PlainText);
    lbl_status->setStyleSheet(QStringLiteral("color: #dc2626; font-size: 9pt;"));
    _root_layout->addWidget(lbl_status);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    btn_cancel = new QPushButton(QStringLiteral("取消"));
    styles::ButtonOptions cancel_opts;
    cancel_opts.padding = QStringLiteral("8px 18px");
    styles::style_button(btn_cancel, QStringLiteral("secondary"), cancel_opts);
    btn_cancel->setAutoDefault(false);
    btn_ok = new QPushButton(QStringLiteral("确定重置"));
    styles::ButtonOptions ok_opts;
    ok_opts.padding = QStringLiteral("8px 18px");
    ok_opts.bold = true;
    styles::style_button(btn_ok, QStringLiteral("danger"), ok_opts);
    // Return is wired per field: as the default button it would also run
    // the reset from the first field and ask the danger question twice.
    btn_ok->setAutoDefault(false);
    footer->addWidget(btn_cancel);
    footer->addWidget(btn_ok);
    _root_layout->addLayout(footer);

    connect(btn_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_ok, &QPushButton::clicked, this, [this] { _submit(); });
    connect(edit_password, &QLineEdit::returnPressed, this, [this] { edit_password2->setFocus(); });
    connect(edit_password2, &QLineEdit::returnPressed, this, [this] { _submit(); });
}

QHBoxLayout* ResetRegistrationPasswordDialog::_field_row(const QString& label, QWidget* field) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* lbl = new QLabel(label);
    lbl->setFixedWidth(68);
    lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(lbl);
    row->addWidget(field, 1);
    return row;
}

void ResetRegistrationPasswordDialog::_fill(const Json& tenants, const QString& api_base,
                                            const QString& machine_code) {
    _api_base = api_base;
    _machine_code = machine_code;
    _tenants.clear();
    if (tenants.is_array())
        for (const Json& t : tenants)
            if (t.is_object()) _tenants.push_back(t);
    _account_combo->clear();
    for (const Json& t : _tenants) {
        const QString name = text_of(t, "tenant_name");
        const QString admin = text_of(t, "admin_username");
        QString label = name.isEmpty() ? admin : name + QStringLiteral("（") + admin + QStringLiteral("）");
        if (label.isEmpty()) label = QStringLiteral("账号");
        _account_combo->addItem(label, QVariant::fromValue<qlonglong>(tenant_id_of(t)));
    }
    const bool choose = _tenants.size() >= 2;
    _account_label->setVisible(choose);
    _account_combo->setVisible(choose);
    if (_account_combo->count() > 0) _account_combo->setCurrentIndex(0);
}

void ResetRegistrationPasswordDialog::ask(QWidget* parent, const Json& tenants, const QString& api_base,
                                          const QString& machine_code) {
    // Owned by `parent`: a reply after closing is still handled while it lives.
    auto* dlg = new ResetRegistrationPasswordDialog(parent);
    dlg->_fill(tenants, api_base, machine_code);
    dlg->setWindowModality(Qt::ApplicationModal);
    dlg->show_centered(parent);
    dlg->edit_password->setFocus();
    floating_message::_run_modal(dlg);
}

long long ResetRegistrationPasswordDialog::_selected_tenant_id() const {
    if (_account_combo->count() == 0) return _tenants.empty() ? 0 : tenant_id_of(_tenants.front());
    const QVariant v = _account_combo->currentData();
    return v.isValid() ? v.toLongLong() : 0;
}

void ResetRegistrationPasswordDialog::_set_busy(bool busy) {
    _busy = busy;
    for (QWidget* w : std::initializer_list<QWidget*>{btn_ok, edit_password, edit_password2, _account_combo})
        w->setEnabled(!busy);
}

void ResetRegistrationPasswordDialog::_submit() {
    if (_busy) return;
    const QString password = edit_password->text();
    const QString again = edit_password2->text();
    if (code_points(password) < 6) {
        lbl_status->setText(QStringLiteral("新密码至少 6 位"));
        edit_password->setFocus();
        return;
    }
    if (code_points(password) > 50) {
        lbl_status->setText(QStringLiteral("新密码不能超过 50 位"));
        edit_password->setFocus();
        return;
    }
    if (password != again) {
        lbl_status->setText(QStringLiteral("两次输入的密码不一致"));
        edit_password2->setFocus();
        return;
    }
    const long long tenant_id = _selected_tenant_id();
    if (tenant_id <= 0) {
        lbl_status->setText(QStringLiteral("请选择要重置的账号"));
        return;
    }
    QPointer<ResetRegistrationPasswordDialog> self(this);
    if (!_asking.begin()) return;
    const bool yes = app_message::confirm(
        this, QStringLiteral("危险操作"),
        QStringLiteral("将重置登录密码，并清空所有下单、特码汇总、开奖结算数据，保留客户与配置。\n确定继续？"));
    if (!self) return;
    _asking.end();
    if (!yes || _busy) return;
    lbl_status->setText(QString());
    _set_busy(true);
    Json body = Json::object();
    body["machine_code"] = _machine_code.toStdString();
    body["tenant_id"] = tenant_id;
    body["password"] = password.toStdString();
    const QString base = _api_base;
    api_worker::run_api_task(
        [base, body] {
            return short_lived_client::with_client(
                base, [&](ApiClient& c) { return c.reset_registration_password(body, 30); });
        },
        [this](Json reply) {
            _set_busy(false);
            QString text = values::q(values::message_text(values::get(reply, "message")));
            if (text.isEmpty()) text = QStringLiteral("密码已重置，业务数据已清空");
            app_message::success(this, QStringLiteral("完成"), text);
            accept();
        },
        [this](std::exception_ptr e) {
            _set_busy(false);
            try {
                std::rethrow_exception(e);
            } catch (const ApiError& err) {
                lbl_status->setText(err.message());
            } catch (...) {
                lbl_status->setText(QStringLiteral("重置失败"));
            }
        },
        this);
}
