/*
 * Keeps a single label as the sign of a failed load. show_failure words the failure through
 * failure_text, puts a shortened form on the label and notes in a dynamic property whether older
 * rows are still on view. shows_earlier_copy reads that property together with the label's hidden
 * state, and clear resets both, so the label itself carries the whole state.
 */
#include "ui/widgets/earlier_copy_note.h"

#include "ui/rules/plain_tool_tip.h"

#include <QLabel>
#include <QVariant>

namespace earlier_copy_note {

namespace {
const char* const kKeptProperty = "earlierCopy";
}  // namespace

QLabel* make() {
    auto* note = new QLabel;
    note->setObjectName(QStringLiteral("earlierCopyNote"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("QLabel#earlierCopyNote { color: #b91c1c; background: #fef2f2; border: 1px solid "
                                       "#fecaca; border-radius: 4px; padding: 4px 8px; font-size: 9pt; }"));
    note->hide();
    return note;
}

QString failure_text(const QString& error, const QString& kept, const QString& read_at) {
    const QString why = error.trimmed().isEmpty() ? QStringLiteral("请稍后重试") : error.trimmed();
    if (kept.isEmpty()) return QStringLiteral("加载失败：") + why;
    return QStringLiteral("刷新失败：") + why + QStringLiteral("\n下面仍是 ") + read_at + QStringLiteral(" 读取的") + kept +
           QStringLiteral("，可能不是最新。");
}

void show_failure(QLabel* note, const QString& error, const QString& kept, const QString& read_at) {
    if (!note) return;
    const QString text = failure_text(error, kept, read_at);
    // A server's message of any length: the note shows its start, the whole in the tip.
    const QString shown = plain_tool_tip::shown_text(text, 400, 4);
    note->setText(shown);
    // With nothing cut the tip is emptied, which also drops the tip of an earlier, longer failure.
    plain_tool_tip::set(note, shown == text ? QString() : text);
    note->setProperty(kKeptProperty, !kept.isEmpty());
    note->show();
}

void clear(QLabel* note) {
    if (!note) return;
    note->clear();
    note->setToolTip(QString());
    note->setProperty(kKeptProperty, false);
    note->hide();
}

bool shows_earlier_copy(const QLabel* note) {
    // isHidden() asks about the note's own hide(), so a note in a pop-up that is closed at the
    // moment still counts.
    return note && !note->isHidden() && note->property(kKeptProperty).toBool();
}

}  // namespace earlier_copy_note
