// A previous/next customer button of the settlement sheet, alone in a small
// frameless tool window that hangs below the sheet. It never carries the
// sheet's edge-resize filter; hovering it clears the sheet's resize cursor.
#pragma once

#include <QDialog>
#include <QPointer>

class QPushButton;
class FramelessResizeMixin;

class _SettlementNavFloater : public QDialog {
    Q_OBJECT
public:
    explicit _SettlementNavFloater(const QString& label, FramelessResizeMixin* settlement = nullptr);

    bool _contains_global_point(const QPoint& global_pos) const;

    QPointer<FramelessResizeMixin> _settlement;
    QPushButton* button = nullptr;

protected:
    void enterEvent(QEnterEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
