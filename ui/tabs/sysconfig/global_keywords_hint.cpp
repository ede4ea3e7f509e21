/*
 * Turns a list of default words into one line of rich text and sizes the label to it. The words
 * are normalised, _hint_text picks and escapes those that fit, and set_hint shows the result or
 * hides the label. From there the height follows the width: _doc_height gives 0 while the label is
 * not visible and otherwise asks _text_height, which reuses its last measure or has
 * _measure_doc_height lay the text out in a document kept aside. _hint_text touches no widget; the
 * label's own methods belong to the GUI thread.
 */
#include "ui/tabs/sysconfig/global_keywords_hint.h"

#include "services/reply_bounds.h"
#include "services/unicode_text.h"
#include "ui/look/styles.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/sysconfig/keyword_lists.h"

#include <QResizeEvent>
#include <QTextDocument>

#include <algorithm>

namespace system_config_tab {

nlohmann::ordered_json _json_list(const QStringList& words) {
    auto out = nlohmann::ordered_json::array();
    for (const QString& w : words) out.push_back(w.toStdString());
    return out;
}

// The words end up in a rich text label, where markup in them has to show as typed. Going
// character by character keeps an ampersand written here from being escaped a second time.
QString _escape_keyword_html(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

_GlobalKeywordsHint::_GlobalKeywordsHint(QWidget* parent) : QLabel(parent) {
    setFont(styles::ui_font(9));
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    hide();
}

HintText _hint_text(QStringList words, bool preserve_spaces) {
    if (!preserve_spaces) words = _dedupe_keywords(words);
    words.removeAll(QString());
    HintText out;
    if (words.isEmpty()) return out;
    QStringList shown;
    QStringList whole;
    int chars = 0;
    bool cut = false;
    for (const QString& w : std::as_const(words)) {
        // The sum is checked before a word is added, so the last word may pass the limit. With
        // four uncut words of 400 characters the sums are 0, 400, 800 and 1200: three are shown
        // and one is counted as the rest, if the row limit allows three.
        if (shown.size() >= qsizetype(reply_bounds::ROWS_SHOWN) || (chars >= _HINT_CHARS && !shown.isEmpty())) break;
        const QString c = reply_bounds::cut_text(w);
        cut = cut || c.size() != w.size();
        chars += int(c.size());
        shown.append(c);
        whole.append(w);
    }
    const std::size_t rest = std::size_t(words.size() - shown.size());
    out.html = QStringLiteral("<span style=\"color:#9ca3af\">默认关键字：</span><span style=\"color:#6b7280\">") +
               _escape_keyword_html(shown.join(QStringLiteral(" || "))) + QStringLiteral("</span>");
    if (rest > 0)
        out.html += QStringLiteral(" <span style=\"color:#9ca3af\">") + reply_bounds::rest_text(rest) +
                    QStringLiteral("</span>");
    // The tip gives the shown words uncut; words left out are counted in the line but not listed
    // here.
    if (cut || rest > 0) out.tip = plain_tool_tip::tip_for(whole.join(QStringLiteral(" || ")));
    return out;
}

void _GlobalKeywordsHint::set_keywords(const QStringList& keywords, bool preserve_spaces) {
    // As _normalize_kw_items takes a list of texts: trimmed, blanks dropped.
    QStringList words;
    words.reserve(keywords.size());
    for (const QString& w : keywords)
        if (QString t = unicode_text::trim(w); !t.isEmpty()) words.append(std::move(t));
    set_hint(_hint_text(std::move(words), preserve_spaces));
}

void _GlobalKeywordsHint::set_keywords(const nlohmann::ordered_json& keywords, bool preserve_spaces) {
    set_hint(_hint_text(_normalize_kw_items(keywords), preserve_spaces));
}

void _GlobalKeywordsHint::set_hint(const HintText& hint) {
    setToolTip(hint.tip);
    if (hint.html.isEmpty()) {
        clear();
        setMinimumHeight(0);
        hide();
        updateGeometry();
        return;
    }
    // Text and visibility come before the height: _text_height gives 0 without text and
    // _doc_height gives 0 for a label that is not visible.
    setText(hint.html);
    show();
    setMinimumHeight(_doc_height(_wrap_width()));
    updateGeometry();
}

int _GlobalKeywordsHint::_wrap_width() const {
    if (width() > 0) return width();
    if (QWidget* p = parentWidget(); p && p->width() > 0) return p->width();
    return 120;
}

int _GlobalKeywordsHint::_doc_height(int w) const { return isVisible() ? _text_height(w) : 0; }

int _GlobalKeywordsHint::_text_height(int w) const {
    if (text().isEmpty()) return 0;
    // Layouts ask for the size again and again: the text is laid out once per width.
    if (w == _measured_width && text() == _measured_text && font() == _measured_font) return _measured_height;
    _measured_width = w;
    _measured_text = text();
    _measured_font = font();
    _measured_height = _measure_doc_height(w);
    return _measured_height;
}

int _GlobalKeywordsHint::_measure_doc_height(int w) const {
    // One document kept for the measures: a new width only breaks the lines again.
    if (!_measure_doc || _measure_doc_text != text() || _measure_doc_font != font()) {
        _measure_doc = std::make_unique<QTextDocument>();
        _measure_doc->setDefaultFont(font());
        _measure_doc->setHtml(text());
        _measure_doc_text = text();
        _measure_doc_font = font();
    }
    const QMargins m = contentsMargins();
    // QTextDocument takes a negative width as no wrapping at all, hence the floor of 1. Without
    // margins a label 200 wide wraps its text at 196, and a text 30 high then asks for 32.
    _measure_doc->setTextWidth(std::max(1.0, static_cast<double>(w - m.left() - m.right() - 2 * _PAD)));
    return static_cast<int>(_measure_doc->size().height()) + _PAD;
}

// Width 0 lets the container shrink freely; only the height is asked for.
QSize _GlobalKeywordsHint::minimumSizeHint() const { return {0, _doc_height(_wrap_width())}; }

QSize _GlobalKeywordsHint::sizeHint() const { return minimumSizeHint(); }

void _GlobalKeywordsHint::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Another width may break the text into more or fewer lines, so the minimum height is taken
    // again.
    if (isVisible() && width() > 0) {
        setMinimumHeight(_doc_height(width()));
        updateGeometry();
    }
}

}  // namespace system_config_tab
