/*
 * Loads one ticket, turns the reply into messages of limited size and shows them as a thread.
 * _load_detail switches the follow-up draft and asks the loader; _request_detail and
 * _prepare_detail produce a DetailView without touching widgets; _on_detail_loaded then draws it
 * and marks the ticket read. _current_id tells which ticket is wanted and lets a late answer for
 * another one be ignored. _follow_for tells whose draft the editor holds, and the two are changed
 * separately.
 */
#include "ui/tabs/feedback/feedback_dialog.h"

#include "app/values.h"
#include "platform/ffmpeg_log.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/reply_bounds.h"
#include "services/session.h"
#include "ui/panels/app_message.h"
#include "ui/rules/plain_tool_tip.h"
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

// ---- ticket detail and read marks -------------------------------------------------

void FeedbackDialog::_load_detail(long long fid) {
    // Reloading the ticket already shown skips this block, so text being typed survives a refresh.
    // On a switch, parking must run while _follow_for still names the old ticket, or the draft
    // would be filed under the new one.
    if (_follow_for != fid) {
        // Another ticket's draft waits until that ticket is shown again.
        _park_follow_draft();
        _follow_for = fid;
        _restore_follow_draft(fid);
    }
    _current_id = fid;
    _detail_title->setText(QStringLiteral("正在加载…"));
    _detail_title->setToolTip(QString());
    _detail_title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 12pt; color: #111827;"));
    _refresh_submit_enabled();
    // Has to follow the refresh, which looks at the current id and may enable the button again.
    // _render_detail refreshes once more when the ticket has arrived.
    _btn_follow->setEnabled(false);
    _detail_loads.request(fid);
}

// Blocks until the server answers. A refusal is thrown as ApiError, with a fallback text if the
// server gave none, so it takes the same way to _on_detail_failed as other errors of the load.
FeedbackDialog::Json FeedbackDialog::_request_detail(long long fid) {
    ApiRequestOptions options;
    options.timeout = 20;
    options.params = Json{{"id", fid}};
    Json reply = session::get_client()->get(QStringLiteral("feedback.php"), options);
    if (!api_client::reply_succeeded(reply)) {
        QString message = _json_text(reply, "message");
        if (message.isEmpty()) message = QStringLiteral("获取反馈失败");
        throw ApiError(message);
    }
    return reply;
}

namespace {

using Message = _ThreadView::Message;

// Builds one entry of the thread and limits both its text and its number of links, so a huge
// message cannot slow down the view.
Message thread_entry(const QString& meta, const QString& color, const QString& content) {
    auto [body, urls] = _split_body(content);
    Message m{{QStringLiteral("meta"), reply_bounds::cut_text(meta)}, {QStringLiteral("color"), color}};
    // The tool tip is made from the whole body and therefore has to come before the cut.
    if (reply_bounds::longer_than(body, _THREAD_BODY_CHARS)) {
        m.insert(QStringLiteral("tip"), plain_tool_tip::tip_for(body));
        body = reply_bounds::cut_text(body, _THREAD_BODY_CHARS);
    }
    m.insert(QStringLiteral("text"), body);
    // The surplus is counted before the list is shortened. With a limit of 5 and 8 links, the
    // first 5 stay and urls_left_out is 3.
    if (urls.size() > _THREAD_URLS_SHOWN) {
        m.insert(QStringLiteral("urls_left_out"), qulonglong(urls.size() - _THREAD_URLS_SHOWN));
        urls = urls.mid(0, _THREAD_URLS_SHOWN);
    }
    m.insert(QStringLiteral("urls"), urls);
    return m;
}

}  // namespace

// Takes the reply by value so that large parts can be moved out instead of copied. What remains in
// view.reply is small: the replies are gone and the ticket has lost its content.
DetailView FeedbackDialog::_prepare_detail(Json reply) {
    DetailView view;
    Json replies = Json::array();
    Json ticket = Json::object();
    if (reply.is_object()) {
        if (auto it = reply.find("replies"); it != reply.end()) {
            replies = std::move(*it);
            reply.erase(it);
        }
        if (auto it = reply.find("feedback"); it != reply.end() && it->is_object()) ticket = std::move(*it);
    }
    view.messages << thread_entry(QStringLiteral("我 · ") + _json_text(ticket, "created_at"), QStringLiteral("#6b7280"),
                                  _json_text(ticket, "content"));
    // The newest replies are what a thread is read for; the opening message
    // stays above them, and the older ones are counted between.
    std::vector<const Json*> kept;
    std::size_t valid = 0;
    if (replies.is_array()) {
        // One row is reserved for the opening message.
        const std::size_t room = reply_bounds::ROWS_SHOWN - 1;
        // Walks from the last reply backwards, which takes the server's order as oldest first. If
        // ROWS_SHOWN were 5 and there were 10 replies, room is 4, replies 10, 9, 8 and 7 are kept
        // and left_out becomes 6. Entries that are not objects are not counted at all.
        for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
            if (!it->is_object()) continue;
            ++valid;
            if (kept.size() < room) kept.push_back(&*it);
        }
    }
    view.left_out = valid - kept.size();
    // kept runs from newest to oldest, so it is read in reverse to show the thread in reading
    // order.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        const Json& r = **it;
        const bool staff = _json_text(r, "author_type") == QLatin1String("admin");
        view.messages << thread_entry((staff ? QStringLiteral("客服") : QStringLiteral("我")) + QStringLiteral(" · ") +
                                          _json_text(r, "created_at"),
                                      staff ? QStringLiteral("#2563eb") : QStringLiteral("#374151"),
                                      _json_text(r, "content"));
    }
    if (ticket.is_object()) {
        // The text is already in the first message; a second copy would just be carried along.
        ticket.erase("content");
        const QString category = _json_text(ticket, "category_name"), status = _json_text(ticket, "status_label");
        // The title is one line above the thread: long parts are cut, the whole is its tool tip.
        if (reply_bounds::longer_than(category, _TITLE_PART_CHARS) || reply_bounds::longer_than(status, _TITLE_PART_CHARS))
            view.title_tip = plain_tool_tip::tip_for(category + QStringLiteral(" · ") + status);
        reply_bounds::cut_texts(ticket, {"category_name", "status_label"}, _TITLE_PART_CHARS);
        reply_bounds::cut_texts(ticket, {"status"});
    }
    // The ticket was moved out above, leaving an empty value behind, so the shortened one is put
    // back for _render_detail to read.
    if (reply.is_object()) reply["feedback"] = std::move(ticket);
    view.reply = std::move(reply);
    return view;
}

// An answer for a ticket the user has left is dropped whole, unread count included. The count is
// clamped before the cast because a number beyond int would otherwise turn into an unrelated one.
void FeedbackDialog::_on_detail_loaded(long long fid, const DetailView& view) {
    if (_current_id != fid) return;
    _notify_unread(int(std::clamp<long long>(_whole_or(view.reply, "unread_count"), INT_MIN, INT_MAX)));
    _render_detail(view);
    _mark_read(fid);
}

// When the server has switched the feature off, _closed_by_server has already hidden the window
// and told the user, so nothing more is written here.
void FeedbackDialog::_on_detail_failed(std::exception_ptr error) {
    if (_closed_by_server(error)) return;
    _detail_title->setText(QStringLiteral("加载失败"));
    const QString text = error_text(error);
    _thread->set_plain(text.isEmpty() ? QStringLiteral("请稍后重试") : text);
}

void FeedbackDialog::_render_detail(const Json& payload) { _render_detail(_prepare_detail(payload)); }

void FeedbackDialog::_render_detail(const DetailView& view) {
    const Json& raw = values::get(view.reply, "feedback");
    // A reply without a usable ticket is treated as an empty object, so the lookups below need no
    // checks of their own.
    const Json ticket = raw.is_object() ? raw : Json::object();
    _current_id = _whole_or(ticket, "id");
    _detail_title->setText(_json_text(ticket, "category_name") + QStringLiteral(" · ") +
                           _json_text(ticket, "status_label"));
    _detail_title->setToolTip(view.title_tip);
    QList<_ThreadView::Message> entries = view.messages;
    const bool closed = _json_text(ticket, "status") == QLatin1String("closed");
    _current_closed = closed;
    // A finished ticket takes no more answers, so both its parked draft and the one in the editor
    // are discarded. The closing notice goes into the local copy of the messages, not into the
    // view.
    if (closed) {
        _follow_drafts.erase(_current_id);
        _clear_follow_draft();
        entries << _ThreadView::Message{{QStringLiteral("meta"), QStringLiteral("这条反馈已完成，不能再补充说明。")},
                                        {QStringLiteral("color"), QStringLiteral("#6b7280")},
                                        {QStringLiteral("text"), QString()},
                                        {QStringLiteral("urls"), QStringList()}};
    }
    _set_follow_open(!closed);
    _thread->set_messages(entries, 1, view.left_out);
    // Depends on _current_id and _current_closed, so it comes after both have been set.
    _refresh_submit_enabled();
}

// Changes the local row, title and list entry at once instead of waiting for the next list reply.
// The stamp is taken after unread is set to 0, so it describes the row as read.
void FeedbackDialog::_mark_read(long long fid) {
    if (auto it = _rows.find(fid); it != _rows.end()) {
        if (!it->second.is_object()) it->second = Json::object();
        it->second["unread"] = 0;
        _read_stamp[fid] = _row_stamp(it->second);
    }
    _paint_detail_unread();
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem* item = _list->item(i);
        if (item->data(Qt::UserRole).toLongLong() != fid) continue;
        // The mark is two characters, the dot and a space: "● abc" becomes "abc". Entries without
        // it are left as they are.
        if (item->text().startsWith(QStringLiteral("● "))) item->setText(item->text().mid(2));
        item->setForeground(QColor(QStringLiteral("#111827")));
        break;
    }
}

// Tab 0 is the form. The other tabs share the second page, so the list has to be filled again for
// the group just chosen.
void FeedbackDialog::_on_status_changed(int index) {
    if (index <= 0) {
        _stack->setCurrentIndex(0);
        return;
    }
    _stack->setCurrentIndex(1);
    _refill_list();
}

void FeedbackDialog::_show_empty_detail() {
    _current_id = 0;
    _current_closed = false;
    // Kept, not dropped: a reopen or another status tab brings the ticket and its draft back.
    _park_follow_draft();
    // Zero means the editor belongs to no ticket. It is set after parking, because
    // _park_follow_draft saves nothing for an id of 0.
    _follow_for = 0;
    _set_follow_open(true);
    _detail_title->setText(QStringLiteral("我的反馈"));
    _thread->set_plain(QStringLiteral("选择左侧一条反馈可查看回复。"));
    _btn_follow->setEnabled(false);
    _paint_detail_unread();
}

// Replaces the whole style sheet, since Qt has no call to change one property in it; font weight
// and size must be repeated here. A ticket without a row counts as read.
void FeedbackDialog::_paint_detail_unread() {
    bool unread = false;
    if (_current_id > 0)
        if (auto it = _rows.find(_current_id); it != _rows.end())
            unread = _row_unread(it->second);
    _detail_title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 12pt; color: ") +
                                 (unread ? QStringLiteral("#dc2626") : QStringLiteral("#111827")) + u';');
}

void FeedbackDialog::_set_follow_open(bool open_follow) {
    _follow->setVisible(open_follow);
    _follow_bar->setVisible(open_follow);
    // Upload rows and chips are hidden along with the editor, but opening does not show them: an
    // empty column is meant to stay hidden.
    if (!open_follow) {
        _follow_status_host->hide();
        _follow_host->hide();
    }
}

// One viewer at a time: the previous window is closed before its pointer is overwritten. A null
// image opens nothing and leaves the current viewer open.
void FeedbackDialog::_show_image(const QImage& image) {
    if (image.isNull()) return;
    if (_image_viewer) _image_viewer->close();
    _image_viewer = new _ImageViewer(image, this);
    // Closed (or replaced by the next one) is freed: no picture is kept until logout.
    _image_viewer->setAttribute(Qt::WA_DeleteOnClose);
    _image_viewer->show();
    _image_viewer->raise();
    _image_viewer->activateWindow();
}

void FeedbackDialog::_show_video(const QString& url) {
    if (_video_player) _video_player->close();
    _video_player = new _VideoPlayer(url, this);
    // Closed (or replaced) is freed, with its player and relay.
    _video_player->setAttribute(Qt::WA_DeleteOnClose);
    _video_player->show();
    _video_player->raise();
    _video_player->activateWindow();
}
