// Which FFmpeg utility library the log level is set in, without Qt (the
// Windows test build runs it under wine).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ffmpeg_log {

// AV_LOG_ERROR: errors only.
inline constexpr int kAvLogError = 16;

// The last "avutil-*.dll" of `file_names` in text order, both compared
// without regard to case; empty when there is none.
std::wstring pick_avutil_dll(const std::vector<std::wstring>& file_names);

#ifdef _WIN32
// Loads the picked avutil of `folder` (never unloaded) and sets its log
// level to errors only. False when there is none or it has no
// av_log_set_level.
bool quiet_avutil_in(const std::filesystem::path& folder);
#endif

}  // namespace ffmpeg_log
