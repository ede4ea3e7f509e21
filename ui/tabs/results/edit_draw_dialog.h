// The pop-up that corrects a past draw's seven numbers; its save hands the
// numbers to the results tab, which saves and settles the draw again.
#pragma once

#include "ui/panels/floating_panel.h"

#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class SettlementNumbersInput;

class EditDrawDialog : public FloatingPanel {
    Q_OBJECT
public:
    // The widest the title is: the panel's least width less its margins and "×".
    static constexpr int _TITLE_PX = 440;

    explicit EditDrawDialog(QWidget* parent = nullptr);

    void open_for_draw(long long draw_id, const QString& lottery_type, const QString& draw_date,
                       const QStringList& numbers);
    void _on_submit();

    long long _draw_id = 0;
    QString _lottery_type;
    QString _draw_date;
    QLabel* _lbl_title = nullptr;
    SettlementNumbersInput* _numbers = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_close = nullptr;

signals:
    void submitted(long long draw_id, const QString& lottery_type, const QString& draw_date,
                   const QStringList& numbers);
};
