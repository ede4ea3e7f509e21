/*
 * Creates the note hidden, then sets its text and visibility from the number of rows left out.
 */
#include "ui/widgets/rest_note.h"

#include "services/reply_bounds.h"

#include <QLabel>

namespace rest_note {

QLabel* make() {
    // Has no parent yet, so the caller must take ownership.
    auto* note = new QLabel;
    note->setObjectName(QStringLiteral("restNote"));
    note->setTextFormat(Qt::PlainText);
    note->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    note->hide();
    return note;
}

void show_rest(QLabel* note, std::size_t rest) {
    if (!note) return;
    note->setText(reply_bounds::rest_text(rest));
    note->setVisible(rest > 0);
}

}  // namespace rest_note
