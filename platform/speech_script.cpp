/*
 * Builds the PowerShell text of the Windows speech child, writes it into a clip folder, and picks
 * and makes that folder. The text is joined from single lines in memory and reaches the disk under
 * a ".part" name first, so a failed write does not leave a half-written "synth.ps1".
 */
#include "platform/speech_script.h"

#include "platform/file_ops.h"

#include <cstdlib>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace speech_engine {

std::string synth_script_bytes() {
    // READY comes only after the synthesizer exists and a voice was tried, so it marks the moment
    // requests can be served. An empty line or the end of input ends the loop. A line whose bar is
    // missing or comes first gets no answer at all, while a failure inside a request is caught and
    // answered with ERR.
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
    std::string out = "\xEF\xBB\xBF";
    for (const char* l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

fs::path write_synth_script(const fs::path& clip_dir) {
    const fs::path script = fs::absolute(clip_dir / "synth.ps1");
    // The suffix goes after the whole name, "synth.ps1.part", in the same folder, so the
    // replacement stays within one file system.
    fs::path part = script;
    part += ".part";
    {
        file_ops::SyncedFile f(part);
        f.write_all(synth_script_bytes());
        f.close();
    }
    try {
        file_ops::replace_durably(part, script);
    } catch (...) {
        // The overload with an error code cannot throw for a failed removal, so the first error is
        // the one passed on.
        std::error_code ec;
        fs::remove(part, ec);
        throw;
    }
    return script;
}

fs::path clip_folder_parent() {
    // A folder only this user may enter, so nobody else can plant the clips
    // that are played aloud: on Windows the user's own temporary folder (a
    // folder under "C:/Users/Public" would be open to every user).
#ifndef _WIN32
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        std::error_code ec;
        // A missing folder, a plain file or a folder without write permission falls through to the
        // temporary folder.
        if (fs::is_directory(run, ec) && ::access(run, W_OK) == 0) return run;
    }
#endif
    return fs::temp_directory_path();
}

fs::path make_clip_folder() {
    // TMPDIR may hold a relative path, which the child would resolve against its own working
    // folder.
    return fs::absolute(file_ops::make_private_temp_folder(clip_folder_parent(), "lottery_speech_"));
}

}  // namespace speech_engine
