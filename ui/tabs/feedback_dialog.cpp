/*
 * Runs the feedback window: one page composes a new ticket, the other lists the user's tickets
 * with their replies and takes follow-ups. Requests run through api_worker tasks whose callbacks
 * change the widgets; counters such as _load_gen and _detail_gen let a callback drop an answer
 * that has been overtaken. Pasted, dropped or picked files become jobs in one queue that uploads a
 * single file at a time and hands the resulting address to the draft it was meant for. While the
 * window is visible a timer refreshes the ticket list without disturbing the selection or the
 * draft.
 */
#include "ui/tabs/feedback_dialog.h"

#include "app/values.h"
#include "platform/ffmpeg_log.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/session.h"
#include "ui/app_message.h"
#include "ui/slot_guard.h"
#include "ui/styles.h"
#include "ui/tabs/operators/panel_parts.h"
#include "ui/tabs/tutorial_dialog.h"
#include "ui/tabs/tutorial_video.h"
#include "ui/tabs/video_proxy.h"
#include "ui/task_failure.h"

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

namespace {

// Nothing may leave a slot of these windows: what a body throws ends there.
template <class F>
void guard(const char* what, F&& f) {
    // The text in what names the slot for slot_guard, so give each new connection its own short
    // name. The helper takes the body by forwarding reference, and the lambdas passed here run at
    // once, which is why they may capture locals by reference.
    slot_guard::run("feedback", what, std::forward<F>(f));
}

}  // namespace

namespace feedback_dialog {

// Statuses the list knows. _row_status maps anything else to "pending", so a status added on the
// server shows up in the first group until it is listed here and in _LIST_GROUPS.
const QStringList _STATUS_KEYS{QStringLiteral("pending"), QStringLiteral("replied"), QStringLiteral("closed")};
// The position in this vector fixes the tab: group i sits on tab i + 1, because tab 0 is the
// compose page. _status_tab_for, _refill_list and _update_status_titles all rely on that shift of
// one, so insert groups here rather than adding tabs by hand.
const std::vector<ListGroup> _LIST_GROUPS{
    {QStringLiteral("处理中"), {QStringLiteral("pending"), QStringLiteral("replied")}},
    {QStringLiteral("已完成"), {QStringLiteral("closed")}},
};
// Entries are lower case and carry the dot, the form _file_kind produces before it looks a name
// up. _is_image_url has its own copy of the picture endings, and the file picker's filter names
// them again, so a new type has to be added in all three places.
const QStringList _IMAGE_EXT{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                             QStringLiteral(".gif"), QStringLiteral(".webp")};
const QStringList _VIDEO_EXT{QStringLiteral(".mp4"), QStringLiteral(".webm")};

bool _HAS_VIDEO() { return tutorial_video::_has_video(); }

// Works by position and does not parse a date: it drops the first five characters and keeps the
// next eleven. "2024-05-06 07:08:09" becomes "05-06 07:08". Text shorter than 16 code points comes
// back trimmed but otherwise whole, so an empty stamp stays empty.
QString _short_time(const QString& value) {
    const QList<uint> points = value.trimmed().toUcs4();
    if (points.size() < 16) return value.trimmed();
    const QList<uint> part = points.mid(5, 11);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
}

namespace {

// Recognises more than line feed and carriage return: vertical tab, form feed, the separators 0x1C
// to 0x1E, 0x85 and the Unicode line and paragraph separators also end a line. An address followed
// by one of these is therefore still split off cleanly in _split_body.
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
        // Skipping the line feed makes a CR LF pair one break; without it each such pair would add
        // an empty line.
        if (c == 0x0D && i + 1 < text.size() && text.at(i + 1).unicode() == 0x0A) ++i;
        lines << line;
        line.clear();
    }
    // Text after the last break counts as a line only if there is some, so "a\r\nb\n" gives "a"
    // and "b" with no empty third entry.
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
        // The test is case-sensitive and needs the line to begin with the scheme. The address is
        // checked again with _is_web_url before a thumbnail or the player loads it.
        if (line.startsWith(QLatin1String("http://")) || line.startsWith(QLatin1String("https://"))) urls << line;
    }
    return {text.left(at).trimmed(), urls};
}

bool _is_image_url(const QString& url) {
    QString low = url.toLower();
    if (const qsizetype q = low.indexOf(u'?'); q >= 0) low.truncate(q);
    for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp"})
        if (low.endsWith(QLatin1String(ext))) return true;
    return false;
}

QString _file_kind(const QString& path) {
    // Both separators are honoured on every platform, so a path with backslashes yields its last
    // part as well. With neither present lastIndexOf returns -1 and slash + 1 starts the name at
    // 0.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(slash + 1);
    qsizetype lead = 0;
    while (lead < name.size() && name.at(lead) == u'.') ++lead;
    // Leading dots belong to the name and do not start an extension. For ".png" lead is 1 and dot
    // is 0, so there is no extension and the result is empty; "..a.png" has lead 2 and dot 3 and
    // counts as an image. A name without a dot has dot -1 and also fails the test below.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < lead) return {};
    const QString ext = name.mid(dot).toLower();
    if (_IMAGE_EXT.contains(ext)) return QStringLiteral("image");
    if (_VIDEO_EXT.contains(ext)) return QStringLiteral("video");
    return {};
}

// Clipboard and drag sources deliver a picture in different wrappers, so the exact types are tried
// before the general conversion. Encoded bytes are decoded with fromData. A picture that ends up
// null is reported as nullopt, so callers need not test isNull themselves.
std::optional<QImage> _mime_image(const QMimeData* source) {
    if (!source || !source->hasImage()) return std::nullopt;
    const QVariant data = source->imageData();
    QImage image;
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
        // toLocalFile gives an empty string for an address that is not a local file, which skips
        // web links here. Folders and paths that no longer exist are left out by the next test.
        const QString path = url.toLocalFile();
        if (path.isEmpty()) continue;
        const QFileInfo info(path);
        if (info.exists() && info.isFile()) paths << path;
    }
    return paths;
}

// Fails in two ways that callers treat differently: it throws when no temporary file can be
// created at all, and returns an empty path when the picture cannot be written. On success the
// file belongs to the caller, who has to see to its removal.
QString _save_temp_image(const QImage& image) {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/feedback_XXXXXX.png"));
    // The file has to outlive this object, since the upload reads it later. A refused file is
    // deleted in _accept_paths, a queued one when its job is dropped, and an uploaded one when the
    // worker is done with it.
    file.setAutoRemove(false);
    if (!file.open()) throw std::runtime_error("cannot create a temporary picture file");
    const QString path = file.fileName();
    // Closed before saving, because QImage::save opens the file again by its path.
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
        // Counts whole tenths and then splits them into digits, so the text does not depend on a
        // locale's decimal sign. 1572864 bytes give 15 tenths, shown as "1.5 MB".
        const auto tenths = static_cast<long long>(std::nearbyint(double(size) * 10.0 / 1048576.0));
        return QString::number(tenths / 10) + u'.' + QString::number(tenths % 10) + QStringLiteral(" MB");
    }
    // Kilobytes are shown without decimals, rounded: 2560 bytes are 2.5 and become "2 KB". Just
    // under the megabyte limit the result can read "1024 KB".
    if (size >= 1024)
        return QString::number(static_cast<long long>(std::nearbyint(double(size) / 1024.0))) +
               QStringLiteral(" KB");
    return QString::number(size) + QStringLiteral(" B");
}

// Sets the colour through the palette and not a style sheet, so the children do not inherit a
// style sheet from the window. The background only gets painted because autoFillBackground is on.
void _dark_window(QWidget* widget) {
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

// Reads a number from loosely typed JSON. Booleans count as 1 or 0, fractions are cut toward zero
// (3.9 gives 3, -3.9 gives -3), and a value with no usable number gives nullopt so that the caller
// picks the fallback.
std::optional<long long> _whole(const nlohmann::ordered_json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return values::to_int(v);
    const std::optional<double> d = values::to_double(v);
    // The bound lies below 2^63, about 9.22e18. Casting a double beyond the range of long long is
    // undefined, so such values are refused before the cast, together with infinities and NaN.
    if (!d || !std::isfinite(*d) || std::fabs(*d) >= 9.0e18) return std::nullopt;
    return static_cast<long long>(std::trunc(*d));
}

// The fallback covers three cases alike: obj is no object, the key is absent, or its value is not
// a number _whole can read. Testing contains first matters, since operator[] on a const JSON
// object must not be given a missing key.
long long _whole_or(const nlohmann::ordered_json& obj, const char* key, long long fallback) {
    if (!obj.is_object() || !obj.contains(key)) return fallback;
    return _whole(obj[key]).value_or(fallback);
}

// Gives display text for whatever the server sent. Null and missing both become an empty string,
// and a value that is not a string is written out as JSON, so the number 5 reads "5". Callers can
// therefore test for empty alone.
QString _json_text(const nlohmann::ordered_json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) return {};
    const auto& v = obj[key];
    if (v.is_null()) return {};
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// Runs inside a worker task, so it must not touch widgets. A reply without a truthy "success" is
// turned into an ApiError carrying the server's message, which sends a refusal down the same
// failure callback as a network error.
nlohmann::ordered_json _request_list() {
    ApiRequestOptions options;
    options.timeout = 20;
    nlohmann::ordered_json reply = session::get_client()->get(QStringLiteral("feedback.php"), options);
    if (!values::truthy(values::get(reply, "success"))) {
        QString message = _json_text(reply, "message");
        if (message.isEmpty()) message = QStringLiteral("获取反馈失败");
        throw ApiError(message);
    }
    return reply;
}

// Shared by new tickets and follow-ups; the body's "action" tells the server which it is. The
// default text is used when the server refuses without giving a message. Like _request_list it
// runs in a worker task.
nlohmann::ordered_json _request_post(const nlohmann::ordered_json& body, const QString& default_text) {
    ApiRequestOptions options;
    options.json_body = body;
    options.timeout = 20;
    nlohmann::ordered_json reply = session::get_client()->post(QStringLiteral("feedback.php"), options);
    if (!values::truthy(values::get(reply, "success"))) {
        QString message = _json_text(reply, "message");
        if (message.isEmpty()) message = default_text;
        throw ApiError(message);
    }
    return reply;
}

QSize _viewer_size(const QSize& image, const std::optional<QSize>& available) {
    const int iw = image.width(), ih = image.height();
    int max_w = iw, max_h = ih;
    if (available) {
        // The lower bounds of 480 and 320 also enlarge the window for small pictures: 240×160 gets
        // limits of 480×320, a scale of 2 and a 480×320 window. Without a known screen the
        // picture's own size is the limit.
        max_w = std::min(std::max(iw, 480), std::max(480, available->width() - 80));
        max_h = std::min(std::max(ih, 320), std::max(320, available->height() - 80));
    }
    if (iw > 0 && ih > 0) {
        const double scale = std::min(double(max_w) / iw, double(max_h) / ih);
        // The floors match the viewer's minimum size. A very long and narrow picture may therefore
        // get a window with other proportions than its own; _fit still keeps the picture's.
        return {std::max(320, int(iw * scale)), std::max(220, int(ih * scale))};
    }
    return {max_w, max_h};
}

}  // namespace feedback_dialog

using namespace feedback_dialog;

// ---- picture window -------------------------------------------------------------

_ImageViewer::_ImageViewer(const QImage& image, QWidget* parent) : QDialog(parent), _image(image) {
    setWindowTitle(QStringLiteral("图片"));
    setModal(false);
    // An explicit minimum also lets the user shrink the window. Otherwise the layout would take
    // the label's pixmap as the smallest size, and after each enlargement the window could not be
    // made smaller again.
    setMinimumSize(320, 220);
    _dark_window(this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    _label = new QLabel;
    _label->setAlignment(Qt::AlignCenter);
    _label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lay->addWidget(_label);
    // The parent's screen is preferred, because this dialog has not been shown yet and its own
    // screen need not be the one the user is looking at.
    QScreen* screen = parent ? parent->screen() : this->screen();
    const std::optional<QSize> available =
        screen ? std::optional<QSize>(screen->availableGeometry().size()) : std::nullopt;
    resize(_viewer_size(_image.size(), available));
}

// Scales from the kept original each time, so repeated resizing does not blur the picture further.
// It runs on show and on each resize; the tiny-area test skips sizes at which scaling has no
// useful result.
void _ImageViewer::_fit() {
    if (_image.isNull()) return;
    const QSize area = contentsRect().size();
    if (area.width() < 2 || area.height() < 2) return;
    _label->setPixmap(QPixmap::fromImage(_image.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void _ImageViewer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    _fit();
}

void _ImageViewer::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    _fit();
}

// ---- video window ----------------------------------------------------------------

_VideoPlayer::_VideoPlayer(const QString& url, QWidget* parent) : QDialog(parent), _url(url) {
    setWindowTitle(QStringLiteral("视频"));
    setModal(false);
    setMinimumSize(480, 320);
    resize(960, 540);
    setAttribute(Qt::WA_NativeWindow);
    _dark_window(this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    _note = new QLabel;
    _note->setAlignment(Qt::AlignCenter);
    _note->setWordWrap(true);
    _note->setTextFormat(Qt::RichText);
    _note->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The address comes from the server: only http(s) reaches the browser.
    _note->setOpenExternalLinks(false);
    connect(_note, &QLabel::linkActivated, this,
            [](const QString& link) { guard("video link", [&] { tutorial_dialog::open_tutorial_link(link); }); });
    _note->setStyleSheet(QStringLiteral("color: #f9fafb; background: transparent; padding: 16px;"));
    if (!_HAS_VIDEO()) {
        _note->setText(tutorial_video::note_with_link(QStringLiteral("当前环境不能内嵌播放，"), _url));
        lay->addWidget(_note, 1);
        return;
    }
    _video = new QVideoWidget(this);
    _video->setAttribute(Qt::WA_NativeWindow);
    _video->setAspectRatioMode(Qt::KeepAspectRatio);
    _video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _video->setStyleSheet(QStringLiteral("background: #000000;"));
    lay->addWidget(_video, 1);
    // The note shares the layout with the video and stays hidden until _show_fail swaps the two,
    // so a failure needs no second window.
    _note->hide();
    lay->addWidget(_note);
    ffmpeg_log::quiet_ffmpeg();
    _player = new QMediaPlayer(this);
    _audio = new QAudioOutput(this);
    _audio->setVolume(1.0f);
    _player->setAudioOutput(_audio);
    connect(_player, &QMediaPlayer::errorOccurred, this, [this] { guard("video error", [this] { _on_error(); }); });
}

_VideoPlayer::~_VideoPlayer() {
    // Destroyed with its parent without a close: the relay still goes.
    if (auto proxy = std::exchange(_proxy, nullptr)) proxy->close();
}

void _VideoPlayer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Playback starts on the first show only. _started is not reset when the window closes, so
    // showing the same object again would not play; _show_video makes a new player for each
    // request.
    if (_started || !_player || !_video) return;
    _started = true;
    // Deferred to the next pass of the event loop, so that the window is on its way to the screen
    // before the native video surface is requested and attached.
    QTimer::singleShot(0, this, [this] { _start(); });
}

void _VideoPlayer::_start() {
    if (!_player || !_video) return;
    (void)_video->winId();
    _player->setVideoOutput(_video);
    ffmpeg_log::quiet_ffmpeg();
    // A server-given "file:" or network path must not make the player read
    // from this machine.
    if (!_is_web_url(_url)) {
        _show_fail();
        return;
    }
    QString source;
    try {
        // The player is given the address returned by the relay and not the server's. The relay
        // object is kept in _proxy because it must live as long as the player reads from it.
        auto [address, proxy] = video_proxy::proxied_video_url(_url);
        source = address;
        _proxy = std::move(proxy);
    } catch (const std::system_error&) {
        // If the relay cannot be started, the user gets the link to open in a browser; the player
        // is never given a source in that case.
        _show_fail();
        return;
    }
    _player->setSource(QUrl(source));
    _player->play();
}

// Reached from a refused address, a relay that would not start and a player error. It may run more
// than once, as it merely sets the same state again.
void _VideoPlayer::_show_fail() {
    if (_video) _video->hide();
    _note->setText(tutorial_video::note_with_link(QStringLiteral("视频无法直接播放，"), _url));
    _note->show();
}

void _VideoPlayer::_on_error() { _show_fail(); }

void _VideoPlayer::closeEvent(QCloseEvent* event) {
    // The order matters: the player is stopped and its source cleared before the relay goes, so it
    // does not keep reading from an address that no longer answers.
    if (_player) {
        _player->stop();
        _player->setSource(QUrl());
    }
    if (auto proxy = std::exchange(_proxy, nullptr)) proxy->close();
    QDialog::closeEvent(event);
}

// ---- thumbnails and video marks ------------------------------------------------

_ImageThumb::_ImageThumb(const QString& url, QNetworkAccessManager* nam, std::function<void(const QImage&)> on_open)
    : _url(url), _on_open(std::move(on_open)) {
    setFixedSize(_THUMB_SIZE, _THUMB_SIZE);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QLabel { background: #f9fafb; border: 1px solid #e5e7eb; color: #9ca3af; }"));
    // Only web addresses are fetched: the manager would read a "file:" one.
    if (!_is_web_url(url) || !nam) {
        setText(QStringLiteral("图片"));
        return;
    }
    setText(QStringLiteral("…"));
    QNetworkRequest request{QUrl(url)};
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = nam->get(request);
    _reply = reply;
    // The thumbnail is the context: once it is gone the handler never runs.
    connect(reply, &QNetworkReply::finished, this, [this] { guard("thumbnail", [this] { _loaded(); }); });
    // The reply belongs to the manager and not to this label, so it would go on loading after the
    // label is gone. The lambda captures a guarded pointer and not this, because the label's own
    // members are already destroyed when destroyed is emitted.
    QPointer<QNetworkReply> guarded(reply);
    connect(this, &QObject::destroyed, reply, [guarded] {
        if (!guarded) return;
        // abort makes the reply emit finished, so its connections are cut first.
        QObject::disconnect(guarded, &QNetworkReply::finished, nullptr, nullptr);
        if (!guarded->isFinished()) guarded->abort();
        guarded->deleteLater();
    });
}

void _ImageThumb::_loaded() {
    // Taking the pointer out of _reply makes a second call harmless: it finds null and returns.
    QPointer<QNetworkReply> reply = std::exchange(_reply, nullptr);
    if (!reply) return;
    const QByteArray data = reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    // Data and error are read before this line. deleteLater is used because the reply is still
    // emitting finished at this moment and must not be destroyed inside its own signal.
    reply->deleteLater();
    QImage image;
    if (error != QNetworkReply::NoError || data.isEmpty() || !image.loadFromData(data)) {
        setText(QStringLiteral("图片"));
        return;
    }
    // The full picture is kept beside the scaled pixmap, since a click opens the original and not
    // the thumbnail. While loading, or after a failure, _image stays null and clicks fall through
    // to QLabel.
    _image = image;
    setText(QString());
    setPixmap(QPixmap::fromImage(
        image.scaled(_THUMB_SIZE, _THUMB_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void _ImageThumb::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !_image.isNull()) {
        if (_on_open) _on_open(_image);
        return;
    }
    QLabel::mousePressEvent(event);
}

// A plain clickable label; nothing is loaded until it is pressed. It is also used for addresses
// that have no picture ending, so the player may be given something that is not a video and then
// falls back to its note with a link.
_VideoMark::_VideoMark(const QString& url, std::function<void(const QString&)> on_open)
    : _url(url), _on_open(std::move(on_open)) {
    setText(QStringLiteral("视频"));
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QLabel { color: #2563eb; background: #eff6ff; border: 1px solid #bfdbfe; "
                                 "padding: 6px 12px; font-weight: 600; }"));
}

void _VideoMark::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (_on_open) _on_open(_url);
        return;
    }
    QLabel::mousePressEvent(event);
}

// ---- thread view ----------------------------------------------------------------

_ThreadView::_ThreadView(std::function<void(const QImage&)> on_image, std::function<void(const QString&)> on_video)
    : _on_image(std::move(on_image)), _on_video(std::move(on_video)) {
    // One manager for all thumbnails of the conversation, owned by the view. The attachment rows
    // of the drafts use the dialog's own _media_nam.
    _nam = new QNetworkAccessManager(this);
    setWidgetResizable(true);
    setStyleSheet(QStringLiteral("QScrollArea { border: 1px solid #e5e7eb; background: #fff; }"));
    _host = new QWidget;
    _lay = new QVBoxLayout(_host);
    _lay->setContentsMargins(10, 10, 10, 10);
    _lay->setSpacing(8);
    // This stretch pushes the messages to the top and is the last item of the layout for good.
    // _clear and set_messages both count on it being there.
    _lay->addStretch(1);
    setWidget(_host);
}

void _ThreadView::_clear() {
    // Stops at one item so that the closing stretch survives. Widgets are hidden at once, because
    // deleteLater leaves them in place until the event loop runs and they would otherwise show
    // through the new content.
    while (_lay->count() > 1) {
        QLayoutItem* item = _lay->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// Replaces the conversation with a single line, used for the empty state and for load failures.
void _ThreadView::set_plain(const QString& text) {
    _clear();
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);  // an error text may come from the server
    label->setText(text);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #6b7280;"));
    _lay->insertWidget(0, label);
}

void _ThreadView::set_messages(const QList<Message>& messages) {
    _clear();
    // Inserting at count - 1 puts each message just before the stretch, which keeps the order of
    // the list. With two messages already in place count is 3 and the third goes to index 2.
    for (const Message& message : messages) _lay->insertWidget(_lay->count() - 1, _message(message));
}

// Builds one entry from a map with the keys meta, color, text and urls. Missing keys read as
// empty: no text means no body label, no addresses means no attachment row, and no colour falls
// back to grey.
QWidget* _ThreadView::_message(const Message& message) {
    auto* block = new QWidget;
    auto* lay = new QVBoxLayout(block);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);

    // Headers and bodies are written by people: shown as plain text, never
    // as markup.
    auto* header = new QLabel;
    header->setTextFormat(Qt::PlainText);
    header->setText(message.value(QStringLiteral("meta")).toString());
    header->setWordWrap(true);
    QString color = message.value(QStringLiteral("color")).toString();
    if (color.isEmpty()) color = QStringLiteral("#6b7280");
    header->setStyleSheet(QStringLiteral("color: ") + color + u';');
    lay->addWidget(header);

    const QString text = message.value(QStringLiteral("text")).toString();
    if (!text.isEmpty()) {
        auto* body = new QLabel;
        body->setTextFormat(Qt::PlainText);
        body->setText(text);
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        body->setStyleSheet(QStringLiteral("color: #111827;"));
        lay->addWidget(body);
    }

    QStringList urls;
    for (const QVariant& v : message.value(QStringLiteral("urls")).toList()) {
        const QString url = v.toString();
        if (!url.trimmed().isEmpty()) urls << url;
    }
    if (!urls.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        for (const QString& url : urls) {
            // The choice between thumbnail and video mark rests on the address alone, so an
            // address without a known picture ending is offered as a video.
            if (_is_image_url(url))
                row->addWidget(new _ImageThumb(url, _nam, _on_image));
            else
                row->addWidget(new _VideoMark(url, _on_video));
        }
        row->addStretch(1);
        lay->addLayout(row);
    }
    return block;
}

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

// Hands over the paths of temporary pictures and forgets them, so each is reported once. Whoever
// calls this takes over the duty to delete the files.
QSet<QString> _FeedbackEditor::take_temps() {
    QSet<QString> out(_temps.begin(), _temps.end());
    _temps.clear();
    return out;
}

// Returns false when the picture could not be written, which lets the caller try another way to
// handle the data. The exception for a missing temporary file passes through to the caller.
bool _FeedbackEditor::_emit_saved_image(const QImage& image) {
    const QString path = _save_temp_image(image);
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
        // Sources write the same file in different ways, so three spellings are collected: the
        // address, the path, and the path with native separators.
        forms << url.toString() << url.toLocalFile() << QDir::toNativeSeparators(url.toLocalFile());
    }
    if (source->hasFormat(QStringLiteral("text/plain"))) {
        const QString text = QString::fromUtf8(source->data(QStringLiteral("text/plain")));
        for (const QString& line : text.split(u'\n')) {
            const QString l = line.trimmed();
            // One line that is not such a spelling means the user copied real text along with the
            // files, and the paste is then left to the editor.
            if (!l.isEmpty() && !forms.contains(l)) return false;
        }
    }
    return true;
}

}  // namespace

// Tries a picture first, then files, then ordinary text. Both of the first two leave the editor's
// text untouched and only emit local_files, so the window decides what is accepted.
void _FeedbackEditor::insertFromMimeData(const QMimeData* source) {
    try {
        if (auto image = _mime_image(source); image && _emit_saved_image(*image)) return;
    } catch (const std::runtime_error&) {
        return;  // no temporary file at all: the paste ends without effect
    }
    if (only_local_files(source)) {
        const QStringList paths = _local_paths(source);
        if (!paths.isEmpty()) {
            emit local_files(paths);
            return;
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

void _FeedbackEditor::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    // Accepts a drag if dropEvent could use it as files or as a picture; other data is left to the
    // text editor's own rules.
    if (!_local_paths(data).isEmpty() || _mime_image(data)) {
        event->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void _FeedbackEditor::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    // Files come before the picture here, the reverse of pasting: a dropped picture file that also
    // offers image data is attached as the original file and not as a PNG copy. Unlike pasting,
    // one existing local file is enough, and the rest of the data is ignored.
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
        // No temporary file could be made, so the drop is refused and does not end up as text in
        // the editor.
        event->ignore();
        return;
    }
    QPlainTextEdit::dropEvent(event);
}

// ---- upload row ---------------------------------------------------------------------

_UploadStatus::_UploadStatus(const QString& name) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    _name = new QLabel;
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
    show_waiting();
}

// Resets the range as well as the value, since show_progress may have switched the bar to its
// endless form.
void _UploadStatus::show_waiting() {
    _detail->setText(QStringLiteral("等待上传"));
    _bar->setRange(0, 100);
    _bar->setValue(0);
}

// Has three states: unknown size, everything sent but no answer yet, and a plain percentage. With
// 5242880 of 10485760 bytes sent it shows 50% and "5.0 MB / 10.0 MB".
void _UploadStatus::show_progress(qint64 sent, qint64 total) {
    if (total <= 0) {
        _detail->setText(QStringLiteral("正在上传…"));
        // A range from 0 to 0 makes QProgressBar show a busy animation, since no percentage can be
        // worked out.
        _bar->setRange(0, 0);
        return;
    }
    _bar->setRange(0, 100);
    if (sent >= total) {
        // The bar stops at 99 because the server still has to store the file; the row disappears
        // once the upload has ended, and that is what tells the user it is done.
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

// ---- list delegate ------------------------------------------------------------------

void _FeedbackItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // Paints in two steps: the style draws background and selection with an empty text, then the
    // text is drawn here in the row's own colour. The list's style sheet fixes a text colour for
    // items, which would otherwise override the red of unread rows.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text = QString();
    // Removes the focus flag so that no focus frame is drawn around the current row.
    opt.state &= ~QStyle::State_HasFocus;
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    QColor color(QStringLiteral("#111827"));
    const QVariant fg = index.data(Qt::ForegroundRole);
    // QListWidgetItem::setForeground stores a brush, so this is the usual branch; a plain colour
    // is accepted as well. An invalid colour leaves the default dark text.
    if (fg.metaType() == QMetaType::fromType<QBrush>()) {
        const QColor c = fg.value<QBrush>().color();
        if (c.isValid()) color = c;
    } else if (fg.metaType() == QMetaType::fromType<QColor>()) {
        const QColor c = fg.value<QColor>();
        if (c.isValid()) color = c;
    }
    QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    // Some styles may give no text rectangle for an item without text, so a fixed inset stands in
    // for it.
    if (!rect.isValid()) rect = opt.rect.adjusted(10, 0, -8, 0);
    painter->save();
    painter->setPen(color);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

// ---- window ---------------------------------------------------------------------------

namespace {

QPushButton* secondary_button(const QString& text) {
    auto* button = new QPushButton(text);
    styles::ButtonOptions opts;
    opts.padding = QStringLiteral("4px 12px");
    opts.border = true;
    styles::style_button(button, QStringLiteral("secondary"), opts);
    return button;
}

using task_failure::error_code;

QString error_text(const std::exception_ptr& error) {
    // An empty fallback is passed on purpose: callers test for an empty result and put in a
    // wording that fits what they were doing.
    return task_failure::error_text(error, QString());
}

}  // namespace

// Builds both pages and the tabs but loads nothing and does not show the window; that is left to
// open_dialog. The unread callback may be empty and is tested before each use.
FeedbackDialog::FeedbackDialog(QWidget* parent, std::function<void(int)> on_unread_changed)
    : FramelessResizeMixin(parent), _on_unread_changed(std::move(on_unread_changed)) {
    _list_poll = new QTimer(this);
    _list_poll->setInterval(10000);
    connect(_list_poll, &QTimer::timeout, this, [this] { guard("poll", [this] { _poll_list(); }); });
    _progress_bus = new _UploadProgress(this);
    // The gate is shared with the upload tasks and may outlive this window. A worker reaches the
    // bus only through it, so the worker needs no pointer to the dialog.
    _progress_gate->bus = _progress_bus;
    // Ticks are emitted on a worker thread while the receiver lives on the window's thread, so Qt
    // queues them and _on_upload_tick runs where widgets may be touched. Queued ticks can arrive
    // late, which is why the handler compares the job number.
    connect(_progress_bus, &_UploadProgress::tick, this,
            [this](int job, qint64 sent, qint64 total) { guard("upload tick", [&] { _on_upload_tick(job, sent, total); }); });

    setMinimumSize(760, 480);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    QPushButton* close = nullptr;
    _header_wrap = panel_parts::header(
        QStringLiteral("问题反馈"),
        QStringLiteral("font-weight: bold; font-size: 11pt; border: none; background: transparent;"),
        QMargins(8, 6, 6, 6), nullptr, &close);
    close->setObjectName(QStringLiteral("feedbackClose"));
    // The close button merely hides the window, so drafts, queued uploads and the list survive
    // until it is opened again. hideEvent then stops the poll and reports the unread count.
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    _root_layout->addWidget(_header_wrap);
    _init_frameless_resize(12, _header_wrap);

    _stack = new QStackedWidget;
    // The page scrolls once it is taller than the window: five chips and two
    // upload rows do not fit 760 px, and a squeezed layout would hide the
    // lower chips' "移除" and overlap "提交".
    auto* compose_scroll = new QScrollArea;
    compose_scroll->setObjectName(QStringLiteral("composeScroll"));
    compose_scroll->setWidgetResizable(true);
    compose_scroll->setFrameShape(QFrame::NoFrame);
    compose_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    compose_scroll->setStyleSheet(QStringLiteral("QScrollArea#composeScroll { background: #fff; border: none; }"));
    QWidget* compose_page = _build_compose_page();
    compose_page->setObjectName(QStringLiteral("composePage"));
    compose_page->setStyleSheet(QStringLiteral("QWidget#composePage { background: #fff; }"));
    compose_scroll->setWidget(compose_page);
    _stack->addWidget(compose_scroll);
    _stack->addWidget(_build_mine_page());
    // Page 0 of the stack is the compose form and page 1 the ticket list. There are more tabs than
    // pages: the group tabs all share page 1 and differ in how the list is filled.
    _stack->setCurrentIndex(0);

    _status_bar = new QTabBar;
    _status_bar->setExpanding(false);
    _status_bar->setDrawBase(true);
    _status_bar->setStyleSheet(QStringLiteral(
        "QTabBar::tab { color: #2563eb; background: transparent; padding: 8px 16px; border: 1px solid "
        "transparent; margin-right: 8px;}QTabBar::tab:selected { background: #fff; border: 1px solid #bfdbfe;}"));
    _status_bar->blockSignals(true);
    _status_bar->addTab(QStringLiteral("提交反馈"));
    for (const ListGroup& group : _LIST_GROUPS) _status_bar->addTab(group.label + QStringLiteral(" (0)"));
    _status_bar->setCurrentIndex(0);
    _status_bar->blockSignals(false);
    connect(_status_bar, &QTabBar::currentChanged, this, [this](int index) { guard("status tab", [&] { _on_status_changed(index); }); });

    _root_layout->addWidget(_status_bar, 0, Qt::AlignLeft);
    _root_layout->addWidget(_stack, 1);

    // Needs both pages to exist, because clearing the follow-up draft ends in
    // _refresh_submit_enabled, which reads the editors and buttons of both. Keep it after the two
    // build calls.
    _show_empty_detail();
    _refresh_submit_enabled();
}

FeedbackDialog::~FeedbackDialog() {
    // Taking the lock waits for a tick that is just being emitted. After bus is null a running
    // upload can still finish, but its progress calls find nothing to emit on.
    std::lock_guard lock(_progress_gate->mu);
    _progress_gate->bus = nullptr;
}

// The label is rich text for the red star, so the caption is escaped before it is joined to the
// markup. toHtmlEscaped leaves the single quote alone, hence the extra replacement.
QLabel* FeedbackDialog::_required_label(const QString& text) {
    QString escaped = text.toHtmlEscaped();  // &, <, > and "
    escaped.replace(u'\'', QLatin1String("&#39;"));
    auto* label = new QLabel(QStringLiteral("<span style='color:#ef4444;'>*</span> ") + escaped);
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet(QStringLiteral("color: #374151;"));
    return label;
}

namespace {

// A column for upload rows or chips, hidden until it holds any.
std::pair<QWidget*, QVBoxLayout*> hidden_column(int spacing) {
    auto* host = new QWidget;
    auto* box = new QVBoxLayout(host);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    host->hide();
    return {host, box};
}

}  // namespace

// Only builds and wires the form. The categories are filled in by _set_categories when a list
// arrives, so until then no category can be chosen and submitting stays disabled.
QWidget* FeedbackDialog::_build_compose_page() {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(28, 22, 28, 18);
    lay->setSpacing(16);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(18);
    grid->setColumnMinimumWidth(0, 88);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);

    grid->addWidget(_required_label(QStringLiteral("反馈类别")), 0, 0, Qt::AlignTop);
    _category_host = new QWidget;
    _category_row = new QHBoxLayout(_category_host);
    _category_row->setContentsMargins(0, 0, 0, 0);
    _category_row->setSpacing(16);
    // Drawn here: on the window's transparent card the style's own circle
    // of an unchosen category is white on white.
    _category_host->setStyleSheet(QStringLiteral(
        "QRadioButton::indicator { width: 12px; height: 12px; border-radius: 7px; border: 1px solid #9ca3af;"
        " background: #fff; }"
        "QRadioButton::indicator:checked { border: 4px solid #2563eb; width: 6px; height: 6px; }"));
    _category_empty = new QLabel(QStringLiteral("暂无类别"));
    _category_empty->setStyleSheet(QStringLiteral("color: #9ca3af;"));
    _category_row->addWidget(_category_empty);
    _category_row->addStretch();
    _category_group = new QButtonGroup(this);
    // idClicked reports clicks by the user and not setChecked calls, so _set_categories has to
    // refresh the buttons itself after choosing one in code.
    connect(_category_group, &QButtonGroup::idClicked, this, [this](int) { guard("category", [this] { _refresh_submit_enabled(); }); });
    grid->addWidget(_category_host, 0, 1);

    grid->addWidget(_required_label(QStringLiteral("问题描述")), 1, 0, Qt::AlignTop);
    auto* description = new QVBoxLayout;
    description->setSpacing(4);
    _edit = new _FeedbackEditor;
    // The target is fixed by the connection: files from this editor go to the new ticket, those
    // from the follow-up editor to the open one. The rest of the upload path is shared and goes by
    // this word.
    connect(_edit, &_FeedbackEditor::local_files, this,
            [this](const QStringList& paths) { guard("compose files", [&] { _accept_paths(paths, QStringLiteral("compose")); }); });
    connect(_edit, &QPlainTextEdit::textChanged, this, [this] { guard("text", [this] { _on_text_changed(); }); });
    description->addWidget(_edit, 1);
    _counter = new QLabel(QStringLiteral("0/") + QString::number(_CONTENT_MAX));
    _counter->setAlignment(Qt::AlignRight);
    _counter->setStyleSheet(QStringLiteral("color: #9ca3af; font-size: 9pt;"));
    description->addWidget(_counter);
    grid->addLayout(description, 1, 1);

    auto* caption = new QLabel(QStringLiteral("附件"));
    caption->setStyleSheet(QStringLiteral("color: #374151;"));
    grid->addWidget(caption, 2, 0, Qt::AlignTop);
    auto* attach_col = new QVBoxLayout;
    attach_col->setSpacing(8);
    auto* attach_row = new QHBoxLayout;
    attach_row->setSpacing(10);
    _btn_attach = secondary_button(QStringLiteral("添加附件"));
    connect(_btn_attach, &QPushButton::clicked, this, [this] { guard("attach", [this] { _pick_files(); }); });
    attach_row->addWidget(_btn_attach);
    _attach_hint = new QLabel(_limit_text());
    _attach_hint->setWordWrap(true);
    _attach_hint->setStyleSheet(QStringLiteral("color: #9ca3af; font-size: 9pt;"));
    attach_row->addWidget(_attach_hint, 1);
    attach_col->addLayout(attach_row);
    std::tie(_compose_status_host, _compose_status_box) = hidden_column(6);
    attach_col->addWidget(_compose_status_host);
    std::tie(_attach_host, _attach_box) = hidden_column(4);
    attach_col->addWidget(_attach_host);
    grid->addLayout(attach_col, 2, 1);
    lay->addLayout(grid);

    _btn_submit = new QPushButton(QStringLiteral("提交"));
    styles::ButtonOptions primary;
    primary.padding = QStringLiteral("8px 22px");
    primary.bold = true;
    styles::style_button(_btn_submit, QStringLiteral("primary"), primary);
    connect(_btn_submit, &QPushButton::clicked, this, [this] { guard("submit", [this] { _submit_new(); }); });
    lay->addWidget(_btn_submit, 0, Qt::AlignLeft);

    _form_hint = new QLabel;
    _form_hint->setTextFormat(Qt::PlainText);  // failure texts come from the server
    _form_hint->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    _form_hint->setWordWrap(true);
    lay->addWidget(_form_hint);
    lay->addStretch(1);
    return page;
}

// Builds the list beside the conversation and the follow-up area. Selecting a row is what loads a
// ticket; nothing is requested while the page is being built.
QWidget* FeedbackDialog::_build_mine_page() {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(12, 8, 12, 12);
    lay->setSpacing(8);

    _hint = new QLabel;
    _hint->setTextFormat(Qt::PlainText);  // failure texts come from the server
    _hint->setText(QStringLiteral("红色条目表示有新回复。"));
    _hint->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    lay->addWidget(_hint);

    auto* splitter = new QSplitter(Qt::Horizontal);
    _list = new QListWidget;
    _list->setMinimumWidth(220);
    _list->setMaximumWidth(320);
    _list->setStyleSheet(QStringLiteral(
        "QListWidget { border: 1px solid #e5e7eb; background: #fff; color: #111827; }QListWidget::item { padding: "
        "8px 10px; color: #111827; }QListWidget::item:selected { background: #dbeafe; color: #111827; }"));
    // Without this delegate the foreground colour that _make_list_item and _mark_read set would
    // lose to the item colour in the style sheet above.
    _list->setItemDelegate(new _FeedbackItemDelegate(_list));
    // Every entry is one line with the same padding: the view need not
    // measure thousands of them one by one after each poll.
    _list->setUniformItemSizes(true);
    // Both signals are needed: the first loads a newly chosen ticket, while a click on the row
    // that is already current changes nothing and is reported by itemClicked alone.
    connect(_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem* previous) { guard("pick", [&] { _on_pick(current, previous); }); });
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { guard("click", [&] { _on_item_clicked(item); }); });

    auto* detail = new QWidget;
    auto* dl = new QVBoxLayout(detail);
    dl->setContentsMargins(0, 0, 0, 0);
    dl->setSpacing(6);
    _detail_title = new QLabel;
    _detail_title->setTextFormat(Qt::PlainText);  // a ticket's title is user text
    _detail_title->setText(QStringLiteral("我的反馈"));
    _detail_title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 12pt; color: #111827;"));
    _detail_title->setWordWrap(true);
    dl->addWidget(_detail_title);
    _thread = new _ThreadView([this](const QImage& image) { _show_image(image); },
                              [this](const QString& url) { _show_video(url); });
    dl->addWidget(_thread, 1);
    _follow = new _FeedbackEditor;
    _follow->setPlaceholderText(QStringLiteral("补充说明，支持图片粘贴及拖拽"));
    _follow->setMinimumHeight(72);
    _follow->setMaximumHeight(140);
    connect(_follow, &_FeedbackEditor::local_files, this,
            [this](const QStringList& paths) { guard("follow files", [&] { _accept_paths(paths, QStringLiteral("follow")); }); });
    dl->addWidget(_follow);
    std::tie(_follow_status_host, _follow_status_box) = hidden_column(6);
    dl->addWidget(_follow_status_host);
    std::tie(_follow_host, _follow_box) = hidden_column(4);
    dl->addWidget(_follow_host);
    _follow_bar = new QWidget;
    auto* bar = new QHBoxLayout(_follow_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    _btn_follow_attach = secondary_button(QStringLiteral("添加附件"));
    connect(_btn_follow_attach, &QPushButton::clicked, this, [this] { guard("follow attach", [this] { _pick_follow_files(); }); });
    bar->addWidget(_btn_follow_attach);
    bar->addStretch();
    _btn_follow = secondary_button(QStringLiteral("发送补充说明"));
    connect(_btn_follow, &QPushButton::clicked, this, [this] { guard("follow", [this] { _submit_follow(); }); });
    bar->addWidget(_btn_follow);
    dl->addWidget(_follow_bar);

    splitter->addWidget(_list);
    splitter->addWidget(detail);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 860});
    lay->addWidget(splitter, 1);

    _image_viewer = nullptr;
    _video_player = nullptr;
    _media_nam = new QNetworkAccessManager(this);
    return page;
}

// Tells the resize helper which extra widgets it should hook into, besides those the base class
// picks.
bool FeedbackDialog::_frameless_resize_should_attach(QWidget* widget) const {
    if (qobject_cast<QAbstractScrollArea*>(widget) || qobject_cast<QStackedWidget*>(widget) ||
        qobject_cast<QTabBar*>(widget) || qobject_cast<QRadioButton*>(widget))
        return true;
    // A scroll area receives its mouse events through its viewport, which is a separate child
    // widget, so the viewport has to be attached too.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget()); area && area->viewport() == widget)
        return true;
    return FramelessResizeMixin::_frameless_resize_should_attach(widget);
}

// ---- lifecycle and compose state ------------------------------------------------------

QSize FeedbackDialog::_reveal_size(const std::optional<QSize>& available) {
    return tutorial_dialog::reveal_size(available);
}

// Starts loading and returns; the window appears when the answer or an ordinary failure arrives.
// If the server says the feature is off, _load shows just the notice and does not reveal the
// window.
void FeedbackDialog::open_dialog() { _load(); }

void FeedbackDialog::_reveal() { tutorial_dialog::reveal_window(*this, _placed); }

void FeedbackDialog::showEvent(QShowEvent* event) {
    FramelessResizeMixin::showEvent(event);
    // The poll timer follows visibility, so a hidden window sends no list requests. The isActive
    // test avoids restarting the interval of a timer that is already running.
    if (!_list_poll->isActive()) _list_poll->start();
}

void FeedbackDialog::hideEvent(QHideEvent* event) {
    _list_poll->stop();
    FramelessResizeMixin::hideEvent(event);
    // While the window was visible _notify_unread only stored the count, so it is passed on now.
    // _unread_known prevents a report of 0 before any answer has arrived.
    if (_unread_known && _on_unread_changed) _on_unread_changed(_unread_count);
}

// Handles the one failure that ends the session with this window. It returns true when it has
// already hidden the window and told the user, and callers must then show no error of their own.
// The text is tested too, for a reply that names the state without the error code.
bool FeedbackDialog::_closed_by_server(std::exception_ptr error) {
    if (error_code(error) != QLatin1String("FEATURE_DISABLED") &&
        !error_text(error).contains(QStringLiteral("未开启")))
        return false;
    hide();
    app_message::alert(this, QStringLiteral("问题反馈"), QStringLiteral("未开启"));
    return true;
}

// Returns 0 for "none", which works as a marker because _set_categories admits positive ids only.
long long FeedbackDialog::_selected_category() const {
    QAbstractButton* checked = _category_group->checkedButton();
    if (!checked) return 0;
    bool ok = false;
    const long long id = checked->property("category_id").toLongLong(&ok);
    return ok ? id : 0;
}

QString FeedbackDialog::_limit_text() const {
    return QStringLiteral("支持 jpg、png、gif、webp、mp4、webm。图片不超过 %1 MB，视频不超过 %2 MB，最多 %3 个附件")
        .arg(_image_max_mb)
        .arg(_video_max_mb)
        .arg(_max_files);
}

void FeedbackDialog::_on_text_changed() {
    // Counts Unicode code points, not QString units, so an emoji outside the basic plane counts as
    // 1 although it takes two units. The button test and both submit methods count the same way;
    // change them together.
    const auto count = _edit->toPlainText().toUcs4().size();
    _counter->setText(QString::number(count) + u'/' + QString::number(_CONTENT_MAX));
    _counter->setStyleSheet(count > _CONTENT_MAX ? QStringLiteral("color: #dc2626; font-size: 9pt;")
                                                 : QStringLiteral("color: #9ca3af; font-size: 9pt;"));
    _refresh_submit_enabled();
}

// The one place that derives the state of the four buttons. It has to be called after changes to
// the text, the category, the draft attachments, the upload queue, the busy flag or the open
// ticket, as nothing recalculates it on its own.
void FeedbackDialog::_refresh_submit_enabled() {
    const QString whole = _edit->toPlainText();
    const QString text = whole.trimmed();
    // A new ticket waits for all uploads, including those for a follow-up. The limit is applied to
    // the text with its outer spaces although the trimmed text is what gets sent, so that it
    // agrees with the counter.
    _btn_submit->setEnabled(!_busy && !_is_uploading() && _selected_category() > 0 && !text.isEmpty() &&
                            whole.toUcs4().size() <= _CONTENT_MAX);
    const int compose_queued = _queued(QStringLiteral("compose"));
    const int follow_queued = _queued(QStringLiteral("follow"));
    _btn_attach->setEnabled(!_busy && compose_queued == 0 && int(_attachments.size()) < _max_files);
    const bool has_current = _current_id > 0 && !_current_closed;
    // A follow-up waits only for uploads of its own draft. Empty text does not disable this
    // button, since attachments alone are enough; _submit_follow makes that check.
    _btn_follow->setEnabled(!_busy && has_current && follow_queued == 0);
    _btn_follow_attach->setEnabled(!_busy && has_current && follow_queued == 0 &&
                                   int(_follow_attachments.size()) < _max_files);
}

// One flag covers both kinds of submission, so a new ticket and a follow-up cannot be sent at the
// same time.
void FeedbackDialog::_set_busy(bool busy) {
    _busy = busy;
    _refresh_submit_enabled();
}

void FeedbackDialog::_notify_unread(int count) {
    _unread_count = std::max(0, count);
    _unread_known = true;
    // When the window is hidden the caller is told at once; while it is visible the report waits
    // for hideEvent. A negative count is stored as 0.
    if (!isVisible() && _on_unread_changed) _on_unread_changed(_unread_count);
}

void FeedbackDialog::_set_categories(const Json& categories) {
    // Read before the buttons are taken away, so that a reload does not lose the user's choice.
    const long long previous = _selected_category();
    for (QAbstractButton* button : _category_group->buttons()) {
        // Taken out of the group first, because deleteLater keeps the button alive for a while and
        // checkedButton could still return it.
        _category_group->removeButton(button);
        button->deleteLater();
    }
    while (_category_row->count() > 0) {
        QLayoutItem* item = _category_row->takeAt(0);
        // The label for "no categories" is reused on later calls, so it is left out of the
        // deletion. Removing it from the layout keeps it a child of the host.
        if (QWidget* w = item->widget(); w && w != _category_empty) w->deleteLater();
        delete item;
    }
    int added = 0;
    bool chosen = false;
    if (categories.is_array()) {
        for (const Json& entry : categories) {
            if (!entry.is_object()) continue;
            const long long id = entry.contains("id") ? _whole(entry["id"]).value_or(0) : 0;
            const QString name = QString::fromStdString(values::text_or_empty(values::get(entry, "name"))).trimmed();
            // Entries without a positive id or a name are skipped, since they could be neither
            // sent nor recognised.
            if (id <= 0 || name.isEmpty()) continue;
            auto* radio = new QRadioButton;
            radio->setText(name);
            radio->setProperty("category_id", id);
            radio->setCursor(Qt::PointingHandCursor);
            _category_group->addButton(radio);
            _category_row->addWidget(radio);
            ++added;
            // Keeps the former choice, or takes the first entry if there was none. With ids 3 and
            // 5, a former 5 stays at 5 and a former 0 becomes 3; a former 9 matches nothing, so no
            // button is checked and the user has to choose again.
            if (id == previous || (previous <= 0 && !chosen)) {
                radio->setChecked(true);
                chosen = true;
            }
        }
    }
    _category_empty->setVisible(added == 0);
    if (added == 0) _category_row->insertWidget(0, _category_empty);
    _category_row->addStretch();
    _form_hint->setText(added == 0 ? QStringLiteral("还没有可用的反馈类别，请联系客服。") : QString());
    _refresh_submit_enabled();
}

// ---- attachments ---------------------------------------------------------------------

bool FeedbackDialog::_is_uploading() const { return _active.has_value() || !_jobs.empty(); }

// Counts jobs that will still add an attachment to the given draft. A dropped job does not, so it
// neither takes up room nor blocks the follow-up buttons.
int FeedbackDialog::_queued(const QString& target) const {
    int n = 0;
    for (const UploadJob& job : _jobs)
        if (job.target == target) ++n;
    if (_active && _active->target == target && !_active->dropped) ++n;
    return n;
}

namespace {

FeedbackDialog::FileChooser& file_chooser() {
    // A function-local static, so the replacement is shared by all dialogs and stays in force
    // until another one is set. While it is empty the normal file dialog is used.
    static FeedbackDialog::FileChooser chooser;
    return chooser;
}

}  // namespace

void FeedbackDialog::set_file_chooser_for_tests(FileChooser chooser) { file_chooser() = std::move(chooser); }

void FeedbackDialog::_pick_files() { _pick_into(QStringLiteral("compose")); }
void FeedbackDialog::_pick_follow_files() { _pick_into(QStringLiteral("follow")); }

void FeedbackDialog::_pick_into(const QString& target) {
    const QStringList paths =
        file_chooser() ? file_chooser()(this)
                       : QFileDialog::getOpenFileNames(this, QStringLiteral("添加附件"), QString(),
                                                       QStringLiteral("图片和视频 (*.jpg *.jpeg *.png *.gif *.webp *.mp4 *.webm)"));
    if (!paths.isEmpty()) _accept_paths(paths, target);
}

// The single entrance to the upload queue for picked, pasted and dropped files. It checks type,
// size and free places, in that order, and queues what passes. Refused files do not stop the
// others.
void FeedbackDialog::_accept_paths(const QStringList& paths, const QString& target) {
    std::vector<UploadJob> accepted;
    QStringList refused_temps;
    QString notice;
    // Both editors are emptied, whichever one sent the paths. A path found in this set was created
    // by this program and may be deleted; a path that is not in it is the user's own file and must
    // be left alone.
    QSet<QString> temps = _edit->take_temps();
    temps.unite(_follow->take_temps());
    const bool compose = target == QLatin1String("compose");
    const std::size_t held = compose ? _attachments.size() : _follow_attachments.size();
    // Files already uploaded and files still waiting both take a place: with a maximum of 5, 2
    // attached and 1 in the queue, room is 2. It can be negative if the server has lowered the
    // maximum, and then all files are refused.
    const long long room = (long long)_max_files - (long long)held - _queued(target);
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        const QFileInfo info(path);
        if (!info.exists() || !info.isFile()) continue;
        const bool is_temp = temps.contains(path);
        const QString kind = _file_kind(path);
        const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
        // The random name of a temporary file would mean nothing to the user, so a pasted picture
        // gets a fixed label. It is only for display; the upload uses the path.
        const QString name = (is_temp && kind == QLatin1String("image")) ? QStringLiteral("粘贴的图片.png")
                                                                         : path.mid(slash + 1);
        QString problem;
        const qint64 size = info.size();
        if (kind.isEmpty()) {
            problem = name + QStringLiteral(" 不是支持的图片或视频");
        } else {
            const int limit = kind == QLatin1String("image") ? _image_max_mb : _video_max_mb;
            // The limit is inclusive: with 10 MB a file of 10485760 bytes passes and one byte more
            // is refused. The multiplication is done in 64 bits, as a large limit would overflow
            // an int.
            if (size <= 0 || size > qint64(limit) * 1048576)
                problem = name + QStringLiteral(" 超过 ") + QString::number(limit) + QStringLiteral(" MB");
            else if ((long long)accepted.size() >= room)
                problem = QStringLiteral("最多上传 ") + QString::number(_max_files) + QStringLiteral(" 个附件");
        }
        if (!problem.isEmpty()) {
            // Just the first problem is shown, so a drop of many unsuitable files raises one
            // message and not a series.
            if (notice.isEmpty()) notice = problem;
            if (is_temp) refused_temps << path;
            continue;
        }
        UploadJob job;
        // The number is raised before use, so ids start above the counter's initial value and are
        // not reused within this window. Progress ticks and status rows are matched by it.
        job.job_id = ++_job_seq;
        job.path = path;
        job.name = name;
        job.kind = kind;
        job.is_temp = is_temp;
        job.target = compose ? QStringLiteral("compose") : QStringLiteral("follow");
        job.sent = 0;
        job.total = size;
        accepted.push_back(job);
    }
    for (const QString& path : refused_temps) QFile::remove(path);
    if (!notice.isEmpty()) app_message::warning(this, QStringLiteral("附件"), notice);
    if (accepted.empty()) return;
    for (UploadJob& job : accepted) _jobs.push_back(std::move(job));
    _sync_upload_status(compose ? QStringLiteral("compose") : QStringLiteral("follow"));
    _pump_upload();
}

std::pair<QWidget*, QVBoxLayout*> FeedbackDialog::_status_pack(const QString& target) const {
    if (target == QLatin1String("compose")) return {_compose_status_host, _compose_status_box};
    return {_follow_status_host, _follow_status_box};
}

// Lists the running job first and then the waiting ones, the order in which they are shown. The
// pointers go into _active and _jobs and become invalid as soon as either changes, so use them at
// once and do not store them.
std::vector<UploadJob*> FeedbackDialog::_visible_jobs(const QString& target) {
    const bool compose = target == QLatin1String("compose");
    auto same = [&](const UploadJob& j) { return (j.target == QLatin1String("compose")) == compose; };
    std::vector<UploadJob*> out;
    if (_active && same(*_active) && !_active->dropped) out.push_back(&*_active);
    for (UploadJob& job : _jobs)
        if (same(job)) out.push_back(&job);
    return out;
}

// Brings the rows of one target in line with its jobs. Rows are kept by job number, so a waiting
// row turns into a progress row without being rebuilt. Call it after each change to _jobs or
// _active.
void FeedbackDialog::_sync_upload_status(const QString& target) {
    auto [host, box] = _status_pack(target);
    const std::vector<UploadJob*> jobs = _visible_jobs(target);
    QSet<int> ids;
    for (const UploadJob* job : jobs) ids.insert(job->job_id);
    for (auto it = _status_rows.begin(); it != _status_rows.end();) {
        // _status_rows holds the rows of both targets; the parent test keeps this call from
        // removing rows that belong to the other column.
        if (it->second->parentWidget() == host && !ids.contains(it->first)) {
            it->second->setParent(nullptr);
            it->second->deleteLater();
            it = _status_rows.erase(it);
        } else {
            ++it;
        }
    }
    while (box->count() > 0) delete box->takeAt(0);
    for (UploadJob* job : jobs) {
        // A reference into the map: a new job number creates a null entry, which the next line
        // fills. The row gets its parent from addWidget.
        _UploadStatus*& row = _status_rows[job->job_id];
        if (!row) row = new _UploadStatus(job->name);
        if (_active && job == &*_active)
            row->show_progress(job->sent, job->total);
        else
            row->show_waiting();
        box->addWidget(row);
    }
    host->setVisible(!jobs.empty());
}

void FeedbackDialog::_on_upload_tick(int job, qint64 sent, qint64 total) {
    // Drops ticks that were queued for an upload that has since ended, been replaced by the next
    // one or been dropped with its draft.
    if (!_active || _active->job_id != job || _active->dropped) return;
    _active->sent = sent;
    // A total of 0 means the size is not known at that moment, so the file size stored when the
    // job was accepted stays in use.
    if (total != 0) _active->total = total;
    if (auto it = _status_rows.find(job); it != _status_rows.end()) it->second->show_progress(sent, _active->total);
}

// Moves the queue on by one step: it does nothing but refresh the buttons while a job runs or none
// waits, otherwise it starts the first one. The end of a job calls it again, so uploads run
// strictly one after another.
void FeedbackDialog::_pump_upload() {
    if (_active || _jobs.empty()) {
        _refresh_submit_enabled();
        return;
    }
    _active = _jobs.front();
    _jobs.erase(_jobs.begin());
    // Copied now: the worker never reads the job, which may change meanwhile.
    const QString target = _active->target;
    // Remembers which ticket the follow-up file was meant for. If the user opens another ticket
    // during the upload, the numbers differ on completion and the file is not attached to the
    // wrong ticket.
    const long long started_for = target == QLatin1String("follow") ? _follow_for : 0;
    const int job_id = _active->job_id;
    const QString path = _active->path;
    const QString name = _active->name;
    const bool is_temp = _active->is_temp;
    _sync_upload_status(target);
    _refresh_submit_enabled();
    std::shared_ptr<_ProgressGate> gate = _progress_gate;
    api_worker::run_api_task(
        [job_id, path, is_temp, gate]() -> Json {
            // Deletes a pasted picture when the task body is left, whether the upload succeeded or
            // threw. The user's own files have on set to false and are not touched.
            struct RemoveTemp {
                QString path;
                bool on;
                ~RemoveTemp() {
                    if (on) QFile::remove(path);
                }
            } remove_after{path, is_temp};
            Json reply = session::get_client()->upload_file(
                QStringLiteral("upload.php"), path, 180,
                [gate, job_id](long long sent, long long total) {
                    // Progress is reported from the worker, while the window may be destroyed on
                    // its own thread. Holding the lock during the emission keeps the bus alive
                    // until tick has returned.
                    std::lock_guard lock(gate->mu);
                    if (gate->bus) emit gate->bus->tick(job_id, sent, total);
                });
            return reply;
        },
        [this, target, started_for, name](Json reply) {
            try {
                // Must be worked out before the reset on the next line, which throws away the
                // dropped flag. The ticket comparison covers a change of _follow_for as well.
                const bool dropped = (_active && _active->dropped) ||
                                     (target == QLatin1String("follow") && _follow_for != started_for);
                _active.reset();
                _sync_upload_status(target);
                if (!dropped) {
                    const QString url = _json_text(reply, "url").trimmed();
                    // The draft lists are read only now, because the user may have removed
                    // attachments while the file was on its way.
                    auto& held = target == QLatin1String("compose") ? _attachments : _follow_attachments;
                    const bool known = std::any_of(held.begin(), held.end(),
                                                   [&](const AttachmentItem& item) { return item.url == url; });
                    // An empty address cannot be sent, one already in the list would be attached
                    // twice, and the maximum is tested again in case the server lowered it after
                    // the file was accepted.
                    if (!url.isEmpty() && !known && int(held.size()) < _max_files) {
                        held.push_back({url, name, _json_text(reply, "kind")});
                        if (target == QLatin1String("compose"))
                            _render_attachments();
                        else
                            _render_follow_attachments();
                    }
                }
            } catch (const std::exception&) {
                // A reply that still breaks the step must not stall the queue.
                _active.reset();
                _sync_upload_status(target);
            }
            _pump_upload();
        },
        [this, target](std::exception_ptr error) {
            // The slot is freed before anything else, so that the row disappears and _pump_upload
            // can start the next job after the message.
            _active.reset();
            _sync_upload_status(target);
            if (_closed_by_server(error)) {
                // Switched off: the waiting jobs go, their pasted pictures too.
                for (const UploadJob& job : _jobs)
                    if (job.is_temp) QFile::remove(job.path);
                _jobs.clear();
                _sync_upload_status(QStringLiteral("compose"));
                _sync_upload_status(QStringLiteral("follow"));
                _refresh_submit_enabled();
                return;
            }
            const QString text = error_text(error);
            app_message::warning(this, QStringLiteral("上传失败"), text.isEmpty() ? QStringLiteral("请稍后重试") : text);
            _pump_upload();
        },
        this);
}

// Rebuilds all rows of one draft instead of patching them, which keeps the indexes held by the
// remove buttons correct.
void FeedbackDialog::_fill_attachment_box(QVBoxLayout* box, QWidget* host, const std::vector<AttachmentItem>& items,
                                          const std::function<void(int)>& remove) {
    while (box->count() > 0) {
        QLayoutItem* item = box->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            // This may run inside a click on a button in the same row, so the row must not be
            // deleted on the spot.
            w->deleteLater();
        }
        delete item;
    }
    host->setVisible(!items.empty());
    for (int i = 0; i < int(items.size()); ++i) {
        auto* row = new QWidget;
        auto* lay = new QHBoxLayout(row);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(8);
        const QString url = items[i].url;
        if (_is_image_url(url))
            lay->addWidget(new _ImageThumb(url, _media_nam, [this](const QImage& image) { _show_image(image); }));
        else
            lay->addWidget(new _VideoMark(url, [this](const QString& u) { _show_video(u); }));
        auto* drop = new QPushButton(QStringLiteral("移除"));
        drop->setFlat(true);
        drop->setCursor(Qt::PointingHandCursor);
        drop->setStyleSheet(QStringLiteral("QPushButton { color: #6b7280; border: none; }"));
        // The index is fixed when the row is built. After removing row 0 of three, the other two
        // are built anew with 0 and 1, so no button is left with an old index.
        connect(drop, &QPushButton::clicked, this, [remove, i] { guard("remove", [&] { remove(i); }); });
        lay->addWidget(drop);
        lay->addStretch(1);
        box->addWidget(row);
    }
    _refresh_submit_enabled();
}

void FeedbackDialog::_render_attachments() {
    _fill_attachment_box(_attach_box, _attach_host, _attachments, [this](int i) { _remove_attachment(i); });
}

void FeedbackDialog::_render_follow_attachments() {
    _fill_attachment_box(_follow_box, _follow_host, _follow_attachments,
                         [this](int i) { _remove_follow_attachment(i); });
}

void FeedbackDialog::_remove_attachment(int index) {
    // The range test covers an index from a row that is already on its way out.
    if (index < 0 || index >= int(_attachments.size())) return;
    _attachments.erase(_attachments.begin() + index);
    _render_attachments();
}

void FeedbackDialog::_remove_follow_attachment(int index) {
    if (index < 0 || index >= int(_follow_attachments.size())) return;
    _follow_attachments.erase(_follow_attachments.begin() + index);
    _render_follow_attachments();
}

// Discards text, attachments and uploads of the follow-up draft. It is used after sending, when
// another ticket is opened, when no ticket is selected and when the ticket is closed, so do not
// call it where the user's text must survive.
void FeedbackDialog::_clear_follow_draft() {
    _follow->clear();
    _follow_attachments.clear();
    // Waiting follow-up jobs go, and a pasted picture of one with them.
    std::vector<UploadJob> kept;
    for (UploadJob& job : _jobs) {
        if (job.target == QLatin1String("follow")) {
            if (job.is_temp) QFile::remove(job.path);
            continue;
        }
        kept.push_back(std::move(job));
    }
    _jobs = std::move(kept);
    // A running upload is not interrupted; it is marked so that its result is thrown away on
    // completion. Until then it keeps the slot, and files for the next draft wait behind it.
    if (_active && _active->target == QLatin1String("follow")) _active->dropped = true;
    _sync_upload_status(QStringLiteral("follow"));
    _render_follow_attachments();
}

// Only the addresses are sent. Both submit methods leave the key out when this array is empty.
FeedbackDialog::Json FeedbackDialog::_attachment_list(const std::vector<AttachmentItem>& items) {
    Json urls = Json::array();
    for (const AttachmentItem& item : items)
        if (!item.url.isEmpty()) urls.push_back(item.url.toStdString());
    return urls;
}

void FeedbackDialog::_submission_failed(const QString& title, std::exception_ptr error) {
    // The buttons come back before the error is shown, and the draft is not cleared, so the user
    // can simply send again.
    _set_busy(false);
    if (_closed_by_server(error)) return;
    const QString text = error_text(error);
    app_message::warning(this, title, text.isEmpty() ? QStringLiteral("请稍后重试") : text);
}

// Repeats the checks behind the enabled state of the button, with a message for each. On success
// the draft is emptied and the list reloaded with the new ticket selected.
void FeedbackDialog::_submit_new() {
    if (_busy || _is_uploading()) return;
    const long long category_id = _selected_category();
    const QString whole = _edit->toPlainText();
    const QString content = whole.trimmed();
    if (category_id <= 0) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请选择反馈类别"));
        return;
    }
    if (content.isEmpty()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请填写问题描述"));
        _edit->setFocus();
        return;
    }
    if (whole.toUcs4().size() > _CONTENT_MAX) {
        app_message::warning(this, QStringLiteral("提示"),
                             QStringLiteral("问题描述不能超过 %1 个字").arg(_CONTENT_MAX));
        return;
    }
    _set_busy(true);
    Json body = {{"action", "create"}, {"category_id", category_id}, {"content", content.toStdString()}};
    // The braces of body hold three pairs of string keys and values, which the JSON library reads
    // as an object; the attachments are added afterwards only if there are any.
    if (Json urls = _attachment_list(_attachments); !urls.empty()) body["attachments"] = std::move(urls);
    api_worker::run_api_task(
        [body] { return _request_post(body, QStringLiteral("提交失败")); },
        [this](Json reply) {
            _set_busy(false);
            _edit->clear();
            _attachments.clear();
            _render_attachments();
            _form_hint->setText(QString());
            const QString message = _json_text(reply, "message");
            app_message::success(this, QStringLiteral("问题反馈"),
                                 message.isEmpty() ? QStringLiteral("反馈已提交") : message);
            // An id that is no whole number selects nothing; the list still reloads.
            _load(std::max(0LL, _whole_or(reply, "id", 0)));
        },
        [this](std::exception_ptr error) { _submission_failed(QStringLiteral("提交失败"), error); },
        this);
}

// Needs an open ticket that is not closed and no pending uploads for it. Either text or an
// attachment is enough, unlike a new ticket, which needs text.
void FeedbackDialog::_submit_follow() {
    if (_busy || _current_id <= 0) return;
    if (_current_closed) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("这条反馈已完成，不能再补充"));
        return;
    }
    if (_queued(QStringLiteral("follow")) != 0) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("附件还在上传，请稍后再发送"));
        return;
    }
    const QString whole = _follow->toPlainText();
    const QString content = whole.trimmed();
    Json urls = _attachment_list(_follow_attachments);
    if (content.isEmpty() && urls.empty()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请填写补充说明"));
        _follow->setFocus();
        return;
    }
    if (whole.toUcs4().size() > _CONTENT_MAX) {
        app_message::warning(this, QStringLiteral("提示"),
                             QStringLiteral("补充说明不能超过 %1 个字").arg(_CONTENT_MAX));
        return;
    }
    // Fixed here: the answer goes to this ticket whatever the pane shows later.
    const long long fid = _current_id;
    _set_busy(true);
    Json body = {{"action", "reply"}, {"feedback_id", fid}, {"content", content.toStdString()}};
    if (!urls.empty()) body["attachments"] = std::move(urls);
    api_worker::run_api_task(
        [body] { return _request_post(body, QStringLiteral("发送失败")); },
        [this, fid](Json reply) {
            _set_busy(false);
            _clear_follow_draft();
            const QString message = _json_text(reply, "message");
            app_message::success(this, QStringLiteral("问题反馈"),
                                 message.isEmpty() ? QStringLiteral("补充说明已发送") : message);
            // Reloads with the same ticket selected, so that the conversation is fetched again and
            // shows the new entry.
            _load(fid);
        },
        [this](std::exception_ptr error) { _submission_failed(QStringLiteral("发送失败"), error); },
        this);
}

// ---- list loading and the live poll --------------------------------------------------

void FeedbackDialog::_load(long long select_id) {
    // Each load takes a new number, and its callbacks return without effect if another load has
    // started since. Two quick loads therefore end with the later one's result, whichever answer
    // comes first. A running poll is overtaken in the same way.
    const std::uint64_t gen = ++_load_gen;
    _hint->setText(QStringLiteral("正在加载…"));
    api_worker::run_api_task(
        [] { return _request_list(); },
        [this, gen, select_id](Json reply) {
            if (gen != _load_gen) return;
            _reveal();
            _apply_list(reply, select_id);
        },
        [this, gen](std::exception_ptr error) {
            if (gen != _load_gen) return;
            if (_closed_by_server(error)) return;
            _reveal();
            QString text = error_text(error);
            if (text.isEmpty()) text = QStringLiteral("加载失败");
            _hint->setText(text);
            // Either page may be in front, so the failure text goes to the hint of both.
            _form_hint->setText(text);
        },
        this);
}

// Takes over a full answer: unread count, limits, categories and rows, then the selection. The
// rows have to be in place before a tab change, because that fills the list from _rows at once.
void FeedbackDialog::_apply_list(const Json& payload, long long select_id) {
    // The count is read as 64 bits and limited to the range of int before the cast, so an absurd
    // value does not wrap around.
    _notify_unread(int(std::clamp<long long>(_whole_or(payload, "unread_count"), INT_MIN, INT_MAX)));
    _apply_limits(payload);
    const Json& categories = values::get(payload, "categories");
    _set_categories(categories.is_array() ? categories : Json::array());
    const Json& feedbacks = values::get(payload, "feedbacks");
    _replace_rows(feedbacks.is_array() ? feedbacks : Json::array());
    _update_status_titles();
    if (select_id != 0 && _rows.count(select_id)) {
        // The wanted ticket is left in a member because the tab change reaches _refill_list
        // through a signal that carries no id.
        _select_after_load = select_id;
        const int target = _status_tab_for(_row_status(_rows[select_id]));
        if (_status_bar->currentIndex() != target) {
            _status_bar->setCurrentIndex(target);
        } else {
            // The tab is already the right one, so the tab bar would emit nothing and the list has
            // to be filled directly.
            _stack->setCurrentIndex(1);
            _refill_list();
        }
    } else if (_status_bar->currentIndex() > 0) {
        // A reload without a wanted ticket fills the list with nothing selected, which also
        // empties the detail pane and the follow-up draft.
        _refill_list();
    }
}

void FeedbackDialog::_apply_limits(const Json& payload) {
    const Json& raw = values::get(payload, "upload_limits");
    const Json limits = raw.is_object() ? raw : Json::object();
    // All three first; a value that is empty or no number keeps the limit.
    auto read = [&](const char* key, int current) -> long long {
        // Falls back in two steps: a missing or empty value returns the present limit, and a value
        // that is no number returns 0, which the tests below reject. With {"max_files": 8} the two
        // size limits stay as they are.
        if (!limits.contains(key) || values::is_empty(limits[key])) return current;
        return _whole(limits[key]).value_or(0);
    };
    const long long image = read("image_max_mb", _image_max_mb);
    const long long video = read("video_max_mb", _video_max_mb);
    const long long files = read("max_files", _max_files);
    if (image > 0) _image_max_mb = int(std::min<long long>(image, INT_MAX));
    if (video > 0) _video_max_mb = int(std::min<long long>(video, INT_MAX));
    if (files > 0) _max_files = int(std::min<long long>(files, INT_MAX));
    _attach_hint->setText(_limit_text());
}

// _rows finds a ticket by id and _order keeps the server's sequence, which the map would lose by
// sorting. Of two entries with the same id the first one counts, so the two containers stay in
// step.
void FeedbackDialog::_replace_rows(const Json& feedbacks) {
    _rows.clear();
    _order.clear();
    for (const Json& row : feedbacks) {
        if (!row.is_object()) continue;
        const long long id = _whole_or(row, "id");
        if (id <= 0 || _rows.count(id)) continue;
        _rows[id] = row;
        _order.push_back(id);
    }
}

// Stands for the last change of a ticket. It is compared only for equality, so the format of the
// date does not matter.
QString FeedbackDialog::_row_stamp(const Json& row) {
    const QString updated = _json_text(row, "updated_at");
    return updated.isEmpty() ? _json_text(row, "created_at") : updated;
}

// Quiet refresh: an ordinary failure is ignored and the next tick tries again. _poll_busy prevents
// requests from piling up when an answer takes longer than the interval, and it is cleared first
// in both callbacks.
void FeedbackDialog::_poll_list() {
    if (!isVisible() || _poll_busy) return;
    _poll_busy = true;
    // Takes the present number without raising it. A poll thus never cancels a load, while a load
    // started later makes the poll's answer worthless.
    const std::uint64_t gen = _load_gen;
    api_worker::run_api_task(
        [] { return _request_list(); },
        [this, gen](Json reply) {
            _poll_busy = false;
            if (!isVisible() || gen != _load_gen) return;
            _apply_live_list(reply);
        },
        [this](std::exception_ptr error) {
            _poll_busy = false;
            _closed_by_server(error);
        },
        this);
}

// Updates rows, counts and colours while the user may be typing or reading. Limits, categories and
// the conversation are left alone, and the draft is cleared only if the open ticket has been
// closed in the meantime.
void FeedbackDialog::_apply_live_list(const Json& payload) {
    _notify_unread(int(std::clamp<long long>(_whole_or(payload, "unread_count"), INT_MIN, INT_MAX)));
    std::map<long long, Json> rows;
    std::vector<long long> order;
    const Json& feedbacks = values::get(payload, "feedbacks");
    if (feedbacks.is_array()) {
        for (const Json& entry : feedbacks) {
            if (!entry.is_object()) continue;
            const long long id = _whole_or(entry, "id");
            if (id <= 0 || rows.count(id)) continue;
            Json row = entry;
            // Read here: stays read until its change stamp moves.
            if (_whole_or(row, "unread") == 1)
                if (auto it = _read_stamp.find(id); it != _read_stamp.end() && it->second == _row_stamp(row))
                    row["unread"] = 0;
            rows[id] = std::move(row);
            order.push_back(id);
        }
    }
    _rows = std::move(rows);
    _order = std::move(order);
    // The open ticket was closed on the server since it was shown. The test on _current_closed
    // makes this happen once and not at each poll.
    if (auto it = _rows.find(_current_id); it != _rows.end() && _json_text(it->second, "status") == QLatin1String("closed") &&
                                           !_current_closed) {
        _current_closed = true;
        _clear_follow_draft();
        _set_follow_open(false);
    }
    _update_status_titles();
    if (_status_bar->currentIndex() > 0) _repaint_list();
    _paint_detail_unread();
}

// ---- list display --------------------------------------------------------------------

QString FeedbackDialog::_row_status(const Json& row) {
    const QString status = _json_text(row, "status");
    return _STATUS_KEYS.contains(status) ? status : QStringLiteral("pending");
}

// "pending" and "replied" give tab 1 and "closed" gives tab 2. Never returns 0, so a ticket cannot
// lead to the compose page.
int FeedbackDialog::_status_tab_for(const QString& status) {
    for (std::size_t i = 0; i < _LIST_GROUPS.size(); ++i)
        if (_LIST_GROUPS[i].statuses.contains(status)) return int(i) + 1;
    return 1;
}

bool FeedbackDialog::_row_unread(const Json& row) { return _whole_or(row, "unread") == 1; }

// Counts from _rows and not from the list widget, since the widget holds just the group in view.
void FeedbackDialog::_update_status_titles() {
    _status_bar->setTabText(0, QStringLiteral("提交反馈"));
    std::vector<int> counts(_LIST_GROUPS.size(), 0);
    for (long long id : _order) {
        auto it = _rows.find(id);
        if (it == _rows.end()) continue;
        const int group = _status_tab_for(_row_status(it->second)) - 1;
        if (group >= 0 && group < int(counts.size())) ++counts[group];
    }
    for (std::size_t i = 0; i < _LIST_GROUPS.size(); ++i)
        _status_bar->setTabText(int(i) + 1, _LIST_GROUPS[i].label + QStringLiteral(" (") + QString::number(counts[i]) +
                                                QStringLiteral(")"));
}

QListWidgetItem* FeedbackDialog::_make_list_item(long long fid, const Json& row) const {
    const bool unread = _row_unread(row);
    QString category = _json_text(row, "category_name");
    if (category.isEmpty()) category = QStringLiteral("未分类");
    QString time = _json_text(row, "updated_at");
    if (time.isEmpty()) time = _json_text(row, "created_at");
    // The dot and the space are two characters, and _mark_read cuts exactly two off again. Change
    // the prefix in both places.
    auto* item = new QListWidgetItem((unread ? QStringLiteral("● ") : QString()) + category + QStringLiteral("  ") +
                                     _short_time(time));
    // The row carries its ticket id, which is how picking, clicking and marking as read find the
    // ticket again.
    item->setData(Qt::UserRole, fid);
    // The description is user text: a tooltip would render its markup.
    item->setToolTip(Qt::convertFromPlainText(_split_body(_json_text(row, "content")).first));
    item->setForeground(QColor(unread ? QStringLiteral("#dc2626") : QStringLiteral("#111827")));
    return item;
}

// Fills the widget with one group and returns the row of the wanted ticket, or -1, with the number
// of rows. Callers block the list's signals around it, because clearing would otherwise be
// reported as a change of selection.
std::pair<int, int> FeedbackDialog::_fill_group_list(int group, long long want) {
    _list->clear();
    int chosen = -1, visible = 0;
    for (long long id : _order) {
        auto it = _rows.find(id);
        if (it == _rows.end()) continue;
        if (!_LIST_GROUPS[group].statuses.contains(_row_status(it->second))) continue;
        ++visible;
        _list->addItem(_make_list_item(id, it->second));
        if (want != 0 && want == id) chosen = _list->count() - 1;
    }
    return {chosen, visible};
}

// Used when a tab is opened or a load has finished: the selection starts afresh and the detail
// follows it. _repaint_list is the counterpart that leaves the detail alone.
void FeedbackDialog::_refill_list() {
    const int group = _status_bar->currentIndex() - 1;
    if (group < 0 || group >= int(_LIST_GROUPS.size())) return;
    // Taken and reset in one go, so the request for a ticket applies to this filling and not to
    // the next tab change.
    const long long select_id = std::exchange(_select_after_load, 0);
    _list->setUpdatesEnabled(false);
    _list->blockSignals(true);
    const auto [chosen, visible] = _fill_group_list(group, select_id);
    _list->blockSignals(false);
    _list->setUpdatesEnabled(true);
    _hint->setText(visible == 0 ? QStringLiteral("这个状态下还没有反馈。") : QStringLiteral("红色条目表示有新回复。"));
    if (chosen >= 0)
        _list->setCurrentRow(chosen);
    else
        _show_empty_detail();
}

void FeedbackDialog::_repaint_list() {
    const int group = _status_bar->currentIndex() - 1;
    if (group < 0 || group >= int(_LIST_GROUPS.size())) return;
    const long long current_id = _current_id;
    const int scroll = _list->verticalScrollBar()->value();
    _list->setUpdatesEnabled(false);
    _list->blockSignals(true);
    const auto [chosen, visible] = _fill_group_list(group, current_id);
    // Here the signals are still blocked, in contrast to _refill_list. Otherwise each poll would
    // load the open ticket again.
    if (chosen >= 0) _list->setCurrentRow(chosen);
    _list->blockSignals(false);
    _list->setUpdatesEnabled(true);
    _hint->setText(visible == 0 ? QStringLiteral("这个状态下还没有反馈。") : QStringLiteral("红色条目表示有新回复。"));
    // Clearing the list sends it back to the top, so the position is restored after the rows are
    // in.
    if (scroll != 0) _list->verticalScrollBar()->setValue(scroll);
}

void FeedbackDialog::_on_pick(QListWidgetItem* current, QListWidgetItem*) {
    _selection_changed = true;
    // The flag marks a click that belongs to this change. The timer takes it back on the next pass
    // of the event loop, so a change made by keyboard or by code does not swallow a later click.
    QTimer::singleShot(0, this, [this] { _clear_selection_changed(); });
    if (!current) {
        _show_empty_detail();
        return;
    }
    const long long fid = current->data(Qt::UserRole).toLongLong();
    if (fid <= 0) return;
    _load_detail(fid);
}

void FeedbackDialog::_clear_selection_changed() { _selection_changed = false; }

void FeedbackDialog::_on_item_clicked(QListWidgetItem* item) {
    // The ticket has just been loaded through _on_pick, and loading it a second time for the same
    // click would be wasted.
    if (_selection_changed) {
        _selection_changed = false;
        return;
    }
    const long long fid = item ? item->data(Qt::UserRole).toLongLong() : 0;
    if (fid <= 0 || fid != _current_id) return;
    // A click on the open ticket loads it again only if a poll has marked it unread, which means
    // there is a new reply to show.
    if (auto it = _rows.find(fid); it != _rows.end() && _row_unread(it->second)) _load_detail(fid);
}

// ---- ticket detail and read marks -------------------------------------------------

void FeedbackDialog::_load_detail(long long fid) {
    // The draft belongs to one ticket: loading the same one again keeps it, opening another one
    // discards it. _follow_for is set after that, so uploads started from here on carry the new
    // ticket.
    if (_follow_for != 0 && _follow_for != fid) _clear_follow_draft();
    _follow_for = fid;
    const std::uint64_t gen = ++_detail_gen;
    _current_id = fid;
    _detail_title->setText(QStringLiteral("正在加载…"));
    _detail_title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 12pt; color: #111827;"));
    _refresh_submit_enabled();
    // After the general refresh, sending is switched off until the ticket has arrived, since
    // whether it is closed is not known yet. _render_detail refreshes the buttons again.
    _btn_follow->setEnabled(false);
    api_worker::run_api_task(
        [fid]() -> Json {
            ApiRequestOptions options;
            options.timeout = 20;
            options.params = Json{{"id", fid}};
            Json reply = session::get_client()->get(QStringLiteral("feedback.php"), options);
            if (!values::truthy(values::get(reply, "success"))) {
                QString message = _json_text(reply, "message");
                if (message.isEmpty()) message = QStringLiteral("获取反馈失败");
                throw ApiError(message);
            }
            return reply;
        },
        [this, gen, fid](Json reply) {
            // Both tests are needed. The number catches a later load; the id catches the case
            // where the selection was emptied meanwhile, which resets _current_id without raising
            // the number.
            if (gen != _detail_gen || _current_id != fid) return;
            _notify_unread(int(std::clamp<long long>(_whole_or(reply, "unread_count"), INT_MIN, INT_MAX)));
            _render_detail(reply);
            _mark_read(fid);
        },
        [this, gen](std::exception_ptr error) {
            if (gen != _detail_gen) return;
            if (_closed_by_server(error)) return;
            _detail_title->setText(QStringLiteral("加载失败"));
            const QString text = error_text(error);
            _thread->set_plain(text.isEmpty() ? QStringLiteral("请稍后重试") : text);
        },
        this);
}

// Turns the answer into entries for the view: the ticket's own text first, then the replies in the
// order received. It also settles whether a follow-up is possible.
void FeedbackDialog::_render_detail(const Json& payload) {
    const Json& raw = values::get(payload, "feedback");
    const Json ticket = raw.is_object() ? raw : Json::object();
    // Taken from the answer; without a valid ticket it becomes 0, which keeps the follow-up
    // buttons disabled.
    _current_id = _whole_or(ticket, "id");
    _detail_title->setText(_json_text(ticket, "category_name") + QStringLiteral(" · ") +
                           _json_text(ticket, "status_label"));
    QList<_ThreadView::Message> entries;
    auto entry = [](const QString& meta, const QString& color, const QString& content) {
        const auto [body, urls] = _split_body(content);
        return _ThreadView::Message{{QStringLiteral("meta"), meta},
                                    {QStringLiteral("color"), color},
                                    {QStringLiteral("text"), body},
                                    {QStringLiteral("urls"), urls}};
    };
    entries << entry(QStringLiteral("我 · ") + _json_text(ticket, "created_at"), QStringLiteral("#6b7280"),
                     _json_text(ticket, "content"));
    const Json& replies = values::get(payload, "replies");
    if (replies.is_array()) {
        for (const Json& reply : replies) {
            if (!reply.is_object()) continue;
            // Any author type other than "admin" is shown as the user's own message.
            const bool staff = _json_text(reply, "author_type") == QLatin1String("admin");
            entries << entry((staff ? QStringLiteral("客服") : QStringLiteral("我")) + QStringLiteral(" · ") +
                                 _json_text(reply, "created_at"),
                             staff ? QStringLiteral("#2563eb") : QStringLiteral("#374151"),
                             _json_text(reply, "content"));
        }
    }
    const bool closed = _json_text(ticket, "status") == QLatin1String("closed");
    // Set before the buttons are refreshed below, because the refresh reads it.
    _current_closed = closed;
    if (closed) {
        _clear_follow_draft();
        entries << _ThreadView::Message{{QStringLiteral("meta"), QStringLiteral("这条反馈已完成，不能再补充说明。")},
                                        {QStringLiteral("color"), QStringLiteral("#6b7280")},
                                        {QStringLiteral("text"), QString()},
                                        {QStringLiteral("urls"), QStringList()}};
    }
    _set_follow_open(!closed);
    _thread->set_messages(entries);
    _refresh_submit_enabled();
}

// Changes local state only. The remembered stamp keeps a later poll from colouring the ticket red
// again until it changes.
void FeedbackDialog::_mark_read(long long fid) {
    if (auto it = _rows.find(fid); it != _rows.end()) {
        if (!it->second.is_object()) it->second = Json::object();
        it->second["unread"] = 0;
        _read_stamp[fid] = _row_stamp(it->second);
    }
    _paint_detail_unread();
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem* item = _list->item(i);
        if (item->data(Qt::UserRole).toLongLong() != fid) continue;
        // The item is edited in place, so the selection and the scroll position are not disturbed.
        if (item->text().startsWith(QStringLiteral("● "))) item->setText(item->text().mid(2));
        item->setForeground(QColor(QStringLiteral("#111827")));
        break;
    }
}

// Going to the compose tab leaves the list and the open ticket as they are; entering a group tab
// fills the list anew.
void FeedbackDialog::_on_status_changed(int index) {
    if (index <= 0) {
        _stack->setCurrentIndex(0);
        return;
    }
    _stack->setCurrentIndex(1);
    _refill_list();
}

void FeedbackDialog::_show_empty_detail() {
    _current_id = 0;
    _current_closed = false;
    _follow_for = 0;
    // The editor is made visible again in case the last ticket was closed, but the send button
    // stays disabled as long as no ticket is selected.
    _set_follow_open(true);
    _detail_title->setText(QStringLiteral("我的反馈"));
    _thread->set_plain(QStringLiteral("选择左侧一条反馈可查看回复。"));
    _clear_follow_draft();
    _btn_follow->setEnabled(false);
    _paint_detail_unread();
}

// Colours the title from the stored row, so it must run after _rows or _current_id has changed. A
// ticket that is not in _rows counts as read.
void FeedbackDialog::_paint_detail_unread() {
    bool unread = false;
    if (_current_id > 0)
        if (auto it = _rows.find(_current_id); it != _rows.end())
            unread = _row_unread(it->second);
    _detail_title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 12pt; color: ") +
                                 (unread ? QStringLiteral("#dc2626") : QStringLiteral("#111827")) + u';');
}

void FeedbackDialog::_set_follow_open(bool open_follow) {
    _follow->setVisible(open_follow);
    _follow_bar->setVisible(open_follow);
    // Only hiding is done for these two. When the area opens again they stay as they are, since
    // _sync_upload_status and _fill_attachment_box show them when they have something to hold.
    if (!open_follow) {
        _follow_status_host->hide();
        _follow_host->hide();
    }
}

void FeedbackDialog::_show_image(const QImage& image) {
    if (image.isNull()) return;
    // One picture window at a time: the former one is closed before the new one opens. The viewer
    // is not modal, so the conversation stays usable beside it.
    if (_image_viewer) _image_viewer->close();
    _image_viewer = new _ImageViewer(image, this);
    _image_viewer->show();
    _image_viewer->raise();
    _image_viewer->activateWindow();
}

void FeedbackDialog::_show_video(const QString& url) {
    // Closing the former player stops its sound and its relay before the new one starts.
    if (_video_player) _video_player->close();
    _video_player = new _VideoPlayer(url, this);
    _video_player->show();
    _video_player->raise();
    _video_player->activateWindow();
}
