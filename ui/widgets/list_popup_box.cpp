#include "ui/widgets/list_popup_box.h"

#include <QComboBox>
#include <QListView>

namespace list_popup_box {

void apply(QComboBox* box, int min_chars) {
    box->setStyleSheet(box->styleSheet() + QStringLiteral(" QComboBox { combobox-popup: 0; }"));
    // Not the box's default: it would measure every entry for the box's width.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(min_chars);
    if (auto* list = qobject_cast<QListView*>(box->view())) {
        list->setUniformItemSizes(true);
        list->setTextElideMode(Qt::ElideRight);
    }
}

}  // namespace list_popup_box
