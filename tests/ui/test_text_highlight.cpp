// Red marks of the bet-text editor: suspect digits of number runs, the
// fragments found again by text, and the marks as the editor's extra
// selections (text, formats, undo and cursor untouched).
#include "ui/look/text_highlight.h"

#include <QSignalSpy>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace text_highlight;

namespace {

using Ranges = std::vector<Range>;

// An empty cell has to become an empty list, because QString::split on an empty string returns a
// list holding one empty string. Text between two separators is kept untrimmed, so a cell can also
// pass blank lines.
QStringList split(const char* cell) {
    const QString s = QString::fromUtf8(cell);
    return s.isEmpty() ? QStringList() : s.split(QStringLiteral(" / "));
}

// Ranges are compared as text so that a failed check prints both sides readably: {{7, 9}} becomes
// "(7,9)". The second number is the position after the last marked unit.
std::string show(const Ranges& rs) {
    std::string out;
    for (const auto& [s, e] : rs) out += "(" + std::to_string(s) + "," + std::to_string(e) + ")";
    return out;
}

// Reads the marks back through selectionStart and selectionEnd, which are ordered whichever end
// holds the cursor, so the direction of a selection does not matter. Positions count UTF-16 units
// of the document.
Ranges marks_of(const QTextEdit& editor) {
    Ranges out;
    for (const auto& sel : editor.extraSelections())
        out.emplace_back(sel.cursor.selectionStart(), sel.cursor.selectionEnd());
    return out;
}

}  // namespace

// Even runs are cut into pairs from the left, and the pair that is no ball from 01 to 49 is
// suspect: 01 02 50 33 gives (4,6). In odd runs the suspects are the digits where one deletion or
// insertion would repair the whole run. For 49491, deleting index 3 or 4 leaves 4941 or 4949,
// hence (3,5). An odd run of three digits yields nothing.
TEST(SuspectDigits, OffsetsOfOneRun) {
    const std::pair<const char*, Ranges> cases[] = {
        {"01025033", {{4, 6}}},
        {"0012", {{0, 2}}},
        {"4950", {{2, 4}}},
        {"1234", {}},
        {"123", {}},
        {"12345", {{0, 5}}},
        {"49491", {{3, 5}}},
        {"01050", {{3, 5}}},
        {"05010", {{1, 5}}},
        {"00101", {{0, 2}}},
        {"5012345", {{0, 1}}},
        {"12131415161", {{9, 11}}},
        {"10000", {{2, 5}}},
        {"12345678901", {{4, 11}}},
        {"５０１２", {{0, 2}}},  // full-width digits are digits
        {"01a50", {}},          // not all digits
    };
    // Streaming the run into the failure message tells which table row failed, as the loop goes on
    // after a mismatch.
    for (const auto& [run, want] : cases)
        EXPECT_EQ(show(continuous_digit_suspect_offsets(QString::fromUtf8(run))), show(want)) << run;
}

// Algorithm 1 for odd runs written the plain way: every deletion and every
// insertion tried on a new string. The fast cover must agree with it.
Ranges plain_odd_cover(const QString& run) {
    // Expects an odd run of five or more digits. Three digits would differ from the tested
    // function: any deletion in 123 leaves a ball, so the cover here would be (0,3), while the
    // function returns nothing.
    const int n = static_cast<int>(run.size());
    std::set<int> cover;
    for (int i = 0; i < n; ++i) {
        QString rest = run;
        rest.remove(i, 1);
        // Deleting digit i repairs the run, so this digit may be the surplus one.
        if (_all_pairs_are_balls(rest)) cover.insert(i);
    }
    for (int s = 0; s <= n; ++s)
        for (char c = '0'; c <= '9'; ++c) {
            // A digit missing at gap s puts the blame on the neighbours of the gap. At either end
            // there is just one neighbour, which keeps the indexes within 0 to n - 1.
            QString longer = run;
            longer.insert(s, QLatin1Char(c));
            if (!_all_pairs_are_balls(longer)) continue;
            if (s == 0) {
                cover.insert(0);
            } else if (s == n) {
                cover.insert(n - 1);
            } else {
                cover.insert(s - 1);
                cover.insert(s);
            }
            // One fitting digit is enough, since further ones would add the same indexes again.
            break;
        }
    // The cover counts only if it has no gap: last minus first plus one must equal its size. For
    // 49491 it is {3, 4}, 4 - 3 + 1 = 2, and the half-open result is (3,5).
    if (!cover.empty() && *cover.rbegin() - *cover.begin() + 1 == static_cast<int>(cover.size()))
        return {{*cover.begin(), *cover.rbegin() + 1}};
    // Without a usable cover the marks run from the first bad pair to the end. No single edit
    // repairs 10000; its pair at index 2 is 00, so the result is (2,5).
    for (int i = 0; i < n - 1; i += 2)
        if (!_pair_is_ball(run.mid(i, 2))) return {{i, n}};
    // Reached only when the cover has a gap: if the complete pairs are all balls, deleting the
    // last digit repairs the run and the cover cannot be empty.
    return {{n - 1, n}};
}

TEST(SuspectDigits, FastOddCoverAgreesWithThePlainOne) {
    // Every five-digit run over digits that make balls, non-balls and ties.
    const QString alphabet = QStringLiteral("01459");
    // Counts through 3125 codes and reads each as five base-5 digits, lowest first, so code 1
    // gives the run 10000.
    for (int code = 0; code < 5 * 5 * 5 * 5 * 5; ++code) {
        QString run;
        for (int k = 0, c = code; k < 5; ++k, c /= 5) run += alphabet[c % 5];
        ASSERT_EQ(show(continuous_digit_suspect_offsets(run)), show(plain_odd_cover(run))) << run.toStdString();
    }
    // Longer runs: mostly balls with one or two faults in them.
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        const int pairs = 3 + static_cast<int>(rng() % 12);  // five digits at least once one is removed
        QString run;
        // Pads to two digits with a zero, so the run starts as nothing but balls 01 to 49 before a
        // digit is taken out.
        for (int p = 0; p < pairs; ++p) run += QStringLiteral("%1").arg(1 + rng() % 49, 2, 10, QLatin1Char('0'));
        run.remove(static_cast<int>(rng() % run.size()), 1);  // odd now
        // About half of the rounds also overwrite one digit, which may happen to be the same digit
        // again.
        if (rng() % 2) run[static_cast<int>(rng() % run.size())] = QLatin1Char('0' + rng() % 10);
        ASSERT_EQ(show(continuous_digit_suspect_offsets(run)), show(plain_odd_cover(run))) << run.toStdString();
    }
}

TEST(SuspectDigits, BallsAndPairs) {
    EXPECT_TRUE(_pair_is_ball(QStringLiteral("01")));
    EXPECT_TRUE(_pair_is_ball(QStringLiteral("49")));
    EXPECT_TRUE(_pair_is_ball(QStringLiteral("０７")));
    EXPECT_FALSE(_pair_is_ball(QStringLiteral("00")));
    EXPECT_FALSE(_pair_is_ball(QStringLiteral("50")));
    EXPECT_FALSE(_pair_is_ball(QStringLiteral("1")));
    EXPECT_FALSE(_pair_is_ball(QStringLiteral("1²")));  // a superscript is no decimal digit
    EXPECT_TRUE(_all_pairs_are_balls(QStringLiteral("014902")));
    // Seven digits fail although the three complete pairs are balls: an odd length is refused as
    // such.
    EXPECT_FALSE(_all_pairs_are_balls(QStringLiteral("0149021")));
    EXPECT_FALSE(_all_pairs_are_balls(QStringLiteral("0")));
}

// The quoted number picks the runs to mark, and only a whole run counts: 01050 is not found inside
// 010501. Pairs stay aligned to the start of the run, so 1502 is 15 and 02 and holds no 50. An odd
// run such as 015 is not searched for a bad pair.
TEST(SuspectDigits, RangesOfAWholeText) {
    struct Case {
        const char* text;
        const char* lines;
        Ranges want;
    };
    const Case cases[] = {
        {"特码 010250 各10", "数字50无效", {{7, 9}}},
        {"0150各5 0150各5", "数字50无效", {{2, 4}, {9, 11}}},
        {"015各5 0150各5", "数字50无效", {{8, 10}}},
        {"1502各5", "数字50无效", {}},
        {"0150各5", "数字49无效", {}},
        {"01050各10", "数字串01050长度为奇数", {{3, 5}}},
        {"010501各10", "数字串01050长度为奇数", {}},
        {"123各5", "数字串123长度为奇数", {}},
        {"01050各10 0150各5", "数字串 01050 长度为奇数 / 数字 50 无效", {{3, 5}, {11, 13}}},
        {"01050各10", " / 数字串01050长度为奇数 /   ", {{3, 5}}},  // blank lines change nothing
        {"", "数字50无效", {}},
        {"0150", "", {}},
        // Positions are UTF-16 indexes: an emoji before the run counts two.
        {"😀0150各5", "数字50无效", {{4, 6}}},
        {"😀０１５０各5", "数字５０无效", {{4, 6}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(continuous_digit_highlight_ranges(QString::fromUtf8(c.text), split(c.lines))), show(c.want))
            << c.text;
    // The middle run 01501 begins with the wanted digits but is longer, so only the runs at 0 and
    // 11 are returned.
    EXPECT_EQ(_isolated_digit_runs(QStringLiteral("0150 01501 0150"), QStringLiteral("0150")),
              (std::vector<std::pair<int, QString>>{{0, QStringLiteral("0150")}, {11, QStringLiteral("0150")}}));
}

// An exact occurrence of the fragment is taken as it stands; otherwise place names are stripped
// from its ends, the rest is searched, and the hit is widened left over names directly before it.
// In 香港澳门12,13各5 the rest starts at 4 and widens to 0. A space stops the widening. Occurrences of
// one fragment do not overlap: 111 in 11111 is marked once. Suspect digits replace the wider mark
// of the fragment that holds them.
TEST(ErrorHighlight, MarksInTheEditor) {
    struct Case {
        const char* text;
        const char* fragments;
        const char* lines;
        Ranges want;
    };
    const Case cases[] = {
        {"澳门一码5", "门一码", "", {{1, 4}}},
        {"澳门香港12各5", "香港12各5", "", {{2, 8}}},
        {"香港澳门12,13各5", "香港12,13各5", "", {{0, 11}}},
        {"12各5", "澳门12各5", "", {{0, 4}}},
        {"香港 12各5", "澳门12各5", "", {{3, 7}}},
        {"香港12各5 香港12各5", "澳门12各5", "", {{0, 6}, {7, 13}}},
        {"13各5", "12各5", "", {}},
        {"11 11 11", "11", "", {{0, 2}, {3, 5}, {6, 8}}},
        {"1111", "11", "", {{0, 2}, {2, 4}}},
        {"11111", "111", "", {{0, 3}}},
        {"12各5 12各5", "12各5 / 12各5", "", {{0, 4}, {5, 9}}},
        {"12各5，13各5", "12各5 / 12各5，13各5", "", {{0, 4}, {0, 9}}},
        {"特码 010250 各10", "010250", "数字50无效", {{7, 9}}},
        {"特码 01050 各10", "01050", "数字串01050长度为奇数", {{6, 8}}},
        {"01050各10", "", "数字串01050长度为奇数", {{3, 5}}},
        {"特码 0150 各10 0150", "特码 0150 各10", "数字50无效", {{5, 7}, {14, 16}}},
        {"香港12各5", "12各5", "", {{2, 6}}},
        // Beyond the table: an emoji and full-width digits before the fragment.
        {"😀香港12各5", "12各5", "", {{4, 8}}},
        {"😀１２香港12各5", "澳门12各5", "", {{4, 10}}},
        {"  \n ", "12", "", {}},
        {"12各5", "   ", "", {}},
    };
    // One editor serves the whole table, so marks left over from the previous row would show up as
    // a mismatch.
    QTextEdit editor;
    for (const Case& c : cases) {
        editor.setPlainText(QString::fromUtf8(c.text));
        apply_error_highlights_to_text_edit(&editor, split(c.fragments), split(c.lines));
        EXPECT_EQ(show(marks_of(editor)), show(c.want)) << c.text << " | " << c.fragments;
    }
}

TEST(ErrorHighlight, OnlyExtraSelectionsChange) {
    QTextEdit editor;
    editor.setPlainText(QStringLiteral("特码 010250 各10\n澳门12各5"));
    // A selection that is not at the default position shows whether the call moves the anchor or
    // the cursor.
    QTextCursor own = editor.textCursor();
    own.setPosition(3);
    own.setPosition(5, QTextCursor::KeepAnchor);
    editor.setTextCursor(own);
    const QString html = editor.document()->toHtml();
    const bool undo = editor.document()->isUndoAvailable();
    const int revision = editor.document()->revision();
    // The spies start after the text and the selection are set, so their counts cover only the
    // highlighting call.
    QSignalSpy text_changed(&editor, &QTextEdit::textChanged);
    QSignalSpy cursor_changed(&editor, &QTextEdit::cursorPositionChanged);

    apply_error_highlights_to_text_edit(&editor, {QStringLiteral("010250"), QStringLiteral("香港12各5")},
                                        {QStringLiteral("数字50无效")});
    const auto sels = editor.extraSelections();
    ASSERT_EQ(sels.size(), 2);
    // The first fragment shrinks to its suspect pair 50 at (7,9). The second has no suspect
    // digits, so it keeps its full mark: 12各5 is found at 16 and widened over 澳门 to 14.
    EXPECT_EQ(marks_of(editor), (Ranges{{7, 9}, {14, 20}}));
    const QTextCharFormat f = sels[0].format;
    EXPECT_EQ(f.foreground().color(), QColor(QStringLiteral("#d32f2f")));
    // Alpha 51 of 255 is a fifth, which leaves the text readable through the red.
    EXPECT_EQ(f.background().color(), QColor(255, 71, 87, 51));
    EXPECT_EQ(f.underlineStyle(), QTextCharFormat::SingleUnderline);
    // With this property Qt would paint the selection across the full width of the editor instead
    // of under the marked characters alone.
    EXPECT_FALSE(f.hasProperty(QTextFormat::FullWidthSelection));
    EXPECT_FALSE(f.hasProperty(QTextFormat::FontPointSize));

    EXPECT_EQ(editor.document()->toHtml(), html);
    EXPECT_EQ(editor.document()->isUndoAvailable(), undo);
    EXPECT_EQ(editor.document()->revision(), revision);
    EXPECT_EQ(editor.textCursor().anchor(), 3);
    EXPECT_EQ(editor.textCursor().position(), 5);
    EXPECT_EQ(text_changed.count(), 0);
    EXPECT_EQ(cursor_changed.count(), 0);
    EXPECT_FALSE(editor.signalsBlocked());

    // Empty lists take every mark away; signals are unblocked on that way out too.
    editor.blockSignals(true);
    apply_error_highlights_to_text_edit(&editor, {}, {});
    EXPECT_TRUE(editor.extraSelections().isEmpty());
    EXPECT_FALSE(editor.signalsBlocked());
    editor.clear();
    // Places a mark by hand in an empty document, to prove that the way out for an empty text
    // clears old marks as well.
    editor.setExtraSelections({QTextEdit::ExtraSelection{QTextCursor(editor.document()), QTextCharFormat()}});
    apply_error_highlights_to_text_edit(&editor, {QStringLiteral("x")}, {});
    EXPECT_TRUE(editor.extraSelections().isEmpty());
    EXPECT_FALSE(editor.signalsBlocked());
}

TEST(ErrorHighlight, PlaceNamesAndWidening) {
    EXPECT_EQ(_strip_place_names(QStringLiteral(" 香港澳门12澳门香港 ")), QStringLiteral("12"));
    const QString text = QStringLiteral("x澳门香港12");
    EXPECT_EQ(_expand_highlight_start(text, 5), 1);
    // A start before the text is clamped to 0 instead of being used as an index.
    EXPECT_EQ(_expand_highlight_start(text, -3), 0);
    // 港 alone is half a name, and widening steps over whole names only.
    EXPECT_EQ(_expand_highlight_start(QStringLiteral("港12"), 1), 1);
    // Widening runs over several names in a row; a bare later occurrence is found too.
    EXPECT_EQ(show(_find_highlight_ranges(QStringLiteral("香港香港12 12"), QStringLiteral("澳门12"))),
              "(0,6)(7,9)");
    // An occurrence whose text strips to something else is no match: 澳香港门12
    // reduces to 澳门12, which the text holds, but that strips to 12.
    EXPECT_TRUE(_find_highlight_ranges(QStringLiteral("澳门12"), QStringLiteral("澳香港门12")).empty());
    // A fragment made of names alone strips to nothing, and an empty search text must not match
    // everywhere.
    EXPECT_TRUE(_find_highlight_ranges(QStringLiteral("香港"), QStringLiteral("香港澳门")).empty());
    // Entries that are not strings are turned into text rather than dropped, null becoming "None".
    // A value that is no array gives an empty list.
    EXPECT_EQ(texts_of(nlohmann::ordered_json::array({"a", 5, nullptr})),
              (QStringList{QStringLiteral("a"), QStringLiteral("5"), QStringLiteral("None")}));
    EXPECT_TRUE(texts_of(nullptr).isEmpty());
}
