#include "ui/tabs/tutorials/tutorial_html.h"

#include "services/api_client.h"
#include "services/session.h"
#include "ui/tabs/tutorials/html_entities.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <array>
#include <cmath>
#include <string>

namespace tutorial_html {
namespace {

bool is_ascii_alpha(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_ascii_alnum(QChar c) { return is_ascii_alpha(c) || (c >= u'0' && c <= u'9'); }
bool is_html_space(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

// Windows-1252 meanings of the C1 range, which HTML5 gives numeric references there.
constexpr std::array<char16_t, 32> kC1 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void append_code_point(QString& out, char32_t cp) {
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        out += QChar(0xFFFD);
        return;
    }
    if (cp >= 0x80 && cp <= 0x9F) {
        if (const char16_t mapped = kC1[cp - 0x80]) out += QChar(mapped);
        return;  // an undefined C1 control is dropped
    }
    if (cp == 0x0D) {
        out += QChar(u'\r');
        return;
    }
    const bool control = (cp >= 0x01 && cp <= 0x08) || cp == 0x0B || (cp >= 0x0E && cp <= 0x1F) || cp == 0x7F;
    const bool nonchar = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
    if (control || nonchar) return;
    out += QString::fromUcs4(&cp, 1);
}

QString escape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#x27;"); break;
        default: out += c;
        }
    }
    return out;
}

bool starts_with_ci(const QString& s, const char* prefix) {
    return s.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

const QSet<QString>& kept_tags() {
    static const QSet<QString> tags = {
        QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("h1"),         QStringLiteral("h2"),
        QStringLiteral("h3"), QStringLiteral("h4"),  QStringLiteral("li"),         QStringLiteral("blockquote"),
        QStringLiteral("ul"), QStringLiteral("ol"),  QStringLiteral("b"),          QStringLiteral("strong"),
        QStringLiteral("i"),  QStringLiteral("em"),  QStringLiteral("u"),          QStringLiteral("span")};
    return tags;
}

bool is_dropped_container(const QString& tag) {
    return tag == QLatin1String("script") || tag == QLatin1String("style") || tag == QLatin1String("iframe") ||
           tag == QLatin1String("object") || tag == QLatin1String("embed");
}

// A finite decimal number (sign, fraction, exponent, white space around);
// "nan", "inf" and overflow are refused.
std::optional<double> read_decimal(const QString& text) {
    const QString t = text.trimmed();
    static const QRegularExpression number(QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    if (!number.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> style_width(const QString& style, const char* unit) {
    const QString pattern = QStringLiteral("(?<![\\w-])width\\s*:\\s*([0-9.]+)\\s*") + QLatin1String(unit);
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
    const auto m = re.match(style);
    if (!m.hasMatch()) return std::nullopt;
    // A run of points and digits that is no number ("1.2.3", ".") gives no width.
    return read_decimal(m.captured(1));
}

}  // namespace

QString unescape(const QString& text, bool in_attribute) {
    if (!text.contains(u'&')) return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < n && text[i + 1] == u'#') {
            qsizetype j = i + 2;
            const bool hex = j < n && (text[j] == u'x' || text[j] == u'X');
            if (hex) ++j;
            char32_t cp = 0;
            const qsizetype digits_start = j;
            while (j < n) {
                const QChar d = text[j];
                int v = -1;
                if (d >= u'0' && d <= u'9') v = d.unicode() - u'0';
                else if (hex && d >= u'a' && d <= u'f') v = d.unicode() - u'a' + 10;
                else if (hex && d >= u'A' && d <= u'F') v = d.unicode() - u'A' + 10;
                if (v < 0) break;
                if (cp <= 0x10FFFF) cp = cp * (hex ? 16 : 10) + char32_t(v);
                ++j;
            }
            if (j == digits_start) {  // "&#" or "&#x" without digits stays as written
                out += c;
                ++i;
                continue;
            }
            if (j < n && text[j] == u';') ++j;
            append_code_point(out, cp);
            i = j;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && j - (i + 1) < 32 && is_ascii_alnum(text[j])) ++j;
        const std::string name = text.mid(i + 1, j - (i + 1)).toStdString();
        if (!name.empty() && j < n && text[j] == u';') {
            if (const char* v = html_entities::lookup(name + ";")) {
                out += QString::fromUtf8(v);
                i = j + 1;
                continue;
            }
        }
        bool replaced = false;
        for (std::size_t len = name.size(); len >= 1 && !replaced; --len) {
            const char* v = html_entities::lookup(std::string_view(name).substr(0, len));
            if (!v) continue;
            const qsizetype after = i + 1 + qsizetype(len);
            if (in_attribute && after < n && (is_ascii_alnum(text[after]) || text[after] == u'=')) break;
            out += QString::fromUtf8(v);
            i = after;
            replaced = true;
        }
        if (!replaced) {
            out += c;
            ++i;
        }
    }
    return out;
}

// ---- tokenizer ---------------------------------------------------------------

void HtmlTokenizer::feed(const QString& source) { _source += source; }

void HtmlTokenizer::_emit_text(QString& pending) {
    if (pending.isEmpty()) return;
    handle_data(unescape(pending));
    pending.clear();
}

void HtmlTokenizer::close() {
    const QString s = std::exchange(_source, QString());
    const qsizetype n = s.size();
    QString pending;  // raw text, resolved when reported
    qsizetype i = 0;
    while (i < n) {
        if (s[i] != u'<') {
            pending += s[i++];
            continue;
        }
        if (s.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = s.indexOf(QLatin1String("-->"), i + 4);
            i = end < 0 ? n : end + 3;  // an unterminated comment runs to the end
            continue;
        }
        if (i + 1 < n && (s[i + 1] == u'!' || s[i + 1] == u'?')) {
            const qsizetype end = s.indexOf(u'>', i + 2);
            i = end < 0 ? n : end + 1;
            continue;
        }
        const bool is_end = i + 1 < n && s[i + 1] == u'/';
        const qsizetype name_start = i + (is_end ? 2 : 1);
        if (name_start >= n || !is_ascii_alpha(s[name_start])) {
            pending += s[i++];  // a lone "<" is text
            continue;
        }
        qsizetype j = name_start;
        while (j < n && !is_html_space(s[j]) && s[j] != u'/' && s[j] != u'>') ++j;
        const QString tag = s.mid(name_start, j - name_start).toLower();
        if (is_end) {
            const qsizetype end = s.indexOf(u'>', j);
            if (end < 0) {  // unterminated at the end of the source: text
                pending += s.mid(i);
                break;
            }
            _emit_text(pending);
            handle_endtag(tag);
            i = end + 1;
            continue;
        }
        Attributes attrs;
        bool self_closing = false;
        bool terminated = false;
        while (j < n) {
            while (j < n && is_html_space(s[j])) ++j;
            if (j >= n) break;
            if (s[j] == u'>') {
                ++j;
                terminated = true;
                break;
            }
            if (s[j] == u'/') {
                if (j + 1 < n && s[j + 1] == u'>') {
                    self_closing = true;
                    j += 2;
                    terminated = true;
                    break;
                }
                ++j;
                continue;
            }
            const qsizetype an = j;
            ++j;  // a name may begin with "="
            while (j < n && !is_html_space(s[j]) && s[j] != u'/' && s[j] != u'>' && s[j] != u'=') ++j;
            const QString attr_name = s.mid(an, j - an).toLower();
            qsizetype k = j;
            while (k < n && is_html_space(s[k])) ++k;
            if (k < n && s[k] == u'=') {
                ++k;
                while (k < n && is_html_space(s[k])) ++k;
                if (k < n && (s[k] == u'"' || s[k] == u'\'')) {
                    const qsizetype close_quote = s.indexOf(s[k], k + 1);
                    if (close_quote < 0) {
                        j = n;
                        break;
                    }
                    attrs.emplace_back(attr_name, unescape(s.mid(k + 1, close_quote - k - 1), true));
                    j = close_quote + 1;
                } else {
                    const qsizetype vs = k;
                    while (k < n && !is_html_space(s[k]) && s[k] != u'>') ++k;
                    attrs.emplace_back(attr_name, unescape(s.mid(vs, k - vs), true));
                    j = k;
                }
            } else {
                attrs.emplace_back(attr_name, std::nullopt);
            }
        }
        if (!terminated) {
            pending += s.mid(i);
            break;
        }
        _emit_text(pending);
        handle_starttag(tag, attrs);
        if (self_closing) {
            handle_endtag(tag);
        } else if (tag == QLatin1String("script") || tag == QLatin1String("style")) {
            // Raw text up to the element's end tag, unresolved.
            const QString closing = QStringLiteral("</") + tag;
            qsizetype end = j;
            while (true) {
                end = s.indexOf(closing, end, Qt::CaseInsensitive);
                if (end < 0) break;
                const qsizetype after = end + closing.size();
                if (after >= n || is_html_space(s[after]) || s[after] == u'>' || s[after] == u'/') break;
                end = after;
            }
            const qsizetype stop = end < 0 ? n : end;
            if (stop > j) handle_data(s.mid(j, stop - j));
            j = stop;
        }
        i = j;
    }
    _emit_text(pending);
}

// ---- the cutter ----------------------------------------------------------------

void _BlockParser::handle_starttag(const QString& tag, const Attributes& attrs) {
    std::vector<std::pair<QString, QString>> data;
    for (const auto& [name, value] : attrs) {
        const QString v = value.value_or(QString());
        auto it = std::find_if(data.begin(), data.end(), [&](const auto& p) { return p.first == name; });
        if (it != data.end())
            it->second = v;
        else
            data.emplace_back(name, v);
    }
    auto value_of = [&](const char* key) {
        for (const auto& [name, value] : data)
            if (name == QLatin1String(key)) return value;
        return QString();
    };
    if (tag == QLatin1String("img") || tag == QLatin1String("video")) {
        _drop_empty_open();
        _flush();
        const QString src = _safe_http(value_of("src"));
        const auto [mode, value] = _media_spec(value_of("style"), value_of("width"));
        blocks.push_back(Block{tag, src, mode, value});
        if (tag == QLatin1String("video")) ++_skip;
        return;
    }
    if (_skip > 0 || is_dropped_container(tag)) return;
    const QString rendered = _start(tag, data);
    if (!rendered.isEmpty()) _buf.push_back(rendered);
}

QString _BlockParser::_start(const QString& tag, const std::vector<std::pair<QString, QString>>& data) {
    if (tag == QLatin1String("br")) return QStringLiteral("<br>");
    if (tag == QLatin1String("a")) {
        QString href_raw;
        for (const auto& [name, value] : data)
            if (name == QLatin1String("href")) href_raw = value;
        const QString href = _safe_http(href_raw);
        if (href.isEmpty()) {
            ++_void_a;
            return {};
        }
        return QStringLiteral("<a href=\"") + escape(href) + QStringLiteral("\">");
    }
    if (kept_tags().contains(tag)) return QStringLiteral("<") + tag + QStringLiteral(">");
    return {};
}

void _BlockParser::handle_endtag(const QString& tag) {
    if (tag == QLatin1String("video") && _skip > 0) {
        --_skip;
        return;
    }
    if (tag == QLatin1String("a") && _void_a > 0) {
        --_void_a;
        return;
    }
    if (_skip > 0 || tag == QLatin1String("img") || is_dropped_container(tag)) return;
    if (kept_tags().contains(tag) || tag == QLatin1String("a")) _buf.push_back(QStringLiteral("</") + tag + u'>');
}

void _BlockParser::handle_data(const QString& text) {
    if (_skip > 0 || text.isEmpty()) return;
    _buf.push_back(escape(text));
}

void _BlockParser::close() {
    HtmlTokenizer::close();
    _flush();
}

void _BlockParser::_flush() {
    QString chunk;
    for (const QString& piece : _buf) chunk += piece;
    _buf.clear();
    chunk = chunk.trimmed();
    static const QRegularExpression leading_ends(QStringLiteral("^(?:</[^>]+>\\s*)+"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
    chunk.remove(leading_ends);
    chunk = chunk.trimmed();
    if (chunk.isEmpty()) return;
    static const QRegularExpression any_tag(QStringLiteral("<[^>]+>"));
    QString text = chunk;
    text.remove(any_tag);
    text.remove(QChar(0x00A0));
    if (text.trimmed().isEmpty()) return;
    blocks.push_back(Block{QStringLiteral("html"), chunk, {}, 0});
}

void _BlockParser::_drop_empty_open() {
    while (!_buf.empty()) {
        const QString& last = _buf.back();
        if (last == QLatin1String("<p>") || last == QLatin1String("<div>") || last == QLatin1String("<li>") ||
            last == QLatin1String("<blockquote>"))
            _buf.pop_back();
        else
            break;
    }
}

std::vector<Block> parse_tutorial_html(const QString& source) {
    _BlockParser parser;
    parser.feed(source);
    parser.close();
    return std::move(parser.blocks);
}

QString _safe_http(const QString& url) {
    // Attribute values arrive resolved once; a second pass turns a doubly
    // escaped "&amp;amp;" into "&". Query strings keep "&copy=" as written.
    const QString value = unescape(url.trimmed(), true);
    if (starts_with_ci(value, "http://") || starts_with_ci(value, "https://") || value.startsWith(u'/'))
        return value;
    return {};
}

std::pair<QString, double> _media_spec(const QString& style, const QString& attr) {
    if (const auto pct = style_width(style, "%")) return {QStringLiteral("percent"), std::clamp(*pct, 1.0, 100.0)};
    if (const auto px = style_width(style, "px")) return {QStringLiteral("px"), std::max(1.0, *px)};
    const QString a = attr.trimmed();
    if (a.endsWith(u'%')) {
        if (const auto v = read_decimal(a.left(a.size() - 1))) return {QStringLiteral("percent"), std::clamp(*v, 1.0, 100.0)};
        return {QStringLiteral("auto"), 0.0};
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (digits.match(a).hasMatch()) {
        bool ok = false;
        const double v = a.toDouble(&ok);
        if (ok && std::isfinite(v) && v > 0) return {QStringLiteral("px"), v};
    }
    return {QStringLiteral("auto"), 0.0};
}

QString _absolute_media_url_with_base(const QString& url, const std::optional<QString>& base) {
    const QString value = unescape(url.trimmed(), true);
    if (starts_with_ci(value, "http://") || starts_with_ci(value, "https://")) return value;
    if (!value.startsWith(u'/') || !base) return {};
    static const QRegularExpression parts(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)"));
    const auto m = parts.match(*base);
    if (!m.hasMatch()) return {};
    const QString scheme = m.captured(1).toLower();
    const QString authority = m.captured(2);
    if (scheme.isEmpty() || authority.isEmpty()) return {};
    if (value.startsWith(QLatin1String("//"))) return scheme + u':' + value;
    return scheme + QStringLiteral("://") + authority + value;
}

QString _absolute_media_url(const QString& url) {
    std::optional<QString> base;
    try {
        if (auto client = session::get_client()) base = client->base_url();
    } catch (...) {
        // nobody logged in: no base, so no root-relative address
    }
    return _absolute_media_url_with_base(url, base);
}

}  // namespace tutorial_html
