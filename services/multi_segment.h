// Normalisation of pasted chat text and its split into per-buyer segments.
//
// Operators paste whole conversations: buyer names with a colon (either
// form), chat time stamps, mixed line ends, remarks. The free functions bring
// such text into one form; MultiSegmentParser decides for every colon prefix
// whether it names a buyer or belongs to the bet text.
#pragma once

#include "platform/call_stack.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/values.h"
#include "services/bet_keywords.h"
#include "services/unicode_text.h"

namespace multi_segment {

// ---- text normalisation ------------------------------------------------

// Twelve attribute-bet words that the content cut always protects.
const QStringList& _ATTR_PROTECT_FALLBACK();

// LF line ends only. A list is joined with LF first; null/empty gives "";
// another value becomes its text form.
QString normalize_bet_newlines(const QString& text);
QString normalize_bet_newlines(const QStringList& lines);
QString normalize_bet_newlines(const values::Json& value);

// A chat time stamp ("2024年5月6日 12:30") after a name counts as the colon
// after it: stamps at a line start join the previous line behind a ":",
// stamps inside a line become one ":".
QString promote_datetime_separators(const QString& text);

bool _is_colon_char(const QString& ch);
bool line_has_colon(const QString& text);
QString normalize_colons_to_ascii(const QString& text);
// Trimmed, trailing colons (with the blanks before them) removed.
QString normalize_unknown_prefix_key(const QString& name);
// One leading colon and the white space after it removed, then trimmed.
QString strip_leading_colon_line(const QString& text);
// On the trimmed line: the first two adjacent colons and the end of the run
// they start, in code points.
std::optional<std::pair<int, int>> find_adjacent_colon_run(const QString& line);
// The tail holds something other than colons and white space.
bool after_colon_run_is_bet_body(const QString& tail);
// "阿华::" / "阿华: :": after the first colon only colons and blanks, at
// least one more colon among them.
bool is_trailing_colons_only_customer_line(const QString& line);
// The line cut at the longest content-ignore word that occurs, never inside
// a system keyword or an attribute word; trimmed. An empty ignore list gives
// the text unchanged.
QString _filter_content_ignore(const QString& text, const QStringList& content_ignore,
                               const QStringList& system_keywords);

// A word list of the content cut, sorted longest first (stable).
struct WordList {
    WordList() = default;
    explicit WordList(const QStringList& words);
    std::vector<unicode_text::Points> sorted;
    std::vector<std::uint64_t> signatures;  // one bit per character class, for a quick miss
};

// ---- segmentation --------------------------------------------------------

struct BetSegment {
    std::optional<QString> customer_name;  // nothing before the first buyer line
    QString content;                       // always `lines` joined with LF
    QStringList lines;
    std::optional<long long> customer_id;
    bool customer_found = false;

    bool operator==(const BetSegment&) const = default;

    // The map form (customer_name null when nothing) and back; a map that
    // lacks a key reads it as nothing.
    values::Json to_json() const;
    static BetSegment from_json(const values::Json& m);
};

struct MultiSegmentResult {
    bool has_multi_customers = false;
    std::vector<BetSegment> segments;                // empty unless has_multi_customers
    std::optional<QStringList> missing_customers;    // present only when has_multi_customers
};

// A customer record from the caller's in-memory index, or nothing.
using CustomerLookup = std::function<std::optional<values::Json>(const QString& name)>;

// A found customer record whose id is no integer.
class CustomerIdError : public std::runtime_error, public call_stack::Traced {
public:
    using std::runtime_error::runtime_error;
};

// Prefix key -> number of lines on which that unknown buyer prefix stands.
using UnknownCounts = std::map<QString, int>;

struct Classification {
    QString action;                    // "new_segment" or "append"
    std::optional<BetSegment> segment;  // new_segment only
};

class MultiSegmentParser {
public:
    MultiSegmentParser(bet_keywords::BetKeywordsConfig config, CustomerLookup find_customer);

    // Segments the message and resolves the buyer names. Errors of the
    // lookup, and a found record whose id is no integer (CustomerIdError),
    // reach the caller.
    MultiSegmentResult handle(const QString& content) const;
    std::vector<BetSegment> parse_segments(const QString& content) const;

    // Tests that the error-prone review uses as well.
    std::optional<bet_keywords::KeywordMatch> _check_system_keyword(const QString& text) const;
    std::optional<bet_keywords::KeywordMatch> _check_buyer_ignore(const QString& text) const;
    QString _filter_line_for_id(const QString& line) const;
    bool _is_real_customer(const QString& name) const;

    bool _is_ball_number_prefix(const QString& before) const;
    bool _is_system_or_ignore_prefix(const QString& before) const;
    bool _is_unknown_buyer_prefix(const QString& before) const;
    BetSegment _start_customer_segment(const QString& customer_name, const QString& after) const;
    Classification _classify_before_colon(const QString& before, const QString& after,
                                          const UnknownCounts& unknown_counts) const;
    std::optional<QString> _extract_buyer_prefix_candidate(const QString& original_line) const;
    UnknownCounts _collect_unknown_prefix_counts(const QStringList& lines) const;
    // Adds a line to the open segment (returned), or, with none open, adds it
    // to `segments` as a nameless segment of its own (nullptr returned).
    BetSegment* _append_line_to_current_or_new(std::vector<BetSegment>& segments, BetSegment* current,
                                               const QString& original_for_content) const;

    const bet_keywords::BetKeywordsConfig& config() const { return _config; }

private:
    bet_keywords::BetKeywordsConfig _config;
    CustomerLookup _find_customer;
    // The content cut's word lists, sorted once (the cut sorts them the same
    // way on every call otherwise).
    WordList _protected;
    WordList _ignore;
};

}  // namespace multi_segment
