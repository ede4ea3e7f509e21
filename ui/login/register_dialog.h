// Tenant sign-up from the login window: invitation code (while the server
// asks for one), customer name, administrator and password, then a captcha
// that the server issues once those are filled in; and the recovery of the
// tenants signed up from this computer.
#pragma once

#include "ui/panels/floating_panel.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPixmap;
class QPushButton;

namespace register_dialog {

using Json = nlohmann::ordered_json;

// The recovery text: one block per tenant, numbered when there are several.
QString _format_recovery_message(const Json& tenants);

// The tenant of a sign-up reply (an empty record when it sent none). A
// tenant that is no record, or whose code, names or invitation code are
// lists or records, makes the reply unreadable (ApiError "响应格式错误").
Json _signed_up_tenant(const Json& reply);
// The recovery list of a reply: `tenants` when it is a non-empty list, else
// the one `tenant`; entries that are no records are left out. A `tenants`
// that is no list, a `tenant` that is no record, or a tenant without a
// whole-number `tenant_id` or with a list for a text makes it unreadable.
Json _recovery_list(const Json& reply);

// The picture of a captcha source: only a "data:image/...;base64," text
// whose bytes decode into an image; nullopt for anything else (a file name,
// a web address, markup).
std::optional<QPixmap> _captcha_pixmap(const QString& source);

}  // namespace register_dialog

class RegisterDialog : public FloatingPanel {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using OnSuccess = std::function<void(const Json& tenant)>;

    static constexpr int _FORM_LABEL_WIDTH = 68;
    static constexpr int _FORM_FIELD_WIDTH = 220;

    RegisterDialog(QWidget* parent, const QString& api_base, OnSuccess on_success = {});

    void show_register(QWidget* anchor = nullptr);

    static QHBoxLayout* _form_field_row(const QString& label, QWidget* field);
    void _update_submit_enabled();
    void _update_form_inputs_enabled();
    void _update_captcha_refresh_enabled();
    void _update_captcha_input_enabled();
    bool _prerequisite_fields_complete() const;
    void _reset_captcha_ui();
    void _on_prerequisite_fields_changed();
    void _set_busy(bool busy);
    void _apply_invitation_required(bool required);
    void _set_status(const QString& text, bool error = true);
    void _clear_form();
    void _load_captcha(bool show_captcha = true);

    void _submit();
    void _recover_registration();
    void _reset_recovered_password(std::shared_ptr<const Json> tenants, QWidget* parent);

    // The identifier of this computer (a seam for tests).
    std::function<QString()> machine_code_source;

    QString _api_base;
    OnSuccess _on_success;
    QString _captcha_token;
    bool _captcha_loaded = false;
    bool _busy = false;
    bool _rate_limited = false;
    bool _invitation_required = true;

    QLabel* lbl_hint = nullptr;
    QLineEdit* edit_invitation = nullptr;
    QWidget* _invitation_row_wrap = nullptr;
    QLineEdit* edit_tenant_name = nullptr;
    QLineEdit* edit_admin = nullptr;
    QLineEdit* edit_password = nullptr;
    QLineEdit* edit_captcha = nullptr;
    QLabel* lbl_captcha = nullptr;
    QPushButton* btn_refresh_captcha = nullptr;
    QLabel* lbl_status = nullptr;
    QPushButton* btn_submit = nullptr;
    QPushButton* btn_recover = nullptr;
    QPushButton* btn_close = nullptr;

private:
    QString machine_code() const;
};
