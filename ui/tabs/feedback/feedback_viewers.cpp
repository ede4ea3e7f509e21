/*
 * Shows one attachment in a window of its own that does not block the rest. The picture window
 * rescales its image on every show and resize. The video window builds its player in the
 * constructor but opens the source only after the first show, through _start; where embedded
 * playback is unavailable, or the video fails, a note with a link takes its place. The relay that
 * _start may obtain is held in _proxy until the window closes or is destroyed.
 */
#include "ui/tabs/feedback/feedback_viewers.h"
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

// ---- picture window -------------------------------------------------------------

_ImageViewer::_ImageViewer(const QImage& image, QWidget* parent) : QDialog(parent), _image(image) {
    setWindowTitle(QStringLiteral("图片"));
    setModal(false);
    // An explicit minimum also keeps the layout from using the pixmap's size as the lower limit,
    // so the window can be made smaller than the picture it shows.
    setMinimumSize(320, 220);
    _dark_window(this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    _label = new QLabel;
    _label->setAlignment(Qt::AlignCenter);
    _label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lay->addWidget(_label);
    // Without a parent the dialog's own screen counts; with no screen at all _viewer_size gets no
    // limit to work with.
    QScreen* screen = parent ? parent->screen() : this->screen();
    const std::optional<QSize> available =
        screen ? std::optional<QSize>(screen->availableGeometry().size()) : std::nullopt;
    resize(_viewer_size(_image.size(), available));
}

// Scales from _image each time, not from the pixmap on show, so repeated resizing does not blur
// it. The ratio is kept and small pictures are enlarged: 1600 × 900 in an area of 800 × 600
// becomes 800 × 450.
void _ImageViewer::_fit() {
    if (_image.isNull()) return;
    const QSize area = contentsRect().size();
    // An area this small occurs while the window is being laid out; the pixmap on show then stays.
    if (area.width() < 2 || area.height() < 2) return;
    _label->setPixmap(QPixmap::fromImage(_image.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void _ImageViewer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    _fit();
}

void _ImageViewer::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    _fit();
}

// ---- video window ----------------------------------------------------------------

_VideoPlayer::_VideoPlayer(const QString& url, QWidget* parent) : QDialog(parent), _url(url) {
    setWindowTitle(QStringLiteral("视频"));
    setModal(false);
    setMinimumSize(480, 320);
    resize(960, 540);
    setAttribute(Qt::WA_NativeWindow);
    _dark_window(this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    _note = new QLabel;
    _note->setAlignment(Qt::AlignCenter);
    _note->setWordWrap(true);
    _note->setTextFormat(Qt::RichText);
    _note->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The address comes from the server: only http(s) reaches the browser.
    _note->setOpenExternalLinks(false);
    connect(_note, &QLabel::linkActivated, this,
            [](const QString& link) { guard("video link", [&] { tutorial_dialog::open_tutorial_link(link); }); });
    _note->setStyleSheet(QStringLiteral("color: #f9fafb; background: transparent; padding: 16px;"));
    // On this path _player, _audio and _video stay null, which showEvent, _start, _show_fail and
    // closeEvent check for.
    if (!_HAS_VIDEO()) {
        _note->setText(tutorial_video::note_with_link(QStringLiteral("当前环境不能内嵌播放，"), _url));
        lay->addWidget(_note, 1);
        return;
    }
    _video = new QVideoWidget(this);
    _video->setAttribute(Qt::WA_NativeWindow);
    _video->setAspectRatioMode(Qt::KeepAspectRatio);
    _video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _video->setStyleSheet(QStringLiteral("background: #000000;"));
    lay->addWidget(_video, 1);
    // The note waits hidden in the layout until _show_fail needs it.
    _note->hide();
    lay->addWidget(_note);
    ffmpeg_log::quiet_ffmpeg();
    _player = new QMediaPlayer(this);
    _audio = new QAudioOutput(this);
    _audio->setVolume(1.0f);
    // In Qt 6 a player without an audio output plays no sound.
    _player->setAudioOutput(_audio);
    connect(_player, &QMediaPlayer::errorOccurred, this, [this] { guard("video error", [this] { _on_error(); }); });
}

_VideoPlayer::~_VideoPlayer() {
    // Destroyed with its parent without a close: the relay still goes.
    if (auto proxy = std::exchange(_proxy, nullptr)) proxy->close();
}

void _VideoPlayer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show starts playback; a later show event must not open the source again.
    if (_started || !_player || !_video) return;
    _started = true;
    // Puts the start off until the show event has been handled; the timer is dropped if the window
    // is destroyed first.
    QTimer::singleShot(0, this, [this] { _start(); });
}

void _VideoPlayer::_start() {
    if (!_player || !_video) return;
    (void)_video->winId();
    _player->setVideoOutput(_video);
    ffmpeg_log::quiet_ffmpeg();
    // A server-given "file:" or network path must not make the player read
    // from this machine.
    if (!_is_web_url(_url)) {
        _show_fail();
        return;
    }
    QString source;
    try {
        auto [address, proxy] = video_proxy::proxied_video_url(_url);
        source = address;
        // Kept for as long as the player may read from the address; it may be null, so its users
        // test it.
        _proxy = std::move(proxy);
    } catch (const std::system_error&) {
        _show_fail();
        return;
    }
    _player->setSource(QUrl(source));
    _player->play();
}

// Hiding the video leaves its space to the note. Reached from a refused address, a relay that
// cannot start and a player error; the relay, if there is one, stays until the window closes.
void _VideoPlayer::_show_fail() {
    if (_video) _video->hide();
    _note->setText(tutorial_video::note_with_link(QStringLiteral("视频无法直接播放，"), _url));
    _note->show();
}

void _VideoPlayer::_on_error() { _show_fail(); }

void _VideoPlayer::closeEvent(QCloseEvent* event) {
    if (_player) {
        // The player lets go of its source before the relay closes, so it is not still reading
        // when the relay goes.
        _player->stop();
        _player->setSource(QUrl());
    }
    // Emptying _proxy here means the destructor finds nothing left to close.
    if (auto proxy = std::exchange(_proxy, nullptr)) proxy->close();
    QDialog::closeEvent(event);
}
