// The one way the screens speak to the user: tips that hide by themselves,
// and blocking questions and notices, all as floating panels over the
// application window.
#pragma once

#include "ui/panels/floating_message.h"
#include "ui/rules/task_failure.h"

#include <QString>
#include <optional>

class QWidget;

namespace app_message {

// The top-level window of `parent` (a floating panel is its own), or null.
QWidget* _anchor(QWidget* parent);

// Tips: return at once.
void info(QWidget* parent, const QString& title, const QString& message);
// With `auto_close` false the tip stays until the user closes it.
void success(QWidget* parent, const QString& title, const QString& message, bool auto_close = true);
void warning(QWidget* parent, const QString& title, const QString& message);
// With `auto_close` false the tip stays until the user closes it (an outcome
// the clerk must act on).
void error(QWidget* parent, const QString& title, const QString& message, bool auto_close = true);
// An outcome the clerk must act on ("下单失败", "下单结果未知", a write's
// "结果未知"): it stays until the clerk closes it, no tip or notice
// removes it, and only the next outcome of the same `slot` (the next
// submit's) takes its place. With `stays` false it hides after a tip's time
// (a submit that went well still replaces the one before it).
void outcome(QWidget* parent, const QString& slot, const QString& kind, const QString& title, const QString& message,
             bool stays = true);
// The outcome of `slot` on screen, or null.
FloatingTip* current_outcome(const QString& slot);
// The slot of every order's outcome.
inline const QString ORDER_OUTCOME = QStringLiteral("order");
// A failed direct write as task_failure::direct_write_failure words it: one
// whose result is unknown is an outcome that stays until closed (its own
// title its slot); one that may still be queued a warning outcome that
// stays too; any other a tip of `kind`. True when the result is unknown: the caller then reads again
// the list the write concerns, so the clerk sees whether it was made.
bool write_failure(QWidget* parent, const task_failure::WriteFailure& shown,
                   const QString& kind = QStringLiteral("error"));
// A standing notice of the window ("info", "success", "warning", "error"):
// it stays until the user closes it (or `duration_ms` runs out, when above
// 0), shown again it changes its words in place, and tips show beside it,
// neither replacing the other.
void notice(QWidget* parent, const QString& kind, const QString& title, const QString& message, int duration_ms = 0);
// The standing notice on screen, or null.
FloatingTip* current_notice();

// Blocking: these run a nested event loop until the user closes the panel,
// so other handlers of the caller may run before they return.
bool confirm(QWidget* parent, const QString& title, const QString& message);
// "retry_now" or "retry_later".
QString parse_server_busy_retry(QWidget* parent, const QString& title = QStringLiteral("提示"),
                                const QString& message = QStringLiteral("解析服务器忙，请重试"));
void alert(QWidget* parent, const QString& title, const QString& message,
           const std::optional<QString>& link_url = std::nullopt,
           const QString& link_label = QStringLiteral("打开链接"));
void register_info(QWidget* parent, const QString& title, const QString& message);
void register_success(QWidget* parent, const QString& title, const QString& message,
                      FloatingRegisterSuccessDialog::ForgotPassword on_forgot_password = {});

}  // namespace app_message
