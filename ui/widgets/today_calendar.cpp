/*
 * Paints today's cell itself and adds a button that picks today as a click on the grid would. The
 * date is taken from wall_clock at each use, and showing the calendar renews label and cells, so
 * one kept past midnight is right when it next opens.
 */
#include "ui/widgets/today_calendar.h"

#include "app/wall_clock.h"
#include "ui/look/styles.h"

#include <QDateEdit>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

TodayCalendarWidget::TodayCalendarWidget(QWidget* parent) : QCalendarWidget(parent) {
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    _today_btn = new QPushButton(this);
    _today_btn->setCursor(Qt::PointingHandCursor);
    _today_btn->setStyleSheet(QStringLiteral(
        "QPushButton {  color: #2563eb;  background: #eff6ff;  border: 1px solid #bfdbfe;  border-radius: 4px;"
        "  padding: 4px 8px;  font-weight: 600;}QPushButton:hover { background: #dbeafe; }"));
    connect(_today_btn, &QPushButton::clicked, this, &TodayCalendarWidget::_jump_today);
    if (QLayout* l = layout()) l->addWidget(_today_btn);
    _refresh_today_label();
}

void TodayCalendarWidget::_refresh_today_label() {
    const QDate today = wall_clock::today();
    _today_btn->setText(QStringLiteral("今天 %1月%2日").arg(today.month()).arg(today.day()));
}

void TodayCalendarWidget::_jump_today() {
    setSelectedDate(wall_clock::today());
    showSelectedDate();
    // Read back because the calendar's date range can keep the selection from reaching today.
    const QDate picked = selectedDate();
    // setSelectedDate() emits neither signal, yet a date edit waits for them to take the date and
    // close its pop-up.
    emit clicked(picked);
    emit activated(picked);
}

void TodayCalendarWidget::showEvent(QShowEvent* event) {
    QCalendarWidget::showEvent(event);
    _refresh_today_label();
    updateCells();
}

int TodayCalendarWidget::_circle_side(const QRect& cell) {
    // A 40 by 30 cell gives 24; a 20 by 18 cell would give 12 and is raised to 16.
    return std::max(16, std::min(cell.width(), cell.height()) - 6);
}

void TodayCalendarWidget::paintCell(QPainter* painter, const QRect& rect, QDate date) const {
    if (date != wall_clock::today()) {
        QCalendarWidget::paintCell(painter, rect, date);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The base class paints nothing for today, so the background is filled here, and today looks
    // the same whether selected or not.
    painter->fillRect(rect, palette().color(backgroundRole()));
    const int side = _circle_side(rect);
    QRect circle(0, 0, side, side);
    circle.moveCenter(rect.center());
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(styles::COLOR_ACCENT));
    painter->drawEllipse(circle);
    painter->setPen(QColor(QStringLiteral("#ffffff")));
    QFont f = painter->font();
    f.setBold(true);
    painter->setFont(f);
    painter->drawText(circle, Qt::AlignCenter, QString::number(date.day()));
    painter->restore();
}

namespace today_calendar {

TodayCalendarWidget* install_today_calendar(QDateEdit* date_edit) {
    // Must come before setCalendarWidget(), which needs the pop-up enabled. The date edit owns the
    // calendar as its parent.
    date_edit->setCalendarPopup(true);
    auto* cal = new TodayCalendarWidget(date_edit);
    date_edit->setCalendarWidget(cal);
    return cal;
}

}  // namespace today_calendar
