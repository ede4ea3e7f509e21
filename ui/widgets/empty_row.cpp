#include "ui/widgets/empty_row.h"

#include <QTableWidget>

namespace empty_row {

void show(QTableWidget* table, const QString& text) {
    if (!table) return;
    table->clearSpans();
    // The old rows go: their items must not stand behind the span.
    table->setRowCount(0);
    table->setRowCount(1);
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setData(ROLE, true);
    table->setItem(0, 0, item);
    // No row number: the row is no record.
    table->setVerticalHeaderItem(0, new QTableWidgetItem(QString()));
    if (table->columnCount() > 1) table->setSpan(0, 0, 1, table->columnCount());
}

bool shown(const QTableWidget* table) {
    if (!table || table->rowCount() != 1) return false;
    const QTableWidgetItem* item = table->item(0, 0);
    return item && item->data(ROLE).toBool();
}

void clear(QTableWidget* table) {
    if (!shown(table)) return;
    table->clearSpans();
    table->setRowCount(0);
}

}  // namespace empty_row
