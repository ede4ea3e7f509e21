// Runs chosen tests of this very program again as a child under Xvfb with
// the xcb platform: for what the offscreen platform cannot do (native video
// windows, screen grabs). Leak checks are off in the child: the X and media
// libraries keep allocations that LeakSanitizer cannot even name.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace testsupport {

struct ChildRun {
    bool finished = false;
    int exit_code = -1;
    QString output;
};

inline bool xvfb_available() { return !QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty(); }

// `child_flag` is set to "1" in the child's environment (its tests look for it).
inline ChildRun run_under_xvfb(const QString& gtest_filter, const QString& child_flag,
                               const QString& screen = QStringLiteral("1280x800x24"), int timeout_ms = 120000) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(child_flag, QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 ") + screen,
                                             QCoreApplication::applicationFilePath(),
                                             QStringLiteral("--gtest_filter=") + gtest_filter});
    ChildRun run;
    run.finished = child.waitForFinished(timeout_ms);
    run.exit_code = child.exitCode();
    run.output = QString::fromUtf8(child.readAll());
    return run;
}

}  // namespace testsupport
