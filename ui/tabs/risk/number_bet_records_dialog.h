// The bets that touch one number of one lottery, for one buyer or for all
// buyers: opened from a row of the risk monitor's tables.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/values.h"
#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"

class QLabel;
class QStackedWidget;
class QTableWidget;
namespace bet_service {
class BetService;
}

// One HTML text in a table cell (already made safe by the caller).
class _HtmlCell : public QWidget {
    Q_OBJECT
public:
    explicit _HtmlCell(const QString& html, QWidget* parent = nullptr);
    QLabel* label = nullptr;
};

class NumberBetRecordsDialog : public FloatingPanel {
    Q_OBJECT
public:
    using StatusFn = std::function<void(const QString&)>;
    NumberBetRecordsDialog(QWidget* parent, std::shared_ptr<bet_service::BetService> bets, StatusFn on_status = {});

    void open_for_number(const QString& number, const QString& lottery_type,
                         std::optional<long long> customer_id = std::nullopt, const QString& customer_name = {},
                         bool show_all = true);
    static QString _title_suffix(bool show_all, std::optional<long long> customer_id, const QString& customer_name);
    void _fill_table(const values::Json& records);
    // On the load's worker: the first rows of "records" (the count of the
    // rest noted), their texts cut to their cells and the data cell's markup
    // made from at most CELL_DATA_CHARS of its text.
    static void _bound_records(values::Json& reply);
    static constexpr int CELL_DATA_CHARS = 1000;
    static constexpr int FILL_ROWS_PER_TURN = 10;
    long long _fill_seq = 0;
    // "另有 N 项未显示" beside the count when the reply held more.
    QLabel* _rest = nullptr;

    // Shared with the tasks it starts: a worker keeps the service alive past a re-login.
    std::shared_ptr<bet_service::BetService> _bets;
    StatusFn _on_status;
    QLabel* _lbl_title = nullptr;
    QStackedWidget* _stack = nullptr;
    QWidget* _page_loading = nullptr;
    QWidget* _page_table = nullptr;
    QWidget* _page_empty = nullptr;
    QLabel* _lbl_loading = nullptr;
    QLabel* _lbl_empty = nullptr;
    QTableWidget* table = nullptr;
    QLabel* _lbl_count = nullptr;
    struct Opening {
        QString number;
        QString lottery_type;
        std::optional<long long> customer_filter;
        QString customer_name;
        bool operator==(const Opening&) const = default;
    };
    void _apply_records(const Opening& o, const values::Json& reply);
    // Only the newest opening's reply or failure is applied.
    load_queue::LoadQueue<Opening, values::Json> _loads;
};
