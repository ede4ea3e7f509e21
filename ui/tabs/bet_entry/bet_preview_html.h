// The HTML preview of a bet-text parse: one bordered group per buyer with
// the count and amount badges above the parse's display lines, plus the grey
// progress page of a running multi-buyer parse.
//
// Pure functions: no widgets, no font metrics, no shared mutable state. The
// bet-entry screen builds pages on its parse worker threads as well as on
// the GUI thread. Every input text is escaped before it enters a page.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace bet_preview_html {

using Json = nlohmann::ordered_json;

extern const QString _BODY_STYLE;
inline const QString _SEGMENT_GROUP = QStringLiteral(
    "border: 1px solid #dee2e6; border-radius: 4px; padding: 6px; background-color: #f8f9fa; margin-bottom: 5px;");
inline const QString _SEGMENT_GROUP_WARN = QStringLiteral(
    "border: 1px solid #ffc107; border-radius: 4px; padding: 6px; background-color: #fff8e1; margin-bottom: 5px;");
inline const QString _SEGMENT_CONTENT =
    QStringLiteral("background-color: white; border: 1px solid #e9ecef; border-radius: 3px; padding: 5px;");
inline const QString _BADGE_PRIMARY = QStringLiteral(
    "display: inline-block; background-color: #0d6efd; color: #ffffff; padding: 2px 6px; border-radius: 10px; "
    "margin-left: 3px;");
inline const QString _BADGE_SUCCESS = QStringLiteral(
    "display: inline-block; background-color: #198754; color: #ffffff; padding: 2px 6px; border-radius: 10px; "
    "margin-left: 3px;");
inline const QString _BADGE_WARNING = QStringLiteral(
    "display: inline-block; background-color: #ffc107; color: #212529; padding: 2px 6px; border-radius: 10px; "
    "margin-left: 3px;");
inline const QString _HK_COLOR = QStringLiteral("#2563eb");
inline const QString _MO_COLOR = QStringLiteral("#15803d");
inline const QString _EMPTY_HINT_WARN =
    QStringLiteral("color:#856404;background-color:#fff3cd;padding:8px;border-radius:4px;");

// Lines a group shows (the rest counted under them as "另有 N 项未显示"), and
// code points a line shows: a page of 100,000 lines or a line of a megabyte
// takes the preview seconds to lay out.
inline constexpr int PREVIEW_LINES = 100;
inline constexpr int PREVIEW_LINE_CHARS = 1000;
// Groups a multi-buyer page shows.
inline constexpr int PREVIEW_GROUPS = 100;
// Code points a group's header shows of its buyer's name (two lines of its title cell).
inline constexpr int PREVIEW_NAME_CHARS = 24;

inline const QString UNNAMED_SEGMENT_LABEL = QStringLiteral("未指定买家");
inline const QString UNSELECTED_BUYER_LABEL = QStringLiteral("未选择买家");
inline const QString DEFAULT_EMPTY_HINT = QStringLiteral("未能识别有效的下单信息");
inline const QString MULTI_EMPTY_HINT = QStringLiteral("该分段未能识别有效的下单信息");

// Inputs: `formatted_results` is a list of texts (null counts as empty),
// `parsed_data` a list of ParsedBetLine records (only `total` is read).
// A display line that is no text, an item that is no record or a `total`
// that is no number throws values::ValueError: no partial page is built.

struct GroupOptions {
    bool success = true;
    std::optional<QString> error{};
    QString unnamed_label = UNNAMED_SEGMENT_LABEL;
    QString empty_hint = DEFAULT_EMPTY_HINT;
    bool empty_warn = false;
};

// Single buyer: the screen passes the selected buyer's name or "未选择买家".
QString build_single_bet_preview_html(const QString& customer_name, const Json& formatted_results,
                                      const Json& parsed_data);
// One group per PreviewSegment record (customer_name, formatted_results,
// parsed_data, success, error, empty_warn), in the order given.
QString build_multi_bet_preview_html(const Json& segments);
// Grey centred lines of a running multi-buyer parse.
QString build_progress_preview_html(const QStringList& lines);

QString build_segment_group_html(const QString& customer_name, const Json& formatted_results,
                                 const Json& parsed_data, const GroupOptions& options = {});
QString wrap_preview_document(const QString& inner_html);

QString _escape(const QString& text);
QString _color_lottery_types(const QString& escaped);
QString _format_output_line(const QString& line);
// (number of items, sum of their totals)
std::pair<int, double> _segment_stats(const Json& parsed_data);
QString _segment_header_html(const QString& customer_name, int segment_count, double segment_amount,
                             const QString& unnamed_label = UNNAMED_SEGMENT_LABEL);

struct ContentOptions {
    bool success = true;
    std::optional<QString> error{};
    QString empty_hint = DEFAULT_EMPTY_HINT;
    bool empty_warn = false;
};
QString _segment_content_html(const Json& formatted_results, const ContentOptions& options = {});

}  // namespace bet_preview_html
