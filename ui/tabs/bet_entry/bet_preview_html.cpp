/*
 * Builds the HTML of the bet preview: a document wraps one or more groups, and a group is a header
 * with count and amount above its display lines. The single and multi builders both go through
 * build_segment_group_html, which takes the figures from the parsed items and the body from
 * content_html. Text from outside is cut to a limit where its length is open and escaped before it
 * joins the markup. Input of the wrong JSON type raises ValueError, while null counts as empty.
 */
#include "ui/tabs/bet_entry/bet_preview_html.h"

#include "app/money.h"
#include "app/values.h"
#include "services/reply_bounds.h"
#include "ui/order_table/order_table.h"

namespace bet_preview_html {

const QString _BODY_STYLE = QStringLiteral("margin: 0; padding: 0; color: ") + order_table::ROW_TEXT_COLOR +
                            QLatin1Char(';');

namespace {

const QString kErrorMark = QStringLiteral("❌");
// Both code points belong to the mark, so a line starting with U+26A0 alone does not count as a
// warning.
const QString kWarningMark = QStringLiteral("⚠️");  // U+26A0 U+FE0F

bool is_error_or_warning(const QString& line) {
    return line.startsWith(kErrorMark) || line.startsWith(kWarningMark);
}

const Json& empty_list() {
    static const Json list = Json::array();
    return list;
}

// Tests the stored UTF-8 bytes, so lines that get filtered out need no conversion to QString. A
// line shorter than a mark compares unequal.
bool utf8_error_or_warning(const std::string& line) {
    static const std::string error = kErrorMark.toStdString(), warning = kWarningMark.toStdString();
    return line.compare(0, error.size(), error) == 0 || line.compare(0, warning.size(), warning) == 0;
}

// The display lines a group shows: the first PREVIEW_LINES (of the error and
// warning lines only, for `errors_only`), each cut to PREVIEW_LINE_CHARS, and
// how many more there are. Anything but text stops the build.
struct DisplayLines {
    QStringList shown;
    std::size_t rest = 0;
    bool empty() const { return shown.isEmpty() && rest == 0; }
};
DisplayLines display_lines(const Json& formatted_results, bool errors_only = false) {
    DisplayLines out;
    if (formatted_results.is_null()) return out;
    if (!formatted_results.is_array()) throw values::ValueError("display lines are not a list");
    // Walks the whole list even when enough lines are shown, because the remainder is counted and
    // each entry's type is checked.
    for (const Json& line : formatted_results) {
        if (!line.is_string()) throw values::ValueError("a display line is not text: " + line.dump());
        const std::string& text = line.get_ref<const std::string&>();
        // Skipped lines do not count towards rest, which therefore speaks of errors and warnings
        // alone in this mode.
        if (errors_only && !utf8_error_or_warning(text)) continue;
        // The line is cut before the conversion, so the far end of a huge one is not converted,
        // and again afterwards to hold the limit on the QString. Three lines beyond PREVIEW_LINES
        // give rest 3.
        if (out.shown.size() < PREVIEW_LINES)
            out.shown << reply_bounds::cut_text(values::q(reply_bounds::cut_text(text, PREVIEW_LINE_CHARS)),
                                                PREVIEW_LINE_CHARS);
        else
            ++out.rest;
    }
    return out;
}

QString rest_line(std::size_t rest) {
    return QStringLiteral("<div style=\"color:#6b7280;\">") + _escape(reply_bounds::rest_text(rest)) +
           QStringLiteral("</div>");
}

// Returns a reference to the argument or to the static empty list, so the argument must outlive
// its use.
const Json& item_list(const Json& parsed_data) {
    if (parsed_data.is_null()) return empty_list();
    if (!parsed_data.is_array()) throw values::ValueError("parsed items are not a list");
    return parsed_data;
}

std::optional<QString> optional_text(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return values::qtext_form(v);
}

}  // namespace

QString _escape(const QString& text) {
    // One pass gives what the five replacements in their order give: none of
    // them puts back a character that an earlier one looks for.
    QString out;
    // The extra eighth is an estimate of the room entities take; the string still grows if they
    // need more.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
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

QString _color_lottery_types(const QString& escaped) {
    if (!escaped.contains(QChar(0x3010))) return escaped;  // no 【 at all
    QString s = escaped;
    // The spans go in after escaping, or they would be shown as text. The brackets pass through
    // _escape unchanged, so the tags are still found.
    s.replace(QStringLiteral("【香港】"), QStringLiteral("<span style=\"color:") + _HK_COLOR +
                                               QStringLiteral(";\">【香港】</span>"));
    s.replace(QStringLiteral("【澳门】"), QStringLiteral("<span style=\"color:") + _MO_COLOR +
                                               QStringLiteral(";\">【澳门】</span>"));
    return s;
}

namespace {

const QString kErrorLineOpen = QStringLiteral(
    "<div style=\"color:#dc3545;background-color:#f8d7da;padding:8px;border-radius:4px;margin:2px 0;"
    "border-left:4px solid #dc3545;\">");
const QString kPlainLineOpen = QStringLiteral("<div style=\"padding:2px 0;border-bottom:1px solid #f8f9fa;color:") +
                               order_table::ROW_TEXT_COLOR + QStringLiteral(";\">");

}  // namespace

QString _format_output_line(const QString& line) {
    const QString html = _color_lottery_types(_escape(line));
    // The mark is looked for in the raw line, before any markup is added.
    const QString& open = is_error_or_warning(line) ? kErrorLineOpen : kPlainLineOpen;
    QString out;
    // The 6 is the length of the closing "</div>".
    out.reserve(open.size() + html.size() + 6);
    out += open;
    out += html;
    out += QLatin1String("</div>");
    return out;
}

std::pair<int, double> _segment_stats(const Json& parsed_data) {
    const Json& items = item_list(parsed_data);
    // Compensated summation keeps rounding errors from piling up over many amounts.
    money::NeumaierSum amount;
    int count = 0;
    for (const Json& item : items) {
        if (!item.is_object()) throw values::ValueError("a parsed item is not a record: " + item.dump());
        ++count;
        const Json& total = values::get(item, "total");
        // An item without a total, or with a zero one, counts as a bet but adds nothing: totals of
        // 10, null and 5.5 give {3, 15.5}.
        if (values::truthy(total)) amount += values::read_number(total);
    }
    return {count, amount.value()};
}

namespace {

QString header_html(const QString& customer_name, int segment_count, double segment_amount,
                    const QString& unnamed_label, const QString& amount_badge) {
    const bool named = !customer_name.isEmpty();
    const QString icon = named ? QStringLiteral("&#128100; ") : QStringLiteral("&#128196; ");
    // A name of any length: what the title cell shows of it.
    const QString title = _escape(reply_bounds::cut_text(named ? customer_name : unnamed_label, PREVIEW_NAME_CHARS));
    return QStringLiteral(
               "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
               "style=\"margin-bottom:5px;padding-bottom:4px;border-bottom:1px solid #dee2e6;\"><tr><td style=\"color:") +
           order_table::ROW_TEXT_COLOR + QStringLiteral(";font-weight:600;\">") + icon + title +
           QStringLiteral("</td><td align=\"right\" style=\"white-space:nowrap;\"><span style=\"") + _BADGE_PRIMARY +
           QStringLiteral("\">") + QString::number(segment_count) + QStringLiteral(" 注</span><span style=\"") +
           amount_badge + QStringLiteral("\">¥") + values::q(money::format_fixed(segment_amount, 2)) +
           QStringLiteral("</span></td></tr></table>");
}

}  // namespace

QString _segment_header_html(const QString& customer_name, int segment_count, double segment_amount,
                             const QString& unnamed_label) {
    return header_html(customer_name, segment_count, segment_amount, unnamed_label, _BADGE_SUCCESS);
}

namespace {

QString content_html(const Json& formatted_results, const ContentOptions& options) {
    QString out;
    // A failed parse shows its error and warning lines if it has such lines, else the error text,
    // else a fixed message. Ordinary lines are left out.
    if (!options.success) {
        const DisplayLines errors = display_lines(formatted_results, true);
        for (const QString& line : errors.shown) out += _format_output_line(line);
        if (errors.rest > 0) out += rest_line(errors.rest);
        if (!out.isEmpty()) return out;
        QString message = reply_bounds::cut_text(options.error.value_or(QString()), PREVIEW_LINE_CHARS);
        if (message.isEmpty()) message = QStringLiteral("解析失败");
        // The mark makes _format_output_line choose the error box: "timeout" becomes "❌ timeout",
        // while a text that already has a mark stays as it is.
        if (!is_error_or_warning(message)) message = QStringLiteral("❌ ") + message;
        return _format_output_line(message);
    }
    const DisplayLines lines = display_lines(formatted_results);
    if (!lines.empty()) {
        for (const QString& line : lines.shown) out += _format_output_line(line);
        if (lines.rest > 0) out += rest_line(lines.rest);
        return out;
    }
    // Reached when a successful parse has no display lines; the flag chooses between the warning
    // style and a plain grey hint.
    if (options.empty_warn)
        return QStringLiteral("<div style=\"") + _EMPTY_HINT_WARN + QStringLiteral("\">") +
               _escape(QStringLiteral("⚠️ ") + options.empty_hint) + QStringLiteral("</div>");
    return QStringLiteral("<div style=\"color:#6c757d;\">") + _escape(options.empty_hint) + QStringLiteral("</div>");
}

}  // namespace

QString _segment_content_html(const Json& formatted_results, const ContentOptions& options) {
    return content_html(formatted_results, options);
}

QString build_segment_group_html(const QString& customer_name, const Json& formatted_results,
                                 const Json& parsed_data, const GroupOptions& options) {
    const Json& items = item_list(parsed_data);
    // A value of another type counts as having lines here; content_html then rejects it with an
    // exception.
    const bool no_lines = formatted_results.is_null() || (formatted_results.is_array() && formatted_results.empty());
    // Success with no items and no lines warns even if the caller did not ask: [] with null lines
    // gets the warning frame, badge and hint.
    const bool empty_and_fine = options.success && items.empty() && no_lines;
    const bool warn = options.empty_warn || empty_and_fine;
    // A failed group shows 0 bets and 0.00 whatever its items hold, since their totals are not
    // read then.
    const auto [count, amount] = options.success ? _segment_stats(items) : std::pair<int, double>{0, 0.0};
    const QString header = header_html(customer_name, count, amount, options.unnamed_label,
                                       warn && options.success ? _BADGE_WARNING : _BADGE_SUCCESS);
    const QString content =
        content_html(formatted_results, {options.success, options.error, options.empty_hint, warn && options.success});
    return QStringLiteral("<div style=\"") + (warn ? _SEGMENT_GROUP_WARN : _SEGMENT_GROUP) + QStringLiteral("\">") +
           header + QStringLiteral("<div style=\"") + _SEGMENT_CONTENT + QStringLiteral("\">") + content +
           QStringLiteral("</div></div>");
}

QString wrap_preview_document(const QString& inner_html) {
    // inner_html is inserted as it stands, so callers must have escaped the text in it.
    return QStringLiteral("<body style=\"") + _BODY_STYLE + QStringLiteral("\">") + inner_html +
           QStringLiteral("</body>");
}

QString build_single_bet_preview_html(const QString& customer_name, const Json& formatted_results,
                                      const Json& parsed_data) {
    GroupOptions options;
    options.unnamed_label = UNSELECTED_BUYER_LABEL;
    return wrap_preview_document(QStringLiteral("<div>") +
                                 build_segment_group_html(customer_name, formatted_results, parsed_data, options) +
                                 QStringLiteral("</div>"));
}

QString build_multi_bet_preview_html(const Json& segments) {
    QString groups;
    // Both branches are references, so the segments are not copied.
    const Json& list = segments.is_null() ? empty_list() : segments;
    if (!list.is_array()) throw values::ValueError("preview segments are not a list");
    std::size_t built = 0, rest = 0;
    for (const Json& seg : list) {
        if (!seg.is_object()) throw values::ValueError("a preview segment is not a record: " + seg.dump());
        // Segments beyond the limit are still checked to be records and counted, but no HTML is
        // built for them: two more than PREVIEW_GROUPS give a rest of 2.
        if (built == PREVIEW_GROUPS) {
            ++rest;
            continue;
        }
        ++built;
        const Json& warn_value = values::get(seg, "empty_warn");
        const bool empty_warn = !warn_value.is_null() && values::truthy(warn_value);
        const std::optional<QString> error = optional_text(values::get(seg, "error"));
        // With empty_warn, the segment's error text serves as the hint. If it is missing or empty,
        // the next line falls back to the general hint, so the warning is not left blank.
        QString hint = empty_warn ? error.value_or(QString()) : MULTI_EMPTY_HINT;
        if (hint.isEmpty()) hint = MULTI_EMPTY_HINT;
        GroupOptions options;
        // A missing key is a success; a null one is not.
        options.success = !seg.contains("success") || values::truthy(seg.at("success"));
        options.error = error;
        options.empty_hint = hint;
        options.empty_warn = empty_warn;
        const Json& name = values::get(seg, "customer_name");
        // A null name becomes an empty string, for which the header shows the unnamed label and
        // the other icon.
        groups += build_segment_group_html(name.is_null() ? QString() : values::qtext_form(name),
                                           values::get(seg, "formatted_results"), values::get(seg, "parsed_data"),
                                           options);
    }
    if (rest > 0) groups += rest_line(rest);
    return wrap_preview_document(QStringLiteral("<div>") + groups + QStringLiteral("</div>"));
}

QString build_progress_preview_html(const QStringList& lines) {
    QStringList escaped;
    escaped.reserve(lines.size());
    // Escaped line by line before joining, so the "<br>" between them stays markup.
    for (const QString& line : lines) escaped << _escape(line);
    return wrap_preview_document(QStringLiteral("<div style=\"color:#6c757d;text-align:center;padding:12px 8px;\">") +
                                 escaped.join(QStringLiteral("<br>")) + QStringLiteral("</div>"));
}

}  // namespace bet_preview_html
