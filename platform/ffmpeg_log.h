// Lowers the log level of the FFmpeg library under Qt's media back end to
// errors only, so that opening a video does not flood the output.
#pragma once

#include <QString>
#include <QStringList>

namespace ffmpeg_log {

// Windows: the last "avutil-*.dll" of the Qt libraries' folder, in
// case-insensitive text order (so avutil-9.dll after avutil-10.dll).
// Linux: the system's FFmpeg utility library by its soname. Keeps no state;
// every failure ends it silently.
void quiet_ffmpeg();

// The library file quiet_ffmpeg would load among a folder's file names
// (Windows rule); empty when none matches.
QString _pick_avutil_dll(const QStringList& file_names);

}  // namespace ffmpeg_log
