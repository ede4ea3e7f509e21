// One customer's bets of one business day with the server's settlement
// figures (stake, odds and rebate used, win, rebate, net result), read only,
// from "customer_detail.php". The reconciliation tab keeps one and opens it
// per customer. A reply of any size shows its first ROWS_SHOWN bets and how
// many more there are, a reply without bets one row saying so; the worker
// that read it makes every text a row shows, so the GUI thread only creates
// the items. GUI thread only.
#pragma once

#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

class QLabel;
class QPushButton;
class QResizeEvent;
class QTableWidget;
class ReconcileService;

namespace customer_detail_dialog {

using Json = nlohmann::ordered_json;

extern const QStringList _BET_COLS;
inline constexpr std::array<int, 13> _COL_WIDTH_WEIGHTS = {12, 5, 6, 10, 8, 4, 5, 5, 8, 8, 6, 5, 13};
inline constexpr int _DEFAULT_WIDTH = 1080;
inline constexpr int _DEFAULT_HEIGHT = 700;
extern const QString _DETAIL_TABLE_QSS;
// The table's one row for a day without bets.
inline const QString EMPTY_TEXT = QStringLiteral("暂无下单记录");

// A number key of a bet: absent, null, empty, zero and false read as 0, a
// numeric text as its number (a text that is no number as 0 too).
double _number(const Json& bet, const char* key);
// The net result in whole units, an exact half to the even neighbour, "+"
// before a gain.
QString _profit_text(double value);
// Green for a gain, red for a loss, grey for 0 (after the same rounding).
QColor _profit_color(double value);
// "MM-DD HH:MM" of "YYYY-MM-DD HH:MM:SS" or of "MM-DD HH:MM:SS", by
// character position; anything else as it is.
QString _format_bet_time(const Json& raw);
// The width of column `column` for a viewport width: trunc(max(640, w) x
// weight / 95), at least 32.
int _column_width(int viewport_width, int column);
void _apply_column_widths(QTableWidget* table);

// The 13 cell texts of one bet, in column order.
QStringList _cell_texts(const Json& bet);

// Bets shown of one reply: a customer's day (about 500) stays whole, twice
// that still fills in one short turn.
inline constexpr std::size_t ROWS_SHOWN = 1000;

// What one row shows, made on the worker: the cell texts cut to what a cell
// holds, a tool tip with the whole text where one was cut (and always for
// "内容" and "中奖信息"), the colours of "净盈亏" and "状态".
struct RowTexts {
    QStringList cells;
    std::array<QString, 13> tips;
    QColor profit;
    QColor status;
};
struct Prepared {
    std::vector<RowTexts> rows;
    // Bets of the reply past the rows shown.
    std::size_t rest = 0;
};
RowTexts _row_texts(const Json& bet);
// The rows of one reply's `data` (its `bets`), for any thread.
Prepared prepare(const Json& data);

}  // namespace customer_detail_dialog

namespace customer_detail_dialog {
// What one load of the win detail asks for.
struct DetailLoad {
    long long customer_id = 0;
    QString date;
    QString lottery_type;
    bool operator==(const DetailLoad&) const = default;
};
}  // namespace customer_detail_dialog

class CustomerDetailDialog : public FramelessResizeMixin {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using StatusFn = std::function<void(const QString&)>;

    explicit CustomerDetailDialog(std::shared_ptr<ReconcileService> service = nullptr, StatusFn on_status = {},
                                  QWidget* parent = nullptr);

    void open_for_customer(long long customer_id, const QString& customer_name, const QString& query_date,
                           const QString& lottery_type = {});

    void _on_resize_layout_deferred() override;
    void _load();
    void _apply(const Json& data);
    void _show(const customer_detail_dialog::Prepared& prepared);

    std::shared_ptr<ReconcileService> _service;
    StatusFn _on_status;
    long long _customer_id = 0;
    QString _query_date;
    QString _lottery_type;
    load_queue::LoadQueue<customer_detail_dialog::DetailLoad, customer_detail_dialog::Prepared> _loads;
    QWidget* _header_wrap = nullptr;
    QLabel* _lbl_title = nullptr;
    QPushButton* btn_close = nullptr;
    QTableWidget* _table = nullptr;
    // "另有 N 项未显示" under the table.
    QLabel* _rest_note = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
