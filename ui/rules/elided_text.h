// Server text of any length in a header or a cell that sizes itself to its
// contents: a customer name or a draw date of a few hundred characters must
// not widen its label or column until the controls beside it are out of
// view. The text is cut with "…" to a bound; the whole goes in the plain
// tool tip (only when cut).
#pragma once

#include <QString>

class QFont;
class QFontMetrics;
class QLabel;
class QTableWidgetItem;

namespace elided_text {

// `text` cut at the right with "…" to at most `max_px` wide in `fm`.
QString cut(const QFontMetrics& fm, const QString& text, int max_px);

// Shows `text` in `label`, cut to `max_px`, with the whole in its tool tip
// when cut; `before`/`after` frame the cut text ("[" name "]").
void set_label(QLabel* label, const QString& text, int max_px, const QString& before = {},
               const QString& after = {});

// `text` as it fits in `max_lines` lines of `width_px`, word-wrapped as a
// label wraps it: itself, or its start (whole code points) and "…".
QString cut_lines(const QFont& font, const QString& text, int width_px, int max_lines);

// Shows `text` in the word-wrapped `label`, cut to `max_lines` lines of
// `width_px`, with the whole in its tool tip when cut.
void set_wrapped_label(QLabel* label, const QString& text, int width_px, int max_lines);

// A cell of a column that fits its contents: when `item`'s text is wider than
// `max_px` (plus the cell's padding), the cell asks for no more width than
// that, the view elides the text, and the whole is in its tool tip.
void bound_cell(QTableWidgetItem* item, const QFontMetrics& fm, int max_px, int padding_px = 16);

}  // namespace elided_text
