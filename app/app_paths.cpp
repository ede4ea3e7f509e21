#include "app/app_paths.h"

#include "app/version.h"
#include "platform/file_ops.h"
#include "platform/process_info.h"

#include <QRegularExpression>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace app_paths {
namespace {

std::mutex g_mu;
std::optional<bool> g_frozen;
std::optional<fs::path> g_exe;
std::optional<fs::path> g_project;
std::optional<fs::path> g_app_dir_cache;

using file_ops::resolved;

fs::path project_dir() {
    {
        std::lock_guard lk(g_mu);
        if (g_project) return resolved(*g_project);
    }
    if (const char* env = std::getenv("TALLIMER_PROJECT_DIR"); env && *env) return resolved(env);
    return resolved(TALLIMER_PROJECT_DIR);
}

}  // namespace

bool is_frozen() {
    std::lock_guard lk(g_mu);
    if (g_frozen) return *g_frozen;
    return TALLIMER_RELEASE_BUILD != 0;
}

bool is_version_dir_name(const QString& name) {
    static const QRegularExpression re(QStringLiteral("\\A\\d+(?:\\.\\d+){1,3}\\z"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re.match(name).hasMatch();
}

QString to_qstring(const fs::path& p) { return QString::fromStdString(p.string()); }
fs::path from_qstring(const QString& s) { return fs::path(s.toStdString()); }

fs::path running_program_path() {
    {
        std::lock_guard lk(g_mu);
        if (g_exe) return resolved(*g_exe);
    }
    const fs::path exe = process_info::running_program_file();
    return exe.empty() ? exe : resolved(exe);
}

fs::path packaged_install_root(const fs::path& exe) {
    const fs::path version_dir = resolved(exe).parent_path();
    if (!is_version_dir_name(to_qstring(version_dir.filename()))) return version_dir;
    const fs::path root = version_dir.parent_path();
    std::error_code ec;
    const bool launcher = fs::is_regular_file(root / from_qstring(version::launcher_file_name()), ec);
    if (ec || !launcher) return version_dir;
    return root;
}

fs::path app_dir() {
    if (is_frozen()) return packaged_install_root(running_program_path());
    return project_dir();
}

fs::path bundle_dir() {
    if (is_frozen()) return running_program_path().parent_path();
    return project_dir();
}

fs::path APP_DIR() {
    {
        std::lock_guard lk(g_mu);
        if (g_app_dir_cache) return *g_app_dir_cache;
    }
    fs::path d = app_dir();
    std::lock_guard lk(g_mu);
    if (!g_app_dir_cache) g_app_dir_cache = d;
    return *g_app_dir_cache;
}

void migrate_packaged_local_files() {
    if (!is_frozen()) return;
    const fs::path root = app_dir();
    const fs::path bundle = bundle_dir();
    std::error_code ec;
    if (root == bundle || fs::equivalent(root, bundle, ec)) return;
    for (const char* name : {"config.json", "startup_error.log"}) {
        const fs::path src = bundle / name;
        const fs::path dest = root / name;
        std::error_code e1, e2;
        if (!fs::is_regular_file(src, e1)) continue;
        // The install root's copy always wins (symlink_status: a dangling link counts as present).
        if (fs::symlink_status(dest, e2).type() != fs::file_type::not_found) continue;
        std::error_code e3;
        fs::rename(src, dest, e3);  // a failure leaves the file for the next start
    }
}

void set_frozen_for_tests(std::optional<bool> frozen) {
    std::lock_guard lk(g_mu);
    g_frozen = frozen;
}
void set_program_path_for_tests(std::optional<fs::path> exe) {
    std::lock_guard lk(g_mu);
    g_exe = std::move(exe);
}
void set_project_dir_for_tests(std::optional<fs::path> dir) {
    std::lock_guard lk(g_mu);
    g_project = std::move(dir);
}
void reset_app_dir_cache_for_tests() {
    std::lock_guard lk(g_mu);
    g_app_dir_cache.reset();
}

}  // namespace app_paths
