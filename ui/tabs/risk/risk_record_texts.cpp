/*
 * Turns raw record values into display text and cell HTML, keeping no state between calls beyond
 * constant tables and compiled patterns. Timestamps are matched against two patterns, checked
 * against the calendar and then rebuilt. Highlighted content goes through three stages in a fixed
 * order: tags are read and dropped, entities in the remaining text are decoded, and the result is
 * escaped again with its newlines turned into breaks. Because decoding comes after tag reading, an
 * encoded angle bracket in a message stays text and never counts as a tag.
 */
#include "ui/tabs/risk/risk_record_texts.h"

#include <QRegularExpression>
#include <vector>

namespace risk_record_texts {

QString format_record_time(const QString& text, bool with_seconds) {
    QString t = text;
    // Only the copy is rewritten, so that one offset pattern covers a trailing Z too; the failure
    // paths return the untouched argument with its Z.
    t.replace(QLatin1Char('Z'), QStringLiteral("+00:00"));
    static const QRegularExpression extended(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::(\d{2})(?::(\d{2})(?:[.,]\d+)?)?)?(?:[+-]\d{2}(?::?\d{2})?)?)?$)"));
    static const QRegularExpression basic(QStringLiteral(
        R"(^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(?:(\d{2})(?:(\d{2})(?:[.,]\d+)?)?)?(?:[+-]\d{2}(?:\d{2})?)?)?$)"));
    QRegularExpressionMatch m = extended.match(t);
    if (!m.hasMatch()) m = basic.match(t);
    if (!m.hasMatch()) return text;
    // Optional groups that did not take part are empty and count as 0, so a bare date reads as
    // midnight: 2024-03-05 gives 2024/03/05 00:00.
    auto num = [&](int i) { return m.captured(i).isEmpty() ? 0 : m.captured(i).toInt(); };
    const int y = num(1), mo = num(2), d = num(3), h = num(4), mi = num(5), s = num(6);
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return text;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The table allows 29 days in February and the leap test takes that day away again: 2024-02-29
    // passes, 2023-02-29 comes back as written, and so does 2024-04-31.
    if (d > days[mo - 1] || (mo == 2 && d == 29 && !leap)) return text;
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString out =
        QStringLiteral("%1/%2/%3 %4:%5").arg(y, 4, 10, QLatin1Char('0')).arg(two(mo), two(d), two(h), two(mi));
    if (with_seconds) out += QLatin1Char(':') + two(s);
    return out;
}

QString lottery_badge_style(const QString& lottery_type) {
    return lottery_type == QStringLiteral("香港")
               ? QStringLiteral("background:#0d6efd;color:#fff;padding:2px 8px;border-radius:4px;")
               : QStringLiteral("background:#198754;color:#fff;padding:2px 8px;border-radius:4px;");
}

namespace {

// Decodes in a single pass and steps over each replacement, so doubly encoded text loses one level
// only. Names outside the list stay as written.
QString decode_entities(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] != QLatin1Char('&')) {
            out += s[i];
            continue;
        }
        const int semi = s.indexOf(QLatin1Char(';'), i);
        // A semicolon more than 10 characters away is taken as ordinary punctuation, and the
        // ampersand before it stays literal.
        if (semi < 0 || semi - i > 10) {
            out += s[i];
            continue;
        }
        const QString name = s.mid(i + 1, semi - i - 1);
        QString rep;
        if (name == QLatin1String("lt"))
            rep = QStringLiteral("<");
        else if (name == QLatin1String("gt"))
            rep = QStringLiteral(">");
        else if (name == QLatin1String("amp"))
            rep = QStringLiteral("&");
        else if (name == QLatin1String("quot"))
            rep = QStringLiteral("\"");
        else if (name == QLatin1String("apos") || name == QLatin1String("#39"))
            rep = QStringLiteral("'");
        else if (name == QLatin1String("nbsp"))
            rep = QStringLiteral(" ");
        // No known entity maps to an empty string, so empty means the name was not recognised; the
        // scan then goes on right after the ampersand.
        if (rep.isEmpty()) {
            out += s[i];
            continue;
        }
        out += rep;
        i = semi;
    }
    return out;
}

// Escaping has to come first, or the inserted break tags would be escaped too. Folding CRLF into
// LF next gives one break per Windows line end and leaves no stray carriage return.
QString escape_with_breaks(const QString& text) {
    QString e = text.toHtmlEscaped();
    e.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    e.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return e;
}

}  // namespace

QString cell_html_from_plain(const QString& text) {
    return escape_with_breaks(text);
}

QString cell_html_from_highlighted(const QString& html) {
    static const QRegularExpression marked(QStringLiteral(R"(class\s*=\s*["']text-danger fw-bold["'])"));
    static const QRegularExpression tag_name(QStringLiteral(R"(^<\s*(/?)\s*([A-Za-z][A-Za-z0-9]*))"));
    // Works as a stack; marked_depth is the number of true entries in it, so text stays marked
    // while any enclosing element is.
    std::vector<bool> open;  // per open element: whether it marks its text
    int marked_depth = 0;
    QString out;
    QString run;
    bool run_marked = false;
    // Writes out the text gathered under one marking state. Text is collected in runs so that an
    // entity is decoded whole and a marked stretch gets one span instead of one per character.
    auto flush = [&] {
        if (run.isEmpty()) return;
        const QString e = escape_with_breaks(decode_entities(run));
        out += run_marked
                   ? QStringLiteral("<span style=\"color:#dc3545;font-weight:bold\">") + e + QStringLiteral("</span>")
                   : e;
        run.clear();
    };
    int i = 0;
    while (i < html.size()) {
        if (html[i] == QLatin1Char('<')) {
            const int close = html.indexOf(QLatin1Char('>'), i);
            if (close < 0) {  // a lone "<" is text
                if (run_marked != (marked_depth > 0)) flush();
                run_marked = marked_depth > 0;
                run += html.mid(i);
                break;
            }
            const QString tag = html.mid(i, close - i + 1);
            const auto tm = tag_name.match(tag);
            const QString name = tm.captured(2).toLower();
            const bool closing = !tm.captured(1).isEmpty();
            const bool self_closing = tag.endsWith(QStringLiteral("/>"));
            // A break becomes a newline inside the run, since a tag added here would be escaped by
            // flush(). It opens no element and leaves the stack alone.
            if (name == QLatin1String("br")) {
                if (run_marked != (marked_depth > 0)) flush();
                run_marked = marked_depth > 0;
                run += QLatin1Char('\n');
            } else if (tm.hasMatch() && closing) {
                // The innermost element is closed whatever the tag's name; a closing tag with
                // nothing open is ignored, which keeps the depth from going below zero.
                if (!open.empty()) {
                    flush();
                    if (open.back()) --marked_depth;
                    open.pop_back();
                }
            } else if (tm.hasMatch() && !self_closing) {
                flush();
                const bool m = marked.match(tag).hasMatch();
                open.push_back(m);
                if (m) ++marked_depth;
            }
            i = close + 1;
            continue;
        }
        const bool now = marked_depth > 0;
        // The marking state is compared at each character, so a run never mixes marked and plain
        // text.
        if (now != run_marked) {
            flush();
            run_marked = now;
        }
        run += html[i];
        ++i;
    }
    flush();
    return out;
}

QString header_section_qss() {
    return QStringLiteral(
        "QHeaderView::section{background-color:#f8f9fa;color:#212529;font-weight:bold;border:none;"
        "border-right:1px solid #dee2e6;border-bottom:1px solid #dee2e6;padding:4px;}");
}

}  // namespace risk_record_texts
