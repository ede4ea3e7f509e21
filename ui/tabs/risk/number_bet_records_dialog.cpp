/*
 * Shows the bet records of one number in a floating panel whose stack holds a loading, a table and
 * an empty page. open_for_number resets the title, count and page and queues an Opening; the load
 * queue's first lambda fetches and trims the reply, and the second passes it to _apply_records,
 * which either starts a table fill or words the empty page. What is prepared ahead for the cells
 * travels inside the reply itself, under the keys _cell_html and _data_tip, and _fill_table reads
 * it back. The fill goes on in batches, so _fill_seq tells the newest fill from an older one.
 */
#include "ui/tabs/risk/number_bet_records_dialog.h"

#include "app/money.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/reply_bounds.h"
#include "ui/rules/elided_text.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/look/styles.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/rules/table_fill.h"
#include "ui/widgets/rest_note.h"

using namespace styles;
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/tabs/risk/risk_record_texts.h"

namespace {

// How wide the title may grow before it is cut.
constexpr int kTitleMaxPx = 520;

// The stretches above and below keep the label in the vertical middle of the page. The text is
// plain because the empty page's message can carry a buyer's name, which must not be read as
// markup.
QLabel* centred_page_label(QWidget* page, const QString& text) {
    auto* lay = new QVBoxLayout(page);
    auto* lbl = new QLabel(text);
    lbl->setAlignment(Qt::AlignCenter);
    lbl->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 11pt;"));
    lbl->setTextFormat(Qt::PlainText);
    lay->addStretch();
    lay->addWidget(lbl);
    lay->addStretch();
    return lbl;
}

// Callers test the result with isEmpty to choose a fallback, as with highlighted_data before
// bet_data.
QString field_text(const values::Json& rec, const char* key) {
    return values::q(values::text_or_empty(values::get(rec, key)));
}

}  // namespace

// The text is rendered as rich text, so a raw "<" in it would be taken for a tag. With interaction
// switched off, the mouse neither selects text nor follows a link in the markup.
_HtmlCell::_HtmlCell(const QString& html, QWidget* parent) : QWidget(parent) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 2, 4, 2);
    label = new QLabel(html);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setStyleSheet(QStringLiteral("font-family: Consolas, 'Courier New', monospace;"));
    lay->addWidget(label, 1);
}

// The fetching lambda holds the service by value and does not capture this, so it touches no
// widget. _loads is the last member of the class, so it is built after and destroyed before
// _on_status and the other members its callbacks use.
NumberBetRecordsDialog::NumberBetRecordsDialog(QWidget* parent, std::shared_ptr<bet_service::BetService> bets,
                                               StatusFn on_status)
    : FloatingPanel(parent),
      _bets(bets),
      _on_status(std::move(on_status)),
      _loads(
          this,
          [bets](const Opening& o) {
              values::Json reply = bets->get_number_bet_records(values::Json(values::s(o.number)), o.lottery_type,
                                                                o.customer_filter);
              _bound_records(reply);
              return reply;
          },
          [this](const Opening& o, values::Json& reply) { _apply_records(o, reply); },
          [this](const Opening& o, std::exception_ptr e) {
              // The stack still stands on the loading page, which no reply will now replace, so
              // the panel goes away before the message appears. The next open_for_number shows it
              // again.
              hide();
              try {
                  // Rethrowing recovers the exception's type. An ApiError has a message to show in
                  // the status line and in a box; anything else gets a status line without a
                  // reason, and no box.
                  std::rethrow_exception(e);
              } catch (const ApiError& err) {
                  // on_status defaults to an empty function, and calling an empty std::function
                  // throws, hence the test here and before the other calls.
                  if (_on_status)
                      _on_status(QStringLiteral("号码 ") + o.number + QStringLiteral(" · 下单记录加载失败：") + err.message());
                  app_message::warning(this, QStringLiteral("加载失败"), err.message());
              } catch (...) {
                  if (_on_status) _on_status(QStringLiteral("号码 ") + o.number + QStringLiteral(" · 下单记录加载失败"));
              }
          }) {
    setMinimumSize(900, 900);
    _root_layout->setContentsMargins(12, 12, 12, 12);
    _root_layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    _lbl_title = new QLabel(QStringLiteral("号码下单记录"));
    _lbl_title->setTextFormat(Qt::PlainText);
    _lbl_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11pt;"));
    header->addWidget(_lbl_title);
    header->addStretch();
    auto* btn_close = new QPushButton(QStringLiteral("×"));
    IconButtonOptions io;
    io.size = QSize(28, 28);
    style_icon_button(btn_close, QStringLiteral("#6b7280"), io);
    connect(btn_close, &QPushButton::clicked, this, [this] { hide(); });
    header->addWidget(btn_close);
    _root_layout->addLayout(header);

    _page_loading = new QWidget;
    _lbl_loading = centred_page_label(_page_loading, QStringLiteral("正在加载下单记录…"));
    _page_table = new QWidget;
    auto* tl = new QVBoxLayout(_page_table);
    tl->setContentsMargins(0, 0, 0, 0);
    // _fill_table writes these columns by index, 0 to 4, so a change of their order has to be made
    // there too.
    table = new QTableWidget(0, 5);
    table->setHorizontalHeaderLabels({QStringLiteral("彩票类型"), QStringLiteral("时间"), QStringLiteral("买家"),
                                      QStringLiteral("号码"), QStringLiteral("下单金额")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    auto* hh = table->horizontalHeader();
    hh->setStyleSheet(risk_record_texts::header_section_qss());
    hh->setStretchLastSection(false);
    // The four set widths take 72 + 130 + 88 + 96 = 386 px, and column 3, the bet text, stretches
    // over what is left.
    table->setColumnWidth(0, 72);
    table->setColumnWidth(1, 130);
    table->setColumnWidth(2, 88);
    table->setColumnWidth(4, 96);
    hh->setSectionResizeMode(3, QHeaderView::Stretch);
    tl->addWidget(table);
    _page_empty = new QWidget;
    _lbl_empty = centred_page_label(_page_empty, QStringLiteral("该号码暂无下单记录"));
    _stack = new QStackedWidget;
    // The first page added becomes the current one, so the panel starts on the loading page. Later
    // switches go by pointer, not by index.
    _stack->addWidget(_page_loading);
    _stack->addWidget(_page_table);
    _stack->addWidget(_page_empty);
    _root_layout->addWidget(_stack, 1);

    auto* footer = new QHBoxLayout;
    _lbl_count = new QLabel(QStringLiteral("共 0 条记录"));
    _lbl_count->setStyleSheet(QStringLiteral("color: #6b7280;"));
    footer->addWidget(_lbl_count);
    _rest = rest_note::make();
    footer->addWidget(_rest);
    footer->addStretch();
    auto* btn_done = new QPushButton(QStringLiteral("关闭"));
    style_button(btn_done, QStringLiteral("secondary"));
    connect(btn_done, &QPushButton::clicked, this, [this] { hide(); });
    footer->addWidget(btn_done);
    _root_layout->addLayout(footer);
}

// An id of 0 counts as no buyer, by the same test that open_for_number uses for its filter; if the
// two differed, the title would name another scope than the one loaded. With show_all false, id 7
// and name " A " give " - A", id 7 with a blank name gives no suffix, and id 0 gives the suffix
// for all buyers.
QString NumberBetRecordsDialog::_title_suffix(bool show_all, std::optional<long long> customer_id,
                                              const QString& customer_name) {
    if (show_all || !customer_id || *customer_id == 0) return QStringLiteral(" - 全部买家");
    const QString name = unicode_text::trim(customer_name);
    return name.isEmpty() ? QString() : QStringLiteral(" - ") + name;
}

// show_all defaults to true and outranks customer_id: a caller that passes an id but leaves
// show_all alone still gets all buyers.
void NumberBetRecordsDialog::open_for_number(const QString& number, const QString& lottery_type,
                                             std::optional<long long> customer_id, const QString& customer_name,
                                             bool show_all) {
    const QString suffix = _title_suffix(show_all, customer_id, customer_name);
    // A buyer's name of any length (the risk monitor's) is cut to the title's room, whole in its tool tip.
    elided_text::set_label(_lbl_title, QStringLiteral("号码 ") + number + QStringLiteral(" - ") + lottery_type + suffix,
                           kTitleMaxPx, {}, QStringLiteral(" 下单记录"));
    _lbl_count->setText(QStringLiteral("共 0 条记录"));
    // Set before the panel is shown, so that the rows of the previous opening are not seen under
    // the new title.
    _stack->setCurrentWidget(_page_loading);
    show_centered();
    const std::optional<long long> filter =
        (show_all || !customer_id || *customer_id == 0) ? std::nullopt : customer_id;
    // The name is not sent with the query. It rides along so that _apply_records can word the
    // empty page for the buyer this load was made for.
    _loads.request(Opening{number, lottery_type, filter, customer_name});
}

void NumberBetRecordsDialog::_apply_records(const Opening& o, const values::Json& reply) {
    const QString& number = o.number;
    const QString& customer_name = o.customer_name;
    const bool buyer_scope = o.customer_filter.has_value();
    const values::Json& recs = values::get(reply, "records");
    // A reply whose "records" is missing or is not an array ends on the empty page, just like an
    // empty list.
    if (recs.is_array() && !recs.empty()) {
        _fill_table(recs);
        const std::size_t rest = reply_bounds::left_out(reply);
        rest_note::show_rest(_rest, rest);
        // The total covers the rows cut from the reply as well: 300 rows kept and 20 left out read
        // as 320.
        const QString n = QString::number(recs.size() + rest);
        _lbl_count->setText(QStringLiteral("共 ") + n + QStringLiteral(" 条记录"));
        _stack->setCurrentWidget(_page_table);
        if (_on_status)
            _on_status(QStringLiteral("号码 ") + number + QStringLiteral(" · ") + n + QStringLiteral(" 条下单记录"));
        return;
    }
    QString msg = QStringLiteral("该号码暂无下单记录");
    if (buyer_scope) {
        QString name = unicode_text::trim(customer_name);
        // The opening's name comes first, then the one in the reply; if both are blank, the
        // general text stays.
        if (name.isEmpty()) name = unicode_text::trim(field_text(reply, "customer_name"));
        if (!name.isEmpty()) msg = QStringLiteral("买家 ") + name + QStringLiteral(" 在该号码暂无下单记录");
    }
    _lbl_empty->setText(msg);
    // Clears a remainder left by an earlier reply. The count label needs no change, since
    // open_for_number has already set it to 0.
    rest_note::show_rest(_rest, 0);
    _stack->setCurrentWidget(_page_empty);
    if (_on_status) _on_status(QStringLiteral("号码 ") + number + QStringLiteral(" · 无下单记录"));
}

void NumberBetRecordsDialog::_bound_records(values::Json& reply) {
    // The rows are cut first, so that no markup is built for rows that are dropped.
    reply_bounds::cut_rows_at(reply, "records");
    // A reply that is not an object yields end() as well, so one test below covers both that case
    // and a missing key.
    auto it = reply.is_object() ? reply.find("records") : reply.end();
    if (it == reply.end() || !it->is_array()) return;
    for (values::Json& rec : *it) {
        if (!rec.is_object()) continue;
        reply_bounds::cut_texts(rec, {"lottery_type", "created_at", "customer_name", "customer_type"});
        // The wrapped cell lays out what it shows; the whole text is its tool tip.
        const QString highlighted = field_text(rec, "highlighted_data");
        const QString plain = field_text(rec, "bet_data");
        // add_row goes by the presence of this key, so shorter texts get no tool tip. The tip
        // holds the plain text even where the cell shows the highlighted one.
        if (reply_bounds::longer_than(plain, CELL_DATA_CHARS)) rec["_data_tip"] = values::s(plain);
        // The text is cut before it becomes markup; cutting finished markup could split a tag or
        // an entity.
        rec["_cell_html"] = values::s(
            !highlighted.isEmpty()
                ? risk_record_texts::cell_html_from_highlighted(reply_bounds::cut_text(highlighted, CELL_DATA_CHARS))
                : risk_record_texts::cell_html_from_plain(reply_bounds::cut_text(plain, CELL_DATA_CHARS)));
    }
}

void NumberBetRecordsDialog::_fill_table(const values::Json& records) {
    // Each row carries two cell widgets: rows go in a few a turn.
    const long long fill = ++_fill_seq;
    table_fill::Batches b;
    // fill is copied into the lambda. Once a newer call has raised _fill_seq from 4 to 5, the
    // batches holding 4 are reported as outdated.
    b.current = [this, fill] { return fill == _fill_seq; };
    b.add_row = [this](const values::Json& rec, int r) {
        const QString lottery = field_text(rec, "lottery_type");
        auto* badge = new QLabel(lottery);
        badge->setTextFormat(Qt::PlainText);
        badge->setAlignment(Qt::AlignCenter);
        badge->setStyleSheet(risk_record_texts::lottery_badge_style(lottery));
        table->setCellWidget(r, 0, badge);
        auto centred = [](const QString& t) {
            auto* it = new QTableWidgetItem(t);
            it->setTextAlignment(Qt::AlignCenter);
            return it;
        };
        table->setItem(r, 1, centred(risk_record_texts::format_record_time(field_text(rec, "created_at"), false)));
        table->setItem(r, 2, centred(field_text(rec, "customer_name")));
        QString html = field_text(rec, "_cell_html");
        // For rows that did not pass through _bound_records. The markup is then built here, from
        // the uncut text.
        if (!rec.contains("_cell_html")) {
            const QString highlighted = field_text(rec, "highlighted_data");
            html = !highlighted.isEmpty() ? risk_record_texts::cell_html_from_highlighted(highlighted)
                                          : risk_record_texts::cell_html_from_plain(field_text(rec, "bet_data"));
        }
        auto* cell = new _HtmlCell(html);
        if (rec.contains("_data_tip")) plain_tool_tip::set(cell, field_text(rec, "_data_tip"));
        table->setCellWidget(r, 3, cell);
        // An amount that is no number shows as 0 rather than stopping the list.
        const values::Json& raw = values::get(rec, "actual_amount");
        double amount = values::is_empty(raw) ? 0.0 : values::to_double(raw).value_or(0.0);
        // A supplier's amount is shown with its sign turned: 50 becomes -50 and reads "-¥50.00" in
        // red. The test for > 0 keeps an amount that is already negative from turning positive.
        if (field_text(rec, "customer_type") == QLatin1String("supplier") && amount > 0) amount = -amount;
        const bool negative = amount < 0;
        const QString color = negative ? QStringLiteral("#dc3545") : QStringLiteral("#198754");
        // The minus goes before the currency sign, so the number is formatted without its own;
        // otherwise it would read "¥-50.00".
        auto* amt = centred((negative ? QStringLiteral("-¥") : QStringLiteral("¥")) +
                            values::q(money::format_fixed(negative ? -amount : amount, 2)));
        amt->setForeground(QColor(color));
        QFont f = amt->font();
        f.setBold(true);
        amt->setFont(f);
        table->setItem(r, 4, amt);
        // Wrapped content gets room; a row is never made lower here.
        const int before = table->rowHeight(r);
        // Runs after the cells are set, because it measures them. It can also shrink the row,
        // which the next line undoes.
        table->resizeRowToContents(r);
        if (table->rowHeight(r) < before) table->setRowHeight(r, before);
    };
    table_fill::refill_in_batches(table, records, FILL_ROWS_PER_TURN, std::move(b));
}
