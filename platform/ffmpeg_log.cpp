#include "platform/ffmpeg_log.h"

#include <QDir>
#include <QLibraryInfo>
#include <QRegularExpression>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ffmpeg_log {

namespace {
constexpr int kAvLogError = 16;
using SetLevel = void (*)(int);
}  // namespace

QString _pick_avutil_dll(const QStringList& file_names) {
    static const QRegularExpression pattern(QStringLiteral("^avutil-.*\\.dll$"), QRegularExpression::CaseInsensitiveOption);
    QStringList matching;
    for (const QString& n : file_names)
        if (pattern.match(n).hasMatch()) matching << n;
    if (matching.isEmpty()) return {};
    std::sort(matching.begin(), matching.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return matching.last();
}

void quiet_ffmpeg() {
#ifdef _WIN32
    const QString folder = QDir(QLibraryInfo::path(QLibraryInfo::BinariesPath)).canonicalPath();
    if (folder.isEmpty()) return;
    const QString name = _pick_avutil_dll(QDir(folder).entryList(QDir::Files));
    if (name.isEmpty()) return;
    const std::wstring path = QDir::toNativeSeparators(QDir(folder).filePath(name)).toStdWString();
    HMODULE lib = LoadLibraryW(path.c_str());
    if (!lib) return;
    if (auto fn = reinterpret_cast<SetLevel>(GetProcAddress(lib, "av_log_set_level"))) fn(kAvLogError);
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
