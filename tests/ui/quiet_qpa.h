// Drops the offscreen platform's notes about what it cannot do (raise,
// size hints): they flood the output of window tests and say nothing.
#pragma once

#include <QtGlobal>

namespace testsupport {

inline QtMessageHandler& previous_handler() {
    static QtMessageHandler h = nullptr;
    return h;
}

// Installed once: a second install would take itself for the handler
// before it and call itself for ever on the next message it passes on.
inline void quiet_offscreen_notes() {
    static const bool installed = [] {
        previous_handler() = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
            if (msg.startsWith(QLatin1String("This plugin does not support"))) return;
            if (previous_handler()) previous_handler()(type, ctx, msg);
        });
        return true;
    }();
    (void)installed;
}

}  // namespace testsupport
