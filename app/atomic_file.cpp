#include "app/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace atomic_file {
namespace {

std::mutex g_hook_mu;
FaultHook g_hook;

void stage(std::string_view name, const std::filesystem::path& target) {
    FaultHook h;
    {
        std::lock_guard lk(g_hook_mu);
        h = g_hook;
    }
    if (h) h(name, target);
}

[[noreturn]] void fail(const char* what, const std::filesystem::path& p, int err) {
    throw std::filesystem::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

}  // namespace

void set_fault_hook_for_tests(FaultHook hook) {
    std::lock_guard lk(g_hook_mu);
    g_hook = std::move(hook);
}

void write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       const std::filesystem::path& temp_path) {
    const std::filesystem::path tmp = temp_path.empty() ? std::filesystem::path(target.string() + ".tmp") : temp_path;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create temporary file", tmp, errno);
    auto abandon = [&](const char* what, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(what, tmp, err);
    };
    try {
        stage("write", target);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("cannot write temporary file", errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    try {
        stage("fsync", target);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    if (::fsync(fd) != 0) abandon("cannot flush temporary file", errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("cannot close temporary file", tmp, err);
    }
    try {
        stage("rename", target);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("cannot replace file", target, err);
    }
    // Make the rename itself durable.
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace atomic_file
