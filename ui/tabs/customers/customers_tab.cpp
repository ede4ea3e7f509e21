/*
 * Builds the customers page, two list panels (buyers and suppliers) over one shared customer
 * service, and runs the changes made to what they list. The writes started here follow one path: a
 * worker lambda holds the service, and its reply comes back to a callback that holds the tab by
 * QPointer and stops when the tab is gone. A good reply reloads lists and reports the result; a
 * failure is sorted by what is known of its outcome into a reload past the cache, a look at the
 * local copy or a message alone. Deletes and clears also take a one-at-a-time guard before their
 * question is asked and give it back on refusal or reply. Odds and bets are edited in pop-ups
 * built on first use, whose signals lead back to a reload.
 */
#include "ui/tabs/customers/customers_tab.h"

#include "ui/rules/task_failure.h"

#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/reply_bounds.h"
#include "ui/panels/app_message.h"
#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/tabs/customers/customer_dialog_parts.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/default_customer_odds_dialog.h"
#include "ui/tabs/customers/edit_customer_dialog.h"

#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

using customer_dialog_parts::error_text;
using customer_dialog_parts::guarded;
using customer_dialog_parts::type_label;

// The tab signal is connected only after both pages are in. Adding the first page to an empty
// QTabWidget already emits currentChanged, and connected earlier it would run _on_tab_changed in
// the middle of construction, before the first load.
CustomersTab::CustomersTab(main_tabs::StatusFn status, QWidget* parent, main_tabs::CustomersChangedFn customers_changed)
    : QWidget(parent), on_status(std::move(status)), _on_customers_changed(std::move(customers_changed)) {
    // The panels and all three service-using pop-ups get this same instance, so one
    // invalidate_cache call here acts on the service they all read through.
    _service = std::make_shared<customer_service::CustomerService>();
    bets = std::make_shared<bet_service::BetService>();
    // Has to match the page at index 0: no tab change has been handled yet that would set it.
    _active_type = QStringLiteral("buyer");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    tabs = new QTabWidget;
    panel_buyer = new _CustomerListPanel(QStringLiteral("buyer"), _service, this);
    panel_supplier = new _CustomerListPanel(QStringLiteral("supplier"), _service, this);
    // The order of the two addTab calls is a rule: _current_panel and _on_tab_changed take index 0
    // for buyers and anything else for suppliers.
    tabs->addTab(panel_buyer, QStringLiteral("买家"));
    tabs->addTab(panel_supplier, QStringLiteral("上家"));
    connect(tabs, &QTabWidget::currentChanged, this, [this](int i) { guarded("page", [&] { _on_tab_changed(i); }); });
    layout->addWidget(tabs);
    refresh(true, false);
}

CustomersTab::~CustomersTab() = default;

// The callback is optional; calling an empty std::function would throw std::bad_function_call.
void CustomersTab::_status(const QString& text) const {
    if (on_status) on_status(text);
}

// Reloads both pages. The cache is dropped once, before either panel starts to read, so that
// neither is filled from what the cache held before.
void CustomersTab::refresh(bool async_load, bool force) {
    if (force) _service->invalidate_cache();
    // Both pages are read just below, so a reload still owed to the hidden page is settled with
    // them.
    _reload_hidden_page = false;
    panel_buyer->refresh(async_load, force);
    panel_supplier->refresh(async_load, force);
}

// The cheaper reload after a change: only the page in view is read now and the other is marked for
// later. For example, odds saved on the buyers page reload the buyers at once, and the suppliers
// when their tab is next clicked. With held_in_outbox the shown list comes from the local copy
// instead of a normal refresh.
void CustomersTab::refresh_after_change(bool force, bool held_in_outbox) {
    if (force) _service->invalidate_cache();
    _CustomerListPanel* shown = _current_panel();
    if (held_in_outbox)
        shown->refresh_from_local_copy();
    else
        shown->refresh(true, false);
    // Taken up by _on_tab_changed at the next switch, or cleared by a full refresh, whichever
    // comes first.
    _reload_hidden_page = true;
}

void CustomersTab::_notify_customers_changed() {
    if (_on_customers_changed) _on_customers_changed(QStringLiteral("customers"));
}

// Goes by the page in view at the moment of the call. Callbacks that finish a write use _panel_of
// instead, since the user may have switched pages while the request ran.
_CustomerListPanel* CustomersTab::_current_panel() const {
    return tabs->currentIndex() == 0 ? panel_buyer : panel_supplier;
}

// Only the exact text "buyer" selects the buyers; an empty or unfamiliar type falls to the
// suppliers.
_CustomerListPanel* CustomersTab::_panel_of(const QString& customer_type) const {
    return customer_type == QLatin1String("buyer") ? panel_buyer : panel_supplier;
}

// Records the new type before anything else, because the panel lookup below and a later "add
// customer" both depend on it.
void CustomersTab::_on_tab_changed(int index) {
    _active_type = index == 0 ? QStringLiteral("buyer") : QStringLiteral("supplier");
    _CustomerListPanel* shown = _panel_of(_active_type);
    if (!shown) return;
    // Reads and clears the mark in one step, so one change costs one reload: the first switch
    // after it reloads the page, and switching back and forth afterwards only reports the count.
    if (std::exchange(_reload_hidden_page, false)) {
        shown->refresh(true, false);
        return;
    }
    shown->_report_count();
}

// The panel is chosen by the type of the customer written to, not by the page in view. A failure
// that is neither possibly made nor possibly queued leaves the list as it stands, because nothing
// in it has changed.
void CustomersTab::_show_write_failure(const QString& customer_type, const task_failure::WriteFailure& shown) {
    _CustomerListPanel* panel = _panel_of(customer_type);
    if (app_message::write_failure(this, shown)) {
        // The server may hold it: its list is read again, past the cache.
        panel->refresh(true, true);
        // Other screens are told as after a success, since the change may have been made in spite
        // of the error.
        _notify_customers_changed();
    } else if (shown.maybe_queued) {
        // It stays queued: the list shows it waiting.
        panel->refresh_from_local_copy();
    }
}

// ---------------------------------------------------------------------------
// adding and changing

void CustomersTab::open_add_customer() {
    // The connection is made in the same branch as the dialog, so it exists once per dialog.
    // Connecting at every opening would run the handler several times for one submission, and
    // create the customer as often.
    if (!_add_popup) {
        _add_popup = new AddCustomerDialog(window());
        connect(_add_popup, &AddCustomerDialog::submitted, this, [this](const QString& name, const QString& phone) {
            guarded("customer created", [&] { _on_customer_created(name, phone); });
        });
    }
    // The type is handed over at opening and kept by the pop-up, so a later page switch does not
    // alter what is being added.
    _add_popup->open_for_type(_active_type);
}

void CustomersTab::_on_customer_created(const QString& name, const QString& phone) {
    // The type the pop-up says ("新建买家" / "新建上家"), whichever page is shown now.
    const QString type = _add_popup ? _add_popup->_customer_type : _active_type;
    // The worker captures this copy and not the tab, which keeps the service alive if the tab is
    // destroyed while the request runs.
    auto service = _service;
    // Turns null when the tab is destroyed; the reply callbacks test it before touching a member.
    QPointer<CustomersTab> self(this);
    // Whether the outbox holds the creation (a local store is open): its list then shows from the local copy.
    api_worker::run_api_task([service, name, phone, type] {
                                 // The call reports failure by throwing, which skips the next line
                                 // and leads to the error callback. Only a creation that went
                                 // through gets as far as asking whether a local store is open,
                                 // and that answer arrives below as `held`.
                                 service->create_customer(name, phone, type);
                                 return customer_service::_local_store_open();
                             },
                             [self, name, type](bool held) {
                                 guarded("created", [&] {
                                     if (!self) return;
                                     const QString label = type_label(type);
                                     _CustomerListPanel* panel = self->_panel_of(type);
                                     if (held)
                                         panel->refresh_from_local_copy();
                                     else
                                         panel->refresh(true, false);
                                     self->_status(QStringLiteral("已添加") + label + u' ' + name);
                                     app_message::success(self, QStringLiteral("添加成功"),
                                                          label + QStringLiteral("「") + name + QStringLiteral("」已添加"));
                                     // Comes last, after the list has been told to refresh and the
                                     // user has seen the result.
                                     self->_notify_customers_changed();
                                 });
                             },
                             [self, type, name, phone](std::exception_ptr error) {
                                 guarded("create failed", [&] {
                                     if (!self) return;
                                     const auto shown = task_failure::direct_write_failure(
                                         error, QStringLiteral("错误"), QStringLiteral("添加客户"),
                                         QStringLiteral("客户可能已添加"));
                                     // What was typed is not lost: the form opens with it again.
                                     if (shown.unknown && self->_add_popup) self->_add_popup->keep_typed(type, name, phone);
                                     // Runs after the typed values have been handed back to the
                                     // form, and with the type captured at submission, so the
                                     // right list is read again.
                                     self->_show_write_failure(type, shown);
                                 });
                             },
                             this);
}

// Built once and reused like the pop-up for adding. The customer's type goes in with the other
// values because `submitted` carries only id, name and phone; the handler reads the type back from
// the dialog.
void CustomersTab::open_edit_customer(long long customer_id, const QString& name, const QString& phone,
                                      const QString& customer_type) {
    if (!_edit_popup) {
        _edit_popup = new EditCustomerDialog(window());
        connect(_edit_popup, &EditCustomerDialog::submitted, this,
                [this](long long id, const QString& name, const QString& phone) {
                    guarded("customer updated", [&] { _on_customer_updated(id, name, phone); });
                });
    }
    _edit_popup->open_for_customer(customer_id, name, phone, customer_type);
}

// The type is read before the worker starts and captured by value. Opening the pop-up for another
// customer while the request runs therefore does not change which list is refreshed.
void CustomersTab::_on_customer_updated(long long customer_id, const QString& name, const QString& phone) {
    // The type the pop-up was opened for, whichever page is shown now.
    const QString type = _edit_popup ? _edit_popup->_customer_type : _active_type;
    auto service = _service;
    QPointer<CustomersTab> self(this);
    api_worker::run_api_task(
        [service, customer_id, name, phone, type] {
            // Sends the name in full; only the messages after the reply use the shortened form.
            service->update_customer(customer_id, name, phone, type);
            return customer_service::_local_store_open();
        },
        [self, name, type](bool held) {
            guarded("updated", [&] {
                if (!self) return;
                _CustomerListPanel* panel = self->_panel_of(type);
                if (held)
                    panel->refresh_from_local_copy();
                else
                    panel->refresh(true, false);
                // The messages name the customer as a cell shows it.
                const QString shown = reply_bounds::cut_text(name);
                // Status line and message box both use the cut text, so a very long name does not
                // swell either.
                self->_status(QStringLiteral("已更新客户 ") + shown);
                app_message::success(self, QStringLiteral("修改成功"),
                                     QStringLiteral("客户「") + shown + QStringLiteral("」信息已更新"));
                self->_notify_customers_changed();
            });
        },
        [self, type](std::exception_ptr error) {
            guarded("update failed", [&] {
                if (!self) return;
                self->_show_write_failure(type, task_failure::direct_write_failure(error, QStringLiteral("保存失败"),
                                                                                   QStringLiteral("修改客户"),
                                                                                   QStringLiteral("修改可能已保存")));
            });
        },
        this);
}

// ---------------------------------------------------------------------------
// pop-ups

CustomerOddsDialog* CustomersTab::_ensure_odds_popup() {
    // A save in this dialog drops the service's cache before the shown list is read, and leaves
    // the other page marked for its next showing.
    if (!_odds_popup) {
        _odds_popup = new CustomerOddsDialog(_service, on_status, window());
        connect(_odds_popup, &CustomerOddsDialog::saved, this,
                [this] { guarded("odds saved", [&] { refresh_after_change(true); }); });
    }
    return _odds_popup;
}

DefaultCustomerOddsDialog* CustomersTab::_ensure_default_odds_popup() {
    if (!_default_odds_popup) _default_odds_popup = new DefaultCustomerOddsDialog(_service, on_status, window());
    return _default_odds_popup;
}

CustomerBetsDialog* CustomersTab::_ensure_bets_popup() {
    // The handler looks up the panel when `changed` arrives, not when the dialog is opened, so it
    // reloads the page in view at that time. The cache is kept.
    if (!_bets_popup) {
        _bets_popup = new CustomerBetsDialog(_service, bets, on_status, window());
        connect(_bets_popup, &CustomerBetsDialog::changed, this,
                [this] { guarded("bets changed", [&] { _current_panel()->refresh(true, false); }); });
    }
    return _bets_popup;
}

void CustomersTab::open_default_odds() { _ensure_default_odds_popup()->open_dialog(); }

void CustomersTab::open_odds(long long customer_id, const QString& customer_name) {
    // The single-customer dialog starts with the list's selection cleared; the batch variant below
    // leaves the selection alone.
    _current_panel()->_clear_selection();
    _ensure_odds_popup()->open_single(customer_id, customer_name);
}

void CustomersTab::open_odds_batch(const Json& customers) { _ensure_odds_popup()->open_batch(customers); }

void CustomersTab::open_bets(long long customer_id, const QString& customer_name) {
    _ensure_bets_popup()->open_for_customer(customer_id, customer_name);
}

// ---------------------------------------------------------------------------
// deleting and clearing

void CustomersTab::delete_one(long long cid, const QString& name, const QString& customer_type) {
    const QString label = type_label(customer_type);
    QPointer<CustomersTab> self(this);
    // Shared with delete_batch: while one delete is being confirmed or is waiting for its reply, a
    // second request of either kind is dropped without a message. It is taken before the question,
    // so a second question cannot open over the first.
    if (!_deleting.begin()) return;
    const bool yes = app_message::confirm(this, QStringLiteral("确认删除"),
                                          QStringLiteral("确定删除") + label + QStringLiteral("「") + name +
                                              QStringLiteral("」？\n如有下单记录将无法删除。"));
    // The tab can be destroyed while the question is open. The guard is a member and goes with it,
    // so it must not be touched here.
    if (!self) return;
    // A refusal has to release the guard, or later deletes would be turned away for as long as the
    // tab lives.
    if (!yes) return _deleting.end();
    auto service = _service;
    api_worker::run_api_task([service, cid, customer_type] { service->delete_customer(cid, customer_type); },
                             [self, label, name] {
                                 guarded("deleted", [&] {
                                     if (!self) return;
                                     // Released ahead of the other steps, so that trouble in one
                                     // of them cannot leave deleting blocked.
                                     self->_deleting.end();
                                     self->refresh(true, false);
                                     self->_status(QStringLiteral("已删除") + label + u' ' + name);
                                     self->_notify_customers_changed();
                                 });
                             },
                             [self, customer_type](std::exception_ptr error) {
                                 guarded("delete failed", [&] {
                                     if (!self) return;
                                     self->_deleting.end();
                                     // Uses the type passed in with the customer, so the reload
                                     // reaches that customer's list even when the other page is in
                                     // view.
                                     self->_show_write_failure(
                                         customer_type, task_failure::direct_write_failure(error, QStringLiteral("删除失败"),
                                                                                           QStringLiteral("删除客户"),
                                                                                           QStringLiteral("客户可能已删除")));
                                 });
                             },
                             this);
}

void CustomersTab::delete_batch(const Json& customers) {
    // Tested before the guard is taken, so this early return has nothing to release.
    if (!customers.is_array() || customers.empty()) return;
    QStringList names;
    // At most eight names go into the question. Twelve customers give eight names joined by "、"
    // and then " 等12人"; exactly eight give the names alone.
    for (std::size_t i = 0; i < customers.size() && i < 8; ++i)
        names << values::q(values::text_or_empty(values::get(customers[i], "name")));
    QString listed = names.join(QStringLiteral("、"));
    if (customers.size() > 8)
        listed += QStringLiteral(" 等") + QString::number(customers.size()) + QStringLiteral("人");
    QPointer<CustomersTab> self(this);
    if (!_deleting.begin()) return;
    const bool yes = app_message::confirm(this, QStringLiteral("批量删除"),
                                          QStringLiteral("确定删除以下用户？\n") + listed +
                                              QStringLiteral("\n\n有下单记录的将无法删除。"));
    if (!self) return;
    if (!yes) return _deleting.end();
    // Each item is a pair of id and type, built here on the GUI thread because the fallback reads
    // _active_type. With the buyers page in view, a record with id 7 and no type becomes [7,
    // "buyer"].
    Json items = Json::array();
    for (const Json& c : customers) {
        QString type = values::q(values::text_or_empty(values::get(c, "customer_type")));
        if (type.isEmpty()) type = _active_type;
        items.push_back(Json::array({values::to_int(values::get(c, "id")).value_or(0), values::s(type)}));
    }
    auto service = _service;
    // What the worker hands to the GUI thread: the count of deletes made, one text per failure,
    // and the error from which the message about a lost answer is built.
    struct Outcome {
        int deleted = 0;
        std::vector<QString> failures;
        std::exception_ptr unknown;  // the first delete whose answer was lost
    };
    api_worker::run_api_task(
        [service, items]() -> Outcome {
            std::vector<std::exception_ptr> errors;
            // Failures of single customers come back as values, not as an exception. `errors` is
            // read as running parallel to `failures`, entry i of both meaning the same customer,
            // and the loop stops at the shorter of the two.
            auto [deleted, failures] = service->delete_customers_batch(items, &errors);
            Outcome out{deleted, std::move(failures), {}};
            for (std::size_t i = 0; i < errors.size() && i < out.failures.size(); ++i)
                if (task_failure::write_unknown(errors[i])) {
                    // What came back (a page, a cut reply) says nothing to the clerk.
                    out.failures[i] = QStringLiteral("删除结果未知，客户可能已删除");
                    // Only the first is kept, since one message is shown for the whole batch;
                    // later ones are still visible through their replaced text.
                    if (!out.unknown) out.unknown = errors[i];
                }
            return out;
        },
        [self](Outcome out) {
            guarded("batch deleted", [&] {
                if (!self) return;
                // One guard covers the whole batch, so it is released once, whatever mix of
                // successes and failures came back.
                self->_deleting.end();
                // Read again past the cache: a delete whose answer was lost may be made.
                self->refresh(true, bool(out.unknown));
                self->_notify_customers_changed();
                // Tested again because the owner's callback just above runs code from outside this
                // class, which may have removed the tab.
                if (!self) return;
                const int deleted = out.deleted;
                const auto& failures = out.failures;
                // A lost answer takes precedence over plain failures. With 7 deleted and 3
                // failures, one of them unknown, the text says "成功 7 个，未成功 3 个" where the plain
                // branch says "失败", because the unknown one may have gone through.
                if (out.unknown) {
                    task_failure::WriteFailure shown = task_failure::direct_write_failure(
                        out.unknown, QStringLiteral("批量删除"), QStringLiteral("批量删除"), QStringLiteral("客户可能已删除"));
                    QStringList listed;
                    // Lists six lines at most, while the count in the text covers all failures:
                    // nine failures read as 9 with six of them spelled out.
                    for (std::size_t i = 0; i < failures.size() && i < 6; ++i) listed << failures[i];
                    shown.text += QStringLiteral("\n成功 ") + QString::number(deleted) + QStringLiteral(" 个，未成功 ") +
                                  QString::number(failures.size()) + QStringLiteral(" 个：\n") + listed.join(u'\n');
                    app_message::write_failure(self, shown);
                } else if (!failures.empty()) {
                    QStringList shown;
                    for (std::size_t i = 0; i < failures.size() && i < 6; ++i) shown << failures[i];
                    app_message::warning(self, QStringLiteral("批量删除"),
                                         QStringLiteral("成功 ") + QString::number(deleted) + QStringLiteral(" 个，失败 ") +
                                             QString::number(failures.size()) + QStringLiteral(" 个：\n") +
                                             shown.join(u'\n'));
                } else {
                    // A batch without failures is reported in the status line only, with no box to
                    // dismiss.
                    self->_status(QStringLiteral("批量删除完成，共 ") + QString::number(deleted) + QStringLiteral(" 人"));
                }
            });
        },
        [self](std::exception_ptr error) {
            // Reached when the worker's function itself throws, so there is no count and no list
            // of failures to show.
            guarded("batch delete failed", [&] {
                if (!self) return;
                self->_deleting.end();
                // Customers deleted before the error are gone: the lists and the
                // other screens must not keep showing them.
                self->refresh(true, false);
                self->_notify_customers_changed();
                if (self)
                    app_message::write_failure(self, task_failure::direct_write_failure(error, QStringLiteral("批量删除失败"),
                                                                                        QStringLiteral("批量删除"),
                                                                                        QStringLiteral("客户可能已删除")));
            });
        },
        this);
}

void CustomersTab::clear_records(long long cid, const QString& name, const QString& customer_type) {
    const QString label = type_label(customer_type);
    QPointer<CustomersTab> self(this);
    // A guard of its own, apart from _deleting: a running delete does not block a clear, nor the
    // reverse.
    if (!_clearing.begin()) return;
    const bool yes = app_message::confirm(this, QStringLiteral("清空记录"),
                                          QStringLiteral("确定清空") + label + QStringLiteral("「") + name +
                                              QStringLiteral("」的所有下注与结算记录？\n此操作不可恢复！"));
    if (!self) return;
    // As with deletes, a refusal gives the guard back so that the next attempt is accepted.
    if (!yes) return _clearing.end();
    auto service = _service;
    // Only the id is sent; the name and type serve the question alone. The text the service
    // returns is shown unchanged in both the status line and the success box.
    api_worker::run_api_task([service, cid]() -> QString { return service->clear_customer_records(cid); },
                             [self](QString text) {
                                 guarded("cleared", [&] {
                                     if (!self) return;
                                     self->_clearing.end();
                                     self->refresh(true, false);
                                     self->_status(text);
                                     app_message::success(self, QStringLiteral("操作成功"), text);
                                 });
                             },
                             [self](std::exception_ptr error) {
                                 guarded("clear failed", [&] {
                                     if (!self) return;
                                     self->_clearing.end();
                                     // The server may have cleared them: the list is read again, past the cache.
                                     if (app_message::write_failure(
                                             self, task_failure::direct_write_failure(error, QStringLiteral("清空失败"),
                                                                                      QStringLiteral("清空记录"),
                                                                                      QStringLiteral("记录可能已清空")))) {
                                         // The records concerned are bets, so the bet service is
                                         // told as well, and before both lists are read again.
                                         // When write_failure answers false, neither step runs and
                                         // the lists stay as they are.
                                         bet_service::BetService::invalidate_after_write();
                                         self->refresh(true, true);
                                     }
                                 });
                             },
                             this);
}
