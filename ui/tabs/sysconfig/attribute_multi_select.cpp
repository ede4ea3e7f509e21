/*
 * Shows the chosen names on a button and edits them in a modal list of checkboxes. The offered
 * names are asked from the supplier at each opening, and the selection changes only when OK passes
 * the minimum count and the optional validator. changed() then tells the owner, who reads the
 * result with get_values(). The hook that can replace the modal loop is shared by all instances.
 */
#include "ui/tabs/sysconfig/attribute_multi_select.h"

#include "services/unicode_text.h"
#include "ui/look/styles.h"
#include "ui/tabs/sysconfig/keyword_lists.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace system_config_tab {

namespace {
std::function<void(QDialog*)>& exec_hook() {
    static std::function<void(QDialog*)> hook;
    return hook;
}
}  // namespace

void _AttributeMultiSelect::set_exec_hook_for_tests(std::function<void(QDialog*)> hook) {
    exec_hook() = std::move(hook);
}

// A minimum below 1 is raised to 1, so OK never accepts an empty selection.
_AttributeMultiSelect::_AttributeMultiSelect(NameSupplier name_supplier, QWidget* parent, int min_count,
                                             Validator validate_selection)
    : QWidget(parent),
      _name_supplier(std::move(name_supplier)),
      _min_count(std::max(1, min_count)),
      _validate_selection(std::move(validate_selection)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    _btn = new QPushButton(QStringLiteral("选择属性…"));
    styles::ButtonOptions o;
    o.padding = QStringLiteral("2px 8px");
    styles::style_button(_btn, QStringLiteral("secondary"), o);
    layout->addWidget(_btn, 1);
    connect(_btn, &QPushButton::clicked, this, [this] { _open_dialog(); });
}

// Names are trimmed and blank ones dropped, while order and duplicates stay. changed() is not
// emitted: it reports a choice made in the dialog, not values loaded by code.
void _AttributeMultiSelect::set_values(const QStringList& names) {
    _selected.clear();
    for (const QString& n : names) {
        const QString t = unicode_text::trim(n);
        if (!t.isEmpty()) _selected.append(t);
    }
    _refresh_button();
}

void _AttributeMultiSelect::_refresh_button() {
    _btn->setText(_selected.isEmpty() ? QStringLiteral("选择属性…") : _selected.join(QStringLiteral(", ")));
}

void _AttributeMultiSelect::_open_dialog() {
    QStringList names = _name_supplier ? _name_supplier() : QStringList{};
    // Chosen names that are no longer offered are appended, so they stay visible and ticked
    // instead of vanishing on OK: offered A, B with A, X chosen lists A, B, X.
    for (const QString& s : _selected)
        if (!names.contains(s)) names.append(s);
    // Must come before the boxes are built: the accept handler pairs boxes[i] with names[i], and a
    // repeated name would get two boxes.
    names.removeDuplicates();

    QDialog dlg(window());
    dlg.setWindowTitle(QStringLiteral("选择属性（号码属性）"));
    dlg.setMinimumWidth(280);
    auto* root = new QVBoxLayout(&dlg);
    if (names.isEmpty()) root->addWidget(_hint_label(QStringLiteral("请先在「号码属性」子页添加属性名，再回到此处选择。")));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* bl = new QVBoxLayout(body);
    QList<QCheckBox*> boxes;
    for (const QString& n : names) {
        auto* cb = new QCheckBox(n);
        cb->setChecked(_selected.contains(n));
        bl->addWidget(cb);
        boxes.append(cb);
    }
    bl->addStretch(1);
    scroll->setWidget(body);
    root->addWidget(scroll, 1);
    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("attributeSelectError"));
    error->setTextFormat(Qt::PlainText);
    error->setStyleSheet(QStringLiteral("color: #dc2626;"));
    error->setWordWrap(true);
    error->hide();
    root->addWidget(error);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    root->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // The dialog belongs to the window, not to this widget, so the widget can be destroyed while
    // the modal loop runs; the handler checks this pointer before touching members.
    QPointer<_AttributeMultiSelect> self(this);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, [&, self] {
        if (!self) return dlg.reject();
        // With nothing to tick, OK acts as Cancel and leaves the selection as it was.
        if (names.isEmpty()) return dlg.reject();
        QStringList selected;
        for (int i = 0; i < boxes.size(); ++i)
            if (boxes[i]->isChecked()) selected.append(names[i]);
        // A failed check returns without closing, so the ticks survive for correction. With a
        // minimum of 2, one ticked box shows the error and two go on to the validator.
        if (selected.size() < _min_count) {
            error->setText(QStringLiteral("请至少选择 ") + QString::number(_min_count) + QStringLiteral(" 个属性"));
            error->show();
            return;
        }
        if (_validate_selection) {
            const std::optional<QString> err = _validate_selection(selected);
            if (err && !err->isEmpty()) {
                error->setText(*err);
                error->show();
                return;
            }
        }
        // Stored before changed() is emitted, so a slot calling get_values() sees the new names,
        // in list order rather than the order of ticking.
        _selected = selected;
        _refresh_button();
        emit self->changed();
        dlg.accept();
    });
    if (exec_hook())
        exec_hook()(&dlg);
    else
        dlg.exec();
}

}  // namespace system_config_tab
