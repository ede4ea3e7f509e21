/*
 * Paints one column of bets and turns mouse positions back into bet ids. set_column_data copies a
 * finished layout, fixes the widget's size and records the vertical span of each clickable amount.
 * Painting walks the same row heights, so the drawn rows and the hit spans line up. Pressing and
 * hovering both look up the bet through _bet_id_at, and the hovered id is the only mouse state
 * that painting reads.
 */
#include "ui/tabs/settlement/settlement_column.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstdio>
#include <exception>

using namespace customer_settlement_dialog;

namespace customer_settlement_dialog {

QPen _grid_pen() { return QPen(_GRID_LINE_COLOR, _GRID_LINE_WIDTH, Qt::SolidLine); }

QPen _col_frame_pen() { return QPen(QColor(QStringLiteral("#000000")), _COL_FRAME_WIDTH, Qt::SolidLine); }

void _draw_column_outer_frame(QPainter& p, int w, int h) {
    // A 2 px stroke on the widget's edge would lose its outer half to clipping.
    const int inset = _COL_FRAME_WIDTH / 2;
    p.setPen(_col_frame_pen());
    p.setBrush(Qt::NoBrush);
    // drawRect strokes its far edges at x + width and y + height, hence the extra 1: for w = 100
    // and inset 1 the vertical lines lie at 1 and 98.
    p.drawRect(inset, inset, w - 2 * inset - 1, h - 2 * inset - 1);
}

}  // namespace customer_settlement_dialog

_SettlementColumn::_SettlementColumn(AmountClickFn on_amount_click, QWidget* parent)
    : QWidget(parent), _on_amount_click(std::move(on_amount_click)) {
    // Qt no longer clears the background before a paint, so paintEvent has to fill the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held and hovering would go unseen.
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
}

void _SettlementColumn::set_column_data(const ColumnLayout& layout) {
    _amount_w = layout.amount_w > 0 ? layout.amount_w : _AMOUNT_COL_MIN_W;
    _info_w = layout.info_w > 0 ? layout.info_w : _INFO_COL_MIN_W;
    _rows = layout.rows;
    // Heights are settled before the sum and the hit spans are built, as paintEvent later reads
    // the same r.row_h.
    for (ColumnRow& r : _rows)
        if (r.row_h <= 0) r.row_h = _ROW_MIN_H;
    _body_h = 0;
    for (const ColumnRow& r : _rows) _body_h += r.row_h;
    _amount_hits.clear();
    int y = _COL_HEADER_H;
    for (const ColumnRow& r : _rows) {
        // Spans are half-open: rows 30 and 50 high give header+0..30 and header+30..80, so a
        // shared edge belongs to the lower row.
        if (r.bet_raw_id > 0 && _on_amount_click) _amount_hits.emplace_back(y, y + r.row_h, r.bet_raw_id);
        y += r.row_h;
    }
    setFixedSize(column_width(), _COL_HEADER_H + _body_h);
}

// Returns 0 for the header, the win-line side and rows without a usable id; callers take 0 as "no
// bet".
long long _SettlementColumn::_bet_id_at(const QPoint& pos) const {
    if (pos.y() < _COL_HEADER_H) return 0;
    if (pos.x() >= _amount_w) return 0;
    for (const auto& [top, bottom, bid] : _amount_hits)
        if (top <= pos.y() && pos.y() < bottom) return bid;
    return 0;
}

void _SettlementColumn::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _on_amount_click) {
        const long long bid = _bet_id_at(event->position().toPoint());
        if (bid > 0) {
            // An exception must not leave a Qt event handler, so a failing callback is logged and
            // the press still counts as handled.
            try {
                _on_amount_click(bid);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "settlement column click: %s\n", e.what());
            }
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void _SettlementColumn::mouseMoveEvent(QMouseEvent* event) {
    const long long bid = _bet_id_at(event->position().toPoint());
    setCursor(bid > 0 && _on_amount_click ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Repaints only when the pointer reaches another bet, not on each move.
    if (bid != _hover_bet_id) {
        _hover_bet_id = bid;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void _SettlementColumn::leaveEvent(QEvent* event) {
    _hover_bet_id = 0;
    setCursor(Qt::ArrowCursor);
    update();
    QWidget::leaveEvent(event);
}

void _SettlementColumn::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::Antialiasing, false);

    p.fillRect(0, 0, w, h, QColor(QStringLiteral("#ffffff")));
    p.fillRect(0, 0, w, _COL_HEADER_H, QColor(QStringLiteral("#f8f9fa")));
    p.setPen(_col_frame_pen());
    p.drawLine(0, _COL_HEADER_H, w, _COL_HEADER_H);
    p.setPen(_grid_pen());
    p.drawLine(_amount_w, 0, _amount_w, h);

    const QFont hdr_font = _column_font(_TABLE_FONT_HDR_PT);
    const QFont amt_font = _column_font(_TABLE_FONT_AMT_PT);
    const QFont win_font = _column_font(_TABLE_FONT_WIN_PT);
    const QColor black(QStringLiteral("#000000"));
    const QColor blue(QStringLiteral("#0d6efd"));
    const QColor green(QStringLiteral("#28a745"));
    const QColor odd_bg(QStringLiteral("#f9f9f9"));
    const QColor even_bg(QStringLiteral("#ffffff"));

    p.setFont(hdr_font);
    p.setPen(black);
    p.drawText(QRect(0, 0, _amount_w, _COL_HEADER_H), Qt::AlignCenter, QStringLiteral("金额"));

    int y = _COL_HEADER_H;
    for (const ColumnRow& r : _rows) {
        const int rh = r.row_h;
        p.fillRect(0, y, w, rh, (r.row_index % 2) ? odd_bg : even_bg);
        p.setPen(_grid_pen());
        p.drawLine(0, y + rh, w, y + rh);
        // The row's fill has just covered this stretch of the divider drawn before the loop.
        p.drawLine(_amount_w, y, _amount_w, y + rh);

        const bool clickable = r.bet_raw_id > 0 && _on_amount_click;
        p.setFont(amt_font);
        // The clickable test matters here: a row with id 0 would otherwise match the idle hover id
        // 0 and turn blue.
        p.setPen(clickable && r.bet_raw_id == _hover_bet_id ? blue : black);
        p.drawText(QRect(0, y, _amount_w, rh), Qt::AlignCenter, _amount_text(r.amount));

        if (!r.win_lines.isEmpty()) {
            p.setFont(win_font);
            p.setPen(green);
            int ty = y + 1;
            for (const QString& line : r.win_lines) {
                p.drawText(QRect(_amount_w + 4, ty, _info_w - 6, _INFO_LINE_H), Qt::AlignLeft | Qt::AlignVCenter,
                           line);
                ty += _INFO_LINE_H;
            }
        }
        y += rh;
    }
    // Drawn last so that the row fills cannot cover the frame.
    _draw_column_outer_frame(p, w, h);
    p.end();
}
