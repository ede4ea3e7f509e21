/*
 * Turns pictures and local files pasted or dropped into a text box into file paths for the rest of
 * the window. Picture data is written to a temporary PNG by _save_temp_image and announced through
 * local_files, the same signal that carries the paths of files already on disk. Paths written here
 * are also kept in _temps until take_temps hands them over, so the receiver can tell temporaries
 * from the user's own files. Input that yields neither goes on to QPlainTextEdit.
 */
#include "ui/tabs/feedback/feedback_editor.h"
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

// ---- editor -----------------------------------------------------------------------

_FeedbackEditor::_FeedbackEditor() {
    setAcceptDrops(true);
    setPlaceholderText(QStringLiteral("请描述您的问题，支持图片粘贴及拖拽"));
    setMinimumHeight(180);
    // The style's own frame does not show on the window's white card.
    setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid #d1d5db; border-radius: 4px; background: #fff;"
                                 " padding: 4px; }"
                                 "QPlainTextEdit:focus { border-color: #2563eb; }"));
}

// Empties the record as it hands it over, so a second call in a row returns an empty set. The
// files themselves stay on disk.
QSet<QString> _FeedbackEditor::take_temps() {
    QSet<QString> out(_temps.begin(), _temps.end());
    _temps.clear();
    return out;
}

bool _FeedbackEditor::_emit_saved_image(const QImage& image) {
    const QString path = _save_temp_image(image);
    // An empty path means the picture could not be written; false lets the caller go on to its
    // next way of handling the data.
    if (path.isEmpty()) return false;
    // Recorded first: the window takes the temporaries inside the emission.
    _temps << path;
    emit local_files({path});
    return true;
}

namespace {

// Pasted data that is nothing but addresses of local files, as a file
// manager copies them: the plain text, if any, only repeats those addresses.
bool only_local_files(const QMimeData* source) {
    if (!source || !source->hasUrls()) return false;
    QSet<QString> forms;
    for (const QUrl& url : source->urls()) {
        if (!url.isLocalFile()) return false;
        // The text beside the addresses may name a file as a URL, with forward slashes or with the
        // platform's separators, so all three spellings are collected.
        forms << url.toString() << url.toLocalFile() << QDir::toNativeSeparators(url.toLocalFile());
    }
    if (source->hasFormat(QStringLiteral("text/plain"))) {
        const QString text = QString::fromUtf8(source->data(QStringLiteral("text/plain")));
        for (const QString& line : text.split(u'\n')) {
            // Trimming also drops the carriage return that a CR LF line end leaves behind.
            const QString l = line.trimmed();
            if (!l.isEmpty() && !forms.contains(l)) return false;
        }
    }
    return true;
}

}  // namespace

void _FeedbackEditor::insertFromMimeData(const QMimeData* source) {
    try {
        // Picture data is tried before files, so a clipboard that holds both yields one temporary
        // picture. dropEvent tries them the other way round.
        if (auto image = _mime_image(source); image && _emit_saved_image(*image)) return;
    } catch (const std::runtime_error&) {
        return;  // no temporary file at all: the paste ends without effect
    }
    if (only_local_files(source)) {
        const QStringList paths = _local_paths(source);
        // Empty when the addresses lead only to folders or to files that no longer exist; the
        // paste then goes to the base class.
        if (!paths.isEmpty()) {
            emit local_files(paths);
            return;
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

void _FeedbackEditor::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!_local_paths(data).isEmpty() || _mime_image(data)) {
        event->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void _FeedbackEditor::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    // Files come first: a dragged picture file that also carries its pixels is passed on as the
    // file itself, not as a PNG copy.
    if (const QStringList paths = _local_paths(data); !paths.isEmpty()) {
        emit local_files(paths);
        event->acceptProposedAction();
        return;
    }
    try {
        if (auto image = _mime_image(data); image && _emit_saved_image(*image)) {
            event->acceptProposedAction();
            return;
        }
    } catch (const std::runtime_error&) {
        // Without a temporary file nothing was taken over, so the drop is refused.
        event->ignore();
        return;
    }
    QPlainTextEdit::dropEvent(event);
}
