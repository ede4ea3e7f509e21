// What the bet-entry screen uses of the entry aids: the digit speaker, the
// double-click capture hook with its external copy, the clipboard helpers
// and the order block of a captured text.
//
// The speaker and the hook are reached only through the factories below, so
// that their backends plug in here. Where a platform has no backend, making
// the speaker fails (the screen then says "朗读不可用" once and stays
// silent) and capture_available() is false (the screen keeps its capture
// switch off). Tests install doubles through the same factories.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QObject;
class QWidget;

namespace entry_aids {

// The speaker of typed digits.
class Speaker {
public:
    virtual ~Speaker() = default;
    // Played at once, each word from its clip.
    virtual void speak_words(const QStringList& words) = 0;
    // Queued: each word starts when the one before it has finished.
    virtual void speak_sequence(const QStringList& words) = 0;
    // Drops queued words and stops what plays; the speaker stays usable.
    virtual void stop() = 0;
};

// Making a speaker failed (no speech engine on this machine).
class SpeakerUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes the screen's one speaker; may throw.
using SpeakerFactory = std::function<std::unique_ptr<Speaker>(QObject* parent)>;
// The factory in use. Without a speech backend it throws SpeakerUnavailable.
SpeakerFactory& speaker_factory();

// The system-wide double-click hook of other programs' windows.
class CaptureHook {
public:
    virtual ~CaptureHook() = default;
    // Installs the hook asynchronously; `on_started` is called on the GUI
    // thread with the outcome (also again when called a second time).
    virtual void start(std::function<void(bool ok)> on_started) = 0;
    virtual void set_enabled(bool enabled) = 0;
    // Busy also disables; not busy enables.
    virtual void set_busy(bool busy) = 0;
    virtual void stop() = 0;
};

// Makes a hook that calls `on_double_click` on the GUI thread; may throw.
// The default wraps the services' ExternalDoubleClickPasteHook.
using CaptureHookFactory =
    std::function<std::unique_ptr<CaptureHook>(std::function<void()> on_double_click, QWidget* parent)>;
CaptureHookFactory& capture_hook_factory();

// Whether this machine can capture double-clicks in other programs (the
// Part's "runs on Windows"): the platform's answer unless a test set one.
bool capture_available();
void set_capture_available_for_tests(std::optional<bool> available);

// Sends the copy keys to the program in front and calls `on_done` on the
// GUI thread afterwards (after about 0.12 + 0.08 s). Replaceable for tests.
using ExternalCopy = std::function<void(std::function<void()> on_done)>;
ExternalCopy& external_copy();

// The order block of a captured text: the name, "：\n", the body (line
// ends made "\n", trimmed) and "\n\n"; see the cases in the source.
QString format_order_content_with_customer(const QString& customer_name, const QString& body);
// The clipboard's text, trimmed ("" without one).
QString read_clipboard_text();
void clear_clipboard_text();

// Seconds of a monotonic clock (fractional), replaceable for tests.
using MonotonicSeconds = std::function<double()>;
MonotonicSeconds& monotonic_seconds();

}  // namespace entry_aids
