// The preview pages of a parse: the golden page, the group outcomes,
// escaping, the amount, the multi-buyer hints and building on many threads.
#include "ui/tabs/bet_entry/bet_preview_html.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/values.h"

using namespace bet_preview_html;
using Json = nlohmann::ordered_json;

namespace {

// These two styles come from the header under test, so a restyled box does not break the outcome
// tests. The golden page spells its markup out and does pin it.
const QString kGrey = _SEGMENT_GROUP;
const QString kAmber = _SEGMENT_GROUP_WARN;
// The badge strings stop right after the currency sign, so a test appends the figures: kGreenBadge
// + "0.00" matches a green badge of zero.
const QString kGreenBadge = QStringLiteral("<span style=\"") + _BADGE_SUCCESS + QStringLiteral("\">¥");
const QString kAmberBadge = QStringLiteral("<span style=\"") + _BADGE_WARNING + QStringLiteral("\">¥");
// Left open on purpose, because a red box has further declarations, such as its left border, after
// the background colour.
const QString kRedBox = QStringLiteral("<div style=\"color:#dc3545;background-color:#f8d7da;");
// The complete opening tag of an ordinary line, so finding it also shows that the line got no
// error styling.
const QString kPlainLine = QStringLiteral("<div style=\"padding:2px 0;border-bottom:1px solid #f8f9fa;color:#111827;\">");

// Builds one item for each total. The totals are raw JSON, so a test can mix numbers, numeric
// strings, null, false and text that is no number.
Json items(std::initializer_list<Json> totals) {
    Json out = Json::array();
    for (const Json& t : totals) out.push_back(Json{{"bet_type", "特码"}, {"total", t}});
    return out;
}

bool has(const QString& page, const QString& part) { return page.contains(part); }

}  // namespace

TEST(BetPreview, GoldenSingleBuyerPage) {
    // One buyer, one line and one item of 5 must give "1 注" and "¥5.00". The whole page is
    // compared, so a change in spacing or in the order of the style declarations fails here too.
    const QString page = build_single_bet_preview_html(QStringLiteral("A1"), Json::array({"x"}), items({5}));
    const QString golden = QStringLiteral(
        "<body style=\"margin: 0; padding: 0; color: #111827;\"><div><div style=\"border: 1px solid #dee2e6; "
        "border-radius: 4px; padding: 6px; background-color: #f8f9fa; margin-bottom: 5px;\"><table width=\"100%\" "
        "cellspacing=\"0\" cellpadding=\"0\" style=\"margin-bottom:5px;padding-bottom:4px;border-bottom:1px solid "
        "#dee2e6;\"><tr><td style=\"color:#111827;font-weight:600;\">&#128100; A1</td><td align=\"right\" "
        "style=\"white-space:nowrap;\"><span style=\"display: inline-block; background-color: #0d6efd; color: "
        "#ffffff; padding: 2px 6px; border-radius: 10px; margin-left: 3px;\">1 注</span><span style=\"display: "
        "inline-block; background-color: #198754; color: #ffffff; padding: 2px 6px; border-radius: 10px; "
        "margin-left: 3px;\">¥5.00</span></td></tr></table><div style=\"background-color: white; border: 1px solid "
        "#e9ecef; border-radius: 3px; padding: 5px;\"><div style=\"padding:2px 0;border-bottom:1px solid "
        "#f8f9fa;color:#111827;\">x</div></div></div></div></body>");
    // Compared as std::string so that a mismatch is printed as text.
    EXPECT_EQ(page.toStdString(), golden.toStdString());
}

// The eight outcomes of a group: (success, items, lines, empty_warn) ->
// (group box, amount badge, what the content shows).
TEST(BetPreview, GroupOutcomes) {
    struct Case {
        const char* name;
        bool success;
        bool with_items;
        bool with_lines;
        bool empty_warn;
        QString group;
        QString badge;
        QString content;  // a part the content must hold
        QString amount;
    };
    // Holds the closing tag as well, so the line must be shown whole, in its own plain box.
    const QString lines_part = kPlainLine + QStringLiteral("第一行</div>");
    const QString grey_hint = QStringLiteral("<div style=\"color:#6c757d;\">提示</div>");
    const QString amber_hint = QStringLiteral("<div style=\"") + _EMPTY_HINT_WARN + QStringLiteral("\">⚠️ 提示</div>");
    const QString red_error = kRedBox;
    // The box is amber when the group is flagged, or when it succeeded with neither lines nor
    // items. The badge turns amber in the same cases, but a failed group keeps the green one. The
    // amount is 10 + 2.5 = 12.50 when a successful group has items and zero otherwise, even if a
    // failed group was given items.
    const Case cases[] = {
        {"lines and items", true, true, true, false, kGrey, kGreenBadge, lines_part, "¥12.50"},
        {"items without lines", true, true, false, false, kGrey, kGreenBadge, grey_hint, "¥12.50"},
        {"lines without items", true, false, true, false, kGrey, kGreenBadge, lines_part, "¥0.00"},
        {"nothing at all", true, false, false, false, kAmber, kAmberBadge, amber_hint, "¥0.00"},
        {"flagged with lines", true, true, true, true, kAmber, kAmberBadge, lines_part, "¥12.50"},
        {"flagged items without lines", true, true, false, true, kAmber, kAmberBadge, amber_hint, "¥12.50"},
        {"failed", false, true, true, false, kGrey, kGreenBadge, red_error, "¥0.00"},
        {"failed and flagged", false, true, true, true, kAmber, kGreenBadge, red_error, "¥0.00"},
    };
    for (const Case& c : cases) {
        GroupOptions o;
        o.success = c.success;
        o.empty_warn = c.empty_warn;
        o.empty_hint = QStringLiteral("提示");
        // The second line carries an error mark, which gives the failed cases a red box to show.
        // The total "2.5" is a string and still has to be added to the number 10.
        const QString group = build_segment_group_html(
            QStringLiteral("张三"), c.with_lines ? Json::array({"第一行", "❌ 错误"}) : Json::array(),
            c.with_items ? items({10, "2.5"}) : Json::array(), o);
        // startsWith ties the style to the outer box, since the same text further inside would not
        // count.
        EXPECT_TRUE(group.startsWith(QStringLiteral("<div style=\"") + c.group + QStringLiteral("\">"))) << c.name;
        // mid(1) drops the currency sign from the amount, because the badge string already ends
        // with it.
        EXPECT_TRUE(has(group, c.badge + c.amount.mid(1))) << c.name;
        EXPECT_TRUE(has(group, c.content)) << c.name;
        // The count follows the same rule as the amount: a failed group shows 0 even when it was
        // given two items.
        EXPECT_TRUE(has(group, QString::number(c.success && c.with_items ? 2 : 0) + QStringLiteral(" 注"))) << c.name;
        // A failed group leaves ordinary lines out, so its content cannot be mistaken for a usable
        // parse.
        if (!c.success) EXPECT_FALSE(has(group, QStringLiteral("第一行"))) << c.name;
    }
}

// A failed group picks its content in this order: the lines that carry an error mark, else the
// error message, else the default text.
TEST(BetPreview, FailedSegmentShowsErrorLinesElseItsMessage) {
    GroupOptions failed;
    failed.success = false;
    // The one line given has no mark, so it is dropped and, with no message set either, the
    // default text appears.
    const QString no_message = build_segment_group_html({}, Json::array({"plain"}), Json::array(), failed);
    EXPECT_TRUE(has(no_message, QStringLiteral("border-left:4px solid #dc3545;\">❌ 解析失败</div>")));
    EXPECT_TRUE(has(no_message, kGreenBadge + QStringLiteral("0.00")));
    EXPECT_FALSE(has(no_message, QStringLiteral("plain")));

    // A message that already starts with a warning mark is shown as it is. The next one, without a
    // mark, gets a cross put in front.
    failed.error = QStringLiteral("⚠️ 服务器忙");
    EXPECT_TRUE(has(build_segment_group_html({}, Json::array(), Json::array(), failed),
                    QStringLiteral("\">⚠️ 服务器忙</div>")));
    failed.error = QStringLiteral("超时");
    EXPECT_TRUE(
        has(build_segment_group_html({}, Json::array(), Json::array(), failed), QStringLiteral("\">❌ 超时</div>")));

    // The options still hold the message 超时 from above, which proves that marked lines displace
    // it.
    const QString with_lines = build_segment_group_html(
        {}, Json::array({"❌ 第一", "普通", "⚠️ 第二"}), Json::array(), failed);
    // Two of the three lines are marked, and each of them gets a red box of its own.
    EXPECT_EQ(with_lines.count(kRedBox), 2);
    EXPECT_TRUE(has(with_lines, QStringLiteral("❌ 第一")));
    EXPECT_TRUE(has(with_lines, QStringLiteral("⚠️ 第二")));
    EXPECT_FALSE(has(with_lines, QStringLiteral("普通")));
    EXPECT_FALSE(has(with_lines, QStringLiteral("超时")));
}

TEST(BetPreview, LineKindsColoursAndEscaping) {
    EXPECT_TRUE(_format_output_line(QStringLiteral("⚠️ 注意")).startsWith(kRedBox));
    // U+26A0 without U+FE0F is a plain line.
    EXPECT_TRUE(_format_output_line(QString(QChar(0x26A0)) + QStringLiteral(" 注意")).startsWith(kPlainLine));
    EXPECT_TRUE(_format_output_line(QStringLiteral("提示: x")).startsWith(kPlainLine));
    // A repeated tag is coloured at each place it occurs, and the two tags have different colours.
    // The text between them stays outside the spans.
    EXPECT_EQ(_format_output_line(QStringLiteral("【香港】1【香港】2【澳门】")),
              kPlainLine + QStringLiteral("<span style=\"color:#2563eb;\">【香港】</span>1<span "
                                          "style=\"color:#2563eb;\">【香港】</span>2<span "
                                          "style=\"color:#15803d;\">【澳门】</span></div>"));
    // Both kinds of quote are escaped as well as the angle brackets and the ampersand, so the
    // result can also stand inside an attribute.
    EXPECT_EQ(_escape(QStringLiteral("<a href=\"x\">&'</a>")),
              QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&#x27;&lt;/a&gt;"));
    EXPECT_EQ(_escape(QStringLiteral("&lt;")), QStringLiteral("&amp;lt;"));  // "&" goes first

    // The name and the line both hold markup characters, so the two paths into the page are
    // checked for escaping together.
    const QString page = build_single_bet_preview_html(QStringLiteral("O'【香港】<b>"),
                                                       Json::array({"1<2 & \"3\""}), Json::array());
    EXPECT_TRUE(has(page, QStringLiteral("&#128100; O&#x27;【香港】&lt;b&gt;</td>")));  // names are not coloured
    EXPECT_TRUE(has(page, QStringLiteral(">1&lt;2 &amp; &quot;3&quot;</div>")));
    EXPECT_FALSE(has(page, QStringLiteral("<b>")));
}

TEST(BetPreview, CountIsItemsAndAmountRoundsTheExactValue) {
    // The "count" fields add up to 12, yet the expected count is 2, because records are counted.
    // The second record has no total and adds nothing to the 10.
    const Json counted = Json::array({{{"count", 5}, {"total", 10}}, {{"count", 7}}});
    EXPECT_EQ(_segment_stats(counted), (std::pair<int, double>{2, 10.0}));
    // Null is taken as an empty list and not as bad input.
    EXPECT_EQ(_segment_stats(nullptr), (std::pair<int, double>{0, 0.0}));
    // Null, false, 0 and the empty string add nothing but still count as items, so five items give
    // a sum of 2.5.
    EXPECT_EQ(_segment_stats(items({nullptr, false, 0, "", "2.5"})), (std::pair<int, double>{5, 2.5}));
    // The double nearest to 2.675 lies just below it, so it prints as 2.67. 0.125 is exact, a true
    // tie, and goes to the even digit, 0.12. There is no grouping of thousands, and a minus sign
    // follows the currency sign.
    const std::pair<double, const char*> amounts[] = {
        {2.675, "¥2.67"}, {1234.5, "¥1234.50"}, {0.125, "¥0.12"}, {-3.5, "¥-3.50"}, {1e6, "¥1000000.00"}};
    for (const auto& [amount, text] : amounts)
        EXPECT_TRUE(has(_segment_header_html(QStringLiteral("a"), 1, amount), QString::fromUtf8(text))) << text;
    EXPECT_TRUE(has(_segment_header_html({}, 0, 0), QStringLiteral("&#128196; 未指定买家</td>")));
}

TEST(BetPreview, BadInputIsRefusedWhole) {
    // A total that is no number throws instead of counting as zero, since a sum that quietly left
    // it out would look like a valid amount.
    EXPECT_THROW(_segment_stats(items({"abc"})), values::ValueError);
    // "nan" and "inf" are forms that common number parsers accept, so they need a refusal of their
    // own. One of them would spoil the whole sum.
    EXPECT_THROW(_segment_stats(items({"nan"})), values::ValueError);
    EXPECT_THROW(_segment_stats(items({"inf"})), values::ValueError);
    EXPECT_THROW(_segment_stats(Json::array({"not a record"})), values::ValueError);
    // The content lines must be strings: the number 1 is refused and not turned into text.
    EXPECT_THROW(build_single_bet_preview_html({}, Json::array({1}), Json::array()), values::ValueError);
}

TEST(BetPreview, SingleBuyerPageLabels) {
    // Null for both lists behaves like two empty lists and leads to the amber "nothing recognised"
    // page.
    const QString empty = build_single_bet_preview_html({}, nullptr, nullptr);
    EXPECT_TRUE(has(empty, QStringLiteral("<div style=\"") + kAmber + QStringLiteral("\">")));
    // With no name, this page uses its own label, which differs from the header's default of
    // 未指定买家, and a page icon in place of the person.
    EXPECT_TRUE(has(empty, QStringLiteral("&#128196; 未选择买家</td>")));
    EXPECT_TRUE(has(empty, QStringLiteral(">0 注</span>")));
    EXPECT_TRUE(has(empty, kAmberBadge + QStringLiteral("0.00")));
    EXPECT_TRUE(has(empty, QStringLiteral("\">⚠️ 未能识别有效的下单信息</div>")));
    // The same label passed in as a name is treated as a name, so the person icon comes back. The
    // icon depends on whether the name is empty and not on its text.
    const QString unselected = build_single_bet_preview_html(QStringLiteral("未选择买家"), nullptr, nullptr);
    EXPECT_TRUE(has(unselected, QStringLiteral("&#128100; 未选择买家</td>")));
}

TEST(BetPreview, MultiBuyerPageHintsAndDefaults) {
    EXPECT_EQ(build_multi_bet_preview_html(Json::array()),
              QStringLiteral("<body style=\"margin: 0; padding: 0; color: #111827;\"><div></div></body>"));
    // Each segment leaves out or blanks something different: no success key, an empty name, an
    // empty error, a null success, and an error on a segment that neither failed nor is flagged.
    const Json segments = Json::array({
        {{"customer_name", "甲"}, {"formatted_results", Json::array({"a"})}, {"parsed_data", items({3})}},
        {{"customer_name", ""}, {"success", true}, {"empty_warn", true}, {"error", "该分段未能解析出有效下单明细"}},
        {{"customer_name", "丙"}, {"empty_warn", true}, {"error", ""}},
        {{"customer_name", "丁"}, {"success", nullptr}, {"error", "失败了"}},
        {{"customer_name", "戊"}, {"error", "不显示"}},
    });
    const QString page = build_multi_bet_preview_html(segments);
    // Group boxes start with this border style. The white content box inside them starts with its
    // background colour, so it does not split. Part 0 is therefore the page head and part n the
    // nth segment.
    QStringList groups = page.split(QStringLiteral("<div style=\"border: 1px solid"), Qt::SkipEmptyParts);
    ASSERT_EQ(groups.size(), 6);  // the page head and five groups
    EXPECT_TRUE(has(groups[1], QStringLiteral("&#128100; 甲")));
    EXPECT_TRUE(has(groups[1], kGreenBadge + QStringLiteral("3.00")));  // no `success` key: parsed
    EXPECT_TRUE(has(groups[2], QStringLiteral("&#128196; 未指定买家")));
    // For a flagged segment that succeeded, the error text serves as the amber hint.
    EXPECT_TRUE(has(groups[2], QStringLiteral("\">⚠️ 该分段未能解析出有效下单明细</div>")));
    EXPECT_TRUE(has(groups[2], kAmberBadge));
    // An empty error counts as none, so the default hint for a segment is used.
    EXPECT_TRUE(has(groups[3], QStringLiteral("\">⚠️ 该分段未能识别有效的下单信息</div>")));
    EXPECT_TRUE(has(groups[4], QStringLiteral("\">❌ 失败了</div>")));  // null `success`: failed
    EXPECT_TRUE(has(groups[5], QStringLiteral("\">⚠️ 该分段未能识别有效的下单信息</div>")));  // not flagged
    // The error appears when the segment failed or is flagged. This one is neither, so its text
    // must not leak into the page.
    EXPECT_FALSE(has(groups[5], QStringLiteral("不显示")));
}

TEST(BetPreview, ProgressPage) {
    // Each line is escaped before the lines are joined, so "b&c" becomes "b&amp;c" while the <br>
    // between them stays markup.
    EXPECT_EQ(build_progress_preview_html({QStringLiteral("a"), QStringLiteral("b&c")}),
              QStringLiteral("<body style=\"margin: 0; padding: 0; color: #111827;\"><div "
                             "style=\"color:#6c757d;text-align:center;padding:12px 8px;\">a<br>b&amp;c</div></body>"));
}

TEST(BetPreview, PagesBuiltOnFiveThreadsEqualTheSingleThreadedOnes) {
    // The lines take the paths for a coloured tag, an error mark and escaping, so the threads run
    // through all three at once.
    const Json lines = Json::array({"【香港】特码 01,02 各10", "⚠️ 注意", "<x>"});
    const Json parsed = items({10, "2.675", 3});
    Json segments = Json::array();
    // The two remainders give all four mixes of success and warning: segment 0 is failed and
    // flagged, 1 is neither, 3 is only failed and 4 is only flagged.
    for (int i = 0; i < 20; ++i)
        segments.push_back({{"customer_name", "客" + std::to_string(i)}, {"formatted_results", lines},
                            {"parsed_data", parsed}, {"success", i % 3 != 0}, {"empty_warn", i % 4 == 0}});
    // The reference pages are built before any thread starts, so they come from single-threaded
    // calls.
    const QString single = build_single_bet_preview_html(QStringLiteral("张三"), lines, parsed);
    const QString multi = build_multi_bet_preview_html(segments);
    const QString progress = build_progress_preview_html({QStringLiteral("3/20 已完成")});
    std::vector<std::thread> workers;
    // One slot for each worker, sized up front. A thread writes only its own slot, so no lock is
    // needed, and the assertion can stay on the main thread.
    std::vector<int> mismatches(5, 0);
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those locals go away.
    for (int w = 0; w < 5; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) {
                if (build_single_bet_preview_html(QStringLiteral("张三"), lines, parsed) != single) ++mismatches[w];
                if (build_multi_bet_preview_html(segments) != multi) ++mismatches[w];
                if (build_progress_preview_html({QStringLiteral("3/20 已完成")}) != progress) ++mismatches[w];
            }
        });
    // The joins must come before the counters are read: they end the writes and make them visible
    // to this thread.
    for (auto& t : workers) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(5, 0));
}

// A parse of 100,000 lines, or of a line of a megabyte, gives a page the
// preview lays out at once: the first lines, each cut, and the count of the rest.
TEST(BetPreview, AHugeParseShowsItsFirstLinesCutAndCountsTheRest) {
    // The character takes three bytes in UTF-8, so the loop stops at 349,526 characters, or
    // 1,048,578 bytes.
    std::string megabyte;
    while (megabyte.size() < 1024 * 1024) megabyte += "长";
    struct Case {
        const char* name;
        bool success;
        std::string first_line;
    } cases[] = {{"a parsed page", true, megabyte}, {"a failed segment's error lines", false, "❌ " + megabyte}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json lines = Json::array();
        lines.push_back(c.first_line);
        // Together with the long first line this makes 100,000 lines. For the failed case each
        // line needs the mark, as unmarked ones would be left out and not counted.
        for (int i = 1; i < 100000; ++i) lines.push_back(std::string(c.success ? "" : "❌ ") + "澳门 0" + std::to_string(i % 10));
        GroupOptions options;
        options.success = c.success;
        const QString page = build_segment_group_html(QStringLiteral("甲"), lines, Json::array(), options);
        // Two closing tags belong to the content box and the group box. What remains is one for
        // each line shown and one for the note about the rest. The 99,900 left over put the limit
        // at 100 lines.
        EXPECT_EQ(page.count(QStringLiteral("</div>")) - 2, PREVIEW_LINES + 1);
        EXPECT_TRUE(page.contains(QStringLiteral("另有 99900 项未显示")));
        // Allows 400 characters for each line shown, markup included, plus room for the cut one. A
        // page that carried the megabyte through would be far above this.
        EXPECT_LT(page.size(), PREVIEW_LINES * 400 + PREVIEW_LINE_CHARS * 2);
        // The failed line spends two characters of its allowance on the mark and the space, and
        // one goes to the ellipsis. The shorter run also matches the end of a longer one, so the
        // same check fits the parsed page.
        EXPECT_TRUE(page.contains(QString(PREVIEW_LINE_CHARS - 3, QChar(0x957F)) + QStringLiteral("…")));
    }
    // A multi-buyer page of 100,000 buyers shows the first groups.
    Json segments = Json::array();
    for (int i = 0; i < 100000; ++i)
        segments.push_back({{"customer_name", "买家" + std::to_string(i)}, {"formatted_results", Json::array({"澳门 01"})}});
    const QString multi = build_multi_bet_preview_html(segments);
    // The text stands once in each buyer's name and nowhere else in a group here, so its count is
    // the number of groups shown.
    EXPECT_EQ(multi.count(QStringLiteral("买家")), PREVIEW_GROUPS);
    EXPECT_TRUE(multi.contains(QStringLiteral("另有 99900 项未显示")));
}
