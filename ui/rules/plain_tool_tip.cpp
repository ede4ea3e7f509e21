#include "ui/rules/plain_tool_tip.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QListWidgetItem>
#include <QTableWidgetItem>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace plain_tool_tip {

namespace {
// Escaped inside a paragraph that keeps blanks and line breaks as typed.
const QString kWrapStart = QStringLiteral("<p style='white-space:pre'>");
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

bool within_bounds(const QString& text) {
    return text.size() <= SHOWN_CHARS && text.count(QLatin1Char('\n')) < SHOWN_LINES;
}

qsizetype code_points(const QString& text) {
    qsizetype n = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()) --n;
    return n;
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
            const QString shown = shown_tip(tip);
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
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
        ++chars;
    }
    return text.left(end) + QStringLiteral("\n……（未完，全文共 ") + QString::number(code_points(text)) +
           QStringLiteral(" 字）");
}

QString shown_tip(const QString& tip) {
    if (wrapped(tip)) {
        // Unwrapping is cheap; only a long text is wrapped again.
        const QString plain = plain_of(tip);
        return within_bounds(plain) ? tip : tip_for(shown_text(plain));
    }
    // Rich text set elsewhere is the program's own and left as it is.
    if (within_bounds(tip) || Qt::mightBeRichText(tip)) return tip;
    return tip_for(shown_text(tip));
}

void show(const QPoint& global_pos, const QString& tip, QWidget* widget, const QRect& rect) {
    QToolTip::showText(global_pos, shown_tip(tip), widget, rect);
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
