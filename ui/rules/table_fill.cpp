/*
 * Spreads the building of table rows over turns of the event loop. start runs the first batch
 * directly, and each batch queues the next with a zero timer until the rows run out. A shared Fill
 * carries the rows, position and callbacks, kept alive by the pending timer's lambda.
 */
#include "ui/rules/table_fill.h"

#include <QPointer>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace table_fill {

namespace {

struct Fill {
    QPointer<QTableWidget> table;
    Json rows;
    std::size_t next = 0;
    std::size_t per_turn = 1;
    bool over = false;  // into the rows from the first on, not after them
    Batches b;

    static void batch(const std::shared_ptr<Fill>& f) {
        if (!f->table || (f->b.current && !f->b.current())) return;
        if (f->b.before_batch) f->b.before_batch(f->next);
        const std::size_t end = std::min(f->next + f->per_turn, f->rows.size());
        // Appending 5 rows, 2 a turn, to a table of 10 fills rows 10-11, 12-13 and 14, as the row
        // count is read anew each time; a refill fills 0-1, 2-3 and 4.
        const int base = f->over ? static_cast<int>(f->next) : f->table->rowCount();
        const int needed = base + static_cast<int>(end - f->next);
        if (f->table->rowCount() < needed) f->table->setRowCount(needed);
        for (std::size_t i = f->next; i < end; ++i) f->b.add_row(f->rows[i], base + static_cast<int>(i - f->next));
        f->next = end;
        if (f->next < f->rows.size()) {
            // With the table as context the timer dies with it. An exception must not pass into
            // the event loop, so it goes to `failed` and no further batch is queued.
            QTimer::singleShot(0, f->table.data(), [f] {
                try {
                    batch(f);
                } catch (...) {
                    if (f->b.failed) f->b.failed(std::current_exception());
                }
            });
            return;
        }
        if (f->over && f->table->rowCount() > static_cast<int>(f->rows.size()))
            f->table->setRowCount(static_cast<int>(f->rows.size()));
        if (f->b.done) f->b.done();
    }
};

void start(QTableWidget* table, Json rows, int per_turn, Batches batches, bool over) {
    if (!rows.is_array() || rows.empty()) {
        if (over) table->setRowCount(0);
        if (batches.done) batches.done();
        return;
    }
    auto f = std::make_shared<Fill>();
    f->table = table;
    f->rows = std::move(rows);
    // At least 1: with 0 a batch would never advance and would queue itself forever.
    f->per_turn = static_cast<std::size_t>(std::max(1, per_turn));
    f->over = over;
    f->b = std::move(batches);
    Fill::batch(f);
}

}  // namespace

void append_in_batches(QTableWidget* table, Json rows, int per_turn, Batches batches) {
    start(table, std::move(rows), per_turn, std::move(batches), false);
}

void refill_in_batches(QTableWidget* table, Json rows, int per_turn, Batches batches) {
    start(table, std::move(rows), per_turn, std::move(batches), true);
}

}  // namespace table_fill
