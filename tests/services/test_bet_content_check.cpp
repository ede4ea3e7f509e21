// Review of bet text: error fragments, error-prone keywords, line
// classification, hints, review spans, review options and the merge.
#include <gtest/gtest.h>

#include <ostream>

#include "services/bet_content_check.h"

using namespace bet_content_check;
using bet_keywords::BetKeywordsConfig;
using values::Json;

// GoogleTest finds this overload by argument-dependent lookup, so it stays in the global namespace
// beside QString and not in the anonymous one below. With it a failed comparison shows readable
// UTF-8 text in quotes, which makes stray blanks at either end visible.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Decodes the literal as UTF-8 into a UTF-16 QString. An emoji then takes two QChars but is one
// character, and several tests below depend on that difference.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Keeps order, duplicates and blank items as given, because the tests use all three on purpose. An
// empty initializer gives an empty list.
QStringList L(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items) out.push_back(Q(i));
    return out;
}

// Stands in for the customer store. The lambda captures the names by value, so the lookup stays
// valid after the argument is gone. Names must match exactly; the id is the position plus one, so
// with 张三 and 香港 the latter gets id 2, and an unknown name gives nullopt.
multi_segment::CustomerLookup customers(QStringList names) {
    return [names](const QString& n) -> std::optional<Json> {
        if (names.contains(n)) return Json{{"id", names.indexOf(n) + 1}};
        return std::nullopt;
    };
}

// ---- error fragments ---------------------------------------------------------

TEST(TextContainsErrorSegment, WholeSubstringWithDigitAndPlaceRules) {
    // An all-digit fragment needs one occurrence with no digit on either side: in "500" the match
    // is followed by 0, so it fails. A fragment such as 香港50 may also be found by its number
    // alone: "a50" passes, while "香港150" fails because a 1 stands before the 50.
    struct Row {
        const char* text;
        const char* frag;
        bool found;
    } rows[] = {
        {"下50元", "50", true},
        {"第50期", "50", true},
        {"5 50", "50", true},
        {"50", "50", true},
        {"500", "50", false},
        {"150", "50", false},
        {"1 500", "50", false},
        {"150 50", "50", true},     // the second occurrence stands alone
        {"50²", "50", false},       // a superscript digit counts as a digit
        {"①50", "50", false},       // so does a circled digit
        {"一50二", "50", true},     // Chinese numerals do not
        {"５０", "50", false},      // no width folding
        {"香港500", "香港50", true}, // a fragment that is not all digits is accepted anywhere
        {"澳门50", "香港50", true},
        {"香港澳门50", "香港50", true},
        {"香港 澳门50", "香港50", true},
        {"a50", "香港50", true},
        {"500", "香港50", false},
        {"150", "香港50", false},
        {"香港150", "香港50", false},
        {"1香港50", "香港50", true},  // exact pass: not all digits
        {"1澳门50", "香港50", false}, // the digit before the whole place prefix counts
        {"香港 50", "香港50", true},  // white space stops the walk, the digit test looks at the blank
        {"有香港", "香港", true},
        {"澳门", "香港", false},
        {"abc", "  ", false},
        {"", "50", false},
        {"😀50😀", "50", true},
    };
    // The trace names the row in a failure message, and EXPECT_EQ, unlike ASSERT_EQ, lets the
    // remaining rows run after a mismatch.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " / " + r.frag);
        EXPECT_EQ(text_contains_error_segment(Q(r.text), Q(r.frag)), r.found);
    }
}

TEST(PlaceNameHelpers, StripExpandAndStandalone) {
    // Place names are removed wherever they stand, before or after the number. A blank left at the
    // edge goes too, while the one inside "5 0" stays.
    EXPECT_EQ(_strip_place_names(Q("香港澳门50")), Q("50"));
    EXPECT_EQ(_strip_place_names(Q("50香港")), Q("50"));
    EXPECT_EQ(_strip_place_names(Q("香港 5 0")), Q("5 0"));
    // The walk goes back over whole place names: from index 6, where the 5 stands, to 4, 2 and
    // then 0. In the next check the blank at index 2 stops it at once, so the start stays 3.
    EXPECT_EQ(_expand_match_start(Q("香港澳门香港50"), 6), 0);
    EXPECT_EQ(_expand_match_start(Q("香港 50"), 3), 3);
    EXPECT_EQ(_expand_match_start(Q("😀香港50"), 3), 1);  // code points, not UTF-16 units
    // A negative start is raised to 0 instead of being used as an index.
    EXPECT_EQ(_expand_match_start(Q("50"), -3), 0);
    // The two numbers are a half-open range of characters: 1 and 3 cover the 50 in "a50b". Letters
    // on both sides are fine, whereas a digit before or after makes the test fail.
    EXPECT_TRUE(_match_is_standalone(Q("a50b"), 1, 3));
    EXPECT_FALSE(_match_is_standalone(Q("150"), 1, 3));
    EXPECT_FALSE(_match_is_standalone(Q("501"), 0, 2));
    EXPECT_TRUE(_match_is_standalone(Q("😀50"), 1, 3));
}

// ---- exclusion masking and keyword matching ----------------------------------------

TEST(MaskExclusionPhrases, BlanksPhrasesKeepingTheLength) {
    // Longer phrases must be masked first, whatever the list order. In "ABCD AB" the phrase ABC
    // blanks three characters and leaves D; had AB gone first, the C would have survived.
    // Neighbouring occurrences are masked as well, so "aaaa" with "aa" ends as four blanks.
    struct Row {
        const char* line;
        QStringList excl;
        const char* out;
    } rows[] = {
        {"包号10", L({"包号"}), "  10"},
        {"ABCD AB", L({"AB", "ABC"}), "   D   "},
        {"AB AB", L({"  "}), "AB AB"},   // an item of spaces only is dropped
        {"x 包号 y", L({" 包号 "}), "x    y"},  // items are trimmed
        {"😀包号😀", L({"😀包"}), "  号😀"},     // one blank per character, emoji included
        {"aaaa", L({"aa"}), "    "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const QString m = mask_exclusion_phrases(Q(r.line), r.excl);
        EXPECT_EQ(m, Q(r.out));
        // The lengths are compared in characters because QString::size would differ here: 😀包号😀 has
        // 6 UTF-16 units and its masked form 5, yet both are 4 characters long. Equal length keeps
        // character positions in the masked line valid for the original.
        EXPECT_EQ(unicode_text::length(m), unicode_text::length(Q(r.line)));
    }
}

TEST(MatchErrorProneKeywords, ListOrderOnceOutsideExclusions) {
    // Hits follow the keyword list, and a repeated keyword is reported once. Overlapping keywords
    // do not hide one another, so 大 is reported although it is also part of the hit 大小.
    EXPECT_EQ(match_error_prone_keywords_in_line(Q("大小单"), L({"大", "大小", "大"}), {}), L({"大", "大小"}));
    // The exclusion is blanked before the search, so the 包 inside 包号 cannot be found. In the next
    // check the line has no 包号, nothing is blanked, and 包 counts.
    EXPECT_TRUE(match_error_prone_keywords_in_line(Q("包号10"), L({"包"}), L({"包号"})).isEmpty());
    EXPECT_EQ(match_error_prone_keywords_in_line(Q("包10"), L({"包"}), L({"包号"})), L({"包"}));
    // A keyword that overlaps an exclusion only in part is broken too.
    EXPECT_TRUE(match_error_prone_keywords_in_line(Q("包号码"), L({"号码"}), L({"包号"})).isEmpty());
    // An empty keyword list and an empty keyword both give no hit. The second needs care, since a
    // plain substring search would find the empty string in any line.
    EXPECT_TRUE(match_error_prone_keywords_in_line(Q("大"), {}, {}).isEmpty());
    EXPECT_TRUE(match_error_prone_keywords_in_line(Q("大"), L({""}), {}).isEmpty());
    EXPECT_TRUE(line_has_error_prone_keyword(Q("单双"), L({"双"}), {}));
    EXPECT_FALSE(line_has_error_prone_keyword(Q("单"), L({"双"}), {}));
}

TEST(ReplaceHitKeywords, LongestFirstEveryOccurrence) {
    // With 大小 handled before 大, "大小大" becomes "X大" and then "XX"; the other order would give
    // "X小X". Keywords are replaced in successive passes that see earlier results: listing 大 twice
    // with the replacement 大大 turns a single 大 into four. An empty keyword is skipped.
    struct Row {
        const char* line;
        QStringList kws;
        const char* repl;
        const char* out;
    } rows[] = {
        {"大小大", L({"大", "大小"}), "X", "XX"},
        {"大小大", L({"大"}), "大大", "大大小大大"},
        {"大小大", L({"大", "大"}), "大大", "大大大大小大大大大"},
        {"大小大", L({"大"}), "", "小"},
        {" 包号大 ", L({"大", ""}), "小", " 包号小 "},  // not trimmed; exclusions play no part
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(replace_hit_keywords_in_line(Q(r.line), r.kws, Q(r.repl)), Q(r.out));
    }
}

// ---- multi-buyer line classification -----------------------------------------------

TEST(ClassifyMultiBuyerLine, DecidesWhichPartIsBetText) {
    // 香港 is registered as a customer although it is also a built-in system keyword. That lets a
    // row below show that the customer lookup is decided before the keyword test.
    BetKeywordsConfig cfg;
    cfg.buyer_ignore_keywords = L({"群主"});
    cfg.content_ignore_keywords = L({"收到"});
    const multi_segment::MultiSegmentParser parser(cfg, customers(L({"张三", "香港"})));
    // Mode "none" leaves nothing to scan, "full" takes the whole line as bet text, and "body"
    // splits off a buyer prefix that keeps its own colons. The number before a colon decides
    // between the last two: 10 and 01 are read as ball numbers and give "full", while 50 and 0 are
    // read as names and give "body".
    struct Row {
        const char* name;
        const char* line;
        const char* mode;
        const char* prefix;
        const char* body;
    } rows[] = {
        {"empty", "", "none", "", ""},
        {"blank", " \u3000 ", "none", "", ""},
        {"only a date-time stamp", "2024年5月6日 12:30", "none", "", ""},
        {"leading colon", "：100", "full", "", ""},
        {"ignore word only", "收到", "none", "", ""},
        {"colon run with body", "张三::10x100", "body", "张三::", "10x100"},
        {"name and colon run only", "张三::", "body", "张三::", ""},
        {"id line without colon", "10x100", "full", "", ""},
        {"ball number before the colon", "10:100", "full", "", ""},
        {"ball number with full-width colon", "01：5", "full", "", ""},
        {"50 is no ball number", "50:100", "body", "50:", "100"},
        {"0 is no ball number", "0:5", "body", "0:", "5"},
        {"superscript is no number here", "²:5", "body", "²:", "5"},
        {"system keyword before the colon", "特码:5", "full", "", ""},
        {"buyer-ignore word before the colon", "老群主:5", "full", "", ""},
        {"customer wins over a system keyword", "香港:5", "body", "香港:", "5"},
        {"known customer, body colons made ASCII", "张三： 10：5", "body", "张三：", "10:5"},
        {"unknown word is a buyer prefix", "李四:鼠10", "body", "李四:", "鼠10"},
        {"stamp promoted to the colon", "张三 2024年5月6日 12:30 鼠10", "body", "张三:", "鼠10"},
        {"emoji in the name", "😀阿华::鼠10", "body", "😀阿华::", "鼠10"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Prefix and body are filled in "body" mode alone. For "none" and "full" both are expected
        // to be empty, so a caller has to take the text from the line itself.
        const LineClassify c = classify_multi_buyer_line_for_error_prone(Q(r.line), parser);
        EXPECT_EQ(c.scan_mode, Q(r.mode));
        EXPECT_EQ(c.prefix, Q(r.prefix));
        EXPECT_EQ(c.body, Q(r.body));
    }
}

TEST(ErrorProneScanAndRewrite, BuyerPrefixIsNeverScannedNorRewritten) {
    // The customer 大户 contains the keyword 大, so a scan or rewrite that touched the name would
    // show up at once as a false hit or a renamed buyer.
    const multi_segment::MultiSegmentParser parser(BetKeywordsConfig{}, customers(L({"张三", "大户"})));
    const QStringList kws = L({"大"});

    // With the multi-buyer flag off the whole trimmed line is scanned and the parser may be null.
    // With it on, the slice is the body alone, and a line holding just a prefix or a stamp gives
    // an empty string.
    EXPECT_EQ(get_error_prone_scan_slice_for_line(Q(" 大户:大10 "), false, nullptr), Q("大户:大10"));
    EXPECT_EQ(get_error_prone_scan_slice_for_line(Q(" 大户:大10 "), true, &parser), Q("大10"));
    EXPECT_EQ(get_error_prone_scan_slice_for_line(Q("大户::"), true, &parser), QString());
    EXPECT_EQ(get_error_prone_scan_slice_for_line(Q("2024年5月6日 12:30"), true, &parser), QString());

    // The result is prefix and rewritten body joined again, so the blank after the colon is lost.
    // With the flag off the line is treated as one piece: the name changes to 小户 and the blank
    // stays.
    EXPECT_EQ(apply_error_prone_keyword_replace_to_line(Q("大户: 大10"), kws, Q("小"), true, &parser), Q("大户:小10"));
    EXPECT_EQ(apply_error_prone_keyword_replace_to_line(Q("大户: 大10"), kws, Q("小"), false, nullptr),
              Q("小户: 小10"));
    // No keyword occurs here, yet the line still changes: the blank after the prefix goes and the
    // colon in the body becomes ASCII. The prefix keeps its full-width colon.
    EXPECT_EQ(apply_error_prone_keyword_replace_to_line(Q("张三： 10：5"), L({"x"}), Q("y"), true, &parser),
              Q("张三：10:5"));
    // A "full" line is rewritten from the trimmed input, without the stamp promotion.
    EXPECT_EQ(apply_error_prone_keyword_replace_to_line(Q("2024年5月6日 12:30 大"), kws, Q("小"), true, &parser),
              Q("2024年5月6日 12:30 小"));
    // A "none" line is not scanned, yet it is rewritten.
    BetKeywordsConfig ignore_cfg;
    ignore_cfg.content_ignore_keywords = L({"备注"});
    const multi_segment::MultiSegmentParser ignoring(ignore_cfg, customers({}));
    EXPECT_EQ(get_error_prone_scan_slice_for_line(Q("备注大"), true, &ignoring), QString());
    EXPECT_EQ(apply_error_prone_keyword_replace_to_line(Q("备注大"), kws, Q("小"), true, &ignoring), Q("备注小"));
    // The multi-buyer flag requires a parser, so a null one is reported by an exception and not by
    // falling back to scanning the whole line.
    EXPECT_THROW(get_error_prone_scan_slice_for_line(Q("a"), true, nullptr), std::invalid_argument);

    // U+FEFF is an ordinary character: kept in the prefix and before the body.
    const QString feff(QChar(0xFEFF));
    EXPECT_EQ(get_error_prone_scan_slice_for_line(Q("大户::") + feff + Q("大10"), true, &parser), feff + Q("大10"));
    EXPECT_EQ(apply_error_prone_keyword_replace_to_line(Q("大户::") + feff + Q("大10"), kws, Q("小"), true, &parser),
              Q("大户::") + feff + Q("小10"));
    // 乙 is not a known customer; the run of two colons is enough to make it a prefix.
    EXPECT_EQ(apply_error_prone_keyword_replace_to_line(feff + Q("乙::大10"), kws, Q("小"), true, &parser),
              feff + Q("乙::小10"));
}

TEST(ErrorProneBlocks, CollectRewriteAndLineIndices) {
    const multi_segment::MultiSegmentParser parser(BetKeywordsConfig{}, customers(L({"大户"})));
    const QStringList kws = L({"双", "大"});
    const QStringList excl = L({"大小"});

    // CR LF and a lone CR both become LF, and outer blanks are trimmed from the lines. Empty lines
    // survive, including the last one after the closing CR, so the line count of the block does
    // not change.
    EXPECT_EQ(apply_error_prone_keyword_replace_to_multiline_block(Q(" 大户:大10 \r\n\r\n双5\r"), kws, Q("X"), true,
                                                                   &parser),
              Q("大户:X10\n\nX5\n"));

    // 大户:: is all prefix and gives nothing. In the second line the exclusion 大小 covers the 大,
    // which leaves 双, and the third line gives 大. The same block passed as a list of lines must
    // give the same answer.
    const QString block = Q("大户::\n大小10 双\n大5");
    EXPECT_EQ(collect_error_prone_keywords_in_multiline_block(block, kws, excl, true, &parser), L({"双", "大"}));
    EXPECT_EQ(collect_error_prone_keywords_in_multiline_block(block.split(u'\n'), kws, excl, true, &parser),
              L({"双", "大"}));
    EXPECT_TRUE(collect_error_prone_keywords_in_multiline_block(QString(), kws, excl, true, &parser).isEmpty());

    const QStringList lines = L({"大户::", "大小10", "大5", "", "双"});
    EXPECT_EQ(find_error_prone_line_indices(lines, kws, true, excl, &parser), (std::vector<int>{2, 4}));
    EXPECT_EQ(find_error_prone_line_indices(lines, kws, false, excl, nullptr), (std::vector<int>{0, 2, 4}));
}

// ---- hints -----------------------------------------------------------------------

TEST(ExtractParseIssueHint, TypedHintsOfDisplayLines) {
    // The text after the last " - " wins, so "a - b - c" gives "c". Trimming comes first: "鼠10 - "
    // loses its final blank, no longer holds a full separator and is kept as "鼠10 -". Without a
    // 处理失败 head or a separator, the error hint is the whole line including its mark.
    struct Row {
        const char* line;
        std::optional<const char*> kind;
        const char* text;
    } rows[] = {
        {"⚠️ 提示：鼠10 - 赔率未设置", "warning", "赔率未设置"},
        {"⚠️提示: 金额较大", "warning", "金额较大"},
        {"⚠️ a - b - c", "warning", "c"},
        {"⚠️", "warning", ""},
        {"❌ 处理失败：鼠10 - 无法识别", "error", "无法识别"},
        {"❌ 处理失败: \"马5元\" 格式错误", "error", "格式错误"},
        {"❌ 处理失败：\"马5元\"", "error", "\"马5元\""},
        // The quoted-fragment pattern takes a backslash as an ordinary character first.
        {"❌ 处理失败: \"a\\\"b\" 错", "error", "b\" 错"},
        {"❌ 鼠10", "error", "❌ 鼠10"},
        {"❌ 处理失败: 鼠10 - ", "error", "鼠10 -"},
        {"  ❌ 处理失败：x - y", "error", "y"},
        {"\u26a0 没有变体选择符", std::nullopt, ""},
        {"鼠10 成功", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const auto h = extract_parse_issue_hint(Q(r.line));
        // A row without a kind expects no hint at all, so its text column has no meaning and the
        // comparisons below are skipped.
        if (!r.kind) {
            EXPECT_FALSE(h.has_value());
            continue;
        }
        // The check must be an ASSERT, because the lines after it dereference the optional.
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->kind, Q(*r.kind));
        EXPECT_EQ(h->text, Q(r.text));
    }
    EXPECT_FALSE(extract_parse_issue_hint(Json()).has_value());
}

TEST(ParseIssueHints, MarkerTestAndDedup) {
    // A string list and a JSON array are both accepted, and one marked line is enough. Leading
    // blanks matter here, unlike in extract_parse_issue_hint, which accepts "  ❌ 处理失败：x - y".
    EXPECT_TRUE(segment_result_has_parse_warning_or_error(L({"ok", "❌ x"})));
    EXPECT_TRUE(segment_result_has_parse_warning_or_error(Json::array({"ok", "⚠️x"})));
    EXPECT_FALSE(segment_result_has_parse_warning_or_error(L({" ❌ x", "\u26a0x"})));  // untrimmed test
    EXPECT_FALSE(segment_result_has_parse_warning_or_error(Json()));

    // Two hints are equal when both kind and text agree. The third line repeats the first although
    // it is worded differently, while the second differs in kind and stays. A bare ⚠️ has an empty
    // text and is dropped, so five lines leave two hints in order of first appearance.
    const auto hints = collect_deduped_parse_issue_hints(
        L({"⚠️ 鼠10 - 金额较大", "❌ 处理失败: 鼠10 - 金额较大", "⚠️提示：鼠10 - 金额较大", "⚠️", "ok"}));
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0], (ParseIssueHint{Q("warning"), Q("金额较大")}));
    EXPECT_EQ(hints[1], (ParseIssueHint{Q("error"), Q("金额较大")}));
    EXPECT_TRUE(collect_deduped_parse_issue_hints(Json()).empty());
}

// ---- line arithmetic -----------------------------------------------------------------

TEST(LineArithmetic, OffsetsAndSpansCountCodePoints) {
    const QStringList lines = L({"ab", "", "cd"});
    // The offset adds the length of the earlier lines plus one line break after each: 2+1 for "ab"
    // and 0+1 for the empty line make 4. An index one past the end still counts a break after the
    // last line, giving 7, and a negative index gives 0.
    EXPECT_EQ(_char_offset_for_line(lines, 2), 4);
    EXPECT_EQ(_char_offset_for_line(lines, 0), 0);
    EXPECT_EQ(_char_offset_for_line(lines, -1), 0);
    EXPECT_EQ(_char_offset_for_line(lines, 3), 7);
    EXPECT_EQ(_char_offset_for_line(L({"😀a", "b"}), 1), 3);

    using S = std::optional<LineSpan>;
    EXPECT_EQ(substring_to_inclusive_line_span(4, 6, lines), S({2, 2}));
    EXPECT_EQ(substring_to_inclusive_line_span(2, 4, lines), S({0, 1}));
    EXPECT_EQ(substring_to_inclusive_line_span(3, 3, lines), std::nullopt);
    // The emoji is one character: line 0 ends at 2, so position 3 is in line 1.
    EXPECT_EQ(substring_to_inclusive_line_span(3, 4, L({"😀a", "b"})), S({1, 1}));
}

TEST(FindSegmentLineSpan, MatchesTrimmedLinesWithoutRestart) {
    using S = std::optional<LineSpan>;
    const QStringList text = L({"张三:", "鼠10", "", "  马5 ", "李四:", "鼠10"});
    // The segment lines must appear in order, but other lines may stand between them: 鼠10 at index
    // 1 and 马5 at index 3 give the span 1 to 3. Starting at 4, 鼠10 is found at 5 with no 马5 after
    // it, and the search does not go back.
    EXPECT_EQ(find_segment_line_span(text, L({"鼠10", "马5"}), 0), S({1, 3}));
    EXPECT_EQ(find_segment_line_span(text, L({"鼠10", "马5"}), 4), std::nullopt);
    EXPECT_EQ(find_segment_line_span(text, L({"鼠10", "牛5"}), 0), std::nullopt);
    // A segment whose lines are all blank has nothing to match, so it gives no span instead of an
    // arbitrary empty line.
    EXPECT_EQ(find_segment_line_span(text, L({" ", ""}), 0), std::nullopt);

    BetSegment seg;
    // The segment line is only part of the text line, since the buyer name stands on the same
    // line. Comparing whole lines therefore fails, and the position has to come from searching for
    // the content.
    seg.lines = L({"鼠10 马5"});
    seg.content = Q("鼠10 马5");
    const QString full = Q("张三:鼠10 马5");
    EXPECT_EQ(locate_segment_line_span(full.split(u'\n'), seg, full, 0), S({0, 0}));

    // The text search starts at the search line, then falls back to the start.
    BetSegment by_text;
    by_text.content = Q("x y");
    const QString two = Q("😀 x y\n😀 x y");
    EXPECT_EQ(locate_segment_line_span(two.split(u'\n'), by_text, two, 1), S({1, 1}));
    BetSegment missing;
    missing.content = Q("zz");
    EXPECT_EQ(locate_segment_line_span(two.split(u'\n'), missing, two, 0), std::nullopt);
}

TEST(FilterErrorSegmentsForText, TrimmedFoundOnce) {
    // Fragments are trimmed before they are compared, which turns the first two into one. The
    // number 20 is read as text and passes because 牛20 has no digit before it, whereas 50 occurs
    // in the text solely inside 150 and is dropped.
    const Json frags = Json::array({" 牛20 ", "牛20", "", "  ", "羊99", "50", 20});
    EXPECT_EQ(filter_error_segments_for_text(frags, Q("牛20 羊30 150 20")), L({"牛20", "20"}));
    EXPECT_TRUE(filter_error_segments_for_text(Json(), Q("x")).isEmpty());
}

// ---- review spans -------------------------------------------------------------------

struct SpanFixture : ::testing::Test {
    BetKeywordsConfig cfg;
    std::unique_ptr<multi_segment::MultiSegmentParser> parser;
    QString text = Q("张三:\n鼠10\n马5\n\n李四：\n牛20\n羊30");
    QStringList line_arr;

    void SetUp() override {
        parser = std::make_unique<multi_segment::MultiSegmentParser>(cfg, customers(L({"张三", "李四"})));
        // The lines must come from this very text, as the spans are indices into them while the
        // content search uses the whole string.
        line_arr = text.split(u'\n');
    }
    // Content is the lines joined with LF, so the line search and the text search describe the
    // same segment.
    static BetSegment seg(const char* name, QStringList lines) {
        BetSegment s;
        s.customer_name = Q(name);
        s.lines = lines;
        s.content = lines.join(u'\n');
        return s;
    }
    // A clean row: it succeeded and its display lines carry neither ⚠️ nor ❌. It gives a span only
    // if a keyword or a fragment adds a hint.
    static SegmentResult ok_row(BetSegment s) {
        SegmentResult r;
        r.segment = std::move(s);
        r.result = Json{{"success", true}, {"formatted_results", {"✅ 鼠10", "✅ 马5"}}};
        r.results = r.result["formatted_results"];
        return r;
    }
    // The error key is left out when no error is given, which is how the tests reach the default
    // failure text.
    static SegmentResult failed_row(BetSegment s, Json error = Json()) {
        SegmentResult r;
        r.segment = std::move(s);
        r.result = Json{{"success", false}};
        if (!error.is_null()) r.result["error"] = error;
        r.results = Json::array();
        return r;
    }
};

TEST_F(SpanFixture, KeywordsHeaderLinesErrorsAndFragments) {
    // 张三 succeeded and is listed for its keywords alone. 李四 has a doubled error line and one
    // fragment, which must come out as a single error hint followed by the fragment warning.
    SegmentResult zhang = ok_row(seg("张三", L({"鼠10", "马5"})));
    SegmentResult li;
    li.segment = seg("李四", L({"牛20", "羊30"}));
    li.result = Json{{"success", true}};
    li.results = Json::array({"❌ 处理失败: 牛20 - 号码错误", "❌ 处理失败: 牛20 - 号码错误"});
    li.error_segments = Json::array({"牛20"});
    const std::vector<SegmentResult> rows = {zhang, li};

    const auto spans = collect_multi_segment_review_spans(text, line_arr, &rows, L({"鼠", "马"}), {}, *parser);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].start_line, 0);
    EXPECT_EQ(spans[0].end_line, 2);
    EXPECT_EQ(spans[0].label, Q("买家「张三」下注正文"));
    EXPECT_EQ(spans[0].baseline_block, Q("张三:\n鼠10\n马5"));
    EXPECT_EQ(spans[0].parse_hints, (std::vector<ParseIssueHint>{{Q("warning"), Q("易错关键字：鼠、马")}}));
    EXPECT_EQ(spans[1].start_line, 4);
    EXPECT_EQ(spans[1].end_line, 6);
    EXPECT_EQ(spans[1].baseline_block, Q("李四：\n牛20\n羊30"));
    EXPECT_EQ(spans[1].parse_hints,
              (std::vector<ParseIssueHint>{{Q("error"), Q("号码错误")}, {Q("warning"), Q("可疑片段：牛20")}}));

    // Fragments handed to the call itself change nothing.
    const auto again = collect_multi_segment_review_spans(text, line_arr, &rows, L({"鼠", "马"}), {}, *parser,
                                                          Json::array({"鼠10", "羊30"}));
    EXPECT_EQ(again, spans);
}

TEST_F(SpanFixture, FragmentHintShowsSixAndCountsTheRest) {
    const QString t = Q("甲:\na1 a2 a3 a4 a5 a6 a7");
    const QStringList la = t.split(u'\n');
    SegmentResult row = ok_row(seg("甲", L({"a1 a2 a3 a4 a5 a6 a7"})));
    row.results = Json::array();
    row.result = Json{{"success", true}};
    // Nine entries shrink to seven, since the second a1 and the blank one do not count. Six are
    // shown and the suffix gives the total of 7, not the number left out. With exactly six
    // fragments there is no suffix.
    row.error_segments = Json::array({"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a1", " "});
    std::vector<SegmentResult> rows = {row};
    auto spans = collect_multi_segment_review_spans(t, la, &rows, {}, {}, *parser);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].parse_hints.at(0).text, Q("可疑片段：a1、a2、a3、a4、a5、a6 …共7处"));

    rows[0].error_segments = Json::array({"a1", "a2", "a3", "a4", "a5", "a6"});
    spans = collect_multi_segment_review_spans(t, la, &rows, {}, {}, *parser);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].parse_hints.at(0).text, Q("可疑片段：a1、a2、a3、a4、a5、a6"));
    EXPECT_EQ(spans[0].start_line, 0);
}

TEST_F(SpanFixture, FallbackHintsAndSkippedRows) {
    // The row's own error text is trimmed and used as the hint. The second row has neither an
    // error nor marked lines, so the default failure text takes its place.
    std::vector<SegmentResult> rows = {failed_row(seg("张三", L({"鼠10", "马5"})), Json(" 服务器繁忙 ")),
                                       failed_row(seg("李四", L({"牛20", "羊30"})))};
    auto spans = collect_multi_segment_review_spans(text, line_arr, &rows, {}, {}, *parser);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].parse_hints, (std::vector<ParseIssueHint>{{Q("error"), Q("服务器繁忙")}}));
    EXPECT_EQ(spans[1].parse_hints, (std::vector<ParseIssueHint>{{Q("error"), Q(_PARSE_FAIL_DEFAULT)}}));

    // A clean row gives no span, and the next one is looked for after it.
    rows[0] = ok_row(seg("张三", L({"鼠10", "马5"})));
    spans = collect_multi_segment_review_spans(text, line_arr, &rows, {}, {}, *parser);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].start_line, 4);

    // Rows without a segment, or whose segment is not in the text, are passed over.
    SegmentResult no_seg;
    no_seg.result = Json{{"success", false}};
    SegmentResult absent = failed_row(seg("王五", L({"猴1"})));
    rows = {no_seg, absent, failed_row(seg("李四", L({"牛20", "羊30"})))};
    spans = collect_multi_segment_review_spans(text, line_arr, &rows, {}, {}, *parser);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].start_line, 4);
}

TEST_F(SpanFixture, SameSegmentTwiceGivesOneSpan) {
    // The text holds this segment once, so the second row has no place of its own and must not add
    // another copy of the span 0 to 2.
    const std::vector<SegmentResult> rows = {failed_row(seg("张三", L({"鼠10", "马5"}))),
                                             failed_row(seg("张三", L({"鼠10", "马5"})))};
    const auto spans = collect_multi_segment_review_spans(text, line_arr, &rows, {}, {}, *parser);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].start_line, 0);
    EXPECT_EQ(spans[0].end_line, 2);
}

TEST_F(SpanFixture, SameBodiesOfTwoBuyersGiveTwoSpans) {
    const QString t = Q("张三:\n鼠10\n李四:\n鼠10");
    const std::vector<SegmentResult> rows = {failed_row(seg("张三", L({"鼠10"}))), failed_row(seg("李四", L({"鼠10"})))};
    const auto spans = collect_multi_segment_review_spans(t, t.split(u'\n'), &rows, {}, {}, *parser);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(std::make_pair(spans[0].start_line, spans[0].end_line), std::make_pair(0, 1));
    EXPECT_EQ(std::make_pair(spans[1].start_line, spans[1].end_line), std::make_pair(2, 3));
}

TEST_F(SpanFixture, HeaderLineRules) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<const char*> buyer;
        int start;
    } rows[] = {
        {"colon run header is taken", "赵六::\n鼠10", "赵六", 0},
        {"a remark line is no header", "赵六 说\n鼠10", "赵六", 1},
        {"a nameless segment takes no header", "赵六:\n鼠10", std::nullopt, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString t = Q(r.text);
        BetSegment s;
        if (r.buyer) s.customer_name = Q(*r.buyer);
        s.lines = L({"鼠10"});
        s.content = Q("鼠10");
        const std::vector<SegmentResult> one = {failed_row(s)};
        const auto spans = collect_multi_segment_review_spans(t, t.split(u'\n'), &one, {}, {}, *parser);
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(spans[0].start_line, r.start);
        // The label depends on the segment's name and not on the header, so the remark row still
        // names 赵六 although its span starts at 1.
        EXPECT_EQ(spans[0].label, r.buyer ? Q("买家「") + Q(*r.buyer) + Q("」下注正文") : Q("分段下注正文"));
    }
}

TEST_F(SpanFixture, WithoutRowsTheContentIsSegmented) {
    // A null row pointer means there are no results yet, and the parser then splits the content
    // passed last. Without results a segment does not count as clean: 李四 has no keyword hit and
    // gets the default failure hint.
    auto spans = collect_multi_segment_review_spans(text, line_arr, nullptr, L({"鼠"}), {}, *parser, Json(), text);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].parse_hints, (std::vector<ParseIssueHint>{{Q("warning"), Q("易错关键字：鼠")}}));
    EXPECT_EQ(spans[0].start_line, 0);
    EXPECT_EQ(spans[1].parse_hints, (std::vector<ParseIssueHint>{{Q("error"), Q(_PARSE_FAIL_DEFAULT)}}));
    EXPECT_EQ(spans[1].start_line, 4);
    EXPECT_TRUE(collect_multi_segment_review_spans(QString(), {QString()}, nullptr, {}, {}, *parser).empty());
}

// ---- review options ---------------------------------------------------------------

TEST(BuildErrorProneReviewOptions, MultiAndSingleBuyerTexts) {
    BetKeywordsConfig cfg;
    // Keywords are trimmed and blank ones dropped, so this list amounts to the single word 大.
    cfg.error_prone_keywords = L({" 大 ", "", "  "});
    const multi_segment::MultiSegmentParser parser(cfg, customers(L({"张三", "李四"})));
    const QString multi = Q("张三:\n01各10\n李四:\n02各5");

    auto seg_of = [&](const char* name, const char* line) {
        BetSegment s;
        s.customer_name = Q(name);
        s.lines = L({line});
        s.content = Q(line);
        return s;
    };
    SegmentResult a, b;
    a.segment = seg_of("张三", "01各10");
    a.result = Json{{"success", true}, {"formatted_results", {"ok"}}};
    a.results = a.result["formatted_results"];
    b = a;
    b.segment = seg_of("李四", "02各5");
    std::vector<SegmentResult> clean = {a, b};
    // The multi-buyer text contains no 大 and both rows are clean, so there is nothing to review
    // and the result is empty, not an object with empty lists.
    EXPECT_FALSE(build_error_prone_review_options(multi, cfg, parser, &clean).has_value());

    std::vector<SegmentResult> one_bad = clean;
    one_bad[1].results = Json::array({"❌ 处理失败: 02各5 - 号码错误"});
    const auto o = build_error_prone_review_options(multi, cfg, parser, &one_bad);
    ASSERT_TRUE(o.has_value());
    EXPECT_TRUE(o->is_multi_buyer_format);
    ASSERT_EQ(o->parse_issue_segments.size(), 1u);
    EXPECT_EQ(o->parse_issue_segments[0].start_line, 2);
    EXPECT_TRUE(o->merged_line_indices.empty());
    EXPECT_TRUE(o->keyword_line_map.empty());
    EXPECT_TRUE(o->error_segment_line_map.empty());

    // Single buyer: keyword lines only; rows and fragments play no part.
    const QString single = Q("大10\r\n小5\r\n 大 20");
    const auto s = build_error_prone_review_options(single, cfg, parser, &one_bad, Json::array({"小5"}));
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->is_multi_buyer_format);
    EXPECT_EQ(s->merged_line_indices, (std::vector<int>{0, 2}));
    EXPECT_EQ(s->keyword_line_map, (std::map<int, bool>{{0, true}, {2, true}}));
    EXPECT_TRUE(s->parse_issue_segments.empty());
    EXPECT_TRUE(s->error_segment_line_map.empty());

    BetKeywordsConfig blank = cfg;
    blank.error_prone_keywords = L({" ", ""});
    // With blank keywords alone there is nothing to look for, so a single-buyer text needs no
    // review even though a failed row is passed.
    EXPECT_FALSE(build_error_prone_review_options(single, blank, parser, &one_bad).has_value());
    EXPECT_FALSE(build_error_prone_review_options(Q("小5"), cfg, parser).has_value());
}

// ---- merge --------------------------------------------------------------------------

TEST(MergeEditedBetContent, AppliesEditsBottomUp) {
    const QStringList lines = L({"a", "b", "c", "d", "e", "f"});
    struct Row {
        const char* name;
        const char* full_text;
        std::vector<SegmentEdit> edits;
        std::map<int, QString> kw;
        const char* out;
    };
    const std::vector<Row> rows = {
        {"ascending edits, the first grows", "x",
         {{0, 1, L({"1", "2", "3", "4", "5"})}, {2, 2, L({"C"})}, {4, 5, L({"E"})}}, {},
         "1\n2\n3\n4\n5\nC\nd\nE"},
        {"empty new lines remove the range", "x", {{1, 2, {}}}, {}, "a\nd\ne\nf"},
        {"CR LF anywhere gives CR LF everywhere", "a\r\nb", {{5, 5, L({"F", "G"})}}, {},
         "a\r\nb\r\nc\r\nd\r\ne\r\nF\r\nG"},
        {"a lone CR gives LF", "a\rb", {}, {}, "a\nb\nc\nd\ne\nf"},
        {"keyword map refers to lines after the edits", "x", {{0, 0, L({"A", "A2"})}}, {{1, Q("k")}, {7, Q("z")}, {-1, Q("z")}},
         "A\nk\nb\nc\nd\ne\nf"},
        {"out of range edit is ignored", "x", {{4, 9, L({"Z"})}, {-1, 0, L({"Z"})}, {3, 2, L({"Z"})}}, {},
         "a\nb\nc\nd\ne\nf"},
        {"overlapping edit is ignored", "x", {{1, 3, L({"B"})}, {3, 4, L({"D"})}}, {}, "a\nb\nc\nD\nf"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The full text matters for its line breaks, not its words, which is why the rows can pass
        // "x" beside six unrelated lines.
        EXPECT_EQ(merge_edited_bet_content(Q(r.full_text), lines, r.edits, r.kw), Q(r.out));
    }
    // A final line break survives because splitting leaves an empty last line, and joining puts
    // the break back in front of it.
    EXPECT_EQ(merge_edited_bet_content(Q("a\n"), L({"a", ""}), {}, {}), Q("a\n"));
}

}  // namespace
