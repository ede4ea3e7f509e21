#include "ui/tabs/bet_popups/bet_edit_dialog.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/money.h"
#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/rules/slot_guard.h"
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

// A positive finite odds number, or nullopt ("inf" and "nan" are no numbers).
std::optional<double> positive_odds(const QString& text) {
    const std::optional<double> v = values::to_double(Json(values::s(text)));
    if (!v || *v <= 0) return std::nullopt;
    return v;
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
    _root_layout->addWidget(_customer_combo);

    _root_layout->addWidget(new QLabel(QStringLiteral("下单内容：")));
    _content = new QTextEdit;
    _content->setAcceptRichText(false);
    _content->setPlaceholderText(QStringLiteral("请输入下单内容..."));
    _content->setMinimumHeight(120);
    _content->setStyleSheet(QStringLiteral(
        "QTextEdit { background: #ffffff; color: #111827; border: 1px solid #d1d5db; border-radius: 4px; }"));
    connect(_content, &QTextEdit::textChanged, this, [this] { _on_content_changed(); });
    _root_layout->addWidget(_content);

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
}

void BetEditDialog::set_parse_callback(bet_edit_dialog::ParseFn fn) {
    _parse_fn = std::move(fn);
}

void BetEditDialog::set_customers(const Json& customers) {
    _customers = customers.is_array() ? customers : Json::array();
    _customer_combo->clear();
    _customer_combo->addItem(QStringLiteral("请选择用户"));
    for (const Json& c : _customers) {
        const long long id = values::int_or(values::get(c, "id"), 0);
        _customer_combo->addItem(bet_edit_dialog::_customer_label(c), QVariant::fromValue<qlonglong>(id));
    }
}

void BetEditDialog::load_bet(long long bet_id, const QString& raw_content, long long customer_id,
                             const QString& customer_name, const QString& customer_type, const Json& details) {
    _bet_id = bet_id;
    {
        const QSignalBlocker block(_content);
        _content->setPlainText(raw_content);
    }
    if (customer_id != 0) {
        int index = -1;
        for (int i = 1; i < _customer_combo->count(); ++i)
            if (_customer_combo->itemData(i).isValid() && _customer_combo->itemData(i).toLongLong() == customer_id) {
                index = i;
                break;
            }
        if (index < 0) {
            const QString role =
                customer_type == QLatin1String("supplier") ? QStringLiteral("上家") : QStringLiteral("买家");
            _customer_combo->addItem(QStringLiteral("[%1] %2").arg(role, customer_name),
                                     QVariant::fromValue<qlonglong>(customer_id));
            index = _customer_combo->count() - 1;
        }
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
    if (details.is_array() && !details.empty()) {
        double total = 0;
        for (const Json& d : details) total += values::to_double(values::get(d, "total")).value_or(0.0);
        _summary->setText(summary_text(details.size(), total));
        order_table::fill_bet_detail_rows(_preview_table, details);
    } else {
        _summary->clear();
        _preview_table->clearSpans();
        _preview_table->setRowCount(0);
    }
    if (_preview_hover) _preview_hover->set_hover_row(-1);
}

void BetEditDialog::_on_content_changed() {
    _parse_timer->start();
}

void BetEditDialog::_apply_busy_ui() {
    _content->setReadOnly(_saving);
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
    const QString text = unicode_text::trim(_content->toPlainText());
    if (text.isEmpty()) {
        ++_parse_seq;
        _set_parsing(false);
        _summary->clear();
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
    api_worker::run_api_task(
        [fn = _parse_fn, text]() { return fn(text); },
        [self, seq](Json reply) {
            if (!self || seq != self->_parse_seq) return;
            guarded("parse reply", [&] {
                self->_set_parsing(false);
                if (!reply.is_object()) {
                    self->_set_preview_error(QStringLiteral("解析失败"));
                    return;
                }
                bool ok = false;
                try {
                    ok = api_client::reply_succeeded(reply);
                } catch (const ApiError& e) {
                    self->_set_preview_error(e.message());
                    return;
                }
                if (!ok) {
                    QString err = values::q(values::text_or_empty(values::get(reply, "error")));
                    if (err.isEmpty()) err = QStringLiteral("解析失败");
                    self->_set_preview_error(err);
                    return;
                }
                const Json& pd = values::get(reply, "parsed_data");
                const Json parsed = pd.is_array() ? pd : Json::array();
                const order_table::CarriedOdds carried = order_table::snapshot_detail_odds(self->_preview_table);
                const double total = order_table::fill_parsed_preview_rows(self->_preview_table, parsed, carried);
                self->_summary->setText(summary_text(parsed.size(), total));
                if (self->_preview_hover) self->_preview_hover->set_hover_row(-1);
            });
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
    if (!raw.isEmpty() && !positive_odds(raw)) {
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
    const QString content = unicode_text::trim(_content->toPlainText());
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

std::optional<Json> BetEditDialog::_collect_detail_odds() {
    order_table::commit_table_edit(_preview_table);
    const int rows = _preview_table->rowCount();
    if (rows <= 0) return Json::array();
    if (_preview_table->columnSpan(0, 0) > 1) return std::nullopt;
    Json out = Json::array();
    for (int r = 0; r < rows; ++r) {
        const QTableWidgetItem* cell = _preview_table->item(r, order_table::ODDS_COLUMN);
        const QString text = cell ? unicode_text::trim(cell->text()) : QString();
        Json odds = nullptr;
        if (!text.isEmpty()) {
            const std::optional<double> v = positive_odds(text);
            if (!v) throw bet_edit_dialog::OddsError();
            odds = money::round2(*v);
        }
        Json id = nullptr;
        if (cell) {
            const QVariant d = cell->data(order_table::DETAIL_ID_ROLE);
            if (d.isValid() && !d.toString().isEmpty() && d.toLongLong() != 0) id = d.toLongLong();
        }
        out.push_back({{"id", id}, {"odds", odds}});
    }
    return out;
}

bet_edit_dialog::FormData BetEditDialog::get_form_data() const {
    bet_edit_dialog::FormData f;
    f.bet_id = _bet_id;
    f.content = unicode_text::trim(_content->toPlainText());
    const QVariant data = _customer_combo->currentData();
    f.customer_id = data.isValid() ? data.toLongLong() : 0;
    f.detail_odds = _pending_odds;
    return f;
}
