#include "ui/tabs/operators/panel_parts.h"

#include "ui/styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace panel_parts {

QWidget* header(const QString& title, const QString& title_qss, const QMargins& margins, QLabel** title_out,
                QPushButton** close_out) {
    auto* strip = new QWidget;
    strip->setStyleSheet(styles::floating_layer_header_qss());
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(margins);
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(title_qss);
    row->addWidget(label);
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("×"));
    styles::IconButtonOptions o;
    o.size = QSize(26, 26);
    styles::style_icon_button(close, QStringLiteral("#6b7280"), o);
    close->setAutoDefault(false);
    close->setDefault(false);
    row->addWidget(close);
    if (title_out) *title_out = label;
    if (close_out) *close_out = close;
    return strip;
}

QPushButton* button(const QString& text, const QString& variant, const QString& padding, bool bold) {
    auto* b = new QPushButton(text);
    styles::ButtonOptions o;
    o.padding = padding;
    o.bold = bold;
    styles::style_button(b, variant, o);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QLineEdit* password_field(const QString& placeholder) {
    auto* e = new QLineEdit;
    e->setEchoMode(QLineEdit::Password);
    if (!placeholder.isEmpty()) e->setPlaceholderText(placeholder);
    return e;
}

}  // namespace panel_parts
