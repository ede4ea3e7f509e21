#include "ui/tabs/operators/panel_parts.h"

#include "ui/panels/app_message.h"
#include "ui/look/styles.h"
#include "ui/panels/floating_panel.h"
#include "ui/tabs/operators/operator_text.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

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

void form_panel_top(FloatingPanel* panel, int min_width, const QString& title, QLabel** title_out,
                    QPushButton** close_out) {
    panel->setMinimumWidth(min_width);
    panel->_root_layout->setContentsMargins(10, 10, 10, 10);
    panel->_root_layout->setSpacing(8);
    QPushButton* close = nullptr;
    panel->_root_layout->addWidget(
        header(title, QStringLiteral("font-weight: bold; font-size: 11pt; border: none; background: transparent;"),
               QMargins(8, 6, 6, 6), title_out, &close));
    QObject::connect(close, &QPushButton::clicked, panel, &QWidget::hide);
    if (close_out) *close_out = close;
}

QLabel* note(const QString& text, const QString& qss) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(qss);
    return label;
}

QFormLayout* form(QWidget* owner) {
    auto* f = new QFormLayout(owner);
    f->setContentsMargins(0, 0, 0, 0);
    f->setSpacing(8);
    f->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return f;
}

QPushButton* footer_button(const QString& text, const QString& variant, bool bold, bool is_default) {
    QPushButton* b = button(text, variant, QStringLiteral("4px 14px"), bold);
    if (is_default) b->setDefault(true);
    return b;
}

QPushButton* form_panel_footer(FloatingPanel* panel, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* cancel = footer_button(QStringLiteral("取消"), QStringLiteral("secondary"), false);
    row->addWidget(cancel);
    for (QPushButton* b : buttons) row->addWidget(b);
    panel->_root_layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, panel, &QWidget::hide);
    return cancel;
}

void refuse(QWidget* panel, const QString& text, QWidget* field) {
    app_message::warning(panel, QStringLiteral("提示"), text);
    field->setFocus();
}

void show_error(QWidget* panel, const std::exception_ptr& e) {
    app_message::error(panel, QStringLiteral("错误"), operator_text::error_text(e));
}

}  // namespace panel_parts
