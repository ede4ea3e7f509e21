// Input and parsing of the bet-entry screen: the parse cycle (debounce,
// generations, the background task, the busy count), the single- and
// multi-buyer results with their preview and progress, the error line with
// the busy prompt and the editor's marks, the error-prone review gate, and
// the keyword lists with the customer-name index.
//
// Workers never reach the screen: what they read is in `_shared`
// (bet_parse_shared.h), which the tasks own together with the screen.
#include "ui/tabs/bet_entry/bet_tab.h"

#include "app/api_env.h"
#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_content_check.h"
#include "services/bet_keywords.h"
#include "services/bet_service.h"
#include "services/multi_segment.h"
#include "services/reply_bounds.h"
#include "services/reply_reader.h"
#include "services/safe_error.h"
#include "services/unicode_text.h"
#include "ui/rules/elided_text.h"
#include "ui/rules/free_on_worker.h"
#include "ui/panels/app_message.h"
#include "ui/tabs/bet_entry/bet_preview_html.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"
#include "ui/tabs/review/error_prone_review_dialog.h"
#include "ui/look/text_highlight.h"
#include "ui/widgets/loading_spinner.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <algorithm>

using bet_tab::Json;
using bet_tab_support::guarded;
using bet_tab_support::two_places;
using bet_parse_shared::ParseShared;

namespace {

// Stands in for the buyer name in the preview when `selected_customer_name` is empty; it is
// display text and is never stored as a selection here.
const QString UNSELECTED = QStringLiteral("未选择买家");
const QString EMPTY_SEGMENT_TEXT =
    QStringLiteral("该分段正文为空（拆段时可能被内容忽略词截断，请检查「合数单」等属性别名）");
const QString NO_LINES_TEXT = QStringLiteral("该分段未能解析出有效下单明细");
const QString MULTI_FAILED_TEXT = QStringLiteral("多段内容解析失败，请检查格式");
const QString PARSING_MESSAGE = QStringLiteral("正在解析，请稍候…");
// Where the parse worker puts the deduplicated hints of a single parse's lines.
constexpr const char* ISSUE_HINTS_KEY = "_issue_hints";

// The hints of a parse result: as its worker read them, else read now.
std::vector<bet_content_check::ParseIssueHint> issue_hints_of(const Json& result, const Json& formatted) {
    // An array that is present but empty counts as read, so a large result without hints is not
    // walked a second time. A result handed in through _apply_parse_result may lack the key, and
    // then the display lines are read here.
    const Json& read = values::get(result, ISSUE_HINTS_KEY);
    if (!read.is_array()) return bet_content_check::collect_deduped_parse_issue_hints(formatted);
    std::vector<bet_content_check::ParseIssueHint> out;
    for (const Json& h : read)
        out.push_back({values::q(values::text_or_empty(values::get(h, "kind"))), values::q(values::text_or_empty(values::get(h, "text")))});
    return out;
}

// The list under `key` of `result`, moved out (an empty list when none).
Json take_list(Json& result, const char* key) {
    // A non-object gives an empty list instead of a throw. After a successful take the key is
    // still in `result` but its list has been moved away, so a caller must read whatever it needs
    // from that list beforehand.
    if (!result.is_object()) return Json::array();
    auto it = result.find(key);
    if (it == result.end() || !it->is_array()) return Json::array();
    return std::move(*it);
}

QString trim(const QString& s) { return unicode_text::trim(s); }

QString text_of(const Json& v) { return values::q(values::message_text(v)); }

// Returns `v` itself when it is an array, so the reference lives no longer than `v`. Anything else
// maps to one static empty array, which lets callers loop over a missing or null member without a
// test.
const Json& list_or_empty(const Json& v) {
    static const Json empty = Json::array();
    return v.is_array() ? v : empty;
}

Json strings_json(const QStringList& list) {
    Json out = Json::array();
    for (const QString& s : list) out.push_back(values::s(s));
    return out;
}

QStringList strings_of(const Json& v) {
    QStringList out;
    for (const Json& item : list_or_empty(v)) out << text_of(item);
    return out;
}

// A server text on the error line or in a notice: what a cell shows of it.
QString shown_text(const QString& text) { return reply_bounds::cut_text(text, reply_bounds::CELL_CHARS); }

// The display lines the editor's digit marks read: those naming a digit
// ("数字串 … 长度为奇数", "数字 … 无效"). Only they are made texts: a result
// may hold 100,000 lines.
QStringList digit_warning_lines(const Json& formatted) {
    // The search runs on the UTF-8 bytes of the stored string, so a line without the word is
    // dropped before any QString is made for it. Items that are not strings skip this test and are
    // turned into text.
    static const std::string digit = "数字";
    QStringList out;
    for (const Json& item : list_or_empty(formatted)) {
        if (item.is_string() && item.get_ref<const std::string&>().find(digit) == std::string::npos) continue;
        out << text_of(item);
    }
    return out;
}

// The first six joined by " | ", then " ...共N处" when there are more.
QString join_limited(const QStringList& items) {
    // The closing count is the whole number, not the remainder: eight items give the first six,
    // then " ...共8处". With exactly six items no count is added.
    QStringList first;
    for (const QString& item : items.mid(0, 6)) first << shown_text(item);
    QString out = first.join(QStringLiteral(" | "));
    if (items.size() > 6) out += QStringLiteral(" ...共") + QString::number(items.size()) + QStringLiteral("处");
    return out;
}

// Puts the segment result into the JSON form that the parse payload carries and that ends up in
// `_multi_segment_data`. An unset `missing_customers` becomes null and a set but empty one becomes
// [], so a reader can still tell the two apart.
Json multi_data_json(const multi_segment::MultiSegmentResult& result) {
    Json data = Json::object();
    data["has_multi_customers"] = result.has_multi_customers;
    data["segments"] = bet_tab::segments_as_records(result);
    if (result.missing_customers)
        data["missing_customers"] = strings_json(*result.missing_customers);
    else
        data["missing_customers"] = nullptr;
    return data;
}

// Reads back the records that _compute_multi_parse writes under "results". Entries that are not
// objects are skipped, so a position in the output need not equal the position in the input; a
// record without a segment object keeps a default segment.
std::vector<bet_content_check::SegmentResult> segment_results_of(const Json& entries) {
    std::vector<bet_content_check::SegmentResult> out;
    for (const Json& e : list_or_empty(entries)) {
        if (!e.is_object()) continue;
        bet_content_check::SegmentResult sr;
        const Json& seg = values::get(e, "segment");
        if (seg.is_object()) sr.segment = multi_segment::BetSegment::from_json(seg);
        sr.result = values::get(e, "result");
        sr.results = values::get(e, "formatted_results");
        sr.parsed_data = values::get(e, "parsed_data");
        sr.error_segments = values::get(e, "error_segments");
        out.push_back(std::move(sr));
    }
    return out;
}

// Calls the finishing step of a parse once, also when applying its result
// fails half way: a count left behind keeps the heartbeat paused for good.
class FinishOnce {
public:
    FinishOnce(BetTab* tab, long long gen) : tab_(tab), gen_(gen) {}
    ~FinishOnce() {
        // This path runs when the result handler leaves by an exception before finish(). A
        // destructor that lets another exception out ends the program, so the call goes through
        // `guarded`.
        if (!done_) guarded("finish parse", [&] { tab_->_maybe_finish_parsing(gen_); });
    }
    void finish() {
        if (done_) return;
        // Set before the call, not after it: if the finishing step throws, the destructor must not
        // run it again and lower the busy count twice for one parse.
        done_ = true;
        tab_->_maybe_finish_parsing(gen_);
    }

private:
    BetTab* tab_;
    long long gen_;
    bool done_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// shared state

long long BetTab::_parse_generation() const { return _shared->generation.load(); }

// The caller shares ownership of the config, so what it holds stays valid even when the shared
// state takes over newer lists in the meantime.
std::shared_ptr<const bet_keywords::BetKeywordsConfig> BetTab::_bet_keywords() const {
    return _shared->keywords().config;
}

QString BetTab::_keywords_revision() const { return _shared->keywords().revision; }

bet_parse_shared::NameIndexPtr BetTab::_customer_name_map() const { return _shared->names(); }

// ---------------------------------------------------------------------------
// parse cycle

bool BetTab::_key_edits_content_manually(const QKeyEvent* event) {
    // Tested before the text, because a Ctrl combination can carry a control character as its text
    // and would otherwise pass for typing. A paste by Ctrl+V therefore does not count as a manual
    // edit.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    if (!event->text().isEmpty()) return true;
    // These keys change the content even when the event brings no text. Arrows, function keys and
    // the like fall through to false.
    switch (event->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        default:
            return false;
    }
}

// Marks the next content change as typed, which makes _on_content_changed wait for the debounce
// timer. The mark lives for one turn of the event loop: if the key changed nothing, the zero timer
// takes it back, so a later paste is not delayed by it. The token keeps an older timer from
// clearing a newer mark: after two arms the first timer holds 1, sees 2 and does nothing.
void BetTab::_arm_parse_debounce() {
    _debounce_next_parse = true;
    const long long token = ++_debounce_arm_token;
    QPointer<BetTab> self(this);
    QTimer::singleShot(0, this, [self, token] {
        if (self && self->_debounce_arm_token == token && self->_debounce_next_parse) self->_debounce_next_parse = false;
    });
}

void BetTab::_on_content_changed() {
    // Taken and cleared ahead of the early returns, so the mark serves one change signal and is
    // not carried over to a later one.
    const bool debounce = _debounce_next_parse;
    _debounce_next_parse = false;
    // QTextEdit also reports a change when formatting is applied. Without this test, painting the
    // error marks would raise the generation and start another parse, which paints marks again.
    if (_suppress_content_changed) return;
    const QString content = trim(content_text->toPlainText());
    if (content.isEmpty()) {
        _parse_timer->stop();
        _parse_immediate_timer->stop();
        // Raising the generation turns a parse still running into a stale one. Without it, its
        // result would fill the preview again after the editor has been emptied.
        ++_shared->generation;
        _bet_content_parsing = false;
        _stop_parse_progress_updates();
        _clear_preview();
        return;
    }
    // A dismissal holds for one exact text. As soon as the trimmed content differs, it is
    // forgotten and that text may prompt again.
    if (content != _error_prone_dismissed_content.value_or(QString())) _error_prone_dismissed_content.reset();
    // While an earlier multi-buyer result is still active, this makes _has_parse_errors report
    // true until the new parse has decided the matter. For a single-buyer result the flag has no
    // effect there.
    _multi_review_pending = true;
    ++_shared->generation;
    _set_parse_error(QString());
    // Typing a character and deleting it again leads back to the parsed text, so its marks are put
    // back from the kept fragments and lines. For other text the old marks would sit on the wrong
    // words. A new parse is requested in both cases.
    if (content == _last_parsed_content && !_is_multi_customer_active)
        _reapply_content_error_highlights_for_current_text();
    else
        _clear_content_error_highlights_sync();
    _bet_content_parsing = true;
    _update_submit_button();
    _request_content_parse(debounce);
}

// Starting one timer stops the other, so one edit does not lead to two parses. Starting a timer
// that is already running restarts its interval, which is how continued typing keeps pushing the
// debounced parse back.
void BetTab::_request_content_parse(bool debounce) {
    if (debounce) {
        _parse_immediate_timer->stop();
        _parse_timer->start();
    } else {
        _parse_timer->stop();
        _parse_immediate_timer->start();
    }
}

// Starts a parse of the text as it stands and tags it with the current generation. It does not
// raise the generation itself: edits and keyword changes do that before they lead here, and a
// retry runs under the generation it already had.
void BetTab::do_parse() {
    // Callers such as the retry prompt and the resolved pop-up come here directly, so an immediate
    // parse already queued for this text is taken back.
    _parse_immediate_timer->stop();
    const long long parse_gen = _parse_generation();
    const QString content = trim(content_text->toPlainText());
    if (content.isEmpty()) {
        _clear_preview();
        return;
    }
    _select_multi_customer_before_parse(content);
    // An early check that spares starting the worker. It gives 0 when no parser is at hand or the
    // parser throws, so the worker checks the limit again on its own count.
    const int count = _count_multi_segments(content);
    if (count > bet_service::MULTI_SEGMENT_BATCH_MAX) {
        _stop_parse_progress_updates();
        _bet_content_parsing = false;
        // This return comes before _notify_parse_busy_start, so no finishing call is owed. The
        // limit itself is still allowed: with a limit of N, N segments go on and N + 1 stop here.
        _show_multi_segment_over_limit(count);
        return;
    }
    _error_prone_dismissed_content.reset();
    _stop_parse_progress_updates();
    _bet_content_parsing = true;
    // Raises the busy count by one. Exactly one of the two callbacks below lowers it again,
    // through FinishOnce after a result or through _on_parse_worker_failed after an exception,
    // also when the parse has become stale.
    _notify_parse_busy_start();
    _update_submit_button();
    if (on_status) on_status(QStringLiteral("解析中..."));
    const QString display_name = selected_customer_name.isEmpty() ? UNSELECTED : selected_customer_name;
    auto shared = _shared;
    // The parse counts as cancelled once the generation moves on. The check reads shared state
    // that the lambda co-owns, so it still works after the tab has been destroyed.
    auto is_cancelled = [shared, parse_gen] { return shared->generation.load() != parse_gen; };
    QPointer<BetTab> self(this);
    struct Parsed {
        Json payload;
        std::shared_ptr<PreparedPreview> preview;
    };
    api_worker::run_api_task(
        [shared, parse_gen, content, display_name, is_cancelled, font = QApplication::font(),
         gui = QThread::currentThread()]() -> Parsed {
            Parsed out{_parse_worker_task(shared, parse_gen, content, display_name, is_cancelled), nullptr};
            // The HTML is laid into a document while still on the worker. The font and the target
            // thread were captured in the closure on the GUI thread, so the worker does not ask
            // the application for them.
            out.preview = _prepare_preview(out.payload, font, gui);
            return out;
        },
        [self](Parsed parsed) {
            if (!self) return;
            // Parked in a member because _set_preview_html, several calls further down, is the one
            // that uses it.
            self->_prepared_preview = std::move(parsed.preview);
            guarded("parse result", [&] { self->_on_parse_worker_done(parsed.payload); });
            // Only this result's page may take it.
            if (self) self->_prepared_preview.reset();
        },
        [self, parse_gen](std::exception_ptr error) {
            if (!self) return;
            guarded("parse failure", [&] { self->_on_parse_worker_failed(error, parse_gen); });
        },
        this);
}

// Even a cancelled parse reports its generation, since _on_parse_worker_done needs it to lower the
// busy count and to decide whether the tab still waits for a newer parse.
Json BetTab::_cancelled_parse_payload(long long parse_gen, const QString& content) {
    return Json{{"cancelled", true}, {"parse_gen", parse_gen}, {"content", values::s(content)}};
}

// Runs without the tab and returns one of three payloads: cancelled, "multi" or "single".
// Cancellation is looked at between the steps, so a parse overtaken by an edit stops at the next
// boundary instead of sending its request. Exceptions not caught here reach the failure callback
// of do_parse.
Json BetTab::_parse_worker_task(const std::shared_ptr<ParseShared>& shared, long long parse_gen, const QString& content,
                                const QString& display_name, const std::function<bool()>& is_cancelled) {
    (void)display_name;
    if (is_cancelled()) return _cancelled_parse_payload(parse_gen, content);
    // The argument is the network permission, as in _ensure_keywords_fresh: with false, this step
    // does not ask for a fetch before the parse goes on.
    shared->ensure_keywords_off_gui(false);
    if (is_cancelled()) return _cancelled_parse_payload(parse_gen, content);
    std::optional<multi_segment::MultiSegmentResult> multi;
    // Without a parser `multi` stays empty, and the content goes to the server as a single-buyer
    // text.
    if (auto parser = shared->parser_off_gui()) multi = parser->handle(content);
    if (is_cancelled()) return _cancelled_parse_payload(parse_gen, content);
    if (multi && multi->has_multi_customers) {
        const int count = static_cast<int>(multi->segments.size());
        if (count > bet_service::MULTI_SEGMENT_BATCH_MAX) {
            // An over-limit payload carries just the flag and the count.
            // _apply_multi_parse_payload looks at the flag before the other keys, none of which
            // are present.
            return Json{{"kind", "multi"},
                        {"parse_gen", parse_gen},
                        {"content", values::s(content)},
                        {"multi_payload", Json{{"over_limit", true}, {"stats", Json{{"segments", count}}}}}};
        }
        Json multi_payload = _compute_multi_parse(shared, content, multi_data_json(*multi), parse_gen, is_cancelled);
        // The inner step may have stopped by itself and returned a cancelled payload, so its own
        // flag is tested as well as the generation. Otherwise the payload would be wrapped as a
        // normal "multi" result.
        if (values::truthy(values::get(multi_payload, "cancelled")) || is_cancelled())
            return _cancelled_parse_payload(parse_gen, content);
        return Json{{"kind", "multi"},
                    {"parse_gen", parse_gen},
                    {"content", values::s(content)},
                    {"multi_payload", std::move(multi_payload)}};
    }
    if (is_cancelled()) return _cancelled_parse_payload(parse_gen, content);
    Json result;
    try {
        result = shared->bets->parse_bet(content);
    } catch (const ApiError& e) {
        // The error becomes an ordinary failed result, so it is shown by the same branch of
        // _take_parse_result as a refusal in the server's reply. ApiErrors from the other steps
        // are not caught here and go to _on_parse_worker_failed.
        result = Json{{"success", false}, {"error", e.message_utf8()}};
        // A reply that could not be read applies nothing and may be asked again.
        if (reply_reader::is_unreadable(e)) result["retryable"] = true;
    }
    if (is_cancelled()) return _cancelled_parse_payload(parse_gen, content);
    // The hints are read here: a reply of 100,000 lines is walked off the window's thread.
    if (result.is_object()) {
        Json hints = Json::array();
        for (const auto& hint :
             bet_content_check::collect_deduped_parse_issue_hints(list_or_empty(values::get(result, "formatted_results"))))
            hints.push_back({{"kind", values::s(hint.kind)}, {"text", values::s(hint.text)}});
        result[ISSUE_HINTS_KEY] = std::move(hints);
    }
    return Json{{"kind", "single"}, {"parse_gen", parse_gen}, {"content", values::s(content)}, {"result", std::move(result)}};
}

// Applies one finished parse on the GUI side. Single-buyer lines are moved out of `payload`, which
// is why it is not const; a multi-buyer payload is read in place and left intact.
void BetTab::_on_parse_worker_done(Json& payload) {
    // The exchange takes the flag once. New keyword lists can change what counts as a problem, so
    // a text dismissed under the old lists may prompt again. This also happens when the result
    // itself turns out to be stale.
    if (_shared->keywords_changed_off_gui.exchange(false)) _error_prone_dismissed_content.reset();
    _stop_parse_progress_updates();
    const long long parse_gen = values::to_int(values::get(payload, "parse_gen")).value_or(0);
    // Created before the first return, so each way out of this method, an exception included,
    // lowers the busy count once.
    FinishOnce finishing(this, parse_gen);
    // A stale result changes neither the preview nor the error line, but it still has to give back
    // its share of the busy count.
    if (values::truthy(values::get(payload, "cancelled")) || _parse_result_is_stale(parse_gen)) {
        finishing.finish();
        return;
    }
    const QString content = text_of(values::get(payload, "content"));
    if (_on_parse_result_for_tests) _on_parse_result_for_tests(payload);
    if (values::get(payload, "kind") == "multi") {
        static const Json none = Json::object();
        // Read in place: the payload holds every buyer's lines.
        const Json& mp = values::get(payload, "multi_payload");
        const Json& multi_payload = mp.is_object() ? mp : none;
        if (values::truthy(values::get(multi_payload, "cancelled"))) {
            finishing.finish();
            return;
        }
        _apply_multi_parse_payload(content, multi_payload, parse_gen);
    } else {
        // Taken from the payload, not copied: a result may hold 100,000 lines.
        Json result = Json::object();
        if (payload.is_object())
            if (auto r = payload.find("result"); r != payload.end() && r->is_object()) result = std::move(*r);
        if (values::truthy(values::get(result, "success"))) {
            // Multi-buyer state is left before the result is applied. While
            // `_is_multi_customer_active` is set, _apply_content_error_highlights removes the
            // marks instead of painting them, and the hint notice is not shown.
            _is_multi_customer_active = false;
            _multi_segment_data.reset();
            _multi_segment_results = Json::array();
            _last_multi_error_segments.clear();
            _multi_review_pending = false;
            _take_parse_result(result, parse_gen, content);
            _last_parsed_content = content;
        } else {
            _take_parse_result(result, parse_gen, content);
        }
    }
    if (!content.isEmpty() && _is_multi_customer_active && _multi_review_pending) _prompt_multi_review_dialog(content);
    finishing.finish();
}

// Handles a parse that ended in an exception. ApiErrors go to the error line and, when they mean a
// busy server, also to the retry prompt; other exceptions are shown in a message box.
void BetTab::_on_parse_worker_failed(std::exception_ptr exc, long long parse_gen) {
    if (_shared->keywords_changed_off_gui.exchange(false)) _error_prone_dismissed_content.reset();
    // Comes ahead of the stale test and of the message boxes: an overtaken parse must give back
    // its busy count too, and the spinner should not wait for the user to close a box.
    _maybe_finish_parsing(parse_gen);
    if (_parse_result_is_stale(parse_gen)) return;
    try {
        // Rethrowing is how a stored exception is sorted by type. ApiError has to be caught before
        // std::exception, or a common base would hide its status.
        std::rethrow_exception(exc);
    } catch (const ApiError& e) {
        const QStringList err_list{e.message()};
        if (_parse_errors_indicate_server_busy(err_list)) {
            const QString display = safe_error::format_parse_errors_display(err_list, e.status());
            _set_parse_error(display, e.status());
            if (on_status) on_status(display);
            _maybe_prompt_parse_server_busy(err_list, parse_gen);
        } else {
            _set_parse_error(e.message(), e.status());
            if (on_status) on_status(e.message());
        }
    } catch (const std::exception& e) {
        if (on_status) on_status(QStringLiteral("解析失败"));
        app_message::warning(this, QStringLiteral("解析失败"), values::q(e.what()));
    } catch (...) {
        if (on_status) on_status(QStringLiteral("解析失败"));
        app_message::warning(this, QStringLiteral("解析失败"), QStringLiteral("未知错误"));
    }
}

bool BetTab::_parse_result_is_stale(long long parse_gen) const { return parse_gen != _parse_generation(); }

// The busy count drops for any finished parse, but submitting is released just for the current
// generation. Example: parse 4 ends after an edit has started parse 5; the count goes from 2 to 1
// and `_bet_content_parsing` stays true until 5 ends.
void BetTab::_maybe_finish_parsing(long long parse_gen) {
    _notify_parse_busy_end();
    if (parse_gen == _parse_generation()) {
        _bet_content_parsing = false;
        _update_submit_button();
    }
}

// Parses may overlap, so starts are counted. The spinner and the hook react to the step from 0 to
// 1, and a second parse that starts while the first still runs changes nothing but the number.
void BetTab::_notify_parse_busy_start() {
    ++_parse_busy_depth;
    if (_parse_busy_depth != 1) return;
    _set_parse_loading(true);
    if (_on_parse_busy_start) guarded("busy start", [&] { _on_parse_busy_start(); });
}

void BetTab::_notify_parse_busy_end() {
    // A surplus end call is ignored. A negative count would make the next start reach 0 instead of
    // 1, and the spinner would not appear.
    if (_parse_busy_depth <= 0) return;
    --_parse_busy_depth;
    // Loading ends when the last overlapping parse is done, not with the first one to return.
    if (_parse_busy_depth != 0) return;
    _set_parse_loading(false);
    if (_on_parse_busy_end) guarded("busy end", [&] { _on_parse_busy_end(); });
}

// Compares the text about to be submitted with the one the shown lines were made from. An empty
// `_last_parsed_content` refuses as well; that is how the over-limit case and a keyword change
// block submission until a new parse has landed.
bool BetTab::_assert_content_matches_last_parse(const QString& content) {
    const QString current = trim(content);
    const QString last = trim(_last_parsed_content);
    if (last.isEmpty() || current != last) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("下单内容已变更，请等待解析完成后再提交。"));
        return false;
    }
    return true;
}

// Any text on the error line counts, including a hint left by a successful parse. A multi-buyer
// result that still awaits correction counts even when that line is empty, as after the over-limit
// message.
bool BetTab::_has_parse_errors() const {
    if (_is_multi_customer_active && _multi_review_pending) return true;
    return error_label && !trim(error_label->text()).isEmpty();
}

void BetTab::clear_content() {
    content_text->clear();
    _clear_preview();
}

// ---------------------------------------------------------------------------
// single-buyer result and preview

void BetTab::_apply_parse_result(const Json& result, long long parse_gen, const QString& content_snapshot) {
    // The shared code moves the line lists out of its argument, so a caller holding a const result
    // pays for a copy here.
    Json taken = result;
    _take_parse_result(taken, parse_gen, content_snapshot);
}

void BetTab::_keep_parse_lines(Json lines, Json formatted) {
    // The lines replaced go on a worker: a result of 100,000 lines takes long to free.
    auto old = std::make_shared<std::pair<Json, std::optional<Json>>>(std::move(parsed_data), std::move(_last_formatted_results));
    // The old lists must be handed over before the members are assigned. Assigning first would
    // free them on this thread, which is the delay being avoided.
    free_on_worker::let_go(std::move(old));
    parsed_data = std::move(lines);
    _last_formatted_results = std::move(formatted);
}

// Applies a single-buyer result, good or refused: lists, total, marks, error line, preview, status
// and notice. It empties the line lists of `result`, so the caller must not read them afterwards.
void BetTab::_take_parse_result(Json& result, long long parse_gen, const QString& content_snapshot) {
    if (_parse_result_is_stale(parse_gen)) return;
    const QString name = selected_customer_name.isEmpty() ? UNSELECTED : selected_customer_name;
    const QStringList fragments = _resolve_error_segments(result);
    // Has to run before take_list below: without the worker's hints this reads "formatted_results"
    // from the result, which is empty after the move.
    const auto hints = issue_hints_of(result, list_or_empty(values::get(result, "formatted_results")));
    // The notice is limited to three hints, and each is cut to cell length.
    QStringList hint_texts;
    for (const auto& hint : hints)
        if (!hint.text.isEmpty() && hint_texts.size() < 3) hint_texts << shown_text(hint.text);
    if (values::truthy(values::get(result, "success"))) {
        // Stored before the marks are applied, because painting them reads the digit warnings from
        // `_last_formatted_results`.
        _keep_parse_lines(take_list(result, "parsed_data"), take_list(result, "formatted_results"));
        const Json& formatted = *_last_formatted_results;
        const double total = values::to_double(values::get(result, "total_amount")).value_or(0.0);
        _set_preview_total_label(1, static_cast<int>(parsed_data.size()), total);
        _apply_content_error_highlights(fragments, parse_gen, content_snapshot);
        if (!hints.empty())
            _set_parse_error(QStringLiteral("提示: ") + shown_text(hints.front().text));
        else if (!fragments.isEmpty())
            _set_parse_error(QStringLiteral("可能错误: ") + join_limited(fragments));
        else
            _set_parse_error(QString());
        _set_preview_html(bet_preview_html::build_single_bet_preview_html(name, formatted, parsed_data));
        if (on_status)
            on_status(QStringLiteral("解析 ") + QString::number(parsed_data.size()) + QStringLiteral(" 条，合计 ¥") +
                      two_places(total));
        _maybe_prompt_parse_issue_hints(content_snapshot, hint_texts);
        return;
    }
    // A refused result leaves no bet lines behind, so those of the previous parse cannot stay next
    // to the new text. Its display lines are kept for the preview and the digit marks.
    _keep_parse_lines(Json::array(), take_list(result, "formatted_results"));
    const Json& formatted = *_last_formatted_results;
    {
        // The marks are checked against the editor's text, but a refused
        // text does not count as parsed: the submit gate must not take it.
        const QString last_good = _last_parsed_content;
        _apply_content_error_highlights(fragments, parse_gen, content_snapshot);
        _last_parsed_content = last_good;
    }
    const Json& error = values::get(result, "error");
    // The default text serves when "error" is absent or null. The first hint, if there is one,
    // replaces either of them just below, since it points to the content itself.
    QString err = (result.is_object() && result.contains("error") && !error.is_null()) ? text_of(error)
                                                                                       : QStringLiteral("解析失败");
    if (!hints.empty()) err = hints.front().text;
    const QStringList err_list{err};
    const bool retry = values::truthy(values::get(result, "retryable"));
    if (_parse_errors_indicate_server_busy(err_list)) {
        _set_parse_error(shown_text(safe_error::format_parse_errors_display(err_list)), 0, retry);
        _maybe_prompt_parse_server_busy(err_list, parse_gen);
    } else {
        _set_parse_error(shown_text(err), 0, retry);
    }
    // The status line says how this parse ended, not that one is under way.
    if (on_status) on_status(QStringLiteral("解析失败：") + error_label->text());
    // A refusal may still come with display lines. They are shown with an empty list of bet lines,
    // so the user can see where the content went wrong.
    if (!formatted.empty())
        _set_preview_html(bet_preview_html::build_single_bet_preview_html(name, formatted, Json::array()));
    else
        preview_text->clear();
    _set_preview_total_label(1, 0, 0.0);
    _maybe_prompt_parse_issue_hints(content_snapshot, hint_texts);
}

// For callers that hold display lines and no ready hints: the hints are collected here and the
// first three non-empty texts are passed on.
void BetTab::_maybe_prompt_parse_issue_hints(const QString& content, const Json& formatted_results) {
    QStringList texts;
    for (const auto& hint : bet_content_check::collect_deduped_parse_issue_hints(list_or_empty(formatted_results))) {
        if (!hint.text.isEmpty()) texts << shown_text(hint.text);
        if (texts.size() == 3) break;
    }
    _maybe_prompt_parse_issue_hints(content, texts);
}

void BetTab::_maybe_prompt_parse_issue_hints(const QString& content, const QStringList& texts) {
    if (_is_multi_customer_active) return;
    // A text whose problems the user has already dismissed does not bring the notice up again.
    if (content.isEmpty() || content == _error_prone_dismissed_content.value_or(QString())) return;
    if (texts.isEmpty()) return;
    QString body;
    // One hint is shown as it is; two or three become bullets, one to a line.
    if (texts.size() == 1) {
        body = texts.front();
    } else {
        QStringList bullets;
        for (const QString& t : texts) bullets << QStringLiteral("• ") + t;
        body = bullets.join(QChar('\n'));
    }
    QPointer<BetTab> self(this);
    // Posted rather than shown directly, so the result is fully applied and the busy count given
    // back before a box waits for the user.
    QTimer::singleShot(0, this, [self, body] {
        if (self) guarded("hint notice", [&] { app_message::warning(self, QStringLiteral("下单校对"), body); });
    });
}

// Counts below zero are shown as 0, so -1 segments and 5 bets begin with "合计：0段/5注". The amount is
// not clamped.
QString BetTab::_format_preview_total(int segments, int bets, double amount) {
    return QStringLiteral("合计：") + QString::number(std::max(0, segments)) + QStringLiteral("段/") +
           QString::number(std::max(0, bets)) + QStringLiteral("注 ￥") + two_places(amount);
}

void BetTab::_set_preview_total_label(int segments, int bets, double amount) {
    label_total->setText(_format_preview_total(segments, bets, amount));
}

BetTab::PreparedPreview::~PreparedPreview() {
    // Lives on the GUI thread: deleted there, whichever thread lets it go.
    if (doc) doc->deleteLater();
}

std::shared_ptr<BetTab::PreparedPreview> BetTab::_prepare_preview(const Json& payload, const QFont& font, QThread* gui) {
    // Null means nothing was prepared, and _set_preview_html then builds the document itself.
    // Single-buyer results always take that way, as do over-limit and cancelled payloads, which
    // have no "preview_html".
    if (values::get(payload, "kind") != "multi") return nullptr;
    const Json& html = values::get(values::get(payload, "multi_payload"), "preview_html");
    if (!html.is_string() || html.get_ref<const std::string&>().empty()) return nullptr;
    auto out = std::make_shared<PreparedPreview>();
    out->html = values::q(html.get_ref<const std::string&>());
    out->font = font;
    // A document is no widget: read here as the preview reads it, then
    // handed to the GUI thread that shows it.
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setHtml(out->html);
    doc->setDefaultFont(font);
    // A QObject can be moved to another thread only by the thread it lives in, and it must have no
    // parent, so this has to happen here on the worker.
    doc->moveToThread(gui);
    // Until this point the unique_ptr frees the document on the worker if a step throws. From here
    // on PreparedPreview owns it, and its destructor deletes it through the GUI thread.
    out->doc = doc.release();
    return out;
}

void BetTab::_set_preview_html(const QString& html) {
    const QFont font = QApplication::font();
    preview_text->setFont(font);
    // The prepared document is used only if its HTML and font are the ones wanted now. The font
    // can change while the worker runs, and a busy reply has its HTML rebuilt with other error
    // texts; both cases fall back to setHtml. Taking `doc` by exchange leaves null behind, so the
    // destructor of PreparedPreview does not delete the document on screen.
    QTextDocument* made = nullptr;
    if (auto prepared = std::exchange(_prepared_preview, nullptr);
        prepared && prepared->doc && prepared->font == font && prepared->html == html)
        made = std::exchange(prepared->doc, nullptr);
    if (made) {
        QTextDocument* old = preview_text->document();
        // The edit's own first document goes with the swap; a worker's one
        // shown before is let go after it.
        const bool worker_made = old->parent() == preview_text;
        // The option belongs to the document, not to the widget, so wrapping and alignment
        // settings would be lost with the swap if they were not carried over.
        made->setDefaultTextOption(old->defaultTextOption());
        // setDocument does not take ownership. With the preview as parent, the document is freed
        // together with it, and the parent test above recognises it at the next swap.
        made->setParent(preview_text);
        preview_text->setDocument(made);
        if (worker_made) old->deleteLater();
    } else {
        preview_text->setHtml(html);
        preview_text->document()->setDefaultFont(font);
    }
    // Brings the preview back to the top, so a new result is read from its beginning.
    QTextCursor cursor = preview_text->textCursor();
    cursor.movePosition(QTextCursor::Start);
    preview_text->setTextCursor(cursor);
}

// Returns the tab to the state before any parse. It does not raise the generation, so a caller
// that wants running parses dropped must do that itself, as _on_content_changed does before
// calling this.
void BetTab::_clear_preview() {
    parsed_data = Json::array();
    _last_formatted_results.reset();
    _is_multi_customer_active = false;
    _multi_segment_data.reset();
    _multi_segment_results = Json::array();
    preview_text->clear();
    _set_preview_total_label();
    _set_parse_error(QString());
    _current_error_segments.clear();
    _last_parsed_content.clear();
    _last_multi_error_segments.clear();
    _multi_review_pending = false;
    // Also removes the over-limit message, which _show_multi_segment_over_limit puts on this same
    // overlay.
    if (_parse_loading) guarded("overlay stop", [&] { _parse_loading->stop(); });
    bets->clear_multi_segment_parse_cache();
    _clear_content_error_highlights_sync();
    _update_submit_button();
}

void BetTab::_use_plain_copy_preview() {
    QTextEdit* old = preview_text;
    auto* fresh = new _PlainCopyTextEdit(old->parentWidget());
    fresh->setObjectName(QStringLiteral("previewText"));
    fresh->setReadOnly(true);
    fresh->setPlaceholderText(old->placeholderText());
    fresh->setSizePolicy(old->sizePolicy());
    fresh->setMinimumSize(old->minimumSize());
    fresh->setMaximumSize(old->maximumSize());
    fresh->setFont(QApplication::font());
    // replaceWidget hands back the layout item of the old widget, and the caller owns it; hence
    // the delete. The widget itself is not freed by that and is let go below.
    if (QLayout* layout = bet_tab::_layout_containing(old)) delete layout->replaceWidget(old, fresh);
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    preview_text = fresh;
    // The overlay was attached to the widget being replaced, so it is moved to the new one before
    // the event loop deletes the old.
    if (_parse_loading) _parse_loading->rebind_host(fresh);
}

// ---------------------------------------------------------------------------
// multi-buyer parse and progress

int BetTab::_count_multi_segments(const QString& content) {
    const QString text = trim(content);
    if (text.isEmpty()) return 0;
    // A failing or absent parser counts as no segments, the same answer as for a single-buyer
    // text. do_parse then simply goes on to the worker.
    try {
        auto parser = _segment_parser_or_none();
        if (!parser) return 0;
        const multi_segment::MultiSegmentResult result = parser->handle(text);
        if (!result.has_multi_customers) return 0;
        return static_cast<int>(result.segments.size());
    } catch (...) {
        return 0;
    }
}

void BetTab::_show_multi_segment_over_limit(int count) {
    const QString tip = QStringLiteral("超过") + QString::number(bet_service::MULTI_SEGMENT_BATCH_MAX) +
                        QStringLiteral("段（当前 ") + QString::number(count) + QStringLiteral(" 段），请拆分后再解析");
    _ensure_parse_loading_overlay();
    _parse_loading->show_blocking_error(tip);
    parsed_data = Json::array();
    _last_formatted_results.reset();
    // Active and pending together make _has_parse_errors report true. They are needed because the
    // error line is left empty here: the message stands on the overlay instead.
    _is_multi_customer_active = true;
    _multi_segment_data.reset();
    _multi_segment_results = Json::array();
    _last_multi_error_segments.clear();
    _multi_review_pending = true;
    _last_parsed_content.clear();
    preview_text->clear();
    _set_preview_total_label(count, 0, 0.0);
    _set_parse_error(QString());
    if (on_status) on_status(tip);
    _update_submit_button();
}

// Uses `done` and `total` alone; 3 of 8 gives "解析多段内容中…（3 / 8）". The other numbers are accepted
// but not shown.
QString BetTab::_build_multi_parse_progress_html(int done, int total, int, int, int) {
    return bet_preview_html::build_progress_preview_html({QStringLiteral("解析多段内容中…（") + QString::number(done) +
                                                          QStringLiteral(" / ") + QString::number(total) +
                                                          QStringLiteral("）")});
}

// Parses the segments of a multi-buyer text on the worker and gathers everything the screen needs:
// lines, errors, totals and the finished preview HTML. A segment that fails does not stop the
// others; it leaves its error under its buyer's heading. It works on `shared` and its arguments,
// without touching the tab.
Json BetTab::_compute_multi_parse(const std::shared_ptr<ParseShared>& shared, const QString& content,
                                  const Json& multi_data, long long parse_gen,
                                  const std::function<bool()>& is_cancelled) {
    if (is_cancelled()) return _cancelled_parse_payload(parse_gen, content);
    struct Row {
        Json segment;
        int number;
        QString name;
        QString text;
    };
    std::vector<Row> rows;
    std::vector<bet_service::SegmentItem> work;
    const Json& segments = list_or_empty(values::get(multi_data, "segments"));
    int number = 0;
    for (const Json& seg : segments) {
        // Numbers count from 1 and include empty segments, so "【第3段】" names the third segment of
        // the text, not the third one sent.
        ++number;
        Row row{seg, number, values::q(values::text_or_empty(values::get(seg, "customer_name"))),
                trim(values::q(values::text_or_empty(values::get(seg, "content"))))};
        // Only segments with text are sent. Empty ones stay in `rows` so that they still get an
        // error and a place in the preview.
        if (!row.text.isEmpty()) work.emplace_back(row.name, row.text);
        rows.push_back(std::move(row));
    }
    auto header = [](const Row& row) {
        return row.name.isEmpty() ? QStringLiteral("【第") + QString::number(row.number) + QStringLiteral("段】")
                                  : QStringLiteral("【") + row.name + QStringLiteral("】");
    };
    const int segment_count = static_cast<int>(rows.size());
    Json all_errors = Json::array();
    Json preview_segments = Json::array();
    // With nothing to send, no request is made. The payload gets its errors and preview here, in
    // the form used at the end of this method, so the apply step needs no special case.
    if (work.empty()) {
        for (const Row& row : rows) {
            all_errors.push_back(values::s(header(row) + QStringLiteral(" ") + EMPTY_SEGMENT_TEXT));
            preview_segments.push_back(Json{{"customer_name", values::s(row.name)},
                                            {"formatted_results", Json::array()},
                                            {"parsed_data", Json::array()},
                                            {"success", false},
                                            {"error", values::s(EMPTY_SEGMENT_TEXT)}});
        }
        return Json{{"ok", false},
                    {"error", values::s(MULTI_FAILED_TEXT)},
                    {"results", Json::array()},
                    {"all_parsed", Json::array()},
                    {"preview_segments", preview_segments},
                    {"all_errors", all_errors},
                    {"all_error_segments", Json::array()},
                    {"total_amount", 0.0},
                    {"multi_data", multi_data},
                    {"preview_html", values::s(bet_preview_html::build_multi_bet_preview_html(preview_segments))},
                    {"stats", Json{{"segments", segment_count}}}};
    }
    const int max_concurrent = bet_service::multi_segment_max_concurrent(static_cast<int>(work.size()));
    auto progress = [shared, is_cancelled, max_concurrent, parse_gen](int done, int total, int cache_hits, int fetch_count) {
        // The report of the last segment is dropped, since the full result follows right after it.
        // Reports of an overtaken parse are dropped too.
        if (is_cancelled() || done >= total) return;
        shared->emit_progress(done, total, max_concurrent, cache_hits, fetch_count, parse_gen,
                              _build_multi_parse_progress_html(done, total, max_concurrent, cache_hits, fetch_count));
    };
    bet_service::MultiParseOutcome outcome =
        shared->bets->parse_multi_segments_concurrent(work, progress, [is_cancelled] { return is_cancelled(); });
    if (is_cancelled()) return _cancelled_parse_payload(parse_gen, content);
    // Results are matched to segments by position. With a different count, lines could land under
    // the wrong buyer or the index run past the end, so the whole parse fails instead.
    if (outcome.results.size() != work.size()) throw std::runtime_error("分段解析结果数量不符");

    Json results = Json::array();
    Json all_parsed = Json::array();
    Json all_error_segments = Json::array();
    double total = 0.0;
    bool retryable = false;
    // Counts the segments that were sent, not the rows. With three rows of which the second is
    // empty, results 0 and 1 belong to rows 1 and 3; the empty row continues without moving `k`.
    std::size_t k = 0;
    for (const Row& row : rows) {
        const QString head = header(row);
        if (row.text.isEmpty()) {
            all_errors.push_back(values::s(head + QStringLiteral(" ") + EMPTY_SEGMENT_TEXT));
            preview_segments.push_back(Json{{"customer_name", values::s(row.name)},
                                            {"formatted_results", Json::array()},
                                            {"parsed_data", Json::array()},
                                            {"success", false},
                                            {"error", values::s(EMPTY_SEGMENT_TEXT)}});
            continue;
        }
        const Json& r = outcome.results[k++].first;
        // A reply that is not an object becomes an empty one. It then reads as unsuccessful and
        // ends up with the general failure text.
        const Json result = r.is_object() ? r : Json::object();
        const QStringList fragments = _resolve_error_segments(result);
        const Json formatted = list_or_empty(values::get(result, "formatted_results"));
        const bool success = values::truthy(values::get(result, "success"));
        // Lines of an unsuccessful segment are not taken over, even if the reply holds some, so
        // they cannot reach the bets to be submitted.
        const Json lines = success ? list_or_empty(values::get(result, "parsed_data")) : Json::array();
        // These keys are the ones segment_results_of reads back for the correction pop-up.
        // Segments without text have no record, so this list can be shorter than
        // "preview_segments".
        results.push_back(Json{{"segment", row.segment},
                               {"result", result},
                               {"formatted_results", formatted},
                               {"parsed_data", lines},
                               {"error_segments", strings_json(fragments)}});
        // Kept in two forms: the bare fragment for finding it in the content, and the one with the
        // buyer's heading for the error line.
        for (const QString& f : fragments) {
            all_error_segments.push_back(values::s(f));
            all_errors.push_back(values::s(head + QStringLiteral(" ") + f));
        }
        if (!success) {
            // One segment worth retrying is enough to offer a retry for the whole text.
            if (values::truthy(values::get(result, "retryable"))) retryable = true;
            const auto hints = bet_content_check::collect_deduped_parse_issue_hints(formatted);
            // A hint about the content goes before the server's own error. If the chosen text is
            // empty, the general one is used, so a failed segment always has something to show.
            QString e = hints.empty() ? values::q(values::text_or_empty(values::get(result, "error"))) : hints.front().text;
            if (e.isEmpty()) e = QStringLiteral("解析失败");
            all_errors.push_back(values::s(head + QStringLiteral(" ") + e));
            preview_segments.push_back(Json{{"customer_name", values::s(row.name)},
                                            {"formatted_results", formatted},
                                            {"parsed_data", Json::array()},
                                            {"success", false},
                                            {"error", values::s(e)}});
        } else if (!lines.empty()) {
            for (const Json& line : lines) all_parsed.push_back(line);
            total += values::to_double(values::get(result, "total_amount")).value_or(0.0);
            preview_segments.push_back(Json{{"customer_name", values::s(row.name)},
                                            {"formatted_results", formatted},
                                            {"parsed_data", lines},
                                            {"success", true}});
        } else {
            // Successful but without lines: the buyer would silently get no bets, so it is
            // recorded as an error. That also keeps the result pending in
            // _compute_multi_review_pending.
            all_errors.push_back(values::s(head + QStringLiteral(" ") + NO_LINES_TEXT));
            preview_segments.push_back(Json{{"customer_name", values::s(row.name)},
                                            {"formatted_results", formatted},
                                            {"parsed_data", Json::array()},
                                            {"success", true},
                                            {"empty_warn", true},
                                            {"error", values::s(NO_LINES_TEXT)}});
        }
    }
    // True as soon as one line was parsed, so it does not mean that each segment succeeded.
    // Example: of three segments one gives lines and two fail; `ok` is true and the two failures
    // stand in "all_errors".
    const bool ok = !all_parsed.empty();
    return Json{{"ok", ok},
                {"retryable", retryable},
                {"results", results},
                {"all_parsed", all_parsed},
                {"preview_segments", preview_segments},
                {"all_errors", all_errors},
                {"all_error_segments", all_error_segments},
                {"total_amount", total},
                {"multi_data", multi_data},
                {"preview_html", values::s(bet_preview_html::build_multi_bet_preview_html(preview_segments))},
                {"stats", Json{{"segments", segment_count},
                               {"max_concurrent", outcome.max_concurrent},
                               {"cache_hits", outcome.cache_hits},
                               {"fetch_count", outcome.fetch_count}}}};
}

// The newest report replaces the waiting one. The first is shown at once and starts the throttle;
// those arriving while it runs only update the text, so many quick segments cause few repaints.
void BetTab::_on_multi_parse_progress(int done, int total, int, int, int, int parse_gen, const QString&) {
    if (_parse_result_is_stale(parse_gen) || done >= total) return;
    _pending_parse_progress_gen = parse_gen;
    _pending_parse_progress_tip = QStringLiteral("解析多段内容中…（") + QString::number(done) + QStringLiteral(" / ") +
                                  QString::number(total) + QStringLiteral("）");
    if (_parse_progress_throttle->isActive()) return;
    _flush_parse_progress_preview();
    _parse_progress_throttle->start();
}

void BetTab::_flush_parse_progress_preview() {
    const QString tip = trim(_pending_parse_progress_tip);
    // Checked again here because the generation may have moved on while the text was waiting for
    // the timer.
    if (tip.isEmpty() || _parse_result_is_stale(_pending_parse_progress_gen)) return;
    _ensure_parse_loading_overlay();
    _parse_loading->set_message(PARSING_MESSAGE);
    _parse_loading->set_progress(tip);
    if (!_parse_loading->isVisible()) _parse_loading->start();
    // Taken: a timer that expires without a newer report shows nothing.
    _pending_parse_progress_tip.clear();
    ++_progress_shown_for_tests;
}

// Drops the waiting text along with the timer, so progress of a finished or replaced parse cannot
// cover the result.
void BetTab::_stop_parse_progress_updates() {
    _parse_progress_throttle->stop();
    _pending_parse_progress_tip.clear();
    _pending_parse_progress_gen = 0;
}

// Applies a multi-buyer result in one of three ways: over the limit, nothing parsed, or at least
// one line parsed. The last one also covers partial failures, whose errors stay on the error line
// and keep the result pending.
void BetTab::_apply_multi_parse_payload(const QString& content_snapshot, const Json& payload, long long parse_gen) {
    if (_parse_result_is_stale(parse_gen)) return;
    const Json& stats = values::get(payload, "stats");
    if (values::truthy(values::get(payload, "over_limit"))) {
        _show_multi_segment_over_limit(static_cast<int>(values::to_int(values::get(stats, "segments")).value_or(0)));
        return;
    }
    _is_multi_customer_active = true;
    // These display lines belong to a single-buyer result. Left in place, they would supply digit
    // marks that have nothing to do with this text.
    _last_formatted_results.reset();
    const Json& md = values::get(payload, "multi_data");
    if (md.is_null())
        _multi_segment_data.reset();
    else
        _multi_segment_data = md;
    const QStringList all_errors = strings_of(values::get(payload, "all_errors"));
    const bool busy = _parse_errors_indicate_server_busy(all_errors);
    int n = static_cast<int>(values::to_int(values::get(stats, "segments")).value_or(0));
    // Falls back to counting the segments themselves when the statistics give no usable number.
    if (n <= 0 && md.is_object()) n = static_cast<int>(list_or_empty(values::get(md, "segments")).size());
    const Json& all_parsed = list_or_empty(values::get(payload, "all_parsed"));
    const Json& preview_segments = list_or_empty(values::get(payload, "preview_segments"));
    // Run when the preview is set. For a busy server the HTML is built again with the error texts
    // reworded, otherwise the HTML from the worker is used, which can match the document prepared
    // there.
    auto preview_html = [&] {
        if (busy && !preview_segments.empty())
            return bet_preview_html::build_multi_bet_preview_html(_sanitize_preview_segments(preview_segments));
        return text_of(values::get(payload, "preview_html"));
    };
    const QStringList all_error_segments = strings_of(values::get(payload, "all_error_segments"));
    const bool retry = values::truthy(values::get(payload, "retryable"));
    if (!values::truthy(values::get(payload, "ok")) && all_parsed.empty()) {
        _multi_segment_results = list_or_empty(values::get(payload, "results"));
        parsed_data = Json::array();
        _set_preview_total_label(n, 0, 0.0);
        _set_preview_html(preview_html());
        if (busy) {
            _set_parse_error(safe_error::format_parse_errors_display(all_errors), 0, retry);
            _maybe_prompt_parse_server_busy(all_errors, parse_gen);
        } else {
            const QString error = text_of(values::get(payload, "error"));
            _set_parse_error(error.isEmpty() ? MULTI_FAILED_TEXT : error, 0, retry);
        }
        if (on_status) on_status(QStringLiteral("解析失败：") + error_label->text());
        _clear_content_error_highlights_sync();
        _last_multi_error_segments = all_error_segments;
        // A busy server says nothing about the content, so no correction is asked for. The error
        // line set above still makes _has_parse_errors report true.
        _multi_review_pending = !busy;
        if (_multi_review_pending) _prompt_multi_review_dialog(content_snapshot);
        const auto automatic = _auto_select_found_customers_from_multi(_multi_segment_data);
        if (automatic && !automatic->isEmpty() && on_status) on_status(*automatic);
        _update_submit_button();
        return;
    }
    // The raw segment results are kept because the correction pop-up, opened later, reads them
    // from here.
    _multi_segment_results = list_or_empty(values::get(payload, "results"));
    // In multi-buyer mode this paints nothing: it clears the editor's marks and, if the text is
    // still the same, records it as parsed.
    _apply_content_error_highlights(all_error_segments, parse_gen, content_snapshot);
    parsed_data = all_parsed;
    const double total = values::to_double(values::get(payload, "total_amount")).value_or(0.0);
    _set_preview_total_label(n, static_cast<int>(parsed_data.size()), total);
    _set_preview_html(preview_html());
    if (all_errors.isEmpty()) {
        _set_parse_error(QString());
    } else if (busy && !api_env::allows_env_switch()) {
        QStringList remaining;
        for (const QString& e : all_errors)
            if (!safe_error::is_parse_server_busy_error(e)) remaining << e;
        _set_parse_error(remaining.isEmpty() ? QString() : QStringLiteral("可能错误: ") + join_limited(remaining), 0,
                         retry);
    } else {
        _set_parse_error(QStringLiteral("可能错误: ") + join_limited(all_errors), 0, retry);
    }
    QString status = QStringLiteral("多段解析 ") + QString::number(values::to_int(values::get(stats, "segments")).value_or(0)) +
                     QStringLiteral(" 段，") + QString::number(parsed_data.size()) + QStringLiteral(" 条，合计 ¥") +
                     two_places(total);
    const auto automatic = _auto_select_found_customers_from_multi(_multi_segment_data);
    if (automatic && !automatic->isEmpty()) status += QStringLiteral("；") + *automatic;
    if (on_status) on_status(status);
    _last_parsed_content = content_snapshot;
    _last_multi_error_segments = all_error_segments;
    // Worked out after the results and fragments have been stored, since the check can fall back
    // to the stored results and the pop-up reads both.
    _multi_review_pending = _compute_multi_review_pending(content_snapshot, payload);
    if (_multi_review_pending)
        _prompt_multi_review_dialog(content_snapshot);
    else
        _error_prone_dismissed_content.reset();
    _update_submit_button();
}

// ---------------------------------------------------------------------------
// error-prone review gate

bool BetTab::_compute_multi_review_pending(const QString& content, const Json& payload) {
    // The cheap answers come first: a total failure or any recorded error is pending. The keyword
    // analysis below is needed only for a result that looks free of errors.
    if (!values::truthy(values::get(payload, "ok")) && list_or_empty(values::get(payload, "all_parsed")).empty())
        return true;
    if (!list_or_empty(values::get(payload, "all_errors")).empty() ||
        !list_or_empty(values::get(payload, "all_error_segments")).empty())
        return true;
    // Parser and config are taken from one snapshot, so the analysis does not mix two versions of
    // the keyword lists. If either is missing there is nothing to analyse with, and the result is
    // not held back.
    const bet_parse_shared::KeywordsState kw = _shared->keywords();
    if (!kw.parser || !kw.config) return false;
    const Json& results = list_or_empty(values::get(payload, "results"));
    const auto segment_results = segment_results_of(results.empty() ? _multi_segment_results : results);
    return bet_content_check::build_error_prone_review_options(content, *kw.config, *kw.parser, &segment_results,
                                                               values::get(payload, "all_error_segments"))
        .has_value();
}

// Queues the pop-up for the next turn of the event loop, after the result has been applied.
// _try_show_error_prone_review repeats the tests on the active state and the dismissed text,
// because both may change before it runs.
void BetTab::_prompt_multi_review_dialog(const QString& content) {
    if (!_is_multi_customer_active || !_multi_review_pending) return;
    if (content.isEmpty() || content == _error_prone_dismissed_content.value_or(QString())) return;
    QPointer<BetTab> self(this);
    QTimer::singleShot(0, this, [self, content] {
        if (self) guarded("review prompt", [&] { self->_try_show_error_prone_review(content, true); });
    });
}

void BetTab::_try_show_error_prone_review(const QString& content, bool force) {
    if (!_is_multi_customer_active) return;
    if (content.isEmpty() || content == _error_prone_dismissed_content.value_or(QString())) return;
    // Without `force`, a pop-up already on screen is left alone; with it, the pop-up is filled
    // anew for this content.
    if (!force && _error_prone_popup && _error_prone_popup->isVisible()) return;
    auto parser = _segment_parser_or_none();
    if (!parser) return;
    const auto loaded = _bet_keywords();
    const bet_keywords::BetKeywordsConfig cfg = loaded ? *loaded : bet_keywords::BetKeywordsConfig{};
    const auto segment_results = segment_results_of(_multi_segment_results);
    const auto options = bet_content_check::build_error_prone_review_options(
        content, cfg, *parser, &segment_results, strings_json(_last_multi_error_segments));
    // The result is pending but the analysis offers nothing to choose from. So that the user still
    // learns why submitting is blocked, a message is shown: the error line's own text if it names
    // a failed parse, otherwise the general one. An empty error line gives no message.
    if (!options) {
        const QString t = trim(error_label->text());
        if (_multi_review_pending && !t.isEmpty()) {
            const bool names_failure = t.contains(QStringLiteral("解析失败")) || t.contains(QStringLiteral("请检查格式"));
            app_message::warning(this, QStringLiteral("待校对"),
                                 names_failure ? t : QStringLiteral("多段内容仍有问题，请根据预览区提示修改后再提交。"));
        }
        return;
    }
    // The member is a plain QWidget pointer; the cast relies on _ensure_error_prone_popup creating
    // exactly this type.
    auto* popup = static_cast<BetErrorProneReviewDialog*>(_ensure_error_prone_popup());
    // The pop-up reads the parser while it is shown.
    _review_parser = parser;
    popup->show_review(content, *options, cfg, _review_parser.get(), window());
}

QWidget* BetTab::_ensure_error_prone_popup() {
    // Created on first use and then reused, so the two signals are connected once and a resolved
    // text is not handled several times.
    if (!_error_prone_popup) {
        auto* popup = new BetErrorProneReviewDialog(window());
        connect(popup, &BetErrorProneReviewDialog::content_resolved, this, [this](const QString& text) {
            guarded("review resolved", [&] { _on_error_prone_content_resolved(text); });
        });
        connect(popup, &BetErrorProneReviewDialog::dismissed_without_change, this,
                [this] { guarded("review dismissed", [&] { _on_error_prone_dismissed(); }); });
        _error_prone_popup = popup;
    }
    return _error_prone_popup;
}

void BetTab::_on_error_prone_dismissed() {
    // Remembers the text so that it does not prompt again by itself. An edit or a new parse
    // forgets it. The pending flag is left as it is: closing the pop-up does not count as
    // correcting the content.
    _error_prone_dismissed_content = trim(content_text->toPlainText());
    if (_is_multi_customer_active && _multi_review_pending) {
        if (on_status) on_status(QStringLiteral("仍有待校对问题，修正并重新解析后方可提交"));
        _update_submit_button();
    }
}

void BetTab::_on_error_prone_content_resolved(const QString& resolved_text) {
    const QString trimmed = trim(resolved_text);
    const QString old = trim(content_text->toPlainText());
    // Both sides are trimmed, so a difference in outer blanks alone counts as unchanged and starts
    // no parse.
    if (trimmed != old) {
        content_text->setPlainText(resolved_text);
        _error_prone_dismissed_content.reset();
        // Parses at once instead of waiting for a timer. do_parse stops the immediate timer that
        // the text change may just have started, so the new text is not parsed twice.
        do_parse();
    } else {
        _error_prone_dismissed_content = trimmed;
    }
}

// ---------------------------------------------------------------------------
// error line, busy prompt, marks

void BetTab::_set_parse_error(const QString& text, int http_status, bool retry) {
    const QString raw = trim(text);
    // Empty text means no error: label, retry button and row are hidden together, and the submit
    // button is brought up to date because it depends on this line.
    if (raw.isEmpty()) {
        error_label->setText(QString());
        error_label->setToolTip(QString());
        error_label->hide();
        if (btn_parse_retry) btn_parse_retry->hide();
        if (_parse_error_row) _parse_error_row->hide();
        _update_submit_button();
        return;
    }
    const QString shown = trim(safe_error::parse_error_display(raw, http_status));
    // Retry is offered when the caller asks for it, for a status of 500 or above, or when the text
    // means a busy server. Both texts are tested since the displayed one may be reworded. Thus 503
    // shows the button, while 400 with an ordinary message does not.
    const bool retryable = !shown.isEmpty() && (retry || http_status >= 500 || safe_error::is_parse_server_busy_error(raw, http_status) ||
                                                safe_error::is_parse_server_busy_error(shown, http_status));
    // Decided before the label is laid out, because the width helper below is given the button.
    if (btn_parse_retry) btn_parse_retry->setVisible(retryable);
    // The line grows to its text up to a few lines at the narrowest column
    // (the tab below moves that much at most); more shows in its tool tip.
    elided_text::set_wrapped_label(error_label, shown,
                                   bet_tab::_error_line_narrowest_width(error_label, btn_parse_retry),
                                   bet_tab::ERROR_LINE_MAX_LINES);
    error_label->setVisible(!shown.isEmpty());
    if (_parse_error_row) _parse_error_row->setVisible(!shown.isEmpty());
    _update_submit_button();
}

// One busy message among several is enough. The lists hold texts without a status, so 0 is passed.
bool BetTab::_parse_errors_indicate_server_busy(const QStringList& errors) {
    for (const QString& e : errors) {
        if (trim(e).isEmpty()) continue;
        if (safe_error::is_parse_server_busy_error(e, 0)) return true;
    }
    return false;
}

// Returns the segments with their error texts put into display form, working on copies so the
// payload stays as it came. Where switching the environment is allowed, the original texts are
// kept.
Json BetTab::_sanitize_preview_segments(const Json& segments) {
    if (api_env::allows_env_switch()) return segments;
    Json out = Json::array();
    for (const Json& seg : list_or_empty(segments)) {
        Json copy = seg;
        if (copy.is_object() && values::truthy(values::get(copy, "error")))
            copy["error"] = values::s(safe_error::parse_error_display(text_of(copy["error"]), 0));
        out.push_back(std::move(copy));
    }
    return out;
}

void BetTab::_maybe_prompt_parse_server_busy(const QStringList& errors, long long parse_gen) {
    if (api_env::allows_env_switch() || !_parse_errors_indicate_server_busy(errors)) return;
    // One prompt per generation. A retry from the prompt keeps the generation, so if the server is
    // still busy the box does not come back; the error line with its retry button remains.
    if (_parse_server_busy_dialog_gen == parse_gen) return;
    _parse_server_busy_dialog_gen = parse_gen;
    QPointer<BetTab> self(this);
    QTimer::singleShot(0, this, [self, parse_gen] {
        guarded("busy prompt", [&] {
            // Between posting and running, the tab may have been closed or the text edited; in
            // both cases the question no longer applies.
            if (!self || self->_parse_result_is_stale(parse_gen)) return;
            const QString answer = app_message::parse_server_busy_retry(self->window(), QStringLiteral("提示"),
                                                                        safe_error::PARSE_SERVER_BUSY_USER_MESSAGE);
            // The box waits for an answer, and the tab may be destroyed meanwhile, so the pointer
            // is tested once more.
            if (self && answer == QStringLiteral("retry_now")) self->do_parse();
        });
    });
}

QStringList BetTab::_resolve_error_segments(const Json& result) {
    QStringList out;
    for (const Json& item : list_or_empty(values::get(result, "error_segments"))) {
        // Blank fragments are dropped, but the others keep their own spaces, since they are later
        // looked for in the content as they stand.
        const QString text = text_of(item);
        if (!trim(text).isEmpty()) out << text;
    }
    return out;
}

// Runs `fn` with the change handler switched off and switches it on again also when `fn` throws;
// otherwise later edits would no longer be parsed. The flag is not a counter, so calls must not be
// nested: the inner one would switch the handler on for the rest of the outer one.
void BetTab::_with_suppressed_content_changed(const std::function<void()>& fn) {
    _suppress_content_changed = true;
    try {
        fn();
    } catch (...) {
        _suppress_content_changed = false;
        throw;
    }
    _suppress_content_changed = false;
}

void BetTab::_clear_content_error_highlights_sync() {
    _with_suppressed_content_changed([&] { text_highlight::apply_error_highlights_to_text_edit(content_text, {}, {}); });
}

void BetTab::_reapply_content_error_highlights_for_current_text() {
    // Without kept display lines, as after a multi-buyer result, there are no digit warnings and
    // the fragments alone are marked.
    const QStringList warnings = _last_formatted_results ? digit_warning_lines(*_last_formatted_results) : QStringList();
    const QStringList fragments = _current_error_segments;
    _with_suppressed_content_changed(
        [&] { text_highlight::apply_error_highlights_to_text_edit(content_text, fragments, warnings); });
}

void BetTab::_apply_content_error_highlights(const std::optional<QStringList>& segments,
                                             std::optional<long long> parse_gen,
                                             const std::optional<QString>& content_snapshot) {
    // Arguments left empty skip their test. A generation or snapshot that no longer fits ends the
    // call with nothing changed, because the fragments belong to another text.
    if (parse_gen && *parse_gen != _parse_generation()) return;
    if (content_snapshot) {
        if (trim(content_text->toPlainText()) != trim(*content_snapshot)) return;
        // A side effect to keep in mind: passing a matching snapshot also records it as the parsed
        // text. _take_parse_result therefore puts the earlier value back after a refusal.
        _last_parsed_content = trim(*content_snapshot);
    }
    // No value keeps the fragments of the last call, while an empty list clears them.
    if (segments) {
        QStringList kept;
        for (const QString& s : *segments)
            if (!trim(s).isEmpty()) kept << s;
        _current_error_segments = kept;
    }
    // Multi-buyer errors are dealt with in the preview and the pop-up, so the editor carries no
    // marks in this mode.
    if (_is_multi_customer_active) {
        _current_error_segments.clear();
        _clear_content_error_highlights_sync();
        return;
    }
    _reapply_content_error_highlights_for_current_text();
}

// ---------------------------------------------------------------------------
// keywords and customer-name index

void BetTab::_apply_bet_keywords_config(const bet_keywords::BetKeywordsConfig& cfg, bool force) {
    // Lists equal to the ones in use end here, which spares a new parse on a routine refresh.
    // `force` goes on regardless.
    const bool changed = _shared->adopt(cfg, bet_keywords::get_bet_keywords_revision());
    if (!changed && !force) return;
    _error_prone_dismissed_content.reset();
    // Cached segment results were made under the previous lists and must be gone before the new
    // parse asks for them.
    bets->clear_multi_segment_parse_cache();
    _schedule_reparse_after_keyword_change();
}

// Loads the lists on a worker and adopts them on return. `on_done` is called after success and
// failure alike, even when the tab no longer exists, so it must not rely on the tab.
void BetTab::_load_bet_keywords_async(bool force, DoneFn on_done) {
    QPointer<BetTab> self(this);
    api_worker::run_api_task(
        [force]() -> bet_keywords::BetKeywordsConfig { return bet_keywords::load_bet_keywords(force); },
        [self, force, on_done](bet_keywords::BetKeywordsConfig cfg) {
            if (self) guarded("keywords", [&] { self->_apply_bet_keywords_config(cfg, force); });
            if (on_done) guarded("keywords done", on_done);
        },
        [self, on_done](std::exception_ptr) {
            if (self) self->_shared->drop_keywords();
            if (on_done) guarded("keywords done", on_done);
        },
        this);
}

void BetTab::refresh_keywords(bool force) { _load_bet_keywords_async(force); }

void BetTab::_schedule_reparse_after_keyword_change() {
    // Touches widgets, so a call from any other thread does nothing.
    if (QThread::currentThread() != thread()) return;
    if (!content_text) return;
    if (trim(content_text->toPlainText()).isEmpty()) return;
    // The text is unchanged but its lines came from the old lists. Clearing this closes the submit
    // gate until the new parse has landed, and the raised generation discards a parse still
    // running under the old lists.
    _last_parsed_content.clear();
    ++_shared->generation;
    _bet_content_parsing = true;
    _update_submit_button();
    QPointer<BetTab> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) guarded("keyword re-parse", [&] { self->do_parse(); });
    });
}

void BetTab::_ensure_keywords_fresh(std::optional<bool> allow_network) {
    const bool on_gui = QThread::currentThread() == thread();
    // Unless the caller decides, the network is allowed on a worker and refused on the GUI thread,
    // where waiting for a reply would freeze the window.
    const bool network = allow_network.value_or(!on_gui);
    if (!on_gui) {
        _shared->ensure_keywords_off_gui(network);
        return;
    }
    // Gives the tab something to parse with right away: the cached lists or, failing those, an
    // empty default. The asynchronous load below then brings the current ones.
    if (!_bet_keywords()) {
        const auto cached = bet_keywords::get_cached_bet_keywords();
        _apply_bet_keywords_config(cached ? *cached : bet_keywords::BetKeywordsConfig{});
    }
    _load_bet_keywords_async(false);
    _rebuild_customer_name_map(network);
}

std::shared_ptr<const multi_segment::MultiSegmentParser> BetTab::_segment_parser_or_none() {
    // On the GUI thread, a missing parser is made from cached or default lists without waiting for
    // the network. Adopting lists has a side effect: if the editor holds text, a new parse of it
    // is queued. Other threads leave the tab alone and ask the shared state.
    if (auto parser = _shared->keywords().parser) return parser;
    if (QThread::currentThread() != thread()) return _shared->parser_off_gui();
    if (const auto cached = bet_keywords::get_cached_bet_keywords()) {
        _apply_bet_keywords_config(*cached);
    } else {
        _apply_bet_keywords_config(bet_keywords::BetKeywordsConfig{});
        _load_bet_keywords_async(false);
    }
    return _shared->keywords().parser;
}

void BetTab::_store_customer_name(const QString& name, const Record& record) {
    if (!record) return;
    // The shared state gets its own constant copy, so workers can read it while the panel goes on
    // changing its record.
    _shared->store_name(name, std::make_shared<const Json>(*record));
}

void BetTab::_publish_customer_lists() {
    for (const auto& [type, list] : _customer_list_cache) {
        // A list prepared by its load was published when it landed.
        if (_customer_lists_published.count(type)) continue;
        Json items = Json::array();
        for (const Record& r : list)
            if (r) items.push_back(*r);
        // Published as a copy in plain JSON, for the same reason: the panel's records stay with
        // the GUI thread. Empty record pointers are left out.
        _shared->set_customer_list(type, std::move(items));
        _customer_lists_published.insert(type);
    }
}

void BetTab::_rebuild_customer_name_map(bool allow_network) {
    const bool on_gui = QThread::currentThread() == thread();
    // The panel's lists go to the shared state first, so the rebuild can use them. Cache and
    // published set belong to the GUI thread, so a worker skips this and the filling below.
    if (on_gui) _publish_customer_lists();
    // Keeps an index already built from the lists as published.
    _shared->rebuild_names(allow_network);
    if (!on_gui) return;
    // A list fetched by this rebuild also fills the panel's cache.
    for (const QString& type : {QStringLiteral("buyer"), QStringLiteral("supplier")}) {
        // A list the panel already holds is not overwritten, since it may contain newer records
        // than the fetched one.
        if (_customer_list_cache.count(type)) continue;
        if (auto fetched = _shared->customer_list(type)) {
            RecordList records;
            for (const Json& item : list_or_empty(*fetched)) records.push_back(std::make_shared<Json>(item));
            _customer_list_cache[type] = std::move(records);
            // The list came from the shared state, so it is marked as published; otherwise the
            // next rebuild would copy it back there.
            _customer_lists_published.insert(type);
        }
    }
}

std::optional<Json> BetTab::_find_customer_by_name(const QString& name) const { return _shared->find_customer(name); }
