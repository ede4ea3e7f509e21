/*
 * Checks chosen files and pasted pictures for two forms, "compose" and "follow", and uploads them
 * one at a time. _accept_paths() turns each good path into a job in `_jobs`; _pump_upload() moves
 * the front job to `_active` and sends it on a worker. Its replies call it again, so the queue
 * drains until it is empty or the server has closed the feature. A good reply adds the url to the
 * form's list, which is drawn again as rows with a remove button. Both forms share the queue, the
 * map of status rows and the limits.
 */
#include "ui/tabs/feedback/feedback_dialog.h"

#include "app/values.h"
#include "platform/ffmpeg_log.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/handover.h"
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

// ---- attachments ---------------------------------------------------------------------

bool FeedbackDialog::_is_uploading() const { return _active.has_value() || !_jobs.empty(); }

// Counts the places that uploads of `target` will still take. A dropped job may still be running,
// but its reply adds no attachment, so it takes none.
int FeedbackDialog::_queued(const QString& target) const {
    int n = 0;
    for (const UploadJob& job : _jobs)
        if (job.target == target) ++n;
    if (_active && _active->target == target && !_active->dropped) ++n;
    return n;
}

namespace {

// One chooser for all dialogs, kept for the life of the process. It starts empty, which makes
// _pick_into() open the system's file dialog.
FeedbackDialog::FileChooser& file_chooser() {
    static FeedbackDialog::FileChooser chooser;
    return chooser;
}

}  // namespace

// Stays in force for later dialogs too, until an empty chooser is set.
void FeedbackDialog::set_file_chooser_for_tests(FileChooser chooser) { file_chooser() = std::move(chooser); }

void FeedbackDialog::_pick_files() { _pick_into(QStringLiteral("compose")); }
void FeedbackDialog::_pick_follow_files() { _pick_into(QStringLiteral("follow")); }

void FeedbackDialog::_pick_into(const QString& target) {
    const QStringList paths =
        file_chooser() ? file_chooser()(this)
                       : QFileDialog::getOpenFileNames(this, QStringLiteral("添加附件"), QString(),
                                                       QStringLiteral("图片和视频 (*.jpg *.jpeg *.png *.gif *.webp *.mp4 *.webm)"));
    // A cancelled file dialog gives an empty list and changes nothing.
    if (!paths.isEmpty()) _accept_paths(paths, target);
}

void FeedbackDialog::_accept_paths(const QStringList& paths, const QString& target) {
    std::vector<UploadJob> accepted;
    QStringList refused_temps;
    QString notice;
    // The temporary paths of both editors are joined, so a pasted picture is known whichever
    // editor wrote it. The mark decides its shown name and that its file is deleted after use.
    QSet<QString> temps = _edit->take_temps();
    temps.unite(_follow->take_temps());
    const bool compose = target == QLatin1String("compose");
    const std::size_t held = compose ? _attachments.size() : _follow_attachments.size();
    // With a limit of 9, 3 attachments held and 2 uploads queued, 4 more are accepted. Signed,
    // because a limit below what is already held must give a negative room that refuses
    // everything, not a huge unsigned one.
    const long long room = (long long)_max_files - (long long)held - _queued(target);
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        const QFileInfo info(path);
        // Folders and files that are gone are skipped without a notice.
        if (!info.exists() || !info.isFile()) continue;
        const bool is_temp = temps.contains(path);
        const QString kind = _file_kind(path);
        // Either separator may come last: "C:\pics/a.png" gives "a.png". Without one both searches
        // return -1, and the whole path is the name.
        const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
        const QString name = (is_temp && kind == QLatin1String("image")) ? QStringLiteral("粘贴的图片.png")
                                                                         : path.mid(slash + 1);
        QString problem;
        const qint64 size = info.size();
        if (kind.isEmpty()) {
            problem = name + QStringLiteral(" 不是支持的图片或视频");
        } else {
            // The limit itself still passes: at 10 MB, 10485760 bytes are accepted and one more is
            // refused. The product is taken in 64 bits because 2048 MB would already overflow an
            // int.
            const int limit = kind == QLatin1String("image") ? _image_max_mb : _video_max_mb;
            if (size <= 0 || size > qint64(limit) * 1048576)
                problem = name + QStringLiteral(" 超过 ") + QString::number(limit) + QStringLiteral(" MB");
            else if ((long long)accepted.size() >= room)
                problem = QStringLiteral("最多上传 ") + QString::number(_max_files) + QStringLiteral(" 个附件");
        }
        if (!problem.isEmpty()) {
            // Only the first problem is kept, so a batch with many bad files raises one message.
            if (notice.isEmpty()) notice = problem;
            if (is_temp) refused_temps << path;
            continue;
        }
        UploadJob job;
        // The number ties status row and progress ticks to the job; names and paths may repeat.
        job.job_id = ++_job_seq;
        job.path = path;
        job.name = name;
        job.kind = kind;
        job.is_temp = is_temp;
        // Stored as one of exactly two words, since _queued() compares the text as it stands.
        job.target = compose ? QStringLiteral("compose") : QStringLiteral("follow");
        job.sent = 0;
        job.total = size;
        accepted.push_back(job);
    }
    // A refused pasted picture gets no job, so it is deleted here; an accepted one is deleted by
    // its upload task.
    for (const QString& path : refused_temps) QFile::remove(path);
    if (!notice.isEmpty()) app_message::warning(this, QStringLiteral("附件"), notice);
    if (accepted.empty()) return;
    for (UploadJob& job : accepted) _jobs.push_back(std::move(job));
    _sync_upload_status(compose ? QStringLiteral("compose") : QStringLiteral("follow"));
    _pump_upload();
}

std::pair<QWidget*, QVBoxLayout*> FeedbackDialog::_status_pack(const QString& target) const {
    if (target == QLatin1String("compose")) return {_compose_status_host, _compose_status_box};
    return {_follow_status_host, _follow_status_box};
}

// The running job comes first, then the waiting ones in queue order. The pointers lead into
// `_active` and `_jobs` and hold only until either changes.
std::vector<UploadJob*> FeedbackDialog::_visible_jobs(const QString& target) {
    const bool compose = target == QLatin1String("compose");
    auto same = [&](const UploadJob& j) { return (j.target == QLatin1String("compose")) == compose; };
    std::vector<UploadJob*> out;
    if (_active && same(*_active) && !_active->dropped) out.push_back(&*_active);
    for (UploadJob& job : _jobs)
        if (same(job)) out.push_back(&job);
    return out;
}

void FeedbackDialog::_sync_upload_status(const QString& target) {
    auto [host, box] = _status_pack(target);
    const std::vector<UploadJob*> jobs = _visible_jobs(target);
    QSet<int> ids;
    for (const UploadJob* job : jobs) ids.insert(job->job_id);
    // `_status_rows` holds the rows of both forms, so the parent is tested as well: syncing
    // "compose" with job 4 must not delete the row of "follow" job 5.
    for (auto it = _status_rows.begin(); it != _status_rows.end();) {
        if (it->second->parentWidget() == host && !ids.contains(it->first)) {
            // Taken off the host at once, because deleteLater() acts only when control is back in
            // the event loop.
            it->second->setParent(nullptr);
            it->second->deleteLater();
            it = _status_rows.erase(it);
        } else {
            ++it;
        }
    }
    while (box->count() > 0) delete box->takeAt(0);
    // Emptying the box deleted only its layout items. The row widgets live on and are put back in
    // the present job order.
    for (UploadJob* job : jobs) {
        _UploadStatus*& row = _status_rows[job->job_id];
        if (!row) row = new _UploadStatus(job->name);
        if (_active && job == &*_active)
            row->show_progress(job->sent, job->total);
        else
            row->show_waiting();
        box->addWidget(row);
    }
    host->setVisible(!jobs.empty());
}

void FeedbackDialog::_on_upload_tick(int job, qint64 sent, qint64 total) {
    // Ticks are posted and can arrive after their job has ended and the next has begun; the number
    // keeps them off the wrong row.
    if (!_active || _active->job_id != job || _active->dropped) return;
    _active->sent = sent;
    // A total of 0 leaves the file size noted when the job was queued.
    if (total != 0) _active->total = total;
    if (auto it = _status_rows.find(job); it != _status_rows.end()) it->second->show_progress(sent, _active->total);
}

// Starts the next job if none is running. `_active` marks the one running upload, so calling this
// at any moment is harmless: it then only refreshes the submit button.
void FeedbackDialog::_pump_upload() {
    if (_active || _jobs.empty()) {
        _refresh_submit_enabled();
        return;
    }
    _active = _jobs.front();
    _jobs.erase(_jobs.begin());
    // Copied now: the worker never reads the job, which may change meanwhile.
    const QString target = _active->target;
    // Remembers which `_follow_for` the upload began under. If it differs at the reply, the url
    // would land in the wrong follow-up and is not kept.
    const long long started_for = target == QLatin1String("follow") ? _follow_for : 0;
    const int job_id = _active->job_id;
    const QString path = _active->path;
    const QString name = _active->name;
    const bool is_temp = _active->is_temp;
    _sync_upload_status(target);
    _refresh_submit_enabled();
    // The task's own share keeps the mutex and the bus pointer readable even if the dialog goes
    // first.
    std::shared_ptr<_ProgressGate> gate = _progress_gate;
    api_worker::run_api_task(
        [job_id, path, is_temp, gate]() -> Json {
            // The destructor deletes a pasted picture's file both when the upload returns and when
            // it throws.
            struct RemoveTemp {
                QString path;
                bool on;
                ~RemoveTemp() {
                    if (on) QFile::remove(path);
                }
            } remove_after{path, is_temp};
            Json reply = session::get_client()->upload_file(
                QStringLiteral("upload.php"), path, 180,
                [gate, job_id](long long sent, long long total) {
                    // Held over both the null test and the post, so code that clears `bus` under
                    // the same mutex cannot come in between.
                    std::lock_guard lock(gate->mu);
                    if (auto* bus = gate->bus)
                        handover::post(bus, [bus, job_id, sent, total] { emit bus->tick(job_id, sent, total); });
                });
            return reply;
        },
        [this, target, started_for, name](Json reply) {
            try {
                // Read before `_active` is reset, as the reset loses the dropped mark.
                const bool dropped = (_active && _active->dropped) ||
                                     (target == QLatin1String("follow") && _follow_for != started_for);
                _active.reset();
                _sync_upload_status(target);
                if (!dropped) {
                    const QString url = _json_text(reply, "url").trimmed();
                    auto& held = target == QLatin1String("compose") ? _attachments : _follow_attachments;
                    const bool known = std::any_of(held.begin(), held.end(),
                                                   [&](const AttachmentItem& item) { return item.url == url; });
                    // Tested again at the reply: an empty url, one already in the list or one
                    // beyond the limit adds nothing.
                    if (!url.isEmpty() && !known && int(held.size()) < _max_files) {
                        held.push_back({url, name, _json_text(reply, "kind")});
                        if (target == QLatin1String("compose"))
                            _render_attachments();
                        else
                            _render_follow_attachments();
                    }
                }
            } catch (const std::exception&) {
                // A reply that still breaks the step must not stall the queue.
                _active.reset();
                _sync_upload_status(target);
            }
            // Outside the try, so the queue goes on whether or not the reply could be used.
            _pump_upload();
        },
        [this, target](std::exception_ptr error) {
            // Cleared first: the failed job's row disappears with the sync, and _pump_upload()
            // would start nothing while it is set.
            _active.reset();
            _sync_upload_status(target);
            // Only this error empties the queue. After any other one, just the failed job is lost
            // and the next starts.
            if (_closed_by_server(error)) {
                // Switched off: the waiting jobs go, their pasted pictures too.
                for (const UploadJob& job : _jobs)
                    if (job.is_temp) QFile::remove(job.path);
                _jobs.clear();
                _sync_upload_status(QStringLiteral("compose"));
                _sync_upload_status(QStringLiteral("follow"));
                _refresh_submit_enabled();
                return;
            }
            const QString text = error_text(error);
            app_message::warning(this, QStringLiteral("上传失败"), text.isEmpty() ? QStringLiteral("请稍后重试") : text);
            _pump_upload();
        },
        this);
}

void FeedbackDialog::_fill_attachment_box(QVBoxLayout* box, QWidget* host, const std::vector<AttachmentItem>& items,
                                          const std::function<void(int)>& remove) {
    while (box->count() > 0) {
        QLayoutItem* item = box->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Hidden now and deleted later: the rebuild may come from a click on a button inside
            // this very row, which must outlive its own signal.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    host->setVisible(!items.empty());
    for (int i = 0; i < int(items.size()); ++i) {
        auto* row = new QWidget;
        auto* lay = new QHBoxLayout(row);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(8);
        const QString url = items[i].url;
        // Whatever is not known as an image url is shown as a video.
        if (_is_image_url(url))
            lay->addWidget(new _ImageThumb(url, _media_nam, [this](const QImage& image) { _show_image(image); }));
        else
            lay->addWidget(new _VideoMark(url, [this](const QString& u) { _show_video(u); }));
        auto* drop = new QPushButton(QStringLiteral("移除"));
        drop->setFlat(true);
        drop->setCursor(Qt::PointingHandCursor);
        drop->setStyleSheet(QStringLiteral("QPushButton { color: #6b7280; border: none; }"));
        // `remove` is copied because the reference ends with this call. The index stays right
        // because each removal rebuilds the rows: with the first of three gone, the former row 1
        // is drawn again as row 0.
        connect(drop, &QPushButton::clicked, this, [remove, i] { guard("remove", [&] { remove(i); }); });
        lay->addWidget(drop);
        lay->addStretch(1);
        box->addWidget(row);
    }
    _refresh_submit_enabled();
}

void FeedbackDialog::_render_attachments() {
    _fill_attachment_box(_attach_box, _attach_host, _attachments, [this](int i) { _remove_attachment(i); });
}

void FeedbackDialog::_render_follow_attachments() {
    _fill_attachment_box(_follow_box, _follow_host, _follow_attachments,
                         [this](int i) { _remove_follow_attachment(i); });
}

// Takes the item out of the local list only; no request goes to the server. An index out of range
// is ignored.
void FeedbackDialog::_remove_attachment(int index) {
    if (index < 0 || index >= int(_attachments.size())) return;
    _attachments.erase(_attachments.begin() + index);
    _render_attachments();
}

// The place is free at once, as _accept_paths() counts the held items anew for each batch.
void FeedbackDialog::_remove_follow_attachment(int index) {
    if (index < 0 || index >= int(_follow_attachments.size())) return;
    _follow_attachments.erase(_follow_attachments.begin() + index);
    _render_follow_attachments();
}
