/*
 * Sends new tickets and follow-ups, and keeps one unsent follow-up draft per ticket. Both
 * submissions check the input, take a snapshot of the text and attachment links, set the shared
 * busy flag and hand a request to run_api_task. On success just the snapshot is removed from the
 * form, so anything added while the request ran stays for the next one. Follow-up drafts move
 * between the editor and a map keyed by ticket id: parking must come before the editor's owner,
 * _follow_for, changes, and restoring after it.
 */
#include "ui/tabs/feedback/feedback_dialog.h"

#include "app/values.h"
#include "platform/ffmpeg_log.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/session.h"
#include "ui/panels/app_message.h"
#include "ui/rules/slot_guard.h"
#include "ui/look/styles.h"
#include "ui/tabs/operators/panel_parts.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"
#include "ui/tabs/tutorials/tutorial_video.h"
#include "ui/tabs/tutorials/video_proxy.h"
#include "ui/rules/task_failure.h"

#include <QApplication>
#include <QAudioOutput>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMimeData>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <system_error>

using namespace feedback_dialog;

// Empties the editor, the attachment list and the follow-up jobs together, so nothing of one
// ticket can end up in the answer to another. Jobs for the compose form keep their order in the
// queue.
void FeedbackDialog::_clear_follow_draft() {
    _follow->clear();
    _follow_attachments.clear();
    // Waiting follow-up jobs go, and a pasted picture of one with them.
    std::vector<UploadJob> kept;
    for (UploadJob& job : _jobs) {
        if (job.target == QLatin1String("follow")) {
            if (job.is_temp) QFile::remove(job.path);
            continue;
        }
        kept.push_back(std::move(job));
    }
    _jobs = std::move(kept);
    // The running upload is not taken out here, just marked as dropped.
    if (_active && _active->target == QLatin1String("follow")) _active->dropped = true;
    _sync_upload_status(QStringLiteral("follow"));
    _render_follow_attachments();
}

// Files the draft under _follow_for, the ticket the editor belongs to, which may differ from the
// ticket about to be shown. Text is not trimmed, so a draft of blanks counts too. Attachments
// already in the list travel with the draft; jobs still waiting are discarded by the clear.
void FeedbackDialog::_park_follow_draft() {
    const QString text = _follow->toPlainText();
    if (_follow_for > 0 && (!text.isEmpty() || !_follow_attachments.empty()))
        _follow_drafts[_follow_for] = FollowDraft{text, _follow_attachments};
    _clear_follow_draft();
}

// A draft lives either in the map or in the editor, so the entry is moved out and erased before
// the editor is filled. Whatever the editor held is replaced, which is why the caller parks first.
void FeedbackDialog::_restore_follow_draft(long long fid) {
    auto it = _follow_drafts.find(fid);
    if (it == _follow_drafts.end()) return;
    FollowDraft draft = std::move(it->second);
    _follow_drafts.erase(it);
    _follow->setPlainText(draft.text);
    _follow_attachments = std::move(draft.attachments);
    _render_follow_attachments();
}

// Works out what was typed after the snapshot was taken. With "abc" sent, "abc def" leaves "def"
// and an unchanged "abc" leaves nothing. Text edited in front, such as "x abc", no longer starts
// with the snapshot and is kept whole. An empty snapshot, from a follow-up with attachments alone,
// also keeps everything.
QString FeedbackDialog::_unsent_text(const QString& now, const QString& sent) {
    if (now == sent) return {};
    if (!sent.isEmpty() && now.startsWith(sent)) return now.mid(sent.size()).trimmed();
    return now;
}

// Matches by link, not by position, because items may have been added or removed while the request
// ran.
void FeedbackDialog::_drop_sent(std::vector<AttachmentItem>& items, const Json& sent_urls) {
    std::vector<AttachmentItem> kept;
    for (AttachmentItem& item : items) {
        // One without a link was left out of the submission and can never be sent: it goes too.
        const bool sent = item.url.isEmpty() || std::any_of(sent_urls.begin(), sent_urls.end(), [&](const Json& u) {
                              return u.is_string() && values::q(u.get<std::string>()) == item.url;
                          });
        if (!sent) kept.push_back(std::move(item));
    }
    items = std::move(kept);
}

// Items without a link are skipped, so the result can be empty although the list is not. The
// callers then leave the "attachments" key out of the request.
FeedbackDialog::Json FeedbackDialog::_attachment_list(const std::vector<AttachmentItem>& items) {
    Json urls = Json::array();
    for (const AttachmentItem& item : items)
        if (!item.url.isEmpty()) urls.push_back(item.url.toStdString());
    return urls;
}

// Busy is released before the early return; otherwise both forms would still be locked when the
// window is opened again. Text and attachments are left alone so the user can try again.
void FeedbackDialog::_submission_failed(const QString& title, std::exception_ptr error) {
    _set_busy(false);
    if (_closed_by_server(error)) return;
    const QString text = error_text(error);
    app_message::warning(this, title, text.isEmpty() ? QStringLiteral("请稍后重试") : text);
}

void FeedbackDialog::_submit_new() {
    if (_busy || _is_uploading()) return;
    const long long category_id = _selected_category();
    const QString whole = _edit->toPlainText();
    const QString content = whole.trimmed();
    if (category_id <= 0) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请选择反馈类别"));
        return;
    }
    if (content.isEmpty()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请填写问题描述"));
        _edit->setFocus();
        return;
    }
    // Measures the untrimmed text, as the counter below the editor does, although the trimmed text
    // is what gets sent. Trailing blanks therefore count towards the limit.
    if (whole.toUcs4().size() > _CONTENT_MAX) {
        app_message::warning(this, QStringLiteral("提示"),
                             QStringLiteral("问题描述不能超过 %1 个字").arg(_CONTENT_MAX));
        return;
    }
    // Set before the request starts: a second click then returns at the top of this method instead
    // of creating the ticket twice.
    _set_busy(true);
    Json body = {{"action", "create"}, {"category_id", category_id}, {"content", content.toStdString()}};
    const Json sent_urls = _attachment_list(_attachments);
    if (!sent_urls.empty()) body["attachments"] = sent_urls;
    api_worker::run_api_task(
        [body] { return _request_post(body, QStringLiteral("提交失败")); },
        [this, whole, sent_urls](Json reply) {
            _set_busy(false);
            // A picture pasted or text typed while it was being sent was not sent: it stays.
            if (const QString left = _unsent_text(_edit->toPlainText(), whole); left != _edit->toPlainText())
                _edit->setPlainText(left);
            _drop_sent(_attachments, sent_urls);
            _render_attachments();
            _form_hint->setText(QString());
            const QString message = _json_text(reply, "message");
            app_message::success(this, QStringLiteral("问题反馈"),
                                 message.isEmpty() ? QStringLiteral("反馈已提交") : message);
            // An id that is no whole number selects nothing; the list still reloads.
            _load(std::max(0LL, _whole_or(reply, "id", 0)));
        },
        [this](std::exception_ptr error) { _submission_failed(QStringLiteral("提交失败"), error); }, this);
}

// Unlike a new ticket, a follow-up may have no text as long as one attachment has a link. Waiting
// uploads block sending with a message, since their files have no place in the link list yet.
void FeedbackDialog::_submit_follow() {
    if (_busy || _current_id <= 0) return;
    if (_current_closed) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("这条反馈已完成，不能再补充"));
        return;
    }
    if (_queued(QStringLiteral("follow")) != 0) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("附件还在上传，请稍后再发送"));
        return;
    }
    const QString whole = _follow->toPlainText();
    const QString content = whole.trimmed();
    Json urls = _attachment_list(_follow_attachments);
    if (content.isEmpty() && urls.empty()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请填写补充说明"));
        _follow->setFocus();
        return;
    }
    if (whole.toUcs4().size() > _CONTENT_MAX) {
        app_message::warning(this, QStringLiteral("提示"),
                             QStringLiteral("补充说明不能超过 %1 个字").arg(_CONTENT_MAX));
        return;
    }
    // Fixed here: the answer goes to this ticket whatever the pane shows later.
    const long long fid = _current_id;
    _set_busy(true);
    Json body = {{"action", "reply"}, {"feedback_id", fid}, {"content", content.toStdString()}};
    if (!urls.empty()) body["attachments"] = urls;
    api_worker::run_api_task(
        [body] { return _request_post(body, QStringLiteral("发送失败")); },
        [this, fid, whole, urls](Json reply) {
            _set_busy(false);
            // The editor still belongs to this ticket, so the sent part is taken out of it. The
            // text is set again just when it differs, because setPlainText also resets the cursor
            // and the undo history.
            if (_follow_for == fid) {
                if (const QString left = _unsent_text(_follow->toPlainText(), whole); left != _follow->toPlainText())
                    _follow->setPlainText(left);
                _drop_sent(_follow_attachments, urls);
            } else if (auto it = _follow_drafts.find(fid); it != _follow_drafts.end()) {
                // Sent from a ticket that was left meanwhile: its parked draft loses what was sent.
                it->second.text = _unsent_text(it->second.text, whole);
                _drop_sent(it->second.attachments, urls);
                // An emptied draft is removed, so the map holds no entry without content after a
                // send.
                if (it->second.text.isEmpty() && it->second.attachments.empty()) _follow_drafts.erase(it);
            }
            _render_follow_attachments();
            const QString message = _json_text(reply, "message");
            app_message::success(this, QStringLiteral("问题反馈"),
                                 message.isEmpty() ? QStringLiteral("补充说明已发送") : message);
            _load(fid);
        },
        [this](std::exception_ptr error) { _submission_failed(QStringLiteral("发送失败"), error); }, this);
}
