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

// Whether a direct write's failure leaves it unknown: its request went out
// and no endpoint answered it (write_outcome's reading). A failure before
// any request (the local store, a check of the program's own) is not.
bool write_unknown(const std::exception_ptr& error);

// What a failed write is shown with. `failed_title` and the error's text;
// when the write is unknown, `what` + "结果未知", `maybe_done` and `check`:
// what to check before sending it again (the same write sent again is not
// done twice); when its enqueue could not be made sure (it stays queued and
// may go), `what` + "，本地保存未确认" and the store's words.
struct WriteFailure {
    QString title;
    QString text;
    bool unknown = false;
    bool maybe_queued = false;
};
WriteFailure direct_write_failure(const std::exception_ptr& error, const QString& failed_title, const QString& what,
                                  const QString& maybe_done,
                                  const QString& check = QStringLiteral("请先刷新列表核对；原样再次提交不会重复。"));

}  // namespace task_failure
