// The chosen ticket's thread: one block per message with its text, picture
// thumbnails and video marks.
#pragma once

#include <QImage>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QVariantMap>

#include <cstddef>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QVBoxLayout;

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
    // A message record: meta, color, text (QString) and urls (QStringList);
    // optionally tip (the body's tool tip, made where the record was) and
    // urls_left_out (attachments not shown).
    using Message = QVariantMap;
    _ThreadView(std::function<void(const QImage&)> on_image, std::function<void(const QString&)> on_video);

    void set_plain(const QString& text);
    // `rest` messages left out are noted ("另有 N 项未显示") before the
    // message at `rest_at`.
    void set_messages(const QList<Message>& messages, int rest_at = 0, std::size_t rest = 0);

    // Whether blocks of the last set_messages are still to come.
    bool filling() const { return _next < _pending.size(); }

    QWidget* host() const { return _host; }
    QVBoxLayout* content_layout() const { return _lay; }
    QNetworkAccessManager* network() const { return _nam; }

private:
    void _clear();
    QWidget* _message(const Message& message);
    void _add_batch();

    std::function<void(const QImage&)> _on_image;
    std::function<void(const QString&)> _on_video;
    QNetworkAccessManager* _nam = nullptr;
    QWidget* _host = nullptr;
    QVBoxLayout* _lay = nullptr;
    // The messages being added, a batch a turn: a block costs about a
    // millisecond to build and lay out, a hundred in one go hold the window.
    QList<Message> _pending;
    qsizetype _next = 0;
    qsizetype _rest_at = 0;
    std::size_t _rest = 0;
    quint64 _run = 0;
};
