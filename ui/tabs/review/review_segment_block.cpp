/*
 * Shows one segment of a message as a rich-text title, optional replace buttons and an editor that
 * grows with its text instead of scrolling. Text changes and resizes go through
 * _sync_editor_height, which sets the editor's height, then the block's, and reports a change with
 * geometry_changed. The block's owner can also set a width or ask for the height directly. Replace
 * and restore both start from the text the block was created with, and segment_edit hands back the
 * current text as lines.
 */
#include "ui/tabs/review/review_segment_block.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVBoxLayout>
#include <cmath>

#include "services/unicode_text.h"

using namespace bet_content_check;

namespace review_segment_block {

namespace {
// The text is escaped but the style is not, so styles must be fixed strings. Both are filled in
// one pass, so a "%1" typed in the text stays as it is.
QString span_html(const QString& text, const QString& style) {
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text.toHtmlEscaped());
}
}  // namespace

// Joins label, hints and keywords with " · ". A span without hints gets a general request to check
// the text instead.
QString build_title_html(const ParseIssueSpan& span, const QStringList& hits) {
    QStringList parts;
    parts << QStringLiteral("<b>%1</b>").arg(span.label.toHtmlEscaped());
    bool hint_names_keywords = false;
    if (span.parse_hints.empty()) {
        parts << span_html(QStringLiteral("请核对本段下注正文"), QStringLiteral("color:#dc2626;"));
    } else {
        int n = 0;
        for (const auto& hint : span.parse_hints) {
            if (hint.text.contains(QStringLiteral("易错关键字"))) hint_names_keywords = true;
            // Goes on instead of stopping: hints past the limit are not shown, but they must still
            // be searched for the keyword phrase above.
            if (n >= _HINT_MAX_COUNT) continue;
            ++n;
            QString t = hint.text;
            // Cut before escaping, so no HTML entity is split. A hint of exactly _HINT_MAX_CHARS
            // stays whole; a longer one gets the ellipsis on top of the limit.
            const unicode_text::Points pts = unicode_text::points(t);
            if (int(pts.size()) > _HINT_MAX_CHARS)
                t = unicode_text::from_points(unicode_text::PointsView(pts).substr(0, _HINT_MAX_CHARS)) +
                    QStringLiteral("…");
            if (hint.kind == QLatin1String("warning"))
                parts << span_html(t, QStringLiteral("color:#b45309; font-weight:600;"));
            else
                parts << span_html(t, QStringLiteral("color:#dc2626;"));
        }
    }
    // Skipped when a hint, shown or not, already speaks of the keywords, so they are not named
    // twice.
    if (!hits.isEmpty() && !hint_names_keywords) {
        QStringList escaped;
        for (const QString& h : hits) escaped << h.toHtmlEscaped();
        parts << QStringLiteral("关键字：<span style=\"color:#d97706;\">%1</span>").arg(escaped.join(QStringLiteral("、")));
    }
    return parts.join(QStringLiteral(" · "));
}

}  // namespace review_segment_block

using namespace review_segment_block;

// `parser` is kept as a plain pointer and passed on again at each replace, so it must stay valid
// as long as the block does.
_SegmentBlock::_SegmentBlock(const ParseIssueSpan& span, const QString& block_text, const QStringList& keywords,
                             const QStringList& exclusion, bool is_multi, const multi_segment::MultiSegmentParser* parser,
                             QWidget* parent)
    : QFrame(parent),
      _span(span),
      _baseline(block_text),
      _keywords(keywords),
      _exclusion(exclusion),
      _is_multi(is_multi),
      _parser(parser) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QFrame { background: #f8fafc; border: 1px solid #e2e8f0; border-radius: 6px; }"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(_BLOCK_H_MARGIN, _BLOCK_V_MARGIN, _BLOCK_H_MARGIN, _BLOCK_V_MARGIN);
    lay->setSpacing(_BLOCK_INNER_SPACING);

    // Must come before the title and the buttons, which both depend on _hits. It is taken once
    // from the first text: later edits change neither of them.
    if (!_keywords.isEmpty())
        _hits = collect_error_prone_keywords_in_multiline_block(block_text, _keywords, _exclusion, _is_multi, _parser);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _lbl = new QLabel(this);
    _lbl->setTextFormat(Qt::RichText);
    _lbl->setWordWrap(true);
    _lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _lbl->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt; border: none; background: transparent;"));
    _lbl->setText(build_title_html(span, _hits));
    row->addWidget(_lbl, 1);
    if (!_hits.isEmpty()) {
        const QString qss = QStringLiteral(
            "QPushButton { padding: 2px 8px; border: 1px solid #d1d5db; border-radius: 4px; background: #fff; }"
            "QPushButton:hover { background: #f3f4f6; }");
        const std::pair<QString, int> specs[] = {
            {QStringLiteral("替换为空格"), 0}, {QStringLiteral("替换为="), 1}, {QStringLiteral("恢复"), 2}};
        for (const auto& [text, kind] : specs) {
            auto* b = new QPushButton(text, this);
            b->setStyleSheet(qss);
            row->addWidget(b, 0, Qt::AlignTop);
            _action_btns << b;
            if (kind == 0)
                connect(b, &QPushButton::clicked, this, [this] { _apply_replace(QStringLiteral(" ")); });
            else if (kind == 1)
                connect(b, &QPushButton::clicked, this, [this] { _apply_replace(QStringLiteral("=")); });
            else
                connect(b, &QPushButton::clicked, this, [this] { _restore(); });
        }
    }
    lay->addLayout(row);

    editor = new QTextEdit(this);
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    editor->setStyleSheet(QStringLiteral(
        "QTextEdit { font-family: Consolas, 'Microsoft YaHei UI'; font-size: 10pt; border: 1px solid #d1d5db;"
        " border-radius: 4px; padding: 2px; }"));
    editor->setPlainText(block_text);
    QTextOption opt = editor->document()->defaultTextOption();
    // Long runs without spaces must break too, since the horizontal scroll bar is off.
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor->document()->setDefaultTextOption(opt);
    editor->setLineWrapMode(QTextEdit::WidgetWidth);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lay->addWidget(editor);
    // Connected after the first setPlainText, so filling the editor here starts no height sync.
    connect(editor, &QTextEdit::textChanged, this, &_SegmentBlock::_on_editor_text_changed);
}

// Falls back from the block's own width to the parent's and then to 500, never going under 60.
int _SegmentBlock::_inner_width() const {
    if (width() > 0) return std::max(60, width() - 2 * _BLOCK_H_MARGIN);
    if (parentWidget() && parentWidget()->width() > 0) return std::max(60, parentWidget()->width() - 2 * _BLOCK_H_MARGIN);
    return std::max(60, 560 - 60);
}

// The buttons take their width first: three of 80 with 6 each use 258, so an inner width of 500
// leaves the label 242 to wrap in. The 6 must match the row's spacing.
int _SegmentBlock::_label_row_height(int inner_width) const {
    int b = 0;
    int hb = 0;
    for (QPushButton* btn : _action_btns) {
        const QSize s = btn->sizeHint();
        b += s.width() + 6;
        hb = std::max(hb, s.height());
    }
    const int l = std::max(60, inner_width - b);
    int lh = _lbl->heightForWidth(l);
    // heightForWidth gives -1 when a widget has no such height.
    if (lh <= 0) lh = _lbl->sizeHint().height();
    return std::max({lh, hb, _lbl->fontMetrics().height()});
}

int _SegmentBlock::_editor_text_width(int editor_widget_width) const {
    const QMargins m = editor->contentsMargins();
    return std::max(40, editor_widget_width - 2 * editor->frameWidth() - m.left() - m.right() - 4);
}

// Setting the text width lays the document out again, so its height includes wrapped lines. A
// height of 40.3 is rounded up to 41 so the last line is not clipped, and an empty text still gets
// one line.
int _SegmentBlock::_compute_editor_height(int text_width) const {
    QTextDocument* doc = editor->document();
    doc->setTextWidth(qreal(text_width));
    const qreal d = doc->documentLayout()->documentSize().height();
    const QMargins m = editor->contentsMargins();
    const int frame = 2 * editor->frameWidth();
    const int pad = m.top() + m.bottom() + 4;
    const int minimum = editor->fontMetrics().lineSpacing() + frame + pad + _EDITOR_HEIGHT_EXTRA;
    return std::max(int(std::ceil(d)) + frame + pad + _EDITOR_HEIGHT_EXTRA, minimum);
}

// Reads the editor's actual height, so the editor must be sized before this is called.
int _SegmentBlock::_compute_block_height() const {
    return 2 * _BLOCK_V_MARGIN + _label_row_height(_inner_width()) + _BLOCK_INNER_SPACING + editor->height();
}

void _SegmentBlock::_sync_editor_height(bool emit_signal) {
    // Fixing the block's height below can call resizeEvent, which comes back here; the flag ends
    // that inner call. Clear resets it however the function is left.
    if (_syncing) return;
    _syncing = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{_syncing};
    const int e = _inner_width();
    const int h = _compute_editor_height(_editor_text_width(e));
    bool changed = editor->height() != h;
    if (changed) editor->setFixedHeight(h);
    const int b = _compute_block_height();
    if (height() != b) {
        setFixedHeight(b);
        changed = true;
    }
    // Reports real changes only, so an owner that lays out again in reply does not set off an
    // endless round.
    if (changed) {
        updateGeometry();
        if (emit_signal) emit geometry_changed();
    }
}

void _SegmentBlock::_on_editor_text_changed() { _sync_editor_height(true); }

void _SegmentBlock::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    _sync_editor_height(true);
}

// The sync here is silent, but setFixedWidth may run resizeEvent first, and that one does signal a
// changed height.
void _SegmentBlock::apply_block_width(int block_width) {
    const int w = std::max(120, block_width);
    if (width() != w) setFixedWidth(w);
    _sync_editor_height(false);
    setFixedHeight(_compute_block_height());
}

int _SegmentBlock::content_height() {
    _sync_editor_height(false);
    const int h = _compute_block_height();
    setFixedHeight(h);
    return h;
}

SegmentEdit _SegmentBlock::segment_edit() const {
    return SegmentEdit{_span.start_line, _span.end_line,
                       normalize_bet_newlines(editor->toPlainText()).split(QLatin1Char('\n'))};
}

// Works on _baseline, not on the editor's text: pressing "=" after the space button gives the "="
// result alone, and edits made by hand are dropped. Setting the text fires textChanged, which
// adjusts the height.
void _SegmentBlock::_apply_replace(const QString& replacement) {
    editor->setPlainText(
        apply_error_prone_keyword_replace_to_multiline_block(_baseline, _keywords, replacement, _is_multi, _parser));
}

void _SegmentBlock::_restore() { editor->setPlainText(_baseline); }
