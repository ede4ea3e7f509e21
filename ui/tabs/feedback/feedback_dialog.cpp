/*
 * Builds the feedback window, connects its widgets to their handlers and keeps the state of the
 * compose form. Two loaders, one for the list and one for a ticket, prepare replies in functions
 * that do not see the dialog and pass the results to its callbacks. A timer polls the list while
 * the window is visible, and the unread count is passed to the owner while it is hidden.
 * Categories are turned into checked choices and shown as radio buttons or, if there are too many,
 * in a combo box. Changes of text, category or busy state end in _refresh_submit_enabled, which
 * works out the buttons anew.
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
#include "ui/widgets/list_popup_box.h"
#include "ui/widgets/rest_note.h"
#include "ui/rules/free_on_worker.h"
#include "ui/rules/plain_tool_tip.h"
#include "services/reply_bounds.h"

#include <QApplication>
#include <QAudioOutput>
#include <QButtonGroup>
#include <QComboBox>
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

// ---- window ---------------------------------------------------------------------------

namespace {

QPushButton* secondary_button(const QString& text) {
    auto* button = new QPushButton(text);
    styles::ButtonOptions opts;
    opts.padding = QStringLiteral("4px 12px");
    opts.border = true;
    styles::style_button(button, QStringLiteral("secondary"), opts);
    return button;
}

}  // namespace

using task_failure::error_code;

// The work functions given to both loaders capture nothing, so they cannot reach widgets; the
// callbacks after them capture this and do the drawing. Keep that split when adding to a load.
FeedbackDialog::FeedbackDialog(QWidget* parent, std::function<void(int)> on_unread_changed)
    : FramelessResizeMixin(parent),
      _on_unread_changed(std::move(on_unread_changed)),
      _list_loads(
          this,
          [](const ListLoad& l) {
              ListReply out;
              out.reply = _request_list();
              _bound_list(out.reply);
              if (auto it = out.reply.find("categories"); out.reply.is_object() && it != out.reply.end()) {
                  // Made into choices here, and the reply's list freed here.
                  if (!l.poll) out.categories = _category_choices(*it);
                  out.reply.erase(it);
              }
              // A full load without categories yields an empty list, not a null pointer. Null is
              // thereby left to mean a poll, which does not bring choices.
              if (!out.categories && !l.poll) out.categories = _category_choices(Json::array());
              return out;
          },
          [this](const ListLoad& l, ListReply& reply) { _on_list_loaded(l, reply); },
          [this](const ListLoad& l, std::exception_ptr error) { _on_list_failed(l, error); }),
      _detail_loads(
          this, [](const long long& fid) { return _prepare_detail(_request_detail(fid)); },
          [this](const long long& fid, DetailView& view) { _on_detail_loaded(fid, view); },
          [this](const long long&, std::exception_ptr error) { _on_detail_failed(error); }) {
    _list_poll = new QTimer(this);
    // Ten seconds. The timer is not started here but in showEvent, so a window that was built and
    // not shown sends no polls.
    _list_poll->setInterval(10000);
    connect(_list_poll, &QTimer::timeout, this, [this] { guard("poll", [this] { _poll_list(); }); });
    _progress_bus = new _UploadProgress(this);
    // Upload progress reaches the window through the gate, whose pointer the destructor clears
    // under the gate's lock.
    _progress_gate->bus = _progress_bus;
    connect(_progress_bus, &_UploadProgress::tick, this,
            [this](int job, qint64 sent, qint64 total) { guard("upload tick", [&] { _on_upload_tick(job, sent, total); }); });

    setMinimumSize(760, 480);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    QPushButton* close = nullptr;
    _header_wrap = panel_parts::header(
        QStringLiteral("问题反馈"),
        QStringLiteral("font-weight: bold; font-size: 11pt; border: none; background: transparent;"),
        QMargins(8, 6, 6, 6), nullptr, &close);
    close->setObjectName(QStringLiteral("feedbackClose"));
    // Closing hides the window and keeps the object, so typed text, attachments and drafts are
    // still there when it is shown again.
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    _root_layout->addWidget(_header_wrap);
    _init_frameless_resize(12, _header_wrap);

    _stack = new QStackedWidget;
    // The page scrolls once it is taller than the window: five chips and two
    // upload rows do not fit 760 px, and a squeezed layout would hide the
    // lower chips' "移除" and overlap "提交".
    auto* compose_scroll = new QScrollArea;
    // The name is what the #composeScroll selector below matches. Without it the background and
    // border rules would have to be general ones, which Qt also applies to child widgets.
    compose_scroll->setObjectName(QStringLiteral("composeScroll"));
    // Lets the page follow the width of the viewport. With the horizontal bar switched off, a page
    // wider than the window could not be scrolled into view.
    compose_scroll->setWidgetResizable(true);
    compose_scroll->setFrameShape(QFrame::NoFrame);
    compose_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    compose_scroll->setStyleSheet(QStringLiteral("QScrollArea#composeScroll { background: #fff; border: none; }"));
    QWidget* compose_page = _build_compose_page();
    compose_page->setObjectName(QStringLiteral("composePage"));
    compose_page->setStyleSheet(QStringLiteral("QWidget#composePage { background: #fff; }"));
    compose_scroll->setWidget(compose_page);
    // The order matters: _on_status_changed addresses the form as page 0 and the ticket list as
    // page 1.
    _stack->addWidget(compose_scroll);
    _stack->addWidget(_build_mine_page());
    _stack->setCurrentIndex(0);

    _status_bar = new QTabBar;
    _status_bar->setExpanding(false);
    _status_bar->setDrawBase(true);
    _status_bar->setStyleSheet(QStringLiteral(
        "QTabBar::tab { color: #2563eb; background: transparent; padding: 8px 16px; border: 1px solid "
        "transparent; margin-right: 8px;}QTabBar::tab:selected { background: #fff; border: 1px solid #bfdbfe;}"));
    _status_bar->blockSignals(true);
    _status_bar->addTab(QStringLiteral("提交反馈"));
    // The form takes tab 0, so the group at position i sits on tab i + 1. The counts start at 0
    // until a list has been loaded.
    for (const ListGroup& group : _LIST_GROUPS) _status_bar->addTab(group.label + QStringLiteral(" (0)"));
    _status_bar->setCurrentIndex(0);
    _status_bar->blockSignals(false);
    // Connected after the tabs exist, because the first addTab already changes the current index
    // and the handler would run during construction.
    connect(_status_bar, &QTabBar::currentChanged, this, [this](int index) { guard("status tab", [&] { _on_status_changed(index); }); });

    _root_layout->addWidget(_status_bar, 0, Qt::AlignLeft);
    _root_layout->addWidget(_stack, 1);

    // Both calls touch widgets of both pages, such as the thread, the editors and the buttons, so
    // they have to stay after the pages have been built.
    _show_empty_detail();
    _refresh_submit_enabled();
}

// Taking the lock waits for a progress report that holds it, and later ones find a null pointer.
// The bus itself is a child of the dialog and is destroyed after this body, so the pointer is
// cleared while the bus still exists.
FeedbackDialog::~FeedbackDialog() {
    std::lock_guard lock(_progress_gate->mu);
    _progress_gate->bus = nullptr;
}

QLabel* FeedbackDialog::_required_label(const QString& text) {
    QString escaped = text.toHtmlEscaped();  // &, <, > and "
    // toHtmlEscaped leaves the single quote alone, so it is replaced here. It has to be done
    // second: in the other order the & of the new entity would be escaped too, and "it's" would
    // show as "it&#39;s".
    escaped.replace(u'\'', QLatin1String("&#39;"));
    auto* label = new QLabel(QStringLiteral("<span style='color:#ef4444;'>*</span> ") + escaped);
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet(QStringLiteral("color: #374151;"));
    return label;
}

namespace {

// A column for upload rows or chips, hidden until it holds any.
std::pair<QWidget*, QVBoxLayout*> hidden_column(int spacing) {
    // Created without a parent. The caller has to add the host to a layout, which gives it an
    // owner.
    auto* host = new QWidget;
    auto* box = new QVBoxLayout(host);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    host->hide();
    return {host, box};
}

}  // namespace

// Builds the form as a grid of caption and field, with the button and the hint below. The category
// row starts with just a placeholder and is filled by _show_categories.
QWidget* FeedbackDialog::_build_compose_page() {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(28, 22, 28, 18);
    lay->setSpacing(16);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(18);
    grid->setColumnMinimumWidth(0, 88);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);

    grid->addWidget(_required_label(QStringLiteral("反馈类别")), 0, 0, Qt::AlignTop);
    _category_host = new QWidget;
    _category_row = new QHBoxLayout(_category_host);
    _category_row->setContentsMargins(0, 0, 0, 0);
    _category_row->setSpacing(16);
    // Drawn here: on the window's transparent card the style's own circle
    // of an unchosen category is white on white.
    _category_host->setStyleSheet(QStringLiteral(
        "QRadioButton::indicator { width: 12px; height: 12px; border-radius: 7px; border: 1px solid #9ca3af;"
        " background: #fff; }"
        "QRadioButton::indicator:checked { border: 4px solid #2563eb; width: 6px; height: 6px; }"));
    _category_empty = new QLabel(QStringLiteral("暂无类别"));
    _category_empty->setStyleSheet(QStringLiteral("color: #9ca3af;"));
    _category_row->addWidget(_category_empty);
    _category_row->addStretch();
    _category_group = new QButtonGroup(this);
    // idClicked reports clicks by the user, not setChecked calls from code, which is why
    // _show_categories refreshes the buttons itself.
    connect(_category_group, &QButtonGroup::idClicked, this, [this](int) { guard("category", [this] { _refresh_submit_enabled(); }); });
    _category_box = new QComboBox(_category_host);
    _category_box->setObjectName(QStringLiteral("feedbackCategoryBox"));
    _category_box->setStyleSheet(QStringLiteral(
        "QComboBox { background: #fff; color: #111827; border: 1px solid #d1d5db; border-radius: 4px;"
        " padding: 4px 8px; }"));
    list_popup_box::apply(_category_box, 16);
    _category_model = new _CategoryModel(_category_box);
    _category_box->setModel(_category_model);
    _category_box->hide();
    // Row -1, when nothing is chosen, gives no choice, so the tool tip is cleared and the submit
    // button goes off.
    connect(_category_box, &QComboBox::currentIndexChanged, this, [this](int row) {
        guard("category", [&] {
            const CategoryChoice* c = _category_model->at(row);
            _category_box->setToolTip(c ? free_on_worker::own_copy(c->tip) : QString());
            _refresh_submit_enabled();
        });
    });
    grid->addWidget(_category_host, 0, 1);

    grid->addWidget(_required_label(QStringLiteral("问题描述")), 1, 0, Qt::AlignTop);
    auto* description = new QVBoxLayout;
    description->setSpacing(4);
    _edit = new _FeedbackEditor;
    connect(_edit, &_FeedbackEditor::local_files, this,
            [this](const QStringList& paths) { guard("compose files", [&] { _accept_paths(paths, QStringLiteral("compose")); }); });
    connect(_edit, &QPlainTextEdit::textChanged, this, [this] { guard("text", [this] { _on_text_changed(); }); });
    description->addWidget(_edit, 1);
    // Written by hand because textChanged is not emitted until the text changes for the first
    // time.
    _counter = new QLabel(QStringLiteral("0/") + QString::number(_CONTENT_MAX));
    _counter->setAlignment(Qt::AlignRight);
    _counter->setStyleSheet(QStringLiteral("color: #9ca3af; font-size: 9pt;"));
    description->addWidget(_counter);
    grid->addLayout(description, 1, 1);

    auto* caption = new QLabel(QStringLiteral("附件"));
    caption->setStyleSheet(QStringLiteral("color: #374151;"));
    grid->addWidget(caption, 2, 0, Qt::AlignTop);
    auto* attach_col = new QVBoxLayout;
    attach_col->setSpacing(8);
    auto* attach_row = new QHBoxLayout;
    attach_row->setSpacing(10);
    _btn_attach = secondary_button(QStringLiteral("添加附件"));
    connect(_btn_attach, &QPushButton::clicked, this, [this] { guard("attach", [this] { _pick_files(); }); });
    attach_row->addWidget(_btn_attach);
    _attach_hint = new QLabel(_limit_text());
    _attach_hint->setWordWrap(true);
    _attach_hint->setStyleSheet(QStringLiteral("color: #9ca3af; font-size: 9pt;"));
    attach_row->addWidget(_attach_hint, 1);
    attach_col->addLayout(attach_row);
    std::tie(_compose_status_host, _compose_status_box) = hidden_column(6);
    attach_col->addWidget(_compose_status_host);
    std::tie(_attach_host, _attach_box) = hidden_column(4);
    attach_col->addWidget(_attach_host);
    grid->addLayout(attach_col, 2, 1);
    lay->addLayout(grid);

    _btn_submit = new QPushButton(QStringLiteral("提交"));
    styles::ButtonOptions primary;
    primary.padding = QStringLiteral("8px 22px");
    primary.bold = true;
    styles::style_button(_btn_submit, QStringLiteral("primary"), primary);
    connect(_btn_submit, &QPushButton::clicked, this, [this] { guard("submit", [this] { _submit_new(); }); });
    lay->addWidget(_btn_submit, 0, Qt::AlignLeft);

    _form_hint = new QLabel;
    _form_hint->setTextFormat(Qt::PlainText);  // failure texts come from the server
    _form_hint->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    _form_hint->setWordWrap(true);
    lay->addWidget(_form_hint);
    lay->addStretch(1);
    return page;
}

// Builds the ticket list on the left and the thread with its follow-up editor on the right. The
// thread view gets two callbacks, so opening a picture or a video is left to the dialog, which
// owns those windows.
QWidget* FeedbackDialog::_build_mine_page() {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(12, 8, 12, 12);
    lay->setSpacing(8);

    _hint = new QLabel;
    _hint->setTextFormat(Qt::PlainText);  // failure texts come from the server
    _hint->setText(QStringLiteral("红色条目表示有新回复。"));
    _hint->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    lay->addWidget(_hint);

    auto* splitter = new QSplitter(Qt::Horizontal);
    _list = new QListWidget;
    _list->setMinimumWidth(220);
    _list->setMaximumWidth(320);
    _list->setStyleSheet(QStringLiteral(
        "QListWidget { border: 1px solid #e5e7eb; background: #fff; color: #111827; }QListWidget::item { padding: "
        "8px 10px; color: #111827; }QListWidget::item:selected { background: #dbeafe; color: #111827; }"));
    _list->setItemDelegate(new _FeedbackItemDelegate(_list));
    // Every entry is one line with the same padding: the view need not
    // measure thousands of them one by one after each poll.
    _list->setUniformItemSizes(true);
    connect(_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem* previous) { guard("pick", [&] { _on_pick(current, previous); }); });
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { guard("click", [&] { _on_item_clicked(item); }); });

    auto* detail = new QWidget;
    auto* dl = new QVBoxLayout(detail);
    dl->setContentsMargins(0, 0, 0, 0);
    dl->setSpacing(6);
    _detail_title = new QLabel;
    _detail_title->setTextFormat(Qt::PlainText);  // a ticket's title is user text
    _detail_title->setText(QStringLiteral("我的反馈"));
    _detail_title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 12pt; color: #111827;"));
    _detail_title->setWordWrap(true);
    dl->addWidget(_detail_title);
    _thread = new _ThreadView([this](const QImage& image) { _show_image(image); },
                              [this](const QString& url) { _show_video(url); });
    dl->addWidget(_thread, 1);
    // There is no textChanged connection here, unlike for the compose editor. The follow-up button
    // does not depend on the text; empty or overlong text is reported when sending.
    _follow = new _FeedbackEditor;
    _follow->setPlaceholderText(QStringLiteral("补充说明，支持图片粘贴及拖拽"));
    _follow->setMinimumHeight(72);
    _follow->setMaximumHeight(140);
    connect(_follow, &_FeedbackEditor::local_files, this,
            [this](const QStringList& paths) { guard("follow files", [&] { _accept_paths(paths, QStringLiteral("follow")); }); });
    dl->addWidget(_follow);
    std::tie(_follow_status_host, _follow_status_box) = hidden_column(6);
    dl->addWidget(_follow_status_host);
    std::tie(_follow_host, _follow_box) = hidden_column(4);
    dl->addWidget(_follow_host);
    // A widget rather than a bare layout, so _set_follow_open can hide both buttons with one call.
    _follow_bar = new QWidget;
    auto* bar = new QHBoxLayout(_follow_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    _btn_follow_attach = secondary_button(QStringLiteral("添加附件"));
    connect(_btn_follow_attach, &QPushButton::clicked, this, [this] { guard("follow attach", [this] { _pick_follow_files(); }); });
    bar->addWidget(_btn_follow_attach);
    bar->addStretch();
    _btn_follow = secondary_button(QStringLiteral("发送补充说明"));
    connect(_btn_follow, &QPushButton::clicked, this, [this] { guard("follow", [this] { _submit_follow(); }); });
    bar->addWidget(_btn_follow);
    dl->addWidget(_follow_bar);

    splitter->addWidget(_list);
    splitter->addWidget(detail);
    // Extra width goes to the thread; the list keeps its own, within the 220 to 320 pixels set
    // above.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 860});
    lay->addWidget(splitter, 1);
    _list_rest = rest_note::make();
    lay->addWidget(_list_rest);

    // _show_image and _show_video test these pointers before closing an earlier window, so they
    // must be null before first use.
    _image_viewer = nullptr;
    _video_player = nullptr;
    _media_nam = new QNetworkAccessManager(this);
    return page;
}

bool FeedbackDialog::_frameless_resize_should_attach(QWidget* widget) const {
    if (qobject_cast<QAbstractScrollArea*>(widget) || qobject_cast<QStackedWidget*>(widget) ||
        qobject_cast<QTabBar*>(widget) || qobject_cast<QRadioButton*>(widget))
        return true;
    // Mouse events of a scroll area arrive at its viewport, so the viewport has to qualify as well
    // as the area. A widget without a parent is fine, since qobject_cast passes null through.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget()); area && area->viewport() == widget)
        return true;
    return FramelessResizeMixin::_frameless_resize_should_attach(widget);
}

// ---- lifecycle and compose state ------------------------------------------------------

QSize FeedbackDialog::_reveal_size(const std::optional<QSize>& available) {
    return tutorial_dialog::reveal_size(available);
}

void FeedbackDialog::open_dialog() { _load(); }

void FeedbackDialog::_reveal() { tutorial_dialog::reveal_window(*this, _placed); }

void FeedbackDialog::showEvent(QShowEvent* event) {
    FramelessResizeMixin::showEvent(event);
    // Starting a running QTimer begins its interval again. The check keeps a further show event
    // from pushing the next poll back.
    if (!_list_poll->isActive()) _list_poll->start();
}

void FeedbackDialog::hideEvent(QHideEvent* event) {
    _list_poll->stop();
    FramelessResizeMixin::hideEvent(event);
    // Delivers the count that _notify_unread held back while the window was visible. If no reply
    // has brought a count yet, nothing is reported, as a 0 would look like a real answer.
    if (_unread_known && _on_unread_changed) _on_unread_changed(_unread_count);
}

// Recognises a switched-off feature by its error code or, failing that, by the message text. True
// means the window was hidden and the user told, so callers stop there. Hiding also ends the
// polling through hideEvent.
bool FeedbackDialog::_closed_by_server(std::exception_ptr error) {
    if (error_code(error) != QLatin1String("FEATURE_DISABLED") &&
        !error_text(error).contains(QStringLiteral("未开启")))
        return false;
    hide();
    app_message::alert(this, QStringLiteral("问题反馈"), QStringLiteral("未开启"));
    return true;
}

// Reads whichever control is in use. 0 stands for no choice, which is unambiguous because
// _category_choices accepts just ids above 0.
long long FeedbackDialog::_selected_category() const {
    if (_category_in_box) {
        const CategoryChoice* c = _category_model->at(_category_box->currentIndex());
        return c ? c->id : 0;
    }
    QAbstractButton* checked = _category_group->checkedButton();
    if (!checked) return 0;
    bool ok = false;
    const long long id = checked->property("category_id").toLongLong(&ok);
    return ok ? id : 0;
}

QString FeedbackDialog::_limit_text() const {
    return QStringLiteral("支持 jpg、png、gif、webp、mp4、webm。图片不超过 %1 MB，视频不超过 %2 MB，最多 %3 个附件")
        .arg(_image_max_mb)
        .arg(_video_max_mb)
        .arg(_max_files);
}

void FeedbackDialog::_on_text_changed() {
    // Counts code points, not UTF-16 units: "好😀" is 2 here, while QString::size would give 3. Text
    // over the limit is not cut; the counter turns red and the submit button is disabled.
    const auto count = _edit->toPlainText().toUcs4().size();
    _counter->setText(QString::number(count) + u'/' + QString::number(_CONTENT_MAX));
    _counter->setStyleSheet(count > _CONTENT_MAX ? QStringLiteral("color: #dc2626; font-size: 9pt;")
                                                 : QStringLiteral("color: #9ca3af; font-size: 9pt;"));
    _refresh_submit_enabled();
}

// The one place that derives these four button states from busy flag, queue, category, text and
// ticket. Call it after changing one of them. The submit methods check again themselves, so a
// state that has become outdated does not send a bad request.
void FeedbackDialog::_refresh_submit_enabled() {
    const QString whole = _edit->toPlainText();
    const QString text = whole.trimmed();
    _btn_submit->setEnabled(!_busy && !_is_uploading() && _selected_category() > 0 && !text.isEmpty() &&
                            whole.toUcs4().size() <= _CONTENT_MAX);
    const int compose_queued = _queued(QStringLiteral("compose"));
    const int follow_queued = _queued(QStringLiteral("follow"));
    // Further files can be picked once the form's queue is empty and a place is left. With a limit
    // of 5, four attachments still allow picking and five do not.
    _btn_attach->setEnabled(!_busy && compose_queued == 0 && int(_attachments.size()) < _max_files);
    const bool has_current = _current_id > 0 && !_current_closed;
    _btn_follow->setEnabled(!_busy && has_current && follow_queued == 0);
    _btn_follow_attach->setEnabled(!_busy && has_current && follow_queued == 0 &&
                                   int(_follow_attachments.size()) < _max_files);
}

// One flag covers both forms: while a new ticket is being sent, no follow-up can be sent either.
void FeedbackDialog::_set_busy(bool busy) {
    _busy = busy;
    _refresh_submit_enabled();
}

// A negative count becomes 0. The owner is told at once just when the window is hidden; otherwise
// the value waits for hideEvent.
void FeedbackDialog::_notify_unread(int count) {
    _unread_count = std::max(0, count);
    _unread_known = true;
    if (!isVisible() && _on_unread_changed) _on_unread_changed(_unread_count);
}

// ---- categories ------------------------------------------------------------------------

bool feedback_dialog::_categories_fit_radios(const CategoryChoices& choices) {
    if (choices.size() > _RADIO_MAX) return false;
    qsizetype chars = 0;
    for (const CategoryChoice& c : choices) chars += c.label.size();
    return chars <= _RADIO_ROW_CHARS;
}

void _CategoryModel::set_choices(CategoryChoicesPtr choices) {
    // Null is turned into an empty list because the other methods use _choices without checking
    // it.
    if (!choices) choices = std::make_shared<const CategoryChoices>();
    beginResetModel();
    // The swap happens between the two reset calls, as Qt requires, so views drop their old
    // indexes. The old list is released after endResetModel, when no view reads from it through
    // the model.
    CategoryChoicesPtr old = std::exchange(_choices, std::move(choices));
    endResetModel();
    free_on_worker::let_go(std::move(old));
}

// Returns null for a row outside the list, including the -1 of a box without selection. The
// pointer refers into the current list, so do not keep it across set_choices.
const CategoryChoice* _CategoryModel::at(int row) const {
    if (row < 0 || std::size_t(row) >= _choices->size()) return nullptr;
    return &(*_choices)[std::size_t(row)];
}

// An id that is not in the list gives -1, which QComboBox takes as no selection.
int _CategoryModel::row_of(long long id) const {
    for (std::size_t i = 0; i < _choices->size(); ++i)
        if ((*_choices)[i].id == id) return int(i);
    return -1;
}

int _CategoryModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent has 0 rows. The size is capped before the
    // cast because Qt counts rows in int.
    return parent.isValid() ? 0 : int(std::min<std::size_t>(_choices->size(), INT_MAX));
}

// Texts of their own: the box keeps what it shows past the choices.
QVariant _CategoryModel::data(const QModelIndex& index, int role) const {
    const CategoryChoice* c = index.isValid() ? at(index.row()) : nullptr;
    if (!c) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return free_on_worker::own_copy(c->label);
        case Qt::UserRole:
            return QVariant::fromValue<qlonglong>(c->id);
        case Qt::ToolTipRole:
            return c->tip.isEmpty() ? QVariant() : QVariant(free_on_worker::own_copy(c->tip));
        default:
            return {};
    }
}

// Keeps entries that have a whole id above 0 and a name that is not blank. {"id": 3, "name": " abc
// "} becomes id 3 with label "abc"; an entry with id 0 or a name of spaces is skipped. Something
// other than an array gives an empty list.
CategoryChoicesPtr FeedbackDialog::_category_choices(const Json& categories) {
    CategoryChoices out;
    if (categories.is_array()) {
        out.reserve(categories.size());
        for (const Json& entry : categories) {
            if (!entry.is_object()) continue;
            const long long id = entry.contains("id") ? _whole(entry["id"]).value_or(0) : 0;
            const QString name = QString::fromStdString(values::text_or_empty(values::get(entry, "name"))).trimmed();
            if (id <= 0 || name.isEmpty()) continue;
            CategoryChoice c;
            c.id = id;
            c.label = reply_bounds::cut_text(name);
            // A label that differs from the name was cut, and then the full name goes into the
            // tool tip. Short names get none.
            if (c.label != name) c.tip = plain_tool_tip::tip_for(name);
            out.push_back(std::move(c));
        }
    }
    return free_on_worker::shared(std::move(out));
}

void FeedbackDialog::_set_categories(const Json& categories) { _show_categories(_category_choices(categories)); }

void FeedbackDialog::_show_categories(const CategoryChoicesPtr& given) {
    const CategoryChoicesPtr choices = given ? given : _category_choices(Json::array());
    // Has to be read first: the radios, the box and _category_in_box, on which the answer depends,
    // are all changed below.
    const long long previous = _selected_category();
    for (QAbstractButton* button : _category_group->buttons()) {
        // deleteLater acts when the event loop runs again, so the button is taken out of the group
        // at once. Otherwise checkedButton could still return an old radio.
        _category_group->removeButton(button);
        button->deleteLater();
    }
    // takeAt hands over the layout item but not its widget, so the item is deleted here. The
    // placeholder and the box are members used again and survive. Old radios get a second
    // deleteLater, which Qt permits.
    while (_category_row->count() > 0) {
        QLayoutItem* item = _category_row->takeAt(0);
        if (QWidget* w = item->widget(); w && w != _category_empty && w != _category_box) w->deleteLater();
        delete item;
    }
    const int added = int(std::min<std::size_t>(choices->size(), INT_MAX));
    // The choices go to a worker once replaced (free_on_worker): the box's
    // and the radios' texts are their own.
    _category_in_box = !_categories_fit_radios(*choices);
    if (_category_in_box) {
        // Every category stays choosable in one box of a fixed width.
        const QSignalBlocker quiet(_category_box);
        _category_model->set_choices(choices);
        // An earlier choice is kept if it still exists. If 7 was chosen and the new list holds 3
        // and 5, the row is -1 and the user must choose again, rather than sending under a
        // category they did not pick. Without an earlier choice the first row is taken.
        const int row = previous > 0 ? _category_model->row_of(previous) : 0;
        _category_box->setCurrentIndex(row);
        const CategoryChoice* c = _category_model->at(row);
        _category_box->setToolTip(c ? free_on_worker::own_copy(c->tip) : QString());
        _category_row->addWidget(_category_box);
        _category_box->show();
    } else {
        _category_box->hide();
        // Empties the unused box, so it does not hold on to an old list while radios are shown.
        _category_model->set_choices(nullptr);
        bool chosen = false;
        for (const CategoryChoice& c : *choices) {
            auto* radio = new QRadioButton;
            radio->setText(free_on_worker::own_copy(c.label));
            radio->setProperty("category_id", c.id);
            radio->setCursor(Qt::PointingHandCursor);
            if (!c.tip.isEmpty()) radio->setToolTip(free_on_worker::own_copy(c.tip));
            _category_group->addButton(radio);
            _category_row->addWidget(radio);
            // The same rule as for the box: the earlier id is checked again, or the first radio if
            // there was none. An earlier id that has gone leaves all radios unchecked.
            if (c.id == previous || (previous <= 0 && !chosen)) {
                radio->setChecked(true);
                chosen = true;
            }
        }
    }
    _category_empty->setVisible(added == 0);
    // The loop above removed the placeholder from the layout without deleting it, so it has to be
    // inserted again.
    if (added == 0) _category_row->insertWidget(0, _category_empty);
    _category_row->addStretch();
    _form_hint->setText(added == 0 ? QStringLiteral("还没有可用的反馈类别，请联系客服。") : QString());
    // Needed in both branches: the box was silenced, and checking a radio from code does not emit
    // idClicked.
    _refresh_submit_enabled();
}
