#pragma once
// Attribute cell of a tenant's own combined attribute: a button showing the
// chosen names; a click opens a modal checkbox list of the offered names.

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QDialog;
class QPushButton;

namespace system_config_tab {

class _AttributeMultiSelect : public QWidget {
    Q_OBJECT
public:
    using NameSupplier = std::function<QStringList()>;
    // An error text, or nullopt / empty to accept.
    using Validator = std::function<std::optional<QString>(const QStringList&)>;

    _AttributeMultiSelect(NameSupplier name_supplier, QWidget* parent = nullptr, int min_count = 2,
                          Validator validate_selection = {});

    void set_values(const QStringList& names);
    QStringList get_values() const { return _selected; }

    void _open_dialog();
    void _refresh_button();

    // Runs the modal dialog; tests replace it to drive the dialog's widgets
    // and return without a nested loop.
    static void set_exec_hook_for_tests(std::function<void(QDialog*)> hook);

    NameSupplier _name_supplier;
    int _min_count;
    Validator _validate_selection;
    QStringList _selected;
    QPushButton* _btn = nullptr;

signals:
    void changed();
};

}  // namespace system_config_tab
