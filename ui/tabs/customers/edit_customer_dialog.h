// The small pop-up in which a customer's name and phone are corrected. It
// checks the name and hands the change to its owner (submitted), which
// saves it and reads `_customer_type` to know the customer's list.
// GUI thread only.
//
// A name or phone longer than edit_customer_dialog::FIELD_CHARS (a server
// text can be a megabyte, which a line edit lays out whole on every change)
// is shown cut and read-only with a grey note under the form; a save sends
// it whole and unchanged, with the other field as edited.
#pragma once

#include "ui/tabs/customers/customer_dialog_parts.h"
#include "ui/panels/floating_panel.h"

#include <QString>
#include <cstddef>

class QLabel;
class QLineEdit;
class QPushButton;

namespace edit_customer_dialog {

// Code points a field shows and edits of a name or a phone.
inline constexpr int FIELD_CHARS = 200;

// "姓名共 N 字，此处只显示前 200 字，不能修改；保存时提交完整内容" for `field` "姓名".
QString cut_note(const QString& field, std::size_t chars);

}  // namespace edit_customer_dialog

class EditCustomerDialog : public FloatingPanel, public customer_dialog_parts::NameFormWidgets {
    Q_OBJECT
    // Owners that keep the dialog as a plain QWidget read the type through this.
    Q_PROPERTY(QString _customer_type MEMBER _customer_type)
public:
    explicit EditCustomerDialog(QWidget* parent = nullptr);

    void open_for_customer(long long customer_id, const QString& name, const QString& phone,
                           const QString& customer_type);
    void _on_submit();

    long long _customer_id = 0;
    QString _customer_type = QStringLiteral("buyer");
    QPushButton* btn_save = nullptr;
    // The whole texts of the fields shown cut (empty otherwise).
    QString _whole_name;
    QString _whole_phone;
    bool _name_cut = false;
    bool _phone_cut = false;
    // Says which field is shown cut and read-only; hidden otherwise.
    QLabel* _cut_note = nullptr;

signals:
    void submitted(long long customer_id, const QString& name, const QString& phone);

private:
    // Puts `text` in `edit`, cut and read-only when it is too long; returns whether it was cut.
    bool _show_field(QLineEdit* edit, const QString& text);
};
