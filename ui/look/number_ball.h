// Drawn numbers shown as coloured balls with the number painted on them.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <filesystem>

class QPainter;

namespace number_ball {

inline constexpr int BALL_SIZE = 35;
inline constexpr int HISTORY_BALL_SIZE = 26;

// The ball of `color` ("red", "blue" or "green"; anything else is red) fitted
// into size x size, cached per colour and size for the life of the process.
// A missing picture gives a light-grey square, cached the same way.
QPixmap ball_pixmap(const QString& color, int size = BALL_SIZE);

// The folder of the pictures, fixed at the first ball.
std::filesystem::path _ball_dir();
// Cache inspection for tests: entries held and pictures read from disk.
std::size_t _pixmap_cache_size();
std::size_t _pixmap_file_loads();
// Forgets the cache and the folder (tests only).
void _reset_pixmap_cache_for_tests();

// Paints a ball and its number into the square `rect`, the number in bold
// `base` (8 pt for a ball up to 28 px, else 10 pt), black.
void paint_ball(QPainter* painter, const QRect& rect, const QPixmap& ball, const QString& number, QFont base);

// A fixed-size square that paints its ball and number itself (style-sheet
// backgrounds do not show inside table cells).
class NumberBallLabel : public QWidget {
    Q_OBJECT
public:
    NumberBallLabel(const QString& number, const QString& color, QWidget* parent = nullptr, int size = BALL_SIZE);

    const QString& number() const { return _number; }
    int ball_size() const { return _size; }
    const QPixmap& pixmap() const { return _pixmap; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _number;
    int _size;
    QPixmap _pixmap;
};

}  // namespace number_ball
