// The picture and video windows an attachment of the thread opens in.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QString>

#include <memory>

// Declares two independent windows, one for a picture already in memory and one for a video given
// by its address. The video window's parts are made in its constructor, while playback and the
// relay wait for the first show.
class QAudioOutput;
class QMediaPlayer;
class QVideoWidget;

namespace video_proxy {
class LocalVideoProxy;
}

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
    // Set at the first show, before the source is opened, and not reset.
    bool _started = false;
    // This and the next two stay null where embedded playback is unavailable; _note is made either
    // way.
    QMediaPlayer* _player = nullptr;
    QAudioOutput* _audio = nullptr;
    QVideoWidget* _video = nullptr;
    // Null before _start and again after closing.
    std::shared_ptr<video_proxy::LocalVideoProxy> _proxy;
    QLabel* _note = nullptr;
};
