/*
 * Shows a lottery's risk figures in a grid of 49 numbers, takes the amounts to pass on to a
 * supplier and submits them as one report. A load runs through _risk_loads: _fetch_region_data
 * reads and filters the rows, a preview is added when a ceiling was given, and one of the two
 * display functions fills _preview_rows, the grid and the summary. Typed and calculated amounts
 * meet in _manual_amounts, from which _sync_report_from_manual builds both the text to copy and
 * the items that _submit sends. _shown_lottery names the lottery those figures belong to, which
 * can differ from the toggle. Suppliers load first, and the risk figures follow whether that load
 * succeeds or fails.
 */
#include "ui/tabs/risk/risk_report_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <iostream>
#include <set>
#include <utility>

#include "app/money.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/lottery_maps.h"
#include "services/reply_bounds.h"
#include "services/risk_logic.h"
#include "ui/panels/app_message.h"
#include "ui/look/styles.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/rules/task_failure.h"
#include "services/unicode_text.h"
#include "ui/rules/free_on_worker.h"
#include "ui/widgets/list_popup_box.h"
#include "ui/widgets/rest_note.h"

using namespace risk_report;
using values::Json;

namespace risk_report {

// Stands in the summary while no figures are shown: after construction, after a switch of the
// lottery and after the panel was hidden.
const QString _GUIDE_HTML = QStringLiteral(
    "\n<p><b>操作指引</b></p>\n"
    "<ol style=\"margin:0;padding-left:1.2em;font-size:9pt;color:#374151;\">\n"
    "<li>选择彩票类型（香港/澳门）</li>\n"
    "<li>输入风险上限，点击「实时计算」</li>\n"
    "<li>或在左侧网格手动输入上报金额</li>\n"
    "<li>选择上家</li>\n"
    "<li>点击「确认上报」</li>\n"
    "</ol>\n");

}  // namespace risk_report

namespace {

// A row value as a number (null and empty count 0).
double row_value(const Json& row, const char* key) {
    const Json& v = values::get(row, key);
    if (values::is_empty(v)) return 0.0;
    return values::read_number(v);
}

// The one form in which numbers are compared here: a row's 7 becomes "07", the key under which
// _cells and _manual_amounts hold it. A lookup with an unpadded number would find nothing for 1 to
// 9.
QString number_key(const Json& number) {
    return values::zero_pad(values::qtext_form(number).trimmed(), 2);
}

QString two_decimals(double v) {
    return QString::fromStdString(money::format_fixed(v, 2));
}

// A reply value read as a float: missing or null gives the fall-back, a
// value that is not a number fails the fetch.
double reply_figure(const Json& reply, const char* key, double fallback) {
    // Only null takes the fall-back. Unlike in row_value, an empty value is not turned into a
    // number here but goes on to read_number.
    const Json& v = values::get(reply, key);
    if (v.is_null()) return fallback;
    return values::read_number(v);
}

// Only an ApiError reaches the user as a message; other standard exceptions go to the error stream
// under the same title, and anything else is swallowed. The call therefore returns normally for
// whatever exception it is handed.
void show_api_error(QWidget* parent, const QString& title, std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const ApiError& err) {
        app_message::warning(parent, title, err.message());
    } catch (const std::exception& err) {
        std::cerr << "risk report: " << title.toStdString() << ": " << err.what() << std::endl;
    } catch (...) {
    }
}

// The button is made without a parent, so the caller has to put it into a layout of the panel,
// which then gives it one. An empty padding leaves the default of ButtonOptions in place.
QPushButton* styled(const QString& text, const QString& variant, const QString& padding = {}) {
    auto* b = new QPushButton(text);
    styles::ButtonOptions o;
    if (!padding.isEmpty()) o.padding = padding;
    styles::style_button(b, variant, o);
    return b;
}

QLabel* bold_label(const QString& text, const QString& size) {
    auto* l = new QLabel(text);
    l->setStyleSheet(QStringLiteral("font-weight:bold;font-size:") + size + QStringLiteral(";"));
    return l;
}

}  // namespace

namespace risk_report {

// Reduces the rows to those the grid can place and returns how many were dropped, which the note
// beside the grid title shows. Of several rows with the same number the first stays. Rows numbered
// 7, "07" and 50 leave one row and a result of 2: the second repeats the key "07", the third lies
// past 49. Anything but an array is left as it is and counts 0.
std::size_t _keep_grid_rows(Json& rows) {
    if (!rows.is_array()) return 0;
    std::set<QString> seen;
    Json kept = Json::array();
    std::size_t gone = 0;
    for (Json& row : rows) {
        // Exactly the keys of the grid's cells, "01" to "49".
        const QString n = number_key(values::get(row, "number"));
        // Compares with the ASCII digits because QChar::isDigit would also accept digits of other
        // scripts, which match no key of a cell.
        const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
        const int v = n.size() == 2 && digit(n[0]) && digit(n[1]) ? n.toInt() : 0;
        // The range is tested before the insert, so a number off the grid never enters `seen`; a
        // failed insert means the number was met before.
        if (v < 1 || v > _GRID_COLS * _GRID_ROWS || !seen.insert(n).second) {
            ++gone;
            continue;
        }
        // The row is moved out, so `rows` holds emptied values from here on until it is replaced
        // after the loop.
        kept.push_back(std::move(row));
    }
    rows = std::move(kept);
    return gone;
}

// Supplier names and the typed query both pass through this function, so a search ignores case and
// outer white space: " LI" and "li" give the same key.
QString _supplier_key(const QString& name) { return unicode_text::trim(name).toCaseFolded(); }

// Builds what the picker and the search share. `choices` and `keys` run in parallel, so an index
// found in one is valid in the other, and `positions` leads from a supplier's id to that index.
// Whatever adds an entry must keep the three in step.
SupplierListPtr _supplier_list(const Json& suppliers) {
    auto out = std::make_shared<SupplierList>();
    if (!suppliers.is_array()) return out;
    out->choices.reserve(suppliers.size());
    out->keys.reserve(suppliers.size());
    for (const Json& s : suppliers) {
        const QString name = values::q(values::text_or_empty(values::get(s, "name")));
        SupplierChoice c;
        c.id = values::to_int(values::get(s, "id"));
        // The entry shows the cut name while the search key below is made from the full one, so a
        // search also finds text that the cut removed. The full name goes into the tip only when
        // something was cut.
        c.name = reply_bounds::cut_text(name);
        if (c.name != name) c.tip = plain_tool_tip::tip_for(name);
        // The position is the size before the push, that is, the index this entry is about to get.
        // A supplier without an id is still listed but cannot be found by id.
        if (c.id) out->positions.emplace(*c.id, out->choices.size());
        out->keys.push_back(_supplier_key(name));
        out->choices.push_back(std::move(c));
    }
    return out;
}

// Returns indices into the list rather than copies of its entries, together with the list itself,
// so a result stays readable after the dialog has moved on to another list. An empty query matches
// every supplier.
SupplierChoices _search_suppliers(SupplierListPtr list, const QString& query) {
    SupplierChoices out;
    out.query = query;
    // A null list becomes an empty one, so the code below can read `out.list` without a check.
    out.list = list ? std::move(list) : std::make_shared<const SupplierList>();
    const QString q = _supplier_key(query);
    const std::vector<QString>& keys = out.list->keys;
    std::size_t matches = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!q.isEmpty() && !keys[i].contains(q)) continue;
        // Counting goes on after the offer is full, as the rest needs the total: 12 matches with
        // 10 of them offered give a rest of 2.
        if (out.shown.size() < SUPPLIERS_OFFERED) out.shown.push_back(i);
        ++matches;
    }
    out.rest = matches - out.shown.size();
    return out;
}

// The first view of a fresh list, made with the empty query.
SupplierChoices _supplier_choices(const Json& suppliers) { return _search_suppliers(_supplier_list(suppliers), {}); }

}  // namespace risk_report

// Builds the three background loads and all widgets, but loads nothing; show_and_load starts that.
// The work functions capture the services or nothing at all, never the dialog, because they run
// away from the GUI thread; only the functions that receive a result or a failure touch widgets.
RiskReportDialog::RiskReportDialog(QWidget* parent, std::shared_ptr<bet_service::BetService> bets,
                                   std::shared_ptr<customer_service::CustomerService> customers, ScopeFn get_scope,
                                   DoneFn on_success)
    : FloatingPanel(parent),
      _bets(bets),
      _customers(std::move(customers)),
      _get_scope(std::move(get_scope)),
      _on_success(std::move(on_success)),
      _risk_loads(
          this,
          [bets](const RiskLoad& l) {
              CalcResult r;
              r.data = _fetch_region_data(bets.get(), l.scope, l.lottery);
              // Without a ceiling the preview stays empty and the answer is displayed as the
              // current risk.
              if (l.limit)
                  r.preview = risk_logic::calculate_report_preview(
                      r.data.rows, *l.limit, risk_logic::RiskFactors{r.data.teuma_odds, r.data.risk_coefficient});
              return r;
          },
          [this](const RiskLoad& l, CalcResult& r) {
              // The loading page and the disabled buttons are undone before the lottery is
              // compared, since an answer that is then dropped must not leave the panel locked.
              _set_loading(false);
              btn_calc->setEnabled(true);
              // Fetched for the other lottery: never shown under this one.
              if (l.lottery != _lottery_type()) return;
              // Stored before either display function runs: both summaries print the odds and the
              // rebate from these members, and a later typed amount is recalculated with the odds
              // and the coefficient.
              _teuma_odds = r.data.teuma_odds;
              _teuma_rebate = r.data.teuma_rebate;
              _risk_coefficient = r.data.risk_coefficient;
              if (l.limit)
                  _display_calculation_result(r.preview, *l.limit, l.lottery);
              else
                  _display_current_risk_status(r.data.rows, l.lottery);
              rest_note::show_rest(_grid_rest, r.data.rows_left_out);
          },
          [this](const RiskLoad& l, std::exception_ptr e) {
              // The panel is unlocked for a failure too, and a failure that belongs to the other
              // lottery is not reported.
              _set_loading(false);
              btn_calc->setEnabled(true);
              if (l.lottery != _lottery_type()) return;
              show_api_error(this, QStringLiteral("加载失败"), e);
          }),
      _supplier_loads(
          this,
          [customers = _customers](const int&) {
              (void)lottery_maps::load_lottery_maps();
              // Cut here, on the worker that read the list.
              return _supplier_choices(customers->list_customers(QStringLiteral("supplier")));
          },
          [this](const int&, SupplierChoices& suppliers) { _on_suppliers_loaded(suppliers); },
          [this](const int&, std::exception_ptr e) { _on_suppliers_failed(e); }),
      _supplier_searches(
          this, [](const SupplierSearch& s) { return _search_suppliers(s.list, s.query); },
          [this](const SupplierSearch& s, SupplierChoices& found) {
              // A newer list or query answers instead.
              if (s.list != _suppliers || s.query != edit_supplier_search->text()) return;
              _show_supplier_choices(found);
              if (std::exchange(_take_first_when_searched, false)) _take_first_supplier();
          }) {
    setMinimumSize(_DEFAULT_WIDTH, _DEFAULT_HEIGHT);
    // Runs when a load starts, with the text depending on whether a ceiling came with the request.
    // The receive and failure functions above are the counterpart that ends this state.
    _risk_loads.on_started([this](const RiskLoad& l) {
        _set_loading(true, l.limit ? QStringLiteral("正在计算风险数据…") : QStringLiteral("正在加载风险数据…"));
        btn_calc->setEnabled(false);
    });

    // Single shot, and started anew by each request, so a burst of resize events ends in one pass
    // over the cells.
    _grid_metrics_timer = new QTimer(this);
    _grid_metrics_timer->setSingleShot(true);
    connect(_grid_metrics_timer, &QTimer::timeout, this, [this] { _sync_grid_metrics(); });

    _root_layout->setContentsMargins(8, 8, 8, 8);
    _root_layout->setSpacing(6);

    // Header.
    _header_wrap = new QWidget;
    _header_wrap->setStyleSheet(styles::floating_layer_header_qss());
    auto* hl = new QHBoxLayout(_header_wrap);
    hl->setContentsMargins(8, 4, 6, 4);
    auto* title = new QLabel(QStringLiteral("风险上报"));
    title->setStyleSheet(QStringLiteral("font-weight:bold;font-size:11pt;border:none;background:transparent;"));
    hl->addWidget(title);
    hl->addStretch();
    btn_close = new QPushButton(QStringLiteral("×"));
    styles::IconButtonOptions io;
    io.size = QSize(24, 24);
    styles::style_icon_button(btn_close, QStringLiteral("#6b7280"), io);
    btn_close->setAutoDefault(false);
    connect(btn_close, &QPushButton::clicked, this, [this] { hide(); });
    hl->addWidget(btn_close);
    _root_layout->addWidget(_header_wrap);

    // Top row: lottery toggle and ceiling.
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* toggle = new QHBoxLayout;
    toggle->setSpacing(0);
    _rb_hk = new QPushButton(QStringLiteral("香港"));
    _rb_mo = new QPushButton(QStringLiteral("澳门"));
    _lottery_group = new QButtonGroup(this);
    _lottery_group->setExclusive(true);
    for (QPushButton* b : {_rb_hk, _rb_mo}) {
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        _lottery_group->addButton(b);
    }
    // Checked before the toggled signals are connected below, so choosing the initial lottery
    // starts no load during construction.
    _rb_mo->setChecked(true);
    toggle->addWidget(_rb_hk);
    toggle->addWidget(_rb_mo);
    _update_lottery_toggle_style();
    for (QPushButton* b : {_rb_hk, _rb_mo})
        connect(b, &QPushButton::toggled, this, [this](bool on) {
            // A switch in the exclusive group toggles both buttons, one off and one on. Acting on
            // the checked one alone gives a single reload.
            if (on) _on_lottery_changed();
        });
    top->addLayout(toggle, 1);

    auto* ceiling = new QHBoxLayout;
    ceiling->setSpacing(4);
    auto* lbl_limit = new QLabel(QStringLiteral("风险上限"));
    lbl_limit->setStyleSheet(QStringLiteral(
        "background:#e9ecef;padding:4px 8px;border:1px solid #ced4da;border-right:none;border-radius:4px 0 0 4px;"));
    ceiling->addWidget(lbl_limit);
    edit_limit = new QLineEdit;
    edit_limit->setPlaceholderText(QStringLiteral("输入风险上限金额"));
    edit_limit->setStyleSheet(QStringLiteral("padding:4px 8px;border:1px solid #ced4da;border-radius:0;"));
    // Programmatic changes of this box fire the signal too, which is why the places that empty it
    // block its signals first.
    connect(edit_limit, &QLineEdit::textChanged, this, [this](const QString& t) { _on_limit_changed(t); });
    connect(edit_limit, &QLineEdit::returnPressed, this, [this] { _calculate(); });
    ceiling->addWidget(edit_limit, 1);
    btn_calc = styled(QStringLiteral("实时计算"), QStringLiteral("secondary"), QStringLiteral("4px 12px"));
    btn_calc->setAutoDefault(false);
    connect(btn_calc, &QPushButton::clicked, this, [this] { _calculate(); });
    ceiling->addWidget(btn_calc);
    top->addLayout(ceiling, 1);
    _root_layout->addLayout(top);

    // Body: loading page and content page.
    _body_stack = new QStackedWidget;
    _page_loading = new QWidget;
    auto* pl = new QVBoxLayout(_page_loading);
    pl->addStretch();
    _lbl_loading = new QLabel(QStringLiteral("正在计算风险数据…"));
    _lbl_loading->setAlignment(Qt::AlignCenter);
    _lbl_loading->setStyleSheet(QStringLiteral("color:#6c757d;font-size:11pt;"));
    pl->addWidget(_lbl_loading);
    pl->addStretch();
    _body_stack->addWidget(_page_loading);

    _page_content = new QWidget;
    auto* pc = new QVBoxLayout(_page_content);
    pc->setContentsMargins(0, 0, 0, 0);
    auto* body_row = new QHBoxLayout;
    body_row->setSpacing(8);
    pc->addLayout(body_row, 1);

    const QString box_qss = QStringLiteral("QGroupBox{border:1px solid #dee2e6;border-radius:4px;margin-top:0;}");
    auto* grid_box = new QGroupBox(QString());
    grid_box->setStyleSheet(box_qss);
    auto* gl = new QVBoxLayout(grid_box);
    gl->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(8, 6, 8, 4);
    head->addWidget(bold_label(QStringLiteral("风险计算预览"), QStringLiteral("10pt")));
    lbl_calc_title = new QLabel(QStringLiteral("- 当前风险状态"));
    lbl_calc_title->setStyleSheet(QStringLiteral("color:#6c757d;font-size:9pt;"));
    head->addWidget(lbl_calc_title);
    // Beside the title: below the grid it would take the height of its rows.
    _grid_rest = rest_note::make();
    head->addWidget(_grid_rest);
    head->addStretch();
    btn_sort_num = styled(QStringLiteral("号码"), QStringLiteral("outline-warning"), QStringLiteral("2px 8px"));
    btn_sort_risk = styled(QStringLiteral("风险↑"), QStringLiteral("warning"), QStringLiteral("2px 8px"));
    connect(btn_sort_num, &QPushButton::clicked, this, [this] { _toggle_sort(QStringLiteral("number")); });
    connect(btn_sort_risk, &QPushButton::clicked, this, [this] { _toggle_sort(QStringLiteral("risk")); });
    head->addWidget(btn_sort_num);
    head->addWidget(btn_sort_risk);
    gl->addLayout(head);

    _grid_scroll = new QScrollArea;
    _grid_scroll->setWidgetResizable(true);
    _grid_scroll->setFrameShape(QFrame::NoFrame);
    _grid_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _grid_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _grid_host = new QWidget;
    _grid_host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _grid_host->setStyleSheet(QStringLiteral("background:#e9ecef;border-radius:4px;padding:2px;"));
    _grid = new QGridLayout(_grid_host);
    _grid->setSpacing(1);
    _grid->setContentsMargins(2, 2, 2, 2);
    for (int c = 0; c < _GRID_COLS; ++c) _grid->setColumnStretch(c, 1);
    for (int r = 0; r < _GRID_ROWS; ++r) _grid->setRowStretch(r, 1);
    _grid_scroll->setWidget(_grid_host);
    gl->addWidget(_grid_scroll, 1);
    for (int i = 1; i <= 49; ++i) {
        // The padded form "01" to "49" is the same one number_key produces, so rows and cells meet
        // under equal keys.
        const QString n = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        auto* cell = new _ReportCell(n, _grid_host);
        // A cell stays hidden until _place_grid finds a row for it; _update_visible_cells uses
        // this state to tell placed cells from the others.
        cell->hide();
        cell->set_change_handler([this](const QString& number) {
            // A typed amount must never end the program from inside a key event.
            try {
                _on_manual_input(number);
            } catch (const std::exception& e) {
                std::cerr << "risk report: typed amount: " << e.what() << std::endl;
            }
        });
        _cells.insert(n, cell);
        // Styled now, while nothing shows: the first fill of the grid then
        // only places the cells (polishing 49 cells took the most of its turn).
        cell->ensurePolished();
        for (QWidget* part : cell->findChildren<QWidget*>()) part->ensurePolished();
    }
    // The viewport is watched and not the dialog, because the room for the cells also changes when
    // the vertical scroll bar comes or goes.
    _grid_scroll->viewport()->installEventFilter(this);
    body_row->addWidget(grid_box, 3);

    auto* summary_box = new QGroupBox(QString());
    summary_box->setStyleSheet(box_qss);
    auto* sl = new QVBoxLayout(summary_box);
    sl->setContentsMargins(8, 8, 8, 8);
    sl->addWidget(bold_label(QStringLiteral("上报数据汇总"), QStringLiteral("10pt")));
    summary = new QLabel;
    summary->setWordWrap(true);
    // The text is read as markup, so whatever is put into the summary has to be fit for HTML.
    summary->setTextFormat(Qt::RichText);
    summary->setText(_GUIDE_HTML);
    sl->addWidget(summary);
    panel_submit = new QWidget;
    // Hidden until at least one amount is held; _sync_report_from_manual shows it.
    panel_submit->hide();
    auto* ps = new QVBoxLayout(panel_submit);
    ps->setContentsMargins(0, 8, 0, 0);
    ps->setSpacing(8);
    ps->addWidget(bold_label(QStringLiteral("上报数据（可一键复制）"), QStringLiteral("9pt")));
    auto* text_row = new QHBoxLayout;
    text_report = new QTextEdit;
    text_report->setReadOnly(true);
    text_report->setAcceptRichText(false);
    text_report->setMaximumHeight(88);
    text_row->addWidget(text_report, 1);
    btn_copy = styled(QStringLiteral("复制"), QStringLiteral("outline-info"), QStringLiteral("4px 8px"));
    connect(btn_copy, &QPushButton::clicked, this, [this] { _copy_report_text(); });
    text_row->addWidget(btn_copy);
    ps->addLayout(text_row);
    ps->addWidget(bold_label(QStringLiteral("选择上家"), QStringLiteral("9pt")));
    // Searches every supplier, not only the entries the picker offers.
    edit_supplier_search = new QLineEdit;
    edit_supplier_search->setPlaceholderText(QStringLiteral("搜索姓名"));
    edit_supplier_search->setClearButtonEnabled(true);
    edit_supplier_search->setStyleSheet(QStringLiteral(
        "QLineEdit{background:#ffffff;color:#212529;border:1px solid #ced4da;border-radius:4px;padding:4px 8px;}"));
    connect(edit_supplier_search, &QLineEdit::textChanged, this, [this] { _on_supplier_search_changed(); });
    // Enter takes the first supplier the search shows.
    connect(edit_supplier_search, &QLineEdit::returnPressed, this, [this] { _take_first_supplier(); });
    ps->addWidget(edit_supplier_search);
    combo_supplier = new QComboBox;
    // Opaque: the floating shell's transparent background would leave the
    // box black on a real X11 screen.
    combo_supplier->setStyleSheet(QStringLiteral(
        "QComboBox{background:#ffffff;color:#212529;border:1px solid #ced4da;border-radius:4px;padding:4px 8px;}"));
    // The policy of a box of any length; its width never follows the names
    // (a long one would squeeze the grid).
    list_popup_box::apply(combo_supplier, 10);
    connect(combo_supplier, &QComboBox::currentIndexChanged, this, [this] {
        // The user's choice (a refill changes the entry with its signals blocked).
        const QVariant id = combo_supplier->currentData();
        // The placeholder entry carries no data, so going back to it clears the choice.
        _chosen_supplier = id.isValid() ? std::optional<long long>(id.toLongLong()) : std::nullopt;
    });
    ps->addWidget(combo_supplier);
    _supplier_rest = rest_note::make();
    ps->addWidget(_supplier_rest);
    btn_submit = styled(QStringLiteral("确认上报"), QStringLiteral("warning"));
    btn_submit->setAutoDefault(false);
    connect(btn_submit, &QPushButton::clicked, this, [this] { _submit(); });
    ps->addWidget(btn_submit);
    sl->addWidget(panel_submit);
    sl->addStretch();
    body_row->addWidget(summary_box, 1);

    _body_stack->addWidget(_page_content);
    _root_layout->addWidget(_body_stack, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    btn_footer_close = styled(QStringLiteral("关闭"), QStringLiteral("secondary"));
    btn_footer_close->setAutoDefault(false);
    connect(btn_footer_close, &QPushButton::clicked, this, [this] { hide(); });
    footer->addWidget(btn_footer_close);
    _root_layout->addLayout(footer);
}

// ---- construction and sizing ----

void RiskReportDialog::showEvent(QShowEvent* event) {
    // The panel can be shown many times, but it may stand in _instances only once. The handler
    // then calls QDialog's version directly, not FloatingPanel's.
    const bool registered = std::any_of(_instances.cbegin(), _instances.cend(),
                                        [this](const QPointer<FloatingPanel>& p) { return p.data() == this; });
    if (!registered) _instances.append(this);
    _ensure_outside_filter();
    QDialog::showEvent(event);
}

// Keeps Enter in the panel's text boxes from reaching QDialog, which would press a default button
// with it. Other keys, and Enter with the focus elsewhere, go on to the base class.
void RiskReportDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QWidget* focus = focusWidget();
        if (focus == edit_limit) {
            _calculate();
            event->accept();
            return;
        }
        if (focus == edit_supplier_search) {
            // Taken by the search (returnPressed), never a button of the panel.
            event->accept();
            return;
        }
        if (auto* line = qobject_cast<QLineEdit*>(focus)) {
            // The focus widget is compared with the box of each cell, so Enter after a typed
            // amount does nothing more; the amount was already taken in when the text changed.
            for (_ReportCell* cell : std::as_const(_cells))
                if (cell->input_report == line) {
                    event->accept();
                    return;
                }
        }
    }
    FloatingPanel::keyPressEvent(event);
}

bool RiskReportDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only observes: the event is passed on in either case, so the scroll area still lays itself
    // out. The test of the pointer covers events that arrive before the grid exists.
    if (_grid_scroll && watched == _grid_scroll->viewport() && event->type() == QEvent::Resize)
        _schedule_sync_grid_metrics();
    return FloatingPanel::eventFilter(watched, event);
}

void RiskReportDialog::_schedule_sync_grid_metrics() {
    // Does nothing while the loading page is up, as _set_loading asks again on the way back.
    // start() restarts a running timer, so the pass comes 16 ms after the last request.
    if (_body_stack->currentWidget() == _page_content) _grid_metrics_timer->start(16);
}

// Derives the cell sizes from the viewport. With 800 x 400, a gap of 1 and margins of 2, 790 x 390
// remain for 7 x 7 cells: columns of 112 and rows of 55, with 28 for the number and 37 for the
// box. The lower bounds keep cells readable in a small window, where the rows then overflow and
// the area scrolls.
void RiskReportDialog::_sync_grid_metrics() {
    if (!_grid_scroll || _body_stack->currentWidget() != _page_content) return;
    const QWidget* vp = _grid_scroll->viewport();
    const int w = vp->width();
    const int h = vp->height();
    if (w <= 0 || h <= 0) return;
    const int gap = _grid->spacing();
    const QMargins m = _grid->contentsMargins();
    const int inner_w = w - m.left() - m.right() - gap * (_GRID_COLS - 1);
    const int inner_h = h - m.top() - m.bottom() - gap * (_GRID_ROWS - 1);
    // Integer division toward zero, as the sizes are never negative in use.
    const int col_w = std::max(64, inner_w / _GRID_COLS);
    const int row_h = std::max(28, inner_h / _GRID_ROWS);
    const int num_col_w = std::max(22, std::min(30, col_w / 4));
    const int input_w = std::max(28, std::min(44, col_w / 3));
    // The viewport size and everything derived from it. A pass that finds the same figures ends on
    // the next line, so resizes that change nothing cost no new layout of the 49 cells.
    const std::array<int, 6> key{w, h, col_w, row_h, num_col_w, input_w};
    if (_grid_metrics_key && *_grid_metrics_key == key) return;
    _grid_metrics_key = key;
    ++_grid_metrics_passes;
    for (int r = 0; r < _GRID_ROWS; ++r) _grid->setRowMinimumHeight(r, row_h);
    for (_ReportCell* cell : std::as_const(_cells)) cell->set_metrics(row_h, input_w, num_col_w);
}

// The lottery the toggle stands on, used for new requests and to recognise late answers. The
// figures on screen go by _shown_lottery instead.
QString RiskReportDialog::_lottery_type() const {
    return _rb_hk->isChecked() ? QStringLiteral("香港") : QStringLiteral("澳门");
}

// ---- lottery, suppliers, current risk ----

void RiskReportDialog::show_and_load() {
    show_centered_with_size(_DEFAULT_WIDTH, _DEFAULT_HEIGHT, app_anchor());
    // The argument carries no meaning. The risk figures are not requested here: both outcomes of
    // this load end in _load_current_risk, so they come after the lottery maps and the suppliers
    // were tried.
    _supplier_loads.request(0);
}

void RiskReportDialog::_on_suppliers_loaded(const SupplierChoices& suppliers) {
    // The new list is in place before any search is requested, since a search answer is accepted
    // only if its list is the current one. The old list is handed to a worker, so that freeing a
    // long one does not hold up the window.
    free_on_worker::let_go(std::exchange(_suppliers, suppliers.list));
    // A new list starts with no supplier chosen.
    _chosen_supplier.reset();
    _show_supplier_choices(suppliers);
    // A search typed stands: it is made again over the new list.
    if (!_supplier_key(edit_supplier_search->text()).isEmpty()) _on_supplier_search_changed();
    _load_current_risk();
}

void RiskReportDialog::_on_supplier_search_changed() {
    if (!_suppliers) return;  // searched once the list is in
    _supplier_searches.request(SupplierSearch{_suppliers, edit_supplier_search->text()});
}

// Refills the picker: the placeholder, the offered entries, and the chosen supplier at the end if
// it is not among them. The choice thus survives a search that does not match it and is dropped
// only when the list no longer has that id.
void RiskReportDialog::_show_supplier_choices(const SupplierChoices& choices) {
    const SupplierList empty;
    const SupplierList& list = choices.list ? *choices.list : empty;
    // clear() and setCurrentIndex() below would otherwise emit currentIndexChanged, whose handler
    // would overwrite _chosen_supplier with whatever entry the refill passes through.
    const QSignalBlocker quiet(combo_supplier);
    combo_supplier->clear();
    // Has no data attached, which is how _submit recognises that no supplier was picked.
    combo_supplier->addItem(QStringLiteral("请选择上家"));
    // Row 0 is the placeholder, so 0 can also mean that the chosen supplier has not been met yet.
    int chosen_row = 0;
    // The list goes to a worker when the next replaces it (free_on_worker):
    // the combo keeps texts of its own.
    auto add = [&](const SupplierChoice& s) {
        combo_supplier->addItem(free_on_worker::own_copy(s.name), s.id ? QVariant(qlonglong(*s.id)) : QVariant());
        if (!s.tip.isEmpty())
            combo_supplier->setItemData(combo_supplier->count() - 1, free_on_worker::own_copy(s.tip), Qt::ToolTipRole);
        if (!chosen_row && _chosen_supplier && s.id == _chosen_supplier) chosen_row = combo_supplier->count() - 1;
    };
    for (const std::size_t at : choices.shown)
        if (at < list.choices.size()) add(list.choices[at]);
    std::size_t rest = choices.rest;
    if (_chosen_supplier && !chosen_row) {
        // Chosen from a search and not among these entries: it stays, after them.
        if (auto it = list.positions.find(*_chosen_supplier); it != list.positions.end()) {
            add(list.choices[it->second]);
            // The rest counts matches that are not in the box. With 12 matches, 10 offered and the
            // chosen one the 11th, adding it lowers the rest from 2 to 1. A chosen supplier that
            // does not match the query was never counted and changes nothing.
            if (rest > 0 && list.keys[it->second].contains(_supplier_key(choices.query))) --rest;
        } else {
            _chosen_supplier.reset();
        }
    }
    combo_supplier->setCurrentIndex(chosen_row);
    rest_note::show_rest(_supplier_rest, rest);
}

// Takes entry 1, the first after the placeholder. While a search is running or waiting, the box
// still shows the previous result, so the wish is only noted and carried out when the matching
// answer arrives. The signal is not blocked here: it records the choice in _chosen_supplier.
void RiskReportDialog::_take_first_supplier() {
    if (_supplier_searches.loading() || _supplier_searches.has_kept()) {
        _take_first_when_searched = true;
        return;
    }
    if (combo_supplier->count() > 1) combo_supplier->setCurrentIndex(1);
}

// A failed supplier list does not stop the panel: the risk figures are loaded all the same, only
// without anyone to submit to. Unlike show_api_error, this also shows the text of standard
// exceptions to the user.
void RiskReportDialog::_on_suppliers_failed(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const ApiError& err) {
        app_message::warning(this, QStringLiteral("加载上家"), err.message());
    } catch (const std::exception& err) {
        app_message::warning(this, QStringLiteral("加载上家"), QString::fromUtf8(err.what()));
    } catch (...) {
    }
    _load_current_risk();
}

void RiskReportDialog::_update_lottery_toggle_style() {
    // One button decides both styles, because the group is exclusive: if the first is not checked,
    // the second is.
    const bool hk = _rb_hk->isChecked();
    _rb_hk->setStyleSheet(QStringLiteral("QPushButton{padding:6px 16px;border-radius:4px 0 0 4px;font-weight:bold;}") +
                          (hk ? QStringLiteral("QPushButton{background:#0d6efd;color:#fff;border:1px solid #0d6efd;}")
                              : QStringLiteral("QPushButton{background:#fff;color:#0d6efd;border:1px solid #0d6efd;}")));
    _rb_mo->setStyleSheet(QStringLiteral("QPushButton{padding:6px 16px;border-radius:0 4px 4px 0;font-weight:bold;}") +
                          (hk ? QStringLiteral("QPushButton{background:#fff;color:#198754;border:1px solid #198754;}")
                              : QStringLiteral("QPushButton{background:#198754;color:#fff;border:1px solid #198754;}")));
}

// Switches between the loading page and the content. The lottery buttons are locked during a load,
// so the toggle cannot be clicked away from the request under way.
void RiskReportDialog::_set_loading(bool loading, const QString& text) {
    _loading = loading;
    _lbl_loading->setText(text);
    btn_calc->setEnabled(!loading);
    _rb_hk->setEnabled(!loading);
    _rb_mo->setEnabled(!loading);
    if (loading) {
        _body_stack->setCurrentWidget(_page_loading);
        return;
    }
    _body_stack->setCurrentWidget(_page_content);
    // Forgetting the last sizes forces a full pass even if the viewport kept its size. The request
    // must follow the page switch above, since it is ignored while the content page is not
    // current.
    _grid_metrics_key.reset();
    _schedule_sync_grid_metrics();
}

bool RiskReportDialog::_has_manual_amounts() const {
    return !_manual_amounts.isEmpty();
}

// Empties the map and the boxes together. The boxes are written with their handler silenced;
// otherwise each one would call _on_manual_input and recalculate the report.
void RiskReportDialog::_clear_manual_amounts() {
    _manual_amounts.clear();
    for (_ReportCell* cell : std::as_const(_cells)) cell->set_manual_value(std::nullopt, true);
}

void RiskReportDialog::_on_lottery_changed() {
    // The toggle is locked while loading, and a change that still gets here then starts nothing.
    if (_loading) return;
    _update_lottery_toggle_style();
    // Nothing of the lottery left stays on show, whether or not the new one loads.
    _forget_shown_lottery();
    {
        // The switch reloads once, below; the emptied box must not reload too.
        const QSignalBlocker quiet(edit_limit);
        edit_limit->clear();
    }
    _load_current_risk();
}

// Clears everything that belongs to the figures on screen, including the amounts, which were made
// for the other lottery and must not be submitted under the new one.
void RiskReportDialog::_forget_shown_lottery() {
    _clear_manual_amounts();
    _preview_rows = Json::array();
    _is_calculated = false;
    // Called directly because _render_grid returns early without rows and would leave the old
    // cells standing.
    _place_grid();
    panel_submit->hide();
    _current_report_items = Json::array();
    text_report->clear();
    _shown_lottery.clear();
    lbl_calc_title->setText(QStringLiteral("- 当前风险状态"));
    summary->setText(_GUIDE_HTML);
    rest_note::show_rest(_grid_rest, 0);
}

// Only emptying the box has an effect; a ceiling being typed waits for Enter or the button. With
// amounts held, typed or calculated, nothing is reloaded, so clearing the ceiling does not disturb
// a report in progress.
void RiskReportDialog::_on_limit_changed(const QString& text) {
    if (!text.trimmed().isEmpty()) return;
    if (_has_manual_amounts()) return;
    _is_calculated = false;
    _load_current_risk();
}

// Runs on the worker, so it takes all it needs as arguments and touches no member of the dialog.
// An exception thrown here ends in the failure function of _risk_loads.
RegionData RiskReportDialog::_fetch_region_data(bet_service::BetService* bets, const Scope& scope,
                                                const QString& lottery) {
    bet_service::TmRiskOptions o;
    o.show_all = scope.second;
    o.order = QStringLiteral("risk_desc");
    const Json reply = bets->get_tm_risk(scope.first, lottery, {}, o);
    // The zero answer of a failed fetch is no "nothing at risk".
    if (reply.is_object() && reply.contains("_fetch_failed")) {
        const QString why = values::q(values::message_text(reply["_fetch_failed"]));
        throw ApiError(why.isEmpty() ? QStringLiteral("风险查询失败") : why);
    }
    RegionData d;
    d.lottery = lottery;
    // The fall-backs apply figure by figure: a reply that lacks only the rebate keeps its own odds
    // and coefficient.
    d.teuma_odds = reply_figure(reply, "teuma_odds", 47.5);
    d.teuma_rebate = reply_figure(reply, "teuma_rebate", 3.0);
    d.risk_coefficient = reply_figure(reply, "risk_coefficient", 0.97);
    d.rows = risk_logic::normalize_risk_items(values::get(reply, "numbers"));
    // Runs after the normalising, so the count covers the rows in the form the grid would get
    // them.
    d.rows_left_out = _keep_grid_rows(d.rows);
    return d;
}

void RiskReportDialog::_load_current_risk() {
    // Without a scope function the request names no particular scope and asks for everything. The
    // empty limit in the request is what makes this a plain status load and not a calculation.
    const Scope scope = _get_scope ? _get_scope() : Scope{std::nullopt, true};
    _risk_loads.request(RiskLoad{scope, _lottery_type(), std::nullopt});
}

// Shows figures loaded without a ceiling. Amounts typed earlier survive the reload as long as
// their number is still listed, and in that case the report summary replaces the statistics
// written here.
void RiskReportDialog::_display_current_risk_status(const Json& items, const QString& lottery) {
    const QString lt = lottery.isEmpty() ? _lottery_type() : lottery;
    _shown_lottery = lt;
    _is_calculated = false;
    lbl_calc_title->setText(QStringLiteral("- ") + lt + QStringLiteral(" (当前风险状态)"));
    // With no amount held, a box can still contain text that counted as nothing, such as "0". This
    // removes it.
    if (!_has_manual_amounts()) _clear_manual_amounts();
    Json rows = Json::array();
    money::NeumaierSum total;
    int at_risk = 0;
    if (items.is_array())
        for (const Json& it : items) {
            const double amount = row_value(it, "amount");
            const double risk = row_value(it, "risk_value");
            // Both amounts start out equal. _clamp_manual_value reads original_amount as the
            // ceiling for a typed amount.
            rows.push_back(Json{{"number", values::get(it, "number")},
                                {"original_amount", amount},
                                {"amount", amount},
                                {"risk_value", risk},
                                {"risk_amount", risk}});
            total += amount;
            // A negative risk value is what counts as a number at risk; 0 does not.
            if (risk < 0) ++at_risk;
        }
    // An amount held on a number these figures do not list would be sent unseen.
    for (auto it = _manual_amounts.begin(); it != _manual_amounts.end();) {
        bool listed = false;
        // The comparison uses the padded key, as the map does. The loop advances by the iterator
        // that erase returns, because the erased one is no longer valid.
        for (const Json& r : rows) listed = listed || number_key(values::get(r, "number")) == it.key();
        if (listed) {
            ++it;
            continue;
        }
        if (_ReportCell* cell = _cells.value(it.key())) cell->set_manual_value(std::nullopt, true);
        it = _manual_amounts.erase(it);
    }
    _preview_rows = std::move(rows);
    _place_grid();
    summary->setText(QStringLiteral("<p><b>当前风险统计：</b></p><ul style='list-style:none;padding:0;margin:0;'><li>"
                                    "总下单金额：") +
                     _badge(QStringLiteral("¥") + two_decimals(total.value()), QStringLiteral("#0d6efd")) +
                     QStringLiteral("</li><li>风险号码数：") +
                     _badge(QString::number(at_risk), QStringLiteral("#dc3545")) + QStringLiteral("</li><li>彩票类型：") +
                     _badge(lt, QStringLiteral("#0dcaf0")) + QStringLiteral("</li><li>特码赔率：") +
                     _badge(money::qformat_g(_teuma_odds), QStringLiteral("#ffc107")) +
                     QStringLiteral("</li><li>特码返水：") +
                     _badge(money::qformat_g(_teuma_rebate) + QStringLiteral("%"), QStringLiteral("#6c757d")) +
                     QStringLiteral("</li></ul><div style='background:#cff4fc;border:1px solid #b6effb;border-radius:"
                                    "4px;padding:6px 8px;margin-top:8px;font-size:9pt;'>可直接在左侧网格中输入各号码的上"
                                    "报金额，或设置风险上限后点击「实时计算」批量填入</div>"));
    if (_has_manual_amounts()) {
        _sync_report_from_manual();
    } else {
        panel_submit->hide();
        _current_report_items = Json::array();
    }
}

// Returns the panel to its empty state, so the next show does not open on old amounts or figures.
void RiskReportDialog::hideEvent(QHideEvent* event) {
    _grid_metrics_key.reset();
    _grid_metrics_timer->stop();
    _clear_manual_amounts();
    {
        // Hiding resets the panel; it loads nothing.
        const QSignalBlocker quiet(edit_limit);
        edit_limit->clear();
    }
    _preview_rows = Json::array();
    _is_calculated = false;
    // An empty name here makes _submit refuse until new figures have been displayed.
    _shown_lottery.clear();
    // Drops the load under way, so its answer does not fill a panel that was just reset. Its
    // receive function may then not run, which is why the loading state is ended by hand below.
    _risk_loads.cancel();
    panel_submit->hide();
    summary->setText(_GUIDE_HTML);
    rest_note::show_rest(_grid_rest, 0);
    _set_loading(false);
    FloatingPanel::hideEvent(event);
}

// ---- ceiling calculation ----

void RiskReportDialog::_calculate() {
    const std::optional<double> limit = parse_decimal(edit_limit->text().trimmed());
    if (!limit) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请输入有效的风险上限金额"));
        edit_limit->setFocus();
        return;
    }
    if (*limit <= 0) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请输入有效的风险上限金额"));
        return;
    }
    const Scope scope = _get_scope ? _get_scope() : Scope{std::nullopt, true};
    _risk_loads.request(RiskLoad{scope, _lottery_type(), *limit});
}

void RiskReportDialog::_display_calculation_result(const Json& result, double risk_limit, const QString& lottery) {
    const QString lt = lottery.isEmpty() ? _lottery_type() : lottery;
    _shown_lottery = lt;
    _is_calculated = true;
    lbl_calc_title->setText(QStringLiteral("- ") + lt + QStringLiteral(" (手动上报模式 - 上限: ¥") +
                            money::qformat_g(risk_limit) + QStringLiteral(")"));
    // A calculation replaces all amounts, including those typed by hand. The map has to be
    // complete before the three calls at the end, which fill the boxes, the cells and the report
    // from it.
    _manual_amounts.clear();
    const Json& report = values::get(result, "report_data");
    if (report.is_array())
        for (const Json& r : report) {
            const double amount = row_value(r, "report_amount");
            // Only amounts above 0 enter the map, the same rule _on_manual_input keeps, so a
            // non-empty map means there is something to report.
            if (amount > 0) _manual_amounts.insert(number_key(values::get(r, "number")), amount);
        }
    const Json& preview = values::get(result, "preview_data");
    _preview_rows = preview.is_array() ? preview : Json::array();
    _apply_manual_to_inputs();
    _render_grid();
    _sync_report_from_manual();
}

void RiskReportDialog::_apply_manual_to_inputs() {
    // Goes over the cells and not over the amounts, so a box whose number got no amount is emptied
    // as well.
    for (auto it = _cells.cbegin(); it != _cells.cend(); ++it) {
        const auto found = _manual_amounts.constFind(it.key());
        it.value()->set_manual_value(found != _manual_amounts.cend() ? std::optional<double>(*found) : std::nullopt,
                                     true);
    }
}

// ---- typed amounts, sorting, grid ----

void RiskReportDialog::_toggle_sort(const QString& field) {
    if (field == _report_sort_field) {
        _report_sort_order = _report_sort_order == QStringLiteral("asc") ? QStringLiteral("desc") : QStringLiteral("asc");
    } else {
        _report_sort_field = field;
        _report_sort_order = field == QStringLiteral("risk") ? QStringLiteral("desc") : QStringLiteral("asc");
    }
    _update_sort_buttons();
    _render_grid();
}

void RiskReportDialog::_update_sort_buttons() {
    styles::ButtonOptions o;
    o.padding = QStringLiteral("2px 8px");
    // Both buttons are first set back to the outline, then the active one is filled and given its
    // arrow, so the two never look active together.
    styles::style_button(btn_sort_num, QStringLiteral("outline-warning"), o);
    styles::style_button(btn_sort_risk, QStringLiteral("outline-warning"), o);
    const bool asc = _report_sort_order == QStringLiteral("asc");
    if (_report_sort_field == QStringLiteral("number")) {
        styles::style_button(btn_sort_num, QStringLiteral("warning"), o);
        btn_sort_num->setText(asc ? QStringLiteral("号码↑") : QStringLiteral("号码↓"));
    } else {
        btn_sort_num->setText(QStringLiteral("号码"));
    }
    if (_report_sort_field == QStringLiteral("risk")) {
        styles::style_button(btn_sort_risk, QStringLiteral("warning"), o);
        btn_sort_risk->setText(asc ? QStringLiteral("风险↑") : QStringLiteral("风险↓"));
    } else {
        btn_sort_risk->setText(QStringLiteral("风险"));
    }
}

// Limits an amount to what is staked on the number. With 200 staked, 350 becomes 200, 120 stays
// and -5 becomes 0. A number without a row gives 0, so nothing can be reported on a number that is
// not listed.
double RiskReportDialog::_clamp_manual_value(const QString& number, double value) const {
    for (const Json& row : _preview_rows) {
        if (number_key(values::get(row, "number")) != number) continue;
        const double full = row_value(row, row.contains("original_amount") ? "original_amount" : "amount");
        if (value > full) return full;
        return std::max(0.0, value);
    }
    return 0.0;
}

// Called by a cell on each change of its text. The amount is read, limited and stored; then the
// risks are recalculated and the visible cells and the report follow. Empty or unreadable text
// counts as 0, which removes the amount.
void RiskReportDialog::_on_manual_input(const QString& number) {
    _ReportCell* cell = _cells.value(number);
    if (!cell) return;
    const QString text = cell->input_report->text().trimmed();
    const double parsed = text.isEmpty() ? 0.0 : parse_decimal(text).value_or(0.0);
    const double limited = _clamp_manual_value(number, parsed);
    // The box is rewritten only when the limit changed the amount. A half-typed "12." or "12.50"
    // therefore keeps its form and its cursor, while 350 on a stake of 200 turns into 200. The
    // default of set_manual_value silences the handler, so this does not call itself.
    if (!text.isEmpty() && limited != parsed)
        cell->set_manual_value(limited > 0 ? std::optional<double>(limited) : std::nullopt);
    if (limited > 0)
        _manual_amounts.insert(number, limited);
    else
        _manual_amounts.remove(number);
    if (!_preview_rows.empty()) {
        // All held amounts are passed on each time, not only the one just typed, and the rows are
        // recalculated in place.
        Json manual = Json::object();
        for (auto it = _manual_amounts.cbegin(); it != _manual_amounts.cend(); ++it) manual[values::s(it.key())] = *it;
        risk_logic::recalc_risk_with_manual_reports(_preview_rows, manual,
                                                    risk_logic::RiskFactors{_teuma_odds, _risk_coefficient});
    }
    // The cells are refreshed where they stand. Sorting again here would move the box away while
    // someone types in it, even when the grid is ordered by risk.
    _update_visible_cells();
    _sync_report_from_manual();
}

void RiskReportDialog::_update_visible_cells() {
    if (_preview_rows.empty()) return;
    // Points into _preview_rows, so that array must not be changed before the loop below is done.
    QMap<QString, const Json*> by_number;
    for (const Json& row : _preview_rows) by_number.insert(number_key(values::get(row, "number")), &row);
    for (auto it = _cells.cbegin(); it != _cells.cend(); ++it) {
        _ReportCell* cell = it.value();
        // Asks whether the cell is shown within the dialog, whatever the state of the dialog
        // itself; a cell without a place in the grid is hidden and skipped.
        if (!cell->isVisibleTo(this)) continue;
        const Json* row = by_number.value(it.key(), nullptr);
        if (!row) continue;
        cell->apply_row(*row, _is_calculated, _manual_amounts.value(it.key(), 0.0));
    }
}

void RiskReportDialog::_render_grid() {
    // A sort without rows leaves the grid as it is.
    if (_preview_rows.empty()) return;
    _place_grid();
}

// Rebuilds the layout from the sorted rows: all items are taken out, the cells with a row are
// placed in order, and blank boxes fill the rest of the 49 places. The sort yields a separate
// array, so _preview_rows keeps its order.
void RiskReportDialog::_place_grid() {
    // No rows: every cell goes, the grid shows its empty boxes.
    const Json ordered = risk_logic::sort_risk_items(_preview_rows, _report_sort_field, _report_sort_order);
    // Holds back painting so the emptied grid does not flicker. The guard below turns it on again
    // even if a row throws on the way.
    setUpdatesEnabled(false);
    struct UpdatesBack {
        QWidget* w;
        ~UpdatesBack() { w->setUpdatesEnabled(true); }
    } back{this};

    QList<QWidget*> free_boxes;
    // takeAt() hands over the layout item, which has to be deleted here; the widget it held lives
    // on. Cells are kept in _cells and only hidden, while blank boxes are collected for reuse.
    while (QLayoutItem* item = _grid->takeAt(0)) {
        QWidget* w = item->widget();
        delete item;
        if (!w) continue;
        if (qobject_cast<_ReportCell*>(w)) {
            w->hide();
            continue;
        }
        free_boxes.append(w);
    }
    // Every cell is hidden first, so one whose number is missing from the new rows cannot stay
    // visible outside the layout.
    for (_ReportCell* cell : std::as_const(_cells)) cell->hide();

    // Counts placed cells, not rows, so a row that is skipped leaves no gap. With 7 columns the
    // cell at 9 goes to row 1, column 2.
    int i = 0;
    for (const Json& row : ordered) {
        const QString n = number_key(values::get(row, "number"));
        _ReportCell* cell = _cells.value(n);
        if (!cell) continue;  // no such number on the grid
        cell->show();
        cell->apply_row(row, _is_calculated, _manual_amounts.value(n, 0.0));
        _grid->addWidget(cell, i / _GRID_COLS, i % _GRID_COLS);
        ++i;
    }
    // Starts where the cells ended: 45 placed cells leave the positions 45 to 48 for four blank
    // boxes. Boxes from the last pass are used first.
    for (int pos = i; pos < _GRID_COLS * _GRID_ROWS; ++pos) {
        QWidget* box = nullptr;
        if (!free_boxes.isEmpty()) {
            box = free_boxes.takeFirst();
        } else {
            box = new QWidget(_grid_host);
            box->setFixedHeight(38);
            box->setAttribute(Qt::WA_StyledBackground, true);
            box->setStyleSheet(QStringLiteral("background:#fff;border:1px solid #e9ecef;border-radius:3px;"));
        }
        _grid->addWidget(box, pos / _GRID_COLS, pos % _GRID_COLS);
        box->show();
    }
    // Left over when more cells are shown than last time. They are no longer in the layout, so
    // they are hidden at once and deleted when the event loop gets to them.
    for (QWidget* spare : std::as_const(free_boxes)) {
        spare->hide();
        spare->deleteLater();
    }
    setUpdatesEnabled(true);
    _schedule_sync_grid_metrics();
}

// ---- report text and submission ----

void RiskReportDialog::_sync_report_from_manual() {
    QList<std::pair<QString, double>> entries;
    for (auto it = _manual_amounts.cbegin(); it != _manual_amounts.cend(); ++it)
        if (*it > 0) entries.append({it.key(), *it});
    // Ascending by the number's value (the keys are padded, but be sure).
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.toInt() < b.first.toInt(); });
    // Without an amount the submit panel goes and the items are emptied with it, so nothing from
    // an earlier state can still be sent.
    if (entries.isEmpty()) {
        panel_submit->hide();
        _current_report_items = Json::array();
        if (_is_calculated) summary->setText(QStringLiteral("<p style='color:#6c757d;'>请在号码框中输入上报金额</p>"));
        return;
    }
    // The lottery of the displayed figures comes first; the toggle is asked only when none is
    // recorded.
    const QString lt = _shown_lottery.isEmpty() ? _lottery_type() : _shown_lottery;
    QStringList parts{lt};
    money::NeumaierSum total;
    Json items = Json::array();
    for (const auto& [number, amount] : entries) {
        parts << number + QStringLiteral("各") + money::qformat_g(amount);
        total += amount;
        items.push_back(Json{{"number", values::s(number)}, {"report_amount", amount}});
    }
    text_report->setPlainText(parts.join(QLatin1Char(' ')));
    summary->setText(QStringLiteral("<p><b>手动上报统计：</b></p><ul style='list-style:none;padding:0;margin:0;'><li>"
                                    "上报号码数：") +
                     _badge(QString::number(entries.size()), QStringLiteral("#ffc107")) +
                     QStringLiteral("</li><li>总上报金额：") +
                     _badge(QStringLiteral("¥") + two_decimals(total.value()), QStringLiteral("#dc3545")) +
                     QStringLiteral("</li><li>彩票类型：") + _badge(lt, QStringLiteral("#0dcaf0")) +
                     QStringLiteral("</li><li>特码赔率：") +
                     _badge(money::qformat_g(_teuma_odds), QStringLiteral("#ffc107")) +
                     QStringLiteral("</li><li>特码返水：") +
                     _badge(money::qformat_g(_teuma_rebate) + QStringLiteral("%"), QStringLiteral("#6c757d")) +
                     QStringLiteral("</li></ul>"));
    panel_submit->show();
    _current_report_items = std::move(items);
}

void RiskReportDialog::_copy_report_text() {
    QApplication::clipboard()->setText(text_report->toPlainText());
    app_message::info(this, QStringLiteral("已复制"), QStringLiteral("上报数据已复制到剪贴板"));
}

// Checks that there are items, a lottery and a supplier, asks for confirmation and sends the
// report on a worker. On success the panel closes; on failure it stays as it is, ready for another
// try.
void RiskReportDialog::_submit() {
    // Copies are taken at the start, so the confirmation, the request and the success message all
    // speak of the same report even if the panel changes in between.
    const Json items = _current_report_items;
    // The report goes under the lottery whose figures it was made from.
    const QString lottery = _shown_lottery;
    if (!items.is_array() || items.empty() || lottery.isEmpty()) {
        app_message::warning(this, QStringLiteral("提示"),
                             QStringLiteral("没有上报数据！\n\n请按以下步骤操作：\n1. 选择彩票类型（香港/澳门）\n2. "
                                            "输入风险上限金额，点击「实时计算」\n3. 或者在左侧网格中手动输入各号码的上报金"
                                            "额\n4. 选择上家\n5. 点击「确认上报」"));
        return;
    }
    const QVariant data = combo_supplier->currentData();
    // True for the placeholder and also for a listed supplier that came without an id.
    if (!data.isValid()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请选择上家"));
        combo_supplier->setFocus();
        return;
    }
    const QString supplier_text = combo_supplier->currentText();
    // Taken before the question is asked, so a second click cannot start another submission while
    // the confirmation is open. From here on each way out has to call end(), as the refusal, the
    // success and the failure do.
    if (!_submitting.begin(btn_submit)) return;
    if (!app_message::confirm(this, QStringLiteral("确认上报"),
                              QStringLiteral("确认将") + lottery + QStringLiteral(" ") +
                                  QString::number(items.size()) +
                                  QStringLiteral(" 个号码的风险数据下单到选择的上家吗？"))) {
        _submitting.end();
        return;
    }
    btn_submit->setText(QStringLiteral("上报中…"));
    const long long supplier_id = data.toLongLong();
    // The key belongs to the content of a report. The same supplier, lottery and items sent again
    // after a failure reuse it; if an amount goes from 100 to 120, or the supplier changes, a new
    // key is made and the report counts as another one.
    if (!(_last_attempt && _last_attempt->supplier_id == supplier_id && _last_attempt->lottery == lottery &&
          _last_attempt->items == items))
        _last_attempt = ReportAttempt{QUuid::createUuid().toString(QUuid::WithoutBraces), supplier_id, lottery, items};
    const QString key = _last_attempt->key;
    // The worker gets its own reference to the service, so the service outlives the call whatever
    // becomes of the dialog.
    auto bets = _bets;
    api_worker::run_api_task(
        [bets, supplier_id, lottery, items, key] { return bets->submit_risk_report(supplier_id, lottery, items, key); },
        [this, items, supplier_text](Json) {
            _submitting.end();
            btn_submit->setText(QStringLiteral("确认上报"));
            // The report is booked, so its key is spent. An equal report made later is a new order
            // and needs a key of its own.
            _last_attempt.reset();
            money::NeumaierSum total;
            for (const Json& it : items) total += row_value(it, "report_amount");
            // The panel hides next: the tip goes over the main window.
            app_message::info(app_anchor() ? app_anchor() : this, QStringLiteral("上报成功"),
                              QStringLiteral("下单上家：") + supplier_text + QStringLiteral("\n上报号码数：") +
                                  QString::number(items.size()) + QStringLiteral("\n上报金额：¥") +
                                  two_decimals(total.value()));
            // Hiding runs hideEvent, which clears the amounts and the figures. The message above
            // works from captured copies, and the success callback comes last, when the panel is
            // already reset.
            hide();
            if (_on_success) _on_success();
        },
        [this](std::exception_ptr e) {
            // Only the button and the guard are reset. The amounts, the items and the chosen
            // supplier stay, so the same report can be sent again unchanged.
            _submitting.end();
            btn_submit->setText(QStringLiteral("确认上报"));
            // A direct order to the supplier, read as every direct write: a
            // report that went out without its endpoint's answer may be
            // booked, and that stays on screen until the clerk closes it;
            // the key is kept, so the same report sent again books once.
            const auto shown = task_failure::direct_write_failure(
                e, QStringLiteral("上报失败"), QStringLiteral("上报"), QStringLiteral("订单可能已下到上家"),
                QStringLiteral("请先在「记录」页核对该上家的订单；原样再次上报不会重复下单。"));
            app_message::write_failure(this, shown, QStringLiteral("warning"));
        },
        this);
}
