// A logged-in session of the account model on the test double, for the
// operator and password dialogs: tenant "DEMO01", administrator "demo"
// ("demo123"), operator "clerk" ("clerk123"); tips and questions logged.
#pragma once

#include "services/api_client.h"
#include "services/api_worker.h"
#include "services/session.h"
#include "tests/ui/support_edit_recorder.h"
#include "tests/ui/support_login_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace testsupport {

using Json = nlohmann::ordered_json;

// Drives account dialogs through a real ApiClient that talks to a server double. SetUp swaps the
// global session hooks for stubs and creates the tenant and its users, so login_as can open a
// session for either of them. A test then types and clicks, waits with idle() and reads what was
// sent through last_body(). TearDown ends the session and lets workers finish before the saved
// hooks return.
class OperatorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("LOTTERY_USE_COMPILED_UI", "1");
        saved_hooks_ = session::hooks();
        session::Hooks h;
        h.open_for_user = [](const SessionUser&) {};
        // Counts instead of closing a store, so a test can check how often the session asked for
        // it.
        h.close_for_session = [this] { ++store_closes_; };
        h.load_lottery_maps = [] {};
        h.kick_outbox_async = [] {};
        h.clear_caches = [] {};
        session::set_hooks(h);
        acc_.model.add_tenant("DEMO01", "东区", "demo", "demo123");
        acc_.model.add_user("DEMO01", "clerk", "clerk123");
    }
    void TearDown() override {
        // Runs while the stubs are still installed; the counting stub captures this fixture, so
        // the saved hooks must be back before it is destroyed.
        session::clear_session(false);
        pump_until([] { return api_worker::live_worker_count() == 0; });
        session::set_hooks(saved_hooks_);
    }
    void login_as(const std::string& user) {
        const std::string token = acc_.model.open_session("DEMO01", user, "this-machine");
        client_ = std::make_shared<ApiClient>(QString::fromStdString(acc_.server.api_base()), QString::fromStdString(token));
        // me() is answered by the double before init_session starts, so the user must already
        // exist in the model.
        session::init_session(client_, client_->me());
        pump_for(std::chrono::milliseconds(5));
    }
    bool idle() {
        return pump_until([] { return api_worker::live_worker_count() == 0; });
    }
    static void type(QLineEdit* e, const QString& text) {
        e->setFocus();
        e->clear();
        // Key events carry printable ASCII; other characters go in as typed input.
        const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
        // "clerk123" goes in key by key, "东区" in one insert; an empty text sends no keys and
        // leaves the field cleared.
        if (ascii)
            QTest::keyClicks(e, text);
        else
            e->insert(text);
    }
    static void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    Json last_body(const char* endpoint) {
        auto reqs = acc_.server.requests(endpoint);
        // A null Json means the endpoint has had no request.
        return reqs.empty() ? Json() : reqs.back().json();
    }

    AccountDouble acc_;
    EventLog log_;
    std::shared_ptr<ApiClient> client_;
    int store_closes_ = 0;
    session::Hooks saved_hooks_;
};

}  // namespace testsupport
