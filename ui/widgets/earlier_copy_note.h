// The line a list pop-up shows when a load failed: the failure in the
// pop-up itself (not a tip that closes by itself) and, when the rows of an
// earlier load stay, that they are that earlier copy and when it was read.
#pragma once

#include <QString>

class QLabel;

namespace earlier_copy_note {

// A hidden plain-text label that wraps.
QLabel* make();
// The words for a failed load: `error` and, when `kept` is not empty (what
// the rows still shown are, "数据" or "「甲」2026-12-28 的记录"), that they
// were read at `read_at` ("HH:mm:ss") and may not be the newest.
QString failure_text(const QString& error, const QString& kept, const QString& read_at);
// Shows the failure on `note`.
void show_failure(QLabel* note, const QString& error, const QString& kept, const QString& read_at);
// A load that succeeded: the note goes.
void clear(QLabel* note);
// Whether `note` says the rows are an earlier copy.
bool shows_earlier_copy(const QLabel* note);

}  // namespace earlier_copy_note
