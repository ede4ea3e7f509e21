#include "ui/rules/elided_text.h"

#include "ui/rules/plain_tool_tip.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTableWidgetItem>
#include <QTextLayout>

#include <algorithm>

namespace elided_text {

QString cut(const QFontMetrics& fm, const QString& text, int max_px) {
    // A character is a pixel wide at least: of a text longer than the room
    // only as many characters as it has pixels are measured (laying out a
    // megabyte takes seconds).
    qsizetype head = std::max(max_px, 0) + 1;
    if (head < text.size()) {
        if (text.at(head - 1).isHighSurrogate()) ++head;
        return fm.elidedText(text.left(head), Qt::ElideRight, max_px);
    }
    if (fm.horizontalAdvance(text) <= max_px) return text;
    return fm.elidedText(text, Qt::ElideRight, max_px);
}

void set_label(QLabel* label, const QString& text, int max_px, const QString& before, const QString& after) {
    if (!label) return;
    QFont font = label->font();
    // The header labels are bold through their style sheet, which the font
    // of a label not yet polished does not show.
    font.setBold(true);
    const QFontMetrics fm(font);
    const int room = std::max(0, max_px - fm.horizontalAdvance(before + after));
    const QString shown = cut(fm, text, room);
    label->setText(text.isEmpty() ? QString() : before + shown + after);
    plain_tool_tip::set(label, shown == text ? QString() : text);
}

namespace {

// Lines of `text` word-wrapped at `width` as a label lays them out, counted
// up to `stop` (what lies beyond is not laid out). A line wider than `width`
// (a word with no break opportunity, which the label clips at its edge)
// counts as more than `stop`: such a text does not fit.
int wrapped_lines(const QFont& font, QString text, int width, int stop) {
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int n = 0;
    while (n <= stop) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (line.naturalTextWidth() > width) {
            n = stop + 1;
            break;
        }
        ++n;
    }
    layout.endLayout();
    return n;
}

}  // namespace

QString cut_lines(const QFont& font, const QString& text, int width_px, int max_lines) {
    const int width = std::max(width_px, 1);
    const int lines = std::max(max_lines, 1);
    auto fits = [&](const QString& s) { return wrapped_lines(font, s, width, lines) <= lines; };
    // As in cut(): a line holds no more characters than it has pixels, so
    // only that much of a long text is measured.
    qsizetype head = qsizetype(lines) * (width + 1) + 1;
    if (head >= text.size()) {
        if (fits(text)) return text;
        head = text.size();
    } else if (text.at(head - 1).isHighSurrogate()) {
        ++head;
    }
    const QString ellipsis(QChar(0x2026));
    // The longest start that fits with "…" after it.
    qsizetype lo = 0;
    qsizetype hi = std::min(head, text.size() - 1);
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (fits(text.left(mid) + ellipsis))
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo > 0 && text.at(lo - 1).isHighSurrogate()) --lo;
    while (lo > 0 && text.at(lo - 1).isSpace()) --lo;
    return text.left(lo) + ellipsis;
}

void set_wrapped_label(QLabel* label, const QString& text, int width_px, int max_lines) {
    if (!label) return;
    const QString shown = cut_lines(label->font(), text, width_px, max_lines);
    label->setText(shown);
    plain_tool_tip::set(label, shown == text ? QString() : text);
}

void bound_cell(QTableWidgetItem* item, const QFontMetrics& fm, int max_px, int padding_px) {
    if (!item) return;
    const QString text = item->text();
    // As in cut(): more characters than pixels are wider than the room.
    if (text.size() <= max_px && fm.horizontalAdvance(text) <= max_px) {
        item->setData(Qt::SizeHintRole, QVariant());
        return;
    }
    // The view cuts the text to the column (its elide mode); the hint keeps
    // a column that fits its contents from growing with it.
    item->setData(Qt::SizeHintRole, QSize(max_px + padding_px, fm.height() + 12));
    plain_tool_tip::set(item, text);
}

}  // namespace elided_text
