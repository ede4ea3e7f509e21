/*
 * Runs the form that edits a customer's name and phone, and locks a text too long to edit.
 * open_for_customer() has to come before a submit: it sets the id, fills both fields and keeps the
 * whole text of each field it cut. _on_submit() takes the kept text or the typed one for each
 * field, emits submitted() and hides the panel without waiting for the save.
 */
#include "ui/tabs/customers/edit_customer_dialog.h"

#include "services/reply_bounds.h"
#include "services/unicode_text.h"
#include "ui/tabs/customers/customer_dialog_parts.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QVBoxLayout>

#include <optional>

namespace {

// QString counts UTF-16 units, so a surrogate pair is stepped over as one: "A" followed by an
// emoji has size 3 and gives 2. A lone surrogate counts as one, and the bound test keeps a high
// surrogate at the end from reading past the text.
std::size_t code_points(const QString& text) {
    std::size_t n = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++n)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    return n;
}

}  // namespace

namespace edit_customer_dialog {

QString cut_note(const QString& field, std::size_t chars) {
    return QStringLiteral("%1共 %2 字，此处只显示前 %3 字，不能修改；保存时提交完整内容")
        .arg(field)
        .arg(static_cast<qulonglong>(chars))
        .arg(FIELD_CHARS);
}

}  // namespace edit_customer_dialog

EditCustomerDialog::EditCustomerDialog(QWidget* parent) : FloatingPanel(parent) {
    btn_save =
        customer_dialog_parts::build_name_form(this, _root_layout, *this, QStringLiteral("编辑客户"), QString(),
                                               QStringLiteral("保存"), "edit customer", [this] { _on_submit(); });
    _cut_note = new QLabel;
    _cut_note->setObjectName(QStringLiteral("cutNote"));
    _cut_note->setTextFormat(Qt::PlainText);
    _cut_note->setWordWrap(true);
    _cut_note->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    _cut_note->hide();
    // Under the fields, above the buttons.
    _root_layout->insertWidget(_root_layout->count() - 1, _cut_note);
}

bool EditCustomerDialog::_show_field(QLineEdit* edit, const QString& text) {
    // The read-only state is set either way, so a field locked for one customer is unlocked when
    // the dialog is reopened with a short text.
    const bool cut = reply_bounds::longer_than(text, edit_customer_dialog::FIELD_CHARS);
    // What is typed into a cut text would replace the whole: it is not editable.
    edit->setReadOnly(cut);
    edit->setText(cut ? reply_bounds::cut_text(text, edit_customer_dialog::FIELD_CHARS) : text);
    // setText() leaves the cursor at the end, which would scroll a long text to its tail.
    edit->setCursorPosition(0);
    return cut;
}

void EditCustomerDialog::open_for_customer(long long customer_id, const QString& name, const QString& phone,
                                           const QString& customer_type) {
    _customer_id = customer_id;
    _customer_type = customer_type;
    _lbl_title->setText(QStringLiteral("编辑") + customer_dialog_parts::type_label(customer_type));
    _name_cut = _show_field(edit_name, name);
    _phone_cut = _show_field(edit_phone, phone);
    // Emptied when nothing was cut, so no text of the customer shown before stays behind.
    _whole_name = _name_cut ? name : QString();
    _whole_phone = _phone_cut ? phone : QString();
    QStringList notes;
    if (_name_cut) notes << edit_customer_dialog::cut_note(QStringLiteral("姓名"), code_points(name));
    if (_phone_cut) notes << edit_customer_dialog::cut_note(QStringLiteral("电话"), code_points(phone));
    _cut_note->setText(notes.join(QLatin1Char('\n')));
    _cut_note->setVisible(!notes.isEmpty());
    show_centered();
    // A cut name cannot be edited, so the focus goes to the phone if that one can; with both cut
    // it stays on the name.
    QLineEdit* first = _name_cut && !_phone_cut ? edit_phone : edit_name;
    first->setFocus();
    first->selectAll();
}

void EditCustomerDialog::_on_submit() {
    // A name shown cut goes back whole and exactly as it was read.
    std::optional<QString> name = _name_cut ? std::optional<QString>(_whole_name)
                                            : customer_dialog_parts::checked_name(this, edit_name);
    // No value means the typed name failed its check: the dialog stays open and nothing is
    // emitted.
    if (!name) return;
    // The phone is only trimmed, not checked, so an empty one is passed on.
    const QString phone = _phone_cut ? _whole_phone : unicode_text::trim(edit_phone->text());
    emit submitted(_customer_id, *name, phone);
    hide();
}
