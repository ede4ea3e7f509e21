#pragma once
// The configuration pages' tables. Qt places every cell widget of a table
// again whenever a row height or a column width changes; with hundreds of
// keyword cells that alone blocks the window. This table places only the
// cell widgets of the rows in view (and the one holding the focus) and
// keeps the others hidden until they are scrolled to.

#include <QList>
#include <QPointer>
#include <QTableWidget>

namespace system_config_tab {

class _KeywordTable : public QTableWidget {
    Q_OBJECT
public:
    // Rows placed beyond each edge of the viewport, so a small scroll
    // finds them standing.
    static constexpr int _ROWS_BEYOND_VIEW = 1;

    _KeywordTable(int rows, int columns, QWidget* parent = nullptr);

    // Cell widgets the last placement put on screen (tests and the bench).
    int _placed_count() const { return static_cast<int>(_placed.size()); }

protected:
    void updateEditorGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void _place_cell_widgets();

    // Shown last time, and widgets put in since: the only ones that may
    // need hiding, so a placement costs the rows in view, not the table.
    QList<QPointer<QWidget>> _placed;
    QList<QPointer<QWidget>> _arrived;
    bool _executing_layout = false;
};

}  // namespace system_config_tab
