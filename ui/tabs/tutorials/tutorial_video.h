// A tutorial's video in the page: a dark picture area with a round play
// button and a control bar (play, time, seek, duration, mute, volume, full
// screen), laid out by hand at the width the body gives. A web address is
// played through a loopback relay of its own; full screen is a separate
// window that takes the player's output and the bar while it lasts.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;
class QVideoWidget;
class TutorialBody;
class _VideoBlock;

namespace video_proxy {
class LocalVideoProxy;
}

namespace tutorial_video {

inline constexpr int _BAR_H = 36;
extern const QString _CTRL_BTN;
extern const QString _SLIDER_QSS;

// Whether videos play in place here: Qt Multimedia with a usable back end.
// Decided once, on first use.
bool _has_video();
// Test seam: forces the switch (nullopt: decide as usual).
void set_has_video_for_tests(std::optional<bool> value);

// "mm:ss", or "h:mm:ss" from one hour on; negatives are 00:00.
QString _clock(long long ms);

// A notice's rich text: `lead` then the link "打开视频" to `url`, escaped.
QString note_with_link(const QString& lead, const QString& url);

}  // namespace tutorial_video

class _VideoFullscreen : public QWidget {
    Q_OBJECT
public:
    explicit _VideoFullscreen(_VideoBlock* block);
    Q_INVOKABLE void exit_on_escape();

    QWidget* stage = nullptr;
    QVideoWidget* video = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    _VideoBlock* _block = nullptr;
};

class _VideoBlock : public QWidget {
    Q_OBJECT
public:
    _VideoBlock(const QString& url, TutorialBody* host);
    ~_VideoBlock() override;

    int natural_width() const { return _natural_w; }
    int _chrome_height() const;
    void set_display_width(int width);
    // Pauses (the position stays), leaving full screen first.
    void stop();
    // Lets go of the source and closes the relay; the body deletes the block next.
    void release();

    void _toggle();
    void _toggle_fullscreen();
    void enter_fullscreen();
    void leave_fullscreen();
    _VideoFullscreen* _ensure_fullscreen();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // State, read by tests and the full-screen window.
    const QString& url() const { return _url; }
    QLabel* note() const { return _note; }
    QMediaPlayer* player() const { return _player; }
    QAudioOutput* audio() const { return _audio; }
    QVideoWidget* video() const { return _video; }
    QPushButton* play_button() const { return _play; }
    QWidget* bar() const { return _bar; }
    QPushButton* bar_play() const { return _bar_play; }
    QLabel* time_label() const { return _time_label; }
    QSlider* seek_slider() const { return _seek; }
    QLabel* duration_label() const { return _duration_label; }
    QPushButton* mute_button() const { return _mute; }
    QSlider* volume_slider() const { return _volume; }
    QPushButton* fullscreen_button() const { return _fs_btn; }
    QLabel* hold_label() const { return _hold; }
    _VideoFullscreen* fullscreen_window() const { return _fs; }
    bool in_fullscreen() const { return _in_fullscreen; }
    double ratio() const { return _ratio; }
    int saved_volume() const { return _saved_volume; }
    const video_proxy::LocalVideoProxy* relay() const { return _proxy.get(); }

    // The player's reports, as its signals deliver them.
    void _sync_play();
    void _on_duration(long long ms);
    void _on_position(long long ms);
    void _begin_seek();
    void _end_seek();
    void _on_seek_value(int value);
    void _set_volume(int value);
    void _toggle_mute();
    void _sync_mute();
    void _on_meta();
    // A usable resolution sets the natural width and the ratio (at least 0.05).
    void _apply_resolution(const QSize& size);
    void _on_error();
    void _show_note(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _build_controls();
    void _layout_embedded();
    void _attach_fullscreen_output();
    void _restore_video_output();

    QString _url;
    TutorialBody* _host = nullptr;
    double _ratio = 0.5625;
    int _natural_w = 0;
    int _width = 0;
    QMediaPlayer* _player = nullptr;
    QAudioOutput* _audio = nullptr;
    _VideoFullscreen* _fs = nullptr;
    bool _in_fullscreen = false;
    bool _seeking = false;
    bool _from_player = false;
    long long _duration_ms = 0;
    int _saved_volume = 100;
    std::shared_ptr<video_proxy::LocalVideoProxy> _proxy;

    QWidget* _frame = nullptr;
    QVideoWidget* _video = nullptr;
    QPushButton* _play = nullptr;
    QLabel* _hold = nullptr;
    QLabel* _note = nullptr;
    QWidget* _bar = nullptr;
    QPushButton* _bar_play = nullptr;
    QLabel* _time_label = nullptr;
    QSlider* _seek = nullptr;
    QLabel* _duration_label = nullptr;
    QPushButton* _mute = nullptr;
    QSlider* _volume = nullptr;
    QPushButton* _fs_btn = nullptr;
};
