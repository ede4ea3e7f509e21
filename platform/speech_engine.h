// The speech engine behind the digit speaker: a child process that speaks a
// line protocol on its standard input and output (UTF-8): it writes "READY",
// then answers each request "<Base64 of the word in UTF-16LE>|<absolute WAV
// path>" with "OK" (the clip is written) or "ERR"; "QUIT" ends it.
// Windows: PowerShell running the program's "synth.ps1" (System.Speech).
// Linux: our own child "tallimer_speech", which writes each clip with espeak-ng.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace speech_engine {

struct ChildCommand {
    QString program;
    QStringList arguments;
};

// Readies `clip_dir` for the child (Windows: writes "synth.ps1") and says how
// to start it. std::runtime_error when the script cannot be written.
ChildCommand prepare_child(const QString& clip_dir);

// The Windows child's script: UTF-8 with a byte-order mark, CR LF lines.
QByteArray _synth_script();
ChildCommand _windows_command(const QString& script_path);
// The Linux child beside the program (TALLIMER_SPEECH_CHILD overrides it).
QString _linux_child_program();

}  // namespace speech_engine
