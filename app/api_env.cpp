#include "app/api_env.h"

#include "app/app_paths.h"
#include "app/version.h"

#include <atomic>
#include <mutex>

namespace api_env {

const QString API_BASE_PROD = QStringLiteral("https://" TALLIMER_API_HOST_PROD "/api/desktop");
const QString API_BASE_DEV = QStringLiteral("http://" TALLIMER_API_HOST_DEV "/api/desktop");

namespace {

enum Env : int { Unset = 0, Prod = 1, Dev = 2 };
// Written on the GUI thread, read by every request on worker threads.
std::atomic<int> g_current{Unset};

std::mutex g_override_mu;
QString g_override_base;

}  // namespace

bool _packaged() { return app_paths::is_frozen(); }
bool allows_env_switch() { return !_packaged(); }

QString window_app_name() { return allows_env_switch() ? version::APP_NAME + QStringLiteral(" beta") : version::APP_NAME; }

QString _effective_env() {
    if (_packaged()) return _ENV_PROD;
    return g_current.load() == Prod ? _ENV_PROD : _ENV_DEV;
}

QString get_environment() { return _effective_env(); }

QString get_api_base() {
    {
        std::lock_guard lk(g_override_mu);
        if (!g_override_base.isEmpty()) return g_override_base;
    }
    return _effective_env() == _ENV_DEV ? API_BASE_DEV : API_BASE_PROD;
}

QString env_label(const std::optional<QString>& env) {
    const QString key = env ? *env : _effective_env();
    return key == _ENV_DEV ? QStringLiteral("开发环境") : QStringLiteral("正式环境");
}

bool _show_api_url_in_ui() { return allows_env_switch(); }

QString env_menu_label(const QString& env) {
    QString label = env_label(env);
    if (_show_api_url_in_ui()) label += QStringLiteral("\n") + (env == _ENV_DEV ? API_BASE_DEV : API_BASE_PROD);
    return label;
}

void set_environment(const QString& env) {
    if (_packaged()) {
        g_current.store(Prod);
        return;
    }
    g_current.store(env == _ENV_DEV ? Dev : Prod);
}

void reset_environment_for_tests() { g_current.store(Unset); }

void set_api_base_for_tests(const QString& base) {
    std::lock_guard lk(g_override_mu);
    g_override_base = base;
}

}  // namespace api_env
