/*
 * Keeps one customer's bet table in step with the server. Opening, a new date, a page turn, a
 * refresh, an undo and a saved edit all end in `_load`, which copies the widgets' state into a
 * Load and queues it; the worker fetches the reply and makes the row texts, and `_apply_loaded` or
 * `_load_failed` takes over from there. Both first compare the load's customer with
 * `_customer_id`, which may have changed meanwhile. `_apply_loaded` may ask for another load
 * instead of drawing. Once drawn, the rows get their action cells in batches, tied to their page
 * by `_fill`.
 */
#include "ui/tabs/customers/customer_bets_dialog.h"

#include "app/money.h"
#include "app/values.h"
#include "app/wall_clock.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/reply_bounds.h"
#include "services/results_service.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/rules/elided_text.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/tabs/customers/customer_dialog_parts.h"
#include "ui/order_table/order_table.h"
#include "ui/resettlement/bet_undo.h"
#include "ui/tabs/records/stored_bet_edit_flow.h"
#include "ui/widgets/table_pager_bar.h"
#include "ui/widgets/earlier_copy_note.h"
#include "ui/widgets/today_calendar.h"

#include <QDateEdit>
#include <QDateTime>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

using customer_dialog_parts::error_text;
using customer_dialog_parts::guarded;

namespace customer_bets_dialog {

namespace {
// Held both to replace `g_today` and to call it, so a reader on one thread never meets a
// half-assigned function from another.
std::mutex g_today_mu;
std::function<QDate()> g_today;
}  // namespace

// An empty function brings the wall clock back, since `_today` tests `g_today` before calling it.
void set_today_for_tests(std::function<QDate()> today) {
    std::lock_guard lk(g_today_mu);
    g_today = std::move(today);
}

// The replacement runs with the mutex held, and that mutex is not recursive: a replacement that
// called `_today` or `set_today_for_tests` would lock up its own thread.
QDate _today() {
    std::lock_guard lk(g_today_mu);
    return g_today ? g_today() : wall_clock::today();
}

// Cutting to ten characters drops a time of day: "2026-12-28 12:00:02" gives 28 December 2026.
// "2026-1-5" passes as well, but "2026-1-5 12:00" is cut to "2026-1-5 1" and gives nullopt. A text
// shorter than ten characters is taken as it is.
std::optional<QDate> _parse_day(const QString& text) {
    // `\z` matches at the very end only, where `$` would also let a trailing line feed through.
    static const QRegularExpression re(QStringLiteral("\\A([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})\\z"));
    const QString head = unicode_text::from_points(unicode_text::points(text).substr(0, 10));
    const QRegularExpressionMatch m = re.match(head);
    if (!m.hasMatch()) return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks the digits' places only; a day such as 2026-02-30 gets this far and is
    // refused here.
    if (!d.isValid()) return std::nullopt;
    return d;
}

// Gives exactly one entry for each element of `bets`, in the same order and even when fields are
// missing, because `_apply_loaded` reads the texts and the JSON by one shared index. Skipping an
// element here would put amounts beside the wrong bets. It uses no widget, which is what lets the
// worker run it.
std::vector<RowTexts> _row_texts(const nlohmann::ordered_json& bets) {
    std::vector<RowTexts> out;
    if (!bets.is_array()) return out;
    out.reserve(bets.size());
    // A cell shows its start, a tool tip the whole (only where cut).
    auto cut = [](const QString& text, QString& cell, QString& tip) {
        cell = reply_bounds::cut_text(text);
        if (reply_bounds::longer_than(text)) tip = plain_tool_tip::tip_for(text);
    };
    for (const auto& b : bets) {
        RowTexts t;
        // A missing or unreadable id becomes 0; the row is still made, so the indexes stay
        // aligned.
        t.id = values::to_int(values::get(b, "id")).value_or(0);
        t.raw = values::q(values::text_or_empty(values::get(b, "raw_content")));
        // An empty `raw_content` falls back to `bet_content`. The result stays uncut, as the edit
        // button passes it on and a cut text would lose the end of the bet.
        if (t.raw.isEmpty()) t.raw = values::q(values::text_or_empty(values::get(b, "bet_content")));
        cut(values::q(values::text_or_empty(values::get(b, "lottery_type"))), t.lottery, t.lottery_tip);
        t.content = reply_bounds::cut_text(t.raw);
        t.content_tip = plain_tool_tip::tip_for(t.raw);
        cut(values::q(values::text_or_empty(values::get(b, "created_at"))), t.time, t.time_tip);
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace customer_bets_dialog

using namespace customer_bets_dialog;

// Builds and wires the widgets but requests nothing. `_customer_id` is 0 until `open_for_customer`
// sets it, and `_load` returns at once for that value, so an early click on refresh does nothing.
CustomerBetsDialog::CustomerBetsDialog(std::shared_ptr<customer_service::CustomerService> customers,
                                       std::shared_ptr<bet_service::BetService> bets, StatusFn on_status,
                                       QWidget* parent)
    : FloatingPanel(parent),
      _customers(std::move(customers)),
      _bets(std::move(bets)),
      _results(std::make_shared<ResultsService>()),
      _on_status(std::move(on_status)) {
    setMinimumSize(800, 600);
    resize(900, 480);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    auto header = customer_dialog_parts::make_header(QStringLiteral("下单记录"));
    _lbl_title = header.title;
    header.row->addWidget(new QLabel(QStringLiteral("日期")));
    date_edit = new QDateEdit;
    today_calendar::install_today_calendar(date_edit);
    date_edit->setDate(_today());
    // Connected after the first date, so that it starts no load.
    connect(date_edit, &QDateEdit::dateChanged, this, [this] { guarded("date", [&] { _on_date_changed(); }); });
    header.row->addWidget(date_edit);
    btn_refresh = customer_dialog_parts::button(QStringLiteral("刷新"), QStringLiteral("secondary"), QStringLiteral("2px 8px"));
    connect(btn_refresh, &QPushButton::clicked, this, [this] { guarded("reload", [&] { _load(); }); });
    header.row->addWidget(btn_refresh);
    header.row->addStretch();
    _pager = new TablePagerBar(table_pager_bar::LIST_PAGE_SIZE);
    connect(_pager, &TablePagerBar::page_changed, this, [this](int p) { guarded("page", [&] { _on_page_changed(p); }); });
    header.row->addWidget(_pager);
    btn_close = customer_dialog_parts::add_close_button(header, this);
    _root_layout->addWidget(header.strip);
    _failure = earlier_copy_note::make();
    _root_layout->addWidget(_failure);

    table = new QTableWidget(0, 6);
    table->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("彩票"), QStringLiteral("下单内容"),
                                      QStringLiteral("总金额"), QStringLiteral("时间"), QStringLiteral("操作")});
    order_table::OrderTableSetup setup;
    setup.content_col = 2;
    setup.lottery_col = 1;
    setup.fixed_cols = {{0, 36}, {1, order_table::lottery_type_column_width()}, {3, 72}, {4, 72}, {5, 96}};
    setup.stretch_cols = {2};
    order_table::setup_order_table_widget(table, setup);
    // A time is shown whole: "2026-12-28 12:00:02" in the table's font, as its style sheet sets it.
    table->ensurePolished();
    // Replaces the 72 px given to column 4 in the setup above, so it has to come after that call.
    table->setColumnWidth(4, table->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16);
    _hover = new TableRowHoverController(table, 5);
    _root_layout->addWidget(table, 1);

    // The edit flow reaches this dialog only through these members. `refresh` ignores the id it is
    // given and reloads the whole page, so the count and total in the title follow an edit along
    // with the row itself.
    stored_bet_edit_flow::Host host;
    host.widget = this;
    host.window = [this] { return static_cast<QWidget*>(this); };
    host.bets = _bets;
    host.customers = _customers;
    host.results = _results;
    host.on_status = _on_status;
    host.refresh = [this](long long) {
        _load();
        emit changed();
    };
    _edit_flow = new StoredBetEditFlow(std::move(host));
}

BetEditDialog* CustomerBetsDialog::_edit_popup() const { return _edit_flow->_edit_popup.data(); }

void CustomerBetsDialog::_on_edit(long long bet_id, const QString& raw_content) { _edit_flow->_on_edit(bet_id, raw_content); }

void CustomerBetsDialog::_after_edit_saved() { _edit_flow->_after_edit_saved(); }

// Either entry can be null: before its pop-up was first opened, or after the pop-up was destroyed.
QList<QWidget*> CustomerBetsDialog::_owned_tool_windows() const { return {_edit_popup(), _detail_popup.data()}; }

// Decides which day the first load asks for. A change of customer lets the reply move the picker
// to the server's date; opening the same customer again keeps the day already picked; a non-empty
// `query_date` overrides both. A `query_date` that can't be parsed leaves the picker where it is,
// but still turns the reset off. An id of 0 or less is refused before any state changes.
void CustomerBetsDialog::open_for_customer(long long customer_id, const QString& customer_name,
                                           const std::optional<QString>& query_date) {
    const long long cid = customer_id;
    if (cid <= 0) {
        app_message::warning(this, QStringLiteral("错误"), QStringLiteral("无效的客户 ID"));
        return;
    }
    const long long previous = _customer_id;
    _customer_id = cid;
    _customer_name = customer_name;
    _reset_date_on_load = previous != cid;
    _date_follow_up = false;
    // Has to come before `_load`, which reads page and offset from the pager; otherwise the new
    // customer would start on the page the last one was left at.
    _pager->reset_page();
    if (query_date && !query_date->isEmpty()) {
        _apply_query_date(*query_date);
        _reset_date_on_load = false;
    }
    show_centered();
    _load();
}

// Moves the picker without starting a load. Empty or unreadable text leaves the date unchanged.
void CustomerBetsDialog::_apply_query_date(const QString& date_text) {
    if (date_text.isEmpty()) return;
    const std::optional<QDate> d = _parse_day(date_text);
    if (!d) return;
    // Without the blocker, `setDate` would emit `dateChanged` and come back through
    // `_on_date_changed`, which resets the page and loads again, even from within `_apply_loaded`.
    const QSignalBlocker block(date_edit);
    date_edit->setDate(*d);
}

void CustomerBetsDialog::_on_date_changed() {
    if (_customer_id <= 0) return;
    _pager->reset_page();
    _load();
}

void CustomerBetsDialog::_on_page_changed(int) { _load(); }

// Reads the widgets once, here, and passes their values along with the request. The reply can thus
// be judged by what was asked, even if the picker or pager has moved since.
void CustomerBetsDialog::_load() {
    if (_customer_id <= 0) return;
    customer_bets_dialog::Load load;
    load.customer_id = _customer_id;
    load.day = date_edit->date().toString(QStringLiteral("yyyy-MM-dd"));
    load.page = _pager->page();
    load.size = _pager->page_size();
    load.offset = _pager->offset();
    if (!_loads) {
        // The worker's function captures this copy of the pointer and not `this`, so it keeps the
        // service alive and touches no member of the dialog from another thread.
        auto customers = _customers;
        _loads = std::make_unique<load_queue::LoadQueue<customer_bets_dialog::Load, Page>>(
            this,
            [customers](const customer_bets_dialog::Load& l) {
                Page page;
                page.reply = customers->list_customer_bets(l.customer_id, l.day, l.size, l.offset);
                page.rows = _row_texts(values::get(page.reply, "bets"));
                return page;
            },
            [this](const customer_bets_dialog::Load& l, Page& page) {
                guarded("bets loaded", [&] { _apply_loaded(page.reply, l, &page.rows); });
            },
            [this](const customer_bets_dialog::Load& l, std::exception_ptr error) {
                guarded("bets load failed", [&] { _load_failed(l, error); });
            });
    }
    _loads->request(std::move(load));
}

void CustomerBetsDialog::_load_failed(const customer_bets_dialog::Load& load, std::exception_ptr error) {
    // A failure about a customer no longer shown says nothing about the one shown now.
    if (load.customer_id != _customer_id) return;
    // The rows of the last load stay, marked as that copy: whose, which day, read when.
    QString kept;
    // After a switch from customer A to B, a failed load leaves A's rows in the table. The note
    // therefore takes its name from `_shown_name`, because `_customer_name` is already B's. With
    // no rows on show, `kept` stays empty.
    if (_shown_load && table->rowCount() > 0) {
        const QString name = elided_text::cut(QFontMetrics(_failure->font()), _shown_name, _TITLE_NAME_PX);
        kept = QStringLiteral("「") + name + QStringLiteral("」") + _shown_load->day + QStringLiteral(" 的记录");
    }
    earlier_copy_note::show_failure(_failure, error_text(error), kept, _read_at);
}

// Works in stages: drop a reply about another customer, settle the picker's date, step back from
// an empty page, and only then redraw. Each early return comes before the table, the title and the
// `_shown_*` members are touched, so those always describe the same load.
void CustomerBetsDialog::_apply_loaded(const Json& reply, const customer_bets_dialog::Load& load,
                                       const std::vector<RowTexts>* rows) {
    if (load.customer_id != _customer_id) return;
    const QString& day = load.day;
    const int page = load.page;
    const int offset = load.offset;
    const long long replied = values::to_int(values::get(reply, "customer_id")).value_or(0);
    // A reply that names no customer, or names 0, counts as being about the current one; only a
    // different non-zero id is refused.
    const long long about = replied == 0 ? _customer_id : replied;
    if (about != _customer_id) {
        app_message::warning(this, QStringLiteral("加载失败"), QStringLiteral("返回的客户与当前不一致，请重试"));
        return;
    }
    const QString server_date = values::q(values::text_or_empty(values::get(reply, "server_date")));
    const QString query_date = values::q(values::text_or_empty(values::get(reply, "query_date")));
    // For a newly opened customer the server's date wins over the date of the query. With the
    // picker on 2026-12-27 and a `server_date` of 2026-12-28, the picker moves to the 28th and the
    // check below loads that day. The flag is then cleared, so later loads follow `query_date`.
    if (_reset_date_on_load) {
        const QString target = server_date.isEmpty() ? query_date : server_date;
        if (!target.isEmpty()) _apply_query_date(target);
        _reset_date_on_load = false;
    } else if (!query_date.isEmpty()) {
        _apply_query_date(query_date);
    }
    // Rows of one day must not stay under a picker that names another: the
    // day the picker was moved to is loaded once more, from its first page.
    const QString picked = date_edit->date().toString(QStringLiteral("yyyy-MM-dd"));
    // `_date_follow_up` allows one such reload in a row. If the second reply moves the picker yet
    // again, it is drawn as it came, where otherwise the dialog and the server could go on asking
    // and answering without end.
    if (picked != day && !_date_follow_up) {
        _date_follow_up = true;
        _pager->reset_page();
        _load();
        return;
    }
    _date_follow_up = false;

    const Json& raw_bets = values::get(reply, "bets");
    // Static because `bets` is a reference and needs an object that outlives the expression. A
    // reply without an array thus shows as an empty day, where indexing it would throw.
    static const Json no_bets = Json::array();
    const Json& bets = raw_bets.is_array() ? raw_bets : no_bets;
    const double total = values::to_double(values::get(reply, "total_amount")).value_or(0.0);
    long long count = values::to_int(values::get(reply, "bet_count")).value_or(0);
    // `total` stands in when `bet_count` is missing or 0.
    if (count == 0) count = values::to_int(values::get(reply, "total")).value_or(0);

    // Undoing the only bet on page 3 makes the reload of page 3 come back empty, so page 2 is
    // asked for instead. Each empty reply steps back one page, and page 1 is drawn even when
    // empty, which ends the walk.
    if (bets.empty() && page > 1) {
        _pager->set_total(static_cast<int>(count), page - 1);
        _load();
        return;
    }
    _pager->set_total(static_cast<int>(count));

    // A name of any length leaves the date, the pager and "×" in view.
    const QString name = elided_text::cut(QFontMetrics(_lbl_title->font()), _customer_name, _TITLE_NAME_PX);
    plain_tool_tip::set(_lbl_title, name == _customer_name ? QString() : _customer_name);
    if (count != 0)
        _lbl_title->setText(QStringLiteral("下单记录 · ") + name + QStringLiteral("（共") + QString::number(count) +
                            QStringLiteral("条，¥") + values::q(money::format_fixed(total, 2)) + QStringLiteral("）"));
    else
        _lbl_title->setText(QStringLiteral("下单记录 · ") + name + QStringLiteral("（") + day +
                            QStringLiteral(" 暂无记录，可改日期或点刷新）"));

    // Only a load that got this far clears the failure note, and the members set next are what a
    // later failure uses to say whose rows are still on show.
    earlier_copy_note::clear(_failure);
    _shown_load = load;
    _shown_name = _customer_name;
    _read_at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(wall_clock::now_seconds() * 1000))
                   .toString(QStringLiteral("HH:mm:ss"));
    // The worker's rows are used only if there is one for each bet, since the loop indexes both.
    // Otherwise they are made again here, on the GUI thread.
    _shown = rows && rows->size() == bets.size() ? *rows : _row_texts(bets);
    const int n = static_cast<int>(_shown.size());
    table->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        const RowTexts& t = _shown[static_cast<std::size_t>(i)];
        const Json& b = bets[static_cast<std::size_t>(i)];
        // Numbers run downwards across pages: with 120 bets and an offset of 50, the first row
        // shows 70 and the next 69.
        table->setItem(i, 0, new QTableWidgetItem(QString::number(count - offset - i)));
        auto* lottery = new QTableWidgetItem(t.lottery);
        if (!t.lottery_tip.isEmpty()) lottery->setToolTip(t.lottery_tip);
        table->setItem(i, 1, lottery);
        auto* content = new QTableWidgetItem(t.content);
        content->setToolTip(t.content_tip);
        table->setItem(i, 2, content);
        const double amount = values::to_double(values::get(b, "total_amount")).value_or(0.0);
        auto* money_item = new QTableWidgetItem(QStringLiteral("¥") + values::q(money::format_fixed(amount, 2)));
        money_item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(i, 3, money_item);
        auto* time = new QTableWidgetItem(t.time);
        if (!t.time_tip.isEmpty()) time->setToolTip(t.time_tip);
        table->setItem(i, 4, time);
        // A button left from the page before must not act on this row's bet.
        if (i >= CELL_BATCH_ROWS) table->removeCellWidget(i, 5);
    }
    // Raising `_fill` first makes a batch still waiting from the earlier page stop at its check.
    // The first batch is built right now and replaces the old cells of its rows, which is why the
    // loop above removes old cells only beyond it.
    _fill_action_cells(++_fill, 0);
    _hover->set_hover_row(-1);
}

// With 50 rows and batches of 12, the calls start at rows 0, 12, 24, 36 and 48, the last one
// building two cells.
void CustomerBetsDialog::_fill_action_cells(long long fill, int from) {
    if (fill != _fill) return;  // a newer page took over
    const int n = std::min(static_cast<int>(_shown.size()), table->rowCount());
    const int to = std::min(n, from + CELL_BATCH_ROWS);
    // The buttons' handlers and the timer hold this guarded pointer, which turns null when the
    // dialog is destroyed; each tests it before use.
    QPointer<CustomerBetsDialog> self(this);
    for (int i = from; i < to; ++i) {
        const RowTexts& t = _shown[static_cast<std::size_t>(i)];
        table->setCellWidget(
            i, 5,
            order_table::create_bet_action_cell(
                t.id, t.raw,
                [self](long long id, const QString& text) {
                    guarded("edit", [&] {
                        if (self) self->_on_edit(id, text);
                    });
                },
                [self](long long id) {
                    guarded("detail", [&] {
                        if (self) self->_on_detail(id);
                    });
                },
                [self](long long id) {
                    guarded("undo", [&] {
                        if (self) self->_on_undo(id);
                    });
                }));
    }
    // Ends the chain, also for an empty page, where `to` and `n` are both 0.
    if (to >= n) return;
    // A zero timer goes back to the event loop between batches, so painting and clicks get their
    // turn. With `this` as its context, the timer does not fire once the dialog is gone.
    QTimer::singleShot(0, this, [self, fill, to] {
        if (self) guarded("action cells", [&] { self->_fill_action_cells(fill, to); });
    });
}

// The click only queues a request; the pop-up opens when the lines arrive. The queue is made on
// first use, and its worker holds the service, not the dialog.
void CustomerBetsDialog::_on_detail(long long bet_id) {
    if (!_detail_loads) {
        auto bets = _bets;
        _detail_loads = std::make_unique<load_queue::LoadQueue<long long, bet_detail_dialog::Lines>>(
            // The lines are read and the reply freed on the worker.
            this, [bets](const long long& id) { return bet_detail_dialog::prepare(bets->get_bet_details(id)); },
            [this](const long long& id, bet_detail_dialog::Lines& lines) {
                guarded("details loaded", [&] {
                    // One pop-up is reused for every bet. If it has been destroyed, the pointer
                    // reads null and a new one is made.
                    if (!_detail_popup) _detail_popup = new BetDetailDialog(window());
                    _detail_popup->set_bet(id, lines);
                    _detail_popup->show_centered(this);
                });
            },
            [this](const long long&, std::exception_ptr error) {
                guarded("details failed", [&] { app_message::warning(this, QStringLiteral("错误"), error_text(error)); });
            });
    }
    _detail_loads->request(bet_id);
}

// `begin` comes before the question, so a second click while the question or the request is open
// is turned away. Each later way out, whether "no", success or failure, has to call `end`, or no
// further undo could start; only a destroyed dialog skips it.
void CustomerBetsDialog::_on_undo(long long bet_id) {
    QPointer<CustomerBetsDialog> self(this);
    if (!_undoing.begin()) return;
    const bool yes = app_message::confirm(this, QStringLiteral("确认"), QStringLiteral("确定撤销这条下单记录？"));
    // The dialog may have been destroyed while the question was open, so no member may be touched
    // before this test.
    if (!self) return;
    if (!yes) return _undoing.end();
    // The request may outlast the dialog; the worker's own share keeps the service alive until it
    // is done.
    auto bets = _bets;
    api_worker::run_api_task(
        [bets, bet_id] {
            bet_undo::undo_on_worker(*bets, bet_id);
            return true;
        },
        [self](bool) {
            guarded("undone", [&] {
                if (!self) return;
                self->_undoing.end();
                self->_load();
                emit self->changed();
                // A slot connected to `changed` may destroy the dialog, hence the second look at
                // `self` before a member is read.
                if (self && self->_on_status) self->_on_status(QStringLiteral("已撤销下单"));
            });
        },
        [self](std::exception_ptr error) {
            guarded("undo failed", [&] {
                if (!self) return;
                // Released before the failure is shown, so the undo is free again whatever
                // `show_failure` returns. `self` is tested once more after that call, as the
                // dialog may have gone in the meantime.
                self->_undoing.end();
                // Perhaps done: the list shows what the server holds.
                if (bet_undo::show_failure(self, error, QStringLiteral("撤销失败"), QStringLiteral("warning")) && self) {
                    self->_load();
                    emit self->changed();
                }
            });
        },
        this);
}
