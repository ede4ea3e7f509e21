// The small pop-up in which a new buyer or supplier is named. It checks the
// name and hands name and phone to its owner (submitted); it creates
// nothing and reports nothing itself. GUI thread only.
#pragma once

#include "ui/tabs/customers/customer_dialog_parts.h"
#include "ui/panels/floating_panel.h"

#include <QString>
#include <array>
#include <optional>

class QPushButton;

class AddCustomerDialog : public FloatingPanel, public customer_dialog_parts::NameFormWidgets {
    Q_OBJECT
public:
    explicit AddCustomerDialog(QWidget* parent = nullptr);

    // "buyer" unless exactly "supplier"; clears both fields (or fills them
    // with what was kept for that type) and shows.
    void open_for_type(const QString& customer_type);
    // A creation whose outcome is unknown: the next opening for its type
    // shows what was typed, to be sent again as it was (made once).
    void keep_typed(const QString& customer_type, const QString& name, const QString& phone);

    QString _type_label() const;
    void _on_submit();

    QString _customer_type = QStringLiteral("buyer");
    // The type, name and phone kept by keep_typed, until the next submit.
    std::optional<std::array<QString, 3>> _kept;
    QPushButton* btn_add = nullptr;

signals:
    // The trimmed name (never empty) and the trimmed phone (may be empty).
    void submitted(const QString& name, const QString& phone);
};
