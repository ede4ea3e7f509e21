// The description and follow-up editors: pasted pictures become files,
// pasted or dropped local files go to the upload queue.
#pragma once

#include <QPlainTextEdit>
#include <QSet>
#include <QStringList>

class QImage;
class QMimeData;

class _FeedbackEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    _FeedbackEditor();
    // The pictures written since the last call; the caller owns the files.
    QSet<QString> take_temps();
    bool _emit_saved_image(const QImage& image);
    const QStringList& temps() const { return _temps; }

signals:
    void local_files(const QStringList& paths);

protected:
    void insertFromMimeData(const QMimeData* source) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QStringList _temps;
};
