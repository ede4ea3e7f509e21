#pragma once
// Row heights of a configuration table after its keyword column changed
// width. Each row's grey words are laid out again at the new width; a table
// of a thousand rows done in one go holds the window for a frame and more on
// every step of a drag. The rows in view (and a few around them) are
// measured at once, the others a bounded slice a turn, and rows scrolled to
// before the pass reaches them are measured as they come into view.

#include <QObject>
#include <set>

class QTableWidget;

namespace system_config_tab {

class _RowHeightRefit : public QObject {
    Q_OBJECT
public:
    // Time one later turn spends on rows out of view.
    static constexpr int _TURN_BUDGET_MS = 6;
    // Rows measured at once beyond each edge of the viewport.
    static constexpr int _ROWS_BEYOND_VIEW = 2;

    // Measures the rows of `table` in view now and (re)starts the pass over
    // all of them; a pass already running starts again at the first row.
    static void start(QTableWidget* table, const std::set<int>& chip_columns);
    // Rows the running pass has still to measure; 0 once it ended.
    static int pending(const QTableWidget* table);

private:
    explicit _RowHeightRefit(QTableWidget* table);
    static _RowHeightRefit* of(const QTableWidget* table);
    void _measure_view();
    void _measure_row(int row);
    void _schedule();
    void _step();

    QTableWidget* _table;
    std::set<int> _columns;
    int _next = 0;  // the next row the pass measures
    bool _running = false;
    bool _scheduled = false;
};

}  // namespace system_config_tab
