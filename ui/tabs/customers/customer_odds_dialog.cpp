#include "ui/tabs/customers/customer_odds_dialog.h"

#include "app/money.h"
#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/customer_service.h"
#include "services/reply_bounds.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/rules/table_fill.h"
#include "ui/rules/task_failure.h"
#include "ui/tabs/customers/customer_dialog_parts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <unordered_set>
#include <optional>
#include <utility>

using customer_dialog_parts::error_text;
using customer_dialog_parts::guarded;

_ManualDoubleSpinBox::_ManualDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setFocusPolicy(Qt::StrongFocus);
}

void _ManualDoubleSpinBox::wheelEvent(QWheelEvent* event) { event->ignore(); }

namespace customer_odds_dialog {

const QString _ODDS_TABLE_QSS = QStringLiteral(
    "QTableWidget { background: #ffffff; border: 1px solid #e5e7eb; gridline-color: #e5e7eb; }"
    "QHeaderView::section { background: #f3f4f6; color: #374151; padding: 4px 6px; font-weight: 600; border: none; "
    "border-bottom: 1px solid #e5e7eb; }");

double _num_value(const Json& row, const std::string& key, double fallback) {
    const Json& v = values::get(row, key);
    if (v.is_null()) return fallback;
    return values::to_double(v).value_or(fallback);
}

namespace {
// The value a cell was filled with: a focused cell that still holds it is no edit.
constexpr const char* kFilledValue = "_odds_filled_value";
}  // namespace

_ManualDoubleSpinBox* _spin(double value) {
    auto* box = new _ManualDoubleSpinBox;
    box->setDecimals(2);
    box->setRange(0, 9999);
    box->setValue(value);
    box->setProperty(kFilledValue, box->value());
    return box;
}

QString _default_odds_text(const Json& row) {
    const Json& v = values::get(row, "default_odds");
    if (v.is_null()) return {};
    return values::qtext_form(v);
}

QString _default_rebate_text(const Json& row) {
    return money::qformat_g(_num_value(row, "default_rebate", 3)) + u'%';
}

void _fill_value_columns(QTableWidget* table, int row, const Json& odds_row) {
    // The cell shows what it can hold of a long name; the whole name is its tool tip and what a save sends.
    const QString name = values::q(values::text_or_empty(values::get(odds_row, "type_name")));
    auto* type_item = new QTableWidgetItem(reply_bounds::cut_text(name));
    if (reply_bounds::longer_than(name)) {
        type_item->setData(Qt::UserRole, name);
        plain_tool_tip::set(type_item, name);
    }
    table->setItem(row, 0, type_item);
    table->setCellWidget(row, 1, _spin(_num_value(odds_row, "odds", 1)));
    // The specials start at 0 ("none") and take the row's value when it has one.
    table->setCellWidget(row, 2, _spin(_num_value(odds_row, "special_odds", 0)));
    table->setCellWidget(row, 3, _spin(_num_value(odds_row, "rebate", 3)));
    table->setCellWidget(row, 4, _spin(_num_value(odds_row, "special_rebate", 0)));
}

OddsPage _page_of(Json rows) {
    OddsPage page;
    if (!rows.is_array()) return page;
    if (rows.size() <= static_cast<std::size_t>(ODDS_ROWS_SHOWN)) {
        page.shown = std::move(rows);
        return page;
    }
    auto rest = std::make_shared<Json>(Json::array());
    for (std::size_t i = ODDS_ROWS_SHOWN; i < rows.size(); ++i) rest->push_back(_setting_of_row(rows[i]));
    rows.erase(rows.begin() + ODDS_ROWS_SHOWN, rows.end());
    page.shown = std::move(rows);
    page.rest = std::move(rest);
    return page;
}

namespace {
// A value as a spin box of the table holds it.
double spin_value(double v) {
    const double clamped = std::clamp(v, 0.0, 9999.0);
    return QString::number(clamped, 'f', 2).toDouble();
}
}  // namespace

Json _setting_of_row(const Json& odds_row) {
    Json s = Json::object();
    s["type_name"] = values::text_or_empty(values::get(odds_row, "type_name"));
    s["odds"] = spin_value(_num_value(odds_row, "odds", 1));
    s["rebate"] = spin_value(_num_value(odds_row, "rebate", 3));
    if (const double v = spin_value(_num_value(odds_row, "special_odds", 0)); v > 0) s["special_odds"] = v;
    if (const double v = spin_value(_num_value(odds_row, "special_rebate", 0)); v > 0) s["special_rebate"] = v;
    return s;
}

QString _rest_text(std::size_t rest) {
    if (rest == 0) return {};
    return QStringLiteral("另有 ") + QString::number(rest) + QStringLiteral(" 项未显示，保存时保持原值");
}

namespace {
// The rest of a huge reply is a hundred thousand small records: freeing them
// takes the GUI thread 20 ms (over 100 ms in a checked build), so the last
// hold on a big one is let go on a worker.
void let_go(std::shared_ptr<const Json> rest) {
    if (!rest || rest.use_count() > 1 || rest->size() < 1000 || !QCoreApplication::instance()) return;
    api_worker::run_api_task([rest = std::move(rest)]() mutable { rest.reset(); }, [] {});
}
}  // namespace

OddsFrame::~OddsFrame() { let_go(std::move(_rest_settings)); }

void OddsFrame::_set_rest(std::shared_ptr<const Json> rest) {
    let_go(std::exchange(_rest_settings, std::move(rest)));
    const std::size_t n = _rest_settings ? _rest_settings->size() : 0;
    _lbl_rest->setText(_rest_text(n));
    _lbl_rest->setVisible(n > 0);
}

namespace {
// A rest on its way to the frame: a fill given up lets it go like the frame would.
struct HeldRest {
    std::shared_ptr<const Json> rest;
    ~HeldRest() { let_go(std::move(rest)); }
};
}  // namespace

namespace {
// A value cell's edit taken from a row the refill replaces: where it goes back.
struct OpenEdit {
    QString type;
    int column = 0;
    double value = 0;
};

// The edit open in `row`: its value cell with the focus, holding another
// value than it was filled with (the typed text read first).
std::optional<OpenEdit> take_open_edit(QTableWidget* table, int row) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || row >= table->rowCount() || !table->viewport()->isAncestorOf(focus)) return std::nullopt;
    const QTableWidgetItem* type = table->item(row, 0);
    if (!type) return std::nullopt;
    for (int c = 1; c <= 4; ++c) {
        auto* spin = qobject_cast<QDoubleSpinBox*>(table->cellWidget(row, c));
        if (!spin || (spin != focus && !spin->isAncestorOf(focus))) continue;
        spin->interpretText();
        if (spin->value() == spin->property(kFilledValue).toDouble()) return std::nullopt;
        return OpenEdit{type->text(), c, spin->value()};
    }
    return std::nullopt;
}

// Puts `edit` into the row of its type among rows 0..`last`, focused as it
// was; false while no such row stands yet.
bool put_edit_back(QTableWidget* table, const OpenEdit& edit, int last) {
    for (int r = 0; r <= last && r < table->rowCount(); ++r) {
        const QTableWidgetItem* type = table->item(r, 0);
        if (!type || type->text() != edit.type) continue;
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(table->cellWidget(r, edit.column))) {
            spin->setValue(edit.value);
            spin->setFocus();
        }
        return true;
    }
    return false;
}
}  // namespace

void OddsFrame::_fill_in_turns(Json rows, std::shared_ptr<const Json> rest, std::function<void(const Json&, int)> add_row,
                               std::function<bool()> wanted, std::function<void()> done, bool keep_open_edit) {
    if (keep_open_edit) {
        // An edit is taken from its row just before that row is replaced (rows
        // go in over several turns: the user may still be typing).
        auto pending = std::make_shared<std::optional<OpenEdit>>();
        add_row = [table = table, add = std::move(add_row), pending](const Json& r, int i) {
            if (!*pending) *pending = take_open_edit(table, i);
            add(r, i);
            if (*pending && put_edit_back(table, **pending, i)) pending->reset();
        };
    }
    const int gen = ++_fill_gen;
    _filling = true;
    btn_save->setEnabled(false);
    table_fill::Batches b;
    b.current = [this, gen, wanted = std::move(wanted)] {
        if (gen != _fill_gen) return false;
        if (wanted && !wanted()) {
            _filling = false;  // given up: the rows in so far are nobody's whole table
            return false;
        }
        return true;
    };
    b.add_row = std::move(add_row);
    b.before_batch = _before_batch_for_tests;
    b.done = [this, held = std::make_shared<HeldRest>(HeldRest{std::move(rest)}), done = std::move(done)] {
        _filling = false;
        // A reload during a save leaves "保存设置" off until the save's reply.
        btn_save->setEnabled(!_saving.running());
        _set_rest(std::move(held->rest));
        if (done) done();
    };
    b.failed = [](std::exception_ptr e) { customer_dialog_parts::guarded("odds rows", [&] { std::rethrow_exception(e); }); };
    table_fill::refill_in_batches(table, std::move(rows), ODDS_ROWS_PER_TURN, std::move(b));
}

Json _with_rest(Json table_settings, const std::shared_ptr<const Json>& rest) {
    if (rest)
        for (const Json& s : *rest) table_settings.push_back(s);
    return table_settings;
}

Json _with_own_rest(Json table_settings, const Json& own_rows) {
    std::unordered_set<std::string> shown;
    for (const Json& s : table_settings) shown.insert(values::text_or_empty(values::get(s, "type_name")));
    if (own_rows.is_array())
        for (const Json& r : own_rows)
            if (!shown.count(values::text_or_empty(values::get(r, "type_name")))) table_settings.push_back(_setting_of_row(r));
    return table_settings;
}

namespace {
const QDoubleSpinBox* spin_at(const QTableWidget* table, int row, int col) {
    return qobject_cast<const QDoubleSpinBox*>(table->cellWidget(row, col));
}
}  // namespace

Json _collect_value_columns(const QTableWidget* table) {
    Json out = Json::array();
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* type_item = table->item(r, 0);
        if (!type_item) continue;
        Json s = Json::object();
        const QVariant whole = type_item->data(Qt::UserRole);
        s["type_name"] = values::s(whole.isValid() ? whole.toString() : type_item->text());
        const QDoubleSpinBox* odds = spin_at(table, r, 1);
        s["odds"] = odds ? odds->value() : 1.0;
        const QDoubleSpinBox* rebate = spin_at(table, r, 3);
        s["rebate"] = rebate ? rebate->value() : 3.0;
        if (const QDoubleSpinBox* sp = spin_at(table, r, 2); sp && sp->value() > 0) s["special_odds"] = sp->value();
        if (const QDoubleSpinBox* sr = spin_at(table, r, 4); sr && sr->value() > 0) s["special_rebate"] = sr->value();
        out.push_back(std::move(s));
    }
    return out;
}

void _build_odds_frame(QWidget* panel, QBoxLayout* root, OddsFrame& frame, const QString& title, QWidget* above_table,
                       const QStringList& columns, const std::function<void()>& reload,
                       const std::function<void()>& save) {
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(8);

    auto header = customer_dialog_parts::make_header(title);
    frame._lbl_title = header.title;
    frame.btn_refresh =
        customer_dialog_parts::button(QStringLiteral("刷新"), QStringLiteral("secondary"), QStringLiteral("2px 8px"));
    QObject::connect(frame.btn_refresh, &QPushButton::clicked, panel, reload);
    header.row->addWidget(frame.btn_refresh);
    header.row->addStretch();
    frame.btn_close = customer_dialog_parts::add_close_button(header, panel);
    root->addWidget(header.strip);

    if (above_table) root->addWidget(above_table);

    const int n = static_cast<int>(columns.size());
    frame.table = new QTableWidget(0, n);
    frame.table->setHorizontalHeaderLabels(columns);
    frame.table->setStyleSheet(_ODDS_TABLE_QSS);
    frame.table->verticalHeader()->setVisible(false);
    frame.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    frame.table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < n; ++c) frame.table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    root->addWidget(frame.table, 1);
    frame._lbl_rest = new QLabel;
    frame._lbl_rest->setTextFormat(Qt::PlainText);
    frame._lbl_rest->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 9pt;"));
    frame._lbl_rest->hide();
    root->addWidget(frame._lbl_rest);

    const auto footer = customer_dialog_parts::add_footer(root, panel, QStringLiteral("保存设置"));
    frame.btn_cancel = footer.cancel;
    frame.btn_save = footer.ok;
    QObject::connect(frame.btn_save, &QPushButton::clicked, panel, save);
}

QString _batch_names(const Json& customers) {
    QStringList names;
    int count = 0;
    if (customers.is_array()) {
        count = static_cast<int>(customers.size());
        for (int i = 0; i < count && i < 5; ++i)
            names << values::q(values::text_or_empty(values::get(customers[static_cast<std::size_t>(i)], "name")));
    }
    QString text = names.join(QStringLiteral("、"));
    if (count > 5) text += QStringLiteral(" 等") + QString::number(count) + QStringLiteral("人");
    return text;
}

}  // namespace customer_odds_dialog

using namespace customer_odds_dialog;

CustomerOddsDialog::CustomerOddsDialog(std::shared_ptr<customer_service::CustomerService> service, StatusFn on_status,
                                       QWidget* parent)
    : FloatingPanel(parent),
      _service(std::move(service)),
      _on_status(std::move(on_status)),
      _loads(
          this, [svc = _service](const long long& id) { return _page_of(svc->get_customer_odds(id)); },
          [this](const long long& id, OddsPage& page) { guarded("odds loaded", [&] { _on_loaded(id, page); }); },
          [this](const long long& id, std::exception_ptr error) {
              guarded("odds load failed", [&] { _on_load_failed(id, error); });
          }) {
    setMinimumSize(720, 400);
    resize(780, 440);
    _build_odds_frame(
        this, _root_layout, *this, TITLE, nullptr,
        {QStringLiteral("类型"), QStringLiteral("赔率"), QStringLiteral("特别赔率"), QStringLiteral("返水%"),
         QStringLiteral("特别返水%"), QStringLiteral("系统默认赔率"), QStringLiteral("系统默认返水%")},
        [this] { guarded("odds reload", [&] { _load_and_show(); }); },
        [this] { guarded("odds save", [&] { _save(); }); });
}

void CustomerOddsDialog::open_single(long long customer_id, const QString& customer_name) {
    if (customer_id <= 0) {
        app_message::warning(this, QStringLiteral("错误"), QStringLiteral("无效的客户 ID"));
        return;
    }
    _mode = QStringLiteral("single");
    _customer_id = customer_id;
    _batch_ids.clear();
    _lbl_title->setText(TITLE + QStringLiteral(" · ") + customer_name);
    _load_and_show();
}

void CustomerOddsDialog::open_batch(const Json& customers) {
    if (!customers.is_array() || customers.empty()) return;
    std::vector<long long> ids;
    for (const Json& c : customers) {
        const Json& raw = values::get(c, "id");
        if (raw.is_null()) continue;
        const long long id = values::to_int(raw).value_or(0);
        // Negative ids (customers still in the outbox) stay; the save skips them.
        if (id != 0) ids.push_back(id);
    }
    if (ids.empty()) return;
    _batch_ids = std::move(ids);
    _mode = QStringLiteral("batch");
    _customer_id = _batch_ids.front();
    _lbl_title->setText(QStringLiteral("批量设置赔率 · ") + _batch_names(customers));
    _load_and_show();
}

void CustomerOddsDialog::_load_and_show() { _loads.request(_customer_id); }

void CustomerOddsDialog::_on_loaded(long long id, OddsPage& page) {
    // Rows of a customer no longer on show would be saved under the other's name.
    if (id != _customer_id) return;
    // The same customer's rows again: what the user is typing stays.
    const bool same_customer = _shown_customer_id == id;
    // Until every row stands the table holds no customer's whole table.
    _shown_customer_id = 0;
    QPointer<CustomerOddsDialog> self(this);
    _fill_table(
        page.shown, std::move(page.rest),
        [self, id] {
            guarded("odds shown", [&] {
                if (!self) return;
                self->_shown_customer_id = id;
                self->show_centered();
            });
        },
        same_customer);
}

void CustomerOddsDialog::_on_load_failed(long long id, std::exception_ptr error) {
    app_message::warning(this, QStringLiteral("加载失败"), error_text(error));
    // The title names the new customer already: the old one's rows must not stay under it.
    // Rows of this customer still going in are newer than this failure: they stay.
    if (id == _customer_id && id != _shown_customer_id && !_filling && isVisible()) {
        ++_fill_gen;
        table->setRowCount(0);
        _set_rest(nullptr);
        _shown_customer_id = 0;
    }
}

void CustomerOddsDialog::_fill_table(const Json& rows, std::shared_ptr<const Json> rest, std::function<void()> done,
                                     bool keep_open_edit) {
    const long long id = _customer_id;
    _fill_in_turns(
        rows, std::move(rest),
        [this](const Json& r, int i) {
            _fill_value_columns(table, i, r);
            table->setItem(i, COL_DEFAULT_ODDS, new QTableWidgetItem(_default_odds_text(r)));
            table->setItem(i, COL_DEFAULT_REBATE, new QTableWidgetItem(_default_rebate_text(r)));
        },
        // Another customer opened meanwhile: these rows are no longer asked for.
        [this, id] { return id == _customer_id; }, std::move(done), keep_open_edit);
}

nlohmann::ordered_json CustomerOddsDialog::_collect_settings() const { return _collect_value_columns(table); }

void CustomerOddsDialog::_save() {
    // While another customer's rows are still loading, the table holds the
    // previous customer's values: saved now, they would land under the new one.
    if (_filling) return;
    Json settings = _shown_customer_id == _customer_id ? _collect_settings() : Json::array();
    if (settings.empty()) {
        app_message::warning(this, QStringLiteral("保存失败"), QStringLiteral("没有可保存的赔率项"));
        return;
    }
    std::vector<long long> ids;
    for (long long id : _mode == QLatin1String("batch") ? _batch_ids : std::vector<long long>{_customer_id})
        if (id > 0) ids.push_back(id);
    if (ids.empty()) {
        app_message::warning(this, QStringLiteral("保存失败"), QStringLiteral("无效的客户 ID"));
        return;
    }
    // Hiding resets the mode: the reply reads what this press saw.
    const QString mode = _mode;
    const QString title = _lbl_title->text();
    if (!_saving.begin()) return;
    btn_save->setEnabled(false);
    auto service = _service;
    QPointer<CustomerOddsDialog> self(this);
    api_worker::run_api_task(
        [service, ids, shown_id = _shown_customer_id, shown = std::move(settings), rest = _rest_settings]() mutable {
            const Json settings = _with_rest(shown, rest);
            // The rows not shown are the shown customer's: every other one of
            // the batch keeps its own values of them, read afresh.
            const bool rows_hidden = rest != nullptr;
            rest.reset();  // the task itself is let go on the GUI thread
            SaveOutcome out;
            for (long long id : ids) {
                const bool own_rest = rows_hidden && id != shown_id;
                Json own_rows;
                if (own_rest) {
                    try {
                        own_rows = service->get_customer_odds(id);
                    } catch (const ApiError& e) {
                        // Saved without them, its hidden rows would take another's values.
                        out.failures << QStringLiteral("ID ") + QString::number(id) +
                                            QStringLiteral(": 未保存，未显示项的原值读取失败：") + e.message();
                        continue;
                    }
                }
                try {
                    service->save_customer_odds(id, own_rest ? _with_own_rest(shown, own_rows) : settings);
                    ++out.saved;
                } catch (const ApiError& e) {
                    // Sent with no answer of the endpoint's own: it may be saved.
                    const bool unknown = task_failure::write_unknown(std::current_exception());
                    if (unknown && !out.unknown) out.unknown = std::current_exception();
                    out.failures << QStringLiteral("ID ") + QString::number(id) + QStringLiteral(": ") +
                                        (unknown ? QStringLiteral("保存结果未知，赔率可能已保存，请刷新核对") : e.message());
                }
            }
            return out;
        },
        [self, mode, title](SaveOutcome out) {
            guarded("odds saved", [&] {
                if (!self) return;
                self->_end_save();
                // A save the server may hold stays on screen until closed,
                // each customer's words under it.
                task_failure::WriteFailure unknown;
                if (out.unknown) {
                    unknown = task_failure::direct_write_failure(out.unknown, QStringLiteral("保存失败"),
                                                                 QStringLiteral("保存赔率"), QStringLiteral("赔率可能已保存"));
                    if (mode == QLatin1String("batch") || out.saved > 0)
                        unknown.text += QStringLiteral("\n成功 ") + QString::number(out.saved) + QStringLiteral(" 个，未成功 ") +
                                        QString::number(out.failures.size()) + QStringLiteral(" 个：\n") +
                                        out.failures.mid(0, 5).join(u'\n');
                }
                if (out.saved == 0) {
                    if (!out.unknown) {
                        app_message::warning(self, QStringLiteral("保存失败"), out.failures.mid(0, 8).join(u'\n'));
                        return;
                    }
                    app_message::write_failure(self, unknown);
                    // Its table is read again: the clerk sees whether it was saved.
                    self->_load_and_show();
                    return;
                }
                self->hide();
                emit self->saved();
                if (!self) return;
                if (out.unknown) {
                    // The dialog has gone: the outcome stands over the window.
                    app_message::write_failure(self->parentWidget() ? self->parentWidget() : self.data(), unknown);
                    return;
                }
                if (!out.failures.isEmpty()) {
                    app_message::warning(self, QStringLiteral("部分失败"),
                                         QStringLiteral("成功 ") + QString::number(out.saved) + QStringLiteral(" 个，失败 ") +
                                             QString::number(out.failures.size()) + QStringLiteral(" 个：\n") +
                                             out.failures.mid(0, 5).join(u'\n'));
                    return;
                }
                QString text;
                if (mode == QLatin1String("batch")) {
                    text = QStringLiteral("已成功保存 ") + QString::number(out.saved) + QStringLiteral(" 位客户的赔率设置");
                } else {
                    const qsizetype dot = title.indexOf(u'·');
                    const QString name = dot < 0 ? QString() : unicode_text::trim(title.mid(dot + 1));
                    text = QStringLiteral("客户「") + name + QStringLiteral("」赔率设置已保存");
                }
                if (self->_on_status) self->_on_status(text);
                app_message::success(self, QStringLiteral("修改成功"), text);
            });
        },
        [self](std::exception_ptr error) {
            guarded("odds save failed", [&] {
                if (!self) return;
                self->_end_save();
                const auto shown = task_failure::direct_write_failure(error, QStringLiteral("保存失败"),
                                                                      QStringLiteral("保存赔率"), QStringLiteral("赔率可能已保存"));
                // The server may hold it: its table is read again.
                if (app_message::write_failure(self, shown, QStringLiteral("warning"))) self->_load_and_show();
            });
        },
        this);
}

void CustomerOddsDialog::_reset_mode() {
    _mode = QStringLiteral("single");
    _batch_ids.clear();
}

void CustomerOddsDialog::hideEvent(QHideEvent* event) {
    _reset_mode();
    FloatingPanel::hideEvent(event);
}

void CustomerOddsDialog::closeEvent(QCloseEvent* event) {
    _reset_mode();
    FloatingPanel::closeEvent(event);
}
