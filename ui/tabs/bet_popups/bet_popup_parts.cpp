/*
 * Builds the close button and the offline label without a parent, so whoever asks for one must
 * place it in a layout or own it; the label's visibility and text are then switched together.
 */
#include "ui/tabs/bet_popups/bet_popup_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "ui/look/styles.h"

namespace bet_popup_parts {

QPushButton* close_button(QWidget* panel) {
    auto* close = new QPushButton(QStringLiteral("×"));
    styles::IconButtonOptions o;
    o.size = QSize(28, 28);
    styles::style_icon_button(close, QStringLiteral("#6b7280"), o);
    // Inside a QDialog, Enter in a field could otherwise press this button and hide the panel.
    close->setAutoDefault(false);
    close->setDefault(false);
    QObject::connect(close, &QPushButton::clicked, panel, &QWidget::hide);
    return close;
}

QLabel* offline_hint(const QString& qss) {
    auto* hint = new QLabel;
    hint->setTextFormat(Qt::PlainText);
    hint->setStyleSheet(qss);
    hint->hide();
    return hint;
}

void show_offline_hint(QLabel* hint, bool offline, const QString& tip) {
    if (offline) {
        hint->setText(tip);
        hint->show();
    } else {
        hint->hide();
        hint->clear();
    }
}

}  // namespace bet_popup_parts
