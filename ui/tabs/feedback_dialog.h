// 桌面端问题反馈：提交、查看回复、补充说明。
// The support-ticket window: a compose page (category, description,
// attachments) and the user's tickets in two status groups with the chosen
// ticket's thread and a follow-up box. Its building blocks (text and file
// helpers, the picture and video windows, the thread view, the editors with
// paste and drop, the upload row, the list delegate) live here too.
#pragma once

#include "ui/app/main_tabs.h"
#include "ui/tabs/floating_panel.h"

#include <QImage>
#include <QLabel>
#include <QList>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QAudioOutput;
class QButtonGroup;
class QHBoxLayout;
class QListWidget;
class QListWidgetItem;
class QMediaPlayer;
class QMimeData;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class QVBoxLayout;
class QVideoWidget;

namespace video_proxy {
class LocalVideoProxy;
}

namespace feedback_dialog {

inline constexpr int _CONTENT_MAX = 2000;
inline constexpr int _THUMB_SIZE = 96;
extern const QStringList _STATUS_KEYS;
struct ListGroup {
    QString label;
    QStringList statuses;
};
extern const std::vector<ListGroup> _LIST_GROUPS;
extern const QStringList _IMAGE_EXT;
extern const QStringList _VIDEO_EXT;

// Embedded video playback: Qt Multimedia with a usable back end, decided once
// (shared with the tutorial videos and their test seam).
bool _HAS_VIDEO();

// Characters 5 to 15 of the trimmed text ("MM-DD HH:MM") from 16 on.
QString _short_time(const QString& value);
// The written text and the web links after the first "[附件]".
std::pair<QString, QStringList> _split_body(const QString& text);
bool _is_image_url(const QString& url);
// "image", "video" or "" by the extension of the file's own name.
QString _file_kind(const QString& path);
std::optional<QImage> _mime_image(const QMimeData* source);
// Existing regular files among the data's URLs, in order.
QStringList _local_paths(const QMimeData* source);
// A new PNG in the temporary folder; "" when the picture cannot be written.
// std::runtime_error when no temporary file can be created at all.
QString _save_temp_image(const QImage& image);
// "1.5 MB", "320 KB", "512 B"; halves go to the even digit.
QString _size_text(qint64 size);
void _dark_window(QWidget* widget);
// Attachment addresses come from the server: only http(s) ones are fetched
// or played, so a "file:" or network path never reaches the disk.
bool _is_web_url(const QString& url);

// A whole number as the feedback replies give it: a number cut toward zero,
// true as 1, numeric text as its number; none for anything else (missing,
// null, junk), which the readers take as 0 instead of failing half-way.
std::optional<long long> _whole(const nlohmann::ordered_json& v);
long long _whole_or(const nlohmann::ordered_json& obj, const char* key, long long fallback = 0);
// A key's value as text; empty for missing or null, numbers as their text.
QString _json_text(const nlohmann::ordered_json& obj, const char* key);

// The list request, on the calling (worker) thread: the reply when its
// `success` holds, else ApiError with its `message` or "获取反馈失败".
nlohmann::ordered_json _request_list();
// A create or reply POST of "feedback.php", on the calling (worker) thread:
// the reply when its `success` holds, else ApiError with its `message` or
// `default_text`.
nlohmann::ordered_json _request_post(const nlohmann::ordered_json& body, const QString& default_text);

// The picture window's first size for an image and a screen's available area.
QSize _viewer_size(const QSize& image, const std::optional<QSize>& available);

}  // namespace feedback_dialog

class _ImageViewer : public QDialog {
    Q_OBJECT
public:
    explicit _ImageViewer(const QImage& image, QWidget* parent = nullptr);
    void _fit();
    QLabel* label() const { return _label; }
    const QImage& image() const { return _image; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage _image;
    QLabel* _label = nullptr;
};

class _VideoPlayer : public QDialog {
    Q_OBJECT
public:
    explicit _VideoPlayer(const QString& url, QWidget* parent = nullptr);
    ~_VideoPlayer() override;
    void _start();
    void _show_fail();
    void _on_error();

    const QString& url() const { return _url; }
    bool started() const { return _started; }
    QMediaPlayer* player() const { return _player; }
    QVideoWidget* video() const { return _video; }
    QLabel* note() const { return _note; }
    const video_proxy::LocalVideoProxy* relay() const { return _proxy.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString _url;
    bool _started = false;
    QMediaPlayer* _player = nullptr;
    QAudioOutput* _audio = nullptr;
    QVideoWidget* _video = nullptr;
    std::shared_ptr<video_proxy::LocalVideoProxy> _proxy;
    QLabel* _note = nullptr;
};

class _ImageThumb : public QLabel {
    Q_OBJECT
public:
    _ImageThumb(const QString& url, QNetworkAccessManager* nam, std::function<void(const QImage&)> on_open);
    const QString& url() const { return _url; }
    const QImage& image() const { return _image; }
    bool loading() const { return !_reply.isNull(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _loaded();

    QString _url;
    std::function<void(const QImage&)> _on_open;
    QImage _image;
    QPointer<QNetworkReply> _reply;
};

class _VideoMark : public QLabel {
    Q_OBJECT
public:
    _VideoMark(const QString& url, std::function<void(const QString&)> on_open);
    const QString& url() const { return _url; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString _url;
    std::function<void(const QString&)> _on_open;
};

class _ThreadView : public QScrollArea {
    Q_OBJECT
public:
    // A message record: meta, color, text (QString) and urls (QStringList).
    using Message = QVariantMap;
    _ThreadView(std::function<void(const QImage&)> on_image, std::function<void(const QString&)> on_video);

    void set_plain(const QString& text);
    void set_messages(const QList<Message>& messages);

    QWidget* host() const { return _host; }
    QVBoxLayout* content_layout() const { return _lay; }
    QNetworkAccessManager* network() const { return _nam; }

private:
    void _clear();
    QWidget* _message(const Message& message);

    std::function<void(const QImage&)> _on_image;
    std::function<void(const QString&)> _on_video;
    QNetworkAccessManager* _nam = nullptr;
    QWidget* _host = nullptr;
    QVBoxLayout* _lay = nullptr;
};

class _FeedbackEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    _FeedbackEditor();
    // The pictures written since the last call; the caller owns the files.
    QSet<QString> take_temps();
    bool _emit_saved_image(const QImage& image);
    const QStringList& temps() const { return _temps; }

signals:
    void local_files(const QStringList& paths);

protected:
    void insertFromMimeData(const QMimeData* source) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QStringList _temps;
};

class _UploadStatus : public QWidget {
    Q_OBJECT
public:
    explicit _UploadStatus(const QString& name);
    void show_waiting();
    void show_progress(qint64 sent, qint64 total);

    QLabel* name_label() const { return _name; }
    QLabel* detail_label() const { return _detail; }
    QProgressBar* bar() const { return _bar; }

private:
    QLabel* _name = nullptr;
    QLabel* _detail = nullptr;
    QProgressBar* _bar = nullptr;
};

class _FeedbackItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Carries upload progress from the worker thread to the window's thread.
// Counts are 64-bit: a limit above 2047 MB would overflow an int.
class _UploadProgress : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void tick(int job, qint64 sent, qint64 total);
};

// What an upload's worker emits its progress through; emptied when the
// window goes, so a late report from a running upload reaches nothing.
struct _ProgressGate {
    std::mutex mu;
    _UploadProgress* bus = nullptr;
};

// One attachment file accepted for upload.
struct UploadJob {
    int job_id = 0;
    QString path;
    QString name;
    QString kind;
    QString target;
    bool is_temp = false;
    bool dropped = false;
    qint64 sent = 0;
    qint64 total = 0;
};

// One uploaded attachment, held until its ticket or follow-up is sent.
struct AttachmentItem {
    QString url;
    QString name;
    QString kind;
};

class FeedbackDialog : public FramelessResizeMixin, public main_tabs::CornerDialogApi {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    explicit FeedbackDialog(QWidget* parent = nullptr, std::function<void(int)> on_unread_changed = {});
    ~FeedbackDialog() override;

    QWidget* widget() override { return this; }
    void open_dialog() override;

    bool _frameless_resize_should_attach(QWidget* widget) const override;
    static QLabel* _required_label(const QString& text);

    // The first opening's size for a screen's available area (none: no screen).
    static QSize _reveal_size(const std::optional<QSize>& available);

    // State (read by tests).
    std::function<void(int)> _on_unread_changed;
    bool _unread_known = false;
    int _unread_count = 0;
    bool _poll_busy = false;
    bool _selection_changed = false;
    std::map<long long, QString> _read_stamp;
    QTimer* _list_poll = nullptr;
    std::map<long long, Json> _rows;
    std::vector<long long> _order;
    std::uint64_t _load_gen = 0;
    std::uint64_t _detail_gen = 0;
    long long _current_id = 0;
    bool _current_closed = false;
    bool _busy = false;
    bool _placed = false;
    std::vector<AttachmentItem> _attachments;
    std::vector<AttachmentItem> _follow_attachments;
    std::vector<UploadJob> _jobs;
    std::optional<UploadJob> _active;
    int _job_seq = 0;
    std::map<int, _UploadStatus*> _status_rows;
    _UploadProgress* _progress_bus = nullptr;
    std::shared_ptr<_ProgressGate> _progress_gate = std::make_shared<_ProgressGate>();
    long long _follow_for = 0;
    long long _select_after_load = 0;
    int _image_max_mb = 8;
    int _video_max_mb = 80;
    int _max_files = 5;

    // Widgets.
    QWidget* _header_wrap = nullptr;
    QStackedWidget* _stack = nullptr;
    QTabBar* _status_bar = nullptr;
    QWidget* _category_host = nullptr;
    QHBoxLayout* _category_row = nullptr;
    QButtonGroup* _category_group = nullptr;
    QLabel* _category_empty = nullptr;
    _FeedbackEditor* _edit = nullptr;
    QLabel* _counter = nullptr;
    QPushButton* _btn_attach = nullptr;
    QLabel* _attach_hint = nullptr;
    QWidget* _compose_status_host = nullptr;
    QVBoxLayout* _compose_status_box = nullptr;
    QWidget* _attach_host = nullptr;
    QVBoxLayout* _attach_box = nullptr;
    QPushButton* _btn_submit = nullptr;
    QLabel* _form_hint = nullptr;
    QLabel* _hint = nullptr;
    QListWidget* _list = nullptr;
    QLabel* _detail_title = nullptr;
    QPointer<_ImageViewer> _image_viewer;
    QPointer<_VideoPlayer> _video_player;
    QNetworkAccessManager* _media_nam = nullptr;
    _ThreadView* _thread = nullptr;
    _FeedbackEditor* _follow = nullptr;
    QWidget* _follow_status_host = nullptr;
    QVBoxLayout* _follow_status_box = nullptr;
    QWidget* _follow_host = nullptr;
    QVBoxLayout* _follow_box = nullptr;
    QWidget* _follow_bar = nullptr;
    QPushButton* _btn_follow_attach = nullptr;
    QPushButton* _btn_follow = nullptr;

    // Lifecycle and compose state.
    void _reveal();
    bool _closed_by_server(std::exception_ptr error);
    long long _selected_category() const;
    QString _limit_text() const;
    void _on_text_changed();
    void _refresh_submit_enabled();
    void _set_busy(bool busy);
    void _notify_unread(int count);
    void _set_categories(const Json& categories);

    // Attachment intake and the upload queue.
    void _pick_files();
    void _pick_follow_files();
    void _pick_into(const QString& target);
    bool _is_uploading() const;
    int _queued(const QString& target) const;
    void _accept_paths(const QStringList& paths, const QString& target = QStringLiteral("compose"));
    void _on_upload_tick(int job, qint64 sent, qint64 total);
    std::pair<QWidget*, QVBoxLayout*> _status_pack(const QString& target) const;
    std::vector<UploadJob*> _visible_jobs(const QString& target);
    void _sync_upload_status(const QString& target);
    void _pump_upload();
    void _render_attachments();
    void _render_follow_attachments();
    void _fill_attachment_box(QVBoxLayout* box, QWidget* host, const std::vector<AttachmentItem>& items,
                              const std::function<void(int)>& remove);
    void _remove_attachment(int index);
    void _remove_follow_attachment(int index);
    void _clear_follow_draft();

    // The file chooser; tests answer it (null: the system's dialog).
    using FileChooser = std::function<QStringList(QWidget* parent)>;
    static void set_file_chooser_for_tests(FileChooser chooser);

    // The list, its poll and its display.
    void _load(long long select_id = 0);
    void _apply_limits(const Json& payload);
    void _apply_list(const Json& payload, long long select_id = 0);
    void _replace_rows(const Json& feedbacks);
    static QString _row_stamp(const Json& row);
    void _poll_list();
    void _apply_live_list(const Json& payload);
    void _repaint_list();
    QListWidgetItem* _make_list_item(long long fid, const Json& row) const;
    static QString _row_status(const Json& row);
    static int _status_tab_for(const QString& status);
    static bool _row_unread(const Json& row);
    void _update_status_titles();
    void _on_status_changed(int index);
    void _refill_list();
    // Empties the list and adds the rows of a status group in the server's
    // order: the row of `want` (0: none) and how many were added.
    std::pair<int, int> _fill_group_list(int group, long long want);
    void _show_empty_detail();
    void _paint_detail_unread();
    void _on_pick(QListWidgetItem* current, QListWidgetItem* previous = nullptr);
    void _clear_selection_changed();
    void _on_item_clicked(QListWidgetItem* item);

    // Detail and submission.
    void _load_detail(long long fid);
    void _render_detail(const Json& payload);
    void _mark_read(long long fid);
    void _set_follow_open(bool open_follow);
    void _show_image(const QImage& image);
    void _show_video(const QString& url);
    void _submit_new();
    void _submit_follow();
    // Both submissions' failure step: the draft stays, the window only tells.
    void _submission_failed(const QString& title, std::exception_ptr error);
    // The addresses of a draft's uploaded attachments, in order; empty ones left out.
    static Json _attachment_list(const std::vector<AttachmentItem>& items);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* _build_compose_page();
    QWidget* _build_mine_page();
};
