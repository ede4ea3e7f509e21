// 桌面端问题反馈：提交、查看回复、补充说明。
// The support-ticket window: a compose page (category, description,
// attachments) and the user's tickets in two status groups with the chosen
// ticket's thread and a follow-up box. Its parts live beside it: list,
// thread view, compose and follow-up, attachments and upload queue, viewers.
#pragma once

#include "ui/screen_api/main_tabs.h"
#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"
#include "ui/tabs/feedback/feedback_editor.h"
#include "ui/tabs/feedback/feedback_list.h"
#include "ui/tabs/feedback/feedback_support.h"
#include "ui/tabs/feedback/feedback_thread_view.h"
#include "ui/tabs/feedback/feedback_uploads.h"
#include "ui/tabs/feedback/feedback_viewers.h"

#include <QAbstractListModel>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QListWidget;
class QListWidgetItem;
class QNetworkAccessManager;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class QVBoxLayout;

namespace feedback_dialog {
// One load of the ticket list: a full load (it shows the window and may
// select a ticket) or a poll (it repaints a shown list in place).
struct ListLoad {
    bool poll = false;
    long long select_id = 0;
    bool operator==(const ListLoad&) const = default;
};

// A category the compose page offers: its name cut to what a choice shows,
// the whole name as a plain tool tip when cut. Made on the list's worker.
struct CategoryChoice {
    long long id = 0;
    QString label;
    QString tip;
};
using CategoryChoices = std::vector<CategoryChoice>;
using CategoryChoicesPtr = std::shared_ptr<const CategoryChoices>;
// Radios while the categories fit one short row (a handful of short names);
// beyond, one choice box over all of them.
inline constexpr std::size_t _RADIO_MAX = 6;
inline constexpr int _RADIO_ROW_CHARS = 24;
bool _categories_fit_radios(const CategoryChoices& choices);

// The choice box's entries, swapped in whole (one model reset for any count).
class _CategoryModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void set_choices(CategoryChoicesPtr choices);
    const CategoryChoice* at(int row) const;
    int row_of(long long id) const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    CategoryChoicesPtr _choices = std::make_shared<const CategoryChoices>();
};

// A full list load's result: the bounded reply and, for a full load, the
// categories already made into choices (the reply's own list is dropped on
// the worker).
struct ListReply {
    nlohmann::ordered_json reply;
    CategoryChoicesPtr categories;
};

// A ticket's thread as the worker made it: the reply without its replies
// (texts cut), the opening message and the newest replies as thread
// records, and how many older replies were left out between them.
struct DetailView {
    nlohmann::ordered_json reply;
    QList<_ThreadView::Message> messages;
    std::size_t left_out = 0;
    // The whole title as a plain tool tip when its parts were cut.
    QString title_tip;
};
// Code points the detail title shows of its category and of its status.
inline constexpr int _TITLE_PART_CHARS = 40;
// Code points a thread message shows of its body (the most one can write);
// the whole is its body's tool tip.
inline constexpr int _THREAD_BODY_CHARS = _CONTENT_MAX;
// Attachments a thread message shows.
inline constexpr int _THREAD_URLS_SHOWN = 10;
}  // namespace feedback_dialog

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
    bool _selection_changed = false;
    std::map<long long, QString> _read_stamp;
    QTimer* _list_poll = nullptr;
    std::map<long long, Json> _rows;
    std::vector<long long> _order;
    // Each status group's count in the last list (kept rows or not).
    std::vector<int> _group_counts;
    load_queue::LoadQueue<feedback_dialog::ListLoad, feedback_dialog::ListReply> _list_loads;
    // The chosen ticket's thread, by ticket id, made ready on the worker.
    load_queue::LoadQueue<long long, feedback_dialog::DetailView> _detail_loads;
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
    // Follow-up drafts of the tickets not shown now (text, uploaded
    // attachments): back when the ticket is shown again.
    struct FollowDraft {
        QString text;
        std::vector<AttachmentItem> attachments;
    };
    std::map<long long, FollowDraft> _follow_drafts;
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
    // Shown instead of the radios for more categories than fit them.
    QComboBox* _category_box = nullptr;
    feedback_dialog::_CategoryModel* _category_model = nullptr;
    bool _category_in_box = false;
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
    QLabel* _list_rest = nullptr;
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
    // Any thread: the valid entries of a reply's categories, in order.
    static feedback_dialog::CategoryChoicesPtr _category_choices(const Json& categories);
    void _show_categories(const feedback_dialog::CategoryChoicesPtr& choices);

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
    // The draft of `_follow_for` is put aside (and the editor emptied) / the
    // draft of `fid` comes back into the editor.
    void _park_follow_draft();
    void _restore_follow_draft(long long fid);
    // After a sent submission: what was sent leaves the editor and the list;
    // what came meanwhile (typed, pasted, uploaded) stays.
    static QString _unsent_text(const QString& now, const QString& sent);
    static void _drop_sent(std::vector<AttachmentItem>& items, const Json& sent_urls);

    // The file chooser; tests answer it (null: the system's dialog).
    using FileChooser = std::function<QStringList(QWidget* parent)>;
    static void set_file_chooser_for_tests(FileChooser chooser);

    // The list, its poll and its display.
    void _load(long long select_id = 0);
    void _on_list_loaded(const feedback_dialog::ListLoad& load, const feedback_dialog::ListReply& reply);
    void _on_list_failed(const feedback_dialog::ListLoad& load, std::exception_ptr error);
    void _apply_limits(const Json& payload);
    // `categories`: made on the worker (none: made here from the payload's).
    void _apply_list(const Json& payload, long long select_id = 0,
                     feedback_dialog::CategoryChoicesPtr categories = nullptr);
    void _replace_rows(const Json& feedbacks);
    // On the list's worker: keeps the first rows of each status group (the
    // list shows no more), cuts the texts an entry shows, and notes the
    // groups' whole counts under "_group_counts".
    static void _bound_list(Json& reply);
    void _take_group_counts(const Json& payload);
    // Rows of the group a tab shows beyond those kept.
    int _group_rest(int group) const;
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
    static Json _request_detail(long long fid);
    // On the detail's worker: keeps the opening message and the newest
    // replies (ROWS_SHOWN messages in all), cuts what each shows and makes
    // its thread record; the replies list leaves the reply here.
    static feedback_dialog::DetailView _prepare_detail(Json reply);
    void _on_detail_loaded(long long fid, const feedback_dialog::DetailView& view);
    void _on_detail_failed(std::exception_ptr error);
    void _render_detail(const Json& payload);
    void _render_detail(const feedback_dialog::DetailView& view);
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
