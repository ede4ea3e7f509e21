// The "操作" cell of the reconciliation customer tables: "详情" and "结算单"
// centred in a cell that covers its whole row, which a two-line name makes
// taller than the buttons.
#pragma once

#include <QPointer>
#include <QSize>
#include <QTableWidget>
#include <QWidget>
#include <functional>

class QPushButton;

class _CustomerActionCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int _BTN_H = 28;
    static constexpr int _WIDTH = 168;

    _CustomerActionCell(QTableWidget* table, int row, std::function<void()> on_detail, std::function<void()> on_settle,
                        QWidget* parent = nullptr);

    // The buttons' looks ("secondary" and "primary" of style_button, padding
    // "4px 10px"), for the style sheet of the table that holds the cells.
    static QString _button_qss();

    int _row_height() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void sync_height();

    QPushButton* btn_detail = nullptr;
    QPushButton* btn_settle = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QTableWidget> _table;
    int _row = -1;
};

namespace reconcile_tab {
// Sizes the rows of a filled customer table to their contents and lets every
// action cell take the full height of its row.
void _finalize_customer_action_cells(QTableWidget* table, int action_col = 7);
}  // namespace reconcile_tab
