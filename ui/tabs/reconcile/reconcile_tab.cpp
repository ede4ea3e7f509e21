/*
 * Shows one day's reconciliation as a summary page and two customer tables, buyers and suppliers.
 * refresh() hands the current filters to _loads; its worker fetches the reply and turns it into
 * rows, and _on_load_done passes them to _apply_overview on the GUI thread. The summary and the
 * page in view are filled at once, while rows for a hidden page wait for a zero timer or for that
 * page to be opened. _inner_tab_index decides which filters count, _shown_filters gives the rows
 * their day, and the remembered rows let a refill skip what did not change. The business data
 * versions, taken when a load starts and adopted when it ends, decide whether activating the tab
 * loads again.
 */
#include "ui/rules/slot_guard.h"
#include "app/wall_clock.h"
#include "ui/tabs/reconcile/reconcile_tab.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <iostream>

#include "app/values.h"
#include "services/api_worker.h"
#include "services/data_cache.h"
#include "ui/panels/app_message.h"
#include "ui/look/styles.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/reconcile/customer_action_cell.h"
#include "ui/screen_api/main_window_link.h"
#include "ui/tabs/reconcile/reconcile_summary.h"
#include "ui/tabs/settlement/customer_settlement_dialog.h"
#include "ui/rules/task_failure.h"
#include "ui/widgets/empty_row.h"
#include "ui/widgets/local_copy_mark.h"
#include "ui/widgets/rest_note.h"
#include "ui/widgets/today_calendar.h"

using namespace reconcile_summary;

namespace reconcile_tab {

// Asks the link first and falls back to the window's dynamic property "tab_widget". A null window,
// a missing property or an object of another class gives null, so callers must test the result.
QTabWidget* main_tab_widget_of(QWidget* window) {
    if (!window) return nullptr;
    if (QTabWidget* tabs = main_window_link::tab_widget_of(window)) return tabs;
    return qobject_cast<QTabWidget*>(window->property("tab_widget").value<QObject*>());
}

}  // namespace reconcile_tab

namespace {

using Json = nlohmann::ordered_json;

const QString LOCAL_COPY_NOTE = QStringLiteral("离线：显示本地缓存的对单数据");

// Turns a missing or malformed region into an empty object, so its table is still filled instead
// of keeping old figures. The result refers to the argument or to the shared static object: use it
// only while the argument lives.
const Json& map_or_empty(const Json& v) {
    static const Json empty = Json::object();
    return v.is_object() ? v : empty;
}

// A customer page: its table over the count of the rows it does not show.
QWidget* customer_page(QTableWidget* table, QLabel* rest) {
    // The layout makes the page the table's direct parent. _apply_overview relies on that when it
    // compares table->parentWidget() with the current page; another widget put in between would
    // make a visible table look hidden.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(table, 1);
    layout->addWidget(rest);
    return page;
}

QString error_text(const std::exception_ptr& error) {
    return task_failure::error_text(error, QStringLiteral("获取对单数据失败"));
}

// A Qt slot must not let an error out.
template <class F>
void guarded(const char* what, F&& fn) {
    slot_guard::run("reconcile", what, std::forward<F>(fn));
}

}  // namespace

// The order is fixed by index elsewhere: 0 carries the customer's data for the buttons, 1
// stretches, 6 is the coloured profit and 7 is painted by the action delegate. Moving a column
// means changing _make_customer_table and _fill_customer_rows too.
const QStringList ReconcileTab::_CUSTOMER_COLS{
    QStringLiteral("ID"),     QStringLiteral("姓名"), QStringLiteral("下单次数"), QStringLiteral("总下单"),
    QStringLiteral("总中奖"), QStringLiteral("返水"), QStringLiteral("净盈亏"),   QStringLiteral("操作")};

const QString ReconcileTab::_TABLE_QSS = QStringLiteral(
    "QTableWidget { gridline-color: #e5e7eb; background: #ffffff; border: 1px solid #e5e7eb; border-radius: 4px; }"
    "QTableWidget::item { padding: 4px 6px; }"
    "QHeaderView::section { background: #f9fafb; color: #374151; border: none; "
    "border-bottom: 1px solid #e5e7eb; padding: 6px 4px; font-weight: 600; }");

// The worker's function holds its own shared pointer to the service, not the tab, so a fetch does
// not reach into widgets from another thread. That capture reads `service`, which therefore has to
// be initialised before _loads.
ReconcileTab::ReconcileTab(main_tabs::StatusFn status, QWidget* parent)
    : QWidget(parent),
      on_status(std::move(status)),
      service(std::make_shared<ReconcileService>()),
      _bets(std::make_shared<BetService>()),
      _customers(std::make_shared<customer_service::CustomerService>()),
      _results(std::make_shared<ResultsService>()),
      _loads(
          this,
          // The reply is read, made into rows and let go on the worker: the GUI thread gets the rows.
          [svc = service](const reconcile_tab::Filters& f) {
              return reconcile_rows::prepare(svc->fetch(f.date, f.lottery_type, f.status));
          },
          [this](const reconcile_tab::Filters& f, reconcile_rows::Overview& o) { _on_load_done(f, o); },
          [this](const reconcile_tab::Filters&, std::exception_ptr e) { _on_load_failed(e); }) {
    // The version is noted when the load starts, not when it ends. Data that changes while the
    // request is under way then leaves the noted version behind the current one, and the next
    // activation loads again.
    _loads.on_started([this](const reconcile_tab::Filters&) {
        ++_loads_started;
        _sent_business_version = data_cache::business_data_version();
    });
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(8);
    inner_tabs = new QTabWidget;
    root->addWidget(inner_tabs, 1);

    _filter_bar = new QWidget;
    auto* bar = new QHBoxLayout(_filter_bar);
    bar->setContentsMargins(8, 0, 4, 0);
    bar->setSpacing(8);
    date_edit = new QDateEdit;
    today_calendar::install_today_calendar(date_edit);
    date_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date_edit->setDate(wall_clock::today());
    date_edit->setFixedWidth(120);
    _lbl_lottery = new QLabel(QStringLiteral("彩票类型"));
    combo_lottery = new QComboBox;
    combo_lottery->addItems({QStringLiteral("全部"), QStringLiteral("澳门"), QStringLiteral("香港")});
    combo_lottery->setCurrentIndex(0);
    combo_lottery->setFixedWidth(72);
    _lbl_status = new QLabel(QStringLiteral("用户盈亏"));
    combo_status = new QComboBox;
    combo_status->addItems({QStringLiteral("全部"), QStringLiteral("盈利"), QStringLiteral("亏损")});
    combo_status->setCurrentIndex(0);
    combo_status->setFixedWidth(72);
    btn_filter = new QPushButton(QStringLiteral("筛选"));
    styles::ButtonOptions opts;
    opts.padding = QStringLiteral("4px 12px");
    styles::style_button(btn_filter, QStringLiteral("primary"), opts);
    _lbl_source = local_copy_mark::make_mark();
    for (QWidget* w :
         {static_cast<QWidget*>(_lbl_source), static_cast<QWidget*>(date_edit), static_cast<QWidget*>(_lbl_lottery),
          static_cast<QWidget*>(combo_lottery), static_cast<QWidget*>(_lbl_status), static_cast<QWidget*>(combo_status),
          static_cast<QWidget*>(btn_filter)})
        bar->addWidget(w);
    inner_tabs->setCornerWidget(_filter_bar, Qt::TopRightCorner);

    // The date and the combo items are set above: connecting now starts no load.
    connect(btn_filter, &QPushButton::clicked, this, [this] { guarded("filter", [this] { refresh(); }); });
    // Connected before the pages are added, so adding the first one already calls
    // _on_inner_tab_changed(0). The summary widgets must exist by then, which is why they are
    // built before addTab.
    connect(inner_tabs, &QTabWidget::currentChanged, this,
            [this](int index) { guarded("page", [this, index] { _on_inner_tab_changed(index); }); });
    connect(date_edit, &QDateEdit::dateChanged, this, [this] { guarded("date", [this] { _on_date_changed(); }); });
    connect(combo_lottery, &QComboBox::currentIndexChanged, this,
            [this] { guarded("lottery", [this] { _on_extra_filter_changed(); }); });
    connect(combo_status, &QComboBox::currentIndexChanged, this,
            [this] { guarded("status", [this] { _on_extra_filter_changed(); }); });
    // Bound to the tab: a tab destroyed at a re-login is never called.
    data_cache::on_business_data_changed(this,
                                         [this] { guarded("business data", [this] { _on_business_data_changed(); }); });

    _summary_scroll = new QScrollArea;
    // The body is not resized by the scroll area because _fit_summary_scroll sets its width and
    // height by hand. The event filter on the viewport tells when that width has to be worked out
    // again.
    _summary_scroll->setWidgetResizable(false);
    _summary_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _summary_body = new QWidget;
    _summary_body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    _summary_scroll->setWidget(_summary_body);
    _summary_scroll->viewport()->installEventFilter(this);
    _build_summary_panel();

    buyers_table = _make_customer_table();
    suppliers_table = _make_customer_table();
    _buyers_rest = rest_note::make();
    _suppliers_rest = rest_note::make();
    inner_tabs->addTab(_summary_scroll, QStringLiteral("汇总数据"));
    inner_tabs->addTab(customer_page(buyers_table, _buyers_rest), QStringLiteral("买家数据"));
    inner_tabs->addTab(customer_page(suppliers_table, _suppliers_rest), QStringLiteral("上家数据"));
    // A zero interval lets the event loop handle input and painting between two fills. With both
    // tables waiting, the first timeout fills the buyers and restarts the timer, and the second
    // fills the suppliers. If a page was opened meanwhile its rows are gone from the queue and
    // _fill_pending returns at once.
    _pending_fills = new QTimer(this);
    _pending_fills->setSingleShot(true);
    _pending_fills->setInterval(0);
    // One table a turn.
    connect(_pending_fills, &QTimer::timeout, this, [this] {
        guarded("pending rows", [this] {
            _fill_pending(_buyers_pending ? buyers_table : suppliers_table);
            if (_fills_pending()) _pending_fills->start();
        });
    });
    // Brings the filter bar into the state of the summary page, with the lottery and status
    // controls hidden.
    _on_inner_tab_changed(0);
}

// ---- loading ----

void ReconcileTab::on_tab_activated() {
    refresh_if_needed(false);
}

// Loads when forced, when no load has succeeded yet, or when the business data version differs
// from the one the shown figures belong to. The synced version moves in _on_load_done, so asking
// again during a load passes another request to _loads.
void ReconcileTab::refresh_if_needed(bool force) {
    const long long v = data_cache::business_data_version();
    if (force || !_loaded_once || v != _synced_business_version) refresh();
}

// The summary page covers the whole day, so there the lottery and status choices are ignored even
// though the hidden combos keep them. On a customer page "盈利" becomes "profit" and "亏损" becomes
// "loss", while "全部" leaves the status unset.
reconcile_tab::Filters ReconcileTab::_filters() const {
    reconcile_tab::Filters f;
    f.date = date_edit->date().toString(QStringLiteral("yyyy-MM-dd"));
    f.lottery_type = _lottery_filter();
    if (_inner_tab_index != 0) {
        const QString s = combo_status->currentText();
        if (s == QStringLiteral("盈利"))
            f.status = QStringLiteral("profit");
        else if (s == QStringLiteral("亏损"))
            f.status = QStringLiteral("loss");
    }
    return f;
}

// Unlike the status, the lottery is sent as the combo's own text: "澳门" stays "澳门", and "全部"
// becomes an empty string, meaning no filter.
QString ReconcileTab::_lottery_filter() const {
    if (_inner_tab_index == 0) return {};
    const QString t = combo_lottery->currentText();
    return t == QStringLiteral("全部") ? QString() : t;
}

// Tells whether this is the current page of the main tabs. Without a main tab widget the answer is
// no, and a data change is then put off to the next activation.
bool ReconcileTab::_is_visible_in_app() const {
    QTabWidget* tabs = reconcile_tab::main_tab_widget_of(window());
    return tabs && tabs->currentWidget() == this;
}

void ReconcileTab::refresh() {
    if (_no_loads_for_tests) return;
    // Asked during a load: kept and sent once it ends, with the newest filters.
    _loads.request(_filters());
}

// Loading counts as done before the fill starts, outside the guarded part, so the version
// bookkeeping does not depend on how the fill goes.
void ReconcileTab::_on_load_done(const reconcile_tab::Filters& filters, reconcile_rows::Overview& overview) {
    _loaded_once = true;
    // A reply with a load for the same filters behind it predates a change: not yet what is current.
    if (!_loads.has_kept()) _synced_business_version = _sent_business_version;
    guarded("apply", [&] {
        // Set before the fill, because _fill_customer_rows stamps each row it writes with this
        // date. Rows left for a hidden page read it later still, and a newer reply replaces those
        // rows along with the date.
        _shown_filters = filters;
        // Every customer of the reply counts, shown or not.
        const auto n = static_cast<long long>(overview.buyers.total + overview.suppliers.total);
        // The server failed and these are the figures kept from an earlier load.
        const bool local = overview.from_mirror;
        // The count and the local flag are taken beforehand because this call moves the customer
        // rows out of `overview`. `true` lets pages out of view be filled later.
        _apply_overview(overview, true);
        // Ends with the closing bracket whose opening one stands in the status texts below. With 3
        // buyers and 2 suppliers it reads "共 5 位有单客户".
        const QString day =
            filters.date + QStringLiteral("，共 ") + QString::number(n) + QStringLiteral(" 位有单客户）");
        local_copy_mark::show_note(_lbl_source, local ? LOCAL_COPY_NOTE : QString());
        if (on_status)
            on_status(local ? local_copy_mark::MARK_TEXT + QStringLiteral("：对单数据（") + day
                            : QStringLiteral("对单数据已更新（") + day);
    });
}

// The tables keep their earlier figures and the versions stay as they were. After a failed first
// load _loaded_once is still false, so the next activation tries again.
void ReconcileTab::_on_load_failed(std::exception_ptr error) {
    guarded("failure", [&] {
        const QString why = error_text(error);
        if (on_status) on_status(QStringLiteral("对单数据加载失败：") + why);
        app_message::warning(this, QStringLiteral("加载失败"), why);
    });
}

void ReconcileTab::_on_inner_tab_changed(int index) {
    // A page comes into view with its rows.
    if (index == 1) _fill_pending(buyers_table);
    if (index == 2) _fill_pending(suppliers_table);
    // The new index is stored before refresh() because _filters reads it: the other way round, the
    // request would carry the filters of the page just left.
    const int prev = _inner_tab_index;
    _inner_tab_index = index;
    const bool show_extra = index != 0;
    for (QWidget* w :
         {static_cast<QWidget*>(_lbl_lottery), static_cast<QWidget*>(combo_lottery), static_cast<QWidget*>(_lbl_status),
          static_cast<QWidget*>(combo_status), static_cast<QWidget*>(btn_filter)})
        w->setVisible(show_extra);
    // Resizes are ignored while another page is in front, so the summary may still have the size
    // of an older window.
    if (index == 0) _fit_summary_scroll();
    // Loads only when crossing between the summary and the customer pages, since that changes
    // which filters apply. Going from 0 to 1 loads; going from 1 to 2 does not, as one reply holds
    // both customer tables.
    if ((index == 0) != (prev == 0)) refresh();
}

void ReconcileTab::_on_date_changed() {
    refresh();
}

// On the summary page these combos do not enter the filters, so a change there would fetch the
// same figures again.
void ReconcileTab::_on_extra_filter_changed() {
    if (_inner_tab_index != 0) refresh();
}

// A hidden tab does not load. Setting -1 marks its figures as stale, so the next activation finds
// a different version and loads then. A load already running may replace the -1 with the version
// it started at, which still differs from one raised since.
void ReconcileTab::_on_business_data_changed() {
    if (_is_visible_in_app())
        refresh_if_needed(true);
    else
        _synced_business_version = -1;
}

// Makes the rows on the calling thread and leaves _shown_filters alone, so the rows take the day
// of the last finished load or, before the first one, the day in the picker.
void ReconcileTab::_apply_data(const Json& reply) {
    reconcile_rows::Overview overview = reconcile_rows::prepare(reply);
    _apply_overview(overview);
}

// Consumes the customer rows of `overview`: they are moved into a waiting slot or into the
// remembered rows, so the caller must not read them afterwards. The summary parts are only read.
void ReconcileTab::_apply_overview(reconcile_rows::Overview& overview, bool hidden_pages_later) {
    const Json& lottery = overview.lottery_summary;
    _fill_lottery_region_table(_tbl_hk, map_or_empty(values::get(lottery, "香港")));
    _fill_lottery_region_table(_tbl_macau, map_or_empty(values::get(lottery, "澳门")));
    _fill_totals_table(_tbl_totals, overview.summary);
    _fill_bet_type_rows(overview.bet_types, overview.house_profit);
    for (QTableWidget* table : {buyers_table, suppliers_table}) {
        const bool buyers = table == buyers_table;
        reconcile_rows::CustomerRows& rows = buyers ? overview.buyers : overview.suppliers;
        // Fills now if waiting was not asked for or the table's page is in front; otherwise the
        // rows go to the waiting slot.
        if (!hidden_pages_later || inner_tabs->currentWidget() == table->parentWidget()) {
            _fill_customer_rows(table, rows, buyers ? QStringLiteral("买家") : QStringLiteral("上家"));
            continue;
        }
        // Replaces what an older reply left waiting.
        (buyers ? _buyers_pending : _suppliers_pending) = std::move(rows);
        // Starting a timer that is already running restarts it, so two waiting tables still give
        // one timeout, which then takes them one at a time.
        _pending_fills->start();
    }
    // Has to follow the fills, since the section heights depend on the rows now in the tables.
    _fit_summary_scroll();
}

void ReconcileTab::_fill_pending(QTableWidget* table) {
    std::optional<reconcile_rows::CustomerRows>& pending = table == buyers_table ? _buyers_pending : _suppliers_pending;
    if (!pending) return;
    // Moved into a local and the slot emptied before the fill, because _fill_customer_rows resets
    // that same slot. Rows passed straight from it would be destroyed while being read.
    reconcile_rows::CustomerRows rows = std::move(*pending);
    pending.reset();
    _fill_customer_rows(table, rows, table == buyers_table ? QStringLiteral("买家") : QStringLiteral("上家"));
}

// ---- summary page ----

void ReconcileTab::_build_summary_panel() {
    // The list holds plain pointers for _fit_summary_scroll to size, while the widgets belong to
    // their Qt parents. Meant to run once: _summary_body takes a single layout, and a second call
    // would try to give it another.
    _summary_sections.clear();
    auto* page = new QVBoxLayout(_summary_body);
    page->setContentsMargins(_SUMMARY_PAGE_MARGIN, _SUMMARY_PAGE_MARGIN, _SUMMARY_PAGE_MARGIN, _SUMMARY_PAGE_MARGIN);
    page->setSpacing(_SUMMARY_BLOCK_SPACING);

    _lottery_row = new QWidget;
    _lottery_row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(_lottery_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(_SUMMARY_BLOCK_SPACING);
    _tbl_hk = _make_lottery_region_table();
    QWidget* hk = _make_summary_section(QStringLiteral("香港统计"), _tbl_hk, QStringLiteral("hk"));
    _summary_sections.push_back(hk);
    row->addWidget(hk, 1);
    _tbl_macau = _make_lottery_region_table();
    QWidget* mo = _make_summary_section(QStringLiteral("澳门统计"), _tbl_macau, QStringLiteral("macau"));
    _summary_sections.push_back(mo);
    row->addWidget(mo, 1);
    page->addWidget(_lottery_row, 1);

    _tbl_totals = _make_totals_table();
    QWidget* totals = _make_summary_section(QStringLiteral("汇总统计"), _tbl_totals, QStringLiteral("totals"));
    _summary_sections.push_back(totals);
    page->addWidget(totals, 1);

    _tbl_bet_types = _make_bet_types_table();
    QWidget* types = _make_summary_section(QStringLiteral("项目类型中奖金额汇总（单注金额 × 中奖次数）"),
                                           _tbl_bet_types, QStringLiteral("bet_types"));
    _summary_sections.push_back(types);
    page->addWidget(types, 1);
    _bet_types_rest = rest_note::make();
    page->addWidget(_bet_types_rest);

    _fit_summary_scroll();
}

// Works from the inside out: the sections take the height of their tables, the row of regions
// takes the height of its tallest section, and the body takes the height of its layout. Each step
// reads sizes set by the one before, so the order matters.
void ReconcileTab::_fit_summary_scroll() {
    if (!_summary_body || !_summary_scroll) return;
    for (QWidget* s : _summary_sections) _finalize_summary_section(s);
    if (_lottery_row && _lottery_row->layout() && _lottery_row->layout()->count() > 0) {
        // With sections 150 and 126 high the row is fixed at 150. The start value -1 means no
        // widget was found, and the row is then left as it is.
        int tallest = -1;
        QLayout* l = _lottery_row->layout();
        for (int i = 0; i < l->count(); ++i)
            if (QWidget* w = l->itemAt(i)->widget()) tallest = std::max(tallest, w->height());
        if (tallest >= 0) _lottery_row->setFixedHeight(tallest);
    }
    // Applies the heights just set; without it sizeHint() could still answer from the previous
    // layout.
    if (QLayout* l = _summary_body->layout()) l->activate();
    _summary_body->adjustSize();
    const int content_h = _summary_body->sizeHint().height();
    QWidget* vp = _summary_scroll->viewport();
    // The horizontal scroll bar is off, so a body wider than the viewport would be cut at the
    // right. Before the viewport has a width, the body keeps its own. If a vertical bar appears
    // and narrows the viewport, the resize event brings the code back here.
    const int width = vp && vp->width() > 0 ? vp->width() : _summary_body->width();
    _summary_body->setFixedHeight(content_h);
    _summary_body->setMinimumWidth(width);
    _summary_body->setMaximumWidth(width);
    _summary_body->resize(width, content_h);
}

void ReconcileTab::_fill_bet_type_wins(const Json& items, long long house_profit_total) {
    _fill_bet_type_rows(reconcile_rows::bet_type_rows(items), house_profit_total);
}

void ReconcileTab::_fill_bet_type_rows(const reconcile_rows::BetTypeRows& rows, long long house_profit_total) {
    // The namespace must be written out: inside the class the plain name finds this method, not
    // the function that takes a table.
    reconcile_summary::_fill_bet_type_rows(_tbl_bet_types, rows, house_profit_total);
    // Notes the bet types left out: 30 in total with 20 rows held gives 10. The total must not be
    // smaller than the number of rows.
    rest_note::show_rest(_bet_types_rest, rows.total - rows.rows.size());
}

// Catches width changes of the viewport that leave the tab's own size alone, such as a scroll bar
// coming or going. The base class's answer is returned, so the viewport still handles the event
// itself.
bool ReconcileTab::eventFilter(QObject* obj, QEvent* event) {
    if (_summary_scroll && obj == _summary_scroll->viewport() && event->type() == QEvent::Resize && inner_tabs &&
        inner_tabs->currentIndex() == 0)
        guarded("fit", [this] { _fit_summary_scroll(); });
    return QWidget::eventFilter(obj, event);
}

// The guard on inner_tabs covers a resize before the constructor has made it, and a hidden summary
// is fitted when its page is opened.
void ReconcileTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (inner_tabs && inner_tabs->currentIndex() == 0) guarded("fit", [this] { _fit_summary_scroll(); });
}

// ---- customer pages ----

QTableWidget* ReconcileTab::_make_customer_table() {
    auto* t = new QTableWidget(0, static_cast<int>(_CUSTOMER_COLS.size()));
    t->setHorizontalHeaderLabels(_CUSTOMER_COLS);
    t->setStyleSheet(_TABLE_QSS + _CustomerActionDelegate::_button_qss());
    t->setAlternatingRowColors(true);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* h = t->horizontalHeader();
    h->setSectionResizeMode(1, QHeaderView::Stretch);
    h->setSectionResizeMode(7, QHeaderView::Fixed);
    // Pairs of column and width. Column 1 is missing because it stretches over what is left: the
    // others take 604 together, so a viewport 1000 wide leaves 396 for the name.
    const int widths[][2] = {{0, 52}, {2, 72}, {3, 80}, {4, 80}, {5, 72}, {6, 80}, {7, 168}};
    for (const auto& w : widths) t->setColumnWidth(w[0], w[1]);
    // The row's customer is read from its action item at the click, before anything else runs.
    new _CustomerActionDelegate(t, 7, [this, t](int row, _CustomerActionDelegate::Button button) {
        // Column 7 is painted without an item, so the customer is kept on the item in column 0.
        // The values are copied out because a refill may rewrite or delete that item.
        const QTableWidgetItem* item = t->item(row, 0);
        if (!item) return;
        const long long id = item->data(_CustomerActionDelegate::_ID_ROLE).toLongLong();
        const QString name = item->data(_CustomerActionDelegate::_NAME_ROLE).toString();
        const QString day = item->data(_CustomerActionDelegate::_DATE_ROLE).toString();
        if (button == _CustomerActionDelegate::Detail)
            _open_detail(id, name, day);
        else
            _open_settlement(id, name, day);
    });
    return t;
}

void ReconcileTab::_fill_customer_table(QTableWidget* table, const Json& rows, const QString& label) {
    reconcile_rows::CustomerRows made = reconcile_rows::customer_rows(rows);
    _fill_customer_rows(table, made, label);
}

// Fills a table by comparing with the rows remembered from the fill before, and consumes `rows` on
// the way. Row i of the remembered list describes row i of the table; whatever replaces the cells
// must also clear that list, or stale cells would be taken for current ones.
void ReconcileTab::_fill_customer_rows(QTableWidget* table, reconcile_rows::CustomerRows& rows, const QString& label) {
    // A refill starts at the top with nothing selected and no button held,
    // whichever cells it keeps.
    table->clearSelection();
    table->setCurrentIndex(QModelIndex());
    table->scrollToTop();
    if (auto* cells = qobject_cast<_CustomerActionDelegate*>(table->itemDelegateForColumn(7))) cells->_forget_rows();
    Json other_nav = Json::array();
    reconcile_tab::ShownRows other_shown;
    const bool buyers = table == buyers_table;
    const bool suppliers = table == suppliers_table;
    // Rows filled now replace any a hidden page still waits for.
    if (buyers) _buyers_pending.reset();
    if (suppliers) _suppliers_pending.reset();
    Json& nav = buyers ? _buyers_nav : suppliers ? _suppliers_nav : other_nav;
    reconcile_tab::ShownRows& shown = buyers ? _buyers_shown : suppliers ? _suppliers_shown : other_shown;
    rest_note::show_rest(buyers ? _buyers_rest : suppliers ? _suppliers_rest : nullptr,
                         rows.total - rows.rows.size());
    // The list replaced is at most a page: freed here.
    nav = std::move(rows.nav);
    // By now the rest note and the navigation list belong to the new reply, so an empty one does
    // not leave the earlier customers to step through.
    if (rows.rows.empty()) {
        empty_row::show(table, QStringLiteral("暂无") + label + QStringLiteral("数据"));
        shown.rows.clear();
        return;
    }
    // The empty list's row is no customer's: its cells are not reused.
    if (empty_row::shown(table)) {
        empty_row::clear(table);
        shown.rows.clear();
    }
    // The rows open the day of their own reply, not the picker's of the click.
    const QString query_date = _shown_filters ? _shown_filters->date : _filters().date;
    // The day is stored on the cells but is not part of the row comparison. Without this clearing,
    // a customer with equal figures on two days would be skipped and its buttons would open the
    // earlier day.
    if (shown.date != query_date) {
        shown.rows.clear();
        shown.date = query_date;
    }
    // One repaint after the fill (re-enabling updates repaints the view)
    // instead of one per cell changed.
    table->setUpdatesEnabled(false);
    // The destructor turns updates on again even if the fill throws, which would otherwise leave
    // the table frozen. `quiet` is declared later and so ends first: the model can signal again
    // before the repaint is asked for.
    struct Resume {
        QTableWidget* t;
        ~Resume() { t->setUpdatesEnabled(true); }
    } resume{table};
    // The cells of the previous fill are reused and a row that reads as it
    // did is not touched: a refill allocates and frees only for what
    // changed, so thousands of rows refill in time linear in their number.
    const int count = static_cast<int>(rows.rows.size());
    table->setRowCount(count);
    // Cuts the remembered rows to those that still have a table row. From 50 rows to 30 it keeps
    // 30; from 30 to 50 it keeps 30 and the loop appends the other 20.
    shown.rows.resize(std::min(shown.rows.size(), rows.rows.size()));
    // The view hears of the rows above; of their cells only through the repaint.
    const QSignalBlocker quiet(table->model());
    const QBrush gain(QColor(Qt::darkGreen)), loss(QColor(Qt::red)), even(QColor(Qt::gray));
    int r = 0;
    // Writes to row r, captured by reference, so it follows the loop. An existing item keeps its
    // flags, and a new one is made read-only before the table takes ownership of it.
    auto cell = [&](int c, const QString& text) {
        QTableWidgetItem* item = table->item(r, c);
        if (item) {
            item->setText(text);
            return item;
        }
        item = new QTableWidgetItem(text);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        table->setItem(r, c, item);
        return item;
    };
    for (reconcile_rows::CustomerRow& now : rows.rows) {
        const std::size_t at = static_cast<std::size_t>(r);
        // The remembered rows tell only what was written, not that the cells are still there, so
        // the first and last filled columns are checked as well.
        const bool same = at < shown.rows.size() && shown.rows[at] == now && table->item(r, 0) && table->item(r, 6);
        if (same) {
            ++r;
            continue;
        }
        // The row's customer, as a click on its buttons opens it (painted in column 7, which has no item).
        QTableWidgetItem* id_item = cell(0, now.id_text);
        id_item->setData(_CustomerActionDelegate::_ID_ROLE, now.id);
        id_item->setData(_CustomerActionDelegate::_NAME_ROLE, now.name);
        id_item->setData(_CustomerActionDelegate::_DATE_ROLE, query_date);
        // A tool tip only where the cell cuts the name or the phone.
        QTableWidgetItem* name_item = cell(1, now.name_cell);
        // The second test clears a tip that a reused cell has from an earlier customer; with
        // neither an old nor a new tip nothing is set.
        if (!now.name_tip.isEmpty() || !name_item->toolTip().isEmpty()) name_item->setToolTip(now.name_tip);
        cell(2, now.bet_count);
        cell(3, now.total_bet);
        cell(4, now.total_win);
        cell(5, now.total_rebate);
        // The colour follows the sign of the number while the text comes ready-made: 120 is dark
        // green, -45 red and 0 grey.
        const long long pv = now.net_profit;
        cell(6, now.profit)->setForeground(pv > 0 ? gain : pv < 0 ? loss : even);
        // Remembered after the cells are written, since the move empties `now`. Rows come in
        // order, so an append lands at index `at`: with 2 remembered and 4 new rows, 0 and 1 are
        // overwritten and 2 and 3 appended.
        if (at < shown.rows.size())
            shown.rows[at] = std::move(now);
        else
            shown.rows.push_back(std::move(now));
        ++r;
    }
    // Runs on the next turn of the event loop, after signals and updates are on again. With the
    // table as context the call is dropped if the table is destroyed first.
    QTimer::singleShot(
        0, table, [table] { guarded("rows", [table] { reconcile_tab::_finalize_customer_action_cells(table, 7); }); });
}

// Buttons are clicked on the page in front, so the current page tells which list the customer came
// from; any page but the suppliers' gives the buyers.
const nlohmann::ordered_json& ReconcileTab::_settlement_navigation() const {
    return inner_tabs->currentIndex() == 2 ? _suppliers_nav : _buyers_nav;
}

// Made at the first use and reused after that, with the top-level window as its Qt parent.
CustomerDetailDialog* ReconcileTab::_ensure_detail_popup() {
    if (!_detail_popup) _detail_popup = new CustomerDetailDialog(service, on_status, window());
    return _detail_popup;
}

// The day comes from the clicked row, while the lottery filter is read from the combo at the time
// of the click.
void ReconcileTab::_open_detail(long long customer_id, const QString& customer_name, const QString& query_date) {
    _ensure_detail_popup()->open_for_customer(customer_id, customer_name, query_date, _lottery_filter());
}

CustomerSettlementDialog* ReconcileTab::_ensure_settlement_popup() {
    if (!_settlement_popup)
        _settlement_popup = new CustomerSettlementDialog(service, _bets, _customers, _results, on_status, window());
    return _settlement_popup;
}

void ReconcileTab::_open_settlement(long long customer_id, const QString& customer_name, const QString& query_date) {
    // A copy, because a refill moves a new list into the member while the sheet may still step
    // through this one.
    const Json nav = _settlement_navigation();
    CustomerSettlementDialog* sheet = _ensure_settlement_popup();
    // The list and the position in it are set first, so the sheet already has them when it opens
    // the customer.
    sheet->set_customer_navigation(nav, customer_id);
    sheet->open_for_customer(customer_id, customer_name, query_date, _lottery_filter());
}
