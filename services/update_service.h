// Self-update: asking the server for a newer version, downloading and
// verifying the package, unpacking it and starting the script that copies it
// over the install root once the program has ended, and pruning at start what
// an earlier version left behind.
//
// Everything here blocks and touches no widget; the update dialogs run it on a
// worker thread.
#pragma once

#include "platform/call_stack.h"

#include <QSet>
#include <QString>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace update_service {

using Json = nlohmann::ordered_json;
// (bytes done so far, total from Content-Length or 0); called on the worker thread.
using ProgressCb = std::function<void(long long done, long long total)>;

// A failure of the update path; what() is the text shown after "更新失败：".
class UpdateError : public std::runtime_error, public call_stack::Traced {
public:
    explicit UpdateError(const std::string& message) : std::runtime_error(message) {}
    explicit UpdateError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// ---- check and download ----------------------------------------------------

inline constexpr int CHECK_TIMEOUT_S = 15;
inline constexpr int DOWNLOAD_TIMEOUT_S = 600;
inline constexpr std::size_t DOWNLOAD_CHUNK = 262144;
inline constexpr std::size_t HASH_CHUNK = 1048576;
inline constexpr const char* DOWNLOAD_USER_AGENT = "BrindleUpdater/1.0";
inline constexpr const char* DOWNLOAD_DIR_PREFIX = "lottery_upd_";
inline constexpr const char* PACKAGE_FILE_NAME = "package.zip";
inline const QString SHA256_MISMATCH_TEXT = QStringLiteral("更新包校验失败（SHA256 不匹配）");

// The tenant code sent with an update check, or "" when none is known.
QString saved_update_license_code();

// Asks "check_update.php" through a short-lived client without a token and
// returns the reply. Throws ApiError as the client reports it; the client is
// closed either way.
Json check_update_info(const QString& base_url, int timeout = CHECK_TIMEOUT_S);

// Streams the package into a new "lottery_upd_*" folder of the system's
// temporary folder and returns the path of its "package.zip". Only http and
// https URLs are fetched. `timeout` bounds connecting and every single read,
// not the whole transfer.
std::filesystem::path download_update_package(const QString& url, const QString& expected_sha256 = {},
                                              const ProgressCb& progress_cb = {}, int timeout = DOWNLOAD_TIMEOUT_S);

// True when the file's SHA-256 is `expected` (64 hex digits, any case,
// surrounding blanks allowed). Any other expected value fails.
bool _verify_sha256(const std::filesystem::path& path, const QString& expected);

// The URL with its path and query percent-escaped (UTF-8, upper-case hex).
QString _encode_download_url(const QString& url);

// ---- applying --------------------------------------------------------------

inline constexpr const char* STAGE_DIR_PREFIX = "lottery_upd_stage_";
inline const QString NO_DOWNLOAD_URL_TEXT = QStringLiteral("服务器未提供下载地址");
inline const QString NOT_PACKAGED_TEXT = QStringLiteral("仅打包版支持自动应用更新");
inline const QString INCOMPLETE_PACKAGE_TEXT = QStringLiteral("更新包不完整，已取消更新");

// Downloads, verifies and applies the update that `info` offers. On return
// the script is waiting for this process to end; the caller must then end
// the program. The download folder is removed whatever the outcome.
void perform_update(const Json& info, const ProgressCb& progress_cb = {});

// Unpacks the package into a new "lottery_upd_stage_*" folder, writes the
// script into the install root and starts it (release build only).
void apply_downloaded_zip(const std::filesystem::path& zip_path,
                          const std::optional<std::filesystem::path>& install_dir = std::nullopt,
                          const std::optional<std::filesystem::path>& exe_path = std::nullopt);

// Unpacks every entry of the archive below `dest`. Entry names lose drive
// letters, leading separators and "", ".", ".." components ("\" counts as a
// separator), so nothing is written outside `dest`.
void _unpack_zip(const std::filesystem::path& zip_path, const std::filesystem::path& dest);
// The sanitised relative name of an entry ("" when nothing remains).
std::string _safe_entry_name(const std::string& name);

// The folder of the unpacked package that corresponds to the install root.
std::filesystem::path find_release_root(const std::filesystem::path& unpack_dir);

// Refuses (UpdateError INCOMPLETE_PACKAGE_TEXT) a staged release without the
// launcher at its top or without a version folder holding the main program:
// the script removes whatever the package does not ship, so such a package
// would leave an install root without a program.
void _require_complete_release(const std::filesystem::path& source);

// The file the script starts once the copy is done.
std::filesystem::path _resolve_launch_exe(const std::filesystem::path& install, const std::filesystem::path& exe);

// Writes the platform's apply script into `install` and returns its path.
std::filesystem::path _write_apply_script(const std::filesystem::path& source, const std::filesystem::path& install,
                                          const std::filesystem::path& launch, long long parent_pid);

// A path with every "%" doubled, as the batch file needs it.
QString _bat_quote(const QString& path);

// The launcher's file name: APP_NAME plus the platform's executable suffix.
QString _app_exe_name();

// ---- manifest and pruning --------------------------------------------------

inline const QString PACKAGE_MANIFEST = QStringLiteral("_package_files.txt");
inline const QString PRUNE_MARKER = QStringLiteral("_package_prune.txt");
inline const QString LOCAL_DATA_DIR = QStringLiteral("local_data");

// File names the program keeps for itself directly in the install root.
const QSet<QString>& KEEP_LOCAL_FILES();

using KeySet = QSet<QString>;

// Path of an entry relative to `root`, "/"-joined, case-folded.
QString _rel_key(const std::filesystem::path& path, const std::filesystem::path& root);

// Full Unicode case folding (as for caseless matching: "ß" folds to "ss").
QString _casefold(const QString& text);

// Keys of every file and folder below `root`, plus the manifest's own key.
KeySet package_rel_keys(const std::filesystem::path& root);

struct ObsoletePaths {
    std::vector<std::filesystem::path> files;    // walk order
    std::vector<std::filesystem::path> folders;  // deepest first
};

// What below `install` is neither shipped (`package_rels`) nor local.
ObsoletePaths obsolete_install_paths(const std::filesystem::path& install, const KeySet& package_rels,
                                     bool skip_temp_runtime = false);

// Release tool: writes "_package_files.txt" listing the release folder.
std::filesystem::path write_package_manifest(const std::filesystem::path& dist);

// The manifest's key set, or nullopt when `install` holds no manifest file.
// Throws when the file cannot be read or is not UTF-8.
std::optional<KeySet> _read_package_rels(const std::filesystem::path& install);

// Removes, once per version, what the manifest of the install root does not
// list (release build only).
void prune_leftover_files(const std::optional<std::filesystem::path>& install = std::nullopt);

// ---- test seams ------------------------------------------------------------

// Folder in which the download and staging folders are created (default: the
// system's temporary folder).
void set_temp_root_for_tests(std::optional<std::filesystem::path> dir);
// Process id the script waits for (default: this process).
void set_script_parent_pid_for_tests(std::optional<long long> pid);
// Called before every deletion of the pruning with the path and whether it is
// a folder; throwing std::filesystem::filesystem_error makes that deletion fail.
using RemoveHook = std::function<void(const std::filesystem::path& path, bool is_folder)>;
void set_prune_remove_hook_for_tests(RemoveHook hook);

}  // namespace update_service
