// The small pop-up in which a customer's name and phone are corrected. It
// checks the name and hands the change to its owner (submitted), which
// saves it and reads `_customer_type` to know the customer's list.
// GUI thread only.
#pragma once

#include "ui/tabs/customers/customer_dialog_parts.h"
#include "ui/panels/floating_panel.h"

#include <QString>

class QPushButton;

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

signals:
    void submitted(long long customer_id, const QString& name, const QString& phone);
};
