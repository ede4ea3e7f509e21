// The "操作" cell of the draw history: "改" and "×" painted centred in the
// cell and clicked by position. No widget per row: a page of fifty draws
// refills in the time of its texts.
#pragma once

#include "ui/order_table/painted_button_pair.h"

class DrawActionDelegate : public PaintedButtonPair {
    Q_OBJECT
public:
    enum Button { Edit = 0, Delete = 1 };
    using Click = std::function<void(int row, Button button)>;

    // Paints column `action_col` of `table` (every row has both buttons)
    // and reports clicks on them.
    DrawActionDelegate(QTableWidget* table, int action_col, Click on_click);

    // Where a row's button is painted, in viewport coordinates; empty for a
    // row that does not exist.
    QRect _button_rect(int row, Button button) const { return _pair_rect(row, button); }
    // The never-shown button whose look a painted one takes.
    QPushButton* _sample(Button button) const { return _samples[static_cast<std::size_t>(button)]; }

protected:
    std::array<QRect, 2> _buttons_in(const QRect& cell) const override;
};
