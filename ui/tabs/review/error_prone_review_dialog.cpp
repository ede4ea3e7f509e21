/*
 * Presents the problem spans of a bet text as editable blocks and merges the edits back into the
 * whole text on confirmation. show_review stores its input, builds one block per span, sizes the
 * panel and shows it; a later edit that changes a block's geometry queues a remeasure. Heights are
 * summed from the blocks up to the frame and clamped there, and the scroll area takes the rest.
 * _resolving tells hideEvent whether a hide ends a confirmation or is a dismissal, so it has to be
 * set before anything can hide the panel.
 */
#include "ui/tabs/review/error_prone_review_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "services/unicode_text.h"
#include "ui/look/styles.h"
#include "ui/tabs/review/review_segment_block.h"

using namespace bet_content_check;
using namespace error_prone_review;

namespace error_prone_review {

int _dialog_frame_height(int preferred) {
    // Clamps to the limits: 300 gives 420, 600 stays 600 and 900 gives 700.
    return std::max(_DIALOG_HEIGHT_MIN, std::min(preferred, _DIALOG_HEIGHT_MAX));
}

}  // namespace error_prone_review

namespace {
template <class F>
void guarded(const char* where, F&& f) {
    // Qt does not support exceptions leaving a slot or timer callback, so they end here with a
    // line on stderr, and the event loop carries on.
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown error\n", where);
    }
}
}  // namespace

BetErrorProneReviewDialog::BetErrorProneReviewDialog(QWidget* parent) : FloatingPanel(parent) {
    setMinimumSize(_DIALOG_WIDTH, _DIALOG_HEIGHT_MIN);
    setMaximumHeight(_DIALOG_HEIGHT_MAX);
    resize(_DIALOG_WIDTH, _dialog_frame_height());
    _root_layout->setContentsMargins(16, 14, 16, 14);
    _root_layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    _title = new QLabel(QStringLiteral("下单内容校对"), this);
    _title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt;"));
    header->addWidget(_title);
    header->addStretch();
    _btn_close = new QPushButton(QStringLiteral("×"), this);
    styles::IconButtonOptions io;
    io.size = QSize(28, 28);
    styles::style_icon_button(_btn_close, QStringLiteral("#6b7280"), io);
    connect(_btn_close, &QPushButton::clicked, this, &BetErrorProneReviewDialog::_on_dismiss);
    header->addWidget(_btn_close);
    _root_layout->addLayout(header);

    _intro = new QLabel(this);
    _intro->setWordWrap(true);
    _intro->setTextFormat(Qt::RichText);
    _intro->setStyleSheet(
        QStringLiteral("color: #dc2626; font-size: 10pt; padding: 4px 0; border: none; background: transparent;"));
    _root_layout->addWidget(_intro);

    _scroll = new QScrollArea(this);
    // The content widget gets its fixed width and height from _remeasure_fields_and_dialog, so the
    // scroll area must not resize it as well.
    _scroll->setWidgetResizable(false);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _fields = new QWidget;
    _fields->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _fields_layout = new QVBoxLayout(_fields);
    _fields_layout->setContentsMargins(0, 0, 4, 0);
    _fields_layout->setSpacing(8);
    _fields_layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _scroll->setWidget(_fields);
    _root_layout->addWidget(_scroll, 1);

    auto* footer = new QHBoxLayout;
    _btn_confirm = new QPushButton(QStringLiteral("确认并继续"), this);
    styles::ButtonOptions bo;
    bo.padding = QStringLiteral("8px 24px");
    bo.bold = true;
    styles::style_button(_btn_confirm, QStringLiteral("primary"), bo);
    connect(_btn_confirm, &QPushButton::clicked, this, [this] { guarded("review confirm", [this] { _on_confirm(); }); });
    footer->addWidget(_btn_confirm);
    footer->addStretch();
    _root_layout->addLayout(footer);
}

void BetErrorProneReviewDialog::show_review(const QString& full_text, const ErrorProneReviewOptions& options,
                                            const bet_keywords::BetKeywordsConfig& config,
                                            const multi_segment::MultiSegmentParser* parser, QWidget* anchor) {
    _full_text = full_text;
    _options = options;
    _parser = parser;
    _keywords.clear();
    for (const QString& k : config.error_prone_keywords) {
        // Blank keywords are dropped, so the hint about keywords below depends on there being a
        // real one.
        const QString t = unicode_text::trim(k);
        if (!t.isEmpty()) _keywords << t;
    }
    _exclusion = config.error_prone_exclusion;
    _is_multi = options.is_multi_buyer_format;
    // Newlines are normalised before the split because the spans address lines by their index in
    // this list.
    _line_arr = normalize_bet_newlines(full_text).split(QLatin1Char('\n'));

    QStringList parts;
    if (_is_multi) {
        _title->setText(QStringLiteral("多段下单校对"));
        parts << QStringLiteral("请<strong>修正以下各买家分段</strong>直至解析无错误后再提交")
              << QStringLiteral("每框为<strong>整段下注正文</strong>，可直接修改");
        if (!_keywords.isEmpty())
            parts << QStringLiteral("命中易错关键字时可使用<strong>替换为空格 / 替换为= / 恢复</strong>");
        parts << QStringLiteral("修改后点「确认并继续」将写回正文并重新解析");
    } else {
        _title->setText(QStringLiteral("下单内容校对"));
        parts << QStringLiteral("以下分段请核对")
              << QStringLiteral("可在下方直接修改；无需修改可点「确认并继续」关闭并保留当前输入");
    }
    _intro->setText(QStringLiteral("⚠ ") + parts.join(QStringLiteral("；")));

    _clear_fields();
    const int n_lines = int(_line_arr.size());
    for (const ParseIssueSpan& span : options.parse_issue_segments) {
        QStringList lines;
        // Both ends are inclusive, so a span of 2 to 4 yields three lines. A negative start is
        // raised to 0 and an end past the text stops at the last line.
        for (int i = std::max(0, span.start_line); i <= span.end_line && i < n_lines; ++i) lines << _line_arr[i];
        auto* block = new _SegmentBlock(span, lines.join(QLatin1Char('\n')), _keywords, _exclusion, _is_multi, _parser,
                                        _fields);
        connect(block, &_SegmentBlock::geometry_changed, this,
                &BetErrorProneReviewDialog::_schedule_remeasure_from_edit);
        _fields_layout->addWidget(block);
        _segment_blocks << block;
    }
    // This pass measures without touching the frame, since show_centered_with_size sets the size a
    // few lines below.
    _remeasure_fields_and_dialog(false);
    _scroll->verticalScrollBar()->setValue(0);
    const int h = _resolve_dialog_height();
    QWidget* a = anchor ? anchor : app_anchor();
    _pending_center_anchor = a;
    show_centered_with_size(_DIALOG_WIDTH, h, a);
    // Runs once control is back in the event loop, when the shown panel can be measured again with
    // its real geometry.
    QTimer::singleShot(0, this, [this] { guarded("review settle", [this] { _finalize_layout_after_show(); }); });
}

void BetErrorProneReviewDialog::_clear_fields() {
    while (QLayoutItem* item = _fields_layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so the widget is hidden at once to keep old
            // blocks from showing beside new ones. takeAt hands over the layout item, which is
            // deleted separately from its widget.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    _segment_blocks.clear();
}

void BetErrorProneReviewDialog::_on_dismiss() { hide(); }

void BetErrorProneReviewDialog::hideEvent(QHideEvent* event) {
    FloatingPanel::hideEvent(event);
    // The flag covers a single hide and is used up here. Any hide that finds it unset, such as the
    // close button's, is reported as a dismissal.
    if (_resolving) {
        _resolving = false;
        return;
    }
    emit dismissed_without_change();
}

int BetErrorProneReviewDialog::_fields_inner_width() const {
    const QMargins m = _root_layout->contentsMargins();
    // With the side margins of 16 this gives 560 - 16 - 16 - 8 = 520.
    return std::max(200, _DIALOG_WIDTH - m.left() - m.right() - 8);
}

int BetErrorProneReviewDialog::_fields_content_height() const {
    QList<_SegmentBlock*> blocks;
    // Deleted blocks are filtered out first so that spacing is counted between live ones. Two
    // blocks of 100 and 150 with a spacing of 8 and no vertical margins give 258.
    for (const auto& b : _segment_blocks)
        if (b) blocks << b.data();
    if (blocks.isEmpty()) return 0;
    const QMargins m = _fields_layout->contentsMargins();
    int h = m.top() + m.bottom();
    for (int i = 0; i < blocks.size(); ++i) {
        h += blocks[i]->content_height();
        if (i + 1 < blocks.size()) h += _fields_layout->spacing();
    }
    return std::max(80, h);
}

int BetErrorProneReviewDialog::_natural_dialog_height() const {
    int intro = _intro->heightForWidth(std::max(200, _DIALOG_WIDTH - 32));
    if (intro <= 0) intro = _intro->sizeHint().height();
    // With an intro of 40 and fields of 258 the sum is 58 + 32 + 40 + 258 + 44 = 432, which is
    // within the limits and is used as it is.
    return _DIALOG_CHROME_EXTRA + _DIALOG_HEADER_ROW + intro + _fields_content_height() + _DIALOG_FOOTER_ROW;
}

int BetErrorProneReviewDialog::_resolve_dialog_height() const { return _dialog_frame_height(_natural_dialog_height()); }

void BetErrorProneReviewDialog::_remeasure_fields_and_dialog(bool resize_dialog) {
    ++_remeasure_count;
    // Width goes first because the height of wrapped text depends on it; the content height is
    // read after the blocks have taken their width.
    const int w = _fields_inner_width();
    _fields->setFixedWidth(w);
    // A refill may have deleted blocks behind a guarded pointer meanwhile.
    for (const auto& b : _segment_blocks)
        if (b) b->apply_block_width(w);
    const int h = _fields_content_height();
    _fields->setFixedHeight(h);
    if (resize_dialog) {
        const int d = _resolve_dialog_height();
        // An unchanged height skips the resize and the recentring, so the panel does not move on
        // edits that keep its size.
        if (d != height()) {
            _fixed_frame_size = std::make_pair(_DIALOG_WIDTH, d);
            _apply_frame_size();
            _center_on_anchor(_pending_center_anchor);
        }
    }
    const int vp = std::max(_scroll->viewport()->height(), 0);
    // Two pixels of overflow are tolerated: with a viewport of 300, content of 302 shows no bar
    // and 303 may show one.
    _scroll->setVerticalScrollBarPolicy(h <= vp + 2 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void BetErrorProneReviewDialog::_schedule_remeasure_from_edit() {
    // Several geometry changes before the next event loop turn share one remeasure.
    if (_remeasure_pending) return;
    _remeasure_pending = true;
    QTimer::singleShot(0, this, [this] { guarded("review remeasure", [this] { _flush_remeasure_from_edit(); }); });
}

void BetErrorProneReviewDialog::_flush_remeasure_from_edit() {
    // Lowered before the work, so a change raised during the remeasure can queue another, and an
    // exception does not block later ones.
    _remeasure_pending = false;
    if (isVisible()) _remeasure_fields_and_dialog(true);
}

void BetErrorProneReviewDialog::_finalize_layout_after_show() {
    if (!isVisible()) return;
    _remeasure_fields_and_dialog(true);
    // processEvents can run handlers that hide or even delete this dialog, so it is checked
    // through a guarded pointer before any member is used again.
    QPointer<BetErrorProneReviewDialog> self(this);
    QApplication::processEvents();
    if (!self || !self->isVisible()) return;
    _remeasure_fields_and_dialog(true);
    _fields->updateGeometry();
    _scroll->updateGeometry();
}

void BetErrorProneReviewDialog::_on_confirm() {
    if (!_options || !_parser) {
        // _resolving is still false here, so this hide is reported as a dismissal.
        hide();
        return;
    }
    // Set before the signal goes out, because a receiver may hide the panel while handling it.
    _resolving = true;
    std::vector<SegmentEdit> edits;
    for (const auto& b : _segment_blocks)
        if (b) edits.push_back(b->segment_edit());
    // Puts the edits in text order for the merge; blocks with the same start line keep their
    // display order.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const SegmentEdit& a, const SegmentEdit& b) { return a.start_line < b.start_line; });
    QString merged;
    try {
        merged = merge_edited_bet_content(_full_text, _line_arr, edits, {});
    } catch (...) {
        // A failed merge leaves the panel open with its edits, so the flag is lowered to let a
        // later close count as a dismissal. The caller's guard logs the exception.
        _resolving = false;
        throw;
    }
    emit content_resolved(merged);
    // If a receiver has already hidden the panel, no further hide event will come to clear the
    // flag, so it is cleared directly.
    if (isVisible())
        hide();
    else
        _resolving = false;
}
