/*
 * Edits a list of keywords shown as removable chips with an input line after them. _items holds
 * the list: changes go there first and the chips are then brought up to date. A compact editor
 * paints its chips on one ChipCanvas in a scroll area, while the other kind makes a _Chip widget
 * per keyword in a FlowLayout. _build_index says how many chips are placed, and is_building()
 * compares it with the number wanted. Long compact lists are placed in batches by a queue the
 * editors share, run from a zero timer on the event loop.
 */
#include "ui/widgets/keyword_chip_editor.h"

#include "app/values.h"
#include "services/reply_bounds.h"
#include "services/unicode_text.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/rules/slot_guard.h"
#include "ui/look/styles.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QHelpEvent>
#include <QSet>
#include <QScrollArea>
#include <QScrollBar>
#include <QStaticText>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetItem>
#include <algorithm>
#include <deque>
#include <exception>
#include <memory>

namespace keyword_chip_editor {

// ChipCanvas paints the same look from its own constants further down, so a colour, border or
// padding changed here has to be changed there as well, or the two kinds of editor drift apart.
const QString _CHIP_STYLE = QStringLiteral(
    "QFrame#keywordChipItem {"
    "border: 1px solid #13a125;"
    "background: #daf2e8;"
    "border-radius: 6px;"
    "}"
    "QFrame#keywordChipItem[chipReadonly=\"true\"] {"
    "border: 1px solid #9ca3af;"
    "background: #f3f4f6;"
    "}"
    "QLabel#keywordChipLabel {"
    "color: #034820;"
    "background: transparent;"
    "border: none;"
    "padding: 2px 4px;"
    "}"
    "QPushButton#keywordChipRemove {"
    "border: none;"
    "background: transparent;"
    "color: #034820;"
    "font-weight: bold;"
    "padding: 0 4px 2px 0;"
    "min-width: 18px;"
    "}"
    "QPushButton#keywordChipRemove:hover {"
    "color: #b91c1c;"
    "}");

const QString _BOX_STYLE = QStringLiteral(
    "QFrame#keywordChipBox {"
    "border: 1px solid #d1d5db;"
    "border-radius: 6px;"
    "background: #ffffff;"
    "}"
    "QScrollArea#keywordChipScroll {"
    "border: none;"
    "background: transparent;"
    "}"
    "QLineEdit#keywordChipInput {"
    "border: none;"
    "background: transparent;"
    "padding: 4px 4px;"
    "min-width: 64px;"
    "}");

QFont _ui_font() { return styles::ui_font(10); }
QFont _compact_font() { return styles::ui_font(9); }
QFont _chip_remove_font() { return styles::ui_font(10); }

QString _trim(const QString& text) { return unicode_text::trim(text); }

// Notes the vertical position of the scroll areas from the widget upwards, innermost first. A
// QTableWidget is no QScrollArea and is passed over; _restore_scroll_after_chip_change brings a
// table's row back into view by other means.
ScrollSnapshot _snapshot_ancestor_scroll(QWidget* widget) {
    ScrollSnapshot out;
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) out.emplace_back(area, area->verticalScrollBar()->value());
    return out;
}

void _restore_ancestor_scroll(const ScrollSnapshot& snaps) {
    for (const auto& [area, value] : snaps) {
        if (!area) continue;  // gone since the snapshot
        QScrollBar* bar = area->verticalScrollBar();
        // The content may have become shorter: a position of 300 against a new maximum of 180 ends
        // at 180.
        bar->setValue(std::min(value, bar->maximum()));
    }
}

// Takes the nearest table above the widget and looks for the cell widget that is the widget itself
// or one of its parents. Gives {nullptr, -1} outside a table and {table, -1} when the widget sits
// in the table but under no cell widget, so callers check both parts.
std::pair<QTableWidget*, int> _table_row_for_widget(QWidget* widget) {
    QTableWidget* table = nullptr;
    for (QWidget* w = widget; w && !table; w = w->parentWidget()) table = qobject_cast<QTableWidget*>(w);
    if (!table) return {nullptr, -1};
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c) {
            QWidget* cell = table->cellWidget(r, c);
            if (!cell) continue;
            for (QWidget* w = widget; w; w = w->parentWidget())
                if (w == cell) return {table, r};
        }
    return {table, -1};
}

// The scroll areas go back first, then the table is asked for the editor's row. EnsureVisible
// moves the table just when the row is out of view, so a row that can still be seen does not jump.
void _restore_scroll_after_chip_change(QWidget* widget, const ScrollSnapshot& snaps) {
    _restore_ancestor_scroll(snaps);
    if (!widget) return;
    const auto [table, row] = _table_row_for_widget(widget);
    if (table && row >= 0) table->scrollTo(table->model()->index(row, 0), QAbstractItemView::EnsureVisible);
}

namespace {

// With preserve_spaces a text of two blanks is a keyword; without it the text is trimmed and
// dropped when nothing remains.
void keep(QStringList& out, const QString& text, bool preserve_spaces) {
    if (preserve_spaces) {
        if (!text.isEmpty()) out.append(text);
        return;
    }
    const QString t = _trim(text);
    if (!t.isEmpty()) out.append(t);
}

QString scalar_text(const Json& v) {
    if (v.is_string()) return values::q(v.get<std::string>());
    return values::qtext_form(v);
}

// Appends the keywords of a value in reading order, going down into nested lists. A map standing
// in a list gives its values, but a map that is itself a value of a map is kept as one text. So
// ["a", ["b", null], {"x": "c", "y": {"z": 1}}] gives a, b, c and the text form of {"z": 1}. Nulls
// give nothing, and a lone scalar gives one keyword.
void walk(QStringList& out, const Json& v, bool preserve_spaces) {
    if (v.is_null()) return;
    if (!v.is_array() && !v.is_object()) {
        keep(out, scalar_text(v), preserve_spaces);
        return;
    }
    const auto take_element = [&](const Json& e, bool from_map) {
        if (e.is_null()) return;
        if (e.is_array()) {
            walk(out, e, preserve_spaces);
        } else if (e.is_object() && !from_map) {
            walk(out, e, preserve_spaces);
        } else {
            keep(out, scalar_text(e), preserve_spaces);  // a map inside a map: its text form
        }
    };
    if (v.is_array()) {
        for (const Json& e : v) take_element(e, false);
    } else {
        for (const auto& [key, e] : v.items()) take_element(e, true);
    }
}

}  // namespace

QStringList _flatten_keywords(const Json& items, bool preserve_spaces) {
    QStringList out;
    walk(out, items, preserve_spaces);
    return out;
}

// ---- chip flow layout -------------------------------------------------------

FlowLayout::FlowLayout(QWidget* parent, int margin, int h_spacing, int v_spacing)
    : ItemListLayout(parent, margin, h_spacing, v_spacing) {}

// addChildWidget makes the widget a child of the layout's host. The chips are created without a
// parent, so without this step they would not appear inside the host.
void FlowLayout::addWidget(QWidget* widget) {
    addChildWidget(widget);
    addItem(new QWidgetItem(widget));
}

int FlowLayout::heightForWidth(int width) const {
    return _do_layout(QRect(0, 0, std::max(width, 60), 0), true);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

// Places the items from left to right and returns the height used, margins included; with
// test_only it just measures. Example: width 100, margins 4, spacings 6 and chips of 40 by 20. The
// first two start at x 4 and 50; a third would reach 136, past the right edge at 95, so it starts
// a row at y 30 and the result is 30 + 20 + 4 = 54. The row_h > 0 test keeps an item wider than
// the row from leaving an empty row before it.
int FlowLayout::_do_layout(const QRect& rect, bool test_only) const {
    const QMargins m = contentsMargins();
    const QRect eff = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = eff.x();
    int y = eff.y();
    int row_h = 0;
    for (QLayoutItem* item : _items) {
        if (!item->widget()) continue;
        const QSize hint = item->sizeHint();
        int next_x = x + hint.width() + _h_spacing;
        if (next_x - _h_spacing > eff.right() && row_h > 0) {
            x = eff.x();
            y = y + row_h + _v_spacing;
            next_x = x + hint.width() + _h_spacing;
            row_h = 0;
        }
        if (!test_only) item->setGeometry(QRect(QPoint(x, y), hint));
        x = next_x;
        row_h = std::max(row_h, hint.height());
    }
    return y + row_h - rect.y() + m.bottom();
}

// ---- compact chips, painted ---------------------------------------------------

namespace {

// The chip's parts as `_Chip` lays them out under `_CHIP_STYLE`: a 1 px
// border, 4 px (compact) inside on the left and 2 px on the other sides, the
// text's label (the text 7 px into it), then 2 px and the 22 px "×".
constexpr int kBorder = 1;
constexpr int kLeft = 4;
constexpr int kInner = 2;
constexpr int kCrossWidth = 22;
constexpr int kTextLeft = 7;  // where the text starts in its label
constexpr int kLabelExtra = 14;  // the text's bounds to the width of its label
const QColor kBorderColour(0x13, 0xa1, 0x25), kFill(0xda, 0xf2, 0xe8);
const QColor kReadonlyBorder(0x9c, 0xa3, 0xaf), kReadonlyFill(0xf3, 0xf4, 0xf6);
const QColor kTextColour(0x03, 0x48, 0x20), kCrossHover(0xb9, 0x1c, 0x1c);

}  // namespace

ChipCanvas::ChipCanvas(std::function<int()> row_width, std::function<void(int)> on_remove)
    : _row_width(std::move(row_width)), _on_remove(std::move(on_remove)) {
    // Without tracking, move events come just while a button is held, and the × would not change
    // colour under a resting mouse.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    _text_font = _compact_font();
    _cross_font = _chip_remove_font();
    _cross_font.setBold(true);
    const int label_h = QFontMetrics(_text_font).height() + 5;
    const int cross_h = QFontMetrics(_cross_font).height() + 2;
    // One height serves the chips of the canvas, with or without the ×. Font heights of 15 and 17
    // give 20 for the label and 19 for the ×, so the chip is 6 + 20 = 26 px high.
    _chip_height = 2 * (kBorder + kInner) + std::max(label_h, cross_h);
}

int ChipCanvas::label_width(const QString& text) const {
    // As a label measures its text: the bounds, which may pass the advance.
    return QFontMetrics(_text_font).boundingRect(QRect(0, 0, 4000, 400), Qt::AlignLeft | Qt::AlignVCenter, text).width() +
           kLabelExtra;
}

// A label of 54 px makes a chip of 2 + 4 + 54 + 2 = 62 px when read-only, and of 86 px with the 2
// px gap and the 22 px × added.
int ChipCanvas::chip_width(int label) const {
    return 2 * kBorder + kLeft + label + kInner + (_readonly ? 0 : kInner + kCrossWidth);
}

// The tail and the read-only state stay as they are; the editor takes the input row out by itself
// when it resets.
void ChipCanvas::clear() {
    _chips.clear();
    _rest = 0;
    _rows_valid = false;
    _hover = _pressed = -1;
    unsetCursor();
}

// Measures the chip once, when it comes in. A keyword that is too long is painted cut and kept
// entire in `whole`; for others `whole` stays empty, which event() reads as "no tip". The chip has
// no position until relayout() runs, so a caller appends its batch first and then lays out once.
void ChipCanvas::append(const QString& text) {
    Chip c;
    if (reply_bounds::longer_than(text)) {
        c.text = reply_bounds::cut_text(text);
        c.whole = text;
    } else {
        c.text = text;
    }
    c.label = label_width(c.text);
    c.width = chip_width(c.label);
    _chips.push_back(std::move(c));
    _rows_valid = false;
}

void ChipCanvas::remove_at(int index) {
    if (index < 0 || index >= count()) return;
    _chips.erase(_chips.begin() + index);
    _rows_valid = false;
    // The chips behind the removed one have moved down by one index, so a remembered hover or
    // press would point at the wrong chip.
    _hover = _pressed = -1;
    unsetCursor();
}

void ChipCanvas::set_rest(std::size_t rest) {
    if (rest == _rest) return;
    _rest = rest;
    _rows_valid = false;
}

QRect ChipCanvas::rest_rect() const { return _rest ? _rest_rect : QRect(); }

// The × takes part in the chip's width, so the widths are worked out again from the label widths
// already measured. New positions wait for the next relayout().
void ChipCanvas::set_readonly(bool readonly) {
    _readonly = readonly;
    for (Chip& c : _chips) c.width = chip_width(c.label);
    _rows_valid = false;
}

void ChipCanvas::set_tail(QWidget* tail, bool placed) {
    _tail = tail;
    _tail_placed = placed && tail;
    _rows_valid = false;
}

// Breaks the chips into rows and keeps the result until something marks it invalid or the row
// width changes. A chip is charged its width plus 6: at a row width of 200, three chips of 90
// count 96, 192 and 288, so the third starts a new row. A chip wider than the row gets a row to
// itself. The line counting the rest and the tail follow as rows without chips, where first equals
// end; `rest` tells the two apart.
void ChipCanvas::measure_rows() {
    const int width = _row_width ? _row_width() : this->width() - 6;
    if (_rows_valid && width == _rows_width) return;
    _rows_width = width;
    _rows_valid = true;
    _rows.clear();
    int used = 0;
    for (int i = 0; i < count(); ++i) {
        const int charged = _chips[i].width + 6;
        if (_rows.empty() || (used + charged > width && used > 0)) {
            _rows.push_back(Row{i, i, _chip_height});
            used = 0;
        }
        _rows.back().end = i + 1;
        _chips[i].row = static_cast<int>(_rows.size()) - 1;
        used += charged;
    }
    if (_rest > 0) _rows.push_back(Row{count(), count(), _chip_height, true});
    if (_tail_placed && !_tail->isHidden()) _rows.push_back(Row{count(), count(), _tail->sizeHint().height()});
}

// 3 px above and below and 4 px between rows: three rows of 26 need 6 + 78 + 8 = 92 px. The
// const_cast is there because asking for the height may have to refill the cached rows.
int ChipCanvas::content_height() const {
    auto* self = const_cast<ChipCanvas*>(this);
    self->measure_rows();
    const int n = static_cast<int>(_rows.size());
    int h = 3 + 3;
    for (const Row& r : _rows) h += r.height;
    if (n > 1) h += 4 * (n - 1);
    return h;
}

void ChipCanvas::place() {
    measure_rows();
    const int n = static_cast<int>(_rows.size());
    // Spare height goes to the rows alike, as a box of rows shares it.
    const int extra = std::max(0, height() - content_height());
    int y = 3;
    for (int k = 0; k < n; ++k) {
        const Row& r = _rows[k];
        // The remainder goes to the upper rows, a pixel each: 5 spare px over three rows add 2, 2
        // and 1, so the rows fill the height exactly.
        const int h = r.height + (n ? extra / n + (k < extra % n ? 1 : 0) : 0);
        if (r.rest) {
            _rest_rect = QRect(3 + kLeft, y + (h - _chip_height) / 2, std::max(0, width() - 6 - kLeft), _chip_height);
        } else if (r.first == r.end && _tail_placed) {
            // A row of chips holds at least one, and the rest line was taken above, so an empty
            // range here can be nothing but the tail.
            _tail->setGeometry(QRect(3, y, std::max(0, width() - 3 - 14), h));
        } else {
            int x = 3;
            for (int i = r.first; i < r.end; ++i) {
                _chips[i].at = QPoint(x, y + (h - _chip_height) / 2);
                x += _chips[i].width + 5;
            }
        }
        y += h + 4;
    }
    update();
}

void ChipCanvas::relayout() {
    _rows_valid = false;
    // place() works with the height the canvas has now. updateGeometry() then tells the
    // surrounding layout that the hint has changed, and a resize that follows places the rows
    // again.
    place();
    updateGeometry();
}

QRect ChipCanvas::chip_rect(int index) const { return QRect(_chips.at(index).at, QSize(_chips.at(index).width, _chip_height)); }

// The ×'s area, 22 px wide, inside the border and the inner space. A chip from x 3 with a width of
// 86 ends at 88, as QRect::right() is the last pixel inside; the × then covers 64 to 85, with 86
// and 87 as inner space and 88 as border. Empty when read-only.
QRect ChipCanvas::cross_rect(int index) const {
    if (_readonly) return {};
    const QRect chip = chip_rect(index);
    const int h = QFontMetrics(_cross_font).height() + 2;
    return QRect(chip.right() - kBorder - kInner - kCrossWidth + 1, chip.top() + (_chip_height - h) / 2, kCrossWidth, h);
}

// The width offered is left aside: the rows are broken at the canvas's own row width, and the
// height has to match those rows.
int ChipCanvas::heightForWidth(int) const { return content_height(); }

QSize ChipCanvas::sizeHint() const { return QSize(std::max(0, _rows_width) + 17, content_height()); }

QSize ChipCanvas::minimumSizeHint() const { return QSize(17, content_height()); }

void ChipCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

namespace {

// Lays the text out ahead for this font and an untransformed painter. The painter must have the
// same font set when it draws, or Qt lays the text out again; size() too is then the size in this
// font.
std::shared_ptr<QStaticText> shaped_text(const QString& text, const QFont& font) {
    auto st = std::make_shared<QStaticText>(text);
    st->setTextFormat(Qt::PlainText);
    st->prepare(QTransform(), font);
    return st;
}

}  // namespace

void ChipCanvas::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QFontMetricsF text_metrics(_text_font);
    const double text_line_height = text_metrics.ascent() + text_metrics.descent();
    const QRect dirty = event->rect();
    for (int i = 0; i < count(); ++i) {
        const QRect chip = chip_rect(i);
        if (!chip.intersects(dirty)) continue;
        p.setPen(QPen(_readonly ? kReadonlyBorder : kBorderColour, 1));
        p.setBrush(_readonly ? kReadonlyFill : kFill);
        // Half a pixel inwards, the 1 px antialiased pen covers whole pixels instead of smearing
        // over two.
        p.drawRoundedRect(QRectF(chip).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        const QRect label(chip.left() + kBorder + kLeft + kTextLeft, chip.top() + kBorder + kInner,
                          _chips[i].label - kTextLeft, _chip_height - 2 * (kBorder + kInner));
        // Where a single line drawn left and vertically centred stands; the
        // shaped text is kept, as every turn of a filling table repaints it.
        if (!_chips[i].shaped) _chips[i].shaped = shaped_text(_chips[i].text, _text_font);
        p.setFont(_text_font);
        p.setPen(kTextColour);
        p.drawStaticText(QPointF(label.left(), label.top() + (label.height() - text_line_height) / 2.0), *_chips[i].shaped);
        if (_readonly) continue;
        if (!_cross_text) _cross_text = shaped_text(QStringLiteral("×"), _cross_font);
        // Takes off the 4 px right and 2 px bottom padding that the style sheet gives the ×
        // button, so the painted × sits where the button's would.
        const QRectF cross = QRectF(cross_rect(i).adjusted(0, 0, -4, -2));
        const QSizeF cross_size = _cross_text->size();
        p.setFont(_cross_font);
        p.setPen(i == _hover ? kCrossHover : kTextColour);
        p.drawStaticText(QPointF(cross.left() + (cross.width() - cross_size.width()) / 2.0,
                                 cross.top() + (cross.height() - cross_size.height()) / 2.0),
                         *_cross_text);
    }
    if (_rest > 0 && _rest_rect.intersects(dirty)) {
        p.setFont(_text_font);
        p.setPen(QColor(0x6b, 0x72, 0x80));
        p.drawText(_rest_rect, Qt::AlignLeft | Qt::AlignVCenter, reply_bounds::rest_text(_rest));
    }
}

bool ChipCanvas::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    // A cut chip shows its whole keyword, as typed.
    auto* help = static_cast<QHelpEvent*>(event);
    for (int i = 0; i < count(); ++i) {
        if (!chip_rect(i).contains(help->pos())) continue;
        if (_chips[i].whole.isEmpty()) break;
        plain_tool_tip::show(help->globalPos(), plain_tool_tip::tip_for(_chips[i].whole), this, chip_rect(i));
        return true;
    }
    QToolTip::hideText();
    // Although true is returned, an ignored tooltip event goes on to the parent widgets, which may
    // have a tip of their own.
    event->ignore();
    return true;
}

void ChipCanvas::hideEvent(QHideEvent* event) {
    // Out of view (a table hides the cells of rows it does not show): the
    // shaped texts go; the next paint lays them out again.
    for (Chip& c : _chips) c.shaped.reset();
    QWidget::hideEvent(event);
}

int ChipCanvas::chip_at_cross(const QPoint& pos) const {
    if (_readonly) return -1;
    for (int i = 0; i < count(); ++i)
        if (cross_rect(i).contains(pos)) return i;
    return -1;
}

void ChipCanvas::set_hover(int index) {
    if (index == _hover) return;
    // Repaints the chip being left and the one entered, not the whole canvas.
    if (_hover >= 0 && _hover < count()) update(chip_rect(_hover));
    _hover = index;
    if (_hover >= 0) {
        update(chip_rect(_hover));
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

void ChipCanvas::mouseMoveEvent(QMouseEvent* event) {
    set_hover(chip_at_cross(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void ChipCanvas::mousePressEvent(QMouseEvent* event) {
    // A press that misses the crosses goes to QWidget, which leaves it to the parent, so clicking
    // a chip's text still reaches what lies around the editor.
    _pressed = event->button() == Qt::LeftButton ? chip_at_cross(event->position().toPoint()) : -1;
    if (_pressed < 0) QWidget::mousePressEvent(event);
}

void ChipCanvas::mouseReleaseEvent(QMouseEvent* event) {
    // Forgotten before the callback, which removes the chip and shifts the indexes. A click counts
    // when press and release fall on the same ×: pressed on chip 2 and released on chip 3 removes
    // nothing.
    const int pressed = std::exchange(_pressed, -1);
    if (pressed < 0 || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (chip_at_cross(event->position().toPoint()) == pressed && _on_remove) _on_remove(pressed);
}

void ChipCanvas::leaveEvent(QEvent* event) {
    set_hover(-1);
    QWidget::leaveEvent(event);
}

// ---- chip -------------------------------------------------------------------

_Chip::_Chip(const QString& text, bool compact, std::function<void()> on_remove, bool readonly, QWidget* parent)
    : QFrame(parent), _on_remove(std::move(on_remove)) {
    setObjectName(QStringLiteral("keywordChipItem"));
    // The style sheet's property selector is matched when the widget is first styled and not again
    // when the property changes. A switch of the read-only state therefore makes new chips.
    if (readonly) setProperty("chipReadonly", QStringLiteral("true"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(compact ? 4 : 6, 2, 2, 2);
    layout->setSpacing(2);
    _label = new QLabel(text, this);
    // A keyword is the operator's text: a tag in it stays a tag.
    _label->setTextFormat(Qt::PlainText);
    _label->setObjectName(QStringLiteral("keywordChipLabel"));
    _label->setFont(compact ? _compact_font() : _ui_font());
    layout->addWidget(_label);
    if (!readonly) {
        _remove_btn = new QPushButton(QStringLiteral("×"), this);
        _remove_btn->setObjectName(QStringLiteral("keywordChipRemove"));
        _remove_btn->setFont(_chip_remove_font());
        _remove_btn->setCursor(Qt::PointingHandCursor);
        _remove_btn->setFlat(true);
        connect(_remove_btn, &QPushButton::clicked, this, [this] {
            if (_on_remove) _on_remove();
        });
        layout->addWidget(_remove_btn);
    }
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

}  // namespace keyword_chip_editor

// ---- editor -------------------------------------------------------------------

using namespace keyword_chip_editor;

namespace {

// Restores a flag on every way out of a scope.
struct FlagGuard {
    bool& flag;
    bool saved;
    FlagGuard(bool& f, bool value) : flag(f), saved(f) { flag = value; }
    ~FlagGuard() { flag = false; }
};

// Holds back painting while chips are replaced. Turning updates on again asks for a repaint, so
// the in-between states are not seen.
struct UpdatesGuard {
    QWidget* w;
    explicit UpdatesGuard(QWidget* widget) : w(widget) { w->setUpdatesEnabled(false); }
    ~UpdatesGuard() { w->setUpdatesEnabled(true); }
};

// The builds of every editor in one queue: a turn gives each waiting editor
// at most one step, in order, and ends once the steps used the turn's
// budget, so a table of many editors never runs all their steps in one turn.
class ChipBuildQueue : public QObject {
public:
    // The queue is a child of the application object and goes with it; the QPointer is then null,
    // and a later call makes a new queue instead of using a dead one.
    static ChipBuildQueue* instance() {
        static QPointer<ChipBuildQueue> queue;
        if (!queue) queue = new ChipBuildQueue(QCoreApplication::instance());
        return queue;
    }
    void add(KeywordChipEditor* editor) {
        _waiting.emplace_back(editor);
        if (!_timer.isActive()) _timer.start(0);
    }

private:
    explicit ChipBuildQueue(QObject* parent) : QObject(parent) {
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, [this] { run(); });
    }
    void run() {
        QElapsedTimer clock;
        clock.start();
        // `left` is fixed at the start, so an editor put back at the end waits for the next turn.
        // With A, B and C waiting and A needing two steps, this turn runs A, B, C and the next one
        // A.
        for (std::size_t left = _waiting.size(); left > 0 && !_waiting.empty(); --left) {
            QPointer<KeywordChipEditor> editor = _waiting.front();
            _waiting.pop_front();
            if (!editor) continue;
            bool more = false;
            slot_guard::run("keyword chips", "build step", [&] { more = editor->_step(); });
            // A step that threw leaves the editor out of the queue: free for the next build.
            if (!more && editor) editor->_build_queued = false;
            // The step may have called an on_ready that deleted the editor, so the QPointer is
            // asked again.
            if (more && editor) _waiting.push_back(editor);
            // Looked at after a step, not before, so a turn makes progress even when a single step
            // exceeds the budget.
            if (clock.elapsed() >= _TURN_BUDGET_MS) break;
        }
        if (!_waiting.empty()) _timer.start(0);
    }

    std::deque<QPointer<KeywordChipEditor>> _waiting;
    QTimer _timer;
};

}  // namespace

KeywordChipEditor::KeywordChipEditor(QWidget* parent, const Options& options)
    : QWidget(parent), _compact(options.compact), _preserve_spaces(options.preserve_spaces) {
    setFont(_ui_font());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    _box = new QFrame(this);
    _box->setObjectName(QStringLiteral("keywordChipBox"));
    _box->setStyleSheet(_BOX_STYLE);

    _input = new QLineEdit();
    _input->setObjectName(QStringLiteral("keywordChipInput"));
    _input->setFont(_ui_font());
    _input->setPlaceholderText(options.placeholder);

    _input_inline = new QWidget();
    auto* inline_layout = new QHBoxLayout(_input_inline);
    inline_layout->setContentsMargins(0, 0, 0, 0);
    inline_layout->setSpacing(6);
    inline_layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _input->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    inline_layout->addWidget(_input, 0);

    _dup_hint = new QLabel(QString());
    _dup_hint->setTextFormat(Qt::PlainText);
    _dup_hint->setFont(_compact_font());
    _dup_hint->setStyleSheet(QStringLiteral("color: #dc2626;"));
    _dup_hint->hide();
    _dup_hint->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    inline_layout->addWidget(_dup_hint, 0);

    _input_row = new QWidget();
    auto* row_layout = new QHBoxLayout(_input_row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(0);
    row_layout->addWidget(_input_inline, 0);
    row_layout->addStretch(1);

    connect(_input, &QLineEdit::returnPressed, this, &KeywordChipEditor::_on_enter);
    connect(_input, &QLineEdit::textChanged, this, &KeywordChipEditor::_on_input_text_changed);
    _sync_input_width();

    auto* box_layout = new QVBoxLayout(_box);
    box_layout->setContentsMargins(0, 0, 0, 0);

    if (_compact) {
        _scroll = new QScrollArea(_box);
        _scroll->setObjectName(QStringLiteral("keywordChipScroll"));
        _scroll->setWidgetResizable(true);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _scroll->setFixedHeight(COMPACT_BOX_HEIGHT);
        // The rows are broken at the width the editor last settled on. Until there is one, the
        // width is measured on the spot.
        _compact_body = new ChipCanvas(
            [this] { return _compact_layout_width > 0 ? _compact_layout_width : _compact_row_width(); },
            [this](int index) { _remove_at(index); });
        _scroll->setWidget(_compact_body);
        // Its width decides the rows; it may take its size after the
        // editor's own resize (a cell shown again lays out top-down).
        _scroll->installEventFilter(this);
        box_layout->addWidget(_scroll);
        // Out of any layout until the first build; kept hidden so that it
        // does not stand over the rows meanwhile.
        _input_row->setParent(_compact_body);
        _input_row->hide();
        _compact_body->set_tail(_input_row, false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        _box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(COMPACT_BOX_HEIGHT + 2);
    } else {
        _flow_host = new QWidget(_box);
        // One sheet for all chips of the editor: a chip parses none of its own.
        _flow_host->setStyleSheet(_CHIP_STYLE);
        _flow = new keyword_chip_editor::FlowLayout(_flow_host, 4);
        _flow->addWidget(_input_row);
        box_layout->addWidget(_flow_host);
        // A min_height of 0 counts as not given and leaves the 120.
        setMinimumHeight(options.min_height && *options.min_height != 0 ? *options.min_height : 120);
    }
    root->addWidget(_box, 1);
}

// ---- input ------------------------------------------------------------------

int KeywordChipEditor::_effective_width() const {
    // Tries the widths from the innermost widget outwards and takes the first above 20 px, since
    // widgets not laid out yet may report sizes that mean nothing. Under a parent 100 px wide the
    // result is 120, not 84; with no usable width at all the default serves.
    if (_compact && _scroll && _scroll->viewport()->width() > 20) return _scroll->viewport()->width() - 6;
    if (_box && _box->width() > 20) return _box->width() - 6;
    if (width() > 20) return width() - 6;
    if (QWidget* p = parentWidget(); p && p->width() > 20) return std::max(p->width() - 16, 120);
    return _DEFAULT_LAYOUT_WIDTH;
}

void KeywordChipEditor::_notify_changed() {
    if (!_suppress_changed) emit changed();
}

// Makes the input as wide as its text, or as its placeholder when empty, within 52 and 180 px: a
// text of 10 px gives 42 and so 52, one of 200 px gives 232 and so 180.
void KeywordChipEditor::_sync_input_width() {
    QString text = _input->text();
    if (text.isEmpty()) text = _input->placeholderText();
    if (text.isEmpty()) text = QStringLiteral(" ");
    const int w = QFontMetrics(_input->font()).horizontalAdvance(text) + 32;
    _input->setFixedWidth(std::clamp(w, 52, 180));
}

std::optional<QString> KeywordChipEditor::_normalize_input(const QString& raw) const {
    if (_preserve_spaces) {
        if (raw.isEmpty()) return std::nullopt;
        return raw;
    }
    const QString t = _trim(raw);
    if (t.isEmpty()) return std::nullopt;
    return t;
}

namespace {
// Without preserve_spaces both sides are trimmed, because set_flat_keywords takes its list as it
// comes and an entry may still carry blanks. Case counts: "A" and "a" are two keywords.
bool contains_keyword(const QStringList& list, const QString& val, bool preserve_spaces) {
    if (preserve_spaces) return list.contains(val);
    const QString v = _trim(val);
    return std::any_of(list.begin(), list.end(), [&](const QString& k) { return _trim(k) == v; });
}
}  // namespace

bool KeywordChipEditor::_in_reserved(const QString& val) const {
    return contains_keyword(_reserved, val, _preserve_spaces);
}

bool KeywordChipEditor::_in_items(const QString& val) const { return contains_keyword(_items, val, _preserve_spaces); }

bool KeywordChipEditor::_keyword_exists(const QString& val) const { return _in_reserved(val) || _in_items(val); }

void KeywordChipEditor::_show_duplicate_hint(const QString& message) {
    _dup_hint->setText(message);
    _dup_hint->show();
    _sync_input_width();
    _input->setStyleSheet(QStringLiteral("color: #dc2626;"));
    emit duplicate_rejected(message);
    if (!_dup_hide_timer) {
        _dup_hide_timer = new QTimer(this);
        _dup_hide_timer->setSingleShot(true);
        connect(_dup_hide_timer, &QTimer::timeout, this, &KeywordChipEditor::_hide_duplicate_hint);
    }
    // A second rejection while the hint stands starts the time afresh, so the new message gets its
    // full span.
    _dup_hide_timer->stop();
    _dup_hide_timer->start(_dup_hide_ms);
}

void KeywordChipEditor::_hide_duplicate_hint() {
    if (_dup_hint) {
        _dup_hint->hide();
        _dup_hint->clear();
    }
    _input->setStyleSheet(QString());
}

void KeywordChipEditor::_on_input_text_changed(const QString&) {
    _sync_input_width();
    if (_dup_hint && !_dup_hint->isHidden()) {
        if (_dup_hide_timer) _dup_hide_timer->stop();
        _hide_duplicate_hint();
    }
}

// Adds the typed keyword and returns true just when it was added. A rejected text stays in the
// input to be corrected, and a match in the reserved list is reported first. The keyword must be
// in _items before _chip_appended(), which reads it from the end of the list; changed comes last,
// when list and chips agree.
bool KeywordChipEditor::_flush_input() {
    if (_readonly) return false;
    const std::optional<QString> val = _normalize_input(_input->text());
    if (!val) return false;
    if (_in_reserved(*val)) {
        _show_duplicate_hint(QStringLiteral("与默认关键字重复"));
        return false;
    }
    if (_in_items(*val)) {
        _show_duplicate_hint(QStringLiteral("该关键字已存在"));
        return false;
    }
    _hide_duplicate_hint();
    _items.append(*val);
    _input->clear();
    _chip_appended();
    _notify_changed();
    return true;
}

void KeywordChipEditor::_on_enter() { _flush_input(); }

// The quiet counterpart of _flush_input(): a duplicate is dropped without a hint, the input is
// emptied either way, and no change is announced, since the caller is about to read the list
// anyway.
void KeywordChipEditor::_flush_input_for_collect() {
    const std::optional<QString> val = _normalize_input(_input->text());
    if (!val) return;
    const bool add = !_keyword_exists(*val);
    if (add) _items.append(*val);
    _input->clear();
    if (add) _chip_appended();
}

// Keeps the first of equal texts, in order: " a", "a", "b" becomes a, b, while with
// preserve_spaces the three stay.
QStringList KeywordChipEditor::reserved_of(const Json& items, bool preserve_spaces) {
    QStringList out;
    QSet<QString> seen;
    for (QString t : _flatten_keywords(items, preserve_spaces)) {
        if (!preserve_spaces) t = _trim(t);
        if (t.isEmpty() || seen.contains(t)) continue;
        seen.insert(t);
        out.append(t);
    }
    return out;
}

// New input is checked against this list; a keyword already in _items stays there even if it is
// reserved from now on.
void KeywordChipEditor::set_reserved_keywords(const Json& items) { _reserved = reserved_of(items, _preserve_spaces); }

void KeywordChipEditor::set_reserved_list(QStringList reserved) { _reserved = std::move(reserved); }

void KeywordChipEditor::set_reserved_keywords(const QStringList& items) {
    Json list = Json::array();
    for (const QString& s : items) list.push_back(s.toStdString());
    set_reserved_keywords(list);
}

void KeywordChipEditor::set_readonly(bool readonly) {
    // The chips are built again because a read-only chip has no × and is narrower. This drops a
    // batch build still under way, together with its on_ready.
    _readonly = readonly;
    _input_row->setVisible(!readonly);
    if (_compact)
        _rebuild_compact_rows();
    else
        _rebuild_chips();
}

// ---- chip building ------------------------------------------------------------

void KeywordChipEditor::_cancel_incremental_build() {
    // Forgets the pending on_ready without calling it. The editor may still be waiting in the
    // queue; _step() then finds out for itself whether there is anything left to place.
    ++_build_generation;
    _build_index = 0;
    _build_ready_cb = nullptr;
}

void KeywordChipEditor::_clear_chip_widgets() {
    // Deferred: a removal runs inside the click of the chip being released.
    // Hidden, not unparented: unparenting walks the window's focus chain for
    // every chip, which a table of many editors pays for thousands of times.
    for (_Chip* chip : _chip_widgets) {
        chip->hide();
        chip->deleteLater();
    }
    _chip_widgets.clear();
}

void KeywordChipEditor::_detach_input_row() {
    if (!_compact_body || !_input_row) return;
    _compact_body->set_tail(_input_row, false);
    _input_row->hide();
}

void KeywordChipEditor::_reset_compact_shell() {
    // Leaves the canvas without chips and _build_index at 0, so is_building() holds as long as
    // there are keywords to show. The caller then has to place chips or schedule a build, and
    // finish the shell to bring the input row back.
    if (!_compact_body || !_input_row) return;
    _cancel_incremental_build();
    _compact_body->clear();
    _detach_input_row();
    _compact_layout_width = _compact_row_width();
}

// Measures the scroll area, not its viewport, which narrows when the scroll bar appears. Rows
// broken by the viewport could make the bar come and go in turn.
int KeywordChipEditor::_compact_row_width() const {
    if (_scroll && _scroll->width() > 20) return _scroll->width() - 6;
    return _effective_width();
}

void KeywordChipEditor::_place_compact_chip(const QString& text) {
    if (_compact_body) _compact_body->append(text);
}

// A compact editor stops at _CHIPS_SHOWN chips. The keywords beyond stay in _items, are counted on
// the rest line and are still returned by get_keywords().
int KeywordChipEditor::_shown_target() const {
    const int n = static_cast<int>(_items.size());
    return _compact ? std::min(n, _CHIPS_SHOWN) : n;
}

void KeywordChipEditor::_finish_compact_shell() {
    if (!_compact_body || !_input_row) return;
    // With 5 keywords and 3 chips placed the rest line counts 2. The cast needs a canvas that
    // holds no more chips than there are keywords.
    _compact_body->set_rest(static_cast<std::size_t>(_items.size() - _compact_body->count()));
    _compact_body->set_tail(_input_row, true);
    // Before relayout(): measure_rows() gives a hidden tail no row.
    _input_row->setVisible(!_readonly);
    _compact_body->setMinimumWidth(_compact_layout_width ? _compact_layout_width : _compact_row_width());
    _compact_body->relayout();
    _layout_dirty = false;
}

void KeywordChipEditor::_rebuild_compact_rows() {
    if (!_compact_body || !_input_row) return;
    _reset_compact_shell();
    // Before the chips go in, as append() works out their widths with or without the ×.
    _compact_body->set_readonly(_readonly);
    const int shown = _shown_target();
    for (int i = 0; i < shown; ++i) _place_compact_chip(_items.at(i));
    _build_index = shown;
    _finish_compact_shell();
}

void KeywordChipEditor::_schedule_incremental_build(std::function<void()> on_ready) {
    // Replaces an earlier on_ready, which is then not called.
    _build_ready_cb = std::move(on_ready);
    if (_build_queued) return;  // its place in the queue serves the new build
    _build_queued = true;
    ChipBuildQueue::instance()->add(this);
}

// Places one batch and returns whether another step is wanted. With a batch of 20 and 50 chips to
// show, the steps place 20, 20 and 10, and the last one finishes the shell. The opening test
// catches an editor whose list was completed in some other way while it waited: no chips are
// missing, or _layout_dirty has been cleared.
bool KeywordChipEditor::_step() {
    const int n = _shown_target();
    if (!_compact || _build_index >= n || !_layout_dirty) {
        _build_queued = false;
        return false;
    }
    const int start = _build_index;
    const int end = std::min(start + _CHIP_BUILD_BATCH, n);
    for (int i = start; i < end; ++i) _place_compact_chip(_items.at(i));
    _build_index = end;
    // Laid out after each batch, so the chips appear as they come; the input row joins them at the
    // end.
    _compact_body->relayout();
    if (_step_observer) _step_observer(end - start);
    if (_build_index < n) return true;
    _build_queued = false;  // before the callback: it may start another build
    _finish_compact_shell();
    // Taken out of the member before the call: the callback may set another list with its own
    // on_ready, which clearing the member afterwards would lose.
    std::function<void()> cb = std::move(_build_ready_cb);
    _build_ready_cb = nullptr;
    if (cb) cb();
    return false;
}

void KeywordChipEditor::_rebuild_flow() {
    // Deleting a layout item leaves its widget alive, so the input row survives the emptying and
    // is added again behind the last chip. The old chips are not deleted here either;
    // _clear_chip_widgets() has to run first.
    if (!_flow || !_flow_host) return;
    while (_flow->count() != 0) delete _flow->takeAt(0);
    for (int i = 0; i < _items.size(); ++i) {
        // The index is fixed when the chip is made. It stays right because adding or removing a
        // keyword here makes the whole row of chips anew.
        auto* chip = new _Chip(_items.at(i), false, [this, i] { _remove_at(i); }, _readonly);
        _chip_widgets.append(chip);
        _flow->addWidget(chip);
    }
    _build_index = static_cast<int>(_items.size());
    _flow->addWidget(_input_row);
    // Sized by hand, so that the chips have their places at once and do not wait for the event
    // loop to run the layout.
    const int w = _effective_width();
    const int h = std::max(_flow->heightForWidth(w), 32);
    _flow_host->setMinimumWidth(w);
    _flow_host->setMinimumHeight(h);
    _flow->setGeometry(QRect(0, 0, w, h));
}

void KeywordChipEditor::_rebuild_chips() {
    _cancel_incremental_build();
    if (_compact) {
        _rebuild_compact_rows();
    } else {
        _clear_chip_widgets();
        _rebuild_flow();
    }
}

void KeywordChipEditor::_chip_appended() {
    // A compact editor standing whole takes one chip more (or counts one
    // more beyond the chips it shows); anything else builds again.
    const int at = static_cast<int>(_items.size()) - 1;
    if (!_compact || is_building() || _build_index != std::min(at, _CHIPS_SHOWN)) {
        _rebuild_chips();
        return;
    }
    if (at < _CHIPS_SHOWN) {
        _place_compact_chip(_items.last());
        _build_index = at + 1;
    }
    _finish_compact_shell();
}

void KeywordChipEditor::_remove_at(int index) {
    if (_readonly || index < 0 || index >= _items.size()) return;
    // Taken before the list shrinks, since shorter content can push the scroll bars back.
    const ScrollSnapshot snaps = _snapshot_ancestor_scroll(this);
    // Asked before the keyword goes, as is_building() compares with the length of _items.
    const bool whole = _compact && !is_building() && index < _compact_body->count();
    _items.removeAt(index);
    if (whole) {
        // The other chips stay where they are; the rows close up, and the
        // first keyword not shown comes into view.
        _compact_body->remove_at(index);
        // With 5 keywords and at most 3 shown, removing index 1 leaves 4 keywords and 2 chips;
        // _items.at(2), until now the first one not shown, gets a chip, and the rest line counts
        // 1.
        if (_compact_body->count() < _shown_target()) _place_compact_chip(_items.at(_compact_body->count()));
        _build_index = _compact_body->count();
        _compact_body->set_rest(static_cast<std::size_t>(_items.size() - _compact_body->count()));
        _compact_body->relayout();
    } else {
        _rebuild_chips();
    }
    // Waits one turn so that pending layout work can settle the new heights first. With the editor
    // as context the call is dropped if the editor is deleted meanwhile.
    QTimer::singleShot(0, this, [this, snaps] { _restore_scroll_after_chip_change(this, snaps); });
    _notify_changed();
}

// ---- list -------------------------------------------------------------------------

void KeywordChipEditor::set_keywords(const Json& items, std::function<void()> on_ready) {
    set_flat_keywords(_flatten_keywords(items, _preserve_spaces), std::move(on_ready));
}

void KeywordChipEditor::set_flat_keywords(QStringList fresh, std::function<void()> on_ready) {
    // Setting the list from code is no edit, so _notify_changed() is silent in this scope. An
    // on_ready run later from the queue is outside it.
    FlagGuard suppress(_suppress_changed, true);
    // The same list again leaves the chips and a half-typed text alone. The count test sends an
    // empty list on a new editor through the full path: it equals _items, but a compact editor's
    // input row still has to be placed for the first time.
    if (fresh == _items && _chip_count() > 0) {
        if (on_ready) on_ready();
        return;
    }
    _items = std::move(fresh);
    _hide_duplicate_hint();
    _input->clear();
    _cancel_incremental_build();
    UpdatesGuard updates(this);
    if (_compact) {
        _reset_compact_shell();
        const int n = _shown_target();
        // Up to the limit the chips stand and on_ready has run before this call returns; above it
        // both come later from the queue, so a caller must put what depends on the chips into
        // on_ready.
        if (n <= _SYNC_CHIP_BUILD_LIMIT) {
            for (int i = 0; i < n; ++i) _place_compact_chip(_items.at(i));
            _build_index = n;
            _finish_compact_shell();
            if (on_ready) on_ready();
        } else {
            // Set before the build is queued, because _step() stops when the layout is not dirty.
            _layout_dirty = true;
            _schedule_incremental_build(std::move(on_ready));
        }
    } else {
        _rebuild_chips();
        if (on_ready) on_ready();
    }
}

void KeywordChipEditor::set_keywords(const QStringList& items, std::function<void()> on_ready) {
    // Goes through Json so that a plain list is trimmed and freed of empty entries like other
    // input; set_flat_keywords() would take it unchanged.
    Json list = Json::array();
    for (const QString& s : items) list.push_back(s.toStdString());
    set_keywords(list, std::move(on_ready));
}

// Reading also takes in text still standing in the input, so a keyword typed without Enter is not
// lost. This is why the method is not const.
QStringList KeywordChipEditor::get_keywords() {
    _flush_input_for_collect();
    return _items;
}

// The target is capped for a compact editor, so keywords beyond the shown chips do not count as a
// build under way.
bool KeywordChipEditor::is_building() const { return _build_index < _shown_target(); }

void KeywordChipEditor::refresh_layout() {
    // A build under way lays the chips out itself when it ends.
    if (is_building()) return;
    _sync_input_width();
    if (_items.isEmpty()) return;
    // The compact branch clears the flag again. Otherwise it stays set, and the next show lays the
    // chips out once more at the width known then.
    _layout_dirty = true;
    if (_compact) {
        _compact_body->relayout();  // the same chips, placed again
        _layout_dirty = false;
    } else {
        _rebuild_chips();
    }
}

void KeywordChipEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _follow_row_width();
}

bool KeywordChipEditor::eventFilter(QObject* watched, QEvent* event) {
    // The event is watched, not consumed: the scroll area still handles its own resize.
    if (watched == _scroll && event->type() == QEvent::Resize) _follow_row_width();
    return QWidget::eventFilter(watched, event);
}

void KeywordChipEditor::_follow_row_width() {
    if (!_compact || !_compact_body) return;
    // Only a new row width can change what fits on a row; a height change
    // (a table row re-fitted) moves nothing.
    const int width = _compact_row_width();
    if (width == _compact_layout_width) return;
    _compact_layout_width = width;
    if (_compact_body->count() > 0 || _compact_body->tail_placed()) _compact_body->setMinimumWidth(width);
    _compact_body->relayout();
}

void KeywordChipEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_layout_dirty && !_items.isEmpty() && !is_building())
        QTimer::singleShot(0, this, [this] { _apply_deferred_show_layout(); });
}

void KeywordChipEditor::_apply_deferred_show_layout() {
    // Asked again, since the list may have changed or been laid out between the show and this
    // turn.
    if (!_layout_dirty || _items.isEmpty() || is_building()) return;
    _layout_dirty = false;
    if (_compact)
        _compact_body->relayout();
    else
        _rebuild_chips();
}

int KeywordChipEditor::_chip_count() const {
    return _compact ? (_compact_body ? _compact_body->count() : 0) : static_cast<int>(_chip_widgets.size());
}

QString KeywordChipEditor::_chip_text(int index) const {
    return _compact ? _compact_body->text_at(index) : _chip_widgets.at(index)->_label->text();
}

std::pair<QWidget*, QPoint> KeywordChipEditor::_cross_of(int index) const {
    // Where a click removes the chip: the widget that takes it and the point in that widget's
    // coordinates. That is the canvas for a compact editor and the chip's own button otherwise;
    // the widget is null when the chip has no ×. The index must be that of a placed chip.
    if (_compact) {
        const QRect cross = _compact_body->cross_rect(index);
        return cross.isEmpty() ? std::pair<QWidget*, QPoint>{nullptr, QPoint()}
                               : std::pair<QWidget*, QPoint>{_compact_body, cross.center()};
    }
    QPushButton* b = _chip_widgets.at(index)->_remove_btn;
    return {b, b ? b->rect().center() : QPoint()};
}
