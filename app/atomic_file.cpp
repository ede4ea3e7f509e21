#include "app/atomic_file.h"

#include "platform/file_ops.h"

#include <mutex>
#include <system_error>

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

}  // namespace

void set_fault_hook_for_tests(FaultHook hook) {
    std::lock_guard lk(g_hook_mu);
    g_hook = std::move(hook);
}

void write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       const std::filesystem::path& temp_path) {
    const std::filesystem::path tmp = temp_path.empty() ? std::filesystem::path(target.string() + ".tmp") : temp_path;
    try {
        {
            file_ops::SyncedFile out(tmp);
            stage("write", target);
            out.write_all(bytes);
            stage("fsync", target);
            out.sync();
            out.close();
        }
        stage("rename", target);
        file_ops::replace_durably(tmp, target);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        throw;
    }
}

}  // namespace atomic_file
