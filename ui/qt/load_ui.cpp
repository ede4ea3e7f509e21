/*
 * Turns a form name into a widget tree by one of two routes: a table of compiled form classes, or
 * the form file read at run time by QUiLoader. load_ui picks the route anew on each call, and both
 * routes report failure by throwing, so a returned pointer is not null. The folder used by the
 * file route is worked out once and kept under a mutex.
 */
#include "ui/qt/load_ui.h"

#include "app/app_paths.h"
#include "ui/qt/compiled/bet_tab_ui.h"
#include "ui/qt/compiled/login_ui.h"
#include "ui/qt/compiled/main_window_ui.h"

#include <QDialog>
#include <QFile>
#include <QMainWindow>
#include <QUiLoader>
#include <QWidget>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace ui_qt {

namespace {

std::mutex g_dir_mu;
std::optional<fs::path> g_qt_dir;

// The form object is a local: setupUi puts the child widgets under `top`, so they outlive it.
template <typename Form, typename Top>
QWidget* build(QWidget* parent) {
    auto* top = new Top(parent);
    Form form;
    form.setupUi(top);
    return top;
}

struct CompiledForm {
    const char* name;
    QWidget* (*factory)(QWidget*);
};

const CompiledForm _COMPILED[] = {
    {"login.ui", &build<Ui_LoginDialog, QDialog>},
    {"main_window.ui", &build<Ui_MainWindow, QMainWindow>},
    {"bet_tab.ui", &build<Ui_BetTabWidget, QWidget>},
};

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

// Returns a copy made under the lock, so a later reset cannot change a path already handed out.
fs::path QT_DIR() {
    std::lock_guard lk(g_dir_mu);
    if (!g_qt_dir) g_qt_dir = app_paths::bundle_dir() / "ui" / "qt";
    return *g_qt_dir;
}

void _reset_qt_dir_for_tests() {
    std::lock_guard lk(g_dir_mu);
    g_qt_dir.reset();
}

fs::path ui_path(const QString& name) { return QT_DIR() / app_paths::from_qstring(name); }

bool _use_compiled_ui() {
    if (app_paths::is_frozen()) return true;
    return qEnvironmentVariable("LOTTERY_USE_COMPILED_UI").trimmed() == QLatin1String("1");
}

QWidget* load_ui(const QString& name, QWidget* parent) {
    return _use_compiled_ui() ? _load_compiled(name, parent) : _load_xml(name, parent);
}

// The match is exact and case-sensitive: "login.ui" finds its row, "Login.ui" throws.
QWidget* _load_compiled(const QString& name, QWidget* parent) {
    for (const CompiledForm& row : _COMPILED)
        if (name == QLatin1String(row.name)) return row.factory(parent);
    throw FormNotConfigured(utf8(QStringLiteral("未配置编译界面: ") + name));
}

QWidget* _load_xml(const QString& name, QWidget* parent) {
    const fs::path path = ui_path(name);
    const QString text = app_paths::to_qstring(path);
    // With the error_code overload a failed check yields false instead of throwing, so it too ends
    // as FormFileNotFound.
    std::error_code ec;
    if (!fs::exists(path, ec)) throw FormFileNotFound(utf8(QStringLiteral("找不到界面文件: ") + text));
    QFile file(text);
    if (!file.open(QIODevice::ReadOnly)) throw FormOpenError(utf8(QStringLiteral("无法打开: ") + text));
    QUiLoader loader;
    QWidget* widget = loader.load(&file, parent);
    file.close();
    if (!widget) throw FormLoadError(utf8(QStringLiteral("加载界面失败: ") + text));
    return widget;
}

}  // namespace ui_qt
