/*
 * Shows the server's tutorials as a list beside the chosen one's text, pictures and videos.
 * open_dialog starts a request; its reply or error comes back to _on_loaded or _on_failure, which
 * decide whether the window appears. _fill rebuilds the list and the id-keyed _tutorials, and
 * _show_current hands a record's content to TutorialBody::set_html. The body parses that into
 * blocks, makes a widget for each, fetches pictures in the background and sizes everything in
 * reflow. _selected_id carries the choice from one load to the next.
 */
#include "ui/tabs/tutorials/tutorial_dialog.h"

#include "app/values.h"
#include "platform/link_opener.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/reply_bounds.h"
#include "services/reply_reader.h"
#include "services/session.h"
#include "ui/panels/app_message.h"
#include "ui/look/styles.h"
#include "ui/tabs/operators/panel_parts.h"
#include "ui/tabs/tutorials/tutorial_video.h"
#include "ui/rules/task_failure.h"
#include "ui/widgets/rest_note.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tutorial_dialog {

// The target is resolved before it is checked, so the check sees the very address that would be
// opened. Returns false, with nothing opened, when the target does not resolve or is not a web
// address.
bool open_tutorial_link(const QString& target) {
    const QString url = tutorial_html::_absolute_media_url(target);
    if (url.isEmpty() || !link_opener::_is_web_address(url)) return false;
    return link_opener::current_opener().open_in_browser(url);
}

// Leaves 48 pixels of the screen free each way, within 760x480 and 1180x760. An area of 1024x700
// gives 976x652; 1920x1080 gives 1180x760. The lower bound wins on a small screen and matches the
// dialog's minimum size.
QSize reveal_size(const std::optional<QSize>& available) {
    if (!available) return {1180, 760};
    return {std::min(1180, std::max(760, available->width() - 48)), std::min(760, std::max(480, available->height() - 48))};
}

// Sizes and centres the window on the first call alone. Later calls bring it to the front and keep
// the place and size the user gave it; `placed` belongs to the caller and must live as long as the
// window.
void reveal_window(FloatingPanel& window, bool& placed) {
    if (placed) {
        window.show();
        window.raise();
        window.activateWindow();
        return;
    }
    // With no screen at all, reveal_size gets nullopt and answers with the full 1180x760.
    QScreen* screen = window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QSize size = reveal_size(screen ? std::optional<QSize>(screen->availableGeometry().size()) : std::nullopt);
    window.show_centered_with_size(size.width(), size.height(), window.parentWidget());
    placed = true;
}

}  // namespace tutorial_dialog

// ---- picture block ----------------------------------------------------------------

_ImageBlock::_ImageBlock(QWidget* parent) : QLabel(parent) {
    setText(QStringLiteral("图片加载中…"));
    setStyleSheet(QStringLiteral("color: #6b7280; background: transparent;"));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// 0 means no picture yet, or a failed one; _media_width then falls back to its default width.
int _ImageBlock::natural_width() const { return (_image && !_image->isNull()) ? _image->width() : 0; }

// Draws nothing by itself: the caller follows with reflow(), which reaches _apply through
// set_display_width.
void _ImageBlock::set_source_image(const QImage& image) { _image = image; }

void _ImageBlock::set_failed(const QString& text) {
    // With the picture dropped, _apply returns early, so later reflows leave the failure text
    // standing.
    _image.reset();
    setPixmap(QPixmap());
    setText(text);
    setMinimumHeight(28);
    setFixedHeight(28);
}

void _ImageBlock::set_display_width(int width) {
    width = std::max(1, width);
    // reflow runs on every resize of the body, and this spares a smooth rescale when the width has
    // not changed. Without a pixmap the call goes on, so a picture that arrives later is drawn
    // even at the width already recorded.
    if (width == _width && _image && !pixmap().isNull()) return;
    _width = width;
    _apply();
}

void _ImageBlock::_apply() {
    // Before the download ends the width is merely remembered, and the loading text stays.
    if (!_image || _image->isNull() || _width <= 0) return;
    // Always from the downloaded picture, never from the last pixmap.
    const QImage scaled = _image->width() == _width
                              ? *_image
                              : _image->scaledToWidth(_width, Qt::SmoothTransformation);
    setPixmap(QPixmap::fromImage(scaled));
    setText(QString());
    // The height follows the picture's proportions: 800x600 shown at width 400 fixes the block at
    // 400x300.
    setFixedSize(scaled.size());
}

// ---- body -----------------------------------------------------------------------------

TutorialBody::TutorialBody(QWidget* parent) : QScrollArea(parent) {
    _nam = new QNetworkAccessManager(this);
    _inner = new QWidget;
    _layout = new QVBoxLayout(_inner);
    _layout->setContentsMargins(8, 8, 8, 8);
    _layout->setSpacing(10);
    setWidget(_inner);
    // The inner widget follows the viewport's width but does not shrink below the minimum that
    // reflow sets, which is what brings up the horizontal scroll bar for wide media.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QScrollArea { background: #ffffff; border: 1px solid #e5e7eb; }"));
    _inner->setStyleSheet(QStringLiteral("background: #ffffff;"));
}

// Replaces the whole page. The order matters: videos stop and downloads are cancelled while their
// blocks still exist, then the old widgets go, and then the new blocks are built and sized.
void TutorialBody::set_html(const QString& source, const QString& empty_text) {
    pause_others(nullptr);
    // Emptied before the aborts: a handler that runs during abort() finds
    // its reply gone and leaves the old page alone.
    const QList<QNetworkReply*> running = std::exchange(_replies, {});
    for (QNetworkReply* reply : running) {
        reply->abort();
        reply->deleteLater();
    }
    while (_layout->count() > 0) {
        QLayoutItem* item = _layout->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Must come before the deletion is scheduled, while the block is still whole.
            if (auto* video = qobject_cast<_VideoBlock*>(w)) video->release();
            // deleteLater waits for the event loop, and until then the old block is still a child
            // of _inner; hiding it keeps it from showing through the new page.
            w->hide();
            w->deleteLater();
        }
        // Deleting a layout item does not delete its widget, hence the separate deleteLater above.
        // The trailing stretch has no widget and ends here.
        delete item;
    }
    // _items holds plain pointers to the widgets just scheduled for deletion, so it is emptied
    // before reflow or pause_others can walk it again.
    _items.clear();
    _replies.clear();

    const std::vector<Block> blocks = tutorial_html::parse_tutorial_html(source);
    if (blocks.empty()) {
        if (!empty_text.isEmpty()) {
            auto* label = new QLabel(empty_text);
            label->setStyleSheet(QStringLiteral("color: #6b7280;"));
            _layout->addWidget(label);
        }
        _layout->addStretch(1);
        return;
    }
    for (const Block& block : blocks) {
        QWidget* w = _make(block);
        _layout->addWidget(w, 0, Qt::AlignLeft);
        // Keeps the block beside its widget, since reflow needs the mode and value from the markup
        // each time it works out a width.
        _items.emplace_back(block, w);
    }
    // The stretch takes up spare height, so a short tutorial stays at the top.
    _layout->addStretch(1);
    reflow();
}

namespace {

// A text block of the body, as wide as the body's column (reflow fixes its
// width). Its height is laid out once per width, and its size hints come
// from that height: a wrapping label works its hints out by laying the whole
// text out at trial widths (down to one character a line), and the layouts
// ask again and again while the body settles (its scroll bar coming and
// going changes the width); for a long tutorial that held the window for
// tens of milliseconds a turn.
class HtmlBlock : public QLabel {
public:
    QSize sizeHint() const override {
        // reflow's setFixedWidth sets the minimum width, so that is the column once the block has
        // been placed; before that the current width serves.
        const int w = std::max(1, minimumWidth() > 0 ? minimumWidth() : width());
        return {w, heightForWidth(w)};
    }
    // Spares the trial layouts QLabel would do here; the fixed width from reflow is what holds the
    // block to its column.
    QSize minimumSizeHint() const override { return {0, 0}; }
    int heightForWidth(int width) const override {
        // setText is not virtual, so a new text is noticed here by comparison, and heights
        // measured for the old one are dropped.
        if (text() != _measured_text) {
            _measured.clear();
            _measured_text = text();
        }
        for (const auto& [w, h] : _measured)
            if (w == width) return h;
        const int h = QLabel::heightForWidth(width);
        // The column with and without the body's scroll bar, and the odd trial width.
        if (_measured.size() >= 4) _measured.erase(_measured.begin());
        _measured.emplace_back(width, h);
        return h;
    }

protected:
    void changeEvent(QEvent* event) override {
        // A new font or style changes the heights while text and width stay the same, so the
        // comparison in heightForWidth would miss it. Cleared before the base class handles the
        // event, as that may ask for hints.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) _measured.clear();
        QLabel::changeEvent(event);
    }

private:
    // Pairs of width and height, valid for _measured_text alone; mutable because the hint
    // functions that fill them are const.
    mutable std::vector<std::pair<int, int>> _measured;
    mutable QString _measured_text;
};

}  // namespace

// Makes the widget for one block, without a parent in the text and picture cases: set_html adds it
// to the layout, which gives it one. A kind other than "html" or "img" is taken as a video.
QWidget* TutorialBody::_make(const Block& block) {
    if (block.kind == QLatin1String("html")) {
        auto* label = new HtmlBlock;
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // Link targets go through our opener: only http(s) reaches the
        // browser, a protocol- or root-relative one is resolved first.
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, label,
                [](const QString& link) { tutorial_dialog::open_tutorial_link(link); });
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setStyleSheet(QStringLiteral("color: #111827; font-size: 11pt;"));
        label->setText(block.text);
        return label;
    }
    if (block.kind == QLatin1String("img")) {
        auto* image = new _ImageBlock;
        _load_image(image, block.text);
        return image;
    }
    // An address that cannot be resolved arrives as an empty string, which the video block turns
    // into its own notice.
    return new _VideoBlock(tutorial_html::_absolute_media_url(block.text), this);
}

// Fits the blocks to the viewport. Text takes the column's width; media take their own and may be
// wider. At a viewport of 824 the column is 800; a 1000-pixel picture then raises the inner
// minimum to 1000, and the body scrolls sideways while the text still wraps at 800.
void TutorialBody::reflow() {
    const int column = std::max(200, viewport()->width() - 24);
    int widest = column;
    for (const auto& [block, widget] : _items) {
        if (block.kind == QLatin1String("html")) {
            widget->setFixedWidth(column);
        } else if (auto* image = qobject_cast<_ImageBlock*>(widget)) {
            const int w = _media_width(block.mode, block.value, image->natural_width());
            image->set_display_width(w);
            widest = std::max(widest, w);
        } else if (auto* video = qobject_cast<_VideoBlock*>(widget)) {
            const int w = _media_width(block.mode, block.value, video->natural_width());
            video->set_display_width(w);
            widest = std::max(widest, w);
        }
    }
    _inner->setMinimumWidth(widest);
}

// Percentages count from the fixed _MEDIA_COLUMN, not from the window, so such media keep their
// size when the window is resized. Pixel values are taken as given, without that cap, while a
// natural width is cut to it. 300 stands in until a picture's own width is known.
int TutorialBody::_media_width(const QString& mode, double value, int natural) {
    if (mode == QLatin1String("percent"))
        return std::max(1, int(std::trunc(double(tutorial_dialog::_MEDIA_COLUMN) * (value / 100.0))));
    // Limited before the cast, because converting a double beyond int's range is undefined. 12.7
    // gives 12, and 0 gives 1.
    if (mode == QLatin1String("px")) return std::max(1, int(std::min(std::trunc(value), 1e9)));
    if (natural > 0) return std::max(1, std::min(tutorial_dialog::_MEDIA_COLUMN, natural));
    return 300;
}

// Calls stop() on the videos other than `current`; nullptr matches no widget, so it reaches all of
// them.
void TutorialBody::pause_others(QWidget* current) {
    for (const auto& [block, widget] : _items)
        if (auto* video = qobject_cast<_VideoBlock*>(widget); video && widget != current) video->stop();
}

void TutorialBody::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    reflow();
}

// Starts the download and returns at once; the block keeps its loading text until the finished
// handler runs. An address that does not resolve fails here without a request.
void TutorialBody::_load_image(_ImageBlock* block, const QString& src) {
    const QString url = tutorial_html::_absolute_media_url(src);
    if (url.isEmpty()) {
        block->set_failed(QStringLiteral("图片地址无效"));
        return;
    }
    QNetworkRequest request{QUrl(url)};
    // Follows redirects, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = _nam->get(request);
    // Being in _replies marks a reply as belonging to the page now shown.
    _replies.append(reply);
    // The block may be deleted before its reply ends; QPointer then turns null.
    QPointer<_ImageBlock> guarded(block);
    connect(reply, &QNetworkReply::finished, this, [this, reply, guarded] {
        // False when set_html has already emptied the list, which is the case when its abort()
        // emits finished. The second deleteLater does no harm, as Qt deletes the object once.
        const bool alive = _replies.removeOne(reply);
        if (!alive || !guarded) {
            reply->deleteLater();
            return;
        }
        const QByteArray data = reply->readAll();
        QImage image;
        const bool failed = reply->error() != QNetworkReply::NoError;
        // An answer without a network error can still be empty or not be a picture, and both count
        // as failures.
        if (failed || data.isEmpty() || !image.loadFromData(data)) {
            guarded->set_failed(QStringLiteral("图片加载失败"));
        } else {
            guarded->set_source_image(image);
            reflow();
        }
        reply->deleteLater();
    });
}

// ---- window -----------------------------------------------------------------------------

namespace {

using task_failure::error_code;

QString error_text(const std::exception_ptr& error) {
    return task_failure::error_text(error, QString());
}

// Gives an empty string for a missing key, a null or a record that is no object. Strings come out
// without quotes; other values come out as JSON, so the number 5 reads "5".
QString json_text(const nlohmann::ordered_json& record, const char* key) {
    if (!record.is_object() || !record.contains(key)) return {};
    const auto& v = record[key];
    if (v.is_null()) return {};
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// 0 stands for "no usable id"; _fill skips such rows.
long long record_id(const nlohmann::ordered_json& v) { return values::to_int(v).value_or(0); }

}  // namespace

// The request lambda captures nothing, so the work on the worker has no way to the window. The
// other two capture `this` and change widgets.
TutorialDialog::TutorialDialog(QWidget* parent)
    : FramelessResizeMixin(parent),
      _loads(
          this, [](const int&) { return _request_list(); }, [this](const int&, Json& reply) { _on_loaded(reply); },
          [this](const int&, std::exception_ptr error) { _on_failure(error); }) {
    setMinimumSize(760, 480);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    QPushButton* close = nullptr;
    _header_wrap = panel_parts::header(
        QStringLiteral("新手教程"),
        QStringLiteral("font-weight: bold; font-size: 11pt; border: none; background: transparent;"),
        QMargins(8, 6, 6, 6), nullptr, &close);
    // Closing merely hides the window, so the tutorials, the selection and the position are there
    // at the next opening.
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    _root_layout->addWidget(_header_wrap);
    _init_frameless_resize(12, _header_wrap);

    auto* splitter = new QSplitter(Qt::Horizontal);
    _list = new QListWidget;
    _list->setMinimumWidth(180);
    _list->setMaximumWidth(280);
    _list->setStyleSheet(QStringLiteral(
        "QListWidget { border: 1px solid #e5e7eb; background: #fff; }QListWidget::item { padding: 8px 10px; }"
        "QListWidget::item:selected { background: #dbeafe; color: #111827; }"));
    connect(_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem* previous) { _show_current(current, previous); });
    auto* right = new QWidget;
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(4);
    _title = new QLabel(QStringLiteral("正在加载…"));
    _title->setTextFormat(Qt::PlainText);  // server text, never markup
    _title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 12pt; color: #111827;"));
    _title->setWordWrap(true);
    _meta = new QLabel;
    _meta->setTextFormat(Qt::PlainText);
    _meta->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    _body = new TutorialBody;
    rl->addWidget(_title);
    rl->addWidget(_meta);
    rl->addWidget(_body, 1);
    auto* left = new QWidget;
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(4);
    ll->addWidget(_list, 1);
    _rest = rest_note::make();
    _rest->setWordWrap(true);
    ll->addWidget(_rest);
    left->setMinimumWidth(180);
    left->setMaximumWidth(280);
    splitter->addWidget(left);
    splitter->addWidget(right);
    // Extra width goes to the tutorial's side; the list keeps its own.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 860});
    _root_layout->addWidget(splitter, 1);
}

// Shows nothing yet: the window appears when the load has ended, and not at all if the server has
// the feature turned off.
void TutorialDialog::open_dialog() { _load(); }

void TutorialDialog::_reveal() { tutorial_dialog::reveal_window(*this, _placed); }

// Recognises a turned-off feature by the error code or by the message text. When it matches, the
// window is hidden, the user is told, and true tells _on_failure to do no more.
bool TutorialDialog::_closed_by_server(std::exception_ptr error, const QString& text) {
    if (error_code(error) != QLatin1String("FEATURE_DISABLED") && !text.contains(QStringLiteral("未开启")))
        return false;
    hide();
    app_message::alert(this, QStringLiteral("新手教程"), QStringLiteral("未开启"));
    return true;
}

void TutorialDialog::hideEvent(QHideEvent* event) {
    _remember_selection();
    _body->pause_others(nullptr);
    FramelessResizeMixin::hideEvent(event);
}

// Without a current row the earlier _selected_id stays, so an empty list does not wipe the choice.
void TutorialDialog::_remember_selection() {
    if (QListWidgetItem* item = _list->currentItem()) {
        const long long id = item->data(Qt::UserRole).toLongLong();
        if (id > 0) _selected_id = id;
    }
}

void TutorialDialog::_load() {
    _remember_selection();
    // On a reload the old list and text stay readable until the reply is in; the loading text is
    // for a window that has nothing to show.
    const bool keep_view = !_tutorials.empty();
    if (!keep_view) {
        _title->setText(QStringLiteral("正在加载…"));
        _meta->setText(QString());
        _body->set_html(QString(), QString());
    }
    // The 0 is just an argument the request needs; none of the three callbacks reads it.
    _loads.request(0);
}

TutorialDialog::Json TutorialDialog::_request_list() {
    ApiRequestOptions options;
    options.timeout = 20;
    Json reply = session::get_client()->get(QStringLiteral("tutorials.php"), options);
    if (!api_client::reply_succeeded(reply)) {
        QString message = json_text(reply, "message");
        if (message.isEmpty()) message = QStringLiteral("获取教程失败");
        // Thrown on the worker, this reaches the window as the exception_ptr given to _on_failure.
        throw ApiError(message);
    }
    reply_reader::list_at(reply, "tutorials");  // a list that is none empties no window
    // What the list and the body show, cut here on the worker that read it.
    reply_bounds::cut_rows_at(reply, "tutorials");
    // Runs after the rows are cut, so texts are trimmed in the remaining rows alone. The content
    // has its own limit, apart from the one for title and date.
    if (auto it = reply.find("tutorials"); it != reply.end() && it->is_array())
        for (Json& row : *it) {
            reply_bounds::cut_texts(row, {"title", "updated_at"});
            reply_bounds::cut_texts(row, {"content"}, tutorial_dialog::_BODY_CHARS);
        }
    return reply;
}

void TutorialDialog::_on_loaded(const Json& reply) {
    _reveal();
    const Json& rows = values::get(reply, "tutorials");
    // Anything but an array counts as no rows, which leads _fill to its "no tutorials" page.
    _fill(rows.is_array() ? rows : Json::array());
    rest_note::show_rest(_rest, reply_bounds::left_out(reply));
}

void TutorialDialog::_on_failure(std::exception_ptr error) {
    const QString text = error_text(error);
    // Checked before _reveal, so a turned-off feature does not open the window first.
    if (_closed_by_server(error, text)) return;
    _reveal();
    const QString shown = text.isEmpty() ? QStringLiteral("请稍后重试") : text;
    // A failed reload leaves the list and the open tutorial alone and reports in the small line
    // under the title.
    if (!_tutorials.empty()) {
        _meta->setText(shown);
        return;
    }
    _tutorials.clear();
    _list->clear();
    _title->setText(QStringLiteral("教程加载失败"));
    _body->set_html(QString(), QString());
    _meta->setText(shown);
}

// Rebuilds the list while keeping the reader's place. The old record and both scroll positions are
// copied first, because clearing the list and the map would lose them.
void TutorialDialog::_fill(const Json& rows) {
    const long long selected = _selected_id;
    std::optional<Json> previous;
    if (auto it = _tutorials.find(selected); it != _tutorials.end()) previous = it->second;
    const int list_scroll = _list->verticalScrollBar()->value();
    const int body_scroll = _body->verticalScrollBar()->value();

    // clear() and setCurrentRow() would otherwise emit currentItemChanged, and _show_current would
    // rebuild the body and change _selected_id midway.
    _list->blockSignals(true);
    _list->clear();
    _tutorials.clear();
    int restore_row = -1;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        const long long id = row.contains("id") ? record_id(row["id"]) : 0;
        if (id <= 0) continue;
        // If two rows share an id, both are listed and the later record is the one kept.
        _tutorials[id] = row;
        QString title = json_text(row, "title");
        auto* item = new QListWidgetItem(title.isEmpty() ? QStringLiteral("未命名教程") : title);
        item->setData(Qt::UserRole, id);
        _list->addItem(item);
        // The item was just appended, so its row is the count less one. With 7 selected and rows
        // 3, 7, 9 this gives 1.
        if (id == selected) restore_row = _list->count() - 1;
    }
    if (_list->count() == 0) {
        _list->blockSignals(false);
        // The remembered id is dropped too, as no row is left for it to point to.
        _selected_id = 0;
        _title->setText(QStringLiteral("暂无教程"));
        _meta->setText(QString());
        _body->set_html(QString(), QStringLiteral("还没有发布教程，请稍后再来查看。"));
        return;
    }
    // The selected tutorial is gone from the reply, or none was selected: start at the first.
    if (restore_row < 0) restore_row = 0;
    _list->setCurrentRow(restore_row);
    _list->blockSignals(false);
    _list->verticalScrollBar()->setValue(list_scroll);

    QListWidgetItem* current = _list->currentItem();
    std::optional<Json> shown;
    if (selected != 0)
        if (auto it = _tutorials.find(selected); it != _tutorials.end()) shown = it->second;
    // A missing field reads as null, so a field absent from both records counts as unchanged.
    auto field = [](const Json& r, const char* k) { return r.contains(k) ? r[k] : Json(); };
    const bool same = previous && shown && field(*previous, "title") == field(*shown, "title") &&
                      field(*previous, "updated_at") == field(*shown, "updated_at") &&
                      field(*previous, "content") == field(*shown, "content");
    // An unchanged tutorial is not rendered again, which keeps its loaded pictures and the reading
    // position.
    if (same) {
        _body->verticalScrollBar()->setValue(body_scroll);
        return;
    }
    // Called by hand, since the signal was blocked when the row was set.
    _show_current(current);
}

void TutorialDialog::_show_current(QListWidgetItem* current, QListWidgetItem*) {
    // Qt passes null when the list loses its current item.
    if (!current) return;
    const long long id = current->data(Qt::UserRole).toLongLong();
    auto it = _tutorials.find(id);
    if (it == _tutorials.end() || it->second.empty()) return;
    const Json& record = it->second;
    // Stored as soon as the record is found, so the next _fill can restore this row.
    _selected_id = id;
    _title->setText(json_text(record, "title"));
    const QString updated = json_text(record, "updated_at");
    _meta->setText(updated.isEmpty() ? QString() : QStringLiteral("更新于 ") + updated);
    _body->set_html(json_text(record, "content"));
}
