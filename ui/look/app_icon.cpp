#include "ui/look/app_icon.h"

#include "app/app_paths.h"

#include <QApplication>
#include <QWidget>

namespace fs = std::filesystem;

namespace app_icon {

std::optional<fs::path> _resolve_icon(const std::vector<QString>& names) {
    for (const fs::path& folder : {app_paths::bundle_dir(), app_paths::app_dir()}) {
        for (const QString& name : names) {
            const fs::path candidate = folder / app_paths::from_qstring(name);
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> icon_png_path() { return _resolve_icon({_ICON_PNG}); }
std::optional<fs::path> icon_ico_path() { return _resolve_icon({_ICON_ICO}); }

QIcon load_app_icon() {
    for (const auto& path : {icon_png_path(), icon_ico_path()}) {
        if (!path) continue;
        QIcon icon(app_paths::to_qstring(*path));
        if (!icon.isNull()) return icon;
    }
    return QIcon();
}

void apply_app_icon(QWidget* widget) {
    const QIcon icon = load_app_icon();
    if (!icon.isNull()) widget->setWindowIcon(icon);
}

void setup_application_icon(QApplication* app) {
    const QIcon icon = load_app_icon();
    if (!icon.isNull() && app) app->setWindowIcon(icon);
}

}  // namespace app_icon
