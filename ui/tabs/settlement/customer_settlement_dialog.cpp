/*
 * Shows one customer's settlement sheet in a frameless window: paged columns of bets, a footer of
 * statistics and totals, and two floating buttons that step through a customer list. Each load
 * runs through a queue whose worker fetches and prepares the payload; the GUI thread then rebuilds
 * the footer before the columns, because the column fit measures the footer to learn its room.
 * Counters for loads, renders and edit fetches let a step notice that a newer one has overtaken
 * it. A click on an amount opens an edit pop-up, and a refresh after a saved edit reloads the
 * sheet on the same page.
 */
#include "ui/tabs/settlement/customer_settlement_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/lottery_maps.h"
#include "services/reconcile_service.h"
#include "services/reply_bounds.h"
#include "services/results_service.h"
#include "ui/panels/app_message.h"
#include "ui/resettlement/bet_resettlement.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/tabs/settlement/settlement_column.h"
#include "ui/tabs/settlement/settlement_loading_overlay.h"
#include "ui/tabs/settlement/settlement_nav_floater.h"
#include "ui/rules/task_failure.h"
#include "ui/widgets/local_copy_mark.h"

using namespace customer_settlement_dialog;
using floating_panel::_EDGE_BOTTOM;
using floating_panel::_EDGE_LEFT;
using floating_panel::_EDGE_RIGHT;

namespace {

using Json = nlohmann::ordered_json;

QString error_text(const std::exception_ptr& error) {
    return task_failure::error_text(error, QStringLiteral("操作失败"));
}

// What the fetch behind an amount click brings back.
struct EditFetch {
    // The bet's text record: its content and the customer's id, name and type are read from here.
    Json raw;
    Json details;
    Json customers;
};

// A value of the text record read for the edit pop-up: a text as it is, no
// value as "", anything else in its text form.
QString record_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return values::q(v.get_ref<const std::string&>());
    return values::qtext_form(v);
}

// The centring in _nav_floaters_origin uses this width and _position_nav_floaters places the
// second button by the same two constants, so the three must change together.
constexpr int kNavPairWidth = 2 * _NAV_BTN_W + _NAV_FLOAT_GAP;

}  // namespace

namespace customer_settlement_dialog {

void _apply_text_selectable(QLabel* lbl) {
    if (lbl) lbl->setTextInteractionFlags(_TEXT_SELECT_FLAGS);
}

// The text can hold keys that came with the reply, so the format is fixed to plain text: a key
// containing a tag is shown as typed instead of being rendered. The label has no parent yet; the
// caller has to put it in a layout.
QLabel* _make_stat_label(const QString& text, bool bold) {
    auto* lbl = new QLabel(text);
    lbl->setTextFormat(Qt::PlainText);
    lbl->setFrameShape(QFrame::NoFrame);
    lbl->setWordWrap(false);
    lbl->setStyleSheet(bold ? _STAT_LINE_STYLE + QStringLiteral(" font-weight: 700;") : _STAT_LINE_STYLE);
    return lbl;
}

// The figure after "=" is not multiplied here: it is stat.calculated as the preparation left it.
// In the key "特码" is shortened wherever it occurs, so "特码大" is shown as "特大".
QString _stat_line_text(const StatEntry& entry) {
    const auto& [key, stat] = entry;
    QString shown = key;
    shown.replace(QStringLiteral("特码"), QStringLiteral("特"));
    return shown + QStringLiteral("：") + _amount_text(stat.total_win_bet) + QLatin1Char('*') + _format_odds(stat.odds) +
           QLatin1Char('=') + QString::number(stat.calculated);
}

// A result below zero is marked （正）, zero and above （负）: a final result of -230 ends the line with
// "=-230（正）", one of 0 with "=0（负）".
QString _totals_line_text(long long total_bet, long long total_win, long long total_rebate) {
    const long long final_result = _final_result(total_bet, total_win, total_rebate);
    const QString sign = final_result < 0 ? QStringLiteral("（正）") : QStringLiteral("（负）");
    return QStringLiteral("总计") + QString::number(total_bet) + QLatin1Char('-') + QString::number(total_win) +
           QLatin1Char('-') + QString::number(total_rebate) + QLatin1Char('=') + QString::number(final_result) + sign;
}

// Centres the pair of buttons under the frame: a frame 100 pixels wider than the pair puts it 50
// to the right of the frame's left edge. A frame narrower than the pair would give a negative
// offset, which is raised to 0, so the pair then starts at the left edge.
QPoint _nav_floaters_origin(const QRect& frame) {
    // QRect::bottom() is top + height - 1, so the gap of 8 leaves 7 empty rows.
    return QPoint(frame.left() + std::max(0, (frame.width() - kNavPairWidth) / 2), frame.bottom() + _NAV_FLOAT_GAP);
}

// An empty name falls back to the id. A long name is cut here; _set_title puts the whole one in
// the tool tip by the same limit.
QString _sheet_title(long long customer_id, const QString& customer_name, const QString& query_date) {
    const QString who =
        customer_name.isEmpty() ? QString::number(customer_id) : reply_bounds::cut_text(customer_name, _TITLE_NAME_CHARS);
    return QStringLiteral("买家结算单 · ") + who + QStringLiteral("  日期: ") + query_date;
}

}  // namespace customer_settlement_dialog

// ---- construction ---------------------------------------------------------------

std::function<void(const char*)> CustomerSettlementDialog::_fault_hook_for_tests;

// A service passed as null is replaced by one made here, so the members can be used without a
// test. The queue's fetch copies _service while _loads is being initialised, so _service has to be
// declared before _loads in the class.
CustomerSettlementDialog::CustomerSettlementDialog(std::shared_ptr<ReconcileService> service,
                                                   std::shared_ptr<bet_service::BetService> bets,
                                                   std::shared_ptr<customer_service::CustomerService> customers,
                                                   std::shared_ptr<ResultsService> results, StatusFn on_status,
                                                   QWidget* parent)
    : FramelessResizeMixin(parent),
      _service(service ? std::move(service) : std::make_shared<ReconcileService>()),
      _bets(bets ? std::move(bets) : std::make_shared<bet_service::BetService>()),
      _customers(customers ? std::move(customers) : std::make_shared<customer_service::CustomerService>()),
      _results(results ? std::move(results) : std::make_shared<ResultsService>()),
      _on_status(std::move(on_status)),
      _loads(
          this,
          [service = _service](const SheetLoad& l) {
              // The fetch works with the captured service and the load alone and touches no field
              // of the dialog, because it runs away from the GUI thread.
              const QString zodiac = lottery_maps::special_zodiac_for_01();
              const Json data = service->fetch_customer_settlement(Json(l.customer_id), l.date, l.lottery_type);
              auto payload = std::make_shared<SettlementPayload>(_prepare_settlement_payload(data, zodiac));
              // Copied onto the payload because the reply itself is not kept, and _on_loaded needs
              // to know whether the sheet came from the local copy.
              payload->from_mirror = values::truthy_at(data, "_from_mirror");
              return payload;
          },
          [this](const SheetLoad& l, std::shared_ptr<SettlementPayload>& payload) { _on_loaded(l, *payload); },
          [this](const SheetLoad&, std::exception_ptr error) { _on_load_failed(error); }) {
    _loads.on_started([this](const SheetLoad&) {
        // Set before the overlay call, which ignores any token other than _load_token.
        _load_token = _loads.sent();
        _set_loading_overlay(true, _load_token);
        _status(QStringLiteral("正在加载结算单…"));
    });
    // Both floaters are made once and live as long as the dialog; afterwards they are just shown,
    // moved and hidden.
    _nav_prev_win = new _SettlementNavFloater(QStringLiteral("上一个"), this);
    _nav_next_win = new _SettlementNavFloater(QStringLiteral("下一个"), this);
    connect(_nav_prev_win->button, &QPushButton::clicked, this, [this] { _nav_switch(-1); });
    connect(_nav_next_win->button, &QPushButton::clicked, this, [this] { _nav_switch(1); });

    // Starting a running single-shot timer restarts it, so a burst of resize events ends in one
    // fit.
    _cols_fit_timer = new QTimer(this);
    _cols_fit_timer->setSingleShot(true);
    connect(_cols_fit_timer, &QTimer::timeout, this, [this] { _deferred_cols_fit(); });

    setMinimumSize(800, 480);
    resize(_DEFAULT_WIDTH, _DEFAULT_HEIGHT);
    // The limit is taken from the screen the dialog is on at construction; without a screen no
    // limit is set.
    if (QScreen* s = screen()) setMaximumSize(s->availableGeometry().size());

    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    // Header: title, pager, close.
    _header_wrap = new QWidget();
    _header_wrap->setAttribute(Qt::WA_StyledBackground, true);
    _header_wrap->setStyleSheet(styles::floating_layer_header_qss());
    auto* header_lay = new QHBoxLayout(_header_wrap);
    header_lay->setContentsMargins(8, 6, 6, 6);
    _lbl_title = new QLabel(QStringLiteral("买家结算单"));
    _lbl_title->setTextFormat(Qt::PlainText);
    _lbl_title->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: 11pt; border: none; background: transparent;"));
    header_lay->addWidget(_lbl_title);
    _lbl_source = local_copy_mark::make_mark();
    header_lay->addWidget(_lbl_source);
    header_lay->addStretch(0);

    _pager_wrap = new QWidget();
    _pager_wrap->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto* pager_lay = new QHBoxLayout(_pager_wrap);
    pager_lay->setContentsMargins(0, 0, 8, 0);
    pager_lay->setSpacing(6);
    styles::ButtonOptions pager_btn;
    pager_btn.padding = QStringLiteral("2px 8px");
    _btn_page_prev = new QPushButton(QStringLiteral("上一页"));
    styles::style_button(_btn_page_prev, QStringLiteral("secondary"), pager_btn);
    connect(_btn_page_prev, &QPushButton::clicked, this, [this] { _prev_page(); });
    _lbl_page = new QLabel(QStringLiteral("第 1/1 页"));
    _lbl_page->setStyleSheet(
        QStringLiteral("color: #374151; font-size: 10pt; border: none; background: transparent;"));
    _btn_page_next = new QPushButton(QStringLiteral("下一页"));
    styles::style_button(_btn_page_next, QStringLiteral("secondary"), pager_btn);
    connect(_btn_page_next, &QPushButton::clicked, this, [this] { _next_page(); });
    pager_lay->addWidget(_btn_page_prev);
    pager_lay->addWidget(_lbl_page);
    pager_lay->addWidget(_btn_page_next);
    // Stays hidden until _update_pager finds more items than one page holds.
    _pager_wrap->hide();
    header_lay->addWidget(_pager_wrap);

    _btn_close = new QPushButton(QStringLiteral("×"));
    styles::IconButtonOptions close_opts;
    close_opts.size = QSize(26, 26);
    styles::style_icon_button(_btn_close, QStringLiteral("#6b7280"), close_opts);
    // Closing from the header just hides the dialog, so the same object can be opened again;
    // hideEvent then lets go of the floaters and the pop-up link.
    connect(_btn_close, &QPushButton::clicked, this, &QWidget::hide);
    header_lay->addWidget(_btn_close);
    _root_layout->addWidget(_header_wrap);

    _init_frameless_resize(12, _header_wrap);

    // The column area: sized by the fit, never by the scroll area.
    _cols_scroll = new QScrollArea();
    _cols_scroll->setFrameShape(QFrame::NoFrame);
    _cols_scroll->setWidgetResizable(false);
    _cols_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #ffffff; border: none; }"));
    _cols_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _cols_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _cols_scroll->setFocusPolicy(Qt::NoFocus);
    _cols_scroll->viewport()->setFocusPolicy(Qt::NoFocus);
    // The vertical policy is fixed because _fit_cols_body_geometry sets the height itself with
    // setFixedHeight.
    _cols_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    _scroll_host = new QWidget();
    _scroll_host->setFocusPolicy(Qt::NoFocus);
    _scroll_host->setStyleSheet(QStringLiteral("background: #ffffff;"));
    auto* host_lay = new QVBoxLayout(_scroll_host);
    host_lay->setContentsMargins(0, 0, 0, 0);
    host_lay->setSpacing(0);
    host_lay->setAlignment(Qt::AlignTop);
    _cols_body = new QWidget();
    _cols_body->setFocusPolicy(Qt::NoFocus);
    _cols_body->setStyleSheet(QStringLiteral("background: #ffffff;"));
    _cols_body->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    _cols_lay = new QHBoxLayout(_cols_body);
    _cols_lay->setContentsMargins(8, 8, 8, 8);
    _cols_lay->setSpacing(15);
    // Left alignment together with the trailing stretch added by _render_page keeps a page of few
    // columns packed at the left.
    _cols_lay->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    host_lay->addWidget(_cols_body, 0, Qt::AlignTop);
    _cols_scroll->setWidget(_scroll_host);
    _root_layout->addWidget(_cols_scroll, 0);
    // A child of the scroll area itself, so that it also covers the bars.
    _load_overlay = new _SettlementLoadingOverlay(_cols_scroll);

    _page_row_count = 0;
    _page_col_count = 0;

    // Footer: the statistics row (always item 0), then the rebate and totals lines.
    _stats_box = new QWidget();
    _stats_box->setStyleSheet(QStringLiteral("background: #ffffff; border: none;"));
    _stats_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    _stats_root_lay = new QVBoxLayout(_stats_box);
    _stats_root_lay->setContentsMargins(12, 10, 12, 8);
    _stats_root_lay->setSpacing(4);
    _stats_win_wrap = new QWidget();
    _stats_win_wrap->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    _stats_win_lay = new QHBoxLayout(_stats_win_wrap);
    _stats_win_lay->setContentsMargins(0, 0, 0, 0);
    _stats_win_lay->setSpacing(24);
    _stats_win_lay->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Has to go in before any footer line: _clear_stats empties this row in place and deletes
    // everything behind index 0.
    _stats_root_lay->addWidget(_stats_win_wrap, 0);
    _root_layout->addWidget(_stats_box, 0);
    // Takes the height left over, so the footer sits directly under the columns instead of being
    // spread down the window.
    _root_layout->addStretch(1);
}

// The application-state connection is ended first, so no activation reaches the dialog while it is
// being taken down.
CustomerSettlementDialog::~CustomerSettlementDialog() {
    _hook_app_activation(false);
    // A pop-up without a parent is nobody else's to delete.
    if (_edit_popup && !_edit_popup->parentWidget()) delete _edit_popup.data();
}

void CustomerSettlementDialog::_status(const QString& text) const {
    if (_on_status) _on_status(text);
}

// ---- overlay ------------------------------------------------------------------

void CustomerSettlementDialog::_set_loading_overlay(bool visible, long long token) {
    // Showing the overlay also empties columns, footer and pager, so the figures of the previous
    // customer are gone while the next sheet is fetched. A token that is not the newest load's
    // changes nothing.
    if (token != _load_token) return;
    if (visible) {
        _clear_columns();
        _clear_stats();
        _pager_wrap->hide();
        _position_loading_overlay();
        _load_overlay->start();
    } else {
        _load_overlay->stop();
    }
}

void CustomerSettlementDialog::_position_loading_overlay() {
    // The overlay is in no layout, so Qt does not resize it with the scroll area; it is placed
    // here before it starts and again on each resize of the dialog.
    if (!_load_overlay) return;
    _load_overlay->setGeometry(0, 0, _cols_scroll->width(), _cols_scroll->height());
}

// ---- opening and loading ------------------------------------------------------

void CustomerSettlementDialog::open_for_customer(long long customer_id, const QString& customer_name,
                                                 const QString& query_date, const QString& lottery_type) {
    // Rejected before any field changes, so a sheet already on screen stays as it is.
    if (customer_id <= 0) {
        app_message::warning(this, QStringLiteral("错误"), QStringLiteral("无效的客户 ID"));
        return;
    }
    _customer_id = customer_id;
    _query_date = query_date;
    _lottery_type = lottery_type;
    _set_title(customer_id, customer_name, query_date);
    _page_index = 0;
    _update_nav_buttons();
    // Shown before the load is requested, because the room for the columns and the floaters are
    // worked out for a visible dialog. One that is already open keeps its size and place.
    if (!isVisible()) show_centered_with_size(_DEFAULT_WIDTH, _DEFAULT_HEIGHT);
    _load(false);
}

// Copies the customer, date and lottery as they are now, so a later change of the fields does not
// alter a load already requested. keep_page travels with the request and is applied when its reply
// arrives.
void CustomerSettlementDialog::_load(bool keep_page) {
    SheetLoad load;
    load.customer_id = _customer_id;
    load.date = _query_date;
    load.lottery_type = _lottery_type;
    load.keep_page = keep_page;
    _loads.request(std::move(load));
}

void CustomerSettlementDialog::_on_loaded(const SheetLoad& load, SettlementPayload& payload) {
    // Taken down before the sheet is applied, so an exception below cannot leave the overlay
    // running.
    _set_loading_overlay(false, _load_token);
    // Read before the payload is moved into _apply_prepared.
    const bool local = payload.from_mirror;
    try {
        _apply_prepared(std::move(payload), load.keep_page);
    } catch (...) {
        // A half-applied sheet must not stay on screen looking loaded.
        const QString text = error_text(std::current_exception());
        // The clean-up may throw as well; that is swallowed so that the user still gets the
        // message about the first failure. Updates are switched on again in case the failure came
        // while painting was off.
        try {
            _clear_columns();
            _clear_stats();
            _pager_wrap->hide();
            _cols_body->setUpdatesEnabled(true);
        } catch (...) {
        }
        _status(QStringLiteral("加载结算单失败"));
        app_message::warning(this, QStringLiteral("加载失败"), text);
        return;
    }
    // Called for each sheet applied, not just for local copies, so the note belongs to the sheet
    // on screen and not to the one before it.
    local_copy_mark::show_note(_lbl_source, local ? QStringLiteral("离线：显示本地缓存的结算单") : QString());
    _status(local ? local_copy_mark::MARK_TEXT + QStringLiteral("：结算单（服务器未能返回，显示本地缓存）")
                  : QStringLiteral("结算单已加载"));
}

// The previous sheet was cleared when the load started, so a failure leaves an empty area and not
// the figures of another customer.
void CustomerSettlementDialog::_on_load_failed(std::exception_ptr error) {
    _set_loading_overlay(false, _load_token);
    _status(QStringLiteral("加载结算单失败"));
    app_message::warning(this, QStringLiteral("加载失败"), error_text(error));
}

// Takes the payload over: items and page layouts are replaced together, since a layout describes
// exactly these items. The footer comes next and the page last, because the fit at the end of the
// render measures the footer.
void CustomerSettlementDialog::_apply_prepared(SettlementPayload payload, bool keep_page) {
    const int saved_page = _page_index;
    _all_items = std::move(payload.all_items);
    _page_layouts = std::move(payload.page_layouts);
    // After a reload the sheet may have fewer pages: index 4 with 3 pages left becomes min(4, 2) =
    // 2. With no items the index goes back to 0.
    if (keep_page && !_all_items.empty())
        _page_index = std::min(saved_page, _page_count() - 1);
    else
        _page_index = 0;
    _clear_stats();
    _apply_win_type_stats(payload.sorted_stats);
    const long long total_bet = payload.total_bet;
    const long long total_rebate = payload.total_rebate;
    const long long total_win = payload.total_win;
    // A rebate of zero gets no line of its own, though the totals line still shows it.
    if (total_rebate > 0) _add_footer_line(QStringLiteral("返水：") + QString::number(total_rebate));
    _add_footer_line(_totals_line_text(total_bet, total_win, total_rebate), true, true);
    if (_fault_hook_for_tests) _fault_hook_for_tests("apply");
    _render_page();
}

// Fills the statistics row column by column, top to bottom, with _STATS_ROWS_PER_COL lines in
// each. Two full columns and one more entry therefore make three columns, the last with a single
// line.
void CustomerSettlementDialog::_apply_win_type_stats(const std::vector<StatEntry>& stats) {
    _clear_layout(_stats_win_lay);
    QStringList texts;
    for (const StatEntry& e : stats) texts.append(_stat_line_text(e));
    if (texts.isEmpty()) {
        QLabel* none = _make_stat_label(QStringLiteral("本期无中奖项目"));
        none->setStyleSheet(QStringLiteral(
            "font-size: 11pt; color: #666666; font-style: italic; border: none; background: transparent;"));
        _stats_win_lay->addWidget(none);
        none->show();  // at once, so the column fit measures the footer with it
        _stats_win_lay->addStretch();
        return;
    }
    for (qsizetype start = 0; start < texts.size(); start += _STATS_ROWS_PER_COL) {
        auto* col = new QWidget();
        col->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        auto* lay = new QVBoxLayout(col);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(2);
        for (qsizetype i = start; i < std::min<qsizetype>(start + _STATS_ROWS_PER_COL, texts.size()); ++i)
            lay->addWidget(_make_stat_label(texts[i]));
        _stats_win_lay->addWidget(col, 0, Qt::AlignTop);
        // A widget added to a visible parent stays hidden until the event loop shows it, and a
        // hidden one does not count in the layout's size hint; the fit that follows would then
        // measure the footer too low.
        col->show();
    }
    _stats_win_lay->addStretch();
}

// Appends behind the statistics row, so the order of the calls is the order on screen, and
// _clear_stats will find the line from index 1 on.
void CustomerSettlementDialog::_add_footer_line(const QString& text, bool bold, bool selectable) {
    QLabel* lbl = _make_stat_label(text, bold);
    if (selectable) _apply_text_selectable(lbl);
    _stats_root_lay->addWidget(lbl);
    lbl->show();
}

void CustomerSettlementDialog::_clear_columns() {
    // Has to run while _page_columns is still filled, as it walks that list to find the widgets to
    // forget.
    _frameless_resize_detach_page_columns();
    _page_columns.clear();
    while (QLayoutItem* item = _cols_lay->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater leaves the widget alive until the event loop runs, so it is hidden now;
            // otherwise the old column could be painted beside the new page.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the item over to the caller. Deleting it frees the item, not the widget it
        // held, and covers the stretch, which has no widget.
        delete item;
    }
}

void CustomerSettlementDialog::_clear_layout(QLayout* layout) {
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Cutting the parent takes the widget off the window at once, before its delayed
            // deletion, so the footer's size hint no longer includes it.
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // A nested layout is itself the item: it is emptied first and then freed by the delete
            // below.
            _clear_layout(inner);
        }
        delete item;
    }
}

void CustomerSettlementDialog::_clear_stats() {
    _clear_layout(_stats_win_lay);
    // Stops at one item left, the statistics row, whose contents were cleared just above and which
    // the next sheet fills again.
    while (_stats_root_lay->count() > 1) {
        QLayoutItem* item = _stats_root_lay->takeAt(1);
        if (!item) break;
        if (QWidget* w = item->widget()) {
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            _clear_layout(inner);
        }
        delete item;
    }
}

// ---- paging and fit -----------------------------------------------------------

int CustomerSettlementDialog::_page_count() const {
    // Rounds up: exactly _ITEMS_PER_PAGE items make one page, one item more makes two. An empty
    // sheet counts as one page, so the clamps against the count minus 1 never go below 0.
    const auto n = static_cast<long long>(_all_items.size());
    if (n <= 0) return 1;
    return static_cast<int>(std::max<long long>(1, (n + _ITEMS_PER_PAGE - 1) / _ITEMS_PER_PAGE));
}

// Gives the layout of a page, computing it on the first visit and keeping it in its slot for later
// ones. The reference points into _page_layouts, so it holds until that vector is replaced by the
// next payload. An index outside the pages gets a shared empty layout.
const PageLayout& CustomerSettlementDialog::_ensure_page_layout(int page_index) {
    static const PageLayout kEmpty;
    const auto pages = static_cast<std::size_t>(_page_count());
    while (_page_layouts.size() < pages) _page_layouts.emplace_back(std::nullopt);
    if (page_index < 0 || static_cast<std::size_t>(page_index) >= _page_layouts.size()) return kEmpty;
    auto& slot = _page_layouts[static_cast<std::size_t>(page_index)];
    if (slot) return *slot;
    const std::size_t begin = static_cast<std::size_t>(page_index) * _ITEMS_PER_PAGE;
    // The last page takes what is left: if a page held 100 items, index 2 of 250 items would begin
    // at 200 and count 50.
    const std::size_t count =
        begin < _all_items.size() ? std::min<std::size_t>(_ITEMS_PER_PAGE, _all_items.size() - begin) : 0;
    // The offset is limited to the size, so the pointer goes at most one past the last item; an
    // empty list gives offset 0 and count 0.
    slot = _layout_page_columns(_all_items.data() + std::min(begin, _all_items.size()), count);
    return *slot;
}

void CustomerSettlementDialog::_update_pager() {
    const int pages = _page_count();
    // The count is at least 1, so this ends between 0 and the last page, and both buttons can be
    // judged from it.
    _page_index = std::max(0, std::min(_page_index, pages - 1));
    const auto total = static_cast<long long>(_all_items.size());
    _lbl_page->setText(QStringLiteral("第 ") + QString::number(_page_index + 1) + QLatin1Char('/') +
                       QString::number(pages) + QStringLiteral(" 页（本页最多 ") + QString::number(_ITEMS_PER_PAGE) +
                       QStringLiteral(" 条，共 ") + QString::number(total) + QStringLiteral(" 条）"));
    _btn_page_prev->setEnabled(_page_index > 0);
    _btn_page_next->setEnabled(_page_index < pages - 1);
    _pager_wrap->setVisible(total > _ITEMS_PER_PAGE);
}

void CustomerSettlementDialog::_prev_page() {
    // The button is disabled on the first page, but the index is tested here too, so the method
    // can be called from elsewhere.
    if (_page_index <= 0) return;
    --_page_index;
    _render_page();
}

void CustomerSettlementDialog::_next_page() {
    if (_page_index >= _page_count() - 1) return;
    ++_page_index;
    _render_page();
}

// Replaces the columns on screen by those of _page_index. The new token makes an unfinished
// earlier render stop and skip its closing step. Called after every page change and once a payload
// has been applied.
void CustomerSettlementDialog::_render_page() {
    const long long token = ++_render_token;
    _clear_columns();
    // This path leaves the pager alone: it was hidden when the load started and one empty page
    // needs none.
    if (_all_items.empty()) {
        auto* empty = new QLabel(QStringLiteral("暂无下单记录"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: #999999; padding: 20px; font-style: italic;"));
        _page_row_count = 0;
        _page_col_count = 0;
        _page_columns.clear();
        _cols_lay->addWidget(empty, 0, Qt::AlignTop | Qt::AlignLeft);
        _finish_render_page(token);
        return;
    }
    _page_index = std::max(0, std::min(_page_index, _page_count() - 1));
    const PageLayout& page_layout = _ensure_page_layout(_page_index);
    _page_col_count = std::max(0, page_layout.col_count);
    _page_row_count = std::max(0, page_layout.max_rows);
    // The stretch goes in first and stays last: each column is inserted in front of it.
    _cols_lay->addStretch(0);
    _update_pager();
    // Keeps a half-built page from being painted; _finish_render_page switches updates on again.
    _cols_body->setUpdatesEnabled(false);

    // The closing step runs on every way out, so painting never stays off.
    struct Finish {
        CustomerSettlementDialog* dlg;
        long long token;
        // Nothing may leave this destructor: it also runs while an exception from the loop is
        // unwinding, and a second one would end the program.
        ~Finish() {
            try {
                dlg->_finish_render_page(token);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "settlement sheet render: %s\n", e.what());
            } catch (...) {
            }
        }
    } finish{this, token};

    for (const ColumnLayout& column : page_layout.columns) {
        // A newer render has cleared the layout and is filling it, so adding further columns here
        // would mix two pages.
        if (_render_token != token) break;
        auto* col = new _SettlementColumn([this](long long bet_id) { _on_amount_clicked(bet_id); });
        col->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
        col->set_column_data(column);
        _page_columns.append(col);
        // One place before the stretch: with just the stretch the count is 1 and the column goes
        // to 0; with two columns in place the count is 3 and the next goes to 2.
        const int insert_at = std::max(0, _cols_lay->count() - 1);
        _cols_lay->insertWidget(insert_at, col, 0, Qt::AlignTop | Qt::AlignLeft);
        if (_fault_hook_for_tests) _fault_hook_for_tests("column");
    }
}

void CustomerSettlementDialog::_finish_render_page(long long token) {
    // The newer render switches updates on and does the fit itself, so an overtaken one leaves
    // both alone.
    if (token != _render_token) return;
    _cols_body->setUpdatesEnabled(true);
    _fit_cols_body_geometry();
    // Runs last, because it hands the new columns to the resize filter.
    _frameless_resize_attach_children();
}

// Sizes the column body from its contents, then decides on the scroll bars and the height of the
// scroll area. Example with bars of 15: content 890 by 700, area 900 wide, room 600. 700 exceeds
// 600, so a vertical bar is needed and leaves 885; 890 exceeds 885, so a horizontal one is needed
// too, and the area is fixed at 600.
void CustomerSettlementDialog::_fit_cols_body_geometry() {
    const QMargins m = _cols_lay->contentsMargins();
    const int s = _cols_lay->spacing();
    int content_h = 0;
    int content_w = 0;
    QList<_SettlementColumn*> cols;
    for (const auto& c : std::as_const(_page_columns))
        if (c) cols.append(c.data());
    if (!cols.isEmpty()) {
        int max_body = 0;
        int sum_w = 0;
        for (_SettlementColumn* c : std::as_const(cols)) {
            max_body = std::max(max_body, c->body_height());
            sum_w += c->column_width();
        }
        // The columns stand side by side under headers of equal height, so the tallest body sets
        // the height, while the widths add up with one gap fewer than there are columns.
        content_h = _COL_HEADER_H + max_body + m.top() + m.bottom();
        content_w = sum_w + std::max(0, static_cast<int>(cols.size()) - 1) * s + m.left() + m.right();
    } else if (_page_row_count <= 0 && _all_items.empty()) {
        content_h = 80;
        content_w = _AMOUNT_COL_MIN_W + _INFO_COL_MIN_W + m.left() + m.right();
        // The notice is wider than two empty columns in most fonts: never cut it.
        if (QLayoutItem* item = _cols_lay->count() > 0 ? _cols_lay->itemAt(0) : nullptr)
            if (auto* notice = qobject_cast<QLabel*>(item->widget())) {
                notice->ensurePolished();
                const QSize hint = notice->sizeHint();
                content_w = std::max(content_w, hint.width() + m.left() + m.right());
                content_h = std::max(content_h, hint.height() + m.top() + m.bottom());
            }
    } else {
        // No live column to measure, though there are items: the size is estimated from the counts
        // the render stored, with the minimum row height and column widths.
        content_h = _COL_HEADER_H + std::max(_page_row_count, 1) * _ROW_MIN_H + m.top() + m.bottom();
        content_w = std::max(_page_col_count, 1) * (_AMOUNT_COL_MIN_W + _INFO_COL_MIN_W) +
                    std::max(0, _page_col_count - 1) * s + m.left() + m.right();
    }

    int avail_w = _cols_scroll->width();
    // Before the first layout pass the area has no usable width. The viewport is tried next, then
    // the content's own width, which makes a horizontal bar unnecessary for now.
    if (avail_w <= 1) {
        QWidget* vp = _cols_scroll->viewport();
        avail_w = (vp && vp->width() > 1) ? vp->width() : content_w;
    }
    // A page taller than the room between header and footer would push its
    // last rows under the footer with no way to reach them: there the area
    // keeps to the room and scrolls vertically.
    const int room = _cols_room_height();
    const int h_bar = _cols_scroll->horizontalScrollBar()->sizeHint().height();
    // The first condition demands room for a header, one row, the margins and a bar. A room of 0,
    // which stands for "not known yet", fails it, and the area then takes the full height of its
    // content.
    const bool need_v_bar = room >= _COL_HEADER_H + _ROW_MIN_H + m.top() + m.bottom() + h_bar &&
                            content_h + (content_w > avail_w ? h_bar : 0) > room;
    // The vertical bar takes width from the columns, so this has to come before the test for the
    // horizontal one.
    if (need_v_bar) avail_w -= _cols_scroll->verticalScrollBar()->sizeHint().width();
    const bool need_h_bar = content_w > avail_w;
    int bar_h = 0;
    if (need_h_bar) {
        bar_h = h_bar;
        _cols_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else {
        _cols_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    _cols_scroll->setVerticalScrollBarPolicy(need_v_bar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The scroll area does not resize its widget, so body and host get the same fixed size here;
    // with different sizes the scroll range would not match the columns.
    _cols_body->setFixedSize(content_w, content_h);
    _scroll_host->setFixedSize(content_w, content_h);
    _cols_scroll->setFixedHeight(need_v_bar ? room : content_h + bar_h);
    _cols_scroll->updateGeometry();
}

int CustomerSettlementDialog::_cols_room_height() const {
    // 0 means that the room is not known; the fit then does without a vertical bar.
    if (!isVisible()) return 0;
    // Right after the first show the card's layout may not have run yet.
    QRect area = _root_layout->geometry();
    if (area.height() <= 0 && _cols_scroll->parentWidget()) area = _cols_scroll->parentWidget()->contentsRect();
    if (area.height() <= 0) return 0;
    const QMargins rm = _root_layout->contentsMargins();
    // The header may not have been laid out yet, so the larger of its real height and its hint is
    // taken.
    const int header = std::max(_header_wrap->height(), _header_wrap->sizeHint().height());
    // The footer was just rebuilt: its hint must not come from stale caches.
    _stats_box->ensurePolished();
    _stats_win_wrap->updateGeometry();
    _stats_root_lay->invalidate();
    // The two gaps lie between header and columns and between columns and footer. An area of 700
    // with margins of 10, a header of 40, a footer of 120 and spacing 8 leaves 700 - 20 - 40 - 120
    // - 16 = 504.
    return area.height() - rm.top() - rm.bottom() - header - _stats_box->sizeHint().height() -
           2 * _root_layout->spacing();
}

// A delay of 0 is raised to 1 ms. The fit runs from the timer, not inside the caller, and a call
// while one is waiting starts the wait anew.
void CustomerSettlementDialog::_schedule_cols_fit(int delay_ms) { _cols_fit_timer->start(std::max(1, delay_ms)); }

void CustomerSettlementDialog::_deferred_cols_fit() {
    // An empty sheet keeps the size its render gave it; the floaters are placed in either case.
    if (!_all_items.empty() && isVisible()) _fit_cols_body_geometry();
    _position_nav_floaters();
}

// ---- customer navigation ------------------------------------------------------

void CustomerSettlementDialog::set_customer_navigation(const Json& customers, long long current_id) {
    // The list is copied and normalised: entries that are no objects or have no positive id are
    // dropped, and each one kept gets an integer id and a text name. The typed reads in
    // _update_nav_buttons and _nav_switch rely on this.
    Json kept = Json::array();
    if (customers.is_array()) {
        for (const Json& c : customers) {
            if (!c.is_object()) continue;
            const Json& id_v = values::get(c, "id");
            const long long id = values::is_empty(id_v) ? 0 : values::to_int(id_v).value_or(0);
            if (id <= 0) continue;
            Json entry = c;
            entry["id"] = id;
            entry["name"] = values::text_or_empty(values::get(c, "name"));
            kept.push_back(std::move(entry));
        }
    }
    _nav_customers = std::move(kept);
    // Stays -1 when the current customer is not in the list, which hides the buttons. If an id is
    // listed twice, its first place counts.
    _nav_index = -1;
    for (std::size_t i = 0; i < _nav_customers.size(); ++i) {
        if (_nav_customers[i]["id"].get<long long>() == current_id) {
            _nav_index = static_cast<int>(i);
            break;
        }
    }
    _update_nav_buttons();
}

// The buttons need at least two customers and a known place among them. At either end the button
// stays visible but disabled, with a tool tip saying so. While the dialog is hidden the floaters
// are hidden as well, and showEvent calls this again.
void CustomerSettlementDialog::_update_nav_buttons() {
    const int n = static_cast<int>(_nav_customers.size());
    const int i = _nav_index;
    if (!(n > 1 && i >= 0 && i < n)) {
        _hide_nav_floaters();
        return;
    }
    auto name_at = [this](int k) { return values::q(_nav_customers[static_cast<std::size_t>(k)]["name"].get<std::string>()); };
    _nav_prev_win->button->setEnabled(i > 0);
    _nav_next_win->button->setEnabled(i < n - 1);
    plain_tool_tip::set(_nav_prev_win->button,
                        i > 0 ? QStringLiteral("上一个：") + name_at(i - 1) : QStringLiteral("已是第一位"));
    plain_tool_tip::set(_nav_next_win->button,
                        i < n - 1 ? QStringLiteral("下一个：") + name_at(i + 1) : QStringLiteral("已是最后一位"));
    if (isVisible()) {
        _nav_prev_win->show();
        _nav_next_win->show();
        _position_nav_floaters();
    } else {
        _hide_nav_floaters();
    }
}

void CustomerSettlementDialog::_nav_switch(int delta) {
    if (_nav_customers.empty() || _nav_index < 0) return;
    const int target = _nav_index + delta;
    if (target < 0 || target >= static_cast<int>(_nav_customers.size())) return;
    // Set before the switch, because _update_nav_buttons, called from there, reads the index to
    // enable the buttons and name the neighbours.
    _nav_index = target;
    const Json& entry = _nav_customers[static_cast<std::size_t>(target)];
    _switch_to_customer(entry["id"].get<long long>(), values::q(entry["name"].get<std::string>()));
}

// The tool tip carries the whole name when the title had to cut it, and is empty otherwise.
void CustomerSettlementDialog::_set_title(long long customer_id, const QString& customer_name, const QString& day) {
    _lbl_title->setText(_sheet_title(customer_id, customer_name, day));
    plain_tool_tip::set(_lbl_title,
                        reply_bounds::longer_than(customer_name, _TITLE_NAME_CHARS) ? customer_name : QString());
}

// Date and lottery stay as they were opened; the customer changes and the sheet starts at its
// first page.
void CustomerSettlementDialog::_switch_to_customer(long long customer_id, const QString& customer_name) {
    _customer_id = customer_id;
    _page_index = 0;
    _set_title(customer_id, customer_name, _query_date);
    _update_nav_buttons();
    _load(false);
}

void CustomerSettlementDialog::_position_nav_floaters() {
    if (_shutting_down || !isVisible()) return;
    if (!_nav_prev_win->isVisible() && !_nav_next_win->isVisible()) return;
    // The floaters are windows of their own, so they are placed in screen coordinates by the
    // dialog's outer frame.
    const QPoint origin = _nav_floaters_origin(frameGeometry());
    _nav_prev_win->move(origin);
    _nav_next_win->move(origin + QPoint(_NAV_BTN_W + _NAV_FLOAT_GAP, 0));
    _frameless_resize_clear_override_cursor();
    _raise_nav_stack();
}

// Restores the stacking order from the bottom up: dialog, the two floaters, then an open edit
// pop-up. The dialog's own raise could cover the others, so they have to be raised after it.
void CustomerSettlementDialog::_raise_nav_stack() {
    if (_shutting_down || !isVisible()) return;
    for (QWidget* f : {static_cast<QWidget*>(_nav_prev_win), static_cast<QWidget*>(_nav_next_win)})
        if (f->isVisible()) floating_panel::_bind_window_transient_parent(f, this);
    QPointer<BetEditDialog> popup = _edit_popup;
    const bool popup_open = popup && popup->isVisible();
    if (popup_open) floating_panel::_bind_window_transient_parent(popup, this);
    raise();
    if (_nav_prev_win->isVisible()) _nav_prev_win->raise();
    if (_nav_next_win->isVisible()) _nav_next_win->raise();
    // The guarded pointer is tested again, as several window calls lie between here and the first
    // test.
    if (popup_open && popup) {
        popup->raise();
        popup->activateWindow();
    }
}

void CustomerSettlementDialog::_hide_nav_floaters() {
    // During shutdown _release_owned_windows has passed the floaters to _destroy_tool_window, and
    // hideEvent calls this right after it, so they are left alone.
    if (_shutting_down) return;
    floating_panel::_release_native_tool_window(_nav_prev_win);
    floating_panel::_release_native_tool_window(_nav_next_win);
}

// Hooking and unhooking may be repeated: the flag keeps a second show from adding a second
// connection, which would raise the windows twice on each activation.
void CustomerSettlementDialog::_hook_app_activation(bool hook) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    if (hook) {
        if (_app_activation_hooked) return;
        _app_state_connection = connect(app, &QGuiApplication::applicationStateChanged, this,
                                        [this](Qt::ApplicationState state) { _on_app_activation(state); });
        _app_activation_hooked = true;
    } else {
        if (!_app_activation_hooked) return;
        QObject::disconnect(_app_state_connection);
        _app_activation_hooked = false;
    }
}

void CustomerSettlementDialog::_on_app_activation(Qt::ApplicationState state) {
    ++_app_activation_calls;
    if (state != Qt::ApplicationActive || !isVisible()) return;
    // Done from the event loop and not inside the signal; with the dialog as context the call is
    // dropped if the dialog is gone by then.
    QTimer::singleShot(0, this, [this] { _raise_nav_stack(); });
}

// ---- window behaviour ---------------------------------------------------------

int CustomerSettlementDialog::_frameless_resize_hit(const QPoint& local) const {
    // Inside the header the left, right and bottom edges can be hit, but the top is not tested, so
    // its upper strip gives no resize edge. With a grip of 12 and a width of 1080, x up to 12 is
    // left and x from 1068 on is right. Points outside the header go to the base class.
    if (_header_wrap) {
        const QPoint origin = _header_wrap->mapTo(const_cast<CustomerSettlementDialog*>(this), QPoint(0, 0));
        if (QRect(origin, _header_wrap->size()).contains(local)) {
            const int g = _frameless_resize_grip;
            const int w = width();
            const int h = height();
            int edges = 0;
            if (local.x() <= g)
                edges |= _EDGE_LEFT;
            else if (local.x() >= w - g)
                edges |= _EDGE_RIGHT;
            if (local.y() >= h - g) edges |= _EDGE_BOTTOM;
            return edges;
        }
    }
    return FramelessResizeMixin::_frameless_resize_hit(local);
}

bool CustomerSettlementDialog::_contains_global_point(const QPoint& global_pos) const {
    // The floaters lie outside the dialog's rectangle but belong to it, so a point on a visible
    // one counts as inside.
    if (FramelessResizeMixin::_contains_global_point(global_pos)) return true;
    for (const _SettlementNavFloater* f : {_nav_prev_win, _nav_next_win})
        if (f && f->isVisible() && f->_contains_global_point(global_pos)) return true;
    return false;
}

bool CustomerSettlementDialog::_widget_under_nav_floater(const QWidget* widget) const {
    // Starts with the widget itself, so a floater counts as being under itself.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == _nav_prev_win || w == _nav_next_win) return true;
    return false;
}

// Runs after each finished render. The permanent widgets come by every time, so is_watched keeps
// the filter from being installed on them again; new columns are added to the list. The floaters
// are taken out first, so that resizing does not react to their buttons.
void CustomerSettlementDialog::_frameless_resize_attach_children() {
    if (!_frameless_resize_filter) return;
    _frameless_resize_detach_nav();
    QList<QWidget*> targets{_scroll_host, _cols_body, _header_wrap, _pager_wrap, _cols_scroll->viewport()};
    for (const auto& c : std::as_const(_page_columns))
        if (c) targets.append(c.data());
    QSet<const QWidget*> met;
    for (QWidget* w : std::as_const(targets)) {
        if (!w || met.contains(w)) continue;
        met.insert(w);
        if (_widget_under_nav_floater(w)) continue;
        // Without tracking, mouse moves arrive just while a button is held, and the filter would
        // not see the pointer come near an edge.
        w->setMouseTracking(true);
        if (!_frameless_resize_filter->is_watched(w)) {
            w->installEventFilter(_frameless_resize_filter);
            _frameless_resize_filter->add_watched(w);
        }
    }
}

void CustomerSettlementDialog::_frameless_resize_detach_nav() {
    if (!_frameless_resize_filter) return;
    for (_SettlementNavFloater* f : {_nav_prev_win, _nav_next_win}) {
        if (!f) continue;
        QList<QWidget*> widgets{f};
        widgets += f->findChildren<QWidget*>();
        for (QWidget* w : std::as_const(widgets)) {
            w->removeEventFilter(_frameless_resize_filter);
            _frameless_resize_filter->remove_watched(w);
            w->setMouseTracking(false);
        }
    }
}

// Removes the columns and their children from the filter's own list, so that it keeps no pointers
// to widgets that _clear_columns is about to delete.
void CustomerSettlementDialog::_frameless_resize_detach_page_columns() {
    if (!_frameless_resize_filter) return;
    for (const auto& c : std::as_const(_page_columns)) {
        if (!c) continue;
        _frameless_resize_filter->remove_watched(c.data());
        const auto children = c->findChildren<QWidget*>();
        for (QWidget* w : children) _frameless_resize_filter->remove_watched(w);
    }
}

void CustomerSettlementDialog::_release_owned_windows() {
    QWidget* popup = _edit_popup.data();
    // When shutting down all three windows are destroyed. On an ordinary hide or close the pop-up
    // just loses its tie to this window, and the floaters are released but can be shown again.
    if (_shutting_down) {
        floating_panel::_destroy_tool_window(popup);
        floating_panel::_destroy_tool_window(_nav_prev_win);
        floating_panel::_destroy_tool_window(_nav_next_win);
        return;
    }
    floating_panel::_clear_window_transient_parent(popup);
    floating_panel::_release_native_tool_window(_nav_prev_win);
    floating_panel::_release_native_tool_window(_nav_next_win);
}

void CustomerSettlementDialog::_frameless_resize_after(bool was_resizing) {
    // After a resize the fit is enough by itself, since _deferred_cols_fit also places the
    // floaters.
    if (was_resizing)
        _schedule_cols_fit(0);
    else
        _position_nav_floaters();
}

QList<QWidget*> CustomerSettlementDialog::_owned_tool_windows() const {
    // The first entry is null until an edit pop-up has been made, so callers have to expect a null
    // in the list.
    return {_edit_popup.data(), _nav_prev_win, _nav_next_win};
}

void CustomerSettlementDialog::moveEvent(QMoveEvent* event) {
    FramelessResizeMixin::moveEvent(event);
    _position_nav_floaters();
}

void CustomerSettlementDialog::resizeEvent(QResizeEvent* event) {
    FramelessResizeMixin::resizeEvent(event);
    _position_loading_overlay();
    // While the user drags an edge the floaters follow each step; for other size changes they wait
    // for the delayed fit, which places them.
    if (_frameless_resizing || _frameless_resize_native) _position_nav_floaters();
    _schedule_cols_fit();
}

void CustomerSettlementDialog::closeEvent(QCloseEvent* event) {
    // The owned windows are let go before the base class handles the close.
    _release_owned_windows();
    FramelessResizeMixin::closeEvent(event);
}

void CustomerSettlementDialog::showEvent(QShowEvent* event) {
    FramelessResizeMixin::showEvent(event);
    _hook_app_activation(true);
    // The dialog counts as visible by now, so this can bring the floaters up. They are placed
    // again from the event loop, as the frame may still move while the window is being shown.
    _update_nav_buttons();
    QTimer::singleShot(0, this, [this] { _position_nav_floaters(); });
}

void CustomerSettlementDialog::hideEvent(QHideEvent* event) {
    _release_owned_windows();
    _hook_app_activation(false);
    _hide_nav_floaters();
    FramelessResizeMixin::hideEvent(event);
}

void CustomerSettlementDialog::changeEvent(QEvent* event) {
    FramelessResizeMixin::changeEvent(event);
    // Reacts to gaining activation, not to losing it; otherwise the stack would be raised over the
    // window the user has just turned to.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        QTimer::singleShot(0, this, [this] { _raise_nav_stack(); });
}

// ---- editing a bet ------------------------------------------------------------

void CustomerSettlementDialog::_on_amount_clicked(long long bet_id) {
    // Each click takes a new number, which the reply is compared with. The services are copied as
    // shared pointers, so the worker keeps them alive and needs no field of the dialog.
    const long long token = ++_edit_fetch_token;
    std::shared_ptr<bet_service::BetService> bets = _bets;
    std::shared_ptr<customer_service::CustomerService> customers = _customers;
    // The replies are read, and what the pop-up shows of them prepared, on the worker.
    auto task = [bets, customers, bet_id] {
        EditFetch fetched;
        // The three requests run one after the other; if one throws, the rest are skipped and the
        // failure handler gets the error.
        fetched.raw = bets->get_raw_content(bet_id);
        fetched.details = bets->get_bet_details(bet_id);
        fetched.customers = customers->list_customers(QString(), QStringLiteral("id_desc"));
        const Json& raw = fetched.raw;
        const QString content = values::q(values::text_or_empty(values::get(raw, "raw_content")));
        // Remains 0 when the id is absent or not readable as a number; _after_edit_saved does not
        // submit a form whose customer id is 0.
        long long customer_id = 0;
        if (raw.is_object() && raw.contains("customer_id"))
            customer_id = values::to_int(raw["customer_id"]).value_or(0);
        const QString customer_name =
            raw.is_object() && raw.contains("customer_name") ? record_text(raw["customer_name"]) : QString();
        // "buyer" stands in just for an absent key; a key that is present with null gives an empty
        // text.
        const QString customer_type = raw.is_object() && raw.contains("customer_type")
                                          ? record_text(raw["customer_type"])
                                          : QStringLiteral("buyer");
        return bet_edit_dialog::prepare_opening(bet_id, content, customer_id, customer_name, customer_type,
                                                fetched.details, fetched.customers);
    };
    auto done = [this, token](bet_edit_dialog::Opening opening) {
        // Two quick clicks: only the bet clicked last may open.
        if (token == _edit_fetch_token) {
            // Made on the first use and then reused, so the save signal is connected once;
            // connecting on each opening would submit one save several times.
            if (!_edit_popup) {
                _edit_popup = new BetEditDialog(app_anchor());
                _edit_popup->set_parse_callback(bet_edit_dialog::service_parse_callback(_bets));
                connect(_edit_popup, &BetEditDialog::save_requested, this, [this] { _after_edit_saved(); });
            }
            _edit_popup->load_opening(opening);
            _edit_popup->show_centered(window());
        }
        // Also reached by an overtaken reply, and in the other case after the pop-up has loaded
        // the opening.
        bet_edit_dialog::let_go(opening);
    };
    auto failed = [this](std::exception_ptr error) {
        app_message::warning(this, QStringLiteral("错误"), error_text(error));
    };
    api_worker::run_api_task(std::move(task), std::move(done), std::move(failed), this);
}

// Reads the form back from the pop-up and submits the update in the background. Without a bet, a
// text or a customer nothing is sent.
void CustomerSettlementDialog::_after_edit_saved() {
    QPointer<BetEditDialog> popup = _edit_popup;
    if (!popup) return;
    const bet_edit_dialog::FormData form = popup->get_form_data();
    if (form.bet_id == 0 || form.content.isEmpty() || form.customer_id == 0) return;
    bet_resettlement::SubmitOptions options;
    options.edit_popup = popup.data();
    options.on_status = _on_status;
    // The refresh may be called after this dialog has been deleted; the guarded pointer then reads
    // as null and nothing is loaded.
    QPointer<CustomerSettlementDialog> self(this);
    options.on_refresh = [self] {
        // Keeps the page, so the user comes back to the bet just edited and not to page one.
        if (self) self->_load(true);
    };
    bet_resettlement::submit_bet_update_async(this, _bets, form.bet_id, form.content, form.customer_id, _results,
                                              form.detail_odds, options);
}
