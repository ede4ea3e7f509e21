// The Windows speech child's script and the folder its clips go to, without
// Qt (the Windows test build runs them under wine).
#pragma once

#include <filesystem>
#include <string>

namespace speech_engine {

// "synth.ps1": UTF-8 with a byte-order mark, CR LF after every line.
std::string synth_script_bytes();

// Writes "synth.ps1" into `clip_dir`, replacing a file of that name, and
// returns its absolute path. std::filesystem::filesystem_error when it
// cannot be written.
std::filesystem::path write_synth_script(const std::filesystem::path& clip_dir);

// Where the clip folders are made: the per-user runtime folder
// ($XDG_RUNTIME_DIR) when it is a writable folder, else the user's
// temporary folder (on Windows always the latter).
std::filesystem::path clip_folder_parent();

// A new clip folder "lottery_speech_" + six random characters in
// clip_folder_parent(), absolute. std::filesystem::filesystem_error when it
// cannot be made.
std::filesystem::path make_clip_folder();

}  // namespace speech_engine
