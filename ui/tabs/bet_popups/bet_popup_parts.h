// Pieces the bet pop-ups (one bet's detail lines, its edit, a customer's
// orders of today) are built from: the "×" of the header and the red line
// that says the network is gone.
#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace bet_popup_parts {

inline const QString OFFLINE_HINT_QSS = QStringLiteral("color: #dc2626; font-weight: 600;");
// The header's hint is as large as the title beside it.
inline const QString HEADER_OFFLINE_HINT_QSS = QStringLiteral("color: #dc2626; font-weight: 600; font-size: 11pt;");

// The grey 28 x 28 "×" that hides `panel`; never a default button.
QPushButton* close_button(QWidget* panel);

// A hidden plain-text label for the offline tip, styled by `qss`.
QLabel* offline_hint(const QString& qss);
// `tip` shown while offline; hidden and emptied while online.
void show_offline_hint(QLabel* hint, bool offline, const QString& tip);

}  // namespace bet_popup_parts
