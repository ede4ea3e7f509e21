// Whole-file replacement that never leaves a half-written file behind:
// write a temporary file in the same folder, fsync it, rename it over the
// target and fsync the folder. A crash leaves the old or the new file.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace atomic_file {

// Throws std::filesystem::filesystem_error (with the OS error) on failure; the
// target is then untouched and the temporary file removed.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       const std::filesystem::path& temp_path = {});

// Test seam: called with the stage name ("write", "fsync", "rename") before
// each step; a hook that throws simulates the failure of that step.
using FaultHook = std::function<void(std::string_view stage, const std::filesystem::path& target)>;
void set_fault_hook_for_tests(FaultHook hook);

}  // namespace atomic_file
