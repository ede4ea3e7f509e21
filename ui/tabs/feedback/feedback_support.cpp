/*
 * Shared helpers for the feedback window: status groups, parsing of ticket texts, picture and file
 * handling, tolerant reading of JSON, and the two requests to feedback.php. The text and JSON
 * readers answer odd input with an empty or fallback value, so one bad field does not stop a whole
 * list. The requests instead throw ApiError when the server reports failure, using its message if
 * there is one. Apart from the constant tables, the helpers keep no state of their own.
 */
#include "ui/tabs/feedback/feedback_support.h"

#include "app/values.h"
#include "platform/ffmpeg_log.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/reply_reader.h"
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

namespace feedback_dialog {

const QStringList _STATUS_KEYS{QStringLiteral("pending"), QStringLiteral("replied"), QStringLiteral("closed")};
// The order here fixes the tab order, and the position is the group index used throughout the list
// code. Each key in _STATUS_KEYS should stand in exactly one group: a key in none would be counted
// under the first tab by _status_tab_for but listed nowhere.
const std::vector<ListGroup> _LIST_GROUPS{
    {QStringLiteral("处理中"), {QStringLiteral("pending"), QStringLiteral("replied")}},
    {QStringLiteral("已完成"), {QStringLiteral("closed")}},
};
// Written in lower case with the dot, because _file_kind compares a lowered ending that includes
// it.
const QStringList _IMAGE_EXT{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                             QStringLiteral(".gif"), QStringLiteral(".webp")};
const QStringList _VIDEO_EXT{QStringLiteral(".mp4"), QStringLiteral(".webm")};

bool _HAS_VIDEO() { return tutorial_video::_has_video(); }

QString _short_time(const QString& value) {
    const QList<uint> points = value.trimmed().toUcs4();
    if (points.size() < 16) return value.trimmed();
    // For text laid out as YYYY-MM-DD HH:MM:SS, skipping 5 characters and taking 11 leaves MM-DD
    // HH:MM. Anything under 16 characters is returned whole.
    const QList<uint> part = points.mid(5, 11);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
}

namespace {

// Covers more than CR and LF: vertical tab, form feed, the separators 0x1C to 0x1E, next line, and
// the Unicode line and paragraph separators also end a line.
bool is_line_break(char16_t c) {
    switch (c) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E: case 0x85: case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList split_lines(const QString& text) {
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!is_line_break(c)) {
            line += QChar(c);
            continue;
        }
        // CR LF is one break; without this step it would add an empty line.
        if (c == 0x0D && i + 1 < text.size() && text.at(i + 1).unicode() == 0x0A) ++i;
        lines << line;
        line.clear();
    }
    // Text that ends in a break gets no empty last line.
    if (!line.isEmpty()) lines << line;
    return lines;
}

}  // namespace

std::pair<QString, QStringList> _split_body(const QString& text) {
    static const QString marker = QStringLiteral("[附件]");
    const qsizetype at = text.indexOf(marker);
    if (at < 0) return {text.trimmed(), {}};
    QStringList urls;
    for (const QString& raw : split_lines(text.mid(at + marker.size()))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("http://")) || line.startsWith(QLatin1String("https://"))) urls << line;
    }
    return {text.left(at).trimmed(), urls};
}

bool _is_image_url(const QString& url) {
    QString low = url.toLower();
    // The query is cut off first, so photo.PNG?w=100 is tested as photo.png and counts as a
    // picture.
    if (const qsizetype q = low.indexOf(u'?'); q >= 0) low.truncate(q);
    for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp"})
        if (low.endsWith(QLatin1String(ext))) return true;
    return false;
}

QString _file_kind(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(slash + 1);
    qsizetype lead = 0;
    while (lead < name.size() && name.at(lead) == u'.') ++lead;
    const qsizetype dot = name.lastIndexOf(u'.');
    // Leading dots belong to the name, not to an ending: .png has no kind, while a.PNG is an
    // image. A name without a dot gives -1 and ends here too.
    if (dot < lead) return {};
    const QString ext = name.mid(dot).toLower();
    if (_IMAGE_EXT.contains(ext)) return QStringLiteral("image");
    if (_VIDEO_EXT.contains(ext)) return QStringLiteral("video");
    return {};
}

std::optional<QImage> _mime_image(const QMimeData* source) {
    if (!source || !source->hasImage()) return std::nullopt;
    const QVariant data = source->imageData();
    QImage image;
    // Platforms and programs deliver picture data as different types, so the known ones are tried
    // before a general conversion. Data that cannot be decoded leaves a null image, reported as no
    // picture.
    if (data.metaType() == QMetaType::fromType<QImage>()) {
        image = data.value<QImage>();
    } else if (data.metaType() == QMetaType::fromType<QPixmap>()) {
        image = data.value<QPixmap>().toImage();
    } else if (data.metaType() == QMetaType::fromType<QByteArray>()) {
        image = QImage::fromData(data.toByteArray());
    } else if (data.canConvert<QImage>()) {
        image = data.value<QImage>();
    }
    if (image.isNull()) return std::nullopt;
    return image;
}

QStringList _local_paths(const QMimeData* source) {
    QStringList paths;
    if (!source || !source->hasUrls()) return paths;
    for (const QUrl& url : source->urls()) {
        const QString path = url.toLocalFile();
        if (path.isEmpty()) continue;
        const QFileInfo info(path);
        // Folders and paths that no longer exist are left out; an address that is not local has
        // already given an empty path.
        if (info.exists() && info.isFile()) paths << path;
    }
    return paths;
}

// Fails in two ways: it throws when no temporary file can be created, and returns an empty path
// when the picture cannot be written. On success the caller owns the file.
QString _save_temp_image(const QImage& image) {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/feedback_XXXXXX.png"));
    // The file has to outlive this object, which would otherwise delete it on return.
    file.setAutoRemove(false);
    if (!file.open()) throw std::runtime_error("cannot create a temporary picture file");
    const QString path = file.fileName();
    // Closed before saving, because the picture is written by opening the path a second time. The
    // name is read before that.
    file.close();
    if (!image.save(path, "PNG")) {
        QFile::remove(path);
        return {};
    }
    return path;
}

QString _size_text(qint64 size) {
    // nearbyint rounds an exact half to the even neighbour; the divisions
    // by powers of two are exact, so the halves are real halves.
    if (size >= 1048576) {
        // Counted in whole tenths: 1572864 bytes give 15, shown as 1.5 MB. An exact half goes to
        // the even side, so 1310720 bytes, or 12.5 tenths, show as 1.2 MB; likewise 2560 bytes
        // show as 2 KB.
        const auto tenths = static_cast<long long>(std::nearbyint(double(size) * 10.0 / 1048576.0));
        return QString::number(tenths / 10) + u'.' + QString::number(tenths % 10) + QStringLiteral(" MB");
    }
    if (size >= 1024)
        return QString::number(static_cast<long long>(std::nearbyint(double(size) / 1024.0))) +
               QStringLiteral(" KB");
    return QString::number(size) + QStringLiteral(" B");
}

void _dark_window(QWidget* widget) {
    // Without this a child widget would not paint the palette's window colour set below.
    widget->setAutoFillBackground(true);
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, QColor(QStringLiteral("#111111")));
    widget->setPalette(pal);
}

bool _is_web_url(const QString& url) {
    const QUrl parsed(url.trimmed());
    if (!parsed.isValid() || parsed.host().isEmpty()) return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::optional<long long> _whole(const nlohmann::ordered_json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return values::to_int(v);
    const std::optional<double> d = values::to_double(v);
    // The bound lies just under the largest long long, about 9.22e18, so the cast below stays in
    // range. Infinity and NaN are turned away as well.
    if (!d || !std::isfinite(*d) || std::fabs(*d) >= 9.0e18) return std::nullopt;
    return static_cast<long long>(std::trunc(*d));
}

// The fallback covers three cases alike: no object, no such key, and a value _whole cannot read.
long long _whole_or(const nlohmann::ordered_json& obj, const char* key, long long fallback) {
    if (!obj.is_object() || !obj.contains(key)) return fallback;
    return _whole(obj[key]).value_or(fallback);
}

QString _json_text(const nlohmann::ordered_json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) return {};
    const auto& v = obj[key];
    if (v.is_null()) return {};
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    // Other types come back as their JSON text, so the number 5 gives "5"; null and a missing key
    // both give an empty string.
    return QString::fromStdString(v.dump());
}

nlohmann::ordered_json _request_list() {
    ApiRequestOptions options;
    options.timeout = 20;
    nlohmann::ordered_json reply = session::get_client()->get(QStringLiteral("feedback.php"), options);
    if (!api_client::reply_succeeded(reply)) {
        QString message = _json_text(reply, "message");
        if (message.isEmpty()) message = QStringLiteral("获取反馈失败");
        throw ApiError(message);
    }
    // Lists that are no lists would empty the window's rows and tabs.
    reply_reader::list_at(reply, "feedbacks");
    reply_reader::list_at(reply, "categories");
    return reply;
}

// Sends one change to the server. The caller supplies the wording for a failure that comes without
// a message, since the same path serves different actions.
nlohmann::ordered_json _request_post(const nlohmann::ordered_json& body, const QString& default_text) {
    ApiRequestOptions options;
    options.json_body = body;
    options.timeout = 20;
    nlohmann::ordered_json reply = session::get_client()->post(QStringLiteral("feedback.php"), options);
    if (!api_client::reply_succeeded(reply)) {
        QString message = _json_text(reply, "message");
        if (message.isEmpty()) message = default_text;
        throw ApiError(message);
    }
    return reply;
}

// Size for showing a picture within the screen minus an 80 pixel margin, keeping its proportions
// until the minimum of 320 by 220 applies. A 2000x1000 picture on a 1080x1080 area may take
// 1000x1000, so it is scaled by 0.5 to 1000x500.
QSize _viewer_size(const QSize& image, const std::optional<QSize>& available) {
    const int iw = image.width(), ih = image.height();
    int max_w = iw, max_h = ih;
    if (available) {
        // The lower bounds of 480 and 320 also let small pictures grow: 100x100 on a large screen
        // is scaled by 3.2 to 320x320. Without a known screen the scale stays 1.
        max_w = std::min(std::max(iw, 480), std::max(480, available->width() - 80));
        max_h = std::min(std::max(ih, 320), std::max(320, available->height() - 80));
    }
    if (iw > 0 && ih > 0) {
        const double scale = std::min(double(max_w) / iw, double(max_h) / ih);
        return {std::max(320, int(iw * scale)), std::max(220, int(ih * scale))};
    }
    // Reached for a picture without width or height, where a scale would mean dividing by zero.
    return {max_w, max_h};
}

}  // namespace feedback_dialog

namespace feedback_dialog {

// Can come back empty, so callers that show it need wording of their own, as _on_list_failed has.
QString error_text(const std::exception_ptr& error) { return task_failure::error_text(error, QString()); }

}  // namespace feedback_dialog
