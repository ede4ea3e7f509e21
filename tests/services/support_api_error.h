// What a call raised as ApiError, for tests of the client and the services.
#pragma once

#include "services/api_error.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>

namespace testsupport {

// The ApiError `f` must raise; a test failure when it raises nothing or
// another kind of error.
inline ApiError api_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ApiError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an ApiError: " << e.what();
        return ApiError(QStringLiteral("<other exception>"));
    }
    ADD_FAILURE() << "no error";
    return ApiError(QStringLiteral("<no error>"));
}

// Text of the ApiError that `f` raises ("<no error>" when none), checking
// that the service raised it as its own refusal (status 0, no code).
inline QString refusal_text_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 0);
        EXPECT_EQ(e.code(), "");
        return e.message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace testsupport
