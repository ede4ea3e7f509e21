// The running process as the operating system knows it.
#pragma once

#include <filesystem>

namespace process_info {

// The running program file, as the system names it (empty when it cannot
// tell): /proc/self/exe on Linux, GetModuleFileNameW on Windows.
std::filesystem::path running_program_file();

// The id of this process.
long long current_process_id();

}  // namespace process_info
