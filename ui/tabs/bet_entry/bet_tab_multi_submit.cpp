// The bet-entry screen's multi-buyer submission: missing buyers created on
// request, one all-or-nothing batch of per-segment orders written to the
// outbox, else sent in one request, else one request per segment when the
// server has no batch endpoint.
#include "ui/tabs/bet_entry/bet_tab.h"

#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/multi_segment.h"
#include "services/repository.h"
#include "services/unicode_text.h"
#include "services/write_outcome.h"
#include "ui/panels/app_message.h"
#include "ui/rules/task_failure.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"
#include "ui/tabs/review/multi_segment_dialog.h"

#include <QPushButton>
#include <QTextEdit>

#include <map>
#include <set>

using bet_tab::Json;
using namespace bet_tab_support;

namespace {

QString seg_content(const Json& seg) { return text_at(seg, "content"); }
QString seg_name(const Json& seg) { return text_at(seg, "customer_name"); }

// Each name once, first occurrence first.
QStringList missing_names(const Json& multi_data) {
    // Blank names are dropped as well, so ["A", "", "A"] gives just "A". A value that is not an
    // array gives an empty list, which the callers take as no buyer to create and go straight to
    // submitting.
    QStringList out;
    const Json& m = values::get(multi_data, "missing_customers");
    if (!m.is_array()) return out;
    for (const auto& n : m) {
        const QString name = values::q(values::text_or_empty(n));
        if (!name.isEmpty() && !out.contains(name)) out << name;
    }
    return out;
}

// Converts the parsed JSON into the typed form that the dialog's set_segment_data takes. The
// missing names are passed on as they stand, blanks and repeats included, unlike in missing_names.
multi_segment::MultiSegmentResult as_result(const Json& multi_data) {
    multi_segment::MultiSegmentResult r;
    r.has_multi_customers = values::truthy_at(multi_data, "has_multi_customers");
    const Json& segs = values::get(multi_data, "segments");
    if (segs.is_array())
        for (const auto& s : segs) r.segments.push_back(multi_segment::BetSegment::from_json(s));
    QStringList missing;
    const Json& m = values::get(multi_data, "missing_customers");
    if (m.is_array())
        for (const auto& n : m) missing << values::q(values::text_or_empty(n));
    r.missing_customers = missing;
    return r;
}

// What the batch worker takes from the screen, read on the GUI thread.
struct BatchContext {
    // Written into each order as its customer type, while the label below only serves the
    // messages.
    QString type;
    QString label;
    // The customer for segments that carry no name; a segment with a name never falls back to it.
    std::optional<long long> selected;
    std::map<QString, long long> name_ids;  // the segments' names found in the name index
    QString key;                            // idempotency key of a direct send
    // How an earlier send under the key went, its outcome left unknown.
    bool batch_unanswered = false;
    // True when an earlier send under this key went segment by segment and was left unknown, so
    // the resend must take that route again.
    bool by_segments = false;
};

// What the worker learned, gathered in one place and turned to JSON for the GUI thread. Success,
// refusal and unknown can occur together only when segments are sent one by one; the queue and the
// batch request treat all orders as one.
struct Outcome {
    int success_n = 0;
    QStringList fail_msgs;
    double total = 0.0;
    // "local" means the orders went to the outbox and "synced" that they were sent directly. It
    // keeps this default when nothing was sent at all, so success_n has to be read with it.
    QString mode = QStringLiteral("synced");
    // Queued, but whether that is on disk is not known: it may still go.
    bool unsure = false;
    // Indexes (1-based, among segments with text) that were refused.
    std::set<long long> refused;
    // Sent without an answer of the endpoint's own: the server may hold
    // them (the whole batch, or these segments).
    bool unknown = false;
    // Holds the segments of a one-by-one send whose outcome is open. They are kept apart from the
    // refused ones, because an order that may be booked must not be offered for entry again.
    std::set<long long> unknown_segments;
    // The batch went out and no endpoint answered it; or the segments went one by one.
    bool batch_unanswered = false;
    bool by_segments = false;
};

// The two unknown marks are folded into one flag: a single unanswered segment makes the whole
// outcome unknown. Which segment it was reaches the screen only through fail_msgs.
Json outcome_json(const Outcome& o) {
    Json msgs = Json::array();
    for (const QString& m : o.fail_msgs) msgs.push_back(values::s(m));
    Json refused = Json::array();
    for (long long i : o.refused) refused.push_back(i);
    return Json{{"success_n", o.success_n},
                {"fail_msgs", msgs},
                {"total_amount", o.total},
                {"mode", values::s(o.mode)},
                {"unsure", o.unsure},
                {"refused", refused},
                {"unknown", o.unknown || !o.unknown_segments.empty()},
                {"batch_unanswered", o.batch_unanswered},
                {"by_segments", o.by_segments}};
}

// Runs on the worker with copies only. It first checks every segment and builds its order, then
// tries the outbox, then one batch request, then one request per segment. Each later route is
// entered only when the one before it is known not to have taken the orders.
Json submit_batch_worker(const std::shared_ptr<bet_service::BetService>& bets, const Json& multi_data,
                         const Json& segment_results, const BatchContext& ctx) {
    // Preview results are found by the segment's trimmed text, not by position. When two segments
    // have the same text the later result replaces the earlier, and both segments use it.
    std::map<QString, Json> by_text;
    if (segment_results.is_array())
        for (const auto& entry : segment_results) {
            const Json& seg = values::get(entry, "segment");
            if (seg.is_null()) continue;
            const QString key = unicode_text::trim(seg_content(seg));
            if (key.isEmpty()) continue;
            by_text[key] = entry;
        }
    Outcome out;
    Json items = Json::array();
    const Json& segs = values::get(multi_data, "segments");
    long long i = 0;
    if (segs.is_array())
        for (const auto& seg : segs) {
            const QString text = unicode_text::trim(seg_content(seg));
            if (text.isEmpty()) continue;
            // Counts only segments with text, so for "A", blank, "B" the indexes are 1 and 2.
            // Messages, refusals, segment keys and _on_multi_submit_done all rely on this
            // numbering.
            ++i;
            const QString prefix = QStringLiteral("第") + QString::number(i) + QStringLiteral("段: ");
            const QString name = seg_name(seg);
            long long cid = 0;
            // A named segment uses its own customer id, then the id found for its name on the GUI
            // thread. If both fail it is an error, even with a customer selected on screen, since
            // the order would otherwise go to the wrong person. Only a nameless segment takes the
            // selection.
            if (!name.isEmpty()) {
                cid = values::to_int(values::get(seg, "customer_id")).value_or(0);
                if (cid == 0) {
                    auto it = ctx.name_ids.find(name);
                    if (it != ctx.name_ids.end()) cid = it->second;
                }
            } else if (ctx.selected) {
                cid = *ctx.selected;
            }
            if (cid == 0) {
                out.fail_msgs << prefix + (name.isEmpty() ? QStringLiteral("未选择") + ctx.label
                                                          : QStringLiteral("找不到") + ctx.label + u' ' + name);
                continue;
            }
            auto hit = by_text.find(text);
            // Nothing is parsed again here: a segment without a preview result fails, so what is
            // booked is what the clerk was shown.
            if (hit == by_text.end() || !values::get(hit->second, "result").is_object()) {
                out.fail_msgs << prefix + QStringLiteral("缺少预览解析结果，请重新解析");
                continue;
            }
            const Json& result = hit->second["result"];
            const Json& pd = values::get(result, "parsed_data");
            const Json lines = pd.is_array() ? pd : Json::array();
            // A result marked successful but with no parsed lines is refused too, because an order
            // without lines has nothing to book.
            if (!values::truthy_at(result, "success") || lines.empty()) {
                const QString err = text_at(result, "error");
                out.fail_msgs << prefix + (err.isEmpty() ? QStringLiteral("解析失败") : err);
                continue;
            }
            Json item = Json::object();
            // The index travels inside the order, so refusals and segment keys still name the
            // right segment after the checks.
            item["index"] = i;
            item["customer_id"] = cid;
            item["customer_name"] = values::s(name);
            item["customer_type"] = values::s(ctx.type);
            item["bet_content"] = values::s(text);
            item["parsed_data"] = lines;
            item["content_hash"] = values::s(bet_service::BetService::bet_content_hash(text));
            items.push_back(std::move(item));
        }
    // One bad segment stops them all: with three segments and no customer for the second, the
    // other two are neither queued nor sent. success_n stays 0, so the screen reports a failure
    // and leaves the editor's text alone.
    if (items.empty() || !out.fail_msgs.isEmpty()) return outcome_json(out);

    // The outbox gives no server reply to take a total from, so it is summed from the parsed lines
    // for both local outcomes.
    double local_total = 0.0;
    for (const auto& it : items) local_total += BetTab::_parsed_items_total(it["parsed_data"]);
    try {
        // The orders are handed over in a single call, so the outbox takes the batch as a whole.
        // Returning right after it matters: going on to the direct send would book the same orders
        // again.
        repository::enqueue_bet_submit_multi(items);
        out.mode = QStringLiteral("local");
        out.success_n = static_cast<int>(items.size());
        out.total = local_total;
        return outcome_json(out);
    } catch (const local_store::QueuedUnsure&) {
        // Kept in the queue and may go: never called failed, never sent directly.
        out.mode = QStringLiteral("local");
        out.unsure = true;
        out.success_n = static_cast<int>(items.size());
        out.total = local_total;
        return outcome_json(out);
    } catch (...) {
        // Only a queue failure that rules out a queued copy may go on to a direct send. Others are
        // thrown on to the task's failure callback, which ends the submission with a message.
        if (!bet_tab::queue_failure_allows_direct_call(std::current_exception())) throw;
    }
    // Skipped when an earlier send went segment by segment with an open outcome. Those segments
    // were sent under keys of their own, so a batch under the main key would not be recognised as
    // the same orders.
    if (!ctx.by_segments) {
        try {
            bet_service::BatchOptions o;
            // The key stays the same for a resend of the same content, which lets the server
            // recognise a repeated batch.
            o.idempotency_key = ctx.key;
            const Json reply = bets->submit_multi_bets(items, o);
            const long long count = values::to_int(values::get(reply, "count")).value_or(0);
            // A reply whose count is missing or zero still means the batch was accepted, as
            // submit_multi_bets did not throw, so all the orders are counted.
            out.success_n = count != 0 ? static_cast<int>(count) : static_cast<int>(items.size());
            out.total = values::double_or(values::get(reply, "total_amount"), 0.0);
            return outcome_json(out);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            const write_outcome::Reading reading = write_outcome::read(failure, true);
            // No batch endpoint on this server: a 404, 405 or 410 that is not
            // the endpoint's own answer (a route missing, a host's page); the
            // endpoint's own refusal at 404 refuses the batch, as a queued one.
            // A batch that an earlier send may have left on the server waits for
            // its endpoint's answer under its key: its segments under keys of
            // their own would book it twice.
            const bool no_batch_endpoint = write_outcome::no_endpoint(failure) && !ctx.batch_unanswered;
            // Falling out of this branch leads to the one-by-one send below. Every other failure
            // returns here, so segments go separately only when the batch is known not to have
            // reached an endpoint, now or earlier.
            if (!no_batch_endpoint) {
                const QString text = error_text(failure);
                if (write_outcome::unknown_held(reading)) {
                    // What came back (a page, a cut reply) says nothing to the clerk.
                    qWarning("batch sent without its endpoint's answer: %s", qUtf8Printable(text));
                    out.unknown = true;
                    out.batch_unanswered = true;
                } else {
                    // A definite refusal covers the whole batch, so every index is marked refused
                    // and success_n stays 0.
                    out.fail_msgs << QStringLiteral("批量提交失败: ") + text;
                    for (const auto& it : items) out.refused.insert(values::int_or(it["index"], 0));
                }
                return outcome_json(out);
            }
        }
    }
    // Set before the first request, so that an unknown outcome of any segment records the route a
    // resend has to follow.
    out.by_segments = true;
    // A failure does not stop the loop: each segment is sent and judged alone. With three
    // segments, the first may be booked, the second refused and the third unknown, giving
    // success_n 1, refused {2} and unknown_segments {3}.
    for (const auto& it : items) {
        const long long index = values::int_or(it["index"], 0);
        try {
            bet_service::SubmitOptions o;
            // The hash was computed from the same trimmed text that is sent as bet_content, so the
            // two belong together.
            o.content_hash = values::q(values::text_or_empty(it["content_hash"]));
            // One key per segment, from the batch's own.
            o.idempotency_key = ctx.key + u'-' + QString::number(index);
            // The customer id is required here, and a missing one throws into the catch below like
            // any other failure of this segment.
            const Json reply = bets->submit_bet(values::require_int(it["customer_id"], "customer_id"),
                                                values::q(values::text_or_empty(it["bet_content"])),
                                                it["parsed_data"], o);
            ++out.success_n;
            out.total += values::double_or(values::get(reply, "total_amount"), 0.0);
        } catch (...) {
            const std::exception_ptr seg_failure = std::current_exception();
            const QString text = error_text(seg_failure);
            // An unanswered segment goes into unknown_segments and not into refused. Its server
            // text is only logged, while the clerk reads that the result is unknown.
            if (write_outcome::unknown_held(write_outcome::read(seg_failure, true))) {
                qWarning("segment %lld sent without its endpoint's answer: %s", index, qUtf8Printable(text));
                out.fail_msgs << QStringLiteral("第") + QString::number(index) + QStringLiteral("段下单结果未知");
                out.unknown_segments.insert(index);
            } else {
                out.fail_msgs << QStringLiteral("第") + QString::number(index) + QStringLiteral("段提交失败: ") + text;
                out.refused.insert(index);
            }
        }
    }
    return outcome_json(out);
}

}  // namespace

// Builds the dialog once and connects both of its buttons at that moment; a second connection
// would start two submissions from one click.
QWidget* BetTab::_ensure_multi_popup() {
    if (!_multi_popup) {
        auto* dlg = new MultiSegmentDialog(window());
        _multi_popup = dlg;
        connect(dlg, &MultiSegmentDialog::confirm_submit, this,
                [this] { guarded("multi confirm", [&] { _on_multi_confirm_submit(); }); });
        connect(dlg, &MultiSegmentDialog::create_and_submit, this,
                [this] { guarded("multi create", [&] { _on_multi_create_and_submit(); }); });
    }
    return _multi_popup;
}

void BetTab::_show_multi_segment_submit(const Json& multi_data) {
    // Stored before the dialog opens, because its two buttons carry no data: their handlers read
    // the batch back from this field, and the create step writes the new ids into it.
    _pending_multi_segment_data = multi_data;
    // With no missing buyers the dialog is skipped and the batch is submitted at once.
    if (missing_names(multi_data).isEmpty()) {
        _submit_multi_segments(multi_data);
        return;
    }
    auto* dlg = static_cast<MultiSegmentDialog*>(_ensure_multi_popup());
    dlg->set_segment_data(as_result(multi_data), _type_label());
    dlg->show_centered(window());
}

void BetTab::_on_multi_confirm_submit() {
    // The dialog may signal after the batch was dropped, so an absent or empty one ends the click
    // quietly.
    if (!_pending_multi_segment_data || !values::truthy(*_pending_multi_segment_data)) return;
    if (_multi_popup) _multi_popup->hide();
    _submit_multi_segments(*_pending_multi_segment_data);
}

void BetTab::_on_multi_create_and_submit() {
    if (!_pending_multi_segment_data || !values::truthy(*_pending_multi_segment_data)) return;
    const QStringList names = missing_names(*_pending_multi_segment_data);
    // Nothing is left to create, for example after an earlier click made every buyer, so this
    // becomes a plain submission.
    if (names.isEmpty()) {
        _on_multi_confirm_submit();
        return;
    }
    auto* dlg = static_cast<MultiSegmentDialog*>(_multi_popup.data());
    // A second click while the buyers are being created would create them twice.
    if (!_multi_create.begin(dlg ? dlg->_btn_create : nullptr)) return;
    const QString label = _type_label();
    // Type and label are read now and captured, so that a change of type on screen during the
    // creation does not alter which kind of customer is made or reported.
    const QString type = _customer_type();
    if (on_status) on_status(QStringLiteral("正在创建") + label + QStringLiteral("..."));
    auto service = _customers;
    QPointer<BetTab> self(this);
    // Carries a partial success and a failure together. Throwing from the worker instead would
    // lose the list of buyers already made.
    struct Created {
        Json reply;
        std::exception_ptr failure;  // the creation that stopped the rest
    };
    api_worker::run_api_task(
        [service, names, type]() -> Created {
            // Keeps what was created before a failure: those buyers are not
            // created a second time on the next click.
            Json created = Json::array();
            // Buyers are created one after another and the first failure ends the loop. With A, B
            // and C and a failure at B, the reply lists A as created, holds B's error, and C was
            // never tried.
            for (const QString& name : names) {
                try {
                    const Json record = service->create_customer(name, QString(), type);
                    created.push_back(Json{{"name", values::s(name)}, {"id", row_id(record)}});
                } catch (...) {
                    return {Json{{"created", created}, {"error", values::s(error_text(std::current_exception()))}},
                            std::current_exception()};
                }
            }
            return {Json{{"created", created}}, {}};
        },
        [self, label, type](Created out) {
            // Ends the creation before any test of the reply, so that each path below, including
            // the early returns, lets the clerk click again.
            if (self) self->_multi_create.end();
            guarded("multi create done", [&] {
                Json& reply = out.reply;
                // The batch may have been dropped while the buyers were being created; then there
                // is nothing to fill in or submit.
                if (!self || !self->_pending_multi_segment_data) return;
                BetTab& t = *self;
                // A reference into the pending batch, not a copy: the ids set below must still be
                // there on the next click if part of the creation failed.
                Json& data = *t._pending_multi_segment_data;
                QStringList done;
                for (const auto& c : reply["created"]) {
                    const QString name = values::q(values::text_or_empty(c["name"]));
                    const long long id = values::int_or(c["id"], 0);
                    done << name;
                    // Puts the new buyer into the name index at once, without waiting for the list
                    // refresh further down.
                    t._store_customer_name(name, std::make_shared<Json>(Json{
                                                     {"id", id}, {"name", values::s(name)}, {"customer_type", values::s(type)}}));
                    if (data["segments"].is_array())
                        for (auto& seg : data["segments"])
                            if (seg_name(seg) == name) {
                                seg["customer_id"] = id;
                                seg["customer_found"] = true;
                            }
                }
                Json left = Json::array();
                for (const QString& n : missing_names(data))
                    if (!done.contains(n)) left.push_back(values::s(n));
                // Only names not yet created remain, so a retry after A was made and B failed asks
                // for B and C alone.
                data["missing_customers"] = left;
                // Runs after a partial success too, since the buyers made before the failure exist
                // and the lists have to show them.
                if (!done.isEmpty()) {
                    t.refresh_customers(true, {});
                    t._notify_customers_changed();
                }
                // On failure the dialog is given the updated batch, with the shorter list of
                // missing names, and nothing is submitted.
                if (reply.contains("error")) {
                    if (t._multi_popup)
                        static_cast<MultiSegmentDialog*>(t._multi_popup.data())->set_segment_data(as_result(data), label);
                    // One whose answer was lost may be made: it stays until read, the
                    // list is read again, and the next click sends it as it was (made once).
                    if (out.failure)
                        t._show_customer_write_failure(task_failure::direct_write_failure(
                            out.failure, QStringLiteral("创建") + label + QStringLiteral("失败"), QStringLiteral("添加客户"),
                            QStringLiteral("客户可能已添加")));
                    else
                        app_message::error(&t, QStringLiteral("创建") + label + QStringLiteral("失败"),
                                           values::q(values::text_or_empty(reply["error"])));
                    return;
                }
                if (t._multi_popup) t._multi_popup->hide();
                // Reached only when every missing buyer now has an id, so the segments carry their
                // customers into the submission.
                t._submit_multi_segments(data);
            });
        },
        [self, label](std::exception_ptr error) {
            // This callback also has to end the creation, or the create button's next click would
            // be turned away by begin.
            if (self) self->_multi_create.end();
            guarded("multi create failure", [&] {
                if (self) app_message::error(self, QStringLiteral("创建") + label + QStringLiteral("失败"), error_text(error));
            });
        },
        this);
}

void BetTab::_submit_multi_segments(const Json& multi_data) {
    // One batch at a time: a second one would carry another key and book the orders twice.
    if (_bet_submit_in_progress) return;
    // The editor's text is kept from this moment and passed along to the end, where it decides
    // whether the editor may be cleared.
    const QString content = unicode_text::trim(content_text->toPlainText());
    // The segments come from the last parse, so an editor that no longer matches it stops the
    // submission before anything is marked as running.
    if (!_assert_content_matches_last_parse(content)) return;
    bool any = false;
    const Json& segs = values::get(multi_data, "segments");
    if (segs.is_array())
        for (const auto& s : segs) any = any || !unicode_text::trim(seg_content(s)).isEmpty();
    if (!any) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("没有有效的分段可以提交"));
        return;
    }
    const Json results = _multi_segment_results.is_array() ? _multi_segment_results : Json::array();

    BatchContext ctx;
    ctx.type = _customer_type();
    ctx.label = _type_label();
    ctx.selected = selected_customer_id;
    // The fingerprint describes what would be booked: the type, then each segment's name, customer
    // id and content hash, in order. Two segments give three lines. Changing any of these gives
    // another fingerprint, while an untouched batch gives the same one and so can keep its key.
    QString fingerprint = ctx.type;
    if (segs.is_array())
        for (const auto& s : segs) {
            const QString name = seg_name(s);
            // Names are looked up here because the index belongs to the GUI thread; the worker
            // sees only the resulting map. A repeated name is looked up once, and one not found is
            // left out, which the worker reports.
            if (!name.isEmpty() && !ctx.name_ids.count(name))
                if (auto found = _find_customer_by_name(name))
                    ctx.name_ids[name] = row_id(*found);
            fingerprint += u'\n' + name + u'\t' + values::qtext_form(values::get(s, "customer_id")) + u'\t' +
                           bet_service::BetService::bet_content_hash(seg_content(s));
        }
    // Must come before the next two lines, which read how the previous send went from the record
    // held in _direct_submit_key.
    ctx.key = _direct_key_for(fingerprint);
    ctx.batch_unanswered = _direct_submit_key->batch_unanswered;
    ctx.by_segments = _direct_submit_key->by_segments;

    // Set only after the last early return, as _end_submission is called from the task's callbacks
    // alone. A return placed after this point would leave the screen locked in its submitting
    // state.
    _bet_submit_in_progress = true;
    btn_submit->setText(QStringLiteral("提交中..."));
    _update_submit_button();
    if (on_status) on_status(QStringLiteral("正在批量提交多段下单..."));

    auto service = bets;
    QPointer<BetTab> self(this);
    // The worker gets copies of the batch, the preview results and the context, so edits made on
    // screen meanwhile cannot change what is sent.
    api_worker::run_api_task(
        [service, multi_data, results, ctx] { return submit_batch_worker(service, multi_data, results, ctx); },
        [self, multi_data, content, key = ctx.key](Json outcome) {
            guarded("multi submit", [&] {
                if (!self) return;
                // The same text sent again goes the way this send went.
                if (values::truthy_at(outcome, "unknown") && self->_direct_submit_key &&
                    self->_direct_submit_key->key == key) {
                    self->_direct_submit_key->batch_unanswered = values::truthy_at(outcome, "batch_unanswered");
                    self->_direct_submit_key->by_segments = values::truthy_at(outcome, "by_segments");
                }
                // Runs before _end_submission, so the key and the editor are settled before
                // another submission can start.
                self->_on_multi_submit_done(outcome, multi_data, content);
            });
            guarded("multi submit end", [&] {
                if (self) self->_end_submission();
            });
        },
        [self](std::exception_ptr error) {
            guarded("multi submit failure", [&] {
                if (!self) return;
                // Reached when the worker threw, for example on a queue failure that forbids a
                // direct send. The submission is ended first, so the button works again whatever
                // the messages below do.
                self->_end_submission();
                // The status line must not keep saying the batch is on its way.
                if (self->on_status) self->on_status(QStringLiteral("多段下单失败，本次提交已结束"));
                // Stays until closed, as a one-buyer order's failure.
                app_message::outcome(self, app_message::ORDER_OUTCOME, QStringLiteral("error"), QStringLiteral("多段下单失败"),
                                     error_text(error));
            });
        },
        this);
}

void BetTab::_on_multi_submit_done(const Json& outcome, const Json& multi_data, const QString& submitted) {
    const int n = static_cast<int>(values::int_or(values::get(outcome, "success_n"), 0));
    QStringList msgs;
    if (outcome["fail_msgs"].is_array())
        for (const auto& m : outcome["fail_msgs"]) msgs << values::q(values::text_or_empty(m));
    const double total = values::double_or(values::get(outcome, "total_amount"), 0.0);
    QString mode = text_at(outcome, "mode");
    if (mode.isEmpty()) mode = QStringLiteral("synced");
    const QString amount = two_places(total);

    // Tested before the success count, because a one-by-one send can have booked some segments and
    // left others open. Taking the success path would drop the key and clear text that is still
    // needed for a resend.
    if (values::truthy_at(outcome, "unknown")) {
        // Some of it may be booked with no answer saying so: the text and its
        // key stay, so the same text sent again books nothing twice.
        if (on_status) on_status(QStringLiteral("多段下单结果未知，本次提交已结束"));
        QString text = QStringLiteral("没有收到服务器对这笔多段下单的答复。订单可能已提交：请先在「记录」页核对；"
                                      "原样再次提交不会重复下单。");
        if (n > 0) text += QStringLiteral("\n已提交 %1 段，总金额 ¥").arg(n) + amount;
        for (const QString& m : msgs) text += u'\n' + m;
        // Segments that were confirmed already change the risk figures and the recent list, so
        // both are refreshed although the overall outcome is open.
        if (n > 0) {
            try {
                // The cached risk figures are dropped before the monitor refreshes, which would
                // otherwise show them from before these orders. A failure to drop them does not
                // stop the refresh.
                data_cache::cache_invalidate(std::string("tm_risk:"));
            } catch (...) {
            }
            _refresh_risk_monitor_if_visible();
            refresh_recent_bets(true, true, true, {});
        }
        app_message::outcome(this, app_message::ORDER_OUTCOME, QStringLiteral("error"), QStringLiteral("多段下单结果未知"),
                             text);
        return;
    }

    if (n > 0) {
        // The batch is settled, so its key is given up: the same text entered again from here on
        // is a new order and needs a new key.
        _direct_submit_key.reset();
        // What was refused stays in the editor as the message had it; the
        // rest is booked and leaves it.
        QStringList kept;
        std::set<long long> refused;
        for (const auto& i : values::get(outcome, "refused")) refused.insert(values::int_or(i, 0));
        // Repeats the worker's numbering, trimming and skipping blank segments in the same way. If
        // the two counts differed, the wrong segment would be put back in the editor.
        long long i = 0;
        for (const auto& seg : values::get(multi_data, "segments")) {
            const QString text = unicode_text::trim(seg_content(seg));
            if (text.isEmpty()) continue;
            // The counter moves for every segment with text, refused or not. With refused {2} and
            // the segments "A", blank, "B", A is number 1 and leaves, while B is number 2 and is
            // kept.
            if (!refused.count(++i)) continue;
            const QString name = seg_name(seg);
            // A kept segment is written back as its name, a colon and the text on the next line,
            // so it still belongs to its customer when parsed again.
            kept << (name.isEmpty() ? text : name + QStringLiteral("：\n") + text);
        }
        // Only an editor that still holds the submitted text is cleared. Anything typed while the
        // batch was on its way stays, and the refused segments are then not written back.
        if (unicode_text::trim(content_text->toPlainText()) == submitted) {
            clear_content();
            if (!kept.isEmpty()) content_text->setPlainText(kept.join(QStringLiteral("\n\n")));
        }
        _error_prone_dismissed_content.reset();
        QString tip;
        if (mode == QLatin1String("local")) {
            // Queued orders are put into the recent list straight away, as the server does not
            // have them yet.
            _show_pending_recent_immediately(true);
            tip = values::truthy_at(outcome, "unsure")
                      ? QStringLiteral("%1 段留在待写入，本地保存未确认 · ¥").arg(n) + amount
                      : QStringLiteral("成功提交 ") + QString::number(n) + QStringLiteral(" 段，待写入 · ¥") + amount;
            // The outbox is started only after the orders are queued and the cache is dropped. If
            // a step throws, the monitor is refreshed from the catch, and the orders remain
            // queued.
            try {
                data_cache::cache_invalidate(std::string("tm_risk:"));
                _refresh_risk_monitor_if_visible();
                repository::kick_outbox_after_local_write();
            } catch (...) {
                _refresh_risk_monitor_if_visible();
            }
            refresh_recent_bets(true, false, false, {});
        } else {
            tip = QStringLiteral("成功提交 ") + QString::number(n) + QStringLiteral(" 段，总金额 ¥") + amount;
            try {
                data_cache::cache_invalidate(std::string("tm_risk:"));
            } catch (...) {
            }
            _refresh_risk_monitor_if_visible();
            refresh_recent_bets(true, true, true, {});
        }
        // Every refusal is named: its text is still in the editor.
        if (!msgs.isEmpty()) tip += u'\n' + msgs.join(u'\n');
        // Unsure, it stays until closed: the clerk must not enter it again.
        if (values::truthy_at(outcome, "unsure"))
            app_message::outcome(this, app_message::ORDER_OUTCOME, QStringLiteral("warning"),
                                 QStringLiteral("多段下单未确认保存"),
                                 QString::fromUtf8(local_store::kMsgMaybeQueued) + u'\n' + tip);
        else
            app_message::outcome(this, app_message::ORDER_OUTCOME, QStringLiteral("success"), QStringLiteral("多段下单"),
                                 tip, false);
        // The status line gets the same text as the message, with line breaks turned into
        // semicolons to fit on one line.
        if (on_status) {
            QString status = tip;
            status.replace(u'\n', QStringLiteral("；"));
            on_status(status);
        }
    } else {
        // Nothing was booked: the submission ended all the same.
        if (on_status) on_status(QStringLiteral("多段下单失败，本次提交已结束"));
        // Only the first problem is shown when nothing was booked. The editor and the key are left
        // as they are, so the clerk can correct the text and submit again.
        if (!msgs.isEmpty())
            app_message::outcome(this, app_message::ORDER_OUTCOME, QStringLiteral("error"), QStringLiteral("多段下单失败"),
                                 msgs.first());
    }
}
