// The application icon, read from the resource folder or the install root.
#pragma once

#include <QIcon>
#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

class QApplication;
class QWidget;

namespace app_icon {

inline const QString _ICON_PNG = QStringLiteral("ui/assets/app_icon.png");
inline const QString _ICON_ICO = QStringLiteral("ui/assets/app_icon.ico");

// The first existing regular file among bundle_dir() then app_dir(), each
// joined with each name in order. Looks at the disk on every call.
std::optional<std::filesystem::path> _resolve_icon(const std::vector<QString>& names);
std::optional<std::filesystem::path> icon_png_path();
std::optional<std::filesystem::path> icon_ico_path();

// The PNG icon, else the ICO one, else the null icon.
QIcon load_app_icon();
// Set the icon on a window, or as every window's default; nothing without one.
void apply_app_icon(QWidget* widget);
void setup_application_icon(QApplication* app);

}  // namespace app_icon
