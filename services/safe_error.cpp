/*
 * Decides which failure texts the user may read. parse_error_display tests for a busy server, then
 * hands the rest to safe_user_message with the busy text as its fallback;
 * format_parse_errors_display folds a list into one text and sends it the same way. In those
 * routes the build check stands before the tests, so the development build skips them. Nothing is
 * shared but the patterns, built on first use and constant after.
 */
#include "services/safe_error.h"

#include "app/api_env.h"
#include "services/unicode_text.h"

#include <QRegularExpression>

#include <array>

namespace safe_error {

namespace {

// Matched as plain substrings of lowercased text, so an entry with a capital letter would never
// match. Short entries reach far: "timeout" also covers "gateway timeout", and "网络" covers
// "网络请求失败".
constexpr std::array<const char16_t*, 27> kBusyKeywords = {
    u"mysql",          u"sqlstate",           u"gone away",
    u"pdo",            u"数据库连接失败",     u"数据库连接",
    u"主数据库",       u"租户数据库",         u"http 500",
    u"http 502",       u"http 503",           u"http 504",
    u"internal server error", u"bad gateway", u"service unavailable",
    u"gateway timeout", u"connection refused", u"connection reset",
    u"timed out",      u"timeout",            u"超时",
    u"无法连接",       u"连接服务器",         u"网络请求失败",
    u"网络",           u"解析失败:",          u"server has gone away",
};

constexpr std::array<const char16_t*, 8> kTechKeywords = {
    u"openssl", u"ssl_", u"ssl_connect", u"curl", u"connection was reset", u"gateway", u"errno", u"certificate",
};

const QRegularExpression& url_re() {
    static const QRegularExpression re(QStringLiteral(R"(https?://\S+)"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& host_re() {
    static const QRegularExpression re(QStringLiteral(R"(\b[\w.-]+\.(com|net|org|cn|io|top|xyz|dev|local)\b(:\d+)?)"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& ip_re() {
    static const QRegularExpression re(QStringLiteral(R"(\b\d{1,3}(?:\.\d{1,3}){3}\b)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

template <std::size_t N>
bool contains_any(const QString& lowered, const std::array<const char16_t*, N>& words) {
    for (const char16_t* w : words)
        if (lowered.contains(QString::fromUtf16(w))) return true;
    return false;
}

}  // namespace

bool _should_sanitize_for_user() { return !api_env::allows_env_switch(); }

bool is_parse_server_busy_error(const std::optional<QString>& message, int http_status) {
    // The status decides alone here, even without a message.
    if (http_status >= 500) return true;
    const QString lowered = unicode_text::trim(message.value_or(QString())).toLower();
    if (lowered.isEmpty()) return false;
    return contains_any(lowered, kBusyKeywords);
}

QString safe_user_message(const std::optional<QString>& message, const QString& default_text) {
    const QString text = unicode_text::trim(message.value_or(QString()));
    if (text.isEmpty()) return default_text;
    if (!_should_sanitize_for_user()) return text;
    // Only the copy under test is lowercased; the text returned keeps its case.
    if (contains_any(text.toLower(), kTechKeywords)) return default_text;
    if (url_re().match(text).hasMatch() || host_re().match(text).hasMatch() || ip_re().match(text).hasMatch())
        return default_text;
    if (text.contains(QStringLiteral("://"))) return default_text;
    return text;
}

QString parse_error_display(const std::optional<QString>& message, int http_status) {
    const QString text = unicode_text::trim(message.value_or(QString()));
    if (text.isEmpty()) return QString();
    if (!_should_sanitize_for_user()) return text;
    if (is_parse_server_busy_error(text, http_status)) return PARSE_SERVER_BUSY_USER_MESSAGE;
    // The fallback is the busy text too, so a parse error that names a host or a certificate reads
    // as a busy server, not as DEFAULT_USER_MESSAGE.
    return safe_user_message(text, PARSE_SERVER_BUSY_USER_MESSAGE);
}

QString format_parse_errors_display(const QStringList& errors, int http_status, int limit) {
    QStringList kept;
    for (const QString& e : errors) {
        QString t = unicode_text::trim(e);
        if (!t.isEmpty()) kept.push_back(t);
    }
    const qsizetype n = kept.size();
    if (n == 0) {
        // With no text left, the development build still names the status, as in "HTTP 503".
        if (!_should_sanitize_for_user() && http_status >= 500) return QStringLiteral("HTTP %1").arg(http_status);
        return QString();
    }
    QString combined;
    if (n == 1) {
        combined = kept.front();
    } else {
        // A negative limit means no limit. With 8 non-blank errors and a limit of 6, six are
        // joined and " ...共8处" follows; the other two never reach the tests in
        // parse_error_display.
        const qsizetype shown = (limit >= 0 && n > limit) ? limit : n;
        combined = QStringList(kept.begin(), kept.begin() + shown).join(QStringLiteral(" | "));
    }
    if (limit >= 0 && n > limit) combined += QStringLiteral(" ...共%1处").arg(n);
    // Tested as one text: in the installed build a single busy or technical item replaces the
    // whole list.
    return parse_error_display(combined, http_status);
}

QString format_parse_errors_display(const values::Json& errors, int http_status, int limit) {
    QStringList items;
    // Anything but a list, null included, counts as no errors.
    if (errors.is_array())
        for (const auto& e : errors) items.push_back(values::qtext_form(e));
    return format_parse_errors_display(items, http_status, limit);
}

}  // namespace safe_error
