// The red "离线缓存" mark of a screen that shows the local copy of figures
// the server could not send (the mirror, `_from_mirror`); hidden while the
// figures are fresh. Its tool tip says what is shown.
#pragma once

#include <QString>

class QLabel;

namespace local_copy_mark {

inline const QString MARK_TEXT = QStringLiteral("离线缓存");

QLabel* make_mark();
// Shows the mark with `note` as its tool tip, or hides it (empty note).
void show_note(QLabel* mark, const QString& note);

}  // namespace local_copy_mark
