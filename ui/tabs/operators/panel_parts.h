// Pieces every operator and password panel is built from.
#pragma once

#include <QMargins>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace panel_parts {

// The header strip: title, stretch, "×". `title_qss` styles the title.
QWidget* header(const QString& title, const QString& title_qss, const QMargins& margins, QLabel** title_out,
                QPushButton** close_out);
// A push button styled by variant, padding and weight; not auto-default.
QPushButton* button(const QString& text, const QString& variant, const QString& padding, bool bold);
QLineEdit* password_field(const QString& placeholder = {});

}  // namespace panel_parts
