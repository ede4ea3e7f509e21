// Text, file and reply helpers of the feedback window, and the two requests
// it sends from its workers.
#pragma once

#include "ui/rules/slot_guard.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

class QMimeData;
class QWidget;

namespace feedback_dialog {

inline constexpr int _CONTENT_MAX = 2000;
inline constexpr int _THUMB_SIZE = 96;
extern const QStringList _STATUS_KEYS;
struct ListGroup {
    QString label;
    QStringList statuses;
};
extern const std::vector<ListGroup> _LIST_GROUPS;
extern const QStringList _IMAGE_EXT;
extern const QStringList _VIDEO_EXT;

// Embedded video playback: Qt Multimedia with a usable back end, decided once
// (shared with the tutorial videos and their test seam).
bool _HAS_VIDEO();

// Characters 5 to 15 of the trimmed text ("MM-DD HH:MM") from 16 on.
QString _short_time(const QString& value);
// The written text and the web links after the first "[附件]".
std::pair<QString, QStringList> _split_body(const QString& text);
bool _is_image_url(const QString& url);
// "image", "video" or "" by the extension of the file's own name.
QString _file_kind(const QString& path);
std::optional<QImage> _mime_image(const QMimeData* source);
// Existing regular files among the data's URLs, in order.
QStringList _local_paths(const QMimeData* source);
// A new PNG in the temporary folder; "" when the picture cannot be written.
// std::runtime_error when no temporary file can be created at all.
QString _save_temp_image(const QImage& image);
// "1.5 MB", "320 KB", "512 B"; halves go to the even digit.
QString _size_text(qint64 size);
void _dark_window(QWidget* widget);
// Attachment addresses come from the server: only http(s) ones are fetched
// or played, so a "file:" or network path never reaches the disk.
bool _is_web_url(const QString& url);

// A whole number as the feedback replies give it: a number cut toward zero,
// true as 1, numeric text as its number; none for anything else (missing,
// null, junk), which the readers take as 0 instead of failing half-way.
std::optional<long long> _whole(const nlohmann::ordered_json& v);
long long _whole_or(const nlohmann::ordered_json& obj, const char* key, long long fallback = 0);
// A key's value as text; empty for missing or null, numbers as their text.
QString _json_text(const nlohmann::ordered_json& obj, const char* key);

// The list request, on the calling (worker) thread: the reply when its
// `success` holds, else ApiError with its `message` or "获取反馈失败".
nlohmann::ordered_json _request_list();
// A create or reply POST of "feedback.php", on the calling (worker) thread:
// the reply when its `success` holds, else ApiError with its `message` or
// `default_text`.
nlohmann::ordered_json _request_post(const nlohmann::ordered_json& body, const QString& default_text);

// Nothing may leave a slot of these windows: what a body throws ends there.
template <class F>
void guard(const char* what, F&& f) {
    slot_guard::run("feedback", what, std::forward<F>(f));
}
// An error's text for the window's messages; empty when it has none.
QString error_text(const std::exception_ptr& error);

// The picture window's first size for an image and a screen's available area.
QSize _viewer_size(const QSize& image, const std::optional<QSize>& available);

}  // namespace feedback_dialog
