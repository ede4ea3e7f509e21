#pragma once
// Keyword cell of the configuration tables: the row's default words in grey
// above the tenant's own chips; it keeps its table row as tall as it needs.

#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

class QTableWidget;

namespace system_config_tab {

class _GlobalKeywordsHint;

inline constexpr int _TABLE_CHIP_ROW_HEIGHT = keyword_chip_editor::COMPACT_BOX_HEIGHT + 6;

class _DualKeywordCell : public QWidget {
    Q_OBJECT
public:
    explicit _DualKeywordCell(QWidget* parent = nullptr);

    // The tenant's words go to the editor as they come; the default layer is
    // applied once its chips stand (possibly turns later), then on_ready runs.
    // A later call supersedes a running build: only its on_ready comes.
    void set_keywords(const nlohmann::ordered_json& global_items, const nlohmann::ordered_json& tenant_items,
                      std::function<void()> on_ready = {});
    // The same from lists made off the GUI thread (`_prepare_field` of the
    // row's words, spaces not kept): nothing is converted here.
    void set_prepared(const PreparedField& lists, std::function<void()> on_ready = {});
    KeywordChipEditor* tenant_editor() const { return _tenant_ed; }

    void _sync_table_row_height();
    void _sync_layout_geometry();
    int _measure_width() const;
    // The grey line's width in this cell at a column width.
    int _hint_width(int column_width) const;
    // Its (row, column) in `table`; (-1, -1) when it holds no cell there.
    std::pair<int, int> _cell_index(QTableWidget* table) const;
    // The cell it is about to be put in.
    void _note_cell(int row, int col);

    _GlobalKeywordsHint* _global_hint = nullptr;
    KeywordChipEditor* _tenant_ed = nullptr;
    mutable int _row_hint = -1;
    mutable int _col_hint = -1;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

QTableWidget* _find_parent_table(QWidget* widget);
std::pair<int, int> _table_cell_index(QTableWidget* table, QWidget* cell);
int _dual_keyword_cell_height(_DualKeywordCell* cell, int width);

}  // namespace system_config_tab
