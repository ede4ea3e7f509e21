/*
 * Shows the figures of two lotteries side by side and keeps them fresh while the window is
 * visible. Loads go through one queue: a worker fetches the reply and reduces it to paintable
 * rows, and the GUI thread compares a fingerprint with the last painted one before it repaints.
 * Polls, business-data changes, pop-up callbacks and scope switches all end in the same refresh,
 * which reads the buyer and the show-all flag held here. Layout works by trial: row heights are
 * applied to both panels and measured until the frame fits the screen, then the window is placed
 * and clamped. A hidden window goes through that once off screen, so it appears at its final size.
 */
#include "ui/tabs/risk/risk_monitor_dialog.h"

#include "app/money.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/lottery_maps.h"
#include "services/reply_bounds.h"
#include "services/risk_logic.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/rules/elided_text.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/look/styles.h"

using namespace styles;
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <map>
#include <iostream>

#include "ui/tabs/risk/number_bet_records_dialog.h"
#include "ui/tabs/risk/report_records_dialog.h"
#include "ui/tabs/risk/risk_report_dialog.h"

using namespace risk_region;

namespace {

// Floor division: the halvings of the placement round toward minus infinity.
int half_floor(int v) {
    // Plain int division rounds toward zero, so negatives are handled apart: -3 gives -((3 + 1) /
    // 2) = -2, where -3 / 2 would give -1.
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

// An empty value counts as 0.0 instead of reaching the number reader, so a row without an amount
// still gets a fingerprint.
double fingerprint_number(const values::Json& v) {
    if (values::is_empty(v)) return 0.0;
    return values::read_number(v);
}

QString two_decimals(double v) {
    return values::q(money::format_fixed(v, 2));
}

// For all buyers the kept customer id is left out of the request; the load may still carry one,
// since refresh fills it in either way.
values::Json fetch_risk(const std::shared_ptr<bet_service::BetService>& bets, const risk_monitor_dialog::RiskLoad& l) {
    bet_service::TmRiskOptions o;
    o.show_all = l.show_all;
    o.force = l.force;
    return bets->get_tm_risk(l.show_all ? std::nullopt : l.customer_id, {}, {}, o);
}

// What the window paints of one lottery, read where the reply was read (a
// list of 100,000 rows took seconds on the GUI thread): the row of each
// number the table shows (the last one listed, as the table takes it),
// texts cut to a cell, and the total of every row.
values::Json shown_rows(const values::Json& listed, double& total) {
    // The map below holds pointers into this list, so it must stay alive and unchanged until the
    // copies are made.
    const values::Json rows = risk_logic::normalize_risk_items(listed);
    // Summed before the filter: a row left out below, because its number repeats or is not two
    // characters long, still counts in the total.
    total = risk_logic::region_total(rows);
    std::map<std::string, const values::Json*> by_number;
    for (const values::Json& row : rows) {
        // With two rows for "07" the later one overwrites the earlier. A number such as "7" has
        // size 1 and gets no row.
        const values::Json& n = row["number"];
        if (n.is_string() && n.get<std::string>().size() == 2) by_number[n.get<std::string>()] = &row;
    }
    values::Json out = values::Json::array();
    // The map is ordered by its key, so the rows come out in ascending number order whatever order
    // the reply had.
    for (const auto& [number, row] : by_number) {
        values::Json r = *row;
        reply_bounds::cut_texts(r, {"lottery_type"});
        out.push_back(std::move(r));
    }
    return out;
}

// The reply with its painted part prepared under "_prepared".
values::Json prepared(values::Json data) {
    // A reply that is not an object passes through untouched; with no "_prepared" part it takes
    // the direct path in _apply_risk_data.
    if (!data.is_object()) return data;
    values::Json view = values::Json::object();
    // Must be taken before the lists are erased below: it reads every row, and without them each
    // reply with the same totals would look unchanged.
    view["fingerprint"] = RiskMonitorDialog::_risk_data_fingerprint(data).toStdString();
    double mo = 0, hk = 0;
    view["macau"] = shown_rows(values::get(data, "macau"), mo);
    view["hong_kong"] = shown_rows(values::get(data, "hong_kong"), hk);
    view["mo_sum"] = mo;
    view["hk_sum"] = hk;
    // The rows themselves are let go here, not on the GUI thread.
    data.erase("macau");
    data.erase("hong_kong");
    data["_prepared"] = std::move(view);
    return data;
}

// Runs the map load on a worker. Its result and any error are dropped, so a failure here neither
// shows a message nor holds up the window.
void start_map_warm_up(QObject* owner) {
    api_worker::run_api_task([] { (void)lottery_maps::load_lottery_maps(); }, [] {}, [](std::exception_ptr) {}, owner);
}

}  // namespace

// The fetch callback holds its own copy of the service pointer and never touches the window,
// because it runs on a worker. It copies from _bets, not from the parameter, which has already
// been moved from; this relies on _bets being declared before _loads. The two callbacks that
// follow do touch widgets.
RiskMonitorDialog::RiskMonitorDialog(QWidget* parent, std::shared_ptr<bet_service::BetService> bets, StatusFn on_status,
                                     VisibilityFn on_visibility)
    : FloatingPanel(parent),
      _bets(std::move(bets)),
      _on_status(std::move(on_status)),
      _on_visibility(std::move(on_visibility)),
      _loads(
          this, [bets = _bets](const risk_monitor_dialog::RiskLoad& l) { return prepared(fetch_risk(bets, l)); },
          [this](const risk_monitor_dialog::RiskLoad& l, values::Json& data) {
              // A reply that cannot be painted ends the load like a failure.
              try {
                  // A forced load also forces the paint, so its figures are drawn even when the
                  // fingerprint matches the last one.
                  _apply_risk_data(data, l.force);
              } catch (const std::exception&) {
                  _on_risk_load_failed(std::current_exception());
              }
          },
          [this](const risk_monitor_dialog::RiskLoad&, std::exception_ptr e) { _on_risk_load_failed(e); }) {
    _loads.on_started([this](const risk_monitor_dialog::RiskLoad&) { _risk_epoch = _loads.sent(); });
    _suppress_deferred_center = true;
    _block_outside_dismiss = true;
    _root_layout->setContentsMargins(6, 6, 6, 6);
    _root_layout->setSpacing(3);

    _header_wrap = new QWidget;
    _header_wrap->setStyleSheet(floating_layer_header_qss());
    auto* hl = new QHBoxLayout(_header_wrap);
    hl->setContentsMargins(8, 4, 6, 4);
    hl->setSpacing(5);
    auto* title = new QLabel(QStringLiteral("号码风险监控"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11pt; border: none; background: transparent;"));
    hl->addWidget(title);
    lbl_source = new QLabel;
    lbl_source->setTextFormat(Qt::PlainText);
    lbl_source->setStyleSheet(
        QStringLiteral("color: #dc3545; font-weight: bold; font-size: 9pt; border: none; background: transparent;"));
    lbl_source->hide();
    ButtonOptions small;
    small.padding = QStringLiteral("2px 8px");
    btn_records = new QPushButton(QStringLiteral("上报记录"));
    style_button(btn_records, QStringLiteral("info"), small);
    hl->addWidget(btn_records);
    btn_report = new QPushButton(QStringLiteral("风险上报"));
    style_button(btn_report, QStringLiteral("warning"), small);
    hl->addWidget(btn_report);
    btn_show_toggle = new QPushButton(QStringLiteral("显示当前"));
    style_button(btn_show_toggle, QStringLiteral("secondary"), small);
    hl->addWidget(btn_show_toggle);
    hl->addWidget(lbl_source);
    hl->addStretch();
    btn_close = new QPushButton(QStringLiteral("×"));
    IconButtonOptions io;
    io.size = QSize(24, 24);
    style_icon_button(btn_close, QStringLiteral("#6b7280"), io);
    hl->addWidget(btn_close);
    connect(btn_records, &QPushButton::clicked, this, [this] { _open_records(); });
    connect(btn_report, &QPushButton::clicked, this, [this] { _open_report(); });
    connect(btn_show_toggle, &QPushButton::clicked, this, [this] { _toggle_show_all(); });
    connect(btn_close, &QPushButton::clicked, this, [this] { hide(); });
    _root_layout->addWidget(_header_wrap);

    auto* body = new QHBoxLayout;
    body->setSpacing(5);
    // Both panels share this callback; the number and lottery they hand over go straight to the
    // records pop-up.
    auto opener = [this](const QString& n, const QString& l) { _open_number_records(n, l); };
    panel_mo = new _RegionPanel(QStringLiteral("MO"), QStringLiteral("澳"), QStringLiteral("#198754"), nullptr, opener);
    panel_hk = new _RegionPanel(QStringLiteral("HK"), QStringLiteral("香"), QStringLiteral("#0d6efd"), nullptr, opener);
    body->addWidget(panel_mo, 0);
    body->addWidget(panel_hk, 0);
    _root_layout->addLayout(body, 0);
    setMinimumSize(480, 200);

    data_cache::on_business_data_changed(this, [this] { _on_business_data_changed(); });

    // Only set up here: showEvent starts it and hideEvent stops it, so a hidden window does not
    // poll.
    _poll_timer = new QTimer(this);
    _poll_timer->setInterval(5000);
    connect(_poll_timer, &QTimer::timeout, this, [this] { _poll_risk_data(); });
}

// ---- scope ----

QString RiskMonitorDialog::_show_toggle_label() const {
    // The button names the view a click leads to, not the current one: in the one-buyer view it
    // offers all, in the all-buyers view it offers the buyer by name, or a general text when the
    // name is blank.
    if (!_show_all) return QStringLiteral("显示全部");
    const QString name = unicode_text::trim(_customer_name);
    return name.isEmpty() ? QStringLiteral("显示当前") : QStringLiteral("显示") + name;
}

void RiskMonitorDialog::_update_show_toggle_text() {
    // A name is shown as written: "&" would otherwise become a mnemonic.
    // A long name is cut: the header's buttons stay where they are.
    const QString whole = _show_toggle_label();
    const QFontMetrics fm(btn_show_toggle->font());
    // The limit is the width of ten full-width characters in the button's font. Cutting and the
    // tool tip test come before "&" is doubled; otherwise the extra characters would count toward
    // the width, and a name with "&" would always seem cut.
    QString label = elided_text::cut(fm, whole, fm.horizontalAdvance(QString(10, QChar(0x6C49))));
    plain_tool_tip::set(btn_show_toggle, label == whole ? QString() : whole);
    label.replace(QLatin1Char('&'), QStringLiteral("&&"));
    btn_show_toggle->setText(label);
}

std::string RiskMonitorDialog::_risk_cache_key() const {
    bet_service::TmRiskOptions o;
    o.show_all = _show_all;
    return BetService::tm_risk_cache_key(_customer_id, o);
}

std::pair<std::optional<long long>, bool> RiskMonitorDialog::_scope() const {
    if (_show_all) return {std::nullopt, true};
    return {_customer_id, false};
}

// A failed fetch is named before a mirrored copy when a reply carries both marks. The colon is
// added only when there is a reason to follow it.
QString RiskMonitorDialog::_source_note(const values::Json& data) {
    if (data.is_object() && data.contains("_fetch_failed")) {
        const QString why = values::q(values::message_text(data["_fetch_failed"]));
        return QStringLiteral("未能加载风险数据") + (why.isEmpty() ? QString() : QStringLiteral("：") + why);
    }
    if (values::truthy_at(data, "_from_mirror")) return QStringLiteral("离线：显示本地缓存的风险数据");
    return {};
}

void RiskMonitorDialog::open_with_customer(std::optional<long long> customer_id, const QString& customer_name,
                                           bool show_all) {
    start_map_warm_up(this);
    _customer_id = customer_id;
    _customer_name = unicode_text::trim(customer_name);
    _show_all = show_all;
    // Forgets what was painted last, so the first reply for the new scope is drawn even if its
    // figures equal the old ones.
    _last_risk_fingerprint.reset();
    _update_show_toggle_text();
    // Comes before the window is shown, so a small cached reply is already in the panels when
    // show_centered measures them. A one-buyer view forces the load and skips the cache; the
    // all-buyers view may paint from it first.
    refresh(true, !show_all);
    if (isVisible()) {
        raise();
        activateWindow();
    } else {
        show_centered(app_anchor());
    }
}

// The id and name are stored in every case, so the button text and the next load are right later.
// A reload follows only when the window is visible, shows one buyer and the id really changed; a
// hidden window loads when it is next opened.
void RiskMonitorDialog::sync_selected_customer(std::optional<long long> customer_id, const QString& customer_name) {
    const auto previous = _customer_id;
    _customer_id = customer_id;
    _customer_name = unicode_text::trim(customer_name);
    _update_show_toggle_text();
    if (isVisible() && !_show_all && customer_id != previous) {
        _last_risk_fingerprint.reset();
        refresh(true, true);
    }
}

void RiskMonitorDialog::_toggle_show_all() {
    _show_all = !_show_all;
    _last_risk_fingerprint.reset();
    _update_show_toggle_text();
    // Not forced, so a small cached reply for the new scope can fill the panels at once while the
    // fetch runs.
    refresh(true, false);
}

void RiskMonitorDialog::refresh(bool async_load, bool force) {
    // In the one-buyer view a missing id and an id of 0 both mean that no buyer is chosen: nothing
    // is requested and the figures on show stay.
    if (!_show_all && (!_customer_id || *_customer_id == 0)) {
        app_message::warning(this, QStringLiteral("提示"),
                             QStringLiteral("请先在下单页选择买家，或点击「") + _show_toggle_label() +
                                 QStringLiteral("」查看全部风险。"));
        return;
    }
    if (!force) {
        // A cached reply is painted at once only when it is small: a big one is
        // prepared by the load that follows.
        auto cached = data_cache::cache_peek<values::Json>(_risk_cache_key(), 5.0);
        const auto rows = [&](const char* key) {
            const values::Json& v = cached ? values::get(*cached, key) : values::Json();
            return v.is_array() ? v.size() : std::size_t(0);
        };
        // Both lists count together against the limit. A missing cache entry or a list that is not
        // an array counts as zero rows.
        if (cached && rows("macau") + rows("hong_kong") <= 2 * reply_bounds::ROWS_SHOWN) {
            // A cached reply that cannot be read is skipped; the fetch goes on.
            try {
                // Painting stores the fingerprint, so when the fetch that follows brings the same
                // figures, _apply_risk_data returns before it repaints.
                _apply_risk_data(*cached);
            } catch (const std::exception& e) {
                std::cerr << "risk monitor: cached reply skipped: " << e.what() << std::endl;
            }
        }
    }
    risk_monitor_dialog::RiskLoad load;
    load.customer_id = _customer_id;
    load.show_all = _show_all;
    load.force = force;
    if (async_load) {
        _loads.request(std::move(load));
        return;
    }
    // On the caller's thread: nothing of a load under way reaches the window after it.
    _loads.cancel();
    values::Json data;
    try {
        data = prepared(fetch_risk(_bets, load));
    } catch (const ApiError&) {
        _on_risk_load_failed(std::current_exception());
        return;
    }
    // Only painting errors of any standard kind are turned into the failure notice here; the fetch
    // above does so for ApiError alone.
    try {
        _apply_risk_data(data, force);
    } catch (const std::exception&) {
        _on_risk_load_failed(std::current_exception());
    }
}

// Shared by the queue and the synchronous path. The exception is rethrown to sort it by type: an
// ApiError shows its own message, while anything else shows the general malformed-reply text, with
// the details of a standard exception going to stderr.
void RiskMonitorDialog::_on_risk_load_failed(std::exception_ptr e) {
    QString why;
    try {
        std::rethrow_exception(e);
    } catch (const ApiError& err) {
        why = err.message();
    } catch (const std::exception& err) {
        std::cerr << "risk monitor: load failed: " << err.what() << std::endl;
        why = api_client::kMalformedReplyText;
    } catch (...) {
        why = api_client::kMalformedReplyText;
    }
    // The figures shown stay, marked as not this load's; the next fetch paints
    // them again even when they did not change.
    _last_risk_fingerprint.reset();
    const QString note = QStringLiteral("未能加载风险数据：") + why;
    lbl_source->setText(QStringLiteral("未能加载"));
    plain_tool_tip::set(lbl_source, note);
    lbl_source->show();
    // A server's message of any length: the status line and the tip show its start, the mark's tool tip all of it.
    if (_on_status) _on_status(reply_bounds::cut_text(note));
    app_message::warning(this, QStringLiteral("加载失败"), reply_bounds::cut_text(why));
}

// ---- data ----

QString RiskMonitorDialog::_risk_data_fingerprint(const values::Json& data) {
    // Built from row order, number, amount, risk and both totals. Number "07" with amount 100,
    // risk_value 0 and risk_amount 50 adds "07:100.00:50.00". The same rows in another order give
    // a different fingerprint, and a change that vanishes in rounding to two decimals does not
    // cause a repaint.
    QStringList parts;
    for (const char* key : {"macau", "hong_kong"}) {
        parts << QString::fromLatin1(key);
        const values::Json& rows = values::get(data, key);
        if (!rows.is_array()) continue;
        for (const auto& row : rows) {
            const values::Json& rv = values::get(row, "risk_value");
            // risk_value is used when it is present and not zero; otherwise risk_amount stands in.
            const double risk = !values::is_empty(rv) && fingerprint_number(rv) != 0.0
                                    ? fingerprint_number(rv)
                                    : fingerprint_number(values::get(row, "risk_amount"));
            parts << values::qtext_form(values::get(row, "number")) + QLatin1Char(':') +
                         two_decimals(fingerprint_number(values::get(row, "amount"))) + QLatin1Char(':') +
                         two_decimals(risk);
        }
    }
    parts << QStringLiteral("mo:") + two_decimals(fingerprint_number(values::get(data, "mo_total")));
    parts << QStringLiteral("hk:") + two_decimals(fingerprint_number(values::get(data, "hk_total")));
    return parts.join(QLatin1Char('|'));
}

void RiskMonitorDialog::_apply_risk_data(const values::Json& data, bool force_paint) {
    // Where the figures come from is said even when they are not repainted.
    // The header has little room: a short mark there, the whole note in its
    // tool tip and on the status line.
    const QString note = _source_note(data);
    const bool failed_fetch = data.is_object() && data.contains("_fetch_failed");
    lbl_source->setText(note.isEmpty() ? QString()
                        : failed_fetch ? QStringLiteral("未能加载")
                                       : QStringLiteral("离线缓存"));
    plain_tool_tip::set(lbl_source, note);
    lbl_source->setVisible(!note.isEmpty());
    if (!note.isEmpty() && _on_status) _on_status(reply_bounds::cut_text(note));
    const values::Json& view = values::get(data, "_prepared");
    const bool ready = view.is_object();
    // A prepared reply no longer has its lists, so its fingerprint must come from the worker's
    // result; computing it here would cover the totals only.
    const QString fp = ready ? values::q(values::text_or_empty(view["fingerprint"])) : _risk_data_fingerprint(data);
    if (!force_paint && _last_risk_fingerprint && *_last_risk_fingerprint == fp) return;
    // Both lists are read before anything is painted: an unreadable reply changes nothing.
    const values::Json mo = ready ? view["macau"] : risk_logic::normalize_risk_items(values::get(data, "macau"));
    const values::Json hk = ready ? view["hong_kong"] : risk_logic::normalize_risk_items(values::get(data, "hong_kong"));
    // Stored only after both lists were read. If reading a cached reply throws, the old value
    // stays, and the fetch that follows is not mistaken for figures already painted.
    _last_risk_fingerprint = fp;
    // The worker's totals go along with prepared rows because those rows may leave some out and no
    // longer add up to the full sum.
    panel_mo->set_items(mo, ready ? std::optional<double>(view["mo_sum"].get<double>()) : std::nullopt);
    panel_hk->set_items(hk, ready ? std::optional<double>(view["hk_sum"].get<double>()) : std::nullopt);
    // Only a visible window that already has metrics is resized, and it is not moved. A hidden one
    // gets its size in show_centered.
    if (isVisible() && panel_mo->_metrics) _resize_to_metrics(*panel_mo->_metrics, _frame_height_for_panels());
}

void RiskMonitorDialog::_poll_risk_data() {
    // With a load running or waiting this tick is skipped, so replies slower than the poll
    // interval do not pile up further requests.
    if (!isVisible() || _risk_refresh_pending()) return;
    refresh(true, true);
}

// Unlike the poll, this does not look for a pending load: one already under way may have read the
// figures from before the change.
void RiskMonitorDialog::_on_business_data_changed() {
    if (!isVisible()) return;
    refresh(true, true);
}

// ---- pop-ups ----

void RiskMonitorDialog::_open_number_records(const QString& number, const QString& lottery_type) {
    // Built on first use and again if the old one was destroyed, which the QPointer shows as null.
    // Buyer and scope are passed on every opening, so a reused pop-up follows the current view.
    if (!_number_records_popup) _number_records_popup = new NumberBetRecordsDialog(app_anchor(), _bets, _on_status);
    _number_records_popup->open_for_number(number, lottery_type, _customer_id, _customer_name, _show_all);
}

void RiskMonitorDialog::_open_records() {
    if (!_records_popup) {
        // The pop-up is parented to the anchor window, not to this one, so it can outlive this
        // window; the guarded pointer turns a late callback into a no-op.
        QPointer<RiskMonitorDialog> self(this);
        _records_popup = new ReportRecordsDialog(app_anchor(), _bets, [self] {
            if (self) self->refresh(true, true);
        });
    }
    _records_popup->show_and_load();
}

void RiskMonitorDialog::_open_report() {
    QWidget* anchor = app_anchor();
    if (!_report_popup) {
        QPointer<RiskMonitorDialog> self(this);
        _report_popup = new RiskReportDialog(
            anchor, _bets, std::make_shared<customer_service::CustomerService>(),
            [self]() -> RiskReportDialog::Scope {
                // With this window gone the report falls back to all buyers. Otherwise the scope
                // is read at the moment of the call, so a buyer changed in the meantime is taken
                // into account.
                if (!self) return {std::nullopt, true};
                return self->_scope();
            },
            [self] {
                if (self) self->refresh(true, true);
            });
    } else if (anchor) {
        // Follows the current main window; re-parenting hides a shown panel,
        // so an unchanged parent is left alone.
        if (_report_popup->parentWidget() != anchor) _report_popup->setParent(anchor, _report_popup->windowFlags());
        _report_popup->_anchor = anchor;
    }
    _report_popup->show_and_load();
}

// ---- show and hide ----

void RiskMonitorDialog::showEvent(QShowEvent* event) {
    FloatingPanel::showEvent(event);
    if (_on_visibility) _on_visibility(true);
    start_map_warm_up(this);
    _poll_timer->start();
    // show_centered sets this flag because it does its own layout. Any other way of showing gets a
    // fit once the event loop runs, and a second placement after 80 ms with the sizes settled by
    // then.
    if (!_skip_deferred_layout) {
        QPointer<RiskMonitorDialog> self(this);
        QTimer::singleShot(0, this, [this] { _deferred_fit_and_place(); });
        QTimer::singleShot(80, this, [this] { _reflow_after_show(); });
    }
}

void RiskMonitorDialog::hideEvent(QHideEvent* event) {
    _poll_timer->stop();
    // Also covers hides that do not come through hide(). The flag is set only during the
    // off-screen round of show_centered, whose position must not be remembered.
    if (!_suppress_save_position) _saved_frame_pos = frameGeometry().topLeft();
    if (_on_visibility) _on_visibility(false);
    FloatingPanel::hideEvent(event);
}

void RiskMonitorDialog::hide() {
    if (!_suppress_save_position) _saved_frame_pos = frameGeometry().topLeft();
    FloatingPanel::hide();
}

// Reuses the row height already chosen and does not search for a new one, so it does nothing
// before the panels have metrics.
void RiskMonitorDialog::_reflow_after_show() {
    if (!isVisible() || !panel_mo->_metrics) return;
    panel_mo->sync_table_geometry();
    panel_hk->sync_table_geometry();
    _resize_to_metrics(*panel_mo->_metrics, _frame_height_for_panels());
    _place_frame(nullptr);
    _clamp_to_screen();
}

void RiskMonitorDialog::_deferred_fit_and_place() {
    if (!isVisible()) return;
    _fit_to_content();
    _place_frame(nullptr);
    _clamp_to_screen();
}

// ---- size and place ----

QScreen* RiskMonitorDialog::_screen_for_layout() const {
    // A window never shown yet may have no native handle; then the anchor's screen is used, and
    // the primary one last. The result can still be null, which the callers check.
    if (QWindow* w = windowHandle())
        if (QScreen* s = w->screen()) return s;
    if (QWidget* win = _resolve_anchor(nullptr))
        if (QScreen* s = win->screen()) return s;
    return QGuiApplication::primaryScreen();
}

std::pair<int, int> RiskMonitorDialog::_available_frame_rect() const {
    QScreen* s = _screen_for_layout();
    if (!s) return {1200, 860};
    const QRect a = s->availableGeometry();
    // Leaves a margin around the frame: an available area of 1920 x 1040 gives 1843 x 977.
    return {int(a.width() * 0.96), int(a.height() * 0.94)};
}

int RiskMonitorDialog::_panel_chrome_height() const {
    return panel_mo->_panel_chrome_height();
}

// Computes sizes for one row height without changing the panels. A row_h of 17 gives scale 1.0, so
// the base column widths apply with a floor of 34 px, and the font starts at 17 * 0.55 = 9.35,
// rounded to 9 before its limits.
_TableMetrics RiskMonitorDialog::_metrics_for_row_h(int row_h) {
    const int max_w = _available_frame_rect().first;
    _header_wrap->adjustSize();
    const int header_h = _header_wrap->sizeHint().height();
    // These repeat the layout set in the constructor, margins of 6 + 6 and a body spacing of 5.
    // Change them together, or the computed frame width no longer matches the window.
    const int root_pad = 12;
    const int body_gap = 5;
    const int panel_chrome = _panel_chrome_height();
    const int font_px = std::clamp(int(std::lround(row_h * 0.55)), _FONT_MIN, _FONT_MAX);
    const double scale = row_h / 17.0;
    _TableMetrics m;
    for (int i = 0; i < 4; ++i) m.col_widths[i] = std::max(34, int(_COL_WIDTHS_BASE[i] * scale));
    const int header_row_h = std::max(16, font_px + 8);
    // _TABLE_ROWS is added once more for one extra pixel per row: rows of 17 px take up 18 px
    // each.
    const int table_h = row_h * _TABLE_ROWS + header_row_h + _TABLE_ROWS + 6;
    const int panel_h = panel_chrome + table_h;
    const int frame_h = header_h + root_pad + _root_layout->spacing() + panel_h + 6;
    const int panel_w = m.col_widths[0] + m.col_widths[1] + m.col_widths[2] + m.col_widths[3] + 2;
    m.row_height = row_h;
    m.font_px = font_px;
    m.header_font_px = std::max(8, font_px);
    m.table_height = table_h;
    m.panel_height = panel_h;
    // Two panels of 200 px give 2 * 200 + 5 + 12 = 417, capped at the usable screen width.
    m.frame_width = std::min(max_w, 2 * panel_w + body_gap + root_pad);
    m.frame_height = frame_h;
    return m;
}

// Applies the sizes for real and renders, then returns the height taken from the panels
// themselves. _fit_to_content relies on this measured value, not on metrics.frame_height.
int RiskMonitorDialog::_apply_metrics_and_measure(const _TableMetrics& metrics) {
    panel_mo->apply_metrics(metrics);
    panel_hk->apply_metrics(metrics);
    panel_mo->render();
    panel_hk->render();
    return _frame_height_for_panels();
}

int RiskMonitorDialog::_frame_height_for_panels() const {
    const QMargins m = _root_layout->contentsMargins();
    return m.top() + m.bottom() + _header_wrap->sizeHint().height() + _root_layout->spacing() +
           std::max(panel_mo->height(), panel_hk->height()) + 6;
}

void RiskMonitorDialog::_resize_to_metrics(const _TableMetrics& metrics, int frame_h) {
    // The window minimum wins over smaller metrics: a computed width of 417 becomes 480.
    resize(std::max(metrics.frame_width, minimumWidth()), std::max(frame_h, minimumHeight()));
}

void RiskMonitorDialog::_fit_to_content() {
    const int max_h = _available_frame_rect().second;
    std::optional<_TableMetrics> chosen;
    int frame_h = 0;
    // Goes from the tallest row down, so the first fit is the largest one. Each trial leaves its
    // metrics in the panels, so stopping at the fit leaves the right ones applied.
    for (int row_h = _ROW_HEIGHT_MAX; row_h >= _ROW_HEIGHT_MIN; --row_h) {
        const _TableMetrics m = _metrics_for_row_h(row_h);
        frame_h = _apply_metrics_and_measure(m);
        if (frame_h <= max_h) {
            chosen = m;
            break;
        }
    }
    // Even the smallest rows are too tall: they are used all the same, and the frame then exceeds
    // max_h.
    if (!chosen) {
        chosen = _metrics_for_row_h(_ROW_HEIGHT_MIN);
        frame_h = _apply_metrics_and_measure(*chosen);
    }
    _resize_to_metrics(*chosen, frame_h);
}

void RiskMonitorDialog::_place_frame(QWidget* anchor) {
    // A remembered position beats any anchor; it is clamped because the screen or the window size
    // may have changed since.
    if (_saved_frame_pos) {
        move(*_saved_frame_pos);
        _clamp_to_screen();
        return;
    }
    QWidget* win = _resolve_anchor(anchor);
    QScreen* screen = _screen_for_layout();
    if (!screen) {
        _center_on_anchor(anchor);
        _clamp_to_screen();
        return;
    }
    const QRect avail = screen->availableGeometry();
    const int w = width();
    const int h = height();
    int x = 0;
    int y = 0;
    if (win) {
        const QRect wg = win->frameGeometry();
        // A window larger than the anchor starts at the anchor's edge instead of sticking out to
        // the left. With an anchor at x 100 and 1000 wide, a width of 600 gives 300 and a width of
        // 1200 gives 100.
        x = wg.x() + std::max(0, half_floor(wg.width() - w));
        y = wg.y() + std::max(0, half_floor(wg.height() - h));
    } else {
        x = avail.x() + half_floor(avail.width() - w);
        y = avail.y() + half_floor(avail.height() - h);
    }
    // QRect::right() is the last pixel inside, hence the + 1: an area of 0 to 1919 and a width of
    // 600 allow x up to 1320. The outer max comes last, so a window wider than the screen keeps
    // its left edge visible.
    x = std::max(avail.left(), std::min(x, avail.right() - w + 1));
    y = std::max(avail.top(), std::min(y, avail.bottom() - h + 1));
    move(x, y);
}

void RiskMonitorDialog::_clamp_to_screen() {
    floating_panel::clamp_frame_to_screen(this, true);
}

void RiskMonitorDialog::show_centered(QWidget* anchor) {
    if (anchor) _anchor = anchor;
    // Keeps both showEvent calls below from queuing the deferred layout, which would fit and place
    // the window a second time.
    _skip_deferred_layout = true;
    setUpdatesEnabled(false);
    // Undoes the three settings on every way out, an exception included; otherwise the window
    // could stay unpainted or off screen.
    struct Restore {
        RiskMonitorDialog* d;
        ~Restore() {
            d->setAttribute(Qt::WA_DontShowOnScreen, false);
            d->_skip_deferred_layout = false;
            d->setUpdatesEnabled(true);
        }
    } restore{this};
    // A hidden window is first shown without reaching the screen, because the reflow below returns
    // early for an invisible one. A visible window skips this and is only fitted and placed again.
    const bool offscreen_prep = !isVisible();
    if (offscreen_prep) {
        setAttribute(Qt::WA_DontShowOnScreen, true);
        FloatingPanel::show();
    }
    _fit_to_content();
    _reflow_after_show();
    _place_frame(anchor);
    _clamp_to_screen();
    if (offscreen_prep) {
        const QPoint placed = pos();
        setAttribute(Qt::WA_DontShowOnScreen, false);
        // Without this, hideEvent would save the temporary position, and _place_frame would treat
        // it as the remembered one from then on.
        _suppress_save_position = true;
        try {
            FloatingPanel::hide();
        } catch (...) {
            _suppress_save_position = false;
            throw;
        }
        _suppress_save_position = false;
        // Set again before the real show, so the window appears in its place and does not jump
        // there.
        move(placed);
        FloatingPanel::show();
    }
    raise();
    activateWindow();
}
