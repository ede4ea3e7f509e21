/*
 * Holds a tutorial video's place in the page with a dark frame and a notice linking to the video.
 * The constructor writes the notice, the host later gives a width through set_display_width, and
 * the height follows from the ratio. That call and resizeEvent both end in _layout_embedded, which
 * places frame and note.
 */
#include "ui/tabs/tutorial_video.h"

#include "ui/tabs/tutorial_dialog.h"

#include <QLabel>

#include <cmath>

namespace tutorial_video {

QString note_with_link(const QString& lead, const QString& url) {
    QString escaped = url;
    // The ampersand goes first: replaced later, it would turn an already written &lt; into
    // &amp;lt;.
    escaped.replace(u'&', QLatin1String("&amp;"))
        .replace(u'<', QLatin1String("&lt;"))
        .replace(u'>', QLatin1String("&gt;"))
        .replace(u'"', QLatin1String("&quot;"))
        .replace(u'\'', QLatin1String("&#x27;"));
    return lead + QStringLiteral("<a href=\"") + escaped + QStringLiteral("\">打开视频</a>");
}

}  // namespace tutorial_video

_VideoBlock::_VideoBlock(const QString& url, TutorialBody* host) : QWidget(host), _url(url), _host(host) {
    _frame = new QWidget(this);
    _frame->setAttribute(Qt::WA_StyledBackground, true);
    _frame->setStyleSheet(QStringLiteral("background: #111111;"));
    _note = new QLabel(_frame);
    _note->setTextFormat(Qt::RichText);
    _note->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Links go through our opener, which lets only web addresses out.
    _note->setOpenExternalLinks(false);
    connect(_note, &QLabel::linkActivated, this, [](const QString& link) { tutorial_dialog::open_tutorial_link(link); });
    _note->setAlignment(Qt::AlignCenter);
    _note->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    _note->hide();
    if (url.isEmpty())
        _show_note(QStringLiteral("视频地址无效"));
    else
        _show_note(tutorial_video::note_with_link(QStringLiteral("当前环境不能内嵌播放，"), url));
}

void _VideoBlock::set_display_width(int width) {
    width = std::max(1, width);
    // At the ratio 0.5625 a width of 300 gives 168.75, so 169; 1000 gives 562.5, so 562.
    const int height = std::max(1, int(std::nearbyint(width * _ratio)));  // halves to the even neighbour
    if (width == _width && this->width() == width && this->height() == height) return;
    _width = width;
    setFixedSize(width, height);
    // Called directly because Qt holds back a hidden widget's resize event until it is shown.
    _layout_embedded();
}

void _VideoBlock::stop() {}

void _VideoBlock::release() {}

void _VideoBlock::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layout_embedded();
}

void _VideoBlock::_show_note(const QString& text) {
    _note->setText(text);
    _note->show();
    if (_width != 0) set_display_width(_width);
}

void _VideoBlock::_layout_embedded() {
    const int w = width();
    const int video_h = std::max(1, height());
    _frame->setGeometry(0, 0, w, video_h);
    // A 28-pixel strip ending 8 above the bottom: at height 169 it starts at 133.
    _note->setGeometry(8, std::max(0, video_h - 36), std::max(0, w - 16), 28);
}
