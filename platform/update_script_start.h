// Starting the update script, without Qt (the Windows test build runs it
// under wine's cmd).
#pragma once

#include <filesystem>

namespace update_script {

// Starts the script detached from this process (own session, no console, no
// inherited handles, working folder `install`) and does not wait for it:
// Windows "cmd /c <script>", Linux "/bin/sh <script>". Returns the id of the
// started process. Throws std::system_error when the process cannot be
// started.
long long start_script(const std::filesystem::path& script, const std::filesystem::path& install);

}  // namespace update_script
