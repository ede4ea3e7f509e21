/*
 * Supplies the table of functions that create the tabs and corner dialogs. default_factories fills
 * it with the real classes, while current_factories starts from the override, if one is set, and
 * fills the empty slots from those defaults. The override is shared state behind a mutex and is
 * copied out, so changing it leaves tables fetched earlier as they were.
 */
#include "ui/app/tab_factories.h"

#include "services/customer_service.h"
#include "ui/panels/app_message.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/reconcile/reconcile_tab.h"
#include "ui/tabs/records/bets_tab.h"
#include "ui/tabs/results/results_tab.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/tabs/operators/change_password_dialog.h"
#include "ui/tabs/operators/operator_management_dialog.h"
#include "ui/tabs/feedback/feedback_dialog.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace main_tabs {

namespace {

const QString kPending = QStringLiteral("此页面尚未接入，将在后续版本中提供。");

// A plainly labelled page standing in for a tab that is not built yet.
class PlaceholderPage : public QWidget {
public:
    explicit PlaceholderPage(const QString& title) {
        setObjectName(QStringLiteral("placeholderPage"));
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(QStringLiteral("「") + title + QStringLiteral("」") + kPending);
        label->setObjectName(QStringLiteral("placeholderLabel"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 12pt;"));
        layout->addWidget(label);
    }
};

std::mutex g_mu;
// No value means no override; a value may still hold empty slots.
std::optional<Factories> g_test_factories;

// An empty std::function tests false, so a slot that the override filled stays as it is. Both
// arguments must have the same function type, since F is deduced from each.
template <class F>
void fill(F& slot, const F& fallback) {
    if (!slot) slot = fallback;
}

}  // namespace

Factories default_factories() {
    // The lambdas capture nothing and take what they need from the context when called, so one
    // table can serve several windows. The tab factories pass no window on, whereas the dialog
    // factories hand over c.window.
    Factories f;
    f.bet_tab = [](const TabContext& c) -> BetTabApi* {
        return new BetTab(c.on_status, nullptr, c.on_customers_changed, c.on_parse_busy_start, c.on_parse_busy_end);
    };
    f.customers_tab = [](const TabContext& c) -> CustomersTabApi* {
        return new CustomersTab(c.on_status, nullptr, c.on_customers_changed);
    };
    f.bets_tab = [](const TabContext& c) -> BetsTabApi* { return new BetsTab(c.on_status); };
    f.results_tab = [](const TabContext& c) -> ResultsTabApi* { return new ResultsTab(c.on_status); };
    f.reconcile_tab = [](const TabContext& c) -> ReconcileTabApi* { return new ReconcileTab(c.on_status); };
    f.system_config_tab = [](const TabContext& c) -> SystemConfigTabBase* {
        // c.bet_tab is read when this factory runs, so the context must carry the bet tab by then
        // for this tab to receive it.
        return new SystemConfigTab(c.on_status, c.bet_tab, c.show_wipe_login_button);
    };
    f.tutorial_dialog = [](const TabContext& c) -> CornerDialogApi* {
        return new TutorialDialog(c.window);
    };
    f.feedback_dialog = [](const TabContext& c, std::function<void(int)> on_unread) -> CornerDialogApi* {
        return new FeedbackDialog(c.window, std::move(on_unread));
    };
    f.operator_management_dialog = [](const TabContext& c) -> CornerDialogApi* {
        return new OperatorManagementDialog(c.window);
    };
    f.change_password_dialog = [](const TabContext& c, DoneFn on_changed) -> CornerDialogApi* {
        return new ChangePasswordDialog(c.window, std::move(on_changed), c.on_session_ending);
    };
    return f;
}

void set_factories_for_tests(std::optional<Factories> factories) {
    std::lock_guard lk(g_mu);
    // Passing std::nullopt drops the override, and the next fetch is all defaults.
    g_test_factories = std::move(factories);
}

Factories current_factories() {
    Factories out;
    {
        // The lock covers just the copy; building the defaults and filling the slots work on
        // locals.
        std::lock_guard lk(g_mu);
        if (g_test_factories) out = *g_test_factories;
    }
    // An override that sets only bet_tab keeps that one and takes the other nine from here. A slot
    // added to Factories needs its own fill line, or it stays empty even when default_factories
    // sets it.
    const Factories d = default_factories();
    fill(out.bet_tab, d.bet_tab);
    fill(out.customers_tab, d.customers_tab);
    fill(out.bets_tab, d.bets_tab);
    fill(out.results_tab, d.results_tab);
    fill(out.reconcile_tab, d.reconcile_tab);
    fill(out.system_config_tab, d.system_config_tab);
    fill(out.tutorial_dialog, d.tutorial_dialog);
    fill(out.feedback_dialog, d.feedback_dialog);
    fill(out.operator_management_dialog, d.operator_management_dialog);
    fill(out.change_password_dialog, d.change_password_dialog);
    return out;
}

}  // namespace main_tabs
