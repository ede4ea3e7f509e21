// A table cell of two buttons painted by its delegate and clicked by
// position, in the look of never-shown sample buttons (hover and press
// included). No widget per row: a refill costs the time of its texts.
// Subclasses make the samples and say where the pair sits in a cell.
#pragma once

#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>

#include <array>
#include <functional>

class QPushButton;
class QTableWidget;

class PaintedButtonPair : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `button` is 0 or 1, the pair's first or second.
    using Click = std::function<void(int row, int button)>;

    // The button of `row` under the mouse; -1 for none.
    int _hover_button(int row) const { return _hover.row == row ? _hover.button : -1; }
    // Where a row's button is painted, in viewport coordinates; empty for a
    // row without buttons.
    QRect _pair_rect(int row, int button) const;
    // Drops the held and hovered button: the rows under them were replaced.
    void _forget_rows();

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    // Paints column `action_col` of `table`; a click runs `on_click` under
    // slot_guard as `screen`/`actions[button]`.
    PaintedButtonPair(QTableWidget* table, int action_col, const char* screen, std::array<const char*, 2> actions,
                      Click on_click);

    // Whether the cell at `index` has its pair (default: every valid one).
    virtual bool _has_buttons(const QModelIndex& index) const { return index.isValid(); }
    // The two buttons' places in a cell.
    virtual std::array<QRect, 2> _buttons_in(const QRect& cell) const = 0;

    // Takes the viewport's mouse; hands everything else to the base filter.
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QTableWidget> _table;
    int _col;
    // Never shown: styled as pushed buttons would be, so the painted ones
    // look exactly like them. Made by the subclass, parented to the table.
    std::array<QPushButton*, 2> _samples{};

private:
    struct Hit {
        int row = -1;
        int button = -1;
        bool valid() const { return row >= 0 && button >= 0; }
        bool operator==(const Hit&) const = default;
    };
    Hit _hit_at(const QPoint& pos) const;
    void _set_hover(const Hit& hit);
    void _repaint_row(int row) const;

    const char* _screen;
    std::array<const char*, 2> _actions;
    Click _on_click;
    Hit _hover;
    Hit _pressed;
};
