#include "ui/login/reset_registration_password_dialog.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/short_lived_client.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/panels/floating_message.h"
#include "ui/look/styles.h"
#include "ui/rules/free_on_worker.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/widgets/list_popup_box.h"
#include "ui/widgets/rest_note.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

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

// `key`: a query trimmed, not blank.
bool holds_key(const nlohmann::ordered_json& t, const QString& key) {
    for (const char* field : {"tenant_name", "admin_username"})
        if (text_of(t, field).contains(key, Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

namespace reset_registration_password {

QString _account_label(const Json& tenant) {
    const QString name = text_of(tenant, "tenant_name");
    const QString admin = text_of(tenant, "admin_username");
    QString label = name.isEmpty() ? admin : name + QStringLiteral("（") + admin + QStringLiteral("）");
    return label.isEmpty() ? QStringLiteral("账号") : label;
}

AccountChoices _search_accounts(const Json& tenants, const QString& query) {
    AccountChoices out;
    out.query = query;
    if (!tenants.is_array()) return out;
    const QString key = unicode_text::trim(query);
    std::size_t matches = 0;
    for (const Json& t : tenants) {
        if (!t.is_object()) continue;
        ++out.accounts;
        if (!key.isEmpty() && !holds_key(t, key)) continue;
        ++matches;
        if (out.shown.size() >= ACCOUNTS_OFFERED) continue;
        // An entry shows what it can hold of a name of any length, the whole in its tool tip.
        const QString whole = _account_label(t);
        AccountChoice c;
        c.id = tenant_id_of(t);
        c.label = reply_bounds::cut_text(whole);
        if (c.label != whole) c.tip = plain_tool_tip::tip_for(whole);
        out.shown.push_back(std::move(c));
    }
    out.rest = matches - out.shown.size();
    return out;
}

}  // namespace reset_registration_password

using reset_registration_password::AccountChoices;
using reset_registration_password::ACCOUNTS_OFFERED;

ResetRegistrationPasswordDialog::ResetRegistrationPasswordDialog(QWidget* parent)
    : FloatingPanel(parent),
      _searches(
          this,
          [](const AccountSearch& s) {
              return reset_registration_password::_search_accounts(s.tenants ? *s.tenants : Json::array(), s.query);
          },
          [this](const AccountSearch& s, AccountChoices& found) {
              // Only the answer for the list and the search shown now.
              if (s.tenants != _tenants || s.query != _account_search->text()) return;
              _show_choices(found);
          }) {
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

    auto* chooser = new QGridLayout;
    chooser->setVerticalSpacing(6);
    _account_label = new QLabel(QStringLiteral("账号"));
    _account_combo = new QComboBox;
    _account_combo->setMinimumWidth(280);
    // On the panel's see-through window the style draws a plain combo box as
    // a black bar; a painted background of its own keeps it readable.
    _account_combo->setStyleSheet(QStringLiteral(
        "QComboBox { background: #ffffff; color: #111827; border: 1px solid #d1d5db; border-radius: 4px;"
        " padding: 3px 8px; }"));
    // A box of any length: its width never follows the names.
    list_popup_box::apply(_account_combo, 20);
    // The closed box shows the start of a long name: the whole is in its tool tip.
    connect(_account_combo, &QComboBox::currentIndexChanged, this, [this](int at) {
        _account_combo->setToolTip(at >= 0 ? _account_combo->itemData(at, Qt::ToolTipRole).toString() : QString());
    });
    _account_search = new QLineEdit;
    _account_search->setPlaceholderText(QStringLiteral("搜索账号"));
    _account_search->setClearButtonEnabled(true);
    _account_search->setVisible(false);
    connect(_account_search, &QLineEdit::textChanged, this, [this] { _on_search_changed(); });
    // Return in the search chooses what it found; it never resets.
    connect(_account_search, &QLineEdit::returnPressed, this, [this] { edit_password->setFocus(); });
    _account_rest = rest_note::make();
    chooser->addWidget(_account_label, 0, 0);
    chooser->addWidget(_account_combo, 0, 1);
    chooser->addWidget(_account_search, 1, 1);
    chooser->addWidget(_account_rest, 2, 1);
    chooser->setColumnStretch(1, 1);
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
    _fill(free_on_worker::shared(tenants), api_base, machine_code);
}

void ResetRegistrationPasswordDialog::_fill(std::shared_ptr<const Json> tenants, const QString& api_base,
                                            const QString& machine_code) {
    _api_base = api_base;
    _machine_code = machine_code;
    // The list before goes on a worker when this was its last holder.
    _tenants = tenants ? std::move(tenants) : free_on_worker::shared(Json::array());
    {
        const QSignalBlocker quiet(_account_search);
        _account_search->clear();
    }
    // A new list starts at its first account.
    _account_combo->clear();
    const std::size_t listed = _tenants->is_array() ? _tenants->size() : 0;
    if (listed <= ACCOUNTS_OFFERED) {
        // A list the box holds whole is read at once.
        _show_choices(reset_registration_password::_search_accounts(*_tenants, {}));
        return;
    }
    // A longer one on a worker; until it is read nothing is chosen.
    rest_note::show_rest(_account_rest, 0);
    _account_label->setVisible(true);
    _account_combo->setVisible(true);
    _account_search->setVisible(true);
    _searches.request(AccountSearch{_tenants, QString()});
}

void ResetRegistrationPasswordDialog::_on_search_changed() {
    if (!_tenants) return;
    _searches.request(AccountSearch{_tenants, _account_search->text()});
}

void ResetRegistrationPasswordDialog::_show_choices(const AccountChoices& choices) {
    // The account chosen stays chosen when the search lists it, else the first listed is.
    const long long chosen = _selected_tenant_id();
    int at = 0;
    {
        const QSignalBlocker quiet(_account_combo);
        _account_combo->clear();
        for (const reset_registration_password::AccountChoice& c : choices.shown) {
            _account_combo->addItem(c.label, QVariant::fromValue<qlonglong>(c.id));
            if (!c.tip.isEmpty()) _account_combo->setItemData(_account_combo->count() - 1, c.tip, Qt::ToolTipRole);
            if (chosen > 0 && at == 0 && c.id == chosen) at = _account_combo->count() - 1;
        }
        if (_account_combo->count() > 0) _account_combo->setCurrentIndex(at);
    }
    const int current = _account_combo->currentIndex();
    _account_combo->setToolTip(current >= 0 ? _account_combo->itemData(current, Qt::ToolTipRole).toString() : QString());
    const bool choose = choices.accounts >= 2;
    _account_label->setVisible(choose);
    _account_combo->setVisible(choose);
    _account_search->setVisible(choose && choices.accounts > ACCOUNTS_OFFERED);
    rest_note::show_rest(_account_rest, choose ? choices.rest : 0);
}

void ResetRegistrationPasswordDialog::ask(QWidget* parent, std::shared_ptr<const Json> tenants, const QString& api_base,
                                          const QString& machine_code) {
    // Owned by `parent`: a reply after closing is still handled while it lives.
    auto* dlg = new ResetRegistrationPasswordDialog(parent);
    dlg->_fill(std::move(tenants), api_base, machine_code);
    dlg->setWindowModality(Qt::ApplicationModal);
    dlg->show_centered(parent);
    dlg->edit_password->setFocus();
    floating_message::_run_modal(dlg);
}

long long ResetRegistrationPasswordDialog::_selected_tenant_id() const {
    if (_account_combo->count() == 0) return 0;
    const QVariant v = _account_combo->currentData();
    return v.isValid() ? v.toLongLong() : 0;
}

void ResetRegistrationPasswordDialog::_set_busy(bool busy) {
    _busy = busy;
    for (QWidget* w :
         std::initializer_list<QWidget*>{btn_ok, edit_password, edit_password2, _account_combo, _account_search})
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
