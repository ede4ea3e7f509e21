// Tool tips that show server or user text as typed. Qt renders a tool tip as
// rich text whenever it guesses so (a tag before the first line break), so a
// customer name or bet text like "<b>x</b><img src=...>" would turn into
// markup: such a text goes in wrapped as plain text.
//
// A tool tip keeps the whole text (what a check or a copy reads), but what
// is laid out when it shows is bounded: a tool tip of a megabyte laid out
// whole holds the window for seconds. It shows as typed, its line breaks
// kept, a long line wrapped at a readable width within the screen. A longer
// one shows its first SHOWN_CHARS characters or the lines as wrapped that
// fit (SHOWN_LINES at most) and a line that says the text goes on and how
// long it is. The bound is an application event filter,
// installed with the application object, for the tool tips of widgets and of
// item view cells; a widget that shows tool tips its own way passes its text
// through shown_text (or show) and says so with shows_its_own.
#pragma once

#include <QRect>
#include <QString>

class QListWidgetItem;
class QPoint;
class QTableWidgetItem;
class QWidget;

namespace plain_tool_tip {

// What a tool tip lays out of one text at most.
inline constexpr int SHOWN_CHARS = 1000;
inline constexpr int SHOWN_LINES = 30;

// The tool tip text that shows `text` literally (unchanged when Qt would
// take it as plain anyway).
QString tip_for(const QString& text);
// What a tool tip set here reads as plain text (for hint labels that show a
// tool tip in a plain-text label).
QString plain_of(const QString& tip);

void set(QWidget* widget, const QString& text);
void set(QTableWidgetItem* item, const QString& text);
void set(QListWidgetItem* item, const QString& text);

// Plain `text` as a tool tip shows it: itself within the bounds, else its
// start (whole code points) and "……（未完，全文共 N 字）".
QString shown_text(const QString& text);
// The same within `max_chars` characters and `max_lines` lines.
QString shown_text(const QString& text, int max_chars, int max_lines);
// A tool tip as set here, as it is laid out on the primary screen: a short
// one (and rich text not wrapped here) unchanged, a long one or one with a
// line wider than a tip wraps bounded and still shown literally.
QString shown_tip(const QString& tip);
// QToolTip::showText of shown_tip(tip).
void show(const QPoint& global_pos, const QString& tip, QWidget* widget, const QRect& rect = {});
// `widget` (a view's viewport, say) shows its tool tips itself: the
// application filter leaves its tool tip events alone.
void shows_its_own(QWidget* widget);

}  // namespace plain_tool_tip
