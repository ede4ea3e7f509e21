#include "ui/tabs/bet_entry/bet_tab.h"

#include "app/api_env.h"
#include "app/values.h"
#include "platform/dblclick_capture.h"
#include "services/api_worker.h"
#include "services/bet_keywords.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/multi_segment.h"
#include "services/results_service.h"
#include "services/safe_error.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/tabs/bet_entry/bet_preview_html.h"
#include "ui/qt/load_ui.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"
#include "ui/tabs/bet_entry/content_find_bar.h"
#include "ui/order_table/order_table.h"
#include "ui/widgets/loading_spinner.h"
#include "ui/widgets/rest_note.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace bet_tab {

const QString& LIST_ROW_STYLE() {
    using namespace order_table;
    static const QString style = QStringLiteral("\nQListWidget {\n    border: none;\n    outline: none;\n    background: #ffffff;\n}\n"
                                                "QListWidget::item {\n    padding: 4px 8px;\n    border: none;\n    color: ") +
                                 ROW_TEXT_COLOR +
                                 QStringLiteral(";\n}\nQListWidget::item:hover {\n    background: ") + ROW_HOVER_BG +
                                 QStringLiteral(";\n}\nQListWidget::item:selected {\n    background: ") + ROW_SELECT_BG +
                                 QStringLiteral(";\n    color: ") + ROW_TEXT_COLOR +
                                 QStringLiteral(";\n}\nQListWidget::item:selected:!active {\n    background: ") +
                                 ROW_SELECT_INACTIVE_BG + QStringLiteral(";\n    color: ") + ROW_TEXT_COLOR +
                                 QStringLiteral(";\n}\n");
    return style;
}

namespace {

QLayout* search_layout(QLayout* layout, QWidget* widget) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (!item) continue;
        if (item->widget() == widget) return layout;
        if (QLayout* inner = item->layout()) {
            if (QLayout* found = search_layout(inner, widget)) return found;
        }
    }
    return nullptr;
}

}  // namespace

QLayout* _layout_containing(QWidget* widget) {
    if (!widget || !widget->parentWidget() || !widget->parentWidget()->layout()) return nullptr;
    return search_layout(widget->parentWidget()->layout(), widget);
}

int _error_line_narrowest_width(const QLabel* line, const QWidget* retry) {
    const QWidget* row = line ? line->parentWidget() : nullptr;
    const QWidget* column = row ? row->parentWidget() : nullptr;
    if (!column || !row->layout() || !column->layout()) return line ? line->width() : 0;
    auto across = [](const QMargins& m) { return m.left() + m.right(); };
    int width = column->minimumWidth() - across(column->contentsMargins()) -
                across(column->layout()->contentsMargins()) - across(row->layout()->contentsMargins()) -
                across(line->contentsMargins());
    if (retry && !retry->isHidden()) width -= retry->sizeHint().width() + row->layout()->spacing();
    return std::max(width, 40);
}

}  // namespace bet_tab

using bet_tab::Json;
using bet_tab_support::button_opts;
using bet_tab_support::guarded;

namespace {

// A new size policy keeps the stretch factor the splitter gave the widget.
void set_policy_keep_stretch(QWidget* w, QSizePolicy::Policy h, QSizePolicy::Policy v) {
    QSizePolicy p = w->sizePolicy();
    p.setHorizontalPolicy(h);
    p.setVerticalPolicy(v);
    w->setSizePolicy(p);
}

}  // namespace


QMimeData* _PlainCopyTextEdit::createMimeDataFromSelection() const {
    auto* mime = new QMimeData;
    QString text = textCursor().selectedText();
    text.replace(QChar(0x2029), QChar('\n'));
    text.replace(QChar(0x2028), QChar('\n'));
    text.remove(QChar(0xFDD0));
    text.remove(QChar(0xFDD1));
    text.remove(QChar(0xFFFC));
    mime->setText(text);
    return mime;
}

// ---------------------------------------------------------------------------
// construction

BetTab::BetTab(TextFn on_status_, QWidget* parent, TextFn on_customers_changed, DoneFn on_parse_busy_start,
               DoneFn on_parse_busy_end)
    : QWidget(parent) {
    on_status = std::move(on_status_);
    _on_customers_changed = std::move(on_customers_changed);
    _on_parse_busy_start = std::move(on_parse_busy_start);
    _on_parse_busy_end = std::move(on_parse_busy_end);
    _parse_busy_depth = 0;

    _customers = std::make_shared<customer_service::CustomerService>();
    bets = std::make_shared<bet_service::BetService>();
    _results = std::make_shared<ResultsService>();
    _shared = std::make_shared<bet_parse_shared::ParseShared>(bets, _customers);

    _parse_timer = new QTimer(this);
    _parse_timer->setSingleShot(true);
    _parse_timer->setInterval(600);
    // A coarse timer may fire up to 5 % early: the debounce is 600 ms.
    _parse_timer->setTimerType(Qt::PreciseTimer);
    connect(_parse_timer, &QTimer::timeout, this, [this] { do_parse(); });
    _parse_immediate_timer = new QTimer(this);
    _parse_immediate_timer->setSingleShot(true);
    _parse_immediate_timer->setInterval(0);
    connect(_parse_immediate_timer, &QTimer::timeout, this, [this] { do_parse(); });

    _parse_progress_bridge = new api_worker::ParseProgressBridge(this);
    connect(_parse_progress_bridge, &api_worker::ParseProgressBridge::progress, this,
            &BetTab::_on_multi_parse_progress);
    _parse_progress_throttle = new QTimer(this);
    _parse_progress_throttle->setSingleShot(true);
    _parse_progress_throttle->setInterval(bet_tab::PARSE_PROGRESS_THROTTLE_MS);
    connect(_parse_progress_throttle, &QTimer::timeout, this, [this] { _flush_parse_progress_preview(); });
    _shared->attach_bridge(_parse_progress_bridge);

    _load_ui();
    _apply_button_styles();
    _fix_left_panel_layout();
    _fix_right_panel_layout();
    _configure_recent_table();
    _fix_center_panel_heights();
    _setup_content_find();
    _setup_age_shortcuts();
    _bind_events();
    _update_bet_input_enabled();
}

BetTab::~BetTab() {
    // Parses may still run: cut their way to the bridge before it goes.
    _shared->detach_bridge();
    if (_external_dblclick_hook) {
        try {
            _external_dblclick_hook->stop();
        } catch (...) {
        }
    }
}

void BetTab::_report_slot_error(const char* where) const { bet_tab_support::report_current_error(where); }

void BetTab::load_initial_data(DoneFn on_customers_done, DoneFn on_recent_bets_done, DoneFn on_keywords_done) {
    _suppress_customer_select_status = true;
    QPointer<BetTab> self(this);
    refresh_customers(true, [self, on_customers_done] {
        if (self) self->_suppress_customer_select_status = false;
        if (on_customers_done) on_customers_done();
    });
    refresh_recent_bets(true, false, false, std::move(on_recent_bets_done));
    _load_bet_keywords_async(false, std::move(on_keywords_done));
}


main_tabs::BetTabPopups BetTab::popups() {
    main_tabs::BetTabPopups p;
    p.undo_popup = _undo_popup;
    p.edit_popup = _edit_popup;
    p.detail_popup = _detail_popup;
    p.multi_popup = _multi_popup;
    p.error_prone_popup = _error_prone_popup;
    p.quick_select = _quick_select;
    p.risk_monitor_popup = _risk_monitor_popup;
    return p;
}

// ---------------------------------------------------------------------------
// layout

template <class W>
W* BetTab::_w(const char* name) const {
    W* w = _root ? _root->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    if (!w) throw bet_tab::MissingWidget(std::string("bet_tab.ui 缺少控件: ") + name);
    return w;
}

void BetTab::_load_ui() {
    _root = ui_qt::load_ui(QStringLiteral("bet_tab.ui"), this);
    _root->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_root);

    splitter_main = _w<QSplitter>("splitterMain");
    splitter_main->setChildrenCollapsible(false);
    for (int i = 0; i < splitter_main->count(); ++i) splitter_main->setCollapsible(i, false);
    splitter_main->setStretchFactor(0, 0);
    splitter_main->setStretchFactor(1, 3);
    splitter_main->setStretchFactor(2, 1);
    splitter_main->setSizes({200, 720, 280});

    for (const char* name : {"panelLeft", "panelInput", "panelRecent", "panelRight"}) {
        if (auto* frame = _root->findChild<QFrame*>(QString::fromLatin1(name))) frame->setStyleSheet(bet_tab::PANEL_STYLE);
    }

    tab_customer_type = _w<QTabWidget>("tabCustomerType");
    label_list_title = _w<QLabel>("labelListTitle");
    btn_new_customer = _w<QPushButton>("btnNewCustomer");
    customer_list = _w<QListWidget>("listCustomers");
    label_customer_badge = _w<QLabel>("labelCustomerBadge");
    label_customer_badge->setTextFormat(Qt::PlainText);
    btn_quick_select = _w<QPushButton>("btnQuickSelect");
    btn_risk_monitor = _w<QPushButton>("btnRiskMonitor");
    btn_undo_bet = _w<QPushButton>("btnUndoBet");
    content_text = _w<QTextEdit>("contentText");
    btn_submit = _w<QPushButton>("btnSubmit");
    btn_paste = _w<QPushButton>("btnPaste");
    btn_clear = _w<QPushButton>("btnClear");
    chk_external_dbl_paste = _w<QCheckBox>("chkExternalDblPaste");
    _install_digit_speech_switch();
    btn_refresh_recent = _w<QPushButton>("btnRefreshRecent");
    table_recent = _w<QTableWidget>("tableRecentBets");
    label_total = _w<QLabel>("labelTotal");
    error_label = _w<QLabel>("labelParseError");
    error_label->setTextFormat(Qt::PlainText);
    preview_text = _w<QTextEdit>("previewText");
    _use_plain_copy_preview();
}

void BetTab::_apply_button_styles() {
    using styles::style_button;
    style_button(btn_new_customer, QStringLiteral("primary"), button_opts(QStringLiteral("4px 12px")));
    style_button(btn_submit, QStringLiteral("primary"), button_opts(QStringLiteral("8px 20px"), true));
    style_button(btn_risk_monitor, QStringLiteral("danger"), button_opts(QStringLiteral("6px 12px")));
    style_button(btn_quick_select, QStringLiteral("secondary"), button_opts(QStringLiteral("6px 12px")));
    style_button(btn_undo_bet, QStringLiteral("secondary"), button_opts(QStringLiteral("6px 12px")));
    style_button(btn_paste, QStringLiteral("secondary"), button_opts(QStringLiteral("6px 14px")));
    style_button(btn_clear, QStringLiteral("secondary"), button_opts(QStringLiteral("6px 14px")));
    style_button(btn_refresh_recent, QStringLiteral("secondary"), button_opts(QStringLiteral("4px 12px")));
    if (!entry_aids::capture_available()) {
        chk_external_dbl_paste->setEnabled(false);
        chk_external_dbl_paste->setToolTip(QStringLiteral("仅 Windows 支持监听双击"));
    }
}

void BetTab::_fix_left_panel_layout() {
    auto* panel_left = _root->findChild<QFrame*>(QStringLiteral("panelLeft"));
    if (panel_left) set_policy_keep_stretch(panel_left, QSizePolicy::Preferred, QSizePolicy::Expanding);
    QTabBar* bar = tab_customer_type->tabBar();
    bar->setExpanding(false);
    tab_customer_type->setStyleSheet(bet_tab::TAB_CUSTOMER_TYPE_STYLE);
    tab_customer_type->setFixedHeight(std::max(bar->sizeHint().height() + 2, 28));
    for (int i = 0; i < tab_customer_type->count(); ++i) {
        QWidget* page = tab_customer_type->widget(i);
        page->setMaximumSize(0, 0);
        page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    customer_list->setStyleSheet(bet_tab::LIST_ROW_STYLE());
    customer_list->setSpacing(0);
    // Every row is one line of text: the view need not measure each of thousands.
    customer_list->setUniformItemSizes(true);
    // A long name is elided in its row (the whole is in its tool tip), never scrolled to.
    customer_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    customer_list->setTextElideMode(Qt::ElideRight);
    customer_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A list shows its first rows: the search above it reaches every customer,
    // the note under it says how many more there are.
    edit_customer_search = new QLineEdit;
    edit_customer_search->setObjectName(QStringLiteral("editCustomerSearch"));
    edit_customer_search->setPlaceholderText(QStringLiteral("搜索姓名"));
    edit_customer_search->setClearButtonEnabled(true);
    _customer_rest = rest_note::make();
    if (auto* holder = qobject_cast<QBoxLayout*>(bet_tab::_layout_containing(customer_list))) {
        const int at = holder->indexOf(customer_list);
        holder->insertWidget(at, edit_customer_search);
        holder->insertWidget(at + 2, _customer_rest);
    }
    if (panel_left && panel_left->layout()) {
        auto* box = qobject_cast<QBoxLayout*>(panel_left->layout());
        for (int i = 0; box && i < box->count(); ++i) {
            if (box->itemAt(i)->widget() == customer_list) {
                box->setStretch(i, 1);
                break;
            }
        }
    }
}

void BetTab::_configure_recent_table() {
    order_table::setup_order_table_widget(
        table_recent, {.content_col = 3,
                       .fixed_cols = {{0, 32}, {1, 72}, {2, order_table::lottery_type_column_width()}, {4, 72}, {5, 72}, {6, 96}},
                       .stretch_cols = {3},
                       .lottery_col = 2});
    if (QTableWidgetItem* header = table_recent->horizontalHeaderItem(1))
        header->setText(QStringLiteral("买家/上家"));
    else
        table_recent->setHorizontalHeaderItem(1, new QTableWidgetItem(QStringLiteral("买家/上家")));
    table_recent->setFocusPolicy(Qt::StrongFocus);
    _recent_hover = new TableRowHoverController(table_recent, 6);
    connect(table_recent, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int column) { guarded("recent double click", [&] { _on_recent_row_double_click(row, column); }); });
    new EditRowHintController(table_recent, 6);
    _update_recent_table_scroll(0);
}

void BetTab::_set_layout_stretch_for_widget(QLayout* layout, QWidget* widget, int stretch) {
    auto* box = qobject_cast<QBoxLayout*>(layout);
    if (!box) return;
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemAt(i)->widget() == widget) {
            box->setStretch(i, stretch);
            return;
        }
    }
}

void BetTab::_fix_center_panel_heights() {
    auto* panel_input = _root->findChild<QFrame*>(QStringLiteral("panelInput"));
    auto* panel_recent = _root->findChild<QFrame*>(QStringLiteral("panelRecent"));
    auto* panel_center = _root->findChild<QWidget*>(QStringLiteral("panelCenter"));
    auto* splitter_center = _root->findChild<QSplitter*>(QStringLiteral("splitterCenter"));
    if (!panel_input || !panel_recent || !panel_center) return;
    set_policy_keep_stretch(panel_center, QSizePolicy::Expanding, QSizePolicy::Expanding);

    content_text->setMinimumHeight(bet_tab::BET_CONTENT_MIN_HEIGHT);
    content_text->setMaximumHeight(16777215);
    content_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _set_layout_stretch_for_widget(panel_input->layout(), content_text, 1);
    table_recent->setMinimumHeight(bet_tab::RECENT_TABLE_MIN_HEIGHT);
    table_recent->setMaximumHeight(16777215);
    table_recent->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _set_layout_stretch_for_widget(panel_recent->layout(), table_recent, 1);
    for (QFrame* panel : {panel_input, panel_recent}) {
        panel->setMinimumHeight(0);
        panel->setMaximumHeight(16777215);
        panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    auto* outer = qobject_cast<QBoxLayout*>(panel_center->layout());
    if (!outer) return;
    for (int i = outer->count() - 1; i >= 0; --i) {
        if (outer->itemAt(i)->spacerItem()) delete outer->takeAt(i);
    }
    QWidget* stack = panel_center->findChild<QWidget*>(QStringLiteral("centerStack"), Qt::FindDirectChildrenOnly);
    if (!stack) {
        stack = new QWidget(panel_center);
        stack->setObjectName(QStringLiteral("centerStack"));
        auto* v = new QVBoxLayout(stack);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(6);
        panel_input->setParent(stack);
        panel_recent->setParent(stack);
        if (splitter_center) {
            if (outer->indexOf(splitter_center) >= 0) outer->removeWidget(splitter_center);
            splitter_center->deleteLater();
        }
        outer->insertWidget(0, stack, 1);
    }
    if (auto* v = qobject_cast<QVBoxLayout*>(stack->layout())) {
        if (v->indexOf(panel_input) < 0) v->addWidget(panel_input, bet_tab::CENTER_INPUT_STRETCH);
        if (v->indexOf(panel_recent) < 0) v->addWidget(panel_recent, bet_tab::CENTER_RECENT_STRETCH);
        v->setStretch(0, bet_tab::CENTER_INPUT_STRETCH);
        v->setStretch(1, bet_tab::CENTER_RECENT_STRETCH);
    }
    stack->setMinimumHeight(0);
    stack->setMaximumHeight(16777215);
    stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    outer->setStretch(0, 1);
}

void BetTab::_fix_right_panel_layout() {
    auto* panel_right = _root->findChild<QFrame*>(QStringLiteral("panelRight"));
    QLayout* right_layout = panel_right ? panel_right->layout() : nullptr;
    if (auto* table = _root->findChild<QTableWidget*>(QStringLiteral("tablePreview")); table && right_layout) {
        right_layout->removeWidget(table);
        table->setParent(nullptr);
        table->deleteLater();
    }
    preview_text->setFont(QApplication::font());
    preview_text->document()->setDefaultFont(QApplication::font());
    preview_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    preview_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Word-wrapped, the line's height follows its width; a policy set
    // without that flag leaves it one line high whatever its text.
    QSizePolicy error_policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    error_policy.setHeightForWidth(true);
    error_label->setSizePolicy(error_policy);
    _ensure_parse_error_retry_row();
    _ensure_parse_loading_overlay();
    _set_parse_error(QString());
    if (auto* box = qobject_cast<QBoxLayout*>(right_layout)) {
        for (int i = 0; i < box->count(); ++i) {
            if (QWidget* w = box->itemAt(i)->widget()) box->setStretch(i, w == preview_text ? 1 : 0);
        }
    }
}

void BetTab::_ensure_parse_error_retry_row() {
    if (_parse_error_row) return;
    QWidget* parent = error_label->parentWidget();
    auto* layout = parent ? qobject_cast<QBoxLayout*>(bet_tab::_layout_containing(error_label)) : nullptr;
    if (!layout) return;
    const int index = layout->indexOf(error_label);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("parseErrorRow"));
    row->setAttribute(Qt::WA_StyledBackground, true);
    row->setStyleSheet(QStringLiteral("QWidget#parseErrorRow {background: #fef2f2; border-radius: 4px;}"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(4, 2, 4, 2);
    h->setSpacing(8);
    layout->removeWidget(error_label);
    error_label->setParent(row);
    error_label->setStyleSheet(QStringLiteral("color: #b91c1c; background: transparent; padding: 2px 0;"));
    h->addWidget(error_label, 1);
    auto* retry = new QPushButton(QStringLiteral("重试"), row);
    retry->setObjectName(QStringLiteral("btnParseRetry"));
    styles::style_button(retry, QStringLiteral("danger"), button_opts(QStringLiteral("2px 10px"), true));
    retry->setFixedHeight(24);
    connect(retry, &QPushButton::clicked, this, [this] { guarded("retry", [&] { _retry_parse_from_error(); }); });
    retry->hide();
    h->addWidget(retry, 0, Qt::AlignTop);
    btn_parse_retry = retry;
    _parse_error_row = row;
    if (index >= 0)
        layout->insertWidget(index, row);
    else
        layout->addWidget(row);
    row->hide();
}

void BetTab::_retry_parse_from_error() {
    if (_bet_content_parsing) return;
    do_parse();
}

void BetTab::_ensure_parse_loading_overlay() {
    if (_parse_loading) return;
    _parse_loading = new LoadingOverlay(preview_text, QStringLiteral("正在解析，请稍候…"));
}

void BetTab::_set_parse_loading(bool visible) {
    _ensure_parse_loading_overlay();
    if (visible) {
        _parse_loading->set_message(QStringLiteral("正在解析，请稍候…"));
        _parse_loading->set_progress(QString());
        _parse_loading->start();
    } else {
        _parse_loading->set_progress(QString());
        _parse_loading->stop();
    }
}

// ---------------------------------------------------------------------------
// find and replace, age keys

void BetTab::_setup_content_find() {
    _content_find_bar = new ContentFindBar(_root);
    _content_find_bar->hide();
    connect(_content_find_bar, &ContentFindBar::find_next, this, [this] { guarded("find", [&] { _find_in_content(true); }); });
    connect(_content_find_bar, &ContentFindBar::find_prev, this, [this] { guarded("find", [&] { _find_in_content(false); }); });
    connect(_content_find_bar, &ContentFindBar::replace_one, this, [this] { guarded("replace", [&] { _replace_one_in_content(); }); });
    connect(_content_find_bar, &ContentFindBar::replace_all, this, [this] { guarded("replace all", [&] { _replace_all_in_content(); }); });
    connect(_content_find_bar, &ContentFindBar::closed, this, [this] { guarded("find close", [&] { _hide_content_find(); }); });
    _root->installEventFilter(this);

    // QKeySequence::Replace has no binding on some Linux themes: Ctrl+H is
    // named outright beside the standard keys.
    auto sequences = [](QKeySequence::StandardKey key, const QKeySequence& fallback) {
        QList<QKeySequence> list = QKeySequence::keyBindings(key);
        if (!list.contains(fallback)) list.append(fallback);
        return list;
    };
    auto* find = new QShortcut(this);
    find->setKeys(sequences(QKeySequence::Find, QKeySequence(QStringLiteral("Ctrl+F"))));
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { guarded("find key", [&] { _show_content_find(false); }); });
    auto* replace = new QShortcut(this);
    replace->setKeys(sequences(QKeySequence::Replace, QKeySequence(QStringLiteral("Ctrl+H"))));
    replace->setContext(Qt::WidgetWithChildrenShortcut);
    connect(replace, &QShortcut::activated, this, [this] { guarded("replace key", [&] { _show_content_find(true); }); });
}

void BetTab::_show_content_find(bool replace) {
    if (!_content_find_bar) return;
    const bool first_opening = !_content_find_bar->isVisible();
    _content_find_bar->setVisible(true);
    _position_content_find_bar(first_opening);
    _content_find_bar->focus_search(replace);
}

void BetTab::_hide_content_find() {
    if (!_content_find_bar) return;
    _content_find_bar->hide();
    _content_find_bar->set_status(QString());
    content_text->setFocus(Qt::OtherFocusReason);
}

void BetTab::_position_content_find_bar(bool place_default) {
    if (!_content_find_bar || !_content_find_bar->isVisible()) return;
    _content_find_bar->adjustSize();
    _content_find_bar->setFixedSize(_content_find_bar->sizeHint());
    if (place_default || !_content_find_bar->user_has_moved())
        _content_find_bar->place_default_near(content_text);
    else
        _content_find_bar->clamp_to_parent();
    _content_find_bar->raise();
}

namespace {

// An empty term is refused: the bar asks for one.
bool refuse_empty_term(ContentFindBar* bar, const QString& term) {
    if (!term.isEmpty()) return false;
    bar->set_status(QStringLiteral("请输入查找内容"), true);
    bar->focus_search(false);
    return true;
}

// A find or replace that hit: the bar says so and the editor takes the focus.
void report_hit(ContentFindBar* bar, QTextEdit* editor, const QString& status) {
    bar->set_status(status);
    editor->setFocus(Qt::OtherFocusReason);
}

}  // namespace

void BetTab::_find_in_content(bool forward) {
    if (!_content_find_bar) return;
    const QString term = _content_find_bar->search_text();
    if (refuse_empty_term(_content_find_bar, term)) return;
    const QTextDocument::FindFlags flags = forward ? QTextDocument::FindFlags() : QTextDocument::FindBackward;
    if (content_text->find(term, flags)) {
        report_hit(_content_find_bar, content_text, QString());
        return;
    }
    QTextCursor cursor = content_text->textCursor();
    cursor.movePosition(forward ? QTextCursor::Start : QTextCursor::End);
    content_text->setTextCursor(cursor);
    if (content_text->find(term, flags)) {
        report_hit(_content_find_bar, content_text, QStringLiteral("已从另一端继续"));
        return;
    }
    _content_find_bar->set_status(QStringLiteral("未找到"), true);
}

void BetTab::_replace_one_in_content() {
    if (!_content_find_bar) return;
    const QString term = _content_find_bar->search_text();
    const QString replacement = _content_find_bar->replace_text();
    if (refuse_empty_term(_content_find_bar, term)) return;
    // The selection when it is the term itself, else the next match after the caret.
    const QTextCursor current = content_text->textCursor();
    const bool on_term = current.hasSelection() && current.selectedText() == term;
    if (!on_term && !content_text->find(term)) {
        _content_find_bar->set_status(QStringLiteral("未找到"), true);
        return;
    }
    QTextCursor match = content_text->textCursor();
    match.insertText(replacement);
    content_text->setTextCursor(match);
    report_hit(_content_find_bar, content_text, QStringLiteral("已替换 1 处"));
}

void BetTab::_replace_all_in_content() {
    if (!_content_find_bar) return;
    const QString term = _content_find_bar->search_text();
    const QString replacement = _content_find_bar->replace_text();
    if (refuse_empty_term(_content_find_bar, term)) return;
    const QString text = content_text->toPlainText();
    if (!text.contains(term, Qt::CaseSensitive)) {
        _content_find_bar->set_status(QStringLiteral("未找到"), true);
        return;
    }
    QString out;
    out.reserve(text.size());
    int count = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(term, from, Qt::CaseSensitive);
        if (at < 0) break;
        out += QStringView(text).mid(from, at - from);
        out += replacement;
        from = at + term.size();
        ++count;
    }
    out += QStringView(text).mid(from);
    content_text->setPlainText(out);
    report_hit(_content_find_bar, content_text, QStringLiteral("已替换 ") + QString::number(count) + QStringLiteral(" 处"));
}

void BetTab::_setup_age_shortcuts() {
    for (int age = 1; age <= 12; ++age) {
        auto* sc = new QShortcut(QKeySequence(QStringLiteral("F") + QString::number(age)), this);
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, [this, age] { guarded("age key", [&] { _insert_age_via_shortcut(age); }); });
        _age_shortcuts.push_back(sc);
    }
}

void BetTab::_insert_age_via_shortcut(int age) {
    if (!selected_customer_id) {
        if (on_status) on_status(QStringLiteral("请先选择买家/上家后再使用 F1–F12"));
        return;
    }
    if (!content_text->isEnabled()) return;
    _append_order_content_block(QString::number(age) + QStringLiteral("岁 "));
    content_text->setFocus(Qt::ShortcutFocusReason);
}

// ---------------------------------------------------------------------------
// keys and wiring

void BetTab::_bind_events() {
    connect(tab_customer_type, &QTabWidget::currentChanged, this,
            [this](int index) { guarded("type switch", [&] { _on_customer_tab_change(index); }); });
    connect(customer_list, &QListWidget::currentRowChanged, this,
            [this](int row) { guarded("customer select", [&] { _on_customer_select(row); }); });
    connect(customer_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { guarded("customer double click", [&] { _on_customer_double_click(item); }); });
    customer_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(edit_customer_search, &QLineEdit::textChanged, this,
            [this] { guarded("customer search", [&] { _on_customer_search_changed(); }); });
    // Enter takes the first customer the search shows.
    connect(edit_customer_search, &QLineEdit::returnPressed, this, [this] {
        guarded("customer search enter", [&] {
            if (customer_list->count() > 0) customer_list->setCurrentRow(0);
        });
    });
    connect(customer_list, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { guarded("customer menu", [&] { _on_customer_context_menu(pos); }); });
    connect(btn_new_customer, &QPushButton::clicked, this, [this] { guarded("new customer", [&] { _new_customer(); }); });
    connect(btn_quick_select, &QPushButton::clicked, this, [this] { guarded("quick select", [&] { _toggle_quick_select(); }); });
    connect(btn_risk_monitor, &QPushButton::clicked, this, [this] { guarded("risk monitor", [&] { _open_risk_monitor(); }); });
    connect(btn_undo_bet, &QPushButton::clicked, this, [this] { guarded("undo", [&] { _toggle_undo_dialog(); }); });
    connect(content_text, &QTextEdit::textChanged, this, [this] { guarded("content changed", [&] { _on_content_changed(); }); });
    connect(btn_submit, &QPushButton::clicked, this, [this] { guarded("submit", [&] { do_submit(); }); });
    connect(btn_paste, &QPushButton::clicked, this, [this] { guarded("paste", [&] { _paste_clipboard(); }); });
    btn_submit->setToolTip(QStringLiteral("提交下单(ctrl+s)"));
    btn_paste->setToolTip(QStringLiteral("粘贴(ctrl+v)"));
    _submit_shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
    _submit_shortcut->setContext(Qt::WindowShortcut);
    _submit_shortcut->setAutoRepeat(false);
    _submit_shortcut->setEnabled(_main_tab_active);
    connect(_submit_shortcut, &QShortcut::activated, this, [this] { guarded("submit key", [&] { _submit_by_shortcut(); }); });
    connect(btn_clear, &QPushButton::clicked, this, [this] { guarded("clear", [&] { clear_content(); }); });
    btn_clear->setToolTip(QStringLiteral("清空下单内容"));
    connect(chk_external_dbl_paste, &QCheckBox::toggled, this,
            [this](bool on) { guarded("double-click switch", [&] { _on_external_dbl_paste_toggled(on); }); });
    connect(chk_digit_speech, &QCheckBox::toggled, this,
            [this](bool on) { guarded("digit speech switch", [&] { _on_digit_speech_toggled(on); }); });
    content_text->installEventFilter(this);
    connect(btn_refresh_recent, &QPushButton::clicked, this,
            [this] { guarded("refresh recent", [&] { refresh_recent_bets(true, false, true, {}); }); });
}

bool BetTab::eventFilter(QObject* watched, QEvent* event) {
    try {
        if (watched == _root && event->type() == QEvent::Resize) {
            if (_content_find_bar && _content_find_bar->isVisible()) _content_find_bar->clamp_to_parent();
        } else if (watched == content_text && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (_key_edits_content_manually(key)) _arm_parse_debounce();
            _speak_typed_text(key->text(), key->modifiers());
        } else if (watched == content_text && event->type() == QEvent::InputMethod) {
            auto* im = dynamic_cast<QInputMethodEvent*>(event);
            if (im && !im->commitString().isEmpty()) {
                _arm_parse_debounce();
                _speak_typed_text(im->commitString(), Qt::NoModifier, true);
            }
        }
    } catch (...) {
        _report_slot_error("event filter");
    }
    return QWidget::eventFilter(watched, event);
}

void BetTab::_update_submit_button() {
    const bool has_data = parsed_data.is_array() && !parsed_data.empty();
    const bool has_customer = _is_multi_customer_active ? has_data : selected_customer_id.has_value();
    const bool has_errors = _has_parse_errors();
    btn_submit->setEnabled(has_data && has_customer && !has_errors && !_bet_content_parsing && !_bet_submit_in_progress);
    btn_paste->setEnabled(has_customer);
}

void BetTab::_update_recent_table_scroll(int) { table_recent->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded); }
