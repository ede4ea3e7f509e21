/*
 * Lists supplier bets in a floating panel and lets those with a readable id be deleted. Data comes
 * in through reload, which show_and_load, the filter and a finished delete all call; the load
 * queue's first lambda reads, checks and cuts the rows, and the second fills the table. A
 * successful load renews _read_at and the title, while a failed one leaves the old rows in place
 * and marks them with that time. _deleting is held from before the confirm question until the
 * delete has ended, and _fill_seq tells the newest batched fill from an older one.
 */
#include "ui/tabs/risk/report_records_dialog.h"

#include "app/money.h"
#include "app/wall_clock.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/reply_bounds.h"
#include "services/reply_reader.h"
#include "ui/panels/app_message.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/look/styles.h"
#include "ui/resettlement/bet_undo.h"
#include "ui/rules/table_fill.h"
#include "ui/rules/task_failure.h"
#include "ui/widgets/earlier_copy_note.h"
#include "ui/widgets/rest_note.h"

using namespace styles;
#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/tabs/risk/risk_record_texts.h"

namespace {

QString error_text(const std::exception_ptr& error) {
    return task_failure::error_text(error, QString());
}

// The title tells which copy the rows are: a successful load sets the first text, and _load_failed
// sets the second when rows of an earlier load remain.
const QString kTitleToday = QStringLiteral("上家下单记录 (当天数据)");
const QString kTitleEarlier = QStringLiteral("上家下单记录 (上次读取的数据)");

// An amount that is no number leaves the reply unreadable: nothing of it is
// listed as if it were a sum.
const reply_reader::RowShape kSupplierBetShape{{}, {}, {"total_amount"}, {}};

}  // namespace

// on_changed may be empty, so it is tested before each call. The reading lambda holds the service
// by value and does not capture this.
ReportRecordsDialog::ReportRecordsDialog(QWidget* parent, std::shared_ptr<bet_service::BetService> bets,
                                         std::function<void()> on_changed)
    : FloatingPanel(parent),
      _bets(bets),
      _on_changed(std::move(on_changed)),
      _loads(
          this,
          [bets](const QString& filter) {
              // Cut where it was read: the rest never reaches the GUI thread.
              Page page;
              // The whole list is checked before it is cut, so a bad amount counts against the
              // reply even in a row that would not have been shown.
              page.rows = reply_reader::checked_rows(bets->list_supplier_bets(filter), kSupplierBetShape);
              page.rest = reply_bounds::cut_rows(page.rows);
              return page;
          },
          [this](const QString&, Page& page) {
              // Set on success alone, so a non-empty _read_at means that some load has succeeded;
              // _load_failed relies on this. The clock gives seconds and Qt wants milliseconds:
              // 1.5 becomes 1500.
              _read_at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(wall_clock::now_seconds() * 1000))
                             .toString(QStringLiteral("HH:mm:ss"));
              _title->setText(kTitleToday);
              earlier_copy_note::clear(_failure);
              _fill_rows(page.rows);
              rest_note::show_rest(_rest, page.rest);
          },
          [this](const QString&, std::exception_ptr e) { _load_failed(e); }) {
    setMinimumSize(820, 480);
    _root_layout->setContentsMargins(12, 12, 12, 12);
    _root_layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    _title = new QLabel(kTitleToday);
    _title->setTextFormat(Qt::PlainText);
    _title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11pt;"));
    header->addWidget(_title);
    header->addStretch();
    auto* btn_close = new QPushButton(QStringLiteral("×"));
    IconButtonOptions io;
    io.size = QSize(28, 28);
    style_icon_button(btn_close, QStringLiteral("#6b7280"), io);
    connect(btn_close, &QPushButton::clicked, this, [this] { hide(); });
    header->addWidget(btn_close);
    _root_layout->addLayout(header);

    // The lottery filter is built but not placed: every load asks for both.
    auto* filter_row = new QWidget(this);
    filter_row->hide();
    auto* fl = new QHBoxLayout(filter_row);
    _filter_group = new QButtonGroup(this);
    _filter_group->setExclusive(true);
    const std::pair<QString, QString> choices[] = {{QStringLiteral("全部"), QString()},
                                                   {QStringLiteral("香港"), QStringLiteral("香港")},
                                                   {QStringLiteral("澳门"), QStringLiteral("澳门")}};
    QList<std::pair<QRadioButton*, QString>> radios;
    for (const auto& [label, value] : choices) {
        auto* rb = new QRadioButton(label, filter_row);
        _filter_group->addButton(rb);
        fl->addWidget(rb);
        radios.append({rb, value});
    }
    // Checked before the signals are connected, so that building the panel does not start a load
    // through _set_filter.
    radios.front().first->setChecked(true);
    for (const auto& [rb, value] : radios) {
        const QString v = value;
        // In an exclusive group one choice toggles two buttons, the old one off and the new one
        // on. Reacting to "on" alone gives one load per choice.
        connect(rb, &QRadioButton::toggled, this, [this, v](bool on) {
            if (on) _set_filter(v);
        });
    }

    table = new QTableWidget(0, 6);
    table->setHorizontalHeaderLabels({QStringLiteral("彩票类型"), QStringLiteral("上家"), QStringLiteral("下单金额"),
                                      QStringLiteral("下单内容"), QStringLiteral("时间"), QStringLiteral("操作")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    auto* hh = table->horizontalHeader();
    hh->setStyleSheet(risk_record_texts::header_section_qss());
    hh->setStretchLastSection(false);
    // The set widths take 72 + 80 + 88 + 140 + 56 = 436 px, and column 3, the bet content,
    // stretches over the rest. _fill_rows addresses the columns by these indexes.
    table->setColumnWidth(0, 72);
    table->setColumnWidth(1, 80);
    table->setColumnWidth(2, 88);
    table->setColumnWidth(4, 140);
    table->setColumnWidth(5, 56);
    hh->setSectionResizeMode(3, QHeaderView::Stretch);
    _failure = earlier_copy_note::make();
    _root_layout->addWidget(_failure);
    _root_layout->addWidget(table, 1);
    _rest = rest_note::make();
    _root_layout->addWidget(_rest);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* btn_done = new QPushButton(QStringLiteral("关闭"));
    style_button(btn_done, QStringLiteral("secondary"));
    connect(btn_done, &QPushButton::clicked, this, [this] { hide(); });
    footer->addWidget(btn_done);
    _root_layout->addLayout(footer);
}

// The choice is stored before reload reads it, and it also holds for later reloads, such as the
// one after a delete.
void ReportRecordsDialog::_set_filter(const QString& lottery_type) {
    _filter = lottery_type;
    reload();
}

void ReportRecordsDialog::show_and_load() {
    reload();
    show_centered();
}

// Nothing is cleared here: the rows and title of the last load stay until the new result or a
// failure arrives.
void ReportRecordsDialog::reload() { _loads.request(_filter); }

void ReportRecordsDialog::_load_failed(std::exception_ptr error) {
    // The rows of the last load stay, marked as that copy; before any, none show.
    const bool kept = !_read_at.isEmpty() && table->rowCount() > 0;
    // A load that succeeded with no rows sets _read_at but leaves the row count at 0, so kept is
    // false and the title does not change.
    if (kept) _title->setText(kTitleEarlier);
    earlier_copy_note::show_failure(_failure, error_text(error), kept ? QStringLiteral("数据") : QString(), _read_at);
}

void ReportRecordsDialog::_fill_rows(const values::Json& bets) {
    // A row's "删" parses its style sheet: rows go in a few a turn.
    const long long fill = ++_fill_seq;
    table_fill::Batches b;
    // The lambda keeps its own number: after a newer fill has raised _fill_seq from 2 to 3, the
    // batches holding 2 no longer count as current.
    b.current = [this, fill] { return fill == _fill_seq; };
    b.add_row = [this](const values::Json& rec, int r) {
        auto text = [&](const char* key) { return values::q(values::text_or_empty(values::get(rec, key))); };
        auto centred = [](const QString& t) {
            auto* it = new QTableWidgetItem(reply_bounds::cut_text(t));
            if (reply_bounds::longer_than(t)) plain_tool_tip::set(it, t);
            it->setTextAlignment(Qt::AlignCenter);
            return it;
        };
        table->setItem(r, 0, centred(text("lottery_type")));
        table->setItem(r, 1, centred(text("supplier_name")));
        // An amount that is no number is listed as its text, not dropped.
        const values::Json& raw_amount = values::get(rec, "total_amount");
        // An empty amount reads "¥0.00", 12.5 reads "¥12.50", and a value that does not convert is
        // shown as it is, without the currency sign.
        QString amount_text;
        if (values::is_empty(raw_amount))
            amount_text = QStringLiteral("¥0.00");
        else if (auto v = values::to_double(raw_amount))
            amount_text = QStringLiteral("¥") + values::q(money::format_fixed(*v, 2));
        else
            amount_text = values::qtext_form(raw_amount);
        table->setItem(r, 2, centred(amount_text));
        const QString content = text("raw_content");
        // The cell shows what fits; the whole text is its tool tip.
        auto* ci = new QTableWidgetItem(reply_bounds::cut_text(content));
        plain_tool_tip::set(ci, content);
        table->setItem(r, 3, ci);
        table->setItem(r, 4, new QTableWidgetItem(reply_bounds::cut_text(
                                 risk_record_texts::format_record_time(text("created_at"), true))));
        // A record without a readable id is listed without "删".
        const auto id = values::to_int(values::get(rec, "id"));
        if (id) {
            auto* btn = new QPushButton(QStringLiteral("删"));
            ButtonOptions bo;
            bo.padding = QStringLiteral("2px 6px");
            style_button(btn, QStringLiteral("outline-danger"), bo);
            const long long bet_id = *id;
            // The button keeps the bet's id, not its row, because a refill can put another bet in
            // row r. The content is cut for the confirm box, which would otherwise have to hold a
            // text of any length.
            connect(btn, &QPushButton::clicked, this,
                    [this, bet_id, shown = reply_bounds::cut_text(content, reply_bounds::TEXT_CHARS)] {
                        _delete_one(bet_id, shown);
                    });
            table->setCellWidget(r, 5, btn);
        } else {
            // If row r still held the button of an earlier record, it would stay visible and
            // delete that other bet.
            table->removeCellWidget(r, 5);
            table->setItem(r, 5, new QTableWidgetItem());
        }
    };
    // Anything but an array is replaced by an empty one, so the fill is handed a list in every
    // case.
    table_fill::refill_in_batches(table, bets.is_array() ? bets : values::Json::array(), FILL_ROWS_PER_TURN,
                                  std::move(b));
}

void ReportRecordsDialog::_delete_one(long long bet_id, const QString& raw_content) {
    const QString question = QStringLiteral("确认删除此条当天上家下单记录吗？\n下单内容：") + raw_content +
                             QStringLiteral("\n\n此操作不可恢复！");
    // Taken before the question is asked, so a second click is turned away while the box is open
    // or the request is running. Each way out from here has to call end(): cancel, success and
    // failure. Without it no further delete could start.
    if (!_deleting.begin()) return;
    if (!app_message::confirm(this, QStringLiteral("删除记录"), question)) {
        _deleting.end();
        return;
    }
    // The task gets its own shared pointer, so the service outlives the request even if the panel
    // is gone by then.
    auto bets = _bets;
    api_worker::run_api_task(
        [bets, bet_id] { bet_undo::undo_on_worker(*bets, bet_id); },
        [this] {
            _deleting.end();
            if (_on_changed) _on_changed();
            // The row is not taken out by hand; it goes when the reloaded list no longer has it.
            reload();
        },
        [this](std::exception_ptr e) {
            _deleting.end();
            // Perhaps done: the list shows what the server holds.
            if (!bet_undo::show_failure(this, e, QStringLiteral("删除失败"), QStringLiteral("warning"))) return;
            // The same steps as after a success. If the delete did not happen after all, they cost
            // one extra load, whereas skipping them could leave a deleted bet in the list.
            if (_on_changed) _on_changed();
            reload();
        },
        this);
}
