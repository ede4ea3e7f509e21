// Server text cut to what a line or a few wrapped lines hold, the whole in
// the tool tip.
#include "ui/rules/elided_text.h"

#include "ui/look/styles.h"
#include "ui/rules/plain_tool_tip.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QTextLayout>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// The height of `text` in a word-wrapped label `width` wide.
int label_height(const QFont& font, const QString& text, int width) {
    QLabel label(text);
    label.setFont(font);
    label.setWordWrap(true);
    label.setTextFormat(Qt::PlainText);
    return label.heightForWidth(width);
}

// The widest line of `text` word-wrapped at `width` as a label lays it out
// (wider than `width` where a word cannot be broken: the label clips it).
qreal widest_line(const QFont& font, QString text, int width) {
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return widest;
}

// The height of `lines` lines that each hold Latin and Chinese (the tallest a line gets here).
int lines_height(const QFont& font, int lines, int width) {
    return label_height(font, QStringLiteral("x中\n").repeated(lines - 1) + QStringLiteral("x中"), width);
}

TEST(CutLines, ATextKeepsItsWholeWithinTheLinesElseItsStartAndAnEllipsis) {
    styles::install_safe_font_substitutions();
    const QFont font = styles::ui_font(10);
    QString emoji;
    for (int i = 0; i < 200; ++i) emoji += QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units each
    const struct {
        const char* name;
        QString text;
        int width;
        int lines;
        bool whole;
        // A text that breaks anywhere fills its lines; an unbroken word, only one.
        bool fills = true;
    } cases[] = {
        {"short", QStringLiteral("内容有误"), 160, 4, true},
        {"two wrapped lines", QStringLiteral("网络请求失败: 回复未收完连接即已断开"), 160, 4, true},
        {"four line breaks", QStringLiteral("一\n二\n三\n四"), 160, 4, true},
        {"five line breaks", QStringLiteral("一\n二\n三\n四\n五"), 160, 4, false},
        {"long Chinese", QStringLiteral("解析服务正在维护，请稍后再试。").repeated(40), 160, 4, false},
        {"one line of room", QStringLiteral("解析服务正在维护，请稍后再试。").repeated(3), 160, 1, false},
        {"surrogate pairs", emoji, 160, 2, false},
        // A 503 page's word with no break opportunity: the label would clip it.
        {"one unbroken word", QStringLiteral("x").repeated(3000), 160, 4, false, false},
        {"an unbroken word after words", QStringLiteral("解析失败：") + QStringLiteral("ab").repeated(200), 160, 4, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = elided_text::cut_lines(font, c.text, c.width, c.lines);
        EXPECT_LE(label_height(font, shown, c.width), lines_height(font, c.lines, c.width)) << shown.toStdString();
        EXPECT_LE(widest_line(font, shown, c.width), c.width) << shown.toStdString();
        if (c.whole) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
        const QString start = shown.chopped(1);
        ASSERT_FALSE(start.isEmpty());
        EXPECT_TRUE(c.text.startsWith(start));
        EXPECT_FALSE(start.back().isHighSurrogate());
        // The room is used: what is shown takes more than the lines before the last.
        if (c.lines > 1 && c.fills) EXPECT_GT(label_height(font, shown, c.width), lines_height(font, c.lines - 1, c.width));
    }
}

TEST(CutLines, AMegabyteIsCutInAShortTimeAndTheLabelKeepsTheWholeInItsToolTip) {
    QString text;
    while (text.size() < 1024 * 1024) text += QStringLiteral("服务器说明文字 Service Unavailable ");
    QLabel label;
    label.setFont(styles::ui_font(10));
    label.setWordWrap(true);
    QElapsedTimer t;
    t.start();
    elided_text::set_wrapped_label(&label, text, 200, 4);
    EXPECT_LT(t.elapsed(), 200);
    EXPECT_LT(label.text().size(), 400);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
    EXPECT_EQ(plain_tool_tip::plain_of(label.toolTip()), text);
    // A word with no break opportunity is cut too, the whole in the tip.
    const QString word = QStringLiteral("Service_Unavailable_").repeated(150);
    elided_text::set_wrapped_label(&label, word, 200, 4);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
    EXPECT_EQ(plain_tool_tip::plain_of(label.toolTip()), word);
    // TALLIMER_SCREENSHOT_DIR: the cut line as it shows, for a look.
    if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty()) {
        label.setFixedWidth(200);
        label.adjustSize();
        label.grab().save(shots + QStringLiteral("/unbroken_word_cut.png"));
    }
    // A text that fits has no tool tip of its own.
    elided_text::set_wrapped_label(&label, QStringLiteral("<b>内容有误</b>"), 200, 4);
    EXPECT_EQ(label.text(), QStringLiteral("<b>内容有误</b>"));
    EXPECT_TRUE(label.toolTip().isEmpty());
}

}  // namespace
