#include "platform/file_ops.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <random>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace file_ops {
namespace {

std::function<int(const fs::path&)> g_folder_sync_hook;

#ifdef _WIN32
[[noreturn]] void fail_last(const char* what, const fs::path& p) {
    throw fs::filesystem_error(what, p, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}
#else
[[noreturn]] void fail_errno(const char* what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}
#endif

}  // namespace

#ifdef _WIN32

SyncedFile::SyncedFile(const fs::path& path, bool /*owner_only: the folder's rights apply*/, bool append)
    : path_(path) {
    // Shared for reading and deletion: a file being written may be read, or
    // replaced by a new one (a rewrite of the records file), meanwhile.
    HANDLE h = CreateFileW(path.c_str(), append ? (FILE_APPEND_DATA | GENERIC_WRITE) : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail_last("cannot create file", path);
    handle_ = h;
    if (append) {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) fail_last("cannot open file for appending", path);
        append_ = true;
    }
}

SyncedFile::~SyncedFile() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

void SyncedFile::write_all(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    if (append_) {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(static_cast<HANDLE>(handle_), zero, nullptr, FILE_END))
            fail_last("cannot write file", path_);
    }
    while (left > 0) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), p, part, &done, nullptr)) fail_last("cannot write file", path_);
        p += done;
        left -= done;
    }
}

void SyncedFile::sync() {
    if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) fail_last("cannot flush file", path_);
}

void SyncedFile::truncate_to(std::uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(static_cast<HANDLE>(handle_)))
        fail_last("cannot truncate file", path_);
}

void SyncedFile::close() {
    HANDLE h = static_cast<HANDLE>(handle_);
    handle_ = nullptr;
    if (h && !CloseHandle(h)) fail_last("cannot close file", path_);
}

void replace_durably(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail_last("cannot replace file", to);
}

std::error_code sync_folder(const fs::path&) { return {}; }

fs::path make_private_temp_folder(const fs::path& parent, std::string_view prefix) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i) name.push_back(kChars[rd() % (sizeof kChars - 1)]);
        const fs::path dir = parent / name;
        if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
        if (GetLastError() != ERROR_ALREADY_EXISTS) fail_last("cannot create a temporary folder", dir);
    }
    throw fs::filesystem_error("cannot create a temporary folder", parent,
                               std::make_error_code(std::errc::file_exists));
}

#else

SyncedFile::SyncedFile(const fs::path& path, bool owner_only, bool append) : path_(path) {
    // Never through a link at the name: it would write, or cut, its target.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_CLOEXEC | O_NOFOLLOW,
                 owner_only ? 0600 : 0666);
    if (fd_ < 0) fail_errno("cannot create file", path, errno);
}

SyncedFile::~SyncedFile() {
    if (fd_ >= 0) ::close(fd_);
}

void SyncedFile::write_all(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("cannot write file", path_, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void SyncedFile::sync() {
    if (::fsync(fd_) != 0) fail_errno("cannot flush file", path_, errno);
}

void SyncedFile::truncate_to(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail_errno("cannot truncate file", path_, errno);
}

void SyncedFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) fail_errno("cannot close file", path_, errno);
}

void replace_durably(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail_errno("cannot replace file", to, errno);
    // Until the folder is flushed the rename may not survive a power cut.
    name_durably(to);
}

std::error_code sync_folder(const fs::path& dir_in) {
    const fs::path dir = dir_in.empty() ? fs::path(".") : dir_in;
    if (g_folder_sync_hook)
        if (const int err = g_folder_sync_hook(dir)) return std::error_code(err, std::generic_category());
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return std::error_code(errno, std::generic_category());
    int err = ::fsync(dfd) == 0 ? 0 : errno;
    ::close(dfd);
    // EINVAL: a file system that flushes no folder; its renames are as durable as it makes them.
    if (err == EINVAL) err = 0;
    return err ? std::error_code(err, std::generic_category()) : std::error_code();
}

fs::path make_private_temp_folder(const fs::path& parent, std::string_view prefix) {
    std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) fail_errno("cannot create a temporary folder", fs::path(tmpl), errno);
    return fs::path(tmpl);
}

#endif

void name_durably(const fs::path& p) {
    if (const std::error_code ec = sync_folder(p.parent_path()))
        throw NotDurable("cannot flush the folder that names the file", p, ec);
}

namespace {

std::mutex g_unnamed_mu;
// Folders made in this run whose naming failed: an existing folder is taken
// as durably named unless it is here.
std::set<fs::path> g_unnamed_folders;  // guarded by g_unnamed_mu

bool make_folder(const fs::path& dir, bool owner_only) {
#ifdef _WIN32
    (void)owner_only;
    std::error_code ec;
    if (fs::create_directory(dir, ec)) return true;
    if (ec) throw fs::filesystem_error("cannot create folder", dir, ec);
    if (!fs::is_directory(dir))
        throw fs::filesystem_error("cannot create folder", dir, std::make_error_code(std::errc::not_a_directory));
    return false;
#else
    if (::mkdir(dir.c_str(), owner_only ? 0700 : 0777) == 0) return true;
    const int err = errno;
    std::error_code ec;
    if (err == EEXIST && fs::is_directory(dir, ec)) return false;
    fail_errno("cannot create folder", dir, err == EEXIST ? ENOTDIR : err);
#endif
}

bool could_make_in(const fs::path& dir) {
#ifdef _WIN32
    (void)dir;
    return false;  // no folder flush there: renames are written through
#else
    return ::access(dir.c_str(), W_OK) == 0;
#endif
}

}  // namespace

void create_folders_durably(const fs::path& dir_in, bool owner_only) {
    const fs::path dir = fs::absolute(dir_in).lexically_normal();
    // The chain from the first folder that exists down to `dir`.
    std::vector<fs::path> chain;
    std::error_code ec;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        if (fs::is_directory(p, ec)) break;
        chain.push_back(p);
        if (p == p.parent_path()) break;
    }
    std::vector<fs::path> to_name;
    {
        std::lock_guard lk(g_unnamed_mu);
        // Named again: those whose flush failed before, and `dir` itself.
        for (const fs::path& p : g_unnamed_folders)
            if (std::mismatch(p.begin(), p.end(), dir.begin(), dir.end()).first == p.end())
                to_name.push_back(p);
    }
    if (chain.empty()) to_name.push_back(dir);
    // Folders already there may be a killed run's, made but never named (that
    // run's record of them is gone): each this user could have made is named
    // again, up to one in a folder it cannot write.
    for (fs::path p = chain.empty() ? dir : chain.back().parent_path(); p.has_relative_path(); p = p.parent_path()) {
        if (!could_make_in(p.parent_path())) break;
        to_name.push_back(p);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const bool last = std::next(it) == chain.rend();
        if (make_folder(*it, owner_only && last)) {
            std::lock_guard lk(g_unnamed_mu);
            g_unnamed_folders.insert(*it);
        }
        to_name.push_back(*it);
    }
    // Top down: a folder's name counts only once the one holding it is named.
    std::sort(to_name.begin(), to_name.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) < std::distance(b.begin(), b.end());
    });
    to_name.erase(std::unique(to_name.begin(), to_name.end()), to_name.end());
    for (const fs::path& p : to_name) {
        name_durably(p);
        std::lock_guard lk(g_unnamed_mu);
        g_unnamed_folders.erase(p);
    }
}

std::unique_ptr<SyncedFile> open_named_durably(const fs::path& path, bool owner_only, bool append) {
    auto file = std::make_unique<SyncedFile>(path, owner_only, append);
    // Also when it was there already: a run that made it may have ended
    // before its folder was flushed.
    name_durably(path);
    return file;
}

void set_folder_sync_hook_for_tests(std::function<int(const fs::path&)> hook) { g_folder_sync_hook = std::move(hook); }

std::string read_whole_file(const fs::path& p, const char* what) {
    // A folder opens as a stream on Linux and reads as nothing.
    std::error_code dir_ec;
    if (fs::is_directory(p, dir_ec))
        throw fs::filesystem_error(what, p, std::make_error_code(std::errc::is_a_directory));
    errno = 0;
    std::ifstream in(p, std::ios::binary);
    if (!in) throw fs::filesystem_error(what, p, std::error_code(errno ? errno : EIO, std::generic_category()));
    std::string out;
    // Sized up front: growing by appends briefly holds about twice the file
    // (a 50 MB attachment is read whole before its upload).
    std::error_code size_ec;
    if (const auto size = fs::file_size(p, size_ec); !size_ec && size < (std::uintmax_t(1) << 32)) out.reserve(size);
    std::array<char, 65536> buf{};
    while (in) {
        in.read(buf.data(), buf.size());
        out.append(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw fs::filesystem_error(what, p, std::error_code(EIO, std::generic_category()));
    return out;
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path canon = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canon;
}

}  // namespace file_ops
