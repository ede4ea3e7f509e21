// A logged-in session against the server test double, with the store and
// background neighbours of the session switched off.
#pragma once

#include "services/api_client.h"
#include "services/api_worker.h"
#include "services/session.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class ServerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = session::hooks();
        session::Hooks h;
        h.clear_caches = session::default_hooks().clear_caches;
        session::set_hooks(h);
        client_ = std::make_shared<ApiClient>(QString::fromStdString(server_.api_base()), QStringLiteral("tok-1"));
        session::init_session(client_, nlohmann::ordered_json{{"id", 5}, {"tenant_id", 9}, {"username", "boss"}});
        pump_for(std::chrono::milliseconds(5));  // let the posted start-up step run
    }
    void TearDown() override {
        session::clear_session(false);
        session::set_hooks(saved_);
        pump_until([] { return api_worker_idle(); });
    }
    static bool api_worker_idle() { return api_worker::live_worker_count() == 0; }

    testdouble::FakeServer server_;
    std::shared_ptr<ApiClient> client_;
    session::Hooks saved_;
};

}  // namespace testsupport
