#include "platform/ffmpeg_log.h"

#include "platform/ffmpeg_library.h"

#include <QDir>
#include <QLibraryInfo>

#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace ffmpeg_log {

namespace {
using SetLevel = void (*)(int);
}  // namespace

QString _pick_avutil_dll(const QStringList& file_names) {
    std::vector<std::wstring> names;
    for (const QString& n : file_names) names.push_back(n.toStdWString());
    return QString::fromStdWString(pick_avutil_dll(names));
}

void quiet_ffmpeg() {
#ifdef _WIN32
    const QString folder = QDir(QLibraryInfo::path(QLibraryInfo::BinariesPath)).canonicalPath();
    if (!folder.isEmpty()) quiet_avutil_in(std::filesystem::path(QDir::toNativeSeparators(folder).toStdWString()));
#else
    // The same library the media back end loads: the dynamic loader hands
    // back that one, so the setting reaches it. Never unloaded.
    for (const char* soname : {"libavutil.so.57", "libavutil.so.58", "libavutil.so.56", "libavutil.so.59"}) {
        void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!lib) continue;
        if (auto fn = reinterpret_cast<SetLevel>(dlsym(lib, "av_log_set_level"))) fn(kAvLogError);
        return;
    }
#endif
}

}  // namespace ffmpeg_log
