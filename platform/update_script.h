// The script that applies a staged update once the program has ended: it
// waits for the old process, copies the new release over the install root,
// removes what the release no longer ships, starts the launcher and deletes
// itself. Windows runs a cmd batch file; Linux runs a POSIX shell script that
// does the same job. Both texts are pure functions of their input.
#pragma once

#include "platform/update_script_start.h"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

namespace update_script {

// Input of the cmd batch file: every path as the native text of Windows.
struct BatchScript {
    QString source;   // the staged release root to copy from
    QString install;  // the install root
    QString launch;   // the file started at the end
    QString script;   // the script's own path (deleted at the end)
    long long parent_pid = 0;
    QStringList obsolete_files;    // deleted after the copy, in this order
    QStringList obsolete_folders;  // then removed when empty, in this order
};

// A path with every "%" doubled, as a batch file needs it.
QString bat_quote(const QString& path);

// The exact bytes of the batch file: UTF-8 with a byte-order mark, CR LF
// after every line, the last one included.
std::string batch_script_bytes(const BatchScript& in);

// One entry of the staged tree, relative to its root.
struct CopyEntry {
    std::filesystem::path rel;
    bool is_dir = false;
};

// Input of the POSIX shell script.
struct ShellScript {
    std::filesystem::path source;
    std::filesystem::path install;
    std::filesystem::path launch;
    std::filesystem::path script;
    long long parent_pid = 0;
    // The staged tree, every folder before what it holds.
    std::vector<CopyEntry> copy;
    std::vector<std::filesystem::path> obsolete_files;
    std::vector<std::filesystem::path> obsolete_folders;
    int copy_retries = 5;
    int retry_wait_seconds = 2;
    int poll_seconds = 1;
};

// Text in single quotes; each "'" inside becomes '\'' so that no byte of the
// text is ever read as shell syntax.
std::string shell_quote(const std::string& text);

std::string shell_script_bytes(const ShellScript& in);

// File name of the script in the install root on this platform.
QString script_file_name();

}  // namespace update_script
