// Rows of a table added a batch a turn of the event loop: a list whose rows
// carry cell widgets costs about a millisecond a row to build, and built in
// one go it holds the window for as long.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <functional>

class QTableWidget;

namespace table_fill {

using Json = nlohmann::ordered_json;

struct Batches {
    // Asked before each batch: false once a newer load or run owns the table
    // (the fill then stops without a word). None: always current.
    std::function<bool()> current;
    // Fills the given row, already inserted.
    std::function<void(const Json& row, int at)> add_row;
    // After the last batch (also for no rows, at once).
    std::function<void()> done;
    // A later batch threw (the first one throws to the caller): the fill stops.
    std::function<void(std::exception_ptr)> failed;
    // Before each batch, with the index of its first row (tests).
    std::function<void(std::size_t next)> before_batch;
};

// Appends `rows` after the table's rows, `per_turn` a turn, the first batch
// at once. A batch's rows are inserted at once: a shown table lays out all
// its cell widgets again after each insertion. Stops when the table goes.
void append_in_batches(QTableWidget* table, Json rows, int per_turn, Batches batches);
// The same from the table's first row on, over the rows already there: what
// `add_row` replaces is let go a batch at a time, not all at once (deleting
// hundreds of cell widgets holds the window too); rows beyond the last of
// `rows` are removed once all stand.
void refill_in_batches(QTableWidget* table, Json rows, int per_turn, Batches batches);

}  // namespace table_fill
