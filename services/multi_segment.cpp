/*
 * Splits a pasted chat text into bet segments, one per customer, and links each named segment to a
 * customer record. The text first has its date-time stamps turned into colons and is cut into
 * lines; one pass then counts the unknown names in front of colons, and a second pass lets each
 * line open a segment, join the open one or stand as an unnamed segment. The ignore-word filter
 * serves mainly to recognise names: segment content is taken from the unfiltered line. Names and
 * counts meet only through normalize_unknown_prefix_key(), so every key has to go through it.
 * ASCII and full-width colons are equal throughout.
 */
#include "services/multi_segment.h"

#include <algorithm>
#include <bitset>

namespace multi_segment {

using unicode_text::Points;
using unicode_text::PointsView;

namespace {

const QChar kColon(u':');
const QChar kWideColon(u'\uFF1A');

bool is_colon(char32_t c) { return c == U':' || c == U'\uFF1A'; }
bool is_colon(QChar c) { return c == kColon || c == kWideColon; }

// Text of a list item or map value: null as nothing, a text as it is, any
// other value its text form.
QString item_text(const values::Json& v) {
    // The null test comes first so that a missing value gives an empty text and never the text
    // form of null.
    if (v.is_null()) return QString();
    if (v.is_string()) return values::q(v.get<std::string>());
    return values::qtext_form(v);
}

// Shared by both stamp patterns so that they agree on what a stamp is. At least one blank must
// stand between day and time, the seconds may be missing, and either kind of colon is accepted.
const QString& datetime_core() {
    static const QString core = QStringLiteral(
        "\\d{4}年\\d{1,2}月\\d{1,2}日[ \\t\\x{00A0}]+\\d{1,2}[:：]\\d{2}(?:[:：]\\d{2})?");
    return core;
}

// Compiled once per thread: matching one QRegularExpression from several
// threads at once is not documented as safe.
const QRegularExpression& datetime_at_line_start() {
    // The line break before the stamp is part of the match, so replacing the match also joins the
    // stamp's line to the one before it.
    thread_local const QRegularExpression re =
        unicode_text::regex(QStringLiteral("(?:^|\\n)[ \\t\\x{00A0}]*") + datetime_core() +
                            QStringLiteral("[ \\t\\x{00A0}]*"));
    return re;
}

const QRegularExpression& datetime_inline() {
    thread_local const QRegularExpression re = unicode_text::regex(
        QStringLiteral("[ \\t\\x{00A0}]*") + datetime_core() + QStringLiteral("[ \\t\\x{00A0}]*"));
    return re;
}

// Stable sort, longest first (in code points).
std::vector<Points> sorted_longest_first(const QStringList& words) {
    // The order matters to filter_core(): a long word has to claim its text before a shorter word
    // inside it does, as with "合数单" and "合数". Words of equal length keep the order of the list.
    std::vector<Points> out;
    out.reserve(static_cast<std::size_t>(words.size()));
    for (const QString& w : words) out.push_back(unicode_text::points(w));
    std::stable_sort(out.begin(), out.end(), [](const Points& a, const Points& b) { return a.size() > b.size(); });
    return out;
}

}  // namespace

namespace {
// Folds the characters of a text into 64 bits, one bit per code point modulo 64. Two characters
// may share a bit, so a signature can prove that a word is absent but never that it is present.
std::uint64_t char_signature(PointsView s) {
    std::uint64_t sig = 0;
    for (char32_t c : s) sig |= std::uint64_t{1} << (c % 64);
    return sig;
}
}  // namespace

// signatures[i] belongs to sorted[i]; filter_core() reads both with one index, so any change to
// one list has to be made to the other.
WordList::WordList(const QStringList& words) : sorted(sorted_longest_first(words)) {
    signatures.reserve(sorted.size());
    for (const Points& w : sorted) signatures.push_back(char_signature(w));
}

namespace {

// Adds the built-in words to the configured keywords, leaving out those already there, so that
// each word gets one marker.
WordList protected_words(const QStringList& system_keywords) {
    QStringList protect = system_keywords;
    for (const QString& w : _ATTR_PROTECT_FALLBACK())
        if (!w.isEmpty() && !protect.contains(w)) protect.push_back(w);
    return WordList(protect);
}

// Markers stand in for protected words while the ignore words are sought.
// They lie above U+10FFFF, so no chat text and no tenant word can hold or
// touch one.
constexpr char32_t kMarkerBase = 0x110000;

// Returns the text up to an ignore word, with protected words shielded from the search. With "大数"
// protected and "数" ignored, "甲大数5数6" becomes 甲, a marker, then "5数6"; the cut falls at the
// free-standing 数, and restoring the marker gives "甲大数5". The result is trimmed even when nothing
// was cut.
QString filter_core(const QString& text, const WordList& protect, const WordList& ignore) {
    Points work = unicode_text::points(text);
    // A cheap filter of the characters in the text: a word with a character
    // that is not among them cannot occur. Replacing only removes
    // characters, so the filter stays valid for the working text.
    std::bitset<4096> present;
    // Only the low 12 bits of each character are kept, so different characters may share a slot.
    // Such a clash merely lets a word through to the exact search below, which then fails to find
    // it.
    for (char32_t c : work) present.set(c & 4095u);
    const std::uint64_t text_sig = char_signature(work);
    auto may_occur = [&present, text_sig](const Points& w, std::uint64_t sig) {
        // An empty word must be refused here: find() would match it at the same position forever
        // in the replacement loop, and as an ignore word it would cut the whole text away.
        if ((sig & ~text_sig) != 0 || w.empty()) return false;  // the signature first: it is in cache
        for (char32_t c : w)
            if (!present.test(c & 4095u)) return false;
        return true;
    };

    bool any_marker = false;
    for (std::size_t i = 0; i < protect.sorted.size(); ++i) {
        const Points& w = protect.sorted[i];
        if (!may_occur(w, protect.signatures[i])) continue;
        std::size_t pos = work.find(w);
        if (pos == Points::npos) continue;
        any_marker = true;
        // The marker carries the index of its word, which is all that is needed to restore it: the
        // word at index 3 becomes 0x110003. The protect list must therefore stay unchanged until
        // the markers are resolved.
        const char32_t marker = kMarkerBase + static_cast<char32_t>(i);
        Points next;
        next.reserve(work.size());
        std::size_t from = 0;
        while (pos != Points::npos) {
            next.append(work, from, pos - from);
            next.push_back(marker);
            from = pos + w.size();
            pos = work.find(w, from);
        }
        next.append(work, from, Points::npos);
        work.swap(next);
    }
    // Ignore words are tried longest first and the first one found makes the only cut, even if a
    // shorter one stands earlier. With "备注说明" and "备注" ignored, "5备注6备注说明" becomes "5备注6".
    for (std::size_t i = 0; i < ignore.sorted.size(); ++i) {
        const Points& iw = ignore.sorted[i];
        if (!may_occur(iw, ignore.signatures[i])) continue;
        const std::size_t pos = work.find(iw);
        if (pos == Points::npos) continue;
        // Everything from the ignore word onward goes, not just the word. A text that begins with
        // one becomes empty, which the parser handles as a case of its own.
        work = Points(unicode_text::trim(PointsView(work).substr(0, pos)));
        break;
    }
    if (any_marker) {
        Points restored;
        restored.reserve(work.size() * 2);
        for (char32_t c : work) {
            // Real code points end at 0x10FFFF, so this comparison alone tells markers from text.
            // Markers behind the cut are already gone, and their words with them.
            if (c >= kMarkerBase)
                restored += protect.sorted[c - kMarkerBase];
            else
                restored.push_back(c);
        }
        work.swap(restored);
    }
    return unicode_text::from_points(unicode_text::trim(work));
}

}  // namespace

// These words are shielded whatever keywords are configured, so that a short ignore word such as
// "数" does not cut a bet at "大数".
const QStringList& _ATTR_PROTECT_FALLBACK() {
    static const QStringList words = {
        QStringLiteral("合数的单"), QStringLiteral("合数单"), QStringLiteral("和数单"), QStringLiteral("合数的双"),
        QStringLiteral("合数双"),   QStringLiteral("和数双"), QStringLiteral("合大"),   QStringLiteral("合小"),
        QStringLiteral("合数大"),   QStringLiteral("合数小"), QStringLiteral("大数"),   QStringLiteral("小数"),
    };
    return words;
}

QString normalize_bet_newlines(const QString& text) {
    QString out = text;
    // The pair has to be replaced before the lone carriage return; in the other order each "\r\n"
    // would become two line breaks.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QChar(u'\r'), QChar(u'\n'));
    return out;
}

QString normalize_bet_newlines(const QStringList& lines) { return normalize_bet_newlines(lines.join(u'\n')); }

QString normalize_bet_newlines(const values::Json& value) {
    // Accepts a single value or a list. List items are joined with line breaks before normalizing,
    // so an item may itself hold several lines, and a null item becomes an empty line.
    if (!values::truthy(value)) return QString();
    if (value.is_array()) {
        QStringList parts;
        for (const auto& item : value) parts.push_back(item_text(item));
        return normalize_bet_newlines(parts);
    }
    return normalize_bet_newlines(item_text(value));
}

QString promote_datetime_separators(const QString& text) {
    QString out = normalize_bet_newlines(text);
    if (!out.contains(u'年')) return out;  // every stamp holds 年
    // The line-start pattern has to run first because it swallows the line break. A line 甲
    // followed by a line with a stamp and "特" becomes "甲:特"; the inline pattern would leave ":特"
    // on a line of its own, apart from its name. Replacing the whole stamp also removes its inner
    // colons, which would otherwise be taken for the end of a name.
    out.replace(datetime_at_line_start(), QStringLiteral(":"));
    out.replace(datetime_inline(), QStringLiteral(":"));
    return out;
}

bool _is_colon_char(const QString& ch) { return ch.size() == 1 && is_colon(ch.at(0)); }

bool line_has_colon(const QString& text) { return text.contains(kColon) || text.contains(kWideColon); }

QString normalize_colons_to_ascii(const QString& text) {
    QString out = text;
    out.replace(kWideColon, kColon);
    return out;
}

// Produces the key under which names are counted and looked up. Only colons and blanks at the end
// are removed: "甲 : ：" gives "甲", while "甲:乙:" keeps its inner colon and gives "甲:乙". A text of
// colons alone gives an empty key.
QString normalize_unknown_prefix_key(const QString& name) {
    QString t = unicode_text::trim(name);
    while (!t.isEmpty() && is_colon(t.back())) {
        t.chop(1);
        t = unicode_text::rtrim(t);
    }
    return t;
}

// Removes a single colon and the blanks behind it, so ":: 5" becomes ": 5". The colon has to be
// the very first character; a text with a blank before it is only trimmed.
QString strip_leading_colon_line(const QString& text) {
    if (text.isEmpty() || !is_colon(text.front())) return unicode_text::trim(text);
    qsizetype i = 1;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    return unicode_text::trim(text.mid(i));
}

// Finds the first run of two or more colons, of either kind, as a half-open range: "甲::5" gives 1
// and 3. The positions count code points of the trimmed line, so callers need a trimmed line and
// must slice it with left_points() and mid_points(); QString indices differ as soon as a character
// takes two units.
std::optional<std::pair<int, int>> find_adjacent_colon_run(const QString& line) {
    const Points s = unicode_text::points(unicode_text::trim(line));
    const std::size_t n = s.size();
    for (std::size_t si = 0; si + 1 < n; ++si) {
        if (is_colon(s[si]) && is_colon(s[si + 1])) {
            std::size_t run_end = si;
            while (run_end < n && is_colon(s[run_end])) ++run_end;
            return std::make_pair(static_cast<int>(si), static_cast<int>(run_end));
        }
    }
    return std::nullopt;
}

bool after_colon_run_is_bet_body(const QString& tail) {
    for (QChar c : tail)
        if (!is_colon(c) && !c.isSpace()) return true;
    return false;
}

// True when nothing but colons and blanks follows the first colon and at least one more colon is
// among them. "甲::" and "甲: :" qualify; "甲:" does not, since nothing follows its colon, and
// neither does "甲:5:".
bool is_trailing_colons_only_customer_line(const QString& line) {
    const QString s = normalize_colons_to_ascii(line);
    const qsizetype p = s.indexOf(kColon);
    if (p < 0) return false;
    const QString rest = s.mid(p + 1);
    if (rest.isEmpty()) return false;
    bool has_colon = false;
    for (QChar c : rest) {
        if (c == kColon)
            has_colon = true;
        else if (!c.isSpace())
            return false;
    }
    return has_colon;
}

QString _filter_content_ignore(const QString& text, const QStringList& content_ignore,
                               const QStringList& system_keywords) {
    // Without ignore words the text comes back untouched, not even trimmed. Otherwise both word
    // lists are built anew on each call, which is why the parser keeps its own prepared lists.
    if (content_ignore.isEmpty()) return text;
    return filter_core(text, protected_words(system_keywords), WordList(content_ignore));
}

// ---- BetSegment ----------------------------------------------------------

values::Json BetSegment::to_json() const {
    values::Json m = values::Json::object();
    // A missing name and a missing id are written as null, and from_json() reads a null name back
    // as no name rather than an empty one.
    m["customer_name"] = customer_name ? values::Json(customer_name->toStdString()) : values::Json();
    m["content"] = content.toStdString();
    values::Json l = values::Json::array();
    for (const QString& s : lines) l.push_back(s.toStdString());
    m["lines"] = l;
    m["customer_id"] = customer_id ? values::Json(*customer_id) : values::Json();
    m["customer_found"] = customer_found;
    return m;
}

BetSegment BetSegment::from_json(const values::Json& m) {
    BetSegment seg;
    const values::Json& name = values::get(m, "customer_name");
    if (!name.is_null()) seg.customer_name = item_text(name);
    seg.content = item_text(values::get(m, "content"));
    const values::Json& lines = values::get(m, "lines");
    if (lines.is_array())
        for (const auto& l : lines) seg.lines.push_back(item_text(l));
    seg.customer_id = values::to_int(values::get(m, "customer_id"));
    seg.customer_found = values::truthy_at(m, "customer_found");
    return seg;
}

// ---- MultiSegmentParser --------------------------------------------------

MultiSegmentParser::MultiSegmentParser(bet_keywords::BetKeywordsConfig config, CustomerLookup find_customer)
    : _config(std::move(config)), _find_customer(std::move(find_customer)) {
    // Sorted and signed once here because the filter runs on every line, twice per parse. Both
    // lists are derived from _config and have to be rebuilt if its keywords ever change.
    _protected = protected_words(_config.system_keywords);
    _ignore = WordList(_config.content_ignore_keywords);
}

std::optional<bet_keywords::KeywordMatch> MultiSegmentParser::_check_system_keyword(const QString& text) const {
    return bet_keywords::match_keyword_ending(text, _config.system_keywords);
}

std::optional<bet_keywords::KeywordMatch> MultiSegmentParser::_check_buyer_ignore(const QString& text) const {
    return bet_keywords::match_keyword_ending(text, _config.buyer_ignore_keywords);
}

QString MultiSegmentParser::_filter_line_for_id(const QString& line) const {
    if (_config.content_ignore_keywords.isEmpty()) return line;
    return filter_core(line, _protected, _ignore);
}

// Asks for the name without its trailing colons first, then for the name as given, so a customer
// whose stored name ends in a colon is found too.
bool MultiSegmentParser::_is_real_customer(const QString& name) const {
    const QString key = normalize_unknown_prefix_key(name);
    if (!key.isEmpty() && _find_customer(key).has_value()) return true;
    return _find_customer(name).has_value();
}

bool MultiSegmentParser::_is_ball_number_prefix(const QString& before) const {
    const QString key = normalize_unknown_prefix_key(before);
    // The prefix counts as a ball number from 1 to 49, so "12:100" is a bet on 12 and not a
    // customer called 12, while "50" may still be a name. The value is capped at 100, which
    // already lies outside the range, so long digit runs need no further care.
    const long long v = unicode_text::decimal_value_capped(key, 100);  // -1 unless all Nd digits
    return v >= 1 && v <= 49;
}

bool MultiSegmentParser::_is_system_or_ignore_prefix(const QString& before) const {
    // The prefix is tested as written and again without its trailing colons, since the keyword
    // match looks at how the text ends.
    if (_check_system_keyword(before) || _check_buyer_ignore(before)) return true;
    const QString key = normalize_unknown_prefix_key(before);
    if (key.isEmpty()) return false;
    return _check_system_keyword(key) || _check_buyer_ignore(key);
}

// Tells whether a prefix could be the name of someone not on record: it is not empty, not a
// customer, not a ball number and not a keyword. Only such names are counted.
bool MultiSegmentParser::_is_unknown_buyer_prefix(const QString& before) const {
    const QString b = unicode_text::trim(before);
    if (b.isEmpty()) return false;
    if (_is_real_customer(b)) return false;
    if (_is_ball_number_prefix(b)) return false;
    if (_is_system_or_ignore_prefix(b)) return false;
    return true;
}

BetSegment MultiSegmentParser::_start_customer_segment(const QString& customer_name, const QString& after) const {
    QString name = normalize_unknown_prefix_key(customer_name);
    // A name made of colons alone would normalize to nothing; its trimmed text is kept so that the
    // segment still has a name.
    if (name.isEmpty()) name = unicode_text::trim(customer_name);
    BetSegment seg;
    seg.customer_name = name;
    seg.content = after;
    if (!after.isEmpty()) seg.lines.push_back(after);
    return seg;
}

// The order of the tests decides conflicts: a customer on record wins even if the name looks like
// a ball number or a keyword. An unknown name opens a segment only when it was counted at least
// twice; a single "乙:5" is taken as bet text and appended.
Classification MultiSegmentParser::_classify_before_colon(const QString& before, const QString& after,
                                                          const UnknownCounts& unknown_counts) const {
    static const QString kNew = QStringLiteral("new_segment");
    static const QString kAppend = QStringLiteral("append");
    if (_is_real_customer(before)) return {kNew, _start_customer_segment(before, after)};
    if (_is_ball_number_prefix(before)) return {kAppend, std::nullopt};
    if (_is_system_or_ignore_prefix(before)) return {kAppend, std::nullopt};
    const QString key = normalize_unknown_prefix_key(before);
    if (!key.isEmpty()) {
        auto it = unknown_counts.find(key);
        if (it != unknown_counts.end() && it->second >= 2) return {kNew, _start_customer_segment(key, after)};
    }
    return {kAppend, std::nullopt};
}

namespace {
// Text of `s` up to code point `end`.
QString left_points(const QString& s, int end) {
    const Points p = unicode_text::points(s);
    return unicode_text::from_points(PointsView(p).substr(0, static_cast<std::size_t>(end)));
}
QString mid_points(const QString& s, int from) {
    const Points p = unicode_text::points(s);
    // A start beyond the end would make substr() throw, so it is answered with an empty text.
    if (static_cast<std::size_t>(from) >= p.size()) return QString();
    return unicode_text::from_points(PointsView(p).substr(static_cast<std::size_t>(from)));
}
}  // namespace

// Finds the name a line would offer to parse_segments(). The shapes are tested in the same order
// there: leading colon, emptied by the filter, colon run before a bet, trailing colons, plain
// colon. The two have to change together, or a name would be counted under one key and looked up
// under another.
std::optional<QString> MultiSegmentParser::_extract_buyer_prefix_candidate(const QString& original_line) const {
    const QString line = unicode_text::trim(original_line);
    if (line.isEmpty() || is_colon(line.front())) return std::nullopt;
    const QString f = _filter_line_for_id(line);
    if (f.isEmpty()) return std::nullopt;
    const QString t = line;  // already trimmed
    if (auto run = find_adjacent_colon_run(t)) {
        if (after_colon_run_is_bet_body(mid_points(t, run->second))) {
            // The slice still includes the run itself; normalizing strips it, so "甲::5" passes
            // through "甲::" to "甲".
            const QString key = normalize_unknown_prefix_key(left_points(t, run->second));
            if (key.isEmpty()) return std::nullopt;
            return key;
        }
    }
    if (is_trailing_colons_only_customer_line(line)) {
        const QString key = normalize_unknown_prefix_key(t);
        if (key.isEmpty()) return std::nullopt;
        return key;
    }
    if (!line_has_colon(f)) return std::nullopt;
    // With both colon kinds made equal, indexOf() finds whichever comes first, as in "甲：5:6".
    const QString n = normalize_colons_to_ascii(f);
    const QString before = unicode_text::trim(n.left(n.indexOf(kColon)));
    const QString key = normalize_unknown_prefix_key(before);
    if (!key.isEmpty()) return key;
    if (!before.isEmpty()) return before;
    return std::nullopt;
}

UnknownCounts MultiSegmentParser::_collect_unknown_prefix_counts(const QStringList& lines) const {
    UnknownCounts counts;
    for (const QString& raw : lines) {
        const QString line = unicode_text::trim(raw);
        if (line.isEmpty()) continue;
        const auto cand = _extract_buyer_prefix_candidate(line);
        if (!cand) continue;
        // A line adds at most one to the count. "乙:5" and "乙::6" both count for 乙, which brings it
        // to the 2 that makes it a name.
        if (_is_unknown_buyer_prefix(*cand)) ++counts[normalize_unknown_prefix_key(*cand)];
    }
    return counts;
}

BetSegment* MultiSegmentParser::_append_line_to_current_or_new(std::vector<BetSegment>& segments,
                                                               BetSegment* current,
                                                               const QString& original_for_content) const {
    if (current) {
        // A segment opened by a name alone has no content yet, so its first line goes in without a
        // leading line break.
        if (!current->content.isEmpty()) current->content += u'\n';
        current->content += original_for_content;
        current->lines.push_back(original_for_content);
        return current;
    }
    // With no customer open, the line becomes a finished segment without a name. The next such
    // line gets its own segment, as nothing stays open to collect it.
    BetSegment seg;
    seg.content = original_for_content;
    seg.lines.push_back(original_for_content);
    segments.push_back(std::move(seg));
    return nullptr;
}

std::vector<BetSegment> MultiSegmentParser::parse_segments(const QString& content) const {
    const QStringList lines = promote_datetime_separators(content).split(u'\n');
    // Counting has to be complete before the first line is placed, so that the first appearance of
    // a repeated unknown name already opens a segment.
    const UnknownCounts unknown_counts = _collect_unknown_prefix_counts(lines);

    std::vector<BetSegment> segments;
    // The customer segment being filled is held outside the vector until the next one starts.
    // Unnamed segments are pushed only while none is open, so the result keeps the order of the
    // text.
    std::optional<BetSegment> open;
    auto close_open = [&]() {
        if (open) {
            segments.push_back(std::move(*open));
            open.reset();
        }
    };
    auto append = [&](const QString& text) {
        BetSegment* cur = open ? &*open : nullptr;
        _append_line_to_current_or_new(segments, cur, text);
    };
    auto opens_segment = [&](const QString& name) {
        if (_is_real_customer(name)) return true;
        if (!_is_unknown_buyer_prefix(name)) return false;
        // The name is used as the key directly, so callers have to pass it normalized.
        auto it = unknown_counts.find(name);
        return it != unknown_counts.end() && it->second >= 2;
    };

    for (const QString& raw : lines) {
        const QString l = unicode_text::trim(raw);
        if (l.isEmpty()) continue;

        if (is_colon(l.front())) {
            // A line starting with a colon has no name of its own. It goes to the open customer
            // with its colon kept; with none open, the colon is stripped and the rest becomes an
            // unnamed segment.
            if (open) {
                append(l);
            } else {
                const QString b = strip_leading_colon_line(l);
                if (b.isEmpty()) continue;
                BetSegment seg;
                seg.content = b;
                seg.lines.push_back(b);
                segments.push_back(std::move(seg));
            }
            continue;
        }

        const QString f = _filter_line_for_id(l);
        if (f.isEmpty()) {
            // The filter left nothing, so the line begins with an ignore word. With "备注" ignored,
            // "备注5" is still appended in full, while "备注:5" is dropped.
            if (!line_has_colon(l)) append(l);
            continue;
        }

        const QString t = l;
        if (auto run = find_adjacent_colon_run(t)) {
            const QString tail = mid_points(t, run->second);
            // A run with nothing but colons and blanks behind it, as in "甲::", falls through to
            // the next test.
            if (after_colon_run_is_bet_body(tail)) {
                const QString name = normalize_unknown_prefix_key(left_points(t, run->second));
                if (opens_segment(name)) {
                    close_open();
                    const QString b = unicode_text::trim(tail);
                    BetSegment seg;
                    seg.customer_name = name;
                    seg.content = b;
                    seg.lines.push_back(b);
                    open = std::move(seg);
                } else {
                    append(l);
                }
                continue;
            }
        }

        // A name with its bets on the lines below: the segment opens empty and the following lines
        // fill it. A name with a single colon takes the next branch and ends up the same way.
        if (is_trailing_colons_only_customer_line(l)) {
            const QString name = normalize_unknown_prefix_key(l);
            if (opens_segment(name)) {
                close_open();
                BetSegment seg;
                seg.customer_name = name;
                open = std::move(seg);
            } else {
                append(l);
            }
            continue;
        }

        if (line_has_colon(f)) {
            const QString n = normalize_colons_to_ascii(f);
            // The name comes from the filtered line but the bet from the full one. With "备注"
            // ignored, "甲:5备注6" gives the name 甲 and the bet "5备注6", whereas "甲备注:5" filters down
            // to "甲", has no colon left and is appended as plain text.
            const QString before = unicode_text::trim(n.left(n.indexOf(kColon)));
            const QString o = normalize_colons_to_ascii(l);
            const qsizetype oc = o.indexOf(kColon);
            const QString after = oc < 0 ? QString() : unicode_text::trim(o.mid(oc + 1));
            Classification c = _classify_before_colon(before, after, unknown_counts);
            if (c.segment) {
                close_open();
                open = std::move(*c.segment);
            } else {
                append(l);
            }
            continue;
        }

        append(l);
    }
    // The last customer has no successor to close it; without this call its segment would be lost.
    close_open();
    return segments;
}

MultiSegmentResult MultiSegmentParser::handle(const QString& content) const {
    MultiSegmentResult result;
    std::vector<BetSegment> segments = parse_segments(unicode_text::trim(content));
    const bool any_named = std::any_of(segments.begin(), segments.end(), [](const BetSegment& s) {
        return s.customer_name.has_value() && !s.customer_name->isEmpty();
    });
    // Without a single named segment the result stays as constructed and the parsed segments are
    // not handed on. One named segment is enough to go further.
    if (!any_named) return result;

    QStringList missing;
    for (BetSegment& seg : segments) {
        if (!seg.customer_name || seg.customer_name->isEmpty()) continue;
        const std::optional<values::Json> rec = _find_customer(*seg.customer_name);
        // Stricter than the test during parsing, which accepts any record returned: an empty
        // record counts as missing here.
        if (rec && values::truthy(*rec)) {
            const auto id = values::to_int(values::get(*rec, "id"));
            // A record whose id is not an integer stops the whole text, so no result with only
            // some of the customers linked is returned.
            if (!id) throw CustomerIdError("customer record without an integer id: " + seg.customer_name->toStdString());
            seg.customer_id = *id;
            seg.customer_found = true;
        } else {
            // Each missing name is listed once, in order of first appearance, although every one
            // of its segments is marked as not found.
            if (!missing.contains(*seg.customer_name)) missing.push_back(*seg.customer_name);
            seg.customer_found = false;
        }
    }
    result.has_multi_customers = true;
    result.segments = std::move(segments);
    result.missing_customers = missing;
    return result;
}

}  // namespace multi_segment
