// Records every request the client sends (method, path, read and connect
// time-outs) while it lives, through the client's request observer.
#pragma once

#include "services/api_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct SentRequest {
    std::string method, path;
    double timeout = 0;
    std::optional<double> connect;
};

class RequestLog {
public:
    RequestLog() {
        api_client::_set_request_observer_for_tests(
            [this](const std::string& m, const std::string& p, double t, std::optional<double> c) {
                std::lock_guard lk(mu_);
                sent_.push_back({m, p, t, c});
            });
    }
    ~RequestLog() { api_client::_set_request_observer_for_tests({}); }
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    std::vector<SentRequest> take() {
        std::lock_guard lk(mu_);
        return std::exchange(sent_, {});
    }

private:
    std::mutex mu_;
    std::vector<SentRequest> sent_;
};

// One row of a service's time-out table: the call, and the one request it
// must send with its two time-outs (nullopt: the client derives the connect
// time-out itself).
struct TimeoutCase {
    const char* name;
    std::function<void()> call;
    const char* method;
    const char* path;
    double timeout;
    std::optional<double> connect;
};

// Runs each call (its outcome does not matter) and checks what it sent.
inline void expect_timeouts(RequestLog& log, const std::vector<TimeoutCase>& cases) {
    for (const TimeoutCase& c : cases) {
        log.take();
        try {
            c.call();
        } catch (...) {
        }
        const std::vector<SentRequest> sent = log.take();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].method, c.method) << c.name;
        EXPECT_EQ(sent[0].path, c.path) << c.name;
        EXPECT_DOUBLE_EQ(sent[0].timeout, c.timeout) << c.name;
        EXPECT_EQ(sent[0].connect, c.connect) << c.name;
    }
}

}  // namespace testsupport
