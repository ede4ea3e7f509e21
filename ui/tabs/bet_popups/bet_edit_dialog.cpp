#include "ui/tabs/bet_popups/bet_edit_dialog.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/money.h"
#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/reply_bounds.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/rules/free_on_worker.h"
#include "ui/rules/slot_guard.h"
#include "ui/widgets/rest_note.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_popups/bet_popup_parts.h"
#include "ui/order_table/order_table.h"
#include "ui/rules/task_failure.h"

namespace bet_edit_dialog {

ParseFn service_parse_callback(std::shared_ptr<bet_service::BetService> bets) {
    return [bets](const QString& text) {
        bet_service::ParseOptions o;
        o.timeout = PARSE_TIMEOUT_SEC;
        return bets->parse_bet(text, o);
    };
}

QString _customer_label(const Json& customer) {
    const bool supplier = values::str_or(customer, "customer_type") == "supplier";
    return QStringLiteral("[%1] %2").arg(supplier ? QStringLiteral("上家") : QStringLiteral("买家"),
                                         values::q(values::text_or_empty(values::get(customer, "name"))));
}

namespace {

// A positive finite odds number, or nullopt ("inf" and "nan" are no numbers).
std::optional<double> positive_odds(const QString& text) {
    const std::optional<double> v = values::to_double(Json(values::s(text)));
    if (!v || *v <= 0) return std::nullopt;
    return v;
}

// Shown rows of `views`, and the rest as a save and a re-parse need it.
DetailPage page_of(std::vector<order_table::DetailRowView> views) {
    DetailPage page;
    page.count = views.size();
    if (views.size() > reply_bounds::ROWS_SHOWN) {
        auto odds = std::make_shared<Json>(Json::array());
        auto carried = std::make_shared<order_table::CarriedOdds>();
        for (std::size_t i = reply_bounds::ROWS_SHOWN; i < views.size(); ++i) {
            const order_table::DetailRowView& v = views[i];
            std::optional<Json> entry = odds_entry(v.id, v.odds);
            if (!entry) {
                page.rest_invalid = true;
                entry = Json{{"id", v.id != 0 ? Json(v.id) : Json(nullptr)}, {"odds", nullptr}};
            }
            odds->push_back(std::move(*entry));
            if (!v.odds.isEmpty()) carried->emplace_back(order_table::detail_row_key(v), v.odds);
        }
        views.erase(views.begin() + static_cast<std::ptrdiff_t>(reply_bounds::ROWS_SHOWN), views.end());
        page.rest_odds = std::move(odds);
        page.rest_carried = std::move(carried);
    }
    page.shown = std::move(views);
    return page;
}

}  // namespace

std::optional<Json> odds_entry(long long id, const QString& odds_text) {
    const QString text = unicode_text::trim(odds_text);
    Json odds = nullptr;
    if (!text.isEmpty()) {
        const std::optional<double> v = positive_odds(text);
        if (!v) return std::nullopt;
        odds = money::round2(*v);
    }
    return Json{{"id", id != 0 ? Json(id) : Json(nullptr)}, {"odds", odds}};
}

DetailPage detail_page(const Json& details) {
    std::vector<order_table::DetailRowView> views;
    double total = 0;
    if (details.is_array()) {
        views.reserve(details.size());
        for (const Json& d : details) {
            total += values::to_double(values::get(d, "total")).value_or(0.0);
            views.push_back(order_table::detail_row_view(d));
        }
    }
    DetailPage page = page_of(std::move(views));
    page.total = total;
    return page;
}

DetailPage parsed_page(const Json& parsed, const order_table::CarriedOdds& carried) {
    static const Json kNone = Json::array();
    const Json& lines = parsed.is_array() ? parsed : kNone;
    const std::vector<QString> odds = order_table::carry_odds(lines, carried);
    std::vector<order_table::DetailRowView> views;
    views.reserve(lines.size());
    std::size_t i = 0;
    for (const Json& line : lines) views.push_back(order_table::parsed_row_view(line, odds[i++]));
    DetailPage page = page_of(std::move(views));
    page.total = order_table::parsed_total(lines);
    return page;
}

BetText bet_text(const QString& text) {
    BetText t;
    t.whole = text;
    if (reply_bounds::longer_than(text, reply_bounds::TEXT_CHARS)) {
        t.cut = true;
        t.shown = reply_bounds::cut_text(text, reply_bounds::TEXT_CHARS);
        std::size_t chars = 0;
        for (qsizetype i = 0; i < text.size(); ++i, ++chars)
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        t.chars = chars;
    }
    return t;
}

Opening prepare_opening(long long bet_id, const QString& text, long long customer_id, const QString& customer_name,
                        const QString& customer_type, const Json& details, const Json& customers) {
    Opening o;
    o.bet_id = bet_id;
    o.text = bet_text(text);
    o.customer_id = customer_id;
    o.customer_name = customer_name;
    o.customer_type = customer_type;
    o.customers = customer_choice::make_choices(customers);
    o.details = detail_page(details);
    return o;
}

void let_go(Opening& opening) {
    free_on_worker::let_go(std::move(opening.customers));
    free_on_worker::let_go(std::move(opening.details.rest_odds));
    free_on_worker::let_go(std::move(opening.details.rest_carried));
}

QString cut_text_note(std::size_t chars) {
    return QStringLiteral("下单内容共 %1 字，此处只显示前 %2 字，不能修改；保存时提交完整内容")
        .arg(static_cast<qulonglong>(chars))
        .arg(reply_bounds::TEXT_CHARS);
}

}  // namespace bet_edit_dialog

namespace {

using Json = nlohmann::ordered_json;

QString summary_text(std::size_t lines, double total) {
    return QStringLiteral("共处理 %1 条下单记录，总计金额：¥%2")
        .arg(static_cast<qulonglong>(lines))
        .arg(values::q(money::format_fixed(total, 2)));
}

QString error_text(const std::exception_ptr& error) {
    return task_failure::error_text(error, QStringLiteral("解析失败"));
}

// What a re-parse's worker read of the reply: an error to show, or the lines.
struct ParseRead {
    std::optional<QString> error;
    std::shared_ptr<const Json> parsed;
};

ParseRead read_parse_reply(Json reply) {
    ParseRead out;
    if (!reply.is_object()) {
        out.error = QStringLiteral("解析失败");
        return out;
    }
    bool ok = false;
    try {
        ok = api_client::reply_succeeded(reply);
    } catch (const ApiError& e) {
        out.error = e.message();
        return out;
    }
    if (!ok) {
        QString err = values::q(values::text_or_empty(values::get(reply, "error")));
        out.error = err.isEmpty() ? QStringLiteral("解析失败") : err;
        return out;
    }
    auto it = reply.find("parsed_data");
    out.parsed = std::make_shared<const Json>(it != reply.end() && it->is_array() ? std::move(*it) : Json::array());
    return out;
}

void let_go_page(bet_edit_dialog::DetailPage& page) {
    free_on_worker::let_go(std::move(page.rest_odds));
    free_on_worker::let_go(std::move(page.rest_carried));
}

template <class F>
void guarded(const char* what, F&& f) {
    slot_guard::run("BetEditDialog", what, f);
}

}  // namespace

BetEditDialog::BetEditDialog(QWidget* parent) : FloatingPanel(parent) {
    _parse_timer = new QTimer(this);
    _parse_timer->setSingleShot(true);
    // Not a coarse timer: the pause is 600 ms, not 570.
    _parse_timer->setTimerType(Qt::PreciseTimer);
    _parse_timer->setInterval(bet_edit_dialog::PARSE_DELAY_MS);
    connect(_parse_timer, &QTimer::timeout, this, [this] { guarded("parse", [this] { _do_parse_preview(); }); });

    setMinimumSize(820, 520);
    resize(900, 560);
    _root_layout->setContentsMargins(12, 10, 12, 10);
    _root_layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    _title = new QLabel(QStringLiteral("修改原始数据"));
    _title->setStyleSheet(
        QStringLiteral("font-weight: bold; color: %1; font-size: 11pt;").arg(order_table::ROW_TEXT_COLOR));
    header->addWidget(_title);
    header->addStretch();
    _btn_close = bet_popup_parts::close_button(this);
    header->addWidget(_btn_close);
    _root_layout->addLayout(header);

    _root_layout->addWidget(new QLabel(QStringLiteral("所属用户：")));
    _customer_combo = new QComboBox;
    _customer_combo->setMinimumHeight(32);
    // On the panel's see-through window a plain combo box is drawn as a black bar.
    _customer_combo->setStyleSheet(
        QStringLiteral("QComboBox { background: #ffffff; color: #111827; border: 1px solid #d1d5db; border-radius: 4px;"
                       " padding: 3px 8px; } QComboBox:disabled { background: #f3f4f6; color: #9ca3af; }"));
    _customer_model = new CustomerChoiceModel(_customer_combo);
    _customer_combo->setModel(_customer_model);
    customer_choice::setup_box(_customer_combo);
    _root_layout->addWidget(_customer_combo);

    _root_layout->addWidget(new QLabel(QStringLiteral("下单内容：")));
    // Plain text, laid out only where it is seen.
    _content = new QPlainTextEdit;
    _content->setPlaceholderText(QStringLiteral("请输入下单内容..."));
    _content->setMinimumHeight(120);
    _content->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: #ffffff; color: #111827; border: 1px solid #d1d5db; border-radius: 4px; }"));
    connect(_content, &QPlainTextEdit::textChanged, this, [this] { _on_content_changed(); });
    _root_layout->addWidget(_content);
    _text_note = new QLabel;
    _text_note->setTextFormat(Qt::PlainText);
    _text_note->setWordWrap(true);
    _text_note->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    _text_note->hide();
    _root_layout->addWidget(_text_note);

    auto* summary_row = new QHBoxLayout;
    summary_row->addWidget(new QLabel(QStringLiteral("解析明细：")));
    _summary = new QLabel;
    _summary->setTextFormat(Qt::PlainText);
    _summary->setStyleSheet(QStringLiteral("color: #6b7280;"));
    summary_row->addWidget(_summary, 1);
    _root_layout->addLayout(summary_row);

    _preview_table = new QTableWidget(this);
    _preview_hover = order_table::setup_bet_detail_table(_preview_table, true);
    connect(_preview_table->itemDelegate(), &QAbstractItemDelegate::commitData, this, [this](QWidget* editor) {
        guarded("odds commit", [&] { _on_odds_editor_commit(qobject_cast<QLineEdit*>(editor)); });
    });
    order_table::set_odds_commit(
        _preview_table, [this](QLineEdit* editor) { guarded("odds commit", [&] { _on_odds_editor_commit(editor); }); },
        this);
    _root_layout->addWidget(_preview_table, 1);
    _rest_note = rest_note::make();
    _root_layout->addWidget(_rest_note);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    _offline_hint = bet_popup_parts::offline_hint(bet_popup_parts::OFFLINE_HINT_QSS);
    footer->addWidget(_offline_hint);
    _btn_cancel = new QPushButton(QStringLiteral("取消"));
    styles::ButtonOptions cancel_opts;
    cancel_opts.padding = QStringLiteral("8px 20px");
    styles::style_button(_btn_cancel, QStringLiteral("secondary"), cancel_opts);
    connect(_btn_cancel, &QPushButton::clicked, this, &QWidget::hide);
    footer->addWidget(_btn_cancel);
    _btn_save = new QPushButton(QStringLiteral("保存修改"));
    styles::ButtonOptions save_opts;
    save_opts.padding = QStringLiteral("8px 20px");
    save_opts.bold = true;
    styles::style_button(_btn_save, QStringLiteral("primary"), save_opts);
    connect(_btn_save, &QPushButton::clicked, this, [this] { guarded("save", [this] { _on_save(false); }); });
    footer->addWidget(_btn_save);
    for (QPushButton* b : {_btn_cancel, _btn_save}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    _root_layout->addLayout(footer);

    _network_available = true;
}

BetEditDialog::~BetEditDialog() {
    // The table goes after this class's part: an editor still open ends then
    // and must reach no handler of a dialog that is half destroyed.
    if (_preview_table) {
        disconnect(_preview_table->itemDelegate(), nullptr, this, nullptr);
        order_table::set_odds_commit(_preview_table, {});
    }
    _pending_odds.reset();
    free_on_worker::let_go(std::move(_rest_odds));
    free_on_worker::let_go(std::move(_rest_carried));
}

void BetEditDialog::set_parse_callback(bet_edit_dialog::ParseFn fn) {
    _parse_fn = std::move(fn);
}

void BetEditDialog::set_customers(const Json& customers) {
    set_customer_choices(customer_choice::make_choices(customers));
}

void BetEditDialog::set_customer_choices(std::shared_ptr<const customer_choice::Choices> choices) {
    _customer_model->set_choices(std::move(choices));
    _customer_combo->setCurrentIndex(0);
}

void BetEditDialog::load_bet(long long bet_id, const QString& raw_content, long long customer_id,
                             const QString& customer_name, const QString& customer_type, const Json& details) {
    bet_edit_dialog::DetailPage page = bet_edit_dialog::detail_page(details);
    _load(bet_id, bet_edit_dialog::bet_text(raw_content), customer_id, customer_name, customer_type, page);
    let_go_page(page);
}

void BetEditDialog::load_opening(const bet_edit_dialog::Opening& opening) {
    if (opening.customers) set_customer_choices(opening.customers);
    _load(opening.bet_id, opening.text, opening.customer_id, opening.customer_name, opening.customer_type,
          opening.details);
}

void BetEditDialog::_load(long long bet_id, const bet_edit_dialog::BetText& text, long long customer_id,
                          const QString& customer_name, const QString& customer_type,
                          const bet_edit_dialog::DetailPage& details) {
    _bet_id = bet_id;
    _text_cut = text.cut;
    _whole_text = text.cut ? text.whole : QString();
    {
        const QSignalBlocker block(_content);
        _content->setPlainText(text.cut ? text.shown : text.whole);
    }
    _text_note->setText(text.cut ? bet_edit_dialog::cut_text_note(text.chars) : QString());
    _text_note->setVisible(text.cut);
    if (customer_id != 0) {
        int index = _customer_model->row_of(customer_id);
        if (index < 0)
            index = _customer_model->add(
                customer_choice::make(customer_id, customer_type == QLatin1String("supplier"), customer_name));
        _customer_combo->setCurrentIndex(index);
    }
    _parse_timer->stop();
    ++_parse_seq;
    _pending_odds.reset();
    // What waited on an earlier bet's save belongs to that bet.
    _odds_save_pending = false;
    _reparse_after_save = false;
    // A change on this bet that equals the last one of an earlier bet is still a change.
    _odds_commit_token.reset();
    _reset_busy();
    _show_page(details, false);
}

void BetEditDialog::_show_page(const bet_edit_dialog::DetailPage& page, bool summary_when_empty) {
    _clear_rest();
    if (page.count == 0 && !summary_when_empty) {
        _summary->clear();
        _preview_table->clearSpans();
        _preview_table->setRowCount(0);
    } else {
        _summary->setText(summary_text(page.count, page.total));
        order_table::fill_detail_rows(_preview_table, page.shown);
        _rest_odds = page.rest_odds;
        _rest_carried = page.rest_carried;
        _rest_invalid = page.rest_invalid;
        rest_note::show_rest(_rest_note, page.rest());
    }
    if (_preview_hover) _preview_hover->set_hover_row(-1);
}

void BetEditDialog::_clear_rest() {
    free_on_worker::let_go(std::move(_rest_odds));
    free_on_worker::let_go(std::move(_rest_carried));
    _rest_invalid = false;
    rest_note::show_rest(_rest_note, 0);
}

QString BetEditDialog::_bet_content() const {
    return unicode_text::trim(_text_cut ? _whole_text : _content->toPlainText());
}

void BetEditDialog::_on_content_changed() {
    _parse_timer->start();
}

void BetEditDialog::_apply_busy_ui() {
    // A text shown cut cannot be edited: what is typed there would replace the whole.
    _content->setReadOnly(_saving || _text_cut);
    _customer_combo->setEnabled(!_saving);
    _btn_save->setEnabled(_network_available && !_parsing && !_saving);
    _btn_cancel->setEnabled(!_saving);
}

void BetEditDialog::_set_parsing(bool parsing) {
    _parsing = parsing;
    _apply_busy_ui();
}

void BetEditDialog::_set_saving_state(bool saving) {
    _saving = saving;
    _apply_busy_ui();
}

void BetEditDialog::_reset_busy() {
    _parsing = false;
    _saving = false;
    _apply_busy_ui();
}

void BetEditDialog::set_saving(bool saving, const QString& message) {
    _set_saving_state(saving);
    if (saving && !message.isEmpty()) {
        _summary->setText(message);
        return;
    }
    if (saving || !isVisible()) return;
    if (_reparse_after_save) {
        // The lines are parsed again from the saved text before any further odds save.
        _reparse_after_save = false;
        _odds_save_pending = false;
        _do_parse_preview();
        return;
    }
    if (_odds_save_pending) {
        _odds_save_pending = false;
        QTimer::singleShot(0, this, [this] { guarded("odds save", [this] { _auto_save_odds(); }); });
    }
}

void BetEditDialog::set_network_available(bool available) {
    _network_available = available;
    bet_popup_parts::show_offline_hint(_offline_hint, !available, bet_edit_dialog::OFFLINE_TIP);
    _apply_busy_ui();
}

void BetEditDialog::hideEvent(QHideEvent* event) {
    _parse_timer->stop();
    ++_parse_seq;
    _reparse_after_save = false;
    _network_available = true;
    bet_popup_parts::show_offline_hint(_offline_hint, false, bet_edit_dialog::OFFLINE_TIP);
    _odds_commit_token.reset();
    _reset_busy();
    FloatingPanel::hideEvent(event);
}

// ---- re-parse -----------------------------------------------------------------

void BetEditDialog::_do_parse_preview() {
    const QString text = _bet_content();
    if (text.isEmpty()) {
        ++_parse_seq;
        _set_parsing(false);
        _summary->clear();
        _clear_rest();
        _preview_table->clearSpans();
        _preview_table->setRowCount(0);
        return;
    }
    if (!_parse_fn) return;
    if (_saving) {
        _reparse_after_save = true;
        return;
    }
    const long long seq = ++_parse_seq;
    _set_parsing(true);
    _summary->setText(QStringLiteral("解析中，请稍候…"));
    QPointer<BetEditDialog> self = this;
    // The reply is read on the worker: a list of any length never reaches the GUI thread whole.
    api_worker::run_api_task(
        [fn = _parse_fn, text]() { return read_parse_reply(fn(text)); },
        [self, seq](ParseRead read) {
            if (!self || seq != self->_parse_seq) {
                free_on_worker::let_go(std::move(read.parsed));
                return;
            }
            guarded("parse reply", [&] {
                if (read.error) {
                    self->_set_parsing(false);
                    self->_set_preview_error(*read.error);
                    return;
                }
                self->_on_parse_read(seq, std::move(read.parsed));
            });
        },
        [self, seq](std::exception_ptr e) {
            if (!self || seq != self->_parse_seq) return;
            self->_set_parsing(false);
            self->_set_preview_error(error_text(e));
        },
        this);
}

void BetEditDialog::_on_parse_read(long long seq, std::shared_ptr<const Json> parsed) {
    // The odds typed so far (the rows shown now, the others as they were
    // read) go over to equal lines; matched on a worker, the table stays parsing.
    order_table::CarriedOdds carried = order_table::snapshot_detail_odds(_preview_table);
    QPointer<BetEditDialog> self = this;
    api_worker::run_api_task(
        [parsed = std::move(parsed), carried = std::move(carried), rest = _rest_carried]() mutable {
            if (rest) carried.insert(carried.end(), rest->begin(), rest->end());
            bet_edit_dialog::DetailPage page = bet_edit_dialog::parsed_page(*parsed, carried);
            // Freed here, not with the task on the GUI thread.
            parsed.reset();
            rest.reset();
            carried = {};
            return page;
        },
        [self, seq](bet_edit_dialog::DetailPage page) {
            if (!self || seq != self->_parse_seq) {
                let_go_page(page);
                return;
            }
            guarded("parse preview", [&] {
                self->_set_parsing(false);
                self->_show_page(page, true);
            });
            let_go_page(page);
        },
        [self, seq](std::exception_ptr e) {
            if (!self || seq != self->_parse_seq) return;
            self->_set_parsing(false);
            self->_set_preview_error(error_text(e));
        },
        this);
}

void BetEditDialog::_set_preview_error(const QString& text) {
    _summary->clear();
    _clear_rest();
    order_table::show_detail_message(_preview_table, text);
}

// ---- odds ------------------------------------------------------------------------

void BetEditDialog::_on_odds_editor_commit(QLineEdit* editor) {
    if (_parsing || !editor) return;
    const QVariant row_v = editor->property("_odds_row");
    if (!row_v.isValid()) return;
    const int row = row_v.toInt();
    const QString old_text =
        order_table::format_detail_odds(Json(values::s(editor->property("_odds_before").toString())));
    const QString raw = unicode_text::trim(editor->text());
    if (!raw.isEmpty() && !bet_edit_dialog::positive_odds(raw)) {
        // The same edit arrives twice: one rejection, one warning.
        if (_rejection_pending) return;
        _rejection_pending = true;
        QTimer::singleShot(0, this, [this, row, old_text] {
            _rejection_pending = false;
            guarded("odds rejection", [&] { _reject_odds(row, old_text, bet_edit_dialog::ODDS_INVALID); });
        });
        return;
    }
    const QString new_text = order_table::format_detail_odds(Json(values::s(raw)));
    if (QTableWidgetItem* cell = _preview_table->item(row, order_table::ODDS_COLUMN))
        if (unicode_text::trim(cell->text()) != new_text) cell->setText(new_text);
    if (new_text == old_text) return;
    const std::pair<int, QString> token{row, new_text};
    if (_odds_commit_token && *_odds_commit_token == token) return;
    _odds_commit_token = token;
    if (_saving) {
        _odds_save_pending = true;
        return;
    }
    QTimer::singleShot(0, this, [this] { guarded("odds save", [this] { _auto_save_odds(); }); });
}

void BetEditDialog::_reject_odds(int row, const QString& old_text, const QString& message) {
    if (QTableWidgetItem* cell = _preview_table->item(row, order_table::ODDS_COLUMN)) cell->setText(old_text);
    app_message::warning(this, QStringLiteral("提示"), message);
}

void BetEditDialog::_auto_save_odds() {
    if (!isVisible() || _parsing || _saving || !_network_available) return;
    // Pressing "取消" with an editor open ends the edit: that edit is dropped.
    if (_btn_cancel->underMouse() || QApplication::focusWidget() == _btn_cancel) return;
    _on_save(true);
}

void BetEditDialog::note_odds_saved() {
    _summary->setText(QStringLiteral("赔率已保存"));
}

// ---- saving ----------------------------------------------------------------------

void BetEditDialog::_on_save(bool keep_open) {
    if (_parsing || _saving || !_network_available) return;
    const QString content = _bet_content();
    const QVariant data = _customer_combo->currentData();
    const long long customer_id = data.isValid() ? data.toLongLong() : 0;
    if (content.isEmpty()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请输入下单内容"));
        return;
    }
    if (customer_id == 0) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请选择所属用户"));
        return;
    }
    try {
        _pending_odds = _collect_detail_odds();
    } catch (const bet_edit_dialog::OddsError&) {
        app_message::warning(this, QStringLiteral("提示"), bet_edit_dialog::ODDS_INVALID);
        return;
    }
    keep_open_after_save = keep_open;
    quiet_save = keep_open;
    emit save_requested();
}

std::optional<bet_resettlement::DetailOdds> BetEditDialog::_collect_detail_odds() {
    order_table::commit_table_edit(_preview_table);
    const int rows = _preview_table->rowCount();
    if (rows <= 0) return bet_resettlement::DetailOdds(Json::array());
    if (_preview_table->columnSpan(0, 0) > 1) return std::nullopt;
    Json out = Json::array();
    for (int r = 0; r < rows; ++r) {
        const QTableWidgetItem* cell = _preview_table->item(r, order_table::ODDS_COLUMN);
        long long id = 0;
        if (cell) {
            const QVariant d = cell->data(order_table::DETAIL_ID_ROLE);
            if (d.isValid() && !d.toString().isEmpty()) id = d.toLongLong();
        }
        std::optional<Json> entry = bet_edit_dialog::odds_entry(id, cell ? cell->text() : QString());
        if (!entry) throw bet_edit_dialog::OddsError();
        out.push_back(std::move(*entry));
    }
    // The lines not shown go as they were read, after those shown.
    if (_rest_invalid) throw bet_edit_dialog::OddsError();
    return bet_resettlement::DetailOdds(std::move(out), _rest_odds);
}

bet_edit_dialog::FormData BetEditDialog::get_form_data() const {
    bet_edit_dialog::FormData f;
    f.bet_id = _bet_id;
    f.content = _bet_content();
    const QVariant data = _customer_combo->currentData();
    f.customer_id = data.isValid() ? data.toLongLong() : 0;
    f.detail_odds = _pending_odds;
    return f;
}
