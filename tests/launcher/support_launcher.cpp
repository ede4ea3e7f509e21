/*
 * Runs programs under a time limit and prepares files and folders for the launcher tests. Failures
 * of a started program are reported in the returned Run, while impossible folder lengths and
 * failed copies throw.
 */
#include "tests/launcher/support_launcher.h"

#include <QProcess>
#include <QThread>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace launchertest {

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        std::chrono::milliseconds timeout, const QString& working_folder) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!working_folder.isEmpty()) p.setWorkingDirectory(working_folder);
    p.start(program, args);
    Run r;
    // Not started: the defaults stay, finished false and exit_code -1. These ten seconds are not
    // part of `timeout`.
    if (!p.waitForStarted(10000)) return r;
    if (!p.waitForFinished(static_cast<int>(timeout.count()))) {
        p.kill();
        // Waits for the killed process to end, then hands over the output it had written;
        // exit_code stays -1.
        p.waitForFinished(5000);
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }
    // A crash also leaves `finished` false, although exit_code is filled in.
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exit_code = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

bool wait_for_file(const fs::path& file, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::error_code ec;
    // Tested before the deadline, so even a zero time-out looks once. Existence is all that is
    // checked; the writer may not be done.
    while (!fs::exists(file, ec)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Another process writes it: there is no signal to wait on.
        QThread::msleep(20);
    }
    return true;
}

std::vector<std::string> split_at_zeros(const std::string& bytes) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Bytes after the last zero are dropped, and adjacent zeros give an empty piece: "a\0\0b"
        // yields "a" and "".
        if (bytes[i] == '\0') {
            parts.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

void place_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

fs::path make_folder_of_length(const fs::path& base, size_t length) {
    fs::path p = base;
    size_t have = p.string().size();
    if (have + 2 > length) throw std::invalid_argument("base too long");
    while (have < length) {
        const size_t left = length - have;  // one byte goes to the separator
        // Halving avoids a remainder of one byte, which would fit a separator but no name. With
        // 450 bytes left the names are 200, 124 and 123 long, plus three separators.
        const size_t part = left - 1 > 200 ? (left - 1 > 400 ? 200 : (left - 1) / 2) : left - 1;
        p /= std::string(part, 'd');
        have = p.string().size();
    }
    fs::create_directories(p);
    if (p.string().size() != length) throw std::logic_error("folder length");
    return p;
}

}  // namespace launchertest
