// A new administrator password for a tenant signed up from this computer,
// reached from the recovery result. The server also clears that tenant's
// orders, special-number totals and settlements, so the panel warns twice.
#pragma once

#include "ui/panels/floating_panel.h"
#include "ui/rules/request_once.h"

#include <QString>
#include <vector>

#include <nlohmann/json.hpp>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

class ResetRegistrationPasswordDialog : public FloatingPanel {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit ResetRegistrationPasswordDialog(QWidget* parent = nullptr);

    // Builds a fresh panel over `parent` for the maps among `tenants`, runs it
    // modally and returns when it is closed.
    static void ask(QWidget* parent, const Json& tenants, const QString& api_base, const QString& machine_code);
    // Fills a panel as ask does, without running it (ask and tests).
    void _fill(const Json& tenants, const QString& api_base, const QString& machine_code);

    static QHBoxLayout* _field_row(const QString& label, QWidget* field);
    long long _selected_tenant_id() const;
    void _set_busy(bool busy);
    void _submit();

    QString _api_base;
    QString _machine_code;
    std::vector<Json> _tenants;
    bool _busy = false;
    // The danger question: one open at a time.
    RequestOnce _asking;
    QLabel* _account_label = nullptr;
    QComboBox* _account_combo = nullptr;
    QLineEdit* edit_password = nullptr;
    QLineEdit* edit_password2 = nullptr;
    QLabel* lbl_status = nullptr;
    QPushButton* btn_ok = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_close = nullptr;
};
