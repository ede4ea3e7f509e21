/*
 * Works out the command that starts the speech child and, on Windows, first puts the script it
 * runs into the clip folder. Nothing is launched here: the caller gets the program and its
 * arguments apart.
 */
#include "platform/speech_engine.h"

#include "platform/speech_script.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace speech_engine {

QByteArray _synth_script() { return QByteArray::fromStdString(synth_script_bytes()); }

ChildCommand _windows_command(const QString& script_path) {
    // Bypass holds for this one process; a policy that forbids script files could otherwise refuse
    // this one.
    return {QStringLiteral("powershell"),
            {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
             QStringLiteral("-File"), QDir::toNativeSeparators(QFileInfo(script_path).absoluteFilePath())}};
}

QString _linux_child_program() {
    const QString env = qEnvironmentVariable("TALLIMER_SPEECH_CHILD");
    // A variable that is set but empty counts as unset.
    if (!env.isEmpty()) return env;
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tallimer_speech"));
    // False for a missing file too, which leaves the bare name for the search path.
    if (QFileInfo(beside).isExecutable()) return beside;
    return QStringLiteral("tallimer_speech");  // on the search path
}

ChildCommand prepare_child(const QString& clip_dir) {
#ifdef _WIN32
    try {
        const auto script = write_synth_script(std::filesystem::path(clip_dir.toStdWString()));
        return _windows_command(QString::fromStdWString(script.wstring()));
    } catch (const std::filesystem::filesystem_error& e) {
        throw std::runtime_error(e.what());
    }
#else
    (void)clip_dir;
    return {_linux_child_program(), {}};
#endif
}

}  // namespace speech_engine
