// Which server environment is in force, and its base URL.
#pragma once

#include <QString>
#include <optional>

namespace api_env {

inline const QString _ENV_PROD = QStringLiteral("prod");
inline const QString _ENV_DEV = QStringLiteral("dev");

// Fixed in the program; host parts come from the build (TALLIMER_API_HOST_*),
// given to api_env.cpp alone so that a new host rebuilds one file.
extern const QString API_BASE_PROD;
extern const QString API_BASE_DEV;

bool _packaged();
bool allows_env_switch();
QString window_app_name();
QString _effective_env();
QString get_environment();
QString get_api_base();
QString env_label(const std::optional<QString>& env = std::nullopt);
bool _show_api_url_in_ui();
QString env_menu_label(const QString& env);
void set_environment(const QString& env);

// Test seam: forget the choice made in this run.
void reset_environment_for_tests();
// Test seam: get_api_base answers `base` (a test double) until called with "".
void set_api_base_for_tests(const QString& base);

}  // namespace api_env
