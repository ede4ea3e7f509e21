// The login window: tenant code, user name and password, the remembered
// tenants and user names of this computer, session conflicts, the sign-up
// entry, and show_login, through which every session of the program begins.
#pragma once

#include "services/api_client.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class RegisterDialog;

namespace login_window {

using Json = nlohmann::ordered_json;

inline constexpr int _MAX_REMEMBERED = 30;

// One remembered tenant: normalised code and trimmed name (possibly empty).
struct RememberedTenant {
    QString code;
    QString name;
    bool operator==(const RememberedTenant&) const = default;
};

// Only the ASCII letters and digits, letters upper-cased.
QString _normalize_license_code(const QString& text);
// "CODE【name】", the code alone without a name, "" without a code.
QString _license_display(const QString& code, const QString& name = {});
// The code of a box text: the part before the first "【", normalised.
QString _parse_license_field(const QString& text);
// A stored list of user names: trimmed, empty names and repeats dropped.
QStringList _normalize_username_list(const Json& value);

// The remembered tenants, newest first, with the legacy fall-back.
std::vector<RememberedTenant> _load_remembered_tenants(const Json& cfg);
// Code -> user names, in stored order (an object of arrays), with the legacy fall-back.
Json _load_usernames_by_license(const Json& cfg);
QStringList _usernames_for_license(const Json& cfg, const QString& code);
QString _last_username_for_license(const Json& cfg, const QString& code);

void _remember_tenant(Json& cfg, const QString& code, const QString& tenant_name);
void _forget_tenant(Json& cfg, const QString& code);
void _remember_username_for_license(Json& cfg, const QString& code, const QString& username);
void _forget_username_for_license(Json& cfg, const QString& code, const QString& username);
void _cleanup_legacy_login_keys(Json& cfg);

// The title and text of the prompt of a session conflict.
std::pair<QString, QString> _session_conflict_prompt(const ApiError& error);
bool _is_login_session_conflict(const ApiError& error);

struct LoginResult {
    std::shared_ptr<ApiClient> client;
    std::optional<SessionUser> user;
};

// Shows a fresh login window and returns the session's client and user
// record, or two empty values when the window was closed. With
// `check_update`, the update check starts once the window is on screen.
LoginResult show_login(bool check_update = false);

// The login window on its own, making the application object when there is
// none. A development entry; nothing in the program calls it.
LoginResult run_login_app(int argc, char** argv);

}  // namespace login_window

// Controller of the login window (not a widget): owns the dialog built from
// the form "login.ui" and binds its behaviour to the form's widgets.
class LoginDialog {
public:
    using Json = nlohmann::ordered_json;

    // Throws std::runtime_error "界面缺少控件: NAME" when the form lacks a widget.
    LoginDialog();
    ~LoginDialog();
    LoginDialog(const LoginDialog&) = delete;
    LoginDialog& operator=(const LoginDialog&) = delete;

    int exec();
    bool accepted() const { return _accepted; }

    void _set_status(const QString& text, bool error = true);
    void _focus_initial();
    QString _api_base_text() const;
    QString _machine_code() const;
    QString _contact_us_text() const;
    void _setup_status_row();
    void _setup_api_env_ui();
    void _show_api_env_menu();
    void _switch_api_env(const QString& env);
    void _fetch_public_config();
    void _fetch_contact_us() { _fetch_public_config(); }
    void _on_public_config_loaded(const Json& data, int gen);
    void _on_public_config_failed(int gen);

    // The two boxes.
    void _fill_license_combo(const Json& cfg);
    void _refresh_username_combo(const std::optional<Json>& cfg = std::nullopt);
    void _on_license_text_changed(const QString& text);
    void _on_license_index_changed(int index);
    void _on_license_activated(int index);
    bool _confirm_remove_license(int row);
    bool _confirm_remove_username(int row);
    void _on_license_item_removed(int row);
    void _on_username_item_removed(int row);
    QString _license_code_text() const;
    QString _username_text() const;

    // The login.
    void _on_license_return();
    void _on_username_return();
    void _do_login();
    void _start_login_request(const QString& base, const QString& license_code, const QString& username,
                              const QString& password, bool kick_other_sessions = false);
    void _apply_login_payload(std::shared_ptr<ApiClient> client, const QString& license_code,
                              const QString& username, const Json& payload);
    void _complete_login(std::shared_ptr<ApiClient> client, const QString& license_code, const QString& username,
                         const Json& payload);
    void _handle_login_error(std::exception_ptr error);
    void _finish_login_enabled();

    // The sign-up entry.
    void _show_register_info();
    void _open_register_dialog();
    void _on_register_success(const Json& tenant);

    QPointer<QDialog> window;
    std::shared_ptr<ApiClient> result_client;
    std::optional<SessionUser> result_user;
    bool _accepted = false;
    bool _refreshing_usernames = false;
    QString _contact_us;
    bool _registration_enabled = false;
    int _contact_fetch_gen = 0;
    QPointer<RegisterDialog> _register_popup;
    bool _register_after_config = false;
    // A login request or its conflict prompt is under way: a second one must
    // not start (it would open a second session on the server).
    bool _login_busy = false;

    QLineEdit* edit_api = nullptr;
    QLabel* label_api = nullptr;
    QComboBox* combo_license_code = nullptr;
    QComboBox* combo_username = nullptr;
    QLineEdit* edit_password = nullptr;
    QLabel* label_status = nullptr;
    QPushButton* btn_login = nullptr;
    QPushButton* btn_register = nullptr;

private:
    void _on_login_failed(std::exception_ptr error, const QString& base, const QString& license_code,
                          const QString& username, const QString& password, bool kick_other_sessions);
    // Set while this controller exists; late replies check it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
