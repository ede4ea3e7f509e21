// What a screen shows for a failure that a worker hands back.
#pragma once

#include <QString>
#include <exception>

namespace task_failure {

// An ApiError's message, else the error's own text (a store that cannot be
// saved in the clerk's words, store_save_words); `fallback` for anything
// that is no std::exception, and for no error at all.
QString error_text(const std::exception_ptr& error, const QString& fallback = QStringLiteral("未知错误"));

// An ApiError's code, else "".
QString error_code(const std::exception_ptr& error);

// Whether the failure is an ApiError (the server's or the network's).
bool is_api_error(const std::exception_ptr& error);

}  // namespace task_failure
