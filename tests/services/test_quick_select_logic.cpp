// Quick-select generators: batch and combo bet lines from a typed selection.
#include <gtest/gtest.h>

#include <ostream>

#include "services/quick_select_logic.h"

using namespace quick_select_logic;

// Declared in the global namespace because GoogleTest finds PrintTo by argument-dependent lookup
// in the namespace of QString. Moved into the unnamed namespace below, it would no longer be
// found, and a failed comparison would not print its strings as quoted text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The two format errors differ in their first example: the batch text shows a bet type with three
// numbers, the combo text shows four bare numbers. Both are compared in full, so a change of
// wording in the service has to be repeated here.
const char* kBatchFormat =
    "格式错误：请在内容中包含'各X'、'个X'、'买X'或'=X'表示金额，如：三中三3 24 33各10 或 20 10 15=10";
const char* kComboFormat =
    "格式错误：请在内容中包含'各X'、'个X'、'买X'或'=X'表示金额，如：3 24 33 45各10 或 20 10 15=10";

// The amount is the first digit run that follows a marker with at most white space between, and
// the numbers are what stands before that marker. In "个 01 02 03各10" the leading 个 already
// matches, so the amount is "01" and no numbers are left. "各1.5" gives "1", since the run ends at
// the point. Full-width digits come back unconverted, and without a match the amount is empty and
// the text is returned whole.
TEST(ExtractAmountAndNumbers, FirstMarkerFollowedByDigits) {
    struct Row {
        const char* in;
        const char* amount;
        const char* numbers;
    } rows[] = {
        {"01 02 03各10元", "10", "01 02 03"},
        {"01 02 03各1.5", "1", "01 02 03"},
        {"01 02 03各 10", "10", "01 02 03"},
        {"01 02 03各10 04 05 06各20", "10", "01 02 03"},
        {"个 01 02 03各10", "01", ""},
        {"20 10 15=10", "10", "20 10 15"},
        {"01 02买\n5", "5", "01 02"},  // the gap may hold line breaks
        {"２４ ３３各１０", "１０", "２４ ３３"},
        {"01 02 03", "", "01 02 03"},
        {"01 02 03各元", "", "01 02 03各元"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        const auto [amount, numbers] = _extract_amount_and_numbers(Q(r.in));
        EXPECT_EQ(amount, Q(r.amount));
        EXPECT_EQ(numbers, Q(r.numbers));
    }
}

// Separators decide how digits are read. With them, each run is one number, padded or cut to two
// digits: "0,007；5、5" gives 00, 07, 05, 05, duplicates kept. Without them, all digits are joined
// and cut into pairs. Neither '=' nor ':' separates, so "1=2:3" becomes "123", whose odd length is
// refused. Text of blanks alone gives an empty list and no error.
TEST(ParseNumbers, DigitRunsOrPairsInRange) {
    struct Row {
        const char* in;
        QStringList out;
        const char* error;
    } rows[] = {
        {"032433", {Q("03"), Q("24"), Q("33")}, nullptr},
        {"三中三032433", {Q("03"), Q("24"), Q("33")}, nullptr},  // Chinese characters are no separators
        {"32433", {}, "无分隔符连续输入时，号码长度必须是偶数位（每个号码2位）"},
        {"三中三3 24 33", {Q("03"), Q("24"), Q("33")}, nullptr},
        {"00 49 7", {Q("00"), Q("49"), Q("07")}, nullptr},
        {"0,007；5、5", {Q("00"), Q("07"), Q("05"), Q("05")}, nullptr},
        {"50 01 02", {}, "无效号码: 50（号码应在0-49之间）"},
        {"１００ 1", {}, "无效号码: １００（号码应在0-49之间）"},
        {"999999999999999999999999 1", {}, "无效号码: 999999999999999999999999（号码应在0-49之间）"},
        {"9999999999999999999999", {}, "无效号码: 99（号码应在0-49之间）"},
        {"1=2:3", {Q("12"), Q("3")}, "无分隔符连续输入时，号码长度必须是偶数位（每个号码2位）"},
        {"   ", {}, nullptr},
        {"² ³", {}, "无效号码: ²（号码应在0-49之间）"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        // A null error marks a row that must parse. In the other rows the call has to throw
        // QuickSelectError, and the message quotes the offending number as typed: the whole run
        // when separated, but only the pair "99" from an unseparated string of nines.
        if (r.error) {
            try {
                _parse_numbers(Q(r.in));
                ADD_FAILURE() << "no failure";
            } catch (const QuickSelectError& e) {
                EXPECT_EQ(e.message(), Q(r.error));
            }
        } else {
            EXPECT_EQ(_parse_numbers(Q(r.in)), r.out);
        }
    }
}

// A group size of 0 marks a combo mode, whose numbers stay together on one line instead of being
// cut into groups. An unknown mode throws here, while the process functions return the same
// failure as an error text.
TEST(ModeMeta, TableAndUnknownMode) {
    const ModeMeta m = _mode_meta(Q("3in3and3in2"));
    EXPECT_EQ(m.group_size, 3);
    EXPECT_EQ(m.type_text, Q("三中三三中二"));
    EXPECT_TRUE(m.combined);
    EXPECT_EQ(_mode_meta(Q("2in2")).group_size, 2);
    EXPECT_EQ(_mode_meta(Q("combo2in2")).group_size, 0);
    EXPECT_THROW(_mode_meta(Q("4in4")), QuickSelectError);
}

// The space between 3 and 24 must survive, because number parsing needs it as a separator.
// Zero-width characters vanish without leaving a gap, so a number split by one becomes whole
// again.
TEST(CleanInput, DropsZeroWidthCharactersAndTrims) {
    EXPECT_EQ(_clean_input(Q("\u3000\u200b3\u200c 24\ufeff\u200d ")), Q("3 24"));
}

// Numbers are cut into groups of the mode's size and a short tail is dropped: seven numbers in
// 3in3 give two lines, and 07 is lost. Only less than one full group is an error. The checks have
// an order that shows in the message: "各10" with an unknown mode reports the missing numbers, not
// the mode.
TEST(ProcessBatchInput, EachModeAndFailure) {
    struct Row {
        const char* name;
        const char* text;
        const char* mode;
        const char* content;  // nullptr: failure expected
        const char* error;
    } rows[] = {
        {"three in three", "3 24 33各10", "3in3", "三中三03 24 33各10", nullptr},
        {"line always uses 各", "20 10 15=10", "3in2", "三中二20 10 15各10", nullptr},
        {"short tail dropped", "01 02 03 04 05 06 07各5", "3in3", "三中三01 02 03各5\n三中三04 05 06各5", nullptr},
        {"combined: all 三中三 lines first", "01 02 03 04 05 06各5", "3in3and3in2",
         "三中三01 02 03各5\n三中三04 05 06各5\n三中二01 02 03各5\n三中二04 05 06各5", nullptr},
        {"two in two with full-width digits", "２４ ３３各１０", "2in2", "二中二24 33各１０", nullptr},
        {"no separator", "032433各10", "3in3", "三中三03 24 33各10", nullptr},
        {"zero and leading zeros", "00 49 7各1", "3in3", "三中三00 49 07各1", nullptr},
        {"zero-width characters are ignored", "\u200b3 2\u200d4 33各1\ufeff0", "3in3", "三中三03 24 33各10", nullptr},
        {"too few numbers", "01 02各5", "3in3", nullptr, "号码数量不足，三中三需要3的倍数个号码"},
        {"too few for two in two", "01各5", "2in2", nullptr, "号码数量不足，二中二需要2的倍数个号码"},
        {"odd digits without separator", "32433各10", "3in3", nullptr,
         "无分隔符连续输入时，号码长度必须是偶数位（每个号码2位）"},
        {"number above 49", "50 01 02各1", "3in3", nullptr, "无效号码: 50（号码应在0-49之间）"},
        {"no number before the marker", "个 01 02 03各10", "3in3", nullptr, "未找到有效号码"},
        {"no amount marker", "01 02 03", "3in3", nullptr, kBatchFormat},
        {"marker without digits", "01 02 03各元", "3in3", nullptr, kBatchFormat},
        {"unknown mode", "01 02 03各10", "9in9", nullptr, "未知的投注模式"},
        {"numbers are checked before the mode", "各10", "9in9", nullptr, "未找到有效号码"},
        {"a combo mode is no batch mode", "01 02 03各10", "combo3in3", nullptr, "未知的投注模式"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Bad input is reported in the result and not thrown, so callers have to look at success.
        const QuickSelectResult res = process_batch_input(Q(r.text), Q(r.mode));
        if (r.content) {
            EXPECT_TRUE(res.success);
            EXPECT_EQ(res.content, Q(r.content));
            EXPECT_TRUE(res.error.isEmpty());
        } else {
            EXPECT_FALSE(res.success);
            // A failure fills in the error alone; nothing half-built is left in the other fields
            // for a caller to pick up.
            EXPECT_EQ(res.error, Q(r.error));
            EXPECT_TRUE(res.content.isEmpty());
            EXPECT_TRUE(res.groups.isEmpty());
            EXPECT_TRUE(res.mode.isEmpty());
            EXPECT_TRUE(res.amount.isEmpty());
        }
    }
}

// A combined mode writes two lines per group into content, yet groups lists each group once: six
// numbers give two groups, not four.
TEST(ProcessBatchInput, ReportsGroupsModeAndAmount) {
    const QuickSelectResult r = process_batch_input(Q("3 24 33 1 2 3各10"), Q("3in3and3in2"));
    ASSERT_TRUE(r.success);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping
    // and would split the macro argument at the commas.
    EXPECT_EQ(r.groups, (QList<QStringList>{{Q("03"), Q("24"), Q("33")}, {Q("01"), Q("02"), Q("03")}}));
    EXPECT_EQ(r.mode, Q("三中三三中二"));
    EXPECT_EQ(r.amount, Q("10"));
}

// Combo modes have no minimum group: the single number 24 is accepted for 三中三 and forms the only
// group. A combined combo mode repeats the full number list, once per bet type.
TEST(ProcessComboInput, OneLineOfAllNumbers) {
    QuickSelectResult r = process_combo_input(Q("24各10"), Q("combo3in3"));
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.content, Q("三中三24各10"));
    EXPECT_EQ(r.groups, QList<QStringList>{{Q("24")}});
    EXPECT_EQ(r.mode, Q("三中三"));

    r = process_combo_input(Q("3 24 33 45各10"), Q("combo3in3and3in2"));
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.content, Q("三中三03 24 33 45各10\n三中二03 24 33 45各10"));
    EXPECT_EQ(r.mode, Q("三中三三中二"));

    EXPECT_EQ(process_combo_input(Q("1 2 3各5"), Q("combo2in2")).content, Q("二中二01 02 03各5"));
    EXPECT_EQ(process_combo_input(Q("abc"), Q("combo3in3")).error, Q(kComboFormat));
    EXPECT_EQ(process_combo_input(Q("1 2各5"), Q("bogus")).error, Q("未知的投注模式"));
}

// Each line is handled as a combo input of its own, and one good line is enough for success. A
// failed line is copied into the output so that the user's text is not lost, and its error is
// reported beside the successes.
TEST(ProcessComboMultiline, LineByLineKeepingBlankLines) {
    {
        SCOPED_TRACE("success, blank line and a failed line");
        const auto r = process_combo_multiline(Q("3 24 33 45各10\n\nabc"), Q("combo3in3and3in2"));
        ASSERT_TRUE(r.success);
        EXPECT_EQ(r.content, Q("三中三03 24 33 45各10\n三中二03 24 33 45各10\n\nabc"));
        // Counts input lines that succeeded, not lines written: the one good line here produced
        // two.
        EXPECT_EQ(r.success_count, 1);
        EXPECT_TRUE(r.has_error);
        EXPECT_EQ(r.error, Q(kComboFormat));
    }
    {
        SCOPED_TRACE("only blank lines");
        const auto r = process_combo_multiline(Q(" \n\u3000\n"), Q("combo3in3"));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, Q("处理失败，请检查格式"));
        EXPECT_TRUE(r.content.isEmpty());
    }
    {
        SCOPED_TRACE("empty text");
        EXPECT_EQ(process_combo_multiline(QString(), Q("combo3in3")).error, Q("处理失败，请检查格式"));
    }
    {
        // With no success at all, the failed line's own message is returned; the general text is
        // for input with nothing to process.
        SCOPED_TRACE("the only non-blank line fails");
        const auto r = process_combo_multiline(Q("\n50 1各2\n"), Q("combo3in3"));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, Q("无效号码: 50（号码应在0-49之间）"));
    }
    {
        SCOPED_TRACE("CR LF in, LF out, no trailing break, blank lines emptied, failed line untrimmed");
        const auto r = process_combo_multiline(Q("1 2各5\r\n  \r\n x \r\n3 4各6\r\n"), Q("combo2in2"));
        ASSERT_TRUE(r.success);
        EXPECT_EQ(r.content, Q("二中二01 02各5\n\n x \n二中二03 04各6"));
        EXPECT_EQ(r.success_count, 2);
        EXPECT_TRUE(r.has_error);
    }
    {
        SCOPED_TRACE("other line boundaries");
        const auto r = process_combo_multiline(Q("01各1\u202802各2\u000b03各3\u008504各4\r05各5"), Q("combo3in2"));
        ASSERT_TRUE(r.success);
        EXPECT_EQ(r.success_count, 5);
        EXPECT_FALSE(r.has_error);
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_EQ(r.content.count(u'\n'), 4);
    }
}

}  // namespace
