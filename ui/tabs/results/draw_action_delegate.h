// The "操作" cell of the draw history: "改" and "×" painted centred in the
// cell and clicked by position. No widget per row: a page of fifty draws
// refills in the time of its texts.
#pragma once

#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>

#include <array>
#include <functional>

class QPushButton;
class QTableWidget;

class DrawActionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Button { Edit = 0, Delete = 1 };
    using Click = std::function<void(int row, Button button)>;

    // Paints column `action_col` of `table` (every row has both buttons)
    // and reports clicks on them.
    DrawActionDelegate(QTableWidget* table, int action_col, Click on_click);

    // Where a row's button is painted, in viewport coordinates; empty for a
    // row that does not exist.
    QRect _button_rect(int row, Button button) const;
    // The button of `row` under the mouse; -1 for none.
    int _hover_button(int row) const { return _hover.row == row ? _hover.button : -1; }
    // The never-shown button whose look a painted one takes.
    QPushButton* _sample(Button button) const { return _samples[static_cast<std::size_t>(button)]; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Hit {
        int row = -1;
        int button = -1;
        bool valid() const { return row >= 0 && button >= 0; }
        bool operator==(const Hit&) const = default;
    };
    std::array<QRect, 2> _buttons_in(const QRect& cell) const;
    Hit _hit_at(const QPoint& pos) const;
    void _set_hover(const Hit& hit);
    void _repaint_row(int row) const;
    void _forget_rows();

    QPointer<QTableWidget> _table;
    int _col;
    Click _on_click;
    // Never shown: styled as the row buttons were, so the painted ones look
    // exactly like them, hover and press included.
    std::array<QPushButton*, 2> _samples{};
    Hit _hover;
    Hit _pressed;
};
