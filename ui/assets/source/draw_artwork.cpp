// Draws the program's own pictures: the application icon and the three
// number balls. Build and run by hand when the artwork changes:
//   g++ -std=c++17 -fPIC draw_artwork.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_artwork
//   QT_QPA_PLATFORM=offscreen /tmp/draw_artwork <ui/assets folder>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QLinearGradient>
#include <QDir>
#include <cstdio>

// Paints the shaded ball, the pale disc and the highlight over one another on a transparent
// square. Measures are fractions of `side`, so the picture keeps its proportions at any size.
static QImage ball(QColor base, int side) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the outline, which is centred on the circle's edge: at side 128
    // the inset is 3.84 pixels and half the pen is 1.28.
    const QRectF r(side * 0.03, side * 0.03, side * 0.94, side * 0.94);
    // The light sits up and left of the middle, off by 0.15 and 0.2 of the width, which is a
    // distance of 0.25. Adding the circle's radius of 0.5 gives 0.75, so the darkest tone falls on
    // the far lower right edge.
    QRadialGradient g(r.left() + r.width() * 0.35, r.top() + r.height() * 0.3, r.width() * 0.75);
    g.setColorAt(0.0, base.lighter(170));
    g.setColorAt(0.45, base);
    g.setColorAt(1.0, base.darker(160));
    p.setPen(QPen(base.darker(190), side * 0.02));
    p.setBrush(g);
    p.drawEllipse(r);
    // A pale disc in the middle keeps the black number readable.
    const double d = side * 0.56;
    QRectF inner((side - d) / 2, (side - d) / 2, d, d);
    QRadialGradient ig(inner.center(), d / 2);
    ig.setColorAt(0.0, QColor(255, 255, 255, 245));
    ig.setColorAt(0.85, QColor(250, 250, 250, 235));
    ig.setColorAt(1.0, QColor(230, 230, 230, 220));
    p.setPen(Qt::NoPen);
    p.setBrush(ig);
    p.drawEllipse(inner);
    // Highlight.
    QRadialGradient hg(r.left() + r.width() * 0.3, r.top() + r.height() * 0.22, r.width() * 0.18);
    hg.setColorAt(0.0, QColor(255, 255, 255, 200));
    hg.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(hg);
    // The ellipse is flatter than its gradient: the fade reaches zero at the left and right ends,
    // but stops at about a third of its strength at top and bottom.
    p.drawEllipse(QPointF(r.left() + r.width() * 0.3, r.top() + r.height() * 0.22), r.width() * 0.18,
                  r.width() * 0.12);
    return img;
}

static QImage icon(int side) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates below are on a 256-unit grid; at side 256 the factor is 1 and the card runs from
    // 8 to 248.
    const double s = side / 256.0;
    QLinearGradient bg(0, 0, 0, side);
    bg.setColorAt(0, QColor("#3b82f6"));
    bg.setColorAt(1, QColor("#1e3a8a"));
    QPainterPath card;
    card.addRoundedRect(QRectF(8 * s, 8 * s, 240 * s, 240 * s), 48 * s, 48 * s);
    p.fillPath(card, bg);
    // A ledger page.
    QPainterPath page;
    page.addRoundedRect(QRectF(44 * s, 40 * s, 132 * s, 170 * s), 14 * s, 14 * s);
    p.fillPath(page, QColor(255, 255, 255, 235));
    p.setPen(QPen(QColor("#93c5fd"), 9 * s, Qt::SolidLine, Qt::RoundCap));
    // Rules at heights 78, 108, 138 and 168, inside the page that spans 40 to 210.
    for (int i = 0; i < 4; ++i) p.drawLine(QPointF(66 * s, (78 + i * 30) * s), QPointF(152 * s, (78 + i * 30) * s));
    // Three balls in the wave colours.
    p.drawImage(QRectF(118 * s, 118 * s, 74 * s, 74 * s), ball(QColor("#dc2626"), 256));
    // Order matters where the balls overlap: blue covers part of red, and green covers part of
    // both.
    p.drawImage(QRectF(160 * s, 150 * s, 74 * s, 74 * s), ball(QColor("#2563eb"), 256));
    p.drawImage(QRectF(112 * s, 166 * s, 74 * s, 74 * s), ball(QColor("#16a34a"), 256));
    return img;
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Creates the output folder too if needed; save() does not create folders.
    QDir().mkpath(out + "/balls");
    bool ok = true;
    // `&=` still evaluates its right side after a failure, so one failed picture does not stop the
    // rest, yet the exit code becomes 1.
    ok &= ball(QColor("#e11d48"), 128).save(out + "/balls/red.png");
    ok &= ball(QColor("#2563eb"), 128).save(out + "/balls/blue.png");
    ok &= ball(QColor("#16a34a"), 128).save(out + "/balls/green.png");
    const QImage big = icon(256);
    ok &= big.save(out + "/app_icon.png");
    QImageWriter ico(out + "/app_icon.ico", "ico");
    ok &= ico.write(big.convertToFormat(QImage::Format_ARGB32));
    std::printf("%s\n", ok ? "written" : "FAILED");
    return ok ? 0 : 1;
}
