#include "ui/tabs/tutorials/tutorial_video.h"

#include "platform/ffmpeg_log.h"
#include "ui/rules/popup_close.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"
#include "ui/tabs/tutorials/video_proxy.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <climits>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>

namespace tutorial_video {

const QString _CTRL_BTN = QStringLiteral(
    "QPushButton { color: #f9fafb; background: transparent; border: none; padding: 0 6px; font-weight: 600;}"
    "QPushButton:hover { color: #93c5fd; }QPushButton:disabled { color: #6b7280; }");
const QString _SLIDER_QSS = QStringLiteral(
    "QSlider::groove:horizontal { height: 4px; background: #4b5563; border-radius: 2px; }"
    "QSlider::sub-page:horizontal { background: #60a5fa; border-radius: 2px; }"
    "QSlider::handle:horizontal { width: 12px; height: 12px; margin: -4px 0; background: #ffffff; "
    "border-radius: 6px;}");

namespace {
std::optional<bool> g_forced;
}

bool _has_video() {
    if (g_forced) return *g_forced;
    static const bool available = [] {
        QMediaPlayer probe;
        return probe.isAvailable();
    }();
    return available;
}

void set_has_video_for_tests(std::optional<bool> value) { g_forced = value; }

QString _clock(long long ms) {
    const long long total = ms < 0 ? 0 : ms / 1000;
    const long long seconds = total % 60, minutes_all = total / 60;
    const long long hours = minutes_all / 60, minutes = minutes_all % 60;
    auto two = [](long long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (hours > 0) return QString::number(hours) + u':' + two(minutes) + u':' + two(seconds);
    return two(minutes) + u':' + two(seconds);
}

QString note_with_link(const QString& lead, const QString& url) {
    QString escaped = url;
    escaped.replace(u'&', QLatin1String("&amp;"))
        .replace(u'<', QLatin1String("&lt;"))
        .replace(u'>', QLatin1String("&gt;"))
        .replace(u'"', QLatin1String("&quot;"))
        .replace(u'\'', QLatin1String("&#x27;"));
    return lead + QStringLiteral("<a href=\"") + escaped + QStringLiteral("\">打开视频</a>");
}

}  // namespace tutorial_video

using namespace tutorial_video;

namespace {

// No exception may leave a slot or timer of the player: a failing back end
// would end the program.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

QString play_button_qss(int side, int font_px) {
    return QStringLiteral("QPushButton { background: rgba(0, 0, 0, 160); color: white; border: none; border-radius: ") +
           QString::number(side / 2) + QStringLiteral("px; font-size: ") + QString::number(font_px) +
           QStringLiteral("px; font-weight: 700;}QPushButton:hover { background: rgba(0, 0, 0, 200); }");
}

}  // namespace

// ---- full-screen window ----------------------------------------------------------

_VideoFullscreen::_VideoFullscreen(_VideoBlock* block) : QWidget(nullptr), _block(block) {
    setProperty(popup_close::_TUTORIAL_VIDEO_FULLSCREEN, true);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setStyleSheet(QStringLiteral("background: #000000;"));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    stage = new QWidget;
    stage->setStyleSheet(QStringLiteral("background: #000000;"));
    auto* sl = new QVBoxLayout(stage);
    sl->setContentsMargins(0, 0, 0, 0);
    video = new QVideoWidget(stage);
    video->setAttribute(Qt::WA_NativeWindow);
    video->setStyleSheet(QStringLiteral("background: #000000;"));
    sl->addWidget(video);
    layout->addWidget(stage, 1);
    video->installEventFilter(block);
}

void _VideoFullscreen::exit_on_escape() {
    guarded([&] { _block->leave_fullscreen(); });
}

void _VideoFullscreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        exit_on_escape();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space) {
        guarded([&] { _block->_toggle(); });
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void _VideoFullscreen::mouseDoubleClickEvent(QMouseEvent* event) {
    guarded([&] { _block->leave_fullscreen(); });
    event->accept();
}

void _VideoFullscreen::closeEvent(QCloseEvent* event) {
    if (_block->in_fullscreen()) guarded([&] { _block->leave_fullscreen(); });
    event->ignore();
}

// ---- the block ---------------------------------------------------------------------------

_VideoBlock::_VideoBlock(const QString& url, TutorialBody* host) : QWidget(host), _url(url), _host(host) {
    _frame = new QWidget(this);
    _frame->setAttribute(Qt::WA_StyledBackground, true);
    _frame->setStyleSheet(QStringLiteral("background: #111111;"));
    _play = new QPushButton(QStringLiteral("▶"), _frame);
    _play->setFixedSize(84, 84);
    _play->setCursor(Qt::PointingHandCursor);
    _play->setStyleSheet(play_button_qss(84, 30));
    connect(_play, &QPushButton::clicked, this, [this] { guarded([&] { _toggle(); }); });
    _hold = new QLabel(QStringLiteral("正在全屏播放"), _frame);
    _hold->setAlignment(Qt::AlignCenter);
    _hold->setStyleSheet(QStringLiteral("color: #d1d5db; background: transparent;"));
    _hold->hide();
    _note = new QLabel(_frame);
    _note->setTextFormat(Qt::RichText);
    _note->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Links go through our opener, which lets only web addresses out.
    _note->setOpenExternalLinks(false);
    connect(_note, &QLabel::linkActivated, this,
            [](const QString& link) { guarded([&] { tutorial_dialog::open_tutorial_link(link); }); });
    _note->setAlignment(Qt::AlignCenter);
    _note->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    _note->hide();
    _build_controls();

    if (url.isEmpty()) {
        _show_note(QStringLiteral("视频地址无效"));
        return;
    }
    if (!_has_video()) {
        _show_note(note_with_link(QStringLiteral("当前环境不能内嵌播放，"), url));
        return;
    }
    ffmpeg_log::quiet_ffmpeg();
    _audio = new QAudioOutput(this);
    _audio->setVolume(1.0f);
    _player = new QMediaPlayer(this);
    _player->setAudioOutput(_audio);
    _video = new QVideoWidget(_frame);
    _video->setAttribute(Qt::WA_NativeWindow);
    _video->setStyleSheet(QStringLiteral("background: #111111;"));
    _player->setVideoOutput(_video);
    ffmpeg_log::quiet_ffmpeg();
    QString source;
    try {
        auto [address, relay] = video_proxy::proxied_video_url(url);
        source = address;
        _proxy = relay;
    } catch (const std::system_error&) {
        _show_note(note_with_link(QStringLiteral("视频无法直接播放，"), url));
        return;
    }
    _player->setSource(QUrl(source));
    connect(_player, &QMediaPlayer::playbackStateChanged, this, [this] { guarded([&] { _sync_play(); }); });
    connect(_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) { guarded([&] { _on_duration(ms); }); });
    connect(_player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) { guarded([&] { _on_position(ms); }); });
    connect(_player, &QMediaPlayer::errorOccurred, this, [this] { guarded([&] { _on_error(); }); });
    connect(_player, &QMediaPlayer::metaDataChanged, this, [this] { guarded([&] { _on_meta(); }); });
    _video->installEventFilter(this);
    _bar->show();
}

_VideoBlock::~_VideoBlock() {
    guarded([&] { leave_fullscreen(); });
    delete _fs;  // a top-level window: it goes with its block
    if (_proxy) _proxy->close();
}

void _VideoBlock::_build_controls() {
    _bar = new QWidget(this);
    _bar->setFixedHeight(_BAR_H);
    _bar->setAttribute(Qt::WA_StyledBackground, true);
    _bar->setStyleSheet(QStringLiteral("background: #111827;"));
    _bar->hide();
    auto* row = new QHBoxLayout(_bar);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(2);
    auto text_button = [this](const QString& text) {
        auto* b = new QPushButton(text, _bar);
        b->setStyleSheet(_CTRL_BTN);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    auto time_label = [this](const QString& text) {
        auto* l = new QLabel(text, _bar);
        l->setMinimumWidth(46);
        l->setStyleSheet(QStringLiteral("color: #f9fafb; background: transparent;"));
        return l;
    };
    _bar_play = text_button(QStringLiteral("播放"));
    _time_label = time_label(QStringLiteral("00:00"));
    _seek = new QSlider(Qt::Horizontal, _bar);
    _seek->setRange(0, 1);
    _seek->setEnabled(false);
    _seek->setStyleSheet(_SLIDER_QSS);
    _duration_label = time_label(QStringLiteral("--:--"));
    _mute = text_button(QStringLiteral("静音"));
    _volume = new QSlider(Qt::Horizontal, _bar);
    _volume->setRange(0, 100);
    _volume->setValue(100);
    _volume->setFixedWidth(72);
    _volume->setStyleSheet(_SLIDER_QSS);
    _fs_btn = text_button(QStringLiteral("全屏"));
    row->addWidget(_bar_play);
    row->addWidget(_time_label);
    row->addWidget(_seek, 1);
    row->addWidget(_duration_label);
    row->addWidget(_mute);
    row->addWidget(_volume);
    row->addWidget(_fs_btn);
    connect(_bar_play, &QPushButton::clicked, this, [this] { guarded([&] { _toggle(); }); });
    connect(_seek, &QSlider::sliderPressed, this, [this] { guarded([&] { _begin_seek(); }); });
    connect(_seek, &QSlider::sliderReleased, this, [this] { guarded([&] { _end_seek(); }); });
    connect(_seek, &QSlider::valueChanged, this, [this](int v) { guarded([&] { _on_seek_value(v); }); });
    connect(_mute, &QPushButton::clicked, this, [this] { guarded([&] { _toggle_mute(); }); });
    connect(_volume, &QSlider::valueChanged, this, [this](int v) { guarded([&] { _set_volume(v); }); });
    connect(_fs_btn, &QPushButton::clicked, this, [this] { guarded([&] { _toggle_fullscreen(); }); });
}

bool _VideoBlock::eventFilter(QObject* watched, QEvent* event) {
    const bool picture = (_video && watched == _video) || (_fs && watched == _fs->video);
    if (_has_video() && picture && _player) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            guarded([&] { _toggle_fullscreen(); });
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress && _player->playbackState() == QMediaPlayer::PlayingState) {
            guarded([&] { _player->pause(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int _VideoBlock::_chrome_height() const { return (_bar->isHidden() || _in_fullscreen) ? 0 : _BAR_H; }

void _VideoBlock::set_display_width(int width) {
    width = std::max(1, width);
    const int height = std::max(1, int(std::nearbyint(width * _ratio)));  // halves to the even neighbour
    const int total = height + _chrome_height();
    if (width == _width && this->width() == width && this->height() == total) return;
    _width = width;
    const int side = std::min(84, std::max(36, int(std::min(width, height) * 0.42)));
    _play->setFixedSize(side, side);
    _play->setStyleSheet(play_button_qss(side, std::max(14, side / 3)));
    setFixedSize(width, total);
    _layout_embedded();
}

void _VideoBlock::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layout_embedded();
}

void _VideoBlock::_layout_embedded() {
    const int w = width(), h = height();
    if (_in_fullscreen) {
        _frame->setGeometry(0, 0, w, h);
        _hold->setGeometry(0, 0, w, h);
        _hold->raise();
        return;
    }
    const int chrome = _chrome_height();
    const int video_h = std::max(1, h - chrome);
    _frame->setGeometry(0, 0, w, video_h);
    if (_video && _video->parentWidget() == _frame) _video->setGeometry(0, 0, w, video_h);
    _note->setGeometry(8, std::max(0, video_h - 36), std::max(0, w - 16), 28);
    _hold->setGeometry(0, 0, w, video_h);
    _play->move(std::max(0, (w - _play->width()) / 2), std::max(0, (video_h - _play->height()) / 2));
    _play->raise();
    if (!_bar->isHidden() && _bar->parentWidget() == this) {
        _bar->setGeometry(0, video_h, w, chrome);
        _bar->raise();
        _volume->setVisible(w >= 460);
        _duration_label->setVisible(w >= 300);
        _mute->setVisible(w >= 300);
    }
}

// ---- playback ----------------------------------------------------------------------------

void _VideoBlock::_toggle() {
    if (!_player) return;
    if (_player->playbackState() == QMediaPlayer::PlayingState) {
        _player->pause();
        return;
    }
    if (_host) _host->pause_others(this);
    _player->play();
}

void _VideoBlock::_sync_play() {
    const bool playing = _player && _player->playbackState() == QMediaPlayer::PlayingState;
    _play->setVisible(!playing && !_in_fullscreen);
    _bar_play->setText(playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
}

void _VideoBlock::_on_duration(long long ms) {
    _duration_ms = std::max(0LL, ms);
    _from_player = true;
    _seek->setEnabled(_duration_ms > 0);
    _seek->setMaximum(int(std::clamp<long long>(_duration_ms, 1, INT_MAX)));
    _from_player = false;
    _duration_label->setText(_duration_ms != 0 ? _clock(_duration_ms) : QStringLiteral("--:--"));
}

void _VideoBlock::_on_position(long long ms) {
    if (_seeking) return;
    const long long value = std::max(0LL, ms);
    _from_player = true;
    _seek->setValue(int(std::min<long long>(value, _seek->maximum())));
    _from_player = false;
    _time_label->setText(_clock(value));
}

void _VideoBlock::_begin_seek() { _seeking = true; }

void _VideoBlock::_end_seek() {
    _seeking = false;
    if (_player) _player->setPosition(_seek->value());
}

void _VideoBlock::_on_seek_value(int value) {
    _time_label->setText(_clock(value));
    if (_seeking || _from_player || !_player) return;
    _player->setPosition(value);
}

void _VideoBlock::_set_volume(int value) {
    if (!_audio) return;
    _audio->setMuted(value <= 0);
    _audio->setVolume(float(std::min(1.0, std::max(0.0, value / 100.0))));
    if (value > 0) _saved_volume = value;
    _sync_mute();
}

void _VideoBlock::_toggle_mute() {
    if (!_audio) return;
    if (_audio->isMuted() || _volume->value() <= 0) {
        _volume->setValue(_saved_volume);
        _audio->setMuted(false);
    } else {
        _saved_volume = std::max(1, _volume->value());
        _audio->setMuted(true);
    }
    _sync_mute();
}

void _VideoBlock::_sync_mute() {
    const bool muted = !_audio || _audio->isMuted() || _volume->value() <= 0;
    _mute->setText(muted ? QStringLiteral("开声") : QStringLiteral("静音"));
}

void _VideoBlock::_on_meta() {
    if (!_player) return;
    QVariant value;
    try {
        value = _player->metaData().value(QMediaMetaData::Resolution);
    } catch (...) {
        return;
    }
    if (!value.isValid() || !value.canConvert<QSize>()) return;
    _apply_resolution(value.toSize());
}

void _VideoBlock::_apply_resolution(const QSize& size) {
    if (size.width() <= 0) return;
    _natural_w = size.width();
    _ratio = std::max(0.05, double(size.height()) / double(size.width()));
    if (_host) _host->reflow();
}

void _VideoBlock::_on_error() {
    leave_fullscreen();
    _show_note(note_with_link(QStringLiteral("视频无法直接播放，"), _url));
}

void _VideoBlock::_show_note(const QString& text) {
    _note->setText(text);
    // The picture is a native window and would cover the notice: the
    // player has nothing more to show once a notice stands there.
    if (_video) _video->hide();
    _note->show();
    _note->raise();
    _play->hide();
    _bar->hide();
    if (_width != 0) set_display_width(_width);
}

void _VideoBlock::stop() {
    leave_fullscreen();
    if (_player) _player->pause();
}

void _VideoBlock::release() {
    leave_fullscreen();
    if (_player) {
        _player->stop();
        _player->setSource(QUrl());
    }
    if (auto relay = std::exchange(_proxy, nullptr)) relay->close();
}

// ---- full screen ---------------------------------------------------------------------------

void _VideoBlock::_toggle_fullscreen() {
    if (_in_fullscreen)
        leave_fullscreen();
    else
        enter_fullscreen();
}

_VideoFullscreen* _VideoBlock::_ensure_fullscreen() {
    if (!_fs) _fs = new _VideoFullscreen(this);
    return _fs;
}

void _VideoBlock::enter_fullscreen() {
    if (!_player || _in_fullscreen || !_video) return;
    _VideoFullscreen* fs = _ensure_fullscreen();
    _in_fullscreen = true;
    _bar->setParent(fs);
    static_cast<QVBoxLayout*>(fs->layout())->addWidget(_bar, 0);
    _bar->show();
    _hold->show();
    _play->hide();
    _volume->show();
    _duration_label->show();
    _mute->show();
    _fs_btn->setText(QStringLiteral("还原"));
    if (_width != 0) set_display_width(_width);
    fs->showFullScreen();
    fs->raise();
    fs->activateWindow();
    fs->setFocus(Qt::OtherFocusReason);
    _layout_embedded();
    _attach_fullscreen_output();
    QTimer::singleShot(0, this, [this] { guarded([&] { _attach_fullscreen_output(); }); });
}

void _VideoBlock::_attach_fullscreen_output() {
    if (!_in_fullscreen || !_player || !_fs) return;
    _player->setVideoOutput(_fs->video);
}

void _VideoBlock::leave_fullscreen() {
    if (!_in_fullscreen) return;
    _in_fullscreen = false;
    _VideoFullscreen* fs = _fs;
    _bar->setParent(this);
    _bar->show();
    _hold->hide();
    _fs_btn->setText(QStringLiteral("全屏"));
    if (_width != 0) set_display_width(_width);
    _layout_embedded();
    _restore_video_output();
    if (fs && fs->isVisible()) fs->hide();
    _sync_play();
    QTimer::singleShot(0, this, [this] { guarded([&] { _restore_video_output(); }); });
}

void _VideoBlock::_restore_video_output() {
    if (_in_fullscreen || !_player || !_video) return;
    _layout_embedded();
    if (_note->isHidden()) _video->show();
    _player->setVideoOutput(_video);
    _play->raise();
    if (_bar->parentWidget() == this) _bar->raise();
}
