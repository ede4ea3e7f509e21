// The bet-entry screen's submission: the gates in their order, and a
// one-buyer order written to the outbox (straight to the server only when
// nothing could be written to a store).
#include "ui/tabs/bet_entry/bet_tab.h"

#include "app/money.h"
#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/multi_segment.h"
#include "services/repository.h"
#include "services/unicode_text.h"
#include "services/write_outcome.h"
#include "ui/panels/app_message.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"

#include <QPushButton>
#include <QTextEdit>
#include <QUuid>

#include <system_error>

using bet_tab::Json;
using namespace bet_tab_support;

namespace {

const QString kSubmitText = QStringLiteral("提交下单");
const QString kSubmittingText = QStringLiteral("提交中...");

}  // namespace

namespace bet_tab {

bool queue_failure_allows_direct_call(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiError&) {
        // No store open: nothing was written.
        return true;
    } catch (const local_store::SqliteError&) {
        // The database refused the write: whether a row stayed is not known.
        return false;
    } catch (const local_store::LocalCryptoError& e) {
        // The store closed between the check and the write.
        return std::string(e.what()) == local_store::kMsgNotOpen;
    } catch (const std::system_error&) {
        // An I/O failure of the system before the row was written.
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace bet_tab

double BetTab::_parsed_items_total(const Json& items) {
    if (!items.is_array()) return 0.0;
    std::vector<double> parts;
    for (const auto& line : items) {
        const Json& total = values::get(line, "total");
        const Json& amount = values::get(line, "amount");
        if (values::truthy(total))
            parts.push_back(values::read_number(total));
        else if (values::truthy(amount))
            parts.push_back(values::read_number(amount));
    }
    return money::neumaier_sum(parts);
}

QString BetTab::_direct_key_for(const QString& fingerprint) {
    if (!_direct_submit_key || _direct_submit_key->fingerprint != fingerprint)
        _direct_submit_key = DirectSubmitKey{fingerprint, QUuid::createUuid().toString(QUuid::WithoutBraces)};
    return _direct_submit_key->key;
}

void BetTab::do_submit() {
    if (_bet_content_parsing || _bet_submit_in_progress) return;
    if (_submit_started_for_tests) _submit_started_for_tests();
    _proceed_submit();
}

void BetTab::_proceed_submit() {
    const auto warn = [this](const char* text) { app_message::warning(this, QStringLiteral("提示"), QString::fromUtf8(text)); };
    const QString content = unicode_text::trim(content_text->toPlainText());
    if (content.isEmpty()) return warn("请输入下单内容");
    if (_is_multi_customer_active && _multi_review_pending) {
        warn("多段内容存在待校对问题，请先修正后再提交");
        _try_show_error_prone_review(content, true);
        return;
    }
    if (_has_parse_errors()) return warn("存在错误或警告，请修正后再提交");
    if (!parsed_data.is_array() || parsed_data.empty()) {
        do_parse();
        if (!parsed_data.is_array() || parsed_data.empty()) return warn("下单内容解析失败，请检查格式");
    }
    _ensure_keywords_fresh();
    Json split = Json{{"has_multi_customers", false}};
    if (auto parser = _segment_parser_or_none()) {
        try {
            const multi_segment::MultiSegmentResult r = parser->handle(content);
            split = Json::object();
            split["has_multi_customers"] = r.has_multi_customers;
            split["segments"] = bet_tab::segments_as_records(r);
            Json missing = Json::array();
            if (r.missing_customers)
                for (const QString& n : *r.missing_customers) missing.push_back(values::s(n));
            split["missing_customers"] = missing;
        } catch (...) {
            // A text the parser cannot split goes the one-buyer way.
        }
    }
    if (values::truthy_at(split, "has_multi_customers")) {
        _show_multi_segment_submit(split);
        return;
    }
    if (!selected_customer_id || *selected_customer_id == 0) return warn("请选择买家");
    _submit_single_bet(content, *selected_customer_id, parsed_data);
}

void BetTab::_submit_single_bet(const QString& content, long long customer_id, const Json& parsed_in) {
    if (!_assert_content_matches_last_parse(content)) return;
    const Json lines = parsed_in.is_array() ? parsed_in : Json::array();
    if (lines.empty()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("无有效下单明细，请先解析"));
        return;
    }
    const QString name = selected_customer_name;
    const QString type = _customer_type();
    const QString text = unicode_text::trim(content);
    const QString hash = bet_service::BetService::bet_content_hash(text);
    const QString key = _direct_key_for(QString::number(customer_id) + u'\n' + type + u'\n' + hash);

    _bet_submit_in_progress = true;
    btn_submit->setText(kSubmittingText);
    _update_submit_button();
    if (on_status) on_status(QStringLiteral("正在提交下单..."));

    auto service = bets;
    QPointer<BetTab> self(this);
    api_worker::run_api_task(
        [service, text, hash, key, customer_id, name, type, lines]() -> Json {
            const double total = _parsed_items_total(lines);
            repository::BetSubmitRequest order;
            order.customer_id = customer_id;
            order.bet_content = values::s(text);
            order.parsed_data = lines;
            order.content_hash = values::s(hash);
            order.customer_name = values::s(name);
            order.customer_type = values::s(type);
            order.total_amount = total;
            try {
                repository::enqueue_bet_submit(order);
                return Json{{"mode", "local"}, {"result", {{"message", "下单成功"}, {"total_amount", total}}}};
            } catch (const local_store::QueuedUnsure& e) {
                // Its removal could not be made durable: it stays queued and
                // may still go, so it is not called failed (nor sent again).
                return Json{{"mode", "local"}, {"unsure", true}, {"result", {{"message", e.what()}, {"total_amount", total}}}};
            } catch (...) {
                if (!bet_tab::queue_failure_allows_direct_call(std::current_exception())) throw;
            }
            bet_service::SubmitOptions o;
            o.content_hash = hash;
            o.idempotency_key = key;
            o.timeout = 60;
            try {
                return Json{{"mode", "synced"}, {"result", service->submit_bet(customer_id, text, lines, o)}};
            } catch (const ApiError& e) {
                // Sent, and no answer of the endpoint's own: the server may
                // hold it. The key stays, so the same order sent again is
                // not booked twice.
                const write_outcome::Reading r = write_outcome::read(e, true);
                if (r.fate != write_outcome::Fate::Unknown || !r.may_be_held) throw;
                return Json{{"mode", "unknown"}, {"message", e.message_utf8()}};
            }
        },
        [self, text](Json data) {
            guarded("submit", [&] {
                if (self) self->_on_single_submit_done(data, text);
            });
            guarded("submit end", [&] {
                if (self) self->_end_submission();
            });
        },
        [self](std::exception_ptr error) {
            guarded("submit failure", [&] {
                if (!self) return;
                self->_end_submission();
                // The status line must not keep saying the order is on its way.
                if (self->on_status) self->on_status(QStringLiteral("下单失败，本次提交已结束"));
                // Stays until closed: the clerk must enter it again, whatever notice shows beside it.
                app_message::outcome(self, app_message::ORDER_OUTCOME, QStringLiteral("error"), QStringLiteral("下单失败"),
                                     error_text(error));
            });
        },
        this);
}

void BetTab::_end_submission() {
    _bet_submit_in_progress = false;
    btn_submit->setText(kSubmitText);
    _update_submit_button();
}

void BetTab::_on_single_submit_done(const Json& data, const QString& submitted) {
    if (text_at(data, "mode") == QLatin1String("unknown")) {
        // Neither booked nor refused as far as anyone knows: the text and
        // its key stay for a check and an identical resend.
        if (on_status) on_status(QStringLiteral("下单结果未知，本次提交已结束"));
        // What came back (a page, a cut reply) says nothing to the clerk.
        qWarning("order sent without its endpoint's answer: %s", values::text_or_empty(values::get(data, "message")).c_str());
        app_message::outcome(this, app_message::ORDER_OUTCOME, QStringLiteral("error"), QStringLiteral("下单结果未知"),
                             QStringLiteral("没有收到服务器对这笔下单的答复。订单可能已提交：请先在「记录」页核对；"
                                            "原样再次提交不会重复下单。"));
        return;
    }
    const Json& r = values::get(data, "result");
    const Json result = r.is_object() ? r : Json::object();
    QString mode = text_at(data, "mode");
    if (mode.isEmpty()) mode = QStringLiteral("synced");
    const double total = values::double_or(values::get(result, "total_amount"), 0.0);
    _direct_submit_key.reset();
    const bool unsure = values::truthy_at(data, "unsure");
    const QString said = result.contains("message") ? values::q(values::message_text(result["message"]))
                                                    : QStringLiteral("下单成功");
    // This submit's outcome takes the place of the last one's. One whose
    // save is unsure stays until closed: the clerk must not enter it again.
    if (unsure)
        app_message::outcome(this, app_message::ORDER_OUTCOME, QStringLiteral("warning"), QStringLiteral("下单未确认保存"),
                             said);
    else
        app_message::outcome(this, app_message::ORDER_OUTCOME, QStringLiteral("success"), QStringLiteral("成功"), said,
                             false);
    // Only the submitted order is cleared: text typed or pasted while it was
    // sent stays.
    if (unicode_text::trim(content_text->toPlainText()) == submitted) clear_content();
    _error_prone_dismissed_content.reset();
    if (mode == QLatin1String("local")) {
        _show_pending_recent_immediately(true);
        if (on_status)
            on_status((unsure ? QStringLiteral("下单留在待写入，本地保存未确认 · ¥") : QStringLiteral("下单成功，待写入 · ¥")) +
                      two_places(total));
        try {
            data_cache::cache_invalidate(std::string("tm_risk:"));
        } catch (...) {
        }
        _refresh_risk_monitor_if_visible();
        repository::kick_outbox_after_local_write();
        refresh_recent_bets(true, false, false, {});
    } else {
        try {
            data_cache::cache_invalidate(std::string("tm_risk:"));
        } catch (...) {
        }
        _refresh_risk_monitor_if_visible();
        refresh_recent_bets(true, true, true, {});
        if (on_status) on_status(QStringLiteral("下单成功，总金额¥") + two_places(total));
    }
}
