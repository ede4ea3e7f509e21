/*
 * Lists the pad's buttons in static tables, builds them in wrapping rows and emits the clicked
 * value through one of three signals: keyword, batch mode or combo mode. Each show wraps the rows
 * at fixed widths, measures the body, then locks the scroll area to it and sizes the window around
 * it. A later resize of more than 6 pixels off that fitted size sets _user_resized, and from then
 * on the rows rewrap to the viewport and scroll bars come as needed until the next fit. The fitted
 * frame size, the body size and the two flags are what the fit and resizeEvent share.
 */
#include "ui/tabs/review/quick_select_dialog.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "ui/look/flow_layout.h"
#include "ui/rules/popup_close.h"
#include "ui/look/styles.h"

namespace quick_select_dialog {

// Filled with border, text, hover and pressed colour, in that order. _pad_qss then swaps each
// "QPushButton" for a narrower selector, so the word may stand here only where a selector belongs.
const QString _BTN_BASE = QStringLiteral(
    "QPushButton { border: 1px solid %1; color: %2; background: #ffffff; border-radius: 3px;"
    " padding: 1px 6px; font-size: 11px; min-height: 18px; }"
    "QPushButton:hover { background: %3; }"
    "QPushButton:pressed { background: %4; }"
    "QPushButton:disabled { color: #9ca3af; border-color: #d1d5db; background: #f3f4f6; }");
const QString _SECTION_LABEL =
    QStringLiteral("color: #6b7280; font-size: 10px; margin-top: 2px; margin-bottom: 0;");

namespace {

// Label and value are the same text here: the button emits exactly what it shows.
std::vector<ButtonSpec> same(const QStringList& labels, const QString& border, const QString& text) {
    std::vector<ButtonSpec> out;
    for (const QString& l : labels) out.push_back({l, l, border, text});
    return out;
}

std::vector<ButtonSpec> join(std::vector<ButtonSpec> a, const std::vector<ButtonSpec>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// _hover_pressed compares the border with this text exactly, so a grey written another way
// elsewhere would get the hover colours of the other borders.
const QString kGrey = QStringLiteral("#6c757d");
const QString kDark = QStringLiteral("#212529");
const QString kBlue = QStringLiteral("#0d6efd");
const QString kGreen = QStringLiteral("#198754");
const QString kGreenText = QStringLiteral("rgb(1, 101, 43)");
const QString kPurple = QStringLiteral("#6f42c1");

// Label and value differ: button 合1 emits 合数1 and button 合10 emits 合数十. The array is read at i -
// 1, so it needs one entry for each number the loop reaches.
std::vector<ButtonSpec> build_sums() {
    static const char* const chinese[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "十", "十一", "十二", "十三"};
    std::vector<ButtonSpec> out;
    for (int i = 1; i <= 13; ++i)
        out.push_back({QStringLiteral("合%1").arg(i), QStringLiteral("合数") + QString::fromUtf8(chinese[i - 1]), kGrey,
                       kDark});
    return out;
}

// Counts from zero: numbered(5, "头") gives 0头 to 4头.
std::vector<ButtonSpec> numbered(int count, const QString& suffix) {
    std::vector<ButtonSpec> out;
    for (int i = 0; i < count; ++i) {
        const QString l = QString::number(i) + suffix;
        out.push_back({l, l, kGrey, kDark});
    }
    return out;
}

// Keeps exceptions out of Qt's event dispatch, which does not support them passing through. The
// rest of f is skipped and the message goes to stderr.
template <class F>
void guarded(const char* where, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown error\n", where);
    }
}

}  // namespace

// The constructor splits these rows by index at 5, so a row inserted among the first five pushes
// another into the right column. 大 and 小 stand in two rows with different colours but the same
// value, so a receiver cannot tell which one was clicked. The colours are copied from the
// constants above on the first call, which therefore must not come before those are initialised.
const std::vector<std::vector<ButtonSpec>>& keyword_rows() {
    static const std::vector<std::vector<ButtonSpec>> rows = {
        join(join(join(same({"香港", "澳门", "港澳"}, kGreen, kGreenText),
                       same({"红波"}, QStringLiteral("#dc3545"), QStringLiteral("#dc3545"))),
                  same({"蓝波"}, kBlue, kBlue)),
             same({"绿波"}, kGreen, kGreen)),
        same({"鼠", "牛", "虎", "兔", "龙", "蛇", "马", "羊", "猴", "鸡", "狗", "猪", "大", "小"}, kGrey,
             QStringLiteral("#495057")),
        same({"平特一肖", "二连肖", "三连肖", "四连肖", "五连肖", "二中二", "三中三", "三中二"}, kBlue, kBlue),
        same({"单", "双", "大", "小", "家禽", "野兽"}, kPurple, kPurple),
        same({"各", "叫", "岁", "平尾"}, kGrey, kDark),
        same({"合单", "合双", "合大", "合小"}, kPurple, kPurple),
        join(build_sums(), same({"金", "木", "水", "火", "土", "天肖", "地肖", "左肖", "右肖", "前肖", "后肖", "阴肖",
                                 "阳肖"},
                                kBlue, kBlue)),
        numbered(5, QStringLiteral("头")),
        numbered(10, QStringLiteral("尾")),
    };
    return rows;
}

// The label is for display only; the receiver of batch_mode_clicked gets the value, such as
// 3in3and3in2 for 三中三三中二.
const std::vector<ButtonSpec>& batch_mode_row() {
    static const std::vector<ButtonSpec> row = {
        {QStringLiteral("三中三"), QStringLiteral("3in3"), kBlue, kBlue},
        {QStringLiteral("三中二"), QStringLiteral("3in2"), kBlue, kBlue},
        {QStringLiteral("三中三三中二"), QStringLiteral("3in3and3in2"), kBlue, kBlue},
        {QStringLiteral("二中二"), QStringLiteral("2in2"), kBlue, kBlue}};
    return row;
}

const std::vector<ButtonSpec>& combo_mode_row() {
    static const std::vector<ButtonSpec> row = {
        {QStringLiteral("复式三中三"), QStringLiteral("combo3in3"), kGreen, kGreenText},
        {QStringLiteral("复式三中二"), QStringLiteral("combo3in2"), kGreen, kGreenText},
        {QStringLiteral("复式三中三三中二"), QStringLiteral("combo3in3and3in2"), kGreen, kGreenText},
        {QStringLiteral("复式二中二"), QStringLiteral("combo2in2"), kGreen, kGreenText}};
    return row;
}

// Grey borders get the darker pair, all other borders the lighter one.
std::pair<QString, QString> _hover_pressed(const QString& border) {
    if (border == kGrey) return {QStringLiteral("#e9ecef"), QStringLiteral("#dee2e6")};
    return {QStringLiteral("#f8f9fa"), QStringLiteral("#e9ecef")};
}

// The position in this list is the number written on each button and into the sheet. The first row
// yields looks 0 to 3, the zodiac row 4, the purple row 5 and the grey and dark pair 6; the combo
// row then finds its pair already at 0. A new pair in an early row shifts the later numbers, which
// does no harm because both users read this same list.
const QList<std::pair<QString, QString>>& _looks() {
    // Every (border, text) pair of the pad's buttons, in order of first use.
    static const QList<std::pair<QString, QString>> looks = [] {
        QList<std::pair<QString, QString>> out;
        auto add = [&](const std::vector<ButtonSpec>& specs) {
            for (const ButtonSpec& s : specs)
                if (!out.contains(std::pair{s.border, s.text})) out.append({s.border, s.text});
        };
        for (const auto& row : keyword_rows()) add(row);
        add(batch_mode_row());
        add(combo_mode_row());
        return out;
    }();
    return looks;
}

QString _pad_qss() {
    // One sheet for the whole body, parsed once: a sheet per button cost a
    // parse and a polish each, most of the pad's first opening.
    QString qss;
    const auto& looks = _looks();
    for (int i = 0; i < looks.size(); ++i) {
        const auto& [border, text] = looks[i];
        const auto [hover, pressed] = _hover_pressed(border);
        const QString selector = QStringLiteral("QPushButton[%1=\"%2\"]").arg(QLatin1String(_LOOK_PROPERTY)).arg(i);
        // The colours go in first, then the selector replaces the word in all four rules, so
        // hover, pressed and disabled are narrowed too. For look 2 they begin with
        // QPushButton[quickSelectLook="2"].
        qss += QString(_BTN_BASE.arg(border, text, hover, pressed)).replace(QStringLiteral("QPushButton"), selector);
    }
    qss += QStringLiteral("QLabel#quickSelectSection { ") + _SECTION_LABEL + QStringLiteral(" }");
    qss += QStringLiteral("QFrame#quickSelectRule { color: #dee2e6; }");
    return qss;
}

// The handler and the value are copied into the connection, so `spec` need not outlive this call.
// NoFocus means a click does not move the keyboard focus to the button.
QPushButton* _outline_btn(const ButtonSpec& spec, QWidget* parent, const std::function<void(const QString&)>& on_click) {
    auto* b = new QPushButton(spec.label, parent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Styled by the body's sheet through its look.
    b->setProperty(_LOOK_PROPERTY, QString::number(_looks().indexOf(std::pair{spec.border, spec.text})));
    QObject::connect(b, &QPushButton::clicked, b,
                     [on_click, value = spec.value] { guarded("quick select", [&] { on_click(value); }); });
    return b;
}

// The layout must already belong to a widget, because the container takes that widget as its
// parent. Buttons come back in the order of `specs`.
std::pair<QWidget*, QList<QPushButton*>> _add_btn_flow(QBoxLayout* parent_layout, const std::vector<ButtonSpec>& specs,
                                                       const std::function<void(const QString&)>& on_click) {
    // Built in place, inside the widget of `parent_layout`: moving a finished
    // row into a styled window would polish each of its buttons again.
    auto* container = new QWidget(parent_layout->parentWidget());
    container->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* flow = new FlowLayout(container, 0, _FLOW_H_SPACING, _FLOW_V_SPACING);
    QList<QPushButton*> buttons;
    for (const ButtonSpec& s : specs) {
        QPushButton* b = _outline_btn(s, container, on_click);
        flow->addWidget(b);
        buttons << b;
    }
    parent_layout->addWidget(container);
    return {container, buttons};
}

}  // namespace quick_select_dialog

using namespace quick_select_dialog;

std::function<std::optional<QRect>()> QuickSelectDialog::available_area_for_tests;

// Only builds the widgets; sizes are settled by the fit after each show, and _fitted stays false
// until then.
QuickSelectDialog::QuickSelectDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("快捷选择"));
    // Without a system frame there is no title bar or border to grab, so the mouse handlers below
    // and the size grip take over moving and resizing.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setMinimumSize(280, 200);

    QVBoxLayout* content = styles::apply_floating_layer_effects(this);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);

    _header_wrap = new QWidget;
    _header_wrap->setAttribute(Qt::WA_StyledBackground, true);
    // Scoped to the strip: the rule has no selector and would draw its bottom
    // border under the title label too.
    _header_wrap->setObjectName(QStringLiteral("quickSelectHeader"));
    _header_wrap->setStyleSheet(QStringLiteral("#quickSelectHeader { ") + styles::floating_layer_header_qss() +
                                QStringLiteral(" }"));
    auto* hl = new QHBoxLayout(_header_wrap);
    hl->setContentsMargins(10, 5, 6, 5);
    auto* title = new QLabel(QStringLiteral("快捷选择"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12px;"));
    hl->addWidget(title);
    hl->addStretch();
    _btn_close = new QPushButton(QStringLiteral("×"));
    styles::IconButtonOptions io;
    io.size = QSize(24, 24);
    styles::style_icon_button(_btn_close, QStringLiteral("#6b7280"), io);
    // Hides rather than destroys: the buttons stay built, and the next show only fits them again.
    connect(_btn_close, &QPushButton::clicked, this, &QWidget::hide);
    hl->addWidget(_btn_close);
    content->addWidget(_header_wrap);

    popup_close::install_popup_esc(this);

    _scroll = new QScrollArea;
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The body keeps the size _apply_body_geometry gives it. If the scroll area resized it to the
    // viewport, the measured size would be lost.
    _scroll->setWidgetResizable(false);
    _scroll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The body in its place and styled before anything goes in: every
    // widget below is made where it stays and polished once, when shown.
    _body = new QWidget;
    _body->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    _body->setStyleSheet(_pad_qss());
    _scroll->setWidget(_body);
    content->addWidget(_scroll, 0);
    auto* bl = new QVBoxLayout(_body);
    bl->setContentsMargins(8, 6, 8, 4);
    bl->setSpacing(4);
    bl->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* cols = new QHBoxLayout;
    // The same gap enters the width sums in _calc_body_size and _sync_viewport_layout, so it must
    // stay one constant.
    cols->setSpacing(_COLS_GAP);
    cols->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    bl->addLayout(cols);
    _left_col = new QWidget(_body);
    _left_col->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* left_lay = new QVBoxLayout(_left_col);
    left_lay->setSpacing(3);
    _right_col = new QWidget(_body);
    _right_col->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* right_lay = new QVBoxLayout(_right_col);
    right_lay->setSpacing(3);
    cols->addWidget(_left_col, 0, Qt::AlignTop | Qt::AlignLeft);
    cols->addWidget(_right_col, 0, Qt::AlignTop | Qt::AlignLeft);

    const auto kw_click = [this](const QString& v) { emit keyword_clicked(v); };
    const auto& rows = keyword_rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto [w, btns] = _add_btn_flow(i < 5 ? left_lay : right_lay, rows[i], kw_click);
        _flow_widgets << w;
        _interactive_buttons << btns;
    }

    auto* sep = new QFrame(_body);
    sep->setObjectName(QStringLiteral("quickSelectRule"));
    sep->setFrameShape(QFrame::HLine);
    bl->addWidget(sep);
    auto* l1 = new QLabel(QStringLiteral("连续输入（先选中文本，再点击按钮生成）"), _body);
    l1->setObjectName(QStringLiteral("quickSelectSection"));
    bl->addWidget(l1);
    {
        auto [w, btns] = _add_btn_flow(bl, batch_mode_row(), [this](const QString& v) { emit batch_mode_clicked(v); });
        // The two mode rows must be the last entries of _flow_widgets: _calc_body_size picks them
        // out as the final two.
        _flow_widgets << w;
        _interactive_buttons << btns;
    }
    auto* l2 = new QLabel(QStringLiteral("复式投注（先选中号码，再点击按钮生成所有组合）"), _body);
    l2->setObjectName(QStringLiteral("quickSelectSection"));
    bl->addWidget(l2);
    {
        auto [w, btns] = _add_btn_flow(bl, combo_mode_row(), [this](const QString& v) { emit combo_mode_clicked(v); });
        _flow_widgets << w;
        _interactive_buttons << btns;
    }

    auto* grip_row = new QHBoxLayout;
    grip_row->setContentsMargins(2, 0, 2, 2);
    grip_row->addStretch();
    auto* grip = new QSizeGrip(this);
    grip->setStyleSheet(QStringLiteral("width: 16px; height: 16px;"));
    grip_row->addWidget(grip, 0, Qt::AlignRight | Qt::AlignBottom);
    content->addLayout(grip_row);

    // Lets eventFilter see the body's resizes, which do not reach the dialog's own resizeEvent.
    _body->installEventFilter(this);
}

// Covers the keyword and mode buttons. The close button is not in the list, so the pad can still
// be closed while they are disabled.
void QuickSelectDialog::set_controls_enabled(bool enabled) {
    for (QPushButton* b : _interactive_buttons) b->setEnabled(enabled);
}

// Fixes the width of each row first, then the height that width needs. Keyword rows take col_width
// exactly; a mode row takes its intrinsic width up to bottom_max, so with the default of 460 a row
// of 300 stays 300 and one of 500 is held to 460 and wraps.
void QuickSelectDialog::_apply_flow_wraps(int col_width, int bottom_max) {
    for (QWidget* c : _flow_widgets) {
        // An unchecked cast: only containers made by _add_btn_flow may enter _flow_widgets.
        auto* flow = static_cast<FlowLayout*>(c->layout());
        const bool keyword_row = c->parentWidget() == _left_col || c->parentWidget() == _right_col;
        const int w = keyword_row ? col_width : std::min(flow->intrinsic_width(), bottom_max);
        c->setFixedWidth(w);
        c->setFixedHeight(flow->heightForWidth(w));
    }
}

// Drops cached size hints so that the next measurement sees the current wraps; it sets no size
// itself.
void QuickSelectDialog::_reflow_buttons() {
    for (QWidget* c : _flow_widgets) {
        c->layout()->invalidate();
        c->updateGeometry();
    }
    _body->updateGeometry();
}

// Must run after _apply_flow_wraps, whose fixed sizes it adds up. The width is the wider of the
// two columns side by side and either mode row: column hints of 250 each give 250 + 6 + 250 = 506,
// and the margins of 8 on both sides make 522.
QSize QuickSelectDialog::_calc_body_size() {
    _reflow_buttons();
    _left_col->adjustSize();
    _right_col->adjustSize();
    int w = _left_col->sizeHint().width() + _COLS_GAP + _right_col->sizeHint().width();
    for (int i = int(_flow_widgets.size()) - 2; i < int(_flow_widgets.size()); ++i) {
        QWidget* c = _flow_widgets[i];
        w = std::max({w, c->sizeHint().width(), c->width()});
    }
    QLayout* bl = _body->layout();
    const QMargins m = bl->contentsMargins();
    w += m.left() + m.right();
    // Runs the pending layout now, so the heights read below belong to the new widths.
    bl->activate();
    // Six items stand in the body layout, so besides their own heights the sum holds margins of 6
    // + 4, five gaps of 4 and the final 6: 36 pixels.
    int h = m.top() + m.bottom();
    const int n = bl->count();
    for (int i = 0; i < n; ++i) {
        QLayoutItem* item = bl->itemAt(i);
        if (QWidget* wd = item->widget()) {
            h += std::max(wd->sizeHint().height(), wd->height());
        } else if (QLayout* nested = item->layout()) {
            // The nested layout holds the two columns next to each other, so the taller one
            // counts, not their sum.
            int best = 0;
            for (int j = 0; j < nested->count(); ++j)
                if (QWidget* nw = nested->itemAt(j)->widget()) best = std::max({best, nw->sizeHint().height(), nw->height()});
            h += best;
        }
        if (i < n - 1) h += bl->spacing();
    }
    h += 6;
    return {w, h};
}

// Remembers the size because resizeEvent locks the scroll area to it again. Changing the body's
// size also sets off the reflow in eventFilter.
void QuickSelectDialog::_apply_body_geometry(const QSize& size) {
    _natural_body_size = size;
    _body->setFixedSize(size);
}

void QuickSelectDialog::_suppress_scrollbars() {
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->verticalScrollBar()->hide();
    _scroll->horizontalScrollBar()->hide();
}

void QuickSelectDialog::_lock_scroll_to_body(const QSize& size) { _scroll->setFixedSize(size); }

// Undoes _lock_scroll_to_body, which set minimum and maximum to the same size. With either one
// left in place the area could not follow the window.
void QuickSelectDialog::_release_scroll_for_resize() {
    _scroll->setMinimumSize(120, 80);
    _scroll->setMaximumSize(16777215, 16777215);
    _scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Two pixels of overhang are tolerated: a body of 402 in a viewport of 400 shows no bar, one of
// 403 does. Both sizes are read once at the top, so a bar shown for the height does not influence
// the width test in the same pass.
void QuickSelectDialog::_update_scrollbars_for_resize() {
    const QSize v = _scroll->viewport()->size();
    const QSize s = _body->size();
    if (s.height() > v.height() + 2) {
        _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _scroll->verticalScrollBar()->show();
    } else {
        _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _scroll->verticalScrollBar()->hide();
    }
    if (s.width() > v.width() + 2) {
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _scroll->horizontalScrollBar()->show();
    } else {
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _scroll->horizontalScrollBar()->hide();
    }
}

// The body size is stored and the scroll area locked before resize(), because the resizeEvent it
// causes may lock to _natural_body_size. A body of 522 x 400 under a header of 34 asks for 532 x
// 464. An available area of 500 x 400 caps that at 460 x 352.
void QuickSelectDialog::_apply_frame_geometry(const QSize& body) {
    _apply_body_geometry(body);
    _user_resized = false;
    _lock_scroll_to_body(body);
    const int header = _header_wrap->sizeHint().height();
    int w = body.width() + 10;
    int f = body.height() + header + 20 + 10;
    std::optional<QRect> area;
    if (available_area_for_tests)
        area = available_area_for_tests();
    else if (QScreen* s = screen())
        area = s->availableGeometry();
    // With no area known, neither cap applies.
    if (area) {
        w = std::min(w, int(area->width() * 0.92));
        f = std::min(f, int(area->height() * 0.88));
    }
    // The minimum is applied after the cap and wins over it: on an area 200 wide the cap is 184,
    // but the window still gets 280.
    resize(std::max(w, minimumWidth()), std::max(f, minimumHeight()));
    // Read back rather than taken from w and f, so _is_near_fitted_size compares with the size the
    // window really has.
    _fitted_frame_size = size();
    _suppress_scrollbars();
    // The viewport of the scroll area locked to the body, whenever the
    // layouts run: a window system that delivers the resize late must end in
    // the same state, and a capped window stays capped.
    const int fw = 2 * _scroll->frameWidth();
    const QSize v = body - QSize(fw, fw);
    const int dw = std::max(0, body.width() - v.width());
    const int dh = std::max(0, body.height() - v.height());
    // With a frame width of 1, dw is 2 and the window grows by 2 + 4 = 6. With a frame width of 0
    // both differences are 0 and the size above stands.
    if (dw > 0 || dh > 0) {
        resize(width() + dw + 4, height() + dh + 4);
        _fitted_frame_size = size();
        _suppress_scrollbars();
    }
}

void QuickSelectDialog::_activate_layouts() {
    // The scroll area's new size constraints reach its viewport only once
    // the window's and the card's layouts have run; do it now rather than on
    // the posted layout request, so the viewport read next is current.
    if (QLayout* l = layout()) l->activate();
    // Outer layout first: the card gets its size from the window's layout and only then can pass
    // it on to the scroll area.
    if (QWidget* card = _scroll->parentWidget())
        if (QLayout* l = card->layout()) l->activate();
}

// Wrap, measure, then size the window: each step reads what the one before set. _fitted comes
// last, so a resizeEvent during the first fit returns early.
void QuickSelectDialog::_fit_to_content() {
    _apply_flow_wraps();
    _apply_frame_geometry(_calc_body_size());
    _fitted = true;
}

// False before the first fit. Both sides must be within 6 pixels: for a fitted 532 x 464, 538 x
// 458 still counts and 539 x 464 does not.
bool QuickSelectDialog::_is_near_fitted_size() const {
    if (!_fitted_frame_size) return false;
    return std::abs(width() - _fitted_frame_size->width()) <= 6 &&
           std::abs(height() - _fitted_frame_size->height()) <= 6;
}

// Rewraps for the current viewport. Columns shrink once the inner width is under 2 * 228 + 6 =
// 462: a viewport of 400 leaves 384, so each gets (384 - 6) / 2 = 189. At 200 the result would be
// 89 and the floor of 120 holds, leaving the overhang to the scroll bar. Wider viewports keep the
// columns at 228 and only give the mode rows more room.
void QuickSelectDialog::_sync_viewport_layout() {
    if (!_fitted) return;
    const int vp = std::max(_scroll->viewport()->width(), 1);
    const QMargins m = _body->layout()->contentsMargins();
    const int inner = vp - m.left() - m.right();
    const int col = inner < 2 * _COL_WRAP_WIDTH + _COLS_GAP ? std::max(120, (inner - _COLS_GAP) / 2) : _COL_WRAP_WIDTH;
    const int mode_max = std::max(_COL_WRAP_WIDTH, inner);
    _apply_flow_wraps(col, mode_max);
    _apply_body_geometry(_calc_body_size());
    _update_scrollbars_for_resize();
}

// The first fit waits until the event loop runs again after the show; the second repeats it 50 ms
// later to take in layout or resize events that arrived late. Both start from the default widths,
// so a size dragged before hiding is not kept. With `this` as context, neither runs once the pad
// is destroyed.
void QuickSelectDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    _user_resized = false;
    QTimer::singleShot(0, this, [this] { guarded("quick select fit", [this] { _fit_to_content(); }); });
    QTimer::singleShot(50, this, [this] { guarded("quick select fit", [this] { _fit_to_content(); }); });
}

void QuickSelectDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!_fitted) return;
    guarded("quick select resize", [this] {
        // Small deviations keep the fitted state. Once _user_resized is set, passing through the
        // fitted size again does not relock; only a show or a fit clears it.
        if (_is_near_fitted_size() && !_user_resized) {
            _lock_scroll_to_body(_natural_body_size);
            _suppress_scrollbars();
            return;
        }
        _user_resized = true;
        // The order matters: the lock must go before the layouts run, and they must run before
        // _sync_viewport_layout reads the viewport, or the rows would wrap to the previous width.
        _release_scroll_for_resize();
        _activate_layouts();
        _sync_viewport_layout();
        _update_scrollbars_for_resize();
    });
}

// Only watches: the base class's answer is returned, so the body still gets its resize.
bool QuickSelectDialog::eventFilter(QObject* obj, QEvent* event) {
    if (obj == _body && event->type() == QEvent::Resize) guarded("quick select reflow", [this] { _reflow_buttons(); });
    return QDialog::eventFilter(obj, event);
}

bool QuickSelectDialog::_can_drag_from(const QPointF& pos) const {
    // The strip's rectangle is in the card's coordinates, the press in the
    // pad's: the shell's margin lies between them.
    QWidget* card = _header_wrap->parentWidget();
    const QPoint p = card ? card->mapFrom(this, pos.toPoint()) : pos.toPoint();
    return _header_wrap->geometry().contains(p);
}

// Stores the distance from the window's corner to the pointer. A press at (500, 300) on a window
// at (450, 290) keeps (50, 10), and a move to (520, 330) then puts the window at (470, 320). Any
// other press clears it.
void QuickSelectDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _can_drag_from(event->position()))
        _drag_pos = event->globalPosition().toPoint() - frameGeometry().topLeft();
    else
        _drag_pos.reset();
    QDialog::mousePressEvent(event);
}

void QuickSelectDialog::mouseMoveEvent(QMouseEvent* event) {
    // The button state is checked as well, so a drag whose release never arrived does not keep
    // pulling the window along.
    if (_drag_pos && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - *_drag_pos);
    QDialog::mouseMoveEvent(event);
}

void QuickSelectDialog::mouseReleaseEvent(QMouseEvent* event) {
    _drag_pos.reset();
    QDialog::mouseReleaseEvent(event);
}
