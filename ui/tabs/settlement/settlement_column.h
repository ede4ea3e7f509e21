// One whole column of the settlement sheet, painted by a single widget
// without children: the "金额" header, then one row per bet with its amount
// and its win lines, zebra rows, grid lines and a 2 px frame. A left press on
// a bet's amount calls back with the bet's id; every other press goes on to
// the parents (the sheet's edge resizing watches them).
#pragma once

#include <QPen>
#include <QWidget>
#include <functional>
#include <tuple>
#include <vector>

#include "ui/tabs/settlement/settlement_data.h"

class QPainter;

namespace customer_settlement_dialog {

QPen _grid_pen();
QPen _col_frame_pen();
void _draw_column_outer_frame(QPainter& p, int w, int h);

}  // namespace customer_settlement_dialog

class _SettlementColumn : public QWidget {
    Q_OBJECT
public:
    using AmountClickFn = std::function<void(long long)>;

    explicit _SettlementColumn(AmountClickFn on_amount_click = {}, QWidget* parent = nullptr);

    void set_column_data(const customer_settlement_dialog::ColumnLayout& layout);
    int column_width() const { return _amount_w + _info_w; }
    int body_height() const { return _body_h; }
    int row_count() const { return static_cast<int>(_rows.size()); }
    long long _bet_id_at(const QPoint& pos) const;

    AmountClickFn _on_amount_click;
    int _amount_w = customer_settlement_dialog::_AMOUNT_COL_MIN_W;
    int _info_w = customer_settlement_dialog::_INFO_COL_MIN_W;
    std::vector<customer_settlement_dialog::ColumnRow> _rows;
    int _body_h = 0;
    std::vector<std::tuple<int, int, long long>> _amount_hits;
    long long _hover_bet_id = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
