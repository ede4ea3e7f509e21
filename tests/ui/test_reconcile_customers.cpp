// The buyer and supplier tables of the reconciliation tab: cell texts and
// colours, the empty row, two-line rows with their painted buttons centred,
// row heights as the view measures them, the navigation lists, refills while
// the row timer of a fill is pending, a refill over the cells of the last
// one, and the buttons' mouse handling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "tests/services/support_event_wait.h"
#include "tests/ui/quiet_qpa.h"
#include "tests/ui/support_reconcile_cells.h"
#include "services/reply_bounds.h"
#include "ui/look/styles.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/reconcile/reconcile_rows.h"
#include "ui/tabs/reconcile/reconcile_tab.h"
#include "ui/tabs/settlement/customer_settlement_dialog.h"

using namespace testsupport;
using Json = nlohmann::ordered_json;

namespace {

// Gives the cell's own foreground colour as a "#rrggbb" name, or a null string when none was set,
// so a test can tell an uncoloured cell from one coloured black. The cell must hold an item, as it
// is dereferenced unchecked.
QString fg(QTableWidget* t, int r, int c) {
    const QVariant v = t->item(r, c)->data(Qt::ForegroundRole);
    return v.isValid() ? v.value<QBrush>().color().name() : QString();
}

// Gives each test its own shown tab with the buyers page in view. The tests call the tab's fill
// methods directly, then read its tables, navigation lists and pending flags.
class CustomerTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The static makes the call run once for all tests of this fixture: the comma expression
        // calls the function, drops its result and stores true.
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        styles::setup_app_font();
        tab_ = std::make_unique<ReconcileTab>([](const QString&) {});
        // No load: the page moves below would start one.
        tab_->_no_loads_for_tests = true;
        // A fixed day keeps what the cells carry independent of the day the tests run on.
        tab_->date_edit->setDate(QDate(2024, 5, 1));
        tab_->resize(1000, 600);
        // Page 0 is the summary, 1 the buyers, 2 the suppliers. Which page is in view decides when
        // a table measures its rows and when it takes a reply's rows.
        tab_->inner_tabs->setCurrentIndex(1);
        tab_->show();
    }
    // Resetting an empty pointer does nothing, so a test may destroy the tab itself before this
    // runs.
    void TearDown() override { tab_.reset(); }
    std::unique_ptr<ReconcileTab> tab_;
};

TEST_F(CustomerTableTest, CellsShowWholeNumbersNameAndPhoneAndOnlyTheProfitColoured) {
    // The four rows vary the input: a numeric id with every figure, an id given as text with an
    // empty phone, no id with a null phone, and a null name. Figures left out must read as 0.
    const Json rows = Json::array({
        {{"id", 7},
         {"name", "张三"},
         {"phone", "13800000000"},
         {"bet_count", 3},
         {"total_bet", 1234.9},
         {"total_win", 12.5},
         {"total_rebate", -3.7},
         {"net_profit", 250}},
        {{"id", "8"}, {"name", "李四"}, {"phone", ""}, {"net_profit", -40}},
        {{"name", "无号"}, {"phone", nullptr}, {"net_profit", -0.5}},
        {{"id", 9}, {"name", nullptr}, {"net_profit", 0}},
    });
    // The last argument is the word for the kind of customer; an empty list puts it into its
    // notice.
    tab_->_fill_customer_table(tab_->buyers_table, rows, QStringLiteral("买家"));
    QTableWidget* t = tab_->buyers_table;
    ASSERT_EQ(t->rowCount(), 4);
    // Figures lose their fraction toward zero: 1234.9 reads 1234 and -3.7 reads -3. Profit carries
    // a plus sign only above zero, and its colour follows the whole number shown: -0.5 reads 0 and
    // is grey, not red.
    struct Expect {
        const char* id;
        const char* name;
        const char* bets;
        const char* total_bet;
        const char* total_win;
        const char* rebate;
        const char* profit;
        QColor color;
    } expect[] = {
        {"7", "张三\n13800000000", "3", "1234", "12", "-3", "+250", QColor(Qt::darkGreen)},
        {"8", "李四", "0", "0", "0", "0", "-40", QColor(Qt::red)},
        {"0", "无号", "0", "0", "0", "0", "0", QColor(Qt::gray)},
        {"9", "", "0", "0", "0", "0", "0", QColor(Qt::gray)},
    };
    for (int r = 0; r < 4; ++r) {
        const Expect& e = expect[r];
        const char* texts[] = {e.id, e.name, e.bets, e.total_bet, e.total_win, e.rebate, e.profit};
        for (int c = 0; c < 7; ++c) EXPECT_EQ(t->item(r, c)->text(), QString::fromUtf8(texts[c])) << r << "," << c;
        EXPECT_EQ(fg(t, r, 6), e.color.name()) << r;
        // Columns 0 to 5 must have no colour role at all, which fg gives as a null string.
        for (int c = 0; c < 6; ++c) EXPECT_EQ(fg(t, r, c), QString()) << r << "," << c;
        EXPECT_FALSE(action_button(t, r, _CustomerActionDelegate::Detail).isEmpty()) << r;
        EXPECT_FALSE(action_button(t, r, _CustomerActionDelegate::Settle).isEmpty()) << r;
        EXPECT_EQ(t->cellWidget(r, 7), nullptr) << r;  // painted, no widget per row
    }
    // Only entries with an id above 0 walk in the sheet's navigation, in table order.
    EXPECT_EQ(tab_->_buyers_nav,
              (Json::array({{{"id", 7}, {"name", "张三"}}, {{"id", 8}, {"name", "李四"}}, {{"id", 9}, {"name", ""}}})));
    // Filling one table must leave the other's navigation list alone.
    EXPECT_TRUE(tab_->_suppliers_nav.empty());
}

TEST_F(CustomerTableTest, TheSheetWalksThePageItWasOpenedFrom) {
    tab_->_fill_customer_table(tab_->buyers_table, Json::array({{{"id", 1}, {"name", "买"}}}), QStringLiteral("买家"));
    tab_->_fill_customer_table(tab_->suppliers_table,
                               Json::array({{{"id", 2}, {"name", "上甲"}}, {{"id", 3}, {"name", "上乙"}}}),
                               QStringLiteral("上家"));
    // Addresses are compared, so the method has to hand out the list itself and not a copy of it.
    EXPECT_EQ(&tab_->_settlement_navigation(), &tab_->_buyers_nav);
    tab_->inner_tabs->setCurrentIndex(2);
    // The size is asserted before the second entry is read by index.
    ASSERT_EQ(tab_->_settlement_navigation().size(), 2u);
    EXPECT_EQ(tab_->_settlement_navigation()[1]["name"], "上乙");
}

TEST_F(CustomerTableTest, AnEmptyListSpansOneCentredRowAndTheNextFillSplitsItAgain) {
    QTableWidget* t = tab_->suppliers_table;
    tab_->_fill_customer_table(t, Json::array(), QStringLiteral("上家"));
    ASSERT_EQ(t->rowCount(), 1);
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral("暂无上家数据"));
    EXPECT_EQ(t->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
    // The notice covers all 8 columns of the table, the action column included.
    EXPECT_EQ(t->columnSpan(0, 0), 8);
    // The spanned notice row stands for no customer, so it gets no button area to paint or click.
    EXPECT_TRUE(action_delegate(t)->_button_rect(0, _CustomerActionDelegate::Detail).isEmpty());
    tab_->_fill_customer_table(t, Json::array({{{"id", 4}, {"name", "上"}}}), QStringLiteral("上家"));
    // Unless the fill undid the span, the first cell would go on covering the other seven of the
    // new row.
    EXPECT_EQ(t->columnSpan(0, 0), 1);
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral("4"));
    EXPECT_FALSE(action_delegate(t)->_button_rect(0, _CustomerActionDelegate::Settle).isEmpty());
}

TEST_F(CustomerTableTest, TwoLineRowsGrowAndKeepTheirButtonsCentred) {
    QTableWidget* t = tab_->buyers_table;
    tab_->_fill_customer_table(
        t, Json::array({{{"id", 1}, {"name", "甲"}, {"phone", "13900000000"}}, {{"id", 2}, {"name", "乙"}}}),
        QStringLiteral("买家"));
    // The row pass runs on a 0 ms timer: waited for, a loaded machine runs it late.
    ASSERT_TRUE(pump_until([&] { return t->rowHeight(0) > t->rowHeight(1); }));
    // A one-line name needs less height than a button, so the button height is the lower limit for
    // a row.
    EXPECT_GE(t->rowHeight(1), _CustomerActionDelegate::_BTN_H);
    _CustomerActionDelegate* d = action_delegate(t);
    for (int r = 0; r < 2; ++r) {
        // The cell and button rectangles are both in viewport coordinates and can be compared
        // directly.
        const QRect cell = t->visualRect(t->model()->index(r, 7));
        const QRect detail = d->_button_rect(r, _CustomerActionDelegate::Detail);
        const QRect settle = d->_button_rect(r, _CustomerActionDelegate::Settle);
        // Both in the row's middle, side by side, "详情" first, the pair centred across the cell.
        EXPECT_LE(std::abs(detail.center().y() - cell.center().y()), 1) << r;
        EXPECT_EQ(detail.height(), 28);
        EXPECT_EQ(settle.top(), detail.top());
        EXPECT_GT(settle.left(), detail.right());
        // The space left of the pair equals the space right of it. One pixel of difference is
        // allowed because an odd remainder cannot be halved.
        EXPECT_LE(std::abs((detail.left() - cell.left()) - (cell.right() - settle.right())), 1) << r;
        EXPECT_TRUE(cell.contains(detail.united(settle))) << r;
    }
    // The painted texts come from the two never-shown sample buttons.
    QStringList texts;
    // The search covers the whole table, so a button made for a row would add a third text and
    // fail the comparison below.
    for (QPushButton* b : t->findChildren<QPushButton*>()) {
        texts << b->text();
        EXPECT_FALSE(b->isVisible());
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("详情"), QStringLiteral("结算单")}));
}

TEST_F(CustomerTableTest, RowsTakeTheHeightsTheViewMeasures) {
    // One- and two-line names, a long name that wraps in the name column, an
    // empty name, a name with a line separator of its own.
    QTableWidget* t = tab_->buyers_table;
    // Built as std::string because it goes into JSON; the spaces give the view places to wrap it.
    const std::string long_name = "Wang Xiaoming of the northern market street stall " + std::string(3, 'x') +
                                  " and his brother Wang Dali from the southern gate";
    const Json rows = Json::array({
        {{"id", 1}, {"name", "甲"}},
        {{"id", 2}, {"name", "乙"}, {"phone", "13900000000"}},
        {{"id", 3}, {"name", long_name}},
        {{"id", 4}, {"name", ""}},
        {{"id", 5}, {"name", "丙\u2028丁"}},
        {{"id", 6}, {"name", long_name}, {"phone", "1"}},
        {{"id", 7}, {"name", "戊"}, {"phone", "13900000001"}},
        {{"id", 8}, {"name", "己"}},
    });
    // The tab is made narrower before the fill, so the rows are measured at the width they are
    // then compared at.
    tab_->resize(760, 600);
    tab_->_fill_customer_table(t, rows, QStringLiteral("买家"));
    pump_for(std::chrono::milliseconds(30));
    // Called directly after the pump, so the heights read next are final whether or not the
    // timer's own pass has run.
    reconcile_tab::_finalize_customer_action_cells(t, 7);
    std::vector<int> ours;
    // The heights are copied out first, because resizeRowsToContents below overwrites them with
    // the view's own measurement.
    for (int r = 0; r < t->rowCount(); ++r) ours.push_back(t->rowHeight(r));
    t->resizeRowsToContents();
    for (int r = 0; r < t->rowCount(); ++r) EXPECT_EQ(ours[static_cast<std::size_t>(r)], t->rowHeight(r)) << r;
    EXPECT_GT(ours[2], ours[0]);  // the long name wrapped
    // Rows of one kind get one height wherever they stand: rows 0 and 7 have one line each, rows 1
    // and 6 a name and a phone.
    EXPECT_EQ(ours[7], ours[0]);
    EXPECT_EQ(ours[6], ours[1]);
}

TEST_F(CustomerTableTest, AHiddenTableSizesItsRowsWhenShown) {
    QTableWidget* t = tab_->suppliers_table;  // page 1 is shown
    ASSERT_FALSE(t->isVisible());
    tab_->_fill_customer_table(
        t, Json::array({{{"id", 1}, {"name", "甲"}, {"phone", "13900000000"}}, {{"id", 2}, {"name", "乙"}}}),
        QStringLiteral("上家"));
    // Far longer than the 0 ms row timer needs, so the flag below is still set because the table
    // is hidden and not because the timer has yet to run.
    pump_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(action_delegate(t)->_rows_pending);
    tab_->inner_tabs->setCurrentIndex(2);
    ASSERT_TRUE(pump_until([&] { return t->rowHeight(0) > t->rowHeight(1); }));
    // The flag is cleared once the shown table has had its row pass, so that pass is not owed a
    // second time.
    EXPECT_FALSE(action_delegate(t)->_rows_pending);
    EXPECT_GE(t->rowHeight(1), _CustomerActionDelegate::_BTN_H);
}

TEST_F(CustomerTableTest, RefillsAndAGoneTabWhileTheRowTimersArePendingLeaveNoWidgetPerRow) {
    Json rows = Json::array();
    for (int i = 1; i <= 30; ++i) rows.push_back({{"id", i}, {"name", "客" + std::to_string(i)}, {"phone", "1"}});
    // Counted before the first fill and expected unchanged after the last, so whatever widgets the
    // table needs must exist by now and no fill may add one.
    const auto widgets_before = tab_->buyers_table->findChildren<QWidget*>().size();
    tab_->_fill_customer_table(tab_->buyers_table, rows, QStringLiteral("买家"));
    // No events are processed between these fills, so each lands while the row timer of the one
    // before is still pending. The empty fill that follows also takes the rows away from under it.
    for (int k = 0; k < 4; ++k) tab_->_fill_customer_table(tab_->buyers_table, rows, QStringLiteral("买家"));
    tab_->_fill_customer_table(tab_->buyers_table, Json::array(), QStringLiteral("买家"));
    tab_->_fill_customer_table(tab_->buyers_table, rows, QStringLiteral("买家"));
    ASSERT_TRUE(pump_until([&] { return tab_->buyers_table->rowHeight(0) > 28; }));
    EXPECT_EQ(tab_->buyers_table->findChildren<QWidget*>().size(), widgets_before);
    EXPECT_EQ(tab_->buyers_table->rowCount(), 30);
    tab_->_fill_customer_table(tab_->suppliers_table, rows, QStringLiteral("上家"));
    // Destroys the tab with the supplier fill's row pass still pending. The pump then gives a
    // leftover timer 80 ms to fire; the test passes if nothing touches the destroyed table.
    tab_.reset();
    pump_for(std::chrono::milliseconds(80));
}

// A list longer than a page shows: its first rows, the rest counted under
// the table, a long name and phone each cut in the cell with both whole in
// the tool tip and whole in what the buttons open and the sheet walks.
TEST_F(CustomerTableTest, ThePageShowsItsFirstRowsCountsTheRestAndCutsLongTexts) {
    // Both texts are longer than a cell takes, by three characters and by one, so each has to be
    // cut.
    const QString name = QString(reply_bounds::CELL_CHARS + 3, QChar(u'名'));
    const QString phone = QString(reply_bounds::CELL_CHARS + 1, QChar(u'9'));
    const Json rows = Json::array({{{"id", 1}, {"name", name.toStdString()}, {"phone", phone.toStdString()}},
                                   {{"id", 2}, {"name", "乙"}},
                                   {{"id", 3}, {"name", "丙"}},
                                   {{"id", 4}, {"name", "丁"}}});
    // Four rows go in with a limit of 3: three are kept for the table while total still counts all
    // 4, which leaves 4 - 3 = 1 for the line under the table.
    reconcile_rows::CustomerRows made = reconcile_rows::customer_rows(rows, 3);
    EXPECT_EQ(made.total, 4u);
    tab_->_fill_customer_rows(tab_->buyers_table, made, QStringLiteral("买家"));
    QTableWidget* t = tab_->buyers_table;
    ASSERT_EQ(t->rowCount(), 3);
    // Name and phone are cut one by one and then joined, so a long name cannot push the phone out
    // of the cell.
    EXPECT_EQ(t->item(0, 1)->text(), reply_bounds::cut_text(name) + u'\n' + reply_bounds::cut_text(phone));
    EXPECT_EQ(plain_tool_tip::plain_of(t->item(0, 1)->toolTip()), name + u'\n' + phone);
    // A row whose texts fit whole gets no tool tip.
    EXPECT_TRUE(t->item(1, 1)->toolTip().isEmpty());
    // The first cell carries the uncut name beside the id it shows, so the name is not read back
    // from the cut text.
    EXPECT_EQ(t->item(0, 0)->data(_CustomerActionDelegate::_NAME_ROLE).toString(), name);
    // The navigation list holds the shown rows only: id 4 fell past the limit and is not in it,
    // while the first name stays whole.
    EXPECT_EQ(tab_->_buyers_nav, (Json::array({{{"id", 1}, {"name", name.toStdString()}},
                                               {{"id", 2}, {"name", "乙"}},
                                               {{"id", 3}, {"name", "丙"}}})));
    EXPECT_TRUE(tab_->_buyers_rest->isVisible());
    EXPECT_EQ(tab_->_buyers_rest->text(), QStringLiteral("另有 1 项未显示"));
    // The same rows again with a short name: the tool tip goes with the cut.
    tab_->_fill_customer_table(t, Json::array({{{"id", 1}, {"name", "甲"}}}), QStringLiteral("买家"));
    EXPECT_TRUE(t->item(0, 1)->toolTip().isEmpty());
    EXPECT_FALSE(tab_->_buyers_rest->isVisible());
}

// As a load shows a reply: the page in view at once, the one out of view a
// turn later or as soon as it comes into view, never with older rows over
// newer ones.
TEST_F(CustomerTableTest, APageOutOfViewTakesItsRowsATurnLaterOrWhenShown) {
    // Builds a reply with one buyer and one supplier, so one name per table tells which reply its
    // rows came from.
    auto day = [](const char* buyer, const char* supplier) {
        return Json{{"buyers", Json::array({{{"id", 1}, {"name", buyer}}})},
                    {"suppliers", Json::array({{{"id", 2}, {"name", supplier}}})}};
    };
    // Takes the two steps a reply goes through: prepare turns the JSON into row data, then
    // _apply_overview puts it into the tables or leaves it waiting.
    auto apply = [&](const Json& reply) {
        reconcile_rows::Overview o = reconcile_rows::prepare(reply);
        tab_->_apply_overview(o, true);
    };
    // Gives an empty string for a table without rows or without a name cell, so it can be asked
    // before the first fill.
    auto name_in = [](QTableWidget* t) { return t->rowCount() && t->item(0, 1) ? t->item(0, 1)->text() : QString(); };
    apply(day("甲", "乙"));  // the buyer page is in view
    EXPECT_EQ(name_in(tab_->buyers_table), QStringLiteral("甲"));
    // No events have run since the reply was applied, so the supplier fill is still waiting.
    EXPECT_EQ(name_in(tab_->suppliers_table), QString());
    EXPECT_TRUE(tab_->_fills_pending());
    ASSERT_TRUE(pump_until([&] { return !tab_->_fills_pending(); }));
    EXPECT_EQ(name_in(tab_->suppliers_table), QStringLiteral("乙"));

    // Shown before its turn: filled as it comes into view, with the newest reply's rows.
    apply(day("丙", "丁"));
    // The second reply arrives before the first one's supplier rows had their turn. Its rows
    // replace the waiting ones, so "丁" must never be shown.
    apply(day("戊", "己"));
    tab_->inner_tabs->setCurrentIndex(2);
    // Nothing is pumped after the page change, so the fill has to happen within the change itself.
    EXPECT_EQ(name_in(tab_->suppliers_table), QStringLiteral("己"));
    EXPECT_EQ(tab_->_settlement_navigation()[0]["name"], "己");
    EXPECT_FALSE(tab_->_fills_pending());

    // On the summary both wait; a table filled directly meanwhile keeps its rows.
    tab_->inner_tabs->setCurrentIndex(0);
    apply(day("庚", "辛"));
    // A direct fill is newer than the rows waiting for that table and cancels them: the suppliers
    // keep "壬" and "辛" is dropped, while the buyers still take their waiting "庚".
    tab_->_fill_customer_table(tab_->suppliers_table, Json::array({{{"id", 9}, {"name", "壬"}}}), QStringLiteral("上家"));
    ASSERT_TRUE(pump_until([&] { return !tab_->_fills_pending(); }));
    EXPECT_EQ(name_in(tab_->buyers_table), QStringLiteral("庚"));
    EXPECT_EQ(name_in(tab_->suppliers_table), QStringLiteral("壬"));
}

// Counts the events of one type that reach a widget.
class EventCounter : public QObject {
public:
    // The filter works as long as this object lives; Qt drops it when the object is destroyed. The
    // count belongs to the caller and must outlive the counter.
    EventCounter(QObject* target, QEvent::Type type, int* count) : type_(type), count_(count) {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type_) ++*count_;
        // False lets the event go on to the widget, so counting changes nothing in its handling.
        return false;
    }

private:
    QEvent::Type type_;
    int* count_;
};

// Everything a row shows and carries, cell by cell, and the navigation list.
QStringList table_contents(ReconcileTab& tab, QTableWidget* t) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        for (int c = 0; c < t->columnCount(); ++c) {
            const QTableWidgetItem* item = t->item(r, c);
            if (!item) {
                // A cell without an item gets a line of its own, so a missing item shows up as a
                // difference between two tables.
                out << QStringLiteral("%1,%2: none").arg(r).arg(c);
                continue;
            }
            QStringList roles;
            for (int role : {int(Qt::DisplayRole), int(Qt::ForegroundRole), int(Qt::TextAlignmentRole),
                             _CustomerActionDelegate::_ID_ROLE, _CustomerActionDelegate::_NAME_ROLE,
                             _CustomerActionDelegate::_DATE_ROLE}) {
                const QVariant v = item->data(role);
                // A role with no value gives "-", which keeps it apart from an empty text. A brush
                // has no text form, so its colour name stands for it.
                roles << (!v.isValid()                 ? QStringLiteral("-")
                          : role == Qt::ForegroundRole ? v.value<QBrush>().color().name()
                                                       : v.toString());
            }
            // Flags and span are recorded too, so a span or a flag left over from an earlier fill
            // is found even when the texts agree.
            out << QStringLiteral("%1,%2: ").arg(r).arg(c) + roles.join(u'|') +
                       QStringLiteral(" flags %1 span %2").arg(int(item->flags())).arg(t->columnSpan(r, c));
        }
    // Any table other than the tab's buyers table is taken to be the suppliers one.
    const Json& nav = t == tab.buyers_table ? tab._buyers_nav : tab._suppliers_nav;
    out << QString::fromStdString(nav.dump());
    return out;
}

// The action cells' delegate watches the table for its showing: Return in the
// table and the focus leaving it are no editor's commit or close.
TEST_F(CustomerTableTest, ReturnAndTheFocusLeavingTheTableCloseNoEditor) {
    // Static because Qt takes a plain function pointer as message handler, so the lambda cannot
    // capture anything. It is cleared since a static keeps its entries when the test is repeated
    // in one process.
    static QStringList complaints;
    complaints.clear();
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
        if (text.contains(QStringLiteral("does not belong to this view"))) complaints << text;
        // Each message still goes on to the handler that was installed before, so the test hides
        // no output.
        if (previous) previous(type, ctx, text);
    });
    QTableWidget* t = tab_->buyers_table;
    tab_->_fill_customer_table(t, Json::array({{{"id", 1}, {"name", "甲"}}, {{"id", 2}, {"name", "乙"}}}),
                               QStringLiteral("买家"));
    tab_->activateWindow();
    // Keyboard focus only moves between widgets of an active window, so the focus changes below
    // need this first.
    ASSERT_TRUE(testsupport::pump_until([&] { return tab_->isActiveWindow(); }));
    t->setFocus();
    t->setCurrentCell(1, 0);
    QTest::keyClick(t, Qt::Key_Return);
    testsupport::pump_for(std::chrono::milliseconds(20));
    tab_->date_edit->setFocus();
    testsupport::pump_for(std::chrono::milliseconds(20));
    t->setFocus();
    // The refill happens while the table has the focus, so the focus leaves a second time with the
    // cells replaced.
    tab_->_fill_customer_table(t, Json::array({{{"id", 3}, {"name", "丙"}}}), QStringLiteral("买家"));
    tab_->date_edit->setFocus();
    testsupport::pump_for(std::chrono::milliseconds(20));
    // The former handler comes back before the check, so later tests do not write into this list.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join(u'\n').toStdString();
}

TEST_F(CustomerTableTest, ARefillShowsWhatAFirstFillOfItsRowsShowsAndKeepsNothingOfTheOldRows) {
    const Json three = Json::array({
        {{"id", 1}, {"name", "甲"}, {"phone", "13800000001"}, {"bet_count", 2}, {"total_bet", 100}, {"net_profit", 30}},
        {{"id", 2}, {"name", "乙"}, {"total_win", 50}, {"net_profit", -20}},
        {{"id", 3}, {"name", "丙"}, {"total_rebate", 4}, {"net_profit", 0}},
    });
    const Json other_three = Json::array({
        {{"id", 5}, {"name", "戊"}, {"bet_count", 9}, {"net_profit", -1}},
        {{"id", 6}, {"name", "己"}, {"phone", "13900000006"}, {"total_bet", 7}, {"net_profit", 0}},
        {{"id", 7}, {"name", "庚"}, {"net_profit", 12}},
    });
    const Json five = Json::array({
        {{"id", 8}, {"name", "辛"}, {"net_profit", 5}},
        {{"name", "无号"}, {"net_profit", -5}},
        {{"id", 9}, {"name", nullptr}},
        {{"id", 10}, {"name", "壬"}, {"phone", "1"}},
        {{"id", 11}, {"name", "癸"}, {"total_win", 1}},
    });
    // Differs from the step before in two figures of one row only, the case where a refill that
    // reuses cells could leave an old text or colour behind.
    Json one_changed = other_three;
    one_changed[1]["total_win"] = 3;
    one_changed[1]["net_profit"] = 8;
    const QDate day = tab_->date_edit->date();
    // The order matters: each step refills over the rows of the one before. Together they cover
    // equal, changed, more, fewer and no rows, and rows again after the spanned notice.
    const struct {
        const char* name;
        Json rows;
        QDate day;
    } steps[] = {
        {"first fill", three, day},
        {"the same customers again", three, day},
        {"other customers, as many", other_three, day},
        {"one row's figures changed", one_changed, day},
        {"the same rows of another day", one_changed, day.addDays(-1)},
        {"more rows", five, day},
        {"fewer rows", three, day},
        {"no rows", Json::array(), day},
        {"rows after none", five, day},
    };
    QTableWidget* t = tab_->buyers_table;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // A press held on a button and a selected row when the refill lands.
        if (t->rowCount() > 1 && t->columnSpan(0, 0) == 1) {
            // The block is skipped on the first step and after the notice row, where there is no
            // second row with buttons. Otherwise it waits until the button has an area, as the
            // press needs a point inside it.
            ASSERT_TRUE(pump_until([&] { return !action_button(t, 1, _CustomerActionDelegate::Settle).isEmpty(); }));
            t->selectRow(0);
            // Only the press is sent here. Its release follows the fill, so the two fall on
            // different fills of the same place.
            QTest::mousePress(t->viewport(), Qt::LeftButton, {},
                              action_button(t, 1, _CustomerActionDelegate::Settle).center());
        }
        // The date is set before the fill because the cells carry a date; the step with unchanged
        // rows on another day depends on it.
        tab_->date_edit->setDate(step.day);
        int paints = 0;
        // Set up just before the fill. The count is declared ahead of the counter, so it outlives
        // the filter that writes to it.
        EventCounter counter(t->viewport(), QEvent::Paint, &paints);
        tab_->_fill_customer_table(t, step.rows, QStringLiteral("买家"));
        QTest::mouseRelease(t->viewport(), Qt::LeftButton, {},
                            action_button(t, 1, _CustomerActionDelegate::Settle).center());
        EXPECT_FALSE(tab_->_settlement_popup) << "a press before the refill opened a row after it";
        // A refill drops the selection and the current cell even when the same customers come
        // back.
        EXPECT_FALSE(t->selectionModel()->hasSelection());
        EXPECT_FALSE(t->currentIndex().isValid());
        EXPECT_TRUE(pump_until([&] { return paints > 0; }));  // the cells changed without their signals
        // A new tab given the same day and rows is the measure: whatever the reused table kept
        // from earlier steps appears as a difference in the two lists.
        ReconcileTab fresh([](const QString&) {});
        fresh._no_loads_for_tests = true;
        fresh.date_edit->setDate(step.day);
        fresh._fill_customer_table(fresh.buyers_table, step.rows, QStringLiteral("买家"));
        EXPECT_EQ(table_contents(*tab_, t), table_contents(fresh, fresh.buyers_table));
    }
}

// The delegate on a table of its own, its clicks recorded.
class ActionButtonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        styles::setup_app_font();
        table_.setStyleSheet(_CustomerActionDelegate::_button_qss());
        table_.setSelectionBehavior(QAbstractItemView::SelectRows);
        table_.setColumnWidth(7, _CustomerActionDelegate::_WIDTH);
        for (int r = 0; r < 3; ++r) {
            // Only column 0 gets items. The action column has none, as its buttons are painted and
            // hit by position.
            auto* item = new QTableWidgetItem(QString::number(r + 1));
            item->setData(_CustomerActionDelegate::_ID_ROLE, r + 1);
            table_.setItem(r, 0, item);
            table_.setRowHeight(r, 40);
        }
        new _CustomerActionDelegate(&table_, 7, [this](int row, _CustomerActionDelegate::Button b) {
            clicks_.push_back({row, b});
        });
        // Wide enough to bring the last column into view, where the mouse events are sent.
        table_.resize(1200, 300);
        table_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table_));
    }
    // The rectangle is asked for anew on each call, so the point follows the current row layout.
    QPoint at(int row, _CustomerActionDelegate::Button b) { return action_button(&table_, row, b).center(); }
    QWidget* vp() { return table_.viewport(); }
    QTableWidget table_{3, 8};
    // Pairs of row and button number: Detail is 0 and Settle is 1, so {1, 1} is Settle in row 1.
    std::vector<std::pair<int, int>> clicks_;
};

TEST_F(ActionButtonsTest, AClickOnAButtonReportsItsRowAndButtonAndLeavesTheSelection) {
    // Row 2 is made current first, so a click on rows 1 or 0 that moved the selection would be
    // seen below.
    table_.selectRow(2);
    QTest::mouseClick(vp(), Qt::LeftButton, {}, at(1, _CustomerActionDelegate::Settle));
    QTest::mouseClick(vp(), Qt::LeftButton, {}, at(0, _CustomerActionDelegate::Detail));
    EXPECT_EQ(clicks_, (std::vector<std::pair<int, int>>{{1, 1}, {0, 0}}));
    EXPECT_EQ(table_.currentRow(), 2);
    // A double click (press, release, double click, release) is two clicks, as on a pushed button.
    const QPoint twice = at(2, _CustomerActionDelegate::Detail);
    QTest::mouseClick(vp(), Qt::LeftButton, {}, twice);
    // Sends the double-click event alone. The click before it supplies the first press and
    // release, and the release after it completes the second click.
    QTest::mouseDClick(vp(), Qt::LeftButton, {}, twice);
    QTest::mouseRelease(vp(), Qt::LeftButton, {}, twice);
    EXPECT_EQ(clicks_, (std::vector<std::pair<int, int>>{{1, 1}, {0, 0}, {2, 0}, {2, 0}}));
    // Between the buttons and beside them nothing opens; the click selects the row as any cell's does.
    clicks_.clear();
    const QRect d = action_button(&table_, 0, _CustomerActionDelegate::Detail);
    const QRect s = action_button(&table_, 0, _CustomerActionDelegate::Settle);
    // The middle of the gap. right() is the last pixel inside the button, so with d.right() 50 and
    // s.left() 59 the gap is pixels 51 to 58 and the point is 51 + 8 / 2 = 55.
    QTest::mouseClick(vp(), Qt::LeftButton, {}, QPoint(d.right() + 1 + (s.left() - d.right() - 1) / 2, d.center().y()));
    QTest::mouseClick(vp(), Qt::LeftButton, {}, QPoint(s.right() + 3, s.center().y()));
    // Only the left mouse button counts as a click, even right on a painted button.
    QTest::mouseClick(vp(), Qt::RightButton, {}, at(0, _CustomerActionDelegate::Settle));
    EXPECT_TRUE(clicks_.empty());
    EXPECT_EQ(table_.currentRow(), 0);
}

TEST_F(ActionButtonsTest, APressReleasedElsewhereOrAcrossARefillOpensNothing) {
    QTest::mousePress(vp(), Qt::LeftButton, {}, at(0, _CustomerActionDelegate::Detail));
    // Same row but the other button; the pair below is the same button in another row. A click
    // needs both to match between press and release.
    QTest::mouseRelease(vp(), Qt::LeftButton, {}, at(0, _CustomerActionDelegate::Settle));
    QTest::mousePress(vp(), Qt::LeftButton, {}, at(1, _CustomerActionDelegate::Detail));
    QTest::mouseRelease(vp(), Qt::LeftButton, {}, at(2, _CustomerActionDelegate::Detail));
    EXPECT_TRUE(clicks_.empty());
    // The rows under a held button are replaced: its release opens nothing.
    const QPoint p = at(1, _CustomerActionDelegate::Settle);
    QTest::mousePress(vp(), Qt::LeftButton, {}, p);
    // Removing all rows and adding as many again puts a new row under the same point, so row and
    // button number match and only the refill tells the two apart.
    table_.setRowCount(0);
    table_.setRowCount(3);
    for (int r = 0; r < 3; ++r) {
        auto* item = new QTableWidgetItem;
        item->setData(_CustomerActionDelegate::_ID_ROLE, 10 + r);
        table_.setItem(r, 0, item);
        table_.setRowHeight(r, 40);
    }
    QTest::mouseRelease(vp(), Qt::LeftButton, {}, p);
    EXPECT_TRUE(clicks_.empty());
    // A full click at the same point works again, so the dropped press leaves nothing behind. The
    // callback gets row 1, not the new id 11.
    QTest::mouseClick(vp(), Qt::LeftButton, {}, p);
    EXPECT_EQ(clicks_, (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST_F(ActionButtonsTest, TheHoveredButtonIsTintedAndShowsAPointingHand) {
    _CustomerActionDelegate* d = action_delegate(&table_);
    QTest::mouseMove(vp(), at(1, _CustomerActionDelegate::Settle));
    // _hover_button gives the number of the button under the mouse in that row, here 1 for Settle,
    // and -1 when there is none.
    ASSERT_TRUE(pump_until([&] { return d->_hover_button(1) == 1; }));
    EXPECT_EQ(vp()->cursor().shape(), Qt::PointingHandCursor);
    // The painted pixel at the button's left edge: "primary" background, then its hover shade.
    auto pixel = [&](int row, _CustomerActionDelegate::Button b) {
        const QRect r = action_button(&table_, row, b);
        // grab paints the viewport afresh, so the colour read reflects the current hover state
        // without waiting for a paint event.
        return vp()->grab().toImage().pixelColor(r.left() + 4, r.center().y()).name();
    };
    const auto& primary = styles::_BTN_PALETTE(QStringLiteral("primary"));
    const auto& secondary = styles::_BTN_PALETTE(QStringLiteral("secondary"));
    EXPECT_EQ(pixel(1, _CustomerActionDelegate::Settle), QColor(primary.hover).name());
    // The same button one row up keeps its plain background: the tint belongs to one button of one
    // row, not to a whole row or column.
    EXPECT_EQ(pixel(0, _CustomerActionDelegate::Settle), QColor(primary.bg).name());
    EXPECT_EQ(pixel(0, _CustomerActionDelegate::Detail), QColor(secondary.bg).name());
    // A point in the first column, away from the buttons, so the tint and the hand cursor must
    // both go.
    QTest::mouseMove(vp(), QPoint(5, 5));
    ASSERT_TRUE(pump_until([&] { return d->_hover_button(1) == -1; }));
    EXPECT_NE(vp()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(pixel(1, _CustomerActionDelegate::Settle), QColor(primary.bg).name());
}

}  // namespace
