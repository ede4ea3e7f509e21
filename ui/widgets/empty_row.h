// What a table shows when its list is empty ("暂无…"): one row across every
// column with the text centred, so that an empty reply never leaves a bare
// header. The next fill clears it with `clear`.
#pragma once

#include <QString>
#include <Qt>

class QTableWidget;

namespace empty_row {

// Marks the row's item, so that a fill that has already cleared the spans
// still knows the row for what it is.
inline constexpr int ROLE = Qt::UserRole + 40;

// Replaces the table's rows with the one row saying `text`, not numbered.
void show(QTableWidget* table, const QString& text);
// The table shows such a row.
bool shown(const QTableWidget* table);
// Removes that row, if shown, before rows are filled in (they are numbered
// again).
void clear(QTableWidget* table);

}  // namespace empty_row
