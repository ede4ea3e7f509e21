// The ticket list's entries: status, time and title, unread ones red.
#pragma once

#include <QStyledItemDelegate>

class _FeedbackItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
