// A new administrator password for a tenant signed up from this computer,
// reached from the recovery result. The server also clears that tenant's
// orders, special-number totals and settlements, so the panel warns twice.
#pragma once

#include "services/reply_bounds.h"
#include "ui/panels/floating_panel.h"
#include "ui/rules/load_queue.h"
#include "ui/rules/request_once.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace reset_registration_password {

using Json = nlohmann::ordered_json;

// One entry of the account box: its label cut to what an entry shows, the
// whole label in `tip` (a plain tool tip) when cut, the tenant it resets.
struct AccountChoice {
    long long id = 0;
    QString label;
    QString tip;
};
// How many accounts the box offers of the list or of a search: a machine
// signs up a handful; a reply of any length leaves a box of this many and
// the search reaches every account.
inline constexpr std::size_t ACCOUNTS_OFFERED = reply_bounds::ROWS_SHOWN;
// The box's entries for a search of the accounts (maps of the list, in its
// order): the first ACCOUNTS_OFFERED whose label holds the query (all for a
// blank one), how many more match, and how many accounts there are.
struct AccountChoices {
    QString query;
    std::vector<AccountChoice> shown;
    std::size_t rest = 0;
    std::size_t accounts = 0;
};
// "名称（管理员）", the administrator alone without a name, "账号" for neither.
QString _account_label(const Json& tenant);
// Any thread: run on a worker for a list of any length.
AccountChoices _search_accounts(const Json& tenants, const QString& query);

}  // namespace reset_registration_password

class ResetRegistrationPasswordDialog : public FloatingPanel {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit ResetRegistrationPasswordDialog(QWidget* parent = nullptr);

    // Builds a fresh panel over `parent` for the maps among `tenants`, runs it
    // modally and returns when it is closed.
    static void ask(QWidget* parent, std::shared_ptr<const Json> tenants, const QString& api_base,
                    const QString& machine_code);
    // Fills a panel as ask does, without running it (ask and tests). A list
    // longer than the box offers is read on a worker: the box fills a turn later.
    void _fill(std::shared_ptr<const Json> tenants, const QString& api_base, const QString& machine_code);
    void _fill(const Json& tenants, const QString& api_base, const QString& machine_code);

    static QHBoxLayout* _field_row(const QString& label, QWidget* field);
    // The chosen entry's own tenant id; 0 with none.
    long long _selected_tenant_id() const;
    // Fills the box with `choices`; the account chosen stays chosen when listed.
    void _show_choices(const reset_registration_password::AccountChoices& choices);
    void _on_search_changed();
    void _set_busy(bool busy);
    void _submit();

    QString _api_base;
    QString _machine_code;
    // The accounts as the recovery read them (shared, never copied here).
    std::shared_ptr<const Json> _tenants;
    struct AccountSearch {
        std::shared_ptr<const Json> tenants;
        QString query;
        bool operator==(const AccountSearch&) const = default;
    };
    // The box's entries of a long list and every search of it, on a worker.
    load_queue::LoadQueue<AccountSearch, reset_registration_password::AccountChoices> _searches;
    bool _busy = false;
    // The danger question: one open at a time.
    RequestOnce _asking;
    QLabel* _account_label = nullptr;
    QComboBox* _account_combo = nullptr;
    // Shown when there are more accounts than the box offers: searches all of them.
    QLineEdit* _account_search = nullptr;
    // "另有 N 项未显示" under the box.
    QLabel* _account_rest = nullptr;
    QLineEdit* edit_password = nullptr;
    QLineEdit* edit_password2 = nullptr;
    QLabel* lbl_status = nullptr;
    QPushButton* btn_ok = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_close = nullptr;
};
