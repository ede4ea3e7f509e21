#include "ui/tabs/customers/edit_customer_dialog.h"

#include "services/unicode_text.h"
#include "ui/tabs/customers/customer_dialog_parts.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

EditCustomerDialog::EditCustomerDialog(QWidget* parent) : FloatingPanel(parent) {
    btn_save =
        customer_dialog_parts::build_name_form(this, _root_layout, *this, QStringLiteral("编辑客户"), QString(),
                                               QStringLiteral("保存"), "edit customer", [this] { _on_submit(); });
}

void EditCustomerDialog::open_for_customer(long long customer_id, const QString& name, const QString& phone,
                                           const QString& customer_type) {
    _customer_id = customer_id;
    _customer_type = customer_type;
    _lbl_title->setText(QStringLiteral("编辑") + customer_dialog_parts::type_label(customer_type));
    edit_name->setText(name);
    edit_phone->setText(phone);
    show_centered();
    edit_name->setFocus();
    edit_name->selectAll();
}

void EditCustomerDialog::_on_submit() {
    const auto name = customer_dialog_parts::checked_name(this, edit_name);
    if (!name) return;
    emit submitted(_customer_id, *name, unicode_text::trim(edit_phone->text()));
    hide();
}
