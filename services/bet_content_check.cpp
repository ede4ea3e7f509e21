/*
 * Picks out the parts of a message that call for a second look (error-prone keywords, error
 * fragments, warning and failure results) and merges edited lines back into the text.
 * build_error_prone_review_options normalizes and splits the text and lets the parser's
 * has_multi_customers choose the path: one path locates each segment among the lines and gathers
 * its hints into spans, the other collects the indices of single lines with keyword hits. On both
 * paths keywords are searched only in the slice a line yields after classification, with exclusion
 * phrases blanked out. Offsets into Points count code points while QString offsets count UTF-16
 * units, so the two must not be mixed. Apart from constant tables and compiled patterns, nothing
 * is kept between calls; a parser may be null only where the single-buyer format is asked for.
 */
#include "services/bet_content_check.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "services/unicode_text.h"

namespace bet_content_check {

using unicode_text::Points;
using unicode_text::PointsView;
using unicode_text::trim;

namespace {

const QChar kColon(u':');

// Accepts the ASCII colon and the full-width one (U+FF1A), since both can follow a name in a line.
bool is_colon(QChar c) { return c == kColon || c == QChar(u'\uFF1A'); }

// Text of a list item: null as the empty text, a text as it is, any other
// value its text form.
QString item_text(const values::Json& v) {
    if (v.is_null()) return QString();
    if (v.is_string()) return values::q(v.get<std::string>());
    return values::qtext_form(v);
}

// Keeps one entry per array item, so a null item still takes its place as an empty text; anything
// but an array gives an empty list.
QStringList json_texts(const values::Json& list) {
    QStringList out;
    if (!list.is_array()) return out;
    for (const auto& item : list) out.push_back(item_text(item));
    return out;
}

// An empty text also returns true, and classify_multi_buyer_line_for_error_prone relies on that
// before it reads the first character of a line.
bool only_colons_and_space(const QString& s) {
    for (QChar c : s)
        if (!is_colon(c) && !c.isSpace()) return false;
    return true;
}

// Drops empty words, which a search would find at every position. Size is in code points, and the
// stable sort leaves words of equal length in list order.
std::vector<Points> nonempty_sorted_longest_first(const QStringList& words, bool trim_items) {
    std::vector<Points> out;
    for (const QString& w : words) {
        const QString x = trim_items ? trim(w) : w;
        if (!x.isEmpty()) out.push_back(unicode_text::points(x));
    }
    std::stable_sort(out.begin(), out.end(), [](const Points& a, const Points& b) { return a.size() > b.size(); });
    return out;
}

// Turns the optional pointer into a reference at the point where the multi-buyer format really
// needs it, so single-buyer callers may pass null.
const MultiSegmentParser& require(const MultiSegmentParser* parser) {
    if (!parser) throw std::invalid_argument("the multi-buyer format needs the message's parser");
    return *parser;
}

// Holds the inside of a character class without its brackets; the patterns below add the brackets
// themselves.
const QString& ws_class() {
    static const QString c = QString::fromLatin1(unicode_text::kSpaceClass);
    return c;
}

// Anchored patterns; compiled once per thread.
const QRegularExpression& re_warning_marker() {
    thread_local const QRegularExpression re =
        unicode_text::regex(QStringLiteral("\\A\\x{26A0}\\x{FE0F}[") + ws_class() + QStringLiteral("]*"));
    return re;
}
const QRegularExpression& re_hint_prefix() {
    thread_local const QRegularExpression re = unicode_text::regex(
        QStringLiteral("\\A提示[") + ws_class() + QStringLiteral("]*[:：][") + ws_class() + QStringLiteral("]*"));
    return re;
}
const QRegularExpression& re_failure_prefix() {
    thread_local const QRegularExpression re = unicode_text::regex(
        QStringLiteral("\\A\\x{274C}[") + ws_class() + QStringLiteral("]*处理失败[") + ws_class() +
        QStringLiteral("]*[:：][") + ws_class() + QStringLiteral("]*"));
    return re;
}
const QRegularExpression& re_leading_quote() {
    // Matches a quoted piece at the very start together with the blanks after it, so that `"abc"
    // reason` leaves `reason`. The closing quote is optional, so a quote that is never closed is
    // matched too.
    thread_local const QRegularExpression re =
        unicode_text::regex(QStringLiteral(R"re(\A"([^"]|\\")*"?[)re") + ws_class() + QStringLiteral("]*"));
    return re;
}

// Cuts out just the first match. The patterns passed in are anchored with \A, so in practice this
// strips a prefix or returns the text unchanged.
QString remove_first(const QString& s, const QRegularExpression& re) {
    const QRegularExpressionMatch m = re.match(s);
    if (!m.hasMatch()) return s;
    return s.left(m.capturedStart()) + s.mid(m.capturedEnd());
}

const QString& warning_marker() {
    // Two code points: the sign and its variation selector. A bare U+26A0 without the selector
    // does not count as a marker.
    static const QString m = QStringLiteral("\u26A0\uFE0F");
    return m;
}
const QString& error_marker() {
    static const QString m = QStringLiteral("\u274C");
    return m;
}

// Both ends are inclusive, hence the + 1: start 2 and end 4 join three lines.
QString join_lines(const QStringList& line_arr, int start, int end) {
    return line_arr.mid(start, end - start + 1).join(u'\n');
}

}  // namespace

// ---- error fragments -----------------------------------------------------

const QStringList& _PLACE_PREFIXES() {
    // The compound name stands first, so it is tried as one unit before either of its halves.
    static const QStringList names = {QStringLiteral("香港澳门"), QStringLiteral("澳门"), QStringLiteral("香港")};
    return names;
}

// Removes the names wherever they stand, not just in front: "澳门12香港" becomes "12". A text made up
// of names alone comes back empty, which callers must check for.
QString _strip_place_names(const QString& text) {
    QString out = text;
    for (const QString& name : _PLACE_PREFIXES()) out.remove(name);
    return trim(out);
}

namespace {
// Walks left from idx over place names that stand directly before it, as many as follow one
// another, and returns the new start. With "澳门香港12" and idx 4 it goes to 2 and then to 0. Each
// round lowers idx by the length of a non-empty name, so the loop ends.
std::size_t expand_match_start(PointsView content, std::size_t idx) {
    static const std::vector<Points> names = [] {
        std::vector<Points> v;
        for (const QString& n : _PLACE_PREFIXES()) v.push_back(unicode_text::points(n));
        return v;
    }();
    while (idx > 0) {
        bool moved = false;
        for (const Points& name : names) {
            const std::size_t n = name.size();
            if (idx >= n && content.substr(idx - n, n) == name) {
                idx -= n;
                moved = true;
                break;
            }
        }
        if (!moved) break;
    }
    return idx;
}

// Tells whether the range [start, end) is free of digits on both sides, so that "12" inside "312"
// or "125" is not taken for the number 12. The edges of the text count as free.
bool match_is_standalone(PointsView text, std::size_t start, std::size_t end) {
    if (start > 0 && start <= text.size() && unicode_text::is_numeric_digit(text[start - 1])) return false;
    if (end < text.size() && unicode_text::is_numeric_digit(text[end])) return false;
    return true;
}
}  // namespace

int _expand_match_start(const QString& content, int start) {
    const Points c = unicode_text::points(content);
    const std::size_t idx = start < 0 ? 0 : static_cast<std::size_t>(start);
    // A start past the end would make the substr call in the walk throw, so it is handed back
    // unchanged; a negative start has already become 0.
    if (idx > c.size()) return static_cast<int>(idx);  // nothing in front of it to walk over
    return static_cast<int>(expand_match_start(c, idx));
}

// The signed counterpart of match_is_standalone: a negative start or end simply has no neighbour
// to test on that side, and the bounds are checked before each access.
bool _match_is_standalone(const QString& text, int start, int end) {
    const Points t = unicode_text::points(text);
    const std::size_t size = t.size();
    if (start > 0 && static_cast<std::size_t>(start) <= size && unicode_text::is_numeric_digit(t[start - 1]))
        return false;
    if (end >= 0 && static_cast<std::size_t>(end) < size && unicode_text::is_numeric_digit(t[end])) return false;
    return true;
}

// Looks for the fragment in two passes: first as written, then with place names removed from it,
// so that "澳门12" is also found in "香港12". A fragment of digits alone must stand free in either
// pass, while other fragments match as plain substrings.
bool text_contains_error_segment(const QString& text, const QString& segment) {
    const QString frag_q = trim(segment);
    if (frag_q.isEmpty() || text.isEmpty()) return false;
    const Points t = unicode_text::points(text);
    const Points frag = unicode_text::points(frag_q);
    const bool frag_digits = unicode_text::all_numeric_digits(frag);

    // Steps on by one code point after a rejected hit so that later and overlapping ones get their
    // turn: in "312 12" the "12" at 1 fails because of the 3 before it, and the one at 4 succeeds.
    for (std::size_t s = t.find(frag); s != Points::npos; s = t.find(frag, s + 1)) {
        if (!frag_digits || match_is_standalone(t, s, s + frag.size())) return true;
    }

    const QString strip_q = _strip_place_names(frag_q);
    // If no place name was removed, a second pass would only repeat the first; if nothing is left,
    // there is nothing to search for.
    if (strip_q.isEmpty() || strip_q == frag_q) return false;
    const Points strip = unicode_text::points(strip_q);
    const bool strip_digits = unicode_text::all_numeric_digits(strip);
    for (std::size_t s = t.find(strip); s != Points::npos; s = t.find(strip, s + 1)) {
        const std::size_t end = s + strip.size();
        // The hit is widened over the place names before it, so the digit test looks at what
        // precedes the name. In "5澳门12" the bare "12" starts at 3, the widened range starts at 1,
        // and the 5 in front of it rules the hit out.
        const std::size_t real = expand_match_start(t, s);
        const QString slice = unicode_text::from_points(PointsView(t).substr(real, end - real));
        if (_strip_place_names(slice) != strip_q) continue;
        if (strip_digits && !match_is_standalone(t, real, end)) continue;
        return true;
    }
    return false;
}

// ---- error-prone keywords ------------------------------------------------

QString mask_exclusion_phrases(const QString& line, const QStringList& exclusion_keywords) {
    const std::vector<Points> phrases = nonempty_sorted_longest_first(exclusion_keywords, true);
    if (phrases.empty()) return line;
    Points out = unicode_text::points(line);
    // Longer phrases go first: with "AB" and "ABC" on "ABCD" the result keeps just "D", whereas
    // taking "AB" first would break up "ABC" and leave its "C" open to a keyword match. The
    // phrases are non-empty, which is what makes the inner search advance.
    for (const Points& p : phrases) {
        std::size_t pos = out.find(p);
        while (pos != Points::npos) {
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(pos),
                      out.begin() + static_cast<std::ptrdiff_t>(pos + p.size()), U' ');
            pos = out.find(p, pos + p.size());
        }
    }
    return unicode_text::from_points(out);
}

// Returns the keywords found outside exclusion phrases, in the order of the keyword list rather
// than of their place in the line, each one once.
QStringList match_error_prone_keywords_in_line(const QString& line, const QStringList& keywords,
                                               const QStringList& exclusion) {
    QStringList taken;
    if (keywords.isEmpty()) return taken;
    const QString masked = mask_exclusion_phrases(line, exclusion);
    for (const QString& kw : keywords) {
        // An empty keyword has to be skipped here because contains() is true for an empty text in
        // any line.
        if (kw.isEmpty() || taken.contains(kw)) continue;
        // Substring tests on well-formed UTF-16 agree with code points.
        if (masked.contains(kw)) taken.push_back(kw);
    }
    return taken;
}

bool line_has_error_prone_keyword(const QString& line, const QStringList& keywords, const QStringList& exclusion) {
    return !match_error_prone_keywords_in_line(line, keywords, exclusion).isEmpty();
}

// Replaces the keywords one after another, each working on the result of the one before. No
// exclusion list is consulted here, unlike in the matching functions.
QString replace_hit_keywords_in_line(const QString& line_text, const QStringList& keyword_list,
                                     const QString& replacement) {
    QStringList kws;
    for (const QString& k : keyword_list)
        if (!k.isEmpty()) kws.push_back(k);
    // Longest first, so that a keyword inside another does not spoil it: with "A" and "AB" on "AB"
    // the whole text becomes one replacement instead of a replacement followed by "B".
    std::stable_sort(kws.begin(), kws.end(), [](const QString& a, const QString& b) {
        return unicode_text::length(a) > unicode_text::length(b);
    });
    QString out = line_text;
    for (const QString& k : kws) out.replace(k, replacement);
    return out;
}

// Decides how much of a line counts as bet text. The result is "none" (nothing to scan), "full"
// (the whole line) or "body" (only the part after a customer prefix, with that prefix returned
// separately so that it can be put back). The tests run from special shapes to the general one and
// the first that fits wins, so their order is part of the result.
LineClassify classify_multi_buyer_line_for_error_prone(const QString& original_line, const MultiSegmentParser& parser) {
    static const QString kNone = QStringLiteral("none");
    static const QString kFull = QStringLiteral("full");
    static const QString kBody = QStringLiteral("body");

    QString line = trim(original_line);
    if (line.isEmpty()) return {kNone, {}, {}};

    // From here on the promoted text replaces the line, so the prefix and body returned further
    // down are cut from it and not from original_line.
    const QString promoted = trim(multi_segment::promote_datetime_separators(line));
    if (promoted != line) {
        // An empty promoted text ends here as well, so line.front() below has a character to read.
        if (only_colons_and_space(promoted)) return {kNone, {}, {}};
        line = promoted;
    }
    // A leading colon leaves no room for a name in front of it, so there is no prefix to split
    // off.
    if (is_colon(line.front())) return {kFull, {}, {}};

    const QString id_line = parser._filter_line_for_id(line);
    if (id_line.isEmpty()) return {kNone, {}, {}};

    if (auto run = multi_segment::find_adjacent_colon_run(line)) {
        const Points lp = unicode_text::points(line);
        // The end of the run is an index into code points, so both cuts are made on Points;
        // QString::left would drift after any character outside the basic plane.
        const std::size_t run_end = static_cast<std::size_t>(run->second);
        const QString tail = unicode_text::from_points(PointsView(lp).substr(run_end));
        if (multi_segment::after_colon_run_is_bet_body(tail))
            return {kBody, unicode_text::from_points(PointsView(lp).substr(0, run_end)), trim(tail)};
    }
    // The whole line becomes the prefix and the body stays empty, so the scan finds nothing and a
    // replacement leaves the name as it is.
    if (multi_segment::is_trailing_colons_only_customer_line(line)) return {kBody, line, {}};
    if (!multi_segment::line_has_colon(id_line)) return {kFull, {}, {}};

    const QString id_ascii = multi_segment::normalize_colons_to_ascii(id_line);
    // The candidate name is read from the filtered id_line, while prefix and body below are cut
    // from line itself, so what the filter does to the text never reaches the output.
    const QString cand = trim(id_ascii.left(id_ascii.indexOf(kColon)));

    // A full-width colon is one UTF-16 unit like ":", so indices agree.
    const QString line_ascii = multi_segment::normalize_colons_to_ascii(line);
    const qsizetype p = line_ascii.indexOf(kColon);
    const QString body = p < 0 ? QString() : trim(line_ascii.mid(p + 1));
    // Cut from line and not from its ASCII form, so the prefix keeps the colon as typed: "A：12"
    // gives p = 1, prefix "A：" and body "12".
    const QString prefix = p < 0 ? QString() : line.left(p + 1);

    const long long v = unicode_text::decimal_value_capped(cand, 100);  // -1 unless all Nd digits
    // A number from 1 to 49 before the colon is read as part of the bet and not as a name, so
    // "07:..." is scanned in full while "50:..." goes on to the name tests. This comes before the
    // parser's tests and so overrules them.
    if (v >= 1 && v <= 49) return {kFull, {}, {}};
    // Returns the same as the last line of the function; it matters for a name that the next test
    // would also catch, because a real customer then keeps its prefix.
    if (parser._is_real_customer(cand)) return {kBody, prefix, body};
    if (parser._check_system_keyword(cand) || parser._check_buyer_ignore(cand)) return {kFull, {}, {}};
    return {kBody, prefix, body};
}

// Gives the text in which keywords are searched. An empty result means there is nothing to scan in
// this line. In the multi-buyer format a null parser throws std::invalid_argument, even for a
// blank line.
QString get_error_prone_scan_slice_for_line(const QString& raw_line, bool is_multi_buyer_format,
                                            const MultiSegmentParser* parser) {
    const QString t = trim(raw_line);
    if (!is_multi_buyer_format) return t;
    const LineClassify c = classify_multi_buyer_line_for_error_prone(t, require(parser));
    if (c.scan_mode == QLatin1String("none")) return QString();
    if (c.scan_mode == QLatin1String("full")) return t;
    return c.body;
}

// Replaces keywords while leaving a customer prefix untouched. The prefix is glued straight to the
// trimmed body, so blanks after the colon are not kept.
QString apply_error_prone_keyword_replace_to_line(const QString& trimmed_line, const QStringList& keywords,
                                                  const QString& replacement, bool is_multi_buyer_format,
                                                  const MultiSegmentParser* parser) {
    const QString t = trim(trimmed_line);
    if (!is_multi_buyer_format) return replace_hit_keywords_in_line(t, keywords, replacement);
    const LineClassify c = classify_multi_buyer_line_for_error_prone(t, require(parser));
    // Unlike the scan, this treats "none" like "full": the replacement then runs over the whole
    // trimmed line.
    if (c.scan_mode != QLatin1String("body")) return replace_hit_keywords_in_line(t, keywords, replacement);
    return c.prefix + replace_hit_keywords_in_line(c.body, keywords, replacement);
}

// Works line by line and keeps blank lines, so the number of lines after newline normalization
// does not change. The result is joined with "\n" whatever breaks came in.
QString apply_error_prone_keyword_replace_to_multiline_block(const QString& block_text, const QStringList& keywords,
                                                             const QString& replacement, bool is_multi_buyer_format,
                                                             const MultiSegmentParser* parser) {
    const QStringList lines = normalize_bet_newlines(block_text).split(u'\n');
    QStringList out;
    out.reserve(lines.size());
    for (const QString& l : lines)
        out.push_back(apply_error_prone_keyword_replace_to_line(l, keywords, replacement, is_multi_buyer_format, parser));
    return out.join(u'\n');
}

// Collects each keyword once for the whole block, ordered by the line in which it first turns up
// and, within a line, by the keyword list.
QStringList collect_error_prone_keywords_in_multiline_block(const QString& block_text, const QStringList& keywords,
                                                            const QStringList& exclusion, bool is_multi_buyer_format,
                                                            const MultiSegmentParser* parser) {
    QStringList seen;
    const QStringList lines = normalize_bet_newlines(block_text).split(u'\n');
    for (const QString& l : lines) {
        const QString slice = get_error_prone_scan_slice_for_line(l, is_multi_buyer_format, parser);
        for (const QString& kw : match_error_prone_keywords_in_line(slice, keywords, exclusion))
            if (!seen.contains(kw)) seen.push_back(kw);
    }
    return seen;
}

QStringList collect_error_prone_keywords_in_multiline_block(const QStringList& block_lines,
                                                            const QStringList& keywords,
                                                            const QStringList& exclusion, bool is_multi_buyer_format,
                                                            const MultiSegmentParser* parser) {
    return collect_error_prone_keywords_in_multiline_block(block_lines.join(u'\n'), keywords, exclusion,
                                                           is_multi_buyer_format, parser);
}

// The returned indices refer to line_arr, start at 0 and rise strictly, with one entry per line
// however many keywords it contains.
std::vector<int> find_error_prone_line_indices(const QStringList& line_arr, const QStringList& keywords,
                                               bool is_multi_buyer_format, const QStringList& exclusion,
                                               const MultiSegmentParser* parser) {
    std::vector<int> out;
    for (qsizetype i = 0; i < line_arr.size(); ++i) {
        const QString slice = get_error_prone_scan_slice_for_line(line_arr[i], is_multi_buyer_format, parser);
        if (!slice.isEmpty() && line_has_error_prone_keyword(slice, keywords, exclusion))
            out.push_back(static_cast<int>(i));
    }
    return out;
}

// ---- parse-issue hints -----------------------------------------------------

bool segment_result_has_parse_warning_or_error(const QStringList& results) {
    for (const QString& s : results)
        if (s.startsWith(error_marker()) || s.startsWith(warning_marker())) return true;
    return false;
}

bool segment_result_has_parse_warning_or_error(const values::Json& results) {
    return segment_result_has_parse_warning_or_error(json_texts(results));
}

// Reduces a result line to its reason. The text after the last " - " is taken, so "⚠️ 提示：A - B"
// gives a warning with text "B". A warning without the separator keeps all that follows the marker
// and the 提示 prefix. Lines without either marker give nullopt.
std::optional<ParseIssueHint> extract_parse_issue_hint(const QString& line) {
    const QString s = trim(line);
    if (s.isEmpty()) return std::nullopt;
    static const QString kSep = QStringLiteral(" - ");
    if (s.startsWith(warning_marker())) {
        QString rest = trim(remove_first(s, re_warning_marker()));
        rest = trim(remove_first(rest, re_hint_prefix()));
        const qsizetype at = rest.lastIndexOf(kSep);
        const QString text = at >= 0 ? trim(rest.mid(at + kSep.size())) : rest;
        return ParseIssueHint{QStringLiteral("warning"), text};
    }
    if (!s.startsWith(error_marker())) return std::nullopt;
    // Marker and failure prefix are removed as one unit; if that prefix is absent, the text keeps
    // its marker.
    const QString tail = remove_first(s, re_failure_prefix());
    const qsizetype at = tail.lastIndexOf(kSep);
    if (at >= 0) return ParseIssueHint{QStringLiteral("error"), trim(tail.mid(at + kSep.size()))};
    // Without a separator the quoted input at the start is dropped and the rest is the reason. If
    // the quote was all there was, the text falls back to tail, so the hint is not left empty.
    const QString rest = trim(remove_first(tail, re_leading_quote()));
    return ParseIssueHint{QStringLiteral("error"), rest.isEmpty() ? tail : rest};
}

// A value that is not truthy is read as an empty line and so gives nullopt instead of its text
// form.
std::optional<ParseIssueHint> extract_parse_issue_hint(const values::Json& line) {
    return extract_parse_issue_hint(values::truthy(line) ? item_text(line) : QString());
}

// Keeps the first of each pair of kind and text, in input order. Hints without text, such as one
// from a bare warning marker, are dropped.
std::vector<ParseIssueHint> collect_deduped_parse_issue_hints(const QStringList& results_arr) {
    std::vector<ParseIssueHint> out;
    std::set<QString> keys;
    for (const QString& item : results_arr) {
        const auto hint = extract_parse_issue_hint(item);
        if (!hint || hint->text.isEmpty()) continue;
        // The NUL keeps kind and text apart in the key. The same text as a warning and as an error
        // therefore counts as two hints.
        const QString key = hint->kind + QChar(u'\0') + hint->text;
        if (keys.insert(key).second) out.push_back(*hint);
    }
    return out;
}

std::vector<ParseIssueHint> collect_deduped_parse_issue_hints(const values::Json& results_arr) {
    QStringList items;
    if (results_arr.is_array())
        for (const auto& item : results_arr) items.push_back(values::truthy(item) ? item_text(item) : QString());
    return collect_deduped_parse_issue_hints(items);
}

// ---- line arithmetic ---------------------------------------------------------

int _char_offset_for_line(const QStringList& line_arr, int line_index) {
    if (line_index <= 0) return 0;
    const qsizetype upto = std::min<qsizetype>(line_index, line_arr.size());
    qsizetype total = 0;
    for (qsizetype i = 0; i < upto; ++i) total += unicode_text::length(line_arr[i]) + 1;
    return static_cast<int>(total);
}

std::optional<LineSpan> substring_to_inclusive_line_span(int sub_start, int sub_end_excl,
                                                         const QStringList& line_arr) {
    long long pos = 0;
    int first = -1, last = -1;
    for (qsizetype k = 0; k < line_arr.size(); ++k) {
        const long long s = pos;
        const long long e = s + unicode_text::length(line_arr[k]);
        if (sub_start <= e && sub_end_excl > s) {
            if (first < 0) first = static_cast<int>(k);
            last = static_cast<int>(k);
        }
        pos = e + 1;
    }
    if (first < 0) return std::nullopt;
    return LineSpan{first, last};
}

// Looks for the segment as a run of equal trimmed lines, passing over blank lines on both sides:
// {"a", "b"} is found in {"a", "", "b"} as {0, 2}. A segment of blank lines alone gives nullopt.
std::optional<LineSpan> find_segment_line_span(const QStringList& line_arr, const QStringList& segment_lines,
                                               int start_from_line) {
    QStringList targets;
    for (const QString& l : segment_lines) {
        const QString t = trim(l);
        if (!t.isEmpty()) targets.push_back(t);
    }
    if (targets.isEmpty()) return std::nullopt;
    qsizetype ti = 0;
    int first = -1, last = -1;
    for (qsizetype li = std::max(start_from_line, 0); li < line_arr.size(); ++li) {
        const QString stripped = trim(line_arr[li]);
        if (stripped.isEmpty()) continue;
        if (stripped == targets[ti]) {
            if (first < 0) first = static_cast<int>(li);
            last = static_cast<int>(li);
            if (++ti == targets.size()) return LineSpan{first, last};
        } else if (first >= 0) {
            // Once the first target has matched, a differing non-blank line ends the search
            // instead of starting a new one further down; locate_in then turns to its text search.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The line list takes precedence and content is split only when that list is empty. A blank
// content gives no lines at all rather than one empty line.
QStringList _segment_content_lines(const BetSegment& seg) {
    if (!seg.lines.isEmpty()) return seg.lines;
    if (trim(seg.content).isEmpty()) return {};
    return normalize_bet_newlines(seg.content).split(u'\n');
}

QString _segment_baseline(const BetSegment& seg) {
    if (!seg.lines.isEmpty()) return seg.lines.join(u'\n');
    return seg.content;
}

std::optional<QString> _segment_customer_name(const BetSegment& seg) { return seg.customer_name; }

namespace {

// The full text in code points with the start of every line, built once per
// review so that the text search of each segment does not convert and
// measure the whole text again.
struct TextIndex {
    Points text;
    std::vector<long long> start;
    std::vector<long long> end;  // position of each line's break

    TextIndex(const QString& full_norm_text, const QStringList& line_arr) : text(unicode_text::points(full_norm_text)) {
        long long pos = 0;
        start.reserve(static_cast<std::size_t>(line_arr.size()));
        end.reserve(static_cast<std::size_t>(line_arr.size()));
        for (const QString& l : line_arr) {
            start.push_back(pos);
            end.push_back(pos + unicode_text::length(l));
            pos = end.back() + 1;
        }
    }
    // Same result as _char_offset_for_line, read from the table: an index past the last line gives
    // the position just behind the whole text.
    long long offset_for_line(int i) const {
        if (i <= 0 || start.empty()) return 0;
        if (static_cast<std::size_t>(i) >= start.size()) return end.back() + 1;
        return start[static_cast<std::size_t>(i)];
    }
    // Gives the lines that substring_to_inclusive_line_span would, but uses a binary search for
    // the first line whose break is at or after sub_start, then walks on while lines start before
    // the end of the range.
    std::optional<LineSpan> span(long long sub_start, long long sub_end_excl) const {
        // Line ends rise strictly, so the lines that belong form one run.
        std::size_t k = static_cast<std::size_t>(std::lower_bound(end.begin(), end.end(), sub_start) - end.begin());
        int first = -1, last = -1;
        for (; k < start.size() && sub_end_excl > start[k]; ++k) {
            if (first < 0) first = static_cast<int>(k);
            last = static_cast<int>(k);
        }
        if (first < 0) return std::nullopt;
        return LineSpan{first, last};
    }
};

// Tries the line comparison first because it tolerates changed indentation and blank lines, then
// searches for the trimmed segment text. That second way also finds text that begins or ends
// inside a line.
std::optional<LineSpan> locate_in(const QStringList& line_arr, const BetSegment& seg, const TextIndex& index,
                                  int search_from_line) {
    const QStringList lines = _segment_content_lines(seg);
    if (!lines.isEmpty()) {
        if (auto r = find_segment_line_span(line_arr, lines, search_from_line)) return r;
    }
    const QString baseline_q = trim(_segment_baseline(seg));
    if (baseline_q.isEmpty()) return std::nullopt;
    const Points baseline = unicode_text::points(baseline_q);
    const std::size_t from = static_cast<std::size_t>(index.offset_for_line(search_from_line));
    std::size_t pos = unicode_text::find_from(index.text, baseline, from);
    // Starts over from the top when nothing follows search_from_line, so a segment that comes out
    // of order is still found; the span may then lie before the requested line.
    if (pos == Points::npos) pos = index.text.find(baseline);
    if (pos == Points::npos) return std::nullopt;
    return index.span(static_cast<long long>(pos), static_cast<long long>(pos + baseline.size()));
}

}  // namespace

// Builds the index anew on every call. A loop over many segments should share one TextIndex
// through locate_in, as collect_multi_segment_review_spans does.
std::optional<LineSpan> locate_segment_line_span(const QStringList& line_arr, const BetSegment& seg,
                                                 const QString& full_norm_text, int search_from_line) {
    return locate_in(line_arr, seg, TextIndex(full_norm_text, line_arr), search_from_line);
}

// Returns the trimmed fragments that really occur in the text, without duplicates and in input
// order; input that is not an array gives none.
QStringList filter_error_segments_for_text(const values::Json& error_segments, const QString& text) {
    QStringList out;
    if (!error_segments.is_array()) return out;
    for (const auto& item : error_segments) {
        const QString f = trim(item_text(item));
        if (f.isEmpty() || out.contains(f)) continue;
        if (text_contains_error_segment(text, f)) out.push_back(f);
    }
    return out;
}

QStringList _segment_formatted_results(const SegmentResult& sr) {
    const values::Json* list = nullptr;
    // A non-empty results array wins; formatted_results is read just when that array is empty or
    // absent. Blank entries are dropped, the others keep their blanks.
    if (sr.results.is_array() && !sr.results.empty())
        list = &sr.results;
    else if (sr.result.is_object())
        list = &values::get(sr.result, "formatted_results");
    QStringList out;
    if (!list || !list->is_array()) return out;
    for (const auto& item : *list) {
        const QString s = item_text(item);
        if (!trim(s).isEmpty()) out.push_back(s);
    }
    return out;
}

// A result object decides by its success flag, and a failed one supplies its own error text or, if
// that is blank, the default. Without such an object the segment counts as failed only if it has
// no formatted results either.
std::optional<ParseIssueHint> _segment_parse_failure_hint(const SegmentResult& sr) {
    const QString fallback = QString::fromUtf8(_PARSE_FAIL_DEFAULT);
    if (sr.result.is_object()) {
        if (values::truthy_at(sr.result, "success")) return std::nullopt;
        const QString err = trim(item_text(values::get(sr.result, "error")));
        return ParseIssueHint{QStringLiteral("error"), err.isEmpty() ? fallback : err};
    }
    if (!_segment_formatted_results(sr).isEmpty()) return std::nullopt;
    return ParseIssueHint{QStringLiteral("error"), fallback};
}

// ---- review spans --------------------------------------------------------------

std::vector<ParseIssueSpan> collect_multi_segment_review_spans(const QString& full_norm_text,
                                                               const QStringList& line_arr,
                                                               const std::vector<SegmentResult>* segment_results,
                                                               const QStringList& keywords,
                                                               const QStringList& exclusion,
                                                               const MultiSegmentParser& parser,
                                                               const values::Json& /*error_segments*/,
                                                               const QString& content) {
    // Works on a copy of the given rows. If there are none, the segments are parsed from content,
    // and those rows carry no results of their own.
    std::vector<SegmentResult> rows;
    if (segment_results) rows = *segment_results;
    if (rows.empty() && !trim(content).isEmpty()) {
        for (BetSegment& seg : parser.handle(trim(content)).segments) {
            SegmentResult row;
            row.segment = std::move(seg);
            row.results = values::Json::array();
            rows.push_back(std::move(row));
        }
    }

    const TextIndex index(full_norm_text, line_arr);
    std::vector<ParseIssueSpan> spans;
    std::set<LineSpan> taken;
    int search = 0;
    for (const SegmentResult& row : rows) {
        if (!row.segment) continue;
        const BetSegment& seg = *row.segment;
        const auto range = locate_in(line_arr, seg, index, search);
        if (!range) continue;
        int start = range->first;
        const int end = range->second;
        // Skips a range that already has a span before any hints are gathered, so the later
        // segment with the same lines adds nothing.
        if (taken.count({start, end})) {
            search = end + 1;
            continue;
        }

        std::vector<ParseIssueHint> hints;
        const QStringList lines = _segment_formatted_results(row);
        if (segment_result_has_parse_warning_or_error(lines)) {
            for (ParseIssueHint& h : collect_deduped_parse_issue_hints(lines)) hints.push_back(std::move(h));
        }
        QString block = join_lines(line_arr, start, end);
        // Runs on the block before the name line is added below, so a keyword inside that heading
        // does not raise a hint.
        if (!keywords.isEmpty()) {
            const QStringList kws = collect_error_prone_keywords_in_multiline_block(block, keywords, exclusion, true,
                                                                                    &parser);
            if (!kws.isEmpty())
                hints.push_back({QStringLiteral("warning"), QStringLiteral("易错关键字：") + kws.join(QStringLiteral("、"))});
        }
        const QStringList frags = filter_error_segments_for_text(row.error_segments, block);
        if (!frags.isEmpty()) {
            // Shows at most six fragments and adds the total when there are more: with eight, the
            // text ends in " …共8处".
            QString shown = frags.mid(0, 6).join(QStringLiteral("、"));
            if (frags.size() > 6) shown += QStringLiteral(" …共") + QString::number(frags.size()) + QStringLiteral("处");
            hints.push_back({QStringLiteral("warning"), QStringLiteral("可疑片段：") + shown});
        }
        // The general failure hint is a last resort and is not added next to a more precise one.
        if (hints.empty()) {
            if (auto h = _segment_parse_failure_hint(row)) hints.push_back(*h);
        }
        if (hints.empty()) {
            search = end + 1;
            continue;
        }

        const QString name = _segment_customer_name(seg).value_or(QString());
        // If the line directly above holds just the customer's name, with or without trailing
        // colons, the span takes it in: for the name "A" the line "A：" moves start up by one. The
        // block is joined again so that baseline_block matches start_line and end_line.
        if (!name.isEmpty() && start > 0) {
            const QString prev = trim(line_arr[start - 1]);
            QString prev_bare = prev;
            while (!prev_bare.isEmpty() && is_colon(prev_bare.back())) prev_bare.chop(1);
            if (prev == name || prev == name + QChar(u':') || prev == name + QChar(u'\uFF1A') || prev_bare == name) {
                start -= 1;
                block = join_lines(line_arr, start, end);
            }
        }
        // Checked a second time because the move upwards may have produced a range that is already
        // taken.
        if (taken.count({start, end})) {
            search = end + 1;
            continue;
        }
        taken.insert({start, end});
        ParseIssueSpan span;
        span.start_line = start;
        span.end_line = end;
        span.baseline_block = block;
        span.label = name.isEmpty() ? QStringLiteral("分段下注正文") : QStringLiteral("买家「") + name + QStringLiteral("」下注正文");
        span.parse_hints = std::move(hints);
        spans.push_back(std::move(span));
        search = end + 1;
    }
    return spans;
}

// ---- review options and merge ----------------------------------------------------

std::optional<ErrorProneReviewOptions> build_error_prone_review_options(
    const QString& content, const bet_keywords::BetKeywordsConfig& config, const MultiSegmentParser& parser,
    const std::vector<SegmentResult>* segment_results, const values::Json& error_segments) {
    // Returns nullopt when there is nothing to show. With several customers the spans are built
    // even without keywords, since parse hints alone can justify one; otherwise keywords are
    // required and segment_results and error_segments play no part.
    QStringList keywords;
    for (const QString& k : config.error_prone_keywords) {
        const QString t = trim(k);
        if (!t.isEmpty()) keywords.push_back(t);
    }
    const QStringList& exclusion = config.error_prone_exclusion;
    const QString norm = normalize_bet_newlines(content);
    const QStringList line_arr = norm.split(u'\n');
    const bool multi = parser.handle(trim(content)).has_multi_customers;

    if (multi) {
        static const std::vector<SegmentResult> kNoRows;
        std::vector<ParseIssueSpan> spans = collect_multi_segment_review_spans(
            norm, line_arr, segment_results ? segment_results : &kNoRows, keywords, exclusion, parser,
            error_segments, content);
        if (spans.empty()) return std::nullopt;
        ErrorProneReviewOptions o;
        o.parse_issue_segments = std::move(spans);
        o.is_multi_buyer_format = true;
        return o;
    }

    if (keywords.isEmpty()) return std::nullopt;
    std::vector<int> idx = find_error_prone_line_indices(line_arr, keywords, false, exclusion, &parser);
    if (idx.empty()) return std::nullopt;
    ErrorProneReviewOptions o;
    // The map has to be filled before idx is moved into merged_line_indices, which leaves idx
    // unfit for reading.
    for (int i : idx) o.keyword_line_map[i] = true;
    o.merged_line_indices = std::move(idx);
    o.is_multi_buyer_format = false;
    return o;
}

QString merge_edited_bet_content(const QString& full_text, const QStringList& line_arr,
                                 const std::vector<SegmentEdit>& segment_edits,
                                 const std::map<int, QString>& keyword_values_by_mapped_index) {
    // Taken from full_text because the split lines no longer tell which break was used.
    const bool crlf = full_text.contains(QStringLiteral("\r\n"));
    QStringList lines = line_arr;

    std::vector<const SegmentEdit*> order;
    order.reserve(segment_edits.size());
    for (const SegmentEdit& e : segment_edits) order.push_back(&e);
    // Edits are applied from the bottom up, so adding or removing lines never shifts the ones that
    // remaining edits refer to. start_line and end_line therefore count in line_arr as it was
    // passed in.
    std::stable_sort(order.begin(), order.end(),
                     [](const SegmentEdit* a, const SegmentEdit* b) { return a->start_line > b->start_line; });

    const long long n = line_arr.size();
    long long lowest_applied = n;  // edits further up must end above this line
    for (const SegmentEdit* e : order) {
        const long long s = e->start_line, t = e->end_line;
        // Skips edits that are out of range or overlap one already applied. Of [1, 2] and [2, 4]
        // the lower one goes first and sets the limit to 2, so [1, 2] is dropped. Of two edits
        // with the same start, the earlier in the list wins.
        if (s < 0 || t < s || t >= n || t >= lowest_applied) continue;
        // An edit with an empty new_lines deletes its range.
        lines.remove(s, t - s + 1);
        for (qsizetype i = 0; i < e->new_lines.size(); ++i) lines.insert(s + i, e->new_lines[i]);
        lowest_applied = s;
    }

    // These indices count in the text after the segment edits, so callers must map them to the new
    // line numbers first. This loop has to stay behind the edits; indices outside the text are
    // ignored.
    for (const auto& [idx, text] : keyword_values_by_mapped_index) {
        if (idx >= 0 && idx < lines.size()) lines[idx] = text;
    }

    QString out = lines.join(u'\n');
    // A single "\r\n" in the input makes every break "\r\n". Lines must arrive without a trailing
    // "\r", or the break would come out as "\r\r\n".
    if (crlf) out.replace(QChar(u'\n'), QStringLiteral("\r\n"));
    return out;
}

}  // namespace bet_content_check
