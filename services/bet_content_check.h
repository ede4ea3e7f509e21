// Review of bet text before it is submitted: finding the server's error
// fragments in text, error-prone keywords outside their exclusion phrases,
// the review blocks of a multi-buyer message with their hints, and the merge
// of the operator's corrections back into the text.
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/values.h"
#include "services/bet_keywords.h"
#include "services/multi_segment.h"

namespace bet_content_check {

using multi_segment::BetSegment;
using multi_segment::MultiSegmentParser;
using multi_segment::normalize_bet_newlines;

// ---- error fragments and error-prone keywords ---------------------------

// Removed or consumed in this order: the joined name before its parts.
const QStringList& _PLACE_PREFIXES();

struct LineClassify {
    QString scan_mode;  // "none", "full" or "body"
    QString prefix;     // "body": the buyer part up to and including its colon(s)
    QString body;       // "body": the bet text behind the prefix, trimmed

    bool operator==(const LineClassify&) const = default;
};

QString _strip_place_names(const QString& text);
// Positions in code points.
int _expand_match_start(const QString& content, int start);
bool _match_is_standalone(const QString& text, int start, int end);
bool text_contains_error_segment(const QString& text, const QString& segment);

QString mask_exclusion_phrases(const QString& line, const QStringList& exclusion_keywords);
QStringList match_error_prone_keywords_in_line(const QString& line, const QStringList& keywords,
                                               const QStringList& exclusion);
bool line_has_error_prone_keyword(const QString& line, const QStringList& keywords, const QStringList& exclusion);
QString replace_hit_keywords_in_line(const QString& line_text, const QStringList& keyword_list,
                                     const QString& replacement);

// `parser` is read only for its buyer tests; it is required (non-null)
// wherever the multi-buyer format is on.
LineClassify classify_multi_buyer_line_for_error_prone(const QString& original_line, const MultiSegmentParser& parser);
QString get_error_prone_scan_slice_for_line(const QString& raw_line, bool is_multi_buyer_format,
                                            const MultiSegmentParser* parser);
QString apply_error_prone_keyword_replace_to_line(const QString& trimmed_line, const QStringList& keywords,
                                                  const QString& replacement, bool is_multi_buyer_format,
                                                  const MultiSegmentParser* parser);
QString apply_error_prone_keyword_replace_to_multiline_block(const QString& block_text, const QStringList& keywords,
                                                             const QString& replacement, bool is_multi_buyer_format,
                                                             const MultiSegmentParser* parser);
QStringList collect_error_prone_keywords_in_multiline_block(const QString& block_text, const QStringList& keywords,
                                                            const QStringList& exclusion, bool is_multi_buyer_format,
                                                            const MultiSegmentParser* parser);
QStringList collect_error_prone_keywords_in_multiline_block(const QStringList& block_lines,
                                                            const QStringList& keywords,
                                                            const QStringList& exclusion, bool is_multi_buyer_format,
                                                            const MultiSegmentParser* parser);
// Note the argument order: the format flag comes before the exclusions.
std::vector<int> find_error_prone_line_indices(const QStringList& line_arr, const QStringList& keywords,
                                               bool is_multi_buyer_format, const QStringList& exclusion,
                                               const MultiSegmentParser* parser);

// ---- parse-issue hints and review spans ---------------------------------

inline constexpr const char* _PARSE_FAIL_DEFAULT = "下单内容解析失败，请检查格式";  // UTF-8

struct ParseIssueHint {
    QString kind;  // "warning" or "error"
    QString text;

    bool operator==(const ParseIssueHint&) const = default;
};

struct ParseIssueSpan {
    int start_line = 0;
    int end_line = 0;  // inclusive
    QString baseline_block;
    QString label;
    std::vector<ParseIssueHint> parse_hints;

    bool operator==(const ParseIssueSpan&) const = default;
};

// What the bet-entry screen keeps per buyer segment of its last multi-buyer
// parse. Null Json members read as missing.
struct SegmentResult {
    std::optional<BetSegment> segment;
    values::Json result;          // the segment's BetParseResult map
    values::Json results;         // its formatted_results (list of display lines)
    values::Json parsed_data;
    values::Json error_segments;  // list of fragments the server could not read
};

bool segment_result_has_parse_warning_or_error(const values::Json& results);
bool segment_result_has_parse_warning_or_error(const QStringList& results);
std::optional<ParseIssueHint> extract_parse_issue_hint(const QString& line);
std::optional<ParseIssueHint> extract_parse_issue_hint(const values::Json& line);
std::vector<ParseIssueHint> collect_deduped_parse_issue_hints(const values::Json& results_arr);
std::vector<ParseIssueHint> collect_deduped_parse_issue_hints(const QStringList& results_arr);

using LineSpan = std::pair<int, int>;  // first and last line, inclusive

int _char_offset_for_line(const QStringList& line_arr, int line_index);
std::optional<LineSpan> substring_to_inclusive_line_span(int sub_start, int sub_end_excl, const QStringList& line_arr);
std::optional<LineSpan> find_segment_line_span(const QStringList& line_arr, const QStringList& segment_lines,
                                               int start_from_line = 0);
std::optional<LineSpan> locate_segment_line_span(const QStringList& line_arr, const BetSegment& seg,
                                                 const QString& full_norm_text, int search_from_line = 0);
QStringList filter_error_segments_for_text(const values::Json& error_segments, const QString& text);

QStringList _segment_content_lines(const BetSegment& seg);
QString _segment_baseline(const BetSegment& seg);
std::optional<QString> _segment_customer_name(const BetSegment& seg);
QStringList _segment_formatted_results(const SegmentResult& sr);
std::optional<ParseIssueHint> _segment_parse_failure_hint(const SegmentResult& sr);

// `error_segments` is accepted and not read: each segment's fragments come
// from its own row.
std::vector<ParseIssueSpan> collect_multi_segment_review_spans(
    const QString& full_norm_text, const QStringList& line_arr, const std::vector<SegmentResult>* segment_results,
    const QStringList& keywords, const QStringList& exclusion, const MultiSegmentParser& parser,
    const values::Json& error_segments = values::Json(), const QString& content = QString());

// ---- review options and merge -------------------------------------------

struct SegmentEdit {
    int start_line;
    int end_line;  // inclusive
    QStringList new_lines;
};

struct ErrorProneReviewOptions {
    std::vector<int> merged_line_indices;
    std::map<int, bool> keyword_line_map;
    std::vector<ParseIssueSpan> parse_issue_segments;
    bool is_multi_buyer_format = false;
    std::map<int, QStringList> error_segment_line_map;
};

std::optional<ErrorProneReviewOptions> build_error_prone_review_options(
    const QString& content, const bet_keywords::BetKeywordsConfig& config, const MultiSegmentParser& parser,
    const std::vector<SegmentResult>* segment_results = nullptr, const values::Json& error_segments = values::Json());

// Edits refer to `line_arr` as passed in and are applied bottom-up. An edit
// that lies outside `line_arr`, runs backwards or overlaps one already
// applied is ignored.
QString merge_edited_bet_content(const QString& full_text, const QStringList& line_arr,
                                 const std::vector<SegmentEdit>& segment_edits,
                                 const std::map<int, QString>& keyword_values_by_mapped_index);

}  // namespace bet_content_check
