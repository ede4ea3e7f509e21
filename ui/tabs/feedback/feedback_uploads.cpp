/*
 * Shows one file's upload as a name, a line of detail and a thin bar. The row starts out waiting,
 * and its owner then moves it along by calling show_progress with byte counts. The row keeps no
 * counts of its own: each call sets text and bar from its arguments alone, so the calls may come
 * in any order.
 */
#include "ui/tabs/feedback/feedback_uploads.h"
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

// ---- upload row ---------------------------------------------------------------------

_UploadStatus::_UploadStatus(const QString& name) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    _name = new QLabel;
    // A file name is shown as it is, never read as markup.
    _name->setTextFormat(Qt::PlainText);
    _name->setText(name);
    _name->setWordWrap(true);
    _name->setStyleSheet(QStringLiteral("color: #374151; font-size: 9pt;"));
    _detail = new QLabel(QStringLiteral("等待上传"));
    _detail->setStyleSheet(QStringLiteral("color: #2563eb; font-size: 9pt;"));
    _bar = new QProgressBar;
    _bar->setFixedHeight(8);
    _bar->setTextVisible(false);
    _bar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: none; border-radius: 4px; background: #e5e7eb; }QProgressBar::chunk { background: "
        "#2563eb; border-radius: 4px; }"));
    lay->addWidget(_name);
    lay->addWidget(_detail);
    lay->addWidget(_bar);
    // Needs _detail and _bar, so it comes after both are made.
    show_waiting();
}

// Also returns a row to its start after progress was shown. The range is set before the value
// because the bar ignores a value outside its range.
void _UploadStatus::show_waiting() {
    _detail->setText(QStringLiteral("等待上传"));
    _bar->setRange(0, 100);
    _bar->setValue(0);
}

// Takes bytes. An unknown total, zero or less, gives a moving bar without a percentage; otherwise
// the bar shows whole percent, cut down: 5 of 20 MB gives 25.
void _UploadStatus::show_progress(qint64 sent, qint64 total) {
    if (total <= 0) {
        _detail->setText(QStringLiteral("正在上传…"));
        // A range of 0 to 0 is Qt's busy indicator; the setRange below ends it once a total is
        // known.
        _bar->setRange(0, 0);
        return;
    }
    _bar->setRange(0, 100);
    if (sent >= total) {
        // All bytes sent is not yet done, as the text says the file is being saved, so the bar
        // stops at 99.
        _bar->setValue(99);
        _detail->setText(QStringLiteral("已传完，正在保存…（") + _size_text(total) + QStringLiteral("）"));
        return;
    }
    // 64-bit: sent × 100 passes 2^31 from 21 MB on.
    const qint64 percent = std::min<qint64>(99, sent * 100 / total);
    _bar->setValue(int(percent));
    _detail->setText(QStringLiteral("正在上传 ") + QString::number(percent) + QStringLiteral("%（") +
                     _size_text(sent) + QStringLiteral(" / ") + _size_text(total) + QStringLiteral("）"));
}
