// A tutorial's video in the page. This build has no embedded player yet: the
// block keeps the video's place (16:9 at its display width) and shows a
// notice with a link that opens the video in the browser.
#pragma once

#include <QWidget>

class QLabel;
class TutorialBody;

class _VideoBlock : public QWidget {
    Q_OBJECT
public:
    _VideoBlock(const QString& url, TutorialBody* host);

    int natural_width() const { return _natural_w; }
    void set_display_width(int width);
    // Pauses; the position stays.
    void stop();
    // Lets go of the player and its relay before the page drops the block.
    void release();

    const QString& url() const { return _url; }
    QLabel* note() const { return _note; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _show_note(const QString& text);
    void _layout_embedded();

    QString _url;
    TutorialBody* _host = nullptr;
    QWidget* _frame = nullptr;
    QLabel* _note = nullptr;
    int _width = 0;
    int _natural_w = 0;
    double _ratio = 0.5625;
};

namespace tutorial_video {
// The notice's rich text: `lead` then the link "打开视频" to `url`, escaped.
QString note_with_link(const QString& lead, const QString& url);
}  // namespace tutorial_video
