// A settlement sheet against the settlement double over 127.0.0.1, parented
// on a stand-in of the main window, with its status texts and tips recorded.
#pragma once

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/lottery_maps.h"
#include "services/reconcile_service.h"
#include "services/results_service.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_settlement_model.h"
#include "tests/support/service_session.h"
#include "tests/ui/support_edit_recorder.h"
#include "ui/tabs/settlement/customer_settlement_dialog.h"
#include "ui/tabs/settlement/settlement_column.h"
#include "ui/tabs/settlement/settlement_loading_overlay.h"
#include "ui/tabs/settlement/settlement_nav_floater.h"

namespace testsupport {

using Json = nlohmann::ordered_json;
using testdouble::FakeSettlementModel;

// Opens a real settlement dialog on a server double and exposes what it shows. SetUp builds the
// dialog without loading anything; a test calls open() and then wait_loaded(), which counts the
// "loaded" status texts gathered through the dialog's callback. The remaining helpers read the
// dialog's own widgets and columns, so they make sense after such a wait. TearDown deletes the
// dialog before waiting for workers and dropping the session.
class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        lottery_maps::reset_for_tests();
        session_ = std::make_unique<ServiceSession>(server.api_base(), "tok");
        anchor.resize(1400, 950);
        anchor.show();
        dlg = new CustomerSettlementDialog({}, bets, {}, {}, [this](const QString& s) { statuses << s; }, &anchor);
        // The offscreen platform's stand-in screen is narrower than the sheet.
        dlg->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    void TearDown() override {
        // The hook is static, so one left by a test would otherwise carry over to the next dialog.
        CustomerSettlementDialog::_fault_hook_for_tests = {};
        // The QPointer is null if the dialog has already been destroyed, and deleting null does
        // nothing.
        delete dlg.data();
        pump_until([] { return api_worker::live_worker_count() == 0; });
        session_.reset();
        lottery_maps::reset_for_tests();
    }

    void open(long long id, const QString& name = {}, const QString& day = QStringLiteral("2024-06-01"),
              const QString& lottery = {}) {
        // Starts the load and returns; pair it with wait_loaded().
        dlg->open_for_customer(id, name, day, lottery);
    }
    // Until the newest load has been applied or has failed.
    bool wait_loaded(int loaded_before = -1) {
        // Without an argument the base is the count left by the previous wait: 1 then means
        // waiting for the 2nd text. If other loads finished in between, pass the current count:
        // with 3 it waits for a 4th, where the default target of 2 would already be met.
        const int target = (loaded_before < 0 ? loaded_count_before_ : loaded_before) + 1;
        const bool ok = pump_until([&] { return statuses.count(QStringLiteral("结算单已加载")) >= target; });
        // Read again even after a timeout, so the next wait starts from the real count.
        loaded_count_before_ = static_cast<int>(statuses.count(QStringLiteral("结算单已加载")));
        pump_for(std::chrono::milliseconds(5));
        return ok;
    }
    bool wait_idle() {
        // Counts every live worker in the process, not just those of this dialog.
        const bool ok = pump_until([] { return api_worker::live_worker_count() == 0; });
        pump_for(std::chrono::milliseconds(10));
        return ok;
    }
    int columns_on_screen() const {
        int n = 0;
        // isVisible() is about hidden widgets, not scrolling: a column scrolled out of view still
        // counts.
        for (auto* c : dlg->_cols_body->findChildren<_SettlementColumn*>()) n += c->isVisible() ? 1 : 0;
        return n;
    }
    // Texts of the footer's labels, top to bottom and left to right.
    QStringList footer_texts() const {
        // The order is that of the object tree, and hidden or empty labels are included.
        QStringList out;
        for (QLabel* l : dlg->_stats_box->findChildren<QLabel*>()) out << l->text();
        return out;
    }
    long long first_bet_shown() const {
        // 0 means there is no column on the page; a column that is present must hold at least one
        // row.
        if (dlg->_page_columns.isEmpty() || !dlg->_page_columns.first()) return 0;
        return dlg->_page_columns.first()->_rows.front().bet_raw_id;
    }

    testdouble::FakeServer server;
    FakeSettlementModel model{server};
    std::shared_ptr<bet_service::BetService> bets = std::make_shared<bet_service::BetService>();
    EventLog log;
    // The dialog's parent, declared before dlg so that it outlives the pointer.
    QWidget anchor;
    QPointer<CustomerSettlementDialog> dlg;
    QStringList statuses;

private:
    std::unique_ptr<ServiceSession> session_;
    int loaded_count_before_ = 0;
};

}  // namespace testsupport
