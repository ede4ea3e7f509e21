// The customer screens against the server double: a logged-in session
// whose client points at the customer and order models, the tips shown, the
// status texts, and a local store to open for the outbox paths.
#pragma once

#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/outbox_worker.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "tests/ui/support_results_tab.h"
#include "ui/look/styles.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Types `text` into `w` one key event per character (QTest::keyClicks takes
// Latin-1 only).
inline void type_text(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        // The key code is 0 and only the text carries the character, so this suits widgets that
        // read the event's text. sendEvent delivers at once and takes no ownership, which is why
        // events on the stack will do. A character outside the basic plane goes out as two events,
        // one per surrogate.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

class CustomerScreensTest : public ::testing::Test {
protected:
    using Json = nlohmann::ordered_json;

    void SetUp() override {
        // A static initialiser runs once per process, however many tests use the fixture; the
        // comma expression only gives it a value to store.
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        styles::setup_app_font();
        session_ = std::make_unique<ServiceSession>(server_.api_base(), "tok-c");
        // The cache outlives a single test, so it is emptied here and again in TearDown to keep
        // replies from leaking between tests.
        data_cache::cache_invalidate();
    }
    // The order matters: widgets go first so that they start nothing new, then running workers
    // finish, then the store closes, and the session they relied on goes last.
    void TearDown() override {
        floating_message::set_modal_hook_for_tests({});
        widgets_.clear();
        pump_until([] { return api_worker::live_worker_count() == 0; });
        if (local_store::is_open()) {
            // Reset while the store is still open, before it is closed beneath the outbox worker.
            outbox_worker::_reset_for_tests();
            local_store::close_store();
        }
        session_.reset();
        data_cache::cache_invalidate();
    }

    // Keeps a widget until the end of the test (destroyed before the session).
    template <class W>
    W& keep(W* w) {
        // Ownership passes to the list, so the widget must not have a parent that would delete it
        // as well. The reference stays valid until TearDown.
        widgets_.emplace_back(w);
        return *w;
    }
    void open_store() {
        local_store::open_store(QStringLiteral("t1_u1"));
        // A failed assertion in a helper returns from the helper only; the calling test carries
        // on. The same holds for drain().
        ASSERT_TRUE(customer_service::_local_store_open());
    }
    static void drain() { ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; })); }

    // The waiting outbox entries of a domain, oldest first.
    static std::vector<Json> queued_in(const std::string& domain) {
        auto entries = local_store::outbox_list_domain(domain);
        // The store's list comes newest first, hence the reversal.
        std::reverse(entries.begin(), entries.end());
        return entries;
    }
    // The payload of a queued outbox entry.
    static Json payload_of(const Json& entry) { return Json::parse(entry.at("payload_json").get<std::string>()); }

    std::function<void(const QString&)> status_fn() {
        // The callback captures the fixture, so whatever holds it must not outlive the test;
        // widgets given to keep() meet this.
        return [this](const QString& s) { status_.push_back(s); };
    }
    bool status_has(const QString& s) const { return std::find(status_.begin(), status_.end(), s) != status_.end(); }
    bool tip_shown(const QString& title, const QString& message) const { return tips_.saw(title + u'|' + message); }
    std::size_t requests_to(const std::string& endpoint, const std::string& method = "GET") const {
        std::size_t n = 0;
        // The comparison adds 1 or 0, so requests to the endpoint with another method are not
        // counted.
        for (const auto& r : server_.requests(endpoint)) n += r.method == method;
        return n;
    }
    static QString query_value(const testdouble::RecordedRequest& r, const std::string& key) {
        for (const auto& [k, v] : r.query_params())
            if (k == key) return QString::fromStdString(v);
        // A missing key gives a null string, which compares equal to an empty value.
        return {};
    }

    // Declared before the models that are built on it, and so destroyed after them.
    testdouble::FakeServer server_;
    testdouble::FakeCustomersModel model_{server_};
    testdouble::FakeBetsModel orders_{server_, "2026-12-16"};
    ScopedAppDir app_;
    std::unique_ptr<ServiceSession> session_;
    std::shared_ptr<customer_service::CustomerService> customers_ = std::make_shared<customer_service::CustomerService>();
    std::shared_ptr<bet_service::BetService> bets_ = std::make_shared<bet_service::BetService>();
    TipRecorder tips_;
    std::vector<QString> status_;
    std::vector<std::unique_ptr<QWidget>> widgets_;
};

}  // namespace testsupport
