// Normalisation of pasted chat text and the split into buyer segments.
#include <gtest/gtest.h>

#include <QStringList>
#include <ostream>

#include "services/multi_segment.h"

using namespace multi_segment;
using bet_keywords::BetKeywordsConfig;
using values::Json;

// Feeds pasted chat texts, mostly as table rows, through the normalisers, the colon helpers, the
// content-ignore cut and the segment parser, and compares the results with expected strings or
// segments. Q turns the UTF-8 literals into QString, and Lookup plays the customer store from a
// map, so the parser can tell known names from unknown ones without a database. expect_segments
// then checks the names, the lines and the content joined from them. PrintTo makes gtest show a
// QString as text; it stands outside the unnamed namespace because argument-dependent lookup for
// the global QString would not find it there.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// ---- newline and time-stamp normalisation --------------------------------

TEST(NormalizeBetNewlines, UnifiesLineEndsAndJoinsLists) {
    EXPECT_EQ(normalize_bet_newlines(Q("a\r\nb\rc")), Q("a\nb\nc"));
    // The CR LF pair has to be folded before the lone CR. Replacing each CR first would turn these
    // three characters into three line feeds instead of two.
    EXPECT_EQ(normalize_bet_newlines(Q("\r\r\n")), Q("\n\n"));
    EXPECT_EQ(normalize_bet_newlines(QStringList{Q("a"), Q("b\r\nc")}), Q("a\nb\nc"));
    // A null value counts as empty text. QString compares a null string equal to an empty one, so
    // these checks do not tell the two apart.
    EXPECT_EQ(normalize_bet_newlines(Json()), QString());
    EXPECT_EQ(normalize_bet_newlines(Json("")), QString());
    EXPECT_EQ(normalize_bet_newlines(Json::array({"a", "b"})), Q("a\nb"));
    EXPECT_EQ(normalize_bet_newlines(Json(17)), Q("17"));
    EXPECT_EQ(normalize_bet_newlines(Q("")), QString());
}

// A stamp needs both date and time. It goes together with the blanks around it and one line feed
// before it, and a colon takes its place; the line feed after it stays. In "阿华\n\n2024年5月6日
// 12:30\n10各5" one of the two line feeds is taken, which leaves "阿华\n:\n10各5".
TEST(PromoteDatetimeSeparators, TurnsStampsIntoBuyerColons) {
    struct Row {
        const char* name;
        const char* in;
        const char* out;
    } rows[] = {
        {"stamp after the name on its line", "阿华 2024年5月6日 12:30\n10各5", "阿华:\n10各5"},
        {"stamp alone on the next line joins the name line", "阿华\n2024年5月6日 12:30\n10各5", "阿华:\n10各5"},
        {"stamp with seconds at the very start leaves a colon", "2024年5月6日 12:30:05\n10各5", ":\n10各5"},
        {"text after a line-start stamp joins the previous line", "阿华\n2024年5月6日 12:30 10各5", "阿华:10各5"},
        {"only the one line feed before the stamp is taken", "阿华\n\n2024年5月6日 12:30\n10各5", "阿华\n:\n10各5"},
        {"full-width digits and colon form a stamp", "阿华 ２０２４年５月６日 １２：３０\n10各5", "阿华:\n10各5"},
        {"no-break spaces around the stamp go with it", "阿华\u00a02024年5月6日\u00a012:30\u00a010各5", "阿华:10各5"},
        {"a date alone is no stamp", "2024年5月6日\n10各5", "2024年5月6日\n10各5"},
        {"a time alone is no stamp", "阿华 12:30", "阿华 12:30"},
        {"CR LF is normalised first", "阿华\r\n2024年5月6日 12:30\r\n10各5", "阿华:\n10各5"},
        {"ideographic space is not a stamp blank", "阿华 2024年5月6日\u300012:30", "阿华 2024年5月6日\u300012:30"},
        {"two stamps on consecutive lines give two colons", "阿华\n2024年5月6日 12:30\n2024年5月6日 12:31\n1", "阿华::\n1"},
    };
    for (const Row& r : rows) {
        // The row's name goes into the message of a failed check, and EXPECT lets the remaining
        // rows run.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(promote_datetime_separators(Q(r.in)), Q(r.out));
    }
}

// ---- colon helpers ---------------------------------------------------------

TEST(ColonHelpers, BothFormsCountAlike) {
    EXPECT_TRUE(_is_colon_char(Q(":")));
    EXPECT_TRUE(_is_colon_char(Q("：")));
    // The helper takes exactly one character, so a run of two colons is refused just like empty
    // text.
    EXPECT_FALSE(_is_colon_char(Q("::")));
    EXPECT_FALSE(_is_colon_char(Q("")));
    EXPECT_FALSE(_is_colon_char(Q(";")));
    EXPECT_TRUE(line_has_colon(Q("甲：1")));
    EXPECT_FALSE(line_has_colon(Q("甲 1")));
    EXPECT_EQ(normalize_colons_to_ascii(Q("甲：1：2")), Q("甲:1:2"));
}

TEST(NormalizeUnknownPrefixKey, DropsTrailingColonsAndBlanks) {
    // Trailing colons and blanks go in any mixture, the ideographic space included, and leading
    // blanks go as well. All five spellings must give one key, or one buyer would be counted under
    // several names.
    for (const char* in : {"阿华:", "阿华：", "阿华::", " 阿华 : ：", "阿华\u3000:"}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(normalize_unknown_prefix_key(Q(in)), Q("阿华"));
    }
    // A prefix made of colons alone leaves an empty key. In the next check the colon inside the
    // name stays, because only the tail is stripped.
    EXPECT_EQ(normalize_unknown_prefix_key(Q(":：:")), QString());
    EXPECT_EQ(normalize_unknown_prefix_key(Q("阿:华")), Q("阿:华"));
    // Zero-width characters are not white space and stay.
    EXPECT_EQ(normalize_unknown_prefix_key(Q("阿华\u200b:")), Q("阿华\u200b"));
}

TEST(StripLeadingColonLine, RemovesOneLeadingColon) {
    // One colon goes, and only if it is the very first character; the rest is trimmed either way.
    // So "::10" keeps its second colon, and " :10" loses its blank but not its colon.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {{"：10各5", "10各5"}, {":  10各5 ", "10各5"}, {"::10", ":10"}, {" :10", ":10"}, {"10:5", "10:5"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(strip_leading_colon_line(Q(r.in)), Q(r.out));
    }
}

TEST(FindAdjacentColonRun, PositionsCountCodePointsOfTheTrimmedLine) {
    using P = std::optional<std::pair<int, int>>;
    // The pair is the start of the run and the position just past its end. " 阿华::10各5" is trimmed
    // first, so the colons stand at 2 and 3 and the result is {2, 4}. The emoji row gives {3, 5},
    // where UTF-16 units would give {4, 6}. Single colons apart from each other, or with a blank
    // between them, are no run.
    struct Row {
        const char* in;
        P out;
    } rows[] = {
        {" 阿华::10各5", P({2, 4})},
        {"阿华:：:10", P({2, 5})},
        {"阿华:10:20", std::nullopt},
        {"阿华: :10", std::nullopt},
        {":", std::nullopt},
        {"", std::nullopt},
        // An emoji is two UTF-16 units but one character.
        {"😀阿华::10", P({3, 5})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(find_adjacent_colon_run(Q(r.in)), r.out);
    }
}

TEST(ColonRunTails, BetBodyAndNameOnlyLines) {
    EXPECT_TRUE(after_colon_run_is_bet_body(Q(" 10各5")));
    // Colons and blanks after the run carry no bet, so such a tail counts as empty.
    EXPECT_FALSE(after_colon_run_is_bet_body(Q(" : ：")));
    EXPECT_FALSE(after_colon_run_is_bet_body(Q("  \u3000")));
    EXPECT_FALSE(after_colon_run_is_bet_body(Q("")));
    EXPECT_TRUE(after_colon_run_is_bet_body(Q("\u200b")));  // zero-width space is text

    // The line must end in at least two colons, and blanks may stand between them: "阿华: :" counts
    // here, although find_adjacent_colon_run sees no run in "阿华: :10". A name in front is not
    // required.
    struct Row {
        const char* in;
        bool out;
    } rows[] = {{"阿华::", true},   {"阿华：：", true}, {"阿华: :", true},    {"::", true},
                {"阿华:", false},   {"阿华: ", false},  {"阿华::10各5", false}, {"阿华", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(is_trailing_colons_only_customer_line(Q(r.in)), r.out);
    }
}

// ---- content-ignore cut --------------------------------------------------

TEST(FilterContentIgnore, CutsAtTheLongestIgnoreWordOutsideProtectedWords) {
    // The rows for protected system keywords rest on this default list, so a change to it can
    // change which ignore words cut.
    const QStringList sys = bet_keywords::_DEFAULT_SYSTEM_KEYWORDS();
    // The longest ignore word found decides the cut, not the leftmost one. In "备 10 备注" the word
    // "备" stands at position 0 and would leave nothing, but "备注" is longer and cuts at its own
    // place, leaving "备 10". An empty ignore word must be skipped, since it would match at
    // position 0. Only the empty ignore list keeps the outer blanks; otherwise the result is
    // trimmed.
    struct Row {
        const char* name;
        const char* text;
        QStringList ignore;
        const char* out;
    } rows[] = {
        {"empty ignore list returns the text untouched", " 10各5 ", {}, " 10各5 "},
        {"cut at the ignore word", "10各5 备注 明天", {Q("备注")}, "10各5"},
        {"ignore word first leaves nothing", "备注10各5", {Q("备注")}, ""},
        {"attribute word is protected", "合数单10", {Q("数")}, "合数单10"},
        {"system keyword is protected", "10各数5", {Q("数")}, "10各数5"},
        {"a free-standing ignore word cuts", "10 数 5", {Q("数")}, "10"},
        {"the longer word cuts at its own place", "备 10 备注", {Q("备"), Q("备注")}, "备 10"},
        {"words that do not occur: the text trimmed", " 10各5 ", {Q("备注")}, "10各5"},
        {"an ignore word that is a system keyword never cuts", "阿华 香港10", {Q("香港")}, "阿华 香港10"},
        {"an empty ignore word is skipped", "10 数 5", {Q(""), Q("数")}, "10"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(_filter_content_ignore(Q(r.text), r.ignore, sys), Q(r.out));
    }
}

TEST(FilterContentIgnore, TenantWordsNeverCollideWithTheProtection) {
    // Ignore and system words made of the characters a textual marker would
    // be built from must not cut inside the protection or leave debris.
    const QStringList sys = {Q("S"), Q("1"), Q("香港")};
    // The text holds no underscore, so a cut here could come only from something the protection
    // itself had put in.
    EXPECT_EQ(_filter_content_ignore(Q("香港10 S 1"), {Q("_")}, sys), Q("香港10 S 1"));
    // Here the underscore was typed by the user and does cut, while "香港" before it comes back
    // whole.
    EXPECT_EQ(_filter_content_ignore(Q("香港10 _ 备"), {Q("_")}, sys), Q("香港10"));
    EXPECT_EQ(_filter_content_ignore(Q("阿华 香港10"), {Q("SYS"), Q("__")}, sys), Q("阿华 香港10"));
    // Text that already looks like a marker is kept as typed.
    EXPECT_EQ(_filter_content_ignore(Q("__SYS0__ 香港 备注"), {Q("备注")}, sys), Q("__SYS0__ 香港"));
    // Emoji and private-use characters in chat text survive the round trip.
    EXPECT_EQ(_filter_content_ignore(Q("😀\ue000香港10 备注"), {Q("备注")}, sys), Q("😀\ue000香港10"));
}

// ---- the parser ------------------------------------------------------------

struct Lookup {
    // Names are matched exactly, with no trimming or colon handling, so a hit shows which spelling
    // the parser asked for.
    std::map<QString, Json> records;
    // Optional log of the names asked for, in order. It is a pointer to a vector owned by the
    // test, so copies of the Lookup held by a parser write to the same log; the vector must
    // outlive them.
    std::vector<QString>* calls = nullptr;
    // Nothing found gives nullopt, which differs from a record that exists but is an empty object;
    // handle is tested with both.
    std::optional<Json> operator()(const QString& name) const {
        if (calls) calls->push_back(name);
        auto it = records.find(name);
        if (it == records.end()) return std::nullopt;
        return it->second;
    }
};

// The default configuration empties the system keywords and leaves the other members at their
// defaults. A test that needs the built-in keywords must pass BetKeywordsConfig{} itself.
MultiSegmentParser make_parser(std::map<QString, Json> customers, BetKeywordsConfig cfg = BetKeywordsConfig{
                                                                      .system_keywords = {},
                                                                  }) {
    return MultiSegmentParser(std::move(cfg), Lookup{std::move(customers)});
}

// The one known customer of most parser tests. Other names, such as "乙", are unknown and open a
// segment only under the repeat rule.
std::map<QString, Json> jia() { return {{Q("甲"), Json{{"id", 7}, {"name", "甲"}}}}; }

struct Seg {
    // An empty optional, written {} in the tables, expects a segment without a buyer.
    std::optional<const char*> name;
    std::vector<const char*> lines;
};

void expect_segments(const std::vector<BetSegment>& got, const std::vector<Seg>& want) {
    // ASSERT leaves this helper when the sizes differ, so the loop does not index past the end of
    // got. It does not end the calling test.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        if (want[i].name)
            EXPECT_EQ(got[i].customer_name, std::optional<QString>(Q(*want[i].name)));
        else
            EXPECT_EQ(got[i].customer_name, std::nullopt);
        QStringList lines;
        for (const char* l : want[i].lines) lines.push_back(Q(l));
        EXPECT_EQ(got[i].lines, lines);
        // Content must be the lines joined by line feeds, so the rows need to list only the lines;
        // a segment with no lines has empty content.
        EXPECT_EQ(got[i].content, lines.join(u'\n'));
    }
}

TEST(MultiSegmentParser, PrefixTests) {
    // "12" is both a ball number and a customer, which shows that the ball test ignores the
    // customer list while the unknown-buyer test consults it.
    auto p = make_parser({{Q("甲"), Json{{"id", 1}}}, {Q("12"), Json{{"id", 2}}}}, BetKeywordsConfig{});
    // Ball numbers run from 1 to 49, with a leading zero or full-width digits allowed; 0, 00 and
    // 50 are unknown buyers. The long digit string must not wrap into the range, and "²" is no
    // decimal digit. A keyword at the end is enough for the system test, as in "阿华 香港". Blank text
    // and the known "甲" fail all three tests.
    struct Row {
        const char* before;
        bool ball;
        bool sys;
        bool unknown;
    } rows[] = {
        {"7", true, false, false},     {"07", true, false, false},   {"49", true, false, false},
        {"０７", true, false, false},  {"0", false, false, true},    {"00", false, false, true},
        {"50", false, false, true},    {"7a", false, false, true},   {"老虎", false, true, false},
        {"阿华 香港", false, true, false}, {"甲", false, false, false}, {"12", true, false, false},
        {"乙:", false, false, true},   {"  ", false, false, false},  {"99999999999999999999999", false, false, true},
        {"²", false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.before);
        EXPECT_EQ(p._is_ball_number_prefix(Q(r.before)), r.ball);
        EXPECT_EQ(p._is_system_or_ignore_prefix(Q(r.before)), r.sys);
        EXPECT_EQ(p._is_unknown_buyer_prefix(Q(r.before)), r.unknown);
    }
    EXPECT_TRUE(p._is_real_customer(Q("甲 :")));
    EXPECT_TRUE(p._is_real_customer(Q("12")));
    EXPECT_FALSE(p._is_real_customer(Q("乙")));
}

TEST(MultiSegmentParser, CustomerLookupAsksTheKeyFirst) {
    std::vector<QString> calls;
    // The record is stored under the raw spelling only, so the lookup by the cleaned key "甲"
    // misses and the second one, with the text as given, finds it.
    Lookup lk{{{Q("甲 :"), Json{{"id", 3}}}}, &calls};
    MultiSegmentParser p(BetKeywordsConfig{}, lk);
    EXPECT_TRUE(p._is_real_customer(Q("甲 :")));
    // The log is indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], Q("甲"));
    EXPECT_EQ(calls[1], Q("甲 :"));
}

TEST(MultiSegmentParser, SegmentationCases) {
    BetKeywordsConfig ignore_cfg;
    // The second word carries its own full-width colon, which the row for an ignore word with
    // colon only needs.
    ignore_cfg.content_ignore_keywords = {Q("收到"), Q("备注：")};
    struct Row {
        const char* name;
        const char* text;
        std::vector<Seg> segments;
        BetKeywordsConfig cfg = BetKeywordsConfig{};
    };
    // Repeats are counted over the whole message: "乙" standing once stays a line of the open
    // segment, standing twice it opens a segment each time. Ball numbers and keyword endings do
    // not open one even when repeated. With no buyer open, a leading colon is stripped: ":" leaves
    // nothing and is dropped, "::" leaves ":". After a buyer line the same kind of line is kept as
    // typed.
    const std::vector<Row> rows = {
        {"no buyer line: one nameless segment per line", "01各10\n02各5", {{{}, {"01各10"}}, {{}, {"02各5"}}}},
        {"customer with a full-width colon", "甲：01各10", {{"甲", {"01各10"}}}},
        {"name and colon run alone: the next lines fill it", "甲::\n01各10\n02各5", {{"甲", {"01各10", "02各5"}}}},
        {"colon run with a body opens the customer", "甲::01各10\n02各5", {{"甲", {"01各10", "02各5"}}}},
        {"unknown prefix seen once is bet text", "甲:1\n乙：01各10", {{"甲", {"1", "乙：01各10"}}}},
        {"unknown prefix seen once before any buyer is nameless", "乙：01各10", {{{}, {"乙：01各10"}}}},
        {"unknown prefix seen twice opens two segments", "乙：01各10\n乙:02各5", {{"乙", {"01各10"}}, {"乙", {"02各5"}}}},
        {"a ball number never opens a segment", "12：01各10\n12：02各5", {{{}, {"12：01各10"}}, {{}, {"12：02各5"}}}},
        {"a number above 49 seen twice is a buyer", "50：1\n50：2", {{"50", {"1"}}, {"50", {"2"}}}},
        {"prefix ending in a system keyword is bet text", "甲:1\n老虎:10\n老虎:20", {{"甲", {"1", "老虎:10", "老虎:20"}}}},
        {"leading colon line joins the open segment as it stands", "甲:1\n：01各10", {{"甲", {"1", "：01各10"}}}},
        {"leading colon line before any buyer is nameless", "：01各10\n:\n::", {{{}, {"01各10"}}, {{}, {":"}}}},
        {"stamp after the name opens it with no body", "甲 2024年1月2日 10:30\n01各10", {{"甲", {"01各10"}}}},
        {"stamp alone on its line after the name", "甲\n2024年1月2日 10:30\n01各10", {{"甲", {"01各10"}}}},
        {"single colon body gets ASCII colons", "甲：01：10", {{"甲", {"01:10"}}}},
        {"colon run body is kept as typed", "甲::01：10", {{"甲", {"01：10"}}}},
        {"two buyer lines of one customer give two segments", "甲:1\n甲:2", {{"甲", {"1"}}, {"甲", {"2"}}}},
        {"name-only line at the end is still returned", "甲:1\n甲::", {{"甲", {"1"}}, {"甲", {}}}},
        {"name-only line followed by another buyer", "甲::\n甲:2", {{"甲", {}}, {"甲", {"2"}}}},
        {"nameless lines come first", "01各10\n02各5\n甲:1", {{{}, {"01各10"}}, {{}, {"02各5"}}, {"甲", {"1"}}}},
        {"blank lines are dropped", "甲::\n\n  \n01各10\n\u3000", {{"甲", {"01各10"}}}},
        {"ignore word only line is added", "甲:1\n收到", {{"甲", {"1", "收到"}}}, ignore_cfg},
        {"ignore word only line before a buyer is nameless", "收到\n甲:1", {{{}, {"收到"}}, {"甲", {"1"}}}, ignore_cfg},
        {"ignore word with colon only is dropped", "甲:1\n备注：", {{"甲", {"1"}}}, ignore_cfg},
        {"ignore words stay in the bet text", "甲:1 收到", {{"甲", {"1 收到"}}}, ignore_cfg},
        {"emoji before a buyer line", "😀😀\n甲:😀1", {{{}, {"😀😀"}}, {"甲", {"😀1"}}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets its own parser, since the configuration differs between rows.
        MultiSegmentParser p(r.cfg, Lookup{jia()});
        expect_segments(p.parse_segments(Q(r.text)), r.segments);
    }
}

// U+FEFF is an ordinary character (no white space, no byte-order mark):
// the content cut, which works on code points, must not lose it, or a
// tenant with content-ignore words would split the message differently.
TEST(MultiSegmentParser, LeadingFeffSplitsTheSameWithAndWithoutIgnoreWords) {
    // Built from a QChar, because QString::fromUtf8 takes U+FEFF at the start of its input for a
    // byte-order mark and drops it.
    const QString feff(QChar(0xFEFF));
    const QString text = feff + Q("甲:01各10\n") + feff + Q("乙:02各5\n") + feff + Q("乙:03各1 收到");
    BetKeywordsConfig with_ignore;
    // "收到" occurs in the last line and "备注" nowhere. The cut serves the search for the name, so
    // the segments must still equal those parsed without ignore words.
    with_ignore.content_ignore_keywords = {Q("收到"), Q("备注")};
    const auto plain = MultiSegmentParser(BetKeywordsConfig{}, Lookup{jia()}).parse_segments(text);
    const auto cut = MultiSegmentParser(with_ignore, Lookup{jia()}).parse_segments(text);
    EXPECT_EQ(cut, plain);
    // "\uFEFF甲" is not the customer "甲"; "\uFEFF乙" stands twice, so it is a buyer.
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].customer_name, std::nullopt);
    // An unknown prefix seen once leaves the line nameless, with its prefix and the U+FEFF still
    // in it.
    EXPECT_EQ(plain[0].lines, QStringList{feff + Q("甲:01各10")});
    EXPECT_EQ(plain[1].customer_name, std::optional<QString>(feff + Q("乙")));
    EXPECT_EQ(plain[2].lines, QStringList{Q("03各1 收到")});
    EXPECT_EQ(_filter_content_ignore(feff + Q("甲:1 收到"), {Q("收到")}, {}), feff + Q("甲:1"));
}

TEST(MultiSegmentParser, CustomerNamedLikeAKeywordOrNumberStillOpens) {
    BetKeywordsConfig cfg;
    // Being a known customer outranks the keyword and ball-number tests. Each name stands only
    // once here, so the repeat rule cannot be what opens the segments.
    MultiSegmentParser p(cfg, Lookup{{{Q("老虎"), Json{{"id", 1}}}, {Q("12"), Json{{"id", 2}}}}});
    expect_segments(p.parse_segments(Q("老虎:10\n12：01各10")), {{"老虎", {"10"}}, {"12", {"01各10"}}});
}

TEST(MultiSegmentParser, HandleResolvesCustomers) {
    auto p = make_parser(jia());
    {
        SCOPED_TRACE("empty text");
        const auto r = p.handle(Q(" \n\n \u3000"));
        EXPECT_FALSE(r.has_multi_customers);
        EXPECT_TRUE(r.segments.empty());
        // Without any buyer the missing list is absent; once there is a buyer it is present,
        // though it may be empty. Callers can tell the two cases apart.
        EXPECT_FALSE(r.missing_customers.has_value());
    }
    {
        SCOPED_TRACE("no buyer line");
        const auto r = p.handle(Q("01各10\n02各5"));
        EXPECT_FALSE(r.has_multi_customers);
        // parse_segments returns nameless segments for such text, but handle gives none when no
        // line names a buyer.
        EXPECT_TRUE(r.segments.empty());
        EXPECT_FALSE(r.missing_customers.has_value());
    }
    {
        SCOPED_TRACE("one known buyer is enough");
        const auto r = p.handle(Q("甲：01各10"));
        EXPECT_TRUE(r.has_multi_customers);
        ASSERT_EQ(r.segments.size(), 1u);
        EXPECT_TRUE(r.segments[0].customer_found);
        EXPECT_EQ(r.segments[0].customer_id, 7);
        ASSERT_TRUE(r.missing_customers.has_value());
        EXPECT_TRUE(r.missing_customers->isEmpty());
    }
    {
        SCOPED_TRACE("unknown buyer twice, nameless lines before");
        // Four segments come out: one nameless, then 乙, 甲 and 乙. The missing list names 乙 once
        // although two segments carry it, and the nameless segment does not add to it.
        const auto r = p.handle(Q("01各10\n乙：01各10\n甲:5\n乙:02各5"));
        EXPECT_TRUE(r.has_multi_customers);
        ASSERT_EQ(r.segments.size(), 4u);
        EXPECT_FALSE(r.segments[0].customer_name.has_value());
        EXPECT_FALSE(r.segments[0].customer_found);
        EXPECT_FALSE(r.segments[0].customer_id.has_value());
        EXPECT_FALSE(r.segments[1].customer_found);
        EXPECT_TRUE(r.segments[2].customer_found);
        EXPECT_FALSE(r.segments[3].customer_found);
        EXPECT_EQ(r.missing_customers, QStringList{Q("乙")});
    }
}

TEST(MultiSegmentParser, HandleTreatsAnEmptyRecordAsMissingAndRejectsABadId) {
    // The record exists, which is enough to open a segment for a name seen once, but being empty
    // it counts as not found.
    MultiSegmentParser empty_rec(BetKeywordsConfig{}, Lookup{{{Q("甲"), Json::object()}}});
    const auto r = empty_rec.handle(Q("甲:1"));
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_FALSE(r.segments[0].customer_found);
    EXPECT_EQ(r.missing_customers, QStringList{Q("甲")});

    // An id that is no number makes handle throw rather than report the customer as missing; the
    // text "42" below is accepted as 42.
    MultiSegmentParser bad_id(BetKeywordsConfig{}, Lookup{{{Q("甲"), Json{{"id", "x"}}}}});
    EXPECT_THROW(bad_id.handle(Q("甲:1")), CustomerIdError);
    MultiSegmentParser text_id(BetKeywordsConfig{}, Lookup{{{Q("甲"), Json{{"id", "42"}}}}});
    EXPECT_EQ(text_id.handle(Q("甲:1")).segments[0].customer_id, 42);
}

TEST(MultiSegmentParser, BuyerIgnoreWordsAreNoBuyers) {
    BetKeywordsConfig cfg;
    // The word matches at the end of the prefix, so it covers "老群主" too. Without it, that unknown
    // name would open two segments, as it stands twice.
    cfg.buyer_ignore_keywords = {Q("群主")};
    MultiSegmentParser p(cfg, Lookup{jia()});
    expect_segments(p.parse_segments(Q("甲:1\n老群主:2\n老群主:3")), {{"甲", {"1", "老群主:2", "老群主:3"}}});
}

TEST(MultiSegmentParser, NameIsSoughtInTheFilteredLine) {
    // The ignore word cuts the line before its colon: the name test sees no
    // colon and the line is bet text.
    BetKeywordsConfig cfg;
    cfg.content_ignore_keywords = {Q("说")};
    MultiSegmentParser p(cfg, Lookup{jia()});
    // The cut leaves "乙" without a colon. The lines still keep their full text, since the cut
    // affects the name test and not the stored bet.
    expect_segments(p.parse_segments(Q("甲:1\n乙说:2\n乙说:3")), {{"甲", {"1", "乙说:2", "乙说:3"}}});
}

TEST(BetSegment, MapFormRoundTrips) {
    BetSegment s;
    s.customer_name = Q("甲");
    s.content = Q("1\n2");
    s.lines = {Q("1"), Q("2")};
    s.customer_id = 9;
    s.customer_found = true;
    EXPECT_EQ(BetSegment::from_json(s.to_json()), s);
    // Keys that are absent leave the defaults. The lines are not rebuilt from the content, so they
    // stay empty here.
    const BetSegment bare = BetSegment::from_json(Json{{"content", "x"}});
    EXPECT_FALSE(bare.customer_name.has_value());
    EXPECT_TRUE(bare.lines.isEmpty());
    EXPECT_EQ(bare.content, Q("x"));
}

}  // namespace
