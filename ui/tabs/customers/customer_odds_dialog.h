// The odds and rebates, per bet type, with which one customer's bets are
// settled, or one such table for several customers at once. Loaded and
// saved in the background through the customer service; shown only once a
// table has arrived. The frame, the decimal input and the number reading of
// its cells are shared with the default odds dialog. GUI thread only.
#pragma once

#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"
#include "ui/rules/request_once.h"

#include <QDoubleSpinBox>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class QBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;
class QWheelEvent;
namespace customer_service {
class CustomerService;
}

// A decimal input changed only by typing and the keyboard: no step
// buttons, and the wheel goes on to the widget beneath (the table scrolls).
class _ManualDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit _ManualDoubleSpinBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

namespace customer_odds_dialog {

using Json = nlohmann::ordered_json;
using StatusFn = std::function<void(const QString&)>;

// The number at `key` of a reply row: `fallback` when the key is absent or
// null (0 is a value); a number as it is, a numeric text parsed. A value
// that is no number reads as `fallback` too.
double _num_value(const Json& row, const std::string& key, double fallback);

// The value cell of the odds tables: two decimals, 0 to 9999.
_ManualDoubleSpinBox* _spin(double value);

// "系统默认赔率" as sent: an integer as its digits, a float in its shortest
// round-trip form keeping ".0", a text as it is; empty when absent or null.
QString _default_odds_text(const Json& row);
// "系统默认返水%": the rebate (default 3) with six significant digits and "%".
QString _default_rebate_text(const Json& row);

// Columns 0 to 4 of a row: the type name and the four spin boxes.
void _fill_value_columns(QTableWidget* table, int row, const Json& odds_row);
// The OddsSetting list of the table (type, odds, rebate, then the specials
// only when above 0), rows without a type item skipped.
Json _collect_value_columns(const QTableWidget* table);

// Rows an odds table shows at most. Each row is four spin boxes built on the
// GUI thread: a reply of thousands would hold the window for seconds. The
// rows beyond are saved as they were read.
inline constexpr int ODDS_ROWS_SHOWN = 100;
// Rows built a turn of the event loop (the rest follow in later turns).
inline constexpr int ODDS_ROWS_PER_TURN = 10;
// A load's rows as the worker splits them: those the table shows, and the
// OddsSetting list of the rest (null when there is no rest).
struct OddsPage {
    Json shown = Json::array();
    std::shared_ptr<const Json> rest;
};
OddsPage _page_of(Json rows);
// The OddsSetting a row's spin boxes would send unchanged (values clamped to
// 0..9999 with two decimals, the specials only above 0).
Json _setting_of_row(const Json& odds_row);
// "另有 N 项未显示，保存时保持原值", or "" with no rest.
QString _rest_text(std::size_t rest);

// The widgets of the frame both odds dialogs share, under the names their
// owners and tests read; the dialogs derive from it.
struct OddsFrame {
    OddsFrame() = default;
    OddsFrame(const OddsFrame&) = delete;
    OddsFrame& operator=(const OddsFrame&) = delete;
    ~OddsFrame();
    QLabel* _lbl_title = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_close = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_save = nullptr;
    QTableWidget* table = nullptr;
    // The count of the rows not shown, under the table; hidden when none.
    QLabel* _lbl_rest = nullptr;
    // The settings of the rows not shown, appended to every save.
    std::shared_ptr<const Json> _rest_settings;
    // One save at a time: "保存" is off until its reply.
    RequestOnce _saving;
    // A save's reply: "保存设置" comes back only once no fill is going in.
    void _end_save() {
        _saving.end();
        btn_save->setEnabled(!_filling);
    }
    void _set_rest(std::shared_ptr<const Json> rest);
    // Rows are still going in: the table is not yet what a save may send,
    // and "保存设置" is off.
    bool _filling = false;
    // Counts the fills: one still adding rows stops when a newer one starts.
    int _fill_gen = 0;
    // Before each batch of rows, with the index of its first row (tests).
    std::function<void(std::size_t next)> _before_batch_for_tests;
    // Empties the table and fills it with `rows`, ODDS_ROWS_PER_TURN a turn,
    // through `add_row`; once all stand, `rest` becomes the rest and `done`
    // runs. The fill stops (and the table stays unsaveable) when `wanted`
    // says no before a batch. With `keep_open_edit` (the rows are the same
    // customer's again), a value cell the user is changing when its row is
    // replaced keeps the typed value, with the focus, in the row of its type
    // wherever that row now stands.
    void _fill_in_turns(Json rows, std::shared_ptr<const Json> rest, std::function<void(const Json&, int)> add_row,
                        std::function<bool()> wanted, std::function<void()> done, bool keep_open_edit = false);
};
// What a save sends: the table's settings, then the rest (joined on the
// save's worker, not on the GUI thread).
Json _with_rest(Json table_settings, const std::shared_ptr<const Json>& rest);
// What a batch save sends for a customer other than the one shown, when the
// table hides rows: the table's settings, then that customer's own values
// (`own_rows`: its rows as read) of every type the table does not show.
Json _with_own_rest(Json table_settings, const Json& own_rows);
// Builds that frame into `frame` on `panel` (margins 10, spacing 8): header
// with `title`, "刷新" running `reload` and "×"; `above_table` when given;
// the table of `columns` (the type column stretched, the others fitted to
// their contents, cells not editable) taking the free height; the footer
// "取消" / "保存设置", the latter running `save`.
void _build_odds_frame(QWidget* panel, QBoxLayout* root, OddsFrame& frame, const QString& title, QWidget* above_table,
                       const QStringList& columns, const std::function<void()>& reload,
                       const std::function<void()>& save);

// "A、B、C、D、E 等7人": the first five names, the count of every record
// given when there are more than five.
QString _batch_names(const Json& customers);

inline const QString TITLE = QStringLiteral("赔率返点设置");
// The header of the odds tables: the floating shell makes every child's
// background transparent, which leaves unstyled header sections black.
extern const QString _ODDS_TABLE_QSS;

// Outcome of a save over several customers.
struct SaveOutcome {
    int saved = 0;
    QStringList failures;  // "ID " + id + ": " + text
    // The first save sent with no answer of its endpoint's own, if any.
    std::exception_ptr unknown;
};

}  // namespace customer_odds_dialog

class CustomerOddsDialog : public FloatingPanel, public customer_odds_dialog::OddsFrame {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    enum Column { COL_TYPE = 0, COL_ODDS, COL_SPECIAL_ODDS, COL_REBATE, COL_SPECIAL_REBATE, COL_DEFAULT_ODDS,
                  COL_DEFAULT_REBATE };

    CustomerOddsDialog(std::shared_ptr<customer_service::CustomerService> service,
                       customer_odds_dialog::StatusFn on_status = {}, QWidget* parent = nullptr);

    void open_single(long long customer_id, const QString& customer_name);
    // Records with `id` and `name`, in display order.
    void open_batch(const Json& customers);

    void _load_and_show();
    void _on_loaded(long long id, customer_odds_dialog::OddsPage& page);
    void _on_load_failed(long long id, std::exception_ptr error);
    // Fills the table in turns (and takes `rest` as the rest); `done` once every row stands.
    // `keep_open_edit`: the rows are the shown customer's again (see _fill_in_turns).
    void _fill_table(const Json& rows, std::shared_ptr<const Json> rest = {}, std::function<void()> done = {},
                     bool keep_open_edit = false);
    Json _collect_settings() const;
    void _save();

    std::shared_ptr<customer_service::CustomerService> _service;
    customer_odds_dialog::StatusFn _on_status;
    long long _customer_id = 0;
    std::vector<long long> _batch_ids;
    QString _mode = QStringLiteral("single");
    // The customer whose rows the table holds (0: none yet).
    long long _shown_customer_id = 0;
    // The table's loads, by customer id (a batch shows its first customer's table).
    load_queue::LoadQueue<long long, customer_odds_dialog::OddsPage> _loads;

signals:
    void saved();

protected:
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _reset_mode();
};
