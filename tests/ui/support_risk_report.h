// The risk report panel against the server double: a main window stand-in,
// the order, customer and risk models, and helpers to read tips, answer
// confirmations and wait for the panel's loads.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_risk_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/panels/floating_message.h"
#include "ui/tabs/risk/risk_report_dialog.h"

namespace testsupport {

// The tip showing now, else the newest outcome that stays on screen.
inline FloatingTip* shown_tip() {
    if (FloatingTip::_active && FloatingTip::_active->isVisible()) return FloatingTip::_active.data();
    for (auto it = FloatingTip::_outcomes.rbegin(); it != FloatingTip::_outcomes.rend(); ++it)
        if (*it && (*it)->isVisible()) return it->data();
    return nullptr;
}

inline QString active_tip_text() {
    QPointer<FloatingTip> tip = shown_tip();
    if (!tip) return {};
    return (tip->_title_label ? tip->_title_label->text() : QString()) + QStringLiteral("|") +
           (tip->_message_label ? tip->_message_label->text() : QString());
}

inline void hide_tip() {
    while (FloatingTip* tip = shown_tip()) tip->hide();
}

// Answers every blocking question by clicking `button` ("确定" or "取消"),
// and keeps the texts of the questions asked.
struct ModalAnswers {
    QStringList asked;
    explicit ModalAnswers(const QString& button = QStringLiteral("确定")) {
        floating_message::set_modal_hook_for_tests([this, button](QDialog* d) {
            QStringList texts;
            for (QLabel* l : d->findChildren<QLabel*>())
                if (!l->text().isEmpty()) texts << l->text();
            asked << texts.join(QLatin1Char('|'));
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == button) {
                    b->click();
                    return;
                }
        });
    }
    ~ModalAnswers() { floating_message::set_modal_hook_for_tests({}); }
};

// A cache clock that moves 1000 s on at every reading: every risk read asks
// the server, as it would once the 5 s entry has gone stale.
// Set it before anything is cached: entries of the real clock lie in its future.
struct StaleCacheClock {
    std::shared_ptr<std::atomic<long long>> ticks = std::make_shared<std::atomic<long long>>(0);
    StaleCacheClock() {
        auto t = ticks;
        data_cache::set_clock_for_tests([t] {
            return data_cache::Clock::time_point(std::chrono::seconds(1000 * ++*t));
        });
    }
    ~StaleCacheClock() { data_cache::set_clock_for_tests({}); }
};

struct ReportDouble {
    testsupport::ScopedAppDir dir;
    testdouble::FakeServer server;
    testsupport::ServiceSession session{server.api_base(), "tok"};
    testdouble::FakeBetsModel orders{server};
    testdouble::FakeCustomersModel customers{server};
    testdouble::FakeRiskModel risk{server, &orders};
    std::shared_ptr<BetService> bets = std::make_shared<BetService>();
    QWidget main_window;
    RiskReportDialog::Scope scope{std::nullopt, true};
    int successes = 0;
    QPointer<RiskReportDialog> dlg;
    long long supplier_a = 0;
    long long supplier_b = 0;

    ReportDouble() {
        testsupport::quiet_offscreen_notes();
        supplier_a = customers.seed("上家甲", "supplier");
        supplier_b = customers.seed("上家乙", "supplier");
        risk.set_suppliers({supplier_a, supplier_b});
        main_window.resize(1300, 800);
        main_window.show();
        dlg = new RiskReportDialog(
            &main_window, bets, std::make_shared<customer_service::CustomerService>(), [this] { return scope; },
            [this] { ++successes; });
    }
    ~ReportDouble() {
        floating_message::set_modal_hook_for_tests({});
        hide_tip();
        pump_until([] { return api_worker::live_worker_count() == 0; }, std::chrono::seconds(10));
    }
    bool idle() const { return dlg && !dlg->_loading && api_worker::live_worker_count() == 0; }
    // Shows the panel and waits for the suppliers and the current risk.
    bool open() {
        dlg->show_and_load();
        return pump_until([&] { return idle(); });
    }
    bool wait_idle() { return pump_until([&] { return idle(); }); }
    _ReportCell* cell(const char* number) const { return dlg->_cells.value(QString::fromLatin1(number)); }
    // The numbers in grid order (the cells placed, row by row).
    QStringList grid_order() const {
        QStringList out;
        for (int i = 0; i < 49; ++i) {
            QLayoutItem* it = dlg->_grid->itemAtPosition(i / 7, i % 7);
            auto* c = it ? qobject_cast<_ReportCell*>(it->widget()) : nullptr;
            if (c) out << c->number;
        }
        return out;
    }
};

}  // namespace testsupport
