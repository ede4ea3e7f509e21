#include "ui/rules/task_failure.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/store_save_words.h"

#include <QtGlobal>

namespace task_failure {

QString error_text(const std::exception_ptr& error, const QString& fallback) {
    // Rethrowing a null pointer is undefined.
    if (!error) return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return e.message();
    } catch (const std::exception& e) {
        // The clerk reads what to do; the system's text and path go to the log.
        if (auto words = store_save_words::for_failure(e.what())) {
            qWarning("local store not saved: %s", e.what());
            return *words;
        }
        return values::q(e.what());
    } catch (...) {
    }
    return fallback;
}

QString error_code(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return e.code();
    } catch (...) {
    }
    return {};
}

bool is_api_error(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ApiError&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace task_failure
