/*
 * Shows one lottery's numbers in a fixed grid and reports clicks on rows that hold data. The panel
 * keeps its items and the sort state, so a header click can redraw from them without a new load.
 * What the mouse handlers need to know about a row travels in the item data of column 0. Sizes
 * arrive separately through apply_metrics(), and sync_table_geometry() turns them into fixed
 * heights; until the first metrics come, drawing leaves the geometry alone.
 */
#include "ui/tabs/risk/risk_region_panel.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/money.h"
#include "services/risk_logic.h"
#include "services/risk_maps.h"

namespace risk_region {

// An alpha of 26 out of 255 is about 0.1, the same tint the style sheet gives a selected item.
QColor _ROW_SELECT_BG() {
    return QColor(0, 123, 255, 26);
}

// Each arg() call fills the lowest numbered marker still left, in all its places, so the calls
// must keep the order of the markers. At 9 px or less the vertical padding drops from 1 to 0 and
// the horizontal from 3 to 2, which leaves the text more room in low rows.
QString _table_style(int font_px, int header_px) {
    const QString b = risk_maps::TABLE_BORDER;
    const int v = font_px <= 9 ? 0 : 1;
    const int h = font_px <= 9 ? 2 : 3;
    return QStringLiteral(
               "QTableWidget { gridline-color: %1; background: #ffffff; border: 1px solid %1; "
               "font-family: Consolas, 'Courier New', monospace; font-size: %2px; font-weight: 900; outline: none; }"
               "QTableWidget::item { padding: %4px %5px; border: none; }"
               "QTableWidget::item:hover { background-color: rgba(0, 123, 255, 0.08); }"
               "QTableWidget::item:selected { background-color: rgba(0, 123, 255, 0.1); }"
               "QHeaderView::section { background-color: #ffffff; color: #000000; font-weight: 900; "
               "font-family: 'Microsoft YaHei UI', sans-serif; font-size: %3px; padding: %4px %5px; "
               "border: 1px solid %1; }")
        .arg(b)
        .arg(font_px)
        .arg(header_px)
        .arg(v)
        .arg(h);
}

// Leaving out the selectable and editable flags keeps a cell from being selected or typed into,
// whatever modes the table is given later.
Qt::ItemFlags _item_flags() {
    return Qt::ItemIsEnabled;
}

QString amount_cell_text(double amount) {
    return QStringLiteral("¥") + values::q(money::format_fixed(amount, 0));
}

QString risk_cell_text(double risk) {
    if (risk == 0.0) return QStringLiteral("0");
    const QString t = values::q(money::format_fixed(risk, 0));
    return risk > 0 ? QStringLiteral("+") + t : t;
}

}  // namespace risk_region

using namespace risk_region;

void _RiskTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    if (opt.state & QStyle::State_Selected) {
        // The tint goes down first and the selected flag is then cleared; otherwise the base class
        // would paint the palette's highlight over it and swap the cell's own text colour for the
        // highlighted one.
        painter->fillRect(opt.rect, _ROW_SELECT_BG());
        opt.state &= ~QStyle::State_Selected;
    }
    // Without this flag the style draws no focus frame around a cell.
    opt.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, opt, index);
}

// Builds the widgets with provisional fonts and no fixed sizes; apply_metrics() replaces both. The
// callback may be left empty, and the click handler then does nothing.
_RegionPanel::_RegionPanel(const QString& region_, const QString& title, const QString& accent_, QWidget* parent,
                           RowClicked on_row_clicked)
    : QWidget(parent), region(region_), accent(accent_), _on_row_clicked(std::move(on_row_clicked)) {
    _cell_font = QFont(QStringLiteral("Consolas"));
    _cell_font.setPointSize(10);
    _cell_font.setBold(false);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(1);
    auto* head = new QHBoxLayout;
    head->setSpacing(3);
    lbl_flag = new QLabel(title);
    lbl_flag->setStyleSheet(QStringLiteral("font-weight: bold; color: ") + accent +
                            QStringLiteral("; font-size: 10pt;"));
    lbl_total = new QLabel(QStringLiteral("总计: ¥0.00"));
    lbl_total->setStyleSheet(QStringLiteral("background: ") + accent +
                             QStringLiteral("; color: white; padding: 1px 5px; border-radius: 3px; font-weight: bold; "
                                            "font-size: 9px;"));
    head->addWidget(lbl_flag);
    head->addWidget(lbl_total);
    head->addStretch();
    lay->addLayout(head);
    lbl_table_title = new QLabel(QStringLiteral("散码风险数 (单击表头可排序)"));
    lbl_table_title->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: 9px; color: #333; padding: 0; margin: 0;"));
    lay->addWidget(lbl_table_title);

    table = new QTableWidget(_TABLE_ROWS, 4, this);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("号码"), QStringLiteral("金额"), QStringLiteral("风险数"), QStringLiteral("ID")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    // A view does not take ownership of its delegate, so the table is made its parent and deletes
    // it.
    table->setItemDelegate(new _RiskTableDelegate(table));
    table->verticalHeader()->setVisible(false);
    table->setShowGrid(true);
    table->setAlternatingRowColors(false);
    // With both scroll bars off, a row that does not fit can't be reached by a bar, which is why
    // the table's height is computed to hold all rows.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* hh = table->horizontalHeader();
    hh->setStretchLastSection(false);
    hh->setDefaultAlignment(Qt::AlignCenter);
    hh->setSectionsClickable(true);
    hh->setHighlightSections(true);
    connect(hh, &QHeaderView::sectionClicked, this, [this](int c) { _on_header_clicked(c); });
    // cellEntered comes without a pressed button only while mouse tracking is on; the pointer
    // shape over the rows depends on it.
    table->setMouseTracking(true);
    connect(table, &QTableWidget::cellClicked, this, [this](int r, int c) { _on_cell_clicked(r, c); });
    connect(table, &QTableWidget::cellEntered, this, [this](int r, int c) { _on_cell_entered(r, c); });
    lay->addWidget(table, 0);
}

// Every region other than HK yields the second label. The click callback receives this text, not
// the region code.
QString _RegionPanel::_lottery_type_label() const {
    return region == QLatin1String("HK") ? QStringLiteral("香港") : QStringLiteral("澳门");
}

void _RegionPanel::set_items(const values::Json& items, std::optional<double> total) {
    // Anything but an array is replaced by an empty one, so the total and the row preparation
    // always work on an array.
    _items = items.is_array() ? items : values::Json::array();
    // The optional is tested for presence, not for its value: a given total of 0 is shown as 0.00
    // and does not fall back to the sum of the items.
    lbl_total->setText(QStringLiteral("总计: ¥") +
                       values::q(money::format_fixed(total ? *total : risk_logic::region_total(_items), 2)));
    _update_header_labels();
    render();
}

void _RegionPanel::_update_header_labels() {
    QStringList labels{QStringLiteral("号码"), QStringLiteral("下注数"), QStringLiteral("风险数"),
                       QStringLiteral("ID")};
    // An unknown sort field gives an empty label that matches no column, so no arrow appears. With
    // the initial state, risk ascending, the third header gets the up arrow; the ID column never
    // gets one.
    const QString field_label = sort_field == QLatin1String("number")   ? labels[0]
                                : sort_field == QLatin1String("amount") ? labels[1]
                                : sort_field == QLatin1String("risk")   ? labels[2]
                                                                        : QString();
    for (int c = 0; c < 3; ++c)
        if (labels[c] == field_label)
            labels[c] += sort_order == QLatin1String("asc") ? QStringLiteral("↑") : QStringLiteral("↓");
    table->setHorizontalHeaderLabels(labels);
}

// Rebuilds the cells from the kept items under the current sort. The rows are read with at(),
// which supplies no default, so each prepared row must carry number, amount, risk_value, has_data
// and sequence.
void _RegionPanel::render() {
    const values::Json rows = risk_logic::prepare_table_rows(_items, sort_field, sort_order);
    int r = 0;
    for (const auto& row : rows) {
        // The table has a fixed number of rows, so surplus rows are cut off after sorting and the
        // sort decides which ones remain.
        if (r >= _TABLE_ROWS) break;
        const QString number = values::qtext_form(row.at("number"));
        const double amount = values::read_number(row.at("amount"));
        const double risk = values::read_number(row.at("risk_value"));
        const bool has_data = values::truthy(row.at("has_data"));
        auto make = [this](const QString& text, const QColor& color) {
            auto* it = new QTableWidgetItem(text);
            it->setFlags(_item_flags());
            it->setFont(_cell_font);
            it->setForeground(color);
            it->setTextAlignment(Qt::AlignCenter);
            return it;
        };
        auto* num = make(number + risk_maps::get_zodiac(number), risk_maps::wave_qcolor(number));
        num->setTextAlignment(Qt::AlignCenter | Qt::AlignVCenter);
        // _row_meta() reads these two values back on hover and click. They move with the row when
        // the order changes, so no handler has to map a row index to an item.
        num->setData(_ROW_HAS_DATA, has_data);
        num->setData(_ROW_NUMBER, number);
        if (has_data) num->setToolTip(QStringLiteral("点击查看该号码下单记录"));
        // The table owns the items it is given and deletes the one it held at that place, so a
        // redraw needs no clearing first.
        table->setItem(r, 0, num);
        table->setItem(r, 1, make(amount_cell_text(amount), risk_maps::amount_qcolor(number, amount)));
        table->setItem(r, 2, make(risk_cell_text(risk), risk_maps::risk_qcolor(risk)));
        // The fallback rank is the display position counted from 1, as r starts at 0.
        table->setItem(r, 3,
                       make(QString::number(values::int_or(row.at("sequence"), r + 1)), risk_maps::SEQUENCE_COLOR));
        ++r;
    }
    if (_metrics) sync_table_geometry();
}

// Stores the sizes and applies fonts and widths, but leaves the overall height to
// sync_table_geometry(). The metrics must be filled in, since a font needs a point size above
// zero. Items already in the table keep the font render() copied into them; the new one goes into
// items made afterwards.
void _RegionPanel::apply_metrics(const _TableMetrics& m) {
    _metrics = m;
    const double scale = m.row_height / 17.0;
    // A row height of 17 is the reference and gives 9 pt. At 20 the result of about 10.6 is cut to
    // 10, and at 10 the result of about 5.3 is raised to 8.
    const double title_pt = std::max(8.0, std::min(10.0, 9.0 * scale));
    lbl_flag->setStyleSheet(QStringLiteral("font-weight: bold; color: ") + accent + QStringLiteral("; font-size: ") +
                            values::q(values::float_text(title_pt)) + QStringLiteral("pt;"));
    lbl_total->setStyleSheet(QStringLiteral("background: ") + accent +
                             QStringLiteral("; color: white; padding: 1px 5px; border-radius: 3px; font-weight: bold; "
                                            "font-size: ") +
                             QString::number(std::max(8, m.font_px)) + QStringLiteral("px;"));
    lbl_table_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: ") +
                                   QString::number(std::max(8, m.header_font_px)) +
                                   QStringLiteral("px; color: #333; padding: 0; margin: 0;"));
    table->setStyleSheet(_table_style(m.font_px, m.header_font_px));
    // The style sheets take the size as pixels; the cell font as points.
    _cell_font = QFont(QStringLiteral("Consolas"));
    _cell_font.setPointSize(m.font_px);
    _cell_font.setBold(true);
    table->setFont(_cell_font);
    auto* vh = table->verticalHeader();
    // The minimum is set before the heights, because the header's own font-based minimum could
    // otherwise keep low rows taller than asked.
    vh->setMinimumSectionSize(m.row_height);
    vh->setDefaultSectionSize(m.row_height);
    for (int r = 0; r < _TABLE_ROWS; ++r) table->setRowHeight(r, m.row_height);
    auto* hh = table->horizontalHeader();
    int sum = 0;
    for (int c = 0; c < 4; ++c) {
        hh->setSectionResizeMode(c, QHeaderView::Fixed);
        table->setColumnWidth(c, m.col_widths[c]);
        sum += m.col_widths[c];
    }
    // Columns are fixed, so the table is exactly as wide as their sum, the frame on both sides and
    // 2 px more: widths of 72, 64, 96 and 46 with a frame of 1 make 278 + 2 + 2 = 282.
    table->setFixedWidth(sum + 2 * table->frameWidth() + 2);
}

// Works from the metrics alone, so it also holds before the table is shown. With a header font of
// 10, rows of 17 and a frame of 1 the sum is 18 + 833 + 51 + 2 + 2 = 906.
int _RegionPanel::_table_content_height(const _TableMetrics& m) const {
    const int header = std::max(16, m.header_font_px + 8);
    const int body = _TABLE_ROWS * m.row_height;
    const int grid = table->showGrid() ? _TABLE_ROWS + 2 : 0;
    return header + body + grid + 2 * table->frameWidth() + 2;
}

// Covers what stands above the table. Three entries are stacked in the layout, hence two gaps of
// spacing.
int _RegionPanel::_panel_chrome_height() const {
    if (!layout()) return 2;
    return lbl_flag->sizeHint().height() + lbl_table_title->sizeHint().height() + 2 * layout()->spacing();
}

// Fixes the height of the table and then of the panel around it, and returns the panel's height. A
// result of 0 means that no metrics have been applied yet and nothing was changed.
int _RegionPanel::sync_table_geometry() {
    if (!_metrics) return 0;
    for (int r = 0; r < _TABLE_ROWS; ++r) table->setRowHeight(r, _metrics->row_height);
    int h = _table_content_height(*_metrics);
    // Real positions are used only once the table is visible, as the layout may not be settled
    // before. The larger of estimate and measurement wins, so the last row is not cut off when the
    // header turns out taller than estimated.
    if (table->isVisible() && table->rowCount() > 0) {
        const int last = table->rowCount() - 1;
        const int need =
            table->horizontalHeader()->height() + table->rowViewportPosition(last) + table->rowHeight(last) + 4;
        h = std::max(h, need);
    }
    table->setFixedHeight(h);
    const int panel_h = _panel_chrome_height() + h;
    setFixedHeight(panel_h);
    return panel_h;
}

// A click on the active column flips its direction; another column starts ascending for the number
// and descending for amount and risk. From risk ascending, a click on risk gives risk descending,
// and one on amount then gives amount descending. The ID column resets to number ascending on
// every click, and testing for it first also keeps the array index in range.
void _RegionPanel::_on_header_clicked(int column) {
    static const QString fields[3] = {QStringLiteral("number"), QStringLiteral("amount"), QStringLiteral("risk")};
    if (column < 0 || column > 2) {
        sort_field = QStringLiteral("number");
        sort_order = QStringLiteral("asc");
    } else if (fields[column] == sort_field) {
        sort_order = sort_order == QLatin1String("asc") ? QStringLiteral("desc") : QStringLiteral("asc");
    } else {
        sort_field = fields[column];
        sort_order = column == 0 ? QStringLiteral("asc") : QStringLiteral("desc");
    }
    _update_header_labels();
    render();
}

// Reads column 0 whichever column the mouse is over. Before the first render() there is no item,
// and the row counts as one without data.
std::pair<bool, QString> _RegionPanel::_row_meta(int row) const {
    const QTableWidgetItem* it = table->item(row, 0);
    if (!it) return {false, QString()};
    return {it->data(_ROW_HAS_DATA).toBool(), it->data(_ROW_NUMBER).toString()};
}

void _RegionPanel::_on_cell_entered(int row, int) {
    table->setCursor(_row_meta(row).first ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void _RegionPanel::_on_cell_clicked(int row, int) {
    const auto [has_data, number] = _row_meta(row);
    // The callback is tested because calling an empty std::function throws.
    if (has_data && !number.isEmpty() && _on_row_clicked) _on_row_clicked(number, _lottery_type_label());
}
