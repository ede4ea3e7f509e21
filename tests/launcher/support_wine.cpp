/*
 * Runs Windows programs under wine in prepared prefixes and picks API calls out of the relay
 * trace. run() builds the environment, wraps the program in the session script and hands it to
 * launchertest::run, through xvfb-run when a display is needed. With relay on, the trace arrives
 * in the result's `err`, which message_boxes() and calls() then search line by line. The wine
 * server can outlive a run, so end_session() stops it.
 */
#include "tests/launcher/support_wine.h"

#include <unistd.h>

#include <QProcessEnvironment>
#include <atomic>
#include <sstream>

#include "tests/support/test_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace winetest {

fs::path prefix(const std::string& kind) {
    return fs::path(TALLIMER_WINE_PREFIXES) / kind;
}

std::string unusable_reason(const std::string& kind) {
    std::error_code ec;
    // A prefix that does not exist at all also gives an empty reason; the shim tests therefore
    // check for the `ready` file too.
    if (!fs::exists(prefix(kind) / "unusable", ec)) return "";
    return testsupport::read_file(prefix(kind) / "unusable");
}

namespace {

// Wine's console writes CR LF.
launchertest::Run without_cr(launchertest::Run r) {
    // Only standard output is changed; `err`, which carries the trace, keeps its bytes.
    std::erase(r.out, '\r');
    return r;
}

}  // namespace

launchertest::Run run(const std::string& kind, const fs::path& program, const QStringList& args,
                      const Options& options) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEPREFIX", QString::fromStdString(prefix(kind).string()));
    env.insert("WINEDEBUG", options.relay ? "+relay" : "-all");
    // An empty load order disables both DLLs, which keeps wine from offering to install Mono and
    // Gecko.
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    env.insert("WINEARCH", kind == "win32" ? "win32" : "win64");
    // Keeps windows off the desktop of whoever runs the tests; xvfb-run sets its own DISPLAY.
    env.remove("DISPLAY");
    for (const QString& kv : options.extra_env) {
        const int eq = kv.indexOf('=');
        // Splits at the first '=', so a value may contain more of them. Coming last, these entries
        // can override the settings above.
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    const QString session = QStringLiteral(TALLIMER_SOURCE_DIR "/tests/launcher/wine_session.sh");
    // The script's arguments go by position, so "-" holds the place of an empty title.
    QStringList session_args = {session, QString::number(options.seconds),
                                options.dismiss_title.isEmpty() ? QStringLiteral("-") : options.dismiss_title,
                                QString::fromStdString(program.string())};
    session_args += args;
    // Twenty seconds beyond the limit handed to the script, so the script's own limit comes first:
    // the default 20 gives 40000 ms.
    const auto timeout = std::chrono::milliseconds((options.seconds + 20) * 1000);
    if (options.dismiss_title.isEmpty() && !options.display)
        return without_cr(launchertest::run("sh", session_args, env, timeout));
    // A display of its own per run; the number only spreads parallel runs apart.
    static std::atomic<int> serial{0};
    // Gives 100 to 899. Process 1000 starts at 700 (7000 % 800 = 600) and its next run uses 701;
    // -a lets xvfb-run move on if a number is taken.
    const int display = 100 + (getpid() * 7 + serial++) % 800;
    QStringList xvfb = {"-a", "-n", QString::number(display), "-s", "-screen 0 1280x1024x24 -nolisten tcp", "sh"};
    return without_cr(launchertest::run("xvfb-run", xvfb + session_args, env, timeout));
}

void end_session(const std::string& kind) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEPREFIX", QString::fromStdString(prefix(kind).string()));
    // -k ends the server and -w waits until it is gone, so a later run starts a fresh one.
    // WINEPREFIX must match the one used by run(), as each prefix has its own server.
    launchertest::run("wineserver", {"-k"}, env, 20s);
    launchertest::run("wineserver", {"-w"}, env, 20s);
}

std::u16string windows_path(const fs::path& p) {
    // Made absolute first, so that a slash follows the drive: /tmp/a becomes Z:\tmp\a.
    std::u16string out = u"Z:" + fs::absolute(p).u16string();
    for (auto& c : out)
        if (c == u'/') c = u'\\';
    return out;
}

std::string utf8(const std::u16string& s) {
    return QString::fromStdU16String(s).toStdString();
}

namespace {

// A wine debug string L"..." starting at s[i] (at the L): \XXXX, \r, \n,
// \t, \\ and \" escapes.
std::u16string parse_wide(const std::string& s, size_t& i) {
    std::u16string out;
    // `i` is shared with the caller and ends just past the closing quote, where message_boxes()
    // goes on searching.
    i += 2;  // L"
    while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char e = s[i + 1];
            if (e == 'r')
                out += u'\r', i += 2;
            else if (e == 'n')
                out += u'\n', i += 2;
            else if (e == 't')
                out += u'\t', i += 2;
            else if (e == '\\' || e == '"')
                out += char16_t(e), i += 2;
            else if (e == 'x') {  // \xXX
                out += char16_t(std::stoul(s.substr(i + 2, 2), nullptr, 16));
                i += 4;
            } else {
                // Four hex digits without an x are one UTF-16 unit: \4e2d gives U+4E2D.
                out += char16_t(std::stoul(s.substr(i + 1, 4), nullptr, 16));
                i += 5;
            }
        } else {
            // The cast stops bytes from 0x80 up being sign-extended where char is signed.
            out += char16_t(static_cast<unsigned char>(s[i]));
            ++i;
        }
    }
    ++i;
    return out;
}

}  // namespace

std::vector<MessageBoxCall> message_boxes(const std::string& trace) {
    std::vector<MessageBoxCall> boxes;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("Call user32.MessageBoxW(");
        if (at == std::string::npos) continue;
        MessageBoxCall box;
        // MessageBoxW takes the text before the title, so the first string is the text. A call
        // lacking either string is left out of the result.
        size_t i = line.find("L\"", at);
        if (i == std::string::npos) continue;
        box.text = parse_wide(line, i);
        i = line.find("L\"", i);
        if (i == std::string::npos) continue;
        box.title = parse_wide(line, i);
        const size_t comma = line.find(',', i);
        if (comma == std::string::npos) continue;
        // The style is printed in hex and parsing stops at the first other character: 00000010
        // gives 16.
        box.style = std::stoul(line.substr(comma + 1), nullptr, 16);
        boxes.push_back(box);
    }
    return boxes;
}

std::vector<std::string> calls(const std::string& trace, const std::string& function, const std::string& argument) {
    std::vector<std::string> out;
    std::istringstream lines(trace);
    std::string line;
    // The same function may be traced under either DLL. The opening bracket makes the name exact,
    // so "LoadLibraryW" does not match LoadLibraryExW.
    const std::string k32 = "Call KERNEL32." + function + "(";
    const std::string kb = "Call kernelbase." + function + "(";
    while (std::getline(lines, line)) {
        if ((line.find(k32) != std::string::npos || line.find(kb) != std::string::npos) &&
            line.find(argument) != std::string::npos)
            out.push_back(line);
    }
    return out;
}

}  // namespace winetest
