// A logged-in session against the server double with the memory cache on a
// hand-moved clock and, on request, an open local store in a sandbox.
#pragma once

#include "services/api_error.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "tests/services/support_local_store.h"
#include "tests/services/support_session_fixture.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace testsupport {

class StoreSessionTest : public ServerSessionTest {
protected:
    using Json = nlohmann::ordered_json;

    void SetUp() override {
        ServerSessionTest::SetUp();
        data_cache::cache_invalidate();
        data_cache::set_clock_for_tests([this] { return now_; });
    }
    void TearDown() override {
        data_cache::set_clock_for_tests(nullptr);
        data_cache::cache_invalidate();
        local_store::close_store();
        sandbox_.reset();
        ServerSessionTest::TearDown();
    }
    void open_store(const QString& scope = QStringLiteral("tests")) {
        sandbox_ = std::make_unique<StoreSandbox>();
        local_store::open_store(scope);
    }
    // Text of the ApiError that `f` raises ("<no error>" when none).
    static QString error_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const ApiError& e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    data_cache::Clock::time_point now_ = data_cache::Clock::time_point{} + std::chrono::seconds(5000);
    std::unique_ptr<StoreSandbox> sandbox_;
};

}  // namespace testsupport
