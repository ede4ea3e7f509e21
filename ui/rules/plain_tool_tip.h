// Tool tips that show server or user text as typed. Qt renders a tool tip as
// rich text whenever it guesses so (a tag before the first line break), so a
// customer name or bet text like "<b>x</b><img src=...>" would turn into
// markup: such a text goes in wrapped as plain text.
#pragma once

#include <QString>

class QListWidgetItem;
class QTableWidgetItem;
class QWidget;

namespace plain_tool_tip {

// The tool tip text that shows `text` literally (unchanged when Qt would
// take it as plain anyway).
QString tip_for(const QString& text);
// What a tool tip set here reads as plain text (for hint labels that show a
// tool tip in a plain-text label).
QString plain_of(const QString& tip);

void set(QWidget* widget, const QString& text);
void set(QTableWidgetItem* item, const QString& text);
void set(QListWidgetItem* item, const QString& text);

}  // namespace plain_tool_tip
