#include "ui/login/login_window.h"

#include "app/api_env.h"
#include "app/config.h"
#include "app/values.h"
#include "platform/machine_code.h"
#include "services/api_worker.h"
#include "services/short_lived_client.h"
#include "ui/look/app_icon.h"
#include "ui/panels/app_message.h"
#include "ui/qt/load_ui.h"
#include "ui/look/styles.h"
#include "ui/login/register_dialog.h"
#include "ui/update/update_dialog.h"
#include "ui/widgets/remember_combo.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace login_window {

namespace {

const char* const kLegacyKeys[] = {"remembered_license_codes", "remembered_usernames", "license_tenant_names",
                                   "remember_username",        "username",             "license_code",
                                   "last_username",            "api_base",             "register_wechat"};

// An entry of a stored list or map as text: texts as they are, numbers in
// decimal; booleans, null, lists and maps count as no entry.
QString entry_text(const Json& v) {
    if (v.is_string()) return values::q(v.get<std::string>());
    if (v.is_number()) return values::q(values::text_form(v));
    return {};
}

QString member_text(const Json& obj, const char* key) { return entry_text(values::get(obj, key)); }

Json tenants_to_json(const std::vector<RememberedTenant>& list, std::size_t limit) {
    Json out = Json::array();
    for (std::size_t i = 0; i < list.size() && i < limit; ++i)
        out.push_back(Json{{"code", list[i].code.toStdString()}, {"name", list[i].name.toStdString()}});
    return out;
}

Json names_to_json(const QStringList& names) {
    Json out = Json::array();
    for (const QString& n : names) out.push_back(n.toStdString());
    return out;
}

QStringList json_to_names(const Json& arr) {
    QStringList out;
    if (!arr.is_array()) return out;
    for (const Json& e : arr) out << entry_text(e);
    return out;
}

}  // namespace

QString _normalize_license_code(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 'a' && u <= 'z')
            out.append(QChar(u - 'a' + 'A'));
        else if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
            out.append(c);
    }
    return out;
}

QString _license_display(const QString& code, const QString& name) {
    const QString c = _normalize_license_code(code);
    if (c.isEmpty()) return {};
    const QString n = name.trimmed();
    if (n.isEmpty()) return c;
    return c + QStringLiteral("【") + n + QStringLiteral("】");
}

QString _parse_license_field(const QString& text) {
    QString t = text.trimmed();
    const int at = t.indexOf(QStringLiteral("【"));
    if (at >= 0) t = t.left(at);
    return _normalize_license_code(t);
}

QStringList _normalize_username_list(const Json& value) {
    QStringList out;
    if (!value.is_array()) return out;
    for (const Json& e : value) {
        const QString n = entry_text(e).trimmed();
        if (!n.isEmpty() && !out.contains(n)) out << n;
    }
    return out;
}

std::vector<RememberedTenant> _load_remembered_tenants(const Json& cfg) {
    std::vector<RememberedTenant> out;
    auto seen = [&out](const QString& code) {
        return std::any_of(out.begin(), out.end(), [&](const RememberedTenant& t) { return t.code == code; });
    };
    const Json& current = values::get(cfg, "remembered_tenants");
    if (current.is_array()) {
        for (const Json& e : current) {
            RememberedTenant t;
            if (e.is_object()) {
                t.code = _normalize_license_code(member_text(e, "code"));
                t.name = member_text(e, "name").trimmed();
            } else {
                t.code = _normalize_license_code(entry_text(e));
            }
            if (!t.code.isEmpty() && !seen(t.code)) out.push_back(t);
        }
    }
    if (!out.empty()) return out;

    const Json& names = values::get(cfg, "license_tenant_names");
    auto legacy_name = [&names](const QString& code) {
        if (!names.is_object()) return QString();
        auto it = names.find(code.toStdString());
        return it == names.end() ? QString() : entry_text(*it).trimmed();
    };
    const Json& codes = values::get(cfg, "remembered_license_codes");
    if (codes.is_array()) {
        for (const Json& e : codes) {
            const QString code = _normalize_license_code(entry_text(e));
            if (!code.isEmpty() && !seen(code)) out.push_back({code, legacy_name(code)});
        }
    }
    const QString legacy = _normalize_license_code(member_text(cfg, "license_code"));
    if (!legacy.isEmpty() && !seen(legacy)) out.push_back({legacy, legacy_name(legacy)});
    return out;
}

Json _load_usernames_by_license(const Json& cfg) {
    Json out = Json::object();
    const Json& current = values::get(cfg, "remembered_usernames_by_license");
    if (current.is_object()) {
        for (auto it = current.begin(); it != current.end(); ++it) {
            const QString code = _normalize_license_code(values::q(it.key()));
            const QStringList names = _normalize_username_list(it.value());
            if (!code.isEmpty() && !names.isEmpty()) out[code.toStdString()] = names_to_json(names);
        }
    }
    if (!out.empty()) return out;

    QStringList names = _normalize_username_list(values::get(cfg, "remembered_usernames"));
    if (names.isEmpty()) {
        const QString one = member_text(cfg, "username").trimmed();
        if (!one.isEmpty()) names << one;
    }
    if (names.isEmpty()) return out;
    QString target = _normalize_license_code(member_text(cfg, "last_license_code"));
    if (target.isEmpty()) target = _normalize_license_code(member_text(cfg, "license_code"));
    if (target.isEmpty()) {
        const auto tenants = _load_remembered_tenants(cfg);
        if (!tenants.empty()) target = tenants.front().code;
    }
    if (!target.isEmpty()) out[target.toStdString()] = names_to_json(names);
    return out;
}

QStringList _usernames_for_license(const Json& cfg, const QString& code) {
    const QString c = _normalize_license_code(code);
    if (c.isEmpty()) return {};
    return json_to_names(values::get(_load_usernames_by_license(cfg), c.toStdString()));
}

QString _last_username_for_license(const Json& cfg, const QString& code) {
    const QString c = _normalize_license_code(code);
    if (c.isEmpty()) return {};
    const Json& last = values::get(cfg, "last_username_by_license");
    if (last.is_object()) {
        const QString name = member_text(last, c.toStdString().c_str()).trimmed();
        if (!name.isEmpty()) return name;
    }
    if (c == _normalize_license_code(member_text(cfg, "last_license_code"))) {
        const QString legacy = member_text(cfg, "last_username").trimmed();
        if (!legacy.isEmpty()) return legacy;
        return member_text(cfg, "username").trimmed();
    }
    return {};
}

void _remember_tenant(Json& cfg, const QString& code, const QString& tenant_name) {
    const QString c = _normalize_license_code(code);
    if (c.isEmpty()) return;
    auto list = _load_remembered_tenants(cfg);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const RememberedTenant& t) { return t.code == c; }),
               list.end());
    list.insert(list.begin(), RememberedTenant{c, tenant_name.trimmed()});
    cfg["remembered_tenants"] = tenants_to_json(list, _MAX_REMEMBERED);
    cfg["last_license_code"] = c.toStdString();
}

void _forget_tenant(Json& cfg, const QString& code) {
    const QString c = _normalize_license_code(code);
    if (c.isEmpty()) return;
    auto list = _load_remembered_tenants(cfg);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const RememberedTenant& t) { return t.code == c; }),
               list.end());
    cfg["remembered_tenants"] = tenants_to_json(list, list.size());

    const std::string key = c.toStdString();
    Json users = _load_usernames_by_license(cfg);
    if (users.contains(key)) {
        users.erase(key);
        cfg["remembered_usernames_by_license"] = users;
    }
    if (cfg.contains("last_username_by_license") && cfg["last_username_by_license"].is_object() &&
        cfg["last_username_by_license"].contains(key)) {
        Json last = cfg["last_username_by_license"];
        last.erase(key);
        cfg["last_username_by_license"] = last;
    }
    if (_normalize_license_code(member_text(cfg, "last_license_code")) == c)
        cfg["last_license_code"] = list.empty() ? std::string() : list.front().code.toStdString();
}

void _remember_username_for_license(Json& cfg, const QString& code, const QString& username) {
    const QString c = _normalize_license_code(code);
    const QString n = username.trimmed();
    if (c.isEmpty() || n.isEmpty()) return;
    const std::string key = c.toStdString();
    Json users = _load_usernames_by_license(cfg);
    QStringList names = json_to_names(values::get(users, key));
    names.removeAll(n);
    names.prepend(n);
    while (names.size() > _MAX_REMEMBERED) names.removeLast();
    users[key] = names_to_json(names);
    cfg["remembered_usernames_by_license"] = users;

    Json last = values::get(cfg, "last_username_by_license");
    if (!last.is_object()) last = Json::object();
    last[key] = n.toStdString();
    cfg["last_username_by_license"] = last;
}

void _forget_username_for_license(Json& cfg, const QString& code, const QString& username) {
    const QString c = _normalize_license_code(code);
    const QString n = username.trimmed();
    if (c.isEmpty() || n.isEmpty()) return;
    const std::string key = c.toStdString();
    Json users = _load_usernames_by_license(cfg);
    QStringList names = json_to_names(values::get(users, key));
    names.removeAll(n);
    if (!names.isEmpty())
        users[key] = names_to_json(names);
    else if (users.contains(key))
        users.erase(key);
    cfg["remembered_usernames_by_license"] = users;

    const Json& last = values::get(cfg, "last_username_by_license");
    if (last.is_object() && member_text(last, key.c_str()) == n) {
        Json copy = last;
        copy.erase(key);
        cfg["last_username_by_license"] = copy;
    }
}

void _cleanup_legacy_login_keys(Json& cfg) {
    if (!cfg.is_object()) return;
    for (const char* key : kLegacyKeys)
        if (cfg.contains(key)) cfg.erase(key);
}

bool _is_login_session_conflict(const ApiError& error) {
    return error.code() == QStringLiteral("SESSION_CONFLICT") || error.code() == QStringLiteral("SAME_MACHINE_SESSION");
}

std::pair<QString, QString> _session_conflict_prompt(const ApiError& error) {
    const Json& extra = error.extra();
    // Not a whole number (or none, or 0): one other client.
    long long count = values::to_int(values::get(extra, "active_sessions")).value_or(0);
    if (count < 1) count = 1;
    const bool same_machine =
        values::truthy_at(extra, "same_machine") || error.code() == QStringLiteral("SAME_MACHINE_SESSION");
    if (same_machine)
        return {QStringLiteral("本机已有登录会话"),
                QStringLiteral("本机检测到该账号仍有未退出的登录会话（可能因死机或强制关闭导致）。\n"
                               "确认登录将结束旧会话，是否继续？")};
    return {QStringLiteral("账号已在其他设备登录"),
            QStringLiteral("该账号当前在其他设备有 ") + QString::number(count) +
                QStringLiteral(" 个在线客户端。\n确认登录将踢下线其他设备，是否继续？")};
}

LoginResult show_login(bool check_update) {
    LoginDialog dlg;
    if (check_update) {
        QPointer<QDialog> win = dlg.window;
        QTimer::singleShot(0, dlg.window, [win] {
            if (win) update_dialog::schedule_startup_update_check(win);
        });
    }
    dlg.exec();
    if (!dlg.accepted()) return {};
    return {dlg.result_client, dlg.result_user};
}

LoginResult run_login_app(int argc, char** argv) {
    std::unique_ptr<QApplication> owned;
    if (!QCoreApplication::instance()) owned = std::make_unique<QApplication>(argc, argv);
    return show_login(false);
}

}  // namespace login_window

using namespace login_window;

namespace {

const QString kRed = QStringLiteral("color: #dc2626;");
const QString kBlue = QStringLiteral("color: #2563eb;");

struct LoginOutcome {
    std::shared_ptr<ApiClient> client;
    nlohmann::ordered_json payload;
};

// Ends a session that was opened on the server but is not kept, so that the
// next login does not meet it as a conflict.
void logout_in_background(std::shared_ptr<ApiClient> client) {
    if (!client) return;
    api_worker::run_api_task(
        [client] {
            client->logout();
            client->close();
        },
        [] {}, [](std::exception_ptr) {});
}

template <class T>
T* require_child(QWidget* root, const char* name) {
    T* w = root->findChild<T*>(QString::fromLatin1(name));
    if (!w) throw std::runtime_error(std::string("界面缺少控件: ") + name);
    return w;
}

}  // namespace

LoginDialog::LoginDialog() {
    QWidget* root = ui_qt::load_ui(QStringLiteral("login.ui"));
    window = qobject_cast<QDialog*>(root);
    if (!window) {
        delete root;
        throw std::runtime_error("界面缺少控件: LoginDialog");
    }
    try {
        app_icon::apply_app_icon(window);
        window->setWindowTitle(api_env::window_app_name() + QStringLiteral(" - 登录"));
        if (auto* title = window->findChild<QLabel*>(QStringLiteral("labelTitle")))
            title->setText(api_env::window_app_name());

        const Json cfg = config::load_config();
        edit_api = require_child<QLineEdit>(window, "editApi");
        label_api = require_child<QLabel>(window, "labelApi");
        combo_license_code = require_child<QComboBox>(window, "comboLicenseCode");
        combo_username = require_child<QComboBox>(window, "comboUsername");
        edit_password = require_child<QLineEdit>(window, "editPassword");
        label_status = require_child<QLabel>(window, "labelStatus");
        btn_login = require_child<QPushButton>(window, "btnLogin");
        btn_register = require_child<QPushButton>(window, "btnRegister");
        // Server and user texts: never rendered as markup.
        label_status->setTextFormat(Qt::PlainText);

        _setup_status_row();
        _fill_license_combo(cfg);
        _refresh_username_combo(cfg);
        remember_combo::setup_remember_combo(
            combo_license_code, [this](int row) { _on_license_item_removed(row); },
            [this](int row) { return _confirm_remove_license(row); });
        remember_combo::setup_remember_combo(
            combo_username, [this](int row) { _on_username_item_removed(row); },
            [this](int row) { return _confirm_remove_username(row); });
        _setup_api_env_ui();
        _fetch_contact_us();
        if (api_env::allows_env_switch()) {
            auto* sc = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F12")), window);
            sc->setContext(Qt::WindowShortcut);
            QObject::connect(sc, &QShortcut::activated, window, [this] { _show_api_env_menu(); });
        }
        styles::ButtonOptions primary;
        primary.padding = QStringLiteral("8px 24px");
        primary.bold = true;
        styles::style_button(btn_login, QStringLiteral("primary"), primary);
        styles::ButtonOptions secondary;
        secondary.padding = QStringLiteral("8px 24px");
        styles::style_button(btn_register, QStringLiteral("secondary"), secondary);
        // Return is wired field by field below; as a dialog's default button
        // the login button would also take every Return (a second login
        // from the password field, a check run from the other two).
        for (QPushButton* b : {btn_login, btn_register}) {
            b->setAutoDefault(false);
            b->setDefault(false);
        }

        QObject::connect(btn_login, &QPushButton::clicked, window, [this] { _do_login(); });
        QObject::connect(btn_register, &QPushButton::clicked, window, [this] { _show_register_info(); });
        if (QLineEdit* le = combo_license_code->lineEdit())
            QObject::connect(le, &QLineEdit::returnPressed, window, [this] { _on_license_return(); });
        if (QLineEdit* le = combo_username->lineEdit())
            QObject::connect(le, &QLineEdit::returnPressed, window, [this] { _on_username_return(); });
        QObject::connect(edit_password, &QLineEdit::returnPressed, window, [this] { _do_login(); });
        if (QLineEdit* le = combo_license_code->lineEdit())
            QObject::connect(le, &QLineEdit::textChanged, window,
                             [this](const QString& t) { _on_license_text_changed(t); });
        QObject::connect(combo_license_code, &QComboBox::currentIndexChanged, window,
                         [this](int i) { _on_license_index_changed(i); });
        QObject::connect(combo_license_code, &QComboBox::activated, window,
                         [this](int i) { _on_license_activated(i); });

        window->setWindowFlag(Qt::WindowCloseButtonHint, true);
        btn_register->setEnabled(true);
        _focus_initial();
    } catch (...) {
        delete window.data();
        throw;
    }
}

LoginDialog::~LoginDialog() {
    *_alive = false;
    delete window.data();
}

int LoginDialog::exec() { return window ? window->exec() : QDialog::Rejected; }

void LoginDialog::_set_status(const QString& text, bool error) {
    label_status->setStyleSheet(error ? kRed : kBlue);
    label_status->setText(text);
}

void LoginDialog::_focus_initial() {
    if (_license_code_text().isEmpty())
        combo_license_code->setFocus();
    else if (_username_text().isEmpty())
        combo_username->setFocus();
    else
        edit_password->setFocus();
}

QString LoginDialog::_api_base_text() const {
    QString base = api_env::get_api_base();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

QString LoginDialog::_machine_code() const { return machine_code::current(); }

QString LoginDialog::_contact_us_text() const { return _contact_us.trimmed(); }

void LoginDialog::_setup_status_row() {
    auto* layout = qobject_cast<QVBoxLayout*>(window->layout());
    if (!layout) return;
    int index = -1;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item && item->widget() == label_status) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    layout->removeWidget(label_status);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(label_status, 1);
    layout->insertWidget(index, row);
}

void LoginDialog::_setup_api_env_ui() {
    label_api->hide();
    edit_api->hide();
}

void LoginDialog::_show_api_env_menu() {
    if (!api_env::allows_env_switch()) return;
    auto* menu = new QMenu(QStringLiteral("切换 API 环境"), window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* prod = new QAction(api_env::env_menu_label(api_env::_ENV_PROD), window);
    auto* dev = new QAction(api_env::env_menu_label(api_env::_ENV_DEV), window);
    prod->setCheckable(true);
    dev->setCheckable(true);
    const bool is_prod = api_env::get_environment() == api_env::_ENV_PROD;
    prod->setChecked(is_prod);
    dev->setChecked(!is_prod);
    QObject::connect(prod, &QAction::triggered, window, [this] { _switch_api_env(api_env::_ENV_PROD); });
    QObject::connect(dev, &QAction::triggered, window, [this] { _switch_api_env(api_env::_ENV_DEV); });
    // The actions go with the menu.
    QObject::connect(menu, &QObject::destroyed, prod, &QObject::deleteLater);
    QObject::connect(menu, &QObject::destroyed, dev, &QObject::deleteLater);
    menu->addAction(prod);
    menu->addAction(dev);
    menu->exec(QCursor::pos());
}

void LoginDialog::_switch_api_env(const QString& env) {
    api_env::set_environment(env);
    _contact_us.clear();
    _registration_enabled = false;
    _register_after_config = false;
    _register_popup = nullptr;
    ++_contact_fetch_gen;
    _fetch_public_config();
    _set_status(QStringLiteral("已切换到") + api_env::env_label(), false);
}

void LoginDialog::_fetch_public_config() {
    const QString base = _api_base_text();
    const int gen = ++_contact_fetch_gen;
    api_worker::run_api_task(
        [base] {
            return short_lived_client::with_client(base, [](ApiClient& c) { return c.fetch_public_config(8); });
        },
        [this, gen](Json data) { _on_public_config_loaded(data, gen); },
        [this, gen](std::exception_ptr) { _on_public_config_failed(gen); }, window);
}

void LoginDialog::_on_public_config_loaded(const Json& data, int gen) {
    if (gen != _contact_fetch_gen) return;
    _contact_us = values::q(values::text_or_empty(values::get(data, "contact_us"))).trimmed();
    _registration_enabled = values::truthy_at(data, "registration_enabled");
    if (_register_after_config) {
        _register_after_config = false;
        QTimer::singleShot(0, window, [this] {
            if (!_registration_enabled && _contact_us_text().isEmpty()) {
                // Asked once already: no second fetch of its own.
                app_message::register_info(window, QStringLiteral("注册账号"),
                                           QStringLiteral("暂未开放客户端注册，请联系管理员。"));
                return;
            }
            _show_register_info();
        });
    }
}

void LoginDialog::_on_public_config_failed(int gen) {
    if (gen != _contact_fetch_gen) return;
    _contact_us.clear();
    _registration_enabled = false;
    if (_register_after_config) {
        _register_after_config = false;
        app_message::alert(window, QStringLiteral("注册账号"),
                           QStringLiteral("无法连接服务器，请检查网络（可能需要能访问国外网络）"));
    }
}

// --- the two boxes ---

void LoginDialog::_fill_license_combo(const Json& cfg) {
    auto tenants = _load_remembered_tenants(cfg);
    QString last = _normalize_license_code(member_text(cfg, "last_license_code"));
    if (last.isEmpty()) last = _normalize_license_code(member_text(cfg, "license_code"));
    if (!last.isEmpty() &&
        std::none_of(tenants.begin(), tenants.end(), [&](const RememberedTenant& t) { return t.code == last; }))
        tenants.insert(tenants.begin(), RememberedTenant{last, {}});

    QSignalBlocker block(combo_license_code);
    combo_license_code->clear();
    for (const auto& t : tenants) combo_license_code->addItem(_license_display(t.code, t.name), t.code);
    if (!last.isEmpty()) {
        const int at = combo_license_code->findData(last, Qt::UserRole);
        if (at >= 0) combo_license_code->setCurrentIndex(at);
    } else if (combo_license_code->count() > 0) {
        combo_license_code->setCurrentIndex(0);
    }
}

void LoginDialog::_refresh_username_combo(const std::optional<Json>& given) {
    if (_refreshing_usernames) return;
    _refreshing_usernames = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{_refreshing_usernames};

    const Json cfg = given ? *given : config::load_config();
    const QString code = _license_code_text();
    QStringList users = _usernames_for_license(cfg, code);
    const QString last = _last_username_for_license(cfg, code);
    if (!last.isEmpty() && !users.contains(last)) users.prepend(last);
    const QString current = _username_text();

    QSignalBlocker block(combo_username);
    combo_username->clear();
    combo_username->addItems(users);
    const QString pick = !last.isEmpty() ? last : current;
    if (!pick.isEmpty()) {
        const int at = combo_username->findText(pick, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (at >= 0)
            combo_username->setCurrentIndex(at);
        else if (!current.isEmpty())
            combo_username->setEditText(current);
    }
}

void LoginDialog::_on_license_text_changed(const QString& text) {
    if (text.contains(QStringLiteral("【"))) {
        _refresh_username_combo();
        return;
    }
    QLineEdit* le = combo_license_code->lineEdit();
    if (!le) return;
    const QString norm = _normalize_license_code(text);
    if (norm != text) {
        const int pos = le->cursorPosition();
        QSignalBlocker block(le);
        le->setText(norm);
        le->setCursorPosition(std::min<int>(pos, norm.size()));
    }
    _refresh_username_combo();
}

void LoginDialog::_on_license_index_changed(int) { _refresh_username_combo(); }

void LoginDialog::_on_license_activated(int) {
    const QString data = combo_license_code->itemData(combo_license_code->currentIndex(), Qt::UserRole).toString();
    if (!data.isEmpty()) {
        const auto tenants = _load_remembered_tenants(config::load_config());
        QString name;
        for (const auto& t : tenants)
            if (t.code == data) {
                name = t.name;
                break;
            }
        if (QLineEdit* le = combo_license_code->lineEdit()) le->setText(_license_display(data, name));
    }
    _refresh_username_combo();
}

bool LoginDialog::_confirm_remove_license(int row) {
    QString label = combo_license_code->itemText(row).trimmed();
    const QString data = combo_license_code->itemData(row, Qt::UserRole).toString();
    if (label.isEmpty() && !data.isEmpty()) {
        QString name;
        for (const auto& t : _load_remembered_tenants(config::load_config()))
            if (t.code == data) {
                name = t.name;
                break;
            }
        label = _license_display(data, name);
    }
    if (label.isEmpty()) label = QStringLiteral("该项");
    return app_message::confirm(window, QStringLiteral("删除授权码"),
                                QStringLiteral("确定要删除授权码「") + label +
                                    QStringLiteral("」吗？\n\n请自行备份授权码，谨慎操作。"));
}

bool LoginDialog::_confirm_remove_username(int row) {
    QString label = combo_username->itemText(row).trimmed();
    if (label.isEmpty()) label = QStringLiteral("该项");
    return app_message::confirm(window, QStringLiteral("删除用户名"),
                                QStringLiteral("确定要删除已记住的用户名「") + label + QStringLiteral("」吗？"));
}

namespace {

// Saves `cfg`; on failure tells the user and throws on, so that the
// remembering box keeps the row.
void save_for_removal(QWidget* window, const nlohmann::ordered_json& cfg) {
    try {
        config::save_config(cfg);
    } catch (const std::exception& e) {
        app_message::error(window, QStringLiteral("删除失败"),
                           QStringLiteral("无法保存配置文件：") + values::q(e.what()));
        throw;
    }
}

}  // namespace

void LoginDialog::_on_license_item_removed(int row) {
    QString code = combo_license_code->itemData(row, Qt::UserRole).toString();
    if (code.isEmpty()) code = _parse_license_field(combo_license_code->itemText(row));
    code = _normalize_license_code(code);
    Json cfg = config::load_config();
    _forget_tenant(cfg, code);
    save_for_removal(window, cfg);
    if (_license_code_text() == code)
        if (QLineEdit* le = combo_license_code->lineEdit()) le->clear();
    _refresh_username_combo(cfg);
}

void LoginDialog::_on_username_item_removed(int row) {
    const QString name = combo_username->itemText(row).trimmed();
    const QString code = _license_code_text();
    if (name.isEmpty() || code.isEmpty()) return;
    Json cfg = config::load_config();
    _forget_username_for_license(cfg, code, name);
    save_for_removal(window, cfg);
    if (_username_text() == name)
        if (QLineEdit* le = combo_username->lineEdit()) le->clear();
}

QString LoginDialog::_license_code_text() const { return _parse_license_field(combo_license_code->currentText()); }

QString LoginDialog::_username_text() const { return combo_username->currentText().trimmed(); }

// --- the login ---

void LoginDialog::_on_license_return() {
    if (_license_code_text().isEmpty()) {
        _set_status(QStringLiteral("请输入授权码"));
        combo_license_code->setFocus();
        return;
    }
    label_status->setText(QString());
    _refresh_username_combo();
    combo_username->setFocus();
}

void LoginDialog::_on_username_return() {
    if (_username_text().isEmpty()) {
        _set_status(QStringLiteral("请输入用户名"));
        combo_username->setFocus();
        return;
    }
    label_status->setText(QString());
    edit_password->setFocus();
}

void LoginDialog::_do_login() {
    // One login at a time: a second would open a second session.
    if (_login_busy || _accepted) return;
    const QString base = _api_base_text();
    const QString code = _license_code_text();
    const QString user = _username_text();
    const QString password = edit_password->text();
    if (code.isEmpty()) {
        _set_status(QStringLiteral("请输入授权码"));
        combo_license_code->setFocus();
        return;
    }
    if (user.isEmpty()) {
        _set_status(QStringLiteral("请输入用户名"));
        combo_username->setFocus();
        return;
    }
    if (password.isEmpty()) {
        _set_status(QStringLiteral("请输入密码"));
        edit_password->setFocus();
        return;
    }
    _set_status(QStringLiteral("正在登录..."), false);
    btn_login->setEnabled(false);
    _start_login_request(base, code, user, password, false);
}

void LoginDialog::_start_login_request(const QString& base, const QString& license_code, const QString& username,
                                       const QString& password, bool kick_other_sessions) {
    _login_busy = true;
    const QString mc = _machine_code();
    QPointer<QDialog> win = window;
    std::shared_ptr<bool> alive = _alive;
    // No owner: a success that arrives when the dialog is gone must still be
    // seen, to log that session out again.
    api_worker::run_api_task(
        [base, license_code, username, password, kick_other_sessions, mc] {
            auto client = std::make_shared<ApiClient>(base);
            Json payload = client->login(license_code, username, password, kick_other_sessions, mc);
            if (!values::get(payload, "user").is_object()) {
                try {
                    payload["user"] = client->me();
                } catch (...) {
                    // Logged in but not kept: end that session on the server.
                    try {
                        client->logout();
                    } catch (...) {
                    }
                    throw;
                }
            }
            return LoginOutcome{client, payload};
        },
        [this, win, alive, license_code, username](LoginOutcome r) {
            if (!*alive || !win || !win->isVisible() || _accepted) {
                logout_in_background(r.client);
                return;
            }
            _apply_login_payload(r.client, license_code, username, r.payload);
            _finish_login_enabled();
        },
        [this, win, alive, base, license_code, username, password, kick_other_sessions](std::exception_ptr e) {
            if (!*alive || !win) return;
            _on_login_failed(e, base, license_code, username, password, kick_other_sessions);
        });
}

void LoginDialog::_on_login_failed(std::exception_ptr error, const QString& base, const QString& license_code,
                                   const QString& username, const QString& password, bool kick_other_sessions) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        if (_is_login_session_conflict(e)) {
            if (!kick_other_sessions) {
                const auto [title, text] = _session_conflict_prompt(e);
                QPointer<QDialog> win = window;
                std::shared_ptr<bool> alive = _alive;
                const bool yes = app_message::confirm(window, title, text);
                if (!*alive || !win) return;
                if (!yes) {
                    _set_status(QStringLiteral("已取消登录"));
                    _finish_login_enabled();
                    return;
                }
                _set_status(QStringLiteral("正在登录..."), false);
                _start_login_request(base, license_code, username, password, true);
                return;
            }
            _set_status(QStringLiteral("无法结束旧会话，请稍后重试或联系管理员"));
            _finish_login_enabled();
            return;
        }
        _handle_login_error(error);
    } catch (...) {
        _handle_login_error(error);
    }
}

void LoginDialog::_apply_login_payload(std::shared_ptr<ApiClient> client, const QString& license_code,
                                       const QString& username, const Json& payload) {
    _complete_login(std::move(client), license_code, username, payload);
}

void LoginDialog::_complete_login(std::shared_ptr<ApiClient> client, const QString& license_code,
                                  const QString& username, const Json& payload) {
    const Json& u = values::get(payload, "user");
    SessionUser user = u.is_object() ? u : Json::object();
    if (values::truthy_at(payload, "privacy_wipe") || values::truthy_at(user, "privacy_wipe")) user["privacy_wipe"] = true;
    result_client = std::move(client);
    result_user = user;
    const QString tenant_name = values::q(values::text_or_empty(values::get(user, "tenant_name"))).trimmed();
    try {
        Json cfg = config::load_config();
        _remember_tenant(cfg, license_code, tenant_name);
        _remember_username_for_license(cfg, license_code, username);
        _cleanup_legacy_login_keys(cfg);
        config::save_config(cfg);
    } catch (const std::exception& e) {
        // The session is open on the server: go on, and say what was not kept.
        app_message::warning(nullptr, QStringLiteral("注意"),
                             QStringLiteral("登录信息未能保存：") + values::q(e.what()));
    }
    _accepted = true;
    window->accept();
}

void LoginDialog::_handle_login_error(std::exception_ptr error) {
    QPointer<QDialog> win = window;
    std::shared_ptr<bool> alive = _alive;
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        if (update_dialog::prompt_force_update_from_error(error, window)) return;
        if (!*alive || !win) return;
        _set_status(e.message());
    } catch (const std::exception& e) {
        QString text = values::q(e.what());
        if (text.isEmpty()) text = QStringLiteral("登录失败");
        _set_status(text);
        app_message::error(window, QStringLiteral("登录失败"), text);
    } catch (...) {
        _set_status(QStringLiteral("登录失败"));
        app_message::error(window, QStringLiteral("登录失败"), QStringLiteral("登录失败"));
    }
    edit_password->setFocus();
    edit_password->selectAll();
    _finish_login_enabled();
}

void LoginDialog::_finish_login_enabled() {
    if (_accepted) return;
    btn_login->setEnabled(true);
    _login_busy = false;
}

// --- the sign-up entry ---

void LoginDialog::_show_register_info() {
    if (_registration_enabled) {
        _open_register_dialog();
        return;
    }
    const QString contact = _contact_us_text();
    if (contact.isEmpty()) {
        _register_after_config = true;
        _set_status(QStringLiteral("正在获取注册配置…"), false);
        _fetch_public_config();
        return;
    }
    app_message::register_info(window, QStringLiteral("注册账号"), contact);
}

void LoginDialog::_open_register_dialog() {
    if (!_register_popup)
        _register_popup = new RegisterDialog(window, _api_base_text(), [this](const Json& t) { _on_register_success(t); });
    _register_popup->show_register(window);
}

void LoginDialog::_on_register_success(const Json& tenant) {
    const QString code =
        _normalize_license_code(values::q(values::text_or_empty(values::get(tenant, "license_code"))));
    const QString name = values::q(values::text_or_empty(values::get(tenant, "tenant_name"))).trimmed();
    const QString admin =
        values::q(values::text_or_empty(values::get(tenant, "admin_username"))).trimmed();
    if (code.isEmpty()) return;
    Json cfg = config::load_config();
    _remember_tenant(cfg, code, name);
    const std::string key = code.toStdString();
    if (!admin.isEmpty()) {
        Json users = values::get(cfg, "remembered_usernames_by_license");
        if (!users.is_object()) users = Json::object();
        QStringList list = _normalize_username_list(values::get(users, key));
        if (!list.contains(admin)) list.prepend(admin);
        while (list.size() > _MAX_REMEMBERED) list.removeLast();
        users[key] = names_to_json(list);
        cfg["remembered_usernames_by_license"] = users;
        Json last = values::get(cfg, "last_username_by_license");
        if (!last.is_object()) last = Json::object();
        last[key] = admin.toStdString();
        cfg["last_username_by_license"] = last;
    }
    cfg["last_license_code"] = key;
    try {
        config::save_config(cfg);
    } catch (const std::exception& e) {
        // The tenant is on screen (the result panel) and filled in below; only the memory is lost.
        app_message::warning(window, QStringLiteral("注意"),
                             QStringLiteral("授权信息未能保存：") + values::q(e.what()));
    }
    _fill_license_combo(cfg);
    _refresh_username_combo(cfg);
    if (QLineEdit* le = combo_license_code->lineEdit()) le->setText(_license_display(code, name));
    if (!admin.isEmpty()) {
        const int at = combo_username->findText(admin, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (at >= 0)
            combo_username->setCurrentIndex(at);
        else if (QLineEdit* le = combo_username->lineEdit())
            le->setText(admin);
    }
    edit_password->clear();
    edit_password->setFocus();
    _set_status(QStringLiteral("注册成功，请登录"), false);
}
