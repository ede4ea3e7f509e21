// Helpers of the launcher tests: running a program with a time-out, waiting
// for a file another process writes, and laying out an install tree.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace launchertest {

struct Run {
    bool finished = false;  // false: killed at the time-out, or could not start
    int exit_code = -1;
    std::string out, err;
};

// Runs `program` with `args` and waits at most `timeout` for it to end.
Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        std::chrono::milliseconds timeout, const QString& working_folder = {});

// Waits at most `timeout` for `file` to exist (written by another process).
bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds timeout);

// Zero-terminated pieces of a file.
std::vector<std::string> split_at_zeros(const std::string& bytes);

// Places `from` at `to` as a hard link, or a copy across file systems.
void place_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A path text of exactly `length` bytes below `base`, made of folder names
// of at most 200 bytes (created).
std::filesystem::path make_folder_of_length(const std::filesystem::path& base, size_t length);

}  // namespace launchertest
