#pragma once
// Calendar pop-up of the date edits: today's date in a filled accent circle
// and a button below the grid that jumps back to today.

#include <QCalendarWidget>
#include <QDate>

class QDateEdit;
class QPushButton;

class TodayCalendarWidget : public QCalendarWidget {
    Q_OBJECT
public:
    explicit TodayCalendarWidget(QWidget* parent = nullptr);

    QPushButton* _today_btn = nullptr;
    void _refresh_today_label();
    void _jump_today();

    // Side of today's circle for a cell rectangle.
    static int _circle_side(const QRect& cell);

protected:
    void showEvent(QShowEvent* event) override;
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override;
};

namespace today_calendar {
// Gives the date edit a pop-up calendar that marks today.
TodayCalendarWidget* install_today_calendar(QDateEdit* date_edit);
}  // namespace today_calendar
