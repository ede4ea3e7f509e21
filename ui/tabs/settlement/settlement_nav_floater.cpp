/*
 * Wraps one fixed-size button in a translucent frameless tool window that is a child of the
 * settlement sheet. On show it binds itself to the sheet's window, and when the mouse enters it
 * has the sheet drop its resize cursor; both steps are skipped without a sheet.
 */
#include "ui/tabs/settlement/settlement_nav_floater.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "ui/panels/floating_panel.h"
#include "ui/tabs/settlement/settlement_data.h"

using namespace customer_settlement_dialog;

_SettlementNavFloater::_SettlementNavFloater(const QString& label, FramelessResizeMixin* settlement)
    : QDialog(settlement), _settlement(settlement) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setStyleSheet(QStringLiteral("background: transparent;"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    button = new QPushButton(label);
    button->setFixedSize(_NAV_BTN_W, _NAV_BTN_H);
    // A click leaves the keyboard focus where it was inside the window.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(_NAV_BTN_QSS);
    lay->addWidget(button, 0, Qt::AlignCenter);
    setFixedSize(_NAV_BTN_W, _NAV_BTN_H);
}

// A top-level window's frameGeometry() is in screen coordinates, so the global point is compared
// without mapping.
bool _SettlementNavFloater::_contains_global_point(const QPoint& global_pos) const {
    return frameGeometry().contains(global_pos);
}

void _SettlementNavFloater::enterEvent(QEnterEvent* event) {
    if (_settlement) _settlement->_frameless_resize_clear_override_cursor();
    QDialog::enterEvent(event);
}

void _SettlementNavFloater::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A hide destroys the native window: every show binds the new one again.
    if (_settlement) floating_panel::_bind_window_transient_parent(this, _settlement);
}
