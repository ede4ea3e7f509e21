// One lottery's table in the risk monitor: the lottery's mark and total, and
// the 49 special numbers with stake, risk and rank, sortable by a header
// click. The panel loads nothing; the window hands it rows and sizes.
#pragma once

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "app/values.h"

class QLabel;
class QTableWidget;

namespace risk_region {

inline constexpr int _TABLE_ROWS = 49;
inline constexpr std::array<int, 4> _COL_WIDTHS_BASE{72, 64, 96, 46};
inline constexpr int _ROW_HEIGHT_MIN = 10;
inline constexpr int _ROW_HEIGHT_MAX = 20;
inline constexpr int _FONT_MIN = 8;
inline constexpr int _FONT_MAX = 11;
inline constexpr int _ROW_HAS_DATA = Qt::UserRole;
inline constexpr int _ROW_NUMBER = Qt::UserRole + 1;
QColor _ROW_SELECT_BG();

// The sizes of one row height (all px).
struct _TableMetrics {
    int row_height = 0;
    int font_px = 0;
    int header_font_px = 0;
    std::array<int, 4> col_widths{};
    int table_height = 0;
    int panel_height = 0;
    int frame_width = 0;
    int frame_height = 0;
};

QString _table_style(int font_px, int header_px);
Qt::ItemFlags _item_flags();

// Texts of the cells: whole units, exact halves to the even neighbour.
QString amount_cell_text(double amount);
QString risk_cell_text(double risk);

}  // namespace risk_region

class _RiskTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class _RegionPanel : public QWidget {
    Q_OBJECT
public:
    using RowClicked = std::function<void(const QString& number, const QString& lottery)>;

    _RegionPanel(const QString& region, const QString& title, const QString& accent, QWidget* parent = nullptr,
                 RowClicked on_row_clicked = {});

    // Rows as risk_logic::normalize_risk_items gives them; `total`: what the
    // lottery's rows add up to when `items` holds only those the table shows.
    void set_items(const values::Json& items, std::optional<double> total = std::nullopt);
    void render();
    void apply_metrics(const risk_region::_TableMetrics& metrics);
    int sync_table_geometry();
    int _table_content_height(const risk_region::_TableMetrics& metrics) const;
    int _panel_chrome_height() const;
    QString _lottery_type_label() const;

    void _on_header_clicked(int column);
    void _on_cell_clicked(int row, int column);
    void _on_cell_entered(int row, int column);
    std::pair<bool, QString> _row_meta(int row) const;
    void _update_header_labels();

    QString region;
    QString accent;
    RowClicked _on_row_clicked;
    QString sort_field = QStringLiteral("risk");
    QString sort_order = QStringLiteral("asc");
    values::Json _items = values::Json::array();
    std::optional<risk_region::_TableMetrics> _metrics;
    QFont _cell_font;
    QLabel* lbl_flag = nullptr;
    QLabel* lbl_total = nullptr;
    QLabel* lbl_table_title = nullptr;
    QTableWidget* table = nullptr;
};
