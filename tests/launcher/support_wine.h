// Running the Windows builds under wine in the prefixes the test set-up made
// (tests/launcher/wine_prefix.sh), and reading a WINEDEBUG=+relay trace.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/launcher/support_launcher.h"

namespace winetest {

// "win10", "win81" (both 64-bit) or "win32".
std::filesystem::path prefix(const std::string& kind);

// Empty when the prefix is ready; else why wine cannot be used here.
std::string unusable_reason(const std::string& kind);

struct Options {
    int seconds = 20;
    bool relay = false;     // WINEDEBUG=+relay (the prefix traces a few calls only)
    QString dismiss_title;  // non-empty: on an X display, Return on each window of this title
    bool display = false;   // on an X display of its own even without a title
    QStringList extra_env;  // NAME=value
};

// `wine program args` in the prefix, through tests/launcher/wine_session.sh.
launchertest::Run run(const std::string& kind, const std::filesystem::path& program, const QStringList& args,
                      const Options& options);

// Ends the prefix's wine server and every program still running in it.
void end_session(const std::string& kind);

// The Windows form of a Linux path (drive Z: of every prefix).
std::u16string windows_path(const std::filesystem::path& p);

struct MessageBoxCall {
    std::u16string text, title;
    unsigned long style = 0;
};

// Every MessageBoxW call of the trace, in order.
std::vector<MessageBoxCall> message_boxes(const std::string& relay_trace);

// Lines of the trace that call `function` (e.g. "LoadLibraryW") with an
// argument text containing `argument`.
std::vector<std::string> calls(const std::string& relay_trace, const std::string& function,
                               const std::string& argument);

std::string utf8(const std::u16string& s);

}  // namespace winetest
