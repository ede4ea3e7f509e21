#include "platform/speech_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace speech_engine {

QByteArray _synth_script() {
    static const char* const lines[] = {
        "$ErrorActionPreference = 'Continue'",
        "$enc = New-Object System.Text.UTF8Encoding $false",
        "[Console]::InputEncoding = $enc",
        "[Console]::OutputEncoding = $enc",
        "Add-Type -AssemblyName System.Speech",
        "$synth = New-Object System.Speech.Synthesis.SpeechSynthesizer",
        "$synth.Rate = 0",
        "try {",
        "    $synth.SelectVoiceByHints([System.Speech.Synthesis.VoiceGender]::NotSet, "
        "[System.Speech.Synthesis.VoiceAge]::NotSet, 0, [System.Globalization.CultureInfo]::GetCultureInfo('zh-CN'))",
        "} catch { }",
        "[Console]::Out.WriteLine('READY')",
        "[Console]::Out.Flush()",
        "while ($true) {",
        "    $line = [Console]::In.ReadLine()",
        "    if ($null -eq $line) { break }",
        "    $line = $line.Trim()",
        "    if ($line.Length -eq 0 -or $line -ieq 'QUIT') { break }",
        "    $bar = $line.IndexOf('|')",
        "    if ($bar -le 0) { continue }",
        "    try {",
        "        $text = [System.Text.Encoding]::Unicode.GetString([Convert]::FromBase64String($line.Substring(0, $bar)))",
        "        $path = $line.Substring($bar + 1)",
        "        $synth.SetOutputToWaveFile($path)",
        "        $synth.Speak($text)",
        "        $synth.SetOutputToNull()",
        "        [Console]::Out.WriteLine('OK')",
        "    } catch {",
        "        try { $synth.SetOutputToNull() } catch { }",
        "        [Console]::Out.WriteLine('ERR')",
        "    }",
        "    [Console]::Out.Flush()",
        "}",
        "$synth.Dispose()",
    };
    QByteArray out("\xEF\xBB\xBF", 3);
    for (const char* l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

ChildCommand _windows_command(const QString& script_path) {
    return {QStringLiteral("powershell"),
            {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
             QStringLiteral("-File"), QDir::toNativeSeparators(QFileInfo(script_path).absoluteFilePath())}};
}

QString _linux_child_program() {
    const QString env = qEnvironmentVariable("TALLIMER_SPEECH_CHILD");
    if (!env.isEmpty()) return env;
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tallimer_speech"));
    if (QFileInfo(beside).isExecutable()) return beside;
    return QStringLiteral("tallimer_speech");  // on the search path
}

ChildCommand prepare_child(const QString& clip_dir) {
#ifdef _WIN32
    const QString script = QDir(clip_dir).filePath(QStringLiteral("synth.ps1"));
    QSaveFile f(script);
    if (!f.open(QIODevice::WriteOnly) || f.write(_synth_script()) < 0 || !f.commit())
        throw std::runtime_error(f.errorString().toStdString());
    return _windows_command(script);
#else
    (void)clip_dir;
    return {_linux_child_program(), {}};
#endif
}

}  // namespace speech_engine
