#include "ui/tabs/bet_entry/entry_aids.h"

#include "platform/dblclick_capture.h"
#include "services/digit_speaker.h"
#include "services/external_double_click_paste.h"
#include "services/unicode_text.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace entry_aids {

namespace {

// The screen's speaker: the digit speaker with its clip folder and speech
// child. Its construction fails only when the clip folder cannot be made;
// an engine that later fails leaves the speaker silent for the run.
class DigitSpeakerAdapter : public Speaker {
public:
    DigitSpeakerAdapter() : _speaker(std::make_unique<DigitSpeaker>()) {}
    void speak_words(const QStringList& words) override { _speaker->speak_words(words); }
    void speak_sequence(const QStringList& words) override { _speaker->speak_sequence(words); }
    void stop() override { _speaker->stop(); }

private:
    std::unique_ptr<DigitSpeaker> _speaker;
};

}  // namespace

SpeakerFactory& speaker_factory() {
    static SpeakerFactory factory = [](QObject*) -> std::unique_ptr<Speaker> {
        return std::make_unique<DigitSpeakerAdapter>();
    };
    return factory;
}

namespace {

// The services' hook behind the screen's interface.
class ServiceCaptureHook : public CaptureHook {
public:
    ServiceCaptureHook(std::function<void()> on_double_click, QWidget* parent)
        : hook_(new ExternalDoubleClickPasteHook(std::move(on_double_click), parent)) {}
    ~ServiceCaptureHook() override {
        if (hook_) hook_->deleteLater();
    }
    void start(std::function<void(bool)> on_started) override {
        if (!hook_) return;
        QObject::disconnect(started_);
        started_ = QObject::connect(hook_.data(), &ExternalDoubleClickPasteHook::started, hook_.data(),
                                    [on_started](bool ok) {
                                        if (on_started) on_started(ok);
                                    });
        hook_->start();
    }
    void set_enabled(bool enabled) override {
        if (hook_) hook_->set_enabled(enabled);
    }
    void set_busy(bool busy) override {
        if (hook_) hook_->set_busy(busy);
    }
    void stop() override {
        if (hook_) hook_->stop();
    }

private:
    QPointer<ExternalDoubleClickPasteHook> hook_;
    QMetaObject::Connection started_;
};

// Set while a copy's completion runs that found the clipboard as it was.
bool copy_found_nothing = false;

}  // namespace

CaptureHookFactory& capture_hook_factory() {
    static CaptureHookFactory factory = [](std::function<void()> on_double_click,
                                           QWidget* parent) -> std::unique_ptr<CaptureHook> {
        return std::make_unique<ServiceCaptureHook>(std::move(on_double_click), parent);
    };
    return factory;
}

namespace {
std::optional<bool>& capture_override() {
    static std::optional<bool> value;
    return value;
}
}  // namespace

bool capture_available() {
    if (capture_override()) return *capture_override();
    return dblclick_capture::available();
}

void set_capture_available_for_tests(std::optional<bool> available) { capture_override() = available; }

ExternalCopy& external_copy() {
    static ExternalCopy copy = [](std::function<void()> on_done) {
        external_double_click_paste::run_external_copy_async([on_done = std::move(on_done)](bool changed) {
            // An unchanged clipboard holds someone else's older text: the
            // completion reads it as empty.
            struct Reset {
                ~Reset() { copy_found_nothing = false; }
            } reset;
            copy_found_nothing = !changed;
            if (on_done) on_done();
        });
    };
    return copy;
}

namespace {

// The trimming of captured text: white space and, as chat programs leave
// them at the ends of a copied message, the separators U+001C..U+001F.
QString capture_trim(const QString& s) {
    const unicode_text::Points p = unicode_text::points(s);
    const auto strip = [](char32_t c) { return unicode_text::is_space(c) || (c >= 0x1C && c <= 0x1F); };
    std::size_t b = 0, e = p.size();
    while (b < e && strip(p[b])) ++b;
    while (e > b && strip(p[e - 1])) --e;
    return unicode_text::from_points(unicode_text::PointsView(p).substr(b, e - b));
}

}  // namespace

QString format_order_content_with_customer(const QString& customer_name, const QString& body) {
    const QString name = capture_trim(customer_name);
    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    text = capture_trim(text);
    if (!name.isEmpty() && !text.isEmpty()) return name + QStringLiteral("：\n") + text + QStringLiteral("\n\n");
    if (!name.isEmpty()) return name + QStringLiteral("：\n\n");
    if (!text.isEmpty()) return text + QStringLiteral("\n\n");
    return QString();
}

QString read_clipboard_text() {
    if (copy_found_nothing) return QString();
    if (!QCoreApplication::instance() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QString();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return QString();
    return capture_trim(clipboard->text());
}

void clear_clipboard_text() {
    if (!QCoreApplication::instance() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString());
}

MonotonicSeconds& monotonic_seconds() {
    static MonotonicSeconds clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    return clock;
}

}  // namespace entry_aids
