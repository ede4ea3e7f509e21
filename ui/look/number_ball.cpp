/*
 * Loads ball pictures, scales them and paints them with a number on top. ball_pixmap answers from
 * a process-wide cache and reads the disk only on a miss. NumberBallLabel takes its pixmap once,
 * when constructed, and paint_ball draws it again on each paint event.
 */
#include "ui/look/number_ball.h"

#include "app/app_paths.h"

#include <QHash>
#include <QPainter>
#include <optional>

namespace fs = std::filesystem;

namespace number_ball {

namespace {

// GUI thread only, like the pixmaps it holds.
QHash<QString, QPixmap>& cache() {
    static QHash<QString, QPixmap> c;
    return c;
}
std::optional<fs::path>& ball_dir_slot() {
    static std::optional<fs::path> d;
    return d;
}
std::size_t g_file_loads = 0;

}  // namespace

fs::path _ball_dir() {
    auto& d = ball_dir_slot();
    if (!d) d = app_paths::bundle_dir() / "ui" / "assets" / "balls";
    return *d;
}

QPixmap ball_pixmap(const QString& color, int size) {
    const QString key_color = (color == QLatin1String("red") || color == QLatin1String("blue") ||
                               color == QLatin1String("green"))
                                  ? color
                                  : QStringLiteral("red");
    // Built from the colour after the fallback, so an unknown colour shares red's entry: "purple"
    // at 35 gives "red:35".
    const QString key = key_color + QLatin1Char(':') + QString::number(size);
    auto& c = cache();
    // A null entry, such as a size of 0 leaves behind, counts as a miss and is loaded again.
    if (const auto it = c.constFind(key); it != c.constEnd() && !it->isNull()) return *it;
    QPixmap loaded(app_paths::to_qstring(_ball_dir() / app_paths::from_qstring(key_color + QStringLiteral(".png"))));
    // Counts attempts, so a missing picture adds one as well.
    ++g_file_loads;
    QPixmap result;
    if (loaded.isNull()) {
        result = QPixmap(size, size);
        result.fill(Qt::lightGray);
    } else {
        // A picture that is not square keeps its proportions here, so one side may be shorter than
        // size; paint_ball then stretches it to its rectangle.
        result = loaded.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    c.insert(key, result);
    return result;
}

std::size_t _pixmap_cache_size() { return static_cast<std::size_t>(cache().size()); }
std::size_t _pixmap_file_loads() { return g_file_loads; }

void _reset_pixmap_cache_for_tests() {
    cache().clear();
    ball_dir_slot().reset();
    g_file_loads = 0;
}

NumberBallLabel::NumberBallLabel(const QString& number, const QString& color, QWidget* parent, int size)
    : QWidget(parent), _number(number), _size(size), _pixmap(ball_pixmap(color, size)) {
    setFixedSize(size, size);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void paint_ball(QPainter* painter, const QRect& rect, const QPixmap& ball, const QString& number, QFont base) {
    // Saved and restored so that the caller's font, pen and render hints survive the call.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(rect, ball);
    base.setBold(true);
    base.setPointSize(rect.width() <= 28 ? 8 : 10);
    painter->setFont(base);
    painter->setPen(Qt::black);
    painter->drawText(rect, Qt::AlignCenter, number);
    painter->restore();
}

void NumberBallLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_ball(&p, QRect(0, 0, _size, _size), _pixmap, _number, font());
    p.end();
}

}  // namespace number_ball
