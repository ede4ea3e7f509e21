/*
 * Builds, places and runs the floating panels. A FloatingTip does not block and plays one of three
 * roles, tracked in static pointers: _active for the passing tip, _standing for the notice,
 * _outcomes for the stacked results. Its show methods fill it through _build, place it and arm its
 * hide timer; hideEvent then takes it out of those pointers and deletes it. The other dialogs are
 * modal: run_panel builds one, shows it, runs its nested event loop, reads the answer and deletes
 * it. The pointers are plain statics, to be used on the GUI thread like the widgets they point to.
 */
#include "ui/panels/floating_message.h"

#include "app/startup.h"
#include "platform/link_opener.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/rules/popup_close.h"
#include "ui/look/styles.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace floating_message {

QString shown_message(const QString& message) {
    return plain_tool_tip::shown_text(message);
}

namespace {
// A tip is a short notice beside the window: a long message shows its first
// lines there, not what the tall panels show.
constexpr int kTipChars = 300;
// Both limits go to plain_tool_tip::shown_text, while shown_message passes none and takes that
// function's defaults.
constexpr int kTipLines = 8;
QString shown_in_tip(const QString& message) { return plain_tool_tip::shown_text(message, kTipChars, kTipLines); }
}  // namespace

namespace {

// Empty unless set_modal_hook_for_tests was called; _run_modal then runs the dialog with no extra
// step.
ModalHook g_modal_hook;

const QString kCloseText = QStringLiteral("\u00d7");
const QString kCloseColor = QStringLiteral("#6b7280");
const QString kMessageQss = QStringLiteral("color: #374151; font-size: 10pt;");

QPushButton* close_button(int size) {
    auto* btn = new QPushButton(kCloseText);
    styles::IconButtonOptions opts;
    opts.size = QSize(size, size);
    styles::style_icon_button(btn, kCloseColor, opts);
    return btn;
}

QPushButton* footer_button(const QString& text, const QString& variant, const QString& padding, bool bold = false) {
    auto* btn = new QPushButton(text);
    styles::ButtonOptions opts;
    opts.padding = padding;
    opts.bold = bold;
    styles::style_button(btn, variant, opts);
    return btn;
}

QLabel* title_label(const QString& text, const QString& color) {
    auto* label = new QLabel(text);
    // The title comes from the caller, and QLabel would otherwise guess the format and might
    // render it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt; color: ") + color + QStringLiteral(";"));
    return label;
}

// The content layout emptied and given the panels' margins.
void reset_root(QVBoxLayout* root, int spacing) {
    // Each _build starts from an empty layout, so building a panel again does not pile up a second
    // set of widgets.
    styles::clear_layout_children(root);
    root->setContentsMargins(16, 14, 16, 14);
    root->setSpacing(spacing);
}

// Brings the cached size hints up to date after the content was rebuilt,
// inner layout first, so that adjustSize sees the new content.
void settle_layouts(QWidget* dialog, QLayout* content) {
    content->activate();
    if (dialog->layout()) dialog->layout()->activate();
}

// Sets `btn`'s caption to `text` for 1500 ms, then back to what it was.
void flash_caption(QPushButton* btn, const QString& text, const QString& back) {
    btn->setText(text);
    // The panel may be closed and deleted within the 1500 ms. The button is also the timer's
    // context object, so its deletion cancels the call; the guard covers the same case inside the
    // lambda.
    QPointer<QPushButton> guard(btn);
    QTimer::singleShot(1500, btn, [guard, back] {
        if (guard) guard->setText(back);
    });
}

}  // namespace

// The accent colour, background and default title of each kind. The table is built on first use
// and not changed afterwards, so references into it stay valid for the rest of the run.
const std::map<QString, KindStyle>& _KIND_STYLES() {
    static const std::map<QString, KindStyle> table{
        {QStringLiteral("info"), {QStringLiteral("#0d6efd"), QStringLiteral("#eff6ff"), QStringLiteral("提示")}},
        {QStringLiteral("success"), {QStringLiteral("#198754"), QStringLiteral("#ecfdf5"), QStringLiteral("成功")}},
        {QStringLiteral("warning"), {QStringLiteral("#f59e0b"), QStringLiteral("#fffbeb"), QStringLiteral("注意")}},
        {QStringLiteral("error"), {QStringLiteral("#dc3545"), QStringLiteral("#fef2f2"), QStringLiteral("错误")}},
    };
    return table;
}

// An unknown kind gets the "info" style, so the "info" entry must stay in the table: at() throws
// when its key is absent.
const KindStyle& _kind_style(const QString& kind) {
    const auto& table = _KIND_STYLES();
    auto it = table.find(kind);
    return it != table.end() ? it->second : table.at(QStringLiteral("info"));
}

void set_modal_hook_for_tests(ModalHook hook) { g_modal_hook = std::move(hook); }

namespace {

// Hands the panel to the hook once it is settled: not before its pending
// sizing and centring pass, and not from inside one.
void call_hook_when_settled(QDialog* dialog, const ModalHook& hook) {
    // Owned by the dialog, so the hook is not called for a panel that was deleted first.
    auto* timer = new QTimer(dialog);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, hook, timer] {
        auto* panel = qobject_cast<FloatingPanel*>(dialog);
        // Still waiting for its centring pass, or inside one: try again on the next turn of the
        // event loop. A dialog that is not a FloatingPanel skips this wait.
        if (panel && (panel->_deferred_center_timer->isActive() || panel->_deferred_pass_running)) {
            timer->start(0);
            return;
        }
        // Given up before the hook runs, because the hook may close the dialog and nothing after
        // it should touch the timer.
        timer->deleteLater();
        hook(dialog);
    });
    timer->start(0);
}

}  // namespace

void _run_modal(QDialog* dialog) {
    // Armed before exec(), which blocks until the dialog closes; the timer fires inside the loop
    // that exec() runs. The result of exec() is dropped, so panels keep their answer in a member.
    if (g_modal_hook) call_hook_when_settled(dialog, g_modal_hook);
    dialog->exec();
}

namespace {

// A fresh panel of the anchor's window, built, run modally and deleted once
// `read` has taken its answer (`read` gets null when the panel went meanwhile).
template <class Panel>
void run_panel(QWidget* parent, const std::function<void(Panel&)>& build,
               const std::function<void(Panel*)>& read = {}) {
    QWidget* anchor = parent ? parent->window() : nullptr;
    // The anchor owns the panel and may be destroyed while the nested loop runs, taking the panel
    // with it. The QPointer then turns null, `read` is told so, and the delete below does nothing.
    QPointer<Panel> dlg = new Panel(anchor);
    build(*dlg);
    // Modality has to be set before the panel is shown: Qt does not apply a change to a window
    // that is already visible.
    dlg->setWindowModality(Qt::ApplicationModal);
    dlg->show_centered(parent);
    _run_modal(dlg);
    // The answer sits in the panel's own members, so it must be read before the delete.
    if (read) read(dlg.data());
    delete dlg.data();
}

// Title (stretching) and the "×" that runs `on_close`.
template <class Panel, class Slot>
void add_header(Panel* panel, const QString& title, const QString& color, Slot on_close) {
    // The layout has no parent yet; adding it to _root_layout hands it and its widgets over to the
    // panel.
    auto* header = new QHBoxLayout;
    header->addWidget(title_label(title, color), 1);
    QPushButton* x = close_button(28);
    QObject::connect(x, &QPushButton::clicked, panel, on_close);
    header->addWidget(x);
    panel->_root_layout->addLayout(header);
}

QLabel* message_label(const QString& message) {
    auto* text = new QLabel(shown_message(message));
    // Messages carry server and user texts: never read them as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setStyleSheet(kMessageQss);
    return text;
}

}  // namespace

}  // namespace floating_message

using namespace floating_message;

// ---- tip -------------------------------------------------------------------

QPointer<FloatingTip> FloatingTip::_active;
// A tip and a notice are tracked apart, so showing one does not hide the other. As QPointers they
// turn null by themselves if the window that owns the tip is destroyed.
QPointer<FloatingTip> FloatingTip::_standing;
std::vector<QPointer<FloatingTip>> FloatingTip::_outcomes;

FloatingTip::FloatingTip(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // The tip appears without taking the keyboard focus, so the user can go on typing in the
    // screen below it.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    styles::FloatingOptions shell;
    shell.variant = QStringLiteral("tip");
    std::tie(_floating_surface, _floating_root_layout) = styles::init_floating_dialog_shell(this, shell);
    popup_close::install_popup_esc(this);
}

// Fills the tip from scratch and may run again on one already on screen, as happens when a
// standing notice changes its words. An empty title takes the default title of the kind.
void FloatingTip::_build(const QString& kind, const QString& title, const QString& message) {
    const KindStyle& style = _kind_style(kind);
    const QString shown_title = title.isEmpty() ? style.title : title;
    styles::FloatingOptions card;
    card.variant = QStringLiteral("tip");
    card.accent = style.accent;
    card.bg = style.background;
    _floating_surface->setStyleSheet(styles::floating_surface_qss(card));

    // Removes the widgets of the previous build; the label and button members are given new ones
    // below.
    styles::clear_layout_children(_floating_root_layout);
    _floating_root_layout->setContentsMargins(14, 10, 10, 10);
    _floating_root_layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    _title_label = new QLabel(shown_title);
    _title_label->setTextFormat(Qt::PlainText);
    _title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt; color: ") + style.accent +
                                QStringLiteral("; border: none; background: transparent;"));
    header->addWidget(_title_label, 1);
    _close_button = close_button(24);
    // Closing only hides the tip. hideEvent does the rest, so the "×", the timer and a replacing
    // tip all leave by the same path.
    connect(_close_button, &QPushButton::clicked, this, &QWidget::hide);
    header->addWidget(_close_button);
    _floating_root_layout->addLayout(header);

    _message_label = new QLabel(shown_in_tip(message));
    _message_label->setTextFormat(Qt::PlainText);
    _message_label->setWordWrap(true);
    // A wrapping label needs bounds on its width: short texts do not shrink the tip to a sliver,
    // and long ones wrap at 480 instead of stretching it.
    _message_label->setMinimumWidth(280);
    _message_label->setMaximumWidth(480);
    _message_label->setStyleSheet(
        QStringLiteral("color: #374151; font-size: 10pt; border: none; background: transparent;"));
    _floating_root_layout->addWidget(_message_label);
    // On a tip already on screen, new children would only show one turn
    // later, and the size below would leave them out.
    for (QWidget* w : {static_cast<QWidget*>(_title_label.data()), static_cast<QWidget*>(_close_button.data()),
                       static_cast<QWidget*>(_message_label.data())})
        w->show();
    settle_layouts(this, _floating_root_layout);
    adjustSize();
}

// Centres the frame in the window's frame. A window at x 100, 1000 wide, puts a 400 wide tip at
// 100 + 300 = 400. For a tip wider than the window the offset would be negative; max() makes it 0,
// so the tip starts at the window's left edge. The height works the same way.
void FloatingTip::_center_on_window(QWidget* win) {
    settle_layouts(this, _floating_root_layout);
    adjustSize();
    const QRect wg = win->frameGeometry();
    const QRect fg = frameGeometry();
    const int x = wg.x() + std::max(0, (wg.width() - fg.width()) / 2);
    const int y = wg.y() + std::max(0, (wg.height() - fg.height()) / 2);
    move(x, y);
}

namespace {

// Replaces the auto-hide timer of `tip` by one of `ms` (none for 0 or less).
void arm_hide_timer(FloatingTip* tip, int ms) {
    // The old timer must stop first, or a notice shown again would still hide at the time set for
    // its earlier words.
    if (tip->_timer) {
        tip->_timer->stop();
        tip->_timer->deleteLater();
        tip->_timer = nullptr;
    }
    if (ms <= 0) return;
    tip->_timer = new QTimer(tip);
    tip->_timer->setSingleShot(true);
    // The timer only hides the tip; hideEvent then deletes it, and this timer goes as its child.
    QObject::connect(tip->_timer, &QTimer::timeout, tip, &QWidget::hide);
    tip->_timer->start(ms);
}

}  // namespace

namespace {

constexpr int kOutcomeGap = 6;

// The outcomes on screen, oldest first; those gone are dropped.
std::vector<FloatingTip*> outcomes_shown() {
    // Deleted tips leave _outcomes here, but hidden ones are merely skipped. The list is in order
    // of showing, which gives the order of the stack.
    std::vector<FloatingTip*> out;
    auto& all = FloatingTip::_outcomes;
    all.erase(std::remove_if(all.begin(), all.end(), [](const QPointer<FloatingTip>& t) { return t.isNull(); }),
              all.end());
    for (const auto& t : all)
        if (t->isVisible()) out.push_back(t.data());
    return out;
}

// The outcomes stand in the middle of their window, the oldest on top, each
// later one below those it would cover (a dialog's over the main window's).
void place_outcomes() {
    std::vector<QRect> placed;
    for (FloatingTip* t : outcomes_shown()) {
        QWidget* win = t->_anchor.data();
        // With no window to stand in, the outcome stays where it is and takes no room in the
        // stack.
        if (!win) continue;
        // Only the size is refreshed here, so a rebuilt outcome needs settle_layouts before this
        // runs.
        t->adjustSize();
        const QRect wg = win->frameGeometry();
        QRect fg = t->frameGeometry();
        fg.moveTo(wg.x() + std::max(0, (wg.width() - fg.width()) / 2),
                  wg.y() + std::max(0, (wg.height() - fg.height()) / 2));
        // A move may land on a rectangle checked earlier, so all are checked again until nothing
        // overlaps. Each move goes further down, so the loop ends.
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRect& r : placed)
                if (r.intersects(fg)) {
                    // bottom() of a QRect is its last row inside, hence the + 1. An outcome at 300
                    // with height 100 has bottom() 399, so the next one starts at 399 + 1 + 6 =
                    // 406.
                    fg.moveTop(r.bottom() + 1 + kOutcomeGap);
                    moved = true;
                }
        }
        t->move(fg.topLeft());
        placed.push_back(t->frameGeometry());
    }
}

// A tip that would cover an outcome goes below the outcomes, or above them
// when the window has no room below.
void keep_clear_of_outcomes(FloatingTip* tip, QWidget* win) {
    if (!tip || !win) return;
    QRect taken;
    // One rectangle around all visible outcomes, whichever window they stand in, so the tip does
    // not slip into a space between two of them.
    for (FloatingTip* t : outcomes_shown())
        if (t != tip) taken = taken.united(t->frameGeometry());
    const QRect fg = tip->frameGeometry();
    if (taken.isNull() || !fg.intersects(taken)) return;
    const QRect wg = win->frameGeometry();
    int y = taken.bottom() + 1 + kOutcomeGap;
    // With outcomes from 300 to bottom() 405, y is 412. A tip 80 high would end at 492; in a
    // window that ends at 480 it goes above instead, at 300 - 6 - 80 = 214, but no higher than the
    // window's top edge.
    if (y + fg.height() > wg.bottom() + 1) y = std::max(wg.y(), taken.top() - kOutcomeGap - fg.height());
    tip->move(fg.x(), y);
}

}  // namespace

// Looks among visible outcomes only, so one that is hidden and waiting for deletion is not found.
FloatingTip* FloatingTip::_outcome_of(const QString& slot) {
    for (FloatingTip* t : outcomes_shown())
        if (t->_outcome_slot == slot) return t;
    return nullptr;
}

void FloatingTip::_place_at_top(QWidget* win) {
    settle_layouts(this, _floating_root_layout);
    adjustSize();
    const QRect wg = win->frameGeometry();
    const QRect fg = frameGeometry();
    const int x = wg.x() + std::max(0, (wg.width() - fg.width()) / 2);
    // Below the title and the tab bar, above the middle where tips show.
    const int y = wg.y() + std::min(72, std::max(0, wg.height() / 2 - fg.height() - 80));
    move(x, y);
}

// Shows this tip in place of the passing one. Standing notices and outcomes are left alone.
void FloatingTip::show_tip(QWidget* anchor, const QString& kind, const QString& title, const QString& message,
                           std::optional<int> duration_ms) {
    FloatingTip* prev = _active.data();
    if (prev && prev != this) {
        // Cleared before hide(), which calls hideEvent at once; the old tip then finds itself
        // already out of its role.
        _active = nullptr;
        prev->hide();
        prev->deleteLater();
    }
    _build(kind, title, message);
    _active = this;
    show();
    raise();
    // Centring comes first, because keep_clear_of_outcomes starts from the tip's current place and
    // moves it only if it overlaps.
    if (anchor) _center_on_window(anchor);
    // Beside an outcome, never over it.
    keep_clear_of_outcomes(this, anchor);
    arm_hide_timer(this, duration_ms.value_or(_TIP_AUTO_MS));
}

// Registers this tip as the newest outcome and restacks them all. A duration of 0 or less leaves
// it up until it is closed or its slot is used again.
void FloatingTip::show_outcome(QWidget* anchor, const QString& slot, const QString& kind, const QString& title,
                               const QString& message, int duration_ms) {
    // Only the next outcome of its own slot replaces one.
    if (FloatingTip* prev = _outcome_of(slot); prev && prev != this) {
        // With its slot cleared, the old outcome's hideEvent skips the restacking, so the others
        // do not jump up just before the new one is placed. Its entry in _outcomes is passed over
        // while hidden and dropped once the tip is deleted.
        prev->_outcome_slot.clear();
        prev->hide();
        prev->deleteLater();
    }
    _build(kind, title, message);
    _outcome_slot = slot;
    _anchor = anchor;
    // Taken out before it is appended, so a tip shown again is listed once and moves to the end as
    // the newest.
    _outcomes.erase(std::remove(_outcomes.begin(), _outcomes.end(), QPointer<FloatingTip>(this)), _outcomes.end());
    _outcomes.emplace_back(this);
    show();
    raise();
    settle_layouts(this, _floating_root_layout);
    place_outcomes();
    // The new stack may now cover a passing tip that was placed earlier, so that tip is moved
    // aside.
    if (FloatingTip* tip = _active.data(); tip && tip->isVisible()) keep_clear_of_outcomes(tip, anchor);
    arm_hide_timer(this, duration_ms);
}

// Called on the current notice, this rebuilds it in place and starts its time anew; called on
// another tip, it hides the current notice first.
void FloatingTip::show_standing(QWidget* anchor, const QString& kind, const QString& title, const QString& message,
                                int duration_ms) {
    FloatingTip* prev = _standing.data();
    if (prev && prev != this) {
        _standing = nullptr;
        prev->hide();
        prev->deleteLater();
    }
    _build(kind, title, message);
    _standing = this;
    show();
    raise();
    if (anchor) _place_at_top(anchor);
    arm_hide_timer(this, duration_ms);
}

// The single way out for a tip, whatever hid it. Each role is given up only if this tip still
// holds it, so an old tip that hides late cannot clear the pointer of its successor.
void FloatingTip::hideEvent(QHideEvent* event) {
    if (_active.data() == this) _active = nullptr;
    if (_standing.data() == this) _standing = nullptr;
    if (!_outcome_slot.isEmpty()) {
        _outcome_slot.clear();
        // Must come before place_outcomes, which lays out whatever is still listed and visible.
        _outcomes.erase(std::remove(_outcomes.begin(), _outcomes.end(), QPointer<FloatingTip>(this)), _outcomes.end());
        // Those below move up into its place.
        place_outcomes();
    }
    QDialog::hideEvent(event);
    // A hide event from the window system, as on minimising, can arrive while the widget still
    // counts as visible; the tip is then kept. A repeated deleteLater, as after a replacement,
    // does no harm.
    if (!isVisible()) deleteLater();
}

// ---- confirm and parse-retry -----------------------------------------------

FloatingConfirm::FloatingConfirm(QWidget* parent) : FloatingPanel(parent) { setMinimumWidth(360); }

// The "×" and "取消" both run _reject, so either one means no. "确定" is the default button, so Enter
// confirms.
void FloatingConfirm::_build(const QString& title, const QString& message) {
    reset_root(_root_layout, 12);
    add_header(this, title.isEmpty() ? QStringLiteral("确认") : title, QStringLiteral("#111827"),
               &FloatingConfirm::_reject);
    _root_layout->addWidget(message_label(message));

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    QPushButton* cancel = footer_button(QStringLiteral("取消"), QStringLiteral("secondary"), QStringLiteral("8px 20px"));
    connect(cancel, &QPushButton::clicked, this, &FloatingConfirm::_reject);
    footer->addWidget(cancel);
    QPushButton* ok = footer_button(QStringLiteral("确定"), QStringLiteral("primary"), QStringLiteral("8px 20px"), true);
    connect(ok, &QPushButton::clicked, this, &FloatingConfirm::_accept);
    ok->setDefault(true);
    footer->addWidget(ok);
    _root_layout->addLayout(footer);
    adjustSize();
}

// The answer is kept in _accepted because _run_modal drops the dialog's result code; ask() reads
// the member after the loop has ended.
void FloatingConfirm::_accept() {
    _accepted = true;
    accept();
}

void FloatingConfirm::_reject() {
    _accepted = false;
    reject();
}

// Blocks until the panel closes. The answer stays false unless "确定" was pressed, also when the
// panel is destroyed together with its window.
bool FloatingConfirm::ask(QWidget* parent, const QString& title, const QString& message) {
    bool answer = false;
    run_panel<FloatingConfirm>(
        parent, [&](FloatingConfirm& d) { d._build(title, message); },
        [&](FloatingConfirm* d) { answer = d && d->_accepted; });
    return answer;
}

FloatingParseRetryDialog::FloatingParseRetryDialog(QWidget* parent) : FloatingPanel(parent) {
    setMinimumWidth(360);
    _block_outside_dismiss = true;
}

void FloatingParseRetryDialog::_build(const QString& title, const QString& message) {
    reset_root(_root_layout, 12);
    add_header(this, title.isEmpty() ? QStringLiteral("提示") : title, QStringLiteral("#b45309"),
               &FloatingParseRetryDialog::_choose_later);
    _root_layout->addWidget(message_label(message));

    auto* footer = new QHBoxLayout;
    QPushButton* later =
        footer_button(QStringLiteral("稍后重试"), QStringLiteral("secondary"), QStringLiteral("8px 20px"));
    // Shares its slot with the "×", so closing the panel by its header is the same as choosing to
    // retry later.
    connect(later, &QPushButton::clicked, this, &FloatingParseRetryDialog::_choose_later);
    footer->addWidget(later);
    footer->addStretch();
    QPushButton* now =
        footer_button(QStringLiteral("马上重试"), QStringLiteral("primary"), QStringLiteral("8px 20px"), true);
    connect(now, &QPushButton::clicked, this, &FloatingParseRetryDialog::_choose_now);
    now->setDefault(true);
    footer->addWidget(now);
    _root_layout->addLayout(footer);
    adjustSize();
}

void FloatingParseRetryDialog::_choose_now() {
    _choice = QStringLiteral("retry_now");
    accept();
}

// Ends in reject() as a dismissal does, but callers go by the string in _choice and not by accept
// or reject.
void FloatingParseRetryDialog::_choose_later() {
    _choice = QStringLiteral("retry_later");
    reject();
}

QString FloatingParseRetryDialog::ask(QWidget* parent, const QString& title, const QString& message) {
    // The answer kept if the panel is destroyed before it can be read, so a vanished window does
    // not set off an immediate retry.
    QString answer = QStringLiteral("retry_later");
    run_panel<FloatingParseRetryDialog>(
        parent, [&](FloatingParseRetryDialog& d) { d._build(title, message); },
        [&](FloatingParseRetryDialog* d) {
            if (d) answer = d->_choice;
        });
    return answer;
}

// ---- alert -----------------------------------------------------------------

void FloatingAlert::show_blocking(QWidget* parent, const QString& title, const QString& message,
                                  const std::optional<QString>& link_url, const QString& link_label) {
    // A link of blanks only counts as no link: it is trimmed to empty, stored as nullopt, and
    // _build then leaves out the link button.
    const QString link = link_url ? link_url->trimmed() : QString();
    run_panel<FloatingAlert>(parent, [&](FloatingAlert& d) {
        // The link and its label are set before _build, which reads both to decide on the button
        // and its caption.
        d._link_url = link.isEmpty() ? std::nullopt : std::optional<QString>(link);
        d._link_label = link_label;
        d._build(title, message);
    });
}

// There is no answer to give, so the "×" and "确定" both simply accept.
void FloatingAlert::_build(const QString& title, const QString& message) {
    reset_root(_root_layout, 12);
    add_header(this, title.isEmpty() ? QStringLiteral("提示") : title, QStringLiteral("#b45309"), &QDialog::accept);
    QLabel* text = message_label(message);
    text->setMinimumWidth(300);
    text->setMaximumWidth(520);
    // Lets the user select and copy part of the message, such as an error text.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _root_layout->addWidget(text);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    if (_link_url) {
        const QString caption = _link_label.isEmpty() ? QStringLiteral("打开链接") : _link_label;
        _btn_link = footer_button(caption, QStringLiteral("secondary"), QStringLiteral("8px 16px"));
        connect(_btn_link, &QPushButton::clicked, this, &FloatingAlert::_open_link);
        footer->addWidget(_btn_link);
    }
    QPushButton* ok = footer_button(QStringLiteral("确定"), QStringLiteral("primary"), QStringLiteral("8px 24px"), true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setDefault(true);
    footer->addWidget(ok);
    _root_layout->addLayout(footer);
    adjustSize();
}

// Tries the browser, then the system's opener, and stops at the first that reports success. If
// both fail, the address goes to the clipboard so the user can paste it. The panel stays open in
// each case.
void FloatingAlert::_open_link() {
    if (!_link_url || _link_url->trimmed().isEmpty()) return;
    const QString address = _link_url->trimmed();
    const auto& opener = link_opener::current_opener();
    if (opener.open_in_browser(address)) return;
    if (opener.open_with_system(address)) return;
    QGuiApplication::clipboard()->setText(address);
    // A second click while the caption says "链接已复制" must not make that the caption.
    const QString caption = _link_label.isEmpty() ? QStringLiteral("打开链接") : _link_label;
    if (_btn_link && _btn_link->text() == caption) flash_caption(_btn_link, QStringLiteral("链接已复制"), caption);
}

// ---- registration notice ---------------------------------------------------

FloatingRegisterSuccessDialog::FloatingRegisterSuccessDialog(QWidget* parent) : FloatingPanel(parent) {
    setMinimumWidth(400);
}

void FloatingRegisterSuccessDialog::show_blocking(QWidget* parent, const QString& title, const QString& message,
                                                  ForgotPassword on_forgot_password) {
    run_panel<FloatingRegisterSuccessDialog>(parent, [&](FloatingRegisterSuccessDialog& d) {
        // Set before _build, which adds the "忘记密码？" button only when there is a handler. The
        // lambda may capture by reference because run_panel calls it before returning.
        d._on_forgot_password = std::move(on_forgot_password);
        d._build(title, message);
    });
}

void FloatingRegisterSuccessDialog::_build(const QString& title, const QString& message) {
    // Keeps the message as given, since the label below shows the text that shown_message makes of
    // it.
    _copy_text = message;
    const QString accent = _kind_style(QStringLiteral("success")).accent;
    reset_root(_root_layout, 10);
    add_header(this, title.isEmpty() ? QStringLiteral("注册成功") : title, accent, &QDialog::accept);

    auto* notice = new QLabel(
        QStringLiteral("请务必保存以下登录信息（建议复制后妥善保管），关闭后无法再次查看完整授权码。"));
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("color: #b45309; font-size: 10pt; font-weight: bold;"));
    _root_layout->addWidget(notice);

    // "复制全部" copies the whole of a long one.
    auto* text = new QLabel(shown_message(message));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMinimumWidth(320);
    text->setMaximumWidth(480);
    text->setStyleSheet(QStringLiteral("color: #374151; font-size: 10pt; line-height: 1.5;"));
    _root_layout->addWidget(text);

    auto* footer = new QHBoxLayout;
    _btn_copy = footer_button(QStringLiteral("复制全部"), QStringLiteral("secondary"), QStringLiteral("8px 20px"));
    connect(_btn_copy, &QPushButton::clicked, this, &FloatingRegisterSuccessDialog::_copy_all);
    footer->addWidget(_btn_copy);
    footer->addStretch();
    if (_on_forgot_password) {
        QPushButton* forgot =
            footer_button(QStringLiteral("忘记密码？"), QStringLiteral("secondary"), QStringLiteral("8px 16px"));
        // A QDialog makes an auto-default button its default while it has the focus; without this,
        // Enter could press it instead of "我已保存".
        forgot->setAutoDefault(false);
        connect(forgot, &QPushButton::clicked, this, &FloatingRegisterSuccessDialog::_click_forgot);
        footer->addWidget(forgot);
    }
    QPushButton* ok =
        footer_button(QStringLiteral("我已保存"), QStringLiteral("primary"), QStringLiteral("8px 24px"), true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setDefault(true);
    footer->addWidget(ok);
    _root_layout->addLayout(footer);
    adjustSize();
}

void FloatingRegisterSuccessDialog::_click_forgot(bool) {
    if (!_on_forgot_password) return;
    // A slot: an exception leaving it would end the program.
    try {
        // The handler gets this dialog, so it can use it as a parent or close it. The dialog does
        // not close by itself here.
        _on_forgot_password(this);
    } catch (...) {
        // The exception is described inside the catch block, the only place where it is still the
        // current one. It goes to stderr and the dialog stays usable.
        std::fprintf(stderr, "forgot-password handler failed:\n%s\n", qUtf8Printable(startup::describe_current_exception()));
        std::fflush(stderr);
    }
}

// An empty message leaves the clipboard as it was.
void FloatingRegisterSuccessDialog::_copy_all() {
    if (_copy_text.isEmpty()) return;
    QGuiApplication::clipboard()->setText(_copy_text);
    // The caption to return to is a fixed text and not the current one, so a second click while
    // "已复制" shows still ends at "复制全部".
    if (_btn_copy) flash_caption(_btn_copy, QStringLiteral("已复制"), QStringLiteral("复制全部"));
}
