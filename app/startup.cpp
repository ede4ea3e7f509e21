/*
 * Prepares the environment of the process and turns an uncaught exception into a readable report.
 * prepare_process asks two pure functions for new environment values, where nullopt means leave
 * the variable alone, then sets the working directory and, in a release build, the terminate hook.
 * That hook builds the report, hands it to the log writer, prints it and ends the process.
 */
#include "app/startup.h"

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/values.h"

#include "platform/call_stack.h"

#include <QByteArray>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <typeinfo>

namespace startup {

std::optional<QString> qpa_platform_value(const QString& current) {
    if (current.contains(QStringLiteral("fontengine="))) return std::nullopt;
    // The old value is replaced whole, not extended: "windows" becomes
    // "windows:fontengine=freetype".
    return QStringLiteral("windows:fontengine=freetype");
}

std::optional<QString> logging_rules_value(const QString& current) {
    if (current.contains(_ffmpeg_log_rule)) return std::nullopt;
    // Appended last, because in Qt's logging rules a later match overrides an earlier one.
    return current.isEmpty() ? _ffmpeg_log_rule : current + QStringLiteral(";") + _ffmpeg_log_rule;
}

void _write_startup_error(const QString& msg) {
    if (!app_paths::is_frozen()) return;
    QString text = msg;
    // CR LF is folded to LF first; otherwise the next step would turn it into CR CR LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    try {
        atomic_file::write_file_atomic(app_paths::APP_DIR() / "startup_error.log", text.toStdString());
    } catch (...) {
        // Nothing to report to: the log is the report.
    }
}

QString describe_current_exception() {
    QString kind = QStringLiteral("unknown error"), message;
    if (const std::string t = call_stack::current_exception_type_name(); !t.empty()) kind = values::q(t);
    // The chain of the place the error was made when it is one of ours;
    // only for others the chain of this catch, the best left to show.
    call_stack::CallStack chain;
    bool traced = false;
    try {
        // Rethrowing gives access to the object behind the exception_ptr. The null test matters
        // because terminate can also run with no exception in flight.
        if (auto e = std::current_exception()) std::rethrow_exception(e);
    } catch (const std::exception& e) {
        message = values::q(e.what());
        // A cross-cast: Traced is no base of std::exception, but a class such as ValueError
        // inherits from both.
        if (const auto* t = dynamic_cast<const call_stack::Traced*>(&e)) {
            chain = t->call_stack();
            traced = true;
        }
    } catch (...) {
    }
    if (!traced) chain = call_stack::CallStack::here();
    QString report = QStringLiteral("Traceback (most recent call last):\n");
    const std::vector<std::string> lines = chain.lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        report += QStringLiteral("  ") + values::q(*it) + QStringLiteral("\n");
    report += kind + QStringLiteral(": ") + message;
    return report;
}

namespace {
[[noreturn]] void hook() {
    const QString report = describe_current_exception();
    _write_startup_error(report);
    std::cerr << report.toStdString() << std::endl;
    // A terminate handler must not return; _Exit also skips static destructors and atexit
    // handlers.
    std::_Exit(1);
}
}  // namespace

void _install_frozen_excepthook() {
    if (!app_paths::is_frozen()) return;
    std::set_terminate(hook);
}

void prepare_process() {
    const auto dir = app_paths::APP_DIR();
    if (app_paths::is_frozen()) app_paths::migrate_packaged_local_files();
#ifdef _WIN32
    if (auto v = qpa_platform_value(qEnvironmentVariable("QT_QPA_PLATFORM"))) qputenv("QT_QPA_PLATFORM", v->toUtf8());
#endif
    if (auto v = logging_rules_value(qEnvironmentVariable("QT_LOGGING_RULES"))) qputenv("QT_LOGGING_RULES", v->toUtf8());
    std::filesystem::current_path(dir);
    _install_frozen_excepthook();
}

}  // namespace startup
