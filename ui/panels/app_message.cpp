/*
 * Turns one-line calls from the screens into floating panels. Calls that return at once create a
 * FloatingTip and pass it to one of its three show methods, for a passing tip, a standing notice
 * or an outcome; the tip deletes itself once hidden, so nothing here keeps or frees it. Blocking
 * calls go to static functions that build a panel, run it and hand back its answer, if it has one.
 */
#include "ui/panels/app_message.h"

#include <QWidget>

namespace app_message {

namespace {

// Without a duration show_tip falls back to _TIP_AUTO_MS. A duration of 0 arms no timer, which is
// how `auto_close` false keeps a tip from hiding by itself.
void tip(QWidget* parent, const QString& kind, const QString& title, const QString& message,
         std::optional<int> duration_ms = std::nullopt) {
    auto* t = new FloatingTip(parent);
    t->show_tip(_anchor(parent), kind, title, message, duration_ms);
}

}  // namespace

QWidget* _anchor(QWidget* parent) { return parent ? parent->window() : nullptr; }

void info(QWidget* parent, const QString& title, const QString& message) {
    tip(parent, QStringLiteral("info"), title, message);
}

void success(QWidget* parent, const QString& title, const QString& message, bool auto_close) {
    if (auto_close)
        tip(parent, QStringLiteral("success"), title, message);
    else
        tip(parent, QStringLiteral("success"), title, message, 0);
}

void warning(QWidget* parent, const QString& title, const QString& message) {
    tip(parent, QStringLiteral("warning"), title, message);
}

void error(QWidget* parent, const QString& title, const QString& message, bool auto_close) {
    if (auto_close)
        tip(parent, QStringLiteral("error"), title, message);
    else
        tip(parent, QStringLiteral("error"), title, message, 0);
}

void notice(QWidget* parent, const QString& kind, const QString& title, const QString& message, int duration_ms) {
    // Reused only for the same parent. For another parent a new tip is made and show_standing
    // hides the old one, so a single notice stands at a time.
    FloatingTip* shown = FloatingTip::_standing.data();
    // Shown again, the same notice changes its words where it is.
    auto* t = shown && shown->parent() == parent ? shown : new FloatingTip(parent);
    t->show_standing(_anchor(parent), kind, title, message, duration_ms);
}

void outcome(QWidget* parent, const QString& slot, const QString& kind, const QString& title, const QString& message,
             bool stays) {
    auto* t = new FloatingTip(parent);
    t->show_outcome(_anchor(parent), slot, kind, title, message, stays ? 0 : floating_message::_TIP_AUTO_MS);
}

FloatingTip* current_outcome(const QString& slot) { return FloatingTip::_outcome_of(slot); }

bool write_failure(QWidget* parent, const task_failure::WriteFailure& shown, const QString& kind) {
    // Tested first, so a failure that is also maybe queued still counts as unknown and returns
    // true. With the title as slot, a repeat of the same failure replaces the earlier one, while a
    // different title is stacked with it.
    if (shown.unknown) {
        outcome(parent, shown.title, QStringLiteral("error"), shown.title, shown.text);
        return true;
    }
    // Its words ask the clerk not to enter it again: they stay until read.
    if (shown.maybe_queued)
        outcome(parent, shown.title, QStringLiteral("warning"), shown.title, shown.text);
    else
        tip(parent, kind, shown.title, shown.text);
    return false;
}

FloatingTip* current_notice() {
    // hideEvent clears _standing, so a closed notice gives null here even before it is deleted.
    FloatingTip* t = FloatingTip::_standing.data();
    return t && t->isVisible() ? t : nullptr;
}

bool confirm(QWidget* parent, const QString& title, const QString& message) {
    // The parent goes on as it is: run_panel looks up its window for ownership and hands the
    // parent itself to show_centered.
    return FloatingConfirm::ask(parent, title, message);
}

QString parse_server_busy_retry(QWidget* parent, const QString& title, const QString& message) {
    return FloatingParseRetryDialog::ask(_anchor(parent), title, message);
}

void alert(QWidget* parent, const QString& title, const QString& message, const std::optional<QString>& link_url,
           const QString& link_label) {
    FloatingAlert::show_blocking(_anchor(parent), title, message, link_url, link_label);
}

void register_info(QWidget* parent, const QString& title, const QString& message) {
    FloatingAlert::show_blocking(_anchor(parent), title, message);
}

void register_success(QWidget* parent, const QString& title, const QString& message,
                      FloatingRegisterSuccessDialog::ForgotPassword on_forgot_password) {
    FloatingRegisterSuccessDialog::show_blocking(_anchor(parent), title, message, std::move(on_forgot_password));
}

}  // namespace app_message
