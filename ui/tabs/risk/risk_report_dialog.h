// The floating panel "风险上报": the 49 special numbers of one lottery with
// their amounts and risk, a risk ceiling that works out how much of each
// number to pass on, amounts typed per number, the copyable report text
// and the report placed as a special-number order of a chosen supplier.
// The risk monitor creates one and reopens it with show_and_load.
#pragma once

#include <QMap>
#include <array>
#include <cstddef>
#include <vector>
#include <QPointer>
#include <QString>
#include <functional>
#include <unordered_map>
#include <memory>
#include <optional>
#include <utility>

#include "app/values.h"
#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"
#include "ui/rules/request_once.h"
#include "ui/tabs/risk/risk_report_cell.h"

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTextEdit;
class QTimer;
namespace bet_service {
class BetService;
}
namespace customer_service {
class CustomerService;
}

namespace risk_report {

inline constexpr int _GRID_COLS = 7;
inline constexpr int _GRID_ROWS = 7;
inline constexpr int _DEFAULT_WIDTH = 1080;
inline constexpr int _DEFAULT_HEIGHT = 640;
extern const QString _GUIDE_HTML;

// What a fetch of one lottery brings back to the GUI thread.
struct RegionData {
    QString lottery;
    values::Json rows = values::Json::array();  // normalised RiskRows, one per number of the grid
    // Rows of the reply the grid cannot show (a number listed again, or none of 01-49).
    std::size_t rows_left_out = 0;
    double teuma_odds = 47.5;
    double teuma_rebate = 3.0;
    double risk_coefficient = 0.97;
};

// A fetch and, for a calculation, its preview.
struct CalcResult {
    RegionData data;
    values::Json preview;
};

// Keeps the first row of each number of the grid (01-49), in the reply's
// order; returns how many rows went. Run on the worker that read them: a
// reply of any length leaves at most 49 rows for the GUI thread.
std::size_t _keep_grid_rows(values::Json& rows);

// One entry of the supplier picker: its name cut to what the box shows, the
// whole name in `tip` (a plain tool tip). No id: listed, never sent.
struct SupplierChoice {
    std::optional<long long> id;
    QString name;
    QString tip;
};
// How many entries the picker offers of its list or of a search. More than
// a list shows: a box of a thousand entries (uniform sizes, no measuring of
// each) fills in a few ms; the search reaches every supplier.
inline constexpr std::size_t SUPPLIERS_OFFERED = 1000;
// Every supplier of the list read, made on the worker that read it: the
// entries, the whole names as a search compares them, and where each id is
// first listed. Never changed once made.
struct SupplierList {
    std::vector<SupplierChoice> choices;
    std::vector<QString> keys;
    std::unordered_map<long long, std::size_t> positions;
};
using SupplierListPtr = std::shared_ptr<const SupplierList>;
// The picker's entries for a search of a list: the places in the list of the
// first SUPPLIERS_OFFERED suppliers whose name holds the query (all of them
// for a blank one), and how many more match.
struct SupplierChoices {
    SupplierListPtr list;
    QString query;
    std::vector<std::size_t> shown;
    std::size_t rest = 0;
};
// A name or a query as a search compares it: trimmed, case folded.
QString _supplier_key(const QString& name);
SupplierListPtr _supplier_list(const values::Json& suppliers);
// Any thread: run on a worker for a list of any length.
SupplierChoices _search_suppliers(SupplierListPtr list, const QString& query);
// The list read and its first entries, no search.
SupplierChoices _supplier_choices(const values::Json& suppliers);

}  // namespace risk_report

class RiskReportDialog : public FloatingPanel {
    Q_OBJECT
public:
    using Scope = std::pair<std::optional<long long>, bool>;
    using ScopeFn = std::function<Scope()>;
    using DoneFn = std::function<void()>;

    RiskReportDialog(QWidget* parent, std::shared_ptr<bet_service::BetService> bets,
                     std::shared_ptr<customer_service::CustomerService> customers, ScopeFn get_scope,
                     DoneFn on_success = {});

    // ---- construction and sizing ----
    void _schedule_sync_grid_metrics();
    void _sync_grid_metrics();
    QString _lottery_type() const;

    // ---- lottery, suppliers, current risk ----
    void show_and_load();
    void _on_suppliers_loaded(const risk_report::SupplierChoices& suppliers);
    // The search of the suppliers ("搜索姓名"): runs on a worker over the
    // whole list; the picker shows the first matches.
    void _on_supplier_search_changed();
    // Fills the picker with `choices`; the supplier chosen stays chosen,
    // after the entries when it is not among them.
    void _show_supplier_choices(const risk_report::SupplierChoices& choices);
    // Enter in the search: the first entry, once the search has answered.
    void _take_first_supplier();
    void _on_suppliers_failed(std::exception_ptr e);
    void _update_lottery_toggle_style();
    void _set_loading(bool loading, const QString& text = QStringLiteral("正在计算风险数据…"));
    bool _has_manual_amounts() const;
    void _clear_manual_amounts();
    void _on_lottery_changed();
    void _on_limit_changed(const QString& text);
    // Runs on a worker thread: only the arguments, no field of the panel.
    static risk_report::RegionData _fetch_region_data(bet_service::BetService* bets, const Scope& scope,
                                                      const QString& lottery);
    void _load_current_risk();
    // `lottery`: the one the rows belong to (empty: the one chosen).
    void _display_current_risk_status(const values::Json& items, const QString& lottery = {});
    // Empties the grid, the amounts, the report and the title: what belonged to the lottery left.
    void _forget_shown_lottery();

    // ---- ceiling calculation ----
    void _calculate();
    void _display_calculation_result(const values::Json& result, double risk_limit, const QString& lottery = {});
    void _apply_manual_to_inputs();

    // ---- typed amounts, sorting, grid ----
    void _toggle_sort(const QString& field);
    void _update_sort_buttons();
    double _clamp_manual_value(const QString& number, double value) const;
    void _on_manual_input(const QString& number);
    void _update_visible_cells();
    void _render_grid();
    // Places the cells of `_preview_rows`, none when it is empty.
    void _place_grid();

    // ---- report text and submission ----
    void _sync_report_from_manual();
    void _copy_report_text();
    void _submit();

    // Shared with the tasks it starts: a worker keeps the service alive past a re-login.
    std::shared_ptr<bet_service::BetService> _bets;
    std::shared_ptr<customer_service::CustomerService> _customers;
    ScopeFn _get_scope;
    DoneFn _on_success;
    double _teuma_odds = 47.5;
    double _teuma_rebate = 3.0;
    double _risk_coefficient = 0.97;
    values::Json _preview_rows = values::Json::array();
    QString _report_sort_field = QStringLiteral("risk");
    QString _report_sort_order = QStringLiteral("asc");
    bool _is_calculated = false;
    // Number text -> amount to pass on (always above 0).
    QMap<QString, double> _manual_amounts;
    QMap<QString, _ReportCell*> _cells;
    values::Json _current_report_items = values::Json::array();
    bool _loading = false;
    // The lottery whose figures are on show: the report text, the held amounts
    // and the submission all belong to it (empty while nothing is shown).
    QString _shown_lottery;
    // One load of the current risk or of a calculation (with a ceiling): the newest wins.
    struct RiskLoad {
        Scope scope;
        QString lottery;
        std::optional<double> limit;
        bool operator==(const RiskLoad&) const = default;
    };
    load_queue::LoadQueue<RiskLoad, risk_report::CalcResult> _risk_loads;
    // The suppliers of the picker (no parameters: the tenant's whole list).
    load_queue::LoadQueue<int, risk_report::SupplierChoices> _supplier_loads;
    // The list read last, and the searches of it.
    risk_report::SupplierListPtr _suppliers;
    struct SupplierSearch {
        risk_report::SupplierListPtr list;
        QString query;
        bool operator==(const SupplierSearch&) const = default;
    };
    load_queue::LoadQueue<SupplierSearch, risk_report::SupplierChoices> _supplier_searches;
    // The supplier chosen in the picker (by its id), kept across searches.
    std::optional<long long> _chosen_supplier;
    // Enter was pressed before the search answered: its first entry is taken then.
    bool _take_first_when_searched = false;
    std::optional<std::array<int, 6>> _grid_metrics_key;
    QTimer* _grid_metrics_timer = nullptr;

    // A confirmed report keeps its idempotency key with what it sends: the
    // same report sent again after a failure goes under the same key, so a
    // reply lost after the server booked it cannot book it twice.
    struct ReportAttempt {
        QString key;
        long long supplier_id = 0;
        QString lottery;
        values::Json items;
    };
    std::optional<ReportAttempt> _last_attempt;
    // One submission at a time, from its question to its reply.
    RequestOnce _submitting;

    QWidget* _header_wrap = nullptr;
    QPushButton* btn_close = nullptr;
    QButtonGroup* _lottery_group = nullptr;
    QPushButton* _rb_hk = nullptr;
    QPushButton* _rb_mo = nullptr;
    QLineEdit* edit_limit = nullptr;
    QPushButton* btn_calc = nullptr;
    QStackedWidget* _body_stack = nullptr;
    QWidget* _page_loading = nullptr;
    QLabel* _lbl_loading = nullptr;
    QWidget* _page_content = nullptr;
    QLabel* lbl_calc_title = nullptr;
    QPushButton* btn_sort_num = nullptr;
    QPushButton* btn_sort_risk = nullptr;
    QScrollArea* _grid_scroll = nullptr;
    QWidget* _grid_host = nullptr;
    QGridLayout* _grid = nullptr;
    // "另有 N 项未显示" under the grid: rows of the reply it cannot show.
    QLabel* _grid_rest = nullptr;
    QLabel* summary = nullptr;
    QWidget* panel_submit = nullptr;
    QTextEdit* text_report = nullptr;
    QPushButton* btn_copy = nullptr;
    QLineEdit* edit_supplier_search = nullptr;
    QComboBox* combo_supplier = nullptr;
    // "另有 N 项未显示" under the picker when the list or the search had more suppliers.
    QLabel* _supplier_rest = nullptr;
    QPushButton* btn_submit = nullptr;
    QPushButton* btn_footer_close = nullptr;
    // Sizing passes that changed something (read by tests and the benchmark).
    int _grid_metrics_passes = 0;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
