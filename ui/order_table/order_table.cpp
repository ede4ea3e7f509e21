/*
 * Sets up the order and bet-detail tables, fills them from JSON records and reads edited odds back
 * out. Records and parsed lines both become DetailRowView values, which fill_detail_rows turns
 * into cells. When a bet is parsed anew, snapshot_detail_odds takes the odds from the old rows,
 * and carry_odds hands them to the new lines through a key of lottery, type, data and amount.
 * State that belongs to one table, such as the hover row, the odds callback and whether odds can
 * be edited, is kept in dynamic properties of the widget. setup_bet_detail_table has to run before
 * rows are filled.
 */
#include "ui/order_table/order_table.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QStringView>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <cmath>
#include <deque>
#include <map>
#include <variant>

#include "app/money.h"
#include "app/values.h"
#include "services/reply_bounds.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/look/styles.h"
#include "ui/widgets/empty_row.h"

namespace order_table {

const QString RECENT_TABLE_STYLE = QStringLiteral(
                                       "\nQTableWidget {\n"
                                       "    gridline-color: #f3f4f6;\n"
                                       "    border: none;\n"
                                       "    outline: none;\n"
                                       "    background: #ffffff;\n"
                                       "}\n"
                                       "QTableWidget::item {\n"
                                       "    padding: 2px 4px;\n"
                                       "    border: none;\n"
                                       "    color: ") +
                                   ROW_TEXT_COLOR +
                                   QStringLiteral(
                                       ";\n"
                                       "}\n"
                                       "QHeaderView::section {\n"
                                       "    background: #f9fafb;\n"
                                       "    color: #374151;\n"
                                       "    border: none;\n"
                                       "    border-bottom: 1px solid #e5e7eb;\n"
                                       "    padding: 4px;\n"
                                       "}\n");

namespace {

// Names of the dynamic properties that hold per-table state, which therefore ends with the widget.
const char* const kHoverRowProperty = "_hover_row";
const char* const kOddsCommitProperty = "_odds_commit";

// A key of a record: missing and null give the fallback.
const Json& field(const Json& rec, const char* key, const Json& fallback) {
    // The result refers either into the record or to the fallback itself, so the fallback must
    // outlive it. The callers here pass static constants for that reason.
    const Json& v = values::get(rec, key);
    return v.is_null() ? fallback : v;
}

// A lasting empty array, so that a reference can be bound to either the given list or this one
// without a copy.
const Json& empty_list() {
    static const Json list = Json::array();
    return list;
}

QString text_of(const Json& v) { return values::qtext_form(v); }

QString two_decimals(double x) { return values::q(money::format_fixed(x, 2)); }

// The first n code points of a text.
QString left_code_points(const QString& s, int n) {
    // A surrogate pair counts as one and is not cut in half; a lone surrogate counts as one too. A
    // shorter text comes back whole.
    int units = 0;
    for (int count = 0; count < n && units < s.size(); ++count) {
        const bool pair = s.at(units).isHighSurrogate() && units + 1 < s.size() && s.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return s.left(units);
}

// ---- time layouts ---------------------------------------------------------

enum Field { Year, Month, Day, Hour, Minute, Second };
struct Token {
    bool is_field;
    Field field;
    QChar literal;  // ' ' matches one or more white-space characters
};

// Builds a token list from fields and literal characters. The Year in a literal token is only a
// filler, since is_field is false there.
std::vector<Token> layout(std::initializer_list<std::variant<Field, char>> parts) {
    std::vector<Token> out;
    for (const auto& p : parts) {
        if (std::holds_alternative<Field>(p))
            out.push_back({true, std::get<Field>(p), QChar()});
        else
            out.push_back({false, Year, QChar::fromLatin1(std::get<char>(p))});
    }
    return out;
}

// Indexed by Field. -1 means the layout has no such field; seconds start at 0, so a time without
// them is shown with :00.
struct Fields {
    int v[6] = {-1, -1, -1, -1, -1, 0};
};

bool in_range(Field f, int value) {
    switch (f) {
        case Year: return true;
        case Month: return value >= 1 && value <= 12;
        case Day: return value >= 1 && value <= 31;
        case Hour: return value >= 0 && value <= 23;
        case Minute: return value >= 0 && value <= 59;
        // 60 and 61 pass the match here, and valid_date_time refuses them afterwards.
        case Second: return value >= 0 && value <= 61;
    }
    return false;
}

int digit_at(const QString& s, int i) { return i < s.size() ? s.at(i).digitValue() : -1; }

// Whole-text match of the layout from token t at position pos; numeric
// fields take one or two digits (longest first), the year exactly four.
bool match_from(const QString& s, int pos, const std::vector<Token>& tokens, size_t t, Fields& out) {
    // Leftover text after the last token is a mismatch, which keeps a short layout from accepting
    // a longer time.
    if (t == tokens.size()) return pos == s.size();
    const Token& tok = tokens[t];
    if (!tok.is_field) {
        if (tok.literal == QLatin1Char(' ')) {
            int end = pos;
            while (end < s.size() && s.at(end).isSpace()) ++end;
            if (end == pos) return false;
            return match_from(s, end, tokens, t + 1, out);
        }
        if (pos >= s.size() || s.at(pos) != tok.literal) return false;
        return match_from(s, pos + 1, tokens, t + 1, out);
    }
    const int max_len = tok.field == Year ? 4 : 2;
    const int min_len = tok.field == Year ? 4 : 1;
    // Backtracks over the field length. For the hour in "9:30" two characters fail at the colon,
    // then one character gives 9 and the colon matches the next token.
    for (int len = max_len; len >= min_len; --len) {
        int value = 0;
        bool ok = true;
        for (int i = 0; i < len && ok; ++i) {
            const int d = digit_at(s, pos + i);
            if (d < 0) ok = false;
            value = value * 10 + d;
        }
        if (!ok || !in_range(tok.field, value)) continue;
        const int saved = out.v[tok.field];
        out.v[tok.field] = value;
        if (match_from(s, pos + len, tokens, t + 1, out)) return true;
        // Puts the old value back so that a failed try leaves no trace in the result.
        out.v[tok.field] = saved;
    }
    return false;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date_time(const Fields& f) {
    if (f.v[Second] > 59) return false;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month is at least 1 here, because match_from stores only values in range and all layouts
    // name a month.
    int max_day = days[f.v[Month] - 1];
    // Without a year any day of the calendar counts, 02-29 included.
    if (f.v[Month] == 2 && f.v[Year] >= 0 && !leap(f.v[Year])) max_day = 28;
    // Year 0 is refused, while the -1 of a layout without a year passes.
    return f.v[Year] != 0 && f.v[Day] <= max_day;
}

}  // namespace

// ---- per-table values -----------------------------------------------------

int table_hover_row(const QTableWidget* table) {
    if (!table) return -1;
    bool ok = false;
    // A property that was not set does not convert, so a table that was not prepared reports -1,
    // the same as no hovered row.
    const int row = table->property(kHoverRowProperty).toInt(&ok);
    return ok ? row : -1;
}

void _set_table_hover_row(QTableWidget* table, int row) {
    if (table) table->setProperty(kHoverRowProperty, row);
}

// Stores the callback together with its owner, so that table_odds_commit can withhold it once the
// owner is going away. A null owner ties it to no object, and it is handed out as long as the
// property stays.
void set_odds_commit(QTableWidget* table, OddsCommit commit, const QObject* owner) {
    if (!table) return;
    if (!commit) {
        // An invalid variant removes the dynamic property altogether.
        table->setProperty(kOddsCommitProperty, QVariant());
        return;
    }
    _OddsCommitEntry entry;
    entry.commit = std::move(commit);
    entry.owner = const_cast<QObject*>(owner);
    // metaObject is virtual, so the type noted now matches later only while the most derived part
    // of the owner is alive.
    entry.owner_type = owner ? owner->metaObject() : nullptr;
    table->setProperty(kOddsCommitProperty, QVariant::fromValue(entry));
}

OddsCommit table_odds_commit(const QTableWidget* table) {
    if (!table) return {};
    const QVariant v = table->property(kOddsCommitProperty);
    if (!v.canConvert<_OddsCommitEntry>()) return {};
    // Works on a copy, so the callback that is returned stays usable even if the property is
    // replaced while it runs. The caller has to test it, as it may be empty.
    const _OddsCommitEntry entry = v.value<_OddsCommitEntry>();
    // While an object is being destroyed its dynamic type is a base class.
    if (entry.owner_type && (!entry.owner || entry.owner->metaObject() != entry.owner_type)) return {};
    return entry.commit;
}

// ---- order lists ----------------------------------------------------------

namespace {

void install_delegate(QTableWidget* table, RecentTableDelegate* delegate) {
    QAbstractItemDelegate* old = table->itemDelegate();
    table->setItemDelegate(delegate);
    // The view does not own its delegate, so a repeated setup would pile them up. Only one of our
    // own whose parent is this table is dropped, after the new one is in place and with deferred
    // deletion, as the old one may still be in use.
    if (auto* ours = qobject_cast<RecentTableDelegate*>(old); ours && ours->parent() == table) ours->deleteLater();
}

}  // namespace

// The columns must exist already, because only their widths and modes are set here. A column in
// both lists ends up stretched, since that loop runs second; one in neither list keeps its mode.
void setup_order_table_widget(QTableWidget* table, const OrderTableSetup& setup) {
    QHeaderView* header = table->horizontalHeader();
    for (const auto& [col, width] : setup.fixed_cols) {
        header->setSectionResizeMode(col, QHeaderView::Fixed);
        table->setColumnWidth(col, width);
    }
    for (int col : setup.stretch_cols) header->setSectionResizeMode(col, QHeaderView::Stretch);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(RECENT_ROW_HEIGHT);
    table->setStyleSheet(RECENT_TABLE_STYLE);
    table->setShowGrid(false);
    table->setAlternatingRowColors(false);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Clears a hover row left from an earlier setup before the new delegate paints.
    _set_table_hover_row(table, -1);
    install_delegate(table, new RecentTableDelegate(table, setup.content_col, setup.lottery_col));
}

int action_column_width(int button_count) {
    const int n = button_count;
    // The 8 is the left and right margin of 4 that create_table_action_cell sets, and 4 pixels are
    // spare. Three buttons need 12 plus three widths and two gaps; the max keeps the gap count at
    // 0 for no buttons.
    return 8 + n * TABLE_ACTION_BTN_SIZE.width() + std::max(0, n - 1) * TABLE_ACTION_BTN_SPACING + 4;
}

int lottery_type_column_width() {
    // Font metrics need a GUI application, so without one a fixed width is returned.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 72;
    return QFontMetrics(QGuiApplication::font()).horizontalAdvance(LOTTERY_TYPE_SAMPLE) + 16;
}

// Any type other than "supplier" counts as buyer, an empty one included.
std::pair<QString, QString> customer_side_mark(const QString& customer_type) {
    if (customer_type == QLatin1String("supplier")) return {QStringLiteral("[上]"), SUPPLIER_MARK_COLOR};
    return {QStringLiteral("[买]"), BUYER_MARK_COLOR};
}

std::pair<QString, QString> customer_side_label(const QString& customer_type) {
    if (customer_type == QLatin1String("supplier")) return {QStringLiteral("[上家]"), SUPPLIER_MARK_COLOR};
    return {QStringLiteral("[买家]"), BUYER_MARK_COLOR};
}

void mark_customer_name_item(QTableWidgetItem* item, const QString& customer_type) {
    if (!item) return;
    // Unlike the marks above, an unknown type is not taken for a buyer; the item's role data
    // simply stays as it was.
    if (customer_type == QLatin1String("buyer") || customer_type == QLatin1String("supplier"))
        item->setData(CUSTOMER_TYPE_ROLE, customer_type);
}

// Shows only the time of day as HH:MM:SS. Four layouts are tried on the start of the text, and
// when none fits a piece of the raw text is shown instead of nothing. An empty or null value gives
// an empty text.
QString format_bet_time(const Json& ts) {
    if (!values::truthy(ts)) return {};
    QString raw = values::qtext_form(ts).trimmed();
    raw.replace(QLatin1Char('T'), QLatin1Char(' '));
    // 19 is the length of the first layout written with two-digit fields, so fractions of a second
    // and a zone suffix behind it fall away.
    const QString head = left_code_points(raw, 19);
    static const std::vector<std::vector<Token>> layouts = {
        layout({Year, '-', Month, '-', Day, ' ', Hour, ':', Minute, ':', Second}),
        layout({Year, '-', Month, '-', Day, ' ', Hour, ':', Minute}),
        layout({Month, '-', Day, ' ', Hour, ':', Minute, ':', Second}),
        layout({Month, '-', Day, ' ', Hour, ':', Minute}),
    };
    // The order cannot mix up layouts: a year takes exactly four digits and a month at most two. A
    // text such as "3-4 9:30" fits only the last one and becomes 09:30:00.
    for (const auto& tokens : layouts) {
        Fields f;
        if (!match_from(head, 0, tokens, 0, f) || !valid_date_time(f)) continue;
        return QStringLiteral("%1:%2:%3")
            .arg(f.v[Hour], 2, 10, QLatin1Char('0'))
            .arg(f.v[Minute], 2, 10, QLatin1Char('0'))
            .arg(f.v[Second], 2, 10, QLatin1Char('0'));
    }
    // Without a fitting layout the part after the first blank is taken as the time: "昨天
    // 10:20:30.5" gives 10:20:30. With no blank the first eight characters have to do.
    const int blank = raw.indexOf(QLatin1Char(' '));
    if (blank >= 0) return left_code_points(raw.mid(blank + 1), 8);
    return left_code_points(raw, 8);
}

// ---- action cells ---------------------------------------------------------

QWidget* create_table_action_cell(const std::vector<TableAction>& actions) {
    // The cell is created without a parent, so the caller must place it in a table or otherwise
    // own it. The buttons belong to the cell through its layout.
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(TABLE_ACTION_BTN_SPACING);
    row->setAlignment(Qt::AlignCenter);
    for (const TableAction& action : actions) {
        auto* btn = new QPushButton(action.text);
        styles::IconButtonOptions look;
        look.size = TABLE_ACTION_BTN_SIZE;
        styles::style_icon_button(btn, action.color, look);
        // The slot is copied into the connection because the action list may be a temporary of the
        // caller. An empty slot makes the click do nothing.
        QObject::connect(btn, &QPushButton::clicked, btn, [slot = action.slot] {
            if (slot) slot();
        });
        row->addWidget(btn);
    }
    // Uses the same formula as the column, so a column of action_column_width shows the buttons
    // uncut.
    cell->setMinimumWidth(action_column_width(static_cast<int>(actions.size())));
    return cell;
}

// The lambdas copy the id, the text and the callbacks, so the buttons keep working after the
// arguments are gone. A callback that is not given leaves its button without effect.
QWidget* create_bet_action_cell(long long bet_id, const QString& raw_content,
                                std::function<void(long long, const QString&)> on_edit,
                                std::function<void(long long)> on_detail, std::function<void(long long)> on_undo) {
    return create_table_action_cell({
        {QStringLiteral("改"), QStringLiteral("#eab308"),
         [=] {
             if (on_edit) on_edit(bet_id, raw_content);
         }},
        {QStringLiteral("详"), QStringLiteral("#06b6d4"),
         [=] {
             if (on_detail) on_detail(bet_id);
         }},
        {QStringLiteral("×"), QStringLiteral("#dc2626"),
         [=] {
             if (on_undo) on_undo(bet_id);
         }},
    });
}

// The same cell without the detail button, so its column needs the width for two buttons instead
// of three.
QWidget* create_bet_records_action_cell(long long bet_id, const QString& raw_content,
                                        std::function<void(long long, const QString&)> on_edit,
                                        std::function<void(long long)> on_undo) {
    return create_table_action_cell({
        {QStringLiteral("改"), QStringLiteral("#eab308"),
         [=] {
             if (on_edit) on_edit(bet_id, raw_content);
         }},
        {QStringLiteral("×"), QStringLiteral("#dc2626"),
         [=] {
             if (on_undo) on_undo(bet_id);
         }},
    });
}

// ---- hints ----------------------------------------------------------------

void apply_edit_row_hint(QTableWidgetItem* item, const QString& detail) {
    if (!item) return;
    const QString d = detail.trimmed();
    // The fixed hint always comes first; a detail that is not blank follows on its own line.
    plain_tool_tip::set(item, d.isEmpty() ? EDIT_ROW_HINT : EDIT_ROW_HINT + QLatin1Char('\n') + d);
}

// Puts the hint right of and below the point, or on the other side where it would leave the
// screen. At x 1900, with a width of 200 and a right edge of 1919, 1914 does not fit, so x becomes
// 1692. The hint needs its final size before the call, because its width and height decide this.
void _place_hint(QWidget* hint, const QPoint& p) {
    int x = p.x() + 14;
    int y = p.y() + 18;
    QScreen* screen = QGuiApplication::screenAt(p);
    // The point may lie on no screen at all, for example between monitors; the primary one is used
    // then.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) {
        hint->move(x, y);
        return;
    }
    const QRect area = screen->availableGeometry();
    if (x + hint->width() > area.right()) x = p.x() - hint->width() - 8;
    if (y + hint->height() > area.bottom()) y = p.y() - hint->height() - 8;
    // A hint too large for either side is kept at the left and top edge, so its beginning stays
    // visible.
    hint->move(std::max(area.left(), x), std::max(area.top(), y));
}

// ---- bet-detail tables ----------------------------------------------------

TableRowHoverController* setup_bet_detail_table(QTableWidget* table, bool odds_editable) {
    // Meant for one call per table: each call makes a new hover controller and copy controller
    // and, for editable odds, one more click connection. The column count has to come first, since
    // the header modes, widths and header items below refer to existing columns.
    table->setColumnCount(static_cast<int>(BET_DETAIL_COLUMNS.size()));
    table->setHorizontalHeaderLabels(BET_DETAIL_COLUMNS);
    // Read again by fill_detail_rows and _begin_odds_edit, so it has to be set before rows are
    // filled.
    table->setProperty("odds_editable", odds_editable);
    QHeaderView* header = table->horizontalHeader();
    for (int col : {0, 1, 3, 4, 5, 6}) header->setSectionResizeMode(col, QHeaderView::Fixed);
    header->setSectionResizeMode(BET_DATA_COLUMN, QHeaderView::Stretch);
    const std::pair<int, int> widths[] = {{0, lottery_type_column_width()}, {1, 72}, {3, 80}, {4, 48}, {5, 80}, {6, 72}};
    for (const auto& [col, width] : widths) table->setColumnWidth(col, width);
    if (odds_editable) {
        if (QTableWidgetItem* head = table->horizontalHeaderItem(ODDS_COLUMN)) head->setToolTip(ODDS_HEADER_TOOLTIP);
    }
    table->setWordWrap(false);
    if (odds_editable) {
        // These triggers apply to the whole table, but fill_detail_rows locks the other cells, so
        // only the odds open an editor. The single click is missing from the list and is handled
        // by the connection below.
        table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
        QObject::connect(table, &QTableWidget::cellClicked, table,
                         [table](int row, int column) { _begin_odds_edit(table, row, column); });
    } else {
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    }
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(RECENT_ROW_HEIGHT);
    table->setStyleSheet(RECENT_TABLE_STYLE);
    table->setShowGrid(true);
    table->setAlternatingRowColors(false);
    _set_table_hover_row(table, -1);
    install_delegate(table, new RecentTableDelegate(table, BET_DATA_COLUMN, std::nullopt));
    auto* hover = new TableRowHoverController(table);
    new _BetDataCopyController(table);
    return hover;
}

QTableWidgetItem* _lock_item(QTableWidgetItem* item) {
    // Only the editable flag goes; the cell can still be selected and copied from. The same item
    // is returned so that calls can be nested.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

QTableWidgetItem* _money_item(const QString& text, Qt::Alignment alignment) {
    auto* item = _lock_item(new QTableWidgetItem(text));
    item->setTextAlignment(alignment);
    return item;
}

// Turns a record into the texts of a row. Missing and null fields become empty or zero, and odds
// that are not a positive number become empty.
DetailRowView detail_row_view(const Json& rec) {
    static const Json kEmpty = "";
    static const Json kZero = 0;
    static const Json kNone = nullptr;
    DetailRowView v;
    v.lottery = text_of(field(rec, "lottery_type", kEmpty));
    v.bet_type = text_of(field(rec, "bet_type", kEmpty));
    v.bet_data = text_of(field(rec, "bet_data", kEmpty));
    // An amount that is no number is shown as 0.00; 12.5 becomes "¥ 12.50".
    // _money_amount_from_text undoes this form when a key is made.
    v.amount = QStringLiteral("¥ ") + two_decimals(values::to_double(field(rec, "amount", kZero)).value_or(0.0));
    v.count = text_of(field(rec, "count", kEmpty));
    v.total = QStringLiteral("¥ ") + two_decimals(values::to_double(field(rec, "total", kZero)).value_or(0.0));
    v.odds = format_detail_odds(field(rec, "odds", kNone));
    // An id that is missing, unreadable or 0 leaves v.id alone, and fill_detail_rows takes 0 as
    // having no id.
    if (auto id = values::to_int(values::get(rec, "id")); id && *id != 0) v.id = *id;
    return v;
}

// Brings a parsed line into the shape of a record and lets detail_row_view format it, so preview
// and saved rows look alike. No id is passed on, as the line has none to offer here.
DetailRowView parsed_row_view(const Json& line, const QString& odds) {
    static const Json kEmpty = "";
    static const Json kZero = 0;
    static const Json kOne = 1;
    Json row = Json::object();
    row["lottery_type"] = field(line, "lottery_type", kEmpty);
    row["bet_type"] = field(line, "bet_type", kEmpty);
    row["bet_data"] = field(line, "bet_data", kEmpty);
    row["amount"] = field(line, "amount", kZero);
    // A parsed line without a count stands for one, whereas a record without it shows an empty
    // cell.
    row["count"] = field(line, "count", kOne);
    row["total"] = field(line, "total", kZero);
    row["odds"] = odds.toStdString();
    return detail_row_view(row);
}

// Makes the key from the shown texts. The amount is read back out of its "¥ 12.50" form, which
// suffices because the key holds two decimals anyway.
DetailMatchKey detail_row_key(const DetailRowView& row) {
    return _detail_match_key(row.lottery.toStdString(), row.bet_type.toStdString(), row.bet_data.toStdString(),
                             _money_amount_from_text(row.amount));
}

std::vector<QString> carry_odds(const Json& parsed, const CarriedOdds& carried_odds) {
    std::map<DetailMatchKey, std::deque<QString>> queues;
    for (const auto& [key, odds] : carried_odds) queues[key].push_back(odds);
    static const Json kEmpty = "";
    static const Json kZero = 0;
    const Json& lines = parsed.is_array() ? parsed : empty_list();
    std::vector<QString> out;
    out.reserve(lines.size());
    for (const Json& line : lines) {
        QString odds;
        if (!queues.empty()) {
            auto it = queues.find(_detail_match_key(field(line, "lottery_type", kEmpty), field(line, "bet_type", kEmpty),
                                                    field(line, "bet_data", kEmpty), field(line, "amount", kZero)));
            if (it != queues.end() && !it->second.empty()) {
                odds = it->second.front();
                // Used odds leave the queue, so one old row supplies at most one new line.
                it->second.pop_front();
            }
        }
        out.push_back(std::move(odds));
    }
    return out;
}

double parsed_total(const Json& parsed) {
    // A compensated sum keeps rounding errors from building up over many lines. Totals that are
    // empty or unreadable add nothing.
    money::NeumaierSum sum;
    if (parsed.is_array())
        for (const Json& line : parsed) {
            const Json& total = values::get(line, "total");
            if (values::truthy(total)) sum += values::to_double(total).value_or(0.0);
        }
    return sum.value();
}

namespace {

// A read-only text cell: cut to what the cell shows, the whole kept.
QTableWidgetItem* text_item(const QString& whole, bool tip_always = false) {
    auto* item = _lock_item(new QTableWidgetItem(reply_bounds::cut_text(whole)));
    if (reply_bounds::longer_than(whole)) {
        // The whole text is stored only when the cell shows a cut one, which is how whole_text
        // tells the two cases apart. Code that compares or copies must go through whole_text, not
        // text().
        item->setData(WHOLE_TEXT_ROLE, whole);
        plain_tool_tip::set(item, whole);
    } else if (tip_always) {
        plain_tool_tip::set(item, whole);
    }
    return item;
}

}  // namespace

QString whole_text(const QTableWidgetItem* item) {
    if (!item) return {};
    const QVariant whole = item->data(WHOLE_TEXT_ROLE);
    // Without stored data the shown text is already complete.
    return whole.isValid() ? whole.toString() : item->text();
}

// Replaces all rows. The table takes ownership of the items, and setItem deletes those that were
// there before.
void fill_detail_rows(QTableWidget* table, const std::vector<DetailRowView>& rows) {
    const bool editable = table->property("odds_editable").toBool();
    // Painting is held back while the cells change, and the guard below turns it on again even if
    // an exception leaves the function.
    table->setUpdatesEnabled(false);
    struct PaintAgain {
        QTableWidget* t;
        ~PaintAgain() { t->setUpdatesEnabled(true); }
    } paint_again{table};

    empty_row::clear(table);
    // A span left over from a message would hide the cells beside it, and snapshot_detail_odds
    // would take the first row for a message and return nothing.
    table->clearSpans();
    table->setRowCount(static_cast<int>(rows.size()));
    const Qt::Alignment money_align = Qt::AlignRight | Qt::AlignVCenter;
    int r = 0;
    for (const DetailRowView& row : rows) {
        table->setItem(r, 0, text_item(row.lottery));
        table->setItem(r, 1, text_item(row.bet_type));
        // Bet data carries its tooltip even when it is short, since a narrow column can elide text
        // that was not cut.
        table->setItem(r, 2, text_item(row.bet_data, true));
        table->setItem(r, 3, _money_item(row.amount, money_align));
        auto* count_item = text_item(row.count);
        count_item->setTextAlignment(Qt::AlignCenter);
        table->setItem(r, 4, count_item);
        table->setItem(r, 5, _money_item(row.total, money_align));
        auto* odds_item = new QTableWidgetItem(row.odds);
        odds_item->setTextAlignment(Qt::AlignCenter);
        // The role is set only for a real id, so a preview row can be told from a saved one by its
        // absence.
        if (row.id != 0) odds_item->setData(DETAIL_ID_ROLE, static_cast<qlonglong>(row.id));
        if (editable) {
            odds_item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
            odds_item->setToolTip(ODDS_CELL_TOOLTIP);
        }
        table->setItem(r, ODDS_COLUMN, odds_item);
        table->setRowHeight(r, RECENT_ROW_HEIGHT);
        ++r;
    }
}

void fill_bet_detail_rows(QTableWidget* table, const Json& details) {
    // Anything other than an array, null included, counts as an empty list and leaves a table
    // without rows.
    const Json& rows = details.is_array() ? details : empty_list();
    std::vector<DetailRowView> views;
    views.reserve(rows.size());
    for (const Json& rec : rows) views.push_back(detail_row_view(rec));
    fill_detail_rows(table, views);
}

void show_detail_message(QTableWidget* table, const QString& message) { empty_row::show(table, message); }

// Fills the preview and returns its total. The odds must have been taken with snapshot_detail_odds
// beforehand, since the old rows are replaced here. The total comes from the parsed values and not
// from the rounded cells.
double fill_parsed_preview_rows(QTableWidget* table, const Json& parsed, const CarriedOdds& carried_odds) {
    const Json& lines = parsed.is_array() ? parsed : empty_list();
    // There is one entry for each line in the same order, which is what keeps the running index
    // below within bounds.
    const std::vector<QString> odds = carry_odds(lines, carried_odds);
    std::vector<DetailRowView> rows;
    rows.reserve(lines.size());
    std::size_t i = 0;
    for (const Json& line : lines) rows.push_back(parsed_row_view(line, odds[i++]));
    fill_detail_rows(table, rows);
    return parsed_total(lines);
}

CarriedOdds snapshot_detail_odds(QTableWidget* table) {
    // An editor still open holds text that the item does not have yet, so it is committed before
    // the cells are read.
    commit_table_edit(table);
    CarriedOdds out;
    // A first cell that spans several columns is a message, not a bet.
    if (table->rowCount() == 0 || table->columnSpan(0, 0) > 1) return out;
    auto cell_text = [table](int r, int c) {
        const QTableWidgetItem* item = table->item(r, c);
        return item ? item->text() : QString();
    };
    for (int r = 0; r < table->rowCount(); ++r) {
        // Goes through the same formatting as shown odds, so blank or invalid input is not carried
        // over.
        const QString odds = format_detail_odds(cell_text(r, ODDS_COLUMN).toStdString());
        if (odds.isEmpty()) continue;
        // Long bet data is cut in the cell, so the key takes the whole text; otherwise it would
        // not match the key of the parsed line.
        out.emplace_back(_detail_match_key(whole_text(table->item(r, 0)).toStdString(),
                                           whole_text(table->item(r, 1)).toStdString(),
                                           whole_text(table->item(r, 2)).toStdString(),
                                           _money_amount_from_item(table->item(r, 3))),
                         odds);
    }
    return out;
}

// Taking the focus away makes Qt's item delegate commit the open editor and close it. The editor
// is a descendant of the table, hence the ancestor test; focus elsewhere in the window is left
// alone.
void commit_table_edit(QTableWidget* table) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !table) return;
    if (focus == table || table->isAncestorOf(focus)) focus->clearFocus();
}

// Writes odds with at most two decimals and no trailing zeros: 2.0 gives 2, 1.90 gives 1.9. Null,
// blank, unreadable, infinite, zero and negative values give an empty text, which the other
// functions take as no odds.
QString format_detail_odds(const Json& value) {
    if (value.is_null()) return {};
    std::optional<double> number;
    if (value.is_string()) {
        const QString t = values::q(value.get<std::string>()).trimmed();
        if (t.isEmpty()) return {};
        number = values::to_double(t.toStdString());
    } else {
        try {
            number = values::read_number(value);
        } catch (const values::ValueError&) {
            number.reset();
        }
    }
    if (!number || !std::isfinite(*number) || *number <= 0) return {};
    const double x = *number;
    const double whole = std::round(x);
    // The tolerance absorbs floating-point noise, so 1.0000000001 counts as 1.
    if (std::fabs(x - whole) <= 1e-09) return values::q(money::format_fixed(whole, 0));
    QString s = two_decimals(x);
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    // The zeros are removed only up to the decimal point, so 9.999, rounded to 10.00, ends as 10
    // and not as 1.
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    return s;
}

void _begin_odds_edit(QTableWidget* table, int row, int column) {
    // Connected to clicks on any cell, so other columns and read-only tables are turned away here.
    if (!table || column != ODDS_COLUMN || !table->property("odds_editable").toBool()) return;
    QTableWidgetItem* item = table->item(row, column);
    if (!item || !(item->flags() & Qt::ItemIsEditable)) return;
    const QModelIndex index = table->model()->index(row, column);
    // An editor already open on this very cell keeps its text.
    if (table->currentIndex() == index && table->indexWidget(index)) return;
    if (table->currentRow() != row || table->currentColumn() != column) table->setCurrentCell(row, column);
    // Opens the editor directly, whatever the edit triggers say, which is how a single click comes
    // to edit.
    table->edit(index);
}

// Makes keys from tables, records and parsed lines comparable. The amount enters as text with two
// decimals, so 10 and 10.0 meet and no floating-point values are compared.
DetailMatchKey _detail_match_key(const Json& lottery, const Json& bet_type, const Json& bet_data, const Json& amount) {
    std::optional<double> stake;
    try {
        if (!amount.is_null()) stake = values::read_number(amount);
    } catch (const values::ValueError&) {
        stake.reset();
    }
    // Null, unreadable and non-finite amounts share the key 0.00 with a true zero.
    const QString stake_text = stake && std::isfinite(*stake) ? two_decimals(*stake) : QStringLiteral("0.00");
    return {text_of(lottery), text_of(bet_type), text_of(bet_data), stake_text};
}

double _money_amount_from_item(const QTableWidgetItem* item) {
    return item ? _money_amount_from_text(item->text()) : 0.0;
}

double _money_amount_from_text(QString t) {
    // Removes what display adds, so "¥ 1,234.50" is read as 1234.5. Blank or unreadable text
    // counts as 0.
    t.remove(QStringLiteral("¥")).remove(QLatin1Char(','));
    t = t.trimmed();
    if (t.isEmpty()) return 0.0;
    return values::to_double(t.toStdString()).value_or(0.0);
}

}  // namespace order_table
