// The shared look and behaviour of every order list and bet-detail table:
// row height, colours, buyer and supplier marks, the row painter with its
// odds editor, action cells, row hover, edit-row hints, the copy menu of the
// bet data and the odds carried over a re-parse.
//
// A screen builds its QTableWidget, gives it its columns and then calls one
// set-up function; everything else rides on the table (its items, item data
// and two per-table values, see "Per-table values") and ends with it.
//
//   order list:  setup_order_table_widget(table, {.content_col = 3,
//                    .fixed_cols = {{0, 32}, {2, lottery_type_column_width()}},
//                    .stretch_cols = {3}, .lottery_col = 2});
//                new TableRowHoverController(table, 6);   // child of the table
//                new EditRowHintController(table, 6);     // child of the table
//   detail:      auto* hover = setup_bet_detail_table(table, /*odds_editable=*/true);
//                fill_bet_detail_rows(table, details); hover->set_hover_row(-1);
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QVariant>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class QAction;
class QFontMetrics;
class QLabel;
class QLineEdit;
class QMenu;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class TableRowHoverController;

namespace order_table {

using Json = nlohmann::ordered_json;

// ---- sizes ----------------------------------------------------------------

inline constexpr int RECENT_ROW_HEIGHT = 30;
inline constexpr QSize TABLE_ACTION_BTN_SIZE{28, 24};
inline constexpr int TABLE_ACTION_BTN_SPACING = 2;

// ---- colours ("#rrggbb", usable in style sheets and HTML as they are) -------

inline const QString ROW_HOVER_BG = QStringLiteral("#eff6ff");
inline const QString ROW_SELECT_BG = QStringLiteral("#dbeafe");
inline const QString ROW_SELECT_INACTIVE_BG = QStringLiteral("#e5e7eb");
inline const QString ROW_TEXT_COLOR = QStringLiteral("#111827");
inline const QString BUYER_MARK_COLOR = QStringLiteral("#2563eb");
inline const QString SUPPLIER_MARK_COLOR = QStringLiteral("#d97706");

// ---- item roles -----------------------------------------------------------

// Detail line id (int) on the odds item of a bet-detail row.
inline constexpr int DETAIL_ID_ROLE = Qt::UserRole + 21;
// The whole text on a detail item whose cell shows it cut (lottery, bet type,
// bet data): what the odds carried over a re-parse and the copy menu read.
inline constexpr int WHOLE_TEXT_ROLE = Qt::UserRole + 22;
// "buyer" or "supplier" on a customer-name item: the painter draws the mark.
inline constexpr int CUSTOMER_TYPE_ROLE = Qt::UserRole + 8;

// ---- bet-detail columns ---------------------------------------------------

inline const QStringList BET_DETAIL_COLUMNS = {
    QStringLiteral("彩票类型"), QStringLiteral("下单类型"), QStringLiteral("下单数据"), QStringLiteral("单注金额"),
    QStringLiteral("注数"),     QStringLiteral("小计"),     QStringLiteral("赔率")};
inline constexpr int BET_DATA_COLUMN = 2;
inline constexpr int ODDS_COLUMN = 6;

// ---- texts and timing -----------------------------------------------------

inline const QString LOTTERY_TYPE_SAMPLE = QStringLiteral("香港澳门");
inline const QString EDIT_ROW_HINT = QStringLiteral("双击编辑");
inline const QString _COPY_HINT_TEXT = QStringLiteral("右键复制");
inline constexpr int _COPY_HINT_DELAY_MS = 450;

// The style sheet of every order table (no selection or hover colours: the
// row painter paints those).
extern const QString RECENT_TABLE_STYLE;

// Tooltip of editable odds cells, and of the odds header.
inline const QString ODDS_CELL_TOOLTIP = QStringLiteral("回车或离开输入框后自动保存。留空按客户赔率");
inline const QString ODDS_HEADER_TOOLTIP = QStringLiteral("单击填写。回车或离开输入框后自动保存。留空按客户赔率");

// ---- per-table values -----------------------------------------------------
// All three ride on the table as dynamic properties ("_hover_row",
// "_odds_commit", "odds_editable"), so the painter, the controllers and the
// screens see the same values; a table without one reads as -1 / none / false.

// The hovered row; -1 for none and for a table that never had one.
int table_hover_row(const QTableWidget* table);
// Stores the value only. Screens call TableRowHoverController::set_hover_row,
// which also restyles action cells and repaints.
void _set_table_hover_row(QTableWidget* table, int row);

// Called with the odds editor when an odds edit finishes (the bet edit dialog).
using OddsCommit = std::function<void(QLineEdit*)>;
// An empty function removes the callback. With an `owner` (the dialog whose
// handler it is, a class with Q_OBJECT) the callback is dropped once the
// owner's destruction has begun: destroying a dialog with an open editor
// ends that edit, and the handler must not run on a half-destroyed dialog.
void set_odds_commit(QTableWidget* table, OddsCommit commit, const QObject* owner = nullptr);
// The callback, or an empty function when there is none or its owner is going.
OddsCommit table_odds_commit(const QTableWidget* table);

struct _OddsCommitEntry {
    OddsCommit commit{};
    QPointer<QObject> owner{};
    const QMetaObject* owner_type = nullptr;  // the owner's class when it was set
};

// ---- order lists ----------------------------------------------------------

struct OrderTableSetup {
    // The column painted as one elided line (the bet text); -1 for none.
    int content_col = -1;
    // (column, width in pixels), applied in this order with the mode Fixed.
    std::vector<std::pair<int, int>> fixed_cols{};
    // Columns with the mode Stretch (applied after fixed_cols).
    std::vector<int> stretch_cols{};
    // The column painted as centred lottery text.
    std::optional<int> lottery_col{};
};

// Call after the table has its columns. Installs a new RecentTableDelegate
// (replacing an earlier one) and no controller.
void setup_order_table_widget(QTableWidget* table, const OrderTableSetup& setup);

// 8 + n x 28 + (n - 1) x 2 + 4: 40, 70, 100 for 1, 2, 3 buttons.
int action_column_width(int button_count = 2);
// Advance of LOTTERY_TYPE_SAMPLE in the application font + 16; 72 before the
// application object exists.
int lottery_type_column_width();

// ("[上]", SUPPLIER_MARK_COLOR) for exactly "supplier", else ("[买]", BUYER_MARK_COLOR).
std::pair<QString, QString> customer_side_mark(const QString& customer_type);
// ("[上家]", ...) / ("[买家]", ...) for titles.
std::pair<QString, QString> customer_side_label(const QString& customer_type);
// Tags a name item with exactly "buyer" or "supplier"; anything else leaves it alone.
void mark_customer_name_item(QTableWidgetItem* item, const QString& customer_type);

// Time of day "HH:MM:SS" of an order's timestamp (see the .cpp for the layouts).
QString format_bet_time(const Json& ts);

// ---- action cells ---------------------------------------------------------

struct TableAction {
    QString text{};
    QString color{};               // "#rrggbb"
    std::function<void()> slot{};  // called without arguments on a click
};

// A parentless row of 28 x 24 buttons, centred; setCellWidget makes the table its owner.
QWidget* create_table_action_cell(const std::vector<TableAction>& actions);
// 改 / 详 / ×, bound to the id and text given here.
QWidget* create_bet_action_cell(long long bet_id, const QString& raw_content,
                                std::function<void(long long, const QString&)> on_edit,
                                std::function<void(long long)> on_detail, std::function<void(long long)> on_undo);
// 改 / × of the records tab.
QWidget* create_bet_records_action_cell(long long bet_id, const QString& raw_content,
                                        std::function<void(long long, const QString&)> on_edit,
                                        std::function<void(long long)> on_undo);

// ---- edit-row hints -------------------------------------------------------

// Tooltip "双击编辑", plus a line feed and the trimmed detail when it is not blank.
void apply_edit_row_hint(QTableWidgetItem* item, const QString& detail = {});

// Places a hint window 14 px right of and 18 px below the global point p,
// flipped to the other side near the right or bottom edge of the screen's
// available area and never left of or above it. Uses the hint's current size.
void _place_hint(QWidget* hint, const QPoint& p);

// ---- bet-detail tables ----------------------------------------------------

// (lottery, bet type, bet data, stake with two decimals)
using DetailMatchKey = std::array<QString, 4>;
// (key, odds text) in table row order.
using CarriedOdds = std::vector<std::pair<DetailMatchKey, QString>>;

// A bet-detail row as the table shows it, made from one record on any
// thread (the worker that read the reply): the whole texts of the first
// three columns, the others as their cells show them.
struct DetailRowView {
    QString lottery, bet_type, bet_data;
    QString amount, count, total, odds;
    long long id = 0;  // 0: none
};
// The row fill_bet_detail_rows makes of a BetDetailRow record.
DetailRowView detail_row_view(const Json& record);
// The row fill_parsed_preview_rows makes of a ParsedBetLine record with `odds`.
DetailRowView parsed_row_view(const Json& line, const QString& odds);
// The key snapshot_detail_odds reads from that row once it stands in a table.
DetailMatchKey detail_row_key(const DetailRowView& row);
// The odds fill_parsed_preview_rows puts on each of the parsed lines: the
// carried ones by match key, first in first out ("" for none).
std::vector<QString> carry_odds(const Json& parsed, const CarriedOdds& carried_odds);
// The sum of the parsed lines' totals, as fill_parsed_preview_rows returns it.
double parsed_total(const Json& parsed);
// Fills the table with those rows; a text longer than its cell shows is cut
// to reply_bounds::CELL_CHARS with its whole in the plain tool tip and
// WHOLE_TEXT_ROLE.
void fill_detail_rows(QTableWidget* table, const std::vector<DetailRowView>& rows);
// The whole text of a detail item (its WHOLE_TEXT_ROLE, else its text).
QString whole_text(const QTableWidgetItem* item);

// Seven columns, read-only or with an editable odds column; attaches the row
// hover controller (returned; call its set_hover_row(-1) after each fill) and
// the right-click copy of the bet data.
TableRowHoverController* setup_bet_detail_table(QTableWidget* table, bool odds_editable = false);
// One row per stored line (BetDetailRow records); odds items carry the line's id.
void fill_bet_detail_rows(QTableWidget* table, const Json& details);
// One centred read-only row across all detail columns that says `message`.
void show_detail_message(QTableWidget* table, const QString& message);
// One row per parsed line (ParsedBetLine records) with the carried odds put
// back by match key, first in first out; returns the sum of the totals.
double fill_parsed_preview_rows(QTableWidget* table, const Json& parsed, const CarriedOdds& carried_odds = {});
// The odds typed so far, keyed for fill_parsed_preview_rows; commits an open editor first.
CarriedOdds snapshot_detail_odds(QTableWidget* table);
// Ends an open cell editor inside the table, so its text is in the cell.
void commit_table_edit(QTableWidget* table);
// "" for none, blank, no number, not finite or <= 0; whole numbers as
// integers; else two decimals without trailing zeros (1.5, 47.5).
QString format_detail_odds(const Json& value);

void _begin_odds_edit(QTableWidget* table, int row, int column);
QTableWidgetItem* _lock_item(QTableWidgetItem* item);
QTableWidgetItem* _money_item(const QString& text, Qt::Alignment alignment);
DetailMatchKey _detail_match_key(const Json& lottery, const Json& bet_type, const Json& bet_data, const Json& amount);
double _money_amount_from_item(const QTableWidgetItem* item);
// The amount of a money cell's text ("¥ 1,234.50"), 0 for none.
double _money_amount_from_text(QString text);

}  // namespace order_table

Q_DECLARE_METATYPE(order_table::_OddsCommitEntry)

// ---- the row painter ------------------------------------------------------

// Item delegate of every order table: one background across the row for
// hover and selection, customer names with their side mark, the content
// column as one elided line, the lottery column centred, and the odds editor.
class RecentTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Parent: `parent` when given, else the table.
    RecentTableDelegate(QTableWidget* table, int content_col = 3, std::optional<int> lottery_col = std::nullopt,
                        QWidget* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // Every kind of line break (LF, CR, CR LF, VT, FF, U+001C-U+001E, U+0085,
    // U+2028, U+2029) becomes one space; a break at the very end is dropped.
    static QString _single_line(const QString& text);
    // What the lottery column draws of `text` in a cell `width` pixels wide,
    // and how: centred when it fits, else its start cut with "…", from the left.
    static std::pair<QString, Qt::Alignment> _lottery_text(const QFontMetrics& fm, const QString& text, int width);
    int _hover_row() const;
    bool _paint_row_background(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void _paint_customer_name(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void _paint_content(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void _paint_lottery_type(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void _notify_odds_done(QLineEdit* editor) const;

    QPointer<QTableWidget> _table;
    const int _content_col;
    const std::optional<int> _lottery_col;
    const Qt::TextElideMode _elide = Qt::ElideRight;
};

// ---- row hover ------------------------------------------------------------

// Follows the mouse over the table's viewport: the hovered row goes into the
// table's hover row, the action cell of that row gets the hover tint, and the
// pointer is an I-beam over the odds column of an odds-editable table. A
// child of the table; never consumes an event.
class TableRowHoverController : public QObject {
    Q_OBJECT
public:
    explicit TableRowHoverController(QTableWidget* table, std::optional<int> action_col = std::nullopt);

    // -1 clears. Screens call it with -1 after refilling their rows.
    void set_hover_row(int row);

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool _alive(const QObject* object = nullptr) const;
    void _detach();

    QPointer<QTableWidget> _table;
    std::optional<int> _action_col;
    int _row = -1;
    QPointer<QWidget> _viewport;
};

// ---- edit-row hints -------------------------------------------------------

// Shows a cell's tooltip (or "双击编辑") in a hint window of its own after
// the mouse has rested 450 ms on a cell outside the action column: the
// system tooltip does not appear in frameless tool windows. Relies on the
// mouse tracking of a TableRowHoverController on the same table.
class EditRowHintController : public QObject {
    Q_OBJECT
public:
    EditRowHintController(QTableWidget* table, int action_col);
    ~EditRowHintController() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    bool _needs_custom() const;
    void _on_mouse_move(QMouseEvent* event);
    std::optional<QString> _text_at(const QPoint& local) const;
    void _cancel();
    bool _visible() const;
    void _hide();
    QLabel* _ensure_hint();
    void _show_hint();

    QPointer<QTableWidget> _table;
    int _action_col;
    int _row = -1;
    QPoint _pending_pos;
    QPointer<QLabel> _hint;
    QPointer<QWidget> _hint_panel;
    QTimer* _dwell = nullptr;
};

// ---- copy menu of the bet data --------------------------------------------

// Right click on a bet-data cell of a detail table: a one-entry menu "复制"
// that copies the cell's full text; resting on such a cell shows "右键复制".
class _BetDataCopyController : public QObject {
    Q_OBJECT
public:
    explicit _BetDataCopyController(QTableWidget* table);
    ~_BetDataCopyController() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Runs the menu at a global point and answers the chosen action (null
    // for none). Tests set one instead of a modal QMenu::exec; empty removes.
    using MenuExecHook = std::function<QAction*(QMenu*, const QPoint&)>;
    static void set_menu_exec_hook_for_tests(MenuExecHook hook);

    std::pair<QPoint, QPoint> _positions(QObject* watched, QEvent* event) const;
    std::optional<QString> _bet_text_at(const QPoint& local) const;
    void _on_mouse_move(QObject* watched, QEvent* event);
    void _cancel_hint();
    bool _hint_visible() const;
    void _hide_hint();
    QLabel* _ensure_hint();
    void _show_hint();
    void _schedule(QObject* watched, QEvent* event);
    void _popup(const QString& text, const QPoint& global_pos);

    QPointer<QTableWidget> _table;
    int _seq = 0;
    int _hover_row = -1;
    QPoint _pending_pos;
    QPointer<QLabel> _hint;
    QPointer<QWidget> _hint_panel;
    QTimer* _dwell = nullptr;
};
