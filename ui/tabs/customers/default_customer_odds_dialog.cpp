/*
 * Loads the default odds on a worker, shows them in a table and writes the edited table back.
 * Opening and the reload button both go through the load queue, whose reply fills the table in
 * turns and shows the panel once the last row stands. Saving collects the table, joins it with the
 * rest kept from the load and sends both as one object from a background task. A successful save
 * hides the panel and then emits saved().
 */
#include "ui/tabs/customers/default_customer_odds_dialog.h"

#include "services/api_worker.h"
#include "services/customer_service.h"
#include "ui/panels/app_message.h"
#include "ui/rules/task_failure.h"
#include "ui/tabs/customers/customer_dialog_parts.h"
#include "ui/tabs/customers/customer_odds_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>

using customer_dialog_parts::error_text;
using customer_dialog_parts::guarded;

// The load step copies `_service` while the members are being initialised, so `_service` must stay
// declared before `_loads`. The step holds that copy and not the dialog, so the worker touches no
// widget.
DefaultCustomerOddsDialog::DefaultCustomerOddsDialog(std::shared_ptr<customer_service::CustomerService> service,
                                                     StatusFn on_status, QWidget* parent)
    : FloatingPanel(parent),
      _service(std::move(service)),
      _on_status(std::move(on_status)),
      _loads(
          this, [svc = _service](const int&) { return customer_odds_dialog::_page_of(svc->get_default_customer_odds()); },
          [this](const int&, customer_odds_dialog::OddsPage& page) {
              guarded("default odds loaded", [&] {
                  _fill_table(page.shown, std::move(page.rest),
                              [this] { guarded("default odds shown", [&] { show_centered(); }); });
              });
          },
          [this](const int&, std::exception_ptr error) {
              guarded("default odds load failed",
                      [&] { app_message::warning(this, QStringLiteral("加载失败"), error_text(error)); });
          }) {
    setMinimumSize(640, 380);
    resize(720, 420);
    _lbl_hint = new QLabel(HINT);
    _lbl_hint->setTextFormat(Qt::PlainText);
    _lbl_hint->setWordWrap(true);
    _lbl_hint->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    customer_odds_dialog::_build_odds_frame(
        this, _root_layout, *this, QStringLiteral("新建买家默认赔率设置"), _lbl_hint,
        {QStringLiteral("类型"), QStringLiteral("默认赔率"), QStringLiteral("特别赔率"), QStringLiteral("返水%"),
         QStringLiteral("特别返水%")},
        [this] { guarded("default odds reload", [&] { _load_and_show(); }); },
        [this] { guarded("default odds save", [&] { _save(); }); });
}

void DefaultCustomerOddsDialog::open_dialog() { _load_and_show(); }

void DefaultCustomerOddsDialog::_load_and_show() { _loads.request(0); }

void DefaultCustomerOddsDialog::_fill_table(const Json& rows, std::shared_ptr<const Json> rest,
                                            std::function<void()> done) {
    _fill_in_turns(
        rows, std::move(rest), [this](const Json& r, int i) { customer_odds_dialog::_fill_value_columns(table, i, r); }, {},
        std::move(done), /*keep_open_edit=*/true);
}

nlohmann::ordered_json DefaultCustomerOddsDialog::_collect_settings() const {
    return customer_odds_dialog::_collect_value_columns(table);
}

void DefaultCustomerOddsDialog::_save() {
    // A table still being filled holds only part of the rows; collecting it now would save an
    // incomplete set, so the click is ignored.
    if (_filling) return;
    Json settings = _collect_settings();
    // Tested before `_saving.begin()`, so leaving here does not leave a save marked as running.
    if (settings.empty()) {
        app_message::warning(this, QStringLiteral("保存失败"), QStringLiteral("没有可保存的赔率项"));
        return;
    }
    // Refuses a second save while one is under way. From here on the save must end in
    // `_end_save()`, which both replies call first while the dialog lives.
    if (!_saving.begin()) return;
    btn_save->setEnabled(false);
    auto service = _service;
    // Turns null when the dialog is destroyed during the save. Both replies test it, while the
    // task itself works on its own copies.
    QPointer<DefaultCustomerOddsDialog> self(this);
    api_worker::run_api_task(
        [service, shown = std::move(settings), rest = _rest_settings]() mutable {
            // Joined on the worker, so the GUI thread does not wait for it. `rest` is a shared
            // pointer, so the task takes it over without copying the data.
            Json all = customer_odds_dialog::_with_rest(shown, rest);
            rest.reset();  // the task itself is let go on the GUI thread
            service->save_default_customer_odds(all);
            return true;
        },
        [self](bool) {
            guarded("default odds saved", [&] {
                if (!self) return;
                self->_end_save();
                self->hide();
                // A slot connected to saved() may destroy the dialog, hence the second test of
                // `self` before its callback and message are used.
                emit self->saved();
                if (!self) return;
                if (self->_on_status) self->_on_status(SAVED_TEXT);
                app_message::success(self, QStringLiteral("修改成功"), SAVED_TEXT);
            });
        },
        [self](std::exception_ptr error) {
            guarded("default odds save failed", [&] {
                if (!self) return;
                // The panel stays open after a failure, so another try can start from the same
                // table.
                self->_end_save();
                const auto shown = task_failure::direct_write_failure(error, QStringLiteral("保存失败"),
                                                                      QStringLiteral("保存默认赔率"), QStringLiteral("赔率可能已保存"));
                // The server may hold it: its table is read again.
                if (app_message::write_failure(self, shown, QStringLiteral("warning"))) self->_load_and_show();
            });
        },
        this);
}
