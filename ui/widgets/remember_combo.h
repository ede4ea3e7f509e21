#pragma once
// Editable combo box of remembered entries whose drop-down rows carry a
// grey "×": a left click on it removes the entry instead of choosing it.

#include <QObject>
#include <QStyledItemDelegate>
#include <functional>

class QComboBox;

class RememberComboDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int REMOVE_WIDTH = 30;
    // Strip at the right end of a row that carries the cross; the last pixel
    // column of the row belongs to neither the text nor the cross.
    static QRect remove_rect_for_item(const QRect& item_rect);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    void remove_clicked(int row);
};

class _RememberComboEventFilter : public QObject {
    Q_OBJECT
public:
    _RememberComboEventFilter(QComboBox* combo, RememberComboDelegate* delegate);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QComboBox* _combo;
    RememberComboDelegate* _delegate;
    bool _swallow_release = false;
};

namespace remember_combo {

// Called before the row leaves the box; when it throws, the row stays.
using RemovedCallback = std::function<void(int row)>;
using ConfirmCallback = std::function<bool(int row)>;

RememberComboDelegate* setup_remember_combo(QComboBox* combo, RemovedCallback on_removed,
                                            ConfirmCallback confirm_before_remove = {});

}  // namespace remember_combo
