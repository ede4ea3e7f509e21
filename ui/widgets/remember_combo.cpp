/*
 * Lets entries of an editable combo box be deleted from its drop-down list. The delegate paints
 * the cross and defines its strip; the event filter on the list's viewport tests a left press
 * against that same strip and emits the delegate's remove_clicked. The slot connected in
 * setup_remember_combo hands the row to _handle_remove, which closes the list, asks, informs the
 * owner and only then drops the row. All of this runs inside the mouse press, so exceptions are
 * caught on the way and the box is checked for deletion after foreign code has run.
 */
#include "ui/widgets/remember_combo.h"

#include "app/startup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cstdio>

QRect RememberComboDelegate::remove_rect_for_item(const QRect& item_rect) {
    // For a row 200 wide starting at 0, right() is 199: the strip covers columns 170 to 198, and
    // the text in paint() ends at 169.
    return QRect(item_rect.right() - REMOVE_WIDTH + 1, item_rect.top(), REMOVE_WIDTH - 1, item_rect.height());
}

void RememberComboDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    painter->save();
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, QColor(QStringLiteral("#eff6ff")));
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->setPen(QColor(QStringLiteral("#111827")));
    const QRect text_rect = option.rect.adjusted(8, 0, -REMOVE_WIDTH, 0);
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->setPen(QColor(QStringLiteral("#9ca3af")));
    painter->drawText(remove_rect_for_item(option.rect), Qt::AlignCenter, QStringLiteral("×"));
    painter->restore();
}

QSize RememberComboDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    if (base.height() < 28) return {base.width(), 28};
    return base;
}

_RememberComboEventFilter::_RememberComboEventFilter(QComboBox* combo, RememberComboDelegate* delegate)
    : QObject(combo), _combo(combo), _delegate(delegate) {}

bool _RememberComboEventFilter::eventFilter(QObject* watched, QEvent* event) {
    QAbstractItemView* view = _combo->view();
    // Events of other objects pass through untouched, as do other buttons and event types below.
    if (!view || watched != view->viewport()) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
    auto* me = dynamic_cast<QMouseEvent*>(event);
    if (!me || me->button() != Qt::LeftButton) return false;
    if (type == QEvent::MouseButtonRelease) {
        // The list saw no press for this click, so a lone release must not reach it, where it
        // could choose the row.
        if (_swallow_release) {
            _swallow_release = false;
            return true;
        }
        return false;
    }
    // A new press means the release of an earlier taken press went
    // elsewhere (the list was closed under it): that one is not waited for.
    _swallow_release = false;
    const QPoint pos = me->position().toPoint();
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid()) return false;
    // Position and row rectangle are both in viewport coordinates, so a scrolled list needs no
    // correction.
    if (!RememberComboDelegate::remove_rect_for_item(view->visualRect(index)).contains(pos)) return false;
    // Set before emitting: the removal handler processes events, and the
    // release of this click may arrive while it runs.
    _swallow_release = true;
    try {
        // Returns only after the removal has run. No member is used afterwards, as a callback may
        // have deleted the box and this filter with it.
        emit _delegate->remove_clicked(index.row());
    } catch (...) {
        // Nothing may leave an event filter.
        std::fprintf(stderr, "remembering combo box: removal failed:\n%s\n",
                     qUtf8Printable(startup::describe_current_exception()));
        std::fflush(stderr);
    }
    return true;
}

namespace remember_combo {

namespace {

// The callbacks run inside the viewport's event filter, where an exception
// would end the program: a failure is reported and the entry stays.
void report_callback_failure(const char* which) {
    std::fprintf(stderr, "remembering combo box: %s failed:\n%s\n", which,
                 qUtf8Printable(startup::describe_current_exception()));
    std::fflush(stderr);
}

void _handle_remove(QComboBox* combo, int row, const RemovedCallback& on_removed,
                    const ConfirmCallback& confirm_before_remove) {
    if (row < 0 || row >= combo->count()) return;
    QPointer<QComboBox> guard(combo);
    // Read before hidePopup(), after which the list would count as closed.
    const bool was_open = combo->view() && combo->view()->isVisible();
    combo->hidePopup();
    QApplication::processEvents();
    // Event handlers run by processEvents() may have destroyed the box.
    if (!guard) return;
    auto reopen = [&] {
        if (guard && was_open) guard->showPopup();
    };
    if (confirm_before_remove) {
        // Starts as false, so a confirmation that throws counts as a refusal.
        bool confirmed = false;
        try {
            confirmed = confirm_before_remove(row);
        } catch (...) {
            report_callback_failure("the removal confirmation");
        }
        if (!confirmed) {
            reopen();
            return;
        }
    }
    if (on_removed) {
        try {
            // The entry is still in the box here, so the callback can read it by its row.
            on_removed(row);
        } catch (...) {
            // The caller could not forget the entry: the row stays.
            report_callback_failure("the removal handler");
            reopen();
            return;
        }
    }
    if (!guard) return;
    struct Unblock {
        QComboBox* c;
        ~Unblock() { c->blockSignals(false); }
    };
    {
        // Removing the current row makes the box select another; its signals are blocked so that
        // listeners don't take this for a user's choice. The inner block ends before the list
        // reopens, so signals are on again by then.
        guard->blockSignals(true);
        Unblock unblock{guard.data()};
        guard->removeItem(row);
    }
    if (was_open) guard->showPopup();
}

}  // namespace

RememberComboDelegate* setup_remember_combo(QComboBox* combo, RemovedCallback on_removed,
                                            ConfirmCallback confirm_before_remove) {
    combo->setEditable(true);
    // Text typed and confirmed with Enter does not become an entry by itself.
    combo->setInsertPolicy(QComboBox::NoInsert);
    auto* delegate = new RememberComboDelegate(combo);
    combo->setItemDelegate(delegate);
    auto* filter = new _RememberComboEventFilter(combo, delegate);
    filter->setObjectName(QStringLiteral("_remember_event_filter"));
    // Qt runs the filter installed last first, so this one sees a press before the box's own
    // handling of its list.
    combo->view()->viewport()->installEventFilter(filter);
    combo->setProperty("_remember_event_filter", QVariant::fromValue<QObject*>(filter));
    // With the box as context the connection ends with it, and the lambda never runs on a dead
    // pointer.
    QObject::connect(delegate, &RememberComboDelegate::remove_clicked, combo,
                     [combo, on_removed = std::move(on_removed), confirm = std::move(confirm_before_remove)](int row) {
                         _handle_remove(combo, row, on_removed, confirm);
                     });
    return delegate;
}

}  // namespace remember_combo
