/*
 * Has ffmpeg generate a clip from its built-in picture and tone sources, and hands back the path
 * of the file.
 */
#include "tests/support/test_clips.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace testsupport {

QString make_test_clip(const QString& dir, const QString& kind) {
    const QString out = QDir(dir).filePath(QStringLiteral("clip.") + kind);
    // An existing clip is returned as it is, so callers that share a folder wait for one encoding
    // only.
    if (QFile::exists(out)) return out;
    QStringList args = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                        QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=duration=2:size=320x180:rate=25"), QStringLiteral("-f"),
                        QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=2")};
    // Any kind but "mp4" gets VP8 and Opus; ffmpeg picks the container from the file's extension.
    if (kind == QLatin1String("mp4"))
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
             << QStringLiteral("yuv420p") << QStringLiteral("-c:a") << QStringLiteral("aac");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("libvpx") << QStringLiteral("-c:a") << QStringLiteral("libopus");
    args << QStringLiteral("-shortest") << out;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // waitForFinished() is also false when ffmpeg could not be started, or still runs after 60
    // seconds.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return {};
    return out;
}

}  // namespace testsupport
