/*
 * Drives the draw settlement tab: the operator types or fetches seven numbers on the left and
 * settles them, and pages through past draws on the right, editing or deleting them. Server calls
 * run through the API worker on copies of the service, and their callbacks return to update the
 * widgets. Settlement, edit and deletion share `_settling`, so one of them runs at a time, and
 * each success bumps the data cache and reloads the history. History pages go through
 * `_history_loads`; a reply replaces `_draws` and `_rows` together, because a clicked table row is
 * looked up in `_draws` by its index.
 */
#include "ui/tabs/results/results_tab.h"

#include "app/json_depth.h"
#include "app/values.h"
#include "app/wall_clock.h"
#include "services/api_worker.h"
#include "services/data_cache.h"
#include "services/lottery_maps.h"
#include "services/reply_bounds.h"
#include "ui/panels/app_message.h"
#include "ui/order_table/order_table.h"
#include "ui/rules/elided_text.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/rules/slot_guard.h"
#include "ui/look/styles.h"
#include "ui/tabs/results/draw_history_widgets.h"
#include "ui/tabs/results/draw_action_delegate.h"
#include "ui/tabs/results/draw_numbers_delegate.h"
#include "ui/tabs/results/edit_draw_dialog.h"
#include "ui/tabs/results/settlement_numbers_input.h"
#include "ui/rules/task_failure.h"
#include "ui/widgets/rest_note.h"
#include "ui/widgets/today_calendar.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>
#include <memory>

// The service holds no state: each task takes its own copy, so a task that
// outlives the tab touches nothing of it.

const QString ResultsTab::_HISTORY_TABLE_QSS = QStringLiteral(
    "QTableWidget { border: none; outline: none; gridline-color: transparent; background: #ffffff; "
    "alternate-background-color: #f8f9fa; }"
    "QTableWidget::item { border: none; padding: 6px 8px; }"
    "QTableWidget::item:selected { background-color: #e8f4ff; color: #212529; }"
    "QHeaderView::section { background-color: #f8f9fa; color: #212529; border: none; "
    "border-bottom: 1px solid #dee2e6; padding: 8px 6px; font-weight: 600; }");

namespace {
QString error_text(const std::exception_ptr& error) {
    return task_failure::error_text(error, QStringLiteral("操作失败"));
}

// Nothing thrown in a slot leaves it.
template <class F>
void guarded(const char* what, F&& fn) {
    slot_guard::run("results", what, std::forward<F>(fn));
}

const QString kIncomplete = QStringLiteral("请填写完整且有效的 7 个开奖号码（01-49，且不重复）");

// The button is made without a parent. It gets one, and with it an owner, when the layout it is
// added to belongs to a widget.
QPushButton* styled(const QString& text, const QString& variant, const QString& padding, bool bold = false,
                    const QString& radius = QStringLiteral("4px")) {
    auto* b = new QPushButton(text);
    styles::ButtonOptions o;
    o.padding = padding;
    o.bold = bold;
    o.radius = radius;
    styles::style_button(b, variant, o);
    return b;
}

// A reply whose message comes out empty still gives the operator something to read: the caller's
// fallback, such as "已删除" after a deletion.
QString reply_message(const nlohmann::ordered_json& reply, const QString& fallback) {
    const QString m = values::q(values::text_or_empty(values::get(reply, "message")));
    return m.isEmpty() ? fallback : m;
}

// Anything but an array gives an empty list, which the caller's check for seven entries then turns
// down. An entry that is not a string is turned into text rather than dropped, so the list is as
// long as the reply's array.
QStringList json_texts(const nlohmann::ordered_json& list) {
    QStringList out;
    if (!list.is_array()) return out;
    for (const auto& v : list) out << values::q(v.is_string() ? v.get_ref<const std::string&>() : values::text_form(v));
    return out;
}

// The numbers go out as JSON strings, not integers, so "07" keeps its leading zero.
nlohmann::ordered_json json_list(const QStringList& l) {
    auto out = nlohmann::ordered_json::array();
    for (const QString& s : l) out.push_back(s.toStdString());
    return out;
}
}  // namespace

// The history queue gets three steps here: read a page, show it, or report its failure.
// `_build_ui` must run before the first load is requested, because the queue's handlers write to
// the pager and the table.
ResultsTab::ResultsTab(main_tabs::StatusFn status, QWidget* parent)
    : QWidget(parent),
      on_status(std::move(status)),
      _history_loads(
          this,
          [](const HistoryLoad& l) {
              // The row texts are made in the same task as the read, so the parsing of a page does
              // not hold up the interface. The step captures nothing of the tab and works from the
              // request's own service, page and size.
              _HistoryPage out;
              out.page = ResultsService(l.service).list_draws_page(l.page, l.size);
              out.rows = _history_rows(out.page.draws);
              return out;
          },
          [this](const HistoryLoad& l, _HistoryPage& reply) {
              try {
                  _on_history_loaded(reply, l.page, l.startup);
              } catch (...) {
                  // The waiting `on_done` callbacks must hear of the end even when showing the
                  // page throws. The call is therefore made here before the rethrow, and again
                  // below for the normal path; the failure handler does the same.
                  _history_load_ended();
                  throw;
              }
              _history_load_ended();
          },
          [this](const HistoryLoad&, std::exception_ptr e) {
              try {
                  _on_history_load_failed(e);
              } catch (...) {
                  _history_load_ended();
                  throw;
              }
              _history_load_ended();
          }) {
    _history_loads.on_started([this](const HistoryLoad&) {
        // The pager is locked while a load runs. `_on_history_loaded` or `_on_history_load_failed`
        // unlocks it and replaces the "加载中…" text.
        _set_history_pager_enabled(false);
        lbl_history_page->setText(QStringLiteral("加载中…"));
    });
    _build_ui();
    _edit_draw_dialog = new EditDrawDialog(this);
    // The dialog only collects the numbers. Its signal carries the draw's id, lottery and date as
    // well, so the save does not depend on which row or page the table shows by then.
    connect(_edit_draw_dialog, &EditDrawDialog::submitted, this,
            [this](long long id, const QString& lottery_type, const QString& draw_date, const QStringList& numbers) {
                guarded("edit draw", [&] { _on_edit_draw_submitted(id, lottery_type, draw_date, numbers); });
            });
    _settling = false;
    _fetching_numbers = false;
    // Fills the zodiac cache the attribute lines read; a failure changes nothing here.
    api_worker::run_api_task([] { lottery_maps::load_lottery_maps(); return true; }, [](bool) {},
                             [](std::exception_ptr) {}, this);
}

void ResultsTab::_status(const QString& text) const {
    // The status callback is optional: an empty one makes this call do nothing.
    if (on_status) on_status(text);
}

// Builds the left and right halves first and connects the signals last, so setting the starting
// values of the controls starts no load and no request.
void ResultsTab::_build_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* splitter = new QSplitter(Qt::Horizontal);
    outer->addWidget(splitter);

    auto* left = new QWidget;
    auto* left_layout = new QVBoxLayout(left);
    auto* group = new QGroupBox(QStringLiteral("开奖结算"));
    auto* g = new QVBoxLayout(group);

    auto* type_day = new QHBoxLayout;
    auto* type_col = new QVBoxLayout;
    type_col->addWidget(new QLabel(QStringLiteral("彩票类型")));
    auto* type_buttons = new QHBoxLayout;
    _btn_type_macau = new QPushButton(QStringLiteral("澳门"));
    _btn_type_hk = new QPushButton(QStringLiteral("香港"));
    for (QPushButton* b : {_btn_type_macau, _btn_type_hk}) {
        b->setMinimumHeight(32);
        type_buttons->addWidget(b);
    }
    type_col->addLayout(type_buttons);
    auto* day_col = new QVBoxLayout;
    day_col->addWidget(new QLabel(QStringLiteral("开奖日期")));
    date_edit = new QDateEdit;
    today_calendar::install_today_calendar(date_edit);
    date_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date_edit->setDate(wall_clock::today());
    date_edit->setMinimumHeight(32);
    day_col->addWidget(date_edit);
    type_day->addLayout(type_col, 2);
    type_day->addLayout(day_col, 3);
    g->addLayout(type_day);
    // Needs both type buttons to exist. It marks the starting `_lottery_type` as chosen before the
    // operator has clicked either.
    _sync_type_button_styles();

    auto* fetch_row = new QHBoxLayout;
    _btn_fetch_macau = styled(QStringLiteral("获取澳门当期开奖号码"), QStringLiteral("danger"),
                              QStringLiteral("10px 12px"), true, QStringLiteral("6px"));
    _btn_fetch_hk = styled(QStringLiteral("获取香港当期开奖号码"), QStringLiteral("primary"),
                           QStringLiteral("10px 12px"), true, QStringLiteral("6px"));
    fetch_row->addWidget(_btn_fetch_macau);
    fetch_row->addWidget(_btn_fetch_hk);
    g->addLayout(fetch_row);

    auto* hint = new QLabel(QStringLiteral("建议35分后获取，自动获取的号码不一定正确，请核对无误后 手动点击「开始结算」。"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #6c757d; font-size: 12px;"));
    g->addWidget(hint);
    g->addWidget(new QLabel(QStringLiteral("开奖号码 (前6个为正码，最后1个为特码)")));
    _numbers_input = new SettlementNumbersInput(nullptr, 56, 36);
    g->addWidget(_numbers_input);
    auto* settle = styled(QStringLiteral("开始结算"), QStringLiteral("success"), QStringLiteral("12px 20px"), true,
                          QStringLiteral("6px"));
    settle->setMinimumHeight(44);
    g->addWidget(settle);
    left_layout->addWidget(group);
    left_layout->addStretch();

    auto* right = new QWidget;
    auto* r = new QVBoxLayout(right);
    auto* title_row = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("历史开奖记录"));
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    title_row->addWidget(title);
    title_row->addStretch();
    btn_refresh_history = styled(QStringLiteral("刷新"), QStringLiteral("secondary"), QStringLiteral("4px 14px"));
    title_row->addWidget(btn_refresh_history);
    r->addLayout(title_row);

    history_table = new QTableWidget(0, 4);
    history_table->setHorizontalHeaderLabels(
        {QStringLiteral("日期"), QStringLiteral("类型"), QStringLiteral("开奖号码"), QStringLiteral("操作")});
    history_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    history_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    history_table->setFocusPolicy(Qt::NoFocus);
    QHeaderView* hh = history_table->horizontalHeader();
    hh->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    hh->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The numbers column takes the width the other three leave, while the action column stays
    // fixed, so its painted buttons keep their room.
    hh->setSectionResizeMode(2, QHeaderView::Stretch);
    hh->setSectionResizeMode(3, QHeaderView::Fixed);
    history_table->setColumnWidth(3, order_table::action_column_width(2));
    // Balls and buttons painted, clicked by position: no widget per cell.
    history_table->setItemDelegateForColumn(2, new DrawNumbersDelegate(history_table));
    new DrawActionDelegate(history_table, 3, [this](int row, DrawActionDelegate::Button button) {
        // Only two outcomes are passed on: `Edit` opens the dialog, and any other button value is
        // handled as a deletion. A third button would need its own case here.
        _on_history_action(row, button == DrawActionDelegate::Edit);
    });
    history_table->verticalHeader()->setVisible(false);
    history_table->setAlternatingRowColors(true);
    history_table->setShowGrid(false);
    history_table->setFrameShape(QFrame::NoFrame);
    history_table->setStyleSheet(_HISTORY_TABLE_QSS);
    r->addWidget(history_table, 1);
    _history_rest = rest_note::make();
    r->addWidget(_history_rest);

    auto* pager = new QHBoxLayout;
    pager->setSpacing(8);
    btn_history_prev = styled(QStringLiteral("上一页"), QStringLiteral("secondary"), QStringLiteral("4px 12px"));
    pager->addWidget(btn_history_prev);
    pager->addWidget(new QLabel(QStringLiteral("每页")));
    combo_page_size = new QComboBox;
    combo_page_size->addItems({QStringLiteral("10"), QStringLiteral("15"), QStringLiteral("20"), QStringLiteral("30")});
    // The default has to be one of the listed sizes. The box is not editable, so a text that is
    // not in the list would leave the first entry selected.
    combo_page_size->setCurrentText(QString::number(_HISTORY_PAGE_SIZE));
    combo_page_size->setFixedWidth(56);
    pager->addWidget(combo_page_size);
    pager->addWidget(new QLabel(QStringLiteral("条")));
    pager->addStretch();
    lbl_history_page = new QLabel(QStringLiteral("加载中…"));
    lbl_history_page->setStyleSheet(QStringLiteral("color: #666; font-size: 12px;"));
    lbl_history_page->setAlignment(Qt::AlignCenter);
    pager->addWidget(lbl_history_page);
    pager->addStretch();
    btn_history_next = styled(QStringLiteral("下一页"), QStringLiteral("secondary"), QStringLiteral("4px 12px"));
    pager->addWidget(btn_history_next);
    r->addLayout(pager);

    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setSizes({420, 520});

    connect(_btn_type_macau, &QPushButton::clicked, this,
            [this] { guarded("type", [&] { _set_lottery_type(QStringLiteral("澳门")); }); });
    connect(_btn_type_hk, &QPushButton::clicked, this,
            [this] { guarded("type", [&] { _set_lottery_type(QStringLiteral("香港")); }); });
    connect(_btn_fetch_macau, &QPushButton::clicked, this,
            [this] { guarded("fetch", [&] { _fetch_numbers(QStringLiteral("macau")); }); });
    connect(_btn_fetch_hk, &QPushButton::clicked, this,
            [this] { guarded("fetch", [&] { _fetch_numbers(QStringLiteral("hk")); }); });
    // Submitting from the number boxes takes the same path as the settle button, with the same
    // checks and the same question.
    connect(_numbers_input, &SettlementNumbersInput::submit_requested, this,
            [this] { guarded("settle", [&] { _do_settlement(); }); });
    connect(settle, &QPushButton::clicked, this, [this] { guarded("settle", [&] { _do_settlement(); }); });
    connect(btn_refresh_history, &QPushButton::clicked, this,
            [this] { guarded("history", [&] { refresh_history(1); }); });
    connect(btn_history_prev, &QPushButton::clicked, this,
            [this] { guarded("page", [&] { _change_history_page(-1); }); });
    // The handler does not use the text it is given; the size is read from the box again when the
    // load is requested.
    connect(combo_page_size, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { guarded("page size", [&] { _on_page_size_changed(text); }); });
    connect(btn_history_next, &QPushButton::clicked, this,
            [this] { guarded("page", [&] { _change_history_page(1); }); });
}

// Changes the type and the button colours only. Numbers already in the boxes stay, which is why
// `_fetched` remembers the lottery they were fetched for.
void ResultsTab::_set_lottery_type(const QString& lottery_type) {
    _lottery_type = lottery_type;
    _sync_type_button_styles();
}

void ResultsTab::_sync_type_button_styles() {
    // The names here must match the texts passed to `_set_lottery_type`. A `_lottery_type` equal
    // to neither leaves both buttons in the secondary style.
    for (auto [btn, name] : {std::pair{_btn_type_macau, QStringLiteral("澳门")}, std::pair{_btn_type_hk, QStringLiteral("香港")}}) {
        styles::ButtonOptions o;
        o.padding = QStringLiteral("6px 12px");
        o.bold = (_lottery_type == name);
        styles::style_button(btn, o.bold ? QStringLiteral("primary") : QStringLiteral("secondary"), o);
    }
}

// An invalid date gives an empty string, and this is what the callers test for before they send
// anything.
QString ResultsTab::_query_date() const { return date_edit->date().toString(QStringLiteral("yyyy-MM-dd")); }

// An empty `lottery` leaves the chosen type as it is. A fetch passes its own, so numbers fetched
// for 香港 also switch the tab to 香港.
void ResultsTab::_fill_numbers(const QStringList& numbers, const QString& lottery) {
    _numbers_input->fill_numbers(numbers);
    if (!lottery.isEmpty()) _set_lottery_type(lottery);
}

// ---- fetch and settle -------------------------------------------------------

void ResultsTab::_fetch_numbers(const QString& region) {
    const QString day = _query_date();
    if (day.isEmpty()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请先选择开奖日期"));
        return;
    }
    // A fetch ends by filling the boxes and a settlement ends by clearing them, so none is started
    // while a settlement, edit or deletion is running. The flag also stops a second fetch from
    // either button.
    if (_fetching_numbers || _settling) return;
    // Any region other than "macau" is labelled 香港, while the region text itself goes to the
    // service unchanged.
    const QString lottery = region == QLatin1String("macau") ? QStringLiteral("澳门") : QStringLiteral("香港");
    _fetching_numbers = true;
    _btn_fetch_macau->setEnabled(false);
    _btn_fetch_hk->setEnabled(false);
    _status(QStringLiteral("正在获取") + lottery + QStringLiteral("开奖号码…"));
    // The day and lottery are captured by value. The operator can change the date while the
    // request runs, and the reply must still be described by the draw that was asked for.
    api_worker::run_api_task(
        [svc = service, region, day]() mutable { return svc.fetch_external(region, day); },
        [this, lottery, day](Json numbers) {
            // The flag and both buttons are restored before anything else, so an error later in
            // this handler cannot leave fetching locked. The failure handler keeps the same order.
            _fetching_numbers = false;
            _btn_fetch_macau->setEnabled(true);
            _btn_fetch_hk->setEnabled(true);
            const QStringList list = json_texts(numbers);
            // Exactly seven are needed. Six or eight take the failure path before the boxes are
            // touched, so a partial draw is not shown.
            if (list.size() != 7) {
                _on_fetch_failed(lottery, day, QStringLiteral("返回号码不完整"));
                return;
            }
            _fill_numbers(list, lottery);
            // Must follow the fill. The texts are read back from the boxes, not taken from the
            // reply, so the later comparison with the boxes finds a difference only when their
            // content has changed since, not when the input shows a number in another form.
            _fetched = FetchedNumbers{lottery, day, _numbers_input->_all_texts()};
            _status(QStringLiteral("已获取") + lottery + QStringLiteral("开奖号码，请核对后结算"));
        },
        [this, lottery, day](std::exception_ptr e) {
            _fetching_numbers = false;
            _btn_fetch_macau->setEnabled(true);
            _btn_fetch_hk->setEnabled(true);
            _on_fetch_failed(lottery, day, error_text(e));
        },
        this);
}

// Example: 澳门 numbers were fetched, the operator then moved the date to another day, and the new
// fetch fails. The lottery matches but the day differs and the texts are unchanged, so the boxes
// are cleared; had one box been retyped, all seven would stay. The comparison uses the type the
// tab shows, not the `lottery` just asked for, because a failed fetch does not switch the type.
void ResultsTab::_on_fetch_failed(const QString& lottery, const QString& day, const QString& why) {
    (void)day;
    // Numbers an earlier fetch put in for another draw than the one the tab
    // now shows (its lottery or day since changed) would pass for this one's:
    // they go, unless the operator has changed them since (then they are the
    // operator's own and stay).
    if (_fetched && (_fetched->lottery != _lottery_type || _fetched->day != _query_date()) &&
        _fetched->texts == _numbers_input->_all_texts()) {
        _numbers_input->clear_inputs();
        _fetched.reset();
    }
    _status(QStringLiteral("获取") + lottery + QStringLiteral("开奖号码失败：") + why);
    app_message::warning(this, QStringLiteral("获取失败"), why);
}

// Checks the numbers and the date, asks for confirmation, then sends the settlement. Numbers,
// lottery and day are read once before the question, so what is sent is what the question showed,
// even if the controls change while it is open.
void ResultsTab::_do_settlement() {
    const auto numbers = _numbers_input->collect_numbers();
    if (!numbers) {
        app_message::warning(this, QStringLiteral("提示"), kIncomplete);
        return;
    }
    const QString lottery = _get_lottery_type();
    const QString day = _query_date();
    if (day.isEmpty()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请选择开奖日期"));
        return;
    }
    // The order matters: `begin()` is not reached while something is settling, so this early
    // return leaves no question marked as open. Once `begin()` succeeds, `end()` must follow
    // whatever the answer is, or later questions would be refused.
    if (_settling || !_asking.begin()) return;
    const QString question = QStringLiteral("确认开奖结算吗？\n") + lottery + u' ' + day + QStringLiteral("\n号码: ") +
                             numbers->join(u' ');
    const bool yes = app_message::confirm(this, QStringLiteral("确认结算"), question);
    _asking.end();
    if (!yes) return;
    // The confirmation runs a nested loop: another settlement may have started meanwhile.
    if (_settling) return;
    _settling = true;
    _status(QStringLiteral("正在结算，请稍候…"));
    api_worker::run_api_task(
        [svc = service, lottery, day, nums = json_list(*numbers)]() mutable { return svc.settlement(lottery, day, nums); },
        [this](Json reply) {
            // Released first, so an error in the messages or the reload cannot keep later
            // settlements, edits and deletions blocked.
            _settling = false;
            data_cache::bump_business_data();
            app_message::success(this, QStringLiteral("结算完成"), reply_message(reply, QStringLiteral("完成")));
            _status(QStringLiteral("结算完成"));
            // The boxes are cleared on success only. After a failure the numbers stay, so the
            // operator can try again without typing them in anew.
            _numbers_input->clear_inputs();
            refresh_history(1);
        },
        [this](std::exception_ptr e) {
            _settling = false;
            app_message::error(this, QStringLiteral("结算失败"), error_text(e));
            _status(QStringLiteral("结算失败"));
        },
        this);
}

// ---- history ------------------------------------------------------------------

int ResultsTab::_history_page_size() const {
    bool ok = false;
    const int n = combo_page_size->currentText().trimmed().toInt(&ok);
    if (!ok) return _HISTORY_PAGE_SIZE;
    return std::max(5, std::min(50, n));
}

void ResultsTab::_on_page_size_changed(const QString&) {
    if (_history_loading()) return;
    // Returns to the first page because a page number means other rows at another size: page 3
    // starts at the 21st draw with 10 a page, but at the 61st with 30.
    refresh_history(1);
}

void ResultsTab::_change_history_page(int delta) {
    if (_history_loading()) return;
    const int next = _history_page + delta;
    if (next < 1) return;
    // The upper limit applies only once a page count is known. With 5 pages, a step from 5 to 6 is
    // dropped; with a count of 0 the request goes out.
    if (_history_total_pages > 0 && next > _history_total_pages) return;
    refresh_history(next);
}

// Switches all four controls together and knows nothing of the first or last page;
// `_update_history_pager_label` narrows the two arrows afterwards.
void ResultsTab::_set_history_pager_enabled(bool enabled) {
    btn_history_prev->setEnabled(enabled);
    btn_history_next->setEnabled(enabled);
    combo_page_size->setEnabled(enabled);
    btn_refresh_history->setEnabled(enabled);
}

// With 23 draws in 3 pages and page 1 shown, the label reads "第 1/3 页，共 23 条" and the previous
// button is off. A positive total with no page count is shown as one page, and the next button
// stays off.
void ResultsTab::_update_history_pager_label() {
    if (_history_total <= 0) {
        lbl_history_page->setText(QStringLiteral("暂无开奖记录"));
    } else {
        const long long pages = _history_total_pages > 0 ? _history_total_pages : 1;
        lbl_history_page->setText(QStringLiteral("第 %1/%2 页，共 %3 条").arg(_history_page).arg(pages).arg(_history_total));
    }
    btn_history_prev->setEnabled(!_history_loading() && _history_page > 1);
    btn_history_next->setEnabled(!_history_loading() && _history_total_pages > 0 && _history_page < _history_total_pages);
}

// Without a page the current one is loaded again; a page below 1 becomes 1. The callback is stored
// before the request is made, so it is already waiting when that load ends. It is not tied to a
// single load: callbacks gather and are told together.
void ResultsTab::refresh_history(std::optional<int> page, bool startup, main_tabs::DoneFn on_done) {
    if (page) _history_page = std::max(1, *page);
    if (on_done) _history_done.push_back(std::move(on_done));
    // The request takes the page and size as they are now. Requests compare equal by page, size
    // and startup alone, so a new field that changes the result must be added to that comparison.
    _history_loads.request(HistoryLoad{service, _history_page, _history_page_size(), startup});
}

// Takes the reply by a non-const reference because it moves the draws and rows out; the reply must
// not be read for them afterwards.
void ResultsTab::_on_history_loaded(_HistoryPage& reply, int requested_page, bool startup) {
    const DrawPage& page = reply.page;
    // A reply without an array leaves no draws, and `_history_rows` made no rows from it either,
    // so both lists stay the same length and index. `page` still refers to the reply here, but
    // only its draws are moved, so the counts below can be read.
    _draws = page.draws.is_array() ? std::move(reply.page.draws) : Json::array();
    _rows = std::move(reply.rows);
    _history_left_out = page.left_out;
    // The page number in the reply wins over the one asked for: if page 9 was requested and the
    // reply says 4, the pager shows 4. Zero or less falls back to the request.
    _history_page = page.page > 0 ? static_cast<int>(page.page) : requested_page;
    _history_total = page.total;
    _history_total_pages = page.total_pages;
    _render_history_table();
    // This must come before the label update: it switches both arrows on, and the update then
    // turns off those that lead nowhere. In reverse order they could be clicked at either end.
    _set_history_pager_enabled(true);
    _update_history_pager_label();
    if (!startup)
        _status(QStringLiteral("已加载第 %1 页，共 %2 条开奖记录").arg(_history_page).arg(_history_total));
}

void ResultsTab::_on_history_load_failed(std::exception_ptr error) {
    // The pager is unlocked and its "加载中…" text replaced before the warning is shown, so the
    // operator can retry with the refresh button.
    _set_history_pager_enabled(true);
    _update_history_pager_label();
    const QString why = error_text(error);
    // The rows of the last good page stay; the status line says this load failed.
    _status(QStringLiteral("开奖记录加载失败：") + why);
    app_message::warning(this, QStringLiteral("加载失败"), why);
}

void ResultsTab::_history_load_ended() {
    // A reply with a load for the same page behind it is not the newest outcome yet.
    if (_history_loads.has_kept()) return;
    std::vector<main_tabs::DoneFn> done;
    // The list is emptied before the calls because a callback may itself ask for a refresh. Its
    // new entry then waits for the next load, and the loop does not run over a vector that is
    // growing.
    done.swap(_history_done);
    for (auto& d : done)
        if (d) d();
}

// Gives one row per draw in the same order, as the lookup by row index requires. It is static and
// touches no widget, so it can run on the worker.
std::vector<_DrawRowTexts> ResultsTab::_history_rows(const Json& draws) {
    std::vector<_DrawRowTexts> out;
    if (!draws.is_array()) return out;
    out.reserve(draws.size());
    for (const Json& draw : draws) {
        auto text_of = [&](const char* key) { return values::q(values::text_or_empty(values::get(draw, key))); };
        _DrawRowTexts row;
        // A cell shows what it can hold of a text of any length, the whole in its tool tip.
        auto cell = [](const QString& whole, QString& shown, QString& tip) {
            // The tip is set only when something was cut. An empty tip tells
            // `_render_history_table` to leave the item's own tool tip alone.
            shown = reply_bounds::cut_text(whole);
            if (shown != whole) tip = plain_tool_tip::tip_for(whole);
        };
        cell(text_of("draw_date"), row.date, row.date_tip);
        cell(text_of("lottery_type"), row.lottery, row.lottery_tip);
        const QString numbers = text_of("winning_numbers");
        // The balls are read from the whole stored text, not a shortened one, since a cut could
        // drop numbers from the end.
        row.items = draw_history_widgets::parse_draw_winning_items(numbers);
        if (reply_bounds::longer_than(numbers)) row.numbers_tip = plain_tool_tip::tip_for(numbers);
        out.push_back(std::move(row));
    }
    return out;
}

void ResultsTab::_render_history_table() {
    // Going through zero rows first deletes the old items, so nothing of the previous page remains
    // in the new rows.
    history_table->setRowCount(0);
    history_table->setRowCount(static_cast<int>(_rows.size()));
    // The date and type columns fit their contents: a long text from the
    // server is cut, so that the numbers and "改"/"×" stay in view.
    const QFontMetrics fm(history_table->font());
    // Room for a date of ten characters plus 8 pixels; the type column below gets the width of
    // four characters, twice that of "澳门".
    const int date_px = fm.horizontalAdvance(QStringLiteral("0000-00-00")) + 8;
    const int type_px = fm.horizontalAdvance(QStringLiteral("澳门澳门"));
    auto text_cell = [&](const QString& text, const QString& whole_tip, int max_px) {
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        elided_text::bound_cell(item, fm, max_px);
        // Cut on the worker already: the tip holds the whole text, not the cell's.
        if (!whole_tip.isEmpty()) item->setToolTip(whole_tip);
        return item;
    };
    int row = 0;
    for (const _DrawRowTexts& r : _rows) {
        history_table->setRowHeight(row, 58);
        history_table->setItem(row, 0, text_cell(r.date, r.date_tip, date_px));
        history_table->setItem(row, 1, text_cell(r.lottery, r.lottery_tip, type_px));
        // The balls read once per page, painted from the item.
        auto* numbers = new QTableWidgetItem;
        // The item carries the parsed balls under the role the numbers delegate reads and has no
        // text of its own. The table owns the item once it is set.
        numbers->setData(DrawNumbersDelegate::_ITEMS_ROLE, QVariant::fromValue(r.items));
        if (!r.numbers_tip.isEmpty()) numbers->setToolTip(r.numbers_tip);
        history_table->setItem(row, 2, numbers);
        ++row;
    }
    rest_note::show_rest(_history_rest, _history_left_out);
}

void ResultsTab::_on_history_action(int row, bool edit) {
    // The row's draw as shown now, taken before any question is asked.
    if (row < 0 || row >= static_cast<int>(_draws.size())) return;
    // This is a copy and not a reference: the delete question runs a nested event loop in which a
    // finished load may replace `_draws`.
    const Json draw = _draws[static_cast<std::size_t>(row)];
    if (edit) {
        _edit_draw(draw);
        return;
    }
    _delete_draw(values::int_or(values::get(draw, "id"), 0));
}

// ---- edit and delete --------------------------------------------------------

QStringList ResultsTab::_parse_draw_numbers(const Json& stored) {
    if (stored.is_string()) {
        const std::string& raw = stored.get_ref<const std::string&>();
        const Json doc = json_depth::parse_bounded(raw);
        if (!doc.is_discarded() && doc.is_array()) {
            QStringList out;
            for (const Json& el : doc) {
                // The `contains` test has to come first: reading a missing key from a constant
                // JSON object is undefined behaviour.
                const Json& v = (el.is_object() && el.contains("number")) ? el["number"] : el;
                out << values::q(v.is_string() ? v.get_ref<const std::string&>() : values::text_form(v));
            }
            if (out.size() == 7) return out;
        }
        const QString text = values::q(raw);
        if (text.contains(u'-')) {
            // Empty parts are kept and counted, and the parts are not checked to be numbers here.
            const QStringList parts = text.split(u'-');
            if (parts.size() == 7) return parts;
        }
    }
    return {};
}

void ResultsTab::_edit_draw(const Json& draw) {
    const Json& stored = values::get(draw, "winning_numbers");
    const QStringList numbers = _parse_draw_numbers(stored.is_null() ? Json("") : stored);
    if (numbers.size() != 7) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("无法解析该条开奖号码"));
        return;
    }
    _edit_draw_dialog->open_for_draw(values::int_or(values::get(draw, "id"), 0),
                                     values::q(values::text_or_empty(values::get(draw, "lottery_type"))),
                                     values::q(values::text_or_empty(values::get(draw, "draw_date"))), numbers);
}

void ResultsTab::_on_edit_draw_submitted(long long draw_id, const QString& lottery_type, const QString& draw_date,
                                         const QStringList& numbers) {
    if (_settling) {
        // The dialog hides once this returns: bring it back with what was typed,
        // so that the correction is not lost.
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("正在结算，请稍后再保存"));
        // The guarded pointer becomes null if the dialog is destroyed before the timer fires, and
        // the timer is dropped if the tab itself goes first.
        QPointer<EditDrawDialog> dlg = _edit_draw_dialog;
        QTimer::singleShot(0, this, [dlg, draw_id, lottery_type, draw_date, numbers] {
            if (dlg) dlg->open_for_draw(draw_id, lottery_type, draw_date, numbers);
        });
        return;
    }
    // No question is asked, because the save in the dialog is already the decision. The flag is
    // the one settlement and deletion use, so this edit keeps both out until its reply arrives.
    _settling = true;
    _status(QStringLiteral("正在更新开奖并重新结算…"));
    api_worker::run_api_task(
        [svc = service, draw_id, lottery_type, draw_date, nums = json_list(numbers)]() mutable {
            // The draw's own lottery and date are sent, not the type and day chosen on the left of
            // the tab.
            return svc.edit_draw(Json(draw_id), lottery_type, draw_date, nums);
        },
        [this](Json reply) {
            _settling = false;
            data_cache::bump_business_data();
            app_message::success(this, QStringLiteral("完成"), reply_message(reply, QStringLiteral("已更新")));
            _status(QStringLiteral("开奖已更新"));
            _reload_history_after_mutation();
        },
        [this](std::exception_ptr e) {
            _settling = false;
            app_message::error(this, QStringLiteral("失败"), error_text(e));
            _status(QStringLiteral("更新失败"));
        },
        this);
}

void ResultsTab::_reload_history_after_mutation() {
    int page = _history_page;
    // `_draws` still holds the page from before the change. If page 3 showed a single draw and it
    // was deleted, that page is now empty, so page 2 is loaded; page 1 stays page 1.
    if (page > 1 && _draws.size() <= 1) page -= 1;
    refresh_history(page);
}

// Follows the same order as the settlement: test the flag, ask, test again after the nested loop,
// then set it. The id was taken from the clicked row beforehand, so a history load that ends
// during the question does not change which draw is deleted.
void ResultsTab::_delete_draw(long long draw_id) {
    if (_settling || !_asking.begin()) return;
    const bool yes =
        app_message::confirm(this, QStringLiteral("确认"), QStringLiteral("确定删除该开奖记录？删除后可重新下单和结算。"));
    _asking.end();
    if (!yes) return;
    if (_settling) return;
    _settling = true;
    _status(QStringLiteral("正在删除开奖记录…"));
    api_worker::run_api_task([svc = service, draw_id]() mutable { return svc.delete_draw(Json(draw_id)); },
                             [this](Json reply) {
                                 _settling = false;
                                 data_cache::bump_business_data();
                                 app_message::success(this, QStringLiteral("完成"),
                                                      reply_message(reply, QStringLiteral("已删除")));
                                 _status(QStringLiteral("开奖记录已删除"));
                                 _reload_history_after_mutation();
                             },
                             [this](std::exception_ptr e) {
                                 _settling = false;
                                 app_message::error(this, QStringLiteral("失败"), error_text(e));
                                 _status(QStringLiteral("删除失败"));
                             },
                             this);
}
