// The small pop-up in which a new buyer or supplier is named. It checks the
// name and hands name and phone to its owner (submitted); it creates
// nothing and reports nothing itself. GUI thread only.
#pragma once

#include "ui/tabs/customers/customer_dialog_parts.h"
#include "ui/panels/floating_panel.h"

#include <QString>

class QPushButton;

class AddCustomerDialog : public FloatingPanel, public customer_dialog_parts::NameFormWidgets {
    Q_OBJECT
public:
    explicit AddCustomerDialog(QWidget* parent = nullptr);

    // "buyer" unless exactly "supplier"; clears both fields and shows.
    void open_for_type(const QString& customer_type);

    QString _type_label() const;
    void _on_submit();

    QString _customer_type = QStringLiteral("buyer");
    QPushButton* btn_add = nullptr;

signals:
    // The trimmed name (never empty) and the trimmed phone (may be empty).
    void submitted(const QString& name, const QString& phone);
};
