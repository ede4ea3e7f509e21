// What the process does before any Qt object exists.
#pragma once

#include <QString>
#include <optional>

namespace startup {

inline const QString _ffmpeg_log_rule =
    QStringLiteral("qt.multimedia.ffmpeg=false;qt.multimedia.ffmpeg.*=false");

// New value of QT_QPA_PLATFORM, or nullopt to leave it: the Windows plugin with
// FreeType unless a font engine is named already. Applied on Windows only:
// on other systems that value would name a plugin that does not exist.
std::optional<QString> qpa_platform_value(const QString& current);
// New value of QT_LOGGING_RULES, or nullopt when the rule text is there.
std::optional<QString> logging_rules_value(const QString& current);

// Writes `msg` as the whole of "startup_error.log" in APP_DIR (release build
// only; failures ignored). Lines end in CR LF.
void _write_startup_error(const QString& msg);
// Release build: uncaught errors are written to the log, then reported as usual.
void _install_frozen_excepthook();
// The full report of the exception in flight (kind, message, chain of calls).
QString describe_current_exception();

// Top-level steps 1-6: APP_DIR, migration, environment, working directory,
// error hook. Throws only what the file system throws.
void prepare_process();

}  // namespace startup
