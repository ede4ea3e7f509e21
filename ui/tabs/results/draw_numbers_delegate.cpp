#include "ui/tabs/results/draw_numbers_delegate.h"

#include "ui/look/number_ball.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace {

constexpr int kBall = number_ball::HISTORY_BALL_SIZE;
// The row of the cell: balls 4 px apart, a zodiac 1 px under its ball.
constexpr int kGap = 4;
constexpr int kZodiacGap = 1;
constexpr int kColumnHeight = kBall + kZodiacGap + draw_history_widgets::_ZODIAC_HEIGHT;
const QColor kZodiacColor(0x33, 0x33, 0x33);
const QColor kMarkColor(0x99, 0x99, 0x99);

// `size` placed in the middle of `area` as a layout centres a fixed widget:
// an area too small keeps the near edge.
QRect centred(const QRect& area, const QSize& size) {
    const int x = area.width() >= size.width() ? area.left() + (area.width() - size.width()) / 2 : area.left();
    const int y = area.height() >= size.height() ? area.top() + (area.height() - size.height()) / 2 : area.top();
    return {QPoint(x, y), size};
}

}  // namespace

DrawNumbersDelegate::Layout DrawNumbersDelegate::_layout(const QRect& area, int count) {
    Layout out;
    if (count <= 0) return out;
    const int parts = count + (count >= 7 ? 1 : 0);
    const int width = parts * kBall + (parts - 1) * kGap;
    // The cell of fixed height centred in the area, its row centred in the cell.
    const QRect cell = centred(area, QSize(width, draw_history_widgets::_CELL_HEIGHT));
    const QRect row = centred(cell, QSize(width, kColumnHeight));
    int x = row.left();
    for (int i = 0; i < count; ++i) {
        if (i == 6) {
            out.plus = QRect(x, row.top() + (kColumnHeight - kBall) / 2, kBall, kBall);
            x += kBall + kGap;
        }
        out.balls.emplace_back(x, row.top(), kBall, kBall);
        out.zodiacs.emplace_back(x, row.top() + kBall + kZodiacGap, kBall, draw_history_widgets::_ZODIAC_HEIGHT);
        x += kBall + kGap;
    }
    return out;
}

QRect DrawNumbersDelegate::_area(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The rectangle the table gave the cell widget of old: the item's text
    // area inside the padding of the table's style sheet.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.showDecorationSelected = true;
    const QWidget* view = option.widget;
    const QStyle* style = view ? view->style() : nullptr;
    return style ? style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view) : option.rect;
}

void DrawNumbersDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // The row's own background (alternate or selected colour) first.
    QStyledItemDelegate::paint(painter, option, index);
    const auto items = index.data(_ITEMS_ROLE).value<draw_history_widgets::WinningItems>();
    const QRect area = _area(option, index);
    painter->save();
    painter->setClipRect(option.rect);
    if (items.empty()) {
        painter->setFont(option.font);
        painter->setPen(kMarkColor);
        // One line high, centred in the cell as the label of old was.
        const QRect cell = centred(area, QSize(area.width(), draw_history_widgets::_CELL_HEIGHT));
        const QRect line = centred(cell, QSize(cell.width(), QFontMetrics(option.font).height()));
        painter->drawText(line, Qt::AlignCenter, QStringLiteral("—"));
        painter->restore();
        return;
    }
    const Layout at = _layout(area, static_cast<int>(items.size()));
    QFont zodiac_font = option.font;
    zodiac_font.setPixelSize(10);
    for (std::size_t i = 0; i < items.size(); ++i) {
        number_ball::paint_ball(painter, at.balls[i], number_ball::ball_pixmap(items[i].color, kBall), items[i].number,
                                option.font);
        painter->setFont(zodiac_font);
        painter->setPen(kZodiacColor);
        painter->drawText(at.zodiacs[i], Qt::AlignCenter, items[i].zodiac);
    }
    if (!at.plus.isEmpty()) {
        QFont plus_font = option.font;
        plus_font.setPixelSize(13);
        plus_font.setBold(true);
        painter->setFont(plus_font);
        painter->setPen(kMarkColor);
        painter->drawText(at.plus, Qt::AlignCenter, QStringLiteral("+"));
    }
    painter->restore();
}
