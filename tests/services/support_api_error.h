// The ApiError a call must raise; a test failure when it raises nothing or
// another kind of error.
#pragma once

#include "services/api_error.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>

namespace testsupport {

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

}  // namespace testsupport
