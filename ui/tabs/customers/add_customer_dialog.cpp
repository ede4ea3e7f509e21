/*
 * Takes a name and phone for a new customer and passes them on by signal. open_for_type sets the
 * type and fills the fields, and _on_submit checks the name, emits and hides. The signal carries
 * no type; it stays in _customer_type until the next opening.
 */
#include "ui/tabs/customers/add_customer_dialog.h"

#include "services/unicode_text.h"
#include "ui/tabs/customers/customer_dialog_parts.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

AddCustomerDialog::AddCustomerDialog(QWidget* parent) : FloatingPanel(parent) {
    btn_add = customer_dialog_parts::build_name_form(this, _root_layout, *this, QStringLiteral("新建买家"),
                                                     QStringLiteral("请输入姓名"), QStringLiteral("添加"),
                                                     "add customer", [this] { _on_submit(); });
}

QString AddCustomerDialog::_type_label() const { return customer_dialog_parts::type_label(_customer_type); }

void AddCustomerDialog::open_for_type(const QString& customer_type) {
    _customer_type = customer_type == QLatin1String("supplier") ? customer_type : QStringLiteral("buyer");
    _lbl_title->setText(QStringLiteral("新建") + _type_label());
    // Text kept for the other type is not shown and not dropped: a kept supplier outlasts an
    // opening for a buyer, unless that one is submitted.
    if (_kept && (*_kept)[0] == _customer_type) {
        edit_name->setText((*_kept)[1]);
        edit_phone->setText((*_kept)[2]);
    } else {
        edit_name->clear();
        edit_phone->clear();
    }
    show_centered();
    edit_name->setFocus();
}

void AddCustomerDialog::_on_submit() {
    const auto name = customer_dialog_parts::checked_name(this, edit_name);
    if (!name) return;
    // Cleared before the signal, since a directly connected handler may call keep_typed, and a
    // later reset would lose that text. A rejected name returns earlier, leaving the dialog open
    // and the kept text intact.
    _kept.reset();
    emit submitted(*name, unicode_text::trim(edit_phone->text()));
    hide();
}

void AddCustomerDialog::keep_typed(const QString& customer_type, const QString& name, const QString& phone) {
    _kept = std::array<QString, 3>{customer_type == QLatin1String("supplier") ? customer_type : QStringLiteral("buyer"),
                                   name, phone};
}
