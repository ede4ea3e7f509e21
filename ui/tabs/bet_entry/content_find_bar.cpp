/*
 * Builds a floating find-and-replace panel and keeps it inside its parent widget while it is
 * dragged. The title strip holds no drag state: it passes left-button events to its owner, which
 * grabs the mouse on a press, so that later moves and the release normally reach the panel's own
 * handlers. Both routes end in the same _do_drag and _end_drag, which do nothing when no drag is
 * on. Closing ends a running drag and then emits closed; hiding the panel is left to whoever
 * listens.
 */
#include "ui/tabs/bet_entry/content_find_bar.h"

#include "ui/rules/popup_close.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using bet_tab_support::button_opts;

namespace {

// A caption and then a clearable input of a fixed width, added to `row`.
QLineEdit* add_input(QHBoxLayout* row, QWidget* body, const QString& caption, const QString& placeholder, int width) {
    row->addWidget(new QLabel(caption, body));
    auto* edit = new QLineEdit(body);
    edit->setPlaceholderText(placeholder);
    edit->setClearButtonEnabled(true);
    edit->setFixedWidth(width);
    row->addWidget(edit);
    return edit;
}

// The button comes back unconnected; the constructor wires it once all the inputs exist.
QPushButton* add_button(QHBoxLayout* row, QWidget* body, const QString& text, const QString& variant,
                        const QString& padding) {
    auto* button = new QPushButton(text, body);
    styles::style_button(button, variant, button_opts(padding));
    row->addWidget(button);
    return button;
}

}  // namespace

_TitleDragBar::_TitleDragBar(ContentFindBar* owner) : QWidget(owner), _owner(owner) {
    setFixedHeight(28);
    setCursor(Qt::SizeAllCursor);
    setToolTip(QStringLiteral("按住标题栏任意位置拖动"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background: #f8fafc; border-top-left-radius: 6px; border-top-right-radius: 6px;"
                                 " border-bottom-left-radius: 0px; border-bottom-right-radius: 0px;"));
}

// A left press is consumed by the drag and not passed on; other buttons keep the default handling.
void _TitleDragBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _owner->_start_drag(event);
        return;
    }
    QWidget::mousePressEvent(event);
}

void _TitleDragBar::mouseReleaseEvent(QMouseEvent* event) {
    // During a drag the panel holds the mouse grab and normally gets the release itself; here the
    // call is harmless if the drag is already over.
    if (event->button() == Qt::LeftButton) _owner->_end_drag();
    QWidget::mouseReleaseEvent(event);
}

void _TitleDragBar::mouseMoveEvent(QMouseEvent* event) {
    if (!_owner->_do_drag(event)) QWidget::mouseMoveEvent(event);
}

ContentFindBar::ContentFindBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("contentFindBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The id selector keeps the border and background off the child widgets.
    setStyleSheet(QStringLiteral("#contentFindBar { background: #ffffff; border: 1px solid #94a3b8; border-radius: 8px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(15, 23, 42, 55));
    setGraphicsEffect(shadow);

    auto* root = new QVBoxLayout(this);
    // No margin at the left and top, so the title strip reaches those edges; the body sets its own
    // left margin to make up for it.
    root->setContentsMargins(0, 0, 8, 8);
    root->setSpacing(4);

    _title_bar = new _TitleDragBar(this);
    auto* title_row = new QHBoxLayout(_title_bar);
    title_row->setContentsMargins(8, 4, 4, 4);
    title_row->setSpacing(4);
    auto* caption = new QLabel(QStringLiteral("查找替换"), _title_bar);
    caption->setStyleSheet(QStringLiteral("color: #64748b; font-size: 9pt; font-weight: 600; background: transparent; border: none;"));
    // Lets a press on the caption fall through to the title strip; otherwise the text would be a
    // spot that does not drag.
    caption->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    title_row->addWidget(caption);
    title_row->addStretch(1);
    _btn_close = new QPushButton(QStringLiteral("×"), _title_bar);
    styles::IconButtonOptions close_opts;
    close_opts.size = QSize(22, 22);
    styles::style_icon_button(_btn_close, QStringLiteral("#6b7280"), close_opts);
    // Goes through _close() so that a drag is ended before closed is emitted.
    connect(_btn_close, &QPushButton::clicked, this, [this] { _close(); });
    title_row->addWidget(_btn_close);
    root->addWidget(_title_bar);

    auto* body = new QWidget(this);
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(8, 0, 0, 0);
    body_layout->setSpacing(4);

    auto* find_row = new QHBoxLayout;
    find_row->setSpacing(4);
    _edit_find = add_input(find_row, body, QStringLiteral("查找"), QStringLiteral("查找…"), _FIND_INPUT_W);
    _btn_prev = add_button(find_row, body, QStringLiteral("上一个"), QStringLiteral("secondary"), QStringLiteral("2px 6px"));
    _btn_next = add_button(find_row, body, QStringLiteral("下一个"), QStringLiteral("secondary"), QStringLiteral("2px 6px"));
    find_row->addStretch(1);
    body_layout->addLayout(find_row);

    auto* replace_row = new QHBoxLayout;
    replace_row->setSpacing(4);
    _edit_replace = add_input(replace_row, body, QStringLiteral("替换"), QStringLiteral("替换为…"), _REPLACE_INPUT_W);
    _btn_replace = add_button(replace_row, body, QStringLiteral("替换"), QStringLiteral("primary"), QStringLiteral("2px 8px"));
    _btn_replace_all =
        add_button(replace_row, body, QStringLiteral("全部"), QStringLiteral("secondary"), QStringLiteral("2px 6px"));
    _btn_replace_all->setToolTip(QStringLiteral("全部替换"));
    _lbl_status = new QLabel(body);
    // Status text holding markup characters is shown literally rather than read as rich text.
    _lbl_status->setTextFormat(Qt::PlainText);
    _lbl_status->setStyleSheet(QStringLiteral("color: #64748b; font-size: 9pt;"));
    _lbl_status->setMaximumWidth(72);
    replace_row->addWidget(_lbl_status);
    replace_row->addStretch(1);
    body_layout->addLayout(replace_row);
    root->addWidget(body);

    // Enter does what the main button of each row does: next match in the find input, a single
    // replacement in the other.
    connect(_btn_next, &QPushButton::clicked, this, &ContentFindBar::find_next);
    connect(_edit_find, &QLineEdit::returnPressed, this, &ContentFindBar::find_next);
    connect(_btn_prev, &QPushButton::clicked, this, &ContentFindBar::find_prev);
    connect(_btn_replace, &QPushButton::clicked, this, &ContentFindBar::replace_one);
    connect(_edit_replace, &QLineEdit::returnPressed, this, &ContentFindBar::replace_one);
    connect(_btn_replace_all, &QPushButton::clicked, this, &ContentFindBar::replace_all);
    // A status describes the previous search, so a change to either input clears it.
    connect(_edit_find, &QLineEdit::textChanged, this, [this] { set_status(QString()); });
    connect(_edit_replace, &QLineEdit::textChanged, this, [this] { set_status(QString()); });

    popup_close::install_popup_esc(this);
    // Must follow the creation of all children: the size is fixed here once, and the placing and
    // clamping below rely on width() and height(). A later status text does not resize the panel.
    adjustSize();
    setFixedSize(sizeHint());
}

QString ContentFindBar::search_text() const { return _edit_find->text(); }

QString ContentFindBar::replace_text() const { return _edit_replace->text(); }

// Selecting the old text lets the next keystroke replace it.
void ContentFindBar::focus_search(bool replace) {
    QLineEdit* edit = replace ? _edit_replace : _edit_find;
    edit->setFocus(Qt::ShortcutFocusReason);
    edit->selectAll();
}

void ContentFindBar::set_status(const QString& text, bool error) {
    const QString colour = error ? QStringLiteral("#dc2626") : QStringLiteral("#64748b");
    // The colour is written on each call, so a plain message after an error is grey again.
    _lbl_status->setStyleSheet(QStringLiteral("color: ") + colour + QStringLiteral("; font-size: 9pt;"));
    _lbl_status->setText(text);
}

// Puts the panel inside the anchor's top right corner. The parent must be an ancestor of the
// anchor, as mapTo requires. With the corner at x 600, a width of 300 and a margin of 8, x is 292;
// with the corner at 200 it would be -108 and is raised to 8.
void ContentFindBar::place_default_near(QWidget* anchor_widget) {
    QWidget* host = parentWidget();
    if (!host || !anchor_widget) return;
    const QPoint corner = anchor_widget->mapTo(host, QPoint(anchor_widget->width(), 0));
    const int x = corner.x() - width() - _EDGE_MARGIN;
    const int y = corner.y() + _EDGE_MARGIN;
    move(std::max(_EDGE_MARGIN, x), std::max(_EDGE_MARGIN, y));
}

void ContentFindBar::clamp_to_parent() {
    QWidget* host = parentWidget();
    if (!host) return;
    // The outer max wins when the panel is wider than its parent. For a panel of 300, a parent of
    // 800 turns x 650 into 500; a parent of 200 gives -100 and then 0, keeping the left edge in
    // view.
    const int x = std::max(0, std::min(this->x(), host->width() - width()));
    const int y = std::max(0, std::min(this->y(), host->height() - height()));
    move(x, y);
}

void ContentFindBar::_start_drag(QMouseEvent* event) {
    _dragging = true;
    // Where in the panel the press landed: a press at (510, 310) on a panel at (500, 300) gives
    // (10, 10), which keeps the panel from jumping to the cursor.
    _drag_global_offset = event->globalPosition().toPoint() - mapToGlobal(QPoint(0, 0));
    // The grab belongs to the panel, not the title strip, and must be paired with the
    // releaseMouse() in _end_drag.
    grabMouse();
    event->accept();
}

// Returns whether the event was used up, so callers pass it to the base class only on false.
bool ContentFindBar::_do_drag(QMouseEvent* event) {
    if (!_dragging) return false;
    if (QWidget* host = parentWidget()) {
        // move() takes parent coordinates, so the global point is mapped first. With the offset
        // (10, 10), a cursor at (560, 330) puts the corner at global (550, 320).
        const QPoint top_left = host->mapFromGlobal(event->globalPosition().toPoint() - _drag_global_offset);
        move(top_left);
        clamp_to_parent();
        // Set by a drag alone, not by place_default_near, which tells the user's placing from the
        // automatic one.
        _user_moved = true;
    }
    event->accept();
    return true;
}

void ContentFindBar::_end_drag() {
    // Reached from both release handlers and from _close, so a repeated call must not release a
    // grab that is no longer held.
    if (!_dragging) return;
    _dragging = false;
    releaseMouse();
}

void ContentFindBar::_close() {
    // Comes before the signal, so a listener that hides the panel does not leave the mouse
    // grabbed.
    _end_drag();
    emit closed();
}

// Gets the release that ends a drag even when the cursor is outside the panel, because of the
// grab.
void ContentFindBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _end_drag();
    QFrame::mouseReleaseEvent(event);
}

void ContentFindBar::mouseMoveEvent(QMouseEvent* event) {
    if (!_do_drag(event)) QFrame::mouseMoveEvent(event);
}
