/*
 * Carries an order edit from its save to the optional resettlement of its draw.
 * submit_bet_update_async saves in a background task, then updates the edit popup and hands the
 * reply to after_bet_update_saved, which asks the operator and may start a second task for the
 * resettlement. The parent is held by a QPointer, because it can be destroyed while a task, a
 * callback or a message box runs; the completion handlers return at once when it is gone. The
 * caller's status and refresh callbacks go through guarded(), which keeps their exceptions out of
 * Qt.
 */
#include "ui/resettlement/bet_resettlement.h"

#include <QPointer>
#include <QWidget>
#include <exception>

#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/data_cache.h"
#include "services/results_service.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/rules/slot_guard.h"
#include "ui/rules/task_failure.h"

namespace bet_resettlement {

namespace {

using task_failure::error_text;

// A text field of the reply, "" when missing or empty.
QString text_field(const Json& result, const char* key) {
    return values::q(values::text_or_empty(values::get(result, key)));
}

// A missing field, a value that is not an array and an empty array all come back as an empty
// array, so a caller needs to test just empty().
Json list_field(const Json& result, const char* key) {
    const Json& v = values::get(result, key);
    if (v.is_array() && !v.empty()) return v;
    return Json::array();
}

// Runs a callback of the caller without letting anything escape into Qt.
template <class F>
void guarded(const char* what, F&& f) {
    slot_guard::run("bet_resettlement", what, f);
}

// The shared ending for an edit that is saved but not settled again. The refresh runs before the
// status, so this status text is the later of the two. Either callback may destroy the parent,
// hence the guard test before the message.
void finish_modified_only(QWidget* parent, long long bet_id, const QString& message, const AfterSaveOptions& o) {
    QPointer<QWidget> guard = parent;
    if (o.on_refresh) guarded("refresh", o.on_refresh);
    if (o.on_status)
        guarded("status", [&] { o.on_status(QStringLiteral("已修改订单 #%1：%2").arg(bet_id).arg(message)); });
    if (o.notify_success && guard) app_message::success(_parent_window(guard), o.success_title, message);
}

}  // namespace

QWidget* _parent_window(QWidget* widget) {
    if (!widget) return nullptr;
    QWidget* w = widget->window();
    return w ? w : widget;
}

// The server's explanation is trimmed first, so one made of blanks adds no paragraph. Prefix "P"
// with the message " M " gives P, a blank line, M, a blank line and the question.
QString resettlement_confirm_text(const Json& result, const QString& prefix) {
    const QString explanation = unicode_text::trim(text_field(result, "resettlement_message"));
    QString text = prefix;
    if (!explanation.isEmpty()) text += QStringLiteral("\n\n") + explanation;
    text += QStringLiteral("\n\n是否要重新结算？");
    return text;
}

void after_bet_update_saved(QWidget* parent, const Json& result, long long bet_id,
                            std::shared_ptr<ResultsService> results_service, const AfterSaveOptions& options) {
    QString message = text_field(result, "message");
    if (message.isEmpty()) message = QStringLiteral("下单内容修改成功");

    if (!values::truthy_at(result, "resettlement_needed")) {
        finish_modified_only(parent, bet_id, message, options);
        return;
    }

    // The question runs a nested event loop: the screen may be gone after it.
    QPointer<QWidget> guard = parent;
    const bool yes =
        app_message::confirm(_parent_window(parent), QStringLiteral("重新结算"), resettlement_confirm_text(result));
    if (!guard) return;
    if (!yes) {
        finish_modified_only(guard, bet_id, message, options);
        return;
    }

    const Json draw_records = list_field(result, "draw_records");
    const QString draw_date = text_field(result, "draw_date");
    // The id in the reply wins; a missing or zero one falls back to the edited order. With bet_id
    // 42, no bet_raw_id gives 42, while -3 stays -3 and is stopped by the check below.
    long long stored_id = values::int_or(values::get(result, "bet_raw_id"), 0);
    if (stored_id == 0) stored_id = bet_id;
    const Json old_ids = list_field(result, "old_bet_detail_ids");

    if (draw_records.empty() || draw_date.isEmpty() || stored_id <= 0 || !results_service) {
        // The completion first, the warning last: tips replace each other, and
        // the operator has to see that the draw was not settled again.
        finish_modified_only(guard, bet_id, message, options);
        if (guard)
            app_message::warning(_parent_window(guard), QStringLiteral("重新结算"),
                                 QStringLiteral("重新结算参数不完整"));
        return;
    }

    if (options.on_status) guarded("status", [&] { options.on_status(QStringLiteral("正在重新结算，请稍候…")); });

    // Copied out because `options` is a reference that may be gone by the time the task's
    // callbacks run.
    const StatusFn on_status = options.on_status;
    const RefreshFn on_refresh = options.on_refresh;
    api_worker::run_api_task(
        [results_service, draw_records, draw_date, stored_id, old_ids]() {
            return results_service->resettlement(draw_records, draw_date, Json(stored_id), old_ids);
        },
        [guard, bet_id, on_status, on_refresh](Json reply) {
            if (!guard) return;
            // Bumped before the refresh, so that the reload does not start from data cached before
            // the resettlement.
            data_cache::bump_business_data();
            if (on_refresh) guarded("refresh", on_refresh);
            if (on_status)
                guarded("status", [&] { on_status(QStringLiteral("订单 #%1 已修改并重新结算").arg(bet_id)); });
            // The refresh or status callback may have closed the screen.
            if (!guard) return;
            QString text = text_field(reply, "message");
            if (text.isEmpty()) text = QStringLiteral("重新结算成功");
            app_message::success(_parent_window(guard), QStringLiteral("重新结算成功"), text);
        },
        [guard, on_refresh](std::exception_ptr e) {
            if (!guard) return;
            // The edit itself was saved before this task began, so the list is refreshed even
            // though the resettlement failed.
            app_message::error(_parent_window(guard), QStringLiteral("重新结算失败"), error_text(e));
            if (on_refresh) guarded("refresh", on_refresh);
        },
        guard.data());
}

// Appends the unseen rest after the shown entries, keeping the order: shown [a, b] with rest [c]
// gives [a, b, c]. Without a rest, `shown` is returned as it is, array or not; with one, a `shown`
// that is no array counts as empty.
Json DetailOdds::joined() const {
    if (!rest || rest->empty()) return shown;
    Json all = shown.is_array() ? shown : Json::array();
    for (const Json& entry : *rest) all.push_back(entry);
    return all;
}

// Passes on the answer of write_failure; submit_bet_update_async takes true as an outcome that is
// not known and refreshes the list.
bool show_update_failure(QWidget* parent, const std::exception_ptr& error) {
    const auto shown =
        task_failure::direct_write_failure(error, QStringLiteral("修改失败"), QStringLiteral("修改订单"),
                                           QStringLiteral("订单可能已修改"));
    return app_message::write_failure(parent, shown);
}

// Touches the popup before the task starts, so it must be called on the GUI thread. The task gets
// its own copies of what it needs, and `detail_odds` is moved into it.
void submit_bet_update_async(QWidget* parent, std::shared_ptr<bet_service::BetService> bets_service, long long bet_id,
                             const QString& content, long long customer_id,
                             std::shared_ptr<ResultsService> results_service, std::optional<DetailOdds> detail_odds,
                             const SubmitOptions& options) {
    QPointer<QWidget> popup = options.edit_popup;
    // Null when there is no popup and when the popup does not implement SavePopup; a popup of the
    // second kind is still hidden after a successful save.
    SavePopup* caps = dynamic_cast<SavePopup*>(options.edit_popup);
    bool keep_open = false;
    bool quiet = false;
    if (caps) {
        // Both flags are one-shot: they are read and cleared here, so they govern this save and
        // not the next, and the copies travel with the callbacks.
        if (bool* f = caps->keep_open_after_save_flag()) {
            keep_open = *f;
            *f = false;
        }
        if (bool* f = caps->quiet_save_flag()) {
            quiet = *f;
            *f = false;
        }
        if (caps->has_set_saving()) caps->set_saving(true, QStringLiteral("正在保存修改，请稍候…"));
    }
    if (options.on_status) guarded("status", [&] { options.on_status(QStringLiteral("正在保存修改…")); });

    QPointer<QWidget> guard = parent;
    // The capabilities are reached again only through the guarded widget.
    auto popup_caps = [popup]() -> SavePopup* { return popup ? dynamic_cast<SavePopup*>(popup.data()) : nullptr; };
    api_worker::run_api_task(
        [bets_service, bet_id, content, customer_id, detail_odds = std::move(detail_odds)]() mutable {
            std::optional<Json> odds;
            // Joined inside the task, so that copying a long list of odds does not hold up the
            // GUI.
            if (detail_odds) odds = detail_odds->joined();
            // The rest is let go here: the task itself is freed on the GUI thread.
            detail_odds.reset();
            try {
                return bets_service->update_bet(bet_id, content, customer_id, odds);
            } catch (...) {
                // Perhaps saved: what was read before may be stale.
                if (task_failure::write_unknown(std::current_exception())) try {
                        bet_service::BetService::invalidate_after_write();
                    } catch (...) {
                        // The save's own failure is what is reported.
                    }
                // The inner handler has ended by now, so this rethrows the save's exception and
                // not one from the invalidation.
                throw;
            }
        },
        [guard, popup, popup_caps, keep_open, quiet, bet_id, results_service, options](Json reply) {
            if (!guard) return;
            // The popup may have moved on to another order while the save ran, and is then left as
            // it is. One without SavePopup cannot say what it shows and is treated as still
            // showing this order.
            if (popup && (!popup_caps() || popup_caps()->shows_bet(bet_id))) {
                SavePopup* c = popup_caps();
                if (c && c->has_set_saving()) c->set_saving(false);
                // Both the popup and its capabilities are looked up again, since set_saving may
                // have led to its destruction.
                if (popup) {
                    c = popup_caps();
                    if (!keep_open)
                        popup->hide();
                    else if (c && c->has_note_odds_saved())
                        c->note_odds_saved();
                }
            }
            if (!guard) return;
            AfterSaveOptions after;
            after.on_status = options.on_status;
            after.on_refresh = options.on_refresh;
            // A quiet save drops the plain success message; the resettlement question and its
            // outcome are still shown.
            after.notify_success = !quiet;
            after_bet_update_saved(guard, reply, bet_id, results_service, after);
        },
        [guard, popup, popup_caps, bet_id, options](std::exception_ptr e) {
            if (!guard) return;
            if (popup) {
                SavePopup* c = popup_caps();
                // The popup stays open after a failure so the input is not lost. Its saving state
                // is lifted just when it still shows this order, as another order's save may own
                // that state by now.
                if (c && c->has_set_saving() && c->shows_bet(bet_id)) c->set_saving(false);
            }
            if (!guard) return;
            // Unknown: the list is read again, so the clerk sees whether it was saved.
            if (show_update_failure(_parent_window(guard), e) && options.on_refresh)
                guarded("refresh", options.on_refresh);
        },
        guard.data());
}

}  // namespace bet_resettlement
