// Which failure texts reach the user as they are. The installed program
// replaces texts that reveal technical details or a busy server by fixed
// texts; the development build shows every text, trimmed. Pure functions.
// Trimming is the one of bet text (unicode_text::trim): Unicode White_Space,
// U+3000 and U+00A0 included, the separators U+001C..U+001F not.
#pragma once

#include "app/values.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace safe_error {

inline const QString PARSE_SERVER_BUSY_USER_MESSAGE = QStringLiteral("解析服务器忙，请重试");
inline const QString DEFAULT_USER_MESSAGE = QStringLiteral("操作失败，请稍后重试");

// True exactly in the installed (release) build; asked anew on every call.
bool _should_sanitize_for_user();

// Whether a parse failure means the parse server is busy or failing.
// Does not depend on the build.
bool is_parse_server_busy_error(const std::optional<QString>& message, int http_status = 0);

// The text to show for one parse error (empty for a blank one).
QString parse_error_display(const std::optional<QString>& message, int http_status = 0);

// One display text for the parse errors of a request. `errors` is a list;
// items that are not texts are taken in their text form.
QString format_parse_errors_display(const values::Json& errors, int http_status = 0, int limit = 6);
QString format_parse_errors_display(const QStringList& errors, int http_status = 0, int limit = 6);

// The general rewording of a failure text.
QString safe_user_message(const std::optional<QString>& message, const QString& default_text = DEFAULT_USER_MESSAGE);

}  // namespace safe_error
