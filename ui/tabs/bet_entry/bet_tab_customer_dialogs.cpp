// The bet-entry screen's customer dialogs: adding a customer, correcting
// one's name and phone, and one customer's odds, each made on first use
// with the main window as parent and kept.
#include "ui/tabs/bet_entry/bet_tab.h"

#include "app/values.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"
#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/edit_customer_dialog.h"

#include <QListWidget>

using bet_tab::Json;
using namespace bet_tab_support;

// The submitted connection is made only in the branch that creates the dialog, so opening the kept
// dialog again does not connect it twice and submit one customer two times.
void BetTab::_new_customer() {
    if (!_add_customer_popup) {
        auto* dlg = new AddCustomerDialog(window());
        _add_customer_popup = dlg;
        connect(dlg, &AddCustomerDialog::submitted, this, [this](const QString& name, const QString& phone) {
            guarded("add customer", [&] { _on_add_customer_submitted(name, phone); });
        });
    }
    // The type is read at each opening, so the one dialog serves buyers and suppliers alike.
    static_cast<AddCustomerDialog*>(_add_customer_popup.data())->open_for_type(_customer_type());
}

void BetTab::_edit_customer_at_row(int row) {
    Record record = _customer_record_at_row(row);
    // No record means the row is out of range or the rows still show the other type; nothing opens
    // then.
    if (!record) return;
    if (!_edit_customer_popup) {
        auto* dlg = new EditCustomerDialog(window());
        _edit_customer_popup = dlg;
        connect(dlg, &EditCustomerDialog::submitted, this,
                [this](long long id, const QString& name, const QString& phone) {
                    guarded("edit customer", [&] { _on_customer_edited(id, name, phone); });
                });
    }
    // A record without a name falls back to the row's text, which may be a cut of a long name.
    QString name = text_at(*record, "name");
    if (name.isEmpty())
        if (QListWidgetItem* item = customer_list->item(row)) name = item->text();
    static_cast<EditCustomerDialog*>(_edit_customer_popup.data())
        ->open_for_customer(row_id(*record), name, text_at(*record, "phone"), _customer_type());
}

QWidget* BetTab::_ensure_customer_odds_popup() {
    // The service and the status callback are handed over once, at creation. Later openings change
    // just the customer, through open_single.
    if (!_customer_odds_popup) _customer_odds_popup = new CustomerOddsDialog(_customers, on_status, window());
    return _customer_odds_popup;
}

void BetTab::_open_customer_odds_at_row(int row) {
    Record record = _customer_record_at_row(row);
    if (!record) return;
    static_cast<CustomerOddsDialog*>(_ensure_customer_odds_popup())
        ->open_single(row_id(*record), text_at(*record, "name"));
}
