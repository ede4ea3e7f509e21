// A login session for service tests: the session's client points at a server
// double. Nothing of the session's background work (zodiac map, outbox kick)
// runs, and no local store is opened (tests that need one open it in a
// store sandbox themselves).
//
// Header-only so that test_support needs no services library; include it only
// from programs that link the services layer.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "services/api_client.h"
#include "services/data_cache.h"
#include "services/session.h"

namespace testsupport {

class ServiceSession {
public:
    ServiceSession(const std::string& api_base, const std::string& token) : saved_hooks_(session::hooks()) {
        // Plain hooks: the store is opened by open_store(), never by the session.
        session::set_hooks(session::Hooks{});
        client_ = std::make_shared<ApiClient>(QString::fromStdString(api_base), QString::fromStdString(token));
        session::init_session(client_, SessionUser{{"id", 1}, {"username", "tester"}});
    }
    ~ServiceSession() {
        end_session();
        session::set_hooks(saved_hooks_);
        data_cache::cache_invalidate();
    }
    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    const std::shared_ptr<ApiClient>& client() const { return client_; }

    // Ends the session (the store stays as it is).
    void end_session() {
        if (ended_) return;
        ended_ = true;
        session::clear_session(false);
    }

private:
    session::Hooks saved_hooks_;
    std::shared_ptr<ApiClient> client_;
    bool ended_ = false;
};

}  // namespace testsupport
