/*
 * Turns message records into a scrolling column of blocks, built ten at a time so that the event
 * loop gets a turn between batches. set_messages clears the column, queues the records and adds
 * the first batch at once; while records remain, a batch schedules the next through a zero timer.
 * _run numbers the fills, so a turn scheduled for content that has since been cleared adds
 * nothing. Picture attachments download through the view's one network manager, and presses on
 * attachments go to the two callbacks given to the constructor.
 */
#include "ui/tabs/feedback/feedback_thread_view.h"
#include "ui/tabs/feedback/feedback_support.h"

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
#include "ui/widgets/rest_note.h"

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
#include <utility>
#include <vector>
#include <system_error>

using namespace feedback_dialog;

// ---- thumbnails and video marks ------------------------------------------------

_ImageThumb::_ImageThumb(const QString& url, QNetworkAccessManager* nam, std::function<void(const QImage&)> on_open)
    : _url(url), _on_open(std::move(on_open)) {
    // The box has its final size before the picture arrives, so a finished download does not shift
    // the row.
    setFixedSize(_THUMB_SIZE, _THUMB_SIZE);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QLabel { background: #f9fafb; border: 1px solid #e5e7eb; color: #9ca3af; }"));
    // Only web addresses are fetched: the manager would read a "file:" one.
    if (!_is_web_url(url) || !nam) {
        // With nothing to fetch, _reply stays null and _image empty: loading() is false and a
        // press opens nothing.
        setText(QStringLiteral("图片"));
        return;
    }
    setText(QStringLiteral("…"));
    QNetworkRequest request{QUrl(url)};
    // Redirects are followed except from https down to http; such a one ends the reply with an
    // error, which _loaded shows as the plain label.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = nam->get(request);
    _reply = reply;
    // The thumbnail is the context: once it is gone the handler never runs.
    connect(reply, &QNetworkReply::finished, this, [this] { guard("thumbnail", [this] { _loaded(); }); });
    // The reply belongs to the manager, not to the thumbnail, so a thumbnail removed during its
    // download has to end it here. finished is disconnected first because abort() emits it. The
    // handler keeps only a guarded pointer to the reply, since the thumbnail is already being
    // destroyed when it runs.
    QPointer<QNetworkReply> guarded(reply);
    connect(this, &QObject::destroyed, reply, [guarded] {
        if (!guarded) return;
        QObject::disconnect(guarded, &QNetworkReply::finished, nullptr, nullptr);
        if (!guarded->isFinished()) guarded->abort();
        guarded->deleteLater();
    });
}

// Empties _reply first, so loading() turns false and a second call returns at once. A network
// error, an empty body and data that is no readable picture all end in the same plain label, with
// _image left null.
void _ImageThumb::_loaded() {
    QPointer<QNetworkReply> reply = std::exchange(_reply, nullptr);
    if (!reply) return;
    const QByteArray data = reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    // Deleted later, not here: this runs inside the reply's own finished signal.
    reply->deleteLater();
    QImage image;
    if (error != QNetworkReply::NoError || data.isEmpty() || !image.loadFromData(data)) {
        setText(QStringLiteral("图片"));
        return;
    }
    // The full-size picture is kept for the callback and only the label gets a scaled copy: 1920 ×
    // 1080 is shown as 96 × 54.
    _image = image;
    setText(QString());
    setPixmap(QPixmap::fromImage(
        image.scaled(_THUMB_SIZE, _THUMB_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// A left press opens the picture only once it has been decoded; before that it goes to QLabel like
// the other buttons.
void _ImageThumb::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !_image.isNull()) {
        if (_on_open) _on_open(_image);
        return;
    }
    QLabel::mousePressEvent(event);
}

_VideoMark::_VideoMark(const QString& url, std::function<void(const QString&)> on_open)
    : _url(url), _on_open(std::move(on_open)) {
    setText(QStringLiteral("视频"));
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QLabel { color: #2563eb; background: #eff6ff; border: 1px solid #bfdbfe; "
                                 "padding: 6px 12px; font-weight: 600; }"));
}

// A mark loads nothing itself, so it reacts from the start and hands on just the address.
void _VideoMark::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (_on_open) _on_open(_url);
        return;
    }
    QLabel::mousePressEvent(event);
}

// ---- thread view ----------------------------------------------------------------

namespace {

// A word-wrapped plain text whose height at a width is kept. A label lays its
// text out again for every height asked of it, and the thread's layout asks
// every label of the column at two widths after each batch: a hundred
// messages held the window 40-90 ms a batch.
class WrappedText : public QLabel {
public:
    explicit WrappedText(const QString& text) {
        setTextFormat(Qt::PlainText);  // written by people: never markup
        setText(text);
        setWordWrap(true);
    }
    // Answers from at most four kept widths and measures only a new one. setText is not virtual,
    // so a changed text is noticed here by comparison. A fifth width pushes out the oldest: with
    // 300, 280, 320 and 310 kept, asking for 290 drops 300.
    int heightForWidth(int width) const override {
        if (_for_text != text()) {
            _heights.clear();
            _for_text = text();
        }
        for (const auto& [w, h] : _heights)
            if (w == width) return h;
        const int h = QLabel::heightForWidth(width);
        if (_heights.size() == 4) _heights.erase(_heights.begin());
        _heights.emplace_back(width, h);
        return h;
    }

protected:
    // Heights depend on font, style and margins as well as on the text. They are dropped before
    // QLabel handles the event, so a height asked for meanwhile is measured afresh.
    bool event(QEvent* e) override {
        switch (e->type()) {
            case QEvent::Polish:
            case QEvent::FontChange:
            case QEvent::StyleChange:
            case QEvent::ContentsRectChange:
            case QEvent::LayoutDirectionChange:
                _heights.clear();
                break;
            default:
                break;
        }
        return QLabel::event(e);
    }

private:
    // Oldest pair first, valid only for _for_text; mutable because the const heightForWidth fills
    // both.
    mutable std::vector<std::pair<int, int>> _heights;
    mutable QString _for_text;
};

}  // namespace

_ThreadView::_ThreadView(std::function<void(const QImage&)> on_image, std::function<void(const QString&)> on_video)
    : _on_image(std::move(on_image)), _on_video(std::move(on_video)) {
    _nam = new QNetworkAccessManager(this);
    setWidgetResizable(true);
    setStyleSheet(QStringLiteral("QScrollArea { border: 1px solid #e5e7eb; background: #fff; }"));
    _host = new QWidget;
    _lay = new QVBoxLayout(_host);
    _lay->setContentsMargins(10, 10, 10, 10);
    _lay->setSpacing(8);
    // The stretch must stay the last item: it keeps a short thread at the top, blocks are inserted
    // at count() - 1 to land just above it, and _clear stops when it alone is left.
    _lay->addStretch(1);
    setWidget(_host);
}

void _ThreadView::_clear() {
    // A fill under way stops.
    ++_run;
    _pending.clear();
    _next = 0;
    while (_lay->count() > 1) {
        QLayoutItem* item = _lay->takeAt(0);
        // Taking an item out of the layout leaves its widget a child of _host, still visible, so
        // it is hidden now and deleted once control is back in the event loop. Destroying a
        // thumbnail then ends its download.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// Clearing first also stops a fill under way, so no message can appear next to this text.
void _ThreadView::set_plain(const QString& text) {
    _clear();
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);  // an error text may come from the server
    label->setText(text);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #6b7280;"));
    _lay->insertWidget(0, label);
}

// rest_at is an index into messages: the note goes in when the fill reaches that message, so an
// index past the last one, or an empty list, shows no note. The first batch is in place on return;
// filling() tells whether more follow.
void _ThreadView::set_messages(const QList<Message>& messages, int rest_at, std::size_t rest) {
    _clear();
    _pending = messages;
    _next = 0;
    _rest_at = rest_at;
    _rest = rest;
    _add_batch();
}

// _next carries the position from one turn to the next. With 25 messages the turns end at 10, 20
// and 25, and the last empties the queue, which makes filling() false.
void _ThreadView::_add_batch() {
    constexpr qsizetype batch = 10;
    const qsizetype end = std::min(_pending.size(), _next + batch);
    for (; _next < end; ++_next) {
        if (_next == _rest_at && _rest > 0) {
            QLabel* note = rest_note::make();
            note->setObjectName(QStringLiteral("threadRest"));
            _lay->insertWidget(_lay->count() - 1, note);
            rest_note::show_rest(note, _rest);  // shown once it has its parent
        }
        _lay->insertWidget(_lay->count() - 1, _message(_pending[_next]));
    }
    if (_next >= _pending.size()) {
        _pending.clear();
        _next = 0;
        return;
    }
    // The number is captured now and compared when the timer fires. If _clear has run in between,
    // the two differ and this turn ends without touching the newer fill.
    const quint64 run = _run;
    QTimer::singleShot(0, this, [this, run] {
        if (run == _run) guard("thread", [this] { _add_batch(); });
    });
}

// Returns a block without a parent; inserting it into the column makes it a child of _host.
QWidget* _ThreadView::_message(const Message& message) {
    auto* block = new QWidget;
    auto* lay = new QVBoxLayout(block);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);

    // Headers and bodies are written by people: shown as plain text, never
    // as markup.
    auto* header = new WrappedText(message.value(QStringLiteral("meta")).toString());
    QString color = message.value(QStringLiteral("color")).toString();
    if (color.isEmpty()) color = QStringLiteral("#6b7280");
    header->setStyleSheet(QStringLiteral("color: ") + color + u';');
    lay->addWidget(header);

    const QString text = message.value(QStringLiteral("text")).toString();
    if (!text.isEmpty()) {
        auto* body = new WrappedText(text);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        body->setStyleSheet(QStringLiteral("color: #111827;"));
        // A cut body: the whole is its tool tip, made with the record.
        const QString tip = message.value(QStringLiteral("tip")).toString();
        if (!tip.isEmpty()) body->setToolTip(tip);
        lay->addWidget(body);
    }

    QStringList urls;
    for (const QVariant& v : message.value(QStringLiteral("urls")).toList()) {
        const QString url = v.toString();
        // Blank addresses are dropped here, so a message with nothing else gets no attachment row.
        if (!url.trimmed().isEmpty()) urls << url;
    }
    if (!urls.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        for (const QString& url : urls) {
            // Whatever is not recognised as a picture gets a video mark; there is no third kind.
            if (_is_image_url(url))
                row->addWidget(new _ImageThumb(url, _nam, _on_image));
            else
                row->addWidget(new _VideoMark(url, _on_video));
        }
        QLabel* note = nullptr;
        const auto urls_rest = message.value(QStringLiteral("urls_left_out")).toULongLong();
        if (urls_rest > 0) row->addWidget(note = rest_note::make());
        row->addStretch(1);
        // Only this call gives the row's widgets their parent, which is why the note is filled in
        // after it.
        lay->addLayout(row);
        rest_note::show_rest(note, std::size_t(urls_rest));
    }
    return block;
}
