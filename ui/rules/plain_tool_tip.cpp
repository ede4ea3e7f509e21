#include "ui/rules/plain_tool_tip.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QListWidgetItem>
#include <QScreen>
#include <QTableWidgetItem>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace plain_tool_tip {

namespace {
// Escaped inside a paragraph that keeps blanks and line breaks as typed and
// wraps a long line (Qt lays a rich tool tip out at most 80 "x" wide).
const QString kWrapStart = QStringLiteral("<p style='white-space:pre-wrap'>");
const QString kWrapEnd = QStringLiteral("</p>");
constexpr const char* kOwnTipsProperty = "_shows_own_tool_tips";

bool wrapped(const QString& tip) { return tip.startsWith(kWrapStart) && tip.endsWith(kWrapEnd); }

// The inverse of QString::toHtmlEscaped (it escapes these four and no more).
QString unescaped(QStringView s) {
    QString out;
    out.reserve(s.size());
    static const std::pair<QStringView, QChar> kEntities[] = {
        {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}, {u"&quot;", u'"'}};
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'&') {
            bool matched = false;
            for (const auto& [entity, c] : kEntities) {
                if (s.sliced(i).startsWith(entity)) {
                    out.append(c);
                    i += entity.size() - 1;
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        out.append(s[i]);
    }
    return out;
}

qsizetype code_points(const QString& text) {
    qsizetype n = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()) --n;
    return n;
}

QString ending_note(const QString& whole) {
    return QStringLiteral("\n……（未完，全文共 ") + QString::number(code_points(whole)) + QStringLiteral(" 字）");
}

qsizetype code_point_size(const QString& text, qsizetype i) {
    return text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
}

// Where a tip is laid out: the width Qt wraps a rich tip at (80 "x" of the
// tool tip font) within the screen, and the lines that fit in its height.
struct TipArea {
    QFontMetricsF metrics;
    qreal width;
    int lines;
};

TipArea tip_area(const QScreen* screen) {
    const QFontMetricsF fm(QToolTip::font());
    TipArea area{fm, 80 * fm.horizontalAdvance(QLatin1Char('x')), SHOWN_LINES};
    if (screen) {
        const QRect r = screen->availableGeometry();
        area.width = std::max(std::min(area.width, r.width() - 4 * fm.averageCharWidth()), 8 * fm.averageCharWidth());
        // The tip's frame and margins and the ending note take about two lines.
        area.lines = std::clamp(int(r.height() / fm.lineSpacing()) - 3, 1, SHOWN_LINES);
    }
    return area;
}

// How much of `text` a tip of `area` lays out (whole code points, at most
// SHOWN_CHARS, at most area.lines lines as wrapped) and whether a line of it
// is wider than the area. A line counts as broken where the next character
// would pass nine tenths of the width: wrapping at words takes a little more.
struct Fit {
    qsizetype end = 0;
    bool wraps = false;
};

Fit fit(const QString& text, const TipArea& area) {
    const qreal width = area.width * 0.9;
    Fit f;
    int chars = 0, lines = 1;
    qreal x = 0;
    while (f.end < text.size() && chars < SHOWN_CHARS) {
        const qsizetype n = code_point_size(text, f.end);
        if (text.at(f.end) == QLatin1Char('\n')) {
            if (++lines > area.lines) break;
            x = 0;
        } else {
            const qreal advance = area.metrics.horizontalAdvance(text.mid(f.end, n));
            if (x > 0 && x + advance > width) {
                f.wraps = true;
                if (++lines > area.lines) break;
                x = 0;
            }
            x += advance;
        }
        f.end += n;
        ++chars;
    }
    return f;
}

// `text` with a zero-width space wherever a run with no line break
// opportunity (digits and dots, a long code) would be wider than most of a
// line: Qt wraps a tip at words only and would let the run pass the screen.
QString breakable(const QString& text, const TipArea& area) {
    const qreal limit = area.width * 0.8;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    QString out;
    qsizetype from = 0;
    bool changed = false;
    while (from < text.size()) {
        qsizetype to = breaks.toNextBoundary();
        if (to <= from || to > text.size()) to = text.size();
        qreal run = 0;
        for (qsizetype i = from; i < to;) {
            const qsizetype n = code_point_size(text, i);
            const qreal advance = area.metrics.horizontalAdvance(text.mid(i, n));
            if (run > 0 && run + advance > limit) {
                if (!changed) out = text.left(i);
                changed = true;
                out.append(QChar(0x200B));
                run = 0;
            }
            if (changed) out.append(QStringView(text).sliced(i, n));
            run += advance;
            i += n;
        }
        from = to;
    }
    return changed ? out : text;
}

// A tool tip as laid out on `screen` (see shown_tip).
QString shown_tip_on(const QString& tip, const QScreen* screen) {
    const bool ours = wrapped(tip);
    // Rich text set elsewhere is the program's own and left as it is.
    if (!ours && Qt::mightBeRichText(tip)) return tip;
    const QString plain = ours ? plain_of(tip) : tip;
    const TipArea area = tip_area(screen);
    const Fit f = fit(plain, area);
    const bool cut = f.end < plain.size();
    const QString shown = breakable(cut ? plain.left(f.end) + ending_note(plain) : plain, area);
    // Short enough, or wrapped here and left for Qt to wrap.
    if (!cut && shown.size() == plain.size() && (!f.wraps || ours)) return tip;
    // Always as rich text, which Qt wraps (a plain tip is one line a line).
    return kWrapStart + shown.toHtmlEscaped() + kWrapEnd;
}

// Bounds the tool tips Qt shows for widgets and view cells (see the header).
class TipBound : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
        try {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->property(kOwnTipsProperty).toBool()) return false;
            const auto* help = static_cast<QHelpEvent*>(event);
            QString tip;
            QRect rect;
            auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
            if (view && view->viewport() == widget) {
                const QModelIndex index = view->indexAt(help->pos());
                if (!index.isValid()) return false;
                tip = index.data(Qt::ToolTipRole).toString();
                rect = view->visualRect(index);
            } else {
                tip = widget->toolTip();
            }
            const QString shown = shown_tip_on(tip, widget->screen());
            if (shown.size() == tip.size() && shown == tip) return false;
            QToolTip::showText(help->globalPos(), shown, widget, rect, widget->toolTipDuration());
            return true;
        } catch (...) {
            return false;
        }
    }
};

void install_bound() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app) app->installEventFilter(new TipBound(app));
}

}  // namespace

QString tip_for(const QString& text) {
    return Qt::mightBeRichText(text) ? kWrapStart + text.toHtmlEscaped() + kWrapEnd : text;
}

QString plain_of(const QString& tip) {
    // Only a wrapping made here is undone; any other text is shown as it is.
    if (!wrapped(tip)) return tip;
    return unescaped(QStringView(tip).sliced(kWrapStart.size(), tip.size() - kWrapStart.size() - kWrapEnd.size()));
}

void set(QWidget* widget, const QString& text) {
    if (widget) widget->setToolTip(tip_for(text));
}

void set(QTableWidgetItem* item, const QString& text) {
    if (item) item->setToolTip(tip_for(text));
}

void set(QListWidgetItem* item, const QString& text) {
    if (item) item->setToolTip(tip_for(text));
}

QString shown_text(const QString& text) { return shown_text(text, SHOWN_CHARS, SHOWN_LINES); }

QString shown_text(const QString& text, int max_chars, int max_lines) {
    if (text.size() <= max_chars && text.count(QLatin1Char('\n')) < max_lines) return text;
    qsizetype end = 0;
    int chars = 0;
    int lines = 1;
    while (end < text.size() && chars < max_chars) {
        if (text.at(end) == QLatin1Char('\n') && ++lines > max_lines) break;
        end += code_point_size(text, end);
        ++chars;
    }
    return text.left(end) + ending_note(text);
}

QString shown_tip(const QString& tip) { return shown_tip_on(tip, QGuiApplication::primaryScreen()); }

void show(const QPoint& global_pos, const QString& tip, QWidget* widget, const QRect& rect) {
    const QScreen* screen = QGuiApplication::screenAt(global_pos);
    if (!screen && widget) screen = widget->screen();
    QToolTip::showText(global_pos, shown_tip_on(tip, screen), widget, rect);
}

void shows_its_own(QWidget* widget) {
    if (widget) widget->setProperty(kOwnTipsProperty, true);
}

}  // namespace plain_tool_tip

namespace {
// With every application object, before anything can show a tool tip.
void install_tool_tip_bound() { plain_tool_tip::install_bound(); }
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(install_tool_tip_bound)
