#include "ui/rules/elided_text.h"

#include "ui/rules/plain_tool_tip.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTableWidgetItem>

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
