/*
 * Sorts a stored exception by rethrowing it and seeing which catch takes it, giving a text, a code
 * or a yes or no. direct_write_failure builds on these helpers to choose between three outcomes:
 * perhaps still queued, result unknown, or plainly failed.
 */
#include "ui/rules/task_failure.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/local_store.h"
#include "services/store_save_words.h"
#include "services/write_outcome.h"

#include <QtGlobal>

namespace task_failure {

QString error_text(const std::exception_ptr& error, const QString& fallback) {
    // Rethrowing a null pointer is undefined.
    if (!error) return fallback;
    // ApiError is caught ahead of std::exception so that its own message() is shown, not the
    // general what().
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

// Only an ApiError can leave a write unknown; any other exception, or none, gives false.
bool write_unknown(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return write_outcome::unknown_held(write_outcome::read(e, true));
    } catch (...) {
    }
    return false;
}

namespace {

// Looks at the type alone: this one exception means the local queue may hold the write.
bool maybe_queued(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const local_store::QueuedUnsure&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

// The queued case is settled first, then the unknown one; what is left counts as failed. For an
// unknown write with `what` "下单" the title is "下单结果未知", and the text names it again, followed by
// `maybe_done`, "：" and `check`.
WriteFailure direct_write_failure(const std::exception_ptr& error, const QString& failed_title, const QString& what,
                                  const QString& maybe_done, const QString& check) {
    // Not failed: it stays queued and may still be sent.
    if (maybe_queued(error)) return {what + QStringLiteral("，本地保存未确认"), error_text(error), false, true};
    if (!write_unknown(error)) return {failed_title, error_text(error), false};
    // What came back (a page, a cut reply) says nothing to the clerk.
    qWarning("%s sent without its endpoint's answer: %s", qUtf8Printable(what), qUtf8Printable(error_text(error)));
    return {what + QStringLiteral("结果未知"),
            QStringLiteral("没有收到服务器对这次") + what + QStringLiteral("的答复。") + maybe_done + u'：' + check,
            true};
}

}  // namespace task_failure
