// Release or development build, the writable install root and the read-only
// resource folder.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>

namespace app_paths {

// True in the release (installed) build, false in the development build.
bool is_frozen();

// Version-folder test: two to four dot-separated runs of digits, nothing else.
bool is_version_dir_name(const QString& name);

// The install root for a program file at `exe`.
std::filesystem::path packaged_install_root(const std::filesystem::path& exe);

// Writable folder: the install root (release) or the project folder (development).
std::filesystem::path app_dir();
// Read-only resources (ui/qt, ui/assets): the program's folder (release) or the project folder.
std::filesystem::path bundle_dir();
// app_dir() taken once, at first use, for the rest of the run.
std::filesystem::path APP_DIR();

// Moves "config.json" and "startup_error.log" written by an older version
// into the version folder over to the install root (release build only).
void migrate_packaged_local_files();

// The running program file, absolute with links resolved.
std::filesystem::path running_program_path();

// Conversions for paths that hold Chinese names.
QString to_qstring(const std::filesystem::path& p);
std::filesystem::path from_qstring(const QString& s);

// Test seams. Each override stays until reset with std::nullopt.
void set_frozen_for_tests(std::optional<bool> frozen);
void set_program_path_for_tests(std::optional<std::filesystem::path> exe);
void set_project_dir_for_tests(std::optional<std::filesystem::path> dir);
// Forgets the cached APP_DIR so that the next use computes it again.
void reset_app_dir_cache_for_tests();

}  // namespace app_paths
