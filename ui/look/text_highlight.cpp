/*
 * Finds the rejected parts of an editor's text and paints them as extra selections. Two searches
 * feed the marks: one looks for the rejected fragments in the text, the other reads number runs
 * and pairs quoted in the warning lines and works out which digits are wrong.
 * _narrow_ranges_to_digit_suspects joins both results, and apply_error_highlights_to_text_edit
 * turns them into selections. Digit work counts characters while the editor counts UTF-16 units,
 * so offsets pass through utf16_offsets before they become positions. No result is kept between
 * calls.
 */
#include "ui/look/text_highlight.h"

#include <QColor>
#include <QRegularExpression>
#include <QSet>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <set>

#include "app/values.h"

namespace text_highlight {

const QStringList _PLACE_PREFIXES = {QStringLiteral("香港澳门"), QStringLiteral("澳门"), QStringLiteral("香港")};

namespace {

const QColor kErrorFg(QStringLiteral("#d32f2f"));
// Alpha 51 of 255 is one fifth opaque, so the text stays readable on it.
const QColor kErrorBg(255, 71, 87, 51);

// Value of a decimal digit (category Nd), else -1.
int digit_value(char32_t c) {
    // The category test comes first because digitValue also knows signs such as a superscript two,
    // which \d does not match.
    if (QChar::category(c) != QChar::Number_DecimalDigit) return -1;
    return QChar::digitValue(c);
}

// Both arguments are single digit values, tens first: 0 and 1 make 1 and pass, while 0 and 0 or 5
// and 0 fail.
bool ball(int a, int b) {
    const int v = a * 10 + b;
    return v >= 1 && v <= 49;
}

// Digit values of a text, or nullopt when a character is no digit.
std::optional<std::vector<int>> digits_of(const QString& text) {
    std::vector<int> out;
    for (uint c : text.toUcs4()) {
        const int d = digit_value(c);
        // One foreign character rejects the whole text. An empty text gives an empty list instead,
        // so callers check the size as well.
        if (d < 0) return std::nullopt;
        out.push_back(d);
    }
    return out;
}

// UTF-16 offset of every character boundary of a text (size + 1 entries).
std::vector<int> utf16_offsets(const QString& text) {
    std::vector<int> out{0};
    int pos = 0;
    for (uint c : text.toUcs4()) {
        // A digit outside the basic plane takes two units. For a one-unit digit, a two-unit digit
        // and another one-unit digit the result is 0, 1, 3, 4.
        pos += QChar::requiresSurrogates(c) ? 2 : 1;
        out.push_back(pos);
    }
    return out;
}

const QRegularExpression& run_pattern() {
    // With the Unicode option \d covers the same digits as digit_value. The match is greedy, so a
    // run comes back whole and not in pieces of four.
    static const QRegularExpression re(QStringLiteral("\\d{4,}"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Appends a range unless it is empty or listed already.
void add_unique(std::vector<Range>& out, const Range& r) {
    if (r.second <= r.first) return;
    if (std::find(out.begin(), out.end(), r) != out.end()) return;
    out.push_back(r);
}

// Lifts the signal block on every way out of the scope, the early returns included.
struct SignalsUnblocked {
    QTextEdit* editor;
    ~SignalsUnblocked() { editor->blockSignals(false); }
};

}  // namespace

// ---- suspect digits -------------------------------------------------------

bool _pair_is_ball(const QString& two) {
    const auto d = digits_of(two);
    return d && d->size() == 2 && ball((*d)[0], (*d)[1]);
}

bool _all_pairs_are_balls(const QString& text) {
    const auto d = digits_of(text);
    if (!d || d->size() < 2 || d->size() % 2 != 0) return false;
    for (size_t i = 0; i + 1 < d->size(); i += 2)
        if (!ball((*d)[i], (*d)[i + 1])) return false;
    return true;
}

// An even run is judged pair by pair: 01502349 gives {2, 4} for its 50. An odd run has lost or
// gained a digit somewhere, so the range covers the digits where one edit would repair it. Runs
// under four digits and texts with other characters give nothing.
std::vector<Range> continuous_digit_suspect_offsets(const QString& run) {
    const auto parsed = digits_of(run);
    if (!parsed || parsed->size() < 4) return {};
    const std::vector<int>& d = *parsed;
    const int n = static_cast<int>(d.size());
    std::vector<Range> out;
    if (n % 2 == 0) {
        for (int i = 0; i + 1 < n; i += 2)
            if (!ball(d[i], d[i + 1])) out.emplace_back(i, i + 2);
        return out;
    }

    // Which single deletion or insertion would leave only balls? Pairs
    // before and after the edit keep their alignment, so prefix and suffix
    // tables answer each try in constant time.
    // prefix[k] (k even): the pairs of d[0..k) are balls.
    // suffix[j] (n - j even): the pairs of d[j..n) are balls.
    std::vector<char> prefix(n + 1, 0), suffix(n + 2, 0);
    // The empty prefix and the empty suffix count as good, which lets an edit at either end pass.
    // Entries of the other parity stay 0 and are not consulted.
    prefix[0] = 1;
    for (int k = 0; k + 2 <= n; k += 2) prefix[k + 2] = prefix[k] && ball(d[k], d[k + 1]);
    suffix[n] = 1;
    for (int j = n - 2; j >= 0; j -= 2) suffix[j] = ball(d[j], d[j + 1]) && suffix[j + 2];

    std::set<int> cover;
    // Tries to drop digit i. At an even i the rest already starts on a pair boundary; at an odd i
    // the digits on both sides of it become a new pair, which must be a ball too.
    for (int i = 0; i < n; ++i) {
        const bool ok = i % 2 == 0 ? prefix[i] && suffix[i + 1]
                                   : prefix[i - 1] && ball(d[i - 1], d[i + 1]) && suffix[i + 2];
        if (ok) cover.insert(i);
    }
    // Tries to insert a digit c into slot s, where slot 0 lies before the first digit and slot n
    // after the last. The suspects are the digits next to the slot, since the missing one has no
    // position of its own.
    for (int s = 0; s <= n; ++s) {
        for (int c = 0; c <= 9; ++c) {
            // n is odd: an even slot lies before a digit, an odd one after one.
            const bool ok = s % 2 == 0 ? prefix[s] && ball(c, d[s]) && suffix[s + 1]
                                       : prefix[s - 1] && ball(d[s - 1], c) && suffix[s];
            if (!ok) continue;
            if (s == 0) {
                cover.insert(0);
            } else if (s == n) {
                cover.insert(n - 1);
            } else {
                cover.insert(s - 1);
                cover.insert(s);
            }
            // Which digit fits does not matter, only that one does, so the first hit settles the
            // slot.
            break;
        }
    }
    if (!cover.empty()) {
        bool one_block = true;
        for (auto it = cover.begin(); std::next(it) != cover.end(); ++it)
            if (*std::next(it) - *it > 1) one_block = false;
        // For 01502 digit 0, 1 or 2 can be dropped, and the slots that work touch the same three
        // digits, so the result is {0, 3}.
        if (one_block) return {{*cover.begin(), *cover.rbegin() + 1}};
    }
    // No single edit helps, so everything from the first bad pair onwards is suspect: 0199902
    // gives {2, 7}.
    for (int i = 0; i < n - 1; i += 2)
        if (!ball(d[i], d[i + 1])) return {{i, n}};
    return {{n - 1, n}};
}

std::vector<std::pair<int, QString>> _isolated_digit_runs(const QString& content, const std::optional<QString>& exact) {
    std::vector<std::pair<int, QString>> out;
    auto it = run_pattern().globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString run = m.captured(0);
        // The comparison is with the whole run, so 0102 is not found inside 010203.
        if (exact && run != *exact) continue;
        out.emplace_back(static_cast<int>(m.capturedStart(0)), run);
    }
    return out;
}

std::vector<Range> continuous_digit_highlight_ranges(const QString& content, const QStringList& warning_lines) {
    QStringList kept;
    for (const QString& line : warning_lines)
        if (!line.trimmed().isEmpty()) kept << line;
    const QString joined = kept.join(QLatin1Char('\n'));
    std::vector<Range> out;
    if (joined.isEmpty() || content.isEmpty()) return out;

    static const QRegularExpression odd_re(QStringLiteral("数字串\\s*(\\d+)\\s*长度为奇数"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression bad_re(QStringLiteral("数字\\s*(\\d{2})\\s*无效"),
                                           QRegularExpression::UseUnicodePropertiesOption);

    for (auto it = odd_re.globalMatch(joined); it.hasNext();) {
        const QString run = it.next().captured(1);
        // The warning quotes the run but not its place, so the offsets are worked out once and
        // then laid over each equal run in the text.
        const std::vector<Range> offsets = continuous_digit_suspect_offsets(run);
        if (offsets.empty()) continue;
        const std::vector<int> at = utf16_offsets(run);
        for (const auto& [base, text] : _isolated_digit_runs(content, run))
            for (const auto& [s, e] : offsets) add_unique(out, {base + at[s], base + at[e]});
    }

    QSet<QString> bad_pairs;
    for (auto it = bad_re.globalMatch(joined); it.hasNext();) {
        const QString pair = it.next().captured(1);
        // A quoted pair that is a ball after all is dropped here and marks nothing.
        if (!_pair_is_ball(pair)) bad_pairs.insert(pair);
    }
    if (bad_pairs.isEmpty()) return out;
    for (const auto& [base, run] : _isolated_digit_runs(content)) {
        const QList<uint> chars = run.toUcs4();
        // Pairs of an odd run have no reliable alignment, so only the odd-length warnings above
        // can mark it.
        if (chars.size() % 2 != 0) continue;
        const std::vector<int> at = utf16_offsets(run);
        for (qsizetype i = 0; i + 1 < chars.size(); i += 2) {
            // Only aligned pairs count: with 50 reported, 0150 is marked at its second pair, while
            // the 50 in the middle of 1501 is left alone. Pairs are compared as written, so a
            // full-width pair differs from an ASCII one.
            const QString pair = values::q(std::u32string_view(reinterpret_cast<const char32_t*>(chars.data()) + i, 2));
            if (bad_pairs.contains(pair)) add_unique(out, {base + at[i], base + at[i + 2]});
        }
    }
    return out;
}

// ---- fragments ------------------------------------------------------------

QString _strip_place_names(const QString& text) {
    QString s = text;
    for (const QString& name : _PLACE_PREFIXES) s.remove(name);
    return s.trimmed();
}

// Walks left over place names that stand directly before start, one after another, and stops at
// the first other character, a blank included. For 香港澳门0102 and start 4 the result is 0.
int _expand_highlight_start(const QString& content, int start) {
    int pos = std::max(0, start);
    while (pos > 0) {
        bool moved = false;
        for (const QString& name : _PLACE_PREFIXES) {
            const int len = static_cast<int>(name.size());
            if (len <= pos && QStringView(content).mid(pos - len, len) == name) {
                pos -= len;
                moved = true;
                break;
            }
        }
        if (!moved) break;
    }
    return pos;
}

// Looks for the trimmed fragment as written and takes all its occurrences that do not overlap.
// Only when there is none does it search again without the place names, widening each hit to the
// left over the names in front of it.
std::vector<Range> _find_highlight_ranges(const QString& content, const QString& segment) {
    std::vector<Range> out;
    const QString error = segment.trimmed();
    if (error.isEmpty()) return out;
    for (qsizetype at = content.indexOf(error); at >= 0; at = content.indexOf(error, at + error.size()))
        out.emplace_back(static_cast<int>(at), static_cast<int>(at + error.size()));
    if (!out.empty()) return out;

    const QString reduced = _strip_place_names(error);
    if (reduced.isEmpty() || reduced == error) return out;
    int last_end = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = content.indexOf(reduced, from);
        if (start < 0) break;
        const int match_end = static_cast<int>(start + reduced.size());
        // The widened start may not reach back into the previous hit, so the ranges of one
        // fragment stay apart.
        const int real_start = std::max(_expand_highlight_start(content, static_cast<int>(start)), last_end);
        // The widened piece must reduce to the same text. If not, the search goes on one unit
        // further instead of behind the hit, so an overlapping candidate still gets its turn.
        if (_strip_place_names(content.mid(real_start, match_end - real_start)) != reduced) {
            from = start + 1;
            continue;
        }
        out.emplace_back(real_start, match_end);
        last_end = match_end;
        from = match_end;
    }
    return out;
}

std::vector<Range> _collect_ranges(const QString& content, const QStringList& segments) {
    std::vector<Range> out;
    for (const QString& segment : segments)
        for (const Range& r : _find_highlight_ranges(content, segment))
            if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    return out;
}

// Swaps a fragment for the suspects that lie fully inside it. With the fragment {0, 20} and the
// suspects {4, 6} and {30, 32} the result is {4, 6} and {30, 32}. A fragment without suspects
// inside stays whole, and a suspect outside all fragments is added at the end.
std::vector<Range> _narrow_ranges_to_digit_suspects(const std::vector<Range>& segment_ranges,
                                                    const std::vector<Range>& suspect_ranges) {
    if (suspect_ranges.empty()) return segment_ranges;
    std::vector<Range> out;
    std::vector<bool> consumed(suspect_ranges.size(), false);
    for (const auto& [start, end] : segment_ranges) {
        bool inside_any = false;
        for (size_t k = 0; k < suspect_ranges.size(); ++k) {
            const auto& [s, e] = suspect_ranges[k];
            if (s >= start && e <= end) {
                add_unique(out, suspect_ranges[k]);
                consumed[k] = true;
                inside_any = true;
            }
        }
        if (!inside_any) add_unique(out, {start, end});
    }
    for (size_t k = 0; k < suspect_ranges.size(); ++k)
        if (!consumed[k]) add_unique(out, suspect_ranges[k]);
    return out;
}

QTextCharFormat _error_format() {
    QTextCharFormat fmt;
    fmt.setForeground(kErrorFg);
    fmt.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    fmt.setBackground(kErrorBg);
    return fmt;
}

QStringList texts_of(const Json& list) {
    QStringList out;
    if (!list.is_array()) return out;
    for (const Json& v : list) out << values::qtext_form(v);
    return out;
}

void apply_error_highlights_to_text_edit(QTextEdit* editor, const QStringList& error_segments,
                                         const QStringList& warning_lines) {
    if (!editor) return;
    editor->blockSignals(true);
    const SignalsUnblocked unblock{editor};
    // Old marks go before any early return, so blank text or an empty result leaves the editor
    // unmarked.
    editor->setExtraSelections({});
    const QString content = editor->toPlainText();
    if (content.trimmed().isEmpty()) return;

    QStringList fragments;
    for (const QString& s : error_segments)
        if (!s.trimmed().isEmpty()) fragments << s;
    const std::vector<Range> ranges = _narrow_ranges_to_digit_suspects(
        _collect_ranges(content, fragments), continuous_digit_highlight_ranges(content, warning_lines));
    if (ranges.empty()) return;

    const QTextCharFormat fmt = _error_format();
    QList<QTextEdit::ExtraSelection> selections;
    for (const auto& [start, end] : ranges) {
        if (start < 0 || end <= start || end > content.size()) continue;
        QTextEdit::ExtraSelection sel;
        sel.cursor = QTextCursor(editor->document());
        // The first call moves anchor and position together, the second only the position, which
        // selects start to end.
        sel.cursor.setPosition(start);
        sel.cursor.setPosition(end, QTextCursor::KeepAnchor);
        sel.format = fmt;
        selections << sel;
    }
    editor->setExtraSelections(selections);
}

}  // namespace text_highlight
