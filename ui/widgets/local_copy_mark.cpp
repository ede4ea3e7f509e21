/*
 * One note string decides the text, tool tip and visibility of a label that starts hidden.
 */
#include "ui/widgets/local_copy_mark.h"

#include "ui/rules/plain_tool_tip.h"

#include <QLabel>

namespace local_copy_mark {

QLabel* make_mark() {
    // Made without a parent, so the caller owns it until a layout or parent takes it.
    auto* mark = new QLabel;
    mark->setTextFormat(Qt::PlainText);
    mark->setStyleSheet(
        QStringLiteral("color: #dc3545; font-weight: bold; font-size: 9pt; border: none; background: transparent;"));
    mark->hide();
    return mark;
}

void show_note(QLabel* mark, const QString& note) {
    if (!mark) return;
    mark->setText(note.isEmpty() ? QString() : MARK_TEXT);
    plain_tool_tip::set(mark, note);
    mark->setVisible(!note.isEmpty());
}

}  // namespace local_copy_mark
