#include "ui/rules/plain_tool_tip.h"

#include <QListWidgetItem>
#include <QTableWidgetItem>
#include <QTextDocumentFragment>
#include <QWidget>

namespace plain_tool_tip {

namespace {
// Escaped inside a paragraph that keeps blanks and line breaks as typed.
const QString kWrapStart = QStringLiteral("<p style='white-space:pre'>");
const QString kWrapEnd = QStringLiteral("</p>");
}  // namespace

QString tip_for(const QString& text) {
    return Qt::mightBeRichText(text) ? kWrapStart + text.toHtmlEscaped() + kWrapEnd : text;
}

QString plain_of(const QString& tip) {
    // Only a wrapping made here is undone; any other text is shown as it is.
    if (!tip.startsWith(kWrapStart) || !tip.endsWith(kWrapEnd)) return tip;
    return QTextDocumentFragment::fromHtml(tip).toPlainText();
}

void set(QWidget* widget, const QString& text) {
    if (widget) widget->setToolTip(tip_for(text));
}

void set(QTableWidgetItem* item, const QString& text) {
    if (item) item->setToolTip(tip_for(text));
}

void set(QListWidgetItem* item, const QString& text) {
    if (item) item->setToolTip(tip_for(text));
}

}  // namespace plain_tool_tip
